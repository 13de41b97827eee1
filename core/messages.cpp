/*
 * Keeps every message line in a fixed ring and counts how many of the newest are on screen.
 * Posting raises that count up to the line limit and resets the expiry, and expire_messages
 * removes one line each time the game clock passes the expiry.
 */
#include "core/messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/sink.h"
#include "core/tics.h"

static char ring[MESSAGE_RING][MESSAGE_LENGTH + 1];
static int write_index;
static int shown;
static double expiry;
static bool hide_spam = true;
static int line_limit = 5;

// More lines than the ring holds would index before its start.
void set_message_lines(int lines) { line_limit = lines < 0 ? 0 : lines > MESSAGE_RING ? MESSAGE_RING : lines; }

void set_hide_spam(bool on) { hide_spam = on; }
bool hide_spam_on() { return hide_spam; }

void clear_messages() {
    memset(ring, 0, sizeof ring);
    write_index = 0;
    shown = 0;
    expiry = 0;
}

void show_message_text(const char* text) {
    if (hide_spam && strstr(text, "[SPAM]")) return;
    size_t n = strlen(text);
    // A text with an escape character gets a terminal colour reset appended in the log, so its
    // colours stop with it; a missing line feed is added too.
    const char* reset = strchr(text, 27) ? "\033[0m" : "";
    sink_logf("%s%s%s", text, reset, n && text[n - 1] == '\n' ? "" : "\n");
    snprintf(ring[write_index], sizeof ring[write_index], "%s", text);
    write_index = (write_index + 1) % MESSAGE_RING;
    if (shown < line_limit) shown++;
    expiry = game_clock + 2;
}

// A formatted message line, also on standard error when asked.
static void post(bool to_stderr, const char* format, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    size_t n = strlen(text);
    if (to_stderr) fprintf(stderr, "%s%s", text, n && text[n - 1] == '\n' ? "" : "\n");
    show_message_text(text);
}

void show_message(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    post(false, format, ap);
    va_end(ap);
}

void show_warning(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    post(true, format, ap);
    va_end(ap);
}

void expire_messages(double game_clock) {
    if (shown > 0 && game_clock > expiry) {
        shown--;
        expiry = game_clock + 5;
    }
    // Lowering the line limit trims the shown count at the next expiry step.
    if (shown > line_limit) shown = line_limit < 0 ? 0 : line_limit;
}

int shown_message_count() { return shown; }

const char* shown_message(int i) {
    if (i < 0 || i >= shown) return "";
    // Counts back from the next write slot: with write_index 2 and shown 3, i = 0 gives slot 999
    // and i = 2 gives slot 1.
    int index = (write_index - shown + i + MESSAGE_RING) % MESSAGE_RING;
    return ring[index];
}
