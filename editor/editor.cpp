/*
 * A heightfield track editor built on one global EditorState. editor_init keeps a committed copy
 * of the heights (base) and a ring of snapshots for undo. editor_key sends a left click either to
 * the toolbar item under the pointer or to the current mode's row in mode_rows (press, then a hold
 * each tic, then release); other keys go to the hovered item or to the key table. editor_tic pans,
 * tracks the hovered item and runs the holds. Saving writes every file into a staging folder and
 * then a journal, and only after that renames the files over the track's, so an interrupted save
 * is finished or discarded at the next start.
 */
#include "editor/editor.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "editor/objects.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "gfx/models.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/scenery.h"
#include "track/statues.h"
#include "track/terrain.h"

// The single editor state that every function here reads; editor_free resets it and editor_init
// fills it for a terrain.
EditorState editor;
// Tool bar values. Only editor_params_reset sets them all, so they survive editor_free and
// editor_init; editor_init touches only the tile limit.
EditorParams editor_params;
// Every key code is -1 until editor_set_keys copies the real table in.
static EditorKeys keys = {-1, -1, -1, -1, -1, -1, -1, -1};

// Indexed by mode number, in the same order as the rows of mode_rows; the mode buttons pass their
// index as the TOOL_MODE argument.
const char* const editor_mode_labels[EDITOR_MODES] = {
    "Raise",          "Lower",         "Smooth",      "Smudge",          "Snap",          "Gradient Linear Paint",
    "Gradient Linear Add", "Gradient Radial Paint", "Gradient Radial Add", "Gradient Placement",
    "Gradient Edit",  "Timing Gate",   "Billboards",  "Statues",         "Tilemap Edit",  "Decals"};

// Each option table's length must match the count given with it in editor_params_reset (3, 2, 2, 5
// and 4).
static const char* const submode_options[] = {"Assign", "Raise Only", "Lower Only"};
static const char* const segment_options[] = {"Line", "Curve"};
static const char* const no_yes[] = {"No", "Yes"};
static const char* const orientation_options[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
static const char* const level_options[] = {"Top", "Under Current", "Over Current", "Bottom"};

void editor_params_reset() {
    EditorParams& p = editor_params;
    p.submode = {"SubMode", submode_options, 3, 0};
    // Zoom is an exponent: the view is hf->width / 2^zoom wide, so 1 shows half the terrain's
    // width and -3 shows eight times it.
    p.zoom = {"Zoom", 1, 0.125, -3, 8};
    // Strength is also an exponent: the brush strength is 2^value, so the start value 3 gives 8.
    p.strength = {"Strength", 3, 0.25, -5, 5};
    // Focus is the inner radius as a fraction of the brush radius; 0.5 puts the inner edge halfway
    // out.
    p.focus = {"Focus", 0.5, 1.0 / 32, 0, 1};
    // Radius is measured in screen pixels; editor_brush_radius converts it to world units at the
    // current zoom.
    p.radius = {"Radius", 64, 1, 1, 128};
    p.billboard_spacing = {"Spacing", 1, 0.25, 0.25, 1000};
    p.billboard_height = {"Height", 0, 0.25, -50, 50};
    p.segment_type = {"Segment Type", segment_options, 2, 0};
    p.granularity = {"Granularity", 0, 1.0 / 16, 0, 1};
    // editor_init replaces this maximum with the loaded terrain's tile limit.
    p.tile = {"Tile", 0, 1, 0, 255};
    p.show_wireframe = {"Show Wireframe", no_yes, 2, 0};
    p.show_collidable = {"Show Collidable", no_yes, 2, 0};
    p.decal_spacing = {"Spacing", 0.75, 1.0 / 16, 0.25, 4};
    p.orientation = {"Orientation", orientation_options, 5, 2};
    p.hide_different = {"Hide different", no_yes, 2, 0};
    p.level = {"Level", level_options, 4, 2};
}

// The parameters exist before any track is loaded and keep their values.
static struct ParamsAtStart {
    // Runs during static initialisation, so the settings already have values when the first menu
    // is built.
    ParamsAtStart() { editor_params_reset(); }
} params_at_start;

// Copies the whole key table; editor_key and table_key compare incoming codes with these fields.
void editor_set_keys(const EditorKeys* k) { keys = *k; }

// Truncates to the message buffer; the "%s" keeps any '%' in text from being read as a format.
static void say(const char* text) { snprintf(editor.message, sizeof editor.message, "%s", text); }

// One square grid of floats; for example, size 513 gives 513 * 513 * 4 bytes.
static size_t height_bytes() { return (size_t)editor.hf->size * editor.hf->size * sizeof(float); }

// --- the view ---------------------------------------------------------------------------

float editor_view_width() { return editor.hf ? editor.hf->width / powf(2, (float)editor_params.zoom.value) : 1; }

// Spreads the view width over the window height, so both axes use the same scale; a height of 0
// counts as 1 to avoid dividing by zero.
float editor_units_per_pixel() {
    int h = editor.window[1] > 0 ? editor.window[1] : 1;
    return editor_view_width() / (float)h;
}

// The view centre (cx, cz) sits at the window centre. Example: window 800x600 and a view 512 wide
// give u = 512/600 ≈ 0.853, so pixel (500, 300) maps to x = cx + 100 * 0.853 and z = cz.
void editor_to_world(float px, float py, float* x, float* z) {
    float u = editor_units_per_pixel();
    *x = editor.cx + (px - editor.window[0] * 0.5f) * u;
    *z = editor.cz + (py - editor.window[1] * 0.5f) * u;
}

void editor_cursor(float* x, float* z) { editor_to_world((float)editor.pointer[0], (float)editor.pointer[1], x, z); }

// Multiplying pixels by the scale keeps the brush the same size on screen at every zoom.
float editor_brush_radius() { return (float)editor_params.radius.value * editor_units_per_pixel(); }
float editor_inner_radius() { return (float)editor_params.focus.value * editor_brush_radius(); }
float editor_brush_strength() { return powf(2, (float)editor_params.strength.value); }

// Half of one hundredth of the view width, but never under 0.5 units; a view 512 wide gives 2.56.
float editor_pick_radius() {
    float v = editor_view_width() / 100;
    return (v > 1 ? v : 1) / 2;
}

// The only place that records the pointer and the window size, which the view mapping and the
// toolbar layout both use.
void editor_pointer(int x, int y, int width, int height) {
    editor.pointer[0] = x;
    editor.pointer[1] = y;
    editor.window[0] = width;
    editor.window[1] = height;
}

// --- init and free ------------------------------------------------------------------------

void editor_free() {
    // Frees the tools and every height buffer, then resets the state; hot_item -1 means no toolbar
    // item is under the pointer.
    height_tools_free(&editor.heights);
    objects_free(&object_tools);
    qz_free(editor.base);
    for (float*& r : editor.ring) qz_free(r);
    editor = EditorState{};
    editor.hot_item = -1;
}

// Always frees first, so calling it again with another terrain is fine; with a null hf, ready
// stays false and every entry point that checks ready does nothing.
void editor_init(Heightfield* hf, const char* folder) {
    editor_free();
    if (!hf) return;
    editor.hf = hf;
    snprintf(editor.folder, sizeof editor.folder, "%s", folder ? folder : "");
    editor.cx = editor.cz = hf->width / 2;
    editor.mode = MODE_RAISE;
    editor.hot_item = -1;
    // -1 means there is no previous pointer position: the first editor_tic then looks up the
    // hovered item and does not pan.
    editor.last_pointer[0] = editor.last_pointer[1] = -1;
    editor.base = (float*)qz_malloc(height_bytes());
    for (float*& r : editor.ring) r = (float*)qz_malloc(height_bytes());
    // Setting ready and pending together makes commit_edit copy the loaded heights into base and
    // the first ring slot, leaving levels at 1, which undo treats as the floor.
    editor.ready = true;
    editor.pending = true;
    commit_edit();
    height_tools_init(&editor.heights);
    objects_reset(&object_tools);
    // Clamps a tile choice kept from a previous track to this terrain's range.
    editor.tile_maximum = tile_slider_maximum(hf);
    editor_params.tile.maximum = editor.tile_maximum;
    if (editor_params.tile.value > editor.tile_maximum) editor_params.tile.value = editor.tile_maximum;
    load_edinfo(&editor.heights, editor.folder);
    // Clears all flags, so loading and the first commit do not count as edits.
    hf->modified = 0;
    say("OK");
}

// --- commit and undo ------------------------------------------------------------------------

void commit_edit() {
    say("OK");
    // Does nothing unless something has changed since the last commit.
    if (!editor.ready || !editor.pending) return;
    // base holds the committed heights; the hold tools and Set From Terrain receive it alongside
    // the live grid.
    memcpy(editor.base, editor.hf->heights, height_bytes());
    editor.hf->modified &= ~TERRAIN_UNCOMMITTED;
    // The ring holds EDITOR_UNDO_LEVELS snapshots: ring_index is the next slot to write and levels
    // counts the valid ones, capped at the ring size, so once the ring is full each commit
    // overwrites the oldest.
    memcpy(editor.ring[editor.ring_index], editor.hf->heights, height_bytes());
    editor.ring_index = (editor.ring_index + 1) % EDITOR_UNDO_LEVELS;
    editor.levels = editor.levels + 1 < EDITOR_UNDO_LEVELS ? editor.levels + 1 : EDITOR_UNDO_LEVELS;
    editor.pending = false;
}

// Commits first so an unfinished stroke becomes the newest snapshot, then steps back one. Example:
// commits A, B, C in slots 0, 1, 2 give index 3 and levels 3; undo sets index 2 and levels 2 and
// restores slot 1 (B), and the next commit overwrites C.
void undo_edit() {
    if (!editor.ready) return;
    commit_edit();
    // Needs the current snapshot plus one before it.
    if (editor.levels < 2) {
        say("No more undo levels!");
        return;
    }
    editor.levels--;
    editor.ring_index = (editor.ring_index + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS;
    // After the step back, the slot just behind ring_index is the state to restore.
    const float* before = editor.ring[(editor.ring_index + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS];
    memcpy(editor.base, before, height_bytes());
    memcpy(editor.hf->heights, before, height_bytes());
    Heightfield* hf = editor.hf;
    // Counts the change, flags the terrain as modified and unsaved, and marks the whole grid
    // dirty, since any cell may differ.
    hf->change_count++;
    hf->modified |= TERRAIN_MODIFIED | TERRAIN_UNSAVED;
    hf_mark_dirty(hf, 0, 0, hf->size - 1, hf->size - 1);
    say("Undo!");
}

// Choosing a mode commits first when it changes.
static void choose_mode(int mode) {
    // Choosing the current mode again does not commit.
    if (mode == editor.mode) return;
    commit_edit();
    editor.mode = mode;
}

// --- the modes -------------------------------------------------------------------------------

void editor_decal_params(DecalParams* p) {
    // Copies the decal tool bar values; choices pass their index, and Hide different is on at
    // index 1 (Yes).
    const EditorParams& e = editor_params;
    p->spacing = (float)e.decal_spacing.value;
    p->orientation = e.orientation.index;
    p->level = e.level.index;
    p->hide_different = e.hide_different.index == 1;
}

// What the height tools are told of the pointer and the tool bar.
static HeightInput height_input(float x, float z) {
    HeightInput in = {};
    in.mode = editor.mode;
    in.x = in.from_x = x;
    in.z = in.from_z = z;
    // The line runs from the anchor when one is set; otherwise it starts and ends at the pointer.
    if (editor.anchor_set) in.from_x = editor.anchor[0], in.from_z = editor.anchor[1];
    in.radius = editor_brush_radius();
    in.inner = editor_inner_radius();
    in.strength = editor_brush_strength();
    in.submode = editor_params.submode.index;
    in.pick = editor_pick_radius();
    in.granularity = (float)editor_params.granularity.value;
    // The tics since the press, which the height tools use for rates of their own.
    in.tic = editor.tics;
    return in;
}

static void heights_press(float x, float z) {
    HeightInput in = height_input(x, z);
    height_press(&editor.heights, &in);
    int type = selected_segment_type(&editor.heights);
    // When Gradient Edit picks a segment, the Segment Type choice shows that segment's type; a
    // negative type means nothing was picked.
    if (editor.mode == MODE_GRADIENT_EDIT && type >= 0) editor_params.segment_type.index = type;
}

static void heights_hold(float x, float z) {
    HeightInput in = height_input(x, z);
    // height_hold returns a message to show, or null.
    if (const char* m = height_hold(&editor.heights, editor.hf, editor.base, &in)) say(m);
}

// Release callbacks take no position, so this reads the cursor itself.
static void heights_release() {
    float x, z;
    editor_cursor(&x, &z);
    HeightInput in = height_input(x, z);
    height_release(&editor.heights, &in);
}

static void gates_press(float x, float z) { gate_press(&object_tools, x, z, editor_pick_radius()); }
static void gates_hold(float x, float z) { gate_hold(&object_tools, x, z); }

static void billboards_press(float x, float z) {
    float height;
    // Picking a billboard loads its height into the Height slider.
    if (billboard_press(&object_tools, x, z, editor_pick_radius(), &height)) editor_params.billboard_height.value = height;
}
static void billboards_hold(float x, float z) {
    billboard_hold(&object_tools, x, z, (float)editor_params.billboard_spacing.value);
}

static void statues_press(float x, float z) { statue_press(&object_tools, x, z, editor_pick_radius()); }
static void statues_hold(float x, float z) { statue_hold(&object_tools, x, z); }

static void tiles_hold(float x, float z) {
    float x0 = editor.anchor_set ? editor.anchor[0] : x, z0 = editor.anchor_set ? editor.anchor[1] : z;
    // Paints along a stroke from the anchor (the previous hold's position, since the Tilemap row
    // is a stroke) to the pointer.
    paint_tiles(editor.hf, x0, z0, x, z, editor_brush_radius(), (int)editor_params.tile.value);
}

static void decals_press(float x, float z) {
    DecalParams p;
    editor_decal_params(&p);
    decal_press(&object_tools, editor.hf, x, z, editor_pick_radius(), &p);
}
static void decals_hold(float x, float z) {
    DecalParams p;
    editor_decal_params(&p);
    decal_hold(&object_tools, editor.hf, x, z, &p);
}

// The keys a mode gives a meaning of its own ('d', 'x', Delete, 'i' and the
// decal keys); false leaves them to the table, which takes them silently.
static bool statues_key(int code, float x, float z) {
    const char* m = nullptr;
    bool taken = statue_key(&object_tools, code, x, z, editor_pick_radius(), &m);
    if (m) say(m);
    return taken;
}
static bool billboards_key(int code, float x, float z) {
    // 127 is the Delete code; 'x' or Delete removes a billboard within the pick radius of the
    // pointer.
    if (code != 'x' && code != 127) return false;
    billboard_delete(&object_tools, x, z, editor_pick_radius());
    return true;
}
static bool decals_key(int code, float x, float z) {
    DecalParams p;
    editor_decal_params(&p);
    return decal_key(&object_tools, editor.hf, code, x, z, editor_pick_radius(), editor_brush_radius(), &p);
}

// What a mode does with the left button on the map and with its keys: the
// press, the hold at its rate (the height tools keep Snap's own rate of 16
// from the tic count), the release, the mode's own keys.
struct ModeRow {
    // Set for the sculpting modes, so each stroke starts its own undo step.
    bool commits_on_press;  // a new stroke starts at the press
    bool line_tool;         // 'l' sets the line anchor; a release clears it
    bool commits_on_release;
    // Must be at least 1, because map_hold takes the tic count modulo it.
    int hold_every;         // tics between hold actions
    bool stroke;            // after each hold the line anchor moves to the pointer
    void (*press)(float x, float z);
    void (*hold)(float x, float z);
    void (*release)();
    bool (*key)(int code, float x, float z);
};

// Every height mode shares the heights_ callbacks and holds on each tic; the modes differ only in
// commits, line anchor and stroke.
#define HEIGHT_ROW(press_commits, line, release_commits, stroke) \
    {press_commits, line, release_commits, 1, stroke, heights_press, heights_hold, heights_release, nullptr}
// Indexed by editor.mode. Raise through Snap commit at press and at release, so each stroke is one
// undo step. The gradient modes commit at neither, so their changes stay pending until a mode
// change, 'u', an undo or the next commit.
static const ModeRow mode_rows[EDITOR_MODES] = {
    /* Raise */ HEIGHT_ROW(true, true, true, true),
    /* Lower */ HEIGHT_ROW(true, true, true, true),
    /* Smooth */ HEIGHT_ROW(true, true, true, true),
    /* Smudge */ HEIGHT_ROW(true, true, true, true),
    /* Snap */ HEIGHT_ROW(true, false, true, false),
    /* Gradient Linear Paint */ HEIGHT_ROW(false, true, false, true),
    /* Gradient Linear Add */ HEIGHT_ROW(false, true, false, true),
    /* Gradient Radial Paint */ HEIGHT_ROW(false, true, false, true),
    /* Gradient Radial Add */ HEIGHT_ROW(false, true, false, true),
    /* Gradient Placement */ HEIGHT_ROW(false, true, false, false),
    /* Gradient Edit */ HEIGHT_ROW(false, true, false, false),
    /* Timing Gate */ {false, false, false, 1, false, gates_press, gates_hold, nullptr, nullptr},
    /* Billboards */ {false, false, false, 1, false, billboards_press, billboards_hold, nullptr, billboards_key},
    /* Statues */ {false, false, false, 1, false, statues_press, statues_hold, nullptr, statues_key},
    /* Tilemap Edit */ {false, true, false, 32, true, nullptr, tiles_hold, nullptr, nullptr},
    /* Decals */ {false, false, false, 1, false, decals_press, decals_hold, nullptr, decals_key},
};
#undef HEIGHT_ROW

static void map_press() {
    const ModeRow& row = mode_rows[editor.mode];
    float x, z;
    editor_cursor(&x, &z);
    // Resetting the tic count makes the first hold come due on the very next tic.
    editor.tics = 0;
    if (row.press) row.press(x, z);
    // Runs after the press action, so edits that were still pending become their own undo step
    // before the stroke changes anything.
    if (row.commits_on_press) commit_edit();
}

static void map_release() {
    const ModeRow& row = mode_rows[editor.mode];
    // Clears the anchor so the next stroke does not join on to this one.
    if (row.line_tool) editor.anchor_set = false;
    // Commits before the release callback runs.
    if (row.commits_on_release) commit_edit();
    if (row.release) row.release();
}

// The mode's hold action at its rate; strokes run from the line anchor (or
// the pointer itself) to the pointer, which becomes the anchor.
static void map_hold() {
    const ModeRow& row = mode_rows[editor.mode];
    // With hold_every 32 (Tilemap), holds run at tics 0, 32, 64 and so on.
    bool due = editor.tics % row.hold_every == 0;
    if (due && row.hold) {
        float x, z;
        editor_cursor(&x, &z);
        row.hold(x, z);
        if (row.stroke) {
            editor.anchor_set = true;
            editor.anchor[0] = x;
            editor.anchor[1] = z;
        }
        // Marks the hold's uncommitted terrain change as pending without the "Update needed!"
        // message that editor_tic would show.
        if (editor.hf->modified & TERRAIN_UNCOMMITTED) editor.pending = true;
    }
    // Counts every tic, even in modes with no hold callback.
    editor.tics++;
}

// --- the tool bar ---------------------------------------------------------------------------

static char radius_line[EDITOR_LINE], strength_line[EDITOR_LINE], position_line[EDITOR_LINE];
// Buffers for the height tools' status lines, refilled each time the toolbar is built.
static char mode_lines[2][64];

// A label item, which editor_toolbar_item never returns because it is not selectable.
static MenuItem* line(Menu* m, const char* text) { return menu_add(m, MI_LABEL, text); }

static void mode_items(Menu* m) {
    EditorParams& p = editor_params;
    switch (editor.mode) {
    case MODE_BILLBOARDS:
        menu_number(m, &p.billboard_spacing, "Spacing");
        menu_number(m, &p.billboard_height, "Height");
        line(m, billboard_text(&object_tools));
        break;
    case MODE_GRADIENT_PLACEMENT:
        menu_button(m, "New Gradient", TOOL_NEW_GRADIENT, 0);
        menu_button(m, "Copy Gradient", TOOL_COPY_GRADIENT, 0);
        break;
    case MODE_GRADIENT_EDIT:
        menu_choice(m, &p.segment_type, "Segment Type");
        menu_number(m, &p.granularity, "Granularity");
        menu_button(m, "Set From Terrain", TOOL_SET_FROM_TERRAIN, 0);
        menu_button(m, "Flatten", TOOL_FLATTEN, 0);
        break;
    case MODE_TIMING_GATE:
        menu_button(m, "Set AI Switch Point", TOOL_SET_AI_SWITCH, 0);
        menu_button(m, "Clear AI Switch Point", TOOL_CLEAR_AI_SWITCH, 0);
        if (const char* text = gate_switch_text(&object_tools)) line(m, text);
        break;
    case MODE_TILEMAP:
        menu_number(m, &p.tile, "Tile");
        if (editor.hf) line(m, tile_name(editor.hf, (int)p.tile.value));
        break;
    case MODE_STATUES:
        menu_choice(m, &p.show_wireframe, "Show Wireframe");
        menu_choice(m, &p.show_collidable, "Show Collidable");
        menu_button(m, "Snap to Gradient", TOOL_SNAP_TO_GRADIENT, 0);
        break;
    case MODE_DECALS:
        menu_number(m, &p.decal_spacing, "Spacing");
        menu_choice(m, &p.orientation, "Orientation");
        menu_choice(m, &p.hide_different, "Hide different");
        menu_choice(m, &p.level, "Level");
        break;
    default: break;
    }
    // The height tools add up to two status lines for the mode, one per mode_lines row.
    int n = height_tool_lines(&editor.heights, editor.mode, mode_lines);
    for (int i = 0; i < n; i++) line(m, mode_lines[i]);
}

// Rows of h / 40 pixels (at least 10) down the left edge; a number's bar
// takes the right half of its row.
static void layout_toolbar(Menu* m, int height) {
    // Rows are one fortieth of the height but at least 10 pixels, and the first row starts half a
    // row down; a height of 600 gives 15-pixel rows starting at 7.
    int row = height / 40 > 10 ? height / 40 : 10;
    int y = row / 2;
    for (int i = 0; i < m->count; i++) {
        MenuItem* it = &m->items[i];
        it->rect[0] = 0;
        it->rect[1] = y;
        it->rect[2] = EDITOR_TOOLBAR_WIDTH;
        it->rect[3] = y + row;
        // A number's bar runs from 20 pixels past the middle to 20 pixels short of the right edge,
        // inset a quarter row at top and bottom.
        if (it->kind == MI_NUMBER) {
            it->bar[0] = EDITOR_TOOLBAR_WIDTH / 2 + 20;
            it->bar[1] = y + row / 4;
            it->bar[2] = EDITOR_TOOLBAR_WIDTH - 20;
            it->bar[3] = y + row - row / 4;
        }
        y += row;
    }
}

// Rebuilds the whole menu on each call, so item indices always follow the current mode and
// settings; width goes unused.
void editor_toolbar(Menu* m, int width, int height) {
    (void)width;
    EditorParams& p = editor_params;
    menu_clear(m, 0, "Editor");
    // Mode buttons come first, with item index k carrying mode k.
    for (int k = 0; k < EDITOR_MODES; k++) menu_button(m, editor_mode_labels[k], TOOL_MODE, k);
    menu_choice(m, &p.submode, "SubMode");
    menu_button(m, "Save", TOOL_SAVE, 0);
    menu_number(m, &p.zoom, "Zoom");
    menu_number(m, &p.strength, "Strength");
    menu_number(m, &p.focus, "Focus");
    menu_number(m, &p.radius, "Radius");
    snprintf(radius_line, sizeof radius_line, "Actual Radius: %.2f (%.2f)", editor_brush_radius(),
             editor_inner_radius());
    snprintf(strength_line, sizeof strength_line, "Actual Strength: %.3f", editor_brush_strength());
    line(m, radius_line);
    line(m, strength_line);
    mode_items(m);
    float x, z;
    editor_cursor(&x, &z);
    // Shows x, the terrain height under the pointer, and z; the height reads 0 without a terrain.
    snprintf(position_line, sizeof position_line, "%.2f %.2f %.2f", x,
             editor.hf ? hf_height_at(editor.hf, x, z) : 0.0f, z);
    line(m, position_line);
    line(m, editor.message);
    line(m, "Undo covers heights only");
    layout_toolbar(m, height);
}

// Rebuilt before each hit test and each item key, so an item index always refers to the current
// layout.
static Menu toolbar_scratch;

int editor_toolbar_item(int x, int y) {
    editor_toolbar(&toolbar_scratch, editor.window[0], editor.window[1]);
    int i = menu_item_at(&toolbar_scratch, x, y);
    // Only a selectable item counts; labels, and points off every item, give -1.
    return i >= 0 && menu_item_selectable(&toolbar_scratch.items[i]) ? i : -1;
}

static void snap_statue_to_gradient() {
    const Gradient* g = selected_gradient(&editor.heights);
    // Does nothing without a selected gradient or with one that has no points.
    if (!g || g->points.count == 0) return;
    float* d = (float*)qz_malloc(sizeof(float) * (size_t)g->points.count);
    for (int k = 0; k < g->points.count; k++) d[k] = g->points.items[k].distance;
    statue_snap_to_gradient(&object_tools, g->start_x, g->start_z, g->end_x, g->end_z, d, g->points.count);
    qz_free(d);
}

static void tool_action(int action, int arg) {
    HeightTools* h = &editor.heights;
    switch (action) {
    case TOOL_MODE: choose_mode(arg); break;
    case TOOL_SAVE: save_track_edits(); break;
    case TOOL_NEW_GRADIENT: new_gradient(h, editor.hf, editor.cx, editor.cz); break;
    case TOOL_COPY_GRADIENT:
        if (const char* m = copy_gradient(h, editor.hf)) say(m);
        break;
    case TOOL_SET_FROM_TERRAIN: set_gradient_from_terrain(h, editor.hf, editor.base); break;
    case TOOL_FLATTEN: flatten_gradient(h, editor.hf); break;
    case TOOL_SET_AI_SWITCH: set_ai_switch_point(&object_tools); break;
    case TOOL_CLEAR_AI_SWITCH: clear_ai_switch_point(&object_tools); break;
    case TOOL_SNAP_TO_GRADIENT: snap_statue_to_gradient(); break;
    default: break;
    }
}

// A slider or choice that took a new value and means more than its record.
static void tool_changed(const MenuItem* it) {
    // The segment type is applied to the selected segment, and the height to the selected
    // billboard.
    if (it->choice == &editor_params.segment_type) set_segment_type(&editor.heights, editor_params.segment_type.index);
    if (it->number == &editor_params.billboard_height)
        billboard_set_height(&object_tools, (float)editor_params.billboard_height.value);
}

// A key (or a click, or a drag) for tool bar item k.
static void item_key(int k, int code) {
    editor_toolbar(&toolbar_scratch, editor.window[0], editor.window[1]);
    // Ignores an index left over from a layout that has since changed.
    if (k < 0 || k >= toolbar_scratch.count) return;
    MenuState s = {};
    s.selected = k;
    s.cursor[0] = editor.pointer[0];
    s.cursor[1] = editor.pointer[1];
    // The editor's keys mapped onto the menu's; the two -1 entries match no key.
    MenuKeys mk = {keys.up, keys.down, keys.left, keys.right, keys.enter, keys.keypad_enter, -1, -1, keys.mouse_left};
    MenuAction a = menu_key(&toolbar_scratch, &s, code, &mk);
    // The key did nothing to any item.
    if (a.item < 0) return;
    const MenuItem* it = &toolbar_scratch.items[a.item];
    if (a.kind == MA_ACTIVATE) tool_action(it->action, it->arg);
    if (a.kind == MA_CHANGED) tool_changed(it);
}

// --- keys ---------------------------------------------------------------------------------------

static const int digit_modes[9] = {MODE_SMOOTH, MODE_SNAP, MODE_LINEAR_PAINT, MODE_LINEAR_ADD, MODE_RADIAL_PAINT,
                                   MODE_RADIAL_ADD, MODE_GRADIENT_PLACEMENT, MODE_GRADIENT_EDIT, MODE_TIMING_GATE};

static void clamp_strength(double step) {
    NumberSetting& s = editor_params.strength;
    s.value += step;
    if (s.value < s.minimum) s.value = s.minimum;
    if (s.value > s.maximum) s.value = s.maximum;
}

static void toggle_line_anchor() {
    // Works only in modes whose row has line_tool; a second 'l' clears the anchor.
    if (!mode_rows[editor.mode].line_tool) return;
    if (editor.anchor_set) {
        editor.anchor_set = false;
        return;
    }
    editor_cursor(&editor.anchor[0], &editor.anchor[1]);
    editor.anchor_set = true;
}

// The keys of the table; false for any other key.
static bool table_key(int code) {
    // The mode's own keys come first. The arrow keys pan by a quarter of the view, and the digits
    // 1 to 9 pick the modes listed in digit_modes (Raise and Lower have no digit).
    float v = editor_view_width();
    float x, z;
    editor_cursor(&x, &z);
    const ModeRow& row = mode_rows[editor.mode];
    if (row.key && row.key(code, x, z)) return true;
    if (code == keys.left) editor.cx -= v / 4;
    else if (code == keys.right) editor.cx += v / 4;
    else if (code == keys.up) editor.cz -= v / 4;
    else if (code == keys.down) editor.cz += v / 4;
    else if (code >= '1' && code <= '9') choose_mode(digit_modes[code - '1']);
    else switch (code) {
    // 8 is Backspace.
    case 8: undo_edit(); break;
    // '-' stops at -3, the Zoom slider's lower limit.
    case '-': editor_params.zoom.value = fmax(editor_params.zoom.value - 0.5, -3.0); break;
    case '=': editor_params.zoom.value += 0.5; break;
    case '[': clamp_strength(-0.25); break;
    case ']': clamp_strength(0.25); break;
    case 'l': toggle_line_anchor(); break;
    case 'p': export_pov(); break;
    case 's': save_track_edits(); break;
    case 'u': commit_edit(); break;
    case 'f': flatten_gradient(&editor.heights, editor.hf); break;
    // Keys taken without any effect here, so they are never passed on as unhandled.
    case 'i': case 'd': case 'x': case 127: case 'M': case 'X': case 'm': case '{': case '}': break;
    default: return false;
    }
    return true;
}

// Tab and everything before editor_init are refused. A left press goes to the toolbar item under
// the pointer or starts a map stroke; only a stroke begun on the map receives the release. The
// right button holds panning. Other presses go to the hovered item and otherwise to the key table.
bool editor_key(int code, bool pressed) {
    if (code == '\t' || !editor.ready) return false;
    // The message names each press of a code below 256, with the character too if it prints.
    if (pressed && code >= 0 && code < 256) {
        if (isprint(code)) snprintf(editor.message, sizeof editor.message, "Pressed 0x%02x ('%c')", code, code);
        else snprintf(editor.message, sizeof editor.message, "Pressed 0x%02x", code);
    }
    if (code == keys.mouse_left) {
        if (pressed) {
            // Looks the item up again at the click instead of trusting the value from the last
            // tic.
            editor.hot_item = editor_toolbar_item(editor.pointer[0], editor.pointer[1]);
            if (editor.hot_item >= 0) {
                editor.button = BUTTON_ITEM;
                editor.button_item = editor.hot_item;
                item_key(editor.hot_item, code);
            } else {
                editor.button = BUTTON_MAP;
                map_press();
            }
        } else {
            // A press that went to a toolbar item ends with no map release.
            if (editor.button == BUTTON_MAP) map_release();
            editor.button = BUTTON_NONE;
        }
        return true;
    }
    if (code == keys.mouse_right) {
        // editor_tic pans while this is set.
        editor.right_held = pressed;
        return true;
    }
    // Releases of other keys are never taken.
    if (!pressed) return false;
    // Keys pressed while the pointer is over a toolbar item go to that item, for example to step a
    // slider.
    if (editor.hot_item >= 0) {
        item_key(editor.hot_item, code);
        return true;
    }
    return table_key(code);
}

// --- per tic -------------------------------------------------------------------------------------

void editor_tic() {
    if (!editor.ready) return;
    // Catches changes made outside a hold, such as Flatten or a gradient action, and asks for a
    // commit.
    if ((editor.hf->modified & TERRAIN_UNCOMMITTED) && !editor.pending) {
        editor.pending = true;
        say("Update needed!");
    }
    int dx = editor.pointer[0] - editor.last_pointer[0], dy = editor.pointer[1] - editor.last_pointer[1];
    // The first tic counts as a move because last_pointer starts at -1.
    bool moved = editor.last_pointer[0] < 0 || dx || dy;
    if (moved) editor.hot_item = editor_toolbar_item(editor.pointer[0], editor.pointer[1]);
    // Moves the view against the drag so the map follows the pointer; dragging 10 pixels right at
    // 0.5 units per pixel lowers cx by 5.
    if (editor.right_held && editor.last_pointer[0] >= 0) {
        float u = editor_units_per_pixel();
        editor.cx -= dx * u;
        editor.cz -= dy * u;
    }
    editor.last_pointer[0] = editor.pointer[0];
    editor.last_pointer[1] = editor.pointer[1];
    // While the button stays on the item it was pressed on, the item gets the drag code each tic
    // so a slider follows the pointer; moving off the item stops this.
    if (editor.button == BUTTON_ITEM && editor.hot_item == editor.button_item) item_key(editor.button_item, MENU_DRAG_CODE);
    if (editor.button == BUTTON_MAP) map_hold();
}

// --- saving ---------------------------------------------------------------------------------------

// The files a save may write, in the order they are written.
static const char* const saved_files[] = {"billboards",  "timing_gates", "tilemap", "decals",    "shading.ppm",
                                          "shadingx2.ppm", "terrain.png", "terrain.hf", "statues", "edinfo"};
enum { SAVED_FILES = sizeof saved_files / sizeof saved_files[0] };
// The staging folder sits inside the track folder, and the journal inside the staging folder.
static const char* const stage_name = ".editsave";
static const char* const journal_name = ".complete";

// The operating-system path of a file in the home folder's track folder.
static void home_path(char* out, int size, const char* folder, const char* sub, const char* file) {
    // The folder goes straight after the home folder with no separator; each optional part adds a
    // '/' before itself.
    snprintf(out, (size_t)size, "%s%s%s%s%s%s", home_folder(), folder, sub ? "/" : "", sub ? sub : "",
             file ? "/" : "", file ? file : "");
}

static bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Empties and removes a staging folder.
static void drop_stage(const char* stage) {
    // Removes plain entries only; failures of remove and rmdir are ignored.
    if (DIR* d = opendir(stage)) {
        while (struct dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            char p[2048];
            snprintf(p, sizeof p, "%s/%s", stage, e->d_name);
            remove(p);
        }
        closedir(d);
    }
    rmdir(stage);
}

// Moves every file the journal lists from the staging folder over the
// track's; a file already moved is not in the staging folder any more.
static bool finish_stage(const char* folder) {
    // Each journal line names one file; blank lines and names with '/' are skipped, so moves stay
    // inside the track folder. Any failed rename keeps the journal and the staging folder for a
    // retry. On success the journal goes before the folder, so a kill in between leaves a folder
    // without a journal, which recovery discards.
    char stage[1100], journal[1200];
    home_path(stage, sizeof stage, folder, stage_name, nullptr);
    home_path(journal, sizeof journal, folder, stage_name, journal_name);
    FILE* f = fopen(journal, "r");
    if (!f) return false;
    bool ok = true;
    char name[256];
    while (fgets(name, sizeof name, f)) {
        name[strcspn(name, "\r\n")] = 0;
        if (!name[0] || strchr(name, '/')) continue;
        char from[1400], to[1400];
        home_path(from, sizeof from, folder, stage_name, name);
        home_path(to, sizeof to, folder, nullptr, name);
        // A listed file that is no longer staged was already moved by an earlier try.
        if (exists(from) && rename(from, to) != 0) ok = false;
    }
    fclose(f);
    if (!ok) return false;
    remove(journal);
    drop_stage(stage);
    return true;
}

// Returns true whenever a staging folder existed. With a journal, every file had been written, so
// the moves are finished; without one, the save stopped early, so it is discarded and the track
// keeps its old files.
bool recover_track_save(const char* folder) {
    char stage[1100], journal[1200];
    home_path(stage, sizeof stage, folder, stage_name, nullptr);
    if (!exists(stage)) return false;
    home_path(journal, sizeof journal, folder, stage_name, journal_name);
    if (exists(journal)) {
        if (!finish_stage(folder)) kapl_log("Can't finish the interrupted save of '%s'\n", folder);
    } else {
        drop_stage(stage);
    }
    return true;
}

// Track folders may lie a few folders deep ("tracks/p").
static int recover_below(const char* rel, int depth) {
    // Tries each entry as a track folder and otherwise descends, so recover_track_saves("", 3)
    // reaches folders up to four levels below the home folder.
    char path[1100];
    snprintf(path, sizeof path, "%s%s", home_folder(), rel);
    DIR* d = opendir(path);
    if (!d) return 0;
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        // Also skips ".", ".." and the hidden staging folders.
        if (e->d_name[0] == '.') continue;
        char sub[1100];
        snprintf(sub, sizeof sub, "%s%s%s", rel, rel[0] ? "/" : "", e->d_name);
        if (recover_track_save(sub)) found++;
        else if (depth > 0) found += recover_below(sub, depth - 1);
    }
    closedir(d);
    return found;
}

// Does nothing without a home folder.
int recover_track_saves() { return home_folder() ? recover_below("", 3) : 0; }

// The edinfo text of the editor's gradients (the height tools write it).
static bool stage_edinfo(const char* stage_rel) {
    char name[1200];
    snprintf(name, sizeof name, "@%s/edinfo", stage_rel);
    DataFile* f = data_save_open(name);
    if (!f) return false;
    if (!write_edinfo(&editor.heights, f)) {
        data_close(f);  // abandons the save
        return false;
    }
    return data_save_commit(f);
}

// One writer of the save: its file's name and whether it wrote it.
static bool stage_file(int k, const char* stage_rel) {
    // k runs from 0 to 4, in the same order as writer_files; the terrain writer takes an '@' path
    // and returns nonzero on success.
    char at[1100];
    snprintf(at, sizeof at, "@%s", stage_rel);
    switch (k) {
    case 0: return write_billboards(stage_rel);
    case 1: return save_gates(stage_rel);
    case 2: return save_terrain(at) != 0;
    case 3: return write_statues(stage_rel);
    default: return stage_edinfo(stage_rel);
    }
}
// Names the writer that failed in the error message, indexed like stage_file.
static const char* const writer_files[] = {"billboards", "timing_gates", "terrain", "statues", "edinfo"};

// Saving finishes or discards any earlier interrupted save, stages every file, writes the journal
// and moves the files. Until every file is staged, any failure leaves the track's files as they
// were.
bool save_track_edits() {
    if (!editor.ready) return false;
    const char* folder = editor.folder;
    // Clears any earlier staging folder so this save starts empty.
    recover_track_save(folder);
    char track[1100], stage[1100];
    home_path(track, sizeof track, folder, nullptr, nullptr);
    home_path(stage, sizeof stage, folder, stage_name, nullptr);
    char slash[1110];
    snprintf(slash, sizeof slash, "%s/", track);
    make_folders(slash);
    // Accepts a staging folder that is already there.
    if (mkdir(stage, 0755) != 0 && errno != EEXIST) {
        snprintf(editor.message, sizeof editor.message, "Can't save: '%.100s' is read-only (%.60s); the edits stay in memory",
                 folder, strerror(errno));
        show_message("%s", editor.message);
        return false;
    }
    char stage_rel[600];
    snprintf(stage_rel, sizeof stage_rel, "%s/%s", folder, stage_name);
    // The terrain's writer clears the unsaved bit: a later failure sets it again.
    const int unsaved = editor.hf->modified & TERRAIN_UNSAVED;
    // The first writer that fails abandons the whole staging folder.
    for (int k = 0; k < 5; k++) {
        if (stage_file(k, stage_rel)) continue;
        drop_stage(stage);
        editor.hf->modified |= unsaved;
        snprintf(editor.message, sizeof editor.message, "Can't save '%s': the track keeps its old files",
                 writer_files[k]);
        show_message("%s", editor.message);
        return false;
    }
    // Every file is whole in the staging folder: the journal makes the save
    // happen, finished here or, after a kill, at the next start.
    char list[1024] = "";
    // The journal lists only the saved files present in the staging folder, in saved_files order;
    // a name that would overflow the list is cut short.
    for (const char* name : saved_files) {
        char p[1400];
        home_path(p, sizeof p, folder, stage_name, name);
        if (!exists(p)) continue;
        strncat(list, name, sizeof list - strlen(list) - 2);
        strcat(list, "\n");
    }
    char journal[1200];
    snprintf(journal, sizeof journal, "@%s/%s", stage_rel, journal_name);
    if (!data_save_bytes(journal, list, (int)strlen(list)) || !finish_stage(folder)) {
        drop_stage(stage);
        editor.hf->modified |= unsaved;
        say("Can't save: the track folder could not take the new files");
        show_message("%s", editor.message);
        return false;
    }
    // The unsaved flag clears only once every file has been moved.
    editor.hf->modified &= ~TERRAIN_UNSAVED;
    kapl_log("Editor saved '%s'\n", folder);
    say("Saved!");
    return true;
}

// --- POV-Ray export ----------------------------------------------------------------------------------

void pov_identifier(const char* name, char* out, int size) {
    // Drops a leading '@', any folders and the last extension, turns any other character that is
    // not a letter or digit into '_', and adds '_' before a leading digit; "@models/3d-rock.obj"
    // gives "_3d_rock". The result is cut to size - 1.
    if (size <= 0) return;
    if (name[0] == '@') name++;
    const char* slash = strrchr(name, '/');
    if (slash) name = slash + 1;
    const char* dot = strrchr(name, '.');
    int n = dot ? (int)(dot - name) : (int)strlen(name);
    int k = 0;
    if (n > 0 && isdigit((unsigned char)name[0]) && k < size - 1) out[k++] = '_';
    for (int i = 0; i < n && k < size - 1; i++) out[k++] = isalnum((unsigned char)name[i]) ? name[i] : '_';
    out[k] = 0;
}

// Appends the POV-Ray mesh of a model (the models' own export, through a
// scratch file beside the scene).
static void append_mesh(DataFile* f, const Model* m) {
    char scratch[1100];
    snprintf(scratch, sizeof scratch, "@%s/.pov_mesh", editor.folder);
    // If the model cannot be exported, no mesh text is appended.
    if (!model_export_pov(m, scratch)) return;
    if (char* text = file_to_string(scratch)) {
        data_puts(f, text);
        qz_free(text);
    }
    char path[1200];
    home_path(path, sizeof path, editor.folder, nullptr, ".pov_mesh");
    // The same scratch file, addressed by its operating-system path so it can be removed.
    remove(path);
}

static void pov_statues(DataFile* f) {
    // Declares each model once, at the first statue that names it, then writes a union that places
    // every statue with a model by that identifier.
    const QzArray<Statue>& list = track_statues.statues;
    char id[256];
    for (int i = 0; i < list.count; i++) {
        const Statue& s = list.items[i];
        if (!s.model_name || !s.model) continue;
        bool seen = false;
        // Compares with every earlier statue, so the duplicate check costs time in the square of
        // the count.
        for (int j = 0; j < i && !seen; j++)
            seen = list.items[j].model_name && list.items[j].model && !strcmp(list.items[j].model_name, s.model_name);
        if (seen) continue;
        const Model* m = model_of(s.model);
        if (!m) continue;
        pov_identifier(s.model_name, id, sizeof id);
        data_printf(f, "#declare %s = ", id);
        append_mesh(f, m);
    }
    // Writes no union when there are no statues.
    if (list.count == 0) return;
    data_printf(f, "#declare statues = union {\n");
    for (int i = 0; i < list.count; i++) {
        const Statue& s = list.items[i];
        if (!s.model_name || !s.model) continue;
        pov_identifier(s.model_name, id, sizeof id);
        data_printf(f, "\tobject {\n\t\t%s\n", id);
        if (s.texture_name && s.texture_name[0]) {
            size_t n = strlen(s.texture_name);
            // A ".ppm" ending after at least one character selects ppm; anything else is written
            // as png.
            const char* kind = n >= 5 && !strcmp(s.texture_name + n - 4, ".ppm") ? "ppm" : "png";
            const char* tex = s.texture_name[0] == '@' ? s.texture_name + 1 : s.texture_name;
            data_printf(f, "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale <1,-1,1> }\n", kind, tex);
        }
        const float* r = s.rotation;
        // Writes r transposed (r[0], r[3], r[6] first) with zero translation; the translate line
        // that follows places the statue.
        data_printf(f, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", r[0], r[3], r[6], r[1], r[4], r[7], r[2],
                    r[5], r[8]);
        data_printf(f, "\t\ttranslate <%f,%f,%f>\n\t}\n", s.x, s.y, s.z);
    }
    data_printf(f, "}\n");
}

// Writes track.pov into the track folder: the statues, a union of the textured billboards from
// first_file_billboard on, each called as a macro named after its texture, and the ground.
bool export_pov() {
    if (!editor.ready) return false;
    char name[1100];
    snprintf(name, sizeof name, "@%s/track.pov", editor.folder);
    DataFile* f = data_save_open(name);
    if (!f) {
        show_message("Can't open 'track.pov'\n");
        return false;
    }
    pov_statues(f);
    data_printf(f, "#declare billboards = union {\n");
    char id[256];
    for (int i = first_file_billboard; i < billboards.count; i++) {
        const Billboard& b = billboards.items[i];
        const char* tex = b.texture ? texture_name(b.texture) : nullptr;
        if (!tex || !tex[0]) continue;
        pov_identifier(tex, id, sizeof id);
        data_printf(f, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n", id, b.x, b.y, b.z);
    }
    data_printf(f, "}\n");
    const Heightfield* hf = editor.hf;
    // The ground is terrain.png flipped in z and shifted back into range, then scaled to the
    // terrain's width and height span and raised to its minimum; width 1024 with heights -10 to 40
    // gives scale <1024,50,1024> and translate <0,-10,0>.
    data_printf(f, "#declare ground = height_field {\n\tpng \"terrain.png\"\n\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n"
                   "\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
                hf->width, hf->max_height - hf->min_height, hf->width, hf->min_height);
    if (!data_save_commit(f)) {
        show_message("Can't write 'track.pov'\n");
        return false;
    }
    say("Pov!");
    return true;
}
