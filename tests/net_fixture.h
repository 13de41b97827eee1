#pragma once
// A scripted race server for client tests: one loopback socket that the
// client under test connects to, with helpers to read what the client sent
// and to answer with encoded server packets, and the game's side of a tic
// for a headless game.  The client runs on a test clock, so resend timers
// are exact.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "net/client.h"

namespace net_test {

struct FakeServer {
    int sock = -1;
    NetAddress client = {0, 0};

    void open() {
        char err[NET_ERROR_TEXT];
        sock = net_open(0x7f000001, 0, err);
        ASSERT_GE(sock, 0) << err;
    }
    void close() {
        net_close(sock);
        sock = -1;
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(net_local_port(sock)); }

    // Every datagram waiting, after a short settle on the loopback interface.
    std::vector<std::vector<uint8_t>> take() {
        std::vector<std::vector<uint8_t>> got;
        for (int idle = 0; idle < 20;) {
            uint8_t buf[2048];
            char err[NET_ERROR_TEXT];
            NetAddress from;
            int n = net_receive(sock, buf, sizeof buf, &from, err);
            if (n < 0) {
                idle++;
                usleep(200);
                continue;
            }
            client = from;
            got.emplace_back(buf, buf + n);
        }
        return got;
    }
    // The last datagram of a type, empty when none came.
    static std::vector<uint8_t> last_of(const std::vector<std::vector<uint8_t>>& all, int type) {
        for (size_t i = all.size(); i-- > 0;)
            if (!all[i].empty() && all[i][0] == type) return all[i];
        return {};
    }
    static int count_of(const std::vector<std::vector<uint8_t>>& all, int type) {
        int n = 0;
        for (auto& d : all) n += !d.empty() && d[0] == type;
        return n;
    }
    void send_raw(const std::vector<uint8_t>& bytes) {
        char err[NET_ERROR_TEXT];
        net_send(sock, client, bytes.data(), (int)bytes.size(), err);
    }
    void send(const ServerPacket& pk) {
        uint8_t buf[1100];
        int n = encode_server_packet(pk, buf, sizeof buf);
        ASSERT_GT(n, 0);
        send_raw(std::vector<uint8_t>(buf, buf + n));
    }
};

// What a headless game tells the client: its clock and tic, the track it
// loaded and that track's digest, "flatland" installed, the player racing.
inline NetLocal headless_game_local(double clock, int tic, const std::string& loaded, const uint8_t digest[20]) {
    static const char* const installed[] = {"flatland"};
    NetLocal local;
    memset(&local, 0, sizeof local);
    local.clock = clock;
    local.tic = tic;
    local.track = loaded.c_str();
    memcpy(local.track_digest, digest, 20);
    local.tracks = installed;
    local.track_count = 1;
    local.racing = true;
    return local;
}

// The client's events, in order, to `take`.
inline void take_events(void (*take)(const NetEvent&)) {
    NetEvent e;
    while (net_take_event(&e)) take(e);
}
inline void discard_event(const NetEvent&) {}

// One tic of the client as a game runs it: the steps of net_poll, each with
// what `fill` says of the game, and the events after each step.
inline void poll_tic(NetLocal (*fill)(), void (*take)(const NetEvent&)) {
    bool more;
    do {
        NetLocal local = fill();
        more = net_poll(&local);
        take_events(take);
    } while (more);
}

inline ServerPacket server_packet(int type, int32_t session = 0) {
    ServerPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    pk.session = session;
    return pk;
}

// The newest line on the message lines.
// Keeps every message on the message lines, so tests can read them.
inline void show_all_messages() {
    set_message_lines(900);
    clear_messages();
}

inline std::string last_message() {
    int n = shown_message_count();
    return n > 0 ? shown_message(n - 1) : "";
}

}  // namespace net_test
