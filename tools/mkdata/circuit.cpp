// Circuits from a closed centre line: the machinery behind every venue
// (see circuit.h).
#include "tools/mkdata/circuit.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
static float smoothstep(float a, float b, float x) {
    float t = clampf((x - a) / (b - a), 0, 1);
    return t * t * (3 - 2 * t);
}
static float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// ---------------------------------------------------------------------------
// The grid

MkGrid mk_grid_new(int level, float cell) {
    MkGrid g;
    g.level = level;
    g.size = (1 << (level + 1)) + 1;
    g.cell = cell;
    g.width = cell * (float)(g.size - 1);
    g.h = (float*)qz_calloc((size_t)g.size * g.size, sizeof(float));
    return g;
}

float mk_grid_at(const MkGrid* g, int i, int j) {
    i = i < 0 ? 0 : i >= g->size ? g->size - 1 : i;
    j = j < 0 ? 0 : j >= g->size ? g->size - 1 : j;
    return g->h[(size_t)j * g->size + i];
}

// Height at a ground point on the same chessboard triangles the game uses.
float mk_grid_height(const MkGrid* g, float x, float z) {
    float u = x / g->cell, v = z / g->cell;
    int i = (int)floorf(u), j = (int)floorf(v);
    float fu = u - i, fv = v - j;
    float h00 = mk_grid_at(g, i, j), h10 = mk_grid_at(g, i + 1, j), h01 = mk_grid_at(g, i, j + 1),
          h11 = mk_grid_at(g, i + 1, j + 1);
    if (((i + j) & 1) == 0) {
        if (fv <= fu) return h00 + (h10 - h00) * fu + (h11 - h10) * fv;
        return h00 + (h01 - h00) * fv + (h11 - h01) * fu;
    }
    if (fu + fv <= 1) return h00 + (h10 - h00) * fu + (h01 - h00) * fv;
    return h11 + (h01 - h11) * (1 - fu) + (h10 - h11) * (1 - fv);
}

// Position of a surface in the tile set, -1 when it has none.
static int tileset_index(const MkTileSet* t, int surface) {
    for (int k = 0; k < t->count; k++)
        if (t->surfaces[k] == surface) return k;
    return -1;
}

// Tile index of a cell from its four corner surfaces (order: (-x,-z),
// (+x,-z), (-x,+z), (+x,+z)), at most two different ones (see
// mk_settle_corners).  `alt` picks the plain surface's variant.  Two
// surfaces without transition pictures show the lower-numbered one.
static int tile_for_corners(const MkTileSet* t, const int c[4], bool alt) {
    int a = MK_SURFACES, b = -1;
    for (int k = 0; k < 4; k++) {
        if (c[k] < a) a = c[k];
        if (c[k] > b) b = c[k];
    }
    int ia = tileset_index(t, a);
    if (ia < 0) ia = 0;
    if (a == b) return alt ? t->count + ia : ia;
    int pattern = 0;
    for (int k = 0; k < 4; k++)
        if (c[k] == b) pattern |= 8 >> k;
    for (int pair = 0; pair < t->pair_count; pair++)
        if (t->pairs[pair][0] == a && t->pairs[pair][1] == b) return 2 * t->count + pair * 14 + pattern - 1;
    return ia;
}

// Only two surfaces can meet in one cell (a transition tile blends a pair).
// Where three or more meet, the track surface with the highest number in the
// cell becomes the lowest-numbered one there.  Corners are shared between
// cells, so changing the corner grid itself keeps every neighbour
// consistent, and since corners only ever move to lower numbers the passes
// end.
void mk_settle_corners(uint8_t* corner, int side, const MkTileSet* tiles) {
    int corners = side + 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < side; b++)
            for (int a = 0; a < side; a++) {
                uint8_t* c[4] = {&corner[b * corners + a], &corner[b * corners + a + 1],
                                 &corner[(b + 1) * corners + a], &corner[(b + 1) * corners + a + 1]};
                int count[MK_SURFACES] = {0}, kinds = 0;
                for (int k = 0; k < 4; k++) kinds += count[*c[k]]++ == 0;
                if (kinds <= 2) continue;
                int low = -1, high = -1;
                for (int s = 0; s < MK_SURFACES; s++)
                    if (count[s] && s != tiles->background) {
                        if (low < 0) low = s;
                        high = s;
                    }
                for (int k = 0; k < 4; k++)
                    if (*c[k] == high) *c[k] = (uint8_t)low;
                changed = true;
            }
    }
}

// Surface parameters per ground type.  Grip is a curve over the tyre's slip
// speed (ft/s): knobblies on dirt brake at 0.6-0.8 g, well short of
// pavement, so a rolling tyre (slip up to 1 ft/s, which is where braking with
// anti-lock and cornering work) grips about 0.73; a tyre driven to spin at
// 10-18 ft/s digs its knobs in and shears the soil, which pushes harder (this
// is how a motocross bike reaches 0.65 g off the line, the rider feeding the
// throttle to keep the spin in that window); a locked or spinning wheel
// sliding past 30 ft/s skates on the loose top (which is also why a small
// bike's locked rear, sliding slower, must not stop it shorter than a real
// one).  Prepared dirt (loose
// over a firm base) is the reference; hardpack is smoother and slicker and
// barely digs; loam lets the knobs bite deepest; grass is the slipperiest.
// Rolling resistance (lbf per wheel, a at light and b at full tyre
// compression) follows how far the tyre sinks in: little on hardpack, most
// in loam.  Hardpack erodes least, loam ruts deepest.
enum { GRIP_POINTS = 5 };
static const float grip_slip[GRIP_POINTS] = {1, 10, 18, 30, 50};

struct SurfaceInfo {
    const char* label;
    float grip[GRIP_POINTS];           // friction at the slip speeds of grip_slip
    float roll_a, roll_b;
    float erode_depth, erode_displacement, erode_radius;
    float limit_mid, limit_full;       // depths where digging halves and stops
    int roost_r, roost_g, roost_b;
    float roost_count;
};

static const SurfaceInfo surface_info[MK_SURFACES] = {
    {"Prepared dirt", {0.73f, 0.98f, 0.98f, 0.64f, 0.64f}, 5, 15, 1.0f, 2.0f, 4.0f, 0.5f, 1.0f, 120, 86, 58, 10},
    {"Hardpack", {0.66f, 0.80f, 0.80f, 0.56f, 0.54f}, 3, 9, 0.3f, 1.5f, 3.5f, 0.15f, 0.3f, 150, 128, 98, 4},
    {"Loam", {0.80f, 1.05f, 1.05f, 0.75f, 0.72f}, 8, 24, 1.6f, 2.6f, 4.5f, 0.8f, 1.6f, 84, 60, 42, 16},
    {"Grass", {0.56f, 0.64f, 0.64f, 0.46f, 0.44f}, 6, 18, 0.4f, 1.5f, 3.5f, 0.2f, 0.4f, 70, 96, 48, 5},
    // Deep sand: the front tyre ploughs and washes out (low rolling grip),
    // the spinning rear paddles well; the tyre sinks far, so the rolling
    // resistance is the highest of all, and every pass digs a rut that
    // the next riders deepen, down to well over a foot.
    {"Deep sand", {0.58f, 0.90f, 0.90f, 0.56f, 0.52f}, 11, 32, 2.2f, 2.8f, 4.0f, 1.2f, 2.2f, 196, 170, 120, 18},
    // Loose dune sand beside the track: softer still, never prepared.
    {"Dune sand", {0.52f, 0.78f, 0.78f, 0.50f, 0.46f}, 14, 40, 2.4f, 3.0f, 4.5f, 1.4f, 2.6f, 214, 196, 150, 14},
    // The stands' concrete: hard and even, nothing digs.
    {"Concrete", {0.80f, 0.82f, 0.82f, 0.70f, 0.68f}, 2, 6, 0.0f, 1.0f, 2.0f, 0.01f, 0.02f, 160, 160, 160, 1},
    // Shallow sea: wet sand under a hand of water, sticky and slow.
    {"Shallow water", {0.55f, 0.70f, 0.70f, 0.50f, 0.48f}, 16, 46, 1.0f, 2.0f, 3.5f, 0.5f, 1.0f, 170, 190, 200, 20},
};

static void tileinfo_entry(FILE* f, const char* name, const char* texture, int surface) {
    const SurfaceInfo* s = &surface_info[surface];
    fprintf(f, "name %s\ntexture @%s\n", name, texture);
    for (int k = 0; k < GRIP_POINTS; k++) fprintf(f, "friction %.3f %.1f\n", s->grip[k], grip_slip[k]);
    fprintf(f, "roll_resist %.1f %.1f 1.0\n", s->roll_a, s->roll_b);
    // Dirt flies from a spinning or skidding tyre, not from a bike settling
    // onto the ground: the slip must pass 6 ft/s.  Clods in the ground's
    // colour (the roost picture is grey) leave at under a third of the slip
    // speed in a cone of at most 40 degrees, so they rise a few feet and are
    // down within a second or so, hardly growing: dirt, not smoke.
    fprintf(f,
            "roost count=%.1f slip_threshold=6 r=%d g=%d b=%d size=0.3 grow=0.15 drag=1 vscale=0.3 randomize=4 "
            "slow_angle=0.7 fast_angle=0.3 fade_a=-200\n",
            s->roost_count, s->roost_r, s->roost_g, s->roost_b);
    fprintf(f, "erode_depth %.2f\nerode_displacement %.2f\nerode_radius %.2f\n", s->erode_depth,
            s->erode_displacement, s->erode_radius);
    fprintf(f, "erode_limit 0 1 1\nerode_limit %.2f 0.5 0.5\nerode_limit %.2f 0 0\n", s->limit_mid, s->limit_full);
    fprintf(f, "addtile\n\n");
}

// The venue's tile set: its surfaces, their "-alt1" variants, then each
// transition pair with the 14 mixed corner patterns.  Which tile a surface
// combination gets is tile_for_corners.
bool mk_write_tileinfo(const char* folder, const MkTileSet* tiles) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "tileinfo"));
    if (!f) return false;
    char texture[128], name[64];
    for (int alt = 0; alt < 2; alt++)
        for (int k = 0; k < tiles->count; k++) {
            int s = tiles->surfaces[k];
            mk_ground_texture_name(texture, sizeof texture, s, s, 0, alt);
            snprintf(name, sizeof name, "%s%s", surface_info[s].label, alt ? " (variant)" : "");
            tileinfo_entry(f, name, texture, s);
        }
    for (int pair = 0; pair < tiles->pair_count; pair++) {
        int a = tiles->pairs[pair][0], b = tiles->pairs[pair][1];
        for (int p = 1; p <= 14; p++) {
            mk_ground_texture_name(texture, sizeof texture, a, b, p, 0);
            snprintf(name, sizeof name, "%s/%s %d", surface_info[a].label, surface_info[b].label, p);
            // A transition rides like the softer-gripping of its two.
            int s = surface_info[a].grip[0] < surface_info[b].grip[0] ? a : b;
            tileinfo_entry(f, name, texture, s);
        }
    }
    return fclose(f) == 0;
}

bool mk_write_plain_tileinfo(const char* folder, int surface) {
    char path[1024], texture[128];
    FILE* f = mk_create(mk_path(path, folder, "tileinfo"));
    if (!f) return false;
    mk_ground_texture_name(texture, sizeof texture, surface, surface, 0, 0);
    tileinfo_entry(f, surface_info[surface].label, texture, surface);
    return fclose(f) == 0;
}

// terrain.hf with the samples inline: the header, ':', then 16-bit
// little-endian samples.  The range is rounded out to whole feet so the
// printed header reproduces it exactly.
bool mk_write_terrain_hf(const char* folder, const MkGrid* g) {
    float lo = g->h[0], hi = g->h[0];
    size_t n = (size_t)g->size * g->size;
    for (size_t k = 0; k < n; k++) lo = fminf(lo, g->h[k]), hi = fmaxf(hi, g->h[k]);
    lo = floorf(lo) - 1;
    hi = ceilf(hi) + 1;
    char head[128];
    int head_len = snprintf(head, sizeof head, "%d %f %f %f\n:", g->level, g->cell, lo, hi);
    uint8_t* bytes = (uint8_t*)qz_malloc((size_t)head_len + n * 2);
    memcpy(bytes, head, (size_t)head_len);
    for (size_t k = 0; k < n; k++) {
        long v = lrintf((g->h[k] - lo) / (hi - lo) * 65535.0f);
        v = v < 0 ? 0 : v > 65535 ? 65535 : v;
        bytes[head_len + 2 * k] = (uint8_t)(v & 255);
        bytes[head_len + 2 * k + 1] = (uint8_t)(v >> 8);
    }
    char path[1024];
    bool ok = mk_write_file(mk_path(path, folder, "terrain.hf"), bytes, (size_t)head_len + n * 2);
    qz_free(bytes);
    return ok;
}

// Cast shadows: from every sample, march towards the sun over the grid; the
// darkness grows with how far the ground rises above the ray, softened with
// distance.  Written as a PGM where white is lit.
bool mk_write_shadows(const char* folder, const MkGrid* g, const float sun[3]) {
    float horizontal = sqrtf(sun[0] * sun[0] + sun[2] * sun[2]);
    float dx = sun[0] / horizontal, dz = sun[2] / horizontal, rise = sun[1] / horizontal;
    float top = g->h[0];
    for (size_t k = 0; k < (size_t)g->size * g->size; k++) top = fmaxf(top, g->h[k]);
    float step = g->cell * 0.5f;
    uint8_t* px = (uint8_t*)qz_malloc((size_t)g->size * g->size);
    for (int j = 0; j < g->size; j++)
        for (int i = 0; i < g->size; i++) {
            float x = i * g->cell, z = j * g->cell, h = g->h[(size_t)j * g->size + i] + 0.05f;
            float dark = 0;
            for (float t = step; h + t * rise <= top && dark < 1; t += step) {
                float px_ = x + dx * t, pz = z + dz * t;
                if (px_ < 0 || pz < 0 || px_ > g->width || pz > g->width) break;
                float above = mk_grid_height(g, px_, pz) - (h + t * rise);
                if (above > 0) dark = fmaxf(dark, clampf(above / (0.25f + 0.03f * t), 0, 1));
            }
            px[(size_t)j * g->size + i] = (uint8_t)(255 - (int)(dark * 255 + 0.5f));
        }
    char path[1024];
    bool ok = mk_write_pnm(mk_path(path, folder, "shadows.pgm"), g->size, g->size, 1, px);
    qz_free(px);
    return ok;
}

// ---------------------------------------------------------------------------
// The centre line: a closed Catmull-Rom curve (centripetal, so it never
// loops on itself between control points), resampled every foot of arc.


static void catmull_rom(const float p[4][2], float t, float out[2]) {
    // Centripetal parametrisation (alpha = 0.5).
    float k[4] = {0, 0, 0, 0};
    for (int i = 1; i < 4; i++) {
        float dx = p[i][0] - p[i - 1][0], dz = p[i][1] - p[i - 1][1];
        k[i] = k[i - 1] + fmaxf(sqrtf(sqrtf(dx * dx + dz * dz)), 1e-3f);
    }
    float u = lerpf(k[1], k[2], t);
    float a1[2], a2[2], a3[2], b1[2], b2[2];
    for (int c = 0; c < 2; c++) {
        a1[c] = (k[1] - u) / (k[1] - k[0]) * p[0][c] + (u - k[0]) / (k[1] - k[0]) * p[1][c];
        a2[c] = (k[2] - u) / (k[2] - k[1]) * p[1][c] + (u - k[1]) / (k[2] - k[1]) * p[2][c];
        a3[c] = (k[3] - u) / (k[3] - k[2]) * p[2][c] + (u - k[2]) / (k[3] - k[2]) * p[3][c];
        b1[c] = (k[2] - u) / (k[2] - k[0]) * a1[c] + (u - k[0]) / (k[2] - k[0]) * a2[c];
        b2[c] = (k[3] - u) / (k[3] - k[1]) * a2[c] + (u - k[1]) / (k[3] - k[1]) * a3[c];
        out[c] = (k[2] - u) / (k[2] - k[1]) * b1[c] + (u - k[1]) / (k[2] - k[1]) * b2[c];
    }
}

static MkCentreline centreline_build(const float (*points)[2], int count) {
    enum { STEPS = 256 };
    int m = count * STEPS;
    float* px = (float*)qz_malloc(sizeof(float) * (size_t)(m + 1));
    float* pz = (float*)qz_malloc(sizeof(float) * (size_t)(m + 1));
    float* acc = (float*)qz_malloc(sizeof(float) * (size_t)(m + 1));
    for (int seg = 0; seg < count; seg++) {
        float p[4][2];
        for (int q = 0; q < 4; q++) {
            const float* src = points[(seg + q - 1 + count) % count];
            p[q][0] = src[0], p[q][1] = src[1];
        }
        for (int s = 0; s < STEPS; s++) {
            float out[2];
            catmull_rom(p, (float)s / STEPS, out);
            px[seg * STEPS + s] = out[0], pz[seg * STEPS + s] = out[1];
        }
    }
    px[m] = px[0], pz[m] = pz[0];
    acc[0] = 0;
    for (int i = 1; i <= m; i++) acc[i] = acc[i - 1] + hypotf(px[i] - px[i - 1], pz[i] - pz[i - 1]);
    MkCentreline c;
    c.length = acc[m];
    c.n = (int)lrintf(c.length);
    c.ds = c.length / c.n;
    c.x = (float*)qz_malloc(sizeof(float) * (size_t)c.n);
    c.z = (float*)qz_malloc(sizeof(float) * (size_t)c.n);
    c.tx = (float*)qz_malloc(sizeof(float) * (size_t)c.n);
    c.tz = (float*)qz_malloc(sizeof(float) * (size_t)c.n);
    c.curvature = (float*)qz_malloc(sizeof(float) * (size_t)c.n);
    int seg = 0;
    for (int k = 0; k < c.n; k++) {
        float s = k * c.ds;
        while (seg < m - 1 && acc[seg + 1] < s) seg++;
        float t = (s - acc[seg]) / fmaxf(acc[seg + 1] - acc[seg], 1e-6f);
        c.x[k] = lerpf(px[seg], px[seg + 1], t);
        c.z[k] = lerpf(pz[seg], pz[seg + 1], t);
    }
    for (int k = 0; k < c.n; k++) {
        int a = (k + c.n - 1) % c.n, b = (k + 1) % c.n;
        float dx = c.x[b] - c.x[a], dz = c.z[b] - c.z[a], len = hypotf(dx, dz);
        c.tx[k] = dx / len, c.tz[k] = dz / len;
    }
    // Curvature from the turn of the tangent over +-4 ft.
    for (int k = 0; k < c.n; k++) {
        int a = (k + c.n - 4) % c.n, b = (k + 4) % c.n;
        float cross = c.tx[a] * c.tz[b] - c.tz[a] * c.tx[b];
        float dot = c.tx[a] * c.tx[b] + c.tz[a] * c.tz[b];
        c.curvature[k] = atan2f(cross, dot) / (8 * c.ds);
    }
    qz_free(px);
    qz_free(pz);
    qz_free(acc);
    return c;
}

static void centreline_free(MkCentreline* c) {
    qz_free(c->x), qz_free(c->z), qz_free(c->tx), qz_free(c->tz), qz_free(c->curvature);
}

int mk_wrap_index(int k, int n) { return ((k % n) + n) % n; }

// Circular moving average over +-radius samples, applied `passes` times.
static void smooth_circular(float* v, int n, int radius, int passes) {
    float* tmp = (float*)qz_malloc(sizeof(float) * (size_t)n);
    for (int p = 0; p < passes; p++) {
        double sum = 0;
        for (int k = -radius; k <= radius; k++) sum += v[mk_wrap_index(k, n)];
        for (int k = 0; k < n; k++) {
            tmp[k] = (float)(sum / (2 * radius + 1));
            sum += v[mk_wrap_index(k + radius + 1, n)] - v[mk_wrap_index(k - radius, n)];
        }
        memcpy(v, tmp, sizeof(float) * (size_t)n);
    }
    qz_free(tmp);
}

// Smooth rise from 0 at u = 0 to 1 at u = len, with rounded ends.
static float rise(float u, float len) { return smoothstep(0, len, u); }

// A jump face of length a rising h: a rounded foot over its first 40 % that
// bends the bike up gently, then a straight ramp to a sharp lip, so both
// wheels leave along the same line and the bike flies without pitching.
// (A face that rounds over at the top throws the front down: the front
// wheel drops over the crest while the rear still pushes up the face.)
// The lip's slope is h / (0.8 a).
static float face(float u, float a, float h) {
    float foot = 0.4f * a, slope = h / (a - 0.5f * foot);
    if (u <= 0) return 0;
    if (u >= a) return h;
    if (u < foot) return 0.5f * slope * u * u / foot;
    return 0.5f * slope * foot + slope * (u - foot);
}

// A landing of length c falling h: a face run backwards, straight down from
// its top edge into a rounded foot that turns the bike back to level.
static float landing(float u, float c, float h) { return face(c - u, c, h); }

static float feature_height(const MkFeature* f, float u) {
    switch (f->kind) {
    case MK_TABLETOP: {  // a = face, b = table top, c = landing slope
        if (u < 0 || u > f->a + f->b + f->c) return 0;
        if (u < f->a) return face(u, f->a, f->height);
        if (u < f->a + f->b) return f->height;
        return landing(u - f->a - f->b, f->c, f->height);
    }
    case MK_DOUBLE: {  // a = face, b = gap between the crests, c = landing slope
        float back = f->height * 0.9f;  // steep back of the takeoff and face of the landing
        float total = f->a + f->b + f->c;
        if (u < 0 || u > total) return 0;
        if (u < f->a) return face(u, f->a, f->height);
        float gap_start = f->a, gap_end = f->a + f->b;
        if (u < gap_end) {
            float down = f->height * (1 - rise(u - gap_start, back));
            float up = f->height * rise(u - (gap_end - back), back);
            return fmaxf(down, up);
        }
        return landing(u - gap_end, f->c, f->height);
    }
    case MK_STEP_UP: {  // a = face, b = gap to the upper landing, c = upper deck
        float back = f->height * 0.9f, face2 = f->height2 * 0.8f, tail = f->height2 * 7;
        float total = f->a + f->b + f->c + tail;
        if (u < 0 || u > total) return 0;
        if (u < f->a) return face(u, f->a, f->height);
        float gap_end = f->a + f->b;
        if (u < gap_end) {
            float down = f->height * (1 - rise(u - f->a, back));
            float up = f->height2 * rise(u - (gap_end - face2), face2);
            return fmaxf(down, up);
        }
        if (u < gap_end + f->c) return f->height2;
        return landing(u - gap_end - f->c, tail, f->height2);
    }
    case MK_WHOOPS:
    case MK_ROLLERS: {  // a = wavelength
        float len = f->a * f->count;
        if (u < 0 || u > len) return 0;
        float s = sinf((float)M_PI * u / f->a);
        return f->height * s * s;
    }
    }
    return 0;
}

// Arc distance of sample k from the gate, in [0, length).
float mk_from_gate(const MkCircuit* c, float k) {
    float s = (k - c->gate_index) * c->line.ds;
    while (s < 0) s += c->line.length;
    while (s >= c->line.length) s -= c->line.length;
    return s;
}

// Whether arc position s (from the gate) lies in [from, to); a negative
// `from` reaches back across the finish into the end of the lap.
static bool in_section(const MkCircuit* c, float s, float from, float to) {
    if (from < 0) return s >= from + c->line.length || s < to;
    return s >= from && s < to;
}

static float feature_at(const MkVenue* v, float s) {
    float h = 0;
    for (int i = 0; i < v->feature_count; i++) h += feature_height(&v->features[i], s - v->features[i].at);
    return h;
}

bool mk_circuit_build(const MkVenue* v, MkCircuit* c) {
    c->venue = v;
    c->line = centreline_build(v->points, v->point_count);
    const MkCentreline* l = &c->line;
    c->gate_index = (int)lrintf(v->gate_at / l->ds);
    int n = l->n;
    c->profile = (float*)qz_malloc(sizeof(float) * (size_t)n);
    c->feature = (float*)qz_malloc(sizeof(float) * (size_t)n);
    c->bank = (float*)qz_malloc(sizeof(float) * (size_t)n);
    c->half_width = (float*)qz_malloc(sizeof(float) * (size_t)n);
    c->surface = (uint8_t*)qz_malloc((size_t)n);

    // Height profile: the ground under the line, smoothed to a rideable
    // grade, held level through the start area.
    for (int k = 0; k < n; k++) c->profile[k] = v->ground(l->x[k], l->z[k]);
    smooth_circular(c->profile, n, (int)(v->profile_smoothing / l->ds), 3);
    float level = c->level = c->profile[c->gate_index];
    for (int k = 0; k < n; k++) {
        float s = mk_from_gate(c, (float)k), signed_s = s > l->length / 2 ? s - l->length : s;
        float hold = smoothstep(v->hold_back[0], v->hold_back[1], signed_s) * (1 - smoothstep(v->hold_ahead[0], v->hold_ahead[1], signed_s));
        c->profile[k] = lerpf(c->profile[k], level, hold) - level;
    }

    // Width: the start area is wide enough for the whole gate and the rows
    // behind it, narrowing into the first turn.
    for (int k = 0; k < n; k++) {
        float s = mk_from_gate(c, (float)k), signed_s = s > l->length / 2 ? s - l->length : s;
        float wide = smoothstep(v->start_back[0], v->start_back[1], signed_s) * (1 - smoothstep(v->start_ahead[0], v->start_ahead[1], signed_s));
        c->half_width[k] = lerpf(v->half_width, v->start_half_width, wide);
        c->feature[k] = feature_at(v, s);
        int surface = v->track_surface;
        for (int i = 0; i < v->section_count; i++)
            if (in_section(c, s, v->sections[i].from, v->sections[i].to)) surface = v->sections[i].surface;
        c->surface[k] = (uint8_t)surface;
    }

    // Berms from curvature: a tighter corner gets a taller outer wall.
    for (int k = 0; k < n; k++) {
        float kappa = fabsf(l->curvature[k]);
        c->bank[k] = clampf((kappa - 0.004f) * v->bank_per_curvature, 0, v->bank_max);
    }
    smooth_circular(c->bank, n, (int)(15 / l->ds), 2);
    for (int k = 0; k < n; k++) {
        float s = mk_from_gate(c, (float)k);
        for (int i = 0; i < v->off_camber_count; i++) {
            const MkOffCamber& oc = v->off_camber[i];
            if (s >= oc.from - 20 && s < oc.to + 20) {
                float t = smoothstep(oc.from - 20, oc.from, s) * (1 - smoothstep(oc.to, oc.to + 20, s));
                c->bank[k] = lerpf(c->bank[k], -oc.drop, t);
            }
        }
    }

    // The line must keep clear of itself: shoulders of different parts of the
    // circuit may not overlap, or the carving would cut one into the other.
    float worst = 1e9f;
    int worst_a = 0, worst_b = 0;
    int skip = (int)(v->clearance_skip / l->ds);
    for (int a = 0; a < n; a += 2)
        for (int b = a + skip; b < n; b += 2) {
            if (n - (b - a) < skip) continue;
            float d = hypotf(l->x[a] - l->x[b], l->z[a] - l->z[b]);
            float need = c->half_width[a] + c->half_width[b] + 2 * v->shoulder;
            if (d - need < worst) worst = d - need, worst_a = a, worst_b = b;
        }
    if (worst < 0) {
        fprintf(stderr, "mkdata: %s centre line too close to itself near (%.0f, %.0f) and (%.0f, %.0f)\n",
                v->name, l->x[worst_a], l->z[worst_a], l->x[worst_b], l->z[worst_b]);
        return false;
    }
    return true;
}

void mk_circuit_free(MkCircuit* c) {
    centreline_free(&c->line);
    qz_free(c->profile), qz_free(c->feature), qz_free(c->bank), qz_free(c->half_width), qz_free(c->surface);
}

// For every grid sample, the nearest centre-line sample within reach of the
// track and its shoulders (-1 beyond), and the signed lateral distance.
MkNearest mk_nearest_build(const MkCircuit* c, const MkGrid* g) {
    size_t count = (size_t)g->size * g->size;
    MkNearest r;
    r.index = (int*)qz_malloc(sizeof(int) * count);
    r.lateral = (float*)qz_malloc(sizeof(float) * count);
    r.along = (float*)qz_malloc(sizeof(float) * count);
    float* best = (float*)qz_malloc(sizeof(float) * count);
    for (size_t k = 0; k < count; k++) r.index[k] = -1, best[k] = 1e30f;
    const MkCentreline* l = &c->line;
    for (int k = 0; k < l->n; k++) {
        float reach = c->half_width[k] + c->venue->shoulder + 3;
        int i0 = (int)floorf((l->x[k] - reach) / g->cell), i1 = (int)ceilf((l->x[k] + reach) / g->cell);
        int j0 = (int)floorf((l->z[k] - reach) / g->cell), j1 = (int)ceilf((l->z[k] + reach) / g->cell);
        for (int j = j0 < 0 ? 0 : j0; j <= j1 && j < g->size; j++)
            for (int i = i0 < 0 ? 0 : i0; i <= i1 && i < g->size; i++) {
                float dx = i * g->cell - l->x[k], dz = j * g->cell - l->z[k], d2 = dx * dx + dz * dz;
                size_t at = (size_t)j * g->size + i;
                if (d2 >= best[at] || d2 > reach * reach) continue;
                best[at] = d2;
                r.index[at] = k;
                r.lateral[at] = -dx * l->tz[k] + dz * l->tx[k];
                r.along[at] = dx * l->tx[k] + dz * l->tz[k];
            }
    }
    qz_free(best);
    return r;
}

void mk_nearest_free(MkNearest* r) { qz_free(r->index), qz_free(r->lateral), qz_free(r->along); }

// Track surface height at lateral offset d from sample k (continuous arc
// position s_cont for the features).
float mk_track_surface(const MkCircuit* c, int k, float along, float d) {
    const MkCentreline* l = &c->line;
    float w = c->half_width[k];
    int k2 = mk_wrap_index(k + (along >= 0 ? 1 : -1), l->n);
    float t = fminf(fabsf(along) / l->ds, 1.0f);
    float h = lerpf(c->profile[k], c->profile[k2], t);
    float s = mk_from_gate(c, k + along / l->ds);
    h += feature_at(c->venue, s);
    // Outside of the corner is opposite the centre of curvature.
    float outward = l->curvature[k] >= 0 ? -d : d;
    float u = clampf(outward / w, -1, 1);
    if (c->bank[k] >= 0) {
        float q = clampf((u + 0.3f) / 1.3f, 0, 1);
        h += c->bank[k] * q * q;
    } else {
        h += c->bank[k] * 0.5f * (u + 1);  // falls away linearly to the outside
    }
    return h;
}

void mk_carve(const MkCircuit* c, const MkNearest* near, MkGrid* g) {
    for (int j = 0; j < g->size; j++)
        for (int i = 0; i < g->size; i++) {
            size_t at = (size_t)j * g->size + i;
            float ground = c->venue->ground(i * g->cell, j * g->cell) - c->level;
            int k = near->index[at];
            if (k < 0) {
                g->h[at] = ground;
                continue;
            }
            float d = near->lateral[at], w = c->half_width[k];
            float edge = fminf(fabsf(d), w) * (d < 0 ? -1 : 1);
            float surface = mk_track_surface(c, k, near->along[at], edge);
            float t = smoothstep(w, w + c->venue->shoulder, fabsf(d));
            g->h[at] = lerpf(surface, ground, t);
        }
}

bool mk_write_tilemap(const char* folder, const MkGrid* g, const uint8_t* corner_surface, const MkTileSet* tiles,
                      int seed) {
    int side = 1 << g->level, corners = side + 1;
    uint8_t* map = (uint8_t*)qz_malloc((size_t)side * side);
    for (int b = 0; b < side; b++)
        for (int a = 0; a < side; a++) {
            const int c[4] = {corner_surface[b * corners + a], corner_surface[b * corners + a + 1],
                        corner_surface[(b + 1) * corners + a], corner_surface[(b + 1) * corners + a + 1]};
            bool alt = mk_hash_unit(a, b, seed) < 0.12f;
            map[b * side + a] = (uint8_t)tile_for_corners(tiles, c, alt);
        }
    char path[1024];
    bool ok = mk_write_file(mk_path(path, folder, "tilemap"), map, (size_t)side * side);
    qz_free(map);
    return ok;
}

// The overview picture for the HUD map: column = x, row = z, the whole
// terrain.  The track is drawn opaque in its surface colour with hill
// shading; the ground around it is faint and translucent.
bool mk_write_circuit_map(const char* folder, const MkGrid* g, const MkCircuit* c, const MkNearest* near,
                          const float ground[4]) {
    const int size = 256;
    MkCanvas m = mk_canvas(size, size, ground[0], ground[1], ground[2], ground[3]);
    static const float colours[MK_SURFACES][3] = {
        {0.62f, 0.45f, 0.30f}, {0.75f, 0.66f, 0.52f}, {0.45f, 0.32f, 0.22f}, {0.30f, 0.50f, 0.22f},
        {0.86f, 0.76f, 0.55f}, {0.92f, 0.86f, 0.68f}, {0.55f, 0.55f, 0.58f}, {0.25f, 0.50f, 0.62f}};
    float scale = (float)(g->size - 1) / size;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int i = (int)((x + 0.5f) * scale), j = (int)((y + 0.5f) * scale);
            size_t at = (size_t)j * g->size + i;
            float dhx = mk_grid_at(g, i + 1, j) - mk_grid_at(g, i - 1, j), dhz = mk_grid_at(g, i, j + 1) - mk_grid_at(g, i, j - 1);
            float light = clampf(0.85f - 0.25f * (dhx * 0.7f + dhz * 0.4f), 0.4f, 1.2f);
            float* p = m.px + ((size_t)y * size + x) * 4;
            int k = near->index[at];
            if (k >= 0 && fabsf(near->lateral[at]) <= c->half_width[k]) {
                const float* col = colours[c->surface[k]];
                p[0] = col[0] * light, p[1] = col[1] * light, p[2] = col[2] * light, p[3] = 1;
            } else if (k >= 0 && fabsf(near->lateral[at]) <= c->half_width[k] + 3) {
                p[0] = p[1] = p[2] = 0.05f, p[3] = 0.9f;  // a dark outline
            } else {
                p[0] *= light, p[1] *= light, p[2] *= light;
            }
        }
    // The start gate as a white bar across the start area.
    const MkCentreline* l = &c->line;
    int k = c->gate_index;
    float nx = -l->tz[k], nz = l->tx[k], w = c->half_width[k], f = size / g->width;
    mk_fill_segment(&m, (l->x[k] + nx * w) * f, (l->z[k] + nz * w) * f, (l->x[k] - nx * w) * f,
                    (l->z[k] - nz * w) * f, 1.0f, 1, 1, 1, 1);
    char path[1024];
    bool ok = mk_canvas_save(&m, mk_path(path, folder, "map.png"), 4);
    mk_canvas_free(&m);
    return ok;
}

// Heading of a rider facing along (tx, tz): the game places riders behind a
// gate at +(sin a, cos a), so the forward direction is -(sin a, cos a).
float mk_heading_for(float tx, float tz) { return atan2f(-tx, -tz); }

bool mk_write_circuit_gates(const char* folder, const MkGrid* g, const MkCircuit* c, int* checkpoint_samples) {
    const MkVenue* v = c->venue;
    const MkCentreline* l = &c->line;
    const int checkpoints = v->checkpoints;
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "timing_gates"));
    if (!f) return false;
    // Gate positions across the start area, all at height 0 (the start area
    // is level at 0, so the value reads the same as a height above ground).
    int k = c->gate_index;
    float nx = -l->tz[k], nz = l->tx[k], a = mk_heading_for(l->tx[k], l->tz[k]);
    fprintf(f, "startinggate:\n");
    for (int p = 0; p < v->gate_positions; p++) {
        float off = (p - (v->gate_positions - 1) / 2.0f) * v->gate_spacing;
        fprintf(f, " [%f %f %f] %f\n", l->x[k] + nx * off, 0.0, l->z[k] + nz * off, a);
    }
    // Checkpoint 0 lies down the start straight, the last one is the finish
    // line, far enough behind the gate that every starting row is ahead of it.
    fprintf(f, "checkpoints:\n");
    float first = v->first_checkpoint, last = l->length - v->finish_before_gate;
    for (int q = 0; q < checkpoints; q++) {
        float s = first + (last - first) * q / (checkpoints - 1);
        int at = mk_wrap_index(c->gate_index + (int)lrintf(s / l->ds), l->n);
        checkpoint_samples[q] = at;
        float y = mk_grid_height(g, l->x[at], l->z[at]);
        fprintf(f, "%f [%f %f %f] [%f %f %f]\n", c->half_width[at] + 8, l->x[at], y, l->z[at], l->tx[at], 0.0,
                l->tz[at]);
    }
    for (int lap = 0; lap < 2; lap++) {
        fprintf(f, lap ? "normallap:\n" : "firstlap:\n");
        for (int q = 0; q < checkpoints; q++) fprintf(f, "%d ", q);
        fprintf(f, "\n");
    }
    return fclose(f) == 0;
}

// A camera beside each pair of checkpoints, on whichever side of the track
// is further from the rest of the circuit; passing the first checkpoint of
// the pair hands the view to it.
bool mk_write_circuit_cameras(const char* folder, const MkGrid* g, const MkCircuit* c, const int* checkpoint_samples) {
    const MkVenue* v = c->venue;
    const MkCentreline* l = &c->line;
    const int checkpoints = v->checkpoints;
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "cameras"));
    if (!f) return false;
    for (int q = 0; q < checkpoints; q += 2) {
        int a = checkpoint_samples[q], b = checkpoint_samples[(q + 1) % checkpoints];
        if (b < a) b += l->n;
        int k = mk_wrap_index((a + b) / 2, l->n);
        float best_x = 0, best_z = 0, best_clear = -1;
        for (int side = -1; side <= 1; side += 2) {
            float off = c->half_width[k] + v->camera_offset;
            float x = l->x[k] - l->tz[k] * off * side, z = l->z[k] + l->tx[k] * off * side;
            float clear = 1e9f;
            for (int m = 0; m < l->n; m += 2) clear = fminf(clear, hypotf(l->x[m] - x, l->z[m] - z) - c->half_width[m]);
            if (x < 10 || z < 10 || x > g->width - 10 || z > g->width - 10) clear = -1;
            if (clear > best_clear) best_clear = clear, best_x = x, best_z = z;
        }
        fprintf(f, "fov 50\nautofovsize 6\ngate %d %d\naddcamera %f %g %f\n", q, q + 1, best_x, v->camera_height,
                best_z);
    }
    return fclose(f) == 0;
}

// The centre line for the robot-lines builder, beside the staged track
// (not packed): "x z" per sample, in driving order.
bool mk_write_centreline(const char* stage, const char* name, const MkCentreline* l) {
    char path[1024];
    snprintf(path, sizeof path, "%s/../%s.centreline", stage, name);
    FILE* f = fopen(path, "w");
    if (!f) return false;
    for (int k = 0; k < l->n; k++) fprintf(f, "%.3f %.3f\n", l->x[k], l->z[k]);
    return fclose(f) == 0;
}


bool mk_write_groves(const char* folder, const MkGrid* g, const MkNearest* near, const MkGroves* p) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "billboards"));
    if (!f) return false;
    const float spacing = 22;
    int n = (int)(g->width / spacing);
    for (int b = 1; b < n; b++)
        for (int a = 1; a < n; a++) {
            float x = a * spacing + (mk_hash_unit(a, b, p->seed + 1) - 0.5f) * spacing * 0.8f;
            float z = b * spacing + (mk_hash_unit(a, b, p->seed + 2) - 0.5f) * spacing * 0.8f;
            if (x < 16 || z < 16 || x > g->width - 16 || z > g->width - 16) continue;
            if (mk_fractal(x / 180, z / 180, p->seed + 3, 3, 0.5f, 0) < p->grove) continue;  // outside a grove
            // Clear of the track: no grid sample within 12 ft may be within
            // reach of the carving.
            bool clear = true;
            for (int dj = -6; dj <= 6 && clear; dj += 3)
                for (int di = -6; di <= 6 && clear; di += 3) {
                    int i = (int)(x / g->cell) + di, j = (int)(z / g->cell) + dj;
                    if (i >= 0 && j >= 0 && i < g->size && j < g->size && near->index[(size_t)j * g->size + i] >= 0)
                        clear = false;
                }
            if (!clear || (p->allowed && !p->allowed(x, z))) continue;
            bool pine = mk_hash_unit(a, b, p->seed + 4) < p->pines;
            float size = (pine ? 34 : 28) + 14 * mk_hash_unit(a, b, p->seed + 5);
            MkTreeFrame frame;
            mk_tree_frame(pine, &frame);
            fprintf(f, "[%f %f %f] %f %f @scenery/%s.png\n", x, 0.0, z, size * frame.height, frame.aspect,
                    pine ? "pine" : "broadleaf");
        }
    return fclose(f) == 0;
}

MkTrackLine mk_circuit_track_line(const MkCircuit* c, const MkGrid* g, float* surface_height) {
    for (int k = 0; k < c->line.n; k++) surface_height[k] = c->profile[k] + c->feature[k];
    const MkTrackLine line = {c->line.n, c->line.ds, c->line.x, c->line.z, c->line.tx, c->line.tz,
                              c->line.curvature, c->half_width, c->gate_index, g->width, c->venue->sun,
                              surface_height, {"@scenery/banner-korvax.png", "@scenery/banner-korvax.png"}};
    return line;
}

// Tile-map corners sit on every second height sample.
uint8_t* mk_circuit_corners(const MkCircuit* c, const MkNearest* near, const MkGrid* g) {
    int side = 1 << g->level, corners = side + 1;
    uint8_t* corner_surface = (uint8_t*)qz_malloc((size_t)corners * corners);
    for (int b = 0; b < corners; b++)
        for (int a = 0; a < corners; a++) {
            size_t at = (size_t)(2 * b) * g->size + 2 * a;
            int k = near->index[at];
            bool on_track = k >= 0 && fabsf(near->lateral[at]) < c->half_width[k] + 1;
            corner_surface[b * corners + a] = on_track ? c->surface[k] : (uint8_t)c->venue->tiles->background;
        }
    return corner_surface;
}

bool mk_circuit_begin(const char* stage, const MkVenue* v, MkCircuitBuild* b) {
    mk_path(b->folder, stage, v->name);
    if (v->checkpoints > 256 || !mk_circuit_build(v, &b->circuit)) return false;
    b->grid = mk_grid_new(v->level, v->cell);
    b->near = mk_nearest_build(&b->circuit, &b->grid);
    mk_carve(&b->circuit, &b->near, &b->grid);
    b->corners = mk_circuit_corners(&b->circuit, &b->near, &b->grid);
    return true;
}

bool mk_circuit_write(const char* stage, MkCircuitBuild* b, const float map_ground[4], int tile_seed) {
    const MkVenue* v = b->circuit.venue;
    const char* folder = b->folder;
    mk_settle_corners(b->corners, 1 << b->grid.level, v->tiles);
    char path[1024];
    return mk_write_text(mk_path(path, folder, "desc"), "%s\n", v->title) && mk_write_terrain_hf(folder, &b->grid) &&
           mk_write_shadows(folder, &b->grid, v->sun) && mk_write_tileinfo(folder, v->tiles) &&
           mk_write_tilemap(folder, &b->grid, b->corners, v->tiles, tile_seed) &&
           mk_write_circuit_map(folder, &b->grid, &b->circuit, &b->near, map_ground) &&
           mk_write_circuit_gates(folder, &b->grid, &b->circuit, b->checkpoint_samples) &&
           mk_write_circuit_cameras(folder, &b->grid, &b->circuit, b->checkpoint_samples) &&
           mk_write_centreline(stage, v->name, &b->circuit.line);
}

void mk_circuit_end(MkCircuitBuild* b) {
    qz_free(b->corners);
    mk_nearest_free(&b->near);
    qz_free(b->grid.h);
    mk_circuit_free(&b->circuit);
}
