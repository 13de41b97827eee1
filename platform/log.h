#pragma once
// The log: printf-style messages, each written with a "[h:mm:ss.hh] " time
// prefix and flushed at once.  The environment variable KAPL_LOGFILE names
// the file; without it, the program's own kapl_log_configure call does.  The
// text of a message never chooses a file.  Without either, messages are
// discarded.

#if defined(__GNUC__)
#define KAPL_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define KAPL_PRINTF(a, b)
#endif

void kapl_log(const char* format, ...) KAPL_PRINTF(1, 2);
void kapl_log_close();
// The program's own log file: ">name" truncates, ">>name" appends
// (KAPL_LOGFILE_FLAGS, when set, is the fopen mode instead).  KAPL_LOGFILE
// in the environment wins when the log has not chosen yet; a call after
// messages were discarded still opens the file; a log already open stays.
void kapl_log_configure(const char* target);
// How much detail the log wants: 0 normal, 1 debug, 2 super-debug (the
// "--debug" options set it).  Modules ask before writing detail lines.
void kapl_set_verbosity(int level);
int kapl_verbosity();                      // the "log (none)" call
// Closes the file and forgets the choice, so the next message chooses again
// (tests and tools that redirect the log).
void kapl_log_restart();
// Lines that begin with "Warning" or "Error" also go to standard error
// (programs without a window, whose log nobody opens).
void kapl_log_warnings_to_stderr(bool on);
void kapl_error(const char* text);          // logs "Error: %s\n" and remembers it
const char* kapl_last_error();              // "Unknown" before the first error
// Writes the time prefix of the given clock reading into buf (at least 32 bytes).
void kapl_log_prefix(char* buf, int size, int seconds, int microseconds);
