/*
 * Draws the editor's tool overlays and statue wire frames through the immediate-mode GL layer.
 * Every outline vertex goes through ground_vertex, which lifts it `lift` above the terrain height
 * at that point, and circle and line wrap begin_lines so they draw with texture 0 under the
 * current colour. Each overlay picks a colour per item: red for the selection, the group colour
 * for grouped decals or the last placed billboard, yellow otherwise. The tile preview is the one
 * textured draw, in 2D.
 */
#include "editor/objects_draw.h"

#include <math.h>
#include <string.h>

#include "core/vecmath.h"
#include "editor/objects.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "track/billboards.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/shapes.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track/tiles.h"

// Outlines sit this far above the ground so that they never sink into it.
static const float lift = 0.25f;
// The gate's half disc uses half of these, 12 steps of 15 degrees from -90 to +90.
static const int circle_segments = 24;

static const float plain_colour[4] = {1.0f, 0.9f, 0.2f, 1.0f};
static const float selected_colour[4] = {1.0f, 0.2f, 0.2f, 1.0f};
static const float group_colour[4] = {0.3f, 0.8f, 1.0f, 1.0f};
static const float shape_colour[4] = {0.4f, 1.0f, 0.4f, 1.0f};

static void colour(const float c[4]) { qzglColor4f(c[0], c[1], c[2], c[3]); }

// Only the given points are sampled, so a long line runs straight between its two ends and can
// cross hills.
static void ground_vertex(float x, float z) { qzglVertex3f(x, height_at(x, z) + lift, z); }

// Plain lines: the default (white) texture under the colour.
static void begin_lines(QzGLenum primitive) {
    bind_texture_id(0);
    qzglBegin(primitive);
}

// The angle runs from +z towards +x, so k = 0 lies at (x, z + r), the same sin/cos order as the
// direction handles.
static void circle(float x, float z, float r) {
    begin_lines(QZGL_LINE_LOOP);
    for (int k = 0; k < circle_segments; k++) {
        const float a = 2 * pi_f * (float)k / circle_segments;
        ground_vertex(x + r * sinf(a), z + r * cosf(a));
    }
    qzglEnd();
}

static void line(float x0, float z0, float x1, float z1) {
    begin_lines(QZGL_LINES);
    ground_vertex(x0, z0);
    ground_vertex(x1, z1);
    qzglEnd();
}

void draw_gate_overlay(const ObjectTools* t, float pick) {
    const TrackGates* g = &track_gates;
    for (int k = 0; k < g->checkpoint_count; k++) {
        const Checkpoint* c = &g->checkpoints[k];
        colour(k == t->gate ? selected_colour : plain_colour);
        const float l = sqrtf(c->nx * c->nx + c->nz * c->nz);
        // A zero direction falls back to (0, 1) instead of dividing by zero, so the disc then
        // faces +z.
        const float ux = l > 0 ? c->nx / l : 0, uz = l > 0 ? c->nz / l : 1;
        // The forward half disc: the arc from -90 to +90 degrees about the
        // direction, closed through the centre.
        begin_lines(QZGL_LINE_LOOP);
        ground_vertex(c->x, c->z);
        for (int s = 0; s <= circle_segments / 2; s++) {
            const float a = pi_f * ((float)s / (circle_segments / 2) - 0.5f);
            const float ca = cosf(a), sa = sinf(a);
            // Turns the unit direction by a: at a = 0 the point is centre + radius * u, which is
            // where the handle circle below is drawn.
            ground_vertex(c->x + c->radius * (ux * ca - uz * sa), c->z + c->radius * (uz * ca + ux * sa));
        }
        qzglEnd();
        circle(c->x, c->z, pick);
        circle(c->x + ux * c->radius, c->z + uz * c->radius, pick);
    }
}

void draw_billboard_overlay(const ObjectTools* t, float pick) {
    // Billboards before first_file_billboard get no outline, and hidden ones are skipped.
    for (int k = first_file_billboard; k < billboards.count; k++) {
        const Billboard* b = &billboards.items[k];
        if (!b->visible) continue;
        colour(k == t->billboard ? selected_colour : k == t->placed_billboard ? group_colour : plain_colour);
        circle(b->x, b->z, pick);
        // The picture's width across the view.
        const float w = b->size * b->aspect * 0.5f;
        line(b->x - w, b->z, b->x + w, b->z);
    }
}

void draw_statue_overlay(const ObjectTools* t, float pick, bool collidable) {
    const QzArray<Statue>& list = track_statues.statues;
    for (int k = 0; k < list.count; k++) {
        const Statue* s = &list.items[k];
        colour(k == t->statue ? selected_colour : plain_colour);
        circle(s->x, s->z, pick);
        if (s->heading < 3.25f) {
            const float hx = s->x - 8 * pick * sinf(s->heading), hz = s->z - 8 * pick * cosf(s->heading);
            line(s->x, s->z, hx, hz);
            circle(hx, hz, pick * 0.5f);
        }
        const BikeShape* shape = (const BikeShape*)s->shape;
        if (!collidable || !shape) continue;
        colour(shape_colour);
        for (int i = 0; i < shape->count; i++) {
            const ShapeSphere* sp = &shape->spheres[i];
            const float* r = s->rotation;
            float p[3];
            // The rotation is read row-major: p = R * centre.  Only x and z are used, so each
            // sphere appears as a circle of its full radius under its centre, whatever its height.
            for (int row = 0; row < 3; row++)
                p[row] = r[row * 3] * sp->centre[0] + r[row * 3 + 1] * sp->centre[1] + r[row * 3 + 2] * sp->centre[2];
            circle(s->x + p[0], s->z + p[2], sp->radius);
        }
    }
}

void draw_statue_wireframes() {
    const QzArray<Statue>& list = track_statues.statues;
    colour(plain_colour);
    bind_texture_id(0);
    for (int k = 0; k < list.count; k++) {
        const Statue* s = &list.items[k];
        if (!s->model_name) continue;
        const Model* m = model_of(load_model(s->model_name));
        if (!m) continue;
        const float* r = s->rotation;
        // Column-major: the local axes, then the position.
        const float matrix[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0,
                                  r[2], r[5], r[8], 0, s->x, s->y, s->z, 1};
        qzglPushMatrix();
        qzglMultMatrixf(matrix);
        model_draw_wireframe(m);
        qzglPopMatrix();
    }
}

void draw_decal_overlay(const ObjectTools* t, const Heightfield* hf, float pick, const DecalParams* p) {
    if (!hf) return;
    // With no valid selection this is 0, and then hide_different hides nothing.
    const int selected_texture = t->decal >= 0 && t->decal < hf->decal_count ? hf->decals[t->decal].texture : 0;
    for (int k = 0; k < hf->decal_count; k++) {
        const Decal* d = &hf->decals[k];
        if (p->hide_different && selected_texture && d->texture != selected_texture) continue;
        bool grouped = false;
        // A linear search of the group for every decal, so drawing costs decals times group size.
        for (int i = 0; i < t->group.count && !grouped; i++) grouped = t->group.items[i] == k;
        colour(k == t->decal ? selected_colour : grouped ? group_colour : plain_colour);
        float c[4][2];
        decal_corners(d, c);
        begin_lines(QZGL_LINE_LOOP);
        for (int v = 0; v < 4; v++) ground_vertex(c[v][0], c[v][1]);
        qzglEnd();
        circle(d->x, d->z, pick);
        const float hx = d->x - 8 * pick * d->sin_a, hz = d->z - 8 * pick * d->cos_a;
        line(d->x, d->z, hx, hz);
        circle(hx, hz, pick * 0.5f);
    }
}

void draw_tile_preview(const Heightfield* hf, int tile, float x0, float y0, float x1, float y1) {
    // A tile index outside the list draws nothing.
    if (!hf || tile < 0 || tile >= hf->tile_count) return;
    bind_texture_id(hf->tiles[tile].texture);
    qzglColor4f(1, 1, 1, 1);
    qzglBegin(QZGL_QUADS);
    // Texture (0, 0) maps to (x0, y0) and (1, 1) to (x1, y1), so swapping the y bounds flips the
    // picture.
    qzglTexCoord2f(0, 0);
    qzglVertex2f(x0, y0);
    qzglTexCoord2f(1, 0);
    qzglVertex2f(x1, y0);
    qzglTexCoord2f(1, 1);
    qzglVertex2f(x1, y1);
    qzglTexCoord2f(0, 1);
    qzglVertex2f(x0, y1);
    qzglEnd();
}
