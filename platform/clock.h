#pragma once
// Platform clock: a monotonic millisecond-or-better counter.  Only differences
// matter, except for the log's time prefix, which shows time since the clock's
// first use.

struct KaplTime {
    int seconds;
    int microseconds;
};

KaplTime kapl_now();
double kapl_seconds(KaplTime t);              // t as seconds
double kapl_now_seconds();                     // kapl_seconds(kapl_now())
// Sleeps one millisecond less than asked, then yields until the deadline.
void kapl_sleep(int seconds, int microseconds);
// Replaces the clock (tests drive the main loop with an injected clock).
// Passing nullptr restores the real clock.
typedef KaplTime (*KaplClockFn)();
void kapl_set_clock(KaplClockFn fn);
