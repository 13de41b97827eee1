#pragma once
// The track script host.  Not yet built: a track script is not run so far;
// load_track_script only reports whether the file exists.

// Loads and runs the track script at `name`; false when there is none.
bool load_track_script(const char* name);
// Frees the script context and its pose sequences (every session reset).
void destroy_track_script();
