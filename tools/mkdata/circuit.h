#pragma once
// Circuits built from a closed centre line, shared by the venue builders
// (tracks.cpp, stadium.cpp, sandtrack.cpp).  A venue is a record: its
// control points, the features laid along the arc (jumps, whoops, rollers),
// its surfaces, its natural ground and a few sizes.  The builder smooths the
// ground under the line into a rideable profile, banks the corners by their
// curvature, carves the track into the ground with a shoulder that blends
// back, and writes the files every circuit has: terrain, shadows, tiles and
// tile map, map picture, timing gates, cameras and the centre line the robot
// lines are seeded from.  What makes a venue itself (lighting, scenery,
// pictures) its builder writes around that.
#include <stdint.h>

#include "tools/mkdata/mkdata.h"

// The height grid of a track under construction.
struct MkGrid {
    int level;    // n: size = 2^(n+1) + 1 samples, 2^n tile-map cells per side
    int size;
    float cell;
    float width;
    float* h;     // size * size heights, row-major along z
};

MkGrid mk_grid_new(int level, float cell);
float mk_grid_at(const MkGrid* g, int i, int j);
// Height at a ground point on the same chessboard triangles the game uses.
float mk_grid_height(const MkGrid* g, float x, float z);

// Features along the arc (distances in feet from the start gate, heights in
// feet above the line's own profile).
enum MkFeatureKind { MK_TABLETOP, MK_DOUBLE, MK_STEP_UP, MK_WHOOPS, MK_ROLLERS };

struct MkFeature {
    MkFeatureKind kind;
    float at;        // where it begins
    float height;    // takeoff height (whoops and rollers: crest height)
    float a, b, c;   // tabletop: face, table, landing; double: face, gap between crests, landing;
                     // step-up: face, gap, upper deck; whoops and rollers: wavelength
    float height2;   // landing height of a step-up
    int count;       // whoops and rollers
};

// A stretch with its own surface; a negative `from` reaches back across the
// finish into the end of the lap.
struct MkSurfaceSection {
    float from, to;
    int surface;
};

// Corners tilted towards their outside instead of banked.
struct MkOffCamber {
    float from, to, drop;
};

// The surfaces a venue's tile set holds, and the pairs that may meet in one
// tile-map cell (each has its transition pictures).  Tiles are numbered:
// the plain surfaces in list order, their "-alt1" variants, then 14 mixed
// corner patterns per pair in pair order.  The background covers the ground
// off the track; it never takes over a cell where three surfaces meet.
enum { MK_TILESET_PAIRS = 8 };
struct MkTileSet {
    int count;
    int surfaces[MK_SURFACES];
    int pair_count;
    int pairs[MK_TILESET_PAIRS][2];
    int background;
};

struct MkVenue {
    const char* name;    // folder and archive
    const char* title;   // the first line of `desc`
    const float (*points)[2];
    int point_count;
    const MkFeature* features;
    int feature_count;
    const MkSurfaceSection* sections;
    int section_count;
    const MkOffCamber* off_camber;
    int off_camber_count;
    float (*ground)(float x, float z);  // the natural ground, before the track is carved in
    int level;
    float cell;
    float half_width, start_half_width, shoulder;
    float start_back[2];    // the start area widens between these arc positions (negative: before the gate)
    float start_ahead[2];   // and narrows again between these
    float hold_back[2], hold_ahead[2];  // the profile is held level with the gate between these
    float profile_smoothing;  // ft either side
    float gate_at;          // arc position of the gate from the first control point
    int gate_positions;
    float gate_spacing;
    int checkpoints;
    float first_checkpoint, finish_before_gate;  // ft after the gate, ft before it
    float bank_per_curvature, bank_max;  // berm height = (curvature - 0.004) * per, at most max
    float clearance_skip;   // arc distance within which the line may come near itself
    float camera_offset, camera_height;
    int track_surface;
    const MkTileSet* tiles;
    const float* sun;
};

struct MkCentreline {
    int n;            // samples, one per `ds` feet
    float ds;
    float length;
    float *x, *z;     // position
    float *tx, *tz;   // unit tangent
    float* curvature; // signed: positive turns towards +normal (the left, -tz, tx)
};

struct MkCircuit {
    const MkVenue* venue;
    MkCentreline line;
    int gate_index;   // sample index of the start gate
    float level;      // natural height at the gate: the whole terrain is lowered by it
    float* profile;   // centre-line height per sample (without features)
    float* feature;   // feature height per sample
    float* bank;      // berm height at the outer edge (negative: off-camber)
    float* half_width;
    uint8_t* surface;
};

// For every grid sample, the nearest centre-line sample within reach of the
// track and its shoulders (-1 beyond), and the signed lateral distance.
struct MkNearest {
    int* index;
    float* lateral;  // positive on the left of travel (-tz, tx)
    float* along;    // offset along the tangent from the nearest sample
};

bool mk_circuit_build(const MkVenue* v, MkCircuit* c);
void mk_circuit_free(MkCircuit* c);
MkNearest mk_nearest_build(const MkCircuit* c, const MkGrid* g);
void mk_nearest_free(MkNearest* r);
// Lays the track into the natural ground.
void mk_carve(const MkCircuit* c, const MkNearest* near, MkGrid* g);
// Height of the finished track surface at lateral offset d from sample k.
float mk_track_surface(const MkCircuit* c, int k, float along, float d);
// Arc distance of sample k from the gate, in [0, length).
float mk_from_gate(const MkCircuit* c, float k);
int mk_wrap_index(int k, int n);
// Heading of a rider facing along (tx, tz).
float mk_heading_for(float tx, float tz);

// Tile-map corners ((2^n + 1)^2, one on every second height sample): the
// track's surface on and just beside the track, the background elsewhere.
uint8_t* mk_circuit_corners(const MkCircuit* c, const MkNearest* near, const MkGrid* g);
// Changes corners until at most two surfaces meet in any cell.
void mk_settle_corners(uint8_t* corner, int side, const MkTileSet* tiles);

// The common files.
bool mk_write_terrain_hf(const char* folder, const MkGrid* g);
bool mk_write_shadows(const char* folder, const MkGrid* g, const float sun[3]);
bool mk_write_tileinfo(const char* folder, const MkTileSet* tiles);
// One tile of one surface.
bool mk_write_plain_tileinfo(const char* folder, int surface);
bool mk_write_tilemap(const char* folder, const MkGrid* g, const uint8_t* corner_surface, const MkTileSet* tiles,
                      int seed);
// The HUD map: the track opaque in its surface colour, hill-shaded, the
// ground around it `ground` (RGBA), the start gate a white bar.
bool mk_write_circuit_map(const char* folder, const MkGrid* g, const MkCircuit* c, const MkNearest* near,
                          const float ground[4]);
bool mk_write_circuit_gates(const char* folder, const MkGrid* g, const MkCircuit* c, int* checkpoint_samples);
bool mk_write_circuit_cameras(const char* folder, const MkGrid* g, const MkCircuit* c, const int* checkpoint_samples);
// "x z" per sample beside the staged track, for the robot-lines builder.
bool mk_write_centreline(const char* stage, const char* name, const MkCentreline* l);
// Trees in groves clear of the track and its shoulders, as billboards
// (size = height, aspect = width / height): pines and broadleaves where the
// grove noise (seeded from `seed`) passes `grove`, where allowed (nullptr:
// anywhere).
struct MkGroves {
    int seed;
    float grove, pines;  // the noise threshold, the share of pines
    bool (*allowed)(float x, float z);
};
bool mk_write_groves(const char* folder, const MkGrid* g, const MkNearest* near, const MkGroves* p);
// The line as the scenery writers see it; surface_height is filled by the
// call (c.line.n floats) and freed by the caller.
MkTrackLine mk_circuit_track_line(const MkCircuit* c, const MkGrid* g, float* surface_height);

// A venue's build: begin carves the circuit into the ground and lays the
// tile corners; the venue's builder may then reshape the ground off the
// track and paint corners (stands, sea); write settles the corners and
// writes desc, terrain, shadows, tiles, tile map, map, gates, cameras and
// the centre line; the builder adds lighting and scenery; end frees.
struct MkCircuitBuild {
    MkCircuit circuit;
    MkGrid grid;
    MkNearest near;
    uint8_t* corners;
    int checkpoint_samples[256];
    char folder[1024];
};
bool mk_circuit_begin(const char* stage, const MkVenue* v, MkCircuitBuild* b);
bool mk_circuit_write(const char* stage, MkCircuitBuild* b, const float map_ground[4], int tile_seed);
void mk_circuit_end(MkCircuitBuild* b);
