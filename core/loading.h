#pragma once
// The loading display.  Long operations call these so the window stays alive
// and the player sees progress; every shown text is also logged.
//
// The bookkeeping (timing by the clock sink, texts, the longest message)
// lives here; the window side installs the drawing with set_loading_display().
// Without a display (tools, tests) the calls only log and keep time.

// Shows a message on the title screen and logs it ("%s\n", not when empty).
// The screen is redrawn at most every 0.125 s: a message that comes sooner
// only drains input and is drawn by the next loading_service() that finds it
// due (or replaced by the next message).  Also clears the held control
// values, and measures how long the previous message stayed up (the longest
// is kept for the loader's report).
void show_loading(const char* text);
// Spinner step: at most every 0.125 s shows "%.64s" + 0..3 dots (cycling).
void loading_tick(const char* text);
// Shows "%.64s...done".
void loading_done(const char* text);
// Counts a call, drains input, redraws the loading screen at most every
// 0.0625 s (a waiting message instead, once 0.125 s have passed since the
// last redraw); false once the window can no longer be drawn.
bool loading_service();

// The longest-shown message so far (at most 79 characters) and its duration.
const char* longest_loading_message(double* seconds);
void reset_longest_loading_message();
// Forgets all timing: the spinner, the service counter and the longest message.
void loading_reset();

// The stutter monitor: the main loop and the frame name the points they
// pass; reaching one more than the threshold after the previous shows
// "Stutter in <name> - <seconds> seconds" (a message line).  Seconds from
// the clock sink; a threshold of 0 (the default) turns the reports off.
void stutter_checkpoint(const char* name);
void set_stutter_threshold(double seconds);
// Times from now on (the main loop's start).
void restart_stutter_timing();

// The window side's part.
struct LoadingDisplay {
    void (*show_text)(const char* text);   // drain input, draw the title screen with text, swap
    // Drain input; when redraw is set, draw the loading screen (32 bars from
    // the call counter, a ring fading in from 0.25 s after the first redraw,
    // given as since_first seconds) and swap.  False once the window is gone.
    bool (*service)(unsigned calls, bool redraw, double since_first);
    void (*clear_controls)();              // release held control values and the mouse button
};
void set_loading_display(const LoadingDisplay* display);
