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

// Runs one tic.  True once the race is over: its results are final, or 2 s
// of tics have run since the end of a demo's data (the states read ahead
// still play out), when the standings are computed once more.  The caller
// loops, looking at the race between tics as it likes; standings.final
// says whether the results became final.
bool headless_step();
