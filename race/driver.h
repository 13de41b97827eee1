#pragma once
// The robot driver.
//
// A robot picks one line per set ahead of it (race/lines.h), weighing the
// chained expected time through the next sets in its personality's drive
// mode, how well the line continues its path and how recently it was
// picked; it splices the line onto its path with a short bridge and steers
// and throttles along the path through the same controls a player uses.
// It waits at the gate for its reaction time, rides carefully (slow, aiming
// at the target point itself) after trouble, and is pushed back towards
// its path when it has made no progress for a long time.
//
// Each slot's driver state is kept while the same bike stays in the slot.
#include "core/slots.h"
#include "race/lines.h"

struct Bike;

enum { ROBOT_PATH_POINTS = 512 };

// Personalities: "heron", "kestrel", "osprey", "tester".  An unknown name
// logs "auto pilot personality '%s' not found" and gives heron.
void set_personality(int slot, const char* name);
const char* robot_personality(int slot);
// The drive mode the slot's personality picks lines in, or the one it
// switches to while it leads by far.
DriveMode personality_mode(int slot, bool leading_far);

// Picks a line of set s for the robot in `slot`: its slot index in the set,
// -1 when the set has no line or the robot has finished.
int pick_line(int slot, int s);

// The robot driver for one tic (before the bike update): follows its path,
// picks and splices lines, starts, recovers, and writes the controls.
void auto_pilot(int slot, int tic);

// The robot test switch: every robot drives the "tester" personality.
extern bool robot_test;
// Forgets every robot's driver state (each session reset).
void clear_robot_drivers();

// A robot's driver state, for learning, tests and tools.
struct RobotPath {
    LinePoint points[ROBOT_PATH_POINTS];
    int count;
    int target;          // index of the point being aimed at
    int last_advance;    // tic
    int careful;         // 0 normal, 1..3 careful (target points to pass before riding normally)
    int next_set;        // counted-gate number of the next set to pick
};
// nullptr when the slot holds no robot driver for its bike yet.
const RobotPath* robot_path(int slot);
// The line the robot in `slot` spliced into its path for counted-gate
// number `set` (not folded): true with its slot in the set and its id, false
// when the slot holds no driver or it followed no line there.
bool followed_line(int slot, int set, int* line_slot, int* id);

// Readings of a bike the driver steers by, shared with learning: whether
// wheel w (0 front, 1 rear) touches the ground, and the lean to the right
// in rad (the frame roll has left positive).
bool wheel_down(const Bike* bike, int w);
double lean_right(const Bike* bike);
