// The server's receive pass: datagrams from four addresses, with the clock
// moving on between them.  Client ids come from a generator seeded the same
// way every run, so the fuzzer can learn them and reach the later states.
// Input: records of one address byte (0xFF = let 0.1 s pass), a 16-bit
// little-endian length and the bytes.
#include <string.h>

#include "core/random.h"
#include "server/server.h"

static void quiet(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServerConfig cfg;
    server_config_defaults(&cfg);
    cfg.port = 0;
    cfg.lineup_seconds = 0.2;
    cfg.gate_seconds = 0.2;
    cfg.results_seconds = 0.5;
    cfg.finish_grace = 1;
    server_config_add_track(&cfg, "flatland", 1);
    if (size > 0 && data[0] & 1) strcpy(cfg.password, "pw");
    server_set_log(quiet);
    server_set_track_loader(server_name_only_track);
    qz_seed_rng(1);
    if (!server_start(&cfg, 0x7f000001)) return 0;
    double t = 0;
    server_poll(t);
    size_t at = 1;
    while (at + 3 <= size) {
        int who = data[at];
        size_t len = data[at + 1] | data[at + 2] << 8;
        at += 3;
        if (who == 0xFF) {
            t += 0.1;
            server_poll(t);
            continue;
        }
        if (len > size - at) len = size - at;
        if (len > NET_DATAGRAM_MAX) len = NET_DATAGRAM_MAX;
        // Senders on the discard port: the server's answers go nowhere.
        NetAddress from = {0x7f000001u + (uint32_t)(who & 3), 9};
        server_handle_datagram(data + at, (int)len, from);
        at += len;
    }
    server_stop();
    return 0;
}
