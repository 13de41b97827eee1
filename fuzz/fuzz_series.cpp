// A points series file and its standings: the input is split at its first
// NUL byte into the series text and the standings text.  A series that
// reads is scored, its next grid built, its standings written and read
// back to the same results; one that does not says why.
#include "fuzz/fuzz_files.h"
#include "core/alloc.h"
#include "race/series.h"
#include "track/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_folders();
        fuzz_put_text("hill/terrain.hf", "1 2 0 1\n");
        fuzz_put_text("flat/terrain.hf", "1 2 0 1\n");
        build_file_index();
        find_tracks();
        ready = true;
    }
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    size_t first = nul ? (size_t)(nul - data) : size;
    char* series_text = (char*)malloc(first + 1);
    memcpy(series_text, data, first);
    series_text[first] = 0;
    size_t rest = nul ? size - first - 1 : 0;
    char* standings_text = (char*)malloc(rest + 1);
    if (rest) memcpy(standings_text, nul + 1, rest);
    standings_text[rest] = 0;

    Series s;
    char why[SERIES_WHY];
    bool read = parse_series_text(series_text, &s, why, sizeof why);
    if (!read && (!why[0] || !memchr(why, 0, sizeof why))) abort();
    if (read) {
        parse_standings_text(&s, standings_text);
        if (s.completed < 0 || s.completed > s.event_count) abort();
        int codes[160];
        series_grid(&s, codes);
        snprintf(s.standings_name, sizeof s.standings_name, "@fuzz_standings");
        if (!write_standings(&s)) abort();
        char* back = file_to_string("@fuzz_standings");
        Series copy;
        if (!back || !parse_series_text(series_text, &copy, nullptr, 0)) abort();
        parse_standings_text(&copy, back);
        if (copy.completed != s.completed) abort();
        for (int e = 0; e < s.completed; e++)
            if (memcmp(copy.events[e].results, s.events[e].results, sizeof(int) * (size_t)(s.entrants + 1)) != 0)
                abort();
        qz_free(back);
        free_series(&copy);
        free_series(&s);
    }
    free(series_text);
    free(standings_text);
    return 0;
}
