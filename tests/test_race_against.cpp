// "Race Against": the player rides against a demo's riders, which take the
// first slots and ride as recorded, from the gate position after theirs;
// the player's own recording cannot go to the file being played.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "shipped_game.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "bike/bike.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "race/race.h"
#include "replay/demo.h"
#include "replay/state.h"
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

// A demo rider the player runs into is pulled to its recorded states by
// springs for a while: its contact blend is raised to 1, then falls by one
// per second.
TEST_F(RaceAgainst, TouchingAGhostRaisesItsContactBlend) {
    HeadlessRace plan = {"flatland", 2, 3, 0, 1, 11, true};
    ASSERT_TRUE(headless_start(&plan));
    while (race.tic < race.drop_tic + 128 * 4) run_tic();
    finish_demo_recording();
    ASSERT_TRUE(select_demo("@demos/default.qzdemo"));
    int codes[RIDER_SLOTS];
    playback_slot_codes(true, codes);
    reset_session(codes, true, false, 0, 0, 1);
    ASSERT_EQ(race.slots[2].kind, RIDER_LOCAL);
    run_tic();
    EXPECT_EQ(history_contact_blend(0), 0);
    EXPECT_EQ(history_contact_blend(1), 0);
    // The player's bike put where demo rider 0 stands.
    double ghost[3];
    bike_position(race.slots[0].bike, ghost);
    place_bike(race.slots[2].bike, (float)ghost[0], (float)ghost[2], 0);
    float most = 0;
    for (int i = 0; i < 8; i++) {
        run_tic();
        most = fmaxf(most, history_contact_blend(0));
    }
    EXPECT_GT(most, 0.9f);
    // Away from every ghost, the blend falls by one per second.
    place_bike(race.slots[2].bike, (float)ghost[0] + 200, (float)ghost[2], 0);
    run_tic();
    float after = history_contact_blend(0);
    for (int i = 0; i < 64; i++) run_tic();
    EXPECT_NEAR(history_contact_blend(0), after - 0.5f, 1e-3);
}

// However the played demo is named, recording is refused when it would go
// to that very file, and the file stays as it was; a copy elsewhere is a
// different file and does not stop the recording.
TEST_F(RaceAgainst, RecordingNeverGoesToThePlayedFileHoweverItIsNamed) {
    HeadlessRace plan = {"flatland", 2, 3, 0, 1, 11, true};
    ASSERT_TRUE(headless_start(&plan));
    for (int i = 0; i < 128 * 3 && !headless_step(); i++) {
    }
    finish_demo_recording();
    std::string home = home_folder();
    std::string file = home + "demos/default.qzdemo";
    std::string before = read_whole(file);
    ASSERT_GT(before.size(), 1000u);
    std::string elsewhere = terrain_test::scratch_folder();
    ASSERT_EQ(symlink(file.c_str(), (elsewhere + "/link.qzdemo").c_str()), 0);
    terrain_test::write_text(elsewhere + "/copy.qzdemo", before);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(home.c_str()), 0);
    struct Case {
        std::string name;
        bool same;
    } cases[] = {
        {"@demos/default.qzdemo", true},
        {"demos/default.qzdemo", true},   // relative to the home folder
        {file, true},
        {home + "./demos//default.qzdemo", true},
        {home + "demos/../demos/default.qzdemo", true},
        {elsewhere + "/link.qzdemo", true},
        {elsewhere + "/copy.qzdemo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_messages();
        ASSERT_TRUE(select_demo(c.name.c_str()));
        int codes[RIDER_SLOTS];
        playback_slot_codes(true, codes);
        reset_session(codes, true, true, 0, 0, 1);
        EXPECT_EQ(said("Can't record and play from same file - recording disabled"), c.same);
        EXPECT_EQ(demo_recording(), !c.same);
        for (int i = 0; i < 128; i++) run_tic();
        finish_demo_recording();
        close_demo_playback();
        if (c.same) {
            EXPECT_TRUE(read_whole(file) == before);
        }
    }
    ASSERT_EQ(chdir(cwd), 0);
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
