// Demo recording and playback (still to be built).
#include "replay/demo.h"

bool demo_playing() { return false; }
const char* demo_track() { return nullptr; }
bool demo_next_rider(char* model, int model_size, char* name, int name_size) { return false; }
void begin_demo_recording() {}
void finish_demo_recording() {}
