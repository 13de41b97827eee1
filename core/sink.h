#pragma once
// Where the core modules send their log lines and read the time.
//
// Core sits below the platform, so the platform's log and clock are handed
// down at start-up.  Until then log lines are dropped and the clock reads 0;
// tests install what they need.

// Each call gets one finished text, line feed included.
void set_log_sink(void (*log)(const char* text));
void sink_log(const char* text);
// printf-style; the text is never cut.
void sink_logf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Seconds from any fixed origin; only differences matter.
void set_clock_sink(double (*now)());
double sink_now();
