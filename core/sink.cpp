/*
 * Forwards log text and clock reads to the functions the platform installs; without them logging
 * does nothing and the clock reads 0.
 */
#include "core/sink.h"

#include <stdarg.h>
#include <stdio.h>

#include "core/alloc.h"

static void (*log_fn)(const char* text);
static double (*now_fn)();

void set_log_sink(void (*log)(const char* text)) { log_fn = log; }

void sink_log(const char* text) {
    if (log_fn) log_fn(text);
}

void sink_logf(const char* format, ...) {
    if (!log_fn) return;
    char small[1024];
    va_list ap;
    va_start(ap, format);
    int needed = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (needed < 0) return;
    if (needed < (int)sizeof small) {
        log_fn(small);
        return;
    }
    // vsnprintf reported the full length, so a longer text is formatted again into a heap block of
    // exactly that size, restarting the argument list the first pass consumed.
    char* big = (char*)qz_malloc((size_t)needed + 1);
    va_start(ap, format);
    vsnprintf(big, (size_t)needed + 1, format, ap);
    va_end(ap);
    log_fn(big);
    qz_free(big);
}

void set_clock_sink(double (*now)()) { now_fn = now; }

double sink_now() { return now_fn ? now_fn() : 0; }
