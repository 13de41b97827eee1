#pragma once
// The editor's tools for things lying on the ground rather than the heights:
// timing gates, billboards, statues, the tile map and decals.  This module
// owns what those tools select (the gate, billboard, statue and decal
// selections with their handle states, the last billboard placed by a drag,
// the decal group) and offers each mode's press, hold and key actions.  The
// editor frame (editor/editor.h) decides when they run: it turns the pointer
// into a world point and hands in the pick radius P, the brush radius R and
// the tool bar's values as plain arguments.  The tools change the track's
// records (track/gates.h, track/billboards.h, track/statues.h, the tile map
// and decals of the heightfield) in place and store 7 in the heightfield's
// modified bits; none of this is undone by the height undo.  Saving goes
// through the track's own writers.
//
// Direction handles of statues and decals lie 8P from their position,
// behind it: position - 8P * (sin a, cos a), a the heading or angle.
//
// Overlays are drawn by editor/objects_draw.h.
#include "core/alloc.h"

struct Heightfield;

// Handle states of a selection.
enum { HANDLE_NONE = 0, HANDLE_POSITION = 1, HANDLE_DIRECTION = 2 };

// The "Orientation" choice of the decal tool, in tool bar order.
enum DecalOrientation { ORIENT_COPY, ORIENT_RANDOM, ORIENT_FLOW, ORIENT_FLOW2, ORIENT_UPHILL };
// The "Level" choice: where a new decal goes in the list (later covers
// earlier).
enum DecalLevel { LEVEL_TOP, LEVEL_UNDER_CURRENT, LEVEL_OVER_CURRENT, LEVEL_BOTTOM };

struct ObjectTools {
    int gate;               // selected checkpoint, -1 none
    int gate_handle;
    int billboard;          // selected billboard, -1 none
    int placed_billboard;   // the last copy placed by a drag, -1 none
    int statue;             // selected statue, -1 none
    int statue_handle;
    int decal;              // selected decal, -1 none
    int decal_handle;
    QzArray<int> group;     // further decals that move with the selected one
};
// The editor's selections for the loaded track (nothing selected at start).
extern ObjectTools object_tools;

// Nothing selected, the group emptied (a track is loaded into the editor).
void objects_reset(ObjectTools* t);
// Releases the group's storage, nothing selected (the track is released).
void objects_free(ObjectTools* t);

// --- timing gates (track_gates) ------------------------------------------------------

// Press at (x, z): the first gate whose centre lies within `pick` gets handle
// 1, else the first whose handle (centre + unit direction * radius) does
// gets handle 2, else the first whose forward half disc holds the point gets
// handle 0; otherwise no gate is selected.
void gate_press(ObjectTools* t, float x, float z, float pick);
// Hold: handle 1 moves the centre to (x, 0, z); handle 2 points the
// direction at (x, z) and sets the radius to the distance.
void gate_hold(ObjectTools* t, float x, float z);
// "Set AI Switch Point": the selected gate's flagged lap entries become
// plain; "Clear AI Switch Point": its plain entries get flagged.  The
// counted gate numbers follow.
void set_ai_switch_point(const ObjectTools* t);
void clear_ai_switch_point(const ObjectTools* t);
// The tool bar line: "Gate not referenced", "Switch Point: Yes", "Switch
// Point: No" or "Switch Point: Mixed" (nullptr with no gate selected).
const char* gate_switch_text(const ObjectTools* t);

// --- billboards ---------------------------------------------------------------------

// Press: going round from after the selected billboard, the first within
// `pick` of (x, z) becomes the selection (no last placed one) and *height
// receives its height above ground (for the "Height" slider); when none is
// hit and one is selected, a copy of it is made at (x, z) and becomes the
// last placed.  Returns true when *height was set.
bool billboard_press(ObjectTools* t, float x, float z, float pick, float* height);
// Hold: a further copy at (x, z) once the cursor is size * aspect * spacing
// from the last placed one and no billboard lies that close to it.
void billboard_hold(ObjectTools* t, float x, float z, float spacing);
// The "Height" slider moved: the selected billboard stands that high.
void billboard_set_height(const ObjectTools* t, float height);
// 'x' or Delete: the first billboard within `pick` of (x, z), going round
// from after the selection, is deleted when it is a file billboard or later.
// True when one was.
bool billboard_delete(ObjectTools* t, float x, float z, float pick);
// The tool bar line: the selected billboard's texture name or "[none]".
const char* billboard_text(const ObjectTools* t);

// --- statues (track_statues) ----------------------------------------------------------

// Press: the first statue within `pick` of (x, z) gets handle 1, else the
// first whose direction handle does gets handle 2, else none.
void statue_press(ObjectTools* t, float x, float z, float pick);
// Hold: handle 1 moves the statue to (x, z) at its height above ground;
// handle 2 turns it to face away from (x, z).  The grid is rebuilt.
void statue_hold(ObjectTools* t, float x, float z);
// 'd': a copy of the selected statue at (x, z), appended.  Its index, or -1.
int statue_duplicate(ObjectTools* t, float x, float z);
// 'x' or Delete: the first statue from the first file statue on within
// `pick` of (x, z) is deleted (start-gate pieces never).  True when one was.
bool statue_delete(ObjectTools* t, float x, float z, float pick);
// 'i': spreads the statues strictly between the selected one and the last
// evenly between those two.  Returns a message for the tool bar, or nullptr
// when nothing was to be done ("Bad match for interpolate!" when the
// statues differ in model or texture).
const char* statue_interpolate(ObjectTools* t);
// "Snap to Gradient": the gradient from (sx, sz) to (ex, ez) with its
// profile points at the given distances along it; the selected statue moves
// onto the gradient's line or onto the circle about the start through the
// nearest profile distance, whichever is nearer, and turns with it.  False
// when there is no statue selected or no profile point.
bool statue_snap_to_gradient(ObjectTools* t, float sx, float sz, float ex, float ez,
                             const float* distances, int count);
// The key of the Statues mode ('d', 'x', 127, 'i'); true when taken.
// *message receives a message for the tool bar or nullptr.
bool statue_key(ObjectTools* t, int code, float x, float z, float pick, const char** message);

// --- tile map ---------------------------------------------------------------------

// The "Tile" slider's maximum: the last index of the leading run of base
// tiles (each coded as a tile of its own), at least 0.
int tile_slider_maximum(const Heightfield* hf);
// Paints tile J (or one of its "-alt" variants at random) into every
// tile-map cell whose centre lies within `radius` of the segment (x0, z0) -
// (x1, z1), and re-tiles each painted cell's eight neighbours so that the
// corners touching it are J's type.  Marks the painted area dirty.
void paint_tiles(Heightfield* hf, float x0, float z0, float x1, float z1, float radius, int tile);
// Re-tiles cell (a, b) so that the corners named by `bits` (8 (-x,-z),
// 4 (+x,-z), 2 (-x,+z), 1 (+x,+z)) become tile J's type, with the
// lowest-numbered tile that gives exactly the wanted corners; a cell
// outside the map, or with no fitting tile, is left alone.
void set_tile_corners(Heightfield* hf, int a, int b, int tile, int bits);
// The name of tile J for the tool bar ("" when there is none).
const char* tile_name(const Heightfield* hf, int tile);

// --- decals (the heightfield's) -------------------------------------------------------

// The decal tool's parameters from the tool bar.
struct DecalParams {
    float spacing;          // "Spacing"
    int orientation;        // DecalOrientation
    int level;              // DecalLevel
    bool hide_different;    // only decals with the selected one's texture take part
};

// Press at (x, z): the first candidate whose centre lies within `pick` gets
// handle 1, else the first whose handle does gets handle 2 (another decal
// than before empties the group); else handle 0 and a copy at (x, z).
void decal_press(ObjectTools* t, Heightfield* hf, float x, float z, float pick, const DecalParams* p);
// Hold: handle 1 moves the decal (and its group) to (x, z); handle 2 turns
// it (and its group about it); handle 0 paints a copy once the cursor is a
// step (size * spacing) away.
void decal_hold(ObjectTools* t, Heightfield* hf, float x, float z, const DecalParams* p);
// The Decals mode keys: 'd' duplicate one step towards (x, z); 'M' group
// within R; 'm' toggle within P; 'X' delete within R; 'x' or Delete within
// P; '{' gather and '}' spread the group.  True when taken.
bool decal_key(ObjectTools* t, Heightfield* hf, int code, float x, float z, float pick, float brush,
               const DecalParams* p);
// A copy of the selected decal and its group: at (x, z), or with `step`
// one step of size * spacing from it towards (x, z); angle by the
// orientation, list place by the level.  The copy becomes the selection and
// the group lists the copies.  Its index, or -1 with nothing selected.
int duplicate_decal(ObjectTools* t, Heightfield* hf, float x, float z, bool step, const DecalParams* p);
// Deletes every candidate decal whose centre lies within `radius` of (x, z).
// When the selected one goes, the group empties and the selection moves to
// the last remaining decal with its texture.  Returns how many went.
int delete_decals(ObjectTools* t, Heightfield* hf, float x, float z, float radius, const DecalParams* p);
// Adds to the group every candidate other than the selected decal whose
// centre or handle lies within max(pick, radius) of (x, z); with `toggle`
// one already in the group leaves it instead.
void group_decals(ObjectTools* t, const Heightfield* hf, float x, float z, float radius, float pick,
                  bool toggle, const DecalParams* p);
// Where the selected decal was and is.
struct DecalPlace {
    float x, z, angle;
};
// Moves each group decal by the motion from `old` to `now`: its offset from
// old's centre turned by the change of angle and scaled, added to now's
// centre; its angle turned by the same change.
void move_decal_group(ObjectTools* t, Heightfield* hf, const DecalPlace* old, const DecalPlace* now,
                      float scale);
