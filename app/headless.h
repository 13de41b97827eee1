#pragma once
// Races without a window: the start-up steps a session needs (game data,
// settings defaults, the rigid-body world, the track list) and a race built
// through the same reset_session and advanced by the same run_tic as in the
// game.  korvax-race and the robot-lines builder use it.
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

// Hands the settings and command-line options the simulation reads down to
// it (learning, verbosity, demo backups, accurate skip, erosion).  The game
// calls it after the command line; headless_init calls it too.
void apply_sim_options();

// Game data from the executable's folder (or $QZ_HOME), settings at their
// defaults, the world created.  False (with a message on standard error)
// when the data or the tracks are missing.
bool headless_init();
void headless_shutdown();

// Starts the race: robots in slots 0..robots-1.  False when the track is
// not installed.
bool headless_start(const HeadlessRace* race);
// Plays the demo file `path` (a data name or a path) from its start.
bool headless_start_demo(const char* path);

// Runs tics until the results are final, 2 s after the end of a demo's
// data, or until `max_tics` have run.  Calls `on_tic` after every tic when given.
// Returns true when the results became final.
bool headless_run(int max_tics, void (*on_tic)(void* user), void* user);
