#pragma once
// Ground decals: pictures painted onto the terrain (start boxes, logos, tyre
// marks), each a rotated rectangle with a colour texture and optional normal
// and specular maps.  The decals live in the heightfield (track/terrain.h);
// the `decals` file of the track folder is read by load_terrain and written
// by save_terrain.
//
// The decal grid: 8 x 8 lists of decal indices over the whole terrain (cell
// side width / 8), each list ascending and without duplicates, so that the
// ground composer looks only at the decals overlapping one tile.
#include "core/alloc.h"

struct DataFile;
struct Heightfield;

enum { DECAL_GRID = 8 };

struct Decal {
    int texture;        // colour texture id
    int normal_map;     // name + "_tnorm.png"/".ppm", 0 when none loads
    int specular_map;   // name + "_tspec.png"/".ppm", 0 when none loads
    float x, z;         // centre on the ground
    float angle;        // radians
    float size;         // width S
    float aspect;       // length L = S * aspect
    float sin_a, cos_a; // of angle, computed once
    char* texture_name; // the name as the file gives it (written back on save)
};

// Appends the decals of a `decals` file (an @-name or path) to hf and
// rebuilds the grid.  Entries are "[ x z ] angle size aspect texture"; reading
// stops at the first incomplete entry, and a decal whose colour texture
// cannot be loaded is dropped.  A missing file adds nothing, silently.
// Returns the number of decals added.
int load_decals(Heightfield* hf, const char* name);
// Writes hf's decals as "[x z] angle size aspect texture" lines; false when
// the file cannot be created.
bool write_decals(const Heightfield* hf, const char* name);
// The same lines into an open file (a save of several track files at once).
void write_decal_lines(const Heightfield* hf, DataFile* f);
// Releases hf's decals (and empties the grid).
void free_decals(Heightfield* hf);

// Appends a decal to hf (the loader and the editor); the index, or -1 when
// the colour texture cannot be loaded.  The grid is not touched.
int add_decal(Heightfield* hf, float x, float z, float angle, float size, float aspect,
              const char* texture);

// The decal's corners on the ground as (x, z): its length runs along
// (cos angle, sin angle) and its width across it.  The picture's columns run
// across (s from 0 at corner 0 to 1 at corner 3, along (sin, -cos)) and its
// rows along (t from 0 at corner 0 to 1 at corner 1), so the corners are
// those of texture coordinates (0, 0), (0, 1), (1, 1), (1, 0).
void decal_corners(const Decal* d, float corners[4][2]);

// The grid of the current heightfield's decals.
void grid_add_decal(int index);
void grid_remove_decal(int index);
void rebuild_decal_grid();
// Hiding the decals (the console's toggledecals): while hidden no square
// has decals under it; each change marks the whole ground dirty, so the
// renderer paints every ground texture again.
void set_decals_hidden(bool hidden);
bool decals_hidden();
// The list of grid cell (cx, cz) (0..7 each): *count indices, ascending.
const int* decal_grid_cell(int cx, int cz, int* count);
// The current heightfield's decals whose bounding box overlaps the square
// [x0, x0 + size] x [z0, z0 + size], gathered from the grid cells under it:
// each once, in index order (the order they are painted in), into out
// (emptied first).
void decals_in_square(float x0, float z0, float size, QzArray<int>* out);
