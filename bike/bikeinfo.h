#pragma once
// The built-in record of one bike model.  Every position is in bike axes
// (x lateral, y up, the bike faces -z), lengths in feet, masses in slugs
// (pounds / 32), torques in lbf ft.  The catalogue of records and its lookup
// live in bike/models.h.

enum {
    BIKE_NAME_CHARS = 16,
    BIKE_FILE_CHARS = 64,
    BIKE_TORQUE_POINTS = 50,   // torque curve samples at 0, 500 ... 24500 rpm
    BIKE_GEARS = 6,
    BIKE_POSE_FLOATS = 58
};

// One wheel: a hub sphere plus a torus-shaped tyre around the axle.
struct WheelSpec {
    float position[3];   // axle centre
    float ring_radius;   // R: axle to the centre of the tyre's cross-section
    float tyre_radius;   // r: radius of the cross-section; outer radius R + r
    float tyre_mass;
    float hub_radius;
    float hub_mass;
};

// Indices into the four damping values of fork and shock.
enum {
    DAMP_COMPRESSION,
    DAMP_SLOW_COMPRESSION,
    DAMP_REBOUND,
    DAMP_SLOW_REBOUND
};

// Indices into the seven rear linkage values.
enum {
    LINK_S1,      // shock position at the knot
    LINK_S2,      // shock position at full travel
    LINK_TRAVEL,  // swingarm travel angle, radians
    LINK_KNOT,    // knot as a fraction of swingarm travel
    LINK_M0,      // slope at the start
    LINK_M1,      // slope at the knot
    LINK_M2       // slope at the end
};

// Indices into the 23 file names.
enum {
    BIKE_FILE_FRAME_MODEL,
    BIKE_FILE_FRAME_SHAPE,
    BIKE_FILE_BIKE_TEXTURE,
    BIKE_FILE_FORK_UPPER_MODEL,
    BIKE_FILE_FORK_UPPER_SHAPE,
    BIKE_FILE_FORK_LOWER_MODEL,
    BIKE_FILE_FORK_LOWER_SHAPE,
    BIKE_FILE_SWINGARM_MODEL,
    BIKE_FILE_SWINGARM_SHAPE,
    BIKE_FILE_FRONT_WHEEL_MODEL,
    BIKE_FILE_FRONT_WHEEL_SHAPE,
    BIKE_FILE_REAR_WHEEL_MODEL,
    BIKE_FILE_REAR_WHEEL_SHAPE,
    BIKE_FILE_WHEEL_TEXTURE,
    BIKE_FILE_HEAD_MODEL,
    BIKE_FILE_HEAD_TEXTURE,
    BIKE_FILE_RIDER_MODEL,
    BIKE_FILE_RIDER_FP_MODEL,
    BIKE_FILE_RIDER_SHAPE,
    BIKE_FILE_RIDER_TEXTURE,
    BIKE_FILE_SIDE_PLATES_MODEL,
    BIKE_FILE_FRONT_PLATE_MODEL,
    BIKE_FILE_RIDER_PLATE_MODEL,
    BIKE_FILE_COUNT
};

// Indices into the rider pose floats (left is the -x side).  Points 0..14 are
// rider-body local, the grips are fork-upper local, the pegs frame local.
enum {
    POSE_HEAD = 0,
    POSE_LEFT_SHOULDER = 3,
    POSE_RIGHT_SHOULDER = 6,
    POSE_LEFT_HIP = 9,
    POSE_RIGHT_HIP = 12,
    POSE_LEFT_GRIP = 15,
    POSE_RIGHT_GRIP = 18,
    POSE_LEFT_PEG = 21,
    POSE_RIGHT_PEG = 24,
    POSE_UPPER_ARM = 27,
    POSE_FOREARM = 28,
    POSE_THIGH = 29,
    POSE_SHIN = 30,
    POSE_BONE_CENTRES = 31   // nine bones, three floats each, model space
};

struct BikeInfo {
    char name[BIKE_NAME_CHARS];          // e.g. "cr125", "yz250f(2017)"
    char engine_class[BIKE_NAME_CHARS];  // "125", "250", "250f", "450f" or "50"
    WheelSpec front_wheel;
    WheelSpec rear_wheel;
    float frame_position[3];
    float frame_mass;                    // frame alone, without rider
    float frame_box[3];                  // mass box size; x is also the swingarm width
    float fork_upper_position[3];        // steering head: fork upper centre, steering anchor
    float swingarm_position[3];
    float swingarm_pivot[3];
    float fork_lower_position[3];
    float fork_tube_spacing;
    float fork_length;
    float fork_mass;                     // both tubes together
    float fork_spring_rate[2];           // soft, stiff
    float fork_preload[2];               // min, max
    float fork_air_length[2];            // at lowest and at highest oil level
    float fork_damping[4];               // DAMP_*
    float fork_travel;
    float swingarm_side_mass;            // each of the two side boxes
    float shock_spring_rate[2];          // soft, stiff
    float shock_preload[2];              // min, max
    float shock_damping[4];              // DAMP_*
    float rear_linkage[7];               // LINK_*
    float primary_ratio;
    float sprockets[2];                  // front, rear tooth counts
    float gear_ratios[BIKE_GEARS];       // <= 0: the gear does not exist
    float engine_inertia;                // slug ft^2
    float drivetrain_stiffness;          // lbf ft per radian of twist at the wheel
    float drivetrain_damping;            // lbf ft per rad/s of mismatch at the crank
    float closed_torque[BIKE_TORQUE_POINTS];
    float open_torque[BIKE_TORQUE_POINTS];
    float shift_down_rpm;
    float shift_up_rpm;
    float rev_limit_rpm;                 // carried only; the torque curve is the limiter
    float spare_a[3];                    // not used by the simulation
    float rider_position[3];
    float spare_b[2];                    // not used by the simulation
    float rider_mass;
    char files[BIKE_FILE_COUNT][BIKE_FILE_CHARS];  // BIKE_FILE_*
    float pose[BIKE_POSE_FLOATS];        // POSE_*
};
