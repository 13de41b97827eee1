// Suspension, tyres and brakes.  See bike/tyres.h.
#include "bike/tyres.h"
#include "bike/bike_internal.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/bikeinfo.h"
#include "core/vecmath.h"
#include "track/erosion.h"
#include "track/tiles.h"

// Step length used only by tyre_softness to turn a spring rate and a damping rate into ERP and CFM
// values.
static const float tyre_dt = 1.0f / 128.0f;

// This is a ring buffer of six channels, as filled by graph_values: fork compression fraction,
// fork speed, fork low-speed share, swingarm fraction, shock speed and shock low-speed share.
// SUSPENSION_GRAPH_SAMPLES must be a power of two, because every index is wrapped with a mask.
float suspension_graph[6][SUSPENSION_GRAPH_SAMPLES];
// Slot the next sample goes into. Because graph_push writes there and then advances, the slot at
// head is also the oldest sample still held.
int suspension_graph_head;

// Here i counts from the oldest sample. With i = 0 you get the oldest sample, and with i =
// SUSPENSION_GRAPH_SAMPLES - 1 you get the newest.
float suspension_graph_at(int value, int i) {
    return suspension_graph[value][(suspension_graph_head + i) & (SUSPENSION_GRAPH_SAMPLES - 1)];
}

// A NaN input passes through unchanged, because both comparisons are false. This is why
// linkage_eval tests for NaN after clamping.
static float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------------------
// Springs and dampers

float damper_force(const SuspensionUnit* u, float v) {
    // A negative v means compression, and the result is positive; rebound gives a negative result.
    // The low-speed term may push the total anywhere, but the total is held between 1/8 and 8
    // times the speed term. For example, v = -2 and cc = 10 give a = 20; lc = 5 gives 25, while lc
    // = -30 would be lifted to 2.5. At v = 0 the rebound branch clamps to [0, 0], so the force is
    // zero.
    if (v < 0.0f) {
        float a = -v * u->cc;
        return clampf(u->lc + a, a * 0.125f, a * 8.0f);
    }
    float b = v * u->cr;
    return -clampf(u->lr + b, b * 0.125f, b * 8.0f);
}

// Air trapped above the oil: the pressure rises adiabatically (exponent 1.4)
// as the fork compresses; 82.46 lbf scales it to a force.
float fork_air_spring(float air_length, float travel, float x) {
    // Here x is the compression. Extension gives no air force, and compression beyond the fork
    // travel is treated as full travel.
    if (x <= 0.0f) return 0.0f;
    if (x > travel) x = travel;
    float volume = air_length + travel;
    // With no air gap the last bit of travel would divide by zero: keep a
    // 1/1024 ft cushion.
    float left = volume - x;
    if (left < 1.0f / 1024.0f) left = 1.0f / 1024.0f;
    // For example, with air_length 0.3 and travel 0.3 at full compression, volume / left = 2, so
    // the force is (2^1.4 - 1) * 82.46, about 135.
    return (powf(volume / left, 1.4f) - 1.0f) * 82.4616928100586f;
}

float fork_force(const SuspensionUnit* u, float travel, float p, float v) {
    // Zero, negative or NaN travel gives no force.
    if (!(travel > 0.0f)) return 0.0f;
    // The slider position p is negative when compressed, so the spring force grows with
    // compression, offset by the preload u->p. The damper term is added to it.
    float f = (u->p - p) * u->k + damper_force(u, v);
    // The air spring acts only on the compressed side and receives the compression as a positive
    // number.
    if (p <= 0.0f) f += fork_air_spring(u->l, travel, -p);
    // Fade to nothing over the last 1/32 of travel before full extension, so
    // the top-out is not a hard push against the stop.
    float g = clampf(-32.0f * p / travel, 0.0f, 1.0f);
    return f * g;
}

// Cubic Hermite segment over [x0, x0+h]. It runs from y0 to y1 with slopes m and n per unit x, and
// returns the value and its derivative in x. At t = 0 it gives y0 with slope m; at t = 1 it gives
// y1 with slope n. The width h must not be zero.
static void hermite(float x, float x0, float h, float y0, float y1, float m, float n, float* s,
                    float* ds) {
    float t = (x - x0) / h;
    float mm = m * h, nn = n * h;
    float c2 = 3.0f * (y1 - y0) - 2.0f * mm - nn;
    float c3 = 2.0f * (y0 - y1) + mm + nn;
    *s = y0 + mm * t + c2 * t * t + c3 * t * t * t;
    *ds = (mm + 2.0f * c2 * t + 3.0f * c3 * t * t) / h;
}

// Maps the swingarm fraction x (0..1) to shock stroke. The curve starts at 0, passes through
// LINK_S1 at the knot and ends at LINK_S2. ds_dx is the stroke gained per unit of swingarm
// fraction, which shock_force uses as the leverage.
void linkage_eval(const float linkage[7], float x, float* s, float* ds_dx) {
    x = clampf(x, 0.0f, 1.0f);
    // NaN survives clampf, so it is caught here and treated as full extension.
    if (!(x == x)) x = 0.0f;
    float k = linkage[LINK_KNOT];
    // A knot at either end leaves one segment; a zero-length one is skipped.
    if (x <= k && k > 0.0f) {
        // Segment from 0 to the knot. This branch is also taken for any knot of 1 or more, since a
        // clamped x never exceeds 1.
        hermite(x, 0.0f, k, 0.0f, linkage[LINK_S1], linkage[LINK_M0], linkage[LINK_M1], s, ds_dx);
    } else if (k < 1.0f) {
        // Segment from the knot to 1. A knot of 0 or below sends every x here.
        hermite(x, k, 1.0f - k, linkage[LINK_S1], linkage[LINK_S2], linkage[LINK_M1],
                linkage[LINK_M2], s, ds_dx);
    } else {
        // Reached only when the knot is NaN, since every numeric knot is handled by one of the two
        // branches above. A single segment then spans the whole range.
        hermite(x, 0.0f, 1.0f, 0.0f, linkage[LINK_S1], linkage[LINK_M0], linkage[LINK_M1], s,
                ds_dx);
    }
}

// Here a is the swingarm hinge angle and r its rate. The shock force (spring on preload plus
// stroke, plus damper) is multiplied by the leverage ds, giving the torque at the pivot. The
// optional outputs report the shock speed and the swingarm fraction.
float shock_force(const SuspensionUnit* u, const float linkage[7], float a, float r,
                  float* shock_speed, float* swingarm_x) {
    float travel = linkage[LINK_TRAVEL];
    // With no linkage travel, the outputs are still written, as zeros, so callers never read stale
    // values.
    if (!(travel > 0.0f)) {
        if (shock_speed) *shock_speed = 0.0f;
        if (swingarm_x) *swingarm_x = 0.0f;
        return 0.0f;
    }
    float x = clampf(-a / travel, 0.0f, 1.0f);
    float s, ds;
    linkage_eval(linkage, x, &s, &ds);
    float v = r * ds;
    // Same 1/32 top-out fade as fork_force. For example, with a travel of 0.32 the full force is
    // reached at a = -0.01.
    float g = clampf(-32.0f * a / travel, 0.0f, 1.0f);
    if (shock_speed) *shock_speed = v;
    if (swingarm_x) *swingarm_x = x;
    return g * ds * ((u->p + s) * u->k + damper_force(u, v));
}

// High-speed damping multipliers are held to 0.25..4. Low-speed ones are held to -1..1, so a
// low-speed term can reduce damping. Spring, preload and oil level are fractions between each
// table's two ends; for example, spring rates {40, 60} at 0.5 give 50. A null air_length, as
// passed for the shock, leaves no air spring.
void suspension_unit_setup(SuspensionUnit* u, const float damping[4], const float spring_rate[2],
                           const float preload[2], const float air_length[2],
                           const SuspensionAdjust* adj) {
    float hc = clampf(adj->high_compression, 0.25f, 4.0f);
    float lc = clampf(adj->low_compression, -1.0f, 1.0f);
    float hr = clampf(adj->high_rebound, 0.25f, 4.0f);
    float lr = clampf(adj->low_rebound, -1.0f, 1.0f);
    float spring = clampf(adj->spring, 0.0f, 1.0f);
    float pre = clampf(adj->preload, 0.0f, 1.0f);
    float oil = clampf(adj->oil_level, 0.0f, 1.0f);
    u->cc = damping[DAMP_COMPRESSION] * hc;
    u->lc = damping[DAMP_SLOW_COMPRESSION] * lc;
    u->cr = damping[DAMP_REBOUND] * hr;
    u->lr = damping[DAMP_SLOW_REBOUND] * lr;
    u->k = spring_rate[0] + (spring_rate[1] - spring_rate[0]) * spring;
    u->p = preload[0] + (preload[1] - preload[0]) * pre;
    u->l = air_length ? air_length[0] + (air_length[1] - air_length[0]) * oil : 0.0f;
}

// ---------------------------------------------------------------------------
// Tyre surface

float tile_friction(const Tile* tile, float q) {
    // Friction is a piecewise-linear curve over the slip measure. The points end at the first key
    // at or above TILE_FRICTION_UNUSED.
    const FrictionPoint* pts = tile->friction;
    // Slip function 0 compares squared speeds; q is then already squared.
    bool squared = tile->slip_function != 1 && tile->slip_function != 2;
    int used = 0;
    while (used < TILE_CURVE_POINTS && pts[used].key < TILE_FRICTION_UNUSED) used++;
    // With no used points, the first record's value is still returned.
    if (used == 0) return pts[0].value;
    float k0 = squared ? pts[0].key * pts[0].key : pts[0].key;
    // Slip at or below the first key, or a NaN slip, gets the first value.
    if (!(q > k0)) return pts[0].value;
    // For example, keys 1 and 3 with values 0.8 and 1.2 under slip function 1 give 1.0 at q = 2.
    // Under squared slip the keys become 1 and 9, and q = 4 gives 0.8 + 0.4 * 3/8 = 0.95.
    for (int i = 1; i < used; i++) {
        float k1 = squared ? pts[i].key * pts[i].key : pts[i].key;
        if (q < k1) {
            float span = k1 - k0;
            float f = span > 0.0f ? (q - k0) / span : 1.0f;
            return pts[i - 1].value + (pts[i].value - pts[i - 1].value) * f;
        }
        k0 = k1;
    }
    // Slip past the last key holds the last value.
    return pts[used - 1].value;
}

// The points end at the first key of 0 or below. Each point's a and b are interpolated by speed
// and then blended by the penetration fraction f. For example, a = 10, b = 30 and f = 0.25 give
// 15.
float tile_roll_resistance(const Tile* tile, float speed, float f) {
    const RollResistPoint* pts = tile->roll_resist;
    int used = 0;
    while (used < TILE_CURVE_POINTS && pts[used].key > 0.0f) used++;
    float a, b;
    // No points, speed at or below the first key, or NaN speed all use the first point.
    if (used == 0 || !(speed > pts[0].key)) {
        a = pts[0].a;
        b = pts[0].b;
    } else {
        // Default for speeds past every key. It is overwritten when the loop finds a bracketing
        // pair.
        a = pts[used - 1].a;
        b = pts[used - 1].b;
        for (int i = 1; i < used; i++) {
            if (speed < pts[i].key) {
                float span = pts[i].key - pts[i - 1].key;
                float t = span > 0.0f ? (speed - pts[i - 1].key) / span : 1.0f;
                a = pts[i - 1].a + (pts[i].a - pts[i - 1].a) * t;
                b = pts[i - 1].b + (pts[i].b - pts[i - 1].b) * t;
                break;
            }
        }
    }
    return a + f * (b - a);
}

// This uses the ODE relation for step h: CFM = 1/(h*k + c) and ERP = h*k/(h*k + c). Stiffness and
// damping grow with the cube of the penetration fraction. At f = 0, k = 1000 and c = 200 give ERP
// ≈ 0.038 and CFM ≈ 0.0048. At f = 1, k = 25000 and c = 2500 give ERP ≈ 0.072 and CFM ≈ 0.00037.
void tyre_softness(float f, float* erp, float* cfm) {
    float f3 = f * f * f;
    float k = 24000.0f * f3 + 1000.0f;
    float c = 2300.0f * f3 + 200.0f;
    float m = 1.0f / (tyre_dt * k + c);
    *cfm = m;
    *erp = tyre_dt * k * m;
}


// The tile's slip function picks the measure: 1 gives the slip speed, 2 gives the projected speed
// computed below, and any other value gives the squared slip speed, matching tile_friction's
// squared keys.
float tyre_slip_measure(const Tile* tile, const WheelContact* wc) {
    const dReal* u = wc->velocity;
    double u2 = dot3(u, u);
    if (tile->slip_function == 1) return (float)sqrt(u2);
    if (tile->slip_function != 2) return (float)u2;
    double speed = sqrt(u2);
    // Below 1/16 ft/s the plain speed is returned, which also keeps the division at the projection
    // away from a near-zero speed.
    if (speed < 0.0625) return (float)speed;
    // The contact point's velocity without the wheel's spin about its axle:
    // a wheel spinning on the spot reads as gripping.
    dBodyID wheel = wc->wheel;
    const dReal* lin = dBodyGetLinearVel(wheel);
    const dReal* ang = dBodyGetAngularVel(wheel);
    const dReal* centre = dBodyGetPosition(wheel);
    dVector3 axle;
    dBodyVectorToWorld(wheel, 1, 0, 0, axle);
    double spin = dot3(ang, axle);
    // Angular velocity with its component about the axle removed.
    dVector3 w = {ang[0] - spin * axle[0], ang[1] - spin * axle[1], ang[2] - spin * axle[2], 0};
    dVector3 arm = {wc->point[0] - centre[0], wc->point[1] - centre[1], wc->point[2] - centre[2],
                    0};
    dVector3 pv;
    // Point velocity is the linear velocity plus the remaining rotation crossed with the arm from
    // the wheel centre.
    cross3(pv, w, arm);
    pv[0] += lin[0];
    pv[1] += lin[1];
    pv[2] += lin[2];
    // The projection onto the slip direction is clamped to ±speed, so this measure never exceeds
    // the plain slip speed.
    double along = dot3(pv, u) / speed;
    if (along > speed) along = speed;
    if (along < -speed) along = -speed;
    return (float)along;
}

// Stores tile_at's result in the contact as a side effect. The tile returned comes from surface_at
// and decides the friction and rolling resistance.
static const Tile* contact_tile(WheelContact* wc) {
    wc->tile = tile_at((float)wc->point[0], (float)wc->point[2]);
    return surface_at((float)wc->point[0], (float)wc->point[2]);
}

// Friction comes from the surface curve scaled by grip, and softness comes from the penetration
// depth. The contact joint ties the wheel to the static world. Rolling resistance is applied as a
// separate body force. The function always returns 1.
int tyre_contact(dWorldID world, dJointGroupID group, WheelContact* wc, float grip) {
    const Tile* tile = contact_tile(wc);
    float mu = tile_friction(tile, tyre_slip_measure(tile, wc)) * grip;
    // A negative or NaN friction becomes zero.
    if (!(mu >= 0.0f)) mu = 0.0f;

    // Penetration as a fraction of the tyre radius, held to 0..1. A tyre radius that is not
    // positive counts as fully pressed.
    float f = wc->tyre_radius > 0.0f ? wc->depth / wc->tyre_radius : 1.0f;
    f = clampf(f, 0.0f, 1.0f);
    float erp, cfm;
    tyre_softness(f, &erp, &cfm);

    dContact contact;
    memset(&contact, 0, sizeof(contact));
    contact.surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = mu;
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;

    // A zero-length normal falls back to straight up (+Y).
    dReal n[3] = {wc->normal[0], wc->normal[1], wc->normal[2]};
    double nl = sqrt(dot3(n, n));
    if (nl > 0.0) {
        n[0] /= nl;
        n[1] /= nl;
        n[2] /= nl;
    } else {
        n[0] = 0;
        n[1] = 1;
        n[2] = 0;
    }

    // Friction direction across the slip, or across the axle when the tyre
    // barely slips.
    dVector3 dir;
    cross3(dir, n, wc->velocity);
    double d2 = dot3(dir, dir);
    // A squared length below 1/1024 means the slip runs nearly along the normal, or is tiny.
    if (d2 < 1.0 / 1024.0) {
        dVector3 axle;
        dBodyVectorToWorld(wc->wheel, 1, 0, 0, axle);
        cross3(dir, n, axle);
        d2 = dot3(dir, dir);
    }
    // If both directions are degenerate, fdir1 stays unset and ODE chooses the friction directions
    // itself.
    if (d2 > 1e-12) {
        double l = sqrt(d2);
        contact.fdir1[0] = dir[0] / l;
        contact.fdir1[1] = dir[1] / l;
        contact.fdir1[2] = dir[2] / l;
        contact.surface.mode |= dContactFDir1;
    }

    contact.geom.pos[0] = wc->point[0];
    contact.geom.pos[1] = wc->point[1];
    contact.geom.pos[2] = wc->point[2];
    contact.geom.normal[0] = n[0];
    contact.geom.normal[1] = n[1];
    contact.geom.normal[2] = n[2];
    contact.geom.depth = wc->depth;

    // Feedback is recorded into wc->feedback, which erode_values later reads as the contact force.
    dJointID j = dJointCreateContact(world, group, &contact);
    dJointAttach(j, wc->wheel, 0);
    dJointSetFeedback(j, &wc->feedback);

    // Rolling resistance along the ground plane; below 1 ft/s it falls
    // linearly to nothing so a stopped wheel is not pushed about.
    const dReal* lin = dBodyGetLinearVel(wc->wheel);
    // Velocity with its component along the normal removed.
    double vn = dot3(lin, n);
    dVector3 w = {lin[0] - vn * n[0], lin[1] - vn * n[1], lin[2] - vn * n[2], 0};
    double ws = sqrt(dot3(w, w));
    float coeff = tile_roll_resistance(tile, (float)ws, f);
    // Normalised only above 1 ft/s. Below that the vector keeps its length, which gives the linear
    // fade.
    if (ws > 1.0) {
        w[0] /= ws;
        w[1] /= ws;
        w[2] /= ws;
    }
    // A non-finite coefficient or speed skips the force altogether.
    if (isfinite(coeff) && isfinite(ws))
        dBodyAddForce(wc->wheel, -coeff * w[0], -coeff * w[1], -coeff * w[2]);
    return 1;
}

// ---------------------------------------------------------------------------
// Brakes

float front_brake_torque(float lever, float max_torque, int antilock, int stoppie_prevention,
                         int front_touches, int rear_touches, float slip2) {
    // The lever is held to 0..1 and scaled by the maximum torque. Anti-lock releases the brake
    // while the front touches and the squared slip exceeds 4, that is above 2 ft/s. Stoppie
    // prevention releases it while the front touches and the rear is in the air.
    float t = clampf(lever, 0.0f, 1.0f) * max_torque;
    if (antilock && front_touches && slip2 > 4.0f) t = 0.0f;
    if (stoppie_prevention && front_touches && !rear_touches) t = 0.0f;
    return t;
}

float rear_brake_torque(float pedal, float max_torque, int antilock, int rear_touches,
                        float slip2) {
    // Same as the front brake without stoppie prevention; the release applies only while the rear
    // touches.
    float t = clampf(pedal, 0.0f, 1.0f) * max_torque;
    if (antilock && rear_touches && slip2 > 4.0f) t = 0.0f;
    return t;
}

static float contact_slip2(const WheelContact* wc) {
    return (float)dot3(wc->velocity, wc->velocity);
}

void brake_step(Bike* bike) {
    ChassisState* ch = &bike->chassis;
    const WheelContact* front = &bike->contact[0];
    const WheelContact* rear = &bike->contact[1];
    // A wheel counts as touching when its contact depth is positive.
    int ft = front->depth > 0.0f, rt = rear->depth > 0.0f;
    float tf = front_brake_torque(bike->controls.front_brake, ch->front_brake_torque,
                                  ch->front_antilock, ch->stoppie_prevention, ft, rt,
                                  contact_slip2(front));
    float tr = rear_brake_torque(bike->controls.rear_brake, ch->rear_brake_torque,
                                 ch->rear_antilock, rt, contact_slip2(rear));
    // Each axle hinge's motor aims at zero spin, with the brake torque as its maximum force. A
    // zero torque leaves the wheel free.
    dJointSetHingeParam(bike->joints[JOINT_FRONT_AXLE], dParamVel, 0);
    dJointSetHingeParam(bike->joints[JOINT_FRONT_AXLE], dParamFMax, tf);
    dJointSetHingeParam(bike->joints[JOINT_REAR_AXLE], dParamVel, 0);
    dJointSetHingeParam(bike->joints[JOINT_REAR_AXLE], dParamFMax, tr);
}

// ---------------------------------------------------------------------------
// Suspension over the bike

void suspension_factory_setup(Bike* bike) {
    // Factory adjusters, set positionally, so they follow SuspensionAdjust's field order. Brakes
    // are set to 250/250 with anti-lock on the front only, and stoppie prevention is on.
    const BikeInfo* info = bike->info;
    ChassisState* ch = &bike->chassis;
    SuspensionAdjust fork = {1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f};
    SuspensionAdjust shock = {2.0f, 0.0f, 2.0f, 1.0f, 0.5f, 0.5f, 0.0f};
    suspension_unit_setup(&ch->fork, info->fork_damping, info->fork_spring_rate,
                          info->fork_preload, info->fork_air_length, &fork);
    suspension_unit_setup(&ch->shock, info->shock_damping, info->shock_spring_rate,
                          info->shock_preload, nullptr, &shock);
    ch->front_brake_torque = 250.0f;
    ch->rear_brake_torque = 250.0f;
    ch->front_antilock = 1;
    ch->rear_antilock = 0;
    ch->stoppie_prevention = 1;
}

// A non-finite force becomes zero. The sign picks the motor's target velocity (100 or 0) and the
// magnitude sets its maximum force.
static void set_motor_hinge(dJointID j, float force) {
    if (!isfinite(force)) force = 0.0f;
    dJointSetHingeParam(j, dParamVel, force >= 0.0f ? 100.0 : 0.0);
    dJointSetHingeParam(j, dParamFMax, fabsf(force));
}

// Reads the fork slider and swingarm hinge, and computes both suspension forces. The readings and
// forces are cached in the chassis, where suspension_graph_record picks them up, and the results
// are applied through the joints' motors.
void suspension_step(Bike* bike) {
    const BikeInfo* info = bike->info;
    ChassisState* ch = &bike->chassis;

    dJointID slide = bike->joints[JOINT_FORK_SLIDE];
    float p = (float)dJointGetSliderPosition(slide);
    float v = (float)dJointGetSliderPositionRate(slide);
    float g = fork_force(&ch->fork, info->fork_travel, p, v);
    // A non-finite fork force is zeroed before it is cached. The shock force is cached as
    // computed, and only set_motor_hinge zeroes it.
    if (!isfinite(g)) g = 0.0f;
    ch->fork_position = p;
    ch->fork_speed = v;
    ch->fork_force = g;
    dJointSetSliderParam(slide, dParamVel, g >= 0.0f ? 100.0 : 0.0);
    dJointSetSliderParam(slide, dParamFMax, fabsf(g));

    dJointID pivot = bike->joints[JOINT_SWINGARM];
    float a = (float)dJointGetHingeAngle(pivot);
    float r = (float)dJointGetHingeAngleRate(pivot);
    // shock_force writes the shock speed and swingarm fraction straight into the chassis.
    float f = shock_force(&ch->shock, info->rear_linkage, a, r, &ch->shock_speed, &ch->swingarm_x);
    ch->shock_force = f;
    set_motor_hinge(pivot, f);
}

// Share of the damping from the low-speed term. For example, v = -1, cc = 10 and lc = 5 give 5/15
// = 1/3. A zero total gives 0. Because the low-speed terms may be negative, the share can fall
// outside 0..1.
static float low_speed_share(const SuspensionUnit* u, float v) {
    float hx = fabsf(v) * (v < 0.0f ? u->cc : u->cr);
    float lx = v < 0.0f ? u->lc : u->lr;
    float sum = hx + lx;
    return sum != 0.0f ? lx / sum : 0.0f;
}

// The six values from the fork's slider position and speed and the
// shock's speed and swingarm fraction.
static void graph_values(const Bike* bike, float fork_position, float fork_speed, float shock_speed,
                         float swingarm_x, float out[6]) {
    const ChassisState* ch = &bike->chassis;
    float travel = bike->info->fork_travel;
    // Compression fraction: slider position over fork travel, with 0 when there is no travel.
    out[0] = travel > 0.0f ? -fork_position / travel : 0.0f;
    out[1] = fork_speed;
    out[2] = low_speed_share(&ch->fork, fork_speed);
    out[3] = swingarm_x;
    out[4] = shock_speed;
    out[5] = low_speed_share(&ch->shock, shock_speed);
}

// Reads the values suspension_step cached, so it reflects the last step taken.
void suspension_graph_sample(const Bike* bike, float out[6]) {
    const ChassisState* ch = &bike->chassis;
    graph_values(bike, ch->fork_position, ch->fork_speed, ch->shock_speed, ch->swingarm_x, out);
}

// Writes at the head and advances it with the mask, overwriting the oldest sample.
static void graph_push(const float s[6]) {
    int h = suspension_graph_head & (SUSPENSION_GRAPH_SAMPLES - 1);
    for (int i = 0; i < 6; i++) suspension_graph[i][h] = s[i];
    suspension_graph_head = (h + 1) & (SUSPENSION_GRAPH_SAMPLES - 1);
}

void suspension_graph_record(const Bike* bike) {
    float s[6];
    suspension_graph_sample(bike, s);
    graph_push(s);
}

// Reads the joints directly instead of the cache. It calls shock_force only for its outputs and
// discards the returned force. Non-finite values are zeroed here, which suspension_graph_record
// does not do.
void suspension_graph_record_posed(const Bike* bike) {
    dJointID slide = bike->joints[JOINT_FORK_SLIDE], pivot = bike->joints[JOINT_SWINGARM];
    float p = (float)dJointGetSliderPosition(slide), v = (float)dJointGetSliderPositionRate(slide);
    float a = (float)dJointGetHingeAngle(pivot), r = (float)dJointGetHingeAngleRate(pivot);
    float shock_speed, swingarm_x;
    shock_force(&bike->chassis.shock, bike->info->rear_linkage, a, r, &shock_speed, &swingarm_x);
    float s[6];
    graph_values(bike, p, v, shock_speed, swingarm_x, s);
    for (float& x : s)
        if (!isfinite(x)) x = 0.0f;
    graph_push(s);
}

// ---------------------------------------------------------------------------
// Hand-over to terrain deformation and tyre-contact logging

QzArray<TyreLabel> tyre_labels;

// Returns the label array's current contents and count.
const TyreLabel* tyre_label_list(int* count) {
    *count = tyre_labels.count;
    return tyre_labels.items;
}

// Per rider slot, two stroke builders, front at index 0 and rear at 1.
static StrokeBuilder tyre_strokes[RIDER_SLOTS][2];
static bool logging_on;
// Minimum distance between logged labels until set_tyre_logging changes it.
static float logging_spacing = 10.0f;
static bool logged_any;
// Frame position of the last label. It is shared by every bike, and it is ignored until logged_any
// is set.
static float last_logged[3];

// A negative slot clears every slot.
void reset_tyre_strokes(int slot) {
    for (int s = 0; s < RIDER_SLOTS; s++) {
        if (slot >= 0 && s != slot) continue;
        stroke_builder_clear(&tyre_strokes[s][0]);
        stroke_builder_clear(&tyre_strokes[s][1]);
    }
}

void set_tyre_logging(bool on, float spacing) {
    logging_on = on;
    logging_spacing = spacing;
}

bool tyre_logging_on() { return logging_on; }
float tyre_logging_spacing() { return logging_spacing; }

// Also resets logged_any, so the next log_contacts call labels at once.
void clear_tyre_labels() {
    qz_array_free(&tyre_labels);
    logged_any = false;
}

static void erode_values(const WheelContact* wc, ErodeContact* c) {
    const dReal* v = dBodyGetLinearVel(wc->wheel);
    for (int i = 0; i < 3; i++) {
        c->point[i] = (float)wc->point[i];
        // The force is taken only while the wheel touches; otherwise the feedback is left from an
        // earlier contact and is not used.
        c->force[i] = wc->depth > 0.0f ? (float)wc->feedback.f1[i] : 0.0f;
        c->slip[i] = (float)wc->velocity[i];
        c->velocity[i] = (float)v[i];
    }
    c->depth = wc->depth;
}

// Returns nullptr for an out-of-range slot or wheel.
const ErodeTelemetry* tyre_telemetry(int slot, int wheel) {
    if (slot < 0 || slot >= RIDER_SLOTS || wheel < 0 || wheel > 1) return nullptr;
    return &tyre_strokes[slot][wheel].telemetry;
}

// Writes front and rear telemetry text, truncated to at most TYRE_LABEL_CHARS bytes, and returns
// the length written. snprintf reports the untruncated length, so the result is held to size - 1.
// Each wheel's text is limited by its 512-byte buffer.
int tyre_telemetry_label(const Bike* bike, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    if (bike->slot < 0 || bike->slot >= RIDER_SLOTS) return 0;
    if (size > TYRE_LABEL_CHARS) size = TYRE_LABEL_CHARS;
    const StrokeBuilder* b = tyre_strokes[bike->slot];
    char front[512], rear[512];
    erode_telemetry_text(&b[0].telemetry, front, sizeof front);
    erode_telemetry_text(&b[1].telemetry, rear, sizeof rear);
    int n = snprintf(buf, (size_t)size, "front:\n%srear:\n%s", front, rear);
    return n < size ? n : size - 1;
}

// Adds a label only when the frame has moved more than the spacing from the last one, compared as
// squared distances. The first label is always added.
static void log_contacts(Bike* bike) {
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    if (logged_any) {
        float dx = (float)p[0] - last_logged[0];
        float dy = (float)p[1] - last_logged[1];
        float dz = (float)p[2] - last_logged[2];
        if (dx * dx + dy * dy + dz * dz <= logging_spacing * logging_spacing) return;
    }
    TyreLabel* label = qz_array_push(&tyre_labels);
    for (int i = 0; i < 3; i++) label->position[i] = last_logged[i] = (float)p[i];
    tyre_telemetry_label(bike, label->text, sizeof label->text);
    logged_any = true;
}

// Runs only for a local bike in a valid slot while erosion strength is positive. Wheel 0 is handed
// over as the front tyre.
void tyre_contact_handover(Bike* bike, int tic) {
    if (erosion_strength <= 0 || !bike->local) return;
    if (bike->slot < 0 || bike->slot >= RIDER_SLOTS) return;
    for (int w = 0; w < 2; w++) {
        ErodeContact c;
        erode_values(&bike->contact[w], &c);
        erode_contact(&tyre_strokes[bike->slot][w], &c, nullptr, w == 0, tic);
    }
    if (logging_on) log_contacts(bike);
}
