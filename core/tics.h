#pragma once
// The simulation's time step and the game clock.
//
// The simulation runs in fixed tics of 1/128 s.  The game clock is the sum
// of the frame steps since start (the frame pacing advances it): messages
// expire by it and setup changes are spaced by it.

const double seconds_per_tic = 0.0078125;
const int tics_per_second = 128;

extern double game_clock;
