// The rider: controls, presence, the per-tic bike update, crash and recovery,
// steering and stability aids, and the feet.
#include "bike/rider.h"
#include "bike/bike_internal.h"

#include <math.h>
#include <string.h>

#include "bike/engine.h"
#include "bike/tyres.h"
#include "core/vecmath.h"
#include "track/terrain.h"
#include "track/tiles.h"

// Shared race data read here: crash_penalty is indexed by the crash count, and gate_tic times the
// upset check and the back-up pulses.
RiderRaceInfo rider_race;
// update_bike records the suspension graph only for the bike whose slot equals this value; it
// starts at -1.
int graph_slot = -1;

// Every per-second rate in this file is turned into a per-tic step by multiplying with dt.
static const dReal dt = seconds_per_tic;

// Ropes pull with this spring and damping once stretched past their length.
static const dReal rope_stiffness = 5000, rope_damping = 500;

// Unlike control_value, a NaN v comes back unchanged, because both comparisons are false for it.
static inline dReal clampd(dReal v, dReal lo, dReal hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A control value clamped to [lo, hi]; anything not a number reads as 0.
static float control_value(float v, float lo, float hi) {
    // v == v is false only for NaN, so NaN becomes 0 before the clamp; infinities are clamped like
    // any large value.
    if (!(v == v)) v = 0;
    return v < lo ? lo : (v > hi ? hi : v);
}

// --- controls --------------------------------------------------------------

void set_throttle(Bike* b, float v) { b->controls.throttle = rider_down(b) ? 0 : control_value(v, 0, 1); }
// Clutch and brakes stay settable while the rider is down; throttle, sit, dab and lean are forced
// to 0 then.
void set_clutch(Bike* b, float v) { b->controls.clutch = control_value(v, 0, 1); }
void set_front_brake(Bike* b, float v) { b->controls.front_brake = control_value(v, 0, 1); }
void set_rear_brake(Bike* b, float v) { b->controls.rear_brake = control_value(v, 0, 1); }
void set_steer(Bike* b, float v) { b->controls.steer = control_value(v, -1, 1); }
void set_sit(Bike* b, float v) { b->controls.sit = rider_down(b) ? 0 : control_value(v, 0, 1); }
void set_dab(Bike* b, float v) { b->controls.dab = rider_down(b) ? 0 : control_value(v, 0, 1); }
void set_lean(Bike* b, float v) { b->controls.lean = rider_down(b) ? 0 : control_value(v, -1, 1); }

// Requests outside -1..1 are dropped and leave the stored shift untouched; a valid one is stored
// and passed to the engine.
void set_shift(Bike* b, int request) {
    if (request < -1 || request > 1) return;
    b->controls.shift = request;
    engine_shift_request(b, request);
}

// --- presence --------------------------------------------------------------

void set_presence(Bike* b, float p) {
    p = control_value(p, 0, 1);
    // This reads the old presence: a bike coming out of the ghost state has its accumulated force
    // and torque cleared, so nothing built up while disabled is applied.
    if (b->presence <= 0.25f) {
        for (int i = 0; i < BODY_COUNT; i++) {
            dBodySetForce(b->bodies[i], 0, 0, 0);
            dBodySetTorque(b->bodies[i], 0, 0, 0);
        }
    }
    b->presence = p;
    for (int i = 0; i < BODY_COUNT; i++) {
        // 0.25 is the ghost threshold also used by update_bike: above it the bodies simulate, at
        // or below it they are disabled.
        if (p > 0.25f)
            dBodyEnable(b->bodies[i]);
        else
            dBodyDisable(b->bodies[i]);
    }
}

void make_solid(Bike* b) { set_presence(b, 1); }
void make_ghost(Bike* b) { set_presence(b, 0); }
// Takes one tic's worth off presence, so from 1 it reaches the 0.25 ghost threshold after 0.75 s
// of calls; control_value stops it at 0.
void fade_bike(Bike* b) { set_presence(b, b->presence - (float)dt); }
void wake_bike(Bike* b) {
    // A fully faded bike becomes solid; one already a ghost but not yet at 0 is held at 0.25,
    // which keeps its bodies disabled; presence above 0.25 is left alone.
    if (b->presence <= 0)
        set_presence(b, 1);
    else if (b->presence <= 0.25f)
        set_presence(b, 0.25f);
}

// --- small queries ---------------------------------------------------------------

bool rider_down(const Bike* b) { return b->crash_timer > 0; }

// Only the frame's linear velocity counts, so wheel spin or a flying rider adds nothing.
float bike_speed(const Bike* b) {
    return (float)len3(dBodyGetLinearVel(b->bodies[BODY_FRAME]));
}

// A wheel is on the ground when its stored contact has positive depth; this file uses index 0 for
// the front and 1 for the rear.
static inline bool touches(const Bike* b, int wheel) { return b->contact[wheel].depth > 0; }

// World point of a body-local point given as three floats.
static inline void body_point(dBodyID body, const float* p, dReal* out) {
    dBodyGetRelPointPos(body, p[0], p[1], p[2], out);
}

// Column `axis` of a body's rotation: its local axis in world.
static inline void body_axis(dBodyID body, int axis, dReal* out) {
    // ODE stores the rotation as a row-major 3x4 matrix, so column axis sits at offsets axis, 4 +
    // axis and 8 + axis.
    const dReal* r = dBodyGetRotation(body);
    out[0] = r[axis];
    out[1] = r[4 + axis];
    out[2] = r[8 + axis];
}

// The rider's build position relative to the frame, frame-local.
static inline void rider_offset(const BikeInfo* info, float out[3]) {
    for (int k = 0; k < 3; k++) out[k] = info->rider_position[k] - info->frame_position[k];
}

// --- crash and return --------------------------------------------------------

void throw_rider(Bike* b) {
    // Throwing an already thrown rider would restart the timer and count the crash twice.
    if (rider_down(b)) return;
    dReal left[3], right[3];
    float w[2];
    // Computed while crash_timer is still 0, so these are the riding foot targets; the loose feet
    // start there and inherit the rider's velocity.
    rider_foot_targets(b, left, right, w);
    // Attaching to two null bodies disconnects the mount, so the rider moves freely until
    // reattach_rider.
    dJointAttach(b->joints[JOINT_RIDER_MOUNT], 0, 0);
    const dReal* v = dBodyGetLinearVel(b->bodies[BODY_RIDER]);
    for (int k = 0; k < 3; k++) {
        b->feet[0].position[k] = left[k];
        b->feet[1].position[k] = right[k];
        b->feet[0].velocity[k] = v[k];
        b->feet[1].velocity[k] = v[k];
    }
    // The count is read before the increment, so the first crash uses entry 0, and the 16th and
    // every later crash all use entry 15.
    int n = b->crash_count < 15 ? b->crash_count : 15;
    b->crash_timer = CRASH_TICS + rider_race.crash_penalty[n];
    b->crash_count++;
    // These are cleared once here; while rider_down holds, the setters keep them at 0.
    b->controls.throttle = 0;
    b->controls.sit = 0;
    b->controls.dab = 0;
    b->controls.lean = 0;
}

void reattach_rider(Bike* b) {
    dBodyID frame = b->bodies[BODY_FRAME], rider = b->bodies[BODY_RIDER];
    float off[3];
    rider_offset(b->info, off);
    dReal p[3];
    body_point(frame, off, p);
    dBodySetPosition(rider, p[0], p[1], p[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    // Attaching rebuilds the mount around the current poses, which are now
    // the built ones relative to the frame.
    dJointAttach(b->joints[JOINT_RIDER_MOUNT], rider, frame);
    // Clearing the timer ends rider_down, so the setters accept riding inputs again.
    b->crash_timer = 0;
}

float crash_threshold_scale(const Bike* b, int tic) {
    if (b->landing_tic < b->takeoff_tic) return 1.5f;
    dReal air = (b->landing_tic - b->takeoff_tic) * dt;
    dReal since = (tic - b->landing_tic) * dt;
    dReal fa = clampd((air - 0.559) * 7.9365087, 0, 1);
    dReal fl = clampd((since - 0.25) * -8, 0, 1);
    return (float)(1.5 - 0.5 * fa * fl);
}

// The crash rule: too fast relative to the bike, or too hard an impact.
static void crash_rule(Bike* b, int tic) {
    dReal o = crash_threshold_scale(b, tic);
    dBodyID rider = b->bodies[BODY_RIDER];
    const dReal* rp = dBodyGetPosition(rider);
    const dReal* rv = dBodyGetLinearVel(rider);
    dVector3 fv;
    dBodyGetPointVel(b->bodies[BODY_FRAME], rp[0], rp[1], rp[2], fv);
    // Velocity relative to the frame point at the rider's position, so a bike that is merely fast
    // does not trip the rule.
    dReal rel[3] = {rv[0] - fv[0], rv[1] - fv[1], rv[2] - fv[2]};
    // 31 times the scale, 46.5 in the air; comparing squares avoids a square root.
    dReal limit = 31 * o;
    if (dot3(rel, rel) > limit * limit) {
        throw_rider(b);
        return;
    }
    // rider_velocity is a four-slot ring indexed by tic & 3; this tic's slot still holds the
    // velocity from four tics ago until update_bike overwrites it at its very end.
    const dReal* old = b->rider_velocity[tic & 3];
    dReal a[3];
    // Mean acceleration over those four tics: the change divided by 4 dt.
    for (int k = 0; k < 3; k++) a[k] = (rv[k] - old[k]) * (0.25 / dt);
    // Adds back the 32 that update_feet uses as gravity, so a rider in free fall reads about zero
    // here.
    a[1] += 32;
    dReal impact = 1376 * o;
    if (dot3(a, a) > impact * impact) throw_rider(b);
}

// A rope between a point on body1 and a point on body2 (world points): a
// one-sided contact that pulls only when stretched beyond `length`.
static void rope(dBodyID body1, const dReal* p1, dBodyID body2, const dReal* p2, dReal length) {
    dReal d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    dReal dist = len3(d);
    // Nothing is created while the rope is slack or when the two points coincide.
    if (dist <= length || dist <= 0) return;
    dContact c;
    memset(&c, 0, sizeof c);
    c.surface.mode = dContactSoftERP | dContactSoftCFM;
    c.surface.mu = 0;
    // Spring k and damper c become soft CFM = 1 / (dt k + c) and ERP = dt k CFM; the joint lives
    // in bike_contacts for one step only.
    dReal cfm = 1 / (dt * rope_stiffness + rope_damping);
    c.surface.soft_cfm = cfm;
    c.surface.soft_erp = dt * rope_stiffness * cfm;
    for (int k = 0; k < 3; k++) {
        c.geom.pos[k] = p1[k];
        c.geom.normal[k] = d[k] / dist;
    }
    // The penetration to remove is the stretch: points 10 apart on a rope of length 8 give depth
    // 2.
    c.geom.depth = dist - length;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
    dJointAttach(j, body1, body2);
}

static void crashed_state(Bike* b) {
    const BikeInfo* info = b->info;
    const float* pose = info->pose;
    dBodyID rider = b->bodies[BODY_RIDER], frame = b->bodies[BODY_FRAME];
    dBodyID fork = b->bodies[BODY_FORK_UPPER];
    // The timer only runs down while the rider is nearly still (speed under 2); a moving rider is
    // instead tied to the bars and collides with the frame and the upper fork.
    if (len3(dBodyGetLinearVel(rider)) < 2) {
        b->crash_timer--;
    } else {
        // Each arm rope allows 0.875 of the upper arm plus forearm length, from shoulder to grip.
        dReal arm = 0.875 * (pose[POSE_UPPER_ARM] + pose[POSE_FOREARM]);
        for (int side = 0; side < 2; side++) {
            dReal p1[3], p2[3];
            body_point(rider, pose + (side ? POSE_RIGHT_SHOULDER : POSE_LEFT_SHOULDER), p1);
            body_point(fork, pose + (side ? POSE_RIGHT_GRIP : POSE_LEFT_GRIP), p2);
            rope(rider, p1, fork, p2, arm);
        }
        // Above 511 an extra rope of length 8 joins a rider point and a fork point lifted 10 above
        // its pose height.
        if (b->crash_timer > 511) {
            dReal p1[3], p2[3];
            dBodyGetRelPointPos(rider, 0, pose[13], pose[14], p1);
            dBodyGetRelPointPos(fork, 0, pose[19], pose[20] + 10, p2);
            rope(rider, p1, fork, p2, 8);
        }
        static const int rider_body[1] = {BODY_RIDER};
        static const int bike_bodies[2] = {BODY_FRAME, BODY_FORK_UPPER};
        bike_shapes_contact(b, b, BIKE_CONTACT_JOINT, rider_body, 1, bike_bodies, 2);
    }
    // From 511 down the rider is reeled back to the seat: rope length goes from 5 at 512 to 0 at
    // 128 and stays 0, e.g. timer 320 gives 5 * 192 / 384 = 2.5.
    if (b->crash_timer <= 511) {
        dReal length = 5 * clampd((b->crash_timer - 128) / 384.0, 0, 1);
        float off[3];
        rider_offset(info, off);
        // Three rope pairs, at the seat and 5 to either side and 10 up, pin orientation as well as
        // position.
        static const float shift[3][2] = {{0, 0}, {-5, 10}, {5, 10}};
        for (int i = 0; i < 3; i++) {
            dReal pf[3], pr[3];
            dBodyGetRelPointPos(frame, off[0] + shift[i][0], off[1] + shift[i][1], off[2], pf);
            dBodyGetRelPointPos(rider, shift[i][0], shift[i][1], 0, pr);
            rope(rider, pr, frame, pf, length);
        }
    }
    // Below 320 the foot on the low side is steered to a point 3 up and 1 along +z from its peg,
    // at velocity 4 times the unit direction, or proportionally less within 1/32 of the target.
    if (b->crash_timer < 320) {
        bool left = bike_frame_roll(b) < 0;
        const float* peg = pose + (left ? POSE_LEFT_PEG : POSE_RIGHT_PEG);
        dReal target[3];
        dBodyGetRelPointPos(frame, peg[0], peg[1] + 3, peg[2] + 1, target);
        BikeFoot* foot = &b->feet[left ? 0 : 1];
        dReal d[3];
        for (int k = 0; k < 3; k++) d[k] = 32 * (target[k] - foot->position[k]);
        dReal l = len3(d);
        if (l > 1)
            for (int k = 0; k < 3; k++) d[k] /= l;
        for (int k = 0; k < 3; k++) foot->velocity[k] = 4 * d[k];
    }
    // Reattachment happens after this tic's ropes, once the timer reaches 0.
    if (b->crash_timer <= 0) reattach_rider(b);
    // update_feet takes 4 dt off each tic, so while crashed foot_down rises by a net 4 dt and is
    // near 1 by remount.
    b->foot_down = (float)fmin(1.0, b->foot_down + 8 * dt);
}

// --- forces shared by the aids -----------------------------------------------------

// Pushes the frame's horizontal velocity towards (vx, vz) with strength k.
static void velocity_servo(Bike* b, dReal k, dReal vx, dReal vz) {
    const dReal* v = dBodyGetLinearVel(b->bodies[BODY_FRAME]);
    dReal ux = v[0] - vx, uz = v[2] - vz;
    dReal u2 = ux * ux + uz * uz;
    // Within 0.25 of the target nothing is applied; the force then grows from 0 at an error of
    // 0.25 to full k at 1.5, against the error, e.g. 0.6 k at an error of 1.
    if (u2 < 1.0 / 16) return;
    dReal u = sqrt(u2);
    dReal f = clampd((u - 0.25) * 0.8, 0, 1) * k / u;
    dBodyAddForce(b->bodies[BODY_FRAME], -f * ux, 0, -f * uz);
}

// A one-axis angular motor on the frame about a world axis, living for one
// step (it goes into the contact group).
static void frame_motor(Bike* b, const dReal* axis, dReal velocity, dReal max_torque) {
    // Created in the one-step contact group, so a new motor is needed every tic; lean_motor only
    // remembers the latest and update_bike clears it at the start of each tic.
    dJointID m = dJointCreateAMotor(bike_world, bike_contacts);
    dJointAttach(m, b->bodies[BODY_FRAME], 0);
    dJointSetAMotorMode(m, dAMotorUser);
    dJointSetAMotorNumAxes(m, 1);
    // Relative mode 0 keeps the axis fixed in world coordinates.
    dJointSetAMotorAxis(m, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(m, dParamVel, velocity);
    dJointSetAMotorParam(m, dParamFMax, max_torque);
    b->lean_motor = m;
}

// Steering torque T about the steering axis: on the front wheel, reaction on
// the frame.
static void steering_torque(Bike* b, dReal t) {
    const BikeInfo* info = b->info;
    dVector3 axis;
    // The steering axis is the fork's lower-to-upper offset from the model data, taken into world
    // by the frame's rotation.
    dBodyVectorToWorld(b->bodies[BODY_FRAME],
                       info->fork_upper_position[0] - info->fork_lower_position[0],
                       info->fork_upper_position[1] - info->fork_lower_position[1],
                       info->fork_upper_position[2] - info->fork_lower_position[2], axis);
    dReal l = len3(axis);
    if (!(l > 0)) return;
    // Scaled to length t, so the pair applies exactly t about the axis and the two bodies get
    // equal and opposite torques.
    for (int k = 0; k < 3; k++) axis[k] *= t / l;
    dBodyAddTorque(b->bodies[BODY_FRONT_WHEEL], axis[0], axis[1], axis[2]);
    dBodyAddTorque(b->bodies[BODY_FRAME], -axis[0], -axis[1], -axis[2]);
}

// Roll rate: the frame's angular velocity about its own z axis.
static dReal roll_rate(const Bike* b) {
    dVector3 w;
    const dReal* av = dBodyGetAngularVel(b->bodies[BODY_FRAME]);
    dBodyVectorFromWorld(b->bodies[BODY_FRAME], av[0], av[1], av[2], w);
    return w[2];
}

// The steering angle that would line the front wheel up with its own
// velocity, measured in the steering head's frame about the steering axis; 0
// when the wheel barely moves across the axis.
static dReal front_slip_angle(const Bike* b) {
    const BikeInfo* info = b->info;
    dReal a[3] = {info->fork_upper_position[0] - info->fork_lower_position[0],
                  info->fork_upper_position[1] - info->fork_lower_position[1],
                  info->fork_upper_position[2] - info->fork_lower_position[2]};
    dReal al = len3(a);
    if (!(al > 0)) return 0;
    for (int k = 0; k < 3; k++) a[k] /= al;
    const dReal* wv = dBodyGetLinearVel(b->bodies[BODY_FRONT_WHEEL]);
    dVector3 v;
    dBodyVectorFromWorld(b->bodies[BODY_FORK_UPPER], wv[0], wv[1], wv[2], v);
    dReal va = dot3(v, a);
    // Only velocity across the steering axis counts; below a speed of 1 across it the angle is
    // taken as 0.
    for (int k = 0; k < 3; k++) v[k] -= va * a[k];
    if (dot3(v, v) <= 1) return 0;
    // Forward (-z) across the axis, and that turned a quarter about it.
    dReal f[3] = {0, 0, -1};
    dReal fa = dot3(f, a);
    for (int k = 0; k < 3; k++) f[k] -= fa * a[k];
    dReal fl = len3(f);
    if (!(fl > 0)) return 0;
    for (int k = 0; k < 3; k++) f[k] /= fl;
    // g = a x f completes a basis across the axis, so atan2 gives the signed angle from straight
    // ahead; velocity along g reads pi / 2.
    dReal g[3] = {a[1] * f[2] - a[2] * f[1], a[2] * f[0] - a[0] * f[2], a[0] * f[1] - a[1] * f[0]};
    return atan2(dot3(v, g), dot3(v, f));
}

// --- steering ---------------------------------------------------------------------

// The damping that steering torques may apply to the bars' own turning.
// These torques are applied for a whole step, so a coefficient above
// 2 I / dt (I: what turns with the bars) would push the bars back further
// than they came and grow without end; light front ends reach that with the
// menu's steering damping.  1.5 I / dt keeps a margin and is far above every
// setting for full-size bikes.
static dReal steering_damping_limit(const Bike* b) { return 1.5 * b->steer_inertia / dt; }

static void simulation_steering(Bike* b, dReal roll) {
    const BikeSetup* s = &b->setup;
    const BikeInfo* info = b->info;
    dReal steer = b->controls.steer;
    dReal delta = dJointGetHingeAngle(b->joints[JOINT_STEERING]);
    dReal beta = front_slip_angle(b);
    dReal rr = roll_rate(b);
    dReal axle_rate = dJointGetHingeAngleRate(b->joints[JOINT_FRONT_AXLE]);
    // Front wheel ground speed from its spin times the outer radius, rim ring plus tyre.
    dReal vf = (info->front_wheel.ring_radius + info->front_wheel.tyre_radius) * axle_rate;
    dReal speed = bike_speed(b);
    bool front_on = touches(b, 0);

    // Grip is 1 in the air or off any tile; on a tile its first friction value scales the
    // restricted lock.
    dReal mu0 = 1;
    if (front_on) {
        const Tile* t = surface_at((float)b->contact[0].point[0], (float)b->contact[0].point[2]);
        if (t) mu0 = t->friction[0].value;
    }

    // 1. Lock angle: the full quarter turn at walking pace, the restricted
    // lock (scaled by grip) at speed.
    dReal m0 = fmin(s->restricted_lock / fmax(mu0, 0.125), pi / 4);
    dReal full = fmax(1.0, (dReal)s->full_lock_speed);
    dReal n0 = 1 / fmax(1 + full, (dReal)s->restricted_lock_speed);
    dReal nd = 1 / full - n0;
    // n blends by 1 / speed: 1 at or below full_lock_speed, 0 from max(1 + full,
    // restricted_lock_speed). Example: full 5, restricted 20 gives n0 0.05 and nd 0.15; at vf 10,
    // n = (0.1 - 0.05) / 0.15 = 1/3.
    dReal n = nd != 0 ? clampd((1 / fmax(1.0, vf) - n0) / nd, 0, 1) : 1;
    dReal lock = m0 + (pi / 4 - m0) * n;

    // 2. Torque limits that turn the bars into a slide.
    dReal maxf = s->max_steering_force;
    dReal lo = -maxf, hi = maxf;
    // Only when rolling forward faster than 1 with the tyre's lowest point less than 0.5 above the
    // terrain.
    if (vf > 1) {
        const dReal* wp = dBodyGetPosition(b->bodies[BODY_FRONT_WHEEL]);
        dReal h = wp[1] - (info->front_wheel.ring_radius + info->front_wheel.tyre_radius) -
                  height_at((float)wp[0], (float)wp[2]);
        if (h < 0.5) {
            // o widens from the lock on the ground to pi / 4 at a 0.5 gap. As slip passes o toward
            // rr2, the bound on the opposing side moves from -maxf to 0.25 maxf, forcing the bars
            // into the slide; e.g. o 0.4, rr2 0.465, beta 0.4325 gives lo = -0.375 maxf.
            dReal o = lock + (pi / 4 - lock) * clampd(2 * h, 0, 1);
            dReal rr2 = 1.125 * o + 0.015;
            if (beta > o)
                lo = (0.25 - 1.25 * clampd((beta - rr2) / (o - rr2), 0, 1)) * maxf;
            else if (beta < -o)
                hi = maxf * (1.25 * clampd((beta + rr2) / (rr2 - o), 0, 1) - 0.25);
        }
    }

    // 3. Direct torque from the input.
    dReal direct = steer * s->steering_strength * s->direct_steering;
    dReal c;
    dReal factor = s->land_damping_factor;
    // Front off the ground or spinning under pi / 4 rad/s counts as airborne.
    if (!front_on || fabs(axle_rate) < pi / 4) {
        // 4. In the air: centre the bars, build up landing damping.
        if (s->land_damping_rampup <= 0)
            b->land_damping = (float)factor;
        else
            b->land_damping = (float)fmin(factor, b->land_damping + (factor - 1) * dt / s->land_damping_rampup);
        // In the air the bars are only pulled back to centre.
        c = -50 * delta;
    } else {
        // 5. On the ground: roll damping and leveling.
        if (s->land_damping_falloff <= 0)
            b->land_damping = 1;
        else
            b->land_damping = (float)fmax(1.0, b->land_damping - (factor - 1) * dt / s->land_damping_falloff);
        // land_damping decays back to 1 over land_damping_falloff seconds, so roll damping is
        // strongest just after touchdown.
        dReal damping = s->roll_damping * b->land_damping * rr;
        dReal level = s->leveling * roll;
        dReal slow = 1;
        // Damping is scaled from slow_damping_factor at a standstill up to 1 at
        // slow_damping_speed.
        if (speed < s->slow_damping_speed && s->slow_damping_speed > 0)
            slow = s->slow_damping_factor +
                   (1 - s->slow_damping_factor) * clampd(speed / s->slow_damping_speed, 0, 1);
        // Rolling further into a lean past roll_limit_angle (roll and rate of one sign) raises
        // damping with the excess: factor 4 and an excess of 0.1 give 1.4 times.
        if (roll * rr > 0 && fabs(roll) > s->roll_limit_angle)
            damping *= 1 + s->roll_limit_factor * (fabs(roll) - s->roll_limit_angle);
        c = (damping + level) * slow;
        if (s->direct_steering < 1) {
            // Roll-rate controller: the input sets a lean target.
            dReal w = -(steer * s->roll_limit_angle + roll) * 2.5;
            dReal cap = (w * roll < 0) ? 9.817477 : 3.926991;
            w = clampd(w, -cap, cap);
            dReal e = rr - w;
            // A 0.125 dead band around the target rate, then a linear ramp that reaches full
            // strength 0.25 past it, keeping the sign of the error.
            e = e > 0.125 ? e - 0.125 : (e < -0.125 ? e + 0.125 : 0);
            dReal y;
            if (e < -0.25)
                y = -s->steering_strength;
            else if (e > 0.25)
                y = s->steering_strength;
            else
                y = 4 * s->steering_strength * e;
            // direct_steering 0 uses the controller alone; values toward 1 mix in more of the
            // direct input torque.
            direct = y + (direct - y) * s->direct_steering;
        }
    }
    // 6. Grace after a collision: no stabiliser, then fading back in.
    if (b->grace > 0) {
        // Grace of 64 or more allows no stabiliser torque; it returns linearly as grace falls,
        // e.g. grace 32 caps c at 100.
        dReal cap = 200 * clampd((64 - b->grace) / 64, 0, 1);
        c = clampd(c, -cap, cap);
    }
    // 7. Steering saturation, for the upright assist.
    dReal w5 = clampd((vf - 5) / (15 - 5), 0, 1);
    dReal c0 = 0.25 * w5 * lock;
    dReal wd = (0.375 * w5 + 0.125) * lock;
    dReal sat;
    if (wd <= 0) wd = 1e-6;
    // Saturation, how far the bars already point into the fall, is the larger of a slip term and a
    // bar-angle term that rises from 0 at pi / 12 to 1 at pi / 6 of lock toward the low side;
    // foot_down_and_assist scales its push by it.
    if (roll < 0)
        sat = fmax(fmin((beta - c0) / wd, 1), clampd((delta + pi / 12) * -12 / pi, 0, 1));
    else
        sat = fmax(fmin(-(beta + c0) / wd, 1), clampd((delta - pi / 12) * 12 / pi, 0, 1));
    b->steer_saturation = (float)sat;
    // 8. Apply.
    steering_torque(b, clampd(1.5 * (c + direct), lo, hi));
}

static void arcade_steering(Bike* b, dReal roll) {
    const BikeSetup* s = &b->setup;
    dReal steer = b->controls.steer;
    dReal delta = dJointGetHingeAngle(b->joints[JOINT_STEERING]);
    dBodyID frame = b->bodies[BODY_FRAME];
    if (!touches(b, 0)) {
        const dReal* p = dBodyGetPosition(frame);
        const dReal* v = dBodyGetLinearVel(frame);
        // Looks one second ahead along the frame's velocity; more than 16 above the terrain plus
        // the frame's build height there counts as a big jump, where only centring and direct
        // input act.
        dReal ax = p[0] + v[0], ay = p[1] + v[1], az = p[2] + v[2];
        if (ay - height_at((float)ax, (float)az) > 16 + b->info->frame_position[1]) {
            steering_torque(b, 1.5 * (-50 * delta + steer * s->direct_steering * s->steering_strength));
            return;
        }
    }
    // Lean the bike towards -steer * 45 degrees with a motor about its own
    // long axis.
    dReal axis[3];
    body_axis(frame, 2, axis);
    dReal target = pi / 4 * steer;
    // The roll error, capped at 0.0625, times 16, times a factor of 1.5 at roll_damping 40 or less
    // falling to 1 at 80; so the motor turns at most 1.5 rad/s, with sign toward the target.
    dReal rate = fmin(fabs(target + roll), 0.0625) *
                 (1.5 - 0.5 * clampd((s->roll_damping - 40) * 0.025, 0, 1)) * 16;
    if (roll >= -target) rate = -rate;
    frame_motor(b, axis, rate, 1000);
    // The bars follow the slip angle.
    dReal e = clampd(front_slip_angle(b) - 0.5 * steer - delta, -0.25, 0.25);
    e = e > 1.0 / 32 ? e - 1.0 / 32 : (e < -1.0 / 32 ? e + 1.0 / 32 : 0);
    // Eight times the angle error minus the bar rate, a tiny dead band, then halved and capped at
    // 2/3 either way.
    dReal e2 = 8 * e - dJointGetHingeAngleRate(b->joints[JOINT_STEERING]);
    e2 = e2 > 1.0 / 2400 ? e2 - 1.0 / 2400 : (e2 < -1.0 / 2400 ? e2 + 1.0 / 2400 : 0);
    dReal x = fabs(e2) > 4.0 / 3 ? (e2 > 0 ? 2.0 / 3 : -2.0 / 3) : 0.5 * e2;
    // The bar rate enters with 0.5 * strength: keep that within the damping
    // the bars can take.
    dReal gain = fmin((dReal)s->steering_strength, 2 * steering_damping_limit(b));
    steering_torque(b, gain * x);
    // Yaw damper at a point 20 ft behind the frame.
    dVector3 pv;
    // A drag of 0.25 per unit of that point's velocity opposes its side swing and, slightly, its
    // forward speed.
    dBodyGetRelPointVel(frame, 0, 0, 20, pv);
    dBodyAddForceAtRelPos(frame, -0.25 * pv[0], -0.25 * pv[1], -0.25 * pv[2], 0, 0, 20);
}

// --- dab, stop and rider springs ----------------------------------------------------

static dReal dab_limit(const Bike* b) {
    dReal limit = b->setup.max_dab_speed;
    // A bike with grace at -512 or below may dab at up to at least 75.
    if (b->grace <= -512 && limit < 75) limit = 75;
    return limit;
}

static void dab_and_stop(Bike* b, int tic, dReal roll) {
    BikeControls* c = &b->controls;
    dReal v = bike_speed(b);
    dBodyID frame = b->bodies[BODY_FRAME];
    // Holding dab while slow backs the bike up instead of dabbing.
    if (c->dab > 0 && v < RIDER_SLOW_SPEED) {
        // Backing up: pulses along the frame's +z, turning on the spot.
        c->sit = 1;
        // One sine cycle per 128 tics, between 0 and 1.
        dReal p = (1 - sin((tic & 127) * 2 * pi / 127)) / 2;
        int gate_round = (rider_race.gate_tic + 127) & ~127;
        // Before the gate tic rounded up to a multiple of 128, pulses run only in the first 128
        // tics of every 512; e.g. gate_tic 300 gives gate_round 384.
        if (tic < gate_round && (tic & 0x180) != 0) p = 0;
        dReal z[3];
        body_axis(frame, 2, z);
        // Drives the horizontal velocity toward 4 p along +z and yaws the frame at p * -steer * pi
        // / 2; both act only during a pulse.
        velocity_servo(b, 2000, 4 * p * z[0], 4 * p * z[2]);
        static const dReal up[3] = {0, 1, 0};
        frame_motor(b, up, p * -c->steer * pi / 2, 2000);
        return;
    }
    dReal limit = dab_limit(b);
    if (!b->setup.auto_dab || v > limit) return;
    dReal ar = fabs(roll);
    // Above the fast speed it engages only past a lean that rises from 0 at speed 15 to pi / 4 at
    // 30.
    if (v > RIDER_FAST_SPEED && ar < pi / 4 * clampd((v - 15) / 15, 0, 1)) return;
    bool idle = c->throttle == 0 || c->clutch == 0;
    // Otherwise it needs an idle drive (throttle or clutch at 0), a slow bike or a lean above pi /
    // 16.
    if (!(idle || v < RIDER_SLOW_SPEED || ar > pi / 16)) return;
    // Sit grows as speed drops below the limit, e.g. limit 20 and speed 5 give 0.75; a higher sit
    // input wins; update_bike restores the input afterwards.
    dReal sit = limit > 0 ? (limit - v) / limit : 0;
    c->sit = (float)clampd(fmax(sit, c->sit), 0, 1);
    // Stopped on both wheels with nothing driving: both brakes on and the frame held still.
    if (v < RIDER_SLOW_SPEED && idle && touches(b, 0) && touches(b, 1)) {
        c->front_brake = 1;
        c->rear_brake = 1;
        velocity_servo(b, 1000, 0, 0);
    }
}

// One soft, push-only spring between rider and frame along a world axis.
static void rider_spring(Bike* b, const dReal* axis, dReal error, dReal k, dReal c, dReal q) {
    // k and c are scaled by the mass factor q before the same ERP/CFM mapping ropes use; a zero or
    // negative denominator, q = 0 included, skips the spring.
    dReal denom = q * c + dt * q * k;
    if (!(denom > 0)) return;
    dContact con;
    memset(&con, 0, sizeof con);
    con.surface.mode = dContactSoftERP | dContactSoftCFM;
    con.surface.mu = 0;
    con.surface.soft_cfm = 1 / denom;
    con.surface.soft_erp = dt * q * k * con.surface.soft_cfm;
    const dReal* rp = dBodyGetPosition(b->bodies[BODY_RIDER]);
    // The spring pushes the rider along +axis for a positive error; the
    // frame takes the reaction.
    bool pos = error >= 0;
    for (int k3 = 0; k3 < 3; k3++) {
        con.geom.pos[k3] = rp[k3];
        con.geom.normal[k3] = axis[k3];
    }
    con.geom.depth = fabs(error);
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &con);
    if (pos)
        dJointAttach(j, b->bodies[BODY_RIDER], b->bodies[BODY_FRAME]);
    else
        dJointAttach(j, b->bodies[BODY_FRAME], b->bodies[BODY_RIDER]);
}

static void rider_springs(Bike* b) {
    const BikeInfo* info = b->info;
    const BikeSetup* s = &b->setup;
    dBodyID frame = b->bodies[BODY_FRAME];
    float off[3];
    rider_offset(info, off);
    dReal home[3];
    body_point(frame, off, home);
    const dReal* rp = dBodyGetPosition(b->bodies[BODY_RIDER]);
    // The offset from the rider to the built seat point, measured along the frame's z and y axes.
    dReal d[3] = {home[0] - rp[0], home[1] - rp[1], home[2] - rp[2]};
    dReal zaxis[3], yaxis[3];
    body_axis(frame, 2, zaxis);
    body_axis(frame, 1, yaxis);
    dReal dz = dot3(d, zaxis), dy = dot3(d, yaxis);
    dReal sit = b->controls.sit, lean = b->controls.lean;
    // Target fore-aft offset: half of (sit + 1) times the vertical offset, minus lean, kept within
    // 0.75 either way.
    dReal tz = clampd((sit + 1) * 0.5 * dy - lean, -0.75, 0.75);
    dReal ez = dz - tz;
    dReal ey = dy + 0.125 - 0.5 * sit;  // sitting is half a foot lower
    // Spring strength scales with rider mass; a mass of 4.6875 gives q = 1.
    dReal q = info->rider_mass / 4.6875;

    dReal k, c;
    // Past 0.75 from home along z the spring turns stiff and damped at 2500 as a hard stop;
    // inside, stiffness grows with the error and there is no damping.
    if (dz < -0.75 || dz > 0.75) {
        k = c = 2500;
    } else {
        k = fabs(ez) * 100 + s->rider_zspring * 600;
        c = 0;
    }
    if (k * q > 0) rider_spring(b, zaxis, ez, k, c, q);

    // The vertical band is uneven: up to 0.5 one way, 0.75 the other, before the hard stop.
    if (dy > 0.5 || dy < -0.75) {
        k = c = 2500;
    } else {
        k = s->rider_yspring * 400;
        c = s->rider_ydamping * 100;
    }
    if ((k + c) * q > 0) rider_spring(b, yaxis, ey, k, c, q);

    dJointID mount = b->joints[JOINT_RIDER_MOUNT];
    dReal damper = q * (s->rider_zdamping * 30 + 5);
    // Zero ERP with CFM 1 / damper leaves the mount's suspension a pure damper that pulls no
    // position back.
    dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
    if (damper > 0) dJointSetHinge2Param(mount, dParamSuspensionCFM, 1 / damper);
}

// --- foot down, realign, upright assist ----------------------------------------------

void set_realign_target(Bike* b, const float target[3], int gate_index) {
    // nullptr clears the target but the gate index is still recorded.
    b->has_realign_target = target != nullptr;
    if (target) memcpy(b->realign_target, target, sizeof b->realign_target);
    b->realign_target_gate = gate_index;
}

static void realign(Bike* b, dReal roll) {
    if (!b->has_realign_target) return;
    const float* target = b->realign_target;
    int gate = b->realign_target_gate;
    // Once the bike has reached the gate it was turned towards, that gate
    // no longer draws it; a new target starts afresh.
    if (gate != b->realign_gate) b->realigned = false;
    b->realign_gate = gate;
    // realigned is set by note_gate_passed once the target gate is reached.
    if (b->realigned) return;
    dBodyID frame = b->bodies[BODY_FRAME];
    const dReal* p = dBodyGetPosition(frame);
    dReal f[3];
    body_axis(frame, 2, f);
    // Forward is the frame's -z, flattened to the ground plane.
    dReal fx = -f[0], fz = -f[2];
    dReal fl = sqrt(fx * fx + fz * fz);
    dReal tx = target[0] - p[0], tz = target[2] - p[2];
    dReal dist = sqrt(tx * tx + tz * tz);
    if (!(fl > 0) || !(dist > 0)) return;
    fx /= fl;
    fz /= fl;
    dReal turn = fz * tx - fx * tz;   // > 0: turning about +y brings the target ahead
    dReal ahead = fx * tx + fz * tz;
    // 320 units of torque per unit of total mass.
    dReal torque = 320 * b->total_mass;
    bool lift = true;
    // Target behind and nearly straight back (sideways part under a quarter of the distance):
    // torque shrinks with that part and the wheels are not lifted; turn = 0.1 dist gives 0.4 of
    // full torque.
    if (ahead < 0 && fabs(turn) < 0.25 * dist) {
        torque *= fabs(4 * turn / dist);
        lift = false;
    }
    static const dReal up[3] = {0, 1, 0};
    // A protected bike (negative grace counter) is turned twice as fast.
    dReal rate = b->grace < 0 ? pi : pi / 2;
    frame_motor(b, up, turn >= 0 ? rate : -rate, torque);
    if (lift) {
        for (int w = 0; w < 2; w++)
            if (touches(b, w)) dBodyAddForce(b->contact[w].wheel, 0, 32 * b->total_mass, 0);
    }
    (void)roll;
}

static void foot_down_and_assist(Bike* b, dReal roll) {
    const BikeControls* c = &b->controls;
    const BikeSetup* s = &b->setup;
    // The whole foot-down and assist path needs a sit value above 0.
    if (c->sit == 0) return;
    dBodyID rider = b->bodies[BODY_RIDER], frame = b->bodies[BODY_FRAME];
    if (!touches(b, 0)) {
        const dReal* rp = dBodyGetPosition(rider);
        // With the front wheel off the ground, it stops once the rider is more than 1 above its
        // build height over the terrain.
        if (rp[1] - height_at((float)rp[0], (float)rp[2]) > 1 + b->info->rider_position[1]) return;
    }
    dReal v = bike_speed(b);
    dReal limit = dab_limit(b);
    dReal ar = fabs(roll);
    if (v > limit) return;
    // Above the fast speed it needs both wheels down and a lean of at least 3 pi / 16.
    if (v > RIDER_FAST_SPEED && (!touches(b, 0) || !touches(b, 1) || ar < 3 * pi / 16)) return;
    // Rises by 8 dt against the 4 dt update_feet removes, a net 4 dt per tic.
    b->foot_down = (float)fmin(1.0, b->foot_down + 8 * dt);
    if (s->arcade) return;

    if (s->auto_align && v < RIDER_SLOW_SPEED && c->dab < 0.125 && ar > pi / 8 && ar < 0.35 * pi)
        realign(b, roll);

    // At speed during a collision grace there is no upright assist.
    if (v >= RIDER_SLOW_SPEED && b->grace > 0) return;
    dReal rr = roll_rate(b);
    // A protected bike (negative grace counter) is stood up harder.
    dReal aim = b->grace < 0 ? 3 * pi / 8 : pi / 8;
    dReal t = roll > 0 ? -aim : aim;
    // The target roll rate points toward upright and is scaled down linearly for leans under pi /
    // 16.
    if (ar < pi / 16) t *= ar * 16 / pi;
    dReal f = 0;
    // A push of 400 either way, only while the roll rate lags the target.
    if (t > 0 && t > rr)
        f = -400;
    else if (t < 0 && t < rr)
        f = 400;
    // The push itself fades linearly for leans under pi / 32.
    if (ar < pi / 32) f *= ar * 32 / pi;
    // Outside a slow dab, a lean inside an allowed angle (growing with speed) needs steering into
    // the fall: e = clamp(2 (into - 0.5)) so into 0.75 gives half. k reaches 1 a quarter radian
    // past the allowed lean, where the full push applies regardless of steering.
    if (c->dab < 0.125 || v > RIDER_SLOW_SPEED) {
        dReal m = s->roll_limit_angle;
        dReal x;
        if (v >= limit)
            x = ar - 2.5 * pi;
        else if (v > RIDER_FAST_SPEED) {
            dReal span = limit * limit - 225;
            dReal w = span > 0 ? clampd((v * v - 225) / span, 0, 1) : 1;
            x = ar - 1.25 * (m + (2 * pi - m) * w);
        } else
            x = ar - 1.25 * m * (1 - pow(1 - clampd(v * v / 225, 0, 1), 16));
        dReal k = clampd(4 * x, 0, 1);
        // Steering into the fall lets the assist act.
        dReal into = roll > 0 ? -c->steer : c->steer;
        dReal e = clampd(2 * (into - 0.5), 0, 1);
        f *= e * (1 - k) + k;
    }
    // At speed the push is scaled by steer_saturation from simulation_steering; arcade bikes
    // returned earlier.
    if (v > RIDER_SLOW_SPEED) f *= b->steer_saturation;
    if (f == 0) return;
    const dReal* r = dBodyGetRotation(frame);
    // r[5] is the world y part of the frame's up axis; 0.707 is about 45 degrees of tilt.
    if (r[5] >= 0.707) {
        // Near upright: a sideways push in frame space 4 up the frame plus a world lift of an
        // eighth of it; tilted further, only a world lift of the full size.
        dBodyAddForceAtRelPos(frame, 0, fabs(f) / 8, 0, 0, 4, 0);
        dBodyAddRelForceAtRelPos(frame, f, 0, 0, 0, 4, 0);
    } else {
        dBodyAddForceAtRelPos(frame, 0, fabs(f), 0, 0, 4, 0);
    }
}

void note_gate_passed(Bike* b, int gate_index) {
    // A negative realign_gate never completes; otherwise passing that gate or any later one ends
    // the realign.
    if (b->realign_gate >= 0 && gate_index >= b->realign_gate) b->realigned = true;
}

// --- feet -----------------------------------------------------------------------------

void rider_foot_targets(const Bike* b, dReal left[3], dReal right[3], float weights[2]) {
    // Targets start at the pegs in frame space; while crashed they move out up to 0.5 and up to
    // 1.75 and 1 along +z, scaled by the timer up to 128.
    const float* pose = b->info->pose;
    dBodyID frame = b->bodies[BODY_FRAME], rider = b->bodies[BODY_RIDER];
    int c = b->crash_timer;
    dReal d = b->foot_down;
    dReal r = bike_frame_roll(b);
    // Lean fraction, 1 at a roll of pi / 4 or more.
    dReal z = clampd(fabs(r) * 4 / pi, 0, 1);
    dReal* feet[2] = {left, right};
    for (int side = 0; side < 2; side++) {
        const float* peg = pose + (side ? POSE_RIGHT_PEG : POSE_LEFT_PEG);
        dReal p[3] = {peg[0], peg[1], peg[2]};
        if (c > 0) {
            dReal q = (c < 128 ? c : 128) / 128.0;
            dReal e = clampd(2 * (q - 0.5), 0, 1) * 0.5;
            p[0] += side ? e : -e;
            p[1] += clampd(2 * q, 0, 1) * 1.75;
            p[2] += clampd(4 * q / 3, 0, 1);
        }
        dBodyGetRelPointPos(frame, p[0], p[1], p[2], feet[side]);
        weights[side] = (float)d;
    }
    // With foot_down set and no crash past tic 127, the dabbing foot moves toward a ground point
    // by fraction foot_down; the left dabs for roll above -0.1, the right below 0.1, so near
    // upright both do.
    if (d != 0 && c <= 127) {
        dReal za[3];
        body_axis(frame, 2, za);
        const dReal* fv = dBodyGetLinearVel(frame);
        dReal v = -dot3(fv, za);
        // o shifts the ground point along the frame's z: -0.625 at a standstill to 2.5 at forward
        // speed 15, times the lean fraction, so at speed the foot lands ahead of the hip.
        dReal o = (clampd(v / 15, 0, 1) * 1.25 - 0.25) * 2.5 * z;
        dReal ox = o * za[0], oz = o * za[2];
        dReal hl[3], hr[3];
        body_point(rider, pose + POSE_LEFT_HIP, hl);
        body_point(rider, pose + POSE_RIGHT_HIP, hr);
        dReal dx = hr[0] - hl[0], dz = hr[2] - hl[2];
        for (int side = 0; side < 2; side++) {
            bool dabs = side ? r < 0.1 : r > -0.1;
            if (!dabs) {
                weights[side] = 0;
                continue;
            }
            const dReal* h = side ? hr : hl;
            // s moves the point outward along the hip line: an upright bike puts each foot half a
            // hip spacing outside its hip, full lean puts it under the hip.
            dReal s = side ? (1 - z) / 2 : (z - 1) / 2;
            dReal gx = h[0] + dx * s - ox, gz = h[2] + dz * s - oz;
            dReal gy = height_at((float)gx, (float)gz) + 0.125;
            dReal* f = feet[side];
            f[0] += (gx - f[0]) * d;
            f[1] += (gy - f[1]) * d;
            f[2] += (gz - f[2]) * d;
            weights[side] = (float)d;
        }
    }
    if (c >= 1) {
        // During a crash the loose feet take over with weight k = clamp(2c - 128, 1, 128) / 128:
        // full from c 128, half at c 96, 1/128 at c 64 or below.
        dReal k = clampd(2.0 * c - 128, 1, 128) / 128;
        for (int side = 0; side < 2; side++) {
            for (int i = 0; i < 3; i++)
                feet[side][i] += (b->feet[side].position[i] - feet[side][i]) * k;
            weights[side] = 1;
        }
    }
}

static void update_feet(Bike* b) {
    // foot_down decays by 4 dt every tic, ghosts included.
    b->foot_down = (float)fmax(0.0, b->foot_down - 4 * dt);
    dBodyID rider = b->bodies[BODY_RIDER];
    // While riding, the feet snap to their targets and move with the rider body's velocity at
    // those points.
    if (!rider_down(b)) {
        dReal p[2][3];
        float w[2];
        rider_foot_targets(b, p[0], p[1], w);
        for (int side = 0; side < 2; side++) {
            BikeFoot* f = &b->feet[side];
            for (int k = 0; k < 3; k++) f->position[k] = p[side][k];
            dBodyGetPointVel(rider, p[side][0], p[side][1], p[side][2], f->velocity);
        }
        return;
    }
    const float* pose = b->info->pose;
    // Leg reach: thigh plus shin.
    dReal reach = pose[POSE_THIGH] + pose[POSE_SHIN];
    dReal n[3];
    dBodyVectorToWorld(rider, 0, -1, 0, n);
    dReal hips[2][3];
    body_point(rider, pose + POSE_LEFT_HIP, hips[0]);
    body_point(rider, pose + POSE_RIGHT_HIP, hips[1]);
    // q lies one unit along the rider's down direction from the left hip; both feet are kept on
    // the far side of the plane through q normal to that direction.
    dReal q[3] = {hips[0][0] + n[0], hips[0][1] + n[1], hips[0][2] + n[2]};
    for (int side = 0; side < 2; side++) {
        BikeFoot* f = &b->feet[side];
        dReal* p = f->position;
        dReal* v = f->velocity;
        // Ballistic: step by velocity, add gravity 32; touching 0.25 above terrain stops the foot
        // dead, otherwise velocity keeps 0.9375 per tic.
        for (int k = 0; k < 3; k++) p[k] += v[k] * dt;
        v[1] -= 32 * dt;
        dReal ground = height_at((float)p[0], (float)p[2]) + 0.25;
        if (p[1] < ground) {
            p[1] = ground;
            v[0] = v[1] = v[2] = 0;
        } else {
            for (int k = 0; k < 3; k++) v[k] *= 0.9375;
        }
        const dReal* h = hips[side];
        dReal d[3] = {p[0] - h[0], p[1] - h[1], p[2] - h[2]};
        dReal dist = len3(d);
        // Leg length constraint: the foot is put back on the reach sphere around the hip and its
        // velocity along the leg made to match the hip's.
        if (dist > reach && dist > 0) {
            for (int k = 0; k < 3; k++) {
                d[k] /= dist;
                p[k] = h[k] + d[k] * reach;
            }
            dVector3 hv;
            dBodyGetPointVel(rider, h[0], h[1], h[2], hv);
            dReal along = dot3(v, d) - dot3(hv, d);
            for (int k = 0; k < 3; k++) v[k] -= along * d[k];
        }
        dReal rel[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        dReal below = dot3(rel, n);
        if (below < 0) {
            for (int k = 0; k < 3; k++) p[k] -= below * n[k];
            dVector3 pv;
            dBodyGetPointVel(rider, p[0], p[1], p[2], pv);
            dReal along = dot3(v, n) - dot3(pv, n);
            for (int k = 0; k < 3; k++) v[k] -= along * n[k];
        }
    }
}

// --- grace --------------------------------------------------------------------------

void bike_contact_grace(Bike* a, Bike* b, unsigned long long mask) {
    // Grace goes only to a bike going at least medium speed whose front wheel or lower fork is in
    // the contact: 64 each in a front-to-front hit, 128 when hitting another part of a bike whose
    // rider is up and moving at least slow speed; a larger grace is kept.
    if (!mask) return;
    bool front_a = bike_mask_has_a(mask, BODY_FRONT_WHEEL) || bike_mask_has_a(mask, BODY_FORK_LOWER);
    bool front_b = bike_mask_has_b(mask, BODY_FRONT_WHEEL) || bike_mask_has_b(mask, BODY_FORK_LOWER);
    dReal va = bike_speed(a), vb = bike_speed(b);
    if (front_a && front_b) {
        if (va >= RIDER_MEDIUM_SPEED && a->grace < 64) a->grace = 64;
        if (vb >= RIDER_MEDIUM_SPEED && b->grace < 64) b->grace = 64;
    } else if (front_a) {
        if (!rider_down(b) && vb >= RIDER_SLOW_SPEED && va >= RIDER_MEDIUM_SPEED && a->grace < 128)
            a->grace = 128;
    } else if (front_b) {
        if (!rider_down(a) && va >= RIDER_SLOW_SPEED && vb >= RIDER_MEDIUM_SPEED && b->grace < 128)
            b->grace = 128;
    }
}

// --- the per-tic update -----------------------------------------------------------------

void update_bike(Bike* b, int tic) {
    if (!b->in_use) return;
    BikeControls* c = &b->controls;
    // frame_motor sets this again whenever it creates a motor this tic.
    b->lean_motor = nullptr;
    dBodyID frame = b->bodies[BODY_FRAME];

    // 1. Upset: nearly stopped more than 2 s after the gate drop.
    if (b->upset == 0 && tic > rider_race.gate_tic + 256 && bike_speed(b) < RIDER_SLOW_SPEED)
        b->upset = 1;
    // 2. A ghost only moves its feet.
    if (b->presence <= 0.25f) {
        // Ghosts return before the grace countdown, so their grace stays frozen.
        update_feet(b);
        return;
    }
    // 3. Grace counts towards 0.
    if (b->grace < -1)
        b->grace += 1;
    else if (b->grace > 1)
        b->grace -= 1;
    else
        b->grace = 0;
    // 4. Air time.
    bool any = touches(b, 0) || touches(b, 1);
    // A takeoff is recorded on the first airborne tic with the frame moving down, and only once
    // the last jump has landed.
    if (!any && dBodyGetLinearVel(frame)[1] < 0 && b->landing_tic >= b->takeoff_tic)
        b->takeoff_tic = tic;
    if (any && b->landing_tic < b->takeoff_tic) b->landing_tic = tic;
    // 5. Crash rule, or the crash itself.
    if (rider_down(b))
        crashed_state(b);
    else if (!b->setup.arcade && b->grace >= 0)
        crash_rule(b, tic);
    dReal roll = bike_frame_roll(b);
    // 6. Dab and stop; their overrides last this tic only.
    float sit = c->sit, front_brake = c->front_brake, rear_brake = c->rear_brake;
    bool riding = !rider_down(b);
    if (riding) dab_and_stop(b, tic, roll);
    // 7. Rider springs.
    if (riding) rider_springs(b);
    // 8. Fork and shock.
    suspension_step(b);
    // 9. Steering.
    if (riding) {
        if (b->setup.arcade)
            arcade_steering(b, roll);
        else
            simulation_steering(b, roll);
    }
    // 10. Gears and engine.
    if (b->engine.auto_shift) engine_auto_shift(b, tic);
    engine_step(b);
    // 11. Brakes.
    brake_step(b);
    // 12. Steering damping: every turn of the front wheel but its spin.
    {
        dBodyID fw = b->bodies[BODY_FRONT_WHEEL];
        const dReal* w = dBodyGetAngularVel(fw);
        dReal a[3];
        body_axis(fw, 0, a);
        dReal wa = dot3(w, a);
        // Capped at the same limit as arcade steering, so the damping cannot overshoot in one
        // step.
        dReal sd = fmin((dReal)b->setup.steering_damping, steering_damping_limit(b));
        dReal t[3];
        // Removes all front wheel turning except spin about its local x axis; the frame takes the
        // reaction.
        for (int k = 0; k < 3; k++) t[k] = (a[k] * wa - w[k]) * sd;
        dBodyAddTorque(fw, t[0], t[1], t[2]);
        dBodyAddTorque(frame, -t[0], -t[1], -t[2]);
    }
    // 13. Foot down, realign and upright assist.
    if (riding) foot_down_and_assist(b, roll);
    // 14. Restore the controls the dab handling overrode.
    c->sit = rider_down(b) ? 0 : sit;
    c->front_brake = front_brake;
    c->rear_brake = rear_brake;
    // 15. Feet.
    update_feet(b);
    if (b->slot == graph_slot) suspension_graph_record(b);
    // 16. Rider velocity history.
    const dReal* rv = dBodyGetLinearVel(b->bodies[BODY_RIDER]);
    // Written last, after crash_rule has read this slot's velocity from four tics ago.
    for (int k = 0; k < 3; k++) b->rider_velocity[tic & 3][k] = rv[k];
}
