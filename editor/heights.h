#pragma once
// The editor's ground-shaping tools: the five brushes that raise, lower,
// smooth, smear and snap the heights under the cursor, and the gradients,
// straight guide lines with a height profile along them that are painted
// into the ground as ramps, jumps and berms (linear) or round features
// (radial).
//
// This module owns the gradient list, the selected gradient and profile
// point, the Gradient Placement handle and the smudge anchor, all in one
// HeightTools record that the editor keeps per loaded track.  It also reads
// and writes the track's `edinfo` text, which holds the gradients.
//
// Everything takes plain arguments: world points in feet (x, z), the brush
// radius R and inner radius F in feet, the strength S (already 2^Strength),
// the heightfield and the base heights (the copy made at the last commit,
// which strokes are measured against).  The editor owns the view, the keys,
// the hold rates, commit and undo; functions that change heights or
// gradients say so by returning the message the tool bar shows ("Update
// needed!" after a height change: the editor then counts the heights as
// pending) and by setting the heightfield's modified bits.
//
// Mode numbers are the editor's: 0 Raise, 1 Lower, 2 Smooth, 3 Smudge,
// 4 Snap, 5 to 8 the gradient paint and add brushes, 9 Gradient Placement,
// 10 Gradient Edit.
#include <stdint.h>

#include "core/alloc.h"

struct Heightfield;  // track/terrain.h
struct DataFile;     // files/datafile.h

enum {
    HEIGHT_RAISE = 0,
    HEIGHT_LOWER = 1,
    HEIGHT_SMOOTH = 2,
    HEIGHT_SMUDGE = 3,
    HEIGHT_SNAP = 4,
    HEIGHT_LINEAR_PAINT = 5,
    HEIGHT_LINEAR_ADD = 6,
    HEIGHT_RADIAL_PAINT = 7,
    HEIGHT_RADIAL_ADD = 8,
    HEIGHT_PLACEMENT = 9,
    HEIGHT_GRADIENT_EDIT = 10,
};

// The "SubMode" choice, in its order.
enum { SUBMODE_ASSIGN = 0, SUBMODE_RAISE_ONLY = 1, SUBMODE_LOWER_ONLY = 2 };

// The kind of the segment from a profile point to the next ("Segment Type").
enum { SEGMENT_LINE = 0, SEGMENT_CURVE = 1 };

// Limits on what edinfo may hold: coordinates, distances and heights beyond
// EDINFO_MAX_VALUE feet are refused (far beyond any ground the editor can
// reach, and small enough that squared lengths stay finite), and the lists
// stop growing at these counts (a file holding more is read up to them).
enum { EDINFO_MAX_GRADIENTS = 65536, EDINFO_MAX_POINTS = 65536, EDINFO_MAX_VALUE = 1000000000 };

struct ProfilePoint {
    float distance;  // along the gradient from its start
    float height;
};

struct Gradient {
    float start_x, start_z;         // distance 0 of the profile lies here
    float end_x, end_z;             // the direction; the distance to it is the length
    QzArray<ProfilePoint> points;   // ordered by distance
    QzArray<uint8_t> types;         // SEGMENT_*, one per point
};

struct HeightTools {
    QzArray<Gradient> gradients;
    int selected;        // gradient index, -1 for none
    int selected_point;  // profile point of the selected gradient, -1 for none
    int handle;          // Gradient Placement drag: 0 none, 1 start, 2 end
    float smudge_x, smudge_z;
};

// Empty list, nothing selected.  height_tools_free releases every list and
// leaves the record empty again.
void height_tools_init(HeightTools* t);
void height_tools_free(HeightTools* t);

// --- brushes ----------------------------------------------------------------

// One stroke step of modes 0, 1, 2, 3 and 5 to 8 along the segment
// (x0, z0)-(x1, z1) (the line anchor, or the cursor, to the cursor).
struct Brush {
    int mode;
    float x0, z0, x1, z1;
    float radius;    // R, feet
    float inner;     // F = Focus * R, feet
    float strength;  // S = 2^Strength
    int submode;     // SUBMODE_*
};

// Applies one stroke step to hf->heights, measured against base (size *
// size heights).  Within one stroke a sample moves at most K * M from its
// base height however many steps run (the gradient modes approach their
// target by up to min(S, 1) of the remaining distance per step).  Smudge
// first pulls the smudge anchor to within 1 ft of the cursor.  Widens the
// min/max heights, sets the modified bits to 7, marks the visited
// rectangle dirty and counts one change.  Returns "Update needed!", or
// nullptr when nothing was done (not a brush mode, a point that is not a
// number).
const char* apply_brush(HeightTools* t, Heightfield* hf, const float* base, const Brush* b);

// Mode 3's press: the anchor goes to the cursor.
void smudge_press(HeightTools* t, float x, float z);

// The coarse-grid spacing Snap uses, in samples: 1 when the cell is at
// least S, otherwise the smallest power of two from 2 up with g * cell >= S.
int snap_grid(float cell, float strength);

// The Snap step: the g x g cell block (aligned to multiples of g samples)
// holding the cursor's sample gets the coarse-grid surface through the base
// heights at its four corners.  Returns "Update needed!", or nullptr when
// the block misses the grid.  The block's sample rectangle is returned
// through i0..j1 when those are not null (the editor outlines it).
const char* snap_block(Heightfield* hf, const float* base, float x, float z, float strength);
bool snap_block_rect(const Heightfield* hf, float x, float z, float strength, int* i0, int* j0, int* i1,
                     int* j1);

// --- gradients ----------------------------------------------------------------

float gradient_length(const Gradient* g);
// At most two points, all heights 0 (an empty profile is flat too).
bool gradient_is_flat(const Gradient* g);
// Height of the profile at distance s; 0 for an empty profile, the one
// height for a single point, the end heights beyond the ends.
float profile_height(const Gradient* g, float s);
// The slope (height per foot) at point k that curve segments use.
float profile_slope(const Gradient* g, int k);
// The selected gradient's height at a ground point, 0 with no gradient
// selected or an empty profile.  Linear: the profile along the direction,
// extended sideways without limit.  Radial: round about the start in front
// of it, the cross-section extruded backwards behind it.
float linear_gradient_height(const HeightTools* t, float x, float z);
float radial_gradient_height(const HeightTools* t, float x, float z);
// The selected gradient or nullptr.
Gradient* selected_gradient(const HeightTools* t);

// The tool bar's gradient buttons.  They set hf's modified and unsaved bits
// when they change something (hf may be null).
// "New Gradient": from (cx, cz), the view centre, 50 ft along +x; selected and flat.
void new_gradient(HeightTools* t, Heightfield* hf, float cx, float cz);
// "Copy Gradient": the selected gradient moved 10 ft to its side, selected.
// Returns "No gradient selected" when there is none, else nullptr.
const char* copy_gradient(HeightTools* t, Heightfield* hf);
// "Flatten" and 'f': two points (0, 0) and (length, 0), both Line.
void flatten_gradient(HeightTools* t, Heightfield* hf);
// "Set From Terrain": the profile read from the base surface every cell
// along the line, then simplified (straight runs become Line segments,
// points close to the line through their neighbours are dropped).
void set_gradient_from_terrain(HeightTools* t, Heightfield* hf, const float* base);
// "Segment Type": the kind of the selected point's segment.
void set_segment_type(HeightTools* t, int type);
// The type of the selected point, -1 when none (the "Segment Type" choice
// follows it after a Gradient Edit press).
int selected_segment_type(const HeightTools* t);

// Gradient Placement (mode 9).  Press within pick radius P of the
// selected gradient's start or end takes that handle; otherwise a gradient
// with an end within P becomes selected.  The drag moves what the handle
// holds; the release flattens a flat gradient again to its new length.
void placement_press(HeightTools* t, float x, float z, float pick);
void placement_drag(HeightTools* t, Heightfield* hf, float x, float z);
void placement_release(HeightTools* t);

// Gradient Edit (mode 10): the profile drawn as a graph at the gradient's
// start, a point (d, h) at map (start x + d, start z - h).  A press selects
// the point within P, or inserts one between two neighbours; a drag moves
// the selected point, rounded to granularity when it is not 0 (the first
// and last points only up and down; an interior point dragged onto a
// neighbour is deleted).
void gradient_edit_press(HeightTools* t, float x, float z, float pick);
void gradient_edit_drag(HeightTools* t, Heightfield* hf, float x, float z, float granularity);

// --- the editor's entry points for modes 0 to 10 ------------------------------

struct HeightInput {
    int mode;
    float x, z;            // the cursor on the map
    float from_x, from_z;  // the line anchor, or the cursor when there is none
    float radius, inner;   // R and F
    float strength;        // S
    int submode;
    float pick;            // P
    float granularity;     // "Granularity"
    int tic;               // hold calls since the press, from 0
};

// The press on the map: smudge anchor (3), Placement (9), Edit (10).
void height_press(HeightTools* t, const HeightInput* in);
// One hold call per tic: brushes every tic, Snap at tics 0, 16, 32, ...,
// the drags of modes 9 and 10.  Returns the message to show, or nullptr.
const char* height_hold(HeightTools* t, Heightfield* hf, const float* base, const HeightInput* in);
// The release after a map press (mode 9's flat gradients).
void height_release(HeightTools* t, const HeightInput* in);

// The mode's tool bar lines: "Length: %.2f" in mode 9 with a gradient
// selected; "Slope: %.3f" and "Height: %.2f" in mode 10 with a point
// selected.  Returns how many were written (0 to 2).
int height_tool_lines(const HeightTools* t, int mode, char lines[2][64]);

// --- edinfo -----------------------------------------------------------------------

// Reads "@" + folder + "/edinfo" after the gradients already held: lines
// "add_gradient x0 z0 x1 z1" start a gradient (selected, profile empty),
// lines "add_point type distance height" append to the newest (type 1 is a
// Curve, anything else a Line).  Lines that do not parse, numbers that are
// not finite or beyond EDINFO_MAX_VALUE, lines longer than 1000 characters
// and points before any gradient are skipped.  Returns the number of
// gradients read; a missing file reads none.
int load_edinfo(HeightTools* t, const char* folder);
// Writes the gradients in the lines load_edinfo reads to an open file (the
// editor's save opens, commits or abandons it).  False when a write failed.
bool write_edinfo(const HeightTools* t, DataFile* f);
