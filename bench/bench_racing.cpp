// Race figures on "rabbithill", printed (no pass or fail):
//   - 40 robots: real-time factor on one core over the first two minutes;
//     the auto pilot's cost per robot per tic next to the whole tic;
//     the worst single tic and the mean in the first 20 s after the drop
//     (the first-turn pack);
//   - demo size in bytes per rider per minute;
//   - seeking back 60 s in a 10-minute demo of 20 riders.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include "app/headless.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "race/race.h"
#include "race/robots.h"
#include "replay/demo.h"
#include "track/session.h"

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

static void pack_figures() {
    HeadlessRace race = {"rabbithill", 40, 3, 0, 1, 11, true};
    if (!headless_start(&race)) return;
    while (session.tic < session.drop_tic) run_tic();
    // The first 20 s after the drop, tic by tic.
    double worst = 0, sum = 0;
    int n = 0;
    while (session.tic < session.drop_tic + 20 * tics_per_second) {
        double t0 = now();
        run_tic();
        double dt = now() - t0;
        if (dt > worst) worst = dt;
        sum += dt;
        n++;
    }
    printf("40 robots, first 20 s after the drop: mean tic %.3f ms, worst tic %.3f ms\n", 1e3 * sum / n,
           1e3 * worst);
    // On to two minutes of racing.
    double t0 = now();
    int from = session.tic;
    while (session.tic < session.drop_tic + 120 * tics_per_second) run_tic();
    double wall = now() - t0;
    double raced = (session.tic - from) * seconds_per_tic;
    printf("40 robots, 20 s to 120 s: %.1f s raced in %.1f s: %.2fx real time (%.3f ms per tic)\n", raced, wall,
           raced / wall, 1e3 * wall / (session.tic - from));
    // The driver alone: every robot's auto pilot once more per tic, without
    // the step (the controls it writes are overwritten next tic).
    double a0 = now();
    const int rounds = 200;
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < RIDER_SLOTS; k++)
            if (session.slots[k].bike && session.slots[k].kind == RIDER_ROBOT) auto_pilot(k, session.tic);
    double ap = (now() - a0) / (rounds * 40.0);
    printf("auto pilot: %.2f us per robot per tic; whole tic per robot: %.2f us\n", 1e6 * ap,
           1e6 * wall / (session.tic - from) / 40);
    finish_demo_recording();
    char path[1024];
    snprintf(path, sizeof path, "%sdemos/default.qzdemo", home_folder());
    long bytes = file_size(path);
    double minutes = session.tic * seconds_per_tic / 60;
    printf("demo: %ld bytes for 40 riders over %.2f min: %.0f bytes per rider per minute\n", bytes, minutes,
           bytes / (40 * minutes));
}

static void seek_figures() {
    HeadlessRace race = {"rabbithill", 20, 30, 10, 1, 12, true};
    if (!headless_start(&race)) return;
    while (session.tic < 600 * tics_per_second) run_tic();
    finish_demo_recording();
    if (!headless_start_demo("@demos/default.qzdemo")) return;
    while (session.tic < 590 * tics_per_second && !demo_ended()) run_tic();
    double t0 = now();
    bool ok = seek_demo(-60);
    double t = now() - t0;
    printf("seek back 60 s at %.0f s in a 10-minute demo of 20 riders: %s in %.1f ms\n",
           session.tic * seconds_per_tic, ok ? "done" : "refused", 1e3 * t);
}

int main() {
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    setenv("XDG_DATA_HOME", "/tmp/korvax-bench-racing", 1);
    if (!headless_init()) return 1;
    robot_learning = false;
    pack_figures();
    seek_figures();
    headless_shutdown();
    return 0;
}
