// Robots online: the server fields robots from the game's roster on the real
// "flatland", simulates them and sends them to a client as ordinary riders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "bike/bike.h"
#include "files/datafile.h"
#include "server/sim.h"
#include "server_fixture.h"
#include "terrain_fixture.h"
#include "track/reset.h"
#include "track/session.h"

namespace {

void quiet(const char*) {}

class ServerRobotsTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        setenv("XDG_DATA_HOME", terrain_test::scratch_folder().c_str(), 1);
        files_shutdown();
        build_file_index();
        create_bike_world();
        close_session();
        ASSERT_GE(find_tracks(), 1);
        server_set_log(quiet);
        server_set_track_loader(sim_load_track);
        server_set_robots(&sim_robots);
    }
    void TearDown() override {
        server_stop();
        server_set_robots(nullptr);
        server_set_log(nullptr);
        close_session();
        free_track_list();
        files_shutdown();
    }
};

TEST_F(ServerRobotsTest, RobotsAreRidersOfTheRace) {
    ServerConfig cfg = loopback_config(0.5, 0.5, 60, 3);
    cfg.robots = 3;
    ASSERT_TRUE(server_start(&cfg, 0x7f000001));
    double t = 10;
    server_poll(t);
    RawRider rider;
    rider.join(server_port());
    for (int k = 0; k < 128 * 2; k++) {
        server_poll(t += 1.0 / 128);
        rider.take();
    }
    ServerView v = server_view();
    EXPECT_EQ(v.racers, 4);
    EXPECT_EQ(rider.race_slot, 0);
    EXPECT_EQ(rider.rider_infos, (std::vector<int>{1, 2, 3}));
    for (int slot = 1; slot <= 3; slot++) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(rider.states.count(slot), 1u);
        EXPECT_GE(rider.state_count[slot], 40);       // 32 Hz over well over a second
        EXPECT_GE(rider.states[slot].tic, v.tic - 8);  // and fresh
        // Placed on the track: the record's position is not the corner.
        const uint8_t* r = rider.states[slot].record;
        EXPECT_NE(r[0] | r[1] << 8 | r[2] << 16, 0);
        EXPECT_EQ(session.slots[slot].kind, RIDER_ROBOT);
    }
    EXPECT_EQ(session.drop_tic, v.drop_tic);   // robots start with the server's gate
}

}  // namespace
