// Font pictures come from the game data (and a player's home folder): the
// glyph grid is found from the pixels alone.  Input: two bytes of width and
// height (1..64 each), then RGBA pixels (missing ones are zero), then the
// characters to assign.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/alloc.h"
#include "gfx/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    data += 2, size -= 2;
    size_t bytes = (size_t)w * h * 4;
    unsigned char* px = (unsigned char*)qz_calloc(bytes, 1);
    memcpy(px, data, size < bytes ? size : bytes);
    char chars[64] = {0};
    if (size > bytes) memcpy(chars, data + bytes, size - bytes < 63 ? size - bytes : 63);
    if (!chars[0]) strcpy(chars, "0123456789");
    Font f{};
    if (font_from_pixels(&f, px, w, h, chars)) {
        float width;
        int lines;
        text_measure(&f, chars, &width, &lines);
        unsigned char plate[16 * 16 * 4];
        render_number_with(&f, &f, plate, 16, 16, chars);
        GlyphQuad q[8];
        float x = 0, y = 0;
        const float white[4] = {1, 1, 1, 1};
        text_layout(&f, chars, 0, white, &x, &y, q, 8);
    }
    font_free(&f);
    return 0;
}
