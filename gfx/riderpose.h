#pragma once
// The drawn rider's pose: the nine-bone skeleton solved between the rider
// body, the handlebar grips and the feet, the helmet that looks where the bike
// goes, and the lean-back of a rider crouched over the bars.  Pure geometry
// over body poses; the Bike-facing call at the end reads them from a slot's
// bodies and the feet from bike/rider.h (the same targets the riding feet
// follow).

struct Bike;

// A rigid body's pose: position and rotation in ODE's 3x4 layout (row i,
// column j at r[i * 4 + j]; column j is the body's axis j in world axes).
struct PoseFrame {
    double p[3];
    double r[12];
};

enum {
    BONE_LEFT_FOREARM,
    BONE_RIGHT_FOREARM,
    BONE_LEFT_UPPER_ARM,
    BONE_RIGHT_UPPER_ARM,
    BONE_LEFT_SHIN,
    BONE_RIGHT_SHIN,
    BONE_LEFT_THIGH,
    BONE_RIGHT_THIGH,
    BONE_TORSO,
    RIDER_BONES
};

// One bone for the skinning shader: a vertex P of the model moves to
// R (P - c) + t.  r holds the columns of R one after another (the order GL
// takes a mat3 in).
struct RiderBone {
    float c[3];
    float t[3];
    float r[9];
};

// Joint of a two-segment limb from root a to target b with segment lengths
// la (upper) and lb (lower), bent towards the hint point.  The reach is
// limited to 0.95 (la + lb), so a limb never straightens.
void limb_joint(const double a[3], const double b[3], double la, double lb, const double hint[3],
                double out[3]);
// Bone axes from start p to end q with reference direction ref: c1 along
// p - q, c2 = ref x c1, c0 = c1 x c2 (columns into cols).
void bone_axes(const double p[3], const double q[3], const double ref[3], float cols[9]);

struct RiderPoseInput {
    PoseFrame rider;       // the rider body (after any lean-back)
    PoseFrame fork_upper;  // the steering head: grips
    const float* pose;     // the model's 58 rider pose floats
    float throttle;        // 0..1: the right wrist rolls the elbow down
    double feet[2][3];     // foot targets, world
    float dab[2];          // dab weights of the feet
};
void solve_rider_skeleton(const RiderPoseInput* in, RiderBone bones[RIDER_BONES]);

// The helmet's axes (columns into out.r) at the rider's head pivot, turned
// towards where the rider travels with velocity vel (world).
void helmet_pose(const PoseFrame* rider, const float* pose, const double vel[3], PoseFrame* out);

// The rider body as drawn: leaned back when the rider body's chest point
// comes within 1.25 ft of the steering head, pivoting about the left hip.
// Returns whether it leaned; out is the pose to draw either way.
bool rider_lean_back(const PoseFrame* rider, const PoseFrame* fork_upper, const float* pose, PoseFrame* out);

// A body's pose from the simulation.
void body_pose_frame(const Bike* bike, int body, PoseFrame* out);
// Everything the drawing needs for one slot's rider: the drawn rider body,
// the nine bones and the helmet.
void pose_bike_rider(const Bike* bike, PoseFrame* rider, RiderBone bones[RIDER_BONES], PoseFrame* helmet);
