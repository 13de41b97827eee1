// Points series, standings and the results file.
#include "race/series.h"

#include <limits.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/textscan.h"
#include "core/tics.h"
#include "core/vecmath.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "race/race.h"
#include "race/standings.h"
#include "track/gates.h"
#include "track/session.h"

// Starts with no series loaded, none entered and no event being raced (entered and event at -1),
// the same state free_series_list returns to.
SeriesList series_list = {nullptr, 0, 0, -1, -1, nullptr, 0};
int series_verbose;



// --- reading ---------------------------------------------------------------------------

struct Cursor {
    // The next unread character; readers move it only past what they accept, and refuse() counts
    // newlines up to it to name the line.
    const char* at;
};

// Stops at the terminating zero, which is none of the four characters skipped.
static void skip_space(Cursor* c) {
    while (*c->at == ' ' || *c->at == '\t' || *c->at == '\r' || *c->at == '\n') c->at++;
}

// A double-quoted string without a quote inside, or one word; at most
// SERIES_TEXT - 1 characters.
static bool read_text(Cursor* c, char* out) {
    skip_space(c);
    int n = 0;
    if (*c->at == '"') {
        const char* p = c->at + 1;
        while (*p && *p != '"') {
            // The check comes before each store so the terminator always fits in out; text that is
            // too long is refused rather than cut.
            if (n >= SERIES_TEXT - 1) return false;
            out[n++] = *p++;
        }
        // The text ended before a closing quote.
        if (*p != '"') return false;
        // Resumes after the closing quote; an empty quoted string is accepted, unlike an empty
        // word.
        c->at = p + 1;
    } else {
        const char* p = c->at;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
            if (n >= SERIES_TEXT - 1) return false;
            out[n++] = *p++;
        }
        // After skip_space the first character is neither white space nor a quote, so an empty
        // word only happens at the end of the text.
        if (n == 0) return false;
        c->at = p;
    }
    out[n] = 0;
    return true;
}

// The cursor moves only when a number was read, so on failure it still points where the number was
// expected.
static bool read_int(Cursor* c, int* out) {
    TextScan t = {c->at};
    if (!scan_int(&t, out)) return false;
    c->at = t.at;
    return true;
}

// The first folder whose name matches exactly gives the index; -1 when no installed track matches.
static int find_track_index(const char* folder) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], folder)) return i;
    return -1;
}

// Per-event arrays are freed before the event array that holds them; zeroing the struct afterwards
// leaves every pointer null and every count 0.
void free_series(Series* s) {
    if (!s) return;
    for (int e = 0; e < s->event_count; e++) {
        qz_free(s->events[e].results);
        qz_free(s->events[e].round_ranks);
    }
    qz_free(s->events);
    qz_free(s->numbers);
    qz_free(s->totals);
    memset(s, 0, sizeof *s);
}

// Says why a series file is refused: where (the line of `at`, or the end
// of the file when only white space is left from there) and what was
// wrong.  Always returns false.
static bool refuse(const char* text, const char* at, char* why, int size, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
static bool refuse(const char* text, const char* at, char* why, int size, const char* format, ...) {
    if (!why || size <= 0) return false;
    if (at < text) at = text;
    Cursor rest = {at};
    skip_space(&rest);
    int n;
    // When only white space follows, a line number would point past the last item, so the end of
    // the file is named instead.
    if (!*rest.at) {
        n = snprintf(why, (size_t)size, "end of file: ");
    } else {
        int line = 1;
        for (const char* p = text; p < at; p++) line += *p == '\n';
        n = snprintf(why, (size_t)size, "line %d: ", line);
    }
    // If even the prefix failed or filled why, the message is left out.
    if (n < 0 || n >= size) return false;
    va_list args;
    va_start(args, format);
    vsnprintf(why + n, (size_t)(size - n), format, args);
    va_end(args);
    return false;
}

// Reads exactly SERIES_POINTS integers; the first missing one is named by its place, as in "event
// 2: round points 7 of 40 missing".
static bool read_points(const char* text, Cursor* c, int* points, const char* kind, int event, char* why,
                        int why_size) {
    for (int i = 0; i < SERIES_POINTS; i++)
        if (!read_int(c, &points[i]))
            return refuse(text, c->at, why, why_size, "event %d: %s points %d of %d missing", event + 1, kind, i + 1,
                          SERIES_POINTS);
    return true;
}

// Items are refused where they were expected (missing) or on the line of
// the value just read (out of range: the cursor has passed it).
bool parse_series_text(const char* text, Series* s, char* why, int why_size) {
    // Clearing first makes every pointer null and every count zero, so free_series on the fail
    // path releases only what has been allocated.
    memset(s, 0, sizeof *s);
    if (why && why_size > 0) why[0] = 0;
    // Null text fails with an empty reason.
    if (!text) return false;
    Cursor c = {text};
    char word[SERIES_TEXT];
    if (!read_text(&c, s->title)) return refuse(text, c.at, why, why_size, "no title, or its quote is not closed");
    if (!read_int(&c, &s->entrants) || !read_text(&c, word))
        return refuse(text, c.at, why, why_size, "the number of entrants and the skill are missing");
    if (s->entrants < 0 || s->entrants > SERIES_MAX_ENTRANTS)
        return refuse(text, c.at - 1, why, why_size, "%d entrants (at most %d)", s->entrants, SERIES_MAX_ENTRANTS);
    // Any skill word other than Novice or Amateur gives 2, so a misspelled skill is not refused.
    s->skill = !strcmp(word, "Novice") ? 0 : !strcmp(word, "Amateur") ? 1 : 2;
    int n = s->entrants;
    // One extra entry for the player at index n; the + 1 also keeps each allocation non-empty when
    // there are no entrants.
    s->numbers = (int*)qz_calloc((size_t)n + 1, sizeof(int));
    s->totals = (int*)qz_calloc((size_t)n + 1, sizeof(int));
    // Entrants are robots called by their rider number (slot code 1000 + N):
    // a number outside what a rider can wear would name another code.
    for (int i = 0; i < n; i++) {
        bool got = read_int(&c, &s->numbers[i]);
        if (!got || s->numbers[i] < 0 || s->numbers[i] > SERIES_MAX_NUMBER) {
            refuse(text, got ? c.at - 1 : c.at, why, why_size, "entrant %d: no rider number from 0 to %d", i + 1,
                   SERIES_MAX_NUMBER);
            goto fail;
        }
    }
    {
        bool got = read_int(&c, &s->event_count);
        if (!got || s->event_count < 0 || s->event_count > 10000) {
            // Zeroed before failing because events has not been allocated yet, and free_series
            // walks event_count of them.
            s->event_count = 0;
            refuse(text, got ? c.at - 1 : c.at, why, why_size, "no number of events from 0 to 10000");
            goto fail;
        }
    }
    s->events = (SeriesEvent*)qz_calloc((size_t)s->event_count + 1, sizeof(SeriesEvent));
    for (int e = 0; e < s->event_count; e++) {
        SeriesEvent* ev = &s->events[e];
        // Allocated before anything of this event is read, so a failure below still frees them:
        // event_count already counts this event.
        ev->results = (int*)qz_malloc(sizeof(int) * ((size_t)n + 1));
        ev->round_ranks = (int*)qz_malloc(sizeof(int) * ((size_t)n + 1));
        // Every competitor starts at n, not placed, in both arrays.
        for (int i = 0; i <= n; i++) ev->results[i] = ev->round_ranks[i] = n;
        if (!read_text(&c, ev->title) || !read_text(&c, word)) {
            refuse(text, c.at, why, why_size, "event %d of %d: its title and track are missing", e + 1,
                   s->event_count);
            goto fail;
        }
        ev->track = find_track_index(word);
        if (ev->track < 0) {
            // The track name is cut to 64 characters to keep the message short.
            refuse(text, c.at - 1, why, why_size, "event %d: the track \"%.64s\" is not installed", e + 1, word);
            goto fail;
        }
        if (!read_int(&c, &ev->minutes) || !read_int(&c, &ev->laps)) {
            refuse(text, c.at, why, why_size, "event %d: its minutes and laps are missing", e + 1);
            goto fail;
        }
        if (ev->minutes < 0 || ev->laps < 0 || ev->minutes > 100000 || ev->laps > 100000) {
            refuse(text, c.at - 1, why, why_size, "event %d: minutes and laps must be 0 to 100000", e + 1);
            goto fail;
        }
        if (!read_points(text, &c, ev->moto_points, "moto", e, why, why_size) ||
            !read_points(text, &c, ev->round_points, "round", e, why, why_size))
            goto fail;
    }
    return true;
fail:
    free_series(s);
    return false;
}

// The standings text is read as one stream of integers, not by lines: event e takes the next n + 1
// numbers, the entrants' positions and then the player's.
void parse_standings_text(Series* s, const char* text) {
    s->completed = 0;
    int n = s->entrants;
    if (text) {
        Cursor c = {text};
        for (int e = 0; e < s->event_count; e++) {
            // v has room for SERIES_MAX_ENTRANTS + 1 values, the most that n + 1 can be.
            int got = 0, v[SERIES_MAX_ENTRANTS + 1];
            while (got <= n && read_int(&c, &v[got])) got++;
            // A short or missing event ends the reading; the events before it stay completed.
            if (got <= n) break;
            // With n = 3, a stored 2 becomes position 1, while 0, 4 or 9 all become 3, unplaced.
            for (int i = 0; i <= n; i++) {
                // Positions count from 1; any other number is "not placed".
                s->events[e].results[i] = v[i] < 1 || v[i] > n + 1 ? n : v[i] - 1;
            }
            s->completed = e + 1;
        }
    }
    // Scores are computed even when there is no text, so the totals match zero completed events.
    score_series(s);
}

// Writes positions 1-based, the inverse of parse_standings_text: an unplaced n is written as n +
// 1, which reads back as n.
bool write_standings(const Series* s) {
    DataFile* f = data_save_open(s->standings_name);
    if (!f) return false;
    for (int e = 0; e < s->completed; e++) {
        for (int i = 0; i <= s->entrants; i++) data_printf(f, "%d ", s->events[e].results[i] + 1);
        data_printf(f, "\n");
    }
    return data_save_commit(f);  // a write error keeps the old standings
}

// A series file that does not read: kept with its reason for the Points
// Series menu, and said on screen and on standard error.
static void refuse_series(const char* name, const char* why) {
    // The refused array grows by one entry per call; snprintf truncates names and reasons longer
    // than the fixed fields.
    series_list.refused =
        (SeriesRefusal*)qz_realloc(series_list.refused, sizeof(SeriesRefusal) * (size_t)(series_list.refused_count + 1));
    SeriesRefusal* r = &series_list.refused[series_list.refused_count++];
    snprintf(r->file, sizeof r->file, "%s", name);
    snprintf(r->why, sizeof r->why, "%s", why);
    show_warning("Warning: points series %.200s not loaded: %s", name, why);
}

bool load_series(const char* name) {
    char path[SERIES_TEXT + 8];
    snprintf(path, sizeof path, "@%s", name);
    char* text = file_to_string(path);
    Series* s = (Series*)qz_calloc(1, sizeof(Series));
    // Kept as the reason when there is no text to parse; parse_series_text clears why and then
    // sets its own.
    char why[SERIES_WHY] = "can't be read";
    bool ok = text && parse_series_text(text, s, why, sizeof why);
    qz_free(text);
    if (!ok) {
        refuse_series(name, why);
        // s owns no arrays here: a failed parse has already freed them, and an unread file never
        // filled them.
        qz_free(s);
        return false;
    }
    snprintf(s->file, sizeof s->file, "%s", name);
    snprintf(s->standings_name, sizeof s->standings_name, "@%s_standings", name);
    if (series_verbose) {
        kapl_log("series %s (%s)\n", name, s->title);
        for (int e = 0; e < s->event_count; e++)
            kapl_log("  event %s (%s)\n", track_list.folders.items[s->events[e].track], s->events[e].title);
    }
    // Null text leaves the series with no completed events.
    char* standings = file_to_string(s->standings_name);
    parse_standings_text(s, standings);
    qz_free(standings);
    series_list.items = (Series**)qz_realloc(series_list.items, sizeof(Series*) * (size_t)(series_list.count + 1));
    series_list.items[series_list.count++] = s;
    return true;
}

// Each series' arrays are freed and then the struct itself, as load_series allocated both;
// selected is not touched.
void free_series_list() {
    for (int i = 0; i < series_list.count; i++) {
        free_series(series_list.items[i]);
        qz_free(series_list.items[i]);
    }
    qz_free(series_list.items);
    series_list.items = nullptr;
    series_list.count = 0;
    qz_free(series_list.refused);
    series_list.refused = nullptr;
    series_list.refused_count = 0;
    series_list.entered = series_list.event = -1;
}

// --- scoring --------------------------------------------------------------------------

static int points_at(const int* table, int position) {
    // Negative positions and places from SERIES_POINTS on score nothing.
    return position >= 0 && position < SERIES_POINTS ? table[position] : 0;
}

// The series and standings files may put points and totals anywhere in
// int: sums stop at the int limits instead of overflowing.
static int add_clamped(int a, int b) {
    // INT_MAX + 1 gives INT_MAX instead of wrapping to INT_MIN.
    long long t = (long long)a + b;
    return t > INT_MAX ? INT_MAX : t < INT_MIN ? INT_MIN : (int)t;
}

// Moto points build up per competitor over consecutive events until one with non-zero
// round_points[0] closes the round; the round is then ranked, round points join the totals and the
// moto scores restart at 0. Trailing events with no closing event add nothing to the totals.
void score_series(Series* s) {
    int n = s->entrants;
    int* score = (int*)qz_calloc((size_t)n + 1, sizeof(int));
    for (int i = 0; i <= n; i++) s->totals[i] = 0;
    for (int e = 0; e < s->completed; e++) {
        SeriesEvent* ev = &s->events[e];
        for (int i = 0; i <= n; i++) {
            int p = ev->results[i];
            // The unplaced score the points of the place after the last.
            score[i] = add_clamped(score[i], points_at(ev->moto_points, p >= n ? n : p));
        }
        // This event does not close a round, so its moto points carry into the next event.
        if (ev->round_points[0] == 0) continue;
        // Ranks by repeated passes: each pass picks the highest score still unranked and marks it
        // -1000000 so later passes skip it; k becomes its rank.
        for (int k = 0; k <= n; k++) {
            int best = -1;
            for (int i = 0; i <= n; i++) {
                if (score[i] == -1000000) continue;
                // A tie goes to the better finish in the closing event: two competitors on 45
                // points, placed 2nd (result 1) and 5th (result 4), rank in that order.
                if (best < 0 || score[i] > score[best] ||
                    (score[i] == score[best] && ev->results[i] < ev->results[best]))
                    best = i;
            }
            // Every competitor has been ranked.
            if (best < 0) break;
            ev->round_ranks[best] = k;
            score[best] = -1000000;
        }
        for (int i = 0; i <= n; i++) {
            s->totals[i] = add_clamped(s->totals[i], points_at(ev->round_points, ev->round_ranks[i]));
            // Reset so the next round accumulates from zero.
            score[i] = 0;
        }
    }
    qz_free(score);
}

// --- events ---------------------------------------------------------------------------

bool series_grid(const Series* s, int codes[160]) {
    // Every slot not filled below stays empty.
    for (int k = 0; k < 160; k++) codes[k] = SLOT_CODE_EMPTY;
    int n = s->entrants, c = s->completed;
    // There is no next event once all of them are completed.
    if (c >= s->event_count) return false;
    // The first event puts the entrants on slots 0 to n - 1 in file order and the player on slot
    // n.
    if (c == 0) {
        for (int i = 0; i < n; i++) codes[i] = SLOT_CODE_NUMBER + s->numbers[i];
        codes[n] = SLOT_CODE_PLAYER;
        return true;
    }
    // Up to 14 entrants (15 competitors) take their slots from small; larger fields take them from
    // large, which starts at slot 10 and alternates outward to 0 before going on from 20.
    static const int small[15] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
    int large[160];
    static const int head[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
    int count_large = 0;
    for (int v : head) large[count_large++] = v;
    // Past 40 the table goes on along the slots not yet used.
    for (int v = 20; v < 160; v++) large[count_large++] = v;
    const int* table = n <= 14 ? small : large;
    int table_size = n <= 14 ? 15 : count_large;
    // Later events set the grid from the previous event's results.
    const int* prev = s->events[c - 1].results;
    int next = 0;
    // Positions run from n (unplaced) down to 0, so the unplaced take the first table entries and
    // the previous winner takes the last one used. Example: n = 2 with results {0, 2, 1} puts
    // entrant 1 on slot 6, the player on 8 and entrant 0 on 10.
    for (int i = n; i >= 0; i--)
        for (int who = 0; who <= n; who++) {
            // Values above n count as unplaced.
            int p = prev[who] > n ? n : prev[who];
            if (p != i || next >= table_size) continue;
            codes[table[next++]] = who == n ? SLOT_CODE_PLAYER : SLOT_CODE_NUMBER + s->numbers[who];
        }
    return true;
}

// Only the in-memory count goes back to 0; the results arrays keep their values but are no longer
// read, and no standings file is written here.
void reset_series_points(int index) {
    if (index < 0 || index >= series_list.count) return;
    Series* s = series_list.items[index];
    s->completed = 0;
    score_series(s);
}

const char* series_event_title() {
    int index = series_list.entered;
    if (index < 0 || index >= series_list.count) return nullptr;
    const Series* s = series_list.items[index];
    int e = series_list.event;
    // Both the entered series and its event index must be valid.
    return e >= 0 && e < s->event_count ? s->events[e].title : nullptr;
}

void record_series_result() {
    int index = series_list.entered;
    if (index < 0 || index >= series_list.count) return;
    Series* s = series_list.items[index];
    // Records only when the event being raced is the next uncompleted one, so a repeated or stale
    // call changes nothing.
    if (s->completed != series_list.event || s->completed >= s->event_count) return;
    int n = s->entrants;
    int* result = s->events[s->completed].results;
    // Everyone starts unplaced, and competitors missing from the order stay that way.
    for (int i = 0; i <= n; i++) result[i] = n;
    int next = 0;
    bool final = standings.final;
    const OrderEntry* order = final ? standings.official : standings.running;
    int count = final ? standings.official_count : standings.running_count;
    for (int k = 0; k < count; k++) {
        int slot = order[k].slot;
        const RiderSlot* rs = &race.slots[slot];
        // A local rider takes the player's index while it is still unplaced; after that, local
        // riders are matched by number like the entrants.
        if (rs->kind == RIDER_LOCAL && result[n] == n) {
            // A skipped player does not use up a position, so the next competitor matched takes
            // it.
            if (final || (rider_finished(slot) && cut_penalty(slot) == 0)) result[n] = next++;
            continue;
        }
        // Each entrant's number, printed in decimal, is compared with the rider's number text; the
        // first unplaced entrant that matches is placed, so entrants sharing a number fill in
        // order.
        for (int i = 0; i < n; i++) {
            char number[16];
            snprintf(number, sizeof number, "%d", s->numbers[i]);
            if (result[i] == n && !strcmp(number, rs->number)) {
                result[i] = next++;
                break;
            }
        }
    }
    // completed advances before scoring so this event counts; clearing entered and event makes a
    // second call return early.
    s->completed++;
    score_series(s);
    series_list.entered = series_list.event = -1;
    // The return value is ignored; a failed write leaves the result in memory only.
    write_standings(s);
}

// --- the results file -------------------------------------------------------------------

// Appends to out at *len, keeping it terminated.
static void add(char* out, int size, int* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static void add(char* out, int size, int* len, const char* fmt, ...) {
    // Once the buffer is full, further text is ignored.
    if (*len >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out + *len, (size_t)(size - *len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so len is capped at size - 1, where the truncated
    // text ends.
    if (n > 0) *len = *len + n < size - 1 ? *len + n : size - 1;
}

static void split_time(int tics, int* m, int* s, int* ms) {
    // At 60 tics per second, 4530 tics give 75500 ms: 1 minute, 15 seconds, 500 ms.
    long long total = (long long)tics * 1000 / tics_per_second;
    // Times before the drop print as zero.
    if (total < 0) total = 0;
    *m = (int)(total / 60000);
    *s = (int)(total / 1000 % 60);
    *ms = (int)(total % 1000);
}

int results_text(char* out, int size) {
    if (size <= 0) return 0;
    out[0] = 0;
    // There are no results until the first rider in the official order has finished.
    if (standings.official_count == 0 || !rider_finished(standings.official[0].slot)) return 0;
    int len = 0, D = race.drop_tic;
    // Times count from the drop tic D; Date is seconds from time(), cast through int32_t.
    add(out, size, &len, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race.time_limit / (double)tics_per_second,
        race.laps, loaded_track.folder, (long)(int32_t)time(nullptr));
    add(out, size, &len, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
        "Best Time");
    int F = track_gates.first_lap_count, N = track_gates.normal_lap_count;
    for (int i = 0; i < standings.official_count; i++) {
        const OrderEntry* e = &standings.official[i];
        if (!rider_finished(e->slot)) continue;
        const RiderSlot* rs = &race.slots[e->slot];
        int m, s, ms;
        split_time(e->tic - D, &m, &s, &ms);
        // The lap count comes from the official gates, which removed laps have reduced.
        add(out, size, &len, "%4s | %12s | %4d | %3d:%02d.%03d | ", rs->number, rs->model, laps_from_gates(e->gates),
            m, s, ms);
        int best_tics, best = best_lap(e->slot, &best_tics);
        // Laps actually passed, unlike the official count above.
        int laps = laps_from_gates(race_progress[e->slot].passed);
        if (best == 0 && laps >= 2) {
            best = laps;   // no lap from 2 on has a time: the last lap
            best_tics = (int)(lap_time(e->slot, laps) * tics_per_second + 0.5);
        }
        // Without a best lap, both the lap and its time print as 0.
        split_time(best > 0 ? best_tics : 0, &m, &s, &ms);
        add(out, size, &len, "%4d | %3d:%02d.%03d\r\n", best, m, s, ms);
    }
    for (int i = 0; i < standings.official_count; i++) {
        const OrderEntry* e = &standings.official[i];
        if (!rider_finished(e->slot)) continue;
        const RiderProgress* r = &race_progress[e->slot];
        // For each finisher: a blank line, the number of gate times, then the times, one line per
        // lap.
        add(out, size, &len, "\r\n%d\r\n", r->gate_tics.count);
        for (int g = 0; g < r->gate_tics.count; g++) {
            int t = r->gate_tics.items[g];
            // A negative tic is a missed gate, printed as -1.
            if (t < 0)
                add(out, size, &len, "%8d", -1);
            else
                add(out, size, &len, "%8.3f", (t - D) / (double)tics_per_second);
            // Breaks after the first lap's last gate and after every N gates from there: with F =
            // 3 and N = 4, after gates 2, 6 and 10.
            bool lap_end = g == F - 1 || (g >= F && N > 0 && (g - F + 1) % N == 0);
            if (lap_end || g == r->gate_tics.count - 1)
                add(out, size, &len, "\r\n");
            else
                add(out, size, &len, " ");
        }
    }
    return len;
}

bool results_to_home = true;

void write_results_file() {
    if (!results_to_home) return;
    // A 1 MiB buffer; add truncates longer results at its end.
    int size = 1 << 20;
    char* text = (char*)qz_malloc((size_t)size);
    int len = results_text(text, size);
    // Nothing is written when no results are due.
    if (len > 0) {
        if (!data_save_bytes("@results.txt", text, len)) {
            // The log for the record; the player hears of it on screen and
            // standard error.
            kapl_log("Can't write results.txt\n");
            show_warning("Can't write results.txt");
        }
    }
    qz_free(text);
}
