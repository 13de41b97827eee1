#pragma once
// Frame pacing and tic scheduling.
//
// The simulation runs in fixed tics of 1/128 s, decoupled from frames.  Each
// frame measures the real time since the previous one (sleeping until at least
// one tic has passed, so the loop never runs faster than 128 frames per
// second), turns it into a frame step of at most 0.125 s (16 tics), adds the
// step to the simulation target and then runs every tic up to that target.
// Each tic gets a wall time inside the frame, and input events are handed to
// the tic whose time span holds their time stamp.
//
// The clock and the sleep are replaceable so tests can drive frames with a
// made-up time line.

#include "core/tics.h"

enum { FRAME_TIME_LOG_MAX = 1048576, HISTOGRAM_BINS = 8 };

struct TicClock {
    double last_frame_time;   // clock reading at the end of the previous frame
    double frame_now;         // clock reading taken by this frame's pacing
    double sim_target;        // simulation time that should have been reached
    double sim_done;          // simulation time stepped so far
    int histogram[HISTOGRAM_BINS];  // frame lengths: <1, <2, <4 ... <64 tics, and 64 or more
    double shortest_step, longest_step;  // 0 = none since the last reset
    float* frame_times;       // seconds between frames, at most FRAME_TIME_LOG_MAX
    int frame_time_count;
    int server_tic_estimate;  // the network client's view of the server tic; 0 = none
};
extern TicClock tic_clock;

// What the pacing of a frame depends on besides the clock.
struct PaceInput {
    float lock_fps;          // > 0: fixed frame rate (offline only)
    bool warp;               // 100 tics per frame, no sleeping (offline only)
    bool online;             // connected to a server: catch-up applies
    int local_tic;           // current session tic
    bool before_gate_drop;   // the local tic is before the start gate drops
};

// Time source: now() in seconds, sleep_for(seconds) sleeps to a deadline.
// Passing nullptr restores the platform clock.  The core modules' clock sink
// (core/sink.h) follows this time source.
void ticclock_set_time_source(double (*now)(), void (*sleep_for)(double seconds));
double ticclock_now();

// Input is stamped when the window takes it from the system, so input that
// arrives while the pacing sleeps would be stamped at the end of the wait and
// land on the frame's last tic.  With an input wait set, the pacing hands the
// wait to it in whole milliseconds (it returns early when input arrives, which
// the window then takes and stamps) and sleeps only the last two milliseconds
// to the deadline.  nullptr: plain sleeping.
void ticclock_set_input_wait(void (*wait_ms)(int ms));

// Starts the loop's clocks: simulation at 0, last frame time now, the
// stutter monitor (core/loading.h) timing from now.
void ticclock_start();
// Paces the frame (sleeping when needed) and returns the frame step; the
// measured time is left in frame_now.  Also counts the histogram, keeps the
// shortest and longest step and applies the online catch-up factor.
double pace_frame(const PaceInput* in);
// Adds the step to the simulation target and the game clock and logs the time
// since the previous frame.
void advance_frame(double step);
// The last step of a frame: last_frame_time = frame_now.
void end_frame();

// The tic loop, which the game runs itself:
//
//     TicStep t;
//     while (ticclock_next_tic(now, &t)) {
//         clear the controls;
//         take the events stamped no later than t.wall (every queued event
//             when t.take_all);
//         controls, network, simulation;
//         ticclock_tic_ran();
//     }
//
// now is the frame's clock reading (tic_clock.frame_now).  Each tic due gets
// a wall time inside the frame: the last one ends at now, the ones before it
// one tic apart, so input lands on the tic whose span holds its time stamp.
struct TicStep {
    double wall;     // the clock time the tic stands for
    bool take_all;   // the frame's last tic: takes whatever is queued
};
// Starts the next tic due by now; false when the simulation has reached the
// frame's target.
bool ticclock_next_tic(double now, TicStep* tic);
// After each tic the game ran: the network client's estimate of the server
// tic moves on with it.
void ticclock_tic_ran();

// The frame-time log: writes every logged time as "%f\n" to "@frametimes.txt"
// and empties the log.  False when the file cannot be written.
bool save_frame_times();
void reset_histogram();
void free_frame_times();
