#pragma once
// The simulated motorcycle with its rider, one per rider slot: seven rigid
// bodies joined by six joints in one shared ODE world, the two tyre contact
// records, the shapes that collide with the ground and other bikes, and the
// per-bike state of engine, suspension, rider and crash.
//
// The world runs at 128 tics per second with dWorldStep; gravity is
// (0, -32, 0) ft/s^2.  Every contact joint of a tic goes into one contact
// group, emptied right after the step.
//
// The module owns: the world and contact group, building, destroying and
// placing bikes, the contact pass (tyres and shapes against the terrain),
// bike-to-bike contacts, contact refresh for bikes posed from recorded
// states, and the frame roll query.  The rider, the controls and the per-tic
// update are in bike/rider.h; engine and drivetrain in bike/engine.h;
// suspension, tyres and brakes in bike/tyres.h; the model catalogue and
// setup in bike/models.h.
#include <ode/ode.h>

#include "bike/bikeinfo.h"
#include "bike/shapes.h"
#include "core/slots.h"
#include "core/tics.h"
#include "bike/engine.h"
#include "bike/tyres.h"
#include "track/erosion.h"


// Bodies, in build order.
enum {
    BODY_FRAME,
    BODY_FRONT_WHEEL,
    BODY_REAR_WHEEL,
    BODY_FORK_UPPER,  // handlebars and triple clamps; it steers
    BODY_FORK_LOWER,  // sliders and front axle
    BODY_SWINGARM,
    BODY_RIDER,
    BODY_COUNT
};

// Joints, in build order.
enum {
    JOINT_FRONT_AXLE,     // hinge: fork lower - front wheel
    JOINT_REAR_AXLE,      // hinge: swingarm - rear wheel
    JOINT_STEERING,       // hinge: fork upper - frame, stops at +-pi/4
    JOINT_FORK_SLIDE,     // slider: fork upper - fork lower
    JOINT_SWINGARM,       // hinge: swingarm - frame
    JOINT_RIDER_MOUNT,    // hinge-2: rider - frame
    JOINT_COUNT
};

// Per wheel, what the last contact pass found.
struct WheelContact {
    dBodyID wheel;
    float grip;               // friction multiplier, 1 unless arcade lean cuts it
    float ring_radius;        // R
    float tyre_radius;        // r
    dVector3 point;           // deepest point of the tyre in the ground
    dVector3 velocity;        // velocity of the tyre material at that point
    dVector3 normal;          // unit ground normal there
    float depth;              // penetration; 0 when off the ground
    int tile;                 // tile index under the point
    dJointFeedback feedback;  // of this tic's contact joint
};

// The controls, written by the player input, robots, scripts and playback
// through the setters of bike/rider.h, consumed once per tic.
struct BikeControls {
    float throttle;     // 0..1
    float clutch;       // 0..1, 1 = engaged
    float front_brake;  // 0..1
    float rear_brake;   // 0..1
    float steer;        // -1..1
    float sit;          // 0..1, 1 = sitting
    float dab;          // 0..1
    float lean;         // -1..1, + forward
    int shift;          // -1, 0, +1, edge-triggered
};

// The setup values the rider update reads (bike/models.h fills them).
struct BikeSetup {
    float steering_strength;
    float max_steering_force;
    float direct_steering;
    float steering_damping;
    float leveling;
    float roll_damping;
    float roll_limit_angle;       // radians
    float roll_limit_factor;
    float slow_damping_speed;     // ft/s
    float slow_damping_factor;
    float land_damping_rampup;    // s
    float land_damping_falloff;   // s
    float land_damping_factor;
    float full_lock_speed;        // ft/s
    float restricted_lock_speed;  // ft/s
    float restricted_lock;        // radians
    float max_dab_speed;          // ft/s
    float rider_yspring;          // 0..1 each
    float rider_ydamping;
    float rider_zspring;
    float rider_zdamping;
    float rider_mass_distribution;  // share of the rider mass on the rider body
    bool arcade;
    bool auto_dab;                // "Dab When Stopped"
    bool auto_align;              // "Realign After Fall"
};

// A rider's foot, drawn and, while crashed, simulated.
struct BikeFoot {
    dVector3 position;
    dVector3 velocity;
};

struct Bike {
    bool in_use;
    int slot;
    int model;                      // index into the catalogue
    const BikeInfo* info;
    bool local;                     // simulated here (else posed from states)

    dBodyID bodies[BODY_COUNT];
    dJointID joints[JOINT_COUNT];
    dJointFeedback feedback[JOINT_COUNT];
    BikeShape shapes[BODY_COUNT];   // indexed by BODY_*
    WheelContact contact[2];        // 0 front, 1 rear
    float total_mass;
    float steer_inertia;            // front wheel and forks about the steering axis
    dReal reach;                    // farthest shape point from the frame centre this tic
    dVector3 reach_centre;          // the frame centre `reach` was measured from
    int reach_tic;                  // tic `reach` was measured on, -1 for none

    int last_bike_contact_tic;      // -1 after a reset
    int upset;                      // 0, 1 or 2 (the robot driver advances it)
    int refresh_tic;                // tic of the last refresh_bike_contacts

    BikeControls controls;
    BikeSetup setup;
    EngineState engine;             // bike/engine.h
    ChassisState chassis;           // bike/tyres.h: suspension and brakes

    // Rider and crash state (bike/rider.h).
    int crash_timer;                // tics; 0 = riding
    int crash_count;
    int takeoff_tic;
    int landing_tic;
    dVector3 rider_velocity[4];     // rider body velocity at the end of tic t, slot t % 4
    float grace;                    // counts towards 0 by 1 per tic
    float land_damping;             // >= 1
    float steer_saturation;         // 0..1
    float foot_down;                // 0..1
    BikeFoot feet[2];               // 0 left, 1 right
    float presence;                 // 0..1; at most 0.25 is a ghost
    bool realigned;
    int realign_gate;               // gate index the realign target came from
    dJointID lean_motor;            // this tic's arcade or realign motor, or 0

    void* autopilot;                // the robot driver's working buffers: allocated by
                                    // it with qz_malloc, freed with the bike
};

// The slot array; slot i's bike is bikes[i] when bikes[i].in_use.
extern Bike bikes[RIDER_SLOTS];

// The world and the contact group.  Created once at start-up.
extern dWorldID bike_world;
extern dJointGroupID bike_contacts;

void create_bike_world();
void destroy_bike_world();
// One dWorldStep of 1/128 s, then the contact group is emptied.
void step_bike_world();

// Builds the bike of a slot from a model name (unknown names fall back as
// bike/models.h says), resets its dynamic state and applies the factory
// setup.  An existing bike in the slot is destroyed first.  Returns nullptr
// for a slot outside 0..159.
Bike* create_bike(int slot, const char* model_name);
void destroy_bike(int slot);
void destroy_all_bikes();

// Zeroes joint feedbacks, engine, crash, dab and history state and the upset
// flag; the last bike-to-bike contact tic becomes -1.  Poses stay.
void reset_bike_state(Bike* bike);
// Puts every body back at its model position, identity rotation, at rest.
void reset_bike_bodies(Bike* bike);
// Rotates a freshly assembled bike about the world origin.
void orient_bike(Bike* bike, const dReal axis[3], dReal angle);
void translate_bike(Bike* bike, dReal dx, dReal dy, dReal dz);
// Places the bike at (x, z) facing `heading` (atan2 of the negated x and z of
// the start direction), raised in 0.25 ft steps until nothing touches.
void place_bike(Bike* bike, float x, float z, float heading);
// Heading for a start direction (dx, dz).
float start_heading(float dx, float dz);

// The contact pass: tyres and shape spheres against the terrain, creating
// this tic's contact joints.  Returns whether anything touched.
bool bike_contact_pass(Bike* bike);

// Shape-against-shape contact between two bikes; see BIKE_CONTACT_*.
enum {
    BIKE_CONTACT_JOINT = 0,     // contact joints between the bodies
    BIKE_CONTACT_PENALTY = 1    // equal and opposite forces instead
};
// Tests every body shape of a against every body shape of b.  Returns a mask
// with bit (i * BODY_COUNT + j) set when body i of a touched body j of b
// (0 when nothing touched).  The mode is chosen per pair as described in
// bike_pair_contact; use this lower-level call for a forced mode.
unsigned long long bike_shapes_contact(Bike* a, Bike* b, int mode,
                                       const int* bodies_a, int count_a,
                                       const int* bodies_b, int count_b);
// The per-tic contact of two present bikes: penalty mode when either had a
// bike-to-bike contact earlier this tic, else joint mode.  Records the tic
// on both when anything touched and returns the mask.
unsigned long long bike_pair_contact(Bike* a, Bike* b);
// Whether mask holds any pair with body i of a.
bool bike_mask_has_a(unsigned long long mask, int body);
bool bike_mask_has_b(unsigned long long mask, int body);

// For a bike posed from recorded states: recompute both WheelContacts
// without creating joints, at most once per tic.
void refresh_bike_contacts(Bike* bike);

// Moves `share` (clamped to 0.33..0.5) of the rider's mass onto the rider
// body and the rest onto the frame; the total stays.
void set_bike_rider_mass_distribution(Bike* bike, float share);


// Moment of inertia of the front wheel and both fork bodies about the
// steering axis (kept in steer_inertia at build).
float steering_inertia(const Bike* bike);

// Roll of the frame: 0 upright, towards +-pi/2 lying on either side.
float bike_frame_roll(const Bike* bike);

// Deepest penetration of a torus (centre, unit axis, ring radius R, tube
// radius r) into the current terrain.  Returns the depth (0 when none) and
// fills point and unit normal when there is one.
float torus_terrain_depth(const dReal centre[3], const dReal axis[3], float R,
                          float r, dReal point[3], dReal normal[3]);
