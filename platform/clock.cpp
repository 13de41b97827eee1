#include "platform/clock.h"

#include <sched.h>
#include <time.h>

static KaplClockFn clock_override;
static bool have_epoch;
static struct timespec epoch;

static KaplTime real_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (!have_epoch) {
        epoch = ts;
        have_epoch = true;
    }
    long long us = (long long)(ts.tv_sec - epoch.tv_sec) * 1000000 + (ts.tv_nsec - epoch.tv_nsec) / 1000;
    KaplTime t;
    t.seconds = (int)(us / 1000000);
    t.microseconds = (int)(us % 1000000);
    return t;
}

KaplTime kapl_now() { return clock_override ? clock_override() : real_now(); }

double kapl_seconds(KaplTime t) { return t.seconds + t.microseconds * 1e-6; }

double kapl_now_seconds() { return kapl_seconds(kapl_now()); }

void kapl_set_clock(KaplClockFn fn) { clock_override = fn; }

void kapl_sleep(int seconds, int microseconds) {
    long long want = (long long)seconds * 1000000 + microseconds;
    if (want <= 0) return;
    KaplTime start = real_now();
    long long deadline = (long long)start.seconds * 1000000 + start.microseconds + want;
    // Sleep short of the deadline, then yield to hit it closely.  Linux
    // timers wake within tens of microseconds, so a 200 us margin is enough;
    // a whole millisecond of yielding would keep an idle game busy for an
    // eighth of every frame.
    long long coarse = want - 200;
    if (coarse > 0) {
        struct timespec ts;
        ts.tv_sec = (time_t)(coarse / 1000000);
        ts.tv_nsec = (long)(coarse % 1000000) * 1000;
        nanosleep(&ts, nullptr);
    }
    for (;;) {
        KaplTime t = real_now();
        if ((long long)t.seconds * 1000000 + t.microseconds >= deadline) break;
        sched_yield();
    }
}
