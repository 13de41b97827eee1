#pragma once
// The ride harness's measurements: braking, static sink and sag, top speed
// and acceleration, steady turns, a drop and a tabletop, and a lap of the
// default track, each against the band real bikes of the model's class show.
#include "tools/ride/ride_args.h"

// Runs the scenario named in o (or all of them) for o's bike, or, for "all"
// without --bike, for the five reference bikes; prints a table per bike.
// Returns 0, or 1 when --check is given and a figure falls outside its band
// (2 for an unknown scenario name).
int ride_scenarios(const RideOptions* o);

// The scenario names and what they measure, for --help.
const char* ride_scenario_help();
