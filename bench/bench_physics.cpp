// Physics throughput on "rabbithill": for 1, 10, 40 and 160 bikes riding with
// scripted throttle and steering, the whole tic (tyre and shape contacts,
// bike-to-bike contacts, the step, the per-tic updates) against the bare
// dWorldStep of the same bodies and joints.  Prints one line per case:
//   bikes=N tics_per_s=X bare_step_tics_per_s=Y
// followed by a line splitting the whole tic into its parts.  Times are
// process CPU time.  BIKES=n runs one case only; NOPAIRS=1 leaves out the
// bike-to-bike contacts (riders that never touch).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "track/session.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "track/terrain.h"

// Process CPU time: the machine is shared, and wall time would count the
// other programs.
static double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Riders in rows of 16, 12 ft apart side by side and 25 ft between rows, all
// setting off the same way across the middle of the track.
static void line_up(int count) {
    destroy_all_bikes();
    for (int i = 0; i < count; i++) {
        Bike* bike = create_bike(i, "yz250f(2017)");
        float x = 420 + (float)(i % 16) * 12;
        float z = 380 + (float)(i / 16) * 25;
        place_bike(bike, x, z, 0.05f * (float)(i % 5));
        bike->engine.auto_shift = 1;
        bike->setup.auto_dab = true;
        set_clutch(bike, 1);
    }
}

// The scripted rider: throttle and steering waves, different per slot.
static void script_controls(Bike* bike, int tic) {
    double phase = tic / 128.0 + bike->slot * 0.37;
    set_throttle(bike, (float)(0.55 + 0.45 * sin(phase * 0.7)));
    set_steer(bike, (float)(0.3 * sin(phase * 1.3)));
}

// Positions, orientations and velocities of every body.
struct BodyState {
    dVector3 p, v, w;
    dQuaternion q;
};
static BodyState saved[RIDER_SLOTS][BODY_COUNT];

static void snapshot(int count) {
    for (int i = 0; i < count; i++)
        for (int b = 0; b < BODY_COUNT; b++) {
            dBodyID body = bikes[i].bodies[b];
            BodyState* s = &saved[i][b];
            memcpy(s->p, dBodyGetPosition(body), sizeof s->p);
            memcpy(s->v, dBodyGetLinearVel(body), sizeof s->v);
            memcpy(s->w, dBodyGetAngularVel(body), sizeof s->w);
            memcpy(s->q, dBodyGetQuaternion(body), sizeof s->q);
        }
}

static void restore(int count) {
    for (int i = 0; i < count; i++)
        for (int b = 0; b < BODY_COUNT; b++) {
            dBodyID body = bikes[i].bodies[b];
            const BodyState* s = &saved[i][b];
            dBodySetPosition(body, s->p[0], s->p[1], s->p[2]);
            dBodySetQuaternion(body, s->q);
            dBodySetLinearVel(body, s->v[0], s->v[1], s->v[2]);
            dBodySetAngularVel(body, s->w[0], s->w[1], s->w[2]);
        }
}

struct Split {
    double contacts, pairs, step, update;
};

// In the race's order: rider-to-rider contacts, then each bike's own.
static void whole_tic(int count, Split* split) {
    for (int i = 0; i < count; i++) script_controls(&bikes[i], race.tic);
    double t0 = now_seconds();
    static bool no_pairs = getenv("NOPAIRS") != nullptr;
    for (int i = 0; i < count && !no_pairs; i++)
        for (int k = i + 1; k < count; k++) {
            unsigned long long mask = bike_pair_contact(&bikes[i], &bikes[k]);
            if (mask) bike_contact_grace(&bikes[i], &bikes[k], mask);
        }
    double t1 = now_seconds();
    for (int i = 0; i < count; i++) bike_contact_pass(&bikes[i]);
    double t2 = now_seconds();
    step_bike_world();
    double t3 = now_seconds();
    for (int i = 0; i < count; i++) update_bike(&bikes[i], race.tic);
    set_race_tic(race.tic + 1);
    double t4 = now_seconds();
    split->pairs += t1 - t0;
    split->contacts += t2 - t1;
    split->step += t3 - t2;
    split->update += t4 - t3;
}

int main() {
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    setenv("QZ_HOME", product, 1);
    build_file_index();
    if (!load_terrain("@rabbithill")) {
        fprintf(stderr, "bench_physics: can't load rabbithill from %s\n", product);
        return 1;
    }
    create_bike_world();
    const char* only = getenv("BIKES");
    const int counts[] = {1, 10, 40, 160};
    for (int count : counts) {
        if (only && atoi(only) != count) continue;
        line_up(count);
        Split warm = {};
        for (int t = 0; t < 256; t++) whole_tic(count, &warm);

        int tics = count >= 160 ? 1024 : (count >= 40 ? 2048 : 8192);
        Split split = {};
        double start = now_seconds();
        for (int t = 0; t < tics; t++) whole_tic(count, &split);
        double whole = now_seconds() - start;

        // The bare solver on the same bodies and joints, with no contacts and
        // no updates: 32 steps at a time from where the ride left the bikes,
        // which are put back before the next 32 (left alone, they would fall
        // through the ground for seconds).
        snapshot(count);
        double bare = 0;
        for (int done = 0; done < tics; done += 32) {
            start = now_seconds();
            for (int t = 0; t < 32; t++) dWorldStep(bike_world, seconds_per_tic);
            bare += now_seconds() - start;
            restore(count);
        }

        int down = 0;
        for (int i = 0; i < count; i++) down += rider_down(&bikes[i]);
        printf("bikes=%d tics_per_s=%.0f bare_step_tics_per_s=%.0f\n", count, tics / whole, tics / bare);
        printf("  per tic us: contacts %.1f, bike pairs %.1f, step with contacts %.1f, updates %.1f"
               " (riders down at the end: %d)\n",
               split.contacts / tics * 1e6, split.pairs / tics * 1e6, split.step / tics * 1e6,
               split.update / tics * 1e6, down);
        fflush(stdout);
    }
    destroy_bike_world();
    free_terrain();
    return 0;
}
