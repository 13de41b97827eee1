#pragma once
// The ride harness's world: the game data, one bike, the ground it rides on
// (a level runway of one surface, a runway shaped along its length, or a
// real track), the tic loop in the race's order, the readings it prints, and
// the simple riders that hold a speed, a lean or a line.
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "tools/ride/ride_args.h"

const double RIDE_MPH = 5280.0 / 3600.0;  // ft/s per mph

// The runway: 4096 ft square, the bike starts at (RUNWAY_X, RUNWAY_Z) facing
// -z with about 4000 ft ahead.
const float RUNWAY_X = 2048, RUNWAY_Z = 4050;

// Points the file layer at the game data next to the program (or QZ_HOME)
// and creates the bike world.  False (with a message) when the data is
// missing.
bool ride_init();

// Surface names: "dirt", "hardpack", "loam", "grass" -> the index of that
// surface's tile in the default tracks' tile table, or -1.
int ride_surface_tile(const char* surface);

// A level runway of the named surface.  False when the tiles cannot be read.
bool ride_use_runway(const char* surface);
// Raises the runway along the bike's path: height(d) for d feet past the
// start point, constant across.  The ground as loaded changes with it.
void ride_shape_runway(float (*height)(float d, const void* ctx), const void* ctx);
// Loads a track folder ("rabbithill") with its timing gates.
bool ride_use_track(const char* name);

// Builds the bike with the options' model, setup and arcade setting, places
// it (start position, --place, --drop, --speed) and applies the constants.
// nullptr (with a message) when the setup file cannot be read.
Bike* ride_make_bike(const RideOptions* o);

// Sets the bike's initial motion: every body at `speed` ft/s along the
// frame's forward axis, the wheels rolling.
void ride_set_speed(Bike* bike, float speed);

// Applies control values (the `set` bits say which); a gear change happens
// only when the gear differs from `*gear` (1-based, 0 = none yet).
void ride_apply_controls(Bike* bike, const float value[RC_COUNT], unsigned set, int* gear);

// One tic in the race's order: contact pass, world step, the bike update.
void ride_tic(Bike* bike);

// Readings.
float ride_speed(const Bike* bike);          // frame speed, ft/s
float ride_forward_speed(const Bike* bike);  // along the frame's forward axis
float ride_pitch(const Bike* bike);          // nose up positive, radians
float ride_heading(const Bike* bike);        // atan2(forward x, forward z)
bool ride_airborne(const Bike* bike);        // neither tyre touches
float ride_slip(const WheelContact* wc);     // slip speed at the contact, 0 off the ground

// The printed line for time t (seconds).
void ride_print_line(const Bike* bike, double t, bool verbose);

// Simple riders.  Each sets steer, throttle and brakes for the coming tic.
// Steers so that the bike leans towards `roll_target` (radians, the frame
// roll convention: positive turns the way a positive roll leans).
void ride_steer_to_roll(Bike* bike, float roll_target);
// Roll that turns the bike towards the ground point (x, z) at its speed.
float ride_roll_towards(const Bike* bike, float x, float z);
// Throttle and brakes that hold `speed` ft/s.
void ride_hold_speed(Bike* bike, float speed);

// The rider shifts up himself once the engine reaches up_rpm, whatever the
// tyre does (automatic shifting waits for a loaded, gripping rear tyre).
// Call every tic: the shift request is edge-triggered.
void ride_shift(Bike* bike, float up_rpm);

// The checkpoint follower of --follow: rides `laps` laps of the loaded
// track's lap list at `mph`.  Prints a line per second when `print` is set.
// Returns the laps completed before a crash or the time limit; `crashed` tells
// whether the rider was thrown, `seconds` the time taken.
int ride_follow(Bike* bike, float mph, int laps, bool print, bool verbose, bool* crashed, double* seconds);
