// The race server under load, measured with our own load generator: N
// simulated clients on the loopback interface (each its own socket) join a
// server running in a child process, race in circles spread over a 1024 ft
// track and send their states at 32 Hz, as the game does.  For N = 8, 40 and
// 160 (or the counts given as arguments) it prints one line:
//   clients=N server_cpu_pct=C cpu_per_client_pct=c down_Bps_per_client=D
//   up_Bps_per_client=U relay_ms_median=M relay_ms_p99=P near_hz=H far_hz=F
//   err_ft_32hz=A err_ft_16hz=B err_ft_4hz=C
// server_cpu is the child's user + system time over the measured 10 s (one
// core = 100).  down and up are UDP payload bytes per second per client.
// relay is the time from a client sending a state to another client reading
// it, which is what the server adds on loopback (its batching at 32 Hz and
// its work).  near and far are the update rates a client gets of its nearest
// riders and of the most distant ones, and the error is how far from the
// true position the client's extrapolation from the last two states it got
// is (riders at 60 ft/s on 40 ft circles), sampled at 128 Hz, as a player
// sees a rider between its states, for riders it gets at 32, 16 and 4 Hz.
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "server/server.h"

static double steady() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static const double TRACK = 1024.0;
static const double SPEED = 60.0;    // ft/s
static const double RADIUS = 40.0;   // ft

static void no_log(const char*) {}

[[noreturn]] static void serve(int port) {
    ServerConfig cfg;
    server_config_defaults(&cfg);
    cfg.port = port;
    cfg.max_riders = SERVER_RIDERS;
    cfg.lineup_seconds = 6;
    cfg.gate_seconds = 1;
    cfg.contacts_per_minute = 100000;
    cfg.timeout = 60;
    server_config_add_track(&cfg, "flatland", 1000);
    server_set_log(no_log);
    server_set_track_loader(server_name_only_track);   // 1024 ft across, as TRACK
    if (!server_start(&cfg, 0x7f000001)) _exit(1);
    for (;;) {
        server_poll(steady());
        server_wait(1.0 / 256);
    }
}

// Where rider i is at time t: circles around centres spread over the track.
static void true_position(int i, double t, double* x, double* z) {
    double cx = 80 + (i % 13) * 70, cz = 80 + (i / 13) * 70;   // inside the 1024 ft square
    double a = t * SPEED / RADIUS + i;
    *x = cx + RADIUS * cos(a);
    *z = cz + RADIUS * sin(a);
}

struct Seen {
    double t[2];          // send times of the last two states seen
    double x[2], z[2];
    int count;
};

struct Client {
    int sock;
    int32_t slot;
    uint32_t id;
    int32_t session;
    int race_slot;
    int phase;            // 0 contacting, 1 track sent, 2 lined up, 3 racing
    long long bytes_in, bytes_out;
    int32_t highest_server_tic;
    int tic;
    std::vector<Seen> seen;   // per race slot
    std::vector<int> updates;
};

static NetAddress server_addr;

static void send_packet(Client& c, ClientPacket pk) {
    pk.slot = c.slot;
    pk.client_id = c.id;
    pk.session = c.session;
    uint8_t buf[1100];
    int n = encode_client_packet(pk, buf, sizeof buf);
    char err[NET_ERROR_TEXT];
    if (net_send(c.sock, server_addr, buf, n, err) > 0) c.bytes_out += n;
}

static ClientPacket packet(int type) {
    ClientPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    return pk;
}

// The record carries the true position in its first bytes, as the game's
// does, and the send time in bytes 20-27 (the rider offset, which the server
// never looks at).
static void make_record(int i, double t, uint8_t rec[RECORD_BYTES]) {
    memset(rec, 0, RECORD_BYTES);
    double x, z;
    true_position(i, t, &x, &z);
    uint32_t qx = (uint32_t)(x / TRACK * 16777215 + 0.5), qz = (uint32_t)(z / TRACK * 16777215 + 0.5);
    rec[0] = (uint8_t)qx, rec[1] = (uint8_t)(qx >> 8), rec[2] = (uint8_t)(qx >> 16);
    rec[6] = (uint8_t)qz, rec[7] = (uint8_t)(qz >> 8), rec[8] = (uint8_t)(qz >> 16);
    memcpy(rec + 20, &t, sizeof t);
}

static std::vector<double> relay_ms;
static bool measuring;

static void handle(Client& c, const uint8_t* b, int n, double now) {
    ServerPacket pk;
    if (!decode_server_packet(b, n, &pk)) return;
    switch (pk.type) {
    case PK_ACCEPT:
        if (c.phase == 0) {
            c.slot = pk.slot;
            c.id = pk.client_id;
            c.phase = 1;
            ClientPacket info = packet(PK_CLIENT_INFO);
            static const char text[] = "crf450\n10\nLoad";
            info.data = (const uint8_t*)text;
            info.size = (int)strlen(text);
            send_packet(c, info);
        }
        break;
    case PK_TRACK:
        c.session = pk.session;
        send_packet(c, packet(PK_TRACK_ACK));
        break;
    case PK_RIDER_INFO: {
        ClientPacket ack = packet(PK_RIDER_ACK);
        ack.value = pk.index;
        send_packet(c, ack);
        break;
    }
    case PK_LINEUP:
        c.race_slot = pk.index;
        c.phase = 2;
        send_packet(c, packet(PK_READY));
        break;
    case PK_TIC:
    case PK_STATE: {
        if (c.phase == 2) {
            c.phase = 3;
            c.tic = pk.server_tic;
        }
        if (pk.server_tic > c.highest_server_tic) c.highest_server_tic = pk.server_tic;
        StateEntry e;
        for (int i = 0; state_entry(pk, i, &e); i++) {
            if (e.slot < 0 || e.slot >= SERVER_RIDERS) continue;
            double sent;
            memcpy(&sent, e.record + 20, sizeof sent);
            Seen& s = c.seen[(size_t)e.slot];
            s.t[0] = s.t[1], s.x[0] = s.x[1], s.z[0] = s.z[1];
            s.t[1] = sent;
            uint32_t qx = e.record[0] | e.record[1] << 8 | e.record[2] << 16;
            uint32_t qz = e.record[6] | e.record[7] << 8 | e.record[8] << 16;
            s.x[1] = qx / 16777215.0 * TRACK;
            s.z[1] = qz / 16777215.0 * TRACK;
            s.count++;
            if (measuring) {
                c.updates[(size_t)e.slot]++;
                relay_ms.push_back((now - sent) * 1000);
            }
        }
        break;
    }
    case PK_RELIABLE: {
        ClientPacket ack = packet(PK_ACK);
        ack.sequence = pk.sequence;
        send_packet(c, ack);
        break;
    }
    default:
        break;
    }
}

static void pump(std::vector<Client>& clients, double now) {
    for (Client& c : clients) {
        for (int k = 0; k < 256; k++) {
            uint8_t buf[1100];
            NetAddress from;
            char err[NET_ERROR_TEXT];
            int n = net_receive(c.sock, buf, sizeof buf, &from, err);
            if (n < 0) break;
            c.bytes_in += n;
            handle(c, buf, n, now);
        }
    }
}

static double proc_cpu_seconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return (utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

static int run(int count) {
    char err[NET_ERROR_TEXT];
    int probe = net_open(0x7f000001, 0, err);
    int port = net_local_port(probe);
    net_close(probe);
    pid_t pid = fork();
    if (pid == 0) serve(port);
    server_addr = {0x7f000001, (uint16_t)port};
    usleep(200000);

    std::vector<Client> clients((size_t)count);
    for (int i = 0; i < count; i++) {
        Client& c = clients[(size_t)i];
        c = Client();
        c.sock = net_open(0x7f000001, 0, err);
        c.race_slot = -1;
        c.seen.assign(SERVER_RIDERS, Seen());
        c.updates.assign(SERVER_RIDERS, 0);
        ClientPacket contact = packet(PK_CONTACT);
        contact.version = CLIENT_VERSION;
        contact.nonce = (uint32_t)i + 1;
        send_packet(c, contact);
    }
    // Join: everyone racing, or give up after 30 s.
    double start = steady();
    int racing = 0;
    while (racing < count && steady() - start < 30) {
        double now = steady();
        pump(clients, now);
        racing = 0;
        for (Client& c : clients) racing += c.phase == 3;
        usleep(500);
    }
    if (racing < count) {
        fprintf(stderr, "bench_server: only %d of %d clients racing\n", racing, count);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    // Race: states at 32 Hz; a warm-up second, then 10 measured seconds.
    // Each client sends at its own phase of the 32 Hz period, as clients at
    // different distances from the server do.
    double t0 = steady(), next_sample = t0;
    std::vector<double> next_send((size_t)count);
    for (int i = 0; i < count; i++) next_send[(size_t)i] = t0 + (double)i / count / 32;
    double cpu0 = 0, m0 = 0;
    long long in0 = 0, out0 = 0;
    double miss[3] = {0, 0, 0};   // riders seen at 32 Hz, 16 Hz, less
    long long samples[3] = {0, 0, 0};
    relay_ms.clear();
    for (;;) {
        double now = steady();
        if (!measuring && now - t0 >= 1.0) {
            measuring = true;
            m0 = now;
            cpu0 = proc_cpu_seconds(pid);
            for (Client& c : clients) in0 += c.bytes_in, out0 += c.bytes_out;
        }
        if (measuring && now - m0 >= 10.0) break;
        for (size_t i = 0; i < clients.size(); i++) {
            if (now < next_send[i]) continue;
            next_send[i] += 1.0 / 32;
            {
                Client& c = clients[i];
                c.tic += 4;
                uint8_t rec[RECORD_BYTES];
                make_record(c.race_slot, now, rec);
                ClientPacket st = packet(PK_STATE);
                st.value = c.highest_server_tic;
                st.tic = c.tic;
                st.data = rec;
                st.size = RECORD_BYTES;
                send_packet(c, st);
            }
        }
        pump(clients, now);
        // What client 0 sees of the others between states.
        if (measuring && now >= next_sample) {
            next_sample += 1.0 / 128;
            Client& c = clients[0];
            for (int s = 0; s < SERVER_RIDERS; s++) {
                const Seen& v = c.seen[(size_t)s];
                if (s == c.race_slot || v.count < 2 || v.t[1] <= v.t[0]) continue;
                double f = std::min(now - v.t[0], (v.t[1] - v.t[0]) + 0.5) / (v.t[1] - v.t[0]);
                double ex = v.x[0] + (v.x[1] - v.x[0]) * f, ez = v.z[0] + (v.z[1] - v.z[0]) * f;
                double tx, tz;
                true_position(s, now, &tx, &tz);
                double e = hypot(ex - tx, ez - tz);
                double gap = v.t[1] - v.t[0];
                int tier = gap < 0.05 ? 0 : gap < 0.1 ? 1 : 2;
                miss[tier] += e;
                samples[tier]++;
            }
        }
        usleep(300);
    }
    double span = steady() - m0;
    double cpu = proc_cpu_seconds(pid) - cpu0;
    long long in = -in0, out = -out0;
    for (Client& c : clients) in += c.bytes_in, out += c.bytes_out;
    // Rates of client 0's nearest and most distant riders.
    std::vector<int> rates;
    for (int s = 0; s < SERVER_RIDERS; s++)
        if (s != clients[0].race_slot && clients[0].updates[(size_t)s] > 0) rates.push_back(clients[0].updates[(size_t)s]);
    std::sort(rates.begin(), rates.end());
    double far_hz = rates.empty() ? 0 : rates.front() / span, near_hz = rates.empty() ? 0 : rates.back() / span;
    std::sort(relay_ms.begin(), relay_ms.end());
    double median = relay_ms.empty() ? 0 : relay_ms[relay_ms.size() / 2];
    double p99 = relay_ms.empty() ? 0 : relay_ms[relay_ms.size() * 99 / 100];
    printf("clients=%d server_cpu_pct=%.1f cpu_per_client_pct=%.3f down_Bps_per_client=%.0f up_Bps_per_client=%.0f "
           "relay_ms_median=%.1f relay_ms_p99=%.1f near_hz=%.1f far_hz=%.1f err_ft_32hz=%.2f err_ft_16hz=%.2f err_ft_4hz=%.2f\n",
           count, 100 * cpu / span, 100 * cpu / span / count, in / span / count, out / span / count, median, p99,
           near_hz, far_hz, samples[0] ? miss[0] / samples[0] : 0, samples[1] ? miss[1] / samples[1] : 0,
           samples[2] ? miss[2] / samples[2] : 0);
    fflush(stdout);
    measuring = false;
    for (Client& c : clients) {
        send_packet(c, packet(PK_DISCONNECT));
        net_close(c.sock);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
}

int main(int argc, char** argv) {
    std::vector<int> counts = {8, 40, 160};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; i++) counts.push_back(atoi(argv[i]));
    }
    for (int n : counts)
        if (n < 1 || n > SERVER_CONNECTIONS || run(n)) return 1;
    return 0;
}
