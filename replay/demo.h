#pragma once
// Demo recording and playback.  Not yet built: no demo is ever playing or
// being recorded so far, so the session reset's demo steps do nothing.

// True while a demo is being played back.
bool demo_playing();
// The track folder of the demo selected for playback, once its header has
// been read; nullptr otherwise.
const char* demo_track();
// While a demo plays: fills the bike model and name of the next recorded
// rider that has no slot yet; false when there is none.
bool demo_next_rider(char* model, int model_size, char* name, int name_size);
// Starts recording the session that begins now.
void begin_demo_recording();
// Closes the demo being recorded, if any.
void finish_demo_recording();
