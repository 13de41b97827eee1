// A bike graphics texture's info text comes from the game data or a player's
// kit: the number plate colours are read from it, and text drawing reads
// escape sequences from chat lines.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/alloc.h"
#include "gfx/riderlook.h"
#include "gfx/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = (char*)qz_malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    unsigned char bg[3], fg[3];
    number_plate_colours(text, "@fuzz.png", bg, fg);
    TextMode m;
    text_mode_reset(&m);
    for (const char* p = text; *p;) p += *p == 27 ? text_escape(p, &m, 0) : 1;
    qz_free(text);
    return 0;
}
