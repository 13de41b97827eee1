#pragma once
// The simulation's time step and the game clock.
//
// The simulation runs in fixed tics of 1/128 s.  The game clock is the sum
// of the frame steps since start (the frame pacing advances it): messages
// expire by it and setup changes are spaced by it.

const double seconds_per_tic = 0.0078125;
const int tics_per_second = 128;
// A frame runs at most this much simulation (16 tics).
const double max_frame_step = 0.125;
// A time in tics that has no measurement yet (lap targets, robot times).
enum { NO_TIME = 1000000 };

extern double game_clock;
