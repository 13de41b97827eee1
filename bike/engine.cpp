// Engine and drivetrain.  See bike/engine.h.
#include "bike/engine.h"
#include "bike/bike_internal.h"

#include <math.h>

#include "bike/bike.h"
#include "bike/bikeinfo.h"
#include "core/vecmath.h"

// One step is 1/128 s, as bike/engine.h states; engine_step advances omega and theta by this much
// per call.
static const float engine_dt = 1.0f / 128.0f;

static float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// x is the fractional sample index (rpm / 500). For example, omega 1000 rad/s gives 9549.3 rpm, so
// x is 19.099, i is 19 and f is 0.099. The result then lies a tenth of the way from sample 19 to
// sample 20, blended from the closed curve at throttle 0 to the open curve at throttle 1.
float engine_map_torque(const BikeInfo* info, float omega, float throttle) {
    float rpm = (float)(omega * ENGINE_RPM_PER_RAD_S);
    // The curves are sampled every 500 rpm; a NaN speed reads the first entry.
    float x = rpm * 0.002f;
    // The negated test also catches NaN, which a plain x < 0 would let through.
    if (!(x > 0.0f)) x = 0.0f;
    if (x > (float)(BIKE_TORQUE_POINTS - 1)) x = (float)(BIKE_TORQUE_POINTS - 1);
    int i = (int)x;
    // At the top entry j equals i, so f is 0 and the last sample is returned unchanged.
    int j = i + 1 < BIKE_TORQUE_POINTS ? i + 1 : BIKE_TORQUE_POINTS - 1;
    float f = x - (float)i;
    float tc = info->closed_torque[i] + (info->closed_torque[j] - info->closed_torque[i]) * f;
    float to = info->open_torque[i] + (info->open_torque[j] - info->open_torque[i]) * f;
    return tc + (to - tc) * throttle;
}

// A ratio <= 0 marks a missing gear, so the search walks down to the nearest existing one. A
// negative target skips the loop and yields 0.
int engine_pick_gear(const BikeInfo* info, int target) {
    if (target > BIKE_GEARS - 1) target = BIKE_GEARS - 1;
    for (int g = target; g >= 0; g--) {
        if (info->gear_ratios[g] > 0.0f) return g;
    }
    return 0;
}

// The ratio can be zero or negative for a missing gear; engine_step checks for this before
// dividing by it.
float engine_overall_ratio(const BikeInfo* info, int gear, float final_drive) {
    if (gear < 0) gear = 0;
    if (gear > BIKE_GEARS - 1) gear = BIKE_GEARS - 1;
    return info->gear_ratios[gear] * info->primary_ratio * final_drive;
}

// For example, a table value of 13 with adjust 2.7 is clamped to +2 and gives 15 teeth.
static float sprocket_teeth(float table, float adjust) {
    float t = floorf(table + clampf(adjust, -2.0f, 2.0f));
    return t < 3.0f ? 3.0f : t;
}

float engine_final_drive(float front_teeth, float rear_teeth, float front_adjust,
                         float rear_adjust) {
    return sprocket_teeth(rear_teeth, rear_adjust) / sprocket_teeth(front_teeth, front_adjust);
}

// With auto_clutch_rpm 5000, the engagement is capped at 0 up to 5000 rpm and at 0.5 at 6000 rpm.
// Above 7000 rpm the lever value passes through unchanged.
float engine_clutch(float clutch, float rpm, float auto_clutch_rpm) {
    if (rpm <= auto_clutch_rpm + 2000.0f) {
        float ramp = clampf((rpm - auto_clutch_rpm) * 0.0005f, 0.0f, 1.0f);
        if (ramp < clutch) clutch = ramp;
    }
    return clutch;
}

// fmodf keeps the sign, so one correction of 2pi lands the angle in (-pi, pi]. For example, 4
// becomes about -2.283.
float engine_wrap(float angle) {
    if (!isfinite(angle)) return 0.0f;
    const float two_pi = 2.0f * pi_f;
    if (angle > pi_f || angle <= -pi_f) {
        angle = fmodf(angle, two_pi);
        if (angle > pi_f) angle -= two_pi;
        else if (angle <= -pi_f) angle += two_pi;
    }
    return angle;
}

// The setup fields (final_drive, auto_clutch_rpm, auto_shift, power_cut) are left as they are.
void engine_reset(EngineState* engine) {
    engine->omega = 0.0f;
    engine->theta = 0.0f;
    engine->gear = 0;
    engine->last_shift = 0;
    engine->torque = 0.0f;
    engine->transmitted = 0.0f;
}

void engine_factory_setup(EngineState* engine, const BikeInfo* info) {
    engine->final_drive = engine_final_drive(info->sprockets[0], info->sprockets[1], 0.0f, 0.0f);
    engine->auto_clutch_rpm = 5000.0f;
    engine->auto_shift = 0;
    engine->power_cut = 0;
}

float engine_rpm(const Bike* bike) {
    return (float)(bike->engine.omega * ENGINE_RPM_PER_RAD_S);
}

float engine_torque(const Bike* bike) {
    const EngineState* e = &bike->engine;
    float t = engine_map_torque(bike->info, e->omega, bike->controls.throttle);
    // Wheelie cut: no drive while only the rear wheel touches and the front
    // is not already coming down.
    if (e->power_cut && t > 0.0f && bike->contact[0].depth <= 0.0f &&
        bike->contact[1].depth > 0.0f) {
        // Local x is the bike's lateral axis, so this is the frame's pitch rate. Drive is cut
        // unless the frame pitches below -1/32 rad/s. Negative map torque (engine braking) is
        // never cut.
        dBodyID frame = bike->bodies[BODY_FRAME];
        const dReal* w = dBodyGetAngularVel(frame);
        dVector3 local;
        dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
        if (local[0] > -1.0 / 32.0) t = 0.0f;
    }
    return t;
}

void engine_set_gear(Bike* bike, int index) {
    if (index < 0) index = 0;
    bike->engine.gear = engine_pick_gear(bike->info, index);
}

void engine_shift_request(Bike* bike, int request) {
    EngineState* e = &bike->engine;
    // A request arriving during a crash is not recorded, so a request still held when the rider is
    // back up takes effect then.
    if (bike->crash_timer > 0) return;
    if (request < -1 || request > 1 || request == e->last_shift) return;
    e->last_shift = request;
    if (request == 0) return;
    int target = e->gear + request;
    // Any shift that would go below gear 1 drops straight to gear 0.
    if (target < 1) {
        e->gear = 0;
        return;
    }
    e->gear = engine_pick_gear(bike->info, target);
}

void engine_auto_shift(Bike* bike, int tic) {
    EngineState* e = &bike->engine;
    const BikeInfo* info = bike->info;
    // Acts only on tics that are multiples of 32. The swingarm hinge must be below -0.01 rad. A
    // touching rear tyre must slip under 2 ft/s (speed squared at most 4).
    if (!e->auto_shift || (tic & 31) != 0) return;
    if (!(dJointGetHingeAngle(bike->joints[JOINT_SWINGARM]) < -0.01)) return;
    const WheelContact* rear = &bike->contact[1];
    if (rear->depth > 0.0f) {
        const dReal* u = rear->velocity;
        if (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] > 4.0) return;
    }
    double rate = dJointGetHingeAngleRate(bike->joints[JOINT_REAR_AXLE]);
    // The crank speed is estimated from the rear axle rate through the current overall ratio, not
    // from omega.
    double rpm = (double)engine_overall_ratio(info, e->gear, e->final_drive) *
                 ENGINE_RPM_PER_RAD_S * rate;
    int target;
    if (rpm < info->shift_down_rpm) target = e->gear <= 1 ? 0 : e->gear - 1;
    else if (rpm > info->shift_up_rpm) target = e->gear + 1;
    else return;
    if (target < 0) target = 0;
    e->gear = engine_pick_gear(info, target);
}

void engine_step(Bike* bike) {
    EngineState* e = &bike->engine;
    const BikeInfo* info = bike->info;
    dJointID axle = bike->joints[JOINT_REAR_AXLE];
    float clutch_control = clampf(bike->controls.clutch, 0.0f, 1.0f);
    float rpm = engine_rpm(bike);
    float c = engine_clutch(clutch_control, rpm, e->auto_clutch_rpm);

    float axle_angle = (float)dJointGetHingeAngle(axle);
    float axle_rate = (float)dJointGetHingeAngleRate(axle);
    float ratio = engine_overall_ratio(info, e->gear, e->final_drive);
    float t = engine_torque(bike);
    e->torque = t;

    // A model without a usable gear has nothing to drive: the crank spins
    // free and its angle follows the wheel (keeps divisions by the ratio out).
    if (!(ratio > 0.0f) || !isfinite(ratio)) {
        e->transmitted = 0.0f;
        if (info->engine_inertia > 0.0f) e->omega += t / info->engine_inertia * engine_dt;
        e->theta = engine_wrap(axle_angle);
        return;
    }

    // Twist of the drivetrain, wrapped once.
    const float two_pi = 2.0f * pi_f;
    // Both angles lie in (-pi, pi], so a single wrap of the difference is enough.
    float phi = e->theta - axle_angle;
    if (phi > pi_f) phi -= two_pi;
    else if (phi <= -pi_f) phi += two_pi;

    // For example, a mismatch of omega 100 against axle rate 10 at ratio 8 is 20 rad/s. With
    // damping 2 this gives 40, clamped to ±500 before the stiffness term is added.
    float d = clampf((e->omega - axle_rate * ratio) * info->drivetrain_damping, -500.0f, 500.0f) +
              info->drivetrain_stiffness * phi;
    // Engine braking always goes through the lever, never the auto-clutch.
    if (d < 0.0f) c = clutch_control;
    d = clampf(d, -1000000.0f, 1000000.0f);

    // The clutch slips once the twist passes c * pi/4.
    float slip_limit = c * pi_f * 0.25f;
    // The twist is clamped after d is formed, so this step's torque still uses the unclamped
    // twist. At c 0, theta snaps to the axle angle.
    if (phi > slip_limit) e->theta = axle_angle + slip_limit;
    else if (phi < -slip_limit) e->theta = axle_angle - slip_limit;

    // Squaring the engagement means c 0.5 passes a quarter of d.
    float tt = c * c * d;
    if (!isfinite(tt)) tt = 0.0f;
    e->transmitted = tt;
    dBodyAddRelTorque(bike->bodies[BODY_REAR_WHEEL], -tt, 0, 0);
    dBodyAddRelTorque(bike->bodies[BODY_FRAME], tt, 0, 0);

    if (info->engine_inertia > 0.0f) {
        // The crank gains the map torque less the drivetrain reaction tt / ratio. A non-finite
        // result leaves omega unchanged.
        float omega = e->omega + ((-tt / ratio) + t) / info->engine_inertia * engine_dt;
        if (isfinite(omega)) e->omega = omega;
    }
    e->theta = engine_wrap(e->theta + e->omega * engine_dt / ratio);
}
