// The whole race tic (run_tic) on "rabbithill": a practice rider alone, and
// races of 10 and 40 riders from the start gate, every rider on scripted
// throttle and steering, with erosion sampling on and full roost density.
// Prints one line per case:
//   riders=N tics_per_s=X roost_live=R erosion_queue=Q
// Times are process CPU time (the machine is shared).  The erosion queue is
// emptied between measured blocks (the main loop applies it per frame).
// ROOST=density and ERODE=strength replace 1000 and 1024.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "app/launch.h"
#include "bench/scripted_controls.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "race/race.h"
#include "track/erosion.h"
#include "track/roost.h"
#include "session/reset.h"
#include "track/session.h"

static double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}


static void start(int riders) {
    if (riders <= 1) {
        reset_session(nullptr, false, false, 0, 3, 0);
        return;
    }
    int codes[RIDER_SLOTS] = {SLOT_CODE_PLAYER};
    for (int k = 1; k < riders; k++) codes[k] = SLOT_CODE_ROBOT;
    reset_session(codes, false, false, 0, 3, 0);
    set_race_tic(race.drop_tic + 1);   // the gate is down
}

int main() {
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    setenv("QZ_HOME", product, 1);
    build_file_index();
    create_bike_world();
    if (!find_tracks()) {
        fprintf(stderr, "bench_race_tic: no tracks in %s\n", product);
        return 1;
    }
    select_track("rabbithill");
    roost_frequency = getenv("ROOST") ? atoi(getenv("ROOST")) : 1000;
    erosion_strength = getenv("ERODE") ? atoi(getenv("ERODE")) : 1024;
    const int counts[] = {1, 10, 40};
    for (int riders : counts) {
        start(riders);
        if (!loaded_track.loaded) {
            fprintf(stderr, "bench_race_tic: can't load rabbithill from %s\n", product);
            return 1;
        }
        for (int t = 0; t < 256; t++) {
            script_controls(race.tic);
            run_tic();
        }
        int tics = riders >= 40 ? 1024 : 4096;
        double spent = 0;
        for (int done = 0; done < tics; done += 128) {
            reset_erosion();
            double t0 = now_seconds();
            for (int t = 0; t < 128; t++) {
                script_controls(race.tic);
                run_tic();
            }
            spent += now_seconds() - t0;
        }
        printf("riders=%d tics_per_s=%.0f roost_live=%d erosion_queue=%d\n", riders, tics / spent,
               roost_live_count(), erosion_queue_count());
    }
    close_session();
    destroy_bike_world();
    return 0;
}
