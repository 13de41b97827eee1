// The bike models.  Every model family of the catalogue gets its frame with
// engine and bodywork, the steering head with bars and fork legs, the fork
// sliders, the swingarm and the number plates, built around the points of its
// own geometry (axles, steering head, swingarm pivot, pegs, grips) so that a
// drawn bike matches the simulated one.  Two-strokes carry an expansion
// chamber, four-strokes a header pipe and a big silencer.  Each model has
// "_lod4", "_lod5" and "_lod6" variants (from 16, 32 and 64 ft): fewer
// facets, and the small parts (spokes, levers, cradle, sprockets) left off
// where a pack of bikes is seen, so that twenty riders cost little more than
// the track they ride on.  The farthest variant has no chrome.
//
// Models are in the axes of the body that carries them: the builder works in
// bike axes and moves each model by its body's position at the end.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike/models.h"
#include "tools/mkdata/mkdata.h"

struct V3 {
    float x, y, z;
};
static V3 v3(float x, float y, float z) { return V3{x, y, z}; }
static V3 add(V3 a, V3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
static V3 sub(V3 a, V3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
static V3 mul(V3 a, float k) { return v3(a.x * k, a.y * k, a.z * k); }
static V3 unit(V3 a) {
    float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? mul(a, 1 / l) : a;
}
static float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static V3 from(const float* p) { return v3(p[0], p[1], p[2]); }

// One family's key points, in bike axes, and its scale against the
// full-size geometry (the minis are 0.75).
struct Geometry {
    const BikeInfo* info;
    V3 front, rear, head, fork_low, pivot, frame, swingarm;
    V3 axis;   // steering axis, upwards
    float k;
    bool two_stroke;
    int detail;  // 0 full, 1 to 3 the distant variants (16, 32, 64 ft)
    MkMesh* shine;  // the part's chrome, drawn in the reflection pass
};

static Geometry geometry_of(const BikeInfo* info, int detail) {
    Geometry g;
    g.info = info;
    g.front = from(info->front_wheel.position);
    g.rear = from(info->rear_wheel.position);
    g.head = from(info->fork_upper_position);
    g.fork_low = from(info->fork_lower_position);
    g.pivot = from(info->swingarm_pivot);
    g.frame = from(info->frame_position);
    g.swingarm = from(info->swingarm_position);
    g.axis = unit(sub(g.head, g.fork_low));
    g.k = (g.rear.z - g.front.z) / 4.89f;
    g.two_stroke = !strchr(info->engine_class, 'f');
    g.detail = detail;
    g.shine = nullptr;
    return g;
}

// A full-size point (authored against the shared geometry) moved with the
// nearest key point when the family is smaller: base + k (p - base_full).
static V3 at(const Geometry& g, V3 base, V3 base_full, float x, float y, float z) {
    return add(base, mul(sub(v3(x, y, z), base_full), g.k));
}
static const V3 full_pivot = {0, 1.6f, 4.08f}, full_head = {0, 2.9f, 2.16f};
// Bodywork and engine follow the pivot and the head between them.
static V3 body(const Geometry& g, float x, float y, float z) {
    float t = (z - full_head.z) / (full_pivot.z - full_head.z);
    V3 base_full = add(full_head, mul(sub(full_pivot, full_head), t));
    V3 base = add(g.head, mul(sub(g.pivot, g.head), t));
    return at(g, base, base_full, x, y, z);
}

enum { DETAILS = 4 };

static int sides(const Geometry& g, int full) {
    static const float share[DETAILS] = {1, 0.4f, 0.3f, 0.25f};
    int n = (int)(full * share[g.detail] + 0.5f);
    return n < 3 ? 3 : n;
}

static void tube(MkMesh* m, V3 a, V3 b, float ra, float rb, int n, const MkRect* uv, bool caps = true) {
    float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    mk_tube(m, pa, pb, ra, rb, n, uv, caps);
}

static void path(MkMesh* m, const V3* pts, const float* radii, int count, int n, const MkRect* uv) {
    float p[16][3];
    for (int i = 0; i < count && i < 16; i++) p[i][0] = pts[i].x, p[i][1] = pts[i].y, p[i][2] = pts[i].z;
    mk_path_tube(m, p, radii, count, n, uv, true);
}

static void ellipsoid(MkMesh* m, V3 c, float rx, float ry, float rz, int n, const MkRect* uv) {
    static const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float pc[3] = {c.x, c.y, c.z}, radii[3] = {rx, ry, rz};
    mk_ellipsoid(m, pc, axes, radii, n, n / 2 < 3 ? 3 : n / 2, uv);
}

static void box(MkMesh* m, V3 lo, V3 hi, const MkRect* uv) {
    float a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    mk_box(m, a, b, uv);
}

// A convex side outline of (z, y) full-size points extruded across x,
// following the bodywork scale.
static void panel(MkMesh* m, const Geometry& g, const float (*zy)[2], int n, float x0, float x1, const MkRect* side,
                  const MkRect* edge) {
    float pts[16][2], zmin = 1e9f, zmax = -1e9f, ymin = 1e9f, ymax = -1e9f;
    for (int i = 0; i < n; i++) {
        V3 p = body(g, 0, zy[i][1], zy[i][0]);
        pts[i][0] = p.z, pts[i][1] = p.y;
        zmin = fminf(zmin, p.z), zmax = fmaxf(zmax, p.z), ymin = fminf(ymin, p.y), ymax = fmaxf(ymax, p.y);
    }
    mk_extrude_x(m, pts, n, x0 * g.k, x1 * g.k, side, edge, zmin, zmax, ymin, ymax);
}

// A curved strip (fender) as convex pieces between an upper and a lower line
// of (z, y) points.
static void strip(MkMesh* m, const Geometry& g, const float (*upper)[2], const float (*lower)[2], int n, float half,
                  const MkRect* uv, bool on_head) {
    for (int i = 0; i + 1 < n; i++) {
        float q[4][2] = {{upper[i][0], upper[i][1]}, {upper[i + 1][0], upper[i + 1][1]},
                         {lower[i + 1][0], lower[i + 1][1]}, {lower[i][0], lower[i][1]}};
        float pts[4][2];
        for (int k = 0; k < 4; k++) {
            V3 p = on_head ? at(g, g.head, full_head, 0, q[k][1], q[k][0]) : body(g, 0, q[k][1], q[k][0]);
            pts[k][0] = p.z, pts[k][1] = p.y;
        }
        mk_extrude_x(m, pts, 4, -half * g.k, half * g.k, uv, uv, pts[0][0], pts[1][0] + 1e-3f, pts[2][1],
                     pts[0][1] + 1e-3f);
    }
}

static void move_to_body(MkMesh* meshes, int count, V3 origin) {
    static const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float offset[3] = {-origin.x, -origin.y, -origin.z};
    for (int i = 0; i < count; i++) mk_mesh_transform(&meshes[i], 0, identity, offset);
}

// ---------------------------------------------------------------------------
// Frame, engine and bodywork

static void build_frame(const Geometry& g, MkMesh* m) {
    MkRect frame = mk_bike_swatch(MK_PAINT_FRAME), engine = mk_bike_swatch(MK_PAINT_ENGINE),
           metal = mk_bike_swatch(MK_PAINT_METAL), rubber = mk_bike_swatch(MK_PAINT_RUBBER),
           second = mk_bike_swatch(MK_PAINT_SECOND), seat_side = mk_bike_swatch(MK_PAINT_SEAT),
           main = mk_bike_swatch(MK_PAINT_MAIN);
    MkRect shroud = mk_bike_decal(MK_DECAL_SHROUD), side_panel = mk_bike_decal(MK_DECAL_PANEL),
           seat = mk_bike_decal(MK_DECAL_SEAT), fender = mk_bike_decal(MK_DECAL_FENDER),
           tank = mk_bike_decal(MK_DECAL_TANK);
    int n = sides(g, 10);
    float k = g.k;

    // Head tube and the twin spars down to the swingarm pivot.
    tube(m, sub(g.head, mul(g.axis, 0.38f * k)), add(g.head, mul(g.axis, 0.22f * k)), 0.13f * k, 0.13f * k, n, &frame);
    for (int s = -1; s <= 1; s += 2) {
        V3 spar[5] = {sub(g.head, mul(g.axis, 0.05f * k)), body(g, s * 0.3f, 2.72f, 2.85f), body(g, s * 0.34f, 2.4f, 3.65f),
                      body(g, s * 0.31f, 1.98f, 3.98f), add(g.pivot, v3(s * 0.29f * k, 0, 0))};
        float r[5] = {0.1f * k, 0.1f * k, 0.1f * k, 0.1f * k, 0.1f * k};
        path(m, spar, r, 5, sides(g, 6), &frame);
        if (g.detail >= 2) continue;
        // Cradle under the engine.
        V3 cradle[4] = {body(g, s * 0.06f, 1.95f, 2.38f), body(g, s * 0.16f, 1.05f, 2.75f),
                        body(g, s * 0.17f, 0.86f, 3.4f), body(g, s * 0.25f, 1.35f, 4.05f)};
        float rc[4] = {0.07f * k, 0.07f * k, 0.07f * k, 0.07f * k};
        path(m, cradle, rc, 4, sides(g, 6), &frame);
    }
    tube(m, sub(g.head, mul(g.axis, 0.3f * k)), body(g, 0, 1.95f, 2.38f), 0.09f * k, 0.08f * k, sides(g, 6), &frame);
    // Subframe rails to the rear fender (behind the side panels from afar).
    for (int s = -1; s <= 1 && g.detail < 2; s += 2) {
        tube(m, body(g, s * 0.3f, 2.6f, 3.85f), body(g, s * 0.22f, 3.05f, 5.8f), 0.05f * k, 0.045f * k, sides(g, 5), &frame);
        tube(m, body(g, s * 0.3f, 1.9f, 4.0f), body(g, s * 0.22f, 3.0f, 5.5f), 0.045f * k, 0.04f * k, sides(g, 5), &frame);
    }

    // Engine: crankcase, cylinder with fins, head, covers.
    float big = g.two_stroke ? 1.0f : 1.12f;
    ellipsoid(m, body(g, 0, 1.35f, 3.3f), 0.27f * k, 0.42f * k * big, 0.5f * k * big, n, &engine);
    int polished = m->verts.count;
    ellipsoid(m, body(g, 0.29f, 1.35f, 3.2f), 0.07f * k, 0.3f * k, 0.32f * k, n, &metal);     // clutch cover
    mk_mesh_shine(g.shine, m, polished, 0.006f * k);
    if (g.detail < 2) ellipsoid(m, body(g, -0.28f, 1.3f, 3.35f), 0.07f * k, 0.24f * k, 0.26f * k, n, &engine);  // ignition cover
    V3 cyl0 = body(g, 0, 1.6f, 3.05f), cyl1 = body(g, 0, 2.3f * (g.two_stroke ? 1.0f : 0.98f), 2.8f);
    tube(m, cyl0, cyl1, 0.2f * k * big, 0.2f * k * big, n, &engine);
    int fins = g.detail == 0 ? 5 : 0;
    for (int f = 1; f <= fins; f++) {
        V3 c = add(cyl0, mul(sub(cyl1, cyl0), (float)f / (fins + 1)));
        V3 d = mul(unit(sub(cyl1, cyl0)), 0.02f * k);
        tube(m, sub(c, d), add(c, d), 0.27f * k * big, 0.27f * k * big, n, &metal);
    }
    if (g.two_stroke) ellipsoid(m, cyl1, 0.24f * k, 0.08f * k, 0.26f * k, n, &metal);
    else ellipsoid(m, add(cyl1, v3(0, 0.08f * k, 0)), 0.3f * k, 0.17f * k, 0.32f * k, n, &engine);

    // Radiators at the sides of the cylinder.
    for (int s = -1; s <= 1; s += 2)
        box(m, body(g, s > 0 ? 0.3f : -0.42f, 1.75f, 2.35f), body(g, s > 0 ? 0.42f : -0.3f, 2.65f, 2.8f), &rubber);

    // Tank between the shrouds.
    ellipsoid(m, body(g, 0, 2.98f, 2.95f), 0.36f * k, 0.26f * k, 0.62f * k, n, &tank);
    // Radiator shrouds, flared out from the tank.
    static const float shroud_zy[6][2] = {{2.25f, 2.2f}, {2.35f, 3.12f}, {2.85f, 3.2f}, {3.5f, 3.02f}, {3.25f, 2.35f}, {2.65f, 1.95f}};
    panel(m, g, shroud_zy, 6, 0.36f, 0.46f, &shroud, &main);
    panel(m, g, shroud_zy, 6, -0.46f, -0.36f, &shroud, &main);
    // Seat from the tank back over the subframe.
    static const float seat_zy[6][2] = {{2.95f, 3.14f}, {3.35f, 3.3f}, {5.4f, 3.34f}, {5.95f, 3.27f}, {5.95f, 3.1f}, {3.1f, 2.98f}};
    panel(m, g, seat_zy, 6, -0.23f, 0.23f, &seat_side, &seat);
    // Airbox and the rear side panels under the seat (the number plates go
    // on them).
    box(m, body(g, -0.3f, 2.3f, 4.0f), body(g, 0.3f, 3.0f, 5.2f), &rubber);
    static const float panel_zy[5][2] = {{4.2f, 3.08f}, {5.65f, 3.12f}, {5.55f, 2.45f}, {4.6f, 2.3f}, {4.2f, 2.5f}};
    panel(m, g, panel_zy, 5, 0.34f, 0.42f, &side_panel, &main);
    panel(m, g, panel_zy, 5, -0.42f, -0.34f, &side_panel, &main);
    // Rear fender, kicked up behind the seat.
    static const float fender_top[4][2] = {{5.3f, 3.28f}, {5.95f, 3.36f}, {6.55f, 3.46f}, {7.05f, 3.6f}};
    static const float fender_bottom[4][2] = {{5.3f, 3.12f}, {5.95f, 3.22f}, {6.55f, 3.34f}, {7.05f, 3.52f}};
    strip(m, g, fender_top, fender_bottom, 4, 0.27f, &fender, false);

    // Exhaust on the right.
    if (g.two_stroke) {
        V3 pipe[7] = {body(g, 0.08f, 1.95f, 2.7f), body(g, 0.18f, 1.62f, 2.3f), body(g, 0.3f, 1.18f, 2.5f),
                      body(g, 0.38f, 1.12f, 3.0f), body(g, 0.41f, 1.5f, 3.65f), body(g, 0.39f, 2.25f, 4.2f),
                      body(g, 0.37f, 2.62f, 4.6f)};
        float r[7] = {0.08f * k, 0.11f * k, 0.19f * k, 0.21f * k, 0.17f * k, 0.08f * k, 0.06f * k};
        path(m, pipe, r, 7, sides(g, 10), &rubber);
        int silencer = m->verts.count;
        tube(m, body(g, 0.37f, 2.6f, 4.55f), body(g, 0.4f, 3.0f, 5.95f), 0.11f * k, 0.12f * k, n, &metal);
        mk_mesh_shine(g.shine, m, silencer, 0.006f * k);
    } else {
        int header = m->verts.count;
        V3 pipe[5] = {body(g, 0.06f, 2.45f, 2.55f), body(g, 0.2f, 2.1f, 2.3f), body(g, 0.34f, 1.7f, 2.6f),
                      body(g, 0.38f, 1.95f, 3.45f), body(g, 0.37f, 2.42f, 4.3f)};
        float r[5] = {0.07f * k, 0.075f * k, 0.08f * k, 0.08f * k, 0.08f * k};
        path(m, pipe, r, 5, sides(g, 8), &metal);
        tube(m, body(g, 0.37f, 2.42f, 4.25f), body(g, 0.41f, 3.08f, 5.95f), 0.15f * k, 0.16f * k, n, &metal);
        mk_mesh_shine(g.shine, m, header, 0.006f * k);
        tube(m, body(g, 0.41f, 3.08f, 5.95f), body(g, 0.41f, 3.12f, 6.05f), 0.1f * k, 0.06f * k, n, &rubber);
    }

    // Rear shock with its spring (hidden from afar), and the foot pegs.
    V3 top = body(g, 0, 2.75f, 3.95f), bottom = add(g.pivot, mul(v3(0, -0.1f, 0.45f), k));
    if (g.detail < 2) {
        tube(m, top, bottom, 0.05f * k, 0.05f * k, sides(g, 6), &metal);
        tube(m, add(top, mul(sub(bottom, top), 0.1f)), add(top, mul(sub(bottom, top), 0.75f)), 0.11f * k, 0.11f * k,
             sides(g, 8), &second);
    }
    const float* pose = g.info->pose;
    for (int s = 0; s < 2; s++) {
        V3 peg = add(g.frame, from(pose + (s ? POSE_RIGHT_PEG : POSE_LEFT_PEG)));
        box(m, sub(peg, mul(v3(0.16f, 0.04f, 0.08f), k)), add(peg, mul(v3(0.16f, 0.04f, 0.08f), k)), &metal);
        tube(m, peg, body(g, s ? 0.3f : -0.3f, peg.y / k, peg.z / k + 0.1f), 0.035f * k, 0.035f * k, 4, &frame);
    }
}

// ---------------------------------------------------------------------------
// Steering head: triple clamps, fork legs, bars, front fender, plate backing

static void build_fork_upper(const Geometry& g, MkMesh* m) {
    MkRect metal = mk_bike_swatch(MK_PAINT_METAL), rubber = mk_bike_swatch(MK_PAINT_RUBBER),
           fork = mk_bike_swatch(MK_PAINT_FORK), main = mk_bike_swatch(MK_PAINT_MAIN),
           engine = mk_bike_swatch(MK_PAINT_ENGINE), fender = mk_bike_decal(MK_DECAL_FENDER);
    float k = g.k, half = g.info->fork_tube_spacing / 2;
    int n = sides(g, 10);
    V3 a = g.axis;
    // Clamps.
    static const float clamps[2] = {0.2f, -0.32f};
    for (float t : clamps) {
        V3 c = add(g.head, mul(a, t * k));
        box(m, add(c, v3(-half - 0.14f * k, -0.06f * k, -0.2f * k)), add(c, v3(half + 0.14f * k, 0.06f * k, 0.16f * k)),
            &engine);
    }
    // Outer fork legs.
    for (int s = -1; s <= 1; s += 2) {
        V3 x = v3(s * half, 0, 0);
        tube(m, add(add(g.head, x), mul(a, 0.3f * k)), add(add(g.head, x), mul(a, -1.12f * k)), 0.12f * k, 0.12f * k, n,
             &fork);
    }
    // Handlebar through both grips, with its clamp and the grips.
    const float* pose = g.info->pose;
    V3 gl = add(g.head, from(pose + POSE_LEFT_GRIP)), gr = add(g.head, from(pose + POSE_RIGHT_GRIP));
    V3 clamp = add(g.head, mul(a, 0.3f * k));
    V3 bar[8] = {add(gl, v3(-0.15f * k, 0, 0)), gl, add(gl, v3(0.45f * k, -0.02f * k, -0.06f * k)),
                 add(clamp, v3(-0.3f * k, 0.08f * k, 0)), add(clamp, v3(0.3f * k, 0.08f * k, 0)),
                 add(gr, v3(-0.45f * k, -0.02f * k, -0.06f * k)), gr, add(gr, v3(0.15f * k, 0, 0))};
    float rb[8];
    for (float& r : rb) r = 0.05f * k;
    int bar_start = m->verts.count;
    path(m, bar, rb, 8, sides(g, 6), &metal);
    mk_mesh_shine(g.shine, m, bar_start, 0.004f * k);
    box(m, add(clamp, mul(v3(-0.2f, -0.02f, -0.1f), k)), add(clamp, mul(v3(0.2f, 0.12f, 0.1f), k)), &engine);
    for (int s = 0; s < 2; s++) {
        V3 grip = s ? gr : gl;
        float dir = s ? 1.0f : -1.0f;
        tube(m, add(grip, v3(-dir * 0.2f * k, 0, 0)), add(grip, v3(dir * 0.16f * k, 0, 0)), 0.075f * k, 0.075f * k,
             sides(g, 8), &rubber);
        if (g.detail > 0) continue;
        // Levers ahead of the grips.
        tube(m, add(grip, v3(-dir * 0.35f * k, 0.02f * k, -0.05f * k)), add(grip, v3(dir * 0.05f * k, -0.05f * k, -0.25f * k)),
             0.02f * k, 0.02f * k, 4, &metal);
    }
    // Front fender under the bottom clamp, over the wheel.
    static const float top[5][2] = {{0.55f, 2.28f}, {1.05f, 2.45f}, {1.6f, 2.55f}, {2.2f, 2.5f}, {2.55f, 2.4f}};
    static const float bottom[5][2] = {{0.58f, 2.2f}, {1.08f, 2.37f}, {1.62f, 2.47f}, {2.2f, 2.42f}, {2.52f, 2.32f}};
    strip(m, g, top, bottom, 5, 0.25f, &fender, true);
    // Backing of the front number plate.
    V3 c = add(g.head, mul(v3(0, 0.02f, -0.34f), k));
    V3 up = mul(a, 0.36f * k), side = v3(0.4f * k, 0, 0), back = mul(v3(0, 0, 0.03f), k);
    float pa[3], pb[3], pc[3], pd[3];
    V3 q[4] = {add(add(add(c, up), side), back), add(sub(add(c, up), side), back), add(sub(sub(c, up), side), back),
               add(add(sub(c, up), side), back)};
    V3* ps[4] = {&q[0], &q[1], &q[2], &q[3]};
    float* outs[4] = {pa, pb, pc, pd};
    for (int i = 0; i < 4; i++) outs[i][0] = ps[i]->x, outs[i][1] = ps[i]->y, outs[i][2] = ps[i]->z;
    mk_quad(m, pa, pb, pc, pd, &main);
}

// Fork sliders with their guards, axle lugs and the axle.
static void build_fork_lower(const Geometry& g, MkMesh* m) {
    MkRect metal = mk_bike_swatch(MK_PAINT_METAL), main = mk_bike_swatch(MK_PAINT_SECOND),
           engine = mk_bike_swatch(MK_PAINT_ENGINE);
    float k = g.k, half = g.info->fork_tube_spacing / 2;
    int n = sides(g, 10);
    V3 a = g.axis;
    float t = dot(sub(g.front, g.fork_low), a);
    for (int s = -1; s <= 1; s += 2) {
        V3 x = v3(s * half, 0, 0);
        V3 foot = add(add(g.fork_low, x), mul(a, t));
        int stanchion = m->verts.count;
        tube(m, add(foot, mul(a, 0.05f * k)), add(add(g.fork_low, x), mul(a, 0.4f * k)), 0.085f * k, 0.085f * k, n, &metal);
        mk_mesh_shine(g.shine, m, stanchion, 0.004f * k);
        tube(m, add(foot, mul(a, 0.12f * k)), add(foot, mul(a, 0.85f * k)), 0.11f * k, 0.1f * k, n, &main);
        V3 axle_end = add(g.front, x);
        if (g.detail >= 2) continue;
        box(m, sub(foot, mul(v3(0.07f, 0.1f, 0.1f), k)), add(foot, mul(v3(0.07f, 0.1f, 0.1f), k)), &engine);
        tube(m, foot, axle_end, 0.08f * k, 0.07f * k, sides(g, 6), &engine);
    }
    if (g.detail >= 2) return;
    tube(m, add(g.front, v3(-half, 0, 0)), add(g.front, v3(half, 0, 0)), 0.035f * k, 0.035f * k, sides(g, 6), &metal);
    // Brake caliper on the left leg.
    V3 cal = add(g.front, v3(-half + 0.06f * k, 0.45f * k, 0.35f * k));
    box(m, sub(cal, mul(v3(0.05f, 0.12f, 0.1f), k)), add(cal, mul(v3(0.05f, 0.12f, 0.1f), k)), &engine);
}

// Swingarm: two box-section arms from the pivot to the axle, a brace, the
// chain and both sprockets on the left.
static void build_swingarm(const Geometry& g, MkMesh* m) {
    MkRect frame = mk_bike_swatch(MK_PAINT_METAL), rubber = mk_bike_swatch(MK_PAINT_RUBBER),
           engine = mk_bike_swatch(MK_PAINT_ENGINE);
    float k = g.k, half = g.info->frame_box[0] * 0.42f;
    for (int s = -1; s <= 1; s += 2) {
        V3 x = v3(s * half, 0, 0);
        V3 arm[3] = {add(g.pivot, x), add(add(g.pivot, mul(sub(g.rear, g.pivot), 0.5f)), add(x, v3(0, 0.04f * k, 0))),
                     add(add(g.rear, x), mul(sub(g.rear, g.pivot), 0.06f))};
        float r[3] = {0.11f * k, 0.1f * k, 0.07f * k};
        path(m, arm, r, 3, g.detail == DETAILS - 1 ? 3 : 4, &frame);
    }
    V3 brace = add(g.pivot, mul(sub(g.rear, g.pivot), 0.3f));
    tube(m, add(brace, v3(-half, 0, 0)), add(brace, v3(half, 0, 0)), 0.06f * k, 0.06f * k, sides(g, 6), &frame);
    tube(m, add(g.pivot, v3(-half, 0, 0)), add(g.pivot, v3(half, 0, 0)), 0.08f * k, 0.08f * k, sides(g, 8), &engine);
    // Chain run (from afar only the big rear sprocket) from the front sprocket (ahead of the pivot) to the rear one.
    float cx = -half - 0.08f * k;
    V3 front = add(g.pivot, mul(v3(0, 0.05f, -0.28f), k));
    V3 rear = v3(cx, g.rear.y, g.rear.z);
    front.x = cx;
    float rf = 0.13f * k, rr = 0.36f * k;
    float c[3] = {rear.x, rear.y, rear.z}, cf[3] = {front.x, front.y, front.z};
    int cross = g.detail == 0 ? 4 : 3;
    mk_torus_x(m, c, rr, 0.02f * k, 0.03f * k, sides(g, 24), cross, &frame);
    if (g.detail >= 2) return;
    tube(m, add(front, v3(0, rf, 0)), add(rear, v3(0, rr, 0)), 0.025f * k, 0.025f * k, 4, &rubber, false);
    tube(m, add(front, v3(0, -rf, 0)), add(rear, v3(0, -rr, 0)), 0.025f * k, 0.025f * k, 4, &rubber, false);
    mk_torus_x(m, cf, rf, 0.02f * k, 0.03f * k, sides(g, 12), cross, &engine);
    box(m, add(g.rear, v3(-half - 0.04f * k, -0.06f * k, -0.1f * k)), add(g.rear, v3(half + 0.04f * k, 0.06f * k, 0.1f * k)),
        &engine);
}

// ---------------------------------------------------------------------------
// Wheels: knobbly tyre, rim, hub, spokes laced from the hub flanges, disc.

static void build_wheel(const Geometry& g, const WheelSpec* w, bool front, MkMesh* m) {
    float k = g.k;
    float outer = w->ring_radius + w->tyre_radius;
    float section = 0.16f * k, width = 0.14f * (front ? 0.95f : 1.1f) * k;
    float c[3] = {0, 0, 0};
    MkRect tread = mk_wheel_region(MK_WHEEL_TREAD), rim = mk_wheel_region(MK_WHEEL_RIM),
           hub = mk_wheel_region(MK_WHEEL_HUB), spoke = mk_wheel_region(MK_WHEEL_SPOKE),
           disc = mk_wheel_region(MK_WHEEL_DISC), side = mk_wheel_region(MK_WHEEL_SIDEWALL);
    // The tyre in sectors, each carrying one repeat of the tread picture
    // (from afar four: the tread picture's knobs stay the same size).
    static const int sectors_at[DETAILS] = {12, 8, 6, 4}, per_at[DETAILS] = {4, 2, 2, 2}, cross_at[DETAILS] = {10, 4, 3, 3};
    int sectors = sectors_at[g.detail], per = per_at[g.detail];
    for (int i = 0; i < sectors; i++) {
        float a0 = 2 * (float)M_PI * i / sectors, a1 = 2 * (float)M_PI * (i + 1) / sectors;
        mk_torus_arc_x(m, c, outer - section, width, section, a0, a1, per, cross_at[g.detail], &tread);
    }
    float rim_r = outer - 2 * section;
    int rim_start = m->verts.count;
    mk_torus_x(m, c, rim_r, 0.09f * k, 0.035f * k, g.detail ? 2 * sectors : 32, g.detail ? 3 : 6, &rim);
    mk_mesh_shine(g.shine, m, rim_start, 0.004f * k);
    if (g.detail == 0) mk_torus_x(m, c, rim_r + 0.02f * k, 0.1f * k, 0.02f * k, 24, 4, &side);
    float pa[3] = {-0.2f * k, 0, 0}, pb[3] = {0.2f * k, 0, 0};
    mk_tube(m, pa, pb, 0.1f * k, 0.1f * k, sides(g, 10), &hub, true);
    for (int s = -1; s <= 1 && g.detail == 0; s += 2) {
        float fa[3] = {s * 0.14f * k, 0, 0}, fb[3] = {s * 0.17f * k, 0, 0};
        mk_tube(m, fa, fb, 0.16f * k, 0.16f * k, 10, &hub, true);
    }
    int spokes = g.detail == 0 ? 36 : g.detail == 1 ? 8 : 0;
    for (int i = 0; i < spokes; i++) {
        float a = 2 * (float)M_PI * i / spokes, side_x = (i & 1) ? 0.15f * k : -0.15f * k;
        float lead = (i & 2) ? 0.45f : -0.45f;  // tangential lacing
        float h[3] = {side_x, 0.15f * k * cosf(a + lead), 0.15f * k * sinf(a + lead)};
        float r[3] = {side_x * 0.15f, (rim_r - 0.02f * k) * cosf(a), (rim_r - 0.02f * k) * sinf(a)};
        mk_tube(m, h, r, 0.012f * k, 0.012f * k, 3, &spoke, false);
    }
    // Brake disc: left at the front, right at the rear.
    float dc[3] = {(front ? -0.21f : 0.21f) * k, 0, 0};
    int disc_start = m->verts.count;
    mk_torus_x(m, dc, (front ? 0.4f : 0.35f) * k, 0.012f * k, 0.09f * k, g.detail ? sectors : 24, g.detail ? 3 : 4, &disc);
    mk_mesh_shine(g.shine, m, disc_start, 0.004f * k);
}

// ---------------------------------------------------------------------------
// Number plates (they take the plate texture: the whole picture per plate).

static void plate_quad(MkMesh* m, V3 a, V3 b, V3 c, V3 d) {
    static const MkRect whole = {0, 0, 1, 1};
    float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z}, pd[3] = {d.x, d.y, d.z};
    mk_quad(m, pa, pb, pc, pd, &whole);
}

static void build_side_plates(const Geometry& g, MkMesh* m) {
    V3 front_top = body(g, 0, 3.02f, 4.4f), rear_top = body(g, 0, 3.06f, 5.4f);
    V3 front_bottom = body(g, 0, 2.42f, 4.55f), rear_bottom = body(g, 0, 2.48f, 5.4f);
    float x = 0.43f * g.k;
    // Left plate seen from the left reads front to back; the right one too.
    plate_quad(m, v3(-x, front_top.y, front_top.z), v3(-x, rear_top.y, rear_top.z), v3(-x, rear_bottom.y, rear_bottom.z),
               v3(-x, front_bottom.y, front_bottom.z));
    plate_quad(m, v3(x, rear_top.y, rear_top.z), v3(x, front_top.y, front_top.z), v3(x, front_bottom.y, front_bottom.z),
               v3(x, rear_bottom.y, rear_bottom.z));
}

static void build_front_plate(const Geometry& g, MkMesh* m) {
    float k = g.k;
    V3 c = add(g.head, mul(v3(0, 0.02f, -0.35f), k));
    V3 up = mul(g.axis, 0.34f * k), side = v3(0.37f * k, 0, 0);
    // Seen from ahead the bike's +x is on the viewer's left.
    plate_quad(m, add(add(c, up), side), add(sub(c, side), up), sub(sub(c, up), side), add(sub(c, up), side));
}

// ---------------------------------------------------------------------------

typedef void (*PartBuilder)(const Geometry& g, MkMesh* m);

// Writes one part and its distant variants.  file is the catalogue name
// ("@cr125_frame.km").
static bool write_part(const char* stage, const BikeInfo* info, const char* file, PartBuilder build, V3 origin,
                       float shininess) {
    const char* name = file[0] == '@' ? file + 1 : file;
    size_t stem = strlen(name) - 3;  // ".km"
    static const char* const suffix[DETAILS] = {"", "_lod4", "_lod5", "_lod6"};
    for (int detail = 0; detail < DETAILS; detail++) {
        Geometry g = geometry_of(info, detail);
        // The painted part, then its polished metal as a reflection mesh
        // (written only when the part has any).
        MkMesh mesh[2];
        mk_mesh_init(&mesh[0], shininess, 1, 1, 1, 1);
        mk_mesh_init(&mesh[1], -1, 0.5f, 0.92f, 0.94f, 1);
        g.shine = &mesh[1];
        build(g, &mesh[0]);
        move_to_body(mesh, 2, origin);
        char rel[256], path[1024];
        snprintf(rel, sizeof rel, "%.*s%s.km", (int)stem, name, suffix[detail]);
        bool ok = mk_write_km(mk_path(path, stage, rel), mesh, detail == DETAILS - 1 ? 1 : 2, 0);
        mk_mesh_free(&mesh[0]);
        mk_mesh_free(&mesh[1]);
        if (!ok) return false;
    }
    return true;
}

static const WheelSpec* current_wheel;
static bool current_front;
static void build_current_wheel(const Geometry& g, MkMesh* m) { build_wheel(g, current_wheel, current_front, m); }

// Names already written, so each shared file is made once.
static bool seen(QzArray<char*>* done, const char* name) {
    for (int i = 0; i < done->count; i++)
        if (!strcmp(done->items[i], name)) return true;
    *qz_array_push(done) = qz_strdup(name);
    return false;
}

bool build_bike_models(const char* stage) {
    QzArray<char*> done;
    bool ok = true;
    for (int i = 0; i < bike_model_count() && ok; i++) {
        const BikeInfo* info = bike_model(i);
        Geometry g = geometry_of(info, 0);
        const struct {
            int file;
            PartBuilder build;
            V3 origin;
            float shininess;
        } parts[] = {
            {BIKE_FILE_FRAME_MODEL, build_frame, g.frame, 24},
            {BIKE_FILE_FORK_UPPER_MODEL, build_fork_upper, g.head, 32},
            {BIKE_FILE_FORK_LOWER_MODEL, build_fork_lower, g.fork_low, 48},
            {BIKE_FILE_SWINGARM_MODEL, build_swingarm, g.swingarm, 32},
            {BIKE_FILE_SIDE_PLATES_MODEL, build_side_plates, g.frame, 16},
            {BIKE_FILE_FRONT_PLATE_MODEL, build_front_plate, g.head, 16},
        };
        for (const auto& p : parts)
            if (ok && !seen(&done, info->files[p.file]))
                ok = write_part(stage, info, info->files[p.file], p.build, p.origin, p.shininess);
        for (int w = 0; w < 2 && ok; w++) {
            const char* file = info->files[w ? BIKE_FILE_REAR_WHEEL_MODEL : BIKE_FILE_FRONT_WHEEL_MODEL];
            if (seen(&done, file)) continue;
            current_wheel = w ? &info->rear_wheel : &info->front_wheel;
            current_front = !w;
            ok = write_part(stage, info, file, build_current_wheel, v3(0, 0, 0), 8);  // built about its axle
        }
        // Paint: "@cr125.png" -> cr125.png, cr125-alt.png and their .info files.
        const char* tex = info->files[BIKE_FILE_BIKE_TEXTURE];
        if (ok && !seen(&done, tex)) {
            char stem[64], lettering[32];
            snprintf(stem, sizeof stem, "%.*s", (int)(strlen(tex) - 5), tex + 1);
            int n = 0;
            for (const char* c = info->name; *c && *c != '(' && n < 31; c++) lettering[n++] = (char)(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
            lettering[n] = 0;
            ok = mk_paint_bike_family(stage, stem, lettering);
        }
    }
    for (int i = 0; i < done.count; i++) qz_free(done.items[i]);
    qz_array_free(&done);
    return ok;
}
