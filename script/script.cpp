// The track script host (still to be built).
#include "script/script.h"

#include <stdio.h>

#include "core/alloc.h"
#include "files/datafile.h"

bool load_track_script(const char* name) {
    char* text = file_to_string(name);
    if (!text) return false;
    qz_free(text);
    return true;
}

static char last_message[SCRIPT_MESSAGE_MAX + 1];
static int message_count;

void destroy_track_script() {
    last_message[0] = 0;
    message_count = 0;
}

void script_message(const char* text) {
    snprintf(last_message, sizeof last_message, "%s", text ? text : "");
    message_count++;
}

// No script runs yet, so no frame handler either.
void run_frame_script() {}

const char* last_script_message() { return last_message; }
int script_message_count() { return message_count; }
