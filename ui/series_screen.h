#pragma once
// The series screen's content: the heading and the standings table of a
// points series (race/series.h), in blocks of up to 8 rounds.
struct Series;
struct MenuTable;

enum { SERIES_BLOCK_ROUNDS = 8 };

// "Next Event: %.900s" while events remain, else "%.900s Final Standings".
void series_heading(const Series* s, char* out, int size);
// The table: per block a header row ("No.", "Total", "Rd %d"...), then every
// competitor sorted by total (descending), then by rank in the latest
// completed round.  The player's number is "999" (its row marked).  A
// round's cell: "%d (%d)" (points, rank) for a round of one event or of four
// and more, "%d (%d-%d)" and "%d (%d-%d-%d)" (points, the motos' positions)
// for two and three; "- (%d-)" for a two-moto round whose first moto is done
// and whose second is next.  Rows past the table's room are left out.
void series_table(const Series* s, MenuTable* t);
// The rounds: first and last event of round r (0-based); returns the count.
int series_rounds(const Series* s, int first[], int last[], int max);
