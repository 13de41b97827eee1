// The game's side of the client on the real session: a scripted server
// lines the player up on "flatland" with a remote rider while the race is
// recorded; chat, erosion, ruts, script messages, off-course and knockout
// rules and lap times reach the places the game uses them, and the demo
// of that race replays them (the ruts only once, however often it is
// rewound).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "shipped_game.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "session/netgame.h"
#include "app/settings.h"
#include "bike/models.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "net_fixture.h"
#include "race/race.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "session/playback.h"
#include "replay/state.h"
#include "script/script.h"
#include "terrain_fixture.h"
#include "track/erosion.h"
#include "session/reset.h"
#include "track/session.h"

namespace {

using namespace net_test;

const int32_t SESSION = 9;

class NetGameSide : public testing::Test {
protected:
    FakeServer server;
    uint8_t digest[20];
    uint32_t seq = 0;

    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
        select_track("flatland");
        reset_session(nullptr, false, false, 0, 1, 0);
        ASSERT_TRUE(loaded_track.loaded);
        memcpy(digest, loaded_track.digest.bytes, 20);
        show_all_messages();
        net_set_fake(0, 0);
        server.open();
    }
    void TearDown() override {
        net_close();
        server.close();
        settings.record.index = 0;
        apply_sim_options();  // the game hands a settings change down
        erosion_strength = 0;
        reset_race_rules();
        headless_shutdown();
        take_events(discard_event);
    }
    void poll() {
        network_tic(false);
        server.take();
    }
    void deliver(const ServerPacket& pk) {
        server.send(pk);
        usleep(500);
        poll();
    }
    void reliable(int type, const std::string& payload) {
        ServerPacket pk = server_packet(PK_RELIABLE);
        pk.sequence = seq++;
        pk.message = type;
        pk.data = (const uint8_t*)payload.data();
        pk.size = (int)payload.size();
        deliver(pk);
    }
    void command(const std::string& text) { reliable(MSG_COMMAND, text); }
    // The player in slot 0 and a remote rider in slot 1, racing 3 laps.
    void join() {
        ASSERT_TRUE(net_connect(server.name().c_str(), nullptr, game_clock));
        server.take();
        ServerPacket pk = server_packet(PK_ACCEPT);
        pk.slot = 0;
        pk.client_id = 77;
        pk.version = PROTOCOL_VERSION;
        deliver(pk);
        pk = server_packet(PK_TRACK, SESSION);
        pk.laps = 3;
        pk.drop_tic = 5200;
        memcpy(pk.digest, digest, 20);
        pk.data = (const uint8_t*)"flatland";
        pk.size = 8;
        deliver(pk);
        std::string info = std::string(default_bike_model()) + "\n5\nOne";
        pk = server_packet(PK_RIDER_INFO, SESSION);
        pk.index = 1;
        pk.data = (const uint8_t*)info.data();
        pk.size = (int)info.size();
        deliver(pk);
        pk = server_packet(PK_LINEUP, SESSION);
        pk.index = 0;
        pk.data = (const uint8_t*)"x\n12\nMe";
        pk.size = 7;
        deliver(pk);
        pk = server_packet(PK_TIC, SESSION);
        pk.server_tic = 5000;
        deliver(pk);
        ASSERT_EQ(net.state, NET_RACING);
    }
    void run(int tics) {
        for (int i = 0; i < tics; i++) run_tic();
    }
    static bool said(const std::string& text) {
        for (int i = 0; i < shown_message_count(); i++)
            if (text == shown_message(i)) return true;
        return false;
    }
};

// A rut across the start straight as the server relays it: the session,
// then one stroke with its 16-bit length.
std::string stroke_batch() {
    StrokePoint points[3];
    for (int i = 0; i < 3; i++) points[i] = {300.0f + 4 * i, 380.0f, 0, 1, 4};
    uint8_t stroke[STROKE_PACKET_MAX];
    int n = encode_stroke(points, 3, heightfield->width, stroke);
    uint8_t batch[256];
    put_i32(batch, SESSION);
    int size = 0;
    EXPECT_TRUE(append_batch_stroke(batch + 4, &size, (int)sizeof batch - 4, stroke, n));
    return std::string((const char*)batch, (size_t)size + 4);
}

TEST_F(NetGameSide, ServerMessagesReachTheGameAndItsDemo) {
    settings.record.index = 1;
    apply_sim_options();  // the game hands a settings change down
    join();
    ASSERT_TRUE(demo_recording());
    ASSERT_EQ(race.slots[0].kind, RIDER_LOCAL);
    ASSERT_EQ(race.slots[1].kind, RIDER_REMOTE);
    run(32);   // the first states are in the demo before the messages

    reliable(MSG_CHAT, "hello there");
    EXPECT_TRUE(said("hello there"));
    command("erode 9 2048");
    EXPECT_EQ(erosion_strength, 2048);
    int queued = erosion_queue_count();
    reliable(MSG_STROKES, stroke_batch());
    EXPECT_GT(erosion_queue_count(), queued);
    reliable(MSG_SCRIPT, "9 wave to the crowd");
    EXPECT_STREQ(last_script_message(), "wave to the crowd");
    command("off_course_bias 4.5");
    command("off_course_scale 2");
    EXPECT_FLOAT_EQ(race_rules.off_course_bias, 4.5f);
    EXPECT_FLOAT_EQ(race_rules.off_course_scale, 2.0f);
    command("knockout 100 200");
    EXPECT_EQ(race_rules.knockout[0], 100);
    EXPECT_EQ(race_rules.knockout[1], 200);
    EXPECT_EQ(race_rules.knockout[15], 200);

    // The remote rider's first two laps: the running order shows them at
    // once, and its gates inside the laps, unknown here, cost it nothing.
    LapEntry laps[2] = {{1, 0, 5400}, {1, 1, 5800}};
    uint8_t payload[64];
    int n = encode_server_laps(SESSION, laps, 2, payload, sizeof payload);
    reliable(MSG_LAPS, std::string((const char*)payload, (size_t)n));
    ASSERT_GT(standings.running_count, 0);
    EXPECT_EQ(standings.running[0].slot, 1);
    EXPECT_GT(standings.running[0].gates, 1);
    EXPECT_EQ(cut_penalty(1), 0);
    run(64);

    // The server's rules end with the connection.
    net_disconnect();
    network_tic(false);   // the game takes the close
    EXPECT_FLOAT_EQ(race_rules.off_course_bias, 10.0f);
    EXPECT_FLOAT_EQ(race_rules.off_course_scale, 1.5f);
    finish_demo_recording();

    // The demo of that race plays the messages back.
    erosion_strength = 0;
    destroy_track_script();
    clear_messages();
    settings.record.index = 0;
    apply_sim_options();  // the game hands a settings change down
    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    ASSERT_EQ(demo_header()->riders, 2);   // the player and the remote rider
    queued = erosion_queue_count();
    for (int i = 0; i < 128 * 60 && !headless_step(); i++) {
    }
    EXPECT_TRUE(said("hello there"));
    EXPECT_EQ(erosion_strength, 2048);
    EXPECT_STREQ(last_script_message(), "wave to the crowd");
    int after = erosion_queue_count();
    EXPECT_GT(after, queued);
    // Rewound to before the rut and played again: it is not dug twice.
    int end = race.tic;
    ASSERT_TRUE(seek_demo(-4));
    ASSERT_LT(race.tic, 5000);
    destroy_track_script();
    run(end - race.tic);
    EXPECT_EQ(erosion_queue_count(), after);
    EXPECT_STREQ(last_script_message(), "wave to the crowd");
}

}  // namespace
