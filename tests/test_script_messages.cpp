// Track scripts talking to each other: two clients in their own processes
// race on our server over the loopback interface, each running a script
// that broadcasts and records what it hears; and a script message recorded
// in a demo reaches the script again when the demo plays.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "app/simsetup.h"
#include "core/tics.h"
#include "net/client.h"
#include "race/race.h"
#include "replay/demo.h"
#include "script/script.h"
#include "server/sim.h"
#include "server_fixture.h"
#include "session/headless.h"
#include "session/netgame.h"
#include "session/reset.h"
#include "shipped_game.h"
#include "track/session.h"

namespace {

double steady_clock_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void quiet(const char*) {}

// Says hello twice a second once the rider has a gate position, and keeps
// the last message another rider's script sent (the server relays a
// message to its sender too).
const char* chatty_script =
    "var heard = '', said = -1;\n"
    "qz.tic_handler = function (s) {\n"
    "  var me = qz.get_player_slot();\n"
    "  if (me < 0 || Math.floor(s * 2) == said) return;\n"
    "  said = Math.floor(s * 2);\n"
    "  qz.broadcast_script_message('hello from ' + me);\n"
    "};\n"
    "qz.script_message_handler = function (m) { if (m != 'hello from ' + qz.get_player_slot()) heard = m; };\n"
    "function heard_from() { return heard.indexOf('hello from ') == 0 ? parseInt(heard.substr(11), 10) : -1; }\n"
    "function my_slot() { return qz.get_player_slot(); }\n";

// A client: joins, runs the script on every track the server loads, and
// reports "own-slot heard-slot" once it heard someone (or time runs out).
[[noreturn]] void chat_client(int port, const std::string& script, int out_fd) {
    server_stop();   // this process's copy of the server's socket
    select_track("flatland");
    reset_session(nullptr, false, false, 0, 1, 0);
    std::string name = "127.0.0.1:" + std::to_string(port);
    if (!net_connect(name.c_str(), nullptr, game_clock)) _exit(2);
    double start = steady_clock_seconds(), heard_at = 0;
    int own = -1, from = -1;
    // Having heard, a client goes on talking for a while: leaving at once
    // would leave the other, whose script may have loaded later, nobody to hear.
    while (steady_clock_seconds() - start < 90 && (from < 0 || steady_clock_seconds() - heard_at < 5)) {
        network_headless_frame(steady_clock_seconds());
        if (!track_script_loaded() && loaded_track.loaded) load_track_script(script.c_str());
        if (track_script_loaded()) {
            own = (int)call_script_function("my_slot", 0, nullptr);
            int was = from;
            from = (int)call_script_function("heard_from", 0, nullptr);
            if (was < 0 && from >= 0) heard_at = steady_clock_seconds();
        }
        usleep(500);
    }
    char text[64];
    snprintf(text, sizeof text, "%d %d", own, from);
    if (write(out_fd, text, strlen(text)) < 0) _exit(3);
    net_disconnect();
    _exit(from >= 0 ? 0 : 1);
}

class ScriptMessages : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_shipped_game()); }
    void TearDown() override {
        destroy_track_script();
        stop_serving();
        headless_shutdown();
    }
};

TEST_F(ScriptMessages, TwoClientsScriptsHearEachOtherThroughOurServer) {
    close_session();
    serve_with_robots(quiet);
    ServerConfig cfg = loopback_config(15, 60, 6, 1);   // both join the line-up, then a long wait at the gate
    cfg.timeout = 60;
    ASSERT_TRUE(server_start(&cfg, 0x7f000001));
    int port = server_port();
    std::string script = terrain_test::scratch_folder() + "/chatty.js";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(chatty_script, f);
    fclose(f);
    ClientProcess kids[2];
    for (ClientProcess& k : kids) ASSERT_TRUE(k.start([&](int fd) { chat_client(port, script, fd); }));
    double start = steady_clock_seconds();
    int running = 2;
    while (running > 0 && steady_clock_seconds() - start < 100) {
        server_poll(steady_clock_seconds());
        server_wait(1.0 / 1024);
        for (ClientProcess& k : kids) running -= k.just_ended();
    }
    int own[2], from[2];
    for (int i = 0; i < 2; i++) {
        kids[i].finish();
        ASSERT_EQ(sscanf(kids[i].report.c_str(), "%d %d", &own[i], &from[i]), 2) << kids[i].report;
        EXPECT_EQ(kids[i].status, 0) << "client " << i << " reported " << kids[i].report;
        printf("client %d: %s\n", i, kids[i].report.c_str());
    }
    // Each heard the other: the slot in the message is the other's own.
    EXPECT_GE(own[0], 0);
    EXPECT_GE(own[1], 0);
    EXPECT_NE(own[0], own[1]);
    EXPECT_EQ(from[0], own[1]);
    EXPECT_EQ(from[1], own[0]);
}

TEST_F(ScriptMessages, DemoPlaysRecordedMessagesToTheScript) {
    HeadlessRace plan = {"rabbithill", 2, 1, 0, 2, 99, true};
    ASSERT_TRUE(headless_start(&plan));
    ASSERT_TRUE(track_script_loaded());   // rabbithill's frills.js
    for (int i = 0; i < 256; i++) headless_step();
    int at = race.tic;
    write_demo_chunk(6, "cheer from afar", 15);
    for (int i = 0; i < 256; i++) headless_step();
    finish_demo_recording();

    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    ASSERT_TRUE(track_script_loaded());
    const char* argv[1] = {"cheer_until"};
    EXPECT_LT(call_script_function("eval", 1, argv), 0);
    while (race.tic < at + 64) headless_step();
    EXPECT_STREQ(last_script_message(), "cheer from afar");
    // The crowd of frills.js took it up: it cheers for two seconds from when
    // the demo handed it over (a little ahead of its tic, as the demo reads
    // ahead).
    double until = call_script_function("eval", 1, argv);
    EXPECT_GT(until, 2) << script_error();
    EXPECT_LE(until, at * seconds_per_tic + 2.01);
}

}  // namespace
