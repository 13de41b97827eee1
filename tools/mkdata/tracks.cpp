// The default tracks.
//
// "rabbithill" is an outdoor motocross circuit over a hill, built by the
// circuit builder (circuit.h) from the venue record below: the line's
// height profile follows the smoothed natural ground, features are laid
// along its arc, corners are banked into berms (or tilted off-camber).
//
// "flatland" is a small flat loop for tests and physics measurements.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/circuit.h"


static const float sun_vector[3] = {0.70f, 0.52f, 0.40f};

static bool write_lighting(const char* folder) {
    char path[1024];
    return mk_write_text(mk_path(path, folder, "lighting"),
                         "sun_vector [ %.2f %.2f %.2f ]\n"
                         "sun_color [ 1.05 1.0 0.92 ]\n"
                         "ambient [ 0.42 0.45 0.52 ]\n"
                         "global_ambient [ 0.2 0.2 0.2 ]\n",
                         sun_vector[0], sun_vector[1], sun_vector[2]);
}

// ---------------------------------------------------------------------------
// Rabbit Hill

// Control points of the centre line, in feet; the start straight runs along
// +x near the top edge of the map.
static const float rabbithill_points[][2] = {
    {300, 150}, {470, 150}, {620, 158}, {715, 190}, {735, 262}, {680, 305}, {560, 315}, {420, 320},
    {330, 350}, {270, 420}, {250, 530}, {270, 640}, {335, 720}, {440, 725}, {530, 660}, {585, 560},
    {650, 460}, {760, 410}, {860, 450}, {890, 560}, {870, 680}, {800, 780}, {690, 850}, {540, 880},
    {390, 880}, {250, 860}, {160, 790}, {125, 680}, {130, 520}, {140, 380}, {150, 260}, {190, 170},
};


// The natural ground: a broad hill in the middle ("the rabbit hill"), a
// lower rise in the south-east, and gentle noise.
static float rabbithill_ground(float x, float z) {
    float dx = x - 520, dz = z - 560;
    float hill = 42 * expf(-(dx * dx + dz * dz) / (2 * 150.0f * 150.0f));
    float ex = x - 860, ez = z - 860;
    float rise2 = 16 * expf(-(ex * ex + ez * ez) / (2 * 140.0f * 140.0f));
    float roll = 7 * mk_fractal(x / 260, z / 260, 2024, 4, 0.5f, 0);
    float small = 1.2f * mk_fractal(x / 45, z / 45, 2025, 3, 0.5f, 0);
    return hill + rise2 + roll + small;
}

// Every jump sits on a straight and is sized for a rider holding about 30
// mph over it.  Its face is long enough that the rounded foot bends the bike
// up on a radius of about 35 ft (some 2.5 g at 30 mph, which the suspension
// takes without bottoming), and its lip (slope h / (0.8 face), 12 to 16
// degrees) throws a rider at 30 mph onto the upper part of the landing;
// slower riders land on the table, or case a double's landing crest rather
// than fall short of it.
static const MkFeature rabbithill_features[] = {
    // Out of the first hairpin, on the straight: a small tabletop, then
    // rollers.
    {MK_TABLETOP, 560, 3.0f, 18, 20, 18, 0, 0},
    {MK_ROLLERS, 680, 2.5f, 34, 0, 0, 0, 3},
    // Down the west side: a double.
    {MK_DOUBLE, 975, 5.0f, 23, 22, 24, 0, 0},
    // Climbing the hill, once out of the bend: a step-up onto the shoulder,
    // its deck half a foot above the lip, so a rider slowed by the climb
    // still makes it.
    {MK_STEP_UP, 1415, 3.0f, 17, 8, 20, 3.5f, 0},
    // The whoops on the far side of the hill: low and long enough to skim.
    {MK_WHOOPS, 1570, 1.0f, 18, 0, 0, 0, 6},
    // East loop: the big tabletop.
    {MK_TABLETOP, 2050, 6.0f, 26, 28, 24, 0, 0},
    // Back straight along the south edge: a big double and a medium tabletop.
    {MK_DOUBLE, 2610, 6.0f, 26, 25, 26, 0, 0},
    {MK_TABLETOP, 2760, 4.5f, 22, 25, 22, 0, 0},
    // Up the west edge towards the finish: rollers into the last corner.
    {MK_ROLLERS, 3400, 2.0f, 30, 0, 0, 0, 4},
};

static const MkSurfaceSection rabbithill_surfaces[] = {
    {-200, 330, MK_HARDPACK},   // the start straight and first turn are packed hard
    {1250, 1600, MK_LOAM},      // the hill climb is soft
    {2450, 2600, MK_LOAM},
    {3300, 3500, MK_HARDPACK},
};

static const MkOffCamber rabbithill_off_camber[] = {
    {1600, 1640, 2.0f},  // over the top of the hill
    {2380, 2450, 2.5f},  // south-east corner drops away
};

static const MkGroves rabbithill_groves = {300, 0.18f, 0.6f, nullptr};

static const MkTileSet rabbithill_tiles = {
    4, {MK_DIRT, MK_HARDPACK, MK_LOAM, MK_GRASS}, 6,
    {{MK_DIRT, MK_HARDPACK}, {MK_DIRT, MK_LOAM}, {MK_DIRT, MK_GRASS}, {MK_HARDPACK, MK_LOAM}, {MK_HARDPACK, MK_GRASS},
     {MK_LOAM, MK_GRASS}},
    MK_GRASS,
};

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

static const MkVenue rabbithill = {
    "rabbithill", "Rabbit Hill",
    rabbithill_points, COUNT(rabbithill_points),
    rabbithill_features, COUNT(rabbithill_features),
    rabbithill_surfaces, COUNT(rabbithill_surfaces),
    rabbithill_off_camber, COUNT(rabbithill_off_camber),
    rabbithill_ground,
    8, 2.0f,          // 513 x 513 samples 2 ft apart
    14, 40, 18,       // half-width, start area half-width (fits the whole gate), shoulder
    {-150, -100}, {120, 240},
    {-220, -130}, {260, 360}, 40,
    60, 22, 3.2f,     // gate 60 ft along, 22 positions 3.2 ft apart
    30, 150, 100,
    260, 6,
    220,
    22, 14,
    MK_DIRT,
    &rabbithill_tiles,
    sun_vector,
};

bool build_rabbithill(const char* stage) {
    MkCircuitBuild b;
    if (!mk_circuit_begin(stage, &rabbithill, &b)) return false;
    const char* folder = b.folder;
    static const float map_ground[4] = {0.2f, 0.35f, 0.15f, 0.35f};
    bool ok = write_lighting(folder) && mk_circuit_write(stage, &b, map_ground, 7) &&
              mk_write_groves(folder, &b.grid, &b.near, &rabbithill_groves);
    float* surface_height = (float*)qz_malloc(sizeof(float) * (size_t)b.circuit.line.n);
    MkTrackLine line = mk_circuit_track_line(&b.circuit, &b.grid, surface_height);
    line.banners[1] = "@scenery/banner-rabbit.png";
    ok = ok && write_trackside(folder, &line) && write_track_wear(folder, &line) &&
         write_line_flaggers(folder, &line, b.checkpoint_samples, rabbithill.checkpoints) &&
         write_track_scripts(folder);
    qz_free(surface_height);
    mk_circuit_end(&b);
    return ok;
}

// ---------------------------------------------------------------------------
// Flatland: 512 ft square, level at height 0, one dirt tile, a gate of ten
// and a loop of eight checkpoints on a circle of 150 ft radius: room for
// straight-line runs at full speed across the middle.

bool build_flatland(const char* stage) {
    char folder[1024], path[1024];
    mk_path(folder, stage, "flatland");
    const int level = 7, side = 1 << level;
    const float cell = 2.0f, width = cell * 2 * side, centre = width / 2, radius = 150;
    // Heights come from terrain.png; min = max = 0 makes every sample 0.
    bool ok = mk_write_text(mk_path(path, folder, "desc"), "Flatland\n") &&
              mk_write_text(mk_path(path, folder, "terrain.hf"), "%d %f %f %f\n", level, cell, 0.0, 0.0);
    int size = 2 * side + 1;
    uint8_t* zeros = (uint8_t*)qz_calloc((size_t)size * size, 1);
    ok = ok && mk_write_png(mk_path(path, folder, "terrain.png"), size, size, 1, zeros);
    qz_free(zeros);
    uint8_t* map = (uint8_t*)qz_calloc((size_t)side * side, 1);
    ok = ok && mk_write_file(mk_path(path, folder, "tilemap"), map, (size_t)side * side);
    qz_free(map);
    if (!ok) return false;
    if (!mk_write_plain_tileinfo(folder, MK_DIRT)) return false;
    ok = write_lighting(folder);

    // The loop runs anticlockwise seen from above (x right, z down the map):
    // the start gate stands on the circle's +z side facing +x, 10 ft past the
    // finish line (the last checkpoint).
    FILE* f = mk_create(mk_path(path, folder, "timing_gates"));
    if (!f) return false;
    fprintf(f, "startinggate:\n");
    for (int p = 0; p < 10; p++)
        fprintf(f, " [%f %f %f] %f\n", centre + 10.0, 0.0, centre + radius + (p - 4.5) * 3.2, mk_heading_for(1, 0));
    fprintf(f, "checkpoints:\n");
    const int count = 8;
    for (int q = 0; q < count; q++) {
        // Checkpoint q sits (q + 1) eighths of the way round from the gate.
        float angle = (float)M_PI / 2 - (q + 1) * 2 * (float)M_PI / count;
        float x = centre + radius * cosf(angle), z = centre + radius * sinf(angle);
        float tx = sinf(angle), tz = -cosf(angle);
        fprintf(f, "20.000000 [%f 0.000000 %f] [%f 0.000000 %f]\n", x, z, tx, tz);
    }
    for (int lap = 0; lap < 2; lap++) {
        fprintf(f, lap ? "normallap:\n" : "firstlap:\n");
        for (int q = 0; q < count; q++) fprintf(f, "%d ", q);
        fprintf(f, "\n");
    }
    if (fclose(f) != 0) return false;
    ok = ok && mk_write_text(mk_path(path, folder, "cameras"), "gate 0 1 2 3 4 5 6 7\naddcamera %f 20 %f\n",
                             centre, centre);
    // The starter walks out of the gate's way to the outside of the loop;
    // the lap board stands outside the finish, marshals outside every other
    // checkpoint.
    MkFlaggerPlan flag = {{centre + 34, centre + radius + 4}, {centre + 34, centre + radius + 30}, 5,
                          {centre - 4, centre + radius + 28}, 0, {}, {}};
    for (int q = 1; q < count; q += 2) {
        float angle = (float)M_PI / 2 - (q + 0.5f) * 2 * (float)M_PI / count;
        flag.marshal[flag.marshal_count][0] = centre + (radius + 28) * cosf(angle);
        flag.marshal[flag.marshal_count][1] = centre + (radius + 28) * sinf(angle);
        flag.marshal_gate[flag.marshal_count++] = q;
    }
    ok = ok && write_flaggers(folder, &flag);

    MkCanvas m = mk_canvas(128, 128, 0.62f, 0.45f, 0.30f, 0.35f);
    float f_map = 128 / width;
    for (int q = 0; q < 64; q++) {
        float a0 = q * 2 * (float)M_PI / 64, a1 = (q + 1) * 2 * (float)M_PI / 64;
        mk_fill_segment(&m, (centre + radius * cosf(a0)) * f_map, (centre + radius * sinf(a0)) * f_map,
                        (centre + radius * cosf(a1)) * f_map, (centre + radius * sinf(a1)) * f_map, 4, 0.62f, 0.45f,
                        0.30f, 1);
    }
    ok = ok && mk_canvas_save(&m, mk_path(path, folder, "map.png"), 4);
    mk_canvas_free(&m);
    return ok;
}
