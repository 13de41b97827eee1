#pragma once
// The track script host.  Not yet built: a track script is not run so far;
// load_track_script only reports whether the file exists.

// Loads and runs the track script at `name`; false when there is none.
bool load_track_script(const char* name);
// Frees the script context and its pose sequences (every session reset).
void destroy_track_script();
// The loaded script's frame handler, run once per drawn frame before the
// ground's textures are composed; nothing while no script runs.
void run_frame_script();

enum { SCRIPT_MESSAGE_MAX = 1023 };
// A message for the track script from another player's script (network) or
// from a demo: handed to the script's message handler once the host runs
// scripts; until then it is kept as the last message received.
void script_message(const char* text);
// The last message handed over ("" for none) and how many came this session.
const char* last_script_message();
int script_message_count();
