/*
 * Turns the height tools' state into world-space line segments and then draws them.
 * height_overlay_lines empties the output array before it adds anything. Snap mode adds at most
 * one rectangle and stops there. The painting and gradient modes add one set of shapes for each
 * gradient, then the selected gradient's circle, and in Gradient Edit the profile graph. Every
 * shape helper goes through add_line, which is the only place that appends segments.
 * draw_height_overlays builds a fresh array, sends its segments as one immediate-mode line batch
 * at a single height, and then frees the array.
 */
#include "editor/heights_draw.h"

#include <math.h>

#include "editor/heights.h"
#include "gfx/qzgl.h"
#include "track/terrain.h"

static const uint8_t GRADIENT_COLOUR[4] = {255, 220, 0, 255};
static const uint8_t SELECTED_COLOUR[4] = {255, 255, 255, 255};
static const uint8_t MAJOR_LINE_COLOUR[4] = {160, 160, 160, 255};
static const uint8_t MINOR_LINE_COLOUR[4] = {90, 90, 90, 255};
static const uint8_t CURVE_COLOUR[4] = {0, 255, 80, 255};
static const uint8_t POINT_COLOUR[4] = {255, 80, 0, 255};
static const uint8_t SNAP_COLOUR[4] = {0, 220, 255, 255};

// Each circle is drawn as 32 chords, and the profile curve is capped at 4096 segments however long
// the gradient is.
enum { CIRCLE_SEGMENTS = 32, CURVE_MAX_SAMPLES = 4096 };

static void add_line(QzArray<OverlayLine>* out, float x0, float z0, float x1, float z1, const uint8_t rgba[4]) {
    OverlayLine* l = qz_array_push(out);
    l->x0 = x0;
    l->z0 = z0;
    l->x1 = x1;
    l->z1 = z1;
    for (int k = 0; k < 4; k++) l->rgba[k] = rgba[k];
}

static void add_circle(QzArray<OverlayLine>* out, float x, float z, float r, const uint8_t rgba[4]) {
    // The step is 2π/32, so chord k runs from angle k·step to (k+1)·step. The last chord ends at
    // 2π, which is the first chord's starting point.
    const float step = 6.28318530718f / CIRCLE_SEGMENTS;
    for (int k = 0; k < CIRCLE_SEGMENTS; k++) {
        const float a = step * (float)k, b = step * (float)(k + 1);
        add_line(out, x + r * cosf(a), z + r * sinf(a), x + r * cosf(b), z + r * sinf(b), rgba);
    }
}

static void add_rect(QzArray<OverlayLine>* out, float x0, float z0, float x1, float z1, const uint8_t rgba[4]) {
    add_line(out, x0, z0, x1, z0, rgba);
    add_line(out, x1, z0, x1, z1, rgba);
    add_line(out, x1, z1, x0, z1, rgba);
    add_line(out, x0, z1, x0, z0, rgba);
}

// The profile as a graph at the gradient's start: distance along +x,
// height upwards on screen (towards -z).
static void add_profile_graph(const HeightTools* t, const Gradient* g, float pick, QzArray<OverlayLine>* out) {
    const float sx = g->start_x, sz = g->start_z;
    // The graph reaches to the gradient's length or to the last point's distance, whichever is
    // greater, so a point beyond the end still shows.
    float reach = gradient_length(g);
    if (g->points.count > 0) reach = fmaxf(reach, g->points.items[g->points.count - 1].distance);
    // 41 height lines are drawn, 2.5 apart, from 0 to 100. Every fourth line (0, 10, …, 100) is a
    // major line.
    for (int k = 0; k <= 40; k++) {
        const float h = 2.5f * (float)k;
        add_line(out, sx, sz - h, sx + reach, sz - h, k % 4 == 0 ? MAJOR_LINE_COLOUR : MINOR_LINE_COLOUR);
    }
    if (g->points.count == 0) return;
    // When the first point lies before the start (a negative distance), the curve starts there;
    // otherwise it starts at distance 0.
    const float first = fminf(0.0f, g->points.items[0].distance);
    float step = 0.25f;
    // The step is normally 0.25. If a span of 2000 would need 8000 samples at that step, the step
    // becomes 2000/4096 ≈ 0.49 instead.
    if ((reach - first) / step > CURVE_MAX_SAMPLES) step = (reach - first) / CURVE_MAX_SAMPLES;
    float d0 = first, h0 = profile_height(g, first);
    // d1 is clamped to reach, so the last segment ends exactly at reach and the loop stops there.
    // The k bound holds the segment count to the cap.
    for (int k = 1; d0 < reach && k <= CURVE_MAX_SAMPLES; k++) {
        const float d1 = fminf(first + step * (float)k, reach);
        const float h1 = profile_height(g, d1);
        add_line(out, sx + d0, sz - h0, sx + d1, sz - h1, CURVE_COLOUR);
        d0 = d1;
        h0 = h1;
    }
    // Each profile point becomes a square of side pick, centred on (distance, height) in graph
    // space.
    const float half = pick * 0.5f;
    for (int k = 0; k < g->points.count; k++) {
        const ProfilePoint& p = g->points.items[k];
        const float x = sx + p.distance, z = sz - p.height;
        add_rect(out, x - half, z - half, x + half, z + half, k == t->selected_point ? SELECTED_COLOUR : POINT_COLOUR);
    }
}

void height_overlay_lines(const HeightTools* t, const Heightfield* hf, const HeightOverlayInput* in,
                          QzArray<OverlayLine>* out) {
    out->count = 0;
    // With no heightfield, Snap draws nothing. Snap mode never shows the gradients.
    if (in->mode == HEIGHT_SNAP && hf) {
        int i0, j0, i1, j1;
        // snap_block_rect returns cell indices, and multiplying them by hf->cell turns them into
        // world coordinates.
        if (snap_block_rect(hf, in->x, in->z, in->strength, &i0, &j0, &i1, &j1))
            add_rect(out, (float)i0 * hf->cell, (float)j0 * hf->cell, (float)i1 * hf->cell, (float)j1 * hf->cell,
                     SNAP_COLOUR);
        return;
    }
    // Modes outside the range from HEIGHT_LINEAR_PAINT to HEIGHT_GRADIENT_EDIT leave the list
    // empty.
    if (in->mode < HEIGHT_LINEAR_PAINT || in->mode > HEIGHT_GRADIENT_EDIT) return;
    const float P = in->pick;
    for (int k = 0; k < t->gradients.count; k++) {
        const Gradient& g = t->gradients.items[k];
        const uint8_t* colour = k == t->selected ? SELECTED_COLOUR : GRADIENT_COLOUR;
        add_line(out, g.start_x, g.start_z, g.end_x, g.end_z, colour);
        add_line(out, g.start_x - 4 * P, g.start_z, g.start_x + 4 * P, g.start_z, colour);
        add_line(out, g.start_x, g.start_z - 4 * P, g.start_x, g.start_z + 4 * P, colour);
        const float radii[2] = {P, P * 0.5f};
        for (float r : radii) {
            add_circle(out, g.start_x, g.start_z, r, colour);
            add_circle(out, g.end_x, g.end_z, r, colour);
        }
    }
    const Gradient* g = selected_gradient(t);
    if (!g) return;
    float radius = gradient_length(g);
    // The selected point index is checked against the point count before it is used as an index.
    const bool point = t->selected_point >= 0 && t->selected_point < g->points.count;
    // In Gradient Edit with a valid selected point, the circle shows that point's distance instead
    // of the gradient's length.
    if (in->mode == HEIGHT_GRADIENT_EDIT && point) radius = g->points.items[t->selected_point].distance;
    add_circle(out, g->start_x, g->start_z, radius, SELECTED_COLOUR);
    if (in->mode == HEIGHT_GRADIENT_EDIT) add_profile_graph(t, g, P, out);
}

void draw_height_overlays(const HeightTools* t, const Heightfield* hf, const HeightOverlayInput* in, float y) {
    QzArray<OverlayLine> lines;
    height_overlay_lines(t, hf, in, &lines);
    if (lines.count > 0) {
        qzgl_use_program(PROGRAM_UNLIT);
        qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
        // The overlays are drawn over the terrain whatever its depth, and the depth test is not
        // turned back on afterwards.
        qzglDisable(QZGL_DEPTH_TEST);
        qzglBegin(QZGL_LINES);
        for (int k = 0; k < lines.count; k++) {
            const OverlayLine& l = lines.items[k];
            qzglColor4ub(l.rgba[0], l.rgba[1], l.rgba[2], l.rgba[3]);
            qzglVertex3f(l.x0, y, l.z0);
            qzglVertex3f(l.x1, y, l.z1);
        }
        qzglEnd();
    }
    qz_array_free(&lines);
}
