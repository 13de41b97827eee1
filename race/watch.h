#pragma once
// How the robots of a race fare, tic by tic, for the tools and tests that
// judge the driving.  A robot "stays" while it keeps within `radius` ft of
// where it was when it last moved farther; the longest stay after the gate
// drop is kept (with where it happened).  Finished robots are not watched.
// Careful and pushed tics are read from the robot's driver (race/driver.h).
#include "core/slots.h"

struct RobotWatch {
    double radius;   // ft
    struct {
        double anchor[2];
        int since;            // tic the current stay began
        int longest;          // tics
        double where[2];      // centre of the longest stay
        int careful;          // tics ridden carefully (slow, after trouble)
        int pushed;           // tics pushed back towards the line
        int thrown;           // riders thrown off
        int laid_down;        // bikes that came to rest on their side
        bool lying;
    } robots[RIDER_SLOTS];
};
// Call after every tic of the race, with the same watch from the drop on
// (radius set, the rest zeroed).
void watch_robots(RobotWatch* w);
