// Robots online: the server's simulation of N robots on a track (the race
// tic of every robot, and their states packed every fourth tic as the relay
// takes them), timed in process CPU time against the 128 tics a second real
// time needs.  With ODE_THREADS=n the world steps on ODE's own threading
// implementation with a pool of n threads; the digest of every state packed
// over the run tells whether the results stay bit-identical to one thread.
// Prints one line per run:
//   track=T robots=N scripted=s threads=n tics=K tic_ms=X realtime_pct=Y wall_realtime_pct=Z digest=D
// realtime_pct is CPU per simulated second over one second (100 = one core
// just holds real time); wall_realtime_pct the same in wall time.
// Arguments: robot counts (default 10 40); TRACK=name (default rabbithill).
#include <math.h>
#include <ode/ode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "bike/bike.h"
#include "bench/scripted_controls.h"
#include "bike/bike_internal.h"
#include "files/datafile.h"
#include "core/random.h"
#include "files/digest.h"
#include "race/race.h"
#include "replay/state.h"
#include "server/sim.h"
#include "session/reset.h"
#include "track/session.h"

static double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
static double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The server's robots come from a roster shuffled by the clock; to compare
// runs, SAME_ROBOTS=1 places the robots numbered 20, 21 ... instead and seeds
// the random numbers the same way every run.
static int same_robots(int n) {
    int codes[RIDER_SLOTS] = {};
    for (int k = 0; k < n && k < RIDER_SLOTS; k++) codes[k] = SLOT_CODE_NUMBER + 20 + k % 80;
    reset_session(codes, false, false, 0, 3, 1);
    race.drop_tic = 0;
    set_race_tic(0);
    qz_seed_rng(1);
    int placed = 0;
    while (placed < n && placed < RIDER_SLOTS && race.slots[placed].bike) placed++;
    return placed;
}

int main(int argc, char** argv) {
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    const char* track = getenv("TRACK") ? getenv("TRACK") : "rabbithill";
    int threads = getenv("ODE_THREADS") ? atoi(getenv("ODE_THREADS")) : 0;
    bool scripted = getenv("SCRIPTED") != nullptr;
    setenv("QZ_HOME", product, 1);
    build_file_index();
    create_bike_world();
    if (!find_tracks()) {
        fprintf(stderr, "bench_server_robots: no tracks in %s\n", product);
        return 1;
    }
    dThreadingImplementationID impl = nullptr;
    dThreadingThreadPoolID pool = nullptr;
    if (threads > 0) {
        impl = dThreadingAllocateMultiThreadedImplementation();
        pool = dThreadingAllocateThreadPool((unsigned)threads, 0, dAllocateFlagBasicData, nullptr);
        if (!impl || !pool) {
            fprintf(stderr, "bench_server_robots: ODE has no threading implementation\n");
            return 1;
        }
        dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
        dWorldSetStepThreadingImplementation(bike_world, dThreadingImplementationGetFunctions(impl), impl);
    }
    std::vector<int> counts = {10, 40};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; i++) counts.push_back(atoi(argv[i]));
    }
    for (int n : counts) {
        uint8_t digest[20];
        float size;
        if (!sim_load_track(track, digest, &size)) {
            fprintf(stderr, "bench_server_robots: can't load %s\n", track);
            return 1;
        }
        int placed = sim_robots.start(0, n, 1, 0, 3, 0);
        if (getenv("SAME_ROBOTS")) placed = same_robots(n);
        const int tics = 1024;
        DigestState d;
        digest_begin(&d);
        double c0 = cpu_seconds(), w0 = wall_seconds();
        for (int t = 0; t < tics; t++) {
            if (scripted) script_controls(t);   // the robots ride as bench_race_tic's riders
            sim_robots.tic(t);
            if (t % 4 != 3) continue;
            for (int k = 0; k < placed; k++) {
                RiderStateRecord rec;
                pack_rider_state(race.slots[k].bike, state_range_from_terrain(), &rec);
                digest_add(&d, rec.b, RECORD_BYTES);
            }
        }
        double cpu = cpu_seconds() - c0, wall = wall_seconds() - w0;
        Digest out = digest_end(&d);
        char hex[41];
        digest_to_hex(out, hex);
        printf("track=%s robots=%d scripted=%d threads=%d tics=%d tic_ms=%.3f realtime_pct=%.1f wall_realtime_pct=%.1f digest=%.12s\n",
               track, placed, scripted ? 1 : 0, threads, tics, 1000 * cpu / tics, 100 * cpu / (tics / 128.0),
               100 * wall / (tics / 128.0), hex);
        fflush(stdout);
    }
    close_session();
    if (pool) {
        dThreadingImplementationShutdownProcessing(impl);
        dThreadingFreeThreadPool(pool);
        dWorldSetStepThreadingImplementation(bike_world, nullptr, nullptr);
        dThreadingFreeImplementation(impl);
    }
    return 0;
}
