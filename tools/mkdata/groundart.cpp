// Worn ground: the pictures that riders leave on a motocross track, painted
// onto the terrain as decals, each with a relief (normal) map and a shine
// (specular) map beside it, and their placement along a track's centre line.
//
// Each decal is a colour picture with coverage in alpha, "<name>_tnorm.png"
// and "<name>_tspec.png".  The pictures run across the track in their
// columns and along it in their rows; the decal's size is its width across
// and its aspect stretches it along the track.
//
// Relief map: the ground composer turns a decal's map into the world with
// the decal, taking red as the slope up along the columns (red above half:
// the ground rises towards later columns) and green as the normal's lean
// towards later rows; blue is the upright part and alpha the coverage.
// Shine map: red is the highlight's strength, green an eighth of its sharpness
// (exponent / 128), alpha the coverage.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
static float smoothstep(float a, float b, float x) {
    float t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}
static float mixf(float a, float b, float t) { return a + (b - a) * t; }
static uint8_t byte_of(float v) { return (uint8_t)(clamp01(v) * 255 + 0.5f); }

// What one point of a worn patch looks like.
struct GroundPoint {
    float height;     // ft above the surrounding ground
    float coverage;   // how much of the patch shows (relief and shine)
    float rgb[3];
    float alpha;      // how much of the colour shows
    float shine;      // highlight strength 0..1
    float sharpness;  // highlight exponent / 128
};

struct Wear {
    const char* name;  // "decals/<name>.png"
    int pixels;        // square picture
    float across, along;  // the nominal size it is drawn for, ft
    int seed;
    void (*point)(float u, float v, const Wear* w, GroundPoint* out);
};

// Fades a patch out over `across_edge` and `along_edge` feet at its borders,
// so neighbouring patches overlap without a seam.
static float edge_fade(float u, float v, const Wear* w, float across_edge, float along_edge) {
    return smoothstep(0, across_edge, u) * smoothstep(0, across_edge, w->across - u) * smoothstep(0, along_edge, v) *
           smoothstep(0, along_edge, w->along - v);
}

// Clods and stones: small-scale lumps over the whole patch.
static float clods(float u, float v, int seed) {
    float h = 0.035f * mk_fractal(u / 0.9f, v / 0.9f, seed, 3, 0.55f, 0);
    int cx = (int)floorf(u / 0.7f), cz = (int)floorf(v / 0.7f);
    if (mk_hash_unit(cx, cz, seed + 1) < 0.3f) {
        float px = (cx + 0.2f + 0.6f * mk_hash_unit(cx, cz, seed + 2)) * 0.7f;
        float pz = (cz + 0.2f + 0.6f * mk_hash_unit(cx, cz, seed + 3)) * 0.7f;
        float r = 0.08f + 0.12f * mk_hash_unit(cx, cz, seed + 4), d = hypotf(u - px, v - pz) / r;
        if (d < 1) h += 0.7f * r * (1 - d * d);
    }
    return h;
}

// Tyre ruts: grooves along the track where the lines run, packed smooth
// and dark at the bottom with loose dirt thrown up on their lips, and the
// knobs' imprint in them.  Returns how much of a rut bottom the point is.
static float ruts(float u, float v, int seed, float depth_scale, float* height) {
    static const float lines[][2] = {{0.22f, 0.18f}, {0.37f, 0.30f}, {0.50f, 0.36f}, {0.63f, 0.28f}, {0.79f, 0.17f}};
    float rut = 0, h = 0;
    int i = 0;
    for (const auto& line : lines) {
        float wander = 0.55f * sinf(6.2831853f * v / 24 + (float)(seed * 7 + i)) +
                       0.35f * mk_noise(v / 5, (float)i * 3.7f, seed + 10, 0);
        float du = u - (line[0] * 28 + wander);
        float depth = line[1] * depth_scale * (0.75f + 0.5f * mk_hash_unit(i, seed, 9));
        h += -depth * expf(-(du / 0.45f) * (du / 0.45f));
        float lip = (fabsf(du) - 1.0f) / 0.35f;
        h += 0.35f * depth * expf(-lip * lip);
        float bottom = expf(-(du / 0.6f) * (du / 0.6f)) * depth / 0.36f;
        // The knobs: chevrons pressed into the bottom.
        h += 0.02f * bottom * sinf(6.2831853f * (v / 0.45f + fabsf(du) * 1.2f));
        if (bottom > rut) rut = bottom;
        i++;
    }
    *height += h;
    return clamp01(rut);
}

static void rut_point(float u, float v, const Wear* w, GroundPoint* p) {
    float mask = edge_fade(u, v, w, 3, 5);
    float h = clods(u, v, w->seed);
    float rut = ruts(u, v, w->seed, 1, &h);
    float grain = mk_fractal(u / 2, v / 2, w->seed + 20, 3, 0.5f, 0);
    static const float dry[3] = {0.56f, 0.44f, 0.32f}, packed[3] = {0.30f, 0.21f, 0.14f};
    for (int k = 0; k < 3; k++) p->rgb[k] = mixf(dry[k], packed[k], rut) * (1 + 0.15f * grain);
    p->height = h * mask;
    p->coverage = mask;
    p->alpha = mask * (0.22f + 0.45f * rut);
    p->shine = 0.03f + 0.27f * rut;
    p->sharpness = (6 + 26 * rut) / 128;
}

// Braking bumps: ripples across the track where riders brake into a turn,
// dust on their crests, with shallower ruts through them.
static void braking_point(float u, float v, const Wear* w, GroundPoint* p) {
    float mask = edge_fade(u, v, w, 3, 4);
    float h = clods(u, v, w->seed);
    float rut = ruts(u, v, w->seed, 0.5f, &h);
    float wave = 0.5f + 0.5f * sinf(6.2831853f * (v / 2.7f + 0.08f * mk_noise(u / 4, 0.5f, w->seed + 5, 0)));
    float strength = 0.6f + 0.4f * mk_fractal(u / 5, v / 5, w->seed + 6, 2, 0.5f, 0);
    h += 0.24f * wave * strength;
    float dust = smoothstep(0.65f, 1.0f, wave);
    static const float crest[3] = {0.60f, 0.49f, 0.37f}, trough[3] = {0.36f, 0.26f, 0.18f};
    for (int k = 0; k < 3; k++) p->rgb[k] = mixf(mixf(trough[k], crest[k], dust), trough[k], rut * 0.5f);
    p->height = h * mask;
    p->coverage = mask;
    p->alpha = mask * (0.18f + 0.30f * dust + 0.2f * rut);
    p->shine = 0.03f + 0.15f * rut;
    p->sharpness = (6 + 14 * rut) / 128;
}

// A wet patch where water gathers: dark mud that shines, with standing
// water in its middle.
static void wet_point(float u, float v, const Wear* w, GroundPoint* p) {
    float cx = w->across / 2, cz = w->along / 2;
    float r = hypotf((u - cx) / cx, (v - cz) / cz) + 0.28f * mk_fractal(u / 3, v / 3, w->seed, 3, 0.5f, 0);
    float wet = 1 - smoothstep(0.45f, 0.95f, r);
    float water = 1 - smoothstep(0.15f, 0.35f, r);
    float h = -0.10f * wet * wet + 0.004f * mk_noise(u / 0.3f, v / 0.3f, w->seed + 2, 0) * (1 - water);
    static const float mud[3] = {0.21f, 0.15f, 0.10f}, pool[3] = {0.30f, 0.28f, 0.24f};
    for (int k = 0; k < 3; k++) p->rgb[k] = mixf(mud[k], pool[k], water);
    p->height = h;
    p->coverage = wet;
    p->alpha = wet * (0.75f + 0.15f * water);
    p->shine = 0.05f + 0.7f * smoothstep(0.5f, 0.95f, wet);
    p->sharpness = (16 + 80 * water) / 128;
}

static const Wear wear_kinds[] = {
    {"ruts1", 512, 28, 24, 501, rut_point},
    {"ruts2", 512, 28, 24, 502, rut_point},
    {"braking", 512, 28, 20, 503, braking_point},
    {"wet", 256, 12, 12, 504, wet_point},
};
enum { WEAR_RUTS1, WEAR_RUTS2, WEAR_BRAKING, WEAR_WET };

static bool save_map(const char* stage, const char* name, const char* suffix, int size, const uint8_t* px) {
    char rel[128], path[1024];
    snprintf(rel, sizeof rel, "decals/%s%s.png", name, suffix);
    return mk_write_png(mk_path(path, stage, rel), size, size, 4, px);
}

static bool write_wear(const char* stage, const Wear* w) {
    int n = w->pixels;
    size_t count = (size_t)n * n;
    GroundPoint* pts = (GroundPoint*)qz_malloc(count * sizeof(GroundPoint));
    float du = w->across / n, dv = w->along / n;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) w->point((i + 0.5f) * du, (j + 0.5f) * dv, w, &pts[(size_t)j * n + i]);
    uint8_t* colour = (uint8_t*)qz_malloc(count * 4);
    uint8_t* relief = (uint8_t*)qz_malloc(count * 4);
    uint8_t* shine = (uint8_t*)qz_malloc(count * 4);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            size_t at = (size_t)j * n + i;
            const GroundPoint& p = pts[at];
            // Slopes by central differences (held at the borders).
            int i0 = i > 0 ? i - 1 : i, i1 = i < n - 1 ? i + 1 : i;
            int j0 = j > 0 ? j - 1 : j, j1 = j < n - 1 ? j + 1 : j;
            float hs = (pts[(size_t)j * n + i1].height - pts[(size_t)j * n + i0].height) / ((i1 - i0) * du);
            float ht = (pts[(size_t)j1 * n + i].height - pts[(size_t)j0 * n + i].height) / ((j1 - j0) * dv);
            float len = sqrtf(hs * hs + ht * ht + 1);
            uint8_t* c = colour + at * 4;
            c[0] = byte_of(p.rgb[0]), c[1] = byte_of(p.rgb[1]), c[2] = byte_of(p.rgb[2]), c[3] = byte_of(p.alpha);
            uint8_t* r = relief + at * 4;
            r[0] = byte_of(0.5f + 0.5f * hs / len);
            r[1] = byte_of(0.5f - 0.5f * ht / len);
            r[2] = byte_of(0.5f + 0.5f / len);
            r[3] = byte_of(p.coverage);
            uint8_t* s = shine + at * 4;
            s[0] = byte_of(p.shine), s[1] = byte_of(p.sharpness), s[2] = 0, s[3] = byte_of(p.coverage);
        }
    bool ok = save_map(stage, w->name, "", n, colour) && save_map(stage, w->name, "_tnorm", n, relief) &&
              save_map(stage, w->name, "_tspec", n, shine);
    qz_free(pts), qz_free(colour), qz_free(relief), qz_free(shine);
    return ok;
}

bool build_ground_wear(const char* stage) {
    for (const Wear& w : wear_kinds)
        if (!write_wear(stage, &w)) return false;
    return true;
}

// --- placement -----------------------------------------------------------------------

static int wrap_sample(int k, int n) { return ((k % n) + n) % n; }

// One decal line: length along (cos a, sin a) of the ground's (x, z).
static void put(FILE* f, float x, float z, float tx, float tz, float across, float along, int kind) {
    fprintf(f, "[%f %f] %f %f %f @decals/%s.png\n", x, z, atan2f(tz, tx), across, along / across,
            wear_kinds[kind].name);
}

bool write_track_wear(const char* folder, const MkTrackLine* l) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "decals"));
    if (!f) return false;
    const float spacing = 16;
    int step = (int)lrintf(spacing / l->ds);
    // Ruts over the whole width, in lanes where the track is wide (the
    // start area).
    for (int k = 0; k < l->n; k += step) {
        float hw = l->half_width[k];
        int lanes = (int)ceilf(2 * hw / 30);
        float lane = 2 * hw / lanes;
        for (int i = 0; i < lanes; i++) {
            float off = -hw + (i + 0.5f) * lane, nx = -l->tz[k], nz = l->tx[k];
            int kind = mk_hash_unit(k, i, 511) < 0.5f ? WEAR_RUTS1 : WEAR_RUTS2;
            put(f, l->x[k] + nx * off, l->z[k] + nz * off, l->tx[k], l->tz[k], lane + 2, 24, kind);
        }
    }
    // Braking bumps before every turn: where the turn tightens past a
    // radius of 110 ft, over the 20 ft before it.
    int ahead = (int)lrintf(12 / l->ds), gap = (int)lrintf(60 / l->ds);
    int last = -gap;
    for (int k = 0; k < l->n; k++) {
        float now = fabsf(l->curvature[k]), next = fabsf(l->curvature[wrap_sample(k + ahead, l->n)]);
        if (now < 1 / 110.0f && next >= 1 / 110.0f && k - last >= gap) {
            int at = wrap_sample(k - (int)lrintf(6 / l->ds), l->n);
            put(f, l->x[at], l->z[at], l->tx[at], l->tz[at], 2 * l->half_width[at] + 2, 20, WEAR_BRAKING);
            last = k;
        }
    }
    // Water stands in the dips: at the lowest point of every 60 ft stretch
    // that lies half a foot or more below both its ends, off the middle of
    // the track where the lines do not sweep it dry.
    int window = (int)lrintf(30 / l->ds);
    for (int k = 0; k < l->n; k++) {
        float h = l->height[k];
        bool lowest = true;
        for (int d = -window; d <= window && lowest; d++)
            if (d && l->height[wrap_sample(k + d, l->n)] < h) lowest = false;
        if (!lowest) continue;
        if (l->height[wrap_sample(k - window, l->n)] - h < 0.5f || l->height[wrap_sample(k + window, l->n)] - h < 0.5f)
            continue;
        float side = mk_hash_unit(k, 0, 512) < 0.5f ? -1 : 1, off = side * l->half_width[k] * 0.45f;
        put(f, l->x[k] - l->tz[k] * off, l->z[k] + l->tx[k] * off, l->tx[k], l->tz[k], 12, 12, WEAR_WET);
    }
    return fclose(f) == 0;
}
