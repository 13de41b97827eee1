/*
 * Turns the simulated bike's bodies into the drawn rider's pose. pose_bike_rider reads the rider
 * and fork-upper frames, leans the rider back when crouched over the bars, and gathers the
 * throttle, foot targets and dab weights. solve_rider_skeleton then places the shoulders, hips and
 * grips from the model's pose floats, solves the elbows and knees with limb_joint, and builds each
 * of the nine bones' axes. Last, helmet_pose turns the helmet towards the rider's velocity. The
 * pose floats are read at fixed offsets, with the bind-pose centres starting at 31.
 */
#include "gfx/riderpose.h"

#include <math.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/rider.h"

// --- small vector helpers --------------------------------------------------

static void set3(double* o, double x, double y, double z) { o[0] = x, o[1] = y, o[2] = z; }
static void add3(double* o, const double* a, const double* b) { set3(o, a[0] + b[0], a[1] + b[1], a[2] + b[2]); }
static void sub3(double* o, const double* a, const double* b) { set3(o, a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
static void scale3(double* o, const double* a, double k) { set3(o, a[0] * k, a[1] * k, a[2] * k); }
static void mad3(double* o, const double* a, const double* b, double k) {
    set3(o, a[0] + b[0] * k, a[1] + b[1] * k, a[2] + b[2] * k);
}
static double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static double length(const double* a) { return sqrt(dot(a, a)); }
static void cross(double* o, const double* a, const double* b) {
    double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    set3(o, x, y, z);
}
// Unit vector; a zero vector stays zero.
static void normalize(double* o, const double* a) {
    double l = length(a);
    if (l > 1e-12) scale3(o, a, 1 / l);
    else set3(o, 0, 0, 0);
}

// Column j of the rotation, read with the row stride of 4, is the body's axis j in world axes.
static void frame_axis(const PoseFrame* f, int j, double out[3]) { set3(out, f->r[j], f->r[4 + j], f->r[8 + j]); }
// Rotates a body-local direction into world axes (R v) without adding the position.
static void frame_vector(const PoseFrame* f, const double v[3], double out[3]) {
    const double* r = f->r;
    set3(out, r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[4] * v[0] + r[5] * v[1] + r[6] * v[2],
         r[8] * v[0] + r[9] * v[1] + r[10] * v[2]);
}
static void frame_point(const PoseFrame* f, const double v[3], double out[3]) {
    double w[3];
    frame_vector(f, v, w);
    add3(out, f->p, w);
}
static void frame_pointf(const PoseFrame* f, const float* v, double out[3]) {
    double d[3] = {v[0], v[1], v[2]};
    frame_point(f, d, out);
}
// Writes x, y and z as the rotation's columns and zeroes each row's padding; p is left as it was.
static void set_axes(PoseFrame* f, const double x[3], const double y[3], const double z[3]) {
    for (int i = 0; i < 3; i++) {
        f->r[i * 4 + 0] = x[i];
        f->r[i * 4 + 1] = y[i];
        f->r[i * 4 + 2] = z[i];
        f->r[i * 4 + 3] = 0;
    }
}
// Column after column, the layout RiderBone::r documents.
static void store_columns(float cols[9], const double c0[3], const double c1[3], const double c2[3]) {
    for (int i = 0; i < 3; i++) cols[i] = (float)c0[i], cols[3 + i] = (float)c1[i], cols[6 + i] = (float)c2[i];
}

// --- limbs ------------------------------------------------------------------

void limb_joint(const double a[3], const double b[3], double la, double lb, const double hint[3],
                double out[3]) {
    double d[3], u[3], toward[3], w[3];
    sub3(d, b, a);
    double h = length(d);
    if (h < 1e-9) {
        // Target on the root: any direction will do; keep the hint's side.
        set3(u, 0, -1, 0);
    } else {
        scale3(u, d, 1 / h);
    }
    // Keeps the joint bent: with la = lb = 1 and the target 3 away, h is cut to 1.9.
    double reach = 0.95 * (la + lb);
    if (h > reach) h = reach;
    if (h < 1e-6) h = 1e-6;
    // Distance along u from a to the foot of the joint, from the law of cosines. With la = 1.2, lb
    // = 1, h = 2: along = (1.44 - 1 + 4) / 4 = 1.11, across = sqrt(1.44 - 1.2321) ≈ 0.456.
    double along = (la * la - lb * lb + h * h) / (2 * h);
    double across2 = la * la - along * along;
    // When along exceeds la (a short la with the target close in), the joint lies on the line a-b.
    double across = across2 > 0 ? sqrt(across2) : 0;
    sub3(toward, hint, a);
    // Drops the hint direction's part along the limb, so w is the bend direction square to it.
    mad3(w, toward, u, -dot(toward, u));
    normalize(w, w);
    if (length(w) == 0) {
        // A hint in line with the limb: bend sideways of it.
        double side[3] = {1, 0, 0};
        // A side vector almost parallel to u would give a near-zero cross product, so z is used
        // instead.
        if (fabs(u[0]) > 0.9) set3(side, 0, 0, 1);
        cross(w, u, side);
        normalize(w, w);
    }
    mad3(out, a, u, along);
    mad3(out, out, w, across);
}

void bone_axes(const double p[3], const double q[3], const double ref[3], float cols[9]) {
    double c0[3], c1[3], c2[3];
    // c1 points from the bone's end back to its start.
    sub3(c1, p, q);
    normalize(c1, c1);
    cross(c2, ref, c1);
    normalize(c2, c2);
    cross(c0, c1, c2);
    store_columns(cols, c0, c1, c2);
}

static void bone_set(RiderBone* b, const float* centre, const double t[3]) {
    for (int i = 0; i < 3; i++) b->c[i] = centre[i], b->t[i] = (float)t[i];
}

// One arm's two bones (side 0 left, 1 right) from its shoulder s, elbow e
// and grip g.  The model holds its arms out sideways (left along -x, right
// along +x), so each bone's c0 runs along the arm towards +x.  The upper
// arm turns about the shoulder with c2 square to the torso axis; the
// forearm about the elbow with c1 square to the bar (the grip span) and
// the forearm.
static void pose_arm(int side, const double s[3], const double e[3], const double g[3], const double axis[3],
                     const double grip_span[3], const float* centre, RiderBone* bones) {
    double c0[3], c1[3], c2[3], reach[3];
    int upper = side ? BONE_RIGHT_UPPER_ARM : BONE_LEFT_UPPER_ARM;
    // The left arm runs towards -x, so its c0 is reversed (s - e) to keep running towards +x.
    if (side) sub3(c0, e, s);
    else sub3(c0, s, e);
    normalize(c0, c0);
    // c2 is square to both the arm and the torso axis; c1 completes a right-handed set.
    cross(c2, c0, axis);
    normalize(c2, c2);
    cross(c1, c2, c0);
    bone_set(&bones[upper], centre + 3 * upper, s);
    store_columns(bones[upper].r, c0, c1, c2);

    int fore = side ? BONE_RIGHT_FOREARM : BONE_LEFT_FOREARM;
    if (side) sub3(c0, g, e);
    else sub3(c0, e, g);
    normalize(c0, c0);
    sub3(reach, g, e);
    // c1 is square to the bar and the forearm, so the forearm rolls with the handlebar.
    cross(c1, grip_span, reach);
    normalize(c1, c1);
    cross(c2, c0, c1);
    bone_set(&bones[fore], centre + 3 * fore, e);
    store_columns(bones[fore].r, c0, c1, c2);
}

void solve_rider_skeleton(const RiderPoseInput* in, RiderBone bones[RIDER_BONES]) {
    const float* p = in->pose;
    const PoseFrame* rb = &in->rider;
    // 31 + 9 bones × 3 = 58, the full count of pose floats.
    const float* centre = p + 31;  // bind-pose centres, three floats per bone

    // 1. Torso axis: shoulder height over hip height in the rider body.
    double a_local[3] = {0, (double)p[4] - p[10], (double)p[5] - p[11]}, axis[3];
    // Only a direction, so the rider body's position is not added.
    frame_vector(rb, a_local, axis);

    // 2. Shoulders, grips, elbow hints.
    double sl[3], sr[3], gl[3], gr[3];
    frame_pointf(rb, p + 3, sl);
    frame_pointf(rb, p + 6, sr);
    // The grips are read in the fork-upper frame so that they turn with the steering.
    frame_pointf(&in->fork_upper, p + 15, gl);
    frame_pointf(&in->fork_upper, p + 18, gr);
    // The left elbow hint drops further when the right shoulder is higher: 0.2 higher lowers it by
    // another 0.3.
    double hl_local[3] = {p[3] - 0.5, p[4] - 1 - 1.5 * fmax(0, sr[1] - sl[1]), p[5] + 2.0};
    // At full throttle the right elbow hint sits another 0.125 lower.
    double hr_local[3] = {p[6] + 0.5, p[7] - 0.9 - 1.5 * fmax(0, sl[1] - sr[1]) - 0.125 * in->throttle,
                          p[8] + 2.0};
    double hint_l[3], hint_r[3], grip_span[3];
    frame_point(rb, hl_local, hint_l);
    frame_point(rb, hr_local, hint_r);
    // The hints move out with the grips: left by G_L - G_R, right by G_R - G_L.
    sub3(grip_span, gr, gl);
    // Pushes each hint outward along the bar, so the elbows flare with the grips.
    mad3(hint_l, hint_l, grip_span, -1);
    mad3(hint_r, hint_r, grip_span, 1);

    // 3. Elbows.
    double el[3], er[3];
    // Both arms share the segment lengths p[27] and p[28]; the legs use p[29] and p[30].
    limb_joint(sl, gl, p[27], p[28], hint_l, el);
    limb_joint(sr, gr, p[27], p[28], hint_r, er);

    // 4-5. Upper arms and forearms.
    pose_arm(0, sl, el, gl, axis, grip_span, centre, bones);
    pose_arm(1, sr, er, gr, axis, grip_span, centre, bones);

    // 6. Hips, knees, feet.
    double hips[2][3], hip_span[3], knees[2][3];
    frame_pointf(rb, p + 9, hips[0]);
    frame_pointf(rb, p + 12, hips[1]);
    sub3(hip_span, hips[1], hips[0]);
    // Knee hints are half a unit outward of each hip and 2 units along the body's -z.
    double kl_local[3] = {p[9] - 0.5, p[10], p[11] - 2.0}, kr_local[3] = {p[12] + 0.5, p[13], p[14] - 2.0};
    double knee_hint[2][3];
    frame_point(rb, kl_local, knee_hint[0]);
    frame_point(rb, kr_local, knee_hint[1]);
    for (int side = 0; side < 2; side++) {
        // Foot targets are already in world space, so they are not passed through a frame.
        limb_joint(hips[side], in->feet[side], p[29], p[30], knee_hint[side], knees[side]);

        // 7. Thigh.
        int thigh = side ? BONE_RIGHT_THIGH : BONE_LEFT_THIGH;
        bone_set(&bones[thigh], centre + 3 * thigh, hips[side]);
        bone_axes(hips[side], knees[side], hip_span, bones[thigh].r);

        // 8. Shin: a dabbing foot swings the shin's reference towards the
        // leg's own plane.
        double to_hip[3], to_foot[3], n[3], ref[3];
        sub3(to_hip, hips[side], knees[side]);
        sub3(to_foot, in->feet[side], knees[side]);
        cross(n, to_hip, to_foot);
        // Hip, knee and foot nearly in line leave the leg's plane undefined, so the hip span is
        // used.
        if (dot(n, n) < 0.001) {
            memcpy(ref, hip_span, sizeof ref);
        } else {
            double diff[3];
            sub3(diff, n, hip_span);
            // ref = hip_span + dab × (n - hip_span): dab 0 keeps the hip span, 1 takes n, 0.5 lies
            // halfway.
            mad3(ref, hip_span, diff, in->dab[side]);
        }
        int shin = side ? BONE_RIGHT_SHIN : BONE_LEFT_SHIN;
        bone_set(&bones[shin], centre + 3 * shin, knees[side]);
        bone_axes(knees[side], in->feet[side], ref, bones[shin].r);
    }

    // 9. Torso: from between the hips up to between the shoulders.
    double root_local[3] = {0, p[10], p[11]}, chest_local[3] = {0, p[4], p[5]}, root[3], chest[3];
    double c0[3], c1[3], c2[3];
    frame_point(rb, root_local, root);
    frame_point(rb, chest_local, chest);
    // The torso's c0 is the rider body's x axis, so the torso does not twist about its length.
    frame_axis(rb, 0, c0);
    sub3(c1, chest, root);
    normalize(c1, c1);
    cross(c2, c0, c1);
    bone_set(&bones[BONE_TORSO], centre + 3 * BONE_TORSO, root);
    store_columns(bones[BONE_TORSO].r, c0, c1, c2);
}

// --- helmet -----------------------------------------------------------------

void helmet_pose(const PoseFrame* rider, const float* pose, const double vel[3], PoseFrame* out) {
    double y[3], z[3], v[3];
    frame_axis(rider, 1, y);
    frame_axis(rider, 2, z);
    // Works on a copy, so the caller's velocity is left unchanged.
    memcpy(v, vel, sizeof v);
    // 1. Riding backwards counts as standing still.
    double vz = dot(v, z);
    // A velocity with a non-negative part along z loses that part, keeping only the part across z.
    if (vz >= 0) mad3(v, v, z, -vz);
    // 2. The looks straight ahead (N) and the up-and-over direction (M).
    double n[3], m[3], up[3] = {0, 1, 0};
    // n = z + 1.5 y, normalised.
    mad3(n, z, y, 1.5);
    normalize(n, n);
    scale3(m, y, 1.5);
    sub3(m, m, z);
    normalize(m, m);
    // 3. Horizontal look, raised a little at low speed.
    double zv[3], horiz[3], look[3];
    sub3(zv, z, v);
    double speed = length(zv);
    // Below 32 the velocity is scaled by speed / 32 before it is taken from z: at speed 16, z - v
    // / 2.
    if (speed >= 32) set3(horiz, zv[0], 0, zv[2]);
    else {
        double t[3];
        mad3(t, z, v, -speed / 32);
        set3(horiz, t[0], 0, t[2]);
    }
    double j = length(horiz);
    // The lift for horizontal length j: at j = 10 it is 50 × 0.005833 × 10 + 2.5 ≈ 5.42. From 60
    // up only 0.25 j remains.
    set3(look, horiz[0], fmax(0, (60 - j) * 0.005833333333333333 * j) + 0.25 * j, horiz[2]);
    normalize(look, look);
    // A zero horizontal look falls back to straight ahead.
    if (length(look) == 0) memcpy(look, n, sizeof look);
    // 4. Up target.
    double u[3], mu[3];
    sub3(mu, up, m);
    double e = length(mu);
    // Aims half a unit from m towards world up; when m is within 0.5 of up, world up is used.
    if (e > 0.5) mad3(u, m, mu, 0.5 / e);
    else memcpy(u, up, sizeof u);
    // 5. Limit the turn: at most 0.75 from straight ahead.
    mad3(look, look, m, 2 * dot(m, look));
    double off[3];
    sub3(off, look, n);
    double lo = length(off);
    if (lo > 0.75) mad3(look, n, off, 0.75 / lo);
    mad3(look, look, m, -(2.0 / 3) * dot(m, look));
    // 6. Axes.
    double hx[3], hy[3], hz[3];
    cross(hx, u, look);
    normalize(hx, hx);
    cross(hy, look, hx);
    normalize(hy, hy);
    normalize(hz, look);
    set_axes(out, hx, hy, hz);
    // The helmet sits at pose[0..2], carried by the rider frame.
    frame_pointf(rider, pose + 0, out->p);
}

// --- lean-back --------------------------------------------------------------

bool rider_lean_back(const PoseFrame* rider, const PoseFrame* fork_upper, const float* pose, PoseFrame* out) {
    *out = *rider;
    double chest[3], head[3], d[3];
    // The head point is read in the fork-upper frame, so it moves with the steering.
    float chest_local[3] = {0, pose[4], pose[5]}, head_local[3] = {0, pose[16], pose[17]};
    frame_pointf(rider, chest_local, chest);
    frame_pointf(fork_upper, head_local, head);
    sub3(d, chest, head);
    double dist = length(d);
    // At 1.25 or more there is no lean, and out stays the copy of rider.
    if (dist >= 1.25) return false;
    // The lean grows as the chest nears the head: dist 0.75 gives 0.1875, and from dist 0.25 down
    // it stays at 0.375.
    double k = 0.375 * fmin(1.25 - dist, 1.0);
    double x[3], y[3], z[3], ny[3], nz[3], nx[3];
    frame_axis(rider, 0, x);
    frame_axis(rider, 1, y);
    frame_axis(rider, 2, z);
    // Tips the up axis towards z by k.
    mad3(ny, y, z, k);
    normalize(ny, ny);
    // Rebuilds a square set from the unchanged x axis: nz = x × ny, then nx = ny × nz.
    cross(nz, x, ny);
    cross(nx, ny, nz);
    set_axes(out, nx, ny, nz);
    // Keep the left hip where it was.
    double hip[3], moved[3], local[3] = {pose[9], pose[10], pose[11]};
    frame_point(rider, local, hip);
    // With p zeroed, frame_point gives only the rotated hip offset. Setting p to hip - moved then
    // keeps the left hip at its world point.
    out->p[0] = out->p[1] = out->p[2] = 0;
    frame_point(out, local, moved);
    sub3(out->p, hip, moved);
    return true;
}

// --- from the simulation ----------------------------------------------------

void body_pose_frame(const Bike* bike, int body, PoseFrame* out) {
    BodyPose pose;
    bike_body_pose(bike, body, &pose);
    for (int i = 0; i < 3; i++) out->p[i] = pose.position[i];
    bike_body_rotation(bike, body, out->r);
}

void pose_bike_rider(const Bike* bike, PoseFrame* rider, RiderBone bones[RIDER_BONES], PoseFrame* helmet) {
    RiderPoseInput in;
    PoseFrame true_rider;
    body_pose_frame(bike, BODY_RIDER, &true_rider);
    body_pose_frame(bike, BODY_FORK_UPPER, &in.fork_upper);
    const BikeInfo* info = bike_info(bike);
    // The return value is not needed: in.rider holds the pose to draw whether or not the rider
    // leaned.
    rider_lean_back(&true_rider, &in.fork_upper, info->pose, &in.rider);
    in.pose = info->pose;
    in.throttle = bike_controls(bike)->throttle;
    double left[3], right[3];
    // Also fills the dab weights used for the shins.
    rider_foot_targets(bike, left, right, in.dab);
    for (int i = 0; i < 3; i++) in.feet[0][i] = left[i], in.feet[1][i] = right[i];
    solve_rider_skeleton(&in, bones);
    BodyPose rider_body;
    bike_body_pose(bike, BODY_RIDER, &rider_body);
    // The velocity comes from the simulated rider body, while the frame is the drawn one.
    helmet_pose(&in.rider, info->pose, rider_body.linear_velocity, helmet);
    *rider = in.rider;
}
