// The race server.
#include "server/server.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "core/alloc.h"
#include "core/random.h"
#include "files/digest.h"
#include "net/discovery.h"
#include "platform/log.h"

// Counters of traffic and refusals: cleared by server_start and only ever incremented in this
// file.
ServerStats server_stats;

// What a connection has reached, as the server sees it.
enum ConnPhase {
    CONN_ACCEPTED,     // accept sent, waiting for client info
    CONN_TRACK,        // track sent, waiting for acknowledgements and the line-up
    CONN_LINED_UP,     // own line-up sent
    CONN_READY         // in the race (or watching it): states flow
};

// One network client, held in a slot of conns that handle_contact gives out and free_conn
// releases. The slot index is what the client must quote in every later packet.
struct Conn {
    bool used;
    NetAddress addr;
    // Random and never 0; a packet is taken only if its slot, this id and its source address all
    // match.
    uint32_t id;
    uint32_t nonce;
    int phase;
    int race_slot;             // SPECTATOR_SLOT = watching
    char info[RIDER_INFO_MAX + 1];
    int info_size;
    RiderInfo rider;
    double last_heard;
    double last_chat;
    ReliableOut out;
    ReliableIn in;
    int32_t client_tic;        // newest tic of its state packets (echoed back)
    bool restart_vote;
    // Set to -1 at contact and at every session start. send_states sends a rider only when its
    // state tic is newer than this, so one state never goes twice to the same viewer.
    int sent_tic[SERVER_RIDERS];   // newest state tic sent to it, per race slot
};

// One race slot of the current session, filled by close_lineup for a connection or a robot. It
// outlives its connection: free_conn only sets conn to -1, so a rider who left keeps their laps in
// the results.
struct Racer {
    bool used;
    int conn;                  // -1 = robot or gone
    // The latest state record received for this slot (or read from the robot simulation), relayed
    // byte for byte.
    uint8_t record[RECORD_BYTES];
    int32_t tic;               // -1 = no state yet
    // Server tic minus the tic the client reported, clamped to 0..1024.
    int lag;
    int laps;                  // laps completed
    int32_t last_lap_tic;
    bool finished;
    char number[4];
    char name[64];
};

// A rate-limit bucket. Host/nonce pairs that hash alike share one and reset each other's window.
struct RateEntry {
    uint32_t host;
    uint32_t nonce;            // the contacting client's own id
    double window_start;
    int count;
};

static ServerConfig config;
static int sock = -1;
static Conn* conns;            // SERVER_CONNECTIONS
static Racer racers[SERVER_RIDERS];
static RateEntry rate_table[SERVER_RATE_TABLE];
static ServerTrackLoader track_loader;
static ServerRobots robots_sim;
static void (*log_sink)(const char*);

// The running session. start_session resets most of it and raises id by one each time, so packets
// of an older session can be told apart.
static struct {
    int32_t id;
    int track;                 // index into the rotation
    double start;              // clock at tic 0; < 0 until the first poll
    int tic;
    int lineup_tic, drop_tic;
    int duration, laps;        // E in tics, X
    int final_laps;            // 0 = not known yet
    bool lineup_closed;
    bool results_final;
    double results_at;         // when the results became final
    int32_t winner_tic;        // server tic the winner's finish was seen at
    int32_t flag_tic;          // lap-end tic of the winner's final lap: the flag is out
    uint8_t digest[20];
    float size;
    // One batch of strokes: with the 4-byte session id in front it still fits one reliable
    // payload.
    uint8_t strokes[SERVER_RELIABLE_PAYLOAD_MAX - 4];
    int stroke_bytes;
    LapEntry laps_pending[SERVER_RIDERS];
    int laps_pending_count;
    int results[SERVER_RIDERS];
    int result_count;
    // Only slots robots_first .. robots_first + robot_count - 1 are robots, and check_finish and
    // run_robots rely on that range.
    int robots_first, robot_count;   // race slots of the robots
} ses;

// The time of the current poll, set by server_poll before any datagram or tic is handled.
static double clock_now;

static void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line longer than 511 characters is cut; without a sink the platform log takes it.
static void log_line(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (log_sink) log_sink(line);
    else kapl_log("%s", line);
}

void server_set_track_loader(ServerTrackLoader loader) { track_loader = loader; }
// The table is copied, so the caller's struct need not live on; null clears it and no robots are
// fielded.
void server_set_robots(const ServerRobots* r) {
    if (r) robots_sim = *r;
    else memset(&robots_sim, 0, sizeof robots_sim);
}
void server_set_log(void (*sink)(const char*)) { log_sink = sink; }

// --- configuration -------------------------------------------------------------

void server_config_defaults(ServerConfig* c) {
    // Everything not set here starts at zero: no password, no robots, no tracks. The times are in
    // seconds.
    memset(c, 0, sizeof *c);
    c->port = NET_DEFAULT_PORT;
    c->max_riders = 40;
    c->robot_skill = 1;
    c->lineup_seconds = 30;
    c->gate_seconds = 10;
    c->results_seconds = 20;
    c->finish_grace = 60;
    c->timeout = 30;
    c->contacts_per_minute = 20;
}

// Refuses an entry past SERVER_TRACKS. The folder name is cut to fit, and the entry gets arcade
// and scripts on and no time limit.
bool server_config_add_track(ServerConfig* c, const char* folder, int laps) {
    if (c->track_count >= SERVER_TRACKS) return false;
    TrackEntry* t = &c->tracks[c->track_count++];
    memset(t, 0, sizeof *t);
    snprintf(t->folder, sizeof t->folder, "%s", folder);
    t->laps = laps;
    t->arcade = true;
    t->scripts = true;
    return true;
}

// A track loader for a server without track data: the digest hashes only the folder name, and the
// size is fixed at 1024.
bool server_name_only_track(const char* folder, uint8_t digest[20], float* size) {
    Digest d = digest_of(folder, strlen(folder));
    memcpy(digest, d.bytes, 20);
    *size = 1024;
    return true;
}

// A value with no digits or outside lo..hi fails and leaves *out unchanged.
static bool parse_int(const char* s, int lo, int hi, int* out) {
    char* end;
    long v = strtol(s, &end, 10);
    if (end == s || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

static bool parse_seconds(const char* s, double* out) {
    char* end;
    double v = strtod(s, &end);
    // Written as a negated range test so that NaN is refused too.
    if (end == s || !(v >= 0 && v <= 86400)) return false;
    *out = v;
    return true;
}

// Parses "FOLDER [key value]...", e.g. "mx1 minutes 10 laps 2" gives a 10-minute race followed by
// 2 more laps. strtok_r cuts rest in place. A key without a value, an unknown key or a bad value
// fails the whole line.
static bool parse_track(char* rest, TrackEntry* t) {
    memset(t, 0, sizeof *t);
    t->laps = 3;
    t->arcade = true;
    t->scripts = true;
    char* save = nullptr;
    char* folder = strtok_r(rest, " \t", &save);
    if (!folder || strlen(folder) >= sizeof t->folder) return false;
    snprintf(t->folder, sizeof t->folder, "%s", folder);
    while (char* key = strtok_r(nullptr, " \t", &save)) {
        char* value = strtok_r(nullptr, " \t", &save);
        if (!value) return false;
        if (!strcmp(key, "laps")) {
            if (!parse_int(value, 0, 1000, &t->laps)) return false;
        } else if (!strcmp(key, "minutes")) {
            if (!parse_int(value, 0, 600, &t->minutes)) return false;
        } else if (!strcmp(key, "erode")) {
            if (!parse_int(value, 0, 102400, &t->erode)) return false;
        } else if (!strcmp(key, "arcade")) {
            if (strcmp(value, "on") && strcmp(value, "off")) return false;
            t->arcade = !strcmp(value, "on");
        } else if (!strcmp(key, "scripts")) {
            if (strcmp(value, "on") && strcmp(value, "off")) return false;
            t->scripts = !strcmp(value, "on");
        } else {
            return false;
        }
    }
    // A track needs laps, a time limit or both; "laps 0" alone is refused.
    return t->laps > 0 || t->minutes > 0;
}

// Returns 0 when every line was taken. Otherwise it returns the 1-based number of the first bad
// line and puts its text in err; settings from the lines before it are already in c.
int parse_server_config(const char* text, int size, ServerConfig* c, char* err, int err_size) {
    int line_no = 0;
    int at = 0;
    while (at < size) {
        line_no++;
        char line[512];
        int n = 0;
        while (at < size && text[at] != '\n') {
            // Only the first 511 bytes of a line are kept; the rest is skipped up to the newline.
            if (n < (int)sizeof line - 1) line[n++] = text[at];
            at++;
        }
        at++;
        line[n] = 0;
        // "#" starts a comment anywhere on a line, so no value can hold one.
        if (char* hash = strchr(line, '#')) *hash = 0;
        char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r') p++;
        int len = (int)strlen(p);
        while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\r')) p[--len] = 0;
        if (!*p) continue;
        char* value = p;
        while (*value && *value != ' ' && *value != '\t') value++;
        // The key ends at the first blank or tab. The value is the rest of the line, so a password
        // may hold inner blanks.
        if (*value) *value++ = 0;
        while (*value == ' ' || *value == '\t') value++;
        bool ok;
        // Each key has its own range. A track line fills tracks[track_count] in place and raises
        // track_count only when parse_track succeeds, so a bad track line leaves the rotation as
        // it was.
        if (!strcmp(p, "port")) ok = parse_int(value, 0, 65535, &c->port);
        else if (!strcmp(p, "password")) ok = strlen(value) < sizeof c->password && (snprintf(c->password, sizeof c->password, "%s", value), true);
        else if (!strcmp(p, "max_riders")) ok = parse_int(value, 1, SERVER_RIDERS, &c->max_riders);
        else if (!strcmp(p, "robots")) ok = parse_int(value, 0, SERVER_RIDERS, &c->robots);
        else if (!strcmp(p, "robot_skill")) ok = parse_int(value, 0, 2, &c->robot_skill);
        else if (!strcmp(p, "lineup_seconds")) ok = parse_seconds(value, &c->lineup_seconds);
        else if (!strcmp(p, "gate_seconds")) ok = parse_seconds(value, &c->gate_seconds);
        else if (!strcmp(p, "results_seconds")) ok = parse_seconds(value, &c->results_seconds);
        else if (!strcmp(p, "finish_grace")) ok = parse_seconds(value, &c->finish_grace);
        else if (!strcmp(p, "timeout")) ok = parse_seconds(value, &c->timeout);
        else if (!strcmp(p, "contacts_per_minute")) ok = parse_int(value, 1, 100000, &c->contacts_per_minute);
        else if (!strcmp(p, "track")) ok = c->track_count < SERVER_TRACKS && parse_track(value, &c->tracks[c->track_count]) && (c->track_count++, true);
        else ok = false;
        if (!ok) {
            snprintf(err, (size_t)err_size, "Bad line %d in the server config: %.60s", line_no, p);
            return line_no;
        }
    }
    return 0;
}

// --- sending ---------------------------------------------------------------------

static void send_to(const NetAddress& to, const uint8_t* bytes, int size) {
    // With no socket, or nothing encoded, nothing is sent. A failed send is dropped silently and
    // is not counted.
    if (sock < 0 || size <= 0) return;
    char err[NET_ERROR_TEXT];
    if (net_send(sock, to, bytes, size, err) < 0) return;
    server_stats.datagrams_out++;
    server_stats.bytes_out += size;
}

static void send_server_packet(const NetAddress& to, const ServerPacket& pk) {
    uint8_t buf[NET_DATAGRAM_MAX];
    send_to(to, buf, encode_server_packet(pk, buf, sizeof buf));
}

// Every outgoing packet starts zeroed and stamped with the current session id.
static ServerPacket packet(int type) {
    ServerPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    pk.session = ses.id;
    return pk;
}

static void queue_reliable(Conn* c, int type, const void* payload, int size) {
    // When the queue is full the message is dropped and only counted.
    if (!reliable_queue(&c->out, type, payload, size)) server_stats.queue_full++;
}

// Only connections that have reached their line-up are sent to; earlier ones are skipped, not held
// for later.
static void queue_to_all(int type, const void* payload, int size) {
    for (int i = 0; i < SERVER_CONNECTIONS; i++)
        if (conns[i].used && conns[i].phase >= CONN_LINED_UP) queue_reliable(&conns[i], type, payload, size);
}

// Stop-and-wait carries one message per round trip, so terrain strokes, the
// bulk of the reliable traffic with erosion on, only go to connections whose
// queue is less than half full: lap times and chat always find room.
static void queue_strokes_to_all(const void* payload, int size) {
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        Conn* c = &conns[i];
        if (!c->used || c->phase < CONN_LINED_UP) continue;
        // A connection at half its queue or more misses this batch; the others still get it.
        if (c->out.count >= RELIABLE_QUEUE_MAX / 2) server_stats.strokes_dropped++;
        else queue_reliable(c, MSG_STROKES, payload, size);
    }
}

static void send_text(const NetAddress& to, int type, const char* text) {
    ServerPacket pk = packet(type);
    pk.data = (const uint8_t*)text;
    pk.size = (int)strlen(text);
    send_server_packet(to, pk);
}

// The racer keeps its slot with conn -1, so its laps still count. The Conn's contents stay until
// handle_contact clears them when the slot is given out again.
static void free_conn(int i, const char* why) {
    Conn* c = &conns[i];
    char addr[32];
    net_address_text(c->addr, addr, sizeof addr);
    log_line("connection %d from %s closed: %s", i, addr, why);
    // A spectator has no racer, and a racer that no longer points at this connection is left
    // alone.
    if (c->race_slot != SPECTATOR_SLOT && racers[c->race_slot].conn == i) racers[c->race_slot].conn = -1;
    c->used = false;
}

// --- sessions ----------------------------------------------------------------------

static void start_session(int track, double now) {
    // Tics run at 128 per second. With lineup_seconds 30 and gate_seconds 10, the line-up closes
    // at tic 3840 and the gate drops at tic 5120.
    ses.id++;
    ses.track = track;
    const TrackEntry* t = &config.tracks[track];
    ses.start = now;
    ses.tic = 0;
    ses.lineup_tic = (int)(config.lineup_seconds * 128);
    ses.drop_tic = ses.lineup_tic + (int)(config.gate_seconds * 128);
    ses.duration = t->minutes * 60 * 128;
    ses.laps = t->laps;
    // A timed race does not know its lap count yet; check_finish sets it once the leader's lap
    // ends past drop_tic + duration.
    ses.final_laps = t->minutes > 0 ? 0 : t->laps;
    ses.lineup_closed = false;
    ses.results_final = false;
    ses.stroke_bytes = 0;
    ses.laps_pending_count = 0;
    ses.winner_tic = -1;
    ses.flag_tic = -1;
    ses.robot_count = 0;
    memset(ses.digest, 0, sizeof ses.digest);
    ses.size = 1;
    // A failed load is only logged: the session runs on with a zero digest and size 1.
    if (!track_loader || !track_loader(t->folder, ses.digest, &ses.size))
        log_line("session %d: can't load track '%s'", (int)ses.id, t->folder);
    // All racers, and every connection's slot, vote and sent tics, start afresh. A connection
    // joins the new race only through the line-up.
    memset(racers, 0, sizeof racers);
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        Conn* c = &conns[i];
        c->race_slot = SPECTATOR_SLOT;
        c->restart_vote = false;
        c->client_tic = 0;
        for (int k = 0; k < SERVER_RIDERS; k++) c->sent_tic[k] = -1;
    }
    log_line("session %d: track '%s', %d minutes + %d laps, erode %d, arcade %s", (int)ses.id, t->folder,
             t->minutes, t->laps, t->erode, t->arcade ? "on" : "off");
    // Everyone in a session gets the new one announced.
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        Conn* c = &conns[i];
        if (!c->used) continue;
        // Connections still at CONN_ACCEPTED or CONN_TRACK are left as they are. The others drop
        // back to CONN_TRACK and are told to restart; they get the track again when they send
        // PK_RESTART back.
        if (c->phase >= CONN_LINED_UP) {
            c->phase = CONN_TRACK;
            ServerPacket pk = packet(PK_RESTART);
            send_server_packet(c->addr, pk);
        }
    }
}

// The packet names the track's folder, not its data. It is sent on client info and again whenever
// the client shows it missed it.
static void send_track(Conn* c) {
    const TrackEntry* t = &config.tracks[ses.track];
    ServerPacket pk = packet(PK_TRACK);
    pk.duration = ses.duration;
    pk.laps = ses.laps;
    pk.drop_tic = ses.drop_tic;
    memcpy(pk.digest, ses.digest, 20);
    pk.data = (const uint8_t*)t->folder;
    pk.size = (int)strlen(t->folder);
    send_server_packet(c->addr, pk);
    c->phase = CONN_TRACK;
}

// Answers a track or rider-info acknowledgement: the next rider above
// `highest`, or the connection's own line-up when none is left.
static void send_next_rider(Conn* c, int highest) {
    // One rider per call: the client acknowledges the index it got, and the next call starts above
    // that index. A robot has no info text, so one is formatted here, with a fixed model when the
    // simulation gives none. Called with SERVER_RIDERS, or with nobody left, it sends the
    // connection's own line-up.
    for (int k = highest + 1; k < SERVER_RIDERS; k++) {
        if (!racers[k].used || k == c->race_slot) continue;
        ServerPacket pk = packet(PK_RIDER_INFO);
        pk.index = k;
        char text[RIDER_INFO_MAX + 1];
        if (racers[k].conn >= 0) {
            Conn* o = &conns[racers[k].conn];
            pk.data = (const uint8_t*)o->info;
            pk.size = o->info_size;
        } else {
            RiderInfo ri;
            memset(&ri, 0, sizeof ri);
            if (!robots_sim.info || !robots_sim.info(k, &ri)) snprintf(ri.model, sizeof ri.model, "crf250(2008)");
            pk.size = format_rider_info(ri, text, RIDER_INFO_MAX);
            pk.data = (const uint8_t*)text;
        }
        send_server_packet(c->addr, pk);
        return;
    }
    ServerPacket pk = packet(PK_LINEUP);
    // A spectator's line-up carries SPECTATOR_SLOT as its index.
    pk.index = c->race_slot;
    pk.data = (const uint8_t*)c->info;
    pk.size = c->info_size;
    send_server_packet(c->addr, pk);
    c->phase = CONN_LINED_UP;
}

static int connection_count() {
    int n = 0;
    for (int i = 0; i < SERVER_CONNECTIONS; i++) n += conns[i].used;
    return n;
}

static int racer_count() {
    int n = 0;
    for (int k = 0; k < SERVER_RIDERS; k++) n += racers[k].used;
    return n;
}

// Gives race slots 0, 1, ... to connections waiting at CONN_TRACK, in connection order, up to
// max_riders. Those past the limit stay spectators but go through the same rider-by-rider
// handshake.
static void close_lineup() {
    ses.lineup_closed = true;
    int slot = 0;
    for (int i = 0; i < SERVER_CONNECTIONS && slot < config.max_riders; i++) {
        Conn* c = &conns[i];
        if (!c->used || c->phase != CONN_TRACK) continue;
        Racer* r = &racers[slot];
        memset(r, 0, sizeof *r);
        r->used = true;
        r->conn = i;
        r->tic = -1;
        r->last_lap_tic = -1;
        snprintf(r->number, sizeof r->number, "%s", c->rider.number);
        snprintf(r->name, sizeof r->name, "%s", c->rider.name);
        c->race_slot = slot++;
    }
    // With max_riders 40, 12 riders lined up and 50 robots configured, 28 robots are asked for;
    // the number robots_sim.start actually starts is what counts.
    int wanted = std::min(config.robots, config.max_riders - slot);
    int robots = 0;
    if (wanted > 0 && robots_sim.start) {
        const TrackEntry* t = &config.tracks[ses.track];
        robots = robots_sim.start(slot, wanted, config.robot_skill, t->minutes * 60 * 128, t->laps, ses.drop_tic);
        for (int k = slot; k < slot + robots; k++) {
            Racer* r = &racers[k];
            memset(r, 0, sizeof *r);
            r->used = true;
            r->conn = -1;
            r->tic = -1;
            r->last_lap_tic = -1;
            RiderInfo ri;
            // A robot whose info is not given keeps an empty number and name.
            if (robots_sim.info && robots_sim.info(k, &ri)) {
                snprintf(r->number, sizeof r->number, "%s", ri.number);
                snprintf(r->name, sizeof r->name, "%s", ri.name);
            }
        }
    }
    ses.robots_first = slot;
    ses.robot_count = robots;
    log_line("session %d: line-up closed with %d riders and %d robots", (int)ses.id, slot, robots);
    slot += robots;
    // Those waiting get their first rider (or their line-up) at once.
    for (int i = 0; i < SERVER_CONNECTIONS; i++)
        if (conns[i].used && conns[i].phase == CONN_TRACK) send_next_rider(&conns[i], -1);
}

// More laps rank first, then the earlier end of the last lap, then the lower slot, so that equal
// riders keep a fixed order. Riders with no lap all have -1 and sort by slot.
static void sort_results() {
    int n = 0;
    for (int k = 0; k < SERVER_RIDERS; k++)
        if (racers[k].used) ses.results[n++] = k;
    std::sort(ses.results, ses.results + n, [](int a, int b) {
        const Racer& x = racers[a];
        const Racer& y = racers[b];
        if (x.laps != y.laps) return x.laps > y.laps;
        if (x.last_lap_tic != y.last_lap_tic) return x.last_lap_tic < y.last_lap_tic;
        return a < b;
    });
    ses.result_count = n;
}

static void finish_results(double now) {
    sort_results();
    ses.results_final = true;
    ses.results_at = now;
    for (int i = 0; i < ses.result_count; i++) {
        const Racer& r = racers[ses.results[i]];
        // Race time counts from the gate drop. A last lap ending at tic 43520 with drop_tic 5120
        // logs 300.000 s; a rider without a lap shows 0.
        double t = r.last_lap_tic >= 0 ? (r.last_lap_tic - ses.drop_tic) / 128.0 : 0;
        log_line("result session %d: %d. slot %d #%s %s, %d laps, %.3f s", (int)ses.id, i + 1,
                 ses.results[i], r.number, r.name, r.laps, t);
    }
}

// The race is over once every rider still in it (connected or a robot) has
// the final lap, or the grace time after the winner ran out.  True when the
// race was abandoned instead: nobody is left to race it or to watch robots.
static bool check_finish(double now) {
    // Runs every fourth tic, and judges nothing before the line-up closes or after the results are
    // final.
    if (ses.results_final || !ses.lineup_closed) return false;
    int leader_laps = 0;
    int32_t leader_tic = -1;
    for (int k = 0; k < SERVER_RIDERS; k++) {
        const Racer& r = racers[k];
        // The leader is the rider with the most laps; a tie goes to the earlier lap end.
        if (r.used && (r.laps > leader_laps || (r.laps == leader_laps && r.last_lap_tic < leader_tic))) {
            leader_laps = r.laps;
            leader_tic = r.last_lap_tic;
        }
    }
    // For a 10-minute race with laps 2, once the leader's last lap ends past drop_tic + 76800 the
    // final lap count becomes the leader's laps plus 2.
    if (ses.duration > 0 && ses.final_laps == 0 && leader_tic >= ses.drop_tic + ses.duration)
        ses.final_laps = leader_laps + ses.laps;
    // The winner takes the flag on the final lap; after that everyone
    // finishes at the end of the lap they are on, as the riders' own
    // referees judge it.
    for (int k = 0; k < SERVER_RIDERS; k++) {
        const Racer& r = racers[k];
        // flag_tic becomes the earliest lap end among riders at the final lap count, and stops
        // moving once a finish has been recorded.
        if (ses.winner_tic < 0 && r.used && ses.final_laps > 0 && r.laps >= ses.final_laps &&
            (ses.flag_tic < 0 || r.last_lap_tic < ses.flag_tic))
            ses.flag_tic = r.last_lap_tic;
    }
    bool everyone = true;   // every rider still in the race, robots too, has finished
    int connected = 0;
    for (int k = 0; k < SERVER_RIDERS; k++) {
        Racer& r = racers[k];
        if (!r.used) continue;
        // A rider finishes at their first lap end at or after the flag. winner_tic keeps the
        // server tic at which the first such finish was seen.
        if (ses.flag_tic >= 0 && r.laps > 0 && r.last_lap_tic >= ses.flag_tic && !r.finished) {
            r.finished = true;
            if (ses.winner_tic < 0) ses.winner_tic = ses.tic;
        }
        bool robot = k >= ses.robots_first && k < ses.robots_first + ses.robot_count;
        connected += r.conn >= 0;
        // Riders who left (conn -1 and not a robot) do not hold up the finish.
        if ((r.conn >= 0 || robot) && !r.finished) everyone = false;
    }
    // With no rider left the race is never complete: nobody is classified.
    // Robots race on while someone watches them.
    if (connected == 0 && ses.tic > ses.drop_tic && (ses.robot_count == 0 || connection_count() == 0)) {
        log_line("session %d: abandoned, no riders left", (int)ses.id);
        return true;
    }
    // finish_grace 60 gives 7680 tics after the first finish.
    bool grace_over = ses.winner_tic >= 0 && ses.tic - ses.winner_tic > (int)(config.finish_grace * 128);
    if ((ses.winner_tic >= 0 && everyone) || grace_over) finish_results(now);
    return false;
}

// --- state relay -----------------------------------------------------------------------

static int64_t distance2(const uint8_t* a, const uint8_t* b) {
    // Reads two 24-bit little-endian values from each record, at bytes 0-2 and 6-8, drops their
    // low 8 bits, and returns the squared distance between the two records in that plane.
    int64_t ax = a[0] | a[1] << 8 | a[2] << 16, az = a[6] | a[7] << 8 | a[8] << 16;
    int64_t bx = b[0] | b[1] << 8 | b[2] << 16, bz = b[6] | b[7] << 8 | b[8] << 16;
    int64_t dx = (ax - bx) >> 8, dz = (az - bz) >> 8;
    return dx * dx + dz * dz;
}

static void send_states(Conn* c, int ci) {
    // send_states runs only on tics divisible by 4, so this counter goes up by one per call.
    int send_tick = ses.tic / 4;
    // Distance ranks from the viewer's own rider (or the first rider when
    // watching): near riders get every state, distant ones fewer.
    const uint8_t* centre = nullptr;
    if (c->race_slot != SPECTATOR_SLOT && racers[c->race_slot].tic >= 0) centre = racers[c->race_slot].record;
    for (int k = 0; !centre && k < SERVER_RIDERS; k++)
        if (racers[k].used && racers[k].tic >= 0) centre = racers[k].record;
    // The scratch arrays are static, kept off the stack and shared by every call.
    static int64_t dist[SERVER_RIDERS], sorted[SERVER_RIDERS];
    int n = 0;
    for (int k = 0; k < SERVER_RIDERS; k++) {
        dist[k] = INT64_MAX;
        // The viewer's own rider, unused slots and riders with no state yet stay at INT64_MAX and
        // are never sent.
        if (!racers[k].used || racers[k].tic < 0 || k == c->race_slot) continue;
        dist[k] = centre ? distance2(centre, racers[k].record) : 0;
        sorted[n++] = dist[k];
    }
    int64_t near_limit = INT64_MAX, mid_limit = INT64_MAX;
    // near_limit becomes the SERVER_NEAR_RANK-th smallest distance and mid_limit the
    // SERVER_MID_RANK-th. With fewer riders than a rank, that limit stays INT64_MAX and every
    // rider falls inside it.
    if (n > SERVER_NEAR_RANK) {
        std::nth_element(sorted, sorted + SERVER_NEAR_RANK - 1, sorted + n);
        near_limit = sorted[SERVER_NEAR_RANK - 1];
    }
    if (n > SERVER_MID_RANK) {
        std::nth_element(sorted, sorted + SERVER_MID_RANK - 1, sorted + n);
        mid_limit = sorted[SERVER_MID_RANK - 1];
    }
    uint8_t buf[NET_DATAGRAM_MAX];
    uint8_t entry_bytes[SERVER_STATE_ENTRIES * STATE_ENTRY_BYTES];
    int entries = 0;
    bool sent_any = false;
    auto flush = [&](bool force) {
        if (entries == 0 && !force) return;
        ServerPacket pk = packet(entries ? PK_STATE : PK_TIC);
        pk.server_tic = ses.tic;
        pk.echo_tic = c->client_tic;
        pk.count = entries;
        pk.data = entry_bytes;
        pk.size = entries * STATE_ENTRY_BYTES;
        send_to(c->addr, buf, encode_server_packet(pk, buf, sizeof buf));
        server_stats.states_relayed += entries;
        entries = 0;
        sent_any = true;
    };
    for (int k = 0; k < SERVER_RIDERS; k++) {
        if (dist[k] == INT64_MAX || racers[k].tic <= c->sent_tic[k]) continue;
        // Near riders go on every call, middle ones every second call and the rest every eighth.
        // Adding k and the connection index spreads them, so far riders are not all sent on the
        // same call.
        int every = dist[k] <= near_limit ? 1 : dist[k] <= mid_limit ? 2 : 8;
        if ((send_tick + k + ci) % every != 0) continue;
        StateEntry e;
        e.slot = k;
        e.lag = racers[k].lag;
        e.tic = racers[k].tic;
        memcpy(e.record, racers[k].record, RECORD_BYTES);
        put_state_entry(entry_bytes + entries * STATE_ENTRY_BYTES, e);
        c->sent_tic[k] = racers[k].tic;
        // A full packet goes out at once, and filling starts again from zero.
        if (++entries == SERVER_STATE_ENTRIES) flush(false);
    }
    // A viewer with nothing new still gets an empty PK_TIC carrying the server tic and the echo of
    // its own tic.
    flush(!sent_any);
}

// --- client packets --------------------------------------------------------------------

static void relay_laps() {
    // Pending laps go out in chunks of per entries, one MSG_LAPS message each, to every lined-up
    // connection; the pending list is then emptied.
    if (ses.laps_pending_count == 0) return;
    uint8_t payload[SERVER_RELIABLE_PAYLOAD_MAX];
    int per = (SERVER_RELIABLE_PAYLOAD_MAX - 8) / LAP_ENTRY_BYTES;
    for (int at = 0; at < ses.laps_pending_count; at += per) {
        int n = std::min(per, ses.laps_pending_count - at);
        int size = encode_server_laps(ses.id, ses.laps_pending + at, n, payload, sizeof payload);
        queue_to_all(MSG_LAPS, payload, size);
    }
    ses.laps_pending_count = 0;
}

static void relay_strokes() {
    // Sends the gathered batch with the session id in front, then starts a new one.
    if (ses.stroke_bytes == 0) return;
    uint8_t payload[SERVER_RELIABLE_PAYLOAD_MAX];
    put_i32(payload, ses.id);
    memcpy(payload + 4, ses.strokes, (size_t)ses.stroke_bytes);
    queue_strokes_to_all(payload, 4 + ses.stroke_bytes);
    ses.stroke_bytes = 0;
}

// Names, numbers and models end up in chat lines and the log: printable only.
static void clean_field(char* field, int room) {
    // The cleaned text is cut to fit the field and 128 bytes before it is copied back.
    char buf[128];
    printable_text((const uint8_t*)field, (int)strlen(field), buf, room < 128 ? room : 128);
    memcpy(field, buf, strlen(buf) + 1);
}

static void clean_rider_names(RiderInfo* r) {
    clean_field(r->name, sizeof r->name);
    clean_field(r->number, sizeof r->number);
    clean_field(r->model, sizeof r->model);
}

static void client_message(int type, const uint8_t* payload, int size, void* ctx) {
    int ci = (int)(intptr_t)ctx;
    Conn* c = &conns[ci];
    switch (type) {
    case MSG_RIDER_INFO:
        // Takes effect with the next session's line-up.
        if (size > 0 && size <= RIDER_INFO_MAX && parse_rider_info(payload, size, &c->rider)) {
            memcpy(c->info, payload, (size_t)size);
            c->info_size = size;
            clean_rider_names(&c->rider);
        }
        break;
    case MSG_CHAT: {
        // At most one chat line per second per connection; extra lines are dropped, not delayed.
        // Each line is prefixed with the sender's name, or "rider" when there is none.
        if (clock_now - c->last_chat < 1.0) break;
        c->last_chat = clock_now;
        char line[480];
        int n = snprintf(line, sizeof line, "%s: ", c->rider.name[0] ? c->rider.name : "rider");
        n += printable_text(payload, size, line + n, (int)sizeof line - n);
        queue_to_all(MSG_CHAT, line, n);
        break;
    }
    case MSG_LAPS: {
        int32_t session;
        LapEntry lap;
        // A lap counts only if it is for this session, from a racer, before the results are final,
        // and new: its index must be in 0..10000 with index + 1 above the laps already counted.
        // Its tic must lie between the gate drop and 1024 tics past the server's tic.
        if (!decode_client_lap(payload, size, &session, &lap) || session != ses.id) break;
        if (c->race_slot == SPECTATOR_SLOT || ses.results_final) break;
        Racer* r = &racers[c->race_slot];
        if (lap.lap_index < 0 || lap.lap_index > 10000 || lap.lap_index + 1 <= r->laps) break;
        if (lap.lap_tic < ses.drop_tic || lap.lap_tic > ses.tic + 1024) break;
        r->laps = lap.lap_index + 1;
        r->last_lap_tic = lap.lap_tic;
        // Past SERVER_RIDERS pending entries the lap still counts but is not relayed.
        if (ses.laps_pending_count < SERVER_RIDERS) {
            lap.slot = c->race_slot;
            ses.laps_pending[ses.laps_pending_count++] = lap;
        }
        break;
    }
    case MSG_COMMAND:
        // Files are not taken from players.
        if (size >= 8 && !memcmp(payload, "sendfile", 8)) queue_reliable(c, MSG_COMMAND, "senddenied", 10);
        break;
    case MSG_STROKES: {
        // The payload must start with this connection's own id, and only racers may send strokes.
        if (size < 5 || get_u32(payload) != c->id || c->race_slot == SPECTATOR_SLOT) break;
        const uint8_t* stroke = payload + 4;
        int len = size - 4;
        // One stroke: the first byte is 1 and the length is 17 to 269 bytes (17 + 4 × 63).
        if (stroke[0] != 1 || len < 17 || len > 17 + 4 * 63) break;
        // When the batch has no room, it is relayed first and the stroke starts the next one.
        if (!append_batch_stroke(ses.strokes, &ses.stroke_bytes, sizeof ses.strokes, stroke, len)) {
            relay_strokes();
            append_batch_stroke(ses.strokes, &ses.stroke_bytes, sizeof ses.strokes, stroke, len);
        }
        break;
    }
    case MSG_SCRIPT: {
        int32_t session;
        const uint8_t* text;
        int n;
        if (!split_script_message(payload, size, &session, &text, &n) || session != ses.id) break;
        // Uses the chat timer with a quarter-second gap, so chat and script messages hold each
        // other back. The relayed line is the session id, a blank and at most 128 characters of
        // the text.
        if (clock_now - c->last_chat < 0.25) break;
        c->last_chat = clock_now;
        char line[160];
        int len = snprintf(line, sizeof line, "%d %.*s", (int)ses.id, n > 128 ? 128 : n, (const char*)text);
        queue_to_all(MSG_SCRIPT, line, len);
        break;
    }
    default:
        break;   // keep-alives and version reports only refresh the clock
    }
}

// Contacts are counted per address and client: a source address is easily
// forged, so a stranger's contacts must not use up a real player's.
static RateEntry* rate_entry(uint32_t host, uint32_t nonce) {
    // Mixes host and nonce by multiplying each by an odd constant, then takes the bits from 22 up
    // and masks them, so the index is always below SERVER_RATE_TABLE. Different pairs can land on
    // the same entry.
    return &rate_table[(host * 2654435761u ^ nonce * 0x9E3779B1u) >> 22 & (SERVER_RATE_TABLE - 1)];
}

static bool rate_allows(uint32_t host, uint32_t nonce, double now) {
    RateEntry* e = rate_entry(host, nonce);
    // A different pair in the entry, or a window older than 60 seconds, starts a fresh window.
    // With contacts_per_minute 20, the 21st contact inside one window is refused.
    if (e->host != host || e->nonce != nonce || now - e->window_start >= 60.0) {
        e->host = host;
        e->nonce = nonce;
        e->window_start = now;
        e->count = 0;
    }
    return ++e->count <= config.contacts_per_minute;
}

// An address holds at most contacts_per_minute connections that have not
// answered their accept yet.  A new contact beyond that closes the one that
// waited longest: contacts from a forged address never answer, a real
// player answers at once and so is never the one closed.
static void make_room_for_contact(uint32_t host) {
    int waiting = 0, oldest = -1;
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        const Conn* c = &conns[i];
        if (!c->used || c->phase != CONN_ACCEPTED || c->addr.host != host) continue;
        waiting++;
        if (oldest < 0 || c->last_heard < conns[oldest].last_heard) oldest = i;
    }
    // With contacts_per_minute 20, a new contact from a host that already has 20 waiting closes
    // the one of those 20 heard from longest ago.
    if (waiting < config.contacts_per_minute) return;
    server_stats.rate_limited++;
    send_text(conns[oldest].addr, PK_KICK, "Too many connections waiting from your address");
    free_conn(oldest, "too many waiting from its address");
}

static void handle_contact(const ClientPacket& pk, const NetAddress& from) {
    // A repeated contact from the same address gets its accept again.
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        Conn* c = &conns[i];
        // A repeat is matched on address and nonce; once the connection is past CONN_ACCEPTED, a
        // repeat is ignored.
        if (c->used && net_address_equal(c->addr, from) && c->nonce == pk.nonce) {
            if (c->phase == CONN_ACCEPTED) {
                ServerPacket a = packet(PK_ACCEPT);
                a.slot = i;
                a.client_id = c->id;
                a.version = PROTOCOL_VERSION;
                send_server_packet(from, a);
            }
            return;
        }
    }
    if (pk.version != CLIENT_VERSION) {
        send_text(from, PK_KICK, "Client version does not match server version");
        return;
    }
    if (!rate_allows(from.host, pk.nonce, clock_now)) {
        server_stats.rate_limited++;
        // Said once a minute, so a forged flood is not reflected at its victim.
        if (rate_entry(from.host, pk.nonce)->count == config.contacts_per_minute + 1)
            send_text(from, PK_KICK, "Too many contacts: try again in a minute");
        return;
    }
    // Making room may free a slot, so it runs before the search for a free one.
    make_room_for_contact(from.host);
    int free_slot = -1;
    for (int i = 0; i < SERVER_CONNECTIONS && free_slot < 0; i++)
        if (!conns[i].used) free_slot = i;
    if (free_slot < 0) {
        ServerPacket full = packet(PK_FULL);
        send_server_packet(from, full);
        return;
    }
    Conn* c = &conns[free_slot];
    memset(c, 0, sizeof *c);
    c->used = true;
    c->addr = from;
    c->nonce = pk.nonce;
    // The id must not be 0, so it is drawn again until it is not.
    do c->id = qz_random(); while (c->id == 0);
    c->phase = CONN_ACCEPTED;
    c->race_slot = SPECTATOR_SLOT;
    c->last_heard = clock_now;
    // Set far in the past so the first chat line is never throttled.
    c->last_chat = -1e9;
    reliable_out_reset(&c->out, SERVER_RELIABLE_PAYLOAD_MAX);
    reliable_in_reset(&c->in);
    for (int k = 0; k < SERVER_RIDERS; k++) c->sent_tic[k] = -1;
    char addr[32];
    net_address_text(from, addr, sizeof addr);
    log_line("connection %d from %s", free_slot, addr);
    ServerPacket a = packet(PK_ACCEPT);
    a.slot = free_slot;
    a.client_id = c->id;
    a.version = PROTOCOL_VERSION;
    send_server_packet(from, a);
}

static void send_ready_commands(Conn* c) {
    const TrackEntry* t = &config.tracks[ses.track];
    char text[64];
    int n = snprintf(text, sizeof text, "erode %d %d", (int)ses.id, t->erode);
    queue_reliable(c, MSG_COMMAND, text, n);
    if (!t->arcade) queue_reliable(c, MSG_COMMAND, "no_arcade", 9);
    // The track scripts of this session may broadcast to each other.
    if (t->scripts) {
        n = snprintf(text, sizeof text, "scripts %d on", (int)ses.id);
        queue_reliable(c, MSG_COMMAND, text, n);
    }
}

// A game on the local network looking for servers: our name (the host's),
// the track, the riders and whether a password is wanted.
static void answer_discovery(uint32_t nonce, const NetAddress& from) {
    DiscoveryReply r;
    memset(&r, 0, sizeof r);
    r.nonce = nonce;
    r.port = (uint16_t)server_port();
    r.riders = racer_count();
    r.max_riders = config.max_riders;
    r.password = config.password[0] != 0;
    // gethostname may leave a cut name without its terminator, so the last byte is forced to 0.
    if (gethostname(r.name, sizeof r.name - 1) != 0) snprintf(r.name, sizeof r.name, "Korvax server");
    r.name[sizeof r.name - 1] = 0;
    // Before the first session ses.track is -1, and the reply then names no track.
    if (ses.track >= 0 && ses.track < config.track_count) snprintf(r.track, sizeof r.track, "%s", config.tracks[ses.track].folder);
    uint8_t buf[DISCOVERY_REPLY_MAX];
    send_to(from, buf, encode_discovery_reply(r, buf, sizeof buf));
}

void server_handle_datagram(const uint8_t* bytes, int size, const NetAddress& from) {
    server_stats.datagrams_in++;
    server_stats.bytes_in += size;
    uint32_t nonce;
    // A discovery query needs no connection, so it is checked before anything else.
    if (decode_discovery_query(bytes, size, &nonce)) {
        answer_discovery(nonce, from);
        return;
    }
    ClientPacket pk;
    if (!decode_client_packet(bytes, size, &pk)) {
        server_stats.malformed++;
        return;
    }
    if (pk.type == PK_CONTACT) {
        handle_contact(pk, from);
        return;
    }
    // Everything else must name a connection we gave out, from its address.
    if (pk.slot < 0 || pk.slot >= SERVER_CONNECTIONS || !conns[pk.slot].used || conns[pk.slot].id != pk.client_id ||
        !net_address_equal(conns[pk.slot].addr, from)) {
        server_stats.spoofed++;
        return;
    }
    int ci = pk.slot;
    Conn* c = &conns[ci];
    // Any authenticated packet, even one from an older session, keeps the connection from timing
    // out.
    c->last_heard = clock_now;
    bool current = pk.session == ses.id;
    switch (pk.type) {
    case PK_CLIENT_INFO: {
        if (c->phase != CONN_ACCEPTED) {
            if (c->phase == CONN_TRACK) send_track(c);   // our track packet was lost
            break;
        }
        // The client's word is compared with one derived from the password and this connection's
        // id, so the expected word differs between connections.
        if (config.password[0] && pk.password != password_word(config.password, c->id)) {
            send_text(from, PK_KICK, "Wrong password");
            free_conn(ci, "wrong password");
            break;
        }
        // Rider info is cut at RIDER_INFO_MAX bytes before it is parsed.
        int n = pk.size < RIDER_INFO_MAX ? pk.size : RIDER_INFO_MAX;
        if (!parse_rider_info(pk.data, n, &c->rider)) {
            send_text(from, PK_KICK, "Bad rider info");
            free_conn(ci, "bad rider info");
            break;
        }
        memcpy(c->info, pk.data, (size_t)n);
        c->info_size = n;
        clean_rider_names(&c->rider);
        log_line("connection %d: rider #%s %s on %s", ci, c->rider.number, c->rider.name, c->rider.model);
        send_track(c);
        break;
    }
    case PK_TRACK_ACK:
    case PK_RIDER_ACK:
        // An acknowledgement before the track was sent is ignored.
        if (c->phase == CONN_ACCEPTED) break;
        if (!current) {
            // Acknowledging a session that has ended: close it as a watcher,
            // the restart follows its ready packet.
            ServerPacket l = packet(PK_LINEUP);
            l.session = pk.session;
            l.index = SPECTATOR_SLOT;
            l.data = (const uint8_t*)c->info;
            l.size = c->info_size;
            send_server_packet(from, l);
            break;
        }
        if (c->phase == CONN_LINED_UP || c->phase == CONN_READY) {
            if (c->phase == CONN_LINED_UP) send_next_rider(c, SERVER_RIDERS);   // our line-up was lost
            break;
        }
        if (!ses.lineup_closed) break;   // answered when the line-up closes
        // A track ack starts the rider list from the beginning. A rider ack continues above the
        // index in pk.value, and an index outside -1..SERVER_RIDERS-1 starts it over.
        send_next_rider(c, pk.type == PK_TRACK_ACK ? -1 : (pk.value >= -1 && pk.value < SERVER_RIDERS ? pk.value : -1));
        break;
    case PK_READY:
    case PK_STATE: {
        // A ready or state packet from an older session is answered with a restart.
        if (!current) {
            ServerPacket r = packet(PK_RESTART);
            send_server_packet(from, r);
            break;
        }
        if (c->phase < CONN_LINED_UP) break;
        // The first ready or state packet after the line-up makes the connection READY, and the
        // track's commands are queued just this once.
        if (c->phase == CONN_LINED_UP) {
            c->phase = CONN_READY;
            send_ready_commands(c);
        }
        if (pk.type != PK_STATE) break;
        server_stats.states_in++;
        // A spectator's tic is recorded too, so its PK_TIC packets echo it.
        if (pk.tic > c->client_tic) c->client_tic = pk.tic;
        if (c->race_slot == SPECTATOR_SLOT) break;
        Racer* r = &racers[c->race_slot];
        // A state is taken only if it is newer than the stored one and at most 1024 tics ahead of
        // the server.
        if (pk.tic <= r->tic || pk.tic > ses.tic + 1024) break;
        r->tic = pk.tic;
        memcpy(r->record, pk.data, RECORD_BYTES);
        // Server tic 6000 with pk.value 5990 gives a lag of 10.
        int64_t lag = (int64_t)ses.tic - pk.value;
        r->lag = (int)(lag < 0 ? 0 : lag > 1024 ? 1024 : lag);
        break;
    }
    case PK_RESTART:
        if (current && c->phase == CONN_TRACK) send_track(c);
        break;
    case PK_RESTART_REQUEST:
        // A vote counts once per session (start_session clears it). Spectators cannot vote, and a
        // vote cannot be taken back.
        if (c->race_slot != SPECTATOR_SLOT && pk.value == 1 && !c->restart_vote) {
            c->restart_vote = true;
            log_line("connection %d asks for a restart", ci);
        }
        break;
    case PK_DISCONNECT: {
        ServerPacket d = packet(PK_DISCONNECT);
        send_server_packet(from, d);
        free_conn(ci, "disconnected");
        break;
    }
    case PK_RELIABLE: {
        // client_message runs for the delivered message. The ack goes out unless the message was
        // refused or the connection was freed meanwhile.
        ReliableVerdict v = reliable_receive(&c->in, pk.sequence, pk.message, pk.data, pk.size, client_message,
                                             (void*)(intptr_t)ci);
        if (v == RELIABLE_REFUSED || !conns[ci].used) break;
        ServerPacket a = packet(PK_ACK);
        a.sequence = pk.sequence;
        send_server_packet(from, a);
        break;
    }
    case PK_ACK:
        reliable_acked(&c->out, pk.sequence);
        break;
    default:
        break;
    }
}

// --- the tic -----------------------------------------------------------------------------

// The robots are simulated here; every fourth tic their states join the
// relay like anyone's, and their laps like anyone's.
static void run_robots() {
    // The simulation steps on every tic and is given ses.tic - 1, since ses.tic was already
    // raised.
    robots_sim.tic(ses.tic - 1);
    if (ses.tic % 4 != 0) return;
    for (int k = ses.robots_first; k < ses.robots_first + ses.robot_count; k++) {
        Racer* r = &racers[k];
        int laps;
        int32_t lap_tic;
        if (!robots_sim.state(k, r->record, &laps, &lap_tic)) continue;
        r->tic = ses.tic;
        r->lag = 0;
        // Lap entries carry a 0-based lap index, so a robot's third completed lap goes out as
        // index 2, the same form MSG_LAPS uses.
        if (laps > r->laps && !ses.results_final && !r->finished) {
            r->laps = laps;
            r->last_lap_tic = lap_tic;
            if (ses.laps_pending_count < SERVER_RIDERS) ses.laps_pending[ses.laps_pending_count++] = {k, laps - 1, lap_tic};
        }
    }
}

static void run_server_tic() {
    ses.tic++;
    // At lineup_tic with no connections, the same session waits from tic 0 again. With connections
    // but none waiting at CONN_TRACK, a new session starts on the same track.
    if (!ses.lineup_closed && ses.tic >= ses.lineup_tic) {
        int used = 0, waiting = 0;
        for (int i = 0; i < SERVER_CONNECTIONS; i++) {
            used += conns[i].used;
            waiting += conns[i].used && conns[i].phase == CONN_TRACK;
        }
        if (used == 0) {
            // Nobody is here: the same session waits from the start again.
            ses.start = clock_now;
            ses.tic = 0;
            return;
        }
        if (waiting > 0) close_lineup();
        else {
            start_session(ses.track, clock_now);
            return;
        }
    }
    if (ses.robot_count > 0) run_robots();
    // Restart once more than half of the connected riders asked for one.
    int votes = 0, riders = 0;
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        if (!conns[i].used || conns[i].race_slot == SPECTATOR_SLOT) continue;
        riders++;
        votes += conns[i].restart_vote;
    }
    // Three racing connections need 2 votes; four need 3.
    if (riders > 0 && votes * 2 > riders) {
        log_line("session %d: restarted by the riders", (int)ses.id);
        start_session(ses.track, clock_now);
        return;
    }
    if (ses.tic % 16 == 0) relay_strokes();   // gathered into fewer, fuller batches
    // Laps, the finish check and state relays run on every fourth tic, 32 times a second.
    if (ses.tic % 4 == 0) {
        relay_laps();
        if (check_finish(clock_now)) {
            // An abandoned race moves on at once to the next track of the rotation, with no
            // results.
            start_session((ses.track + 1) % config.track_count, clock_now);
            return;
        }
        for (int i = 0; i < SERVER_CONNECTIONS; i++)
            if (conns[i].used && conns[i].phase == CONN_READY) send_states(&conns[i], i);
    }
}

static void service_connections() {
    for (int i = 0; i < SERVER_CONNECTIONS; i++) {
        Conn* c = &conns[i];
        if (!c->used) continue;
        if (clock_now - c->last_heard > config.timeout) {
            free_conn(i, "timed out");
            continue;
        }
        // At most one reliable message goes out per connection per poll: the one reliable_due
        // reports as due.
        if (const ReliableMessage* m = reliable_due(&c->out, clock_now)) {
            ServerPacket pk = packet(PK_RELIABLE);
            pk.sequence = m->sequence;
            pk.message = m->type;
            pk.data = m->payload;
            pk.size = m->size;
            send_server_packet(c->addr, pk);
        }
    }
}

bool server_start(const ServerConfig* cfg, uint32_t bind_host) {
    // The config is copied, so cfg need not outlive the call.
    config = *cfg;
    if (config.track_count == 0) {
        log_line("The server has no tracks to race");
        return false;
    }
    char err[NET_ERROR_TEXT];
    sock = net_open(bind_host, config.port, err);
    if (sock < 0) {
        log_line("Can't open port %d (%s)", config.port, err);
        return false;
    }
    // Each connection is cleared when it is given out; the table is large
    // (two reliable queues each), so only the used flags are reset here.
    if (!conns) conns = (Conn*)qz_calloc(SERVER_CONNECTIONS, sizeof(Conn));
    for (int i = 0; i < SERVER_CONNECTIONS; i++) conns[i].used = false;
    memset(rate_table, 0, sizeof rate_table);
    memset(&server_stats, 0, sizeof server_stats);
    memset(&ses, 0, sizeof ses);
    // A negative start makes the first poll start session 0.
    ses.start = -1;
    ses.track = -1;
    log_line("server listening on port %d, %d tracks, at most %d riders%s", net_local_port(sock), config.track_count,
             config.max_riders, config.password[0] ? ", password set" : "");
    if (config.robots > 0 && !robots_sim.start)
        log_line("this server cannot field robots: racing without the %d asked for", config.robots);
    return true;
}

void server_poll(double now) {
    if (sock < 0) return;
    clock_now = now;
    if (ses.start < 0) start_session(0, now);
    // Bounded per poll: a flood cannot starve the tics.
    for (int n = 0; n < 65536; n++) {
        uint8_t buf[NET_DATAGRAM_MAX + 1];
        NetAddress from;
        char err[NET_ERROR_TEXT];
        int size = net_receive(sock, buf, sizeof buf, &from, err);
        if (size < 0) break;
        if (size > NET_DATAGRAM_MAX) {
            server_stats.datagrams_in++;
            server_stats.malformed++;
            continue;
        }
        server_handle_datagram(buf, size, from);
    }
    // Tics fall due at 128 per second from ses.start, and at most 128 run per poll.
    int due = (int)((now - ses.start) * 128);
    for (int n = 0; n < 128 && ses.tic < due; n++) {
        run_server_tic();
        if (ses.tic == 0) break;   // a new session started
    }
    // After a 3-second stall, 384 tics are due. 128 run, then start is moved so the other 256 are
    // skipped.
    if (ses.tic < due - 128) ses.start = now - ses.tic / 128.0;   // fell behind: do not try to catch up forever
    // Results stay up for results_seconds, then the next track of the rotation starts.
    if (ses.results_final && now - ses.results_at >= config.results_seconds)
        start_session((ses.track + 1) % config.track_count, now);
    service_connections();
}

void server_wait(double seconds) {
    if (sock < 0 || seconds <= 0) return;
    pollfd p = {sock, POLLIN, 0};
    // Returns when a datagram arrives or the time runs out. The milliseconds are truncated, so
    // 1/256 s becomes 3 ms.
    poll(&p, 1, (int)(seconds * 1000));
}

void server_stop() {
    if (sock >= 0) net_close(sock);
    sock = -1;
}

// Closes the socket and frees the connection table; server_start allocates it again.
void server_free() {
    server_stop();
    qz_free(conns);
    conns = nullptr;
}

int server_port() { return sock >= 0 ? net_local_port(sock) : 0; }

ServerView server_view() {
    ServerView v;
    memset(&v, 0, sizeof v);
    v.session = ses.id;
    v.tic = ses.tic;
    v.drop_tic = ses.drop_tic;
    v.lineup_closed = ses.lineup_closed;
    v.results_final = ses.results_final;
    // conns is null before server_start and after server_free.
    for (int i = 0; conns && i < SERVER_CONNECTIONS; i++) v.connections += conns[i].used;
    v.racers = racer_count();
    return v;
}

// Copies at most max slots, best first, in the order of the last sort_results; before any race has
// finished it returns 0.
int server_results(int* slots, int max) {
    int n = std::min(max, ses.result_count);
    for (int i = 0; i < n; i++) slots[i] = ses.results[i];
    return n;
}
