#pragma once
// korvax-race's command line, read into one record.
#include "session/headless.h"

struct RaceArgs {
    HeadlessRace plan;
    const char* record;   // --record FILE (points into argv), nullptr = none
    const char* results;  // --results FILE, nullptr = standard output
    const char* play;     // --play FILE
    int trace;            // --trace SLOT, -1 = none
    bool costs;           // --costs
    bool stats;           // --robot-stats
    bool help;            // --help
};

enum { RACE_ARGS_RUN = -1 };

extern const char* const race_usage;

// Reads argv[1..argc-1].  Returns RACE_ARGS_RUN, 0 for --help (help set) or
// the exit status with the message (a line, without the usage) in err.  A
// file to write (--record, --results) must be in a folder that exists.
int parse_race_args(int argc, const char* const* argv, RaceArgs* out, char* err, int err_size);
