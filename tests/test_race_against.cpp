// "Race Against": the player rides against a demo's riders, which take the
// first slots and ride as recorded, from the gate position after theirs;
// the player's own recording cannot go to the file being played.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>

#include "shipped_game.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "bike/bike.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "race/race.h"
#include "replay/demo.h"
#include "session/playback.h"
#include "terrain_fixture.h"
#include "session/reset.h"
#include "track/session.h"

namespace {

class RaceAgainst : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
        set_message_lines(900);
        clear_messages();
    }
    void TearDown() override { headless_shutdown(); }
    static bool said(const std::string& text) {
        for (int i = 0; i < shown_message_count(); i++)
            if (text == shown_message(i)) return true;
        return false;
    }
};

TEST_F(RaceAgainst, ThePlayerRidesAgainstTheDemosRiders) {
    // Two robots race 25 s of flatland into "@demos/default.qzdemo".
    HeadlessRace plan = {"flatland", 2, 3, 0, 1, 11, true};
    ASSERT_TRUE(headless_start(&plan));
    int drop = race.drop_tic;
    for (int i = 0; i < drop + 128 * 12 && !headless_step(); i++) {
    }
    double far_robot[3];
    bike_position(race.slots[1].bike, far_robot);
    finish_demo_recording();

    ASSERT_TRUE(select_demo("@demos/default.qzdemo"));
    int codes[RIDER_SLOTS];
    playback_slot_codes(true, codes);
    reset_session(codes, true, true, 0, 0, 1);
    // Recording would overwrite the file being played.
    EXPECT_TRUE(said("Can't record and play from same file - recording disabled"));
    EXPECT_FALSE(demo_recording());
    ASSERT_EQ(race.slots[2].kind, RIDER_LOCAL);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(race.slots[k].bike, nullptr);
        EXPECT_EQ(race.slots[k].kind, RIDER_REMOTE);
    }
    EXPECT_EQ(race.slots[3].bike, nullptr);
    EXPECT_EQ(race.viewed_slot, 2);
    EXPECT_EQ(race.drop_tic, drop);   // the demo's gate drop
    EXPECT_FALSE(seek_demo(-5));         // a player on the track: no seeking

    // The demo's riders ride as recorded; the player, with nobody at the
    // controls, waits at the gate.
    double start[3];
    bike_position(race.slots[2].bike, start);
    while (race.tic < drop + 128 * 12) run_tic();
    double robot[3], player[3];
    bike_position(race.slots[1].bike, robot);
    bike_position(race.slots[2].bike, player);
    EXPECT_GT(hypot(robot[0] - start[0], robot[2] - start[2]), 50);
    EXPECT_LT(hypot(robot[0] - far_robot[0], robot[2] - far_robot[2]), 2);   // where it was recorded
    EXPECT_LT(hypot(player[0] - start[0], player[2] - start[2]), 5);
}

TEST_F(RaceAgainst, PlaybackOnlyHasNoPlayer) {
    HeadlessRace plan = {"flatland", 2, 3, 0, 1, 11, true};
    ASSERT_TRUE(headless_start(&plan));
    for (int i = 0; i < 128 * 3 && !headless_step(); i++) {
    }
    finish_demo_recording();
    ASSERT_TRUE(select_demo("@demos/default.qzdemo"));
    int codes[RIDER_SLOTS];
    playback_slot_codes(false, codes);
    reset_session(codes, true, false, 0, 0, 1);
    for (int k = 0; k < 2; k++) EXPECT_EQ(race.slots[k].kind, RIDER_REMOTE);
    EXPECT_EQ(race.slots[2].bike, nullptr);
}

}  // namespace
