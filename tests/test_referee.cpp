// The referee on a small hand-made course: running order and its ties,
// the finish flag, lap times and best laps, cut penalties against the
// others' times, the false start, the final lap of a race by time, the
// official order with a lap taken away, and the results file.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "core/tics.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "track/gates.h"
#include "full_disk.h"
#include "line_course.h"
#include "log_pipe.h"
#include "track_fixture.h"
#include "session/reset.h"
#include "track/session.h"

namespace {


const int D = 1000;   // gate drop

// In a folder of its own: a complete race writes "@results.txt".
class Referee : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        create_bike_world();
        close_session();
        free_gates();
        parse_gates_text(line_course);
        reset_race_progress();
        race.drop_tic = D;
        race.time_limit = 0;
        race.laps = 2;
        race.final_lap = 2;
        race.half_race_lap = 1;
        race.server = false;
        race.practice = false;
        set_race_tic(D);
        snprintf(loaded_track.folder, sizeof loaded_track.folder, "line");
    }
    void TearDown() override {
        for (int k = 0; k < RIDER_SLOTS; k++)
            if (race.slots[k].bike) {
                destroy_bike(k);
                race.slots[k].bike = nullptr;
            }
        free_race_progress();
        free_gates();
        TrackFolderTest::TearDown();
    }
    // A robot in slot k with rider number k + 20 and the given gate tics
    // (relative to the drop; -1 missed).
    void rider(int k, const std::vector<int>& tics, int kind = RIDER_ROBOT) {
        RiderSlot* s = &race.slots[k];
        if (!s->bike) s->bike = create_bike(k, "cr125");
        s->kind = kind;
        snprintf(s->number, sizeof s->number, "%d", k + 20);
        snprintf(s->model, sizeof s->model, "cr125");
        RiderProgress* r = &race_progress[k];
        r->gate_tics.count = 0;
        for (int t : tics) *qz_array_push(&r->gate_tics) = t < 0 ? -1 : D + t;
        r->passed = (int)tics.size();
    }
    // Two robots through the whole race, the results computed.
    void two_finishers();
    std::vector<int> order(bool official = false) {
        std::vector<int> out;
        const OrderEntry* e = official ? standings.official : standings.running;
        int n = official ? standings.official_count : standings.running_count;
        for (int i = 0; i < n; i++) out.push_back(e[i].slot);
        return out;
    }
};

std::vector<int> lap(int from, int step, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; i++) v.push_back(from + step * (i + 1));
    return v;
}

void Referee::two_finishers() {
    set_race_tic(D + 4000);
    rider(0, lap(0, 100, 10));
    rider(1, lap(0, 110, 10));
    compute_standings();
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Referee, RunningOrderByGatesThenTimeThenSlot) {
    rider(3, lap(0, 100, 3));          // 3 gates, last at 300
    rider(1, lap(0, 100, 4));          // 4 gates
    rider(2, lap(0, 90, 3));           // 3 gates, last at 270
    rider(0, lap(0, 100, 3));          // same as slot 3: slot 0 goes first
    compute_standings();
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(Referee, FlagFallsForEveryoneAfterTheLeaderFinishes) {
    set_race_tic(D + 5000);
    rider(0, lap(0, 100, 10));                    // two laps, done at 1000
    rider(1, lap(0, 110, 9));                     // one gate short
    rider(2, lap(0, 230, 5));                     // lapped, lap 1 ends at 1150 (after the flag)
    rider(3, lap(0, 50, 5));                      // lapped, but its lap ended before the flag
    compute_standings();
    EXPECT_TRUE(rider_finished(0));
    EXPECT_FALSE(rider_finished(1));
    EXPECT_TRUE(rider_finished(2));
    EXPECT_FALSE(rider_finished(3));
    EXPECT_FALSE(standings.final);   // robots 1 and 3 still race
    // Finishing is sticky: a later look at the gates changes nothing.
    race_progress[0].gate_tics.count = 3;
    race_progress[0].passed = 3;
    EXPECT_TRUE(rider_finished(0));
}

TEST_F(Referee, LapTimesAndBestLap) {
    // Laps of 500, 480, 450, 470 tics; lap 1 counts from the drop.
    std::vector<int> t = join(join(lap(0, 100, 5), lap(500, 96, 5)), join(lap(980, 90, 5), lap(1430, 94, 5)));
    rider(0, t);
    EXPECT_DOUBLE_EQ(lap_time(0, 1), 500.0 / 128);
    EXPECT_DOUBLE_EQ(lap_time(0, 2), 480.0 / 128);
    EXPECT_DOUBLE_EQ(lap_time(0, 5), 0);   // not reached
    int tics;
    EXPECT_EQ(best_lap(0, &tics), 3);
    EXPECT_EQ(tics, 450);
    rider(1, lap(0, 100, 7));   // a single lap never has a best lap
    EXPECT_EQ(best_lap(1, &tics), 0);
}

TEST_F(Referee, CutPenaltyAgainstTheOthersTimes) {
    struct Case {
        const char* name;
        std::vector<int> cutter;
        std::vector<std::vector<int>> others;
        double penalty;   // seconds
    } cases[] = {
        // Gates 0, 1, 3: 1 to 3 in 2 s where the others took 10 s, plus
        // the second of grace: 9 s.
        {"faster than the others", {128, 256, -1, 512}, {{128, 640, 1024, 1920}, {128, 640, 1152, 1920}}, 9},
        {"slower than the others plus a second", {128, 256, -1, 1920}, {{128, 640, 1024, 1792}}, 0},
        // Nobody took both gates: a minute and a second is the reference.
        {"no reference", {128, 256, -1, 512}, {{128}}, 59},
        {"no gate missed", {128, 256, 384, 512}, {{128, 640, 1024, 1920}}, 0},
        {"two gaps add up", {128, -1, 256, -1, 384}, {}, 2 * 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_race_progress();
        rider(0, c.cutter);
        for (size_t i = 0; i < c.others.size(); i++) rider((int)i + 1, c.others[i]);
        for (size_t i = c.others.size() + 1; i < 4; i++)
            if (race.slots[i].bike) {
                destroy_bike((int)i);
                race.slots[i].bike = nullptr;
            }
        compute_standings();
        EXPECT_NEAR(cut_penalty(0) / 128.0, c.penalty, 1.0 / 128);
    }
}

TEST_F(Referee, FalseStartFromThreeFeet) {
    struct Case {
        double moved;
        bool penalty;
    } cases[] = {{0, false}, {2.9, false}, {3.0, true}, {10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        clear_messages();
        rider(0, {}, RIDER_LOCAL);
        place_bike(race.slots[0].bike, 20, 100, 0);
        arm_start_rules();
        translate_bike(race.slots[0].bike, c.moved, 0, 0);
        int T = D - 200;
        EXPECT_TRUE(apply_start_rules(race.slots[0].bike, T));
        EXPECT_EQ(start_rules.penalty_hold, c.penalty ? D + 15 * tics_per_second - T : 0);
        EXPECT_FLOAT_EQ(bike_controls(race.slots[0].bike)->front_brake, 1);
        if (c.penalty) {
            ASSERT_GE(shown_message_count(), 1);
            EXPECT_STREQ(shown_message(shown_message_count() - 1), "15 second false start penalty");
            // Still held after the drop, until the hold runs out.
            EXPECT_TRUE(apply_start_rules(race.slots[0].bike, D + 10));
        } else {
            EXPECT_FALSE(apply_start_rules(race.slots[0].bike, D + 1));
        }
    }
}

// A race of 10 minutes and 1 lap: the final lap follows from when the
// leader's laps end around the time limit; the standings are computed at
// every lap end, as the race does.
TEST_F(Referee, RaceByTimeEndsAfterTheRightLap) {
    const int E = 600 * 128;
    struct Case {
        const char* name;
        int lap_tics;   // the leader's steady lap
        int final_lap;
        int half_race_lap;
    } cases[] = {
        // Laps of 115 s: lap 5 ends at 575 s, before the limit; lap 6 at
        // 690 s is the first after it, and one more lap follows.
        {"lap 6 the first after the limit", 115 * 128, 7, 4},
        // Laps of 130 s: lap 5 ends at 650 s, the first after the limit.
        {"lap 5 the first after the limit", 130 * 128, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_race_progress();
        race.time_limit = E;
        race.laps = 1;
        race.final_lap = race.half_race_lap = NO_TIME;
        rider(0, {});
        RiderProgress* r = &race_progress[0];
        for (int g = 0; g < 40; g++) {
            int t = D + (g + 1) * c.lap_tics / 5;
            set_race_tic(t);
            *qz_array_push(&r->gate_tics) = t;
            r->passed = g + 1;
            if (completes_lap(g)) compute_standings();
        }
        EXPECT_EQ(race.final_lap, c.final_lap);
        EXPECT_EQ(race.half_race_lap, c.half_race_lap);
        EXPECT_TRUE(rider_finished(0));
    }
}

// Two riders: the winner cut the track by more than its best lap and loses
// a lap; the official order swaps them and the results file says so.
TEST_F(Referee, OfficialOrderTakesALapForABigCut) {
    race.laps = 2;
    race.final_lap = 2;
    set_race_tic(D + 4000);
    // Slot 0 skips gate 2 on both laps, crossing 1 to 3 in 1 s where slot
    // 1 took 6 s: 2 x 6 s of penalty, more than its best lap of 5 s.
    rider(0, {128, 256, -1, 384, 640, 768, 896, -1, 1024, 1280});
    rider(1, {128, 256, 640, 1024, 1280, 1408, 1536, 1920, 2304, 2560});
    compute_standings();
    ASSERT_TRUE(standings.final);
    EXPECT_EQ(order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(order(true), (std::vector<int>{1, 0}));
    EXPECT_EQ(standings.laps_removed[0], 1);
    char lines[16][RESULT_LINE_CHARS];
    int n = results_display(lines, 16);
    ASSERT_GE(n, 5);
    EXPECT_STREQ(lines[0], "Final Results");
    std::string all;
    for (int i = 0; i < n; i++) all += std::string(lines[i]) + "\n";
    EXPECT_NE(all.find("20 penalized 1 lap "), std::string::npos) << all;
    EXPECT_NE(all.find("seconds for cutting track"), std::string::npos) << all;
    EXPECT_NE(all.find("Total Race Time: 0:20.000"), std::string::npos) << all;

    char text[4096];
    int len = results_text(text, sizeof text);
    ASSERT_GT(len, 0);
    std::string s(text, len);
    size_t row = s.find("\r\n", s.find("Best Time")) + 2;
    EXPECT_EQ(s.substr(row, s.find("\r\n", row) - row), "  21 |        cr125 |    2 |   0:20.000 |    2 |   0:10.000");
    // Each finisher's gate list: the count, then a line per lap.
    EXPECT_NE(s.find("\r\n10\r\n   1.000    2.000    5.000    8.000   10.000\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("   1.000    2.000       -1    3.000    5.000\r\n"), std::string::npos) << s;
    const std::string head = "Time=0.00|Laps=2|Track=line|Date=";
    EXPECT_EQ(s.compare(0, head.size(), head), 0) << s;
}

// "@results.txt" is rewritten whole or not at all: a full disk keeps the
// last complete race's file and the log says so.
TEST_F(Referee, FullDiskKeepsTheOldResultsAndSaysSo) {
    two_finishers();
    ASSERT_TRUE(standings.final);
    std::string saved = read_data("@results.txt");
    ASSERT_GT(saved.size(), 200u);
    LogPipe log;
    {
        FullDisk disk(100);
        write_results_file();
    }
    EXPECT_EQ(read_data("@results.txt"), saved);
    EXPECT_EQ(access((home + "/Korvax/results.txt.new").c_str(), F_OK), -1);
    EXPECT_NE(log.text().find("Can't write results.txt\n"), std::string::npos);
}

// The player hears of a results file that could not be saved: on screen and
// on standard error, not only in the log.
TEST_F(Referee, FullDiskResultsFailureIsShownAndPrinted) {
    two_finishers();
    ASSERT_TRUE(standings.final);
    set_message_lines(900);
    clear_messages();
    testing::internal::CaptureStderr();
    {
        FullDisk disk(100);
        write_results_file();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't write results.txt\n"), std::string::npos) << err;
    bool shown = false;
    for (int i = 0; i < shown_message_count(); i++) shown |= std::string(shown_message(i)) == "Can't write results.txt";
    EXPECT_TRUE(shown);
}

TEST_F(Referee, ResultsWaitForEveryRobot) {
    set_race_tic(D + 4000);
    rider(0, lap(0, 100, 10));
    rider(1, lap(0, 120, 6));
    compute_standings();
    EXPECT_FALSE(standings.final);
    char lines[8][RESULT_LINE_CHARS];
    int n = results_display(lines, 8);
    ASSERT_EQ(n, 3);   // title, heads, the one finisher
    EXPECT_STREQ(lines[0], "Unofficial Results");
    char text[256];
    EXPECT_EQ(results_text(text, sizeof text), 0);
}

}  // namespace
