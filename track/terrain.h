#pragma once
// The heightfield: the ground of the loaded track as a square grid of height
// samples, its files (terrain.hf, terrain.png, shadows.pgm, and the shading
// pictures written on save), the two point queries that physics, robots,
// particles and scripts use, and the dirty-block bookkeeping through which
// changed heights reach the renderer.
//
// Sample (column i, row j) lies at x = i * cell, z = j * cell; heights are
// row-major (index = row * size + column).  Lengths are feet, y is up.
//
// Each grid cell is split into two triangles along a diagonal that alternates
// like a chessboard: a cell with i + j even is split from (i, j) to
// (i + 1, j + 1), a cell with i + j odd from (i + 1, j) to (i, j + 1).  Both
// queries use that surface; outside the grid the edge samples continue flat.
//
// Deformation (track/erosion.h) and the editor write `heights` directly and
// then call mark_dirty with the changed rectangle.
#include <stddef.h>
#include <stdint.h>

struct Tile;   // track/tiles.h
struct Decal;  // track/decals.h

// Heights are uploaded to the renderer in square blocks of this many samples.
enum { TERRAIN_BLOCK = 128 };

// Bits of Heightfield::modified.  Deformation and every editor change store
// all three (7).
enum {
    TERRAIN_MODIFIED = 1,
    TERRAIN_UNSAVED = 2,     // cleared by a save
    TERRAIN_UNCOMMITTED = 4  // changed since the editor's last undo snapshot
};

struct Heightfield {
    int level;             // n, the size exponent from terrain.hf
    int size;              // samples per side: 2^(n+1) + 1
    float width;           // side length: cell * 2^(n+1)
    float cell;            // distance between samples
    float inv_cell;        // 1 / cell
    float tile_cell;       // 2 * cell, the side of one tile-map cell
    float min_height;      // range used to encode heights; edits keep it current
    float max_height;
    float* heights;        // size * size current heights
    float* loaded_heights; // the heights as loaded; deformation limits refer to it
    uint8_t* shadows;      // size * size, 0 = lit, 255 = fully shadowed

    Tile* tiles;           // tile_count surface types (at most 256)
    int tile_count;
    uint8_t* tile_map;     // tile_side * tile_side tile indices, rows along z
    int tile_side;         // 2^n
    int tile_shift;        // n, so that row * tile_side == row << tile_shift

    Decal* decals;         // decal_count ground decals (track/decals.h)
    int decal_count;

    uint32_t* dirty_blocks;  // one bit per 128 x 128 block, block_side^2 bits
    int block_side;          // B = max(1, (size - 1) / 128)
    int resync_cursor;       // next block the renderer's upload scan looks at

    int modified;          // TERRAIN_* bits
    int change_count;      // incremented once per dig, deposit or editor step
    bool server_race;      // set in a server race: local digs leave heights alone

    void* render;          // the terrain renderer's own data (quadtree, textures)
};

// The loaded track's heightfield; nullptr when no track is loaded.  With no
// heightfield the queries answer a flat ground at height 0.
extern Heightfield* heightfield;
// The same, read-only.
const Heightfield* current_heightfield();

// Loads the track in the @-named folder (for example "@rabbithill"):
// terrain.hf (with terrain.png when the file holds no samples), shadows.pgm,
// the tiles and the tile map; makes it the current heightfield, then adds the
// optional decals.  (The renderer's data is not built here yet.)
// Returns 1, or 0 with everything already built released (and no current
// heightfield) after posting the reason.
int load_terrain(const char* folder);

// Releases the current heightfield and everything it holds.
void free_terrain();

// Writes terrain.hf, terrain.png, shading.ppm, shadingx2.ppm, tilemap and,
// when the track has decals, decals into the @-named folder.  Recomputes min_height
// and max_height first.  Returns 1, or 0 when a file could not be created
// (the reason is posted and the save stops there).
int save_terrain(const char* folder);

// Ground height at (x, z), and the upward normal there, not normalised: the
// triangle's normal scaled by cell^2, (-dh/dx * cell^2, cell^2, -dh/dz * cell^2).
// Allocation-free and branch-light; safe to call from the physics step.
// (Defined inline below.)
inline float height_at(float x, float z);
inline void normal_at(float x, float z, float normal[3]);
// Both at once (one cell lookup): returns the height, fills the normal.
inline float height_normal_at(float x, float z, float normal[3]);

// The same queries against a given heightfield (editor, tests, tools).
inline float hf_height_at(const Heightfield* hf, float x, float z);
inline void hf_normal_at(const Heightfield* hf, float x, float z, float normal[3]);
inline float hf_height_normal_at(const Heightfield* hf, float x, float z, float normal[3]);

// Height of the ground as loaded, interpolated like height_at over
// loaded_heights.
inline float hf_loaded_height_at(const Heightfield* hf, float x, float z);

// Marks the 128-sample blocks covering columns i0..i1 and rows j0..j1 (any
// values; they are clamped to the grid).
void mark_dirty(int i0, int j0, int i1, int j1);
void hf_mark_dirty(Heightfield* hf, int i0, int j0, int i1, int j1);
// Whether block (bx, bz) is dirty, and clearing it (the renderer's upload).
bool hf_block_dirty(const Heightfield* hf, int bx, int bz);
void hf_clear_block(Heightfield* hf, int bx, int bz);

// Lit colour of sample (i, j) from the slope, the shadow map and the lighting
// (track/lighting.h): rgb receives three bytes.
void shade_sample(int i, int j, uint8_t rgb[3]);

// Builds a heightfield of level n (2^(n+1) + 1 samples per side) with every
// sample at `height`, one default tile covering the whole map, and no shadows.
// It is not made current.  Tests and tools use it; the bike tests stand a
// bike on it.
Heightfield* create_flat_heightfield(int level, float cell, float height);
// Makes hf the current heightfield, releasing the previous one (nullptr just
// releases).
void set_heightfield(Heightfield* hf);
// Releases a heightfield that is not current.
void free_heightfield(Heightfield* hf);

// --- query bodies ------------------------------------------------------------------
// Inline, because wheels, robots and every roost particle ask many times per
// tic and a call would cost a good part of the answer.

// The four samples of the cell holding a point (clamped to the grid) and the
// point's place in the cell.
struct HfCell {
    float h00, h10, h01, h11;
    float fu, fv;
    int odd;  // (i + j) & 1
};

// The cell of a point on or beyond the edge of the grid, or not a number.
void hf_edge_cell(const Heightfield* hf, const float* h, float u, float v, HfCell* c);

inline void hf_cell(const Heightfield* hf, const float* h, float x, float z, HfCell* c) {
    const float u = x * hf->inv_cell, v = z * hf->inv_cell;
    const int n = hf->size;
    const float inner = (float)(n - 1);
    // One branch for the four tests (& rather than &&).
    if (__builtin_expect(!((u >= 0.0f) & (u < inner) & (v >= 0.0f) & (v < inner)), 0)) {
        hf_edge_cell(hf, h, u, v, c);
        return;
    }
    const int i = (int)u, j = (int)v;
    c->fu = u - (float)i;
    c->fv = v - (float)j;
    c->odd = (i + j) & 1;
    const float* r = h + (size_t)j * n + i;
    c->h00 = r[0];
    c->h10 = r[1];
    c->h01 = r[n];
    c->h11 = r[n + 1];
}

// Height on the cell's triangle, and the triangle's slopes per sample step
// along x (du) and z (dv).  Even cell: below the diagonal (fv <= fu) the
// triangle (i,j) (i+1,j) (i+1,j+1), above it (i,j) (i,j+1) (i+1,j+1).  Odd
// cell: the near triangle (fu + fv <= 1) is (i,j) (i+1,j) (i,j+1), the far
// one (i+1,j) (i,j+1) (i+1,j+1).  All four planes read
// h = base + fu * du + fv * dv, so the triangle is picked by plain selects,
// which compile to branch-free code: points fall on either side at random,
// and a mispredicted branch costs more than the whole query.
inline float hf_triangle(const HfCell& c, float* du, float* dv) {
    const bool odd = c.odd != 0;
    const bool second = odd ? c.fu + c.fv > 1.0f : c.fv > c.fu;
    *du = second ? c.h11 - c.h01 : c.h10 - c.h00;
    *dv = second != odd ? c.h01 - c.h00 : c.h11 - c.h10;
    const float base = second && odd ? c.h01 + c.h10 - c.h11 : c.h00;
    return base + c.fu * *du + c.fv * *dv;
}

inline float hf_height_at(const Heightfield* hf, float x, float z) {
    HfCell c;
    hf_cell(hf, hf->heights, x, z, &c);
    float du, dv;
    return hf_triangle(c, &du, &dv);
}

inline float hf_loaded_height_at(const Heightfield* hf, float x, float z) {
    HfCell c;
    hf_cell(hf, hf->loaded_heights, x, z, &c);
    float du, dv;
    return hf_triangle(c, &du, &dv);
}

// Slopes per foot are du * inv_cell; scaled by cell^2 that is du * cell.
inline float hf_height_normal_at(const Heightfield* hf, float x, float z, float normal[3]) {
    HfCell c;
    hf_cell(hf, hf->heights, x, z, &c);
    float du, dv;
    const float h = hf_triangle(c, &du, &dv);
    normal[0] = -du * hf->cell;
    normal[1] = hf->cell * hf->cell;
    normal[2] = -dv * hf->cell;
    return h;
}

inline void hf_normal_at(const Heightfield* hf, float x, float z, float normal[3]) {
    hf_height_normal_at(hf, x, z, normal);
}

inline float height_normal_at(float x, float z, float normal[3]) {
    if (const Heightfield* hf = heightfield) return hf_height_normal_at(hf, x, z, normal);
    normal[0] = normal[2] = 0.0f;
    normal[1] = 1.0f;
    return 0.0f;
}

inline float height_at(float x, float z) {
    const Heightfield* hf = heightfield;
    return hf ? hf_height_at(hf, x, z) : 0.0f;
}

inline void normal_at(float x, float z, float normal[3]) {
    height_normal_at(x, z, normal);
}
