/*
 * Draws the editor view one frame at a time, in order: the map, the brush outline, then the tool
 * bar in window pixels. draw_map sets a camera looking straight down from above the highest ground
 * at the view centre. It uses an orthographic projection V feet tall whose width follows the
 * window's aspect, turns the sun into that camera's axes for the lit programs, and draws the
 * terrain, the statues and the mode's overlays. world_overlay then switches to a flat projection
 * over the same world rectangle, so editor_line and editor_circle take world x and z directly.
 * draw_toolbar rebuilds the menu from editor_toolbar on every call and draws its panel,
 * highlights, slider bars and texts.
 */
#include "editor/editor_draw.h"

#include <math.h>
#include <string.h>

#include "editor/editor.h"
#include "editor/heights.h"
#include "editor/heights_draw.h"
#include "editor/objects.h"
#include "editor/objects_draw.h"
#include "gfx/frame.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "gfx/statue_draw.h"
#include "gfx/terrain_render.h"
#include "gfx/text.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "ui/menu.h"

static const float white[3] = {1, 1, 1};
static const float yellow[3] = {1, 0.9f, 0.2f};

// --- the map ----------------------------------------------------------------------------

// Looking straight down: the camera's x axis is world x, its y axis (up on
// screen) world -z, its z axis (backwards) world y.
static const float down_axes[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};

// The eye sits 100 ft above the highest sample, so every sample lies below it. The projection in
// map_space is orthographic, so this height only sets where the depth range starts, not the map's
// scale.
static void map_camera(FrameCamera* cam) {
    memset(cam, 0, sizeof *cam);
    const Heightfield* hf = editor.hf;
    cam->eye[0] = editor.cx;
    cam->eye[1] = hf->max_height + 100;
    cam->eye[2] = editor.cz;
    memcpy(cam->axes, down_axes, sizeof down_axes);
    cam->fov = 60;
    cam->target_slot = -1;
}

// The orthographic projection of the map and the view from above; depth
// runs from the eye down past the lowest ground.
static void map_space(const FrameCamera* cam, int width, int height) {
    // Half extents in feet. For V = 100 in a 1600 x 800 window, hh = 50 and hw = 100, so a pixel
    // covers the same distance in x and z. A window height of zero counts as 1.
    const float v = editor_view_width();
    const float hw = v * 0.5f * (float)width / (float)(height > 0 ? height : 1), hh = v * 0.5f;
    const Heightfield* hf = editor.hf;
    qzglMatrixMode(QZGL_PROJECTION);
    qzglLoadIdentity();
    // The far plane lies 100 ft beyond the lowest ground (eye height minus min_height, plus 100),
    // so no sample is clipped away.
    qzglOrtho(-hw, hw, -hh, hh, 1, cam->eye[1] - hf->min_height + 100);
    qzglMatrixMode(QZGL_MODELVIEW);
    float m[16];
    qzgl_mat_identity(m);
    // m[c * 4 + r] is row r, column c in the column-major layout, so the camera axes become the
    // rows of the rotation (world to camera). The translate that follows moves the eye to the
    // origin.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m[c * 4 + r] = cam->axes[r * 3 + c];
    qzglLoadMatrixf(m);
    qzglTranslatef(-cam->eye[0], -cam->eye[1], -cam->eye[2]);
}

// The mode's overlays lie on the map in world coordinates, over everything.
static void draw_overlays() {
    const Heightfield* hf = editor.hf;
    const float pick = editor_pick_radius();
    qzgl_use_program(PROGRAM_UNLIT);
    qzglDisable(QZGL_DEPTH_TEST);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
    // Wire frames are drawn only when "Show Wireframe" is "Yes" (choice index 1).
    if (editor_params.show_wireframe.index == 1) draw_statue_wireframes();
    int mode = editor.mode;
    // This range relies on the enum's order: Snap, the four linear and radial modes, Gradient
    // Placement and Gradient Edit. The last argument places these overlays one foot above the
    // highest ground.
    if (mode >= MODE_SNAP && mode <= MODE_GRADIENT_EDIT) {
        HeightOverlayInput in = {};
        in.mode = mode;
        editor_cursor(&in.x, &in.z);
        in.pick = pick;
        in.strength = editor_brush_strength();
        draw_height_overlays(&editor.heights, hf, &in, hf->max_height + 1);
    }
    if (mode == MODE_TIMING_GATE) draw_gate_overlay(&object_tools, pick);
    if (mode == MODE_BILLBOARDS) draw_billboard_overlay(&object_tools, pick);
    if (mode == MODE_STATUES) draw_statue_overlay(&object_tools, pick, editor_params.show_collidable.index == 1);
    if (mode == MODE_DECALS) {
        DecalParams p;
        editor_decal_params(&p);
        draw_decal_overlay(&object_tools, hf, pick, &p);
    }
}

static void draw_map(int width, int height) {
    FrameCamera cam;
    map_camera(&cam);
    const float view[3] = {0, -1, 0};
    terrain_set_view(cam.eye, view);
    models_set_view(cam.eye, cam.fov);
    terrain_update_textures();
    qzglViewport(0, 0, width, height);
    qzgl_use_program(PROGRAM_UNLIT);
    // Each of the eight texture units gets an identity texture matrix, so no texture transform set
    // by earlier drawing applies to the map.
    for (int u = 0; u < 8; u++) {
        qzglActiveTexture(QZGL_TEXTURE0 + u);
        qzglMatrixMode(QZGL_TEXTURE);
        qzglLoadIdentity();
    }
    qzglActiveTexture(QZGL_TEXTURE0);
    map_space(&cam, width, height);
    qzglEnable(QZGL_DEPTH_TEST);
    qzglDepthFunc(QZGL_LEQUAL);
    qzglDisable(QZGL_BLEND);
    qzglClearColor(0.1f, 0.1f, 0.12f, 1);
    qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
    float sun[3] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2]};
    // The sun is normalised, or left as it is when its length is zero. It is then rotated by
    // down_axes, the same rotation the modelview uses. Example: a sun straight up, (0, 1, 0),
    // becomes (0, 0, 1), pointing at the viewer.
    float len = sqrtf(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    if (len > 0)
        for (float& s : sun) s /= len;
    float light[3];
    for (int r = 0; r < 3; r++) light[r] = down_axes[r * 3] * sun[0] + down_axes[r * 3 + 1] * sun[1] + down_axes[r * 3 + 2] * sun[2];
    static const int lit[3] = {PROGRAM_NORM_SPEC_LIT, PROGRAM_TERRAIN, PROGRAM_TERRAIN_MATTE};
    // Each lit program gets the light direction and no fog; the unlit program also gets no fog
    // before the terrain is drawn.
    for (int p : lit) {
        qzgl_use_program(p);
        qzgl_set_light_direction(light);
        qzgl_set_fog_density(0);
    }
    qzgl_use_program(PROGRAM_UNLIT);
    qzgl_set_fog_density(0);
    terrain_draw();
    // The terrain is drawn with LEQUAL depth testing and the statues with LESS.
    qzglDepthFunc(QZGL_LESS);
    draw_statues(&cam);
    draw_overlays();
}

// --- flat drawing over the map, in world coordinates --------------------------------------------

static void world_overlay() {
    // The same rectangle as map_space, expressed in world x and z. Passing cz + V/2 as the bottom
    // and cz - V/2 as the top keeps z growing down the screen, as on the map.
    const float v = editor_view_width();
    const float aspect = (float)editor.window[0] / (float)(editor.window[1] > 0 ? editor.window[1] : 1);
    // x across, z down the screen.
    flat_overlay(editor.cx - v * 0.5f * aspect, editor.cx + v * 0.5f * aspect, editor.cz + v * 0.5f,
                 editor.cz - v * 0.5f);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
}

void editor_line(float x0, float z0, float x1, float z1, const float rgb[3]) {
    qzglBegin(QZGL_LINES);
    qzglColor4f(rgb[0], rgb[1], rgb[2], 1);
    qzglVertex2f(x0, z0);
    qzglVertex2f(x1, z1);
    qzglEnd();
}

void editor_circle(float x, float z, float radius, const float rgb[3]) {
    qzglBegin(QZGL_LINE_LOOP);
    qzglColor4f(rgb[0], rgb[1], rgb[2], 1);
    // The circle is a loop of 48 straight segments.
    for (int k = 0; k < 48; k++) {
        float a = (float)k * 6.2831853f / 48;
        qzglVertex2f(x + radius * cosf(a), z + radius * sinf(a));
    }
    qzglEnd();
}

// The outline of a disc of radius r swept from a to b: both end circles and
// the two tangent lines.
static void swept_outline(float ax, float az, float bx, float bz, float r, const float rgb[3]) {
    editor_circle(bx, bz, r, rgb);
    // When the anchor and the pointer are the same point, only one circle is drawn and no
    // tangents, because d would divide by zero.
    float dx = bx - ax, dz = bz - az, d = sqrtf(dx * dx + dz * dz);
    if (d <= 0) return;
    editor_circle(ax, az, r, rgb);
    // (nx, nz) is the segment's unit normal scaled to r, so the two lines join the sides of the
    // end circles.
    float nx = -dz / d * r, nz = dx / d * r;
    editor_line(ax + nx, az + nz, bx + nx, bz + nz, rgb);
    editor_line(ax - nx, az - nz, bx - nx, bz - nz, rgb);
}

// Raise, Lower, Smooth, Smudge, the four linear and radial modes, and Tilemap show the brush
// outline. Snap, the gradient modes, gates, billboards, statues and decals do not.
static bool brush_mode(int mode) {
    return mode <= MODE_SMUDGE || (mode >= MODE_LINEAR_PAINT && mode <= MODE_RADIAL_ADD) || mode == MODE_TILEMAP;
}

static void draw_brush() {
    if (!brush_mode(editor.mode)) return;
    float x, z;
    editor_cursor(&x, &z);
    const float r = editor_brush_radius(), f = editor_inner_radius();
    // With a line anchor set, the outline covers the whole stroke from the anchor to the pointer.
    // The yellow inner outline is drawn only when the inner radius is above zero.
    if (editor.anchor_set) {
        swept_outline(editor.anchor[0], editor.anchor[1], x, z, r, white);
        if (f > 0) swept_outline(editor.anchor[0], editor.anchor[1], x, z, f, yellow);
    } else {
        editor_circle(x, z, r, white);
        if (f > 0) editor_circle(x, z, f, yellow);
    }
}

// --- the tool bar -------------------------------------------------------------------------------------

static int win_w, win_h;

static void quad(float x0, float y0, float x1, float y1, float r, float g, float b, float a) {
    qzglColor4f(r, g, b, a);
    qzglVertex2f(x0, y0);
    qzglVertex2f(x1, y0);
    qzglVertex2f(x1, y1);
    qzglVertex2f(x0, y1);
}

// Converts a window position, with y down, into pen units of px pixels counted from the bottom of
// the window, one unit below the given top edge y.
static void text_at(float px, float x, float y, float r, float g, float b, const char* text) {
    text_set_pen(x / px, (win_h - y) / px - 1);
    text_draw_shadowed(&text_font, r, g, b, 1, text);
}

static void draw_toolbar() {
    // The menu is static and refilled on every call, so its items always match the current mode
    // and window size.
    static Menu bar;
    editor_toolbar(&bar, win_w, win_h);
    flat_overlay(0, (float)win_w, (float)win_h, 0);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
    // The dark panel reaches 4 pixels below the last item's lower edge. With no items it has no
    // height.
    float bottom = bar.count ? (float)bar.items[bar.count - 1].rect[3] + 4 : 0;
    qzglBegin(QZGL_QUADS);
    quad(0, 0, EDITOR_TOOLBAR_WIDTH, bottom, 0, 0, 0, 0.55f);
    for (int i = 0; i < bar.count; i++) {
        const MenuItem& it = bar.items[i];
        // The button of the current mode is tinted blue. The item under the pointer gets a faint
        // white tint drawn over any other tint.
        bool current = it.action == TOOL_MODE && it.arg == editor.mode && it.kind == MI_BUTTON;
        if (current) quad((float)it.rect[0], (float)it.rect[1] + 1, (float)it.rect[2], (float)it.rect[3] - 1, 0.2f, 0.45f, 0.8f, 0.8f);
        if (i == editor.hot_item) quad((float)it.rect[0], (float)it.rect[1] + 1, (float)it.rect[2], (float)it.rect[3] - 1, 1, 1, 1, 0.25f);
        if (it.kind == MI_NUMBER) {
            const NumberSetting* n = it.number;
            double span = n->maximum - n->minimum;
            // The slider's filled fraction is clamped to 0..1, and a zero span gives an empty bar.
            // Example: minimum 0, maximum 10, value 2.5 fill a quarter of the bar.
            float f = span > 0 ? (float)((n->value - n->minimum) / span) : 0;
            f = f < 0 ? 0 : f > 1 ? 1 : f;
            float x0 = (float)it.bar[0], x1 = (float)it.bar[2];
            quad(x0, (float)it.bar[1], x1, (float)it.bar[3], 0.3f, 0.3f, 0.3f, 1);
            quad(x0, (float)it.bar[1], x0 + (x1 - x0) * f, (float)it.bar[3], 0.3f, 0.6f, 0.9f, 1);
        }
    }
    qzglEnd();
    // The row height comes from the first item, or is 12 when the menu is empty.
    float row = bar.count ? (float)(bar.items[0].rect[3] - bar.items[0].rect[1]) : 12;
    if (editor.mode == MODE_TILEMAP) {
        // The tile's picture below the tool bar, four rows square.
        draw_tile_preview(editor.hf, (int)editor_params.tile.value, 8, bottom + 4, 8 + row * 4, bottom + 4 + row * 4);
        // The tool bar's flat projection is set again after the tile preview, before the texts are
        // drawn.
        flat_overlay(0, (float)win_w, (float)win_h, 0);
    }
    // Text is 85% of a row tall and centred in it. Example: a row of 20 pixels gives px = 17 and a
    // 1.5 pixel offset from the row's top.
    float px = row * 0.85f;
    text_begin(win_w, win_h, win_h / px);
    char value[256];
    for (int i = 0; i < bar.count; i++) {
        const MenuItem& it = bar.items[i];
        float y = (float)it.rect[1] + (row - px) * 0.5f;
        bool label = it.kind == MI_LABEL;
        text_at(px, 6, y, label ? 0.85f : 1, label ? 0.85f : 1, label ? 0.6f : 1, it.label);
        if (it.kind == MI_NUMBER || it.kind == MI_CHOICE) {
            menu_item_value(&it, value, sizeof value);
            // Number values start 30 pixels left of the tool bar's middle and choice values 20
            // pixels right of it.
            float x = it.kind == MI_NUMBER ? (float)EDITOR_TOOLBAR_WIDTH / 2 - 30 : (float)EDITOR_TOOLBAR_WIDTH / 2 + 20;
            text_at(px, x, y, 0.6f, 0.9f, 1, value);
        }
    }
}

void editor_draw(int width, int height) {
    // Nothing is drawn until editor_init has made the state ready for a heightfield.
    if (!editor.ready || !editor.hf) return;
    win_w = width, win_h = height;
    draw_map(width, height);
    world_overlay();
    draw_brush();
    draw_toolbar();
}
