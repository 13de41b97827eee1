#pragma once
// Terrain rendering: the heightfield drawn as a view-dependent, crack-free
// mesh from a quadtree of nested error bounds, textured with ground textures
// composed on the GPU from the tile map, decals and the baked shadows.
//
// Geometry: quadtree levels 0..M over a grid of 2^(M+1) + 1 samples per side;
// node (k, x, z) covers 2^(M-k+1) cells and is drawn as a fan of up to eight
// triangles around its centre.  A node splits when its error value exceeds the
// squared horizontal distance to the eye; error values are recomputed in
// budgeted slices whenever the ground changes, into a work array that becomes
// the active one when a pass completes.
//
// Texture: a clipmap of six levels of 4x4 composed tiles around the viewer
// (tile size `ground_texture_dim`), plus base textures for blocks of 64 x 64
// tile-map cells over the whole track.  Composition is spread over frames: one
// invalid tile per level and the oldest dirty tile or block per frame.  A
// new track's base blocks are composed one a frame, nearest the viewer
// first; until then the ground they cover is drawn from a coarse texture
// of the whole track, composed on the first frame.
//
// The renderer keeps its state per heightfield (Heightfield::render); a new
// heightfield gets fresh state on its first draw.
#include <stdint.h>

struct Heightfield;

// --- the quadtree (pure; shared with tests and benchmarks) -------------------------

struct TerrainQuadtree {
    int M;               // deepest level
    float tau;           // error tolerance
    float L;             // track width
    int node_count;
    float* active;       // squared split distances used for drawing
    float* work;         // being recomputed
    uint8_t* split;      // one byte per node (the split bit)
    // The resumable error pass.
    bool pass_running;
    int pass_level, pass_node, pass_row;
    float pass_max;
    int pass_change;     // the heightfield change number the pass started from
    long pass_work;      // units spent by the current pass
    int passes_done;
};

// Index of node (k, x, z) in the level-order arrays.
int quadtree_index(int k, int x, int z);
void quadtree_init(TerrainQuadtree* q, const Heightfield* hf, float tau);
void quadtree_free(TerrainQuadtree* q);
// Runs the error pass for at most `budget` units (a triangle test costs 10, a
// scanned row its length; budget < 0 = unlimited).  Starts a pass when none
// runs and the ground changed since the last; restarts one when the ground
// changed under it.  Returns the units spent.
long quadtree_error_pass(TerrainQuadtree* q, const Heightfield* hf, long budget);
// The largest vertical distance between the grid heights inside node
// (k, x, z) and the node's two coarse triangles.
float quadtree_node_error(const Heightfield* hf, int M, int k, int x, int z);

// Selects the split nodes for a viewer at grid coordinates (vi, vj) and eye
// (x, z) in feet: forced splits down to level M - 6, the 4x4 windows about
// the viewer, refinement by the active values, then the splits that keep
// neighbouring drawn nodes within one level of each other.
void quadtree_select(TerrainQuadtree* q, const Heightfield* hf, const float eye[3]);
// Walks the selection nearest first, culling nodes behind the eye plane
// (view may be null for no culling), and hands every drawn node with the
// triangles of its fan: tri(k, x, z, vertices as grid (i, j) pairs, count).
// Returns the triangles emitted.
typedef void (*QuadtreeFan)(void* user, int k, int x, int z, const int* ij, int triangles);
int quadtree_emit(const TerrainQuadtree* q, const Heightfield* hf, const float eye[3], const float view[3],
                  QuadtreeFan fan, void* user);

// The window origin about a viewer at grid (or tile) coordinate v for nodes
// of `shift` = log2(node side) over `count` nodes per side: ((v - side/2) >>
// shift) - 1 clamped to [0, count - 4].
int clip_window_origin(int v, int shift, int count);
// Which tile of a 4x4 window to compose next: of the tiles still to do
// (todo[row * 4 + column]), the one whose centre is nearest the viewer at
// grid (vi, vj), so the ground right in front of the camera is never the
// last to sharpen; ties go to the first in row order.  The window's tiles
// span 2^shift grid cells and it starts at tile (ox, oz).  -1 when none.
int nearest_tile_to_compose(int ox, int oz, int shift, int vi, int vj, const bool todo[16]);
// The same over `count` squares in rows of `columns` from (ox, oz).
int nearest_to_compose(int ox, int oz, int columns, int count, int shift, int vi, int vj, const bool* todo);

// --- drawing (GL) -----------------------------------------------------------------------

struct TerrainRenderStats {
    int triangles;         // drawn this frame
    int shiny_triangles;   // of those, drawn with the specular highlight
    int draw_calls;
    long error_work;       // error-bound units this frame
    int composed_tiles;    // tiles and blocks composed this frame
    int blocks_pending;    // base blocks not composed yet
    int coarse_triangles;  // drawn from the coarse texture of the whole track
    int decals;            // decal quads drawn into composed tiles this frame
    int height_blocks;     // height blocks uploaded this frame
    int texture_age;       // frames since the oldest pending dirty stamp
    double compose_ms;     // time spent composing this frame
};
extern TerrainRenderStats terrain_stats;

struct TerrainOptions {
    float tau;             // 0.125 / ground_detail, or --detail
    int first_clip_level;  // clamp(10 - ground_texture_detail, 0, 10)
    int texture_dim;       // 32 << ground_texture_dim index
    bool mipmaps;
};
// Options that differ from the current ones drop the renderer's state, which
// the next refresh or draw builds again with them.
void terrain_set_options(const TerrainOptions* o);

// Once per frame from the main loop: the error pass with its budget (8000
// units), then at most `blocks` dirty height blocks uploaded (all with a
// negative value).
void terrain_refresh(int blocks, long error_budget);
// The eye and the view direction for the next texture update and draw.
void terrain_set_view(const float eye[3], const float view[3]);
// Composes invalid and dirty tiles ("rendertex").
void terrain_update_textures();
// Draws the ground with the terrain program; program 1 is current after.
void terrain_draw();
// Frees the renderer's state of the current heightfield (GL objects too).
void terrain_render_free();
