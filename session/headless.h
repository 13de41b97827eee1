#pragma once
// Races without a window: a race built through the same reset_session and
// advanced by the same run_tic as in the game.  korvax-race, the
// robot-lines builder and the tests use it, after headless_init
// (app/simsetup.h).
#include <stdint.h>

struct HeadlessRace {
    const char* track;     // track folder
    int robots;            // robots on the grid (1..160)
    int laps;
    int minutes;           // 0: a race by laps
    int skill;             // 0 novice, 1 amateur, 2 expert
    uint32_t seed;         // 0: the clock
    bool record;           // record "@demos/default.qzdemo"
};

// Starts the race: robots in slots 0..robots-1.  False when the track is
// not installed.
bool headless_start(const HeadlessRace* race);
// Plays the demo file `path` (a data name or a path) from its start.
bool headless_start_demo(const char* path);

// Runs tics until the results are final, 2 s after the end of a demo's
// data, or until `max_tics` have run.  Calls `on_tic` after every tic when given.
// Returns true when the results became final.
bool headless_run(int max_tics, void (*on_tic)(void* user), void* user);
