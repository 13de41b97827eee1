#pragma once
// Solid statues in the tic: a simulated rider against the statues near it,
// found through the statue grid (track/statues.h), so a track with
// thousands of statues costs a rider only the few around it.
struct Bike;

enum { STATUE_REACH = 6 };   // half the side of the box around the bike, ft

// One rider's statue contacts for this tic: every solid statue listed in the
// grid cells that the 12 ft box around the bike's frame touches is tested
// against the bike's shapes (placed with its rotation, or upright when it
// turns to face the eye); touching parts get contact joints with the world,
// the statue's touched_tic becomes `tic` (the start gate reads it), and a
// riding rider whose body touches at more than 20 ft/s is thrown.  Returns
// the number of statues touched.
int collide_statues(Bike* bike, int tic);
// Statues tested by the last call (benchmarks and tests).
int statue_candidates_tested();
// Grid entries the last call read before the distance test: what a rider
// pays for the statues of the cells around it.
int statue_grid_entries_read();
