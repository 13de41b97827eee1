#pragma once
// Engine and drivetrain: a single rotating crank inertia driven by a torque map
// (closed- and open-throttle curves blended by the throttle), coupled to the
// rear wheel through an elastic, damped drivetrain whose stiffness and slip
// limit scale with the clutch.  Gears are chosen by edge-triggered shift
// requests or, when enabled, by automatic shifting every 32nd tic.
//
// The state lives in the Bike record (bike/bike.h) as `engine`.  Units: rad/s
// for the crank speed, lbf ft for torques, slug ft^2 for inertia, 1/128 s per
// step.  Everything here runs on locally simulated bikes only; bikes posed
// from recorded states take their gear from the record.
struct Bike;
struct BikeInfo;

// rpm = rad/s * ENGINE_RPM_PER_RAD_S
#define ENGINE_RPM_PER_RAD_S 9.549296585513721

struct EngineState {
    // Dynamic state, cleared by engine_reset.
    float omega;        // crank speed, rad/s (may go negative; the map clamps)
    float theta;        // crank angle referred to the rear wheel, (-pi, pi]
    int gear;           // 0..5; 0 is the lowest gear, there is no neutral
    int last_shift;     // last shift request seen: -1, 0 or +1
    float torque;       // torque-map output of the last step, lbf ft
    float transmitted;  // drivetrain torque reaching the wheel last step, lbf ft

    // Setup, kept across resets (engine_factory_setup and the setup code).
    float final_drive;      // rear teeth / front teeth after adjustment
    float auto_clutch_rpm;  // the clutch engages over the 2000 rpm above this
    int auto_shift;         // automatic shifting on
    int power_cut;          // "Stop Wheelies" power cut on
};

// --- Pure pieces (no bike needed) ---------------------------------------

// Torque map at crank speed omega and throttle in [0, 1]: the two curves are
// sampled every 500 rpm, interpolated linearly, speeds outside 0..24500 rpm
// use the end entries.
float engine_map_torque(const BikeInfo* info, float omega, float throttle);

// The highest existing gear not above `target` (clamped to 0..5 first); 0 when
// no gear at or below it exists.
int engine_pick_gear(const BikeInfo* info, int target);

// Overall crank-to-wheel reduction in `gear`: gear ratio * primary * final.
float engine_overall_ratio(const BikeInfo* info, int gear, float final_drive);

// Final drive ratio from the table's tooth counts and the rider's adjustments
// (each clamped to +-2, the sum rounded down, at least 3 teeth).
float engine_final_drive(float front_teeth, float rear_teeth, float front_adjust,
                         float rear_adjust);

// Clutch engagement for a clutch control value (1 engaged, 0 pulled in) at
// `rpm`: the auto-clutch limits it to a linear ramp over the 2000 rpm above
// the auto-clutch speed.
float engine_clutch(float clutch, float rpm, float auto_clutch_rpm);

// Wraps an angle into (-pi, pi].
float engine_wrap(float angle);

// --- Over the bike -------------------------------------------------------

// Clears the dynamic state (speed, angle, gear, last request, outputs).
void engine_reset(EngineState* engine);
// Factory drivetrain: table sprockets, auto-clutch 5000 rpm, no automatic
// shifting, no power cut.
void engine_factory_setup(EngineState* engine, const BikeInfo* info);

// The torque map at the bike's current speed and throttle, with the wheelie
// power cut applied.  The engine sound uses it too.
float engine_torque(const Bike* bike);
// Edge-triggered gear change; ignored while the rider is down, when equal to
// the last request or outside -1..+1.  A request of 0 re-arms.
void engine_shift_request(Bike* bike, int request);
// Selects the highest existing gear not above `index`.
void engine_set_gear(Bike* bike, int index);
// Automatic shifting, checked once per tic before engine_step; acts only on
// every 32nd tic with the rear suspension loaded and the rear tyre gripping.
void engine_auto_shift(Bike* bike, int tic);
// One drivetrain step: clutch, twist, slip, torque on the rear wheel and the
// reaction on the frame, then the crank speed and angle advance.
void engine_step(Bike* bike);

// Engine speed in rpm.
float engine_rpm(const Bike* bike);
