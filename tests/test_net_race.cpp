// End to end on the loopback interface: our server and headless clients (the
// client code with no window, its rider lapping on a fixed schedule).  Two
// clients in their own processes race three laps and agree with the server
// on the results, one of them behind 20 % loss and 150 ms lag; a client with
// a different track and one with the wrong password are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/messages.h"
#include "files/digest.h"
#include "net/client.h"
#include "net_fixture.h"
#include "server/server.h"
#include "server_fixture.h"

namespace {

void quiet(const char*) {}

double steady() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The headless rider: laps every LAP_TICS after the drop, plus its own delay.
const int LAP_TICS = 96;
const int RACE_LAPS = 3;
struct Headless {
    double clock = 0;
    int tic = 0;
    int drop = -1;
    int delay = 0;
    int race_slot = -1;
    bool digest_differs = false;
    std::map<int, std::pair<int, int>> laps;   // slot -> (laps, last lap tic)
    std::vector<int> riders;
    std::string loaded;   // the track the client had loaded
} h;

int own_laps() {
    if (h.drop < 0) return 0;
    int n = (h.tic - h.drop - h.delay) / LAP_TICS;
    return std::max(0, std::min(RACE_LAPS, n));
}

// What the client reads of the headless game.
NetLocal headless_local() {
    Digest d = digest_of("flatland", 8);
    NetLocal l = net_test::headless_game_local(h.clock, h.tic, h.loaded, d.bytes);
    if (h.digest_differs) l.track_digest[7] ^= 0x10;
    for (bool& takes : l.takes_states) takes = true;
    l.record[2] = (uint8_t)h.tic;
    l.laps = own_laps();
    l.lap_tic = h.drop + h.delay + l.laps * LAP_TICS;
    strcpy(l.rider.model, "crf450");
    snprintf(l.rider.number, sizeof l.rider.number, "%d", 10 + h.delay % 90);
    strcpy(l.rider.name, "Headless");
    return l;
}

// The headless game takes what the client received.
void headless_take(const NetEvent& e) {
    if (e.kind == NET_EV_SERVER_TIC) h.tic = e.tic;
    if (e.kind == NET_EV_LOAD_TRACK) h.loaded = (const char*)e.bytes;
    if (e.kind == NET_EV_RIDER) h.riders.push_back(e.slot);
    if (e.kind == NET_EV_LAP) h.laps[e.slot] = {e.lap_index + 1, e.tic};
    if (e.kind == NET_EV_START_RACE) {
        h.race_slot = e.slot;
        h.drop = e.drop_tic;
    }
}

void client_tic() { net_test::poll_tic(headless_local, headless_take); }

// The finishing order as this client sees it: laps, then lap tic, then slot.
std::vector<int> client_order() {
    std::vector<std::pair<int, std::pair<int, int>>> rows;
    for (auto& kv : h.laps) rows.push_back(kv);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        if (a.second.second != b.second.second) return a.second.second < b.second.second;
        return a.first < b.first;
    });
    std::vector<int> out;
    for (auto& r : rows) out.push_back(r.first);
    return out;
}

ServerConfig race_config() {
    ServerConfig cfg = loopback_config(1.0, 0.5, 60, RACE_LAPS);
    cfg.finish_grace = 20;
    return cfg;
}

// A client process: races on the wall clock, then writes its view of the
// finishing order ("slot slot ...") to the pipe and exits 0, or 1 when it
// did not finish within the time.
[[noreturn]] void run_client(int port, int delay, double lag, int loss, int out_fd) {
    h = Headless();
    h.delay = delay;
    net_set_fake(lag, loss);
    std::string name = "127.0.0.1:" + std::to_string(port);
    if (!net_connect(name.c_str(), nullptr, steady())) _exit(2);
    double start = steady(), last = start;
    bool done = false;
    while (!done && steady() - start < 25.0) {
        double now = steady();
        int due = (int)((now - last) * 128);
        for (int k = 0; k < due && k < 16; k++) {
            h.tic++;
            h.clock = steady();
            client_tic();
        }
        if (due > 0) last += due / 128.0;
        if (own_laps() == RACE_LAPS) {
            h.laps[h.race_slot] = {RACE_LAPS, h.drop + h.delay + RACE_LAPS * LAP_TICS};
            int finished = 0;
            for (auto& kv : h.laps) finished += kv.second.first == RACE_LAPS;
            // Everyone in the line-up has been seen finishing, and our own
            // last lap has been acknowledged.
            done = finished == (int)h.riders.size() + 1 && net.out.count == 0;
        }
        usleep(1000);
    }
    std::string text;
    for (int s : client_order()) text += std::to_string(s) + " ";
    if (write(out_fd, text.data(), text.size()) < 0) _exit(3);
    net_disconnect();
    _exit(done ? 0 : 1);
}

TEST(NetRace, TwoClientsRaceThreeLapsAndAgreeOnResults) {
    ServerConfig cfg = race_config();
    server_set_log(quiet);
    server_set_track_loader(server_name_only_track);
    ASSERT_TRUE(server_start(&cfg, 0x7f000001));
    int port = server_port();
    struct Child {
        int delay;
        double lag;
        int loss;
        ClientProcess proc;
    } kids[2] = {{0, 0, 0, {}}, {20, 0.15, 20, {}}};
    for (Child& k : kids)
        ASSERT_TRUE(k.proc.start([&](int fd) { run_client(port, k.delay, k.lag, k.loss, fd); }));
    double start = steady();
    int running = 2;
    while (running > 0 && steady() - start < 30.0) {
        server_poll(steady());
        server_wait(1.0 / 256);
        for (Child& k : kids) running -= k.proc.just_ended();
    }
    for (Child& k : kids) k.proc.finish();
    // Let the server hear the last laps and decide.
    for (int i = 0; i < 256 && !server_view().results_final; i++) {
        server_poll(steady());
        server_wait(1.0 / 128);
    }
    ServerView v = server_view();
    int slots[8];
    int n = server_results(slots, 8);
    server_stop();
    server_set_log(nullptr);
    EXPECT_EQ(kids[0].proc.status, 0) << "the clean client did not finish";
    EXPECT_EQ(kids[1].proc.status, 0) << "the lossy client did not finish";
    ASSERT_TRUE(v.results_final);
    ASSERT_EQ(n, 2);
    std::string server_order = std::to_string(slots[0]) + " " + std::to_string(slots[1]) + " ";
    EXPECT_EQ(kids[0].proc.report, server_order);
    EXPECT_EQ(kids[1].proc.report, server_order);
}

class NetRefusal : public testing::Test {
protected:
    double t = 50;
    void SetUp() override {
        net_test::take_events(net_test::discard_event);
        h = Headless();
        set_message_lines(900);
        clear_messages();
        server_set_log(quiet);
        server_set_track_loader(server_name_only_track);
    }
    void TearDown() override {
        net_close();
        net_test::take_events(net_test::discard_event);
        server_stop();
        server_set_log(nullptr);
    }
    // Client and server in this process on one test clock.
    void run(const ServerConfig& cfg, const char* password, double seconds) {
        ASSERT_TRUE(server_start(&cfg, 0x7f000001));
        std::string name = "127.0.0.1:" + std::to_string(server_port());
        ASSERT_TRUE(net_connect(name.c_str(), password, h.clock));
        for (int k = 0; k < (int)(seconds * 128); k++) {
            t += 1.0 / 128;
            h.clock = t;
            h.tic++;
            server_poll(t);
            client_tic();
            if (net.state == NET_LEAVING) break;
        }
    }
    static bool said(const std::string& text) {
        for (int i = 0; i < shown_message_count(); i++)
            if (text == shown_message(i)) return true;
        return false;
    }
};

TEST_F(NetRefusal, NextSessionAfterTheResults) {
    // Three laps, the results, then the server's next session: the client
    // follows the restart through the new track and line-up back to racing.
    ServerConfig cfg = race_config();
    cfg.results_seconds = 1;
    run(cfg, nullptr, 1.5);
    ASSERT_EQ(net.state, NET_RACING);
    int32_t first = net.session;
    bool saw_restart = false;
    for (int k = 0; k < 128 * 12 && !(saw_restart && net.state == NET_RACING); k++) {
        t += 1.0 / 128;
        h.clock = t;
        h.tic++;
        server_poll(t);
        client_tic();
        saw_restart |= net.state == NET_RESTARTING;
    }
    EXPECT_TRUE(saw_restart);
    EXPECT_EQ(net.state, NET_RACING);
    EXPECT_GT(net.session, first);
    int slots[4];
    EXPECT_EQ(server_results(slots, 4), 1);
}

TEST_F(NetRefusal, LatecomerWatchesAndStaysConnected) {
    // Joining after the line-up closed: race slot 160, no state packets, and
    // the keep-alive every 10 s keeps the server from timing the watcher out
    // over 40 s with a 15 s timeout.
    ServerConfig cfg = race_config();
    cfg.lineup_seconds = 0.5;
    cfg.timeout = 15;
    ASSERT_TRUE(server_start(&cfg, 0x7f000001));
    server_poll(t);
    RawRider raw;
    raw.join(server_port());
    for (int k = 0; k < 128; k++) {
        server_poll(t += 1.0 / 128);
        raw.take();
    }
    ASSERT_TRUE(server_view().lineup_closed);
    ASSERT_EQ(server_view().racers, 1);

    std::string name = "127.0.0.1:" + std::to_string(server_port());
    ASSERT_TRUE(net_connect(name.c_str(), nullptr, h.clock));
    long long states_before = server_stats.states_in;
    for (int k = 0; k < 128 * 40; k++) {
        t += 1.0 / 128;
        h.clock = t;
        h.tic++;
        server_poll(t);
        client_tic();
        raw.take();
        if (k % 128 == 0) {
            ClientPacket ready = {};
            ready.type = PK_READY;
            raw.send(ready);   // the raw rider stays too
        }
    }
    EXPECT_EQ(net.state, NET_RACING);
    EXPECT_EQ(net.race_slot, SPECTATOR_SLOT);
    EXPECT_EQ(server_view().connections, 2);
    EXPECT_EQ(server_stats.states_in, states_before);   // a watcher sends no states
}

TEST_F(NetRefusal, ModifiedTrackIsRefused) {
    h.digest_differs = true;
    run(race_config(), nullptr, 3);
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_TRUE(said("Client track modified - does not match server's track (flatland)"));
}

TEST_F(NetRefusal, PasswordMismatchIsRefused) {
    ServerConfig cfg = race_config();
    strcpy(cfg.password, "letmein");
    run(cfg, "guess", 3);
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_TRUE(said("Wrong password"));
    EXPECT_EQ(server_view().connections, 0);
}

TEST_F(NetRefusal, RightPasswordRaces) {
    ServerConfig cfg = race_config();
    strcpy(cfg.password, "letmein");
    run(cfg, "letmein", 3);
    EXPECT_EQ(net.state, NET_RACING);
    EXPECT_EQ(h.race_slot, 0);
}

}  // namespace
