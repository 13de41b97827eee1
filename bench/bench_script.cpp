// The track script and the solid statues on "rabbithill" with ten robots
// racing from the gate drop: what Rabbit Hill's frills.js costs per tic (its
// tic handler) and per frame (its frame handler: the crowd and the waving
// flag), and what collide_statues costs per rider per tic.  Prints:
//   script tic_us=X frame_us=Y
//   statues per_rider_tic_us=Z candidates_per_call=C
//   statues rider_tic_20_us=A rider_tic_2000_us=B ratio=B/A
// The last line adds 20, then 2000, solid hay bales spread over the track
// to Rabbit Hill's own statues and times a rider's whole tic: a rider pays
// for the statues near it only.
// Times are process CPU time (the machine is shared), the best of five
// blocks.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "bike/bike.h"
#include "files/datafile.h"
#include "race/race.h"
#include "race/statue_contact.h"
#include "script/script.h"
#include "core/random.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "session/reset.h"
#include "track/session.h"

static double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main() {
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    setenv("QZ_HOME", product, 1);
    build_file_index();
    create_bike_world();
    if (!find_tracks()) {
        fprintf(stderr, "bench_script: no tracks in %s\n", product);
        return 1;
    }
    select_track("rabbithill");
    int codes[RIDER_SLOTS] = {0};
    for (int k = 0; k < 10; k++) codes[k] = SLOT_CODE_ROBOT;
    reset_session(codes, false, false, 0, 3, 0);
    if (!track_script_loaded()) {
        fprintf(stderr, "bench_script: rabbithill has no script\n");
        return 1;
    }
    while (race.tic < race.drop_tic + 5 * 128) run_tic();

    double tic_best = 1e9, frame_best = 1e9;
    for (int block = 0; block < 5; block++) {
        const int calls = 2000;
        double t0 = now_seconds();
        for (int i = 0; i < calls; i++) script_tic(race.tic);
        tic_best = fmin(tic_best, (now_seconds() - t0) / calls);
        t0 = now_seconds();
        for (int i = 0; i < calls / 4; i++) script_frame(race.tic + i);
        frame_best = fmin(frame_best, (now_seconds() - t0) / (calls / 4));
        for (int t = 0; t < 64; t++) run_tic();   // the race moves on between blocks
    }
    printf("script tic_us=%.2f frame_us=%.2f\n", tic_best * 1e6, frame_best * 1e6);

    double statue_best = 1e9;
    long long candidates = 0, calls_made = 0;
    for (int block = 0; block < 5; block++) {
        double spent = 0;
        int calls = 0;
        for (int t = 0; t < 128; t++) {
            run_tic();
            double t0 = now_seconds();
            for (int k = 0; k < RIDER_SLOTS; k++) {
                Bike* b = race.slots[k].bike;
                if (!b) continue;
                collide_statues(b, race.tic);
                candidates += statue_candidates_tested();
                calls++;
            }
            spent += now_seconds() - t0;
            clear_bike_contacts();   // the joints of the measured calls are not stepped
        }
        calls_made += calls;
        statue_best = fmin(statue_best, spent / calls);
    }
    printf("statues per_rider_tic_us=%.3f candidates_per_call=%.2f\n", statue_best * 1e6,
           (double)candidates / (double)calls_made);

    double spread[2];
    const int extra[2] = {20, 2000};
    qz_seed_rng(11);
    for (int n = 0, added = 0; n < 2; n++) {
        // The first 20 hay bales stay among the 2000.
        for (; added < extra[n]; added++)
            create_statue((float)(qz_random_unit() * heightfield->width), 0,
                          (float)(qz_random_unit() * heightfield->width), 0, nullptr, nullptr,
                          "@scenery/haybale.shp");
        build_statue_grid(heightfield->width);
        // A rider's whole tic (the statues met in it, its contacts, the step).
        spread[n] = 1e9;
        for (int block = 0; block < 5; block++) {
            int riders = 0;
            for (int k = 0; k < RIDER_SLOTS; k++) riders += race.slots[k].bike != nullptr;
            double t0 = now_seconds();
            for (int t = 0; t < 128; t++) run_tic();
            spread[n] = fmin(spread[n], (now_seconds() - t0) / (128.0 * riders));
        }
    }
    printf("statues rider_tic_20_us=%.3f rider_tic_2000_us=%.3f ratio=%.2f\n", spread[0] * 1e6, spread[1] * 1e6,
           spread[1] / spread[0]);
    return 0;
}
