#pragma once
// The message lines: chat, console replies, warnings and other notes for the
// player.  A ring of 1000 lines keeps the history; the newest few (up to the
// "message_lines" setting) are shown, and one shown line disappears 2 s after
// the last message and every 5 s after that (by the game clock, core/tics.h).
// Every message is also logged through the log sink (core/sink.h).

enum { MESSAGE_RING = 1000, MESSAGE_LENGTH = 255 };

// printf-style; lines containing "[SPAM]" are dropped while hide-spam is on.
void show_message(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void show_message_text(const char* text);
// A fault the user meets: shown and logged as above, and written to
// standard error too (programs without a window show nothing else).
void show_warning(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void clear_messages();
// The main loop's expiry step, run once per frame with game_clock.
void expire_messages(double game_clock);
int shown_message_count();
const char* shown_message(int i);  // 0 = the oldest shown line
void set_hide_spam(bool on);
bool hide_spam_on();
// How many of the newest lines are shown (the "message_lines" setting; 5
// until set).
void set_message_lines(int lines);
