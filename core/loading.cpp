/*
 * Keeps the loading screen's timing and texts and calls the installed display's callbacks at
 * throttled rates. show_loading records the text, measures how long the previous one stayed up,
 * and either draws it at once or marks it pending. loading_service, called often by long
 * operations, draws a pending text once it is due and otherwise the progress bars. The stutter
 * monitor at the end shares only the clock with the rest.
 */
#include "core/loading.h"

#include <stdio.h>
#include <string.h>

#include "core/messages.h"
#include "core/sink.h"

static const LoadingDisplay* display;
static char current_text[80];
static double current_since = -1;
static char longest_text[80];
static double longest_seconds;
static double last_tick = -1e9;
static int tick_dots;
static unsigned service_calls;
static double last_redraw = -1e9;
static double first_redraw = -1;
// A title screen costs a frame of the window's fill (tens of milliseconds on
// a software rasteriser), more than most loading steps: texts that come
// sooner than this after the last redraw wait for the next one.
static const double text_interval = 0.125;
static bool text_pending;

void set_loading_display(const LoadingDisplay* d) { display = d; }

void show_loading(const char* text) {
    double now = sink_now();
    // current_since is -1 while no message is being timed (at start and after a reset), so the
    // first message after that measures nothing.
    if (current_since >= 0 && now - current_since > longest_seconds) {
        longest_seconds = now - current_since;
        memcpy(longest_text, current_text, sizeof longest_text);
    }
    snprintf(current_text, sizeof current_text, "%s", text);
    current_since = now;
    if (display) {
        display->clear_controls();
        if (now - last_redraw >= text_interval) {
            last_redraw = now;
            text_pending = false;
            display->show_text(text);
        } else {
            text_pending = true;
            // The call counter is passed without counting a call and no redraw is asked, so the
            // bars stay as last drawn.
            display->service(service_calls, false, 0);  // input is drained all the same
        }
    }
    if (text[0]) sink_logf("%s\n", text);
}

void loading_tick(const char* text) {
    static const char* const tails[] = {"", ".", "..", "..."};
    // The dot tail advances on every call, throttled or not: calls at 0, 0.05 and 0.13 s show no
    // dots, skip one, then show two.
    const char* tail = tails[tick_dots];
    tick_dots = (tick_dots + 1) % 4;
    double now = sink_now();
    if (now - last_tick < 0.125) return;
    last_tick = now;
    char shown[80];
    // Cutting the text at 64 characters leaves room in 80 for the dots here and for the seven
    // characters of "...done" below.
    snprintf(shown, sizeof shown, "%.64s%s", text, tail);
    show_loading(shown);
}

void loading_done(const char* text) {
    char shown[80];
    snprintf(shown, sizeof shown, "%.64s...done", text);
    show_loading(shown);
}

bool loading_service() {
    service_calls++;
    if (!display) return true;
    double now = sink_now();
    // since_first stays 0 until the first bar redraw sets first_redraw, so the display's fade-in
    // timing starts from that redraw.
    double since_first = first_redraw < 0 ? 0 : now - first_redraw;
    // A message that waited goes up in place of the bars once it is due.
    if (text_pending) {
        if (now - last_redraw >= text_interval) {
            last_redraw = now;
            text_pending = false;
            display->show_text(current_text);
        }
        return display->service(service_calls, false, since_first);
    }
    bool redraw = now - last_redraw >= 0.0625;
    if (redraw) {
        last_redraw = now;
        if (first_redraw < 0) first_redraw = now;
    }
    return display->service(service_calls, redraw, first_redraw < 0 ? 0 : now - first_redraw);
}

const char* longest_loading_message(double* seconds) {
    if (seconds) *seconds = longest_seconds;
    return longest_text;
}

void reset_longest_loading_message() {
    longest_text[0] = 0;
    longest_seconds = 0;
    current_since = -1;
}

void loading_reset() {
    reset_longest_loading_message();
    current_text[0] = 0;
    last_tick = -1e9;
    tick_dots = 0;
    service_calls = 0;
    last_redraw = -1e9;
    first_redraw = -1;
    text_pending = false;
}

static double stutter_threshold;
static double last_checkpoint;

void stutter_checkpoint(const char* name) {
    double now = sink_now();
    // A threshold of 0 or less skips the comparison; the checkpoint time is taken either way, so
    // the next gap is measured from here.
    if (stutter_threshold > 0 && now - last_checkpoint > stutter_threshold)
        show_message("Stutter in %s - %f seconds", name, now - last_checkpoint);
    last_checkpoint = now;
}

void set_stutter_threshold(double seconds) { stutter_threshold = seconds; }

void restart_stutter_timing() { last_checkpoint = sink_now(); }
