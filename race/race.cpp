#include "race/race.h"

#include "track/session.h"

// For now one tic only moves the race clock on; the simulation steps are
// added to this function as their modules arrive.
void run_tic() { session.tic++; }
