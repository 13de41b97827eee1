#pragma once
// Suspension, tyres and brakes.
//
// Fork and shock are spring + preload (+ air spring on the fork) + four-way
// damping, applied as the motors of the fork-slide slider and the
// swingarm-pivot hinge: a positive force sets motor velocity 100 with the force
// as its limit (push towards extension), a negative one sets velocity 0 (hold).
// The rear linkage maps swingarm travel to shock travel by a two-segment cubic
// Hermite curve.
//
// Tyres meet the ground through one ODE contact joint per wheel and tic, with
// friction from the ground tile's slip curve and a softness that stiffens as
// the tyre compresses, plus a rolling-resistance force.  Brakes are the axle
// hinge motors (velocity 0, limited torque), with optional anti-lock and
// stoppie prevention.
//
// The state lives in the Bike record (bike/bike.h) as `chassis`.  Units: feet,
// seconds, lbf, lbf ft.

#include "core/alloc.h"

struct Bike;
struct ErodeTelemetry;
struct WheelContact;
struct Tile;

// One suspension unit (fork or shock): coefficients derived from the model's
// data and the setup values.
struct SuspensionUnit {
    float cc;   // high-speed compression coefficient, lbf per ft/s
    float lc;   // low-speed compression offset, lbf
    float cr;   // high-speed rebound coefficient
    float lr;   // low-speed rebound offset
    float k;    // spring rate, lbf/ft
    float p;    // preload, ft
    float l;    // fork air length, ft (unused by the shock)
};

// Setup of one unit as fractions and factors (the setup code fills it from the
// menu values; factory values are in suspension_factory_setup).
struct SuspensionAdjust {
    float high_compression;  // factor on the compression damping, [0.25, 4]
    float low_compression;   // factor on the low-speed compression, [-1, 1]
    float high_rebound;      // [0.25, 4]
    float low_rebound;       // [-1, 1]
    float spring;            // fraction soft..stiff, [0, 1]
    float preload;           // fraction min..max, [0, 1]
    float oil_level;         // fraction lowest..highest oil, [0, 1] (fork only)
};

struct ChassisState {
    SuspensionUnit fork;
    SuspensionUnit shock;

    // Brakes (setup).
    float front_brake_torque;   // lbf ft, 0..500
    float rear_brake_torque;    // lbf ft, 0..500
    int front_antilock;         // "Antilock" front
    int rear_antilock;          // "Antilock" rear
    int stoppie_prevention;     // release the front brake while only it touches

    // Last suspension step's readings (graph, telemetry).
    float fork_position;    // slider position, 0 at full extension, down to -travel
    float fork_speed;       // slider rate, negative while compressing
    float fork_force;       // force asked of the slider motor (signed)
    float swingarm_x;       // swingarm travel fraction 0..1
    float shock_speed;      // shock speed, negative while compressing
    float shock_force;      // force asked of the pivot motor (signed)
};

// --- Pure pieces -----------------------------------------------------------

// Damping force for speed v (negative while compressing): always between 1/8
// and 8 times the linear force; positive while compressing, negative while
// extending.
float damper_force(const SuspensionUnit* u, float v);

// Fork force at slider position p (0 .. -travel) and rate v, including the air
// spring and the top-out fade; the motor is asked for exactly this.
float fork_force(const SuspensionUnit* u, float travel, float p, float v);
// The air-spring term alone for compression x (0..travel).
float fork_air_spring(float air_length, float travel, float x);

// Rear linkage at swingarm fraction x (clamped to 0..1): shock position s and
// slope ds/dx.  `linkage` holds the model's seven values (LINK_*).
void linkage_eval(const float linkage[7], float x, float* s, float* ds_dx);

// Shock torque on the swingarm pivot at hinge angle a (0 .. -travel angle) and
// rate r.  Writes the shock speed and swingarm fraction when asked.
float shock_force(const SuspensionUnit* u, const float linkage[7], float a, float r,
                  float* shock_speed, float* swingarm_x);

// Coefficients of one unit from the model's values and the adjustments
// (every factor clamped first).  `air_length` may be null (shock).
void suspension_unit_setup(SuspensionUnit* u, const float damping[4],
                           const float spring_rate[2], const float preload[2],
                           const float air_length[2], const SuspensionAdjust* adj);

// Friction coefficient of a tile at slip measure q (a speed in ft/s, or for
// slip function 0 the squared speed), before the grip multiplier.
float tile_friction(const Tile* tile, float q);
// Rolling resistance coefficient of a tile at ground speed `speed` and tyre
// compression f in [0, 1].
float tile_roll_resistance(const Tile* tile, float speed, float f);
// Slip measure of the tile's slip function for a contact whose slip velocity
// and point are filled in: |u|^2 for function 0, |u| for 1, and for 2 the
// part of the slip not due to the wheel's own spin.
float tyre_slip_measure(const Tile* tile, const WheelContact* wc);
// Contact softness for tyre compression f = min(depth / r, 1).
void tyre_softness(float f, float* erp, float* cfm);

// Front brake torque after anti-lock and stoppie prevention, and rear brake
// torque after anti-lock; `slip2` is the tyre's squared slip speed.
float front_brake_torque(float lever, float max_torque, int antilock, int stoppie_prevention,
                         int front_touches, int rear_touches, float slip2);
float rear_brake_torque(float pedal, float max_torque, int antilock, int rear_touches,
                        float slip2);

// --- Over the bike -------------------------------------------------------

// Factory suspension and brakes: fork high-speed factors 1, low-speed 0,
// spring and preload 0.5, oil 0; shock high-speed 2, low-speed compression 0,
// low-speed rebound 1, spring and preload 0.5; brakes 250/250, front
// anti-lock on, rear off, stoppie prevention on.
void suspension_factory_setup(Bike* bike);

// Sets the fork-slide and swingarm-pivot motors for the coming step.
void suspension_step(Bike* bike);
// Sets both axle motors (brakes) for the coming step.
void brake_step(Bike* bike);

// The six suspension graph values of the bike's last suspension step: fork
// position fraction, fork speed, fork low-speed share, swingarm fraction,
// shock speed, shock low-speed share.
void suspension_graph_sample(const Bike* bike, float out[6]);

// The debug display's rings: 1024 samples of each of the six values.
enum { SUSPENSION_GRAPH_SAMPLES = 1024 };
extern float suspension_graph[6][SUSPENSION_GRAPH_SAMPLES];
extern int suspension_graph_head;   // index of the next sample to write
void suspension_graph_record(const Bike* bike);
// The same for a bike posed from its states (a replayed or remote rider),
// which has no suspension step: the readings come from its joints, which
// the posing placed with the bodies' velocities.  Nothing is changed.
void suspension_graph_record_posed(const Bike* bike);
// Sample i of a graph value's ring, oldest first (i in 0..SAMPLES-1).
float suspension_graph_at(int value, int i);

// --- Hand-over to terrain deformation, and tyre-contact logging ------------

// Hands both wheel contacts of a locally simulated bike to the terrain
// deformation (front wheel first) once per tic after the step, while the
// erosion strength is positive; with logging on, then drops a label with both
// wheels' telemetry at the frame whenever the frame is more than the logging
// spacing from the last label.  Each slot has its own two stroke builders.
void tyre_contact_handover(Bike* bike, int tic);
// Clears the stroke builders of one slot (a new bike) or of every slot (-1).
void reset_tyre_strokes(int slot);
// The live stroke telemetry of a slot's wheel (0 front, 1 rear); nullptr
// outside the slots.
const ErodeTelemetry* tyre_telemetry(int slot, int wheel);
// The tyre log label of the bike's slot: "front:\n", the front wheel's
// telemetry text, "rear:\n" and the rear wheel's, cut to size - 1 (at most
// 1023) characters.  Returns the length.
int tyre_telemetry_label(const Bike* bike, char* buf, int size);

// Tyre-contact logging (console "log"): on or off, and the least distance
// between labels (default 10 ft).
void set_tyre_logging(bool on, float spacing);
bool tyre_logging_on();
float tyre_logging_spacing();

// The world's label list, drawn by the frame renderer as speech bubbles.
enum { TYRE_LABEL_CHARS = 1024 };
struct TyreLabel {
    float position[3];
    char text[TYRE_LABEL_CHARS];
};
extern QzArray<TyreLabel> tyre_labels;
// The labels, read-only, and their count.
const TyreLabel* tyre_label_list(int* count);
void clear_tyre_labels();   // also forgets the last logged point
