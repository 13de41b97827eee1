// Bike assembly on the rigid-body world, tyre and shape contacts against the
// terrain, bike-to-bike contacts and the frame roll.
#include "bike/bike.h"
#include "bike/bike_internal.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "core/vecmath.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "track/session.h"
#include "track/terrain.h"
#include "track/tiles.h"

Bike bikes[RIDER_SLOTS];
dWorldID bike_world;
dJointGroupID bike_contacts;

static const dReal dt = seconds_per_tic;

// World centres of one body's spheres for the bike-to-bike test, worked out
// when a pair test first needs them and kept through it, rather than once
// per sphere pair.  Room grows with the largest shape met and stays until
// the world goes.
struct SphereCentres {
    dVector3* at;
    int room;
};
static SphereCentres centres_a, centres_b;

// Shape spheres meet the ground through a spring of this stiffness and
// damping; a bike-to-bike spring never pushes harder than 2500 lbf per ft of
// stiffness times depth.
static const dReal ground_stiffness = 2500, ground_damping = 250;
static const dReal max_pair_force = 2500, max_penalty_force = 1000;

// Fork and swingarm top out at 0.  A joint built exactly on its stop with the
// bike square to the world axes gives the LCP solver a degenerate problem
// ("s <= 0") that drops every constraint force of the step, so the stop sits
// a billionth of a foot (or radian) past the built position.
static const dReal top_out_stop = 1e-9;

// --- world -----------------------------------------------------------------

// ODE's warnings and notes go to the log rather than to standard error.
static void ode_message(int num, const char* msg, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, msg, ap);
    kapl_log("ODE message %d: %s\n", num, text);
}

// ODE's internal errors end the program; the log keeps the reason.
static void ode_debug(int num, const char* msg, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, msg, ap);
    kapl_log("ODE internal error %d at tic %d: %s\n", num, race.tic, text);
}

void create_bike_world() {
    if (bike_world) return;
    dInitODE2(0);
    dSetMessageHandler(ode_message);
    dSetDebugHandler(ode_debug);
    bike_world = dWorldCreate();
    dWorldSetGravity(bike_world, 0, -32, 0);
    // The stepper keeps its working memory from step to step and only
    // reallocates when a step needs more than it holds.  Starting with room
    // for a full grid of 160 bikes with their contacts and growing by half
    // again keeps a pile-up from reallocating tic after tic as it grows.
    dWorldStepReserveInfo reserve;
    reserve.struct_size = sizeof reserve;
    reserve.reserve_factor = 1.5f;
    reserve.reserve_minimum = 1u << 20;
    dWorldSetStepMemoryReservationPolicy(bike_world, &reserve);
    bike_contacts = dJointGroupCreate(0);
}

void destroy_bike_world() {
    if (!bike_world) return;
    destroy_all_bikes();
    dJointGroupDestroy(bike_contacts);
    dWorldDestroy(bike_world);
    bike_contacts = nullptr;
    bike_world = nullptr;
    free_bike_shape_cache();
    qz_free(centres_a.at);
    qz_free(centres_b.at);
    centres_a = centres_b = SphereCentres{nullptr, 0};
    dCloseODE();
}

void step_bike_world() {
    dWorldStep(bike_world, dt);
    dJointGroupEmpty(bike_contacts);
}

// --- shapes ----------------------------------------------------------------

static void copy_shape(BikeShape* dst, const BikeShape* src) {
    memset(dst, 0, sizeof *dst);
    if (!src) return;
    *dst = *src;
    dst->source = src;
    dst->spheres = (ShapeSphere*)qz_malloc(sizeof(ShapeSphere) * (size_t)src->count);
    memcpy(dst->spheres, src->spheres, sizeof(ShapeSphere) * (size_t)src->count);
}

// --- assembly --------------------------------------------------------------

static const float* body_position(const BikeInfo* info, int body) {
    switch (body) {
    case BODY_FRAME: return info->frame_position;
    case BODY_FRONT_WHEEL: return info->front_wheel.position;
    case BODY_REAR_WHEEL: return info->rear_wheel.position;
    case BODY_FORK_UPPER: return info->fork_upper_position;
    case BODY_FORK_LOWER: return info->fork_lower_position;
    case BODY_SWINGARM: return info->swingarm_position;
    default: return info->rider_position;
    }
}

static const int body_shape_file[BODY_COUNT] = {
    BIKE_FILE_FRAME_SHAPE,      BIKE_FILE_FRONT_WHEEL_SHAPE, BIKE_FILE_REAR_WHEEL_SHAPE,
    BIKE_FILE_FORK_UPPER_SHAPE, BIKE_FILE_FORK_LOWER_SHAPE,  BIKE_FILE_SWINGARM_SHAPE,
    BIKE_FILE_RIDER_SHAPE,
};

static void reset_body(dBodyID b, const float* p) {
    static const dMatrix3 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    dBodySetPosition(b, p[0], p[1], p[2]);
    dBodySetRotation(b, identity);
    dBodySetLinearVel(b, 0, 0, 0);
    dBodySetAngularVel(b, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    dBodySetTorque(b, 0, 0, 0);
}

void reset_bike_bodies(Bike* bike) {
    // The assembly order: forks, swingarm, frame, wheels, rider.
    static const int order[BODY_COUNT] = {BODY_FORK_UPPER, BODY_FORK_LOWER, BODY_SWINGARM,
                                          BODY_FRAME,      BODY_FRONT_WHEEL, BODY_REAR_WHEEL,
                                          BODY_RIDER};
    for (int i = 0; i < BODY_COUNT; i++)
        reset_body(bike->bodies[order[i]], body_position(bike->info, order[i]));
}

static void wheel_mass(dMass* m, const WheelSpec* w) {
    dMassSetSphereTotal(m, w->hub_mass, w->hub_radius);
    dMass ball;
    dMassSetSphereTotal(&ball, w->tyre_mass / 16, w->tyre_radius);
    dMassTranslate(&ball, 0, w->ring_radius, 0);
    dMatrix3 step;
    dRFromAxisAndAngle(step, 1, 0, 0, pi / 8);
    for (int i = 0; i < 16; i++) {
        dMassRotate(&ball, step);
        dMassAdd(m, &ball);
    }
}

// Frame and rider share the rider's mass: `share` of it rides on the rider
// body, the rest on the frame.
static void set_rider_masses(Bike* bike, float share) {
    const BikeInfo* info = bike->info;
    dMass m;
    dMassSetBoxTotal(&m, info->frame_mass + (1 - share) * info->rider_mass, info->frame_box[0],
                     info->frame_box[1], info->frame_box[2]);
    dBodySetMass(bike->bodies[BODY_FRAME], &m);
    dMassSetSphereTotal(&m, share * info->rider_mass, 1);
    dBodySetMass(bike->bodies[BODY_RIDER], &m);
}

static void set_masses(Bike* bike) {
    const BikeInfo* info = bike->info;
    dMass m, part;
    set_rider_masses(bike, 1.0f / 3);

    wheel_mass(&m, &info->front_wheel);
    dBodySetMass(bike->bodies[BODY_FRONT_WHEEL], &m);
    wheel_mass(&m, &info->rear_wheel);
    dBodySetMass(bike->bodies[BODY_REAR_WHEEL], &m);

    // Both fork bodies carry the two tubes, tilted by the rake.
    float spacing = info->fork_tube_spacing;
    dMassSetCylinderTotal(&m, info->fork_mass / 2, 2, spacing / 8, info->fork_length * 2 / 3);
    part = m;
    dMassTranslate(&m, spacing / 2, 0, 0);
    dMassTranslate(&part, -spacing / 2, 0, 0);
    dMassAdd(&m, &part);
    dReal dy = info->fork_lower_position[1] - info->fork_upper_position[1];
    dReal dz = info->fork_lower_position[2] - info->fork_upper_position[2];
    dMatrix3 rot;
    dRFromAxisAndAngle(rot, 1, 0, 0, dy != 0 ? atan(dz / dy) : 0);
    dMassRotate(&m, rot);
    dBodySetMass(bike->bodies[BODY_FORK_UPPER], &m);
    dBodySetMass(bike->bodies[BODY_FORK_LOWER], &m);

    // Swingarm: two side boxes from the pivot to the rear axle.
    float width = info->frame_box[0];
    const float* rw = info->rear_wheel.position;
    const float* pv = info->swingarm_pivot;
    dReal len = sqrt((rw[0] - pv[0]) * (rw[0] - pv[0]) + (rw[1] - pv[1]) * (rw[1] - pv[1]) +
                     (rw[2] - pv[2]) * (rw[2] - pv[2]));
    if (len <= 0) len = 1;
    dMassSetBoxTotal(&m, info->swingarm_side_mass, width / 4, width / 4, len);
    part = m;
    dMassTranslate(&m, width / 2, 0, 0);
    dMassTranslate(&part, -width / 2, 0, 0);
    dMassAdd(&m, &part);
    dReal sz = rw[2] - pv[2];
    dRFromAxisAndAngle(rot, 1, 0, 0, sz != 0 ? -atan((rw[1] - pv[1]) / sz) : 0);
    dMassRotate(&m, rot);
    dBodySetMass(bike->bodies[BODY_SWINGARM], &m);
}

static void create_joints(Bike* bike) {
    const BikeInfo* info = bike->info;
    dBodyID* b = bike->bodies;
    dJointID* j = bike->joints;
    const float* up = info->fork_upper_position;
    const float* lo = info->fork_lower_position;
    dReal steer_axis[3] = {up[0] - lo[0], up[1] - lo[1], up[2] - lo[2]};

    j[JOINT_FRONT_AXLE] = dJointCreateHinge(bike_world, 0);
    dJointAttach(j[JOINT_FRONT_AXLE], b[BODY_FORK_LOWER], b[BODY_FRONT_WHEEL]);
    const float* fw = info->front_wheel.position;
    dJointSetHingeAnchor(j[JOINT_FRONT_AXLE], fw[0], fw[1], fw[2]);
    dJointSetHingeAxis(j[JOINT_FRONT_AXLE], 1, 0, 0);

    j[JOINT_REAR_AXLE] = dJointCreateHinge(bike_world, 0);
    dJointAttach(j[JOINT_REAR_AXLE], b[BODY_SWINGARM], b[BODY_REAR_WHEEL]);
    const float* rw = info->rear_wheel.position;
    dJointSetHingeAnchor(j[JOINT_REAR_AXLE], rw[0], rw[1], rw[2]);
    dJointSetHingeAxis(j[JOINT_REAR_AXLE], 1, 0, 0);

    j[JOINT_STEERING] = dJointCreateHinge(bike_world, 0);
    dJointAttach(j[JOINT_STEERING], b[BODY_FORK_UPPER], b[BODY_FRAME]);
    dJointSetHingeAnchor(j[JOINT_STEERING], up[0], up[1], up[2]);
    dJointSetHingeAxis(j[JOINT_STEERING], steer_axis[0], steer_axis[1], steer_axis[2]);
    dJointSetHingeParam(j[JOINT_STEERING], dParamLoStop, -pi / 4);
    dJointSetHingeParam(j[JOINT_STEERING], dParamHiStop, pi / 4);

    j[JOINT_FORK_SLIDE] = dJointCreateSlider(bike_world, 0);
    dJointAttach(j[JOINT_FORK_SLIDE], b[BODY_FORK_UPPER], b[BODY_FORK_LOWER]);
    dJointSetSliderAxis(j[JOINT_FORK_SLIDE], steer_axis[0], steer_axis[1], steer_axis[2]);
    dJointSetSliderParam(j[JOINT_FORK_SLIDE], dParamLoStop, -info->fork_travel);
    dJointSetSliderParam(j[JOINT_FORK_SLIDE], dParamHiStop, top_out_stop);
    dJointSetSliderParam(j[JOINT_FORK_SLIDE], dParamBounce, 0);

    j[JOINT_SWINGARM] = dJointCreateHinge(bike_world, 0);
    dJointAttach(j[JOINT_SWINGARM], b[BODY_SWINGARM], b[BODY_FRAME]);
    const float* pv = info->swingarm_pivot;
    dJointSetHingeAnchor(j[JOINT_SWINGARM], pv[0], pv[1], pv[2]);
    dJointSetHingeAxis(j[JOINT_SWINGARM], 1, 0, 0);
    dJointSetHingeParam(j[JOINT_SWINGARM], dParamBounce, 0);
    dJointSetHingeParam(j[JOINT_SWINGARM], dParamLoStop, -info->rear_linkage[LINK_TRAVEL]);
    dJointSetHingeParam(j[JOINT_SWINGARM], dParamHiStop, top_out_stop);

    // The rider mount's anchor lies 50 ft ahead, so turning about its lateral
    // axis moves the rider almost straight up and down; its suspension along
    // axis 1 (up and back) is the rider's second, damped freedom.
    j[JOINT_RIDER_MOUNT] = dJointCreateHinge2(bike_world, 0);
    dJointAttach(j[JOINT_RIDER_MOUNT], b[BODY_RIDER], b[BODY_FRAME]);
    dJointSetHinge2Anchor(j[JOINT_RIDER_MOUNT], 0, info->rider_position[1], -50);
    static const dReal axis1[3] = {0, 1, 1}, axis2[3] = {1, 0, 0};
    dJointSetHinge2Axes(j[JOINT_RIDER_MOUNT], axis1, axis2);
    dJointSetHinge2Param(j[JOINT_RIDER_MOUNT], dParamLoStop, 0);
    dJointSetHinge2Param(j[JOINT_RIDER_MOUNT], dParamHiStop, 0);

    for (int i = 0; i < JOINT_COUNT; i++) dJointSetFeedback(j[i], &bike->feedback[i]);
}

void set_bike_rider_mass_distribution(Bike* bike, float share) {
    if (share < 0.33f) share = 0.33f;
    if (share > 0.5f) share = 0.5f;
    bike->setup.rider_mass_distribution = share;
    set_rider_masses(bike, share);
    dMass m;
    bike->total_mass = 0;
    for (int i = 0; i < BODY_COUNT; i++) {
        dBodyGetMass(bike->bodies[i], &m);
        bike->total_mass += (float)m.mass;
    }
}

// Moment of inertia of everything that turns with the bars (front wheel,
// both fork bodies) about the steering axis, in the built pose.
float steering_inertia(const Bike* bike) {
    const BikeInfo* info = bike->info;
    const float* up = info->fork_upper_position;
    const float* lo = info->fork_lower_position;
    dReal a[3] = {up[0] - lo[0], up[1] - lo[1], up[2] - lo[2]};
    dReal al = sqrt(dot3(a, a));
    if (!(al > 0)) return 0;
    for (int k = 0; k < 3; k++) a[k] /= al;
    static const int turning[3] = {BODY_FRONT_WHEEL, BODY_FORK_UPPER, BODY_FORK_LOWER};
    dReal total = 0;
    for (int body : turning) {
        dMass m;
        dBodyGetMass(bike->bodies[body], &m);
        dReal own = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) own += a[i] * m.I[i * 4 + j] * a[j];
        const float* p = body_position(info, body);
        dReal r[3] = {p[0] - up[0], p[1] - up[1], p[2] - up[2]};
        dReal ra = dot3(r, a);
        total += own + m.mass * (dot3(r, r) - ra * ra);
    }
    return (float)total;
}

Bike* create_bike(int slot, const char* model_name) {
    if (slot < 0 || slot >= RIDER_SLOTS || !bike_world) return nullptr;
    destroy_bike(slot);
    Bike* bike = &bikes[slot];
    memset(bike, 0, sizeof *bike);
    bike->slot = slot;
    bike->model = resolve_bike_model(model_name);
    bike->info = bike_model(bike->model);
    const BikeInfo* info = bike->info;

    for (int i = 0; i < BODY_COUNT; i++)
        copy_shape(&bike->shapes[i], load_bike_shape(info->files[body_shape_file[i]]));

    for (int i = 0; i < BODY_COUNT; i++) bike->bodies[i] = dBodyCreate(bike_world);
    dBodySetFiniteRotationMode(bike->bodies[BODY_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(bike->bodies[BODY_REAR_WHEEL], 1);
    reset_bike_bodies(bike);
    set_masses(bike);
    create_joints(bike);

    const WheelSpec* spec[2] = {&info->front_wheel, &info->rear_wheel};
    for (int w = 0; w < 2; w++) {
        WheelContact* c = &bike->contact[w];
        c->wheel = bike->bodies[w == 0 ? BODY_FRONT_WHEEL : BODY_REAR_WHEEL];
        c->grip = 1;
        c->ring_radius = spec[w]->ring_radius;
        c->tyre_radius = spec[w]->tyre_radius;
        c->normal[1] = 1;
    }

    reset_tyre_strokes(slot);  // no stroke runs on from the slot's previous bike
    // The rider's mass is split a third on the rider body until a setup
    // moves it; the rest of the factory setup is the catalogue's.
    bike->setup.rider_mass_distribution = 1.0f / 3;
    bike_factory_setup(bike);
    dMass m;
    for (int i = 0; i < BODY_COUNT; i++) {
        dBodyGetMass(bike->bodies[i], &m);
        bike->total_mass += (float)m.mass;
    }
    bike->steer_inertia = steering_inertia(bike);
    bike->in_use = true;
    bike->local = true;
    bike->presence = 1;
    reset_bike_state(bike);
    return bike;
}

void destroy_bike(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS) return;
    Bike* bike = &bikes[slot];
    if (!bike->in_use) return;
    // Contact joints of this tic may still refer to the bodies.
    if (bike_contacts) dJointGroupEmpty(bike_contacts);
    for (int i = 0; i < JOINT_COUNT; i++) dJointDestroy(bike->joints[i]);
    for (int i = 0; i < BODY_COUNT; i++) dBodyDestroy(bike->bodies[i]);
    for (int i = 0; i < BODY_COUNT; i++) qz_free(bike->shapes[i].spheres);
    qz_free(bike->autopilot);
    memset(bike, 0, sizeof *bike);
}

void destroy_all_bikes() {
    for (int i = 0; i < RIDER_SLOTS; i++) destroy_bike(i);
}

void reset_bike_state(Bike* bike) {
    memset(bike->feedback, 0, sizeof bike->feedback);
    for (int w = 0; w < 2; w++) {
        memset(&bike->contact[w].feedback, 0, sizeof bike->contact[w].feedback);
        bike->contact[w].depth = 0;
    }
    engine_reset(&bike->engine);
    // A rider still off the bike is put back on first, or the mount would
    // be rebuilt around the crashed pose.
    if (bike->crash_timer > 0 || !dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0))
        reattach_rider(bike);
    bike->crash_timer = 0;
    bike->crash_count = 0;
    bike->takeoff_tic = 0;
    bike->landing_tic = 0;
    memset(bike->rider_velocity, 0, sizeof bike->rider_velocity);
    bike->grace = 0;
    bike->land_damping = 1;
    bike->steer_saturation = 0;
    bike->foot_down = 0;
    memset(bike->feet, 0, sizeof bike->feet);
    bike->realigned = false;
    bike->realign_gate = -1;
    bike->lean_motor = nullptr;
    bike->upset = 0;
    bike->last_bike_contact_tic = -1;
    bike->refresh_tic = -1;
    bike->reach_tic = -1;
}

void orient_bike(Bike* bike, const dReal axis[3], dReal angle) {
    dMatrix3 r;
    dRFromAxisAndAngle(r, axis[0], axis[1], axis[2], angle);
    for (int i = 0; i < BODY_COUNT; i++) {
        const dReal* p = dBodyGetPosition(bike->bodies[i]);
        dVector3 q;
        dMultiply0_331(q, r, p);
        dBodySetRotation(bike->bodies[i], r);
        dBodySetPosition(bike->bodies[i], q[0], q[1], q[2]);
    }
}

void translate_bike(Bike* bike, dReal dx, dReal dy, dReal dz) {
    for (int i = 0; i < BODY_COUNT; i++) {
        const dReal* p = dBodyGetPosition(bike->bodies[i]);
        dBodySetPosition(bike->bodies[i], p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

float start_heading(float dx, float dz) { return atan2f(-dx, -dz); }

// The height sample of the grid cell holding (x, z).
static float cell_sample_height(float x, float z) {
    const Heightfield* hf = heightfield;
    if (!hf || !hf->heights) return 0;
    int i = (int)floorf(x * hf->inv_cell), j = (int)floorf(z * hf->inv_cell);
    if (i < 0) i = 0;
    if (j < 0) j = 0;
    if (i > hf->size - 1) i = hf->size - 1;
    if (j > hf->size - 1) j = hf->size - 1;
    return hf->heights[j * hf->size + i];
}

void place_bike(Bike* bike, float x, float z, float heading) {
    static const dReal up[3] = {0, 1, 0};
    float y = cell_sample_height(x, z);
    // 4000 steps is 1000 ft: far above anything a track holds.
    for (int tries = 0; tries < 4000; tries++) {
        reset_bike_state(bike);
        reset_bike_bodies(bike);
        orient_bike(bike, up, heading);
        translate_bike(bike, x, y, z);
        bool touched = bike_contact_pass(bike);
        dJointGroupEmpty(bike_contacts);
        if (!touched) break;
        y += 0.25f;
    }
    // The probing passes may have pushed the wheels or flagged an upset.
    reset_bike_state(bike);
    for (int i = 0; i < BODY_COUNT; i++) {
        dBodySetForce(bike->bodies[i], 0, 0, 0);
        dBodySetTorque(bike->bodies[i], 0, 0, 0);
    }
}

// --- tyre against terrain ---------------------------------------------------

// Closest point of triangle (a, b, c) to p.
static void closest_on_triangle(dReal* out, const dReal* p, const dReal* a, const dReal* b,
                                const dReal* c) {
    dReal ab[3], ac[3], ap[3];
    sub3(ab, b, a);
    sub3(ac, c, a);
    sub3(ap, p, a);
    dReal d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        memcpy(out, a, 3 * sizeof(dReal));
        return;
    }
    dReal bp[3];
    sub3(bp, p, b);
    dReal d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        memcpy(out, b, 3 * sizeof(dReal));
        return;
    }
    dReal vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        dReal v = d1 / (d1 - d3);
        for (int k = 0; k < 3; k++) out[k] = a[k] + v * ab[k];
        return;
    }
    dReal cp[3];
    sub3(cp, p, c);
    dReal d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        memcpy(out, c, 3 * sizeof(dReal));
        return;
    }
    dReal vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        dReal w = d2 / (d2 - d6);
        for (int k = 0; k < 3; k++) out[k] = a[k] + w * ac[k];
        return;
    }
    dReal va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        dReal w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int k = 0; k < 3; k++) out[k] = b[k] + w * (c[k] - b[k]);
        return;
    }
    dReal denom = 1 / (va + vb + vc);
    dReal v = vb * denom, w = vc * denom;
    for (int k = 0; k < 3; k++) out[k] = a[k] + ab[k] * v + ac[k] * w;
}

// Point of the tyre's core circle nearest to p (any point when p is on the
// axle line).
static void closest_on_circle(dReal* out, const dReal* p, const dReal* centre,
                              const dReal* axis, dReal R, const dReal* fallback) {
    dReal v[3];
    sub3(v, p, centre);
    dReal along = dot3(v, axis);
    for (int k = 0; k < 3; k++) v[k] -= along * axis[k];
    dReal len = sqrt(dot3(v, v));
    if (len < 1e-9) {
        memcpy(v, fallback, 3 * sizeof(dReal));
        len = 1;
    }
    for (int k = 0; k < 3; k++) out[k] = centre[k] + v[k] * (R / len);
}

struct TorusHit {
    dReal depth;
    dReal point[3];
    dReal normal[3];
};

// Penetration of the torus into one triangle, kept when deeper than the best.
static void torus_triangle(const dReal* centre, const dReal* axis, dReal R, dReal r,
                           const dReal* a, const dReal* b, const dReal* c, TorusHit* best) {
    dReal e1[3], e2[3], n[3];
    sub3(e1, b, a);
    sub3(e2, c, a);
    cross3(n, e1, e2);
    if (n[1] < 0) {
        n[0] = -n[0];
        n[1] = -n[1];
        n[2] = -n[2];
    }
    dReal nl = sqrt(dot3(n, n));
    if (nl <= 0) return;
    for (int k = 0; k < 3; k++) n[k] /= nl;
    // The core point lowest against the plane; a torus wholly above the
    // plane cannot touch the triangle.
    dReal down[3] = {-n[0], -n[1], -n[2]};
    dReal perp[3];
    dReal an = dot3(axis, n);
    for (int k = 0; k < 3; k++) perp[k] = down[k] + an * axis[k];
    dReal pl = sqrt(dot3(perp, perp));
    dReal core[3];
    if (pl > 1e-9) {
        for (int k = 0; k < 3; k++) core[k] = centre[k] + perp[k] * (R / pl);
    } else {
        memcpy(core, centre, sizeof core);
    }
    dReal rel[3];
    sub3(rel, core, a);
    dReal plane = dot3(rel, n);
    // No point of the core lies nearer the plane than `plane`, so the depth
    // here is at most r - plane: nothing to find above r, nor anything
    // deeper than a contact already found.
    if (plane >= r || r - plane <= best->depth) return;
    dReal t[3], depth;
    closest_on_triangle(t, core, a, b, c);
    dReal d[3];
    sub3(d, core, t);
    if (plane < 0 && fabs(dot3(d, d) - plane * plane) < 1e-9) {
        // The core dips below the triangle right above it: the depth is
        // measured along the normal.
        depth = r - plane;
    } else {
        // Otherwise the tyre can only reach over an edge or corner: refine
        // to the nearest core and triangle points.  A core below the plane
        // beside the triangle belongs to a neighbouring triangle.
        for (int pass = 0; pass < 2; pass++) {
            closest_on_circle(core, t, centre, axis, R, perp);
            closest_on_triangle(t, core, a, b, c);
        }
        sub3(rel, core, a);
        if (dot3(rel, n) < 0) return;
        sub3(d, core, t);
        depth = r - sqrt(dot3(d, d));
    }
    if (depth <= best->depth) return;
    best->depth = depth;
    memcpy(best->point, t, sizeof best->point);
    memcpy(best->normal, n, sizeof best->normal);
}

// Corner (i, j) of the grid, with heights clamped to the edge samples.
static inline void grid_point(const Heightfield* hf, int i, int j, dReal* out) {
    int ci = i < 0 ? 0 : (i >= hf->size ? hf->size - 1 : i);
    int cj = j < 0 ? 0 : (j >= hf->size ? hf->size - 1 : j);
    out[0] = i * hf->cell;
    out[1] = hf->heights[cj * hf->size + ci];
    out[2] = j * hf->cell;
}

// Index k of the outward order c, c - 1, c + 1, c - 2, c + 2 ...
static inline int outward(int c, int k) { return (k & 1) ? c - (k + 1) / 2 : c + k / 2; }

float torus_terrain_depth(const dReal centre[3], const dReal axis_in[3], float R, float r,
                          dReal point[3], dReal normal[3]) {
    dReal axis[3] = {axis_in[0], axis_in[1], axis_in[2]};
    dReal al = sqrt(dot3(axis, axis));
    if (!(al > 0)) return 0;
    for (int k = 0; k < 3; k++) axis[k] /= al;
    TorusHit best;
    best.depth = 0;
    const Heightfield* hf = heightfield;
    if (!hf || !hf->heights) {
        // No track: flat ground at height 0.
        dReal a[3] = {centre[0] - 1000, 0, centre[2] - 1000};
        dReal b[3] = {centre[0] + 1000, 0, centre[2] - 1000};
        dReal c[3] = {centre[0], 0, centre[2] + 1000};
        torus_triangle(centre, axis, R, r, a, b, c, &best);
    } else {
        // The cells of the square of half-side R + r around the centre, cut
        // to the tyre's own extent along x and z (an upright wheel is only
        // 2r wide across its axle): the others cannot hold its deepest point.
        dReal hx = R * sqrt(fmax(0.0, 1 - axis[0] * axis[0])) + r;
        dReal hz = R * sqrt(fmax(0.0, 1 - axis[2] * axis[2])) + r;
        int i0 = (int)floor((centre[0] - hx) * hf->inv_cell);
        int i1 = (int)floor((centre[0] + hx) * hf->inv_cell);
        int j0 = (int)floor((centre[2] - hz) * hf->inv_cell);
        int j1 = (int)floor((centre[2] + hz) * hf->inv_cell);
        int ci = (int)floor(centre[0] * hf->inv_cell), cj = (int)floor(centre[2] * hf->inv_cell);
        int ni = i1 - i0 + 1, nj = j1 - j0 + 1;
        // The tyre's lowest point: a cell whose corners all lie below it
        // (with a margin far above rounding) holds nothing the tyre reaches.
        dReal low = centre[1] - R * sqrt(fmax(0.0, 1 - axis[1] * axis[1])) - r - 1e-4;
        // Rows and columns from the centre outward; out-of-range indices
        // of the outward order are skipped.
        for (int kj = 0, seen_j = 0; seen_j < nj && kj < 2 * nj + 2; kj++) {
            int j = outward(cj, kj);
            if (j < j0 || j > j1) continue;
            seen_j++;
            for (int ki = 0, seen_i = 0; seen_i < ni && ki < 2 * ni + 2; ki++) {
                int i = outward(ci, ki);
                if (i < i0 || i > i1) continue;
                seen_i++;
                dReal p00[3], p10[3], p01[3], p11[3];
                grid_point(hf, i, j, p00);
                grid_point(hf, i + 1, j, p10);
                grid_point(hf, i, j + 1, p01);
                grid_point(hf, i + 1, j + 1, p11);
                if (p00[1] < low && p10[1] < low && p01[1] < low && p11[1] < low) continue;
                if (((i + j) & 1) == 0) {
                    torus_triangle(centre, axis, R, r, p00, p10, p11, &best);
                    torus_triangle(centre, axis, R, r, p00, p01, p11, &best);
                } else {
                    torus_triangle(centre, axis, R, r, p00, p10, p01, &best);
                    torus_triangle(centre, axis, R, r, p10, p01, p11, &best);
                }
            }
        }
    }
    if (best.depth <= 0) return 0;
    memcpy(point, best.point, 3 * sizeof(dReal));
    memcpy(normal, best.normal, 3 * sizeof(dReal));
    return (float)best.depth;
}

// Fills one WheelContact from the terrain; returns whether the tyre touches.
static bool find_wheel_contact(WheelContact* c) {
    const dReal* pos = dBodyGetPosition(c->wheel);
    const dReal* rot = dBodyGetRotation(c->wheel);
    dReal axis[3] = {rot[0], rot[4], rot[8]};
    dReal point[3], normal[3];
    float depth = torus_terrain_depth(pos, axis, c->ring_radius, c->tyre_radius, point, normal);
    if (depth <= 0) {
        c->depth = 0;
        return false;
    }
    c->depth = depth;
    for (int k = 0; k < 3; k++) {
        c->point[k] = point[k];
        c->normal[k] = normal[k];
    }
    dBodyGetPointVel(c->wheel, point[0], point[1], point[2], c->velocity);
    c->tile = tile_at((float)point[0], (float)point[2]);
    return true;
}

// --- contact pass ------------------------------------------------------------

static void soft_contact(dContact* c, dReal k, dReal damping) {
    dReal cfm = 1 / (dt * k + damping);
    c->surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
    c->surface.soft_cfm = cfm;
    c->surface.soft_erp = dt * k * cfm;
}

// Highest ground over the square [x0, x1] x [z0, z1]: the ground is flat
// triangles between samples, so the samples around the square bound it.
static float max_ground_height(dReal x0, dReal z0, dReal x1, dReal z1) {
    const Heightfield* hf = heightfield;
    if (!hf || !hf->heights) return 0;
    int last = hf->size - 1;
    int i0 = (int)floor(x0 * hf->inv_cell), i1 = (int)floor(x1 * hf->inv_cell) + 1;
    int j0 = (int)floor(z0 * hf->inv_cell), j1 = (int)floor(z1 * hf->inv_cell) + 1;
    i0 = i0 < 0 ? 0 : (i0 > last ? last : i0);
    i1 = i1 < 0 ? 0 : (i1 > last ? last : i1);
    j0 = j0 < 0 ? 0 : (j0 > last ? last : j0);
    j1 = j1 < 0 ? 0 : (j1 > last ? last : j1);
    float top = -INFINITY;
    for (int j = j0; j <= j1; j++) {
        const float* row = hf->heights + (size_t)j * hf->size;
        for (int i = i0; i <= i1; i++)
            if (row[i] > top) top = row[i];
    }
    return top;
}

// Sphere contacts of one body against the terrain; returns whether any
// sphere touched.
static bool shape_terrain_contacts(Bike* bike, int body) {
    const BikeShape* shape = &bike->shapes[body];
    if (shape->count <= 0) return false;
    dBodyID b = bike->bodies[body];
    // Most of the time the whole shape is well above the ground.
    const dReal* c = dBodyGetPosition(b);
    dReal bound = shape->bound;
    if (c[1] - bound > max_ground_height(c[0] - bound, c[2] - bound, c[0] + bound, c[2] + bound))
        return false;
    bool touched = false;
    for (int s = 0; s < shape->count; s++) {
        const ShapeSphere* sp = &shape->spheres[s];
        dVector3 w;
        dBodyGetRelPointPos(b, sp->centre[0], sp->centre[1], sp->centre[2], w);
        // The ground under the centre as a plane: height and normal there.
        float nf[3];
        float h = height_normal_at((float)w[0], (float)w[2], nf);
        dReal n[3] = {nf[0], nf[1], nf[2]};
        dReal nl = sqrt(dot3(n, n));
        if (!(nl > 0)) continue;
        for (int k = 0; k < 3; k++) n[k] /= nl;
        dReal dist = (w[1] - h) * n[1];
        dReal depth = sp->radius - dist;
        if (depth <= 0) continue;
        dContact c;
        memset(&c, 0, sizeof c);
        soft_contact(&c, ground_stiffness, ground_damping);
        c.surface.mu = sp->friction;
        for (int k = 0; k < 3; k++) {
            c.geom.pos[k] = w[k] - n[k] * dist;
            c.geom.normal[k] = n[k];
        }
        c.geom.depth = depth;
        dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
        dJointAttach(j, b, 0);
        touched = true;
    }
    return touched;
}

bool bike_contact_pass(Bike* bike) {
    if (!bike->in_use || bike->presence <= 0.25f) return false;
    float grip = 1;
    if (bike->setup.arcade) {
        float lean = 4 * fabsf(bike_frame_roll(bike)) / (float)pi;
        grip = 1 - 0.375f * (lean < 1 ? lean : 1);
    }
    bool any = false;
    for (int w = 0; w < 2; w++) {
        WheelContact* c = &bike->contact[w];
        c->grip = grip;
        if (find_wheel_contact(c)) {
            tyre_contact(bike_world, bike_contacts, c, grip);
            any = true;
        }
    }
    static const int shaped[5] = {BODY_FRAME, BODY_FORK_UPPER, BODY_FORK_LOWER, BODY_SWINGARM,
                                  BODY_RIDER};
    bool upset = false, rider_hit = false;
    for (int i = 0; i < 5; i++) {
        if (!shape_terrain_contacts(bike, shaped[i])) continue;
        any = true;
        if (shaped[i] != BODY_FRAME) upset = true;
        if (shaped[i] == BODY_RIDER) rider_hit = true;
    }
    if (rider_hit && !rider_down(bike)) {
        dBodyID rider = bike->bodies[BODY_RIDER];
        const dReal* rot = dBodyGetRotation(rider);
        const dReal* v = dBodyGetLinearVel(rider);
        if (rot[5] < 0 && dot3(v, v) > 25) throw_rider(bike);
    }
    if (upset && bike->upset == 0) bike->upset = 1;
    return any;
}

void refresh_bike_contacts(Bike* bike) {
    if (!bike->in_use || bike->local || bike->refresh_tic == race.tic) return;
    bike->refresh_tic = race.tic;
    for (int w = 0; w < 2; w++) find_wheel_contact(&bike->contact[w]);
}

// --- bike against bike ----------------------------------------------------------

static const int all_bodies[BODY_COUNT] = {BODY_FRONT_WHEEL, BODY_REAR_WHEEL, BODY_FRAME,
                                           BODY_FORK_UPPER,  BODY_FORK_LOWER, BODY_SWINGARM,
                                           BODY_RIDER};

static const dVector3* world_sphere_centres(SphereCentres* c, dBodyID body, const BikeShape* shape) {
    if (shape->count > c->room) {
        c->room = shape->count;
        c->at = (dVector3*)qz_realloc(c->at, sizeof(dVector3) * (size_t)shape->count);
    }
    for (int k = 0; k < shape->count; k++) {
        const ShapeSphere* s = &shape->spheres[k];
        dBodyGetRelPointPos(body, s->centre[0], s->centre[1], s->centre[2], c->at[k]);
    }
    return c->at;
}

// The contact of two overlapping spheres whose centres lie dist apart along
// the unit normal n (pointing from the second to the first): its depth, the
// softer stiffness and damping and the lower friction of the two (the
// stiffness held to the pair force cap), and the point half way into the
// overlap.
struct SphereContact {
    dReal depth, k, c, mu;
    dReal pos[3];
};
static SphereContact sphere_contact(const ShapeSphere* s1, const ShapeSphere* s2, const dReal c2[3], const dReal n[3],
                                    dReal dist) {
    SphereContact t;
    t.depth = s1->radius + s2->radius - dist;
    t.k = s1->stiffness < s2->stiffness ? s1->stiffness : s2->stiffness;
    t.c = s1->damping < s2->damping ? s1->damping : s2->damping;
    t.mu = s1->friction < s2->friction ? s1->friction : s2->friction;
    if (t.k * t.depth > max_pair_force) t.k = max_pair_force / t.depth;
    for (int q = 0; q < 3; q++) t.pos[q] = c2[q] + n[q] * (s2->radius - t.depth / 2);
    return t;
}

// A soft contact joint between two touching spheres of bodies a and b (b 0:
// the static world), with stiffness k, damping c and friction mu.
static void sphere_joint(dBodyID a, dBodyID b, dReal k, dReal damping, dReal mu, const dReal pos[3],
                         const dReal n[3], dReal depth) {
    dReal denom = damping + k * dt;
    if (!(denom > 0)) return;
    dContact c;
    memset(&c, 0, sizeof c);
    c.surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
    c.surface.mu = mu;
    c.surface.soft_cfm = 1 / denom;
    c.surface.soft_erp = k * dt * c.surface.soft_cfm;
    for (int q = 0; q < 3; q++) {
        c.geom.pos[q] = pos[q];
        c.geom.normal[q] = n[q];
    }
    c.geom.depth = depth;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
    dJointAttach(j, a, b);
}

unsigned long long bike_shapes_contact(Bike* a, Bike* b, int mode, const int* bodies_a,
                                       int count_a, const int* bodies_b, int count_b) {
    unsigned long long mask = 0;
    for (int ia = 0; ia < count_a; ia++) {
        int ba = bodies_a[ia];
        const BikeShape* sa = &a->shapes[ba];
        if (sa->count <= 0) continue;
        dBodyID body_a = a->bodies[ba];
        const dReal* pa = dBodyGetPosition(body_a);
        const dVector3* at_a = nullptr;
        for (int ib = 0; ib < count_b; ib++) {
            int bb = bodies_b[ib];
            const BikeShape* sb = &b->shapes[bb];
            if (sb->count <= 0) continue;
            dBodyID body_b = b->bodies[bb];
            if (body_a == body_b) continue;
            const dReal* pb = dBodyGetPosition(body_b);
            dReal d[3];
            sub3(d, pa, pb);
            dReal reach = sa->bound + sb->bound;
            if (dot3(d, d) >= reach * reach) continue;
            if (!at_a) at_a = world_sphere_centres(&centres_a, body_a, sa);
            const dVector3* at_b = nullptr;
            for (int i = 0; i < sa->count; i++) {
                const ShapeSphere* s1 = &sa->spheres[i];
                const dReal* c1 = at_a[i];
                // A sphere beyond the other body's bound (with a margin far
                // above rounding) can touch none of its spheres.
                dReal e[3];
                sub3(e, c1, pb);
                dReal clear = s1->radius + sb->bound + 1.0 / 1024;
                if (dot3(e, e) > clear * clear) continue;
                if (!at_b) at_b = world_sphere_centres(&centres_b, body_b, sb);
                for (int k = 0; k < sb->count; k++) {
                    const ShapeSphere* s2 = &sb->spheres[k];
                    const dReal* c2 = at_b[k];
                    dReal n[3];
                    sub3(n, c1, c2);
                    dReal rsum = s1->radius + s2->radius;
                    dReal d2 = dot3(n, n);
                    if (d2 >= rsum * rsum) continue;
                    mask |= 1ull << (ba * BODY_COUNT + bb);
                    dReal rmin = s1->radius < s2->radius ? s1->radius : s2->radius;
                    // Centres that nearly coincide give no normal to push along.
                    if (d2 < 1.0 / 256 && d2 < rmin * rmin / 256) continue;
                    dReal dist = sqrt(d2);
                    if (!(dist > 0)) continue;
                    for (int q = 0; q < 3; q++) n[q] /= dist;
                    SphereContact t = sphere_contact(s1, s2, c2, n, dist);
                    const dReal* pos = t.pos;
                    if (mode == BIKE_CONTACT_JOINT) {
                        sphere_joint(body_a, body_b, t.k, t.c, t.mu, pos, n, t.depth);
                    } else {
                        dVector3 va, vb;
                        dBodyGetPointVel(body_a, pos[0], pos[1], pos[2], va);
                        dBodyGetPointVel(body_b, pos[0], pos[1], pos[2], vb);
                        dReal rel[3];
                        sub3(rel, vb, va);
                        dReal f = t.k * t.depth + t.c * dot3(rel, n);
                        if (f > max_penalty_force) f = max_penalty_force;
                        if (f < -max_penalty_force) f = -max_penalty_force;
                        if (dBodyIsEnabled(body_a))
                            dBodyAddForceAtPos(body_a, f * n[0], f * n[1], f * n[2], pos[0],
                                               pos[1], pos[2]);
                        if (dBodyIsEnabled(body_b))
                            dBodyAddForceAtPos(body_b, -f * n[0], -f * n[1], -f * n[2], pos[0],
                                               pos[1], pos[2]);
                    }
                }
            }
        }
    }
    return mask;
}

// Radius around the frame centre that holds every shape of the bike, and that
// centre, measured once per tic (bodies only move in the step).  Every
// bike meets every other one each tic, so the reject below reads only these.
static void measure_reach(Bike* bike) {
    const dReal* f = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    dReal reach = 0;
    for (int i = 0; i < BODY_COUNT; i++) {
        if (bike->shapes[i].count <= 0) continue;
        const dReal* p = dBodyGetPosition(bike->bodies[i]);
        dReal d[3];
        sub3(d, p, f);
        dReal r = sqrt(dot3(d, d)) + bike->shapes[i].bound;
        if (r > reach) reach = r;
    }
    bike->reach = reach;
    for (int k = 0; k < 3; k++) bike->reach_centre[k] = f[k];
    bike->reach_tic = race.tic;
}

unsigned long long bike_pair_contact(Bike* a, Bike* b) {
    if (!a->in_use || !b->in_use || a == b) return 0;
    if (a->presence <= 0.25f || b->presence <= 0.25f) return 0;
    // Cheap reject: spheres around each frame holding all its shapes.
    if (a->reach_tic != race.tic) measure_reach(a);
    if (b->reach_tic != race.tic) measure_reach(b);
    dReal d[3];
    sub3(d, a->reach_centre, b->reach_centre);
    dReal reach = a->reach + b->reach;
    if (dot3(d, d) > reach * reach) return 0;
    int mode = (a->last_bike_contact_tic == race.tic || b->last_bike_contact_tic == race.tic)
                   ? BIKE_CONTACT_PENALTY
                   : BIKE_CONTACT_JOINT;
    unsigned long long mask =
        bike_shapes_contact(a, b, mode, all_bodies, BODY_COUNT, all_bodies, BODY_COUNT);
    if (mask) {
        a->last_bike_contact_tic = race.tic;
        b->last_bike_contact_tic = race.tic;
    }
    return mask;
}

// --- bike against a placed static shape (a solid statue) ----------------------------

unsigned bike_static_shape_contact(Bike* bike, const BikeShape* shape, const float position[3],
                                   const float rotation[9]) {
    if (!bike->in_use || bike->presence <= 0.25f || !shape || shape->count <= 0) return 0;
    unsigned mask = 0;
    dReal at[3] = {position[0], position[1], position[2]};
    for (int ia = 0; ia < BODY_COUNT; ia++) {
        int ba = all_bodies[ia];
        const BikeShape* sa = &bike->shapes[ba];
        if (sa->count <= 0) continue;
        dBodyID body = bike->bodies[ba];
        const dReal* pb = dBodyGetPosition(body);
        dReal d[3];
        sub3(d, pb, at);
        dReal reach = sa->bound + shape->bound;
        if (dot3(d, d) >= reach * reach) continue;
        const dVector3* centres = world_sphere_centres(&centres_a, body, sa);
        for (int k = 0; k < shape->count; k++) {
            const ShapeSphere* s2 = &shape->spheres[k];
            // The statue's sphere in the world: its axes are the rotation's columns.
            dReal c2[3];
            for (int r = 0; r < 3; r++)
                c2[r] = at[r] + rotation[r * 3 + 0] * s2->centre[0] + rotation[r * 3 + 1] * s2->centre[1] +
                        rotation[r * 3 + 2] * s2->centre[2];
            dReal e[3];
            sub3(e, c2, pb);
            dReal clear = s2->radius + sa->bound + 1.0 / 1024;
            if (dot3(e, e) > clear * clear) continue;
            for (int i = 0; i < sa->count; i++) {
                const ShapeSphere* s1 = &sa->spheres[i];
                dReal n[3];
                sub3(n, centres[i], c2);
                dReal rsum = s1->radius + s2->radius;
                dReal d2 = dot3(n, n);
                if (d2 >= rsum * rsum) continue;
                mask |= 1u << ba;
                dReal dist = sqrt(d2);
                if (!(dist > 1e-6)) continue;   // no direction to push along
                for (int q = 0; q < 3; q++) n[q] /= dist;
                SphereContact t = sphere_contact(s1, s2, c2, n, dist);
                sphere_joint(body, 0, t.k, t.c, t.mu, t.pos, n, t.depth);
            }
        }
    }
    return mask;
}

bool bike_mask_has_a(unsigned long long mask, int body) {
    return (mask >> (body * BODY_COUNT)) & ((1ull << BODY_COUNT) - 1);
}

bool bike_mask_has_b(unsigned long long mask, int body) {
    for (int i = 0; i < BODY_COUNT; i++)
        if (mask & (1ull << (i * BODY_COUNT + body))) return true;
    return false;
}

// --- erosion hand-over ----------------------------------------------------------------

// --- queries ---------------------------------------------------------------------

float bike_frame_roll(const Bike* bike) {
    dBodyID f = bike->bodies[BODY_FRAME];
    const dReal* p = dBodyGetPosition(f);
    dVector3 up, fwd;
    dBodyGetRelPointPos(f, 0, 1, 0, up);
    dBodyGetRelPointPos(f, 0, 0, -1, fwd);
    dReal hx = fwd[0] - p[0], hz = fwd[2] - p[2];
    dReal hl = sqrt(hx * hx + hz * hz);
    if (!(hl > 1e-9)) return 0;
    hx /= hl;
    hz /= hl;
    dReal c = (up[2] - p[2]) * hx - hz * (up[0] - p[0]);
    if (c > 1) c = 1;
    if (c < -1) c = -1;
    return (float)(acos(c) - pi / 2);
}

// --- the world and the slots, as the rest of the game sees them ----------------------

bool bike_world_ready() { return bike_world != nullptr; }

void clear_bike_contacts() {
    if (bike_contacts) dJointGroupEmpty(bike_contacts);
}

Bike* bike_in_slot(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS || !bikes[slot].in_use) return nullptr;
    return &bikes[slot];
}

int bike_slot(const Bike* bike) { return bike->slot; }
bool bike_in_use(const Bike* bike) { return bike->in_use; }
bool bike_is_local(const Bike* bike) { return bike->local; }
void set_bike_local(Bike* bike, bool local) { bike->local = local; }
const BikeInfo* bike_info(const Bike* bike) { return bike->info; }
const BikeControls* bike_controls(const Bike* bike) { return &bike->controls; }
int bike_last_contact_tic(const Bike* bike) { return bike->last_bike_contact_tic; }
int bike_gear(const Bike* bike) { return bike->engine.gear; }
float bike_engine_omega(const Bike* bike) { return bike->engine.omega; }

static void copy3d(double out[3], const dReal* in) {
    for (int i = 0; i < 3; i++) out[i] = in[i];
}

void bike_position(const Bike* bike, double out[3]) {
    copy3d(out, dBodyGetPosition(bike->bodies[BODY_FRAME]));
}

void bike_velocity(const Bike* bike, double out[3]) {
    copy3d(out, dBodyGetLinearVel(bike->bodies[BODY_FRAME]));
}

void bike_body_rotation(const Bike* bike, int body, double out[12]) {
    const dReal* r = dBodyGetRotation(bike->bodies[body]);
    for (int i = 0; i < 12; i++) out[i] = r[i];
}

void bike_rotation(const Bike* bike, double out[12]) { bike_body_rotation(bike, BODY_FRAME, out); }

float bike_heading(const Bike* bike) {
    // The bike faces its own -z axis.
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    return start_heading((float)-r[2], (float)-r[10]);
}

void bike_contact(const Bike* bike, int wheel, ContactView* out) {
    memset(out, 0, sizeof *out);
    if (wheel < 0 || wheel > 1) return;
    const WheelContact* wc = &bike->contact[wheel];
    copy3d(out->point, wc->point);
    copy3d(out->velocity, wc->velocity);
    copy3d(out->normal, wc->normal);
    out->depth = wc->depth;
    out->tile = wc->tile;
    out->grip = wc->grip;
    if (!wc->wheel) return;
    copy3d(out->wheel_velocity, dBodyGetLinearVel(wc->wheel));
    const dReal* rot = dBodyGetRotation(wc->wheel);
    out->wheel_axis[0] = rot[0];
    out->wheel_axis[1] = rot[4];
    out->wheel_axis[2] = rot[8];
}

// --- posing -------------------------------------------------------------------------

void bike_body_pose(const Bike* bike, int body, BodyPose* out) {
    dBodyID b = bike->bodies[body];
    copy3d(out->position, dBodyGetPosition(b));
    const dReal* q = dBodyGetQuaternion(b);
    for (int i = 0; i < 4; i++) out->quaternion[i] = q[i];
    copy3d(out->linear_velocity, dBodyGetLinearVel(b));
    copy3d(out->angular_velocity, dBodyGetAngularVel(b));
}

void set_bike_body_pose(Bike* bike, int body, const BodyPose* pose) {
    dBodyID b = bike->bodies[body];
    dBodySetPosition(b, pose->position[0], pose->position[1], pose->position[2]);
    dQuaternion q = {pose->quaternion[0], pose->quaternion[1], pose->quaternion[2], pose->quaternion[3]};
    dBodySetQuaternion(b, q);
    dBodySetLinearVel(b, pose->linear_velocity[0], pose->linear_velocity[1], pose->linear_velocity[2]);
    dBodySetAngularVel(b, pose->angular_velocity[0], pose->angular_velocity[1], pose->angular_velocity[2]);
}

double bike_body_mass(const Bike* bike, int body) {
    dMass m;
    dBodyGetMass(bike->bodies[body], &m);
    return m.mass;
}

void add_bike_body_force(Bike* bike, int body, const double force[3]) {
    dBodyAddForce(bike->bodies[body], force[0], force[1], force[2]);
}

int bike_crash_timer(const Bike* bike) { return bike->crash_timer; }

void set_bike_crash_timer(Bike* bike, int tics) {
    dJointID mount = bike->joints[JOINT_RIDER_MOUNT];
    if (tics > 0) {
        bike->crash_timer = tics;
        if (dJointGetBody(mount, 0)) dJointAttach(mount, 0, 0);
    } else if (bike->crash_timer > 0) {
        bike->crash_timer = 0;
        dJointAttach(mount, bike->bodies[BODY_RIDER], bike->bodies[BODY_FRAME]);
    }
}

void set_bike_engine(Bike* bike, int gear, float omega) {
    bike->engine.gear = engine_pick_gear(bike->info, gear);
    bike->engine.omega = omega;
}

float bike_foot_down(const Bike* bike) { return bike->foot_down; }
void set_bike_foot_down(Bike* bike, float down) { bike->foot_down = down; }

void bike_steering(const Bike* bike, double* angle, double* rate) {
    *angle = dJointGetHingeAngle(bike->joints[JOINT_STEERING]);
    *rate = dJointGetHingeAngleRate(bike->joints[JOINT_STEERING]);
}

int bike_crash_count(const Bike* bike) { return bike->crash_count; }
double bike_total_mass(const Bike* bike) { return bike->total_mass; }
void set_bike_auto_shift(Bike* bike, bool on) { bike->engine.auto_shift = on ? 1 : 0; }

void set_bike_lock_limits(Bike* bike, float full_speed, float restricted_speed, float restricted_lock) {
    bike->setup.full_lock_speed = full_speed;
    bike->setup.restricted_lock_speed = restricted_speed;
    bike->setup.restricted_lock = restricted_lock;
}
