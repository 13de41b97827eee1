/*
 * Paces frames against a replaceable clock and hands out fixed-length tics, all through the global
 * tic_clock. ticclock_start runs first; then each frame calls pace_frame to measure and sleep, and
 * advance_frame to add the step to sim_target. ticclock_next_tic is then called until sim_done
 * reaches that target, and end_frame makes this frame's reading the base for the next one. The
 * clock, sleep and optional input wait are function pointers, so every reading and sleep goes
 * through whatever source was last set.
 */
#include "app/ticclock.h"

#include <math.h>
#include <string.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/sink.h"
#include "files/datafile.h"
#include "net/client.h"
#include "platform/clock.h"

TicClock tic_clock;

static double platform_now() { return kapl_now_seconds(); }

static void platform_sleep(double seconds) {
    if (seconds <= 0) return;
    // Splits into whole seconds and leftover microseconds: 1.25 s gives 1 and 250000.
    long long us = (long long)(seconds * 1e6);
    kapl_sleep((int)(us / 1000000), (int)(us % 1000000));
}

static double (*now_fn)() = platform_now;
static void (*sleep_fn)(double) = platform_sleep;
static void (*input_wait_fn)(int ms);

void ticclock_set_time_source(double (*now)(), void (*sleep_for)(double)) {
    now_fn = now ? now : platform_now;
    sleep_fn = sleep_for ? sleep_for : platform_sleep;
    // The core clock sink is pointed at ticclock_now, so core modules read the same source.
    set_clock_sink(ticclock_now);
}

double ticclock_now() { return now_fn(); }

void ticclock_set_input_wait(void (*wait_ms)(int ms)) { input_wait_fn = wait_ms; }

// Sleeps to now + seconds, waiting for input on the way when that is wanted.
static void pace_sleep(double seconds) {
    if (!input_wait_fn) {
        sleep_fn(seconds);
        return;
    }
    double deadline = now_fn() + seconds;
    for (;;) {
        double left = deadline - now_fn();
        if (left <= 0) return;
        // Keeps a 2 ms margin for the final plain sleep. With 10.5 ms left, the input wait gets 8
        // ms and the loop rereads the clock. With under 3 ms left, ms is 0 and the rest is slept.
        int ms = (int)((left - 0.002) * 1000);
        if (ms <= 0) {
            sleep_fn(left);
            return;
        }
        input_wait_fn(ms);
    }
}

void ticclock_start() {
    tic_clock.sim_target = 0;
    tic_clock.sim_done = 0;
    tic_clock.last_frame_time = now_fn();
    tic_clock.frame_now = tic_clock.last_frame_time;
    restart_stutter_timing();
}

static void count_in_histogram(double elapsed) {
    double tics = elapsed / seconds_per_tic;
    int bin = 0;
    // Bin b counts frames of at least 2^(b-1) and under 2^b tics. For example, 5 tics passes
    // limits 1, 2 and 4, stops at 8 and lands in bin 3.
    for (double limit = 1; bin < HISTOGRAM_BINS - 1 && tics >= limit; limit *= 2) bin++;
    tic_clock.histogram[bin]++;
}

double pace_frame(const PaceInput* in) {
    TicClock& c = tic_clock;
    double now = now_fn();
    double elapsed = now - c.last_frame_time;
    count_in_histogram(elapsed);
    double step;
    // With a locked rate the step is the full period even when the frame ran long, so a slow frame
    // slows the simulation instead of skipping ahead.
    if (!in->online && in->lock_fps > 0) {
        double period = 1.0 / in->lock_fps;
        if (elapsed < period) {
            pace_sleep(period - elapsed);
            now = now_fn();
        }
        step = period;
    } else if (!in->online && in->warp) {
        step = 100 * seconds_per_tic;
    } else {
        // Loops because a sleep may end early; the frame proceeds only once a whole tic has
        // passed.
        while (elapsed < seconds_per_tic) {
            pace_sleep(c.last_frame_time + seconds_per_tic - now);
            now = now_fn();
            elapsed = now - c.last_frame_time;
        }
        step = elapsed < max_frame_step ? elapsed : max_frame_step;
    }
    if (c.shortest_step == 0 || step < c.shortest_step) c.shortest_step = step;
    if (step > c.longest_step) c.longest_step = step;
    // Scaled after the shortest and longest steps are recorded, so those keep the unscaled value.
    if (in->online) step *= catch_up_factor(c.server_tic_estimate, in->local_tic, in->before_gate_drop);
    c.frame_now = now;
    return step;
}

void advance_frame(double step) {
    TicClock& c = tic_clock;
    c.sim_target += step;
    game_clock += step;
    if (c.frame_time_count < FRAME_TIME_LOG_MAX) {
        // Allocated on first use. Once the count reaches the cap, frames go unlogged until
        // save_frame_times or free_frame_times resets it.
        if (!c.frame_times) c.frame_times = (float*)qz_malloc(sizeof(float) * FRAME_TIME_LOG_MAX);
        c.frame_times[c.frame_time_count++] = (float)(c.frame_now - c.last_frame_time);
    }
}

void end_frame() { tic_clock.last_frame_time = tic_clock.frame_now; }

bool ticclock_next_tic(double now, TicStep* tic) {
    TicClock& c = tic_clock;
    if (!(c.sim_done < c.sim_target)) return false;
    c.sim_done += seconds_per_tic;
    // The wall time lies behind now by the simulation time still owed. If the target is three tics
    // past sim_done, the first tic gets now minus two tics and the third gets exactly now, which
    // sets take_all.
    tic->wall = now - (c.sim_target - c.sim_done);
    tic->take_all = tic->wall >= now;
    return true;
}

void ticclock_tic_ran() {
    // 0 means no estimate, so it stays 0 until one is set.
    if (tic_clock.server_tic_estimate > 0) tic_clock.server_tic_estimate++;
}

bool save_frame_times() {
    DataFile* f = data_save_open("@frametimes.txt");
    if (!f) return false;
    for (int i = 0; i < tic_clock.frame_time_count; i++) data_printf(f, "%f\n", tic_clock.frame_times[i]);
    // A failed commit keeps the log, so it can be saved again.
    if (!data_save_commit(f)) return false;
    tic_clock.frame_time_count = 0;
    return true;
}

void reset_histogram() { memset(tic_clock.histogram, 0, sizeof tic_clock.histogram); }

void free_frame_times() {
    qz_free(tic_clock.frame_times);
    tic_clock.frame_times = nullptr;
    tic_clock.frame_time_count = 0;
}
