#pragma once
// Ground tiles: up to 256 surface types, each with a texture and the surface
// parameters that the tyres (grip, rolling resistance), roost spray and
// terrain deformation read at a wheel's contact point; and the tile map that
// gives every 2 x 2 height-cell square of the ground one tile.
//
// The table and the map live in the heightfield (track/terrain.h); they are
// built inside load_terrain and freed with it.
#include <stdint.h>

struct Heightfield;

enum {
    MAX_TILES = 256,
    TILE_NAME_MAX = 47,     // characters of a tile name
    TILE_CURVE_POINTS = 8,  // friction pairs and roll-resistance triples
    ROOST_TYPES = 4,
    ERODE_LIMITS = 8
};

// A friction key this large marks an unused pair; file keys stay below it.
#define TILE_FRICTION_UNUSED 1048576.0f

// One kind of particle a wheel throws up from a tile.
enum { ROOST_NONE = 0, ROOST_DIRT = 1, ROOST_SPLASH = 2 };

struct RoostType {
    int kind;               // ROOST_NONE, ROOST_DIRT or ROOST_SPLASH
    int texture;            // texture id ("@roost.png" unless given)
    float count;            // particles per contact per tic; the fraction is a chance
    float dig;              // stored, unused
    float slip_threshold;   // minimum slip speed for dirt roost
    float slow_angle;       // spray cone half-angle at slow_speed (radians)
    float fast_angle;       // ... and at fast_speed
    float slow_speed;
    float fast_speed;
    float size;             // billboard height at birth
    float grow;             // size growth per second
    float drag;             // velocity loss per second
    float vscale;           // velocity scale
    float randomize;        // velocity jitter (ft/s, full width)
    uint8_t color[4];       // r, g, b, a at birth
    int8_t fade[4];         // colour change per tic, r, g, b, a
};

// Per-tile parameters of terrain deformation (track/erosion.h).
struct ErosionBlock {
    float erode_depth;
    float erode_lower;
    float erode_upper;
    float erode_displacement;
    float erode_radius;
    float erode_inner_depth;
    float erode_inner_radius;
    float erode_min_slope;
    float erode_max_slope;
    float erode_off_speed;
    float erode_on_speed;
    float erode_slip_lower;
    float erode_slip_upper;
    float erode_slip_base_scale;
    float erode_slip_scale;
    float erode_downhill_scale;
    // Depth limits below the loaded surface: at depth limit_depth[k] the
    // outer and inner digs are scaled by limit_outer[k] and limit_inner[k].
    float limit_depth[ERODE_LIMITS];
    float limit_outer[ERODE_LIMITS];
    float limit_inner[ERODE_LIMITS];
    float erode_project_to_ground;
    float erode_lateral_scale;
    float erode_front_scale;
    int limit_count;        // 0..8; a finished tile has at least 1
};

struct FrictionPoint {
    float value;            // mu
    float key;              // slip speed; TILE_FRICTION_UNUSED when unused
};

struct RollResistPoint {
    float a, b;
    float key;              // speed; 0 when unused (every triple but the first by default)
};

struct Tile {
    char name[TILE_NAME_MAX + 1];
    int texture;            // texture id, 0 = none
    char* texture_name;     // the texture text as given (transition codes), or nullptr
    int slip_function;      // 0, 1 or 2 (the tyre treats anything else as 0)
    FrictionPoint friction[TILE_CURVE_POINTS];        // ascending keys
    RollResistPoint roll_resist[TILE_CURVE_POINTS];   // ascending keys over those given
    RoostType roost[ROOST_TYPES];  // in order until the first ROOST_NONE
    ErosionBlock erosion;
    // Bits 16..23 base tile A, bits 8..15 other tile B, bits 0..3 the corner
    // pattern (8 = (-x,-z), 4 = (+x,-z), 2 = (-x,+z), 1 = (+x,+z) corner is B).
    // A tile of its own is (i, i, 0); a transition naming no tile is -256.
    int32_t transition;
};

// Fills t with the defaults of a tile before any parameter is given (no
// depth limits yet: a finished tile without any gets erosion_default_limit).
void tile_defaults(Tile* t);
// Gives e the single depth limit (0, 1, 1) a tile has when its file names
// none.
void erosion_default_limit(ErosionBlock* e);
// Fills r with the roost defaults (kind ROOST_DIRT, "@roost.png").
void roost_defaults(RoostType* r);

// Parses a tileinfo file (an @-name) into hf's tile table, replacing it.
// Returns 1; bad lines only warn.  Returns 0 with "Error reading tileinfo"
// posted when the file cannot be read.
int load_tileinfo(Heightfield* hf, const char* name);
// Parses a texturelist file into hf's tile table; 1, or 0 with
// "Error reading textures".
int load_texturelist(Heightfield* hf, const char* name);
// Reads the tile map (2^n x 2^n bytes).  A short file leaves the missing cells
// at tile 0; indices beyond the table are clamped to the last tile.  Returns 1,
// or 0 when the file cannot be opened.
int load_tilemap(Heightfield* hf, const char* name);
// Derives every tile's transition code from the texture base names.
void compute_transition_codes(Tile* tiles, int count);
// Releases hf's tile table and tile map.
void free_tiles(Heightfield* hf);

// The tile index under (x, z) of the current heightfield (0 when none): the
// tile-map cell, truncated and clamped into the map.  A table may be empty
// (a tileinfo without addtile): index tiles only below tile_count, or use
// surface_at, which answers a default tile then.
int tile_at(float x, float z);
int hf_tile_at(const Heightfield* hf, float x, float z);
// The tile record under (x, z); a default tile when no track is loaded or
// the table is empty.
const Tile* surface_at(float x, float z);
const Tile* hf_surface_at(const Heightfield* hf, float x, float z);
