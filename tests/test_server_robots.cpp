// Robots online: the server fields robots from the game's roster on the real
// "flatland", simulates them and sends them to a client as ordinary riders.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "bike/bike.h"
#include "files/datafile.h"
#include "race/lines.h"
#include "replay/state.h"
#include "server/sim.h"
#include "race/race.h"
#include "server_fixture.h"
#include "terrain_fixture.h"
#include "session/reset.h"
#include "track/gates.h"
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
        serve_with_robots(quiet);
    }
    void TearDown() override {
        stop_serving();
        close_session();
        free_track_list();
        files_shutdown();
    }
    // A server with three robots on flatland and the rider joined, run on a
    // hand-driven clock (t) until the line-up has closed.
    double t = 10;
    RawRider rider;
    void start_race(double timeout) {
        ServerConfig cfg = loopback_config(0.5, 0.5, 60, 3);
        cfg.robots = 3;
        cfg.timeout = timeout;
        ASSERT_TRUE(server_start(&cfg, 0x7f000001));
        server_poll(t);
        rider.join(server_port());
        for (int k = 0; k < 128 * 2; k++) {
            server_poll(t += 1.0 / 128);
            rider.take();
        }
    }
};

TEST_F(ServerRobotsTest, RobotsAreRidersOfTheRace) {
    start_race(30);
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
        EXPECT_EQ(race.slots[slot].kind, RIDER_ROBOT);
    }
    EXPECT_EQ(race.drop_tic, v.drop_tic);   // robots start with the server's gate
}

// Frame position (x, z) of a relayed state record.
void record_xz(const uint8_t* r, double* x, double* z) {
    RiderStateRecord rec;
    memcpy(rec.b, r, RECORD_BYTES);
    DecodedState d;
    decode_state(&rec, state_range_from_terrain(), 1, 1, &d);
    *x = d.frame[0];
    *z = d.frame[2];
}

// The robots drive: away from the gate along the track's lines and round a
// lap, as the client sees them.  The server's clock is driven by hand, so
// the race runs as fast as the simulation allows.
TEST_F(ServerRobotsTest, RobotsLeaveTheGateAndCompleteALap) {
    next_session.fixed_seed = 7;   // the same roster and random numbers every run
    start_race(1e6);          // the raw rider sends nothing once it is ready
    ASSERT_TRUE(server_view().lineup_closed);
    ASSERT_GT(robot_lines.count, 0);   // the track's line sets were read
    ASSERT_GT(robot_lines.normal_lap, 0);
    double gate_x[4], gate_z[4], farthest[4] = {};
    for (int slot = 1; slot <= 3; slot++) {
        ASSERT_EQ(rider.states.count(slot), 1u);
        record_xz(rider.states[slot].record, &gate_x[slot], &gate_z[slot]);
    }
    // A clean lap of flatland takes half a minute; six minutes is room for
    // robots that fall and find their way back.
    int lap_slot = -1, lap_tic = -1;
    for (int k = 0; k < 128 * 360 && lap_slot < 0; k++) {
        server_poll(t += 1.0 / 128);
        if (k % 32) continue;
        rider.take();
        for (int slot = 1; slot <= 3; slot++) {
            double x, z;
            record_xz(rider.states[slot].record, &x, &z);
            farthest[slot] = fmax(farthest[slot], hypot(x - gate_x[slot], z - gate_z[slot]));
            uint8_t record[RECORD_BYTES];
            int laps;
            int32_t end;
            ASSERT_TRUE(sim_robots.state(slot, record, &laps, &end));
            if (laps >= 1 && lap_slot < 0) lap_slot = slot, lap_tic = end;
        }
    }
    next_session.fixed_seed = 0;
    ASSERT_GE(lap_slot, 1) << "no robot completed a lap";
    printf("robot %d lapped in %.1f s\n", lap_slot, (lap_tic - server_view().drop_tic) / 128.0);
    EXPECT_GT(lap_tic, server_view().drop_tic);
    for (int slot = 1; slot <= 3; slot++) {
        SCOPED_TRACE(slot);
        printf("robot %d went %.0f ft from its gate and passed %d gates\n", slot, farthest[slot],
               race_progress[slot].passed);
        EXPECT_GT(farthest[slot], 50);   // a robot held at the gate moves a few feet
    }
}

}  // namespace
