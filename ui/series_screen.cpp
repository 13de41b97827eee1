/*
 * Builds the series screen's heading and standings table from a Series. series_rounds groups
 * events into rounds, and series_table orders the competitors, with the player as the extra index
 * entrants. series_table then fills the MenuTable in blocks of up to SERIES_BLOCK_ROUNDS round
 * columns, asking round_cell for each cell. Per-competitor arrays such as totals, results and
 * round_ranks are indexed up to entrants, so they need entrants + 1 entries.
 */
#include "ui/series_screen.h"

#include <stdio.h>
#include <string.h>

#include "race/series.h"
#include "ui/menu.h"

void series_heading(const Series* s, char* out, int size) {
    // completed counts finished events, so while it is below event_count it indexes the next
    // event.
    if (s->completed < s->event_count) snprintf(out, (size_t)size, "Next Event: %.900s", s->events[s->completed].title);
    else snprintf(out, (size_t)size, "%.900s Final Standings", s->title);
}

int series_rounds(const Series* s, int first[], int last[], int max) {
    int n = 0, start = 0;
    // An event whose round_points[0] is 0 continues the round, and the first one with a nonzero
    // value closes it. First values 0, 5, 0, 0, 5 give rounds 0-1 and 2-4. Trailing events without
    // a closing event form no round.
    for (int e = 0; e < s->event_count && n < max; e++) {
        if (s->events[e].round_points[0] == 0) continue;
        first[n] = start, last[n] = e;
        n++;
        start = e + 1;
    }
    return n;
}

// Ranks outside 0..SERIES_POINTS-1 score 0.
static int points_at(const int* table, int rank) { return rank >= 0 && rank < SERIES_POINTS ? table[rank] : 0; }

// A competitor's cell for one round.
static void round_cell(const Series* s, int c, int a, int b, char* out, int size) {
    out[0] = 0;
    // k counts the round's events. A finished round shows its points, then 1-based results for two
    // or three events, or the 1-based rank otherwise. Results 2 and 0 with 20 points read "20
    // (3-1)".
    int k = b - a + 1;
    if (b < s->completed) {
        const SeriesEvent* last = &s->events[b];
        int rank = last->round_ranks[c], points = points_at(last->round_points, rank);
        if (k == 2) snprintf(out, (size_t)size, "%d (%d-%d)", points, s->events[a].results[c] + 1, last->results[c] + 1);
        else if (k == 3)
            snprintf(out, (size_t)size, "%d (%d-%d-%d)", points, s->events[a].results[c] + 1,
                     s->events[a + 1].results[c] + 1, last->results[c] + 1);
        else snprintf(out, (size_t)size, "%d (%d)", points, rank + 1);
    } else if (k == 2 && a < s->completed && b == s->completed) {
        snprintf(out, (size_t)size, "- (%d-)", s->events[a].results[c] + 1);
    }
}

void series_table(const Series* s, MenuTable* t) {
    enum { MAX_ROUNDS = 256 };
    int first[MAX_ROUNDS], last[MAX_ROUNDS];
    int rounds = series_rounds(s, first, last, MAX_ROUNDS);
    int people = s->entrants + 1;
    // The latest completed round decides ties of the total.
    int latest = -1;
    // latest ends as the last event of the last completed round, or -1 when none is done, in which
    // case ties keep index order.
    for (int r = 0; r < rounds; r++)
        if (last[r] < s->completed) latest = last[r];
    int order[SERIES_MAX_ENTRANTS + 1];
    for (int i = 0; i < people; i++) order[i] = i;
    // A competitor moves ahead only on a higher total, or on an equal total with a lower rank in
    // latest.
    for (int i = 1; i < people; i++) {  // insertion sort: stable, few rows
        int c = order[i], j = i;
        while (j > 0) {
            int p = order[j - 1];
            bool before = s->totals[c] > s->totals[p] ||
                          (s->totals[c] == s->totals[p] && latest >= 0 &&
                           s->events[latest].round_ranks[c] < s->events[latest].round_ranks[p]);
            if (!before) break;
            order[j] = p;
            j--;
        }
        order[j] = c;
    }
    t->rows = 0;
    t->columns = 2 + (rounds < SERIES_BLOCK_ROUNDS ? rounds : SERIES_BLOCK_ROUNDS);
    t->width[0] = 3, t->width[1] = 3;
    for (int c = 2; c < MENU_TABLE_COLUMNS; c++) t->width[c] = 6;
    // The loop runs at least once, so a series without rounds still gets a header. Each block
    // repeats the header and all competitors until MENU_TABLE_ROWS is reached.
    for (int block = 0; block == 0 || block * SERIES_BLOCK_ROUNDS < rounds; block++) {
        if (t->rows >= MENU_TABLE_ROWS) break;
        int r0 = block * SERIES_BLOCK_ROUNDS, r1 = r0 + SERIES_BLOCK_ROUNDS < rounds ? r0 + SERIES_BLOCK_ROUNDS : rounds;
        int h = t->rows++;
        memset(t->cell[h], 0, sizeof t->cell[h]);
        t->header[h] = true, t->player[h] = false;
        snprintf(t->cell[h][0], MENU_CELL, "No.");
        snprintf(t->cell[h][1], MENU_CELL, "Total");
        for (int r = r0; r < r1; r++) snprintf(t->cell[h][2 + r - r0], MENU_CELL, "Rd %d", r + 1);
        for (int i = 0; i < people && t->rows < MENU_TABLE_ROWS; i++) {
            int c = order[i], row = t->rows++;
            memset(t->cell[row], 0, sizeof t->cell[row]);
            t->header[row] = false;
            t->player[row] = c == s->entrants;
            if (c == s->entrants) snprintf(t->cell[row][0], MENU_CELL, "999");
            else snprintf(t->cell[row][0], MENU_CELL, "%d", s->numbers[c]);
            snprintf(t->cell[row][1], MENU_CELL, "%d", s->totals[c]);
            for (int r = r0; r < r1; r++) round_cell(s, c, first[r], last[r], t->cell[row][2 + r - r0], MENU_CELL);
        }
    }
}
