// "stadium": a supercross track on the floor of a stadium bowl at dusk.
//
// The floor is a rounded rectangle 384 x 234 ft, walled and ringed by
// stands that rise to 48 ft; the track snakes over it in lanes 45 ft apart:
// a start straight down the middle into a 180-degree first turn, a rhythm
// lane of rollers and a triple over a table, whoops and a tabletop triple,
// a short flat leg between two quarter turns (where riders arrive fast off
// the longest lane), a second rhythm lane (a double, rollers, a table)
// ending in the finish-line jump, and two quarter turns back to the start.  Tuff blocks line every lane, banners
// hang on the wall, the crowd fills the stands and light towers on the rim
// light the floor (their lamps flare).  Everything of its own (sky, light
// tower, banners) lives in the track's folder.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/circuit.h"

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---------------------------------------------------------------------------
// The bowl.  Terrain 512 ft square, the floor centred in it.

static const float CENTRE = 256;
static const float FLOOR_X = 192, FLOOR_Z = 117, FLOOR_CORNER = 60;  // half extents, corner radius
static const float WALL = 5;         // the wall in front of the first row
static const float RAKE = 0.55f;     // rise of the stands per foot
static const float STANDS_TOP = 48;

// Distance outside the floor's edge (negative inside).
static float beyond_floor(float x, float z) {
    float qx = fabsf(x - CENTRE) - (FLOOR_X - FLOOR_CORNER), qz = fabsf(z - CENTRE) - (FLOOR_Z - FLOOR_CORNER);
    float ox = fmaxf(qx, 0), oz = fmaxf(qz, 0);
    return sqrtf(ox * ox + oz * oz) + fminf(fmaxf(qx, qz), 0) - FLOOR_CORNER;
}

// A point `d` ft beyond the floor's edge at parameter t (0..1 round the
// perimeter), and the direction facing the floor's middle.
static void around_floor(float t, float d, float* x, float* z, float* face_x, float* face_z) {
    // Walk the rounded rectangle: straight sides and quarter circles.
    const float sx = 2 * (FLOOR_X - FLOOR_CORNER), sz = 2 * (FLOOR_Z - FLOOR_CORNER), arc = 1.5707963f * (FLOOR_CORNER + d);
    const float total = 2 * sx + 2 * sz + 4 * arc;
    float s = t * total;
    const float cx[4] = {FLOOR_X - FLOOR_CORNER, -(FLOOR_X - FLOOR_CORNER), -(FLOOR_X - FLOOR_CORNER), FLOOR_X - FLOOR_CORNER};
    const float cz[4] = {FLOOR_Z - FLOOR_CORNER, FLOOR_Z - FLOOR_CORNER, -(FLOOR_Z - FLOOR_CORNER), -(FLOOR_Z - FLOOR_CORNER)};
    const float side_len[4] = {sx, sz, sx, sz};
    const float r = FLOOR_CORNER + d;
    for (int q = 0; q < 4; q++) {
        float a0 = 1.5707963f * (q + 1);
        // Side q runs from corner q-1's end towards corner q (counter-clockwise from +x).
        if (s < side_len[q]) {
            float a = a0 - 1.5707963f;  // outward normal of this side
            float nx = cosf(a), nz = sinf(a);
            float px = cx[(q + 3) % 4] + nx * r, pz = cz[(q + 3) % 4] + nz * r;
            float tx = -nz, tz = nx;  // counter-clockwise
            *x = CENTRE + px + tx * s, *z = CENTRE + pz + tz * s;
            *face_x = -nx, *face_z = -nz;
            return;
        }
        s -= side_len[q];
        if (s < arc) {
            float a = a0 - 1.5707963f + s / r;
            float nx = cosf(a), nz = sinf(a);
            *x = CENTRE + cx[q] + nx * r, *z = CENTRE + cz[q] + nz * r;
            *face_x = -nx, *face_z = -nz;
            return;
        }
        s -= arc;
    }
    *x = CENTRE + FLOOR_X + d, *z = CENTRE, *face_x = -1, *face_z = 0;
}

// The floor at 0, the wall, then the raked stands in soft steps of 4 ft.
static float stadium_ground(float x, float z) {
    float d = beyond_floor(x, z);
    if (d <= 0) return 0;
    float wall = WALL * clampf(d / 2, 0, 1);
    float rows = fmaxf(d - 4, 0);
    float step = floorf(rows / 4), within = rows / 4 - step;
    float stepped = 4 * (step + fminf(within * 3, 1)) * RAKE;  // tread, then the riser
    return fminf(wall + stepped, STANDS_TOP);
}

// ---------------------------------------------------------------------------
// The track: lanes and turns laid out like a turtle walk, from where the
// last turn leaves the start straight.

struct Leg {
    float straight;   // ft, or 0 for a turn
    float radius;     // turn radius
    float turn;       // radians, positive turning from +x towards +z
};

static const float PI = 3.14159265f;
static const Leg stadium_legs[] = {
    {260, 0, 0},            // start straight, along +x at the floor's middle
    {0, 22.5f, -PI},        // first turn: 180 degrees into the lane 45 ft towards -z
    {230, 0, 0},            // rhythm lane
    {0, 22.5f, PI},         // 180 degrees into the whoops lane
    {270, 0, 0},            // whoops and the tabletop triple
    {0, 20, PI / 2},        // up the +x end
    {130, 0, 0},
    {0, 20, PI / 2},        // into the far lane, along -x
    {300, 0, 0},            // second rhythm lane and the finish jump
    {0, 20, PI / 2},
    {40, 0, 0},
    {0, 20, PI / 2},        // back onto the start straight
};

enum { MAX_POINTS = 256 };
static float stadium_points[MAX_POINTS][2];

// Control points every 10 ft along the legs (turns every 15 degrees); the
// curve through them follows the legs closely.
static int lay_out_points() {
    float x = CENTRE - 150, z = CENTRE, heading = 0;
    int n = 0;
    for (const Leg& leg : stadium_legs) {
        if (leg.radius == 0) {
            int steps = (int)(leg.straight / 10);
            for (int i = 0; i < steps && n < MAX_POINTS; i++) {
                stadium_points[n][0] = x, stadium_points[n][1] = z, n++;
                x += cosf(heading) * leg.straight / steps, z += sinf(heading) * leg.straight / steps;
            }
            continue;
        }
        float side = leg.turn > 0 ? 1.0f : -1.0f;
        float cx = x - sinf(heading) * leg.radius * side, cz = z + cosf(heading) * leg.radius * side;
        int steps = (int)lrintf(fabsf(leg.turn) / (PI / 12));
        for (int i = 0; i < steps && n < MAX_POINTS; i++) {
            stadium_points[n][0] = x, stadium_points[n][1] = z, n++;
            heading += leg.turn / steps;
            x = cx + sinf(heading) * leg.radius * side, z = cz - cosf(heading) * leg.radius * side;
        }
    }
    if (hypotf(x - stadium_points[0][0], z - stadium_points[0][1]) > 1)
        fprintf(stderr, "mkdata: stadium legs do not close (%.1f, %.1f)\n", x, z);
    return n;
}

// Arc positions from the gate (40 ft into the start straight).  The lanes:
// start straight 0-220, first turn 220-291, rhythm lane 291-521, turn
// 521-591, whoops lane 591-861, the +x end 861-1054, the far lane
// 1054-1354, the way back 1354-1457 (the lap).  Jumps are sized for the
// speeds a rider carries out of a turn (25-45 ft/s): faces of 10-12 ft
// with lips of 14-17 degrees, gaps a rider at 35 ft/s clears and one at
// 15 ft/s rolls through (robot novices stalled and fell in doubles of 3 ft
// with 18 ft gaps, and in a second double close behind the first).
static const MkFeature stadium_features[] = {
    // Rhythm one, out of the first turn: three rollers (doubled or tripled
    // at speed), a triple over a table, two rollers.
    {MK_ROLLERS, 315, 2.5f, 24, 0, 0, 0, 3},
    {MK_TABLETOP, 400, 3.0f, 11, 24, 11, 0, 0},
    {MK_ROLLERS, 462, 2.0f, 20, 0, 0, 0, 2},
    // Whoops, then the triple over a tabletop.
    {MK_WHOOPS, 620, 0.8f, 15, 0, 0, 0, 6},
    {MK_TABLETOP, 740, 3.5f, 13, 30, 14, 0, 0},
    // Rhythm two: a double, two rollers to double, a tabletop; then the
    // finish-line jump.
    {MK_DOUBLE, 1078, 2.5f, 10, 14, 10, 0, 0},
    {MK_ROLLERS, 1128, 2.5f, 22, 0, 0, 0, 2},
    {MK_TABLETOP, 1182, 3.0f, 12, 18, 12, 0, 0},
    {MK_TABLETOP, 1262, 3.0f, 12, 22, 12, 0, 0},
};

// The turns are packed hard; the lanes are loose dirt.
static const MkSurfaceSection stadium_surfaces[] = {
    {210, 300, MK_HARDPACK}, {512, 600, MK_HARDPACK}, {852, 902, MK_HARDPACK},
    {1014, 1064, MK_HARDPACK}, {1345, 1465, MK_HARDPACK},
};

static const MkTileSet stadium_tiles = {
    3, {MK_DIRT, MK_HARDPACK, MK_STANDS}, 2, {{MK_DIRT, MK_HARDPACK}, {MK_HARDPACK, MK_STANDS}}, MK_HARDPACK,
};

// The floodlights stand in for the sun: high, from the side of the main
// stand, so jump faces and berms are modelled by light and shade.
static const float stadium_light[3] = {0.32f, 0.88f, 0.36f};

static const MkVenue stadium = {
    "stadium", "Korvax Supercross Stadium",
    stadium_points, 0,
    stadium_features, COUNT(stadium_features),
    stadium_surfaces, COUNT(stadium_surfaces),
    nullptr, 0,
    stadium_ground,
    7, 2.0f,          // 257 x 257 samples 2 ft apart
    13.5f, 20, 5,     // half-width, start area, shoulder
    {-25, -10}, {60, 120},
    {-200, -150}, {200, 250}, 20,
    40, 12, 3.0f,     // the gate 40 ft into the straight, 12 positions
    16, 120, 175,     // checkpoints; the last is the finish, just past the finish jump
    100, 4.5f,        // berms up to 4.5 ft
    100,
    16, 22,           // cameras on cranes beside the track
    MK_DIRT,
    &stadium_tiles,
    stadium_light,
};

// ---------------------------------------------------------------------------
// Art of its own: the dusk sky, the light tower and the banners.

static void dusk_colour(const float d[3], float rgb[3]) {
    float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float y = d[1] / len;
    float e = clampf(asinf(clampf(y, -1, 1)) / 1.5707963f, -1, 1);
    float t = powf(clampf(e, 0, 1), 0.45f);
    // Orange at the horizon, through violet, to deep blue overhead.
    static const float band[3][3] = {{0.98f, 0.56f, 0.30f}, {0.42f, 0.26f, 0.46f}, {0.05f, 0.07f, 0.20f}};
    int lo = t < 0.5f ? 0 : 1;
    float f = t < 0.5f ? t * 2 : (t - 0.5f) * 2;
    for (int k = 0; k < 3; k++) rgb[k] = band[lo][k] + (band[lo + 1][k] - band[lo][k]) * f;
    if (e < 0)
        for (int k = 0; k < 3; k++) rgb[k] = rgb[k] * 0.5f;
    // The last light of the sun in the west (-x), and a few stars high up.
    float w = fmaxf(0, -d[0] / len);
    float glow = powf(w, 6) * (1 - t) * 0.35f;
    rgb[0] += glow, rgb[1] += glow * 0.5f;
    if (y > 0.3f) {
        float px = d[0] / y * 40, pz = d[2] / y * 40;
        int sx = (int)floorf(px), sz = (int)floorf(pz);
        if (mk_hash_unit(sx, sz, 900) < 0.05f) {
            float fx = px - sx - 0.5f, fz = pz - sz - 0.5f;
            float star = clampf(1 - sqrtf(fx * fx + fz * fz) * 5, 0, 1) * (y - 0.3f) * 1.4f;
            for (int k = 0; k < 3; k++) rgb[k] += star;
        }
    }
    for (int k = 0; k < 3; k++) rgb[k] = clampf(rgb[k], 0, 1);
}

// A floodlight tower, 54 ft: four legs tapering from 8 to 3 ft apart with
// cross braces, topped by a bank of 4 x 3 lamps 18 ft wide facing +z.
// Texture: left half steel, right half the lamp bank.
static bool build_light_tower(const char* folder) {
    MkMesh m;
    mk_mesh_init(&m, 24, 0.2f, 0.6f, 0.6f, 0.6f);
    const MkRect steel = {0.02f, 0.02f, 0.48f, 0.98f}, lamps = {0.52f, 0.02f, 0.98f, 0.98f};
    const float top = 48;
    for (int leg = 0; leg < 4; leg++) {
        float sx = leg & 1 ? 1.0f : -1.0f, sz = leg & 2 ? 1.0f : -1.0f;
        const float a[3] = {sx * 4, 0, sz * 4}, b[3] = {sx * 1.5f, top, sz * 1.5f};
        mk_tube(&m, a, b, 0.35f, 0.25f, 6, &steel, false);
    }
    // Braces: one ring every 8 ft on each face, crossing.
    for (float y = 0; y < top - 4; y += 8) {
        float w0 = 4 - 2.5f * y / top, w1 = 4 - 2.5f * (y + 8) / top;
        for (int f = 0; f < 4; f++) {
            float c = cosf(f * PI / 2), s = sinf(f * PI / 2);
            auto at = [&](float u, float yy, float w, float out[3]) {  // u in -1..1 across the face
                out[0] = c * w - s * u * w, out[1] = yy, out[2] = s * w + c * u * w;
            };
            float p0[3], p1[3];
            at(-1, y, w0, p0), at(1, y + 8, w1, p1);
            mk_tube(&m, p0, p1, 0.12f, 0.12f, 4, &steel, false);
        }
    }
    // The lamp bank and its frame, leaning down towards the floor.
    const float lo[3] = {-9, top - 1, -1.2f}, hi[3] = {9, top + 11, -0.4f};
    mk_box(&m, lo, hi, &steel);
    const float fa[3] = {-9, top + 11, -0.35f}, fb[3] = {9, top + 11, -0.35f}, fc[3] = {9, top - 1, 0.4f},
                fd[3] = {-9, top - 1, 0.4f};
    mk_quad(&m, fa, fb, fc, fd, &lamps);
    char path[1024];
    bool ok = mk_write_km(mk_path(path, folder, "lighttower.km"), &m, 1, 0);
    mk_mesh_free(&m);
    if (!ok) return false;

    const int w = 256, h = 128;
    MkCanvas c = mk_canvas(w, h, 0.55f, 0.56f, 0.58f, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            if (x < w / 2) {  // galvanised steel, streaked
                float k = 0.9f + 0.15f * mk_fractal(x / 3.0f, y / 20.0f, 910, 2, 0.5f, 0);
                p[0] *= k, p[1] *= k, p[2] *= k;
                continue;
            }
            // Lamps: 4 x 3 round lenses glowing warm white on a dark frame.
            float u = (x - w / 2 + 0.5f) / (w / 2) * 4, v = (y + 0.5f) / h * 3;
            float fu = u - floorf(u) - 0.5f, fv = v - floorf(v) - 0.5f;
            float r = sqrtf(fu * fu + fv * fv);
            float lens = clampf((0.42f - r) * 30, 0, 1), hot = clampf((0.25f - r) * 8, 0, 1);
            p[0] = 0.12f + lens * (0.85f + 0.15f * hot);
            p[1] = 0.12f + lens * (0.82f + 0.16f * hot);
            p[2] = 0.13f + lens * (0.70f + 0.28f * hot);
        }
    ok = mk_canvas_save(&c, mk_path(path, folder, "lighttower.png"), 3);
    mk_canvas_free(&c);
    return ok;
}

static bool build_stadium_art(const char* stage, const char* folder) {
    static const char* const faces[6] = {"stadium/sky-n.ppm", "stadium/sky-e.ppm", "stadium/sky-s.ppm",
                                         "stadium/sky-w.ppm", "stadium/sky-u.ppm", "stadium/sky-env.ppm"};
    return mk_write_sky(stage, faces, dusk_colour) && build_light_tower(folder) &&
           mk_write_banner_texture(stage, "stadium/banner-supercross.png", "SUPERCROSS", 0.75f, 0.08f, 0.10f) &&
           mk_write_banner_texture(stage, "stadium/banner-night.png", "KORVAX SX", 0.05f, 0.05f, 0.08f) &&
           mk_write_banner_texture(stage, "stadium/banner-energy.png", "FULL GAS", 0.95f, 0.55f, 0.05f);
}

// ---------------------------------------------------------------------------
// Lighting, scenery and the crowd.

struct Tower {
    float x, z, heading, lamp_y;
    float face_x, face_z;  // towards the floor
};
enum { TOWERS = 8 };

static void place_towers(Tower* towers) {
    for (int i = 0; i < TOWERS; i++) {
        float x, z, fx, fz;
        around_floor((i + 0.5f) / TOWERS, 52, &x, &z, &fx, &fz);
        towers[i].x = x, towers[i].z = z;
        towers[i].heading = atan2f(fx, fz);  // the lamps (+z of the model) face the floor
        towers[i].face_x = fx, towers[i].face_z = fz;
        towers[i].lamp_y = stadium_ground(x, z) + 53;
    }
}

static bool write_stadium_lighting(const char* folder, const Tower* towers) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "lighting"));
    if (!f) return false;
    fprintf(f,
            "sun_vector [ %.2f %.2f %.2f ]\n"
            "sun_color [ 1.0 0.98 0.92 ]\n"
            "ambient [ 0.40 0.40 0.50 ]\n"
            "global_ambient [ 0.22 0.22 0.26 ]\n",
            stadium_light[0], stadium_light[1], stadium_light[2]);
    static const char* const keys[6] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u", "sky_env"};
    static const char* const names[6] = {"n", "e", "s", "w", "u", "env"};
    for (int k = 0; k < 6; k++) fprintf(f, "%s @stadium/sky-%s.ppm\n", keys[k], names[k]);
    // Each lamp bank glares when the camera looks into it.
    for (int i = 0; i < TOWERS; i++)
        fprintf(f,
                "flare_element [ 1 0 ] [ 1 0.96 0.85 ] 0.35 @scenery/flare-glow.png\n"
                "flare_element [ 0.5 0 ] [ 0.6 0.7 1 ] 0.08 @scenery/flare-hex.png\n"
                "flare_point [ %.1f %.1f %.1f ]\n",
                towers[i].x, towers[i].lamp_y, towers[i].z);
    return fclose(f) == 0;
}

// How far a point lies outside the track's every lane and shoulder (ft).
static float track_clearance(const MkCircuit* c, float x, float z, int skip_from, int skip_to) {
    const MkCentreline* l = &c->line;
    float best = 1e9f;
    for (int k = 0; k < l->n; k += 2) {
        if (skip_from >= 0) {
            int d = mk_wrap_index(k - skip_from, l->n);
            if (d <= mk_wrap_index(skip_to - skip_from, l->n)) continue;
        }
        best = fminf(best, hypotf(l->x[k] - x, l->z[k] - z) - c->half_width[k] - c->venue->shoulder);
    }
    return best;
}

static bool write_stadium_scenery(const char* folder, const MkCircuitBuild* b, const Tower* towers) {
    const MkCircuit* c = &b->circuit;
    const MkCentreline* l = &c->line;
    char path[1024];
    FILE* st = mk_create(mk_path(path, folder, "statues"));
    if (!st) return false;
    // Tuff blocks end to end along both edges of every lane, on the floor
    // just past the shoulder, wherever another lane's shoulder is not.
    QzArray<float> placed;  // x, z pairs
    int every = (int)lrintf(6.5f / l->ds);
    int near_arc = (int)lrintf(40 / l->ds);
    for (int k = 0; k < l->n; k += every)
        for (int side = -1; side <= 1; side += 2) {
            float off = c->half_width[k] + c->venue->shoulder + 1.5f;
            float x = l->x[k] - l->tz[k] * off * side, z = l->z[k] + l->tx[k] * off * side;
            if (track_clearance(c, x, z, mk_wrap_index(k - near_arc, l->n), mk_wrap_index(k + near_arc, l->n)) < 1.5f)
                continue;
            bool crowded = false;
            for (int i = 0; i + 1 < placed.count && !crowded; i += 2)
                crowded = hypotf(placed.items[i] - x, placed.items[i + 1] - z) < 5;
            if (crowded) continue;
            *qz_array_push(&placed) = x;
            *qz_array_push(&placed) = z;
            fprintf(st, "[%f %f %f] %f @scenery/tuffblock.km @scenery/tuffblock.png @scenery/tuffblock.shp\n", x, 0.0, z,
                    atan2f(-l->tz[k], l->tx[k]));
        }
    qz_array_free(&placed);
    // Light towers on the rim, standing upright on the raked stands (a
    // heading 4 pi below its own keeps a statue from tilting with the ground).
    for (int i = 0; i < TOWERS; i++)
        fprintf(st, "[%f %f %f] %f @stadium/lighttower.km @stadium/lighttower.png null\n", towers[i].x, 0.0,
                towers[i].z, towers[i].heading - 4 * PI);
    // Banners along the foot of the wall, facing the floor.
    static const char* const banners[3] = {"@stadium/banner-supercross.png", "@stadium/banner-night.png",
                                           "@stadium/banner-energy.png"};
    const int count = 40;
    for (int i = 0; i < count; i++) {
        float x, z, fx, fz;
        around_floor((i + 0.25f) / count, -2.5f, &x, &z, &fx, &fz);
        if (track_clearance(c, x, z, -1, -1) < 1) continue;
        // The banner's picture faces its +z.
        fprintf(st, "[%f %f %f] %f @scenery/banner.km %s null\n", x, 0.0, z, atan2f(fx, fz), banners[i % 3]);
    }
    bool ok = fclose(st) == 0;

    // The crowd: rows of spectators up the stands, thinning towards the top.
    FILE* bb = mk_create(mk_path(path, folder, "billboards"));
    if (!bb) return false;
    for (int row = 0; row < 7; row++) {
        float d = 8 + row * 6.0f;
        int across = 52 - row * 3;
        for (int i = 0; i < across; i++) {
            if (mk_hash_unit(i, row, 920) < 0.08f * row) continue;  // empty blocks of seats higher up
            float x, z, fx, fz;
            around_floor((i + 0.5f * (row & 1)) / across, d, &x, &z, &fx, &fz);
            if (x < 4 || z < 4 || x > 508 || z > 508) continue;
            fprintf(bb, "[%f %f %f] %f %f @scenery/crowd.png\n", x, 0.0, z, 5.6, 4.0);
        }
    }
    return fclose(bb) == 0 && ok;
}

bool build_stadium(const char* stage) {
    MkVenue v = stadium;
    v.point_count = lay_out_points();
    MkCircuitBuild b;
    if (!mk_circuit_begin(stage, &v, &b)) return false;
    // The stands are concrete and seats wherever the ground rises off the floor.
    int side = 1 << b.grid.level, corners = side + 1;
    for (int j = 0; j < corners; j++)
        for (int i = 0; i < corners; i++)
            if (stadium_ground(2 * i * b.grid.cell, 2 * j * b.grid.cell) > 0.5f) b.corners[j * corners + i] = MK_STANDS;
    Tower towers[TOWERS];
    place_towers(towers);
    static const float map_ground[4] = {0.30f, 0.30f, 0.34f, 0.55f};
    const char* folder = b.folder;
    bool ok = build_stadium_art(stage, folder) && write_stadium_lighting(folder, towers) &&
              mk_circuit_write(stage, &b, map_ground, 11) && write_stadium_scenery(folder, &b, towers);
    float* surface_height = (float*)qz_malloc(sizeof(float) * (size_t)b.circuit.line.n);
    const MkTrackLine line = mk_circuit_track_line(&b.circuit, &b.grid, surface_height);
    // The glows hang just in front of the lamp banks, where no part of the
    // tower hides them.
    float lamps[TOWERS][3];
    for (int i = 0; i < TOWERS; i++)
        lamps[i][0] = towers[i].x + towers[i].face_x * 4,
        lamps[i][1] = towers[i].lamp_y - stadium_ground(towers[i].x, towers[i].z),
        lamps[i][2] = towers[i].z + towers[i].face_z * 4;
    ok = ok && write_stadium_scripts(folder, lamps, TOWERS) && write_track_wear(folder, &line) &&
         write_line_flaggers(folder, &line, b.checkpoint_samples, v.checkpoints);
    printf("mkdata: stadium lap %.0f ft\n", b.circuit.line.length);
    qz_free(surface_height);
    mk_circuit_end(&b);
    return ok;
}
