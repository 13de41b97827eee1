// korvax-ride: the bike physics without a window.  Rides one bike on a level
// runway or a track with controls given on the command line, printing a line
// per simulated second, or runs the named measurements and prints a table.
#include <stdio.h>
#include <string.h>

#include "bike/rider.h"
#include "platform/process.h"
#include "tools/ride/ride_args.h"
#include "tools/ride/ride_scenarios.h"
#include "tools/ride/ride_sim.h"

static int ride(const RideOptions* o) {
    bool on_track = strcmp(o->track, "flat") != 0;
    if (!(on_track ? ride_use_track(o->track) : ride_use_runway(o->surface))) return 1;
    Bike* bike = ride_make_bike(o);
    if (!bike) return 1;
    if (o->follow_mph > 0) {
        bool crashed;
        double seconds;
        int laps = ride_follow(bike, o->follow_mph, o->laps, true, o->verbose, &crashed, &seconds);
        printf("laps=%d of %d time=%.2f crashed=%d\n", laps, o->laps, seconds, crashed ? 1 : 0);
        return laps == o->laps && !crashed ? 0 : 1;
    }
    int gear = 0;
    for (int t = 0; t < o->tics; t++) {
        float value[RC_COUNT];
        unsigned set;
        ride_controls_at(o, t / 128.0, value, &set);
        ride_apply_controls(bike, value, set, &gear);
        ride_tic(bike);
        if ((t + 1) % 128 == 0 || t + 1 == o->tics) ride_print_line(bike, (t + 1) / 128.0, o->verbose);
    }
    return 0;
}

int main(int argc, char** argv) {
    kapl_ignore_file_size_signal();
    RideOptions o;
    char err[256];
    if (!parse_ride_args(argc, argv, &o, err, sizeof err)) {
        fprintf(stderr, "korvax-ride: %s\n%s", err, ride_usage());
        return 2;
    }
    if (o.help) {
        fputs(ride_usage(), stdout);
        fputs(ride_scenario_help(), stdout);
        return 0;
    }
    if (!ride_init()) return 1;
    if (o.scenario[0]) return ride_scenarios(&o);
    return ride(&o);
}
