#pragma once
// The referee's judgement: the running order, the half-race and final lap
// of a race by time, who has taken the flag, lap times and best laps, cut
// penalties, the completion test, the official order and the results
// content the HUD draws.
//
// Riders are judged on their progress through the sequence gates
// (race/race.h): gates passed and the tic of each.  Times are in tics; the
// clock starts at the gate drop D (race.drop_tic).
#include "track/session.h"

struct OrderEntry {
    int slot;
    int gates;   // sequence gates passed (official: after laps taken away)
    int tic;     // tic of the last of those gates (official: plus the penalty), 0 with none
};

struct Standings {
    OrderEntry running[RIDER_SLOTS];
    int running_count;
    OrderEntry official[RIDER_SLOTS];
    int official_count;
    bool final;                    // official order computed, results written
    bool finished[RIDER_SLOTS];    // sticky flag per slot
    int penalty[RIDER_SLOTS];      // cut penalty added to the official time, tics
    int laps_removed[RIDER_SLOTS];
};
extern Standings standings;
const Standings* standings_view();

// Forgets the order and every flag (each session reset).
void reset_standings();

// Sorts entries by gates passed (more first), then tic (earlier first), then
// slot.
void sort_order(OrderEntry* entries, int count);

// Rebuilds the running order, settles the half-race and final lap of a race
// by time, and, once the race is complete, computes penalties and the
// official order, writes the results file, marks the results final and
// records a points-series result.
void compute_standings();

// True once the rider has taken the flag (sticky).
bool rider_finished(int slot);

// Laps completed after passing `gates` sequence gates.
int laps_from_gates(int gates);
// Time of lap k >= 1 in seconds: lap 1 from the gate drop; 0 when either
// end of the lap was missed or not reached.
double lap_time(int slot, int k);
// The best lap from lap 2 on (smallest positive time, earlier lap on ties):
// its number, or 0 when the rider has fewer than 2 laps or none counts.
// *tics receives its time.
int best_lap(int slot, int* tics);
// The rider's cut penalty in tics.
int cut_penalty(int slot);
// Tics between the sequence gates a and b for the other riders of the
// running order who took the same two gates (in any lap), averaged; -1 with
// nobody to compare against.
int reference_gap(int slot, int a, int b);

// The results table as the HUD shows it: lines of text, the first the
// title ("Final Results" or "Unofficial Results"), the second the column
// heads.  Returns the number of lines written (0 while nobody has
// finished).
enum { RESULT_LINE_CHARS = 96 };
int results_display(char (*lines)[RESULT_LINE_CHARS], int max_lines);

// Rules a server may set.  knockout[n] is added to the crash time of a
// rider's n-th crash (tics, 0..460800); the off-course values are kept for
// the server's rule set.
struct RaceRules {
    float off_course_bias;
    float off_course_scale;
    int knockout[16];
};
extern RaceRules race_rules;
void reset_race_rules();
// Sets the knockout values from up to 16 integers: each clamped to
// 0..460800, a missing value repeats the previous one (0 for the first).
void set_knockout_values(const int* values, int count);
