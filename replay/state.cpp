// Rider state records, the per-slot history and posing riders from it.
#include "replay/state.h"

#include <math.h>
#include <string.h>

#include "core/messages.h"
#include "core/tics.h"
#include "core/vecmath.h"
#include "bike/bike.h"
#include "bike/engine.h"
#include "bike/rider.h"
#include "track/terrain.h"

// Each slot's ring of (tic, record) entries. Readers take tic -1 as empty, while static zero
// initialisation leaves every tic at 0, so the rings are emptied with clear_state_history or
// clear_slot_history before entries are added.
StateHistory state_history[STATE_SLOTS];

const StateHistory* rider_state_history(int slot) {
    return slot >= 0 && slot < STATE_SLOTS ? &state_history[slot] : nullptr;
}
// Per-slot contact blend. note_history_contact sets it to 1, shown_state lowers it by
// seconds_per_tic on each call, and clear_slot_history resets it to 0.
static float contact_blend[STATE_SLOTS];


// --- quantisation ------------------------------------------------------------------

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Rounds half up, then clamps to 0..max. For example, 2.5 gives 3 and -0.4 gives floor(0.1) = 0.
// Anything below -0.5, and NaN (every comparison with NaN is false), gives 0.
static unsigned quantise(double v, unsigned max) {
    double q = floor(v + 0.5);
    if (!(q >= 0)) return 0;   // also NaN
    return q > max ? max : (unsigned)q;
}

// Little-endian. Bits above the stored width are dropped, so callers quantise to max16 or max24
// first.
static void put16(uint8_t* p, unsigned v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put24(uint8_t* p, unsigned v) {
    put16(p, v);
    p[2] = (uint8_t)(v >> 16);
}
static unsigned get16(const uint8_t* p) { return p[0] | (unsigned)p[1] << 8; }
static unsigned get24(const uint8_t* p) { return get16(p) | (unsigned)p[2] << 16; }

// The largest 24-bit and 16-bit values, the top of each field's scale.
static const unsigned max24 = 16777215, max16 = 65535;
// Half of 65535, so (c + 1) * quat_scale maps a component in [-1, 1] onto 0..65535.
static const double quat_scale = 32767.5;
static const double steer_scale = 162.33803;     // 255 over a quarter turn
static const double wheel_scale = 40.584507;     // 255 over a full turn
static const double offset_scale = 2047.96875;   // 65535 over 32 ft
// 65535 over 32768 rpm, the inverse of the / max16 * 32768 in decode_state.
static const double rpm_scale = 1.999969482421875;

// Each component is clamped, shifted and scaled on its own. For example, w = 1 gives 65535, and w
// = 0 gives floor(32768.0) = 32768, which decodes to about 0.0000153 rather than exactly 0.
static void put_quat(uint8_t* p, const double q[4]) {
    for (int i = 0; i < 4; i++) put16(p + 2 * i, quantise((clampd(q[i], -1, 1) + 1) * quat_scale, max16));
}
// The components come back unnormalised; decode_poses and lerp_quat normalise them.
static void get_quat(const uint8_t* p, double q[4]) {
    for (int i = 0; i < 4; i++) q[i] = get16(p + 2 * i) / (double)max16 * 2 - 1;
}

// Angles that only compress towards negative values: 0 at -range or below.
static uint8_t travel_byte(double a, double range) {
    // A range that is zero, negative or NaN, and any angle past full travel, give 0.
    if (!(range > 0) || a < -range) return 0;
    // A positive angle counts as 0 and gives 255. For example, range 0.5 and a = -0.25 give 0.25 /
    // 0.5 * 255 = 127.5, which rounds to 128.
    return (uint8_t)quantise((fmin(a, 0) + range) / range * 255, 255);
}

void encode_state(const RiderStateValues* v, StateRange range, float swing_range,
                  float fork_range, RiderStateRecord* out) {
    uint8_t* b = out->b;
    // A size of zero or less falls back to 1 so the divisions below stay finite; decode_state uses
    // the same fallback so the two agree.
    double L = range.size > 0 ? range.size : 1;
    // For example, with L = 1024, x = 512 gives 0.5 * 16777215 = 8388607.5, which rounds to
    // 8388608.
    put24(b + 0, quantise(clampd(v->frame[0], 0, L) / L * max24, max24));
    put24(b + 3, quantise((clampd(v->frame[1], range.base, range.base + L) - range.base) / L * max24, max24));
    put24(b + 6, quantise(clampd(v->frame[2], 0, L) / L * max24, max24));
    put_quat(b + 9, v->frame_q);
    // Steering is shifted to 0..pi/2 before scaling, so -pi/4 gives byte 0 and +pi/4 gives byte
    // 255.
    b[17] = (uint8_t)quantise((clampd(v->steer, -pi / 4, pi / 4) + pi / 4) * steer_scale, 255);
    b[18] = travel_byte(v->swingarm, swing_range);
    b[19] = travel_byte(v->fork, fork_range);
    for (int i = 0; i < 3; i++)
        put16(b + 20 + 2 * i, quantise((clampd(v->rider_offset[i], -16, 16) + 16) * offset_scale, max16));
    put_quat(b + 26, v->rider_q);
    for (int w = 0; w < 2; w++)
        b[34 + w] = (uint8_t)quantise((clampd(v->wheel[w], -pi, pi) + pi) * wheel_scale, 255);
    // The crash counter maps onto the top nibble: 1 gives 0, 128 gives 15, and 255 gives 30, which
    // is capped at 15. The low three bits set to 7 mark the record as crashed.
    if (v->crash > 0) {
        int nibble = 15 * (v->crash - 1) / 127;
        b[36] = (uint8_t)(7 | (nibble < 15 ? nibble : 15) << 4);
    } else {
        // Gear is clamped to 0..6 so that 7 stays free as the crash marker.
        int gear = v->gear < 0 ? 0 : v->gear > 6 ? 6 : v->gear;
        // Throttle is truncated, not rounded: 0.5 gives 7 and 1.0 gives 15.
        int t = (int)(15 * v->throttle);
        t = t < 0 ? 0 : t > 15 ? 15 : t;
        b[36] = (uint8_t)(gear | (v->falling ? 8 : 0) | t << 4);
    }
    // Engine speed in rad/s becomes rpm and is clamped to 0..32768 rpm.
    double rpm = v->engine_omega * ENGINE_RPM_PER_RAD_S;
    put16(b + 37, quantise(clampd(rpm, 0, 32768) * rpm_scale, max16));
}

// The inverse of encode_state. range, swing_range and fork_range must match the values used to
// encode, or every position and travel comes back scaled wrongly.
void decode_state(const RiderStateRecord* r, StateRange range, float swing_range,
                  float fork_range, DecodedState* out) {
    const uint8_t* b = r->b;
    double L = range.size > 0 ? range.size : 1;
    out->frame[0] = get24(b + 0) / (double)max24 * L;
    out->frame[1] = get24(b + 3) / (double)max24 * L + range.base;
    out->frame[2] = get24(b + 6) / (double)max24 * L;
    get_quat(b + 9, out->frame_q);
    out->steer = b[17] / 255.0 * (pi / 2) - pi / 4;
    // Byte 255 is 0 (fully extended) and byte 0 is -swing_range; the fork on the next line works
    // the same way.
    out->swingarm = (b[18] / 255.0 - 1) * swing_range;
    out->fork = (b[19] / 255.0 - 1) * fork_range;
    for (int i = 0; i < 3; i++) out->rider_offset[i] = get16(b + 20 + 2 * i) / (double)max16 * 32 - 16;
    get_quat(b + 26, out->rider_q);
    for (int w = 0; w < 2; w++) out->wheel[w] = b[34 + w] / 255.0 * 2 * pi - pi;
    // Gear 7 is the crash marker, so crashed records report gear 7 and nibble is the crash time
    // rather than the throttle.
    out->gear = b[36] & 7;
    out->crashed = out->gear == 7;
    out->falling = (b[36] & 8) != 0;
    out->nibble = b[36] >> 4;
    out->rpm = get16(b + 37) / (double)max16 * 32768;
}

// --- bike geometry -----------------------------------------------------------------

// Quaternions are w x y z, as ODE keeps them.
static void quat_mul(double out[4], const double a[4], const double b[4]) {
    // Hamilton product a * b: the rotation b followed by a.
    double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}
// For a unit quaternion the conjugate is its inverse.
static void quat_conj(double out[4], const double q[4]) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}
// A zero or NaN length gives the identity rotation instead of dividing by zero.
static void quat_normalise(double q[4]) {
    double l = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(l > 0)) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    for (int i = 0; i < 4; i++) q[i] /= l;
}
// axis must be unit length for the result to be a unit quaternion.
static void quat_axis_angle(double out[4], const double axis[3], double angle) {
    out[0] = cos(angle / 2);
    double s = sin(angle / 2);
    for (int i = 0; i < 3; i++) out[i + 1] = axis[i] * s;
}
// Computes q v q*, which is a plain rotation only when q is unit length.
static void quat_rotate(double out[3], const double q[4], const double v[3]) {
    double p[4] = {0, v[0], v[1], v[2]}, t[4], c[4], r[4];
    quat_mul(t, q, p);
    quat_conj(c, q);
    quat_mul(r, t, c);
    out[0] = r[1];
    out[1] = r[2];
    out[2] = r[3];
}
// The angle of rotation q about unit axis a (its twist), in (-pi, pi].
static double twist_angle(const double q[4], const double a[3]) {
    // Projects the vector part onto the axis. For example, q = (cos 0.3, sin 0.3 * a) gives
    // atan2(sin 0.3, cos 0.3) * 2 = 0.6.
    double s = q[1] * a[0] + q[2] * a[1] + q[3] * a[2];
    double angle = 2 * atan2(s, q[0]);
    // q and -q are the same rotation. A negative w doubles to an angle beyond pi, which is folded
    // back. For example, q = (-1, 0, 0, 0) gives 2pi, which becomes 0.
    if (angle > pi) angle -= 2 * pi;
    if (angle <= -pi) angle += 2 * pi;
    return angle;
}

// Reads the pose from the bike and widens the floats to doubles; body_pos does the same for
// positions.
static void body_quat(const Bike* bike, int body, double q[4]) {
    BodyPose pose;
    bike_body_pose(bike, body, &pose);
    for (int i = 0; i < 4; i++) q[i] = pose.quaternion[i];
}
static void body_pos(const Bike* bike, int body, double p[3]) {
    BodyPose pose;
    bike_body_pose(bike, body, &pose);
    for (int i = 0; i < 3; i++) p[i] = pose.position[i];
}
// Rotation of `child` relative to `parent`.
static void relative_quat(const Bike* bike, int parent, int child, double out[4]) {
    // conj(parent) * child is the child's rotation expressed in the parent's axes, assuming both
    // are unit quaternions.
    double qp[4], qc[4], inv[4];
    body_quat(bike, parent, qp);
    body_quat(bike, child, qc);
    quat_conj(inv, qp);
    quat_mul(out, inv, qc);
}

// The unit axis from the built lower fork point to the upper one, in the model's frame-local
// coordinates. Points that coincide give +y.
static void steering_axis(const BikeInfo* info, double a[3]) {
    const float* up = info->fork_upper_position;
    const float* lo = info->fork_lower_position;
    double l = 0;
    for (int i = 0; i < 3; i++) {
        a[i] = up[i] - lo[i];
        l += a[i] * a[i];
    }
    l = sqrt(l);
    if (!(l > 0)) {
        a[0] = a[2] = 0;
        a[1] = 1;
        return;
    }
    for (int i = 0; i < 3; i++) a[i] /= l;
}

// The local axis the swingarm and both wheels turn about, both when packing and when posing.
static const double x_axis[3] = {1, 0, 0};

// Measures each joint of the simulated bike in the form encode_state takes. Hinge angles are
// twists relative to the parent body, so a record holds no absolute orientation except the frame's
// and the rider's.
void pack_rider_state(const Bike* bike, StateRange range, RiderStateRecord* out) {
    const BikeInfo* info = bike_info(bike);
    RiderStateValues v;
    memset(&v, 0, sizeof v);
    body_pos(bike, BODY_FRAME, v.frame);
    body_quat(bike, BODY_FRAME, v.frame_q);

    double a[3], q[4];
    steering_axis(info, a);
    relative_quat(bike, BODY_FRAME, BODY_FORK_UPPER, q);
    v.steer = twist_angle(q, a);
    relative_quat(bike, BODY_FRAME, BODY_SWINGARM, q);
    v.swingarm = twist_angle(q, x_axis);

    // Slider position along the fork axis; compressed is negative.
    double pu[3], pl[3], qu[4], inv[4], d[3], local[3];
    body_pos(bike, BODY_FORK_UPPER, pu);
    body_pos(bike, BODY_FORK_LOWER, pl);
    body_quat(bike, BODY_FORK_UPPER, qu);
    // The lower fork's offset from the upper, turned into the upper fork's axes so that steering
    // does not change its projection on the axis.
    for (int i = 0; i < 3; i++) d[i] = pl[i] - pu[i];
    quat_conj(inv, qu);
    quat_rotate(local, inv, d);
    double built = 0, now = 0;
    for (int i = 0; i < 3; i++) {
        // Both distances are measured along the axis a, which points from lower to upper. For
        // example, built = -2 ft and now = -1.8 ft give fork = -0.2 ft, compressed.
        built += (info->fork_lower_position[i] - info->fork_upper_position[i]) * a[i];
        now += local[i] * a[i];
    }
    v.fork = built - now;

    double pr[3];
    body_pos(bike, BODY_RIDER, pr);
    // World-axis offset, not frame-local; decode_poses adds it straight back onto the frame
    // position.
    for (int i = 0; i < 3; i++) v.rider_offset[i] = pr[i] - v.frame[i];
    body_quat(bike, BODY_RIDER, v.rider_q);

    // The front wheel is measured against the lower fork and the rear against the swingarm,
    // matching how decode_poses chains them.
    relative_quat(bike, BODY_FORK_LOWER, BODY_FRONT_WHEEL, q);
    v.wheel[0] = twist_angle(q, x_axis);
    relative_quat(bike, BODY_SWINGARM, BODY_REAR_WHEEL, q);
    v.wheel[1] = twist_angle(q, x_axis);

    v.gear = bike_gear(bike);
    v.throttle = bike_controls(bike)->throttle;
    // Any foot-down value above 0 is stored as the falling bit.
    v.falling = bike_foot_down(bike) > 0;
    v.crash = bike_crash_timer(bike);
    v.engine_omega = bike_engine_omega(bike);
    // The swingarm and fork travel ranges come from the model, so decoding needs the same bike
    // model.
    encode_state(&v, range, info->rear_linkage[LINK_TRAVEL], info->fork_travel, out);
}

// Without a loaded heightfield of positive width, positions quantise over [0, 1], which clamps any
// larger coordinate to 1.
StateRange state_range_from_terrain() {
    StateRange r = {1, 0};
    if (heightfield && heightfield->width > 0) {
        r.size = heightfield->width;
        r.base = heightfield->min_height;
    }
    return r;
}

// Version-4 riders move along the bike between two limits: half a foot
// behind and ahead of the built rider position.
static const double v4_rider_travel = 0.5;

// Bytes 0-19 and 21-25 of the version-4 record keep their meaning: 21-25 move to 34-38 (wheels,
// control byte, engine). Byte 20 is the rider's place along the bike, and the rider quaternion is
// the frame's (bytes 9-16).
void widen_v4_record(const uint8_t* v4, const Bike* bike, StateRange range,
                     RiderStateRecord* out) {
    memset(out, 0, sizeof *out);
    memcpy(out->b, v4, 20);
    memcpy(out->b + 34, v4 + 21, 5);
    memcpy(out->b + 26, v4 + 9, 8);   // the rider turns with the frame
    DecodedState d;
    // Decoded only for the frame quaternion, so the swingarm and fork ranges given here do not
    // matter.
    decode_state(out, range, 1, 1, &d);
    const BikeInfo* info = bike_info(bike);
    // Byte 0 puts the rider 0.5 ft back along frame-local z and byte 255 puts it 0.5 ft forward.
    // For example, byte 128 is along = 0.502, about +0.002 ft.
    double along = v4[20] / 255.0;
    double local[3];
    for (int i = 0; i < 3; i++) local[i] = info->rider_position[i] - info->frame_position[i];
    local[2] += (along * 2 - 1) * v4_rider_travel;
    double q[4] = {d.frame_q[0], d.frame_q[1], d.frame_q[2], d.frame_q[3]}, world[3];
    quat_normalise(q);
    quat_rotate(world, q, local);
    // The frame-local offset, turned into world axes, is re-encoded as the 39-byte layout's rider
    // offset.
    for (int i = 0; i < 3; i++)
        put16(out->b + 20 + 2 * i, quantise((clampd(world[i], -16, 16) + 16) * offset_scale, max16));
}

// --- interpolation --------------------------------------------------------------------

static double lerp(double a, double b, double f) { return a + (b - a) * f; }

// Normalised linear interpolation of two stored quaternions, re-encoded. Extrapolating with f > 1
// still yields a unit quaternion.
static void lerp_quat(const uint8_t* pa, const uint8_t* pb, double f, uint8_t* out) {
    double a[4], b[4], q[4];
    get_quat(pa, a);
    get_quat(pb, b);
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // Flipping a to b's side takes the short way; without it the blend can pass near zero length
    // and spin the long way round.
    if (dot < 0)
        for (double& c : a) c = -c;
    for (int i = 0; i < 4; i++) q[i] = lerp(a[i], b[i], f);
    quat_normalise(q);
    put_quat(out, q);
}

// Wheel bytes as fractions of a turn, unwrapped so the step from a to b lies in [-1/8, 7/8] of a
// turn. For example, 250 to 5: a ≈ 0.98 becomes -0.02, and halfway gives 0, which is byte 0.
static uint8_t lerp_wheel(uint8_t ba, uint8_t bb, double f) {
    double a = ba / 255.0, b = bb / 255.0;
    if (a - 1.0 / 8 > b)
        a -= 1;
    else if (b > a + 7.0 / 8)
        b -= 1;
    double v = lerp(a, b, f);
    // A step that went below zero is wrapped back into [0, 1) before quantising.
    if (v < 0) v += 1;
    return (uint8_t)quantise(clampd(v, 0, 1) * 255, 255);
}

// Positions are blended as fractions of their encoded range, so the terrain range is not needed
// here. Results past the range, for example when extrapolating, are clamped to its ends.
void interpolate_states(const RiderStateRecord* ra, const RiderStateRecord* rb, double f,
                        RiderStateRecord* out) {
    const uint8_t* a = ra->b;
    const uint8_t* b = rb->b;
    uint8_t* o = out->b;
    for (int i = 0; i < 9; i += 3) {
        double v = lerp(get24(a + i) / (double)max24, get24(b + i) / (double)max24, f);
        put24(o + i, quantise(clampd(v, 0, 1) * max24, max24));
    }
    lerp_quat(a + 9, b + 9, f, o + 9);
    // Steering, swingarm and fork bytes are blended linearly byte for byte.
    for (int i = 17; i <= 19; i++) o[i] = (uint8_t)quantise(clampd(lerp(a[i], b[i], f), 0, 255), 255);
    // The rider offset x, y, z (20, 22, 24) and the engine speed (37).
    static const int shorts[4] = {20, 22, 24, 37};
    for (int i : shorts) put16(o + i, quantise(clampd(lerp(get16(a + i), get16(b + i), f), 0, max16), max16));
    lerp_quat(a + 26, b + 26, f, o + 26);
    o[34] = lerp_wheel(a[34], b[34], f);
    o[35] = lerp_wheel(a[35], b[35], f);
    // The control byte (gear, crash, throttle) cannot be blended, so it is taken whole from a.
    o[36] = a[36];
    o[18] &= 0xfe;
}

// --- history -----------------------------------------------------------------------

void clear_slot_history(int slot) {
    // clear_slot_history ignores slots out of range without a message.
    if (slot < 0 || slot >= STATE_SLOTS) return;
    StateHistory* h = &state_history[slot];
    // -1 marks an empty entry, which every reader checks for.
    for (int i = 0; i < STATE_HISTORY_SIZE; i++) h->tics[i] = -1;
    memset(h->records, 0, sizeof h->records);
    h->head = 0;
    h->pending = 0;
    contact_blend[slot] = 0;
}

void clear_state_history() {
    for (int k = 0; k < STATE_SLOTS; k++) clear_slot_history(k);
}

// Masking needs STATE_HISTORY_SIZE to be a power of two. With two's complement it also wraps
// negative indices: -1 & 127 = 127.
static int ring(int i) { return i & (STATE_HISTORY_SIZE - 1); }

void add_state_to_history(int slot, const RiderStateRecord* record, int tic) {
    if (slot < 0 || slot >= STATE_SLOTS) {
        show_message("add_state_to_history: slot out of range");
        return;
    }
    StateHistory* h = &state_history[slot];
    // How many of the newest entries lie after the new tic.
    int later = 0;
    // Walks back from the newest entry. An empty entry's -1 stops the walk like any older tic.
    while (later < STATE_HISTORY_SIZE) {
        int t = h->tics[ring(h->head - later)];
        if (t <= tic) {
            if (t == tic) return;   // the first state received for a tic wins
            break;
        }
        later++;
    }
    // A tic older than all 128 entries of a full ring is dropped.
    if (later == STATE_HISTORY_SIZE) return;   // older than everything in a full ring
    // Entries after the new tic move one place towards the head; the oldest
    // entry (the one after the head) gives up its place.
    for (int i = 0; i < later; i++) {
        int to = ring(h->head + 1 - i), from = ring(h->head - i);
        h->tics[to] = h->tics[from];
        h->records[to] = h->records[from];
    }
    // Example: entries tic 10 at index 4 and tic 12 at head 5, then tic 11 arrives. later = 1, so
    // 12 moves to index 6, 11 goes to index 5, and head becomes 6.
    int at = ring(h->head + 1 - later);
    h->tics[at] = tic;
    h->records[at] = *record;
    h->head = ring(h->head + 1);
    // pending counts the entries added since the last demo write, capped at the ring size.
    if (h->pending < STATE_HISTORY_SIZE) h->pending++;
}

// Entries are kept in tic order ending at head, so a walk back from head finds the first entry
// older than b.
bool find_bracketing(int slot, int b, int* older, int* newer) {
    if (slot < 0 || slot >= STATE_SLOTS) return false;
    const StateHistory* h = &state_history[slot];
    int head = h->head;
    // head always holds the newest entry once anything is added, so an empty head means an empty
    // ring.
    if (h->tics[head] < 0) return false;
    // b lies past the newest state: the two newest entries, for extrapolation. With a single entry
    // both indices are head.
    if (h->tics[head] < b) {
        int before = ring(head - 1);
        *older = h->tics[before] >= 0 ? before : head;
        *newer = head;
        return true;
    }
    for (int k = 1; k < STATE_HISTORY_SIZE; k++) {
        int i = ring(head - k);
        int t = h->tics[i];
        if (t < 0) {
            // Ran into the empty part: the two oldest valid entries.
            int oldest = ring(i + 1);
            int next = ring(i + 2);
            *older = oldest;
            *newer = (k >= 2 && h->tics[next] >= 0) ? next : oldest;
            return true;
        }
        // The first entry older than b. The one after it has a tic at or after b.
        if (t < b) {
            *older = i;
            *newer = ring(i + 1);
            return true;
        }
    }
    // Every entry lies at or after b: the two oldest.
    int oldest = ring(head + 1);
    *older = oldest;
    *newer = ring(head + 2);
    return true;
}

// Returns the head's tic unchecked, so an empty ring gives -1.
int newest_history_tic(int slot) {
    if (slot < 0 || slot >= STATE_SLOTS) return -1;
    return state_history[slot].tics[state_history[slot].head];
}

// --- posing ------------------------------------------------------------------------

// World poses of the seven bodies decoded from a record.
struct BodyPoses {
    // Indexed by the BODY_ constants of bike.h.
    double p[BODY_COUNT][3];
    double q[BODY_COUNT][4];
};

// The world position of a point given in the parent's axes relative to the parent's position.
static void place_child(const double parent_p[3], const double parent_q[4],
                        const double local[3], double out[3]) {
    double w[3];
    quat_rotate(w, parent_q, local);
    for (int i = 0; i < 3; i++) out[i] = parent_p[i] + w[i];
}

// Rebuilds every body from the record in joint order. The frame comes first, then the upper and
// lower fork, the swingarm, the wheels on them, and the rider. Each child is placed from its built
// offset under its parent's decoded pose, so a child's pose depends on its parent's.
static void decode_poses(const Bike* bike, StateRange range, const RiderStateRecord* r,
                         BodyPoses* out, DecodedState* d) {
    const BikeInfo* info = bike_info(bike);
    decode_state(r, range, info->rear_linkage[LINK_TRAVEL], info->fork_travel, d);
    const float* f = info->frame_position;
    double qf[4] = {d->frame_q[0], d->frame_q[1], d->frame_q[2], d->frame_q[3]};
    quat_normalise(qf);
    memcpy(out->p[BODY_FRAME], d->frame, sizeof d->frame);
    memcpy(out->q[BODY_FRAME], qf, sizeof qf);

    // Steering head about the steering axis through its anchor.
    double a[3], rot[4], local[3];
    steering_axis(info, a);
    const float* c = info->fork_upper_position;
    for (int i = 0; i < 3; i++) local[i] = c[i] - f[i];
    place_child(d->frame, qf, local, out->p[BODY_FORK_UPPER]);
    quat_axis_angle(rot, a, d->steer);
    // The steering rotation is applied in the frame's axes, since the axis is frame-local.
    quat_mul(out->q[BODY_FORK_UPPER], qf, rot);

    // Lower fork slides along the axis.
    const float* lo = info->fork_lower_position;
    // Subtracting fork * a with a negative fork moves the lower fork towards the upper, along the
    // axis by exactly the stored compression.
    for (int i = 0; i < 3; i++) local[i] = lo[i] - c[i] - d->fork * a[i];
    place_child(out->p[BODY_FORK_UPPER], out->q[BODY_FORK_UPPER], local, out->p[BODY_FORK_LOWER]);
    // The lower fork slides without turning, so it shares the upper fork's orientation (sizeof rot
    // is four doubles).
    memcpy(out->q[BODY_FORK_LOWER], out->q[BODY_FORK_UPPER], sizeof rot);

    // Swingarm about its pivot.
    const float* pv = info->swingarm_pivot;
    const float* sp = info->swingarm_position;
    double pivot[3], arm[3], turned[3];
    for (int i = 0; i < 3; i++) {
        local[i] = pv[i] - f[i];
        arm[i] = sp[i] - pv[i];
    }
    // The swingarm turns about its pivot: its centre is the pivot plus the built pivot-to-centre
    // arm rotated by the swingarm.
    place_child(d->frame, qf, local, pivot);
    quat_axis_angle(rot, x_axis, d->swingarm);
    quat_mul(out->q[BODY_SWINGARM], qf, rot);
    quat_rotate(turned, out->q[BODY_SWINGARM], arm);
    for (int i = 0; i < 3; i++) out->p[BODY_SWINGARM][i] = pivot[i] + turned[i];

    // Wheels turn about their axles on the lower fork and the swingarm.
    const float* fw = info->front_wheel.position;
    const float* rw = info->rear_wheel.position;
    for (int i = 0; i < 3; i++) local[i] = fw[i] - lo[i];
    place_child(out->p[BODY_FORK_LOWER], out->q[BODY_FORK_LOWER], local, out->p[BODY_FRONT_WHEEL]);
    quat_axis_angle(rot, x_axis, d->wheel[0]);
    quat_mul(out->q[BODY_FRONT_WHEEL], out->q[BODY_FORK_LOWER], rot);
    for (int i = 0; i < 3; i++) local[i] = rw[i] - sp[i];
    place_child(out->p[BODY_SWINGARM], out->q[BODY_SWINGARM], local, out->p[BODY_REAR_WHEEL]);
    quat_axis_angle(rot, x_axis, d->wheel[1]);
    quat_mul(out->q[BODY_REAR_WHEEL], out->q[BODY_SWINGARM], rot);

    // Rider position is the frame plus the world-axis offset; its orientation is absolute, not
    // relative to the frame.
    for (int i = 0; i < 3; i++) out->p[BODY_RIDER][i] = d->frame[i] + d->rider_offset[i];
    double qr[4] = {d->rider_q[0], d->rider_q[1], d->rider_q[2], d->rider_q[3]};
    quat_normalise(qr);
    memcpy(out->q[BODY_RIDER], qr, sizeof qr);
}

// Angular velocity that turns qa into qb over dt_total seconds.
static void angular_velocity(const double qa[4], const double qb[4], double dt_total, double w[3]) {
    // dq = qb * conj(qa) is the world-frame turn from qa to qb. For example, 90 degrees about y
    // over 0.5 s gives (pi/2) / 0.5 = pi rad/s about y.
    double inv[4], dq[4];
    quat_conj(inv, qa);
    quat_mul(dq, qb, inv);
    // Taking w >= 0 gives the shorter of the two equivalent turns.
    if (dq[0] < 0)
        for (double& c : dq) c = -c;
    double s = sqrt(dq[1] * dq[1] + dq[2] * dq[2] + dq[3] * dq[3]);
    double angle = 2 * atan2(s, dq[0]);
    // A turn too small to give an axis gives zero velocity instead of dividing by s.
    for (int i = 0; i < 3; i++) w[i] = s > 1e-12 ? dq[i + 1] / s * angle / dt_total : 0;
}

// The low reference point, frame-local: below the frame, half way down to
// the bottom of the lower tyre in the built pose.  An upright bike keeps it
// well above the ground and a bike on its side keeps it at frame height, so
// only a pose sunk into the ground raises the bike.
static void low_reference(const BikeInfo* info, double out[3]) {
    // Lowest built tyre points: the wheel centre minus ring and tyre radius.
    double fy = info->front_wheel.position[1] - info->front_wheel.ring_radius - info->front_wheel.tyre_radius;
    double ry = info->rear_wheel.position[1] - info->rear_wheel.ring_radius - info->rear_wheel.tyre_radius;
    out[0] = 0;
    // Example: frame at y = 2 and the lower tyre bottom at y = 0 give a reference 1 ft below the
    // frame.
    out[1] = (fmin(fy, ry) - info->frame_position[1]) / 2;
    out[2] = 0;
}

void note_history_contact(int slot) {
    if (slot >= 0 && slot < STATE_SLOTS) contact_blend[slot] = 1;
}
float history_contact_blend(int slot) {
    return slot >= 0 && slot < STATE_SLOTS ? contact_blend[slot] : 0;
}

// Pulls every body towards its target position with a spring.  The pull is
// taken implicitly over the tic: at 500 per second of damping and up to
// 50000 of stiffness a plain force overshoots by several times what it
// corrects in one 1/128 s step and the bike's state flies off to infinity.
// Dividing by 1 + c dt + k dt^2 keeps the same spring at small gains and
// makes it settle, never ring up, at large ones.
static void spring_pull(Bike* bike, const BodyPoses* target, double stiffness, double damping) {
    double dt = seconds_per_tic;
    // Example at 1/128 s with c = 500 and k = 50000: 1 + 3.906 + 3.052 = 7.958, so each force is
    // scaled by about 0.126.
    double implicit = 1 / (1 + fabs(damping) * dt + stiffness * dt * dt);
    for (int k = 0; k < BODY_COUNT; k++) {
        BodyPose now;
        bike_body_pose(bike, k, &now);
        double mass = bike_body_mass(bike, k);
        double f[3];
        for (int i = 0; i < 3; i++)
            f[i] = (stiffness * (target->p[k][i] - now.position[i]) + damping * now.linear_velocity[i]) * mass *
                   implicit;
        add_bike_body_force(bike, k, f);
    }
}

static void set_controls_from(Bike* bike, const DecodedState* d) {
    if (d->crashed) {
        // The inverse of encode_state's nibble: 0 gives a timer of 1 and 15 gives 128.
        set_bike_crash_timer(bike, d->nibble * 127 / 15 + 1);
    } else {
        set_bike_crash_timer(bike, 0);
        set_throttle(bike, d->nibble / 15.0f);
    }
    // A riding record's gear is capped at 5 here; while crashed the bike keeps its current gear.
    int gear = d->crashed ? bike_gear(bike) : (d->gear > 5 ? 5 : d->gear);
    // rpm times 2pi / 60 gives rad/s.
    set_bike_engine(bike, gear, (float)(d->rpm * 0.10471975511965977));
    // Foot-down moves towards 1 while crashed or falling and towards 0 otherwise, at 8 per second,
    // so a full change takes 1/8 s.
    float down = bike_foot_down(bike);
    if (d->crashed || d->falling)
        set_bike_foot_down(bike, (float)fmin(1.0, down + 8 * seconds_per_tic));
    else
        set_bike_foot_down(bike, (float)fmax(0.0, down - 8 * seconds_per_tic));
}

// Decodes the target and always sets the controls. The bodies are then pulled by springs, left to
// the simulation, or placed directly, depending on the slot's contact blend.
void apply_rider_state(Bike* bike, StateRange range, const RiderStateRecord* target,
                       const RiderStateRecord* older, const RiderStateRecord* newer, int gap,
                       int version) {
    if (!bike || !bike_in_use(bike)) return;
    BodyPoses goal;
    DecodedState d;
    decode_poses(bike, range, target, &goal, &d);
    set_controls_from(bike, &d);

    float blend = history_contact_blend(bike_slot(bike));
    // Above 0.75 the bodies are left alone. From 0.75 to 0.5 stiffness and damping rise from 0 to
    // 5000 and -500; for example, 0.6 gives e = 0.6, so 3000 and -300. Below 0.5 stiffness rises
    // from 5000 towards 50000; for example, 0.375 gives 16250.
    if (blend > 0.25f) {
        if (blend > 0.75f) return;
        double stiffness, damping = -500;
        if (blend >= 0.5f) {
            double e = clampd(-4 * (blend - 0.75), 0, 1);
            stiffness = 5000 * e;
            damping = -500 * e;
        } else {
            stiffness = 5000 + 45000 * clampd(-2 * (blend - 0.5), 0, 1);
        }
        spring_pull(bike, &goal, stiffness, damping);
        return;
    }

    double lin[BODY_COUNT][3] = {}, ang[BODY_COUNT][3] = {};
    // Velocities are finite differences between the two bracketing entries, not between them and
    // the target, so extrapolated targets still get the last measured motion.
    if (older && newer && gap > 0) {
        BodyPoses a, b;
        DecodedState da, db;
        decode_poses(bike, range, older, &a, &da);
        decode_poses(bike, range, newer, &b, &db);
        double span = gap * seconds_per_tic;
        for (int k = 0; k < BODY_COUNT; k++) {
            for (int i = 0; i < 3; i++) lin[k][i] = (b.p[k][i] - a.p[k][i]) / span;
            angular_velocity(a.q[k], b.q[k], span, ang[k]);
        }
    }

    // Keep the bike above the ground.
    if (heightfield) {
        // The reference point below the frame is taken to world space. When the ground is above
        // it, every body is lifted by the same amount, keeping the pose intact.
        double low[3], lw[3];
        low_reference(bike_info(bike), low);
        place_child(goal.p[BODY_FRAME], goal.q[BODY_FRAME], low, lw);
        double ground = height_at((float)lw[0], (float)lw[2]);
        if (ground > lw[1])
            for (int k = 0; k < BODY_COUNT; k++) goal.p[k][1] += ground - lw[1];
    }

    // Placing the bodies overrides their simulated position, orientation and velocities for this
    // tic.
    for (int k = 0; k < BODY_COUNT; k++) {
        BodyPose pose;
        for (int i = 0; i < 3; i++) {
            pose.position[i] = goal.p[k][i];
            pose.linear_velocity[i] = lin[k][i];
            pose.angular_velocity[i] = ang[k][i];
        }
        for (int i = 0; i < 4; i++) pose.quaternion[i] = goal.q[k][i];
        set_bike_body_pose(bike, k, &pose);
    }
    (void)version;
}

// The record a history-driven rider shows at display tic b: the older
// entry alone (no velocities: *gap 0) or the two entries around b with the
// state between them.  False when the ring is empty.  Moves the contact
// blend on by one tic.
static bool shown_state(int slot, int b, int version, RiderStateRecord* target, int* oi, int* ni, int* gap) {
    // Lowered on every shown_state call, and so by both pose_from_history and follow_history,
    // which makes 1 per second at one call per tic.
    if (contact_blend[slot] > 0)
        contact_blend[slot] = (float)fmax(0.0, contact_blend[slot] - seconds_per_tic);
    if (!find_bracketing(slot, b, oi, ni)) return false;
    const StateHistory* h = &state_history[slot];
    int d = h->tics[*oi], e = h->tics[*ni];
    *gap = 0;
    // Only one entry, or b not after the oldest, shows the older record with no velocities.
    if (d == e || d >= b) {
        *target = h->records[*oi];
        return true;
    }
    if (b == e) {
        *target = h->records[*ni];
    } else {
        // Extrapolation past the newest tic e stops STATE_EXTRAPOLATE_TICS later. For example, d =
        // 100, e = 104, b = 110 gives f = 2.5, and b = 200 caps at 168, giving f = 17.
        int until = b < e + STATE_EXTRAPOLATE_TICS ? b : e + STATE_EXTRAPOLATE_TICS;
        double f = (double)(until - d) / (e - d);
        // Version-4 records step from entry to entry, holding the older one until the next.
        if (f == 0 || version == 4)
            *target = h->records[*oi];
        else
            interpolate_states(&h->records[*oi], &h->records[*ni], f, target);
    }
    *gap = e - d;
    return true;
}

bool pose_from_history(int slot, Bike* bike, int b, int version) {
    if (slot < 0 || slot >= STATE_SLOTS || !bike) return false;
    RiderStateRecord target;
    int oi, ni, gap;
    if (!shown_state(slot, b, version, &target, &oi, &ni, &gap)) return false;
    const StateHistory* h = &state_history[slot];
    StateRange range = state_range_from_terrain();
    // gap 0 places the bodies with zero velocities.
    if (gap == 0) apply_rider_state(bike, range, &target, nullptr, nullptr, 0, version);
    else apply_rider_state(bike, range, &target, &h->records[oi], &h->records[ni], gap, version);
    return true;
}

// Unlike pose_from_history, a bike not in use is refused before the contact blend is moved on.
bool follow_history(int slot, Bike* bike, int b, int version) {
    if (slot < 0 || slot >= STATE_SLOTS || !bike || !bike_in_use(bike)) return false;
    RiderStateRecord target;
    int oi, ni, gap;
    if (!shown_state(slot, b, version, &target, &oi, &ni, &gap)) return false;
    const BikeInfo* info = bike_info(bike);
    DecodedState d;
    decode_state(&target, state_range_from_terrain(), info->rear_linkage[LINK_TRAVEL], info->fork_travel, &d);
    set_controls_from(bike, &d);
    return true;
}
