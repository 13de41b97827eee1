// The bitmap fonts, rasterised from DejaVu Sans Bold (the fonts-dejavu-core
// package; the DejaVu licence lets us ship pictures made from it).
//
// A font picture is RGBA.  One-pixel lines of the grid colour (the colour of
// the top-left pixel) run between the glyph cells; the top row and the left
// column carry that colour only where a line meets them, so the game finds
// the column boundaries in the first row and the row boundaries in the first
// column.  Cells are given to the font's characters left to right, top to
// bottom, and a glyph's advance is its cell's width over its height, so the
// text font keeps every character in a column of its own to stay
// proportional.
//
// When the TrueType file is missing the fonts are drawn from the builder's
// own 5 x 7 alphabet instead (and the build says so).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tools/mkdata/mkdata.h"

static const char* const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
static const float grid_colour[3] = {1, 0, 1};

struct FontLayout {
    const char* name;
    const char* chars;
    int width, height;  // picture
    int em;             // pixels per em
    float squeeze;      // horizontal scale of the outlines
    bool digits;        // black digits on white cells; else white text on clear
};

static void grid_pixel(MkCanvas* c, int x, int y) {
    float* p = c->px + ((size_t)y * c->width + x) * 4;
    p[0] = grid_colour[0], p[1] = grid_colour[1], p[2] = grid_colour[2], p[3] = 1;
}

// Cell widths of the characters: their advances, or 6/7 of the cell height
// for the builder's alphabet.
static bool cell_widths(FT_Face face, const FontLayout* f, int cell_height, int* widths) {
    int n = (int)strlen(f->chars), total = 1;
    for (int i = 0; i < n; i++) {
        if (face) {
            if (FT_Load_Char(face, (unsigned char)f->chars[i], FT_LOAD_DEFAULT)) return false;
            widths[i] = (int)lround(face->glyph->advance.x / 64.0);
        } else {
            widths[i] = cell_height * 6 / 8;
        }
        if (widths[i] < 1) widths[i] = 1;
        total += widths[i] + 1;
    }
    if (total > f->width) {
        fprintf(stderr, "mkdata: %s needs %d pixels across, has %d\n", f->name, total, f->width);
        return false;
    }
    return true;
}

static void draw_glyph(MkCanvas* c, FT_Face face, const FontLayout* f, int ch, int x0, int y0, int cell_w,
                       int cell_h) {
    float ink = f->digits ? 0 : 1;
    if (!face) {
        int scale = cell_h / 9 > 0 ? cell_h / 9 : 1;
        int gx = x0 + (cell_w - 5 * scale) / 2, gy = y0 + (cell_h - 7 * scale) / 2;
        for (int py = 0; py < 7; py++)
            for (int px = 0; px < 5; px++)
                if (mk_glyph_pixel(ch, px, py))
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++)
                            mk_blend(c, gx + px * scale + dx, gy + py * scale + dy, ink, ink, ink, 1);
        return;
    }
    if (FT_Load_Char(face, (FT_ULong)ch, FT_LOAD_RENDER)) return;
    FT_GlyphSlot g = face->glyph;
    // Baseline: digits sit centred in their cell, text on the font's ascender.
    int baseline;
    if (f->digits) baseline = y0 + (cell_h + (int)g->bitmap.rows) / 2 - ((int)g->bitmap.rows - g->bitmap_top);
    else baseline = y0 + (int)lround(face->size->metrics.ascender / 64.0);
    for (unsigned row = 0; row < g->bitmap.rows; row++)
        for (unsigned col = 0; col < g->bitmap.width; col++) {
            float a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
            int x = x0 + g->bitmap_left + (int)col, y = baseline - g->bitmap_top + (int)row;
            if (a > 0 && x >= x0 && x < x0 + cell_w && y >= y0 && y < y0 + cell_h) mk_blend(c, x, y, ink, ink, ink, a);
        }
}

static bool write_font(const char* stage, FT_Face face, const FontLayout* f) {
    int n = (int)strlen(f->chars);
    int cell_h = f->height - 2;
    int widths[128];
    if (face) {
        FT_Matrix squeeze = {(FT_Fixed)lround(f->squeeze * 65536), 0, 0, 0x10000};
        FT_Set_Transform(face, &squeeze, nullptr);
        if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)f->em)) return false;
    }
    if (!cell_widths(face, f, cell_h, widths)) return false;
    MkCanvas c = mk_canvas(f->width, f->height, 1, 1, 1, 0);
    grid_pixel(&c, 0, 0);
    // Closing lines along the bottom and the right edge end the last cells.
    for (int x = 0; x < f->width; x++) grid_pixel(&c, x, f->height - 1);
    for (int y = 0; y < f->height; y++) grid_pixel(&c, f->width - 1, y);
    int x = 0;
    for (int i = 0; i < n; i++) {
        if (f->digits)
            for (int yy = 1; yy <= cell_h; yy++)
                for (int xx = 1; xx <= widths[i]; xx++) mk_blend(&c, x + xx, yy, 1, 1, 1, 1);
        draw_glyph(&c, face, f, (unsigned char)f->chars[i], x + 1, 1, widths[i], cell_h);
        x += widths[i] + 1;
        for (int y = 0; y < f->height; y++) grid_pixel(&c, x, y);
    }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, f->name), 4);
    mk_canvas_free(&c);
    return ok;
}

bool build_fonts(const char* stage) {
    static char text_chars[95];
    for (int i = 0; i < 94; i++) text_chars[i] = (char)('!' + i);
    // Cell heights: 62 for text (HUD lines are about 20 pixels tall, the title
    // text twice that), 126 for the digits painted 1:1 onto 128-pixel plates;
    // condensed digits stay narrow enough for three on a plate.
    const FontLayout fonts[] = {
        {"font.png", text_chars, 4096, 64, 52, 1, false},
        {"numbers.png", "0123456789", 1024, 128, 140, 1, true},
        {"numbers-condensed.png", "0123456789", 512, 128, 124, 0.55f, true},
    };
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font_file, 0, &face)) {
        fprintf(stderr, "mkdata: can't read %s (fonts-dejavu-core); drawing the fonts from the 5 x 7 alphabet\n",
                font_file);
        face = nullptr;
    }
    bool ok = true;
    for (const FontLayout& f : fonts)
        if (!write_font(stage, face, &f)) {
            fprintf(stderr, "mkdata: can't draw %s\n", f.name);
            ok = false;
            break;
        }
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
    return ok;
}

// Lettering for pictures (the title): the same TrueType font at any size.
int mk_ttf_text(MkCanvas* c, int x, int baseline, int pixels, const char* text, float r, float g, float b, float a,
                bool draw) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font_file, 0, &face) || FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixels)) {
        if (lib) FT_Done_FreeType(lib);
        int scale = pixels / 8 > 0 ? pixels / 8 : 1;
        if (draw) mk_draw_text(c, x, baseline - 7 * scale, scale, text, r, g, b, a);
        return mk_text_width(text, scale);
    }
    int pen = x;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (FT_Load_Char(face, *p, FT_LOAD_RENDER)) continue;
        FT_GlyphSlot gl = face->glyph;
        if (draw)
            for (unsigned row = 0; row < gl->bitmap.rows; row++)
                for (unsigned col = 0; col < gl->bitmap.width; col++) {
                    float cover = gl->bitmap.buffer[row * gl->bitmap.pitch + col] / 255.0f;
                    if (cover > 0)
                        mk_blend(c, pen + gl->bitmap_left + (int)col, baseline - gl->bitmap_top + (int)row, r, g, b,
                                 a * cover);
                }
        pen += (int)(gl->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return pen - x;
}
