// A race on the loopback interface with everything real: our server fields
// robots on "flatland" and simulates them, and two clients without a window
// (each in its own process, the game's client side with the auto pilot at
// the player's controls) ride the same physics, send their states, pass the
// gates and finish three laps; one of them behind 20 % loss and 150 ms lag.
// Every party must agree on the finishing order.
//
// All parties run on one steady clock sped up RACE_SPEED times, so three laps
// take a fraction of their real time; the protocol's timers (resends, fake
// lag, timeouts) all run on that clock.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shipped_game.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "session/netgame.h"
#include "bike/bike.h"
#include "files/datafile.h"
#include "net/client.h"
#include "race/race.h"
#include "race/standings.h"
#include "server/sim.h"
#include "server_fixture.h"
#include "terrain_fixture.h"
#include "session/reset.h"
#include "track/session.h"

namespace {

const double RACE_SPEED = 2;          // game seconds per real second
const double RACE_LIMIT = 720;        // game seconds a client may take for the race
const int RACE_LAPS = 3;

double race_clock() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ts.tv_sec + ts.tv_nsec * 1e-9) * RACE_SPEED;
}

void quiet(const char*) {}

// What a client reports when its race is over: its race slot, whether its
// rider took the flag, its race time, and the finishing order as its own
// referee has it ("slot slot ...").
struct ClientReport {
    int slot = -1;
    bool over = false;      // the server moved on to its next session
    bool finished = false;
    double seconds = 0;
    std::string order;
};

std::string order_text(const int* slots, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::to_string(slots[i]) + " ";
    return s;
}

ClientReport parse_report(const std::string& text) {
    ClientReport r;
    int over = 0, finished = 0;
    if (sscanf(text.c_str(), "%d %d %d %lf", &r.slot, &over, &finished, &r.seconds) != 4) return r;
    r.over = over != 0;
    r.finished = finished != 0;
    size_t bar = text.find('|');
    if (bar != std::string::npos) r.order = text.substr(bar + 1);
    return r;
}

// A client process: joins, lets the auto pilot race until the server moves
// on to its next session, then writes its report and exits 0 when its rider
// finished (took the flag: after the winner, a rider finishes at the end of
// the lap it is on).
[[noreturn]] void ride(int port, double lag, int loss, int out_fd) {
    server_stop();   // this process's copy of the server's socket
    // The track is read before joining, as a player would have it loaded,
    // so the line-up does not close while the files are read.
    select_track("flatland");
    reset_session(nullptr, false, false, 0, 1, 0);
    net_set_fake(lag, loss);
    std::string name = "127.0.0.1:" + std::to_string(port);
    if (!net_connect(name.c_str(), nullptr, game_clock)) _exit(2);
    double start = race_clock();
    // The report is taken while racing: once the server moves on (message
    // 14, and the next track's reset may follow within the same frame) the
    // race's tables are gone.
    char text[2048] = "-1 0 0 0|";
    bool raced = false, over = false;
    int32_t race_session = 0;
    while (race_clock() - start < RACE_LIMIT && !over) {
        network_headless_frame(race_clock());
        if (net.state == NET_RACING && (!raced || net.session == race_session)) {
            raced = true;
            race_session = net.session;
            int k = network_local_slot();
            bool finished = k >= 0 && rider_finished(k);
            int passed = k >= 0 ? race_progress[k].passed : 0;
            int last = passed > 0 ? race_progress[k].gate_tics.items[passed - 1] : -1;
            int order[RIDER_SLOTS];
            for (int i = 0; i < standings.running_count; i++) order[i] = standings.running[i].slot;
            snprintf(text, sizeof text, "%d 0 %d %.2f|%s", k, (int)finished,
                     finished ? (last - race.drop_tic) / 128.0 : 0.0,
                     order_text(order, standings.running_count).c_str());
        }
        over = raced && (net.state != NET_RACING || net.session != race_session);
        usleep(300);
        static double next_trace = 0;
        if (getenv("NET_RIDE_TRACE") && race_clock() - start > next_trace) {
            next_trace += 10;
            int k = network_local_slot();
            double p[3] = {0, 0, 0};
            if (k >= 0) bike_position(race.slots[k].bike, p);
            double near = 1e9;
            for (int o = 0; o < RIDER_SLOTS; o++) {
                if (o == k || !race.slots[o].bike || k < 0) continue;
                double q[3];
                bike_position(race.slots[o].bike, q);
                near = fmin(near, hypot(q[0] - p[0], q[2] - p[2]));
            }
            fprintf(stderr, "[%d] t=%.0f state=%d tic=%d drop=%d est=%d slot=%d passed=%d pos=%.0f,%.0f crashes=%d nearest=%.0f\n",
                    (int)getpid(), race_clock() - start, net.state, race.tic, race.drop_tic,
                    net.server_tic_estimate, k, k >= 0 ? race_progress[k].passed : -1, p[0], p[2],
                    k >= 0 ? bike_crash_count(race.slots[k].bike) : 0, near);
        }
    }
    if (over) text[strchr(text, ' ') - text + 1] = '1';
    if (write(out_fd, text, strlen(text)) < 0) _exit(3);
    net_disconnect();
    _exit(parse_report(text).finished ? 0 : 1);
}

class NetRide : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
        close_session();
        serve_with_robots(quiet);
    }
    void TearDown() override {
        stop_serving();
        headless_shutdown();
    }
};

TEST_F(NetRide, TwoClientsAndRobotsRaceThreeLapsOfFlatlandAndAgree) {
    ServerConfig cfg = loopback_config(12, 4, 6, RACE_LAPS);
    cfg.robots = 2;
    cfg.finish_grace = RACE_LIMIT;   // the race ends when both clients are home
    cfg.timeout = 60;
    ASSERT_TRUE(server_start(&cfg, 0x7f000001));
    int port = server_port();
    struct Child {
        double lag;
        int loss;
        ClientProcess proc;
    } kids[2] = {{0, 0, {}}, {0.15, 20, {}}};
    for (Child& k : kids) ASSERT_TRUE(k.proc.start([&](int fd) { ride(port, k.lag, k.loss, fd); }));
    double start = race_clock();
    int running = 2;
    bool results = false;
    while (running > 0 && race_clock() - start < RACE_LIMIT + 30) {
        server_poll(race_clock());
        results |= server_view().results_final;
        server_wait(1.0 / 1024);
        for (Child& k : kids) running -= k.proc.just_ended();
    }
    int slots[8];
    int n = server_results(slots, 8);
    for (Child& k : kids) k.proc.finish();
    printf("race took %.0f game seconds\n", race_clock() - start);
    for (Child& k : kids) printf("client report: %s (exit %d)\n", k.proc.report.c_str(), k.proc.status);
    ASSERT_TRUE(results) << "the server never had final results";
    ASSERT_EQ(n, 4);   // two players and two robots
    std::string server_order = order_text(slots, n);
    printf("server order: %s\n", server_order.c_str());
    for (Child& k : kids) {
        SCOPED_TRACE(k.loss ? "the lossy client" : "the clean client");
        ClientReport r = parse_report(k.proc.report);
        printf("client in slot %d: %s, %.1f s for %d laps; order %s\n", r.slot,
               r.finished ? "finished" : "did not finish", r.seconds, RACE_LAPS, r.order.c_str());
        EXPECT_EQ(k.proc.status, 0);
        EXPECT_TRUE(r.over) << "the race never ended for this client";
        EXPECT_TRUE(r.finished);
        EXPECT_GT(r.seconds, 10.0);   // three laps of real riding, not a shortcut
        EXPECT_EQ(r.order, server_order);
    }
}

}  // namespace
