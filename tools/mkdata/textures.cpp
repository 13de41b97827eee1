// Game-wide pictures: ground surfaces and their transitions, HUD gauges, the
// title art, roost and plain colours.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

const char* const mk_surface_names[MK_SURFACES] = {"dirt", "hardpack", "loam", "grass",
                                                   "sand", "dune", "stands", "sea"};
const int mk_surface_pairs[MK_SURFACE_PAIRS][2] = {
    {MK_DIRT, MK_HARDPACK}, {MK_DIRT, MK_LOAM},     {MK_DIRT, MK_GRASS},  {MK_HARDPACK, MK_LOAM}, {MK_HARDPACK, MK_GRASS},
    {MK_LOAM, MK_GRASS},    {MK_HARDPACK, MK_STANDS}, {MK_SAND, MK_DUNE}, {MK_DUNE, MK_SEA},
};

void mk_ground_texture_name(char* buf, int size, int a, int b, int pattern, int alt) {
    if (a == b)
        snprintf(buf, (size_t)size, "ground/%s%s.png", mk_surface_names[a], alt ? "-alt1" : "");
    else
        snprintf(buf, (size_t)size, "ground/%s-%s-%d%d%d%d.png", mk_surface_names[a], mk_surface_names[b],
                 (pattern >> 3) & 1, (pattern >> 2) & 1, (pattern >> 1) & 1, pattern & 1);
}

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
static float smoothstep(float a, float b, float x) {
    float t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------
// Ground textures.  The terrain renderer draws the inner seven eighths of a
// tile picture over one tile-map cell, so every surface is made periodic over
// that inner span (112 of 128 texels, starting at texel 8): neighbouring cells
// then meet without a seam whatever tile each of them holds.  Variation
// within one period is kept fine-grained: the same picture repeats every 4 ft,
// and a coarse blotch would show as a regular pattern.

enum { GROUND_SIZE = 128, GROUND_MARGIN = 8, GROUND_PERIOD = 112 };

// Periodic noise over the ground period; `cells` lattice cells per period.
static float ground_noise(float x, float y, int cells, int seed, int octaves, float gain) {
    float k = (float)cells / GROUND_PERIOD;
    return mk_fractal(x * k, y * k, seed, octaves, gain, cells);
}

// Scattered specks: one candidate per `cell`-texel square, periodic.
static float ground_specks(float x, float y, int cell, int seed, float density) {
    int cells = GROUND_PERIOD / cell;
    int cx = (int)floorf(x / cell), cy = (int)floorf(y / cell);
    cx = ((cx % cells) + cells) % cells;
    cy = ((cy % cells) + cells) % cells;
    float h = mk_hash_unit(cx, cy, seed);
    if (h > density) return 0;
    return mk_hash_unit(cx, cy, seed + 1) * 2 - 1;
}

// A surface's colour at periodic texel coordinates (x, y).
static void surface_colour(int surface, float x, float y, float rgb[3]) {
    float base[3], shade = 0, tint = 0;
    switch (surface) {
    case MK_DIRT:  // prepared dirt: mid brown, broken up by small clods
        base[0] = 0.47f, base[1] = 0.33f, base[2] = 0.22f;
        shade = 0.10f * ground_noise(x, y, 8, 11, 3, 0.55f) + 0.14f * ground_specks(x, y, 2, 12, 0.25f);
        tint = 0.03f * ground_noise(x, y, 4, 13, 2, 0.5f);
        break;
    case MK_HARDPACK:  // hardpack: pale and smooth, fine grain
        base[0] = 0.60f, base[1] = 0.51f, base[2] = 0.39f;
        shade = 0.05f * ground_noise(x, y, 4, 21, 4, 0.5f) + 0.05f * ground_noise(x, y, 16, 22, 2, 0.5f);
        tint = 0.02f * ground_noise(x, y, 4, 23, 2, 0.5f);
        break;
    case MK_LOAM:  // loam: dark, loose and granular
        base[0] = 0.33f, base[1] = 0.23f, base[2] = 0.16f;
        shade = 0.22f * ground_noise(x, y, 8, 31, 3, 0.65f) + 0.20f * ground_specks(x, y, 2, 32, 0.4f);
        tint = 0.04f * ground_noise(x, y, 2, 33, 2, 0.5f);
        break;
    case MK_SAND:  // deep track sand: warm and churned, dark where it is turned over
        base[0] = 0.74f, base[1] = 0.63f, base[2] = 0.44f;
        shade = 0.12f * ground_noise(x, y, 8, 51, 3, 0.6f) + 0.08f * ground_specks(x, y, 2, 52, 0.35f);
        tint = 0.03f * ground_noise(x, y, 4, 53, 2, 0.5f);
        break;
    case MK_DUNE:  // dune sand: pale, wind-rippled across z
        base[0] = 0.84f, base[1] = 0.76f, base[2] = 0.58f;
        shade = 0.05f * sinf((y + 3 * ground_noise(x, y, 4, 61, 2, 0.5f)) * (2 * 3.14159265f * 14 / GROUND_PERIOD)) +
                0.04f * ground_noise(x, y, 8, 62, 3, 0.5f);
        tint = 0.02f * ground_noise(x, y, 4, 63, 2, 0.5f);
        break;
    case MK_STANDS: {  // the stands: grey concrete steps under rows of coloured seats
        base[0] = 0.46f, base[1] = 0.46f, base[2] = 0.48f;
        shade = 0.05f * ground_noise(x, y, 8, 71, 3, 0.5f);
        // Two seat rows per period (a row every 2 ft): finer rows shimmer
        // on the slope of the stands.
        float row = fmodf(y + 4 * GROUND_PERIOD, 56.0f);
        if (row < 30) {
            static const float seats[2][3] = {{0.62f, 0.10f, 0.10f}, {0.10f, 0.22f, 0.55f}};
            const float* seat = seats[((int)floorf(y / 56.0f) % 2 + 2) % 2];
            float gap = fmodf(x + 4 * GROUND_PERIOD, 14.0f) < 2.0f ? 0.55f : 1.0f;
            base[0] = seat[0] * gap, base[1] = seat[1] * gap, base[2] = seat[2] * gap;
        }
        break;
    }
    case MK_SEA:  // shallow sea: green-blue, glinting wavelets
        base[0] = 0.16f, base[1] = 0.38f, base[2] = 0.46f;
        shade = 0.18f * ground_noise(x, y, 8, 81, 3, 0.6f) + 0.25f * fmaxf(0, ground_specks(x, y, 4, 82, 0.2f));
        tint = -0.03f * ground_noise(x, y, 4, 83, 2, 0.5f);
        break;
    default:  // grass: blades streaked along z, a little yellower here and there
        base[0] = 0.26f, base[1] = 0.42f, base[2] = 0.17f;
        shade = 0.18f * mk_fractal(x * (28.0f / GROUND_PERIOD), y * (7.0f / GROUND_PERIOD), 41, 2, 0.5f, 28) +
                0.05f * ground_noise(x, y, 8, 42, 2, 0.5f);
        tint = 0.07f * ground_noise(x, y, 8, 43, 2, 0.5f);
        break;
    }
    float k = 1 + shade;
    rgb[0] = clamp01(base[0] * k + tint * 0.6f);
    rgb[1] = clamp01(base[1] * k + tint * 0.3f);
    rgb[2] = clamp01(base[2] * k - tint * 0.2f);
}

// Decorations of the "-alt1" variants: stones on the dirt surfaces, dark tufts
// on grass.  They stay away from the cell's edges so the variant joins its
// plain neighbours seamlessly.
static void alt_decoration(int surface, float x, float y, float rgb[3]) {
    static const float stones[4][3] = {{56, 40, 5}, {70, 62, 6}, {40, 74, 4}, {82, 30, 5}};
    if (surface == MK_STANDS || surface == MK_SEA) return;  // the variant is the plain picture
    for (const auto& s : stones) {
        float dx = x - s[0], dy = y - s[1];
        float d = sqrtf(dx * dx + dy * dy) / s[2];
        if (d >= 1) continue;
        float w = 1 - smoothstep(0.7f, 1.0f, d);
        float light = 0.15f * (-dx - dy) / (s[2] * 1.41f);  // lit from the upper left
        float stone[3];
        if (surface == MK_GRASS) {
            stone[0] = 0.17f, stone[1] = 0.30f, stone[2] = 0.10f;
        } else if (surface == MK_DUNE) {  // tufts of marram grass
            stone[0] = 0.46f + light, stone[1] = 0.52f + light, stone[2] = 0.30f;
        } else {
            stone[0] = 0.55f + light, stone[1] = 0.53f + light, stone[2] = 0.50f + light;
        }
        for (int k = 0; k < 3; k++) rgb[k] = rgb[k] * (1 - w) + stone[k] * w;
    }
}

// Every surface's picture and the transition roughness, computed once.
struct GroundSet {
    float surface[MK_SURFACES][GROUND_SIZE * GROUND_SIZE][3];
    float roughness[GROUND_SIZE * GROUND_SIZE];
};

static float texel_coordinate(int i) { return i + 0.5f - GROUND_MARGIN; }

static void ground_set_build(GroundSet* g) {
    for (int j = 0; j < GROUND_SIZE; j++)
        for (int i = 0; i < GROUND_SIZE; i++) {
            float x = texel_coordinate(i), y = texel_coordinate(j);
            for (int s = 0; s < MK_SURFACES; s++) surface_colour(s, x, y, g->surface[s][j * GROUND_SIZE + i]);
            g->roughness[j * GROUND_SIZE + i] = 0.22f * ground_noise(x, y, 4, 77, 3, 0.55f);
        }
}

static bool write_ground(const char* stage, const GroundSet* g, int a, int b, int pattern, int alt) {
    uint8_t* px = (uint8_t*)qz_malloc(GROUND_SIZE * GROUND_SIZE * 3);
    for (int j = 0; j < GROUND_SIZE; j++)
        for (int i = 0; i < GROUND_SIZE; i++) {
            int at = j * GROUND_SIZE + i;
            float x = texel_coordinate(i), y = texel_coordinate(j);
            float rgb[3] = {g->surface[a][at][0], g->surface[a][at][1], g->surface[a][at][2]};
            if (a != b) {
                // Corner weights interpolated over the cell, roughened by one
                // periodic noise shared by all transitions, so that two cells
                // sharing an edge agree along it.
                float u = clamp01(x / GROUND_PERIOD), v = clamp01(y / GROUND_PERIOD);
                float c00 = (pattern >> 3) & 1, c10 = (pattern >> 2) & 1, c01 = (pattern >> 1) & 1, c11 = pattern & 1;
                float m = c00 * (1 - u) * (1 - v) + c10 * u * (1 - v) + c01 * (1 - u) * v + c11 * u * v;
                float w = smoothstep(0.42f, 0.58f, m + g->roughness[at]);
                for (int k = 0; k < 3; k++) rgb[k] = rgb[k] * (1 - w) + g->surface[b][at][k] * w;
            } else if (alt) {
                alt_decoration(a, x, y, rgb);
            }
            for (int k = 0; k < 3; k++) px[at * 3 + k] = (uint8_t)(clamp01(rgb[k]) * 255 + 0.5f);
        }
    char name[128], path[1024];
    mk_ground_texture_name(name, sizeof name, a, b, pattern, alt);
    bool ok = mk_write_png(mk_path(path, stage, name), GROUND_SIZE, GROUND_SIZE, 3, px);
    qz_free(px);
    return ok;
}

static bool build_ground(const char* stage) {
    GroundSet* g = (GroundSet*)qz_malloc(sizeof(GroundSet));
    ground_set_build(g);
    bool ok = true;
    for (int s = 0; ok && s < MK_SURFACES; s++) ok = write_ground(stage, g, s, s, 0, 0) && write_ground(stage, g, s, s, 0, 1);
    for (const auto& pair : mk_surface_pairs)
        for (int pattern = 1; ok && pattern <= 14; pattern++) ok = write_ground(stage, g, pair[0], pair[1], pattern, 0);
    qz_free(g);
    return ok;
}

// ---------------------------------------------------------------------------
// HUD pictures

struct Disc {
    float cx, cy, r0, r1;  // ring between r0 and r1 (r0 = 0: a full disc)
};

static bool inside_ring(float x, float y, const void* arg) {
    const Disc* d = (const Disc*)arg;
    float dx = x - d->cx, dy = y - d->cy, r2 = dx * dx + dy * dy;
    return r2 <= d->r1 * d->r1 && r2 >= d->r0 * d->r0;
}

static void fill_ring(MkCanvas* c, float cx, float cy, float r0, float r1, float r, float g, float b, float a) {
    Disc d = {cx, cy, r0, r1};
    mk_fill_shape(c, (int)(cx - r1 - 1), (int)(cy - r1 - 1), (int)(cx + r1 + 1), (int)(cy + r1 + 1), inside_ring, &d,
                  r, g, b, a);
}

struct Arc {
    float cx, cy, r0, r1, a0, a1;  // angles clockwise from straight up, radians
};

static bool inside_arc(float x, float y, const void* arg) {
    const Arc* a = (const Arc*)arg;
    float dx = x - a->cx, dy = y - a->cy, r2 = dx * dx + dy * dy;
    if (r2 > a->r1 * a->r1 || r2 < a->r0 * a->r0) return false;
    float angle = atan2f(dx, -dy);
    return angle >= a->a0 && angle <= a->a1;
}

// The dial: 0 rpm sits 135 degrees left of straight up and 16,000 rpm 135
// degrees right of it, where the HUD's needle points for those speeds.
static float tach_angle(float rpm) { return (rpm * 0.000046875f - 0.375f) * 2 * (float)M_PI; }

static bool build_tach(const char* stage) {
    const int size = 256;
    const float cx = size / 2.0f, cy = size / 2.0f, radius = size / 2.0f - 2;
    MkCanvas c = mk_canvas(size, size, 0, 0, 0, 0);
    fill_ring(&c, cx, cy, 0, radius, 0.08f, 0.08f, 0.09f, 0.92f);
    fill_ring(&c, cx, cy, radius - 5, radius, 0.75f, 0.75f, 0.78f, 1);
    Arc red = {cx, cy, radius - 22, radius - 8, tach_angle(13000), tach_angle(16000)};
    mk_fill_shape(&c, 0, 0, size - 1, size - 1, inside_arc, &red, 0.85f, 0.05f, 0.05f, 1);
    for (int rpm = 0; rpm <= 16000; rpm += 500) {
        float a = tach_angle((float)rpm), s = sinf(a), k = -cosf(a);
        bool major = rpm % 1000 == 0;
        float r0 = radius - (major ? 24 : 16), r1 = radius - 8;
        mk_fill_segment(&c, cx + s * r0, cy + k * r0, cx + s * r1, cy + k * r1, major ? 2.2f : 1.2f, 1, 1, 1, 1);
        if (!major || (rpm / 1000) % 2) continue;
        char label[8];
        snprintf(label, sizeof label, "%d", rpm / 1000);
        int w = mk_text_width(label, 2), lr = (int)(radius - 42);
        mk_draw_text(&c, (int)(cx + s * lr - w / 2.0f), (int)(cy + k * lr - 7), 2, label, 0.95f, 0.95f, 0.95f, 1);
    }
    const char* caption = "RPM x1000";
    mk_draw_text(&c, (int)(cx - mk_text_width(caption, 1) / 2.0f), (int)(cy + 40), 1, caption, 0.7f, 0.7f, 0.7f, 1);
    fill_ring(&c, cx, cy, 0, 9, 0.3f, 0.3f, 0.32f, 1);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "tach.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

// Gear indicator: a 3 x 3 grid, cell column = gear mod 3, row = gear / 3;
// gear 0 is neutral.
static bool build_shifter(const char* stage) {
    const int size = 256, cell = size / 3;
    static const char* const labels[9] = {"N", "1", "2", "3", "4", "5", "6", "7", "8"};
    MkCanvas c = mk_canvas(size, size, 0, 0, 0, 0);
    for (int g = 0; g < 9; g++) {
        int x0 = (g % 3) * cell, y0 = (g / 3) * cell;
        Disc d = {x0 + cell / 2.0f, y0 + cell / 2.0f, 0, cell / 2.0f - 4};
        mk_fill_shape(&c, x0, y0, x0 + cell, y0 + cell, inside_ring, &d, 0.08f, 0.08f, 0.09f, 0.85f);
        fill_ring(&c, d.cx, d.cy, d.r1 - 3, d.r1, 0.8f, 0.8f, 0.82f, 1);
        int scale = 6, w = mk_text_width(labels[g], scale);
        float r = g == 0 ? 0.2f : 1, gr = g == 0 ? 0.95f : 1, b = g == 0 ? 0.3f : 1;
        mk_draw_text(&c, (int)(d.cx - w / 2.0f), (int)(d.cy - 3.5f * scale), scale, labels[g], r, gr, b, 1);
    }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "shifter.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

struct Box {
    float x0, y0, x1, y1, round;
};

static bool inside_box(float x, float y, const void* arg) {
    const Box* b = (const Box*)arg;
    float dx = fmaxf(fmaxf(b->x0 + b->round - x, x - (b->x1 - b->round)), 0);
    float dy = fmaxf(fmaxf(b->y0 + b->round - y, y - (b->y1 - b->round)), 0);
    return dx * dx + dy * dy <= b->round * b->round;
}

static void fill_box(MkCanvas* c, float x0, float y0, float x1, float y1, float round, float r, float g, float b,
                     float a) {
    Box box = {x0, y0, x1, y1, round};
    mk_fill_shape(c, (int)x0 - 1, (int)y0 - 1, (int)x1 + 1, (int)y1 + 1, inside_box, &box, r, g, b, a);
}

// The pit board the HUD writes black text on: a white slate in a dark frame.
static bool build_pitboard(const char* stage) {
    const int w = 256, h = 256;
    MkCanvas c = mk_canvas(w, h, 0, 0, 0, 0);
    fill_box(&c, 2, 2, w - 3, h - 3, 14, 0.12f, 0.12f, 0.14f, 1);
    fill_box(&c, 12, 12, w - 13, h - 13, 8, 0.96f, 0.95f, 0.90f, 1);
    for (int y = 12; y < h - 12; y++)  // a faint grain so the slate is not flat
        for (int x = 12; x < w - 12; x++)
            mk_blend(&c, x, y, 0.5f, 0.5f, 0.45f, 0.06f * (mk_fractal(x / 24.0f, y / 24.0f, 91, 3, 0.5f, 0) + 1));
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "pitboard.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

// ---------------------------------------------------------------------------
// Title art: a summer sky over rolling hills with a dirt track, and the name.

// Where a silhouette sits: its origin, scale and turn (radians, clockwise on
// screen: nose up for a bike facing left).
struct Pose2 {
    float x, y, scale, turn;
};

static void pose_point(const Pose2& p, float u, float v, float* x, float* y) {
    float c = cosf(p.turn), s = sinf(p.turn);
    *x = p.x + (u * c - v * s) * p.scale;
    *y = p.y + (u * s + v * c) * p.scale;
}

static void pose_segment(MkCanvas* c, const Pose2& p, float u0, float v0, float u1, float v1, float radius,
                         const float ink[3]) {
    float x0, y0, x1, y1;
    pose_point(p, u0, v0, &x0, &y0);
    pose_point(p, u1, v1, &x1, &y1);
    mk_fill_segment(c, x0, y0, x1, y1, radius * p.scale, ink[0], ink[1], ink[2], 1);
}

struct Polygon2 {
    float x[16], y[16];
    int n;
};

static bool inside_polygon(float x, float y, const void* arg) {
    const Polygon2* p = (const Polygon2*)arg;
    bool in = false;
    for (int i = 0, j = p->n - 1; i < p->n; j = i++)
        if ((p->y[i] > y) != (p->y[j] > y) &&
            x < p->x[j] + (p->x[i] - p->x[j]) * (y - p->y[j]) / (p->y[i] - p->y[j]))
            in = !in;
    return in;
}

// A filled outline of n (u, v) corners (at most 16).
static void pose_polygon(MkCanvas* c, const Pose2& p, const float* uv, int n, const float ink[3]) {
    Polygon2 poly;
    poly.n = n;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int i = 0; i < n; i++) {
        pose_point(p, uv[2 * i], uv[2 * i + 1], &poly.x[i], &poly.y[i]);
        x0 = fminf(x0, poly.x[i]), y0 = fminf(y0, poly.y[i]);
        x1 = fmaxf(x1, poly.x[i]), y1 = fmaxf(y1, poly.y[i]);
    }
    mk_fill_shape(c, (int)x0 - 1, (int)y0 - 1, (int)x1 + 2, (int)y1 + 2, inside_polygon, &poly, ink[0], ink[1], ink[2],
                  1);
}

static bool build_title(const char* stage) {
    const int w = 1024, h = 512;
    MkCanvas c = mk_canvas(w, h, 0, 0, 0, 1);
    const float sun_x = 760, sun_y = 130;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float t = (float)y / h;
            float r = 0.25f + 0.45f * t, g = 0.45f + 0.35f * t, b = 0.85f - 0.05f * t;
            float cloud = mk_fractal(x / 180.0f, y / 60.0f, 5, 5, 0.5f, 0);
            cloud = smoothstep(0.05f, 0.45f, cloud) * (1 - t);
            float dx = x - sun_x, dy = y - sun_y, glow = expf(-(dx * dx + dy * dy) / (2 * 90.0f * 90.0f));
            r += (1 - r) * (cloud * 0.9f + glow * 0.8f);
            g += (1 - g) * (cloud * 0.9f + glow * 0.7f);
            b += (1 - b) * (cloud * 0.9f + glow * 0.3f);
            float* p = c.px + ((size_t)y * w + x) * 4;
            p[0] = r, p[1] = g, p[2] = b;
        }
    fill_ring(&c, sun_x, sun_y, 0, 26, 1, 0.98f, 0.85f, 1);
    // Two ranges of hills, the nearer one darker, then the track winding down.
    for (int x = 0; x < w; x++) {
        float far = 300 + 40 * mk_fractal(x / 260.0f, 0.5f, 7, 4, 0.5f, 0);
        float near = 370 + 55 * mk_fractal(x / 320.0f, 3.5f, 8, 4, 0.5f, 0);
        for (int y = 0; y < h; y++) {
            if (y >= far) mk_blend(&c, x, y, 0.30f, 0.45f, 0.32f, clamp01(y - far));
            if (y >= near) {
                float shade = 0.8f + 0.2f * mk_fractal(x / 40.0f, y / 40.0f, 9, 3, 0.5f, 0);
                mk_blend(&c, x, y, 0.18f * shade, 0.36f * shade, 0.12f * shade, clamp01(y - near));
            }
        }
    }
    for (int y = 380; y < h; y++) {
        float t = (y - 380.0f) / (h - 380.0f);
        float centre = 420 + 260 * sinf(t * 2.6f) - 120 * t, half = 8 + 120 * t * t;
        for (int x = (int)(centre - half - 2); x <= (int)(centre + half + 2); x++) {
            float edge = clamp01(half + 1 - fabsf(x + 0.5f - centre));
            float grain = 0.9f + 0.1f * mk_fractal(x / 6.0f, y / 6.0f, 10, 2, 0.5f, 0);
            mk_blend(&c, x, y, 0.50f * grain, 0.35f * grain, 0.22f * grain, edge);
        }
    }
    // A rider in the air over the track, nose up, standing on the pegs: a
    // dark silhouette against the sky, inside the middle 4:3 of the picture
    // so that no screen shape crops it.
    {
        const float ink[3] = {0.07f, 0.06f, 0.08f};
        Pose2 at = {290, 385, 1.2f, 0.22f};
        const float wheel_r = 31;
        const float axles[2][2] = {{-70, 0}, {70, 0}};
        for (const auto& ax : axles) {
            float x, y;
            pose_point(at, ax[0], ax[1], &x, &y);
            fill_ring(&c, x, y, (wheel_r - 8) * at.scale, wheel_r * at.scale, ink[0], ink[1], ink[2], 1);
            fill_ring(&c, x, y, 0, 5 * at.scale, ink[0], ink[1], ink[2], 1);
            for (int k = 0; k < 6; k++) {  // spokes
                float a = k * (float)M_PI / 6, dx = cosf(a) * (wheel_r - 6), dy = sinf(a) * (wheel_r - 6);
                pose_segment(&c, at, ax[0] - dx, ax[1] - dy, ax[0] + dx, ax[1] + dy, 0.7f, ink);
            }
            for (int k = 0; k < 24; k++) {  // knobs
                float a = k * 2 * (float)M_PI / 24, ca = cosf(a), sa = sinf(a);
                pose_segment(&c, at, ax[0] + ca * wheel_r, ax[1] + sa * wheel_r, ax[0] + ca * (wheel_r + 2.5f),
                             ax[1] + sa * (wheel_r + 2.5f), 2, ink);
            }
        }
        static const float fender[] = {-104, -30, -82, -44, -56, -46, -60, -40, -84, -37};
        static const float shroud[] = {-52, -66, -8, -62, 2, -46, -26, -30, -46, -42};
        static const float engine[] = {-34, -34, 10, -36, 16, -8, -18, -2, -36, -14};
        static const float tail[] = {-10, -66, 44, -62, 108, -78, 104, -68, 52, -48, 16, -40};
        static const float plate[] = {18, -60, 58, -58, 52, -36, 20, -40};
        // Helmet: a round shell with the chin bar and the peak jutting forward.
        static const float helmet[] = {-52, -140, -44, -154, -30, -158, -18, -150, -16, -134, -24, -122,
                                       -40, -118, -54, -122, -56, -128, -46, -130};
        static const float peak[] = {-46, -150, -66, -150, -62, -144, -46, -142};
        const struct {
            const float* p;
            int n;
        } shapes[] = {{fender, 5}, {shroud, 5}, {engine, 5}, {tail, 6}, {plate, 4}, {helmet, 10}, {peak, 4}};
        for (const auto& sh : shapes) pose_polygon(&c, at, sh.p, sh.n, ink);
        const float segs[][5] = {
            {-70, 0, -50, -64, 4.5f},     // fork legs
            {-50, -64, -32, -12, 4},      // down tube
            {8, -20, 70, 0, 5},           // swingarm
            {-4, -40, 40, -50, 4},        // header pipe
            {40, -50, 92, -62, 6.5f},     // silencer
            {-56, -80, -36, -86, 2.5f},   // bars
            {-50, -64, -48, -80, 3},      // bar clamp
            {-4, -8, 12, -6, 5},          // boot on the peg
            {2, -8, -24, -44, 6.5f},      // shin, the knee forward
            {-24, -44, 14, -72, 8},       // thigh
            {14, -72, -24, -110, 11},     // back, leaning into the bars
            {-26, -112, -32, -122, 6},    // neck
            {-24, -110, -14, -94, 5},     // upper arm, elbow up and out
            {-14, -94, -48, -84, 4.5f},   // forearm to the grip
        };
        for (const auto& sg : segs) pose_segment(&c, at, sg[0], sg[1], sg[2], sg[3], sg[4], ink);
    }
    const char* name = "KORVAX";
    int size = 132, tw = mk_ttf_text(&c, 0, 0, size, name, 0, 0, 0, 0, false), tx = (w - tw) / 2, ty = 160;
    mk_ttf_text(&c, tx + 6, ty + 6, size, name, 0, 0, 0, 0.45f, true);
    mk_ttf_text(&c, tx, ty, size, name, 0.98f, 0.62f, 0.08f, 1, true);
    const char* tagline = "MOTOCROSS SIMULATOR";
    int lw = mk_ttf_text(&c, 0, 0, 34, tagline, 0, 0, 0, 0, false);
    mk_ttf_text(&c, (w - lw) / 2 + 2, ty + 50, 34, tagline, 0, 0, 0, 0.4f, true);
    mk_ttf_text(&c, (w - lw) / 2, ty + 48, 34, tagline, 1, 1, 1, 0.95f, true);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "title.png"), 3);
    mk_canvas_free(&c);
    return ok;
}

// ---------------------------------------------------------------------------
// Roost: a clod of dirt whose alpha fades to the edge, grey so that the
// tile's roost colour (the ground's) is the colour seen.

static bool build_roost(const char* stage) {
    const int size = 64;
    MkCanvas c = mk_canvas(size, size, 1, 1, 1, 0);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float dx = (x + 0.5f - size / 2.0f) / (size / 2.0f), dy = (y + 0.5f - size / 2.0f) / (size / 2.0f);
            float r = sqrtf(dx * dx + dy * dy) + 0.25f * mk_fractal(x / 10.0f, y / 10.0f, 61, 3, 0.5f, 0);
            float shade = clamp01(0.95f + 0.15f * mk_fractal(x / 5.0f, y / 5.0f, 62, 2, 0.5f, 0));
            float* p = c.px + ((size_t)y * size + x) * 4;
            p[0] = p[1] = p[2] = shade;
            p[3] = 1 - smoothstep(0.45f, 0.9f, r);
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "roost.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

// ---------------------------------------------------------------------------
// Tree pictures for trackside billboards: 128 x 256 with alpha, the trunk's
// foot at the bottom centre (billboards stand on their base), the tree
// filling the picture to its top and sides (mk_tree_frame gives the
// billboard's proportions).

struct Crown {
    float cx, cy, rx, ry;  // an ellipse of foliage
};

static bool inside_crown(float x, float y, const void* arg) {
    const Crown* c = (const Crown*)arg;
    float dx = (x - c->cx) / c->rx, dy = (y - c->cy) / c->ry;
    // A ragged edge: the radius wobbles with the angle around the centre.
    float wobble = 1 + 0.12f * mk_noise(atan2f(dy, dx) * 3 + c->cx, c->cy * 0.1f, 71, 0);
    return dx * dx + dy * dy <= wobble * wobble;
}

static void fill_crown(MkCanvas* c, const Crown* cr, float r, float g, float b) {
    // The wobble reaches at most 12 % past the ellipse.
    mk_fill_shape(c, (int)(cr->cx - cr->rx * 1.15f), (int)(cr->cy - cr->ry * 1.15f), (int)(cr->cx + cr->rx * 1.15f) + 1,
                  (int)(cr->cy + cr->ry * 1.15f) + 1, inside_crown, cr, r, g, b, 1);
}

static MkCanvas paint_tree(bool pine, int seed) {
    const int w = 128, h = 256;
    MkCanvas c = mk_canvas(w, h, 0.2f, 0.3f, 0.1f, 0);
    fill_box(&c, w / 2.0f - 5, h * 0.55f, w / 2.0f + 5, h - 1.0f, 2, 0.33f, 0.22f, 0.13f, 1);
    if (pine) {
        // Tiers of foliage, each a wide flat ellipse, narrowing upwards.
        for (int tier = 0; tier < 9; tier++) {
            float t = tier / 8.0f;
            Crown cr = {w / 2.0f, h * (0.80f - 0.72f * t), 58 * (1 - 0.92f * t) + 3, 17 - 9 * t};
            float shade = 0.75f + 0.25f * t;
            fill_crown(&c, &cr, 0.10f * shade, 0.28f * shade, 0.12f * shade);
        }
    } else {
        for (int blob = 0; blob < 9; blob++) {
            float a = blob * 2.4f, r = blob ? 26 + 10 * mk_hash_unit(blob, 1, seed) : 0;
            Crown cr = {w / 2.0f + r * cosf(a), h * 0.36f + r * 0.8f * sinf(a), 34, 30};
            float shade = 0.8f + 0.3f * mk_hash_unit(blob, 2, seed);
            fill_crown(&c, &cr, 0.22f * shade, 0.38f * shade, 0.12f * shade);
        }
    }
    // Leaf texture: darken the foliage in small speckles, lit from the left.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            if (p[3] <= 0 || y > h * 0.9f) continue;
            float k = 0.85f + 0.2f * mk_fractal(x / 5.0f, y / 5.0f, seed, 2, 0.5f, 0) - 0.15f * x / w;
            p[0] *= k, p[1] *= k, p[2] *= k;
        }
    return c;
}

// The rows from the top-most painted pixel down to the bottom (the trunk's
// foot stays on the billboard's base) and the columns between the outer-most
// ones, trimmed evenly so that the trunk stays centred.
static void painted_box(const MkCanvas* c, int* x0, int* y0) {
    int top = c->height, side = c->width / 2;
    for (int y = 0; y < c->height; y++)
        for (int x = 0; x < c->width; x++) {
            if (c->px[((size_t)y * c->width + x) * 4 + 3] <= 0) continue;
            if (y < top) top = y;
            int margin = x < c->width - 1 - x ? x : c->width - 1 - x;
            if (margin < side) side = margin;
        }
    *y0 = top < c->height ? top : 0;
    *x0 = side < c->width / 2 ? side : 0;
}

// The box (x0, y0) to the bottom-right corner less x0, stretched back over the
// whole canvas: a billboard's quad then covers no clear margin, and the
// picture keeps its power-of-two size (other sizes are resampled down when
// loaded).
static MkCanvas stretch_box(const MkCanvas* c, int x0, int y0) {
    MkCanvas out = mk_canvas(c->width, c->height, 0, 0, 0, 0);
    float bw = (float)(c->width - 2 * x0), bh = (float)(c->height - y0);
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++) {
            float sx = x0 + (x + 0.5f) * bw / out.width - 0.5f, sy = y0 + (y + 0.5f) * bh / out.height - 0.5f;
            int ix = (int)floorf(sx), iy = (int)floorf(sy);
            float fx = sx - ix, fy = sy - iy;
            float* o = out.px + ((size_t)y * out.width + x) * 4;
            // Bilinear, colours weighted by coverage so that clear pixels
            // lend the edges no colour of their own.
            float sum[4] = {};
            for (int k = 0; k < 4; k++) {
                int px = ix + (k & 1), py = iy + (k >> 1);
                px = px < 0 ? 0 : px >= c->width ? c->width - 1 : px;
                py = py < 0 ? 0 : py >= c->height ? c->height - 1 : py;
                float wgt = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                const float* p = c->px + ((size_t)py * c->width + px) * 4;
                for (int ch = 0; ch < 3; ch++) sum[ch] += p[ch] * p[3] * wgt;
                sum[3] += p[3] * wgt;
            }
            for (int ch = 0; ch < 3; ch++) o[ch] = sum[3] > 0 ? sum[ch] / sum[3] : 0;
            o[3] = sum[3];
        }
    return out;
}

struct TreeKind {
    const char* name;
    bool pine;
    int seed;
};
static const TreeKind tree_kinds[2] = {{"scenery/broadleaf.png", false, 82}, {"scenery/pine.png", true, 81}};

void mk_tree_frame(bool pine, MkTreeFrame* f) {
    static MkTreeFrame frames[2];
    static bool known[2];
    int k = pine ? 1 : 0;
    if (!known[k]) {
        MkCanvas c = paint_tree(pine, tree_kinds[k].seed);
        int x0, y0;
        painted_box(&c, &x0, &y0);
        frames[k].height = (float)(c.height - y0) / c.height;
        frames[k].aspect = (float)(c.width - 2 * x0) / (float)(c.height - y0);
        mk_canvas_free(&c);
        known[k] = true;
    }
    *f = frames[k];
}

static bool build_tree(const char* stage, const TreeKind* kind) {
    MkCanvas c = paint_tree(kind->pine, kind->seed);
    int x0, y0;
    painted_box(&c, &x0, &y0);
    MkCanvas trimmed = stretch_box(&c, x0, y0);
    char path[1024];
    bool ok = mk_canvas_save(&trimmed, mk_path(path, stage, kind->name), 4);
    mk_canvas_free(&trimmed);
    mk_canvas_free(&c);
    return ok;
}

static bool build_trees(const char* stage) {
    return build_tree(stage, &tree_kinds[1]) && build_tree(stage, &tree_kinds[0]);
}

// ---------------------------------------------------------------------------

static bool build_colours(const char* stage) {
    static const struct {
        const char* name;
        uint8_t r, g, b;
    } colours[] = {
        {"colors/white.png", 255, 255, 255}, {"colors/black.png", 0, 0, 0},   {"colors/grey.png", 128, 128, 128},
        {"colors/red.png", 255, 0, 0},       {"colors/green.png", 0, 255, 0}, {"colors/blue.png", 0, 0, 255},
    };
    uint8_t px[8 * 8 * 3];
    for (const auto& c : colours) {
        for (int i = 0; i < 64; i++) px[i * 3] = c.r, px[i * 3 + 1] = c.g, px[i * 3 + 2] = c.b;
        char path[1024];
        if (!mk_write_png(mk_path(path, stage, c.name), 8, 8, 3, px)) return false;
    }
    return true;
}

bool build_textures(const char* stage) {
    return build_ground(stage) && build_tach(stage) && build_shifter(stage) && build_pitboard(stage) &&
           build_title(stage) && build_roost(stage) && build_trees(stage) &&
           build_colours(stage);
}
