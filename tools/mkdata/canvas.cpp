// A small software canvas for the generated pictures.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

// Allocates a row-major canvas of straight-alpha RGBA floats, four per pixel, with every pixel set
// to the given colour; release it with mk_canvas_free.
MkCanvas mk_canvas(int width, int height, float r, float g, float b, float a) {
    MkCanvas c;
    c.width = width;
    c.height = height;
    c.px = (float*)qz_malloc(sizeof(float) * 4 * (size_t)width * height);
    for (int i = 0; i < width * height; i++) {
        c.px[i * 4 + 0] = r;
        c.px[i * 4 + 1] = g;
        c.px[i * 4 + 2] = b;
        c.px[i * 4 + 3] = a;
    }
    return c;
}

void mk_canvas_free(MkCanvas* c) {
    qz_free(c->px);
    // Nulling the pointer makes the freed canvas recognisable.
    c->px = nullptr;
}

// Draws one pixel over the existing one: positions off the canvas and non-positive alpha are
// ignored, and alpha above 1 counts as 1.
void mk_blend(MkCanvas* c, int x, int y, float r, float g, float b, float a) {
    if (x < 0 || y < 0 || x >= c->width || y >= c->height || a <= 0) return;
    if (a > 1) a = 1;
    float* p = c->px + ((size_t)y * c->width + x) * 4;
    float out_a = a + p[3] * (1 - a);
    if (out_a <= 0) return;
    // Colours are straight alpha: weight each by its share of the result.
    float wd = p[3] * (1 - a);
    p[0] = (r * a + p[0] * wd) / out_a;
    p[1] = (g * a + p[1] * wd) / out_a;
    p[2] = (b * a + p[2] * wd) / out_a;
    p[3] = out_a;
}

// Clamps the inclusive pixel box to the canvas, then tests a 4x4 grid of sample points in each
// pixel; coverage scales alpha, so 8 of 16 hits blends at a * 0.5.
void mk_fill_shape(MkCanvas* c, int x0, int y0, int x1, int y1, bool (*inside)(float x, float y, const void* arg),
                   const void* arg, float r, float g, float b, float a) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > c->width - 1) x1 = c->width - 1;
    if (y1 > c->height - 1) y1 = c->height - 1;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int hits = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++)
                    if (inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4, arg)) hits++;
            if (hits) mk_blend(c, x, y, r, g, b, a * hits / 16.0f);
        }
}

struct Segment {
    float ax, ay, bx, by, radius;
};

// Tests the point against a capsule: it projects onto the segment with t held in [0, 1], and a
// zero-length segment becomes a disc around (ax, ay).
static bool inside_segment(float x, float y, const void* arg) {
    const Segment* s = (const Segment*)arg;
    float dx = s->bx - s->ax, dy = s->by - s->ay;
    float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((x - s->ax) * dx + (y - s->ay) * dy) / len2 : 0;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    float px = s->ax + t * dx - x, py = s->ay + t * dy - y;
    return px * px + py * py <= s->radius * s->radius;
}

void mk_fill_segment(MkCanvas* c, float ax, float ay, float bx, float by, float radius, float r, float g, float b,
                     float a) {
    Segment s = {ax, ay, bx, by, radius};
    // The box is padded by radius plus one pixel on each side so the whole capsule is sampled.
    int x0 = (int)floorf(fminf(ax, bx) - radius - 1), x1 = (int)ceilf(fmaxf(ax, bx) + radius + 1);
    int y0 = (int)floorf(fminf(ay, by) - radius - 1), y1 = (int)ceilf(fmaxf(ay, by) + radius + 1);
    mk_fill_shape(c, x0, y0, x1, y1, inside_segment, &s, r, g, b, a);
}

int mk_text_width(const char* text, int scale) {
    int n = (int)strlen(text);
    // Each glyph is 5 columns plus a 1-column gap, with no gap after the last: 3 characters at
    // scale 2 give (18 - 1) * 2 = 34.
    return n ? (n * 6 - 1) * scale : 0;
}

// Each lit cell of a 5x7 glyph becomes a scale-by-scale block, and the pen moves 6 * scale per
// character; clipping is left to mk_blend.
int mk_draw_text(MkCanvas* c, int x, int y, int scale, const char* text, float r, float g, float b, float a) {
    int pen = x;
    for (const char* t = text; *t; t++, pen += 6 * scale)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                if (!mk_glyph_pixel((unsigned char)*t, col, row)) continue;
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++)
                        mk_blend(c, pen + col * scale + dx, y + row * scale + dy, r, g, b, a);
            }
    return mk_text_width(text, scale);
}

static uint8_t to_byte(float v) {
    // The negated test also sends NaN to 0.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    // Rounds to nearest, so 0.5 gives 128.
    return (uint8_t)(v * 255 + 0.5f);
}

bool mk_canvas_save(const MkCanvas* c, const char* path, int channels) {
    size_t n = (size_t)c->width * c->height;
    uint8_t* bytes = (uint8_t*)qz_malloc(n * (size_t)channels);
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < channels; k++) bytes[i * channels + k] = to_byte(c->px[i * 4 + k]);
    bool ok = channels == 1 ? false : mk_write_png(path, c->width, c->height, channels, bytes);
    qz_free(bytes);
    return ok;
}
