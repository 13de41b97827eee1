// The track script host (still to be built).
#include "script/script.h"

#include "core/alloc.h"
#include "files/datafile.h"

bool load_track_script(const char* name) {
    char* text = file_to_string(name);
    if (!text) return false;
    qz_free(text);
    return true;
}

void destroy_track_script() {}
