// Whole robot races on every venue (rabbithill, the supercross stadium and
// the sand track) with the shipped lines, one per skill: every robot
// finishes all its laps, the skills finish in their order, and no robot gets
// stuck.  Minutes of simulation: the ctest label "long", one ctest entry per
// venue.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "app/simsetup.h"
#include "session/headless.h"
#include "bike/bike.h"
#include "core/alloc.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "race/lines.h"
#include "race/standings.h"
#include "race/watch.h"
#include "track/session.h"

namespace {

const int ROBOTS = 10, LAPS = 3;
const uint32_t SEED = 2026;
// Stopped or crawling for longer than this anywhere after the drop is a
// robot stuck (a fallen bike on its line, a face it cannot climb).
const double STUCK_SECONDS = 20;

struct Outcome {
    bool final = false;
    int classified = 0;         // robots that rode every lap
    double mean_seconds = 0;    // race time of the classified robots
    double worst_stay = 0;      // s within 10 ft of one spot
    std::string report;
};

void on_tic(void* user) { watch_robots((RobotWatch*)user); }

Outcome race_robots(const char* track, int skill) {
    Outcome o;
    HeadlessRace r = {track, ROBOTS, LAPS, 0, skill, SEED, false};
    if (!headless_start(&r)) return o;
    RobotWatch* w = (RobotWatch*)qz_calloc(1, sizeof(RobotWatch));
    w->radius = 10;
    // Three laps even at a crawl take far less than this.
    bool over = false;
    for (int i = 0; i < 40 * 60 * tics_per_second && !over; i++) {
        over = headless_step();
        on_tic(w);
    }
    o.final = standings.final;
    char line[200];
    double sum = 0;
    for (int i = 0; i < standings.official_count; i++) {
        const OrderEntry* e = &standings.official[i];
        int laps = laps_from_gates(e->gates);
        double seconds = (e->tic - race.drop_tic) * seconds_per_tic;
        const auto* rw = &w->robots[e->slot];
        double stay = rw->longest * seconds_per_tic;
        snprintf(line, sizeof line,
                 "  slot %d: %d laps in %.1f s, thrown off %d, laid down %d, careful %.0f s, pushed %.0f s, "
                 "longest stay %.1f s at (%.0f, %.0f)\n",
                 e->slot, laps, seconds, rw->thrown, rw->laid_down, rw->careful * seconds_per_tic,
                 rw->pushed * seconds_per_tic, stay, rw->where[0], rw->where[1]);
        o.report += line;
        if (stay > o.worst_stay) o.worst_stay = stay;
        if (laps < LAPS) continue;
        o.classified++;
        sum += seconds;
    }
    o.mean_seconds = o.classified ? sum / o.classified : 0;
    qz_free(w);
    return o;
}

class RobotRace : public testing::TestWithParam<const char*> {};

TEST_P(RobotRace, EverySkillFinishesInOrderAndNobodyGetsStuck) {
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    files_shutdown();
    ASSERT_TRUE(headless_init());

    static const char* const names[ROBOT_SKILLS] = {"novice", "amateur", "expert"};
    double mean[ROBOT_SKILLS] = {0, 0, 0};
    for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
        Outcome o = race_robots(GetParam(), skill);
        SCOPED_TRACE(std::string(GetParam()) + " " + names[skill] + "\n" + o.report);
        printf("%s %s: %d of %d ride every lap, mean race time %.1f s, longest stay %.1f s\n%s", GetParam(), names[skill],
               o.classified, ROBOTS, o.mean_seconds, o.worst_stay, o.report.c_str());
        EXPECT_TRUE(o.final);
        EXPECT_EQ(o.classified, ROBOTS);
        EXPECT_LE(o.worst_stay, STUCK_SECONDS);
        mean[skill] = o.mean_seconds;
    }
    EXPECT_LT(mean[2], mean[1]) << "experts are not faster than amateurs";
    EXPECT_LT(mean[1], mean[0]) << "amateurs are not faster than novices";
    headless_shutdown();
}

INSTANTIATE_TEST_SUITE_P(Venues, RobotRace, testing::Values("rabbithill", "stadium", "sandtrack"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
