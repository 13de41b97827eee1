#pragma once
// Inside a bike: the rigid bodies, joints and contact records in the ODE
// world, and the per-bike state every bike module works on.  Private to
// bike/ (and to the tests, benchmarks and ride harness that look inside a
// bike); everything else goes through bike/bike.h.
#include <ode/ode.h>

#include <type_traits>

#include "bike/bike.h"
#include "bike/engine.h"
#include "track/shapes.h"
#include "bike/tyres.h"

// The public header speaks doubles; the physics is built in double precision.
static_assert(std::is_same<dReal, double>::value, "ODE must be built with double precision (dDOUBLE)");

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
    bool has_realign_target;        // the race's target for the next update
    float realign_target[3];
    int realign_target_gate;
    dJointID lean_motor;            // this tic's arcade or realign motor, or 0

    void* autopilot;                // the robot driver's working buffers: allocated by
                                    // it with qz_malloc, freed with the bike
};

// The slot array; slot i's bike is bikes[i] when bikes[i].in_use.
extern Bike bikes[RIDER_SLOTS];

// The world and the contact group.  Created once at start-up.
extern dWorldID bike_world;
extern dJointGroupID bike_contacts;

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

// Deepest penetration of a torus (centre, unit axis, ring radius R, tube
// radius r) into the current terrain.  Returns the depth (0 when none) and
// fills point and unit normal when there is one.
float torus_terrain_depth(const dReal centre[3], const dReal axis[3], float R,
                          float r, dReal point[3], dReal normal[3]);

// (bike/tyres.cpp)
// A tyre contact found by the contact pass: the WheelContact already holds
// point, normal, depth (> 0) and slip velocity.  Creates the contact joint
// between the wheel and the world in `group` with the tile's surface, attaches
// the wheel's feedback, and applies rolling resistance.  `grip` scales the
// friction.  Returns 1 (the tyre touches).
int tyre_contact(dWorldID world, dJointGroupID group, WheelContact* wc, float grip);
