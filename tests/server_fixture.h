#pragma once
// What server tests share: a one-track config on a free port (the tests that
// need no game data load tracks with server_name_only_track) and a rider on a
// raw socket.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/socket.h"
#include "server/server.h"
#include "server/sim.h"

#include <map>
#include <string>
#include <vector>

inline ServerConfig loopback_config(double lineup, double gate, double results, int laps) {
    ServerConfig cfg;
    server_config_defaults(&cfg);
    cfg.port = 0;
    cfg.lineup_seconds = lineup;
    cfg.gate_seconds = gate;
    cfg.results_seconds = results;
    server_config_add_track(&cfg, "flatland", laps);
    return cfg;
}

// A rider on a raw socket: joins, acknowledges every rider info and reliable
// message, says "ready" at the line-up and keeps the newest state of every
// slot it is sent.  take() handles whatever waits.
struct RawRider {
    int sock = -1;
    NetAddress server = {0x7f000001, 0};
    int32_t slot = 0, session = 0;
    uint32_t id = 0;
    int race_slot = -1;
    std::vector<int> rider_infos;
    std::map<int, StateEntry> states;   // newest entry per slot
    std::map<int, int> state_count;

    ~RawRider() { net_close(sock); }
    void join(int port) {
        char err[NET_ERROR_TEXT];
        sock = net_open(0x7f000001, 0, err);
        server.port = (uint16_t)port;
        ClientPacket contact = {};
        contact.type = PK_CONTACT;
        contact.version = CLIENT_VERSION;
        contact.nonce = 5;
        send(contact);
    }
    void send(ClientPacket pk) {
        pk.slot = slot;
        pk.client_id = id;
        pk.session = session;
        uint8_t buf[128];
        char err[NET_ERROR_TEXT];
        net_send(sock, server, buf, encode_client_packet(pk, buf, sizeof buf), err);
    }
    void answer(int type, int32_t value = 0, uint32_t sequence = 0) {
        ClientPacket pk = {};
        pk.type = type;
        pk.value = value;
        pk.sequence = sequence;
        send(pk);
    }
    void take() {
        uint8_t buf[1100];
        NetAddress from;
        char err[NET_ERROR_TEXT];
        for (int n; (n = net_receive(sock, buf, sizeof buf, &from, err)) >= 0;) {
            ServerPacket pk;
            if (!decode_server_packet(buf, n, &pk)) continue;
            if (pk.type == PK_ACCEPT) {
                slot = pk.slot;
                id = pk.client_id;
                ClientPacket info = {};
                info.type = PK_CLIENT_INFO;
                info.data = (const uint8_t*)"kx250\n3\nRaw";
                info.size = 12;
                send(info);
            } else if (pk.type == PK_TRACK) {
                session = pk.session;
                answer(PK_TRACK_ACK);
            } else if (pk.type == PK_RIDER_INFO) {
                rider_infos.push_back(pk.index);
                answer(PK_RIDER_ACK, pk.index);
            } else if (pk.type == PK_LINEUP) {
                race_slot = pk.index;
                answer(PK_READY);
            } else if (pk.type == PK_RELIABLE) {
                answer(PK_ACK, 0, pk.sequence);
            } else if (pk.type == PK_STATE) {
                StateEntry e;
                for (int i = 0; state_entry(pk, i, &e); i++) {
                    states[e.slot] = e;
                    state_count[e.slot]++;
                }
            }
        }
    }
};

// A client in a child process: it writes its report into a pipe and exits
// with its verdict, while the server runs in the test's own process.
struct ClientProcess {
    pid_t pid = -1;
    int fd = -1;
    int status = -1;      // the exit status once it has ended, 100 after a signal
    std::string report;

    // Forks; the child runs run(fd), which must end the child with _exit.
    template <class Run> bool start(Run run) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(fds[0]);
            run(fds[1]);
            _exit(4);
        }
        close(fds[1]);
        fd = fds[0];
        return true;
    }
    // True once, when the child has just been seen to end.
    bool just_ended() {
        int st;
        if (status != -1 || waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
        return true;
    }
    // Kills a child still running and reads what it reported.
    void finish() {
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        char buf[2048];
        ssize_t got = read(fd, buf, sizeof buf);
        report.assign(buf, (size_t)(got > 0 ? got : 0));
        close(fd);
    }
};

// The server fielding robots simulated on the real tracks (needs the game's
// data opened), and its hooks put back afterwards.
inline void serve_with_robots(void (*log)(const char*)) {
    server_set_log(log);
    server_set_track_loader(sim_load_track);
    server_set_robots(&sim_robots);
}
inline void stop_serving() {
    server_stop();
    server_set_robots(nullptr);
    server_set_log(nullptr);
}
