#pragma once
// The track editor's frame: a top-down map of the loaded track in which the
// author reshapes the ground and places things, then writes everything back
// into the track folder.  This module owns the editor's state for the loaded
// track (view centre, mode, tool bar item, button, line anchor, base heights,
// the 8-level undo ring of heights, pending, message, hold tic counter), the
// tool bar parameters that live for the whole run, the keys table, the hold
// actions at their rates, commit and undo, the save with its journal, and
// the POV-Ray export.  The height tools (editor/heights.h) and the object,
// tile and decal tools (editor/objects.h) do the work of each mode; this
// module chooses which one runs.  Drawing is editor/editor_draw.h.
//
// The game hands everything in: the keys' codes once, the pointer and the
// window size each frame, key events while the editor view is shown, and a
// call per tic.  Nothing here reaches into the game.
//
// Units: feet.  The view's horizontal axis is world x and its vertical axis
// world z, z growing downwards on screen.
//
// Saving never leaves a track half-saved: every file goes first into a
// staging folder inside the track folder ("<track>/.editsave/"), each one
// written whole; only when all of them were written does a journal entry
// (".complete", listing them) appear, and then they are renamed over the
// track's files.  An interrupted save is finished (journal present) or
// dropped (journal absent) by recover_track_saves, which the game runs at
// start-up before any track is read, and by the next save of that track.
#include "core/setting.h"
#include "editor/heights.h"
#include "ui/menu.h"

struct Heightfield;

enum {
    EDITOR_MODES = 16,
    EDITOR_UNDO_LEVELS = 8,
    EDITOR_MESSAGE = 256,
    EDITOR_LINE = 128,
    EDITOR_TOOLBAR_WIDTH = 300,   // pixels along the left edge
};

enum EditorMode {
    MODE_RAISE,
    MODE_LOWER,
    MODE_SMOOTH,
    MODE_SMUDGE,
    MODE_SNAP,
    MODE_LINEAR_PAINT,
    MODE_LINEAR_ADD,
    MODE_RADIAL_PAINT,
    MODE_RADIAL_ADD,
    MODE_GRADIENT_PLACEMENT,
    MODE_GRADIENT_EDIT,
    MODE_TIMING_GATE,
    MODE_BILLBOARDS,
    MODE_STATUES,
    MODE_TILEMAP,
    MODE_DECALS
};
extern const char* const editor_mode_labels[EDITOR_MODES];

// Where the left button is held.
enum EditorButton { BUTTON_NONE, BUTTON_MAP, BUTTON_ITEM };

// The codes of the named keys and mouse buttons (the platform's).
struct EditorKeys {
    int left, right, up, down, enter, keypad_enter, mouse_left, mouse_right;
};

// The tool bar's parameters: they keep their values for the whole run.
struct EditorParams {
    ChoiceSetting submode;        // "Assign", "Raise Only", "Lower Only"
    NumberSetting zoom;           // z: view width V = W / 2^z
    NumberSetting strength;       // s: brush strength S = 2^s
    NumberSetting focus;          // inner radius fraction
    NumberSetting radius;         // brush radius in window pixels
    NumberSetting billboard_spacing, billboard_height;
    ChoiceSetting segment_type;   // "Line", "Curve"
    NumberSetting granularity;
    NumberSetting tile;
    ChoiceSetting show_wireframe, show_collidable;  // "No", "Yes"
    NumberSetting decal_spacing;
    ChoiceSetting orientation;    // "Copy", "Random", "Flow", "Flow2", "Uphill"
    ChoiceSetting hide_different; // "No", "Yes"
    ChoiceSetting level;          // "Top", "Under Current", "Over Current", "Bottom"
};
extern EditorParams editor_params;
// Back to the defaults of the table (a new run; tests).
void editor_params_reset();

// The editor's state for one loaded track (editor_init .. editor_free); the
// object tools keep their selections in object_tools (editor/objects.h).
struct EditorState {
    bool ready;                   // initialised for `hf`
    Heightfield* hf;
    char folder[512];             // the track folder, without "@"
    float cx, cz;                 // the world point at the window centre
    int mode;                     // EditorMode
    int hot_item;                 // tool bar item under the pointer, -1 none
    int button;                   // EditorButton
    int button_item;              // the item it is held on
    bool right_held;              // the view is being dragged
    bool anchor_set;              // the line anchor
    float anchor[2];
    float* base;                  // the heights at the last commit
    float* ring[EDITOR_UNDO_LEVELS];
    int ring_index;               // the slot the next commit fills
    int levels;                   // valid snapshots, 0..8
    bool pending;                 // heights changed since the last commit
    char message[EDITOR_MESSAGE];
    int tics;                     // hold actions since the press
    // The pointer in window pixels (y down) and the window's size.
    int pointer[2], last_pointer[2];
    int window[2];
    int tile_maximum;             // the "Tile" slider's maximum for this track
    HeightTools heights;          // gradients and their selections (editor/heights.h)
};
extern EditorState editor;

// Sets the codes of the named keys (once, when inputs open).
void editor_set_keys(const EditorKeys* keys);

// Sets up the state for the track in `folder` (without "@") whose ground is
// hf: button released, no line anchor, mode 0, view centre at the terrain
// centre, the snapshot buffers and the base copy, an immediate commit so
// the loaded heights are undo level 1, the "Tile" maximum, the track's
// edinfo, the modified bits cleared, message "OK".  Frees an earlier state.
void editor_init(Heightfield* hf, const char* folder);
// Frees what editor_init allocated; harmless when nothing is.
void editor_free();

// The pointer (window pixels, y down) and the window's size, each frame.
void editor_pointer(int x, int y, int width, int height);
// A key or button event while the editor view is shown; true when the
// editor took it (Tab never).
bool editor_key(int code, bool pressed);
// Once per tic in the editor view.
void editor_tic();

// Heights into the undo ring when they changed since the last commit;
// message "OK".
void commit_edit();
// Back one undo level ("Undo!"), or "No more undo levels!".
void undo_edit();
// Writes billboards, timing_gates, the terrain files, statues and edinfo,
// in this order, into the track folder in the home folder, all or none of
// them.  True and "Saved!" with the unsaved bit cleared; otherwise the
// message names the file that failed (or says the folder cannot be
// written) and the edits stay in memory, unsaved.
bool save_track_edits();
// Writes "@<track>/track.pov" and shows "Pov!"; false when it cannot.
bool export_pov();
// Finishes or drops every interrupted save in the home folder's track
// folders; returns how many it found.
int recover_track_saves();
// The same for one track folder (without "@").
bool recover_track_save(const char* folder);

// --- what the frame computes (drawing, tests) ----------------------------------------

// World feet per window pixel: u = W / (2^z * H).
float editor_units_per_pixel();
// The view width V = W / 2^z.
float editor_view_width();
// The window pixel (x, y) as a world point.
void editor_to_world(float px, float py, float* x, float* z);
// The brush radius R = r * u and the inner radius F = f * R.
float editor_brush_radius();
float editor_inner_radius();
// The brush strength S = 2^s.
float editor_brush_strength();
// The pick radius P = max(1, V / 100) / 2.
float editor_pick_radius();
// The pointer as a world point.
void editor_cursor(float* x, float* z);
// The decal tool's parameters from the tool bar.
struct DecalParams;
void editor_decal_params(DecalParams* p);

// The POV-Ray identifier of a name: drop a leading '@', keep what follows
// the last '/', cut at the last '.', every character that is neither a
// letter nor a digit becomes '_', and '_' goes in front of a leading digit.
void pov_identifier(const char* name, char* out, int size);

// The tool bar as menu items laid out along the left edge of a window of
// the given size (ui/menu.h widgets): the sixteen mode buttons, "SubMode",
// "Save", "Zoom", "Strength", "Focus", "Radius", the "Actual Radius" and
// "Actual Strength" lines, the current mode's items, the pointer's world
// position, the message and the note that undo covers heights only.  The
// texts of the lines live until the next call.
enum ToolAction {
    TOOL_NONE,
    TOOL_MODE,              // arg = mode
    TOOL_SAVE,
    TOOL_NEW_GRADIENT,
    TOOL_COPY_GRADIENT,
    TOOL_SET_FROM_TERRAIN,
    TOOL_FLATTEN,
    TOOL_SET_AI_SWITCH,
    TOOL_CLEAR_AI_SWITCH,
    TOOL_SNAP_TO_GRADIENT
};
void editor_toolbar(Menu* m, int width, int height);
// The tool bar item under window pixel (x, y), -1 when none.
int editor_toolbar_item(int x, int y);
