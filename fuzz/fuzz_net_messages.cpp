// Reliable message payloads and the rider info text: lap lists, stroke
// batches, script messages, client lap messages, and rider info parsed,
// written again and parsed back to the same fields.
#include <string.h>

#include <initializer_list>

#include "net/packets.h"

static void count_stroke(const uint8_t* s, int len, void* ctx) {
    if (len < 1) __builtin_trap();
    ++*(int*)ctx;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int n = (int)size;
    int32_t session;
    LapEntry laps[160];
    int got = decode_server_laps(data, n, &session, laps, 160);
    if (got > 160 || (got >= 0 && 8 + got * LAP_ENTRY_BYTES > n)) __builtin_trap();
    LapEntry one;
    decode_client_lap(data, n, &session, &one);
    int strokes = 0;
    int k = for_each_batch_stroke(data, n, count_stroke, &strokes);
    if (k >= 0 && k != strokes) __builtin_trap();
    const uint8_t* text;
    int text_size;
    if (split_script_message(data, n, &session, &text, &text_size) && (text < data || text + text_size != data + n))
        __builtin_trap();

    RiderInfo a, b;
    if (parse_rider_info(data, n, &a)) {
        char out[RIDER_INFO_MAX + 1];
        int len = format_rider_info(a, out, RIDER_INFO_MAX);
        // Fields holding the separators cannot survive a round trip.
        bool plain = true;
        for (const char* f : {a.model, a.skins[0], a.skins[1], a.skins[2], a.skins[3], a.number, a.name})
            plain = plain && !strpbrk(f, "|\n");
        if (plain && len < RIDER_INFO_MAX && strlen(out) == (size_t)len) {
            if (!parse_rider_info((const uint8_t*)out, len, &b)) __builtin_trap();
            if (strcmp(a.model, b.model) || strcmp(a.name, b.name) || strcmp(a.number, b.number)) __builtin_trap();
        }
    }
    return 0;
}
