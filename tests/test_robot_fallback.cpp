// Robots on a track whose lines file does not read whole (a line's point
// count one too many): the sets after it have no line, the robots ride the
// centre line there and the race ends; the player's file is left as it was
// through the race and the next reset's save.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "shipped_game.h"
#include "core/alloc.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "race/lines.h"
#include "race/standings.h"
#include "track/session.h"

namespace {

class RobotFallback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_shipped_game()); }
    void TearDown() override { headless_shutdown(); }
};

// The shipped novice lines of `track` with the point count of the first
// line of set `set` (counting from 0) raised by one.
std::string lines_cut_at(const char* track, int set) {
    std::string name = std::string("@") + track + "/lines_novice";
    char* text = file_to_string(name.c_str());
    if (!text) return "";
    std::string s = text;
    qz_free(text);
    // Line counts and line heads are the lines without "[".
    size_t at = s.find('\n') + 1;
    int sets_seen = 0;
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        int lines = atoi(s.c_str() + at);
        if (sets_seen == set && lines > 0) {
            size_t head = end + 1;
            int points = atoi(s.c_str() + head);
            size_t digits = s.find(' ', head) - head;
            return s.substr(0, head) + std::to_string(points + 1) + s.substr(head + digits);
        }
        // Skip this set's lines.
        at = end + 1;
        for (int l = 0; l < lines; l++) {
            int points = atoi(s.c_str() + at);
            at = s.find('\n', at) + 1;
            for (int p = 0; p < points; p++) at = s.find('\n', at) + 1;
        }
        sets_seen++;
    }
    return "";
}

TEST_F(RobotFallback, RobotsWithoutALineFinishOnTheCentreLine) {
    const char* track = "flatland";
    std::string cut = lines_cut_at(track, 1);
    ASSERT_FALSE(cut.empty());
    std::string name = std::string("@") + track + "/lines_novice";
    ASSERT_TRUE(data_save_bytes(name.c_str(), cut.data(), (int)cut.size()));

    HeadlessRace r = {track, 3, 1, 0, 0, 17, false};
    ASSERT_TRUE(headless_start(&r));
    ASSERT_TRUE(robot_lines.unread);
    int empty_sets = 0;
    for (int s = 0; s < robot_lines.count; s++) empty_sets += robot_lines.sets[s].lines[0].points == nullptr;
    ASSERT_GT(empty_sets, 0);
    // A lap of flatland at a crawl takes far less than this.
    bool over = false;
    for (int i = 0; i < 8 * 60 * tics_per_second && !over; i++) over = headless_step();
    EXPECT_TRUE(standings.final);
    int finished = 0;
    for (int k = 0; k < 3; k++) finished += rider_finished(k);
    EXPECT_EQ(finished, 3);

    // The next race's reset saves the lines of the last one: not this file.
    ASSERT_TRUE(headless_start(&r));
    char* after = file_to_string(name.c_str());
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(std::string(after) == cut) << "the lines file changed: " << strlen(after) << " bytes, "
                                           << cut.size() << " before";
    qz_free(after);
}

}  // namespace
