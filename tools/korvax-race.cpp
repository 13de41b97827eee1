// korvax-race: a race without a window, results only.
//
//   korvax-race --track T --robots N --laps L [--minutes M]
//               [--skill novice|amateur|expert] [--record FILE] [--seed S]
//               [--results FILE]
//   korvax-race --play FILE [--results FILE]
//
// The race is built by the same session reset and run by the same race tic
// as in the game, as fast as the machine allows, until the results are
// final.  Progress goes to standard error (a line per lap of the leader),
// with the message lines and the log's warnings, since nobody sees a screen
// or opens the log; the results (what the game writes to "@results.txt") go
// to standard output or --results FILE.  The player's home files (results,
// demos and their backups) are never written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/tics.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "race/race.h"
#include "race/driver.h"
#include "race/series.h"
#include "race/standings.h"
#include "race/watch.h"
#include "replay/demo.h"
#include "track/session.h"
#include "tools/race/race_args.h"

struct Progress {
    int leader_laps;
    clock_t started;
    int trace;   // slot to trace every half second, -1 none
    RobotWatch* watch;   // --robot-stats
};

// One line on the traced rider: position, heading (the frame's forward
// axis on the ground, x and z), speed, controls, gates.
static void trace_rider(int slot) {
    const Bike* b = race.slots[slot].bike;
    if (!b) return;
    double p[3], r[12];
    bike_position(b, p);
    bike_rotation(b, r);
    const RobotPath* path = robot_path(slot);
    fprintf(stderr, "t=%.2f slot %d at (%.1f %.1f %.1f) heading (%.2f %.2f) v=%.1f roll=%.2f thr=%.2f brk=%.2f steer=%.2f gear=%d gates=%d down=%d",
            (race.tic - race.drop_tic) / 128.0, slot, p[0], p[1], p[2], -r[2], -r[10], bike_speed(b), bike_frame_roll(b),
            bike_controls(b)->throttle, bike_controls(b)->front_brake, bike_controls(b)->steer, bike_gear(b),
            race_progress[slot].passed, bike_crash_timer(b) > 0);
    if (path && path->target < path->count) {
        const LinePoint* t = &path->points[path->target];
        fprintf(stderr, " target %d/%d (%.1f %.1f) v=%.1f careful=%d", path->target, path->count, t->x, t->z,
                t->speed, path->careful);
    }
    fprintf(stderr, "\n");
}

static void on_tic(void* user) {
    Progress* p = (Progress*)user;
    if (p->trace >= 0 && race.tic % 64 == 0) trace_rider(p->trace);
    if (p->watch) watch_robots(p->watch);
    if (standings.running_count == 0) return;
    int laps = laps_from_gates(standings.running[0].gates);
    if (laps <= p->leader_laps) return;
    p->leader_laps = laps;
    double elapsed = (race.tic - race.drop_tic) / 128.0;
    double cpu = (double)(clock() - p->started) / CLOCKS_PER_SEC;
    fprintf(stderr, "lap %d: leader #%s at %.2f s (%.1fx real time)\n", laps,
            race.slots[standings.running[0].slot].number, elapsed, cpu > 0 ? elapsed / cpu : 0);
}

// The split of the tics' time: physics, the robots' driving, the rest.  The
// parts are timed on the wall clock; their shares are applied to the CPU
// time, which on a busy machine is what the race itself took.
static void print_costs(clock_t cpu) {
    const TicCosts* c = &tic_costs;
    int robots = 0;
    for (const RiderSlot& s : race.slots)
        if (s.bike && s.kind == RIDER_ROBOT) robots++;
    if (c->tics <= 0 || robots <= 0 || !(c->whole > 0)) return;
    double per_tic = (double)cpu / CLOCKS_PER_SEC / c->tics;
    double scale = 1e6 * per_tic / robots / c->whole;
    double rest = c->whole - c->physics - c->driving;
    fprintf(stderr,
            "%d tics, %.3f ms of CPU per tic (%.2fx real time); per robot per tic: physics %.2f us, "
            "auto pilot %.2f us, rest %.2f us\n",
            c->tics, 1e3 * per_tic, seconds_per_tic / per_tic, c->physics * scale, c->driving * scale,
            rest * scale);
}

// Per robot of the official order: laps, race time, falls, time ridden
// carefully or pushed, the longest stay; then the classified robots' times.
static void print_robot_stats(const RobotWatch* w) {
    int classified = 0;
    double sum = 0, lo = 1e30, hi = 0;
    int laps_needed = standings.official_count ? laps_from_gates(standings.official[0].gates) : 0;
    fprintf(stderr, "slot laps   time  thrown laid-down careful pushed  stay (where)\n");
    for (int i = 0; i < standings.official_count; i++) {
        const OrderEntry* e = &standings.official[i];
        int laps = laps_from_gates(e->gates);
        double t = (e->tic - race.drop_tic) * seconds_per_tic;
        const auto* r = &w->robots[e->slot];
        fprintf(stderr, "%4d %4d %6.1f %7d %9d %6.1fs %5.1fs %5.1fs (%.0f %.0f)\n", e->slot, laps, t, r->thrown,
                r->laid_down, r->careful * seconds_per_tic, r->pushed * seconds_per_tic, r->longest * seconds_per_tic,
                r->where[0], r->where[1]);
        if (laps < laps_needed) continue;
        classified++;
        sum += t;
        lo = t < lo ? t : lo;
        hi = t > hi ? t : hi;
    }
    if (classified)
        fprintf(stderr, "%d classified: mean %.1f s, min %.1f s, max %.1f s\n", classified, sum / classified, lo, hi);
}

int main(int argc, char** argv) {
    RaceArgs args;
    char err[300];
    int parsed = parse_race_args(argc, argv, &args, err, sizeof err);
    if (args.help) {
        fputs(race_usage, stdout);
        return 0;
    }
    if (parsed != RACE_ARGS_RUN) {
        fprintf(stderr, "korvax-race: %s\n%s", err, race_usage);
        return parsed;
    }
    HeadlessRace plan = args.plan;
    const char* record = args.record;
    const char* play = args.play;
    int trace = args.trace;
    bool costs = args.costs;
    bool stats = args.stats;
    set_messages_to_stderr(true);
    kapl_log_warnings_to_stderr(true);
    if (!headless_init()) return 1;
    results_to_home = false;
    set_demo_recording_file(record);
    plan.record = record != nullptr;
    bool started = play ? headless_start_demo(play) : headless_start(&plan);
    if (!started) {
        fprintf(stderr, "korvax-race: can't start the %s\n", play ? "demo" : "race");
        headless_shutdown();
        return 1;
    }
    RobotWatch* watch = stats ? (RobotWatch*)qz_calloc(1, sizeof(RobotWatch)) : nullptr;
    if (watch) watch->radius = 10;
    Progress progress = {0, clock(), trace, watch};
    tic_costs.on = costs;
    // A race may run at most its time limit plus an hour.
    int limit = (plan.minutes * 60 + 3600) * 128 + race.drop_tic;
    bool over = false;
    for (int i = 0; i < limit && !over; i++) {
        over = headless_step();
        on_tic(&progress);
    }
    bool final = standings.final;
    if (costs) print_costs(clock() - progress.started);
    if (watch) print_robot_stats(watch);
    qz_free(watch);
    int status = 0;
    if (final) {
        int size = 1 << 20;
        char* text = (char*)qz_malloc((size_t)size);
        int n = results_text(text, size);
        if (!args.results) {
            fwrite(text, 1, (size_t)n, stdout);
        } else if (!data_save_bytes(args.results, text, n)) {
            fprintf(stderr, "korvax-race: can't write %s\n", args.results);
            status = 1;
        }
        qz_free(text);
    } else {
        fprintf(stderr, "korvax-race: the results did not become final\n");
        status = 1;
    }
    finish_demo_recording();
    // A write that failed was said on standard error as it happened; what
    // was recorded up to it is kept in the file.
    if (record && demo_recording_failed()) status = 1;
    headless_shutdown();
    return status;
}
