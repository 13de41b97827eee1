// The bitmap fonts.  A font picture is RGBA with a one-pixel grid between the
// glyph cells; the top-left pixel carries the grid colour, and the game finds
// the cells from the grid pixels of the first row and the first column, then
// assigns them to the font's characters left to right, top to bottom.
#include <stdio.h>

#include "tools/mkdata/mkdata.h"

static const float grid_colour[3] = {1, 0, 1};

struct FontLayout {
    const char* name;
    const char* chars;
    int width, height, columns, rows;
    int scale_x, scale_y;  // size of one alphabet pixel
    float ink;             // 1 white (tinted when drawn), 0 black
};

static int boundary(int k, int cells, int extent) { return (k * (extent - 1) + cells / 2) / cells; }

static bool write_font(const char* stage, const FontLayout* f) {
    MkCanvas c = mk_canvas(f->width, f->height, 1, 1, 1, 0);
    for (int k = 0; k <= f->columns; k++)
        for (int y = 0; y < f->height; y++) {
            float* p = c.px + ((size_t)y * f->width + boundary(k, f->columns, f->width)) * 4;
            p[0] = grid_colour[0], p[1] = grid_colour[1], p[2] = grid_colour[2], p[3] = 1;
        }
    for (int k = 0; k <= f->rows; k++)
        for (int x = 0; x < f->width; x++) {
            float* p = c.px + ((size_t)boundary(k, f->rows, f->height) * f->width + x) * 4;
            p[0] = grid_colour[0], p[1] = grid_colour[1], p[2] = grid_colour[2], p[3] = 1;
        }
    int index = 0;
    for (const char* ch = f->chars; *ch; ch++, index++) {
        int col = index % f->columns, row = index / f->columns;
        int x0 = boundary(col, f->columns, f->width) + 1, x1 = boundary(col + 1, f->columns, f->width);
        int y0 = boundary(row, f->rows, f->height) + 1, y1 = boundary(row + 1, f->rows, f->height);
        int gx = x0 + (x1 - x0 - 5 * f->scale_x) / 2, gy = y0 + (y1 - y0 - 7 * f->scale_y) / 2;
        for (int py = 0; py < 7; py++)
            for (int px = 0; px < 5; px++) {
                if (!mk_glyph_pixel((unsigned char)*ch, px, py)) continue;
                for (int dy = 0; dy < f->scale_y; dy++)
                    for (int dx = 0; dx < f->scale_x; dx++)
                        mk_blend(&c, gx + px * f->scale_x + dx, gy + py * f->scale_y + dy, f->ink, f->ink, f->ink, 1);
            }
    }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, f->name), 4);
    mk_canvas_free(&c);
    return ok;
}

bool build_fonts(const char* stage) {
    static char text_chars[95];
    for (int i = 0; i < 94; i++) text_chars[i] = (char)('!' + i);
    const FontLayout fonts[] = {
        {"font.png", text_chars, 512, 256, 16, 6, 5, 5, 1},
        {"numbers.png", "0123456789", 1024, 128, 10, 1, 16, 16, 0},
        {"numbers-condensed.png", "0123456789", 512, 128, 10, 1, 9, 16, 0},
    };
    for (const FontLayout& f : fonts)
        if (!write_font(stage, &f)) return false;
    return true;
}
