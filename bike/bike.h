#pragma once
// The simulated motorcycle with its rider, one per rider slot: seven rigid
// bodies joined by six joints in one shared physics world, the two tyre
// contacts, the shapes that collide with the ground and other bikes, and the
// per-bike state of engine, suspension, rider and crash.
//
// The world runs at 128 tics per second; gravity is (0, -32, 0) ft/s^2.
// Every contact joint of a tic is dropped right after the step.
//
// This is the bike as the rest of the game sees it: a Bike is opaque here
// (its insides are bike/bike_internal.h, private to bike/), built, placed
// and posed through these calls and read through the accessors below.  The
// controls are written through the setters of bike/rider.h; the rider, the
// per-tic update and the speed are there too; engine and drivetrain in
// bike/engine.h; suspension, tyres and erosion hand-over in bike/tyres.h;
// the model catalogue in bike/models.h and the rider profile in
// bike/setup.h.
#include "bike/bikeinfo.h"
#include "core/slots.h"
#include "core/tics.h"

struct Bike;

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

// A read-only copy of what the last contact pass found under one wheel.
struct ContactView {
    double point[3];           // deepest point of the tyre in the ground
    double velocity[3];        // velocity of the tyre material at that point
    double normal[3];          // unit ground normal there
    float depth;               // penetration; 0 when off the ground
    int tile;                  // tile index under the point
    float grip;                // friction multiplier, 1 unless arcade lean cuts it
    double wheel_velocity[3];  // velocity of the wheel's centre
    double wheel_axis[3];      // the axle's direction (the wheel body's x axis)
};

// Where one body is and how it moves, in world space.  The quaternion is
// (w, x, y, z).
struct BodyPose {
    double position[3];
    double quaternion[4];
    double linear_velocity[3];
    double angular_velocity[3];
};

// --- the world ----------------------------------------------------------------------

// Starts the physics library and creates the world and the contact group
// (once; again after destroy_bike_world).
void create_bike_world();
// Destroys every bike, the world, the shape cache, and closes the library.
void destroy_bike_world();
bool bike_world_ready();
// One step of 1/128 s, then the tic's contact joints are dropped.
void step_bike_world();
// Drops contact joints made since the last step (a session reset).
void clear_bike_contacts();

// --- building and placing -----------------------------------------------------------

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
void orient_bike(Bike* bike, const double axis[3], double angle);
void translate_bike(Bike* bike, double dx, double dy, double dz);
// Places the bike at (x, z) facing `heading` (atan2 of the negated x and z of
// the start direction), raised in 0.25 ft steps until nothing touches.
void place_bike(Bike* bike, float x, float z, float heading);
// Heading for a start direction (dx, dz).
float start_heading(float dx, float dz);

// --- contacts -------------------------------------------------------------------------

// The contact pass: tyres and shape spheres against the terrain, creating
// this tic's contact joints.  Returns whether anything touched.
bool bike_contact_pass(Bike* bike);
// The per-tic contact of two present bikes: penalty forces when either had a
// bike-to-bike contact earlier this tic, else contact joints.  Records the
// tic on both when anything touched and returns a mask with bit
// (i * BODY_COUNT + j) set when body i of a touched body j of b.
unsigned long long bike_pair_contact(Bike* a, Bike* b);
struct BikeShape;
// Contacts of a bike's shapes (tyres, frame, forks, swingarm, rider, in this
// order) with a static shape placed at `position` with `rotation` (3 x 3,
// local axes as columns): contact joints with the world as for two bikes.
// Returns a mask with bit `body` set for every body that touched.
unsigned bike_static_shape_contact(Bike* bike, const BikeShape* shape, const float position[3],
                                   const float rotation[9]);
// Whether mask holds any pair with body i of a.
bool bike_mask_has_a(unsigned long long mask, int body);
bool bike_mask_has_b(unsigned long long mask, int body);
// For a bike posed from recorded states: recompute both wheel contacts
// without creating joints, at most once per tic.
void refresh_bike_contacts(Bike* bike);

// --- setup ------------------------------------------------------------------------------

// Moves `share` (clamped to 0.33..0.5) of the rider's mass onto the rider
// body and the rest onto the frame; the total stays.
void set_bike_rider_mass_distribution(Bike* bike, float share);
// Moment of inertia of the front wheel and both fork bodies about the
// steering axis (kept at build).
float steering_inertia(const Bike* bike);

// --- reading a bike ---------------------------------------------------------------------

// The bike in a slot, nullptr when the slot is outside 0..159 or empty.
Bike* bike_in_slot(int slot);
int bike_slot(const Bike* bike);
// False once the bike has been destroyed (its slot may hold a new one).
bool bike_in_use(const Bike* bike);
// Simulated here (else posed from recorded states).
bool bike_is_local(const Bike* bike);
void set_bike_local(Bike* bike, bool local);
const BikeInfo* bike_info(const Bike* bike);
const BikeControls* bike_controls(const Bike* bike);

// The frame: centre, velocity (ft/s), rotation (3x4, rows of four as the
// physics library keeps it: row i holds the world components of axis i), and
// the heading start_heading() would give for the way the bike faces.
void bike_position(const Bike* bike, double out[3]);
void bike_velocity(const Bike* bike, double out[3]);
void bike_rotation(const Bike* bike, double out[12]);
float bike_heading(const Bike* bike);
// Roll of the frame: 0 upright, towards +-pi/2 lying on either side.
float bike_frame_roll(const Bike* bike);
// Engine: the gear index (0 = neutral) and the crankshaft speed in rad/s
// (engine_rpm in bike/engine.h gives rpm).
int bike_gear(const Bike* bike);
float bike_engine_omega(const Bike* bike);
// Wheel 0 front, 1 rear.
void bike_contact(const Bike* bike, int wheel, ContactView* out);
// The tic of the last bike-to-bike contact, -1 for none since the reset.
int bike_last_contact_tic(const Bike* bike);

// --- posing a bike from recorded states ---------------------------------------------

void bike_body_pose(const Bike* bike, int body, BodyPose* out);
// A body's rotation as bike_rotation gives the frame's.
void bike_body_rotation(const Bike* bike, int body, double out[12]);
void set_bike_body_pose(Bike* bike, int body, const BodyPose* pose);
double bike_body_mass(const Bike* bike, int body);
// Adds a world force (lbf) at the body's centre for the next step.
void add_bike_body_force(Bike* bike, int body, const double force[3]);
// Crash tics left (0 = riding).  Setting a crash takes the rider off the
// bike; setting 0 puts a crashed rider back on it as it is posed.
int bike_crash_timer(const Bike* bike);
void set_bike_crash_timer(Bike* bike, int tics);
// Gear (as engine_pick_gear allows it) and crankshaft speed, rad/s.
void set_bike_engine(Bike* bike, int gear, float omega);
// How far the feet are down, 0..1.
float bike_foot_down(const Bike* bike);
void set_bike_foot_down(Bike* bike, float down);

// --- what a robot driver reads and sets --------------------------------------------

// The steering head's angle (rad, + as the steer input turns the bars) and
// its rate (rad/s).
void bike_steering(const Bike* bike, double* angle, double* rate);
// Crashes since the bike was built.
int bike_crash_count(const Bike* bike);
// Mass of all seven bodies, slugs.
double bike_total_mass(const Bike* bike);
// Automatic shifting on or off.
void set_bike_auto_shift(Bike* bike, bool on);
// The steering lock limits of the setup: full lock below full_speed (ft/s),
// the restricted lock angle (rad) from restricted_speed on.
void set_bike_lock_limits(Bike* bike, float full_speed, float restricted_speed, float restricted_lock);
