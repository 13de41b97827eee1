#pragma once
// Statues: placed models on the track, some of them solid.  The list holds,
// in this order, the start-gate pieces, the statues of the track's `statues`
// file, then statues the track script adds.  Indices stay stable until the
// track is released.  The list is owned here; the scenery code draws and
// collides with it, the gate loader adds the gate pieces.
//
// Models, textures and collision shapes are named here and resolved by their
// owners (models, texture manager, bike shape cache); until those handles are
// attached a statue is known by its names and pose only.
#include "core/alloc.h"

enum {
    STATUE_GRID = 8,           // 8 x 8 lists over the central 3/4 of the terrain
    STATUE_NAME_CHARS = 1024,
    STATUE_MAX_BONES = 32,
    // A pose: per bone a rest centre (3), a centre (3) and a rotation (9).
    STATUE_POSE_REST = 0,
    STATUE_POSE_CENTRES = 3 * STATUE_MAX_BONES,
    STATUE_POSE_ROTATIONS = 6 * STATUE_MAX_BONES,
    STATUE_POSE_FLOATS = 15 * STATUE_MAX_BONES
};

struct Statue {
    char* model_name;          // qz_strdup'd, nullptr = none
    char* texture_name;
    char* shape_name;
    int model;                 // model handle, 0 = none (attached by the model code)
    int texture, normal_map, spec_map;  // texture ids, 0 = none
    const void* shape;         // collision shape, nullptr = not solid
    float shape_radius;        // bounding radius of the shape, for the grid
    float x, y, z;             // y is ground height + height
    float height;              // above ground, as given
    float heading;             // radians; >= 3.25 faces the eye, <= -2pi stands upright
    float rotation[9];         // local axes as columns: [row * 3 + column]
    float face_distance;       // 2^heading when heading >= 3.25, else 0
    int touched_tic;           // last tic a bike touched the shape
    int bone_count;            // 0, or 1..32 once a script posed it
    float* pose;               // with bones: STATUE_POSE_FLOATS (rest centres,
                               // centres, rotations), qz_malloc'd
    bool scripted;             // added by the track script, which adds it again at every load
};

struct StatueList {
    QzArray<Statue> statues;
    int first_file_statue;     // index of the first statue of the `statues` file
    bool file_partial;         // that file stopped at an entry that did not parse
    QzArray<int> grid[STATUE_GRID][STATUE_GRID];  // [z cell][x cell], ascending
};

extern StatueList track_statues;

// Appends a statue at (x, ground + height, z) with the given heading and
// names (nullptr or "null" = none); returns its index.
int create_statue(float x, float height, float z, float heading, const char* model,
                  const char* texture, const char* shape);
// Recomputes y and the rotation from x, z, height and heading.
void place_statue(int index);
// Turns a placed statue about its own horizontal x axis by angle radians
// (the start-gate pieces swing about that hinge).
void tilt_statue(int index, float angle);
// Reads "[ x height z ] heading model texture shape" entries from the named
// file until one does not parse; returns the number added.  A missing file
// adds nothing.
int load_statues(const char* name);
// Saves the statues from the first file statue on as "@" + folder +
// "/statues", the lines the loader reads, "null" for a missing name; whole
// or not at all.  Statues the track script added are left out: the script
// adds them again at the next load, and saving them would double them.  Refused (said on screen) when the
// file was not read whole, since the save would drop what was not read.
bool write_statues(const char* folder);
// The grid cell (0..7) of a coordinate on a terrain of the given width.
int statue_grid_cell(float c, float width);
// Lists every solid statue in the cells its bounding circle covers.
void build_statue_grid(float width);
// Releases every statue and the grid.
void free_statues();
