/*
 * Loads bitmap fonts from PNG images whose glyph cells are framed by grid lines, and turns escape
 * sequences of the form ESC [ n;n m into colour and bold. It also lays text out as quads measured
 * in line heights, paints digit strings into RGBA pictures, and draws text through the GL wrapper.
 * load_fonts fills the three global fonts through font_load and font_from_pixels. text_begin sets
 * the shared text_space scale and pen, which draw_pass reads and advances. draw_pass uploads a
 * font's texture on first use and gets its quads from text_layout, which runs text_escape and
 * text_mode_colour for each escape.
 */
#include "gfx/text.h"

#include <math.h>
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "files/images/png.h"

// Filled by load_fonts and released by free_fonts; drawing reads them through the Font pointers
// passed in.
Font text_font, number_font, condensed_font;

// Indexed by TextMode::index, plus 8 when bold, so entries 0..7 serve codes 30..37 and 40..47 and
// entries 8..15 their bold forms.
const float text_palette[TEXT_PALETTE][3] = {
    {0, 0, 0},       {1, 0.75f, 0},    {0, 1, 0},     {0.75f, 0, 1}, {0.75f, 0.75f, 0}, {1, 0, 0},
    {0.75f, 1, 0.75f}, {0, 0.75f, 1},  {0, 0.75f, 0.75f}, {1, 0.75f, 0.75f}, {0.75f, 1, 0}, {0, 0, 1},
    {1, 0, 0},       {1, 0, 1},        {0, 1, 1},     {1, 0, 1},
};

// The same sixteen told apart without red and green (nor blue and
// yellow): eight colours far apart for every kind of colour blindness, and
// bold as their lighter selves.
const float text_palette_colour_blind[TEXT_PALETTE][3] = {
    {0, 0, 0},          {0.86f, 0.56f, 0},  {0, 0.72f, 0.51f},    {0.67f, 0.6f, 0.85f}, {1, 1, 0},
    {0.76f, 0.16f, 0.18f}, {0.77f, 1, 1},   {0, 0.27f, 0.73f},    {0.4f, 0.4f, 0.4f},   {0.9f, 0.69f, 0.3f},
    {0.3f, 0.8f, 0.66f}, {0.77f, 0.72f, 0.9f}, {1, 1, 0.3f},      {0.83f, 0.41f, 0.43f}, {0.84f, 1, 1},
    {0.3f, 0.49f, 0.81f},
};

// Picks the palette text_mode_colour reads, for every font at once; set only through
// text_set_colour_blind.
static bool colour_blind_escapes;

void text_set_colour_blind(bool on) { colour_blind_escapes = on; }

// Advance of a character with no cell, in line heights (an advance is cell width over cell
// height); number_pixels also uses it as a fraction of the tallest cell.
static const float undefined_advance = 2.0f / 3;

void font_free(Font* f) {
    // Zeroing clears loaded, defined and the texture field, so the font then counts as not loaded.
    qz_free(f->pixels);
    memset(f, 0, sizeof *f);
}

// Positions along one line of the image (a row when step is 4, a column when
// step is the row pitch) whose pixel has the grid colour.
static int grid_boundaries(const unsigned char* line, int count, size_t step, const unsigned char* grid,
                           int* out) {
    // All four bytes must match, alpha included; out needs room for count entries.
    int n = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char* p = line + step * (size_t)i;
        if (p[0] == grid[0] && p[1] == grid[1] && p[2] == grid[2] && p[3] == grid[3]) out[n++] = i;
    }
    return n;
}

// Takes ownership of rgba: freed on failure, kept as f->pixels on success. Example: column lines
// at x = 0, 9, 18 and row lines at y = 0, 13 give cells [1, 9) and [10, 18), each 8 wide and 12
// high, so an advance of 8 / 12 ≈ 0.667.
bool font_from_pixels(Font* f, unsigned char* rgba, int width, int height, const char* chars) {
    font_free(f);
    // The buffer is freed here too, so the caller never has to free it after this call.
    if (!rgba || width < 2 || height < 2) {
        qz_free(rgba);
        return false;
    }
    unsigned char grid[4];
    // The grid colour is pixel (0, 0), so that pixel must lie on a grid line.
    memcpy(grid, rgba, 4);
    int* xs = (int*)qz_malloc(sizeof(int) * (size_t)width);
    int* ys = (int*)qz_malloc(sizeof(int) * (size_t)height);
    // Only the top row is scanned for column lines and only the left column for row lines; grid
    // pixels elsewhere are not looked at.
    int nx = grid_boundaries(rgba, width, 4, grid, xs);
    int ny = grid_boundaries(rgba, height, (size_t)width * 4, grid, ys);
    // Characters that get no cell keep this advance and stay undefined.
    for (int i = 0; i < FONT_GLYPHS; i++) f->advance[i] = undefined_advance;
    const unsigned char* ch = (const unsigned char*)chars;
    int cells = 0;
    // Characters go to cells row by row, left to right, until either runs out; extra cells stay
    // unused and extra characters are ignored.
    for (int r = 0; r + 1 < ny && *ch; r++) {
        int top = ys[r] + 1, bottom = ys[r + 1];
        // Adjacent grid lines make an empty row, which is skipped without using up a character.
        if (bottom <= top) continue;
        for (int c = 0; c + 1 < nx && *ch; c++) {
            int left = xs[c] + 1, right = xs[c + 1];
            if (right <= left) continue;
            int g = *ch++;
            // Normalized texture edges; the right and bottom edges sit on the next grid line, just
            // past the cell.
            f->glyph[g][0] = (float)left / width;
            f->glyph[g][1] = (float)top / height;
            f->glyph[g][2] = (float)right / width;
            f->glyph[g][3] = (float)bottom / height;
            // Measured in cell heights, so a glyph drawn one line tall keeps its pixel aspect.
            f->advance[g] = (float)(right - left) / (float)(bottom - top);
            f->defined[g] = true;
            cells++;
        }
    }
    if (cells == 0) {
        qz_free(xs);
        qz_free(ys);
        qz_free(rgba);
        memset(f, 0, sizeof *f);
        return false;
    }
    // Space is never among the characters load_fonts passes, so it takes the hyphen's width, or
    // undefined_advance in the digit fonts.
    f->advance[' '] = f->advance['-'];
    // The grid itself must not show: every pixel of a boundary row or column
    // becomes white and transparent.
    static const unsigned char clear[4] = {255, 255, 255, 0};
    for (int i = 0; i < nx; i++)
        for (int y = 0; y < height; y++) memcpy(rgba + ((size_t)y * width + xs[i]) * 4, clear, 4);
    for (int i = 0; i < ny; i++)
        for (int x = 0; x < width; x++) memcpy(rgba + ((size_t)ys[i] * width + x) * 4, clear, 4);
    qz_free(xs);
    qz_free(ys);
    // Set only once the grid is cleared, so a loaded font never shows its grid.
    f->loaded = true;
    f->width = width;
    f->height = height;
    f->pixels = rgba;
    return true;
}

// Expands an 8-bit image of 1 to 4 channels into a new RGBA buffer the caller owns: grey fills R,
// G and B, and alpha is 255 unless the image has it.
static unsigned char* image_rgba(Image* im) {
    int n = im->width * im->height;
    unsigned char* out = (unsigned char*)qz_malloc((size_t)n * 4);
    for (int i = 0; i < n; i++) {
        const unsigned char* p = im->pixels + (size_t)i * im->channels;
        unsigned char* q = out + (size_t)i * 4;
        switch (im->channels) {
        case 1: q[0] = q[1] = q[2] = p[0], q[3] = 255; break;
        case 2: q[0] = q[1] = q[2] = p[0], q[3] = p[1]; break;
        case 3: q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255; break;
        default: memcpy(q, p, 4); break;
        }
    }
    return out;
}

// Only 8-bit PNGs are accepted; font_from_pixels takes the converted copy, and the decoded image
// is freed here either way. Any failure shows the same message.
bool font_load(Font* f, const char* name, const char* chars) {
    font_free(f);
    Image im;
    bool ok = png_load(name, &im) && im.bits == 8;
    if (ok) ok = font_from_pixels(f, image_rgba(&im), im.width, im.height, chars);
    if (im.pixels) image_free(&im);
    if (!ok) show_message("Can't open font '%.512s'", name);
    return ok;
}

void load_fonts() {
    // The 94 printable characters '!'..'~'; the array's 95th byte stays zero as the terminator.
    static char text_chars[95];
    for (int i = 0; i < 94; i++) text_chars[i] = (char)('!' + i);
    font_load(&text_font, "@font.png", text_chars);
    // The digit fonts define only '0'..'9'.
    font_load(&number_font, "@numbers.png", "0123456789");
    font_load(&condensed_font, "@numbers-condensed.png", "0123456789");
}

void free_fonts() {
    font_free(&text_font);
    font_free(&number_font);
    font_free(&condensed_font);
}

// ---------------------------------------------------------------------------
// Escapes

void text_mode_reset(TextMode* m) {
    // Caller colour, not bold: the mode every layout and measurement starts from.
    m->caller = true;
    m->bold = false;
    m->index = 0;
}

// Example: ESC [1;31m on pass 0 sets bold and index 1, selecting palette entry 9. Codes 30..37 act
// only on pass 0 (the main text) and 40..47 only on pass 1 (the shadow); any other code has no
// effect.
static void apply_parameter(TextMode* m, int p, int pass) {
    if (p == 0) text_mode_reset(m);
    else if (p == 1) m->bold = true;
    else if (p == 22) m->bold = false;
    else if (p >= 30 && p <= 37 && pass == 0) m->caller = false, m->index = p - 30;
    else if (p >= 40 && p <= 47 && pass == 1) m->caller = false, m->index = p - 40;
}

// s points at the ESC byte and the result is the number of bytes to skip. The scan runs to the
// first byte in '@'..'~'. Example: "\033[31mX" gives start 2, final 'm' at 4, and returns 5. A
// sequence without '[' is skipped through its final byte with no effect.
int text_escape(const char* s, TextMode* m, int pass) {
    int i = 1;
    bool bracket = s[i] == '[';
    if (bracket) i++;
    int start = i;
    while (s[i] && !((unsigned char)s[i] >= '@' && (unsigned char)s[i] <= '~')) i++;
    // Returning i leaves the caller's pointer on the terminator, which ends its loop.
    if (!s[i]) return i;  // cut off: skip to the end
    if (bracket && s[i] == 'm') {
        // Up to 64 numbers separated by ";"; anything else makes it a
        // sequence that is skipped without effect.
        int params[64], n = 0, value = 0;
        bool digits = false, valid = true;
        for (int k = start; k < i && valid; k++) {
            char c = s[k];
            if (c >= '0' && c <= '9') {
                // Digits stop adding once the value reaches 100000, so long numbers cannot
                // overflow and only end up as codes that do nothing.
                if (value < 100000) value = value * 10 + (c - '0');
                digits = true;
            } else if (c == ';') {
                // An empty field counts as 0, so ESC [;1m resets and then sets bold.
                if (n == 64) valid = false;
                else params[n++] = digits ? value : 0;
                value = 0, digits = false;
            } else {
                valid = false;
            }
        }
        // Adds the field after the last ';'. ESC [m has neither digits nor fields and stays at n =
        // 0.
        if (valid && (digits || n > 0)) {
            if (n == 64) valid = false;
            else params[n++] = digits ? value : 0;
        }
        if (valid) {
            // An empty parameter list acts as a reset.
            if (n == 0) text_mode_reset(m);
            for (int k = 0; k < n; k++) apply_parameter(m, params[k], pass);
        }
    }
    return i + 1;
}

// Bold brightens the caller colour by 0.25 per channel, capped at 1, or takes the upper half of
// the palette. Alpha always comes from the caller.
void text_mode_colour(const TextMode* m, const float caller[4], float out[4]) {
    if (m->caller) {
        for (int k = 0; k < 3; k++) out[k] = m->bold ? fminf(caller[k] + 0.25f, 1) : caller[k];
    } else {
        const float(*palette)[3] = colour_blind_escapes ? text_palette_colour_blind : text_palette;
        const float* p = palette[m->index + (m->bold ? 8 : 0)];
        for (int k = 0; k < 3; k++) out[k] = p[k];
    }
    out[3] = caller[3];
}

// ---------------------------------------------------------------------------
// Measuring and layout

static float next_tab(const Font* f, float x) {
    // TEXT_TAB_SPACES spaces wide; the epsilon moves a pen already on a stop to the next one. With
    // a tab of 2, x = 2 goes to 4 and x = 1.3 goes to 2.
    float tab = TEXT_TAB_SPACES * f->advance[' '];
    if (tab <= 0) return x;
    return (floorf(x / tab + 1e-5f) + 1) * tab;
}

// Gives the widest line in line heights and the number of lines. Escapes are parsed only to be
// skipped, so they change neither. Empty text gives width 0 and one line; an unloaded font gives 0
// and 0.
void text_measure(const Font* f, const char* text, float* width, int* lines) {
    float x = 0, widest = 0;
    int n = 1;
    TextMode m;
    text_mode_reset(&m);
    if (!f->loaded) {
        *width = 0, *lines = 0;
        return;
    }
    for (const char* p = text; *p;) {
        unsigned char c = (unsigned char)*p;
        if (c == 27) {
            p += text_escape(p, &m, 0);
            continue;
        }
        p++;
        if (c == '\n') {
            x = 0;
            n++;
        } else if (c == '\r') {
            x = 0;
        } else if (c == '\t') {
            x = next_tab(f, x);
        } else {
            x += f->advance[c];
        }
        // Checked after every character, so a trailing tab adds to the width.
        if (x > widest) widest = x;
    }
    *width = widest;
    *lines = n;
}

float text_width(const Font* f, const char* text) {
    float w;
    int n;
    text_measure(f, text, &w, &n);
    return w;
}

// Only space, tab, CR and LF count as blank; an empty string is blank.
bool text_blank(const char* text) {
    for (const char* p = text; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

// Positions are in line heights, with y going down one per line. Returns every visible glyph even
// when that is more than max, but writes only the first max quads; x and y end at the pen after
// the text. Blank text returns 0 and leaves the pen where it was.
int text_layout(const Font* f, const char* text, int pass, const float rgba[4], float* x, float* y,
                GlyphQuad* out, int max) {
    if (!f->loaded || text_blank(text)) return 0;
    TextMode m;
    text_mode_reset(&m);
    float colour[4];
    text_mode_colour(&m, rgba, colour);
    int n = 0;
    float px = *x, py = *y, left = *x;
    for (const char* p = text; *p;) {
        unsigned char c = (unsigned char)*p;
        if (c == 27) {
            p += text_escape(p, &m, pass);
            text_mode_colour(&m, rgba, colour);
            continue;
        }
        p++;
        if (c == '\n') {
            px = left;
            py -= 1;
        } else if (c == '\r') {
            px = left;
        } else if (c == '\t') {
            // Tab stops count from the left margin of this call, not from zero.
            px = left + next_tab(f, px - left);
        } else if (c == ' ' || !f->defined[c]) {
            px += f->advance[c];
        } else {
            if (n < max) {
                GlyphQuad* q = &out[n];
                q->x0 = px, q->y0 = py, q->x1 = px + f->advance[c], q->y1 = py + 1;
                // t0 comes from the cell's bottom edge because quad y grows upward while image
                // rows grow downward.
                q->s0 = f->glyph[c][0], q->t0 = f->glyph[c][3];
                q->s1 = f->glyph[c][2], q->t1 = f->glyph[c][1];
                memcpy(q->rgba, colour, sizeof colour);
                q->ch = c;
            }
            n++;
            px += f->advance[c];
        }
    }
    *x = px, *y = py;
    return n;
}

// ---------------------------------------------------------------------------
// Numbers painted into pictures

static int glyph_pixels(const Font* f, int c, int* x0, int* y0, int* w, int* h) {
    *x0 = (int)lroundf(f->glyph[c][0] * f->width);
    *y0 = (int)lroundf(f->glyph[c][1] * f->height);
    *w = (int)lroundf(f->glyph[c][2] * f->width) - *x0;
    *h = (int)lroundf(f->glyph[c][3] * f->height) - *y0;
    // Rounds the normalized cell back to pixels; returns the width so callers can add it up.
    return *w;
}

// Width in pixels of the text in a digit font, glyphs at their own size; a
// character the font lacks takes 2/3 of the tallest cell.
static int number_pixels(const Font* f, const char* text, int* tallest) {
    // First finds the tallest defined cell over the whole font, which sizes the gaps for
    // characters it lacks.
    int width = 0, top = 0;
    for (int c = 0; c < FONT_GLYPHS; c++) {
        int x0, y0, w, h;
        if (f->defined[c] && glyph_pixels(f, c, &x0, &y0, &w, &h) >= 0 && h > top) top = h;
    }
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        int x0, y0, w, h;
        if (f->defined[*p]) width += glyph_pixels(f, *p, &x0, &y0, &w, &h);
        else width += (int)(top * undefined_advance);
    }
    *tallest = top;
    return width;
}

// Uses the normal font, or the condensed one when the normal one has no pixels. It also switches
// to condensed when the text would be wider than 9/8 of the picture (width 64, total 80: 640 >
// 576). Glyph pixels overwrite the picture, alpha included, with no blending. Each glyph is
// centred vertically on its own.
void render_number_with(const Font* normal, const Font* condensed, unsigned char* rgba, int width, int height,
                        const char* text) {
    const Font* f = normal;
    int tallest = 0;
    if (!f->loaded || !f->pixels) f = condensed;
    if (!f->loaded || !f->pixels) return;
    int total = number_pixels(f, text, &tallest);
    if (f == normal && total * 8 > width * 9 && condensed->loaded && condensed->pixels) {
        f = condensed;
        total = number_pixels(f, text, &tallest);
    }
    // pen goes negative when the text is wider than the picture; the per-pixel checks below clip
    // it.
    int pen = (width - total) / 2;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        int gx, gy, gw, gh;
        if (!f->defined[*p]) {
            pen += (int)(tallest * undefined_advance);
            continue;
        }
        glyph_pixels(f, *p, &gx, &gy, &gw, &gh);
        int top = (height - gh) / 2;
        for (int y = 0; y < gh; y++) {
            int ty = top + y;
            if (ty < 0 || ty >= height) continue;
            for (int x = 0; x < gw; x++) {
                int tx = pen + x;
                if (tx < 0 || tx >= width) continue;
                memcpy(rgba + ((size_t)ty * width + tx) * 4,
                       f->pixels + ((size_t)(gy + y) * f->width + gx + x) * 4, 4);
            }
        }
        pen += gw;
    }
}

void render_number(unsigned char* rgba, int width, int height, const char* text) {
    render_number_with(&number_font, &condensed_font, rgba, width, height, text);
}

// ---------------------------------------------------------------------------
// Drawing

#include "gfx/qzgl.h"

// Shared text space: lines per screen height, half the screen width in clip units (the aspect
// ratio), line height in clip units (2 / lines), pen in line heights from the bottom-left, and
// glyphs drawn since last read. The defaults give 50 lines of 0.04.
static struct {
    float lines, half_w, line_h;
    float pen_x, pen_y;
    int glyphs;
} text_space = {50, 1, 0.04f, 0, 49, 0};

// Returns 0 when GL is not ready or the input is empty, otherwise a mipmapped texture name the
// caller owns. Unpack alignment 1 lets rows of any width be packed tightly.
unsigned upload_picture(const unsigned char* rgba, int width, int height) {
    if (!qzgl_ready() || !rgba || width <= 0 || height <= 0) return 0;
    QzGLuint name = 0;
    qzglGenTextures(1, &name);
    qzglBindTextureNow(QZGL_TEXTURE_2D, name);
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);
    qzglTexImage2D(QZGL_TEXTURE_2D, 0, QZGL_RGBA8, width, height, QZGL_RGBA, QZGL_UNSIGNED_BYTE, rgba);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MIN_FILTER, QZGL_LINEAR_MIPMAP_LINEAR);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MAG_FILTER, QZGL_LINEAR);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_S, QZGL_CLAMP_TO_EDGE);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_T, QZGL_CLAMP_TO_EDGE);
    qzglGenerateMipmap(QZGL_TEXTURE_2D);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
    return name;
}

// A font's texture: made from its (grid-cleared) pixels on first use; the
// text font's pixels are not needed afterwards.
static unsigned font_texture(Font* f) {
    // A nonzero texture is returned as is; a failed upload leaves 0, so the next call tries again.
    // The digit fonts keep their pixels for render_number_with.
    if (f->texture || !f->loaded || !f->pixels || !qzgl_ready()) return (unsigned)f->texture;
    f->texture = (int)upload_picture(f->pixels, f->width, f->height);
    if (f == &text_font) {
        qz_free(f->pixels);
        f->pixels = nullptr;
    }
    return (unsigned)f->texture;
}

// Zeroes every font's texture field even when GL is gone. text_font, whose pixels were freed on
// upload, then draws nothing until it is loaded again.
void text_release_textures() {
    Font* fonts[3] = {&text_font, &number_font, &condensed_font};
    for (Font* f : fonts) {
        if (f->texture && qzgl_ready()) {
            QzGLuint name = (QzGLuint)f->texture;
            qzglDeleteTextures(1, &name);
        }
        f->texture = 0;
    }
}

void text_begin(int window_width, int window_height, float lines) {
    if (window_height <= 0) window_height = 1;
    text_space.lines = lines > 0 ? lines : 1;
    text_space.half_w = (float)window_width / window_height;
    text_space.line_h = 2.0f / text_space.lines;
    text_space.pen_x = 0;
    text_space.pen_y = text_space.lines - 1;
    flat_overlay(-text_space.half_w, text_space.half_w, -1, 1);
}

// Makes program 1 current with an orthographic projection, no depth test or culling, and alpha
// blending for the glyph edges.
void flat_overlay(float left, float right, float bottom, float top) {
    qzgl_use_program(1);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglLoadIdentity();
    qzglOrtho(left, right, bottom, top, -1, 1);
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglLoadIdentity();
    qzglDisable(QZGL_DEPTH_TEST);
    qzglDisable(QZGL_CULL_FACE);
    qzglEnable(QZGL_BLEND);
    qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
}

void text_set_pen(float x, float y) { text_space.pen_x = x, text_space.pen_y = y; }
float text_pen_x() { return text_space.pen_x; }
float text_pen_y() { return text_space.pen_y; }
float text_lines() { return text_space.lines; }
float text_half_width() { return text_space.half_w; }
float text_line_height() { return text_space.line_h; }

int text_glyphs_drawn() {
    // Reading resets the count, so it covers what was drawn since the last read.
    int n = text_space.glyphs;
    text_space.glyphs = 0;
    return n;
}

enum { GLYPH_BATCH = 256 };

// Lays out and draws one pass, in batches of quads.
static void draw_pass(Font* f, const char* text, int pass, const float rgba[4], float dx, float dy) {
    unsigned tex = font_texture(f);
    if (!tex) return;
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, tex);
    GlyphQuad quads[GLYPH_BATCH];
    // Vertices are (-half_w, -1) plus line-height units times line_h, so pen_y = lines - 1 puts
    // the quad's bottom one line below the top of the screen.
    float x = text_space.pen_x + dx, y = text_space.pen_y + dy;
    float lh = text_space.line_h, ox = -text_space.half_w, oy = -1;
    const char* rest = text;
    // Long texts are laid out a line at a time so every glyph fits a batch.
    char line[GLYPH_BATCH];
    float left = x;
    while (*rest) {
        int n = 0;
        while (rest[n] && rest[n] != '\n' && n < GLYPH_BATCH - 2) n++;
        bool newline = rest[n] == '\n';
        memcpy(line, rest, (size_t)n);
        line[n] = 0;
        // The newline is consumed here, not passed to text_layout, and handled after drawing.
        rest += n + (newline ? 1 : 0);
        int count = text_layout(f, line, pass, rgba, &x, &y, quads, GLYPH_BATCH);
        if (count > GLYPH_BATCH) count = GLYPH_BATCH;
        if (count > 0) {
            qzglBegin(QZGL_QUADS);
            for (int i = 0; i < count; i++) {
                const GlyphQuad* q = &quads[i];
                qzglColor4f(q->rgba[0], q->rgba[1], q->rgba[2], q->rgba[3]);
                qzglTexCoord2f(q->s0, q->t0);
                qzglVertex2f(ox + q->x0 * lh, oy + q->y0 * lh);
                qzglTexCoord2f(q->s1, q->t0);
                qzglVertex2f(ox + q->x1 * lh, oy + q->y0 * lh);
                qzglTexCoord2f(q->s1, q->t1);
                qzglVertex2f(ox + q->x1 * lh, oy + q->y1 * lh);
                qzglTexCoord2f(q->s0, q->t1);
                qzglVertex2f(ox + q->x0 * lh, oy + q->y1 * lh);
            }
            qzglEnd();
            text_space.glyphs += count;
        }
        // Back to this draw's starting x, one line down.
        if (newline) {
            x = left;
            y -= 1;
        }
    }
    // Only the main pass moves the shared pen; the shadow pass, drawn at an offset, leaves it
    // alone.
    if (pass == 0) text_space.pen_x = x, text_space.pen_y = y;
}

void text_draw(const Font* f, float r, float g, float b, float a, const char* text) {
    if (!f->loaded || text_blank(text)) return;
    const float rgba[4] = {r, g, b, a};
    // The const is cast away because font_texture stores the uploaded texture in the font.
    draw_pass((Font*)f, text, 0, rgba, 0, 0);
}

void text_draw_shadowed(const Font* f, float r, float g, float b, float a, const char* text) {
    if (!f->loaded || text_blank(text)) return;
    // The shadow is drawn first, at half alpha, 1/16 line right and down, as pass 1, so only
    // background codes 40..47 colour it.
    const float shadow[4] = {0, 0, 0, a * 0.5f}, rgba[4] = {r, g, b, a};
    draw_pass((Font*)f, text, 1, shadow, 1.0f / 16, -1.0f / 16);
    draw_pass((Font*)f, text, 0, rgba, 0, 0);
}

void text_grey_line(const char* text) {
    // Puts the pen at the start of the next line after the saved position, however many newlines
    // the text held.
    float x = text_space.pen_x, y = text_space.pen_y;
    text_draw_shadowed(&text_font, 0.75f, 0.75f, 0.75f, 1, text);
    text_space.pen_x = x;
    text_space.pen_y = y - 1;
}

void text_draw_centred(const Font* f, float x0, float x1, bool shadow, float r, float g, float b, float a,
                       const char* text) {
    // Centres the widest line between x0 and x1, in line heights.
    text_space.pen_x = x0 + (x1 - x0 - text_width(f, text)) / 2;
    if (shadow) text_draw_shadowed(f, r, g, b, a, text);
    else text_draw(f, r, g, b, a, text);
}

void text_draw_right(const Font* f, float x, float r, float g, float b, float a, const char* text) {
    // Right-aligns the widest line to end at x; always shadowed.
    text_space.pen_x = x - text_width(f, text);
    text_draw_shadowed(f, r, g, b, a, text);
}
