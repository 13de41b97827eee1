/*
 * Draws one frame of the world and times it. render_frame sets the viewport, projection, view
 * matrices, light and fog, then draws terrain, riders, statues, sky, billboards, faded riders,
 * labels and lens flares in that order, closing each step with step_end, which fills frame_stats.
 * The camera helpers build the axes it reads, three rows: x right, y up, z pointing backwards;
 * they cover look_at, the first-person camera with its gimbal lag kept in gimbal_state between
 * calls, track-camera aiming, key-frame interpolation and quaternions. Billboards and tyre labels
 * are depth-ordered by integer keys and a radix sort, sharing static buffers that sort_room grows.
 */
#include "gfx/frame.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "files/images/texture.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "gfx/riders.h"
#include "gfx/statue_draw.h"
#include "gfx/terrain_render.h"
#include "platform/log.h"
#include "bike/rider.h"
#include "bike/tyres.h"
#include "race/race.h"
#include "race/standings.h"
#include "script/script.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/scenery.h"
#include "track/session.h"
#include "gfx/text.h"

FrameStats frame_stats;
// Names indexed by the FRAME_* step numbers that step_end receives; stutter_point marks the steps
// after which stutter_checkpoint is called.
const char* const frame_step_names[FRAME_STEPS] = {"js",          "rendertex", "setup",          "drawterrain",
                                                   "drawbikes",   "drawstatues", "sky",          "drawbillboards",
                                                   "drawghosts",  "overlay"};
static const bool stutter_point[FRAME_STEPS] = {true, true, false, true, true, true, false, true, true, false};
// When on, step_end waits for the GPU with qzglFinish, so each step's time covers its drawing, and
// it also records process CPU time.
static bool finish_steps;
static FrameOptions options = {true, 8, true};

void frame_finish_steps(bool on) { finish_steps = on; }

void frame_set_options(const FrameOptions* o) {
    options = *o;
    // Zero turns off billboard batching, since draw_billboards only batches for a lookahead above
    // 0.
    if (options.billboard_lookahead < 0) options.billboard_lookahead = 0;
}
const FrameOptions* frame_options() { return &options; }

// Texture ids of the built-in sky, loaded on first need in draw_sky_faces for faces the lighting
// leaves unset.
static int default_sky[SKY_FACES];
static const char* const sky_names[SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                 "@sky-u.ppm"};

void projection_extents(int width, int height, float fov, float* hw, float* hh) {
    // Half-extents of the view at distance 1. Wider than 4:3, the field of view applies to a 4:3
    // box and the width grows with the screen: fov 90 gives t = 1, so 1920x1080 yields hh 0.75 and
    // hw 1.333, while 640x480 yields hw 1 and hh 0.75. A zero height counts as square.
    float t = tanf(fov * (float)M_PI / 360.0f);
    float aspect = height > 0 ? (float)width / height : 1;
    if (aspect > 4.0f / 3.0f) {
        *hh = 0.75f * t;
        *hw = aspect * *hh;
    } else {
        *hw = t;
        *hh = t / aspect;
    }
}

static void normalize(float v[3]) {
    float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is.
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}

static void cross(const float a[3], const float b[3], float out[3]) {
    // Built in a temporary so out may be a or b.
    float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(out, r, sizeof r);
}

void look_at(const float eye[3], const float target[3], float axes[9]) {
    // z runs from the target to the eye, the backward axis; x = up x z is horizontal.
    float z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    normalize(z);
    const float up[3] = {0, 1, 0};
    float x[3];
    cross(up, z, x);
    // Looking straight up or down makes the cross product vanish; x then falls back to world +x.
    if (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < 1e-12f) {
        x[0] = 1;
        x[1] = x[2] = 0;
    }
    normalize(x);
    float y[3];
    // z x x gives a y of unit length perpendicular to both, as z and x are unit and perpendicular.
    cross(z, x, y);
    memcpy(axes, x, sizeof x);
    memcpy(axes + 3, y, sizeof y);
    memcpy(axes + 6, z, sizeof z);
}

void axes_from_yaw_pitch(float yaw, float pitch, float axes[9]) {
    const float eye[3] = {0, 0, 0};
    // The same direction formula as the free camera's flight, so its yaw and pitch map to matching
    // axes.
    const float dir[3] = {sinf(yaw) * cosf(pitch), sinf(pitch), cosf(yaw) * cosf(pitch)};
    look_at(eye, dir, axes);
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The backward axis the previous gimbal frame ended with, and its time; kept is false until the
// first gimbal frame and after reset_first_person_camera.
static struct {
    bool kept;
    float z[3];
    double seconds;
} gimbal_state;

void reset_first_person_camera() { gimbal_state.kept = false; }

static bool print_orientation;
void set_print_orientation(bool on) { print_orientation = on; }

void first_person_camera(const double* p, const double* r, float h, float angle, float gimbal, double seconds,
                         FrameCamera* cam) {
    // Eye offset in body coordinates, growing linearly with h; r is read as a 3x4 row-major matrix
    // whose first three columns are the body axes, so eye = p + R * local.
    const float local[3] = {0, 0.558383f * h + 0.5f, -0.79336953f * h - 0.4f};
    for (int i = 0; i < 3; i++) {
        cam->eye[i] = (float)(p[i] + r[i * 4] * local[0] + r[i * 4 + 1] * local[1] + r[i * 4 + 2] * local[2]);
        for (int a = 0; a < 3; a++) cam->axes[a * 3 + i] = (float)r[i * 4 + a];  // axis a = column a
    }
    float* x = cam->axes;
    float* y = cam->axes + 3;
    float* z = cam->axes + 6;
    // Gimbal: the view's tilt about its x axis lags behind the body. a is the angle from this
    // frame's z to the kept one, measured toward y and clamped to +-45 degrees, and it shrinks
    // each call by k.
    if (gimbal > 0.5f) {
        const float pi4 = (float)M_PI / 4;
        float a = 0;
        if (gimbal_state.kept) {
            const float* P = gimbal_state.z;
            a = clampf(atan2f(P[0] * y[0] + P[1] * y[1] + P[2] * y[2], P[0] * z[0] + P[1] * z[1] + P[2] * z[2]), -pi4,
                       pi4);
            double dt = seconds - gimbal_state.seconds;
            if (dt > 0) {
                float o = 1 - gimbal / 100;
                // k = 1 - (100 o^3 + 5) * min(dt, 0.125): gimbal 100 gives o 0 and, at dt 0.02, k
                // 0.9; gimbal 50 gives o 0.5 and k = 1 - 17.5 * 0.02 = 0.65. A dt of 0 or less
                // keeps the whole lag.
                float k = 1 - (100 * o * o * o + 5) * (float)(dt < 0.125 ? dt : 0.125);
                a = k > 0 ? a * k : 0;  // never past zero to the other side
            }
        }
        // Tilting z by tan(a) along y and renormalising turns it by a; x is kept, y is rebuilt
        // from the new z, and the result becomes the next frame's reference.
        float t = tanf(a), nz[3] = {z[0] + t * y[0], z[1] + t * y[1], z[2] + t * y[2]};
        normalize(nz);
        float ny[3];
        cross(nz, x, ny);
        memcpy(z, nz, sizeof nz);
        memcpy(y, ny, sizeof ny);
        memcpy(gimbal_state.z, nz, sizeof nz);
        gimbal_state.seconds = seconds;
        gimbal_state.kept = true;
    }
    if (print_orientation)
        kapl_log("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", seconds, cam->eye[0], cam->eye[1],
                 cam->eye[2], x[0], x[1], x[2], z[0], z[1], z[2]);
    // angle is in degrees and turns y and z about x; the view direction -z becomes c * forward - s
    // * y, so a positive angle tips the view down.
    float th = angle * (float)M_PI / 180, c = cosf(th), s = sinf(th);
    for (int i = 0; i < 3; i++) {
        float yi = c * y[i] - s * z[i], zi = s * y[i] + c * z[i];
        y[i] = yi;
        z[i] = zi;
    }
}

// Loops, so any number of whole turns is removed; the result lies in [-pi, pi].
float wrap_angle(float a) {
    const float pi = (float)M_PI;
    while (a > pi) a -= 2 * pi;
    while (a < -pi) a += 2 * pi;
    return a;
}

// Moves *value towards goal by at most step.
static void approach(float* value, float goal, float step) {
    float d = goal - *value;
    *value = fabsf(d) <= step ? goal : *value + (d > 0 ? step : -step);
}

void aim_camera(Camera* c, const float* ch, const float target[3], const float vel[3], bool automatic, bool snap,
                float dt) {
    const float pi = (float)M_PI;
    float ry, rp;
    // By hand, channel 0 asks for up to 3 pi/8 rad/s of yaw and channel 4 up to pi/4 rad/s of
    // pitch per unit.
    if (!automatic) {
        ry = ch[0] * 3 * pi / 8;
        rp = ch[4] * pi / 4;
    } else {
        // Automatic: d is the target now and l where its velocity takes it after dt; the angle
        // changes between them give the tracking rates wy and wp, capped at 2 pi rad/s. dt must be
        // above 0 here, since the rates divide by it.
        float d[3] = {target[0] - c->x, target[1] - c->y, target[2] - c->z};
        float l[3] = {d[0] + vel[0] * dt, d[1] + vel[1] * dt, d[2] + vel[2] * dt};
        float yt = atan2f(d[0], d[2]), yl = atan2f(l[0], l[2]);
        float wy = clampf(wrap_angle(yl - yt) / dt, -2 * pi, 2 * pi);
        float pt = atan2f(d[1], hypotf(d[0], d[2])), pl = atan2f(l[1], hypotf(l[0], l[2]));
        float wp = clampf((pl - pt) / dt, -2 * pi, 2 * pi);
        float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Degrees of field of view that make autofovsize the half-extent at the target's distance:
        // size 10 at distance 10 gives 90.
        float zoom = c->autofovsize > 0 && dist > 0 ? 2 * atanf(c->autofovsize / dist) * 180 / pi : 0;
        // Snap jumps straight to the target's direction and keeps only a non-negative tracking
        // rate.
        if (snap) {
            c->yaw = yt;
            c->pitch = pt;
            ry = wy >= 0 ? wy : 0;
            rp = wp > 0 ? wp : 0;
            c->yaw_rate = ry;
            c->pitch_rate = rp;
            if (zoom > 0) c->fov = zoom;
        } else {
            // Otherwise the yaw rate is the error in radians, clamped to +-pi/2, and the pitch
            // rate the error times pi/4, each plus the tracking rate when that turns the same way;
            // the fov closes on the zoom at (2 * difference + 1) degrees per second.
            float ey = clampf(wrap_angle(yt - c->yaw), -pi / 2, pi / 2);
            ry = ey + ((wy >= 0) == (ey >= 0) ? wy : 0);
            float ep = pt - c->pitch;
            rp = ep * pi / 4 + ((wp >= 0) == (ep >= 0) ? wp : 0);
            if (zoom > 0) approach(&c->fov, zoom, (2 * fabsf(c->fov - zoom) + 1) * dt);
        }
    }
    // Rates move toward their goals by at most pi rad/s per second, so cameras ease in and out;
    // the pitch is clamped to +-pi/2.
    approach(&c->yaw_rate, ry, pi * dt);
    c->yaw = wrap_angle(c->yaw + c->yaw_rate * dt);
    approach(&c->pitch_rate, rp, pi * dt);
    c->pitch = clampf(c->pitch + c->pitch_rate * dt, -pi / 2, pi / 2);
}

// One component on the Hermite curve from A to B with neighbours P and N.
static float hermite(float P, float A, float B, float N, float e, float g, float f) {
    // Tangents average this segment's change D with the neighbouring one, scaled by e and g, the
    // neighbouring spans relative to this one; a span of 0 gives a zero tangent. f 0 yields A and
    // f 1 yields B.
    float D = B - A;
    float c = e > 0 ? ((A - P) / e + D) / 2 : 0;
    float d = g > 0 ? ((N - B) / g + D) / 2 : 0;
    return A + c * f + (3 * D - 2 * c - d) * f * f + (2 * (A - B) + c + d) * f * f * f;
}

void keycam_view(const CameraKey* k, int n, int tic, float pos[3], float rot[4], float* fov) {
    // Needs n >= 1 and keys in rising tic order: b is the first key after tic, so times before the
    // first key hold it and times at or after the last hold the last.
    int b = 0;
    while (b < n && k[b].tic <= tic) b++;
    if (b == n || b == 0) {
        const CameraKey& only = k[b == n ? n - 1 : 0];
        memcpy(pos, only.position, 3 * sizeof(float));
        memcpy(rot, only.rotation, 4 * sizeof(float));
        *fov = only.fov;
        return;
    }
    // The outer neighbours p and nx fall back to a and b at the ends, making e or g 0. Example:
    // keys at 0, 100, 200, 300 and tic 150 give a 1, b 2, p 0, nx 3, f 0.5, e = g = 1.
    int a = b - 1, p = b >= 2 ? b - 2 : a, nx = b + 1 < n ? b + 1 : b;
    float span = (float)(k[b].tic - k[a].tic);
    if (span <= 0) {
        memcpy(pos, k[a].position, 3 * sizeof(float));
        memcpy(rot, k[a].rotation, 4 * sizeof(float));
        *fov = k[a].fov;
        return;
    }
    float f = clampf((tic - k[a].tic) / span, 0, 1);
    float e = (k[a].tic - k[p].tic) / span, g = (k[nx].tic - k[b].tic) / span;
    for (int i = 0; i < 3; i++)
        pos[i] = hermite(k[p].position[i], k[a].position[i], k[b].position[i], k[nx].position[i], e, g, f);
    // Quaternions on the same side as b's.
    float qs[3][4];
    const CameraKey* src[3] = {&k[p], &k[a], &k[nx]};
    // q and -q are the same rotation; flipping each neighbour toward b's keeps the componentwise
    // curve from taking the long way round, and the result is renormalised afterwards.
    for (int j = 0; j < 3; j++) {
        float dot = 0;
        for (int i = 0; i < 4; i++) dot += src[j]->rotation[i] * k[b].rotation[i];
        for (int i = 0; i < 4; i++) qs[j][i] = dot < 0 ? -src[j]->rotation[i] : src[j]->rotation[i];
    }
    float len = 0;
    for (int i = 0; i < 4; i++) {
        rot[i] = hermite(qs[0][i], qs[1][i], k[b].rotation[i], qs[2][i], e, g, f);
        len += rot[i] * rot[i];
    }
    len = sqrtf(len);
    for (int i = 0; i < 4 && len > 0; i++) rot[i] /= len;
    *fov = k[a].fov + f * (k[b].fov - k[a].fov);
}

void quat_axes(const float q[4], float axes[9]) {
    // w comes first in q.
    float w = q[0], x = q[1], y = q[2], z = q[3];
    // Columns of the rotation matrix are the camera's axes in the world.
    const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    for (int axis = 0; axis < 3; axis++)
        for (int i = 0; i < 3; i++) axes[axis * 3 + i] = m[i][axis];
}

int billboard_key(const float p[3], const float back[3], float s) {
    // Distance along the axis plus s, in 1/1024 units, offset by 2^24 so positions down to -16384
    // along the axis give non-negative keys, which the sort needs; callers treat negative keys as
    // left out.
    double d = (double)p[0] * back[0] + (double)p[1] * back[1] + (double)p[2] * back[2] + s;
    return (int)floor(d * 1024.0 + 16777216.0);
}

int billboard_sort(const int* keys, int count, int* order, int* scratch) {
    // Least-significant-byte radix sort in four stable 8-bit passes; counts is shifted by one so
    // its running sum gives each byte's first slot. Keys sort ascending, which along a backward
    // axis puts the farthest first. order and scratch each need count entries.
    int n = 0;
    for (int i = 0; i < count; i++)
        if (keys[i] >= 0) order[n++] = i;
    int* src = order;
    int* dst = scratch;
    for (int pass = 0; pass < 4; pass++) {
        int shift = pass * 8, counts[257] = {0};
        for (int i = 0; i < n; i++) counts[((keys[src[i]] >> shift) & 255) + 1]++;
        for (int b = 0; b < 256; b++) counts[b + 1] += counts[b];
        for (int i = 0; i < n; i++) dst[counts[(keys[src[i]] >> shift) & 255]++] = src[i];
        int* t = src;
        src = dst;
        dst = t;
    }
    // Four passes: the result is back in `order`.
    return n;
}

static bool rects_overlap(const BillboardRect& a, const BillboardRect& b) {
    // Strict: rectangles that only touch do not overlap.
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

void billboard_batch(int* order, int n, const int* textures, const BillboardRect* rects, int lookahead) {
    // Greedy batching: when the next billboard changes texture, look up to lookahead places ahead
    // for one with the same texture whose screen box overlaps none it would jump, and pull it up
    // to k + 1. Only non-overlapping ones swap, so blending looks the same. Example: textures A B
    // A, with the second A clear of B, become A A B, saving a bind.
    for (int k = 0; k + 1 < n; k++) {
        int tex = textures[order[k]];
        if (textures[order[k + 1]] == tex) continue;
        int last = k + lookahead < n - 1 ? k + lookahead : n - 1;
        for (int j = k + 2; j <= last; j++) {
            int cand = order[j];
            if (textures[cand] != tex) continue;
            bool clear = true;
            for (int m = k + 1; m < j && clear; m++) clear = !rects_overlap(rects[cand], rects[order[m]]);
            if (!clear) continue;
            memmove(order + k + 2, order + k + 1, sizeof(int) * (size_t)(j - k - 1));
            order[k + 1] = cand;
            break;
        }
    }
}

static double now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The view rotation as a column-major matrix (rows are the camera axes).
static void view_matrix(const float* axes, float m[16]) {
    // m[c*4 + r] = axes[r*3 + c]: the matrix's rows are the camera axes, which turn world
    // directions into eye space.
    qzgl_mat_identity(m);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m[c * 4 + r] = axes[r * 3 + c];
}

// The sky box around the eye, on the far plane: it passes the
// less-or-equal depth test only where nothing was drawn.
static void draw_sky_faces();

void sky_projection(float l, float b, float n, float f, float out[16]) {
    qzgl_mat_frustum(-l, l, -b, b, n, f, out);
    // Copying row 3 into row 2 of every column makes clip z equal clip w, so every sky vertex
    // lands at depth 1, the far plane; hence the LEQUAL test.
    for (int c = 0; c < 4; c++) out[c * 4 + 2] = out[c * 4 + 3];
}

static void draw_sky(const float* view_rotation, float l, float b, float n, float f) {
    float far_sky[16];
    sky_projection(l, b, n, f, far_sky);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPushMatrix();
    qzglLoadMatrixf(far_sky);
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPushMatrix();
    // Rotation only, without the eye translation, so the cube stays centred on the eye.
    qzglLoadMatrixf(view_rotation);
    qzgl_use_program(PROGRAM_UNLIT);
    qzgl_set_fog_density(0);  // the sky is the far distance itself
    qzglDepthFunc(QZGL_LEQUAL);
    draw_sky_faces();
    qzgl_set_fog_density(lighting.fog_density > 0 ? lighting.fog_density : 0);
    // Back to LESS, the function the frame uses after the terrain.
    qzglDepthFunc(QZGL_LESS);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPopMatrix();
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPopMatrix();
}

static void draw_sky_faces() {
    // A track without a lighting file still gets the default sky.
    int sky[SKY_FACES];
    for (int f = 0; f < SKY_FACES; f++) {
        // (A purge between sessions may have deleted the remembered one.)
        if (!lighting.sky[f] && !texture_name(default_sky[f])) default_sky[f] = texture_load(sky_names[f]);
        sky[f] = lighting.sky[f] ? lighting.sky[f] : default_sky[f];
    }
    // The faces of a cube from -1 to 1 around the eye: corners from the
    // top-left of each picture, counter-clockwise seen from inside.
    static const float faces[5][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},  // north (-z)
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},      // east (+x)
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},      // south (+z)
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},  // west (-x)
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},      // up
    };
    // Texture coordinates stop 1/128 short of each picture's edges.
    const float lo = 1 / 128.0f, hi = 127 / 128.0f;
    const float tc[4][2] = {{lo, lo}, {lo, hi}, {hi, hi}, {hi, lo}};
    // No depth writes, and no culling since the faces are seen from inside; there is no bottom
    // face.
    qzglDepthMask(false);
    qzglDisable(QZGL_BLEND);
    qzglDisable(QZGL_CULL_FACE);
    qzglColor4f(1, 1, 1, 1);
    for (int f = 0; f < 5; f++) {
        bind_texture_id(sky[f]);
        qzglBegin(QZGL_QUADS);
        for (int v = 0; v < 4; v++) {
            qzglTexCoord2f(tc[v][0], tc[v][1]);
            qzglVertex3fv(faces[f][v]);
        }
        qzglEnd();
    }
    qzglEnable(QZGL_CULL_FACE);
    qzglDepthMask(true);
}

// Buffers shared by billboards and labels: keys, textures and rects are indexed by item, order and
// scratch by sorted position.
static int* bb_keys;
static int* bb_order;
static int* bb_scratch;
static int* bb_textures;
static BillboardRect* bb_rects;
static int bb_capacity;
// The billboard's quad as seen from the camera: each corner divided by its
// distance along the view, the box around the four.
static BillboardRect billboard_rect(const FrameCamera* cam, const Billboard& b, const float right[3]) {
    float hw = b.size * b.aspect * 0.5f;
    BillboardRect r = {1e30f, 1e30f, -1e30f, -1e30f};
    // Bit 0 of c picks the side, bit 1 the top.
    for (int c = 0; c < 4; c++) {
        float side = c & 1 ? hw : -hw, up = c & 2 ? b.size : 0;
        float d[3] = {b.x + right[0] * side - cam->eye[0], b.y + up - cam->eye[1], b.z + right[2] * side - cam->eye[2]};
        float ahead = -(cam->axes[6] * d[0] + cam->axes[7] * d[1] + cam->axes[8] * d[2]);
        if (ahead < 1e-3f) ahead = 1e-3f;  // a corner beside or behind the eye: very wide
        float x = (cam->axes[0] * d[0] + cam->axes[1] * d[1] + cam->axes[2] * d[2]) / ahead;
        float y = (cam->axes[3] * d[0] + cam->axes[4] * d[1] + cam->axes[5] * d[2]) / ahead;
        r.x0 = fminf(r.x0, x);
        r.x1 = fmaxf(r.x1, x);
        r.y0 = fminf(r.y0, y);
        r.y1 = fmaxf(r.y1, y);
    }
    return r;
}

// Room for count entries in the depth sort's buffers (the billboards' and,
// after them in the frame, the labels').
static void sort_room(int count) {
    if (count > bb_capacity) {
        // Grows to twice the request and never shrinks.
        bb_capacity = count * 2;
        bb_keys = (int*)qz_realloc(bb_keys, sizeof(int) * (size_t)bb_capacity);
        bb_order = (int*)qz_realloc(bb_order, sizeof(int) * (size_t)bb_capacity);
        bb_scratch = (int*)qz_realloc(bb_scratch, sizeof(int) * (size_t)bb_capacity);
        bb_textures = (int*)qz_realloc(bb_textures, sizeof(int) * (size_t)bb_capacity);
        bb_rects = (BillboardRect*)qz_realloc(bb_rects, sizeof(BillboardRect) * (size_t)bb_capacity);
    }
}

static void draw_billboards(const FrameCamera* cam) {
    int count = billboards.count;
    if (count <= 0) return;
    sort_room(count);
    // The camera's backward axis: a billboard in front of the eye has a
    // smaller key than the eye.
    const float* back = cam->axes + 6;
    int eye_key = billboard_key(cam->eye, back, 0);
    for (int i = 0; i < count; i++) {
        Billboard& b = billboards.items[i];
        bb_keys[i] = -1;
        // Hidden, untextured or fully transparent billboards keep key -1 and are left out of the
        // sort.
        if (!b.visible || !b.texture || b.color[3] == 0) continue;
        float p[3] = {b.x, b.y, b.z};
        // The first ROOST_BILLBOARDS sort as if nearer the camera by their width; the key is
        // stored on the billboard, and only keys below the eye's, in front of it, are drawn.
        int key = billboard_key(p, back, i < ROOST_BILLBOARDS ? b.size * b.aspect : 0);
        b.depth_key = key;
        if (key < eye_key && key >= 0) bb_keys[i] = key;
    }
    int n = billboard_sort(bb_keys, count, bb_order, bb_scratch);
    frame_stats.billboards = n;
    if (!n) return;
    // Horizontal right axis of the camera.
    float right[3] = {cam->axes[0], 0, cam->axes[2]};
    normalize(right);
    if (options.billboard_lookahead > 0) {
        for (int k = 0; k < n; k++) {
            const Billboard& b = billboards.items[bb_order[k]];
            // bb_textures and bb_rects are filled only for the sorted billboards, the only ones
            // billboard_batch reads.
            bb_textures[bb_order[k]] = b.texture;
            bb_rects[bb_order[k]] = billboard_rect(cam, b, right);
        }
        billboard_batch(bb_order, n, bb_textures, bb_rects, options.billboard_lookahead);
    }
    qzglDisable(QZGL_CULL_FACE);
    // Blended with depth writes off, so a translucent billboard hides nothing drawn after it,
    // while the depth test still hides it behind solid geometry.
    qzglDepthMask(false);
    qzglEnable(QZGL_BLEND);
    qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
    // One QUADS run per stretch of equal textures; bound -1 forces the first bind.
    int bound = -1;
    bool open = false;
    for (int k = 0; k < n; k++) {
        const Billboard& b = billboards.items[bb_order[k]];
        if (b.texture != bound) {
            if (open) qzglEnd();
            bind_texture_id(b.texture);
            bound = b.texture;
            qzglBegin(QZGL_QUADS);
            open = true;
        }
        float hw = b.size * b.aspect * 0.5f;
        qzglColor4ub(b.color[0], b.color[1], b.color[2], b.color[3]);
        // Texture v 0 on the top edge, v 1 on the base at b.y.
        qzglTexCoord2f(0, 0);
        qzglVertex3f(b.x - right[0] * hw, b.y + b.size, b.z - right[2] * hw);
        qzglTexCoord2f(0, 1);
        qzglVertex3f(b.x - right[0] * hw, b.y, b.z - right[2] * hw);
        qzglTexCoord2f(1, 1);
        qzglVertex3f(b.x + right[0] * hw, b.y, b.z + right[2] * hw);
        qzglTexCoord2f(1, 0);
        qzglVertex3f(b.x + right[0] * hw, b.y + b.size, b.z + right[2] * hw);
    }
    if (open) qzglEnd();
    qzglColor4f(1, 1, 1, 1);
    qzglDisable(QZGL_BLEND);
    qzglDepthMask(true);
    qzglEnable(QZGL_CULL_FACE);
}

// --- labels ---------------------------------------------------------------------------

int label_order(const FrameCamera* cam, const TyreLabel* labels, int count, int* order, int* keys, int* scratch) {
    const float* back = cam->axes + 6;  // the camera's z axis points backwards
    // Offset -2 means a label must be more than 2 units in front of the eye along the view to be
    // sorted.
    int nearest = billboard_key(cam->eye, back, -2);
    for (int i = 0; i < count; i++) {
        int key = billboard_key(labels[i].position, back, 0);
        keys[i] = key < nearest && key >= 0 ? key : -1;  // -1: left out of the sort
    }
    return billboard_sort(keys, count, order, scratch);
}

// Each label as a white speech bubble facing the camera about the vertical,
// half a foot per text line, with its text in black: the box spans the text's
// width and lines one line above the label's point, and a spike reaches down
// to the point.
static void draw_labels(const FrameCamera* cam) {
    int count = 0;
    const TyreLabel* labels = tyre_label_list(&count);
    if (!count || !text_font.loaded) return;
    sort_room(count);
    int n = label_order(cam, labels, count, bb_order, bb_keys, bb_scratch);
    if (!n) return;
    // The text space only sets line units (one line = 1, origin at (-1, -1));
    // the frame's own matrices come back at once.
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPushMatrix();
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPushMatrix();
    // Called for the text space it sets up; the pushes and pops around it keep the frame's
    // projection and modelview.
    text_begin(1, 1, 2);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPopMatrix();
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPopMatrix();
    qzglEnable(QZGL_DEPTH_TEST);
    qzglDepthMask(false);
    float right[3] = {cam->axes[0], 0, cam->axes[2]};
    normalize(right);
    for (int k = 0; k < n; k++) {
        const TyreLabel& l = labels[bb_order[k]];
        float w;
        int lines;
        text_measure(&text_font, l.text, &w, &lines);
        if (lines < 1) lines = 1;
        // Local x to the camera's right, y up, z towards the camera.
        const float m[16] = {right[0], 0, right[2], 0, 0, 1, 0, 0, -right[2], 0, right[0], 0,
                             l.position[0], l.position[1], l.position[2], 1};
        qzglPushMatrix();
        qzglMultMatrixf(m);
        // Half a unit per line unit. The box spans y 1 to lines + 1 and is at least 2 line units
        // wide; the spike joins it at y 1 and points to the label at 0.
        qzglScalef(0.5f, 0.5f, 0.5f);
        qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
        qzglColor4f(1, 1, 1, 0.75f);
        float hw = w * 0.5f > 1 ? w * 0.5f : 1;
        qzglBegin(QZGL_QUADS);
        qzglVertex3f(-hw, 1, 0);
        qzglVertex3f(hw, 1, 0);
        qzglVertex3f(hw, (float)lines + 1, 0);
        qzglVertex3f(-hw, (float)lines + 1, 0);
        qzglEnd();
        qzglBegin(QZGL_TRIANGLES);
        qzglVertex3f(-1, 1, 0);
        qzglVertex3f(0, 0, 0);
        qzglVertex3f(1, 1, 0);
        qzglEnd();
        // Line units of the text space start at (-1, -1).
        qzglTranslatef(1, 1, 0.01f);
        text_set_pen(0, (float)lines);
        text_draw_centred(&text_font, -w * 0.5f, w * 0.5f, false, 0, 0, 0, 1, l.text);
        qzglPopMatrix();
    }
    qzglColor4f(1, 1, 1, 1);
    qzglDepthMask(true);
    qzglDisable(QZGL_BLEND);
    qzglEnable(QZGL_CULL_FACE);
}

// Visibility of one flare (0 when its source is out of view or hidden) and
// its position in pixels from the bottom-left corner.
static float flare_visibility(const FrameCamera* cam, const LensFlare& fl, int w, int h, float hw, float hh, float n,
                              float f, float* px, float* py) {
    float d[3] = {fl.source[0], fl.source[1], fl.source[2]};
    // At infinity the source is a direction, so the eye is not subtracted.
    if (!fl.at_infinity)
        for (int i = 0; i < 3; i++) d[i] -= cam->eye[i];
    float e[3];
    for (int r = 0; r < 3; r++) e[r] = cam->axes[r * 3] * d[0] + cam->axes[r * 3 + 1] * d[1] + cam->axes[r * 3 + 2] * d[2];
    float ahead = -e[2];
    if (ahead <= 0) return 0;
    float nx = e[0] / ahead / hw, ny = e[1] / ahead / hh;
    // nx and ny run -1..1 across the view; a source outside it counts as hidden.
    if (nx < -1 || nx > 1 || ny < -1 || ny > 1) return 0;
    *px = (nx + 1) * 0.5f * w;
    *py = (ny + 1) * 0.5f * h;
    int ix = (int)*px < w ? (int)*px : w - 1, iy = (int)*py < h ? (int)*py : h - 1;
    uint8_t rgb[3] = {0, 0, 0};
    qzglPixelStorei(QZGL_PACK_ALIGNMENT, 1);
    qzglReadPixels(ix, iy, 1, 1, QZGL_RGB, QZGL_UNSIGNED_BYTE, rgb);
    // The pixel under the source must be bright in all three channels, above 223, or the flare is
    // hidden. This reads the drawn frame, so flares come after the world.
    if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) return 0;
    float depth = 1;
    qzglReadPixels(ix, iy, 1, 1, QZGL_DEPTH_COMPONENT, QZGL_FLOAT, &depth);
    // Inverts the depth value (0 at near, 1 at far) back to eye distance, and dist is its fraction
    // of the near-to-far range; the surface at that pixel must lie at least need of the way out,
    // 0.4 for sources at infinity.
    float z = n * f / (f - depth * (f - n));  // eye distance of the depth value
    float dist = (z - n) / (f - n);
    float need = fl.at_infinity ? 0.4f : clampf((ahead - 0.25f) * 0.00020001f, 0, 1);
    if (dist < need) return 0;
    // Fade within 1/32 of the smaller half-extent from each edge.
    float margin = (w < h ? w : h) * 0.5f / 32;
    float edge = fminf(fminf(*px, w - *px), fminf(*py, h - *py));
    // Example: 1920x1080 gives a margin of 540 / 32 = 16.875 pixels, so a source 8 pixels from an
    // edge shows at about 0.47.
    return clampf(edge / margin, 0, 1);
}

static void draw_lens_flares(const FrameCamera* cam, int w, int h, float hw, float hh, float n, float f) {
    if (!options.lens_flares || !lighting.flares.count) return;
    qzgl_use_program(PROGRAM_UNLIT);
    qzgl_set_fog_density(0);
    float unit = (w < h ? w : h) * 0.5f;  // element sizes count in the smaller half-extent
    bool set_up = false;
    for (int i = 0; i < lighting.flares.count; i++) {
        LensFlare& fl = lighting.flares.items[i];
        float px = 0, py = 0;
        fl.visibility = flare_visibility(cam, fl, w, h, hw, hh, n, f, &px, &py);
        if (fl.visibility <= 0) continue;
        // Pixel-space projection and additive blending are set up only when some flare shows, and
        // undone only then.
        if (!set_up) {
            qzglMatrixMode(QZGL_PROJECTION);
            qzglPushMatrix();
            qzglLoadIdentity();
            qzglOrtho(0, (float)w, 0, (float)h, -1, 1);
            qzglMatrixMode(QZGL_MODELVIEW);
            qzglPushMatrix();
            qzglLoadIdentity();
            qzglDisable(QZGL_DEPTH_TEST);
            qzglDepthMask(false);
            qzglDisable(QZGL_CULL_FACE);
            qzglEnable(QZGL_BLEND);
            qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE);
            set_up = true;
        }
        float cx = px - w * 0.5f, cy = py - h * 0.5f;
        for (int k = 0; k < fl.element_count; k++) {
            const FlareElement& el = fl.elements[k];
            // The factor scales and turns the offset from the centre.
            float x = w * 0.5f + cx * el.factor[0] - cy * el.factor[1];
            float y = h * 0.5f + cx * el.factor[1] + cy * el.factor[0];
            // factor acts as a complex multiplier on the offset from the centre: (1, 0) keeps it,
            // (-1, 0) mirrors it through the centre. size counts in the smaller half-extent, and r
            // is half of it.
            float r = el.size * unit * 0.5f;
            bind_texture_id(el.texture);
            qzglColor4f(el.color[0] * fl.visibility, el.color[1] * fl.visibility, el.color[2] * fl.visibility,
                        fl.visibility);
            qzglBegin(QZGL_QUADS);
            qzglTexCoord2f(0, 1);
            qzglVertex3f(x - r, y - r, 0);
            qzglTexCoord2f(1, 1);
            qzglVertex3f(x + r, y - r, 0);
            qzglTexCoord2f(1, 0);
            qzglVertex3f(x + r, y + r, 0);
            qzglTexCoord2f(0, 0);
            qzglVertex3f(x - r, y + r, 0);
            qzglEnd();
        }
    }
    if (!set_up) return;
    qzglColor4f(1, 1, 1, 1);
    qzglDisable(QZGL_BLEND);
    qzglEnable(QZGL_CULL_FACE);
    qzglDepthMask(true);
    qzglEnable(QZGL_DEPTH_TEST);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPopMatrix();
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPopMatrix();
}

static double process_ms() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double step_mark, step_cpu_mark;

// The end of timing step i.
static void step_end(int i) {
    if (finish_steps) {
        // Waits for the GPU so the step's wall time includes its drawing.
        qzglFinish();
        double c = process_ms();
        frame_stats.step_cpu_ms[i] = c - step_cpu_mark;
        step_cpu_mark = c;
    }
    double t = now_ms();
    frame_stats.step_ms[i] = t - step_mark;
    step_mark = t;
    if (stutter_point[i]) stutter_checkpoint(frame_step_names[i]);
}

// The flaggers follow the leader and mark the gates fallen riders are
// heading to (in a server race only the riders simulated here count).
static void update_track_flaggers() {
    // Static so the array outlives the call; leader_gates stays 0 when nobody is running.
    static int down_gates[RIDER_SLOTS];
    const RaceState* race = race_view();
    const Standings* order = standings_view();
    FlaggerRace r = {race->tic, race->drop_tic, race->time_limit, race->laps, race->half_race_lap,
                     race->final_lap, 0, down_gates, 0};
    if (order->running_count > 0) r.leader_gates = rider_progress(order->running[0].slot)->passed;
    for (int i = 0; i < order->running_count; i++) {
        int slot = order->running[i].slot;
        const RiderSlot& s = race->slots[slot];
        if (!s.bike || (race->server && s.kind == RIDER_REMOTE) || !rider_down(s.bike)) continue;
        down_gates[r.down_count++] = rider_progress(slot)->passed;
    }
    update_flaggers(&r);
}

// 0 outside first person, 1 first person with the rider hidden, 2 with it shown.
int target_draw_type(const FrameCamera* cam) { return cam->first_person ? (cam->hide_rider ? 1 : 2) : 0; }

void render_frame(const FrameView* frame) {
    const FrameCamera* cam = &frame->camera;
    int width = frame->width, height = frame->height;
    double t0 = now_ms();
    step_mark = t0;
    if (finish_steps) step_cpu_mark = process_ms();
    int tex0 = qzgl_stats.texture_changes, prog0 = qzgl_stats.program_changes;
    frame_stats.billboards = 0;
    model_stats = {};
    // Flaggers and texture animations advance to the race's tic before the frame script runs.
    update_track_flaggers();
    texture_update_animations(race_view()->tic);

    const float view[3] = {-cam->axes[6], -cam->axes[7], -cam->axes[8]};
    // The terrain gets the eye and the view direction, -z, before the script and the texture
    // update run.
    terrain_set_view(cam->eye, view);
    run_frame_script();
    step_end(FRAME_JS);
    terrain_update_textures();
    step_end(FRAME_RENDERTEX);

    qzglViewport(0, 0, width, height);
    // Reflections turn eye-space directions back into the world with the
    // inverse of the view's rotation: its columns are the camera's axes.
    qzgl_set_envmat(cam->axes);
    qzgl_use_program(PROGRAM_UNLIT);
    float hw, hh;
    projection_extents(width, height, cam->fov, &hw, &hh);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglLoadIdentity();
    // Defaults: near 0.25 when the lighting gives none, far 5000 unless the lighting's lies beyond
    // the near plane. The frustum's sides are the unit extents scaled to the near plane.
    float n = lighting.near_plane > 0 ? lighting.near_plane : 0.25f;
    float f = lighting.far_plane > n ? lighting.far_plane : 5000.0f;
    qzglFrustum(-hw * n, hw * n, -hh * n, hh * n, n, f);
    qzglMatrixMode(QZGL_MODELVIEW);
    float rot[16];
    view_matrix(cam->axes, rot);
    qzglLoadMatrixf(rot);
    // Identity texture matrices on units 0 to 7, so no earlier transform carries over.
    for (int u = 0; u < 8; u++) {
        qzglActiveTexture(QZGL_TEXTURE0 + u);
        qzglMatrixMode(QZGL_TEXTURE);
        qzglLoadIdentity();
    }
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglMatrixMode(QZGL_MODELVIEW);

    qzglEnable(QZGL_DEPTH_TEST);
    qzglDepthFunc(QZGL_LEQUAL);
    // With the sky box only depth is cleared: the sky fills every pixel left uncovered.
    qzglClear(options.sky_box ? QZGL_DEPTH_BUFFER_BIT : QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
    step_end(FRAME_SETUP);

    // The modelview is the view rotation times a translation by -eye.
    qzglTranslatef(-cam->eye[0], -cam->eye[1], -cam->eye[2]);
    // The sun in eye space for the lit programs.
    float sun[3] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2]};
    normalize(sun);
    float light[3];
    // The sun is a direction, so only the rotation rows apply.
    for (int r = 0; r < 3; r++) light[r] = cam->axes[r * 3] * sun[0] + cam->axes[r * 3 + 1] * sun[1] + cam->axes[r * 3 + 2] * sun[2];
    static const int lit[2] = {PROGRAM_NORM_SPEC_LIT, PROGRAM_TERRAIN};
    for (int p : lit) {
        qzgl_use_program(p);
        qzgl_set_light_direction(light);
    }
    // Fog for the programs that apply it; off (density 0) without.
    static const int fogged[3] = {PROGRAM_UNLIT, PROGRAM_NORM_SPEC_LIT, PROGRAM_TERRAIN};
    for (int p : fogged) {
        qzgl_use_program(p);
        qzgl_set_fog_color(lighting.fog_color[0], lighting.fog_color[1], lighting.fog_color[2]);
        qzgl_set_fog_density(lighting.fog_density > 0 ? lighting.fog_density : 0);
    }
    qzgl_use_program(PROGRAM_UNLIT);

    terrain_draw();
    frame_stats.terrain_triangles = terrain_stats.triangles;
    // The terrain drew with LEQUAL; the rest of the world uses LESS.
    qzglDepthFunc(QZGL_LESS);
    step_end(FRAME_DRAWTERRAIN);
    // Slots are the rider module's business: it draws every occupied one,
    // told which is the first-person target.
    if (!frame->world_only) draw_riders(cam->target_slot, target_draw_type(cam), false);
    step_end(FRAME_DRAWBIKES);
    draw_statues(cam);
    qzgl_use_program(PROGRAM_UNLIT);
    step_end(FRAME_DRAWSTATUES);
    // The sky goes behind everything drawn so far: it lies on the far plane
    // and fills only the pixels still clear, so the ground hides none of its
    // cost.  The blended billboards follow it.
    if (options.sky_box) draw_sky(rot, hw * n, hh * n, n, f);
    step_end(FRAME_SKY);
    draw_billboards(cam);
    step_end(FRAME_DRAWBILLBOARDS);
    // Faded riders last, over everything they may be seen through.
    if (!frame->world_only) draw_riders(cam->target_slot, target_draw_type(cam), true);
    step_end(FRAME_DRAWGHOSTS);
    // Labels and lens flares come without fog.
    qzgl_set_fog_density(0);
    draw_labels(cam);
    qzglDepthFunc(QZGL_LEQUAL);
    draw_lens_flares(cam, width, height, hw, hh, n, f);
    qzgl_replay();
    step_end(FRAME_OVERLAY);
    frame_stats.total_ms = now_ms() - t0;
    // Counter differences give this frame's texture and program changes.
    frame_stats.texture_changes = qzgl_stats.texture_changes - tex0;
    frame_stats.program_changes = qzgl_stats.program_changes - prog0;
}
