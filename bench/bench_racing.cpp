// Race figures on "rabbithill", printed (no pass or fail):
//   - 40 robots (seed 11, learning off): the mean, 99th percentile and worst tic in
//     the first W s after the drop (the first-turn pack), then the real-time
//     factor on one core from W s to T s, each with the share of physics,
//     robot driving and the rest per robot per tic;
//   - demo size in bytes per rider per minute;
//   - seeking back 60 s in a 10-minute demo of 20 riders; in a 3-lap demo
//     of 10 riders, a skip of 30 s forward and a rewind of 20 s (CPU time).
//
//   bench_racing                 all of it, W = 20, T = 120, R = 3
//   bench_racing pack [W [T [R]]]  the 40-robot figures alone; the first W s
//                                are run R times (default 3)
//   bench_racing seek            the seek figures alone
//   bench_racing keys            the skip and rewind figures alone
//
// Tic times are CPU time of this thread (the machine is shared: time spent
// waiting for a core is not the simulation's); wall figures follow.  Under
// valgrind --tool=callgrind --instr-atstart=no only the W s after the drop
// are counted, so "pack 3 3 1" gives a repeatable instruction count.
// KORVAX_DATA=folder reads the game data (and robot lines) from another
// build, to compare code on the same data.
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include "app/simsetup.h"
#include "session/headless.h"
#include "bike/bike_internal.h"
#include "core/alloc.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "race/race.h"
#include "race/learning.h"
#include "replay/demo.h"
#include "session/playback.h"
#include "track/session.h"

static double clock_seconds(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}
static double cpu_now() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }
static double wall_now() { return clock_seconds(CLOCK_MONOTONIC); }

// Every body's position, rotation and velocities: a change to what the
// simulation computes shows here, so a change meant only to be faster can be
// checked against the figures before it.
static void print_state_digest(const char* when) {
    DigestState d;
    digest_begin(&d);
    for (const Bike& b : bikes) {
        if (!b.in_use) continue;
        for (int i = 0; i < BODY_COUNT; i++) {
            digest_add(&d, dBodyGetPosition(b.bodies[i]), 3 * sizeof(dReal));
            digest_add(&d, dBodyGetRotation(b.bodies[i]), 12 * sizeof(dReal));
            digest_add(&d, dBodyGetLinearVel(b.bodies[i]), 3 * sizeof(dReal));
            digest_add(&d, dBodyGetAngularVel(b.bodies[i]), 3 * sizeof(dReal));
        }
    }
    char hex[41];
    digest_to_hex(digest_end(&d), hex);
    printf("  state digest %s: %s\n", when, hex);
}

static long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

// Physics, driving and the rest of the tics summed in tic_costs, per robot
// per tic.  The parts are timed on the wall clock (reading the CPU clock
// hundreds of times a tic would cost more than some parts); waits for a core
// fall on every part alike, so their shares hold and are applied to the CPU
// time of a tic.
static void print_costs(const char* what, int robots, double cpu_per_tic) {
    const TicCosts* c = &tic_costs;
    if (c->tics <= 0 || !(c->whole > 0)) return;
    double rest = c->whole - c->physics - c->driving;
    double per = 1e6 * cpu_per_tic / robots / c->whole;
    printf("  %s, per robot per tic: physics %.2f us (%.1f %%), auto pilot %.2f us (%.1f %%, %lld calls), "
           "rest %.2f us (%.1f %%)\n",
           what, c->physics * per, 100 * c->physics / c->whole, c->driving * per, 100 * c->driving / c->whole,
           c->robot_drives, rest * per, 100 * rest / c->whole);
}

static const int pack_robots = 40;

// The race from its reset to the drop.
static bool start_pack() {
    HeadlessRace plan = {"rabbithill", pack_robots, 3, 0, 1, 11, true};
    if (!headless_start(&plan)) return false;
    while (race.tic < race.drop_tic) run_tic();
    return true;
}

// The first `window` seconds after the drop, tic by tic: each tic's CPU time
// into `cpu` where it is lower than what is there (the same race run again
// takes the same tics; a tic slowed by another program on the machine is
// slow in one run only).
static void time_first_seconds(int window, double* cpu, double* wall_worst) {
    int n = window * tics_per_second;
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < n; i++) {
        double c0 = cpu_now(), w0 = wall_now();
        run_tic();
        double w = wall_now() - w0, c = cpu_now() - c0;
        if (c < cpu[i]) cpu[i] = c;
        if (w > *wall_worst) *wall_worst = w;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

static void pack_figures(int window, int until, int runs) {
    const int robots = pack_robots;
    int n = window * tics_per_second;
    double* cpu = (double*)qz_malloc(sizeof(double) * (size_t)n);
    for (int i = 0; i < n; i++) cpu[i] = 1e9;
    double wall_worst = 0, first_cpu = 0;
    for (int r = 0; r < runs; r++) {
        if (!start_pack()) {
            qz_free(cpu);
            return;
        }
        memset(&tic_costs, 0, sizeof tic_costs);
        tic_costs.on = true;
        double c0 = cpu_now();
        time_first_seconds(window, cpu, &wall_worst);
        if (r == 0) first_cpu = cpu_now() - c0;
        tic_costs.on = false;
        print_state_digest("at the end of the first seconds");
        if (r + 1 < runs) finish_demo_recording();
    }
    double sum = 0;
    int worst_at = 0;
    for (int i = 0; i < n; i++) {
        sum += cpu[i];
        if (cpu[i] > cpu[worst_at]) worst_at = i;
    }
    double worst = cpu[worst_at];
    std::sort(cpu, cpu + n);
    double p99 = cpu[n * 99 / 100];
    qz_free(cpu);
    printf("%d robots, first %d s after the drop, each tic the fastest of %d runs: mean tic %.3f ms, "
           "99th percentile %.3f ms, worst %.3f ms (%.2f s after the drop); one run alone: mean %.3f ms; "
           "worst wall time %.3f ms\n",
           robots, window, runs, 1e3 * sum / n, 1e3 * p99, 1e3 * worst, worst_at * seconds_per_tic,
           1e3 * first_cpu / n, 1e3 * wall_worst);
    print_costs("first seconds (last run)", robots, sum / n);

    // On to `until` seconds of racing.
    if (until > window) {
        memset(&tic_costs, 0, sizeof tic_costs);
        tic_costs.on = true;
        double c0 = cpu_now(), w0 = wall_now();
        int from = race.tic;
        while (race.tic < race.drop_tic + until * tics_per_second) run_tic();
        double spent = cpu_now() - c0, wall = wall_now() - w0;
        tic_costs.on = false;
        int tics = race.tic - from;
        double raced = tics * seconds_per_tic;
        printf("%d robots, %d s to %d s: %.1f s raced in %.1f s of CPU: %.2fx real time on one core "
               "(%.3f ms per tic); wall %.1f s, %.2fx\n",
               robots, window, until, raced, spent, raced / spent, 1e3 * spent / tics, wall, raced / wall);
        print_costs("racing", robots, spent / tics);
        print_state_digest("at the end of the race");
    }

    finish_demo_recording();
    char path[1024];
    snprintf(path, sizeof path, "%sdemos/default.qzdemo", home_folder());
    long bytes = file_size(path);
    double minutes = race.tic * seconds_per_tic / 60;
    printf("demo: %ld bytes for %d riders over %.2f min: %.0f bytes per rider per minute\n", bytes, robots,
           minutes, bytes / (robots * minutes));
}

static void seek_figures() {
    HeadlessRace plan = {"rabbithill", 20, 30, 10, 1, 12, true};
    if (!headless_start(&plan)) return;
    while (race.tic < 600 * tics_per_second) run_tic();
    finish_demo_recording();
    if (!headless_start_demo("@demos/default.qzdemo")) return;
    while (race.tic < 590 * tics_per_second && !demo_ended()) run_tic();
    double t0 = wall_now();
    bool ok = seek_demo(-60);
    double t = wall_now() - t0;
    printf("seek back 60 s at %.0f s in a 10-minute demo of 20 riders: %s in %.1f ms\n",
           race.tic * seconds_per_tic, ok ? "done" : "refused", 1e3 * t);

}

// The player's keys: 30 s on from 10 s after the drop, then 20 s back.
static void seek_key_figures() {
    bool ok;
    HeadlessRace laps = {"rabbithill", 10, 3, 0, 1, 777, true};
    if (!headless_start(&laps)) return;
    while (race.tic < race.drop_tic + 70 * tics_per_second) run_tic();
    finish_demo_recording();
    if (!headless_start_demo("@demos/default.qzdemo")) return;
    while (race.tic < race.drop_tic + 10 * tics_per_second) run_tic();
    for (double seconds : {30.0, -20.0}) {
        int from = race.tic;
        double c0 = cpu_now();
        ok = seek_demo(seconds);
        double spent = cpu_now() - c0;
        printf("%s %+.0f s at %.0f s in a 3-lap demo of 10 riders: %s in %.1f ms of CPU (%d tics on)\n",
               seconds > 0 ? "skip" : "rewind", seconds, from * seconds_per_tic, ok ? "done" : "refused",
               1e3 * spent, race.tic - from);
    }
}

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "all";
    int window = argc > 2 ? atoi(argv[2]) : 20;
    int until = argc > 3 ? atoi(argv[3]) : 120;
    int runs = argc > 4 ? atoi(argv[4]) : 3;
    if (strcmp(what, "all") && strcmp(what, "pack") && strcmp(what, "seek") && strcmp(what, "keys")) {
        fprintf(stderr, "usage: bench_racing [pack [W [T [R]]] | seek | keys]\n");
        return 2;
    }
    if (window < 1 || window > 600 || until < 0 || until > 3600 || runs < 1 || runs > 20) {
        fprintf(stderr, "bench_racing: W must be 1 to 600 s, T 0 to 3600 s and R 1 to 20\n");
        return 2;
    }
    const char* data = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    setenv("QZ_HOME", data, 1);
    setenv("XDG_DATA_HOME", "/tmp/korvax-bench-racing", 1);
    if (!headless_init()) return 1;
    robot_learning = false;
    if (!strcmp(what, "all") || !strcmp(what, "pack")) pack_figures(window, until, runs);
    if (!strcmp(what, "all") || !strcmp(what, "seek")) seek_figures();
    if (!strcmp(what, "all") || !strcmp(what, "seek") || !strcmp(what, "keys")) seek_key_figures();
    headless_shutdown();
    return 0;
}
