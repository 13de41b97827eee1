// "sandtrack": a sand circuit in the dunes behind a beach.
//
// The ground is a field of dunes whose ridges run across the sea wind,
// falling to a beach and the shallow sea along the south (+z) edge.  The
// track is deep sand: low grip, high rolling resistance, ruts that dig deep
// and stay (with erosion on, braking bumps and whoops grow where riders
// brake and drive hard).  Long sweeping turns link a sand-whoop section,
// rollers over the dune crests, a tabletop and a double; pines stand in
// groves inland, fences and the crowd line the start straight, and flags
// fly on the dunes (frills.js sets them flapping in the wind).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/circuit.h"

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
static float smoothstep(float a, float b, float x) {
    float t = clampf((x - a) / (b - a), 0, 1);
    return t * t * (3 - 2 * t);
}

static const float SEA_LEVEL = -6;
static const float BEACH_FROM = 790, BEACH_TO = 900;  // z where the dunes give way to the beach, and the sea

// Dune ridges across the wind (which blows from the sea, along -z), a broad
// swell, small ripples; flattened into the beach towards the sea.
static float sand_ground(float x, float z) {
    float ridge = 1 - fabsf(mk_fractal(x / 260, z / 110, 3031, 3, 0.5f, 0));
    float dunes = 12 * ridge * ridge + 7 * mk_fractal(x / 320, z / 320, 3032, 3, 0.5f, 0);
    float ripple = 0.8f * mk_fractal(x / 40, z / 25, 3033, 2, 0.5f, 0);
    float inland = 1 - smoothstep(BEACH_FROM - 60, BEACH_TO - 40, z);
    float h = (dunes + ripple) * inland - 8 * smoothstep(BEACH_FROM, BEACH_TO, z);
    return fmaxf(h, SEA_LEVEL);
}

// Control points: the start straight runs along +x near the north edge, the
// circuit sweeps down to the beach dunes and back in long bends.
static const float sand_points[][2] = {
    {250, 150}, {430, 140}, {600, 150}, {740, 200}, {830, 290}, {840, 400}, {770, 480},
    {650, 500}, {530, 470}, {420, 430}, {320, 450}, {270, 540}, {300, 640}, {400, 700},
    {540, 700}, {660, 660}, {780, 650}, {860, 700}, {840, 770}, {720, 790}, {560, 780},
    {400, 790}, {250, 770}, {150, 690}, {120, 560}, {130, 420}, {150, 290}, {180, 190},
};

// Arc positions from the gate.  Sand swallows speed, so the jumps are
// modest, and the whoops are long and low: skimmed in a high gear, or
// ploughed through.
static const MkFeature sand_features[] = {
    {MK_ROLLERS, 560, 2.5f, 40, 0, 0, 0, 3},
    {MK_TABLETOP, 900, 4.0f, 22, 24, 20, 0, 0},
    {MK_WHOOPS, 1330, 1.2f, 16, 0, 0, 0, 9},
    {MK_DOUBLE, 1750, 4.5f, 24, 22, 24, 0, 0},
    {MK_ROLLERS, 2250, 2.0f, 36, 0, 0, 0, 4},
    {MK_TABLETOP, 2650, 3.5f, 20, 22, 20, 0, 0},
};

static const MkTileSet sand_tiles = {
    3, {MK_SAND, MK_DUNE, MK_SEA}, 2, {{MK_SAND, MK_DUNE}, {MK_DUNE, MK_SEA}}, MK_DUNE,
};

// The same afternoon sun as the default sky's.
static const float sand_sun[3] = {0.70f, 0.52f, 0.40f};

static const MkVenue sandtrack = {
    "sandtrack", "Dune Sand Track",
    sand_points, COUNT(sand_points),
    sand_features, COUNT(sand_features),
    nullptr, 0,
    nullptr, 0,
    sand_ground,
    8, 2.0f,
    15, 40, 18,       // sand tracks run wide: riders pick their own ruts
    {-150, -100}, {120, 240},
    {-220, -130}, {260, 360}, 50,
    60, 22, 3.2f,
    26, 150, 100,
    200, 5,           // berms pushed up by riders, not built
    220,
    24, 16,
    MK_SAND,
    &sand_tiles,
    sand_sun,
};

// Pines grow inland, and stand back from the track so the open sand around
// it stays open to the track cameras.
static const MkCentreline* sand_line;
static bool pine_ground(float x, float z) {
    if (z >= BEACH_FROM - 40 || sand_ground(x, z) <= 1) return false;
    for (int k = 0; k < sand_line->n; k += 4)
        if (hypotf(sand_line->x[k] - x, sand_line->z[k] - z) < 70) return false;
    return true;
}

// A flag on a pole, 64 x 128 with alpha: the cloth in the top third.
static bool write_flag(const char* folder, const char* name, const float cloth[3], const float stripe[3]) {
    const int w = 64, h = 128;
    MkCanvas c = mk_canvas(w, h, 0, 0, 0, 0);
    mk_fill_segment(&c, 6, 4, 6, (float)h, 1.6f, 0.75f, 0.75f, 0.72f, 1);
    for (int y = 6; y < 48; y++)
        for (int x = 8; x < w - 2; x++) {
            // The cloth ripples: its edges wave and folds shade it.
            float u = (x - 8) / (float)(w - 10);
            float wave = sinf(u * 9 + y * 0.05f) * 3 * u;
            if (y < 6 + wave + 2 * u || y > 46 + wave - 2 * u) continue;
            float fold = 0.8f + 0.2f * cosf(u * 9);
            const float* col = (y - wave) > 22 && (y - wave) < 30 ? stripe : cloth;
            mk_blend(&c, x, y, col[0] * fold, col[1] * fold, col[2] * fold, 1);
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, folder, name), 4);
    mk_canvas_free(&c);
    return ok;
}

static bool build_sand_art(const char* stage, const char* folder) {
    static const float colours[4][2][3] = {
        {{0.85f, 0.10f, 0.10f}, {0.95f, 0.95f, 0.95f}},
        {{0.10f, 0.25f, 0.75f}, {0.95f, 0.85f, 0.10f}},
        {{0.95f, 0.55f, 0.05f}, {0.10f, 0.10f, 0.12f}},
        {{0.10f, 0.60f, 0.30f}, {0.95f, 0.95f, 0.95f}},
    };
    bool ok = mk_write_banner_texture(stage, "sandtrack/banner-dunes.png", "DUNE SAND", 0.85f, 0.55f, 0.12f) &&
              mk_write_banner_texture(stage, "sandtrack/banner-beach.png", "BEACH CROSS", 0.05f, 0.45f, 0.60f);
    for (int i = 0; i < 4 && ok; i++) {
        char name[64];
        snprintf(name, sizeof name, "flag-%d.png", i);
        ok = write_flag(folder, name, colours[i][0], colours[i][1]);
    }
    return ok;
}

static bool write_sand_lighting(const char* folder) {
    char path[1024];
    return mk_write_text(mk_path(path, folder, "lighting"),
                         "sun_vector [ %.2f %.2f %.2f ]\n"
                         "sun_color [ 1.10 1.04 0.92 ]\n"
                         "ambient [ 0.48 0.50 0.55 ]\n"
                         "global_ambient [ 0.22 0.22 0.22 ]\n",
                         sand_sun[0], sand_sun[1], sand_sun[2]);
}

// Flags on the dune crests beside the track: where the ground stands above
// the track nearby, clear of the shoulders.  Appended to the billboards;
// frills.js finds them by their pictures.
static bool write_flags(const char* folder, const MkCircuitBuild* b) {
    const MkCircuit* c = &b->circuit;
    const MkCentreline* l = &c->line;
    char path[1024];
    FILE* f = fopen(mk_path(path, folder, "billboards"), "a");
    if (!f) return false;
    int every = (int)lrintf(90 / l->ds), flags = 0;
    for (int k = 0; k < l->n; k += every) {
        float side = (k / every) % 2 ? 1.0f : -1.0f;
        float off = c->half_width[k] + c->venue->shoulder + 6;
        float x = l->x[k] - l->tz[k] * off * side, z = l->z[k] + l->tx[k] * off * side;
        if (x < 16 || z < 16 || x > b->grid.width - 16 || z > BEACH_FROM) continue;
        bool clear = true;
        for (int m = 0; m < l->n && clear; m += 3)
            clear = hypotf(l->x[m] - x, l->z[m] - z) >= c->half_width[m] + c->venue->shoulder + 3;
        if (!clear) continue;
        fprintf(f, "[%f %f %f] %f %f @sandtrack/flag-%d.png\n", x, 0.0, z, 16.0, 0.5, flags++ % 4);
    }
    return fclose(f) == 0;
}

bool build_sandtrack(const char* stage) {
    MkCircuitBuild b;
    if (!mk_circuit_begin(stage, &sandtrack, &b)) return false;
    // The sea wherever the ground lies at sea level.
    int side = 1 << b.grid.level, corners = side + 1;
    for (int j = 0; j < corners; j++)
        for (int i = 0; i < corners; i++)
            if (b.grid.h[(size_t)(2 * j) * b.grid.size + 2 * i] < SEA_LEVEL - b.circuit.level + 0.5f)
                b.corners[j * corners + i] = MK_SEA;
    sand_line = &b.circuit.line;
    static const MkGroves groves = {500, 0.0f, 0.85f, pine_ground};
    static const float map_ground[4] = {0.85f, 0.78f, 0.58f, 0.4f};
    const char* folder = b.folder;
    bool ok = build_sand_art(stage, folder) && write_sand_lighting(folder) &&
              mk_circuit_write(stage, &b, map_ground, 13) && mk_write_groves(folder, &b.grid, &b.near, &groves) &&
              write_flags(folder, &b);
    float* surface_height = (float*)qz_malloc(sizeof(float) * (size_t)b.circuit.line.n);
    MkTrackLine line = mk_circuit_track_line(&b.circuit, &b.grid, surface_height);
    line.banners[0] = "@sandtrack/banner-dunes.png";
    line.banners[1] = "@sandtrack/banner-beach.png";
    ok = ok && write_sandtrack_scripts(folder, b.grid.width / 2, BEACH_TO + 20) && write_trackside(folder, &line) && write_track_wear(folder, &line) &&
         write_line_flaggers(folder, &line, b.checkpoint_samples, sandtrack.checkpoints);
    printf("mkdata: sand track lap %.0f ft\n", b.circuit.line.length);
    qz_free(surface_height);
    mk_circuit_end(&b);
    return ok;
}
