// Robot lines files and points series: the lines file reads back to the
// same bytes, is ignored on a set-count mismatch and halves statistics over
// their limits; expected times by pick mode; the lead mode of a
// personality; candidate lines.  Series: parsing, the grid after results,
// a two-moto round with its tie rule, and the standings file round trip.
// Both files keep their last good contents when the disk fills mid-save.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/slots.h"
#include "files/datafile.h"
#include "race/driver.h"
#include "race/lines.h"
#include "race/series.h"
#include "track/session.h"
#include "full_disk.h"
#include "log_pipe.h"
#include "track_fixture.h"

namespace {

const char* const two_sets =
    "ct03 2\n"
    "1\n"
    "3 100 120 7 90 110 700 840 2\n"
    "[1.000000 2.000000 3.000000] 10.500000 0.100000\n"
    "[4.000000 2.000000 3.000000] -11.000000 0.200000\n"
    "[7.000000 2.500000 3.000000] 12.250000 -0.300000\n"
    "2\n"
    "2 50 60 0 1000000 1000000 0 0 0\n"
    "[1.000000 0.000000 1.000000] 5.000000 0.000000\n"
    "[2.000000 0.000000 1.000000] 5.000000 0.000000\n"
    "2 40 55 70000 30 40 2800000 3500000 10\n"
    "[1.000000 0.000000 2.000000] 6.000000 0.000000\n"
    "[2.000000 0.000000 2.000000] 6.000000 0.000000\n";

class LinesFile : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        allocate_line_sets(2, 45);
    }
    void TearDown() override {
        free_line_sets();
        TrackFolderTest::TearDown();
    }
};

TEST_F(LinesFile, WrittenBackByteForByte) {
    std::string halved = two_sets;
    // The line read with 70000 successes keeps 35000 and half its sums.
    halved.replace(halved.find("70000 30 40 2800000 3500000 10"), 30, "35000 30 40 1400000 1750000 5");
    write_data("t/lines_amateur", halved);
    ASSERT_EQ(read_lines("t", 1), 3);
    ASSERT_TRUE(write_lines("t", 1));
    EXPECT_EQ(read_data("@t/lines_amateur"), halved);
}

// Running out of disk space while the learned lines are saved keeps the
// last good file and says so.
TEST_F(LinesFile, FullDiskKeepsTheOldFileAndSaysSo) {
    write_data("t/lines_amateur", two_sets);
    ASSERT_EQ(read_lines("t", 1), 3);
    ASSERT_TRUE(write_lines("t", 1));
    std::string saved = read_data("@t/lines_amateur");
    ASSERT_GT(saved.size(), 400u);
    robot_lines.sets[0].lines[0].successes = 8;
    LogPipe log;
    {
        FullDisk disk(200);
        EXPECT_FALSE(write_lines("t", 1));
    }
    EXPECT_EQ(read_data("@t/lines_amateur"), saved);
    EXPECT_EQ(access((home + "/Korvax/t/lines_amateur.new").c_str(), F_OK), -1);
    EXPECT_NE(log.text().find("Can't write @t/lines_amateur\n"), std::string::npos);
}

TEST_F(LinesFile, StatisticsAreHalvedOverTheirLimits) {
    write_data("t/lines_expert", two_sets);
    ASSERT_EQ(read_lines("t", 2), 3);
    const RobotLine& l = robot_lines.sets[1].lines[1];
    EXPECT_EQ(l.successes, 35000);
    EXPECT_EQ(l.failures, 5);
    EXPECT_EQ(l.sum_a, 1400000);
    EXPECT_EQ(l.sum_b, 1750000);
    EXPECT_EQ(robot_lines.sets[0].lines[0].count, 3);
    EXPECT_FLOAT_EQ(robot_lines.sets[0].lines[0].points[1].speed, -11);
}

TEST_F(LinesFile, BadFilesAreIgnored) {
    struct Case {
        const char* name;
        std::string text;
        int stored;
    } cases[] = {
        {"set count differs from the track's", "ct03 5\n0\n0\n0\n0\n0\n", -1},
        {"wrong header", "ct02 2\n0\n0\n", -1},
        {"empty", "", -1},
        // Reading stops at a line with missing points; what came before stays.
        {"missing points", "ct03 2\n1\n3 1 1 0 0 0 0 0 0\n[1 2 3] 4 5\n1\n", 0},
        {"garbage after a good set", std::string(two_sets).substr(0, std::string(two_sets).find("2\n2 50")) + "zz", 1},
        // A point the robots could not steer to or ride at is a bad point:
        // the reading ends there, as at a missing one.
        {"position not a number", "ct03 2\n1\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[nan 2 3] 4 0\n", 0},
        {"infinite speed", "ct03 2\n1\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 4] inf 0\n", 0},
        {"position a million feet out", "ct03 2\n1\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 1e6] 4 0\n", 0},
        {"speed of 10000 ft/s", "ct03 2\n1\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 4] -1e4 0\n", 0},
        {"lean of 10 radians", "ct03 2\n1\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 10\n", 0},
        {"negative point count", "ct03 2\n1\n-2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n", 0},
        {"good line before the bad one stays",
         "ct03 2\n2\n2 1 1 0 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 0.5\n2 1 1 0 0 0 0 0 0\n[1 2 3] nan 0\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_data("t/lines_novice", c.text);
        files_shutdown();
        EXPECT_EQ(read_lines("t", 0), c.stored);
    }
}

// A lines file that did not read whole keeps every byte on disk, however
// the sets change in the race after it, and the reason is shown.
TEST_F(LinesFile, FilesThatDidNotReadWholeAreNeverWrittenBack) {
    std::string full_set = "ct03 2\n46\n";
    robot_lines.first_counted = 2;   // both sets stand for themselves
    for (int i = 0; i < 46; i++)
        full_set += "1 5 5 0 0 0 0 0 0\n[" + std::to_string(i) + " 0 0] 5 0\n";
    full_set += "0\n";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a point count one too many", "ct03 2\n1\n4" + std::string(two_sets).substr(10),
         "line 1 of set 1 gives 4 points, 3 read (text line 7)"},
        {"a point count one too few", "ct03 2\n1\n2" + std::string(two_sets).substr(10),
         "set 2 has no line count (text line 6)"},
        {"a set count other than the track's", "ct03 3" + std::string(two_sets).substr(6),
         "3 sets where the track has 2"},
        {"more lines than a set holds", full_set, "line 46 of set 1 is not kept (1 points)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_data("t/lines_novice", c.text);
        files_shutdown();
        clear_messages();
        testing::internal::CaptureStderr();
        read_lines("t", 0);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_GT(shown_message_count(), 0);
        EXPECT_NE(std::string(shown_message(shown_message_count() - 1)).find(c.reason), std::string::npos)
            << shown_message(shown_message_count() - 1);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // A line learned in the race, then the saves of a reset and of the
        // exit.
        LinePoint learned[2] = {{0, 0, 0, 10, 0}, {5, 0, 0, 10, 0}};
        EXPECT_GE(offer_line(1, learned, 2, 300, 300), 0);
        EXPECT_FALSE(write_lines("t", 0));
        EXPECT_FALSE(write_lines("t", 0));
        EXPECT_EQ(read_data("@t/lines_novice"), c.text);
    }
    // A file that reads whole is written back as before.
    write_data("t/lines_novice", two_sets);
    files_shutdown();
    ASSERT_EQ(read_lines("t", 0), 3);
    EXPECT_TRUE(write_lines("t", 0));
}

TEST(RobotLines, ExpectedTimeByMode) {
    LinePoint p[2] = {};
    RobotLine l = {};
    l.points = p;
    l.count = 2;
    l.successes = 6;
    l.failures = 2;
    l.sum_a = 6 * 1280;
    // Failure share 1/4: 5 s x 0.25 (proven), x 1.1428572 (wary), x 4 clamped (eager).
    EXPECT_EQ(line_expected_time(&l, DRIVE_PROVEN), 1280 + 160);
    EXPECT_EQ(line_expected_time(&l, DRIVE_WARY), 1280 + 182);
    EXPECT_EQ(line_expected_time(&l, DRIVE_EAGER), 1280 + 640);
    // Exploring: bit length of 6 + 4 x 2 = 14 is 4.
    EXPECT_EQ(line_expected_time(&l, DRIVE_EXPLORE), 4 * 1000 + 4000);
    l.successes = 4;
    EXPECT_EQ(line_expected_time(&l, DRIVE_PROVEN), LINE_UNKNOWN_TIME);
    EXPECT_EQ(line_expected_time(&l, DRIVE_EAGER), 640 + 6 * 1280 / 4);   // a third failed: times 4, capped at 1
    l.successes = 1;
    l.failures = 9;
    EXPECT_EQ(line_expected_time(&l, DRIVE_EXPLORE), 100000);
}

TEST(RobotLines, LeadModeOfPersonalities) {
    struct Case {
        const char* name;
        DriveMode mode, lead_mode;
    } cases[] = {{"heron", DRIVE_PROVEN, DRIVE_PROVEN},
                 {"kestrel", DRIVE_EAGER, DRIVE_WARY},
                 {"osprey", DRIVE_WARY, DRIVE_PROVEN},
                 {"tester", DRIVE_EXPLORE, DRIVE_EXPLORE},
                 {"nobody", DRIVE_PROVEN, DRIVE_PROVEN}};
    for (const Case& c : cases) {
        set_personality(7, c.name);
        EXPECT_EQ(personality_mode(7, false), c.mode) << c.name;
        EXPECT_EQ(personality_mode(7, true), c.lead_mode) << c.name;
    }
}

class Candidates : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        allocate_line_sets(1, 45);
        robot_lines.first_counted = 1;
    }
    void TearDown() override {
        free_line_sets();
        TrackFolderTest::TearDown();
    }
};

TEST_F(Candidates, DuplicatesAndSlowLinesAreRejected) {
    LinePoint a[3] = {{0, 0, 0, 10, 0}, {5, 0, 0, 10, 0}, {10, 0, 0, 10, 0}};
    EXPECT_EQ(offer_line(0, a, 3, 500, 600), 0);
    // Within 1/16 ft and 1/16 ft/s: the same line.
    LinePoint b[3] = {{0.03f, 0, 0, 10.05f, 0}, {5, 0, 0.05f, 10, 0}, {10, 0.02f, 0, 10, 0}};
    EXPECT_EQ(offer_line(0, b, 3, 400, 500), -1);
    // Fill every slot, then a line slower than 4/5 of the worst is refused
    // and a faster one replaces the worst.
    for (int i = 1; i < LINE_SLOTS; i++) {
        LinePoint c[3] = {{0, 0, (float)i, 10, 0}, {5, 0, (float)i, 10, 0}, {10, 0, (float)i, 10, 0}};
        ASSERT_EQ(offer_line(0, c, 3, 500 + i, 600 + i), i);
    }
    LinePoint slow[3] = {{0, 0, -5, 10, 0}, {5, 0, -5, 10, 0}, {10, 0, -5, 10, 0}};
    EXPECT_EQ(offer_line(0, slow, 3, 2000, 2000), -1);
    EXPECT_EQ(offer_line(0, slow, 3, 100, 100), LINE_SLOTS - 1);   // the worst: the slowest A time
    EXPECT_EQ(robot_lines.sets[0].lines[LINE_SLOTS - 1].time_b, 100);
    EXPECT_EQ(robot_lines.sets[0].lines[LINE_SLOTS - 1].successes, 0);
}

// --- series ---------------------------------------------------------------

std::string points_line(const std::vector<int>& head) {
    std::string s;
    for (int i = 0; i < 40; i++) s += std::to_string(i < (int)head.size() ? head[i] : 0) + " ";
    return s + "\n";
}

class SeriesTest : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        write_data("hill/terrain.hf", "1 2 0 1\n");
        write_data("flat/terrain.hf", "1 2 0 1\n");
        ASSERT_EQ(find_tracks(), 1);
    }
    void TearDown() override {
        free_series_list();
        free_track_list();
        TrackFolderTest::TearDown();
    }
    // Two entrants (numbers 20 and 31) and the player; a two-moto round on
    // "hill", then a single round on "flat".
    std::string series_text() {
        return "\"Test Cup\"\n2 Expert\n20 31\n3\n"
               "\"Moto 1\" hill 0 3\n" + points_line({10, 5, 2}) + points_line({}) +
               "\"Moto 2\" hill 0 3\n" + points_line({10, 5, 2}) + points_line({25, 20, 16}) +
               "Final flat 5 1\n" + points_line({3, 2, 1}) + points_line({50, 40, 30});
    }
};

TEST_F(SeriesTest, ReadsTheFileAndRejectsBadOnes) {
    write_data("cup.series", series_text());
    ASSERT_TRUE(load_series("cup.series"));
    const Series* s = series_list.items[0];
    EXPECT_STREQ(s->title, "Test Cup");
    EXPECT_EQ(s->skill, 2);
    EXPECT_EQ(s->entrants, 2);
    EXPECT_EQ(s->event_count, 3);
    EXPECT_STREQ(s->events[2].title, "Final");
    EXPECT_EQ(s->events[2].minutes, 5);
    EXPECT_EQ(s->completed, 0);
    // Each refusal is kept with the line and the item at fault for the
    // Points Series menu, and said on standard error.
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    } bad[] = {
        {"unknown track", "T\n0 Novice\n1\nE nowhere 0 3\n" + points_line({}) + points_line({}),
         "line 4: event 1: the track \"nowhere\" is not installed"},
        {"missing points", "T\n0 Novice\n1\nE hill 0 3\n1 2 3\n", "end of file: event 1: moto points 4 of 40 missing"},
        {"missing round points", "T\n0 Novice\n1\nE hill 0 3\n" + points_line({}),
         "end of file: event 1: round points 1 of 40 missing"},
        {"too many entrants", "T\n160 Novice\n", "line 2: 160 entrants (at most 159)"},
        {"negative rider number", "T\n1 Novice\n-999\n0\n",   // 1000 - 999 would name the player
         "line 3: entrant 1: no rider number from 0 to 99999"},
        {"rider number too large", "T\n1 Novice\n2147483647\n0\n", "line 3: entrant 1: no rider number from 0 to 99999"},
        {"unterminated quote", "\"T\n0 Novice\n0\n", "line 1: no title, or its quote is not closed"},
        {"events missing", "T\n0 Novice\n1\n", "end of file: event 1 of 1: its title and track are missing"},
        {"laps out of range", "T\n0 Novice\n1\nE hill\n0\n-3\n" + points_line({}),
         "line 6: event 1: minutes and laps must be 0 to 100000"},
        {"empty file", "", "end of file: no title, or its quote is not closed"},
    };
    int refused = series_list.refused_count;
    for (const Case& c : bad) {
        write_data("bad.series", c.text);
        files_shutdown();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_series("bad.series")) << c.name;
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(series_list.refused_count, ++refused) << c.name;
        const SeriesRefusal& r = series_list.refused[refused - 1];
        EXPECT_STREQ(r.file, "bad.series") << c.name;
        EXPECT_STREQ(r.why, c.why) << c.name;
        EXPECT_NE(said.find("bad.series"), std::string::npos) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
    EXPECT_FALSE(load_series("no-such.series"));
    EXPECT_STREQ(series_list.refused[series_list.refused_count - 1].why, "can't be read");
    EXPECT_EQ(series_list.count, 1);  // only the good one is listed
    free_series_list();
    EXPECT_EQ(series_list.refused_count, 0);
}

// A two-moto round: moto points add up, ties go to the better place in the
// round's last moto, then round points; the standings file carries the
// positions and reads back the same.
TEST_F(SeriesTest, TwoMotoRoundScoringAndStandingsRoundTrip) {
    write_data("cup.series", series_text());
    // Moto 1: player 1st, #20 2nd, #31 3rd.  Moto 2: #31 1st, #20 2nd,
    // player 3rd.  Player 10 + 2 = 12, #31 2 + 10 = 12, #20 5 + 5 = 10:
    // #31 wins the tie on the last moto.
    write_data("cup.series_standings", "2 3 1 \n2 1 3 \n");
    ASSERT_TRUE(load_series("cup.series"));
    Series* s = series_list.items[0];
    ASSERT_EQ(s->completed, 2);
    EXPECT_EQ(s->events[1].round_ranks[1], 0);   // #31
    EXPECT_EQ(s->events[1].round_ranks[2], 1);   // player
    EXPECT_EQ(s->events[1].round_ranks[0], 2);   // #20
    EXPECT_EQ(s->totals[1], 25);
    EXPECT_EQ(s->totals[2], 20);
    EXPECT_EQ(s->totals[0], 16);

    ASSERT_TRUE(write_standings(s));
    EXPECT_EQ(read_data("@cup.series_standings"), "2 3 1 \n2 1 3 \n");
    // A truncated line keeps the events before it.
    FILE* f = fopen((home + "/Korvax/cup.series_standings").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("2 3 1 \n2 1\n", f);
    fclose(f);
    files_shutdown();
    free_series_list();
    find_tracks();
    ASSERT_TRUE(load_series("cup.series"));
    EXPECT_EQ(series_list.items[0]->completed, 1);
}

// The race banner names the event being raced: only while its series is
// entered, and no longer once its result is recorded.
TEST_F(SeriesTest, TheEventTitleIsThatOfTheEnteredEvent) {
    write_data("cup.series", series_text());
    write_data("cup.series_standings", "2 3 1 \n");
    ASSERT_TRUE(load_series("cup.series"));
    EXPECT_EQ(series_event_title(), nullptr);
    series_list.entered = 0;
    series_list.event = series_list.items[0]->completed;
    ASSERT_NE(series_event_title(), nullptr);
    EXPECT_STREQ(series_event_title(), "Moto 2");
    series_list.event = 7;   // past the events
    EXPECT_EQ(series_event_title(), nullptr);
    series_list.event = 1;
    record_series_result();
    EXPECT_EQ(series_event_title(), nullptr);
}

// A series file may give points up to the int limit: two wins of the
// largest moto points still make the winner's round, and its total stops at
// the limit instead of wrapping to a loss.
TEST_F(SeriesTest, PointsAtTheIntLimitDoNotWrap) {
    write_data("big.series", "Big\n1 Novice\n20\n2\n"
                             "\"Moto 1\" hill 0 3\n" + points_line({2147483647}) + points_line({}) +
                             "\"Moto 2\" hill 0 3\n" + points_line({2147483647}) +
                             points_line({2147483647, 7}));
    write_data("big.series_standings", "1 2 \n1 2 \n");
    ASSERT_TRUE(load_series("big.series"));
    const Series* s = series_list.items[0];
    ASSERT_EQ(s->completed, 2);
    EXPECT_EQ(s->events[1].round_ranks[0], 0);   // #20 won both motos
    EXPECT_EQ(s->events[1].round_ranks[1], 1);
    EXPECT_EQ(s->totals[0], 2147483647);
    EXPECT_EQ(s->totals[1], 7);
}

// A standings save that runs out of disk space keeps the last good file and
// reports the failure.
TEST_F(SeriesTest, FullDiskKeepsTheOldStandingsAndSaysSo) {
    write_data("cup.series", series_text());
    write_data("cup.series_standings", "2 3 1 \n");
    ASSERT_TRUE(load_series("cup.series"));
    Series* s = series_list.items[0];
    ASSERT_TRUE(write_standings(s));   // now in the home folder
    parse_standings_text(s, "2 3 1 \n2 1 3 \n");
    LogPipe log;
    {
        FullDisk disk(10);
        EXPECT_FALSE(write_standings(s));
    }
    EXPECT_EQ(read_data("@cup.series_standings"), "2 3 1 \n");
    EXPECT_EQ(access((home + "/Korvax/cup.series_standings.new").c_str(), F_OK), -1);
    EXPECT_NE(log.text().find("cup.series_standings: File too large\n"), std::string::npos);
}

// The grid of the first event follows the entrant list; later ones put the
// last finishers first in the pick table, the winner last.
TEST_F(SeriesTest, EventGridAfterResults) {
    write_data("cup.series", series_text());
    ASSERT_TRUE(load_series("cup.series"));
    Series* s = series_list.items[0];
    const int P = SLOT_CODE_PLAYER, E = SLOT_CODE_EMPTY, N = SLOT_CODE_NUMBER;
    struct Case {
        const char* name;
        const char* standings;
        std::vector<std::pair<int, int>> slot_codes;   // (slot, code) that must hold
    } cases[] = {
        {"first event: the entrant list", "", {{0, N + 20}, {1, N + 31}, {2, P}, {3, E}}},
        // Player 1st, #20 2nd, #31 3rd: slots 6, 8, 10 of the small table
        // from the last place on.
        {"after moto 1", "2 3 1 \n", {{6, N + 31}, {8, N + 20}, {10, P}, {0, E}}},
        {"unplaced competitors start at the front, in entrant order", "3 0 1 \n",
         {{6, N + 20}, {8, N + 31}, {10, P}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parse_standings_text(s, c.standings);
        int codes[160];
        ASSERT_TRUE(series_grid(s, codes));
        for (const auto& sc : c.slot_codes) EXPECT_EQ(codes[sc.first], sc.second) << "slot " << sc.first;
    }
    int codes[160];
    // A finished series has no next event.
    parse_standings_text(s, "1 2 3 \n1 2 3 \n1 2 3 \n");
    EXPECT_EQ(s->completed, 3);
    EXPECT_FALSE(series_grid(s, codes));
    reset_series_points(0);
    EXPECT_EQ(s->completed, 0);
}

}  // namespace
