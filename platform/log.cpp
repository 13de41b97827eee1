#include "platform/log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/clock.h"

// Messages come from the game thread and, at times, the window and audio
// threads; one lock keeps lines whole and the file choice single.
static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static bool chosen;          // the first message has chosen the file
static FILE* log_file;
static char last_error[1024] = "Unknown";
static int verbosity;
static bool warnings_to_stderr;

void kapl_log_warnings_to_stderr(bool on) { warnings_to_stderr = on; }

void kapl_set_verbosity(int level) { verbosity = level; }
int kapl_verbosity() { return verbosity; }

void kapl_log_prefix(char* buf, int size, int seconds, int microseconds) {
    snprintf(buf, (size_t)size, "[%d:%02d:%02d.%02d] ", seconds / 3600, seconds / 60 % 60, seconds % 60,
             microseconds / 10000);
}

static void write_line(const char* text) {
    if (!log_file || (unsigned char)text[0] == 19) return;
    KaplTime t = kapl_now();
    char prefix[64];
    kapl_log_prefix(prefix, sizeof prefix, t.seconds, t.microseconds);
    fputs(prefix, log_file);
    fputs(text, log_file);
    fflush(log_file);
}

// Opens the log file from a target text: ">name" truncates, ">>name" appends.
static void open_log(const char* target) {
    const char* mode = "w";
    if (target[0] == '>' && target[1] == '>') {
        mode = "a";
        target += 2;
    } else if (target[0] == '>') {
        target += 1;
    }
    const char* flags = getenv("KAPL_LOGFILE_FLAGS");
    if (flags && *flags) mode = flags;
    log_file = fopen(target, mode);
    if (!log_file) return;
    char line[1200];
    snprintf(line, sizeof line, "Logfile \"%.1000s\" opened\n", target);
    write_line(line);
    write_line("KAPL 0.31\n");
}

// Takes the environment's file if it names one; the first message or
// configuration call makes the choice.  Called with the lock held.
static void choose_from_environment() {
    chosen = true;
    const char* env = getenv("KAPL_LOGFILE");
    if (env && *env) open_log(env);
}

void kapl_log_configure(const char* target) {
    if (!target || !*target) return;
    pthread_mutex_lock(&log_lock);
    // The environment wins over the program's own choice; a configuration
    // after other messages still opens the file rather than being lost.
    if (!chosen) choose_from_environment();
    if (!log_file) open_log(target);
    pthread_mutex_unlock(&log_lock);
}

void kapl_log(const char* format, ...) {
    if (!format) {
        kapl_log_close();
        return;
    }
    // Most messages fit the stack buffer; a longer one (the GL extension
    // list, say) is formatted again into a block of its own size so that it
    // is never cut and keeps its line feed.
    char small[4096];
    char* text = small;
    va_list ap;
    va_start(ap, format);
    int needed = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (needed >= (int)sizeof small) {
        char* big = (char*)malloc((size_t)needed + 1);
        if (big) {
            va_start(ap, format);
            vsnprintf(big, (size_t)needed + 1, format, ap);
            va_end(ap);
            text = big;
        }
    }
    // A message is only ever written: whatever it says (text from a peer or
    // a file may end up here), it never chooses where the log goes.
    pthread_mutex_lock(&log_lock);
    if (!chosen) choose_from_environment();
    write_line(text);
    if (warnings_to_stderr && (!strncmp(text, "Warning", 7) || !strncmp(text, "Error", 5))) fputs(text, stderr);
    pthread_mutex_unlock(&log_lock);
    if (text != small) free(text);
}

void kapl_log_close() {
    pthread_mutex_lock(&log_lock);
    if (log_file) fclose(log_file);
    log_file = nullptr;
    pthread_mutex_unlock(&log_lock);
}

void kapl_log_restart() {
    pthread_mutex_lock(&log_lock);
    if (log_file) fclose(log_file);
    log_file = nullptr;
    chosen = false;
    pthread_mutex_unlock(&log_lock);
}

void kapl_error(const char* text) {
    snprintf(last_error, sizeof last_error, "%s", text);
    kapl_log("Error: %s\n", text);
}

const char* kapl_last_error() { return last_error; }
