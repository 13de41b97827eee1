// The race server in this process on the loopback interface, driven by a
// test clock, against raw client sockets: the handshake, the password, the
// line-up, spoofed and garbage datagrams, the contact limit, state relay by
// distance, chat and lap relay, and the results.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/random.h"
#include "files/digest.h"
#include "net/discovery.h"
#include "server/args.h"
#include "server/server.h"
#include "server_fixture.h"

namespace {

// Each line the server logs is appended here by keep_log. SetUp clears it, and so does each case
// of RaceIsClassifiedOnlyWhenComplete, so a search only sees the current server's lines. keep_log
// takes no context, so the lines go into this namespace-level vector.
std::vector<std::string> log_lines;
void keep_log(const char* line) { log_lines.push_back(line); }


using Datagrams = std::vector<std::vector<uint8_t>>;

// One client socket plus the handshake values it learns. contact fills slot and id from PK_ACCEPT,
// client_info fills session from PK_TRACK, and line_up fills race_slot from PK_LINEUP. got keeps
// every datagram received, in arrival order.
struct Rider {
    int sock = -1;
    NetAddress to = {0x7f000001, 0};
    int32_t slot = NONE_SLOT;
    uint32_t id = 0;
    uint32_t nonce = 0;
    int32_t session = 0;
    // -1 means no line-up has been seen yet; line_up keeps polling while it is negative.
    int race_slot = -1;
    // Next sequence number for send_reliable, post-incremented, so each rider numbers its reliable
    // messages 0, 1, 2 and so on.
    uint32_t seq = 0;
    bool acks = true;   // acknowledges reliable messages as a client does
    Datagrams got;

    // Binds port 0 so the system picks a free port, then aims at the server's port. The nonce
    // comes from the socket number, so riders open at the same time differ unless a test
    // overwrites it, as the one-id-copied case does with 777. A failed ASSERT here returns only
    // from open.
    void open(int port, uint32_t host = 0x7f000001) {
        char err[NET_ERROR_TEXT];
        sock = net_open(host, 0, err);
        ASSERT_GE(sock, 0) << err;
        to.port = (uint16_t)port;
        nonce = (uint32_t)sock * 7919u;
    }
    // Closes the socket when the rider leaves scope, so the riders of a case or a loop iteration
    // disappear from the loopback with it.
    ~Rider() { net_close(sock); }
    // Every packet except a contact is stamped with this rider's slot and id, because those are
    // only known once an accept arrives. The spoof and oversize tests therefore encode by hand and
    // use send_raw.
    void send(ClientPacket pk) {
        if (pk.type != PK_CONTACT) {
            pk.slot = slot;
            pk.client_id = id;
        }
        uint8_t buf[1100];
        int n = encode_client_packet(pk, buf, sizeof buf);
        char err[NET_ERROR_TEXT];
        net_send(sock, to, buf, n, err);
    }
    // Sends the bytes exactly as given, with no encoding and no slot or id stamping; used for
    // garbage and hand-built packets.
    void send_raw(const std::vector<uint8_t>& b) {
        char err[NET_ERROR_TEXT];
        net_send(sock, to, b.data(), (int)b.size(), err);
    }
    // Drains at most 4096 datagrams, stopping at the first negative result from net_receive. With
    // acks on, each reliable datagram of at least 6 bytes is acknowledged with the sequence number
    // read from bytes 1 to 4. Resent copies are acknowledged too. Turning acks off, as
    // StrokesNeverCrowdOutLapTimes does, leaves the server's reliable queue for this rider
    // unacknowledged.
    void receive() {
        for (int i = 0; i < 4096; i++) {
            uint8_t buf[2048];
            NetAddress from;
            char err[NET_ERROR_TEXT];
            int n = net_receive(sock, buf, sizeof buf, &from, err);
            if (n < 0) break;
            got.emplace_back(buf, buf + n);
            if (acks && buf[0] == PK_RELIABLE && n >= 6) {
                ClientPacket ack;
                memset(&ack, 0, sizeof ack);
                ack.type = PK_ACK;
                ack.sequence = get_u32(buf + 1);
                send(ack);
            }
        }
    }
    // Returns the newest datagram whose first byte is the type, or an empty vector, so callers
    // check the size before indexing into it.
    std::vector<uint8_t> last(int type) const {
        for (size_t i = got.size(); i-- > 0;)
            if (got[i][0] == type) return got[i];
        return {};
    }
    int count(int type) const {
        int n = 0;
        for (auto& d : got) n += d[0] == type;
        return n;
    }
};

// Zeroes the whole packet, so the fields a test does not set (data pointer, size, password, slot,
// id) go out as zero or null.
ClientPacket packet(int type, int32_t session = 0) {
    ClientPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    pk.session = session;
    return pk;
}

// Each test may change cfg before calling start. t is the test clock: it starts at 100 seconds,
// only advance moves it, and each server_poll is given it.
class Server : public testing::Test {
protected:
    ServerConfig cfg;
    double t = 100.0;

    void SetUp() override {
        log_lines.clear();
        cfg = loopback_config(1, 1, 2, 2);
        // Tests that loop over cases rebuild cfg for each case, so this grace and the track loader
        // below apply only to tests that keep the SetUp config.
        cfg.finish_grace = 5;
        server_set_log(keep_log);
        // The track the server sends is only its folder name. That is why HandshakeThroughLineUp
        // expects the 8 bytes "flatland" after the header, and the digest of those same bytes.
        server_set_track_loader(server_name_only_track);
    }
    void start() {
        // An ASSERT here ends only start, and a test that goes on would then fail at its first
        // real check. The first poll runs at the initial clock.
        ASSERT_TRUE(server_start(&cfg, 0x7f000001));
        server_poll(t);
    }
    // Looping tests call server_stop themselves between cases. This final stop then runs once more
    // after the last case.
    void TearDown() override {
        server_stop();
        server_set_log(nullptr);
    }
    // Lets the loopback deliver, then the server poll at the clock.
    void settle() {
        // The sleeps give datagrams time to cross the loopback in both directions around a single
        // poll at the unchanged clock.
        usleep(300);
        server_poll(t);
        usleep(300);
    }
    // Moves the clock in steps of 1/32 second, with one poll per step. For 1.1 seconds the loop
    // runs 36 times (done = 0 … 35/32) and ends 1.125 seconds later. After each poll the listed
    // riders drain their sockets, which also sends their acks. At 128 tics a second each step is 4
    // tics.
    void advance(double seconds, std::vector<Rider*> riders = {}) {
        for (double done = 0; done < seconds; done += 1.0 / 32) {
            t += 1.0 / 32;
            settle();
            for (Rider* r : riders) r->receive();
        }
    }
    // Sends the contact and does not wait, so the flood tests can send many contacts before a
    // single poll.
    static void send_contact(Rider& r) {
        ClientPacket pk = packet(PK_CONTACT);
        pk.version = CLIENT_VERSION;
        pk.nonce = r.nonce;
        r.send(pk);
    }
    // Only a 13-byte accept is read: the slot is in bytes 1 to 4 and the id in bytes 5 to 8. If no
    // accept arrives, slot stays NONE_SLOT and id stays 0, so later sends carry those values.
    void contact(Rider& r) {
        send_contact(r);
        settle();
        r.receive();
        std::vector<uint8_t> a = r.last(PK_ACCEPT);
        if (a.size() == 13) {
            r.slot = get_i32(&a[1]);
            r.id = get_u32(&a[5]);
        }
    }
    // The password word is derived from the password and the rider's id, so contact must succeed
    // first; nullptr stands for no password. The text has three newline-separated lines, and the
    // chat test shows the last is the name. The session is read from bytes 1 to 4 of a track
    // packet of at least 37 bytes.
    void client_info(Rider& r, const char* password, const char* text) {
        ClientPacket pk = packet(PK_CLIENT_INFO);
        pk.password = password_word(password, r.id);
        pk.nonce = r.nonce;
        pk.data = (const uint8_t*)text;
        pk.size = (int)strlen(text);
        r.send(pk);
        settle();
        r.receive();
        std::vector<uint8_t> tr = r.last(PK_TRACK);
        if (tr.size() >= 37) r.session = get_i32(&tr[1]);
    }
    // Contact, client info and the track acknowledgement.
    void join(Rider& r, const char* name) {
        // join sends no password, so it only works against servers without one.
        r.open(server_port());
        contact(r);
        std::string text = std::string("crf450\n7\n") + name;
        client_info(r, nullptr, text.c_str());
        r.send(packet(PK_TRACK_ACK, r.session));
        settle();
    }
    // A server with Ann and Bob lined up in slots 0 and 1.
    void start_with_two(Rider& a, Rider& b) {
        start();
        join(a, "Ann");
        join(b, "Bob");
        // 1.1 seconds carries the clock past the one-second line-up (see the 2 * 128 check below),
        // so the server sends line-ups before line_up starts.
        advance(1.1);
        line_up(a);
        line_up(b);
    }
    // Answers rider infos until the line-up arrives, then says ready.
    void line_up(Rider& r) {
        // Up to 400 rounds. In each, the newest rider info is acknowledged by echoing its bytes 5
        // to 8 as ack.value, until a line-up arrives; the race slot is in the line-up's bytes 5 to
        // 8. Ready is sent even if no line-up came, and race_slot then stays -1 for the tests'
        // assertions to catch.
        for (int i = 0; i < 400 && r.race_slot < 0; i++) {
            r.receive();
            std::vector<uint8_t> l = r.last(PK_LINEUP);
            if (!l.empty()) {
                r.race_slot = get_i32(&l[5]);
                break;
            }
            std::vector<uint8_t> info = r.last(PK_RIDER_INFO);
            if (!info.empty()) {
                ClientPacket ack = packet(PK_RIDER_ACK, r.session);
                ack.value = get_i32(&info[5]);
                r.send(ack);
            }
            settle();
        }
        r.send(packet(PK_READY, r.session));
        settle();
    }
    // The first three bytes of the record hold x, low byte first, so x must stay below 1 << 24.
    // For example, 1 << 20 becomes 0x00, 0x00, 0x10. The rest of the record is zero. value carries
    // the server's current tic from server_view.
    void send_state(Rider& r, int tic, int x) {
        uint8_t rec[RECORD_BYTES] = {};
        rec[0] = (uint8_t)x;
        rec[1] = (uint8_t)(x >> 8);
        rec[2] = (uint8_t)(x >> 16);
        ClientPacket pk = packet(PK_STATE, r.session);
        pk.tic = tic;
        pk.value = server_view().tic;
        pk.data = rec;
        pk.size = RECORD_BYTES;
        r.send(pk);
    }
    // The reliable packet carries the rider's next sequence number and the message type. The
    // server has one poll to take it, and nothing is resent from this side.
    void send_reliable(Rider& r, int type, const std::vector<uint8_t>& payload) {
        ClientPacket pk = packet(PK_RELIABLE);
        pk.sequence = r.seq++;
        pk.message = type;
        pk.data = payload.data();
        pk.size = (int)payload.size();
        r.send(pk);
        settle();
    }
    // Reliable messages of a type the rider received, once each.
    static std::vector<std::string> reliable_of(Rider& r, int type) {
        // The server sends a message again until it is acknowledged, so copies are told apart by
        // the sequence in bytes 1 to 4. The payload starts at byte 6, after the message type in
        // byte 5.
        std::vector<std::string> out;
        std::vector<uint32_t> seen;
        for (auto& d : r.got) {
            if (d[0] != PK_RELIABLE || d.size() < 6 || d[5] != type) continue;
            uint32_t seq = get_u32(&d[1]);
            if (std::find(seen.begin(), seen.end(), seq) != seen.end()) continue;
            seen.push_back(seq);
            out.emplace_back(d.begin() + 6, d.end());
        }
        return out;
    }
};

// Walks one rider from contact to tic packets, and shows that a second rider arriving after the
// line-up becomes a watcher.
TEST_F(Server, HandshakeThroughLineUp) {
    start();
    Rider a;
    a.open(server_port());
    contact(a);
    ASSERT_EQ(a.slot, 0);
    EXPECT_NE(a.id, 0u);
    // Bytes 9 to 12 of the accept carry the protocol version.
    EXPECT_EQ(get_i32(&a.last(PK_ACCEPT)[9]), PROTOCOL_VERSION);
    // A repeated contact (our accept was lost) gets the same slot and id.
    uint32_t id = a.id;
    // Clearing got makes contact parse the accept for the repeated contact, not the first one.
    a.got.clear();
    contact(a);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(server_view().connections, 1);

    client_info(a, nullptr, "crf450\n7\nAnn");
    std::vector<uint8_t> tr = a.last(PK_TRACK);
    // A 37-byte header (session 1–4, laps 9–12, tics 13–16, a 20-byte digest at 17–36) followed by
    // the 8-byte track name.
    ASSERT_EQ(tr.size(), 37u + 8u);
    Digest d = digest_of("flatland", 8);
    EXPECT_EQ(memcmp(&tr[17], d.bytes, 20), 0);
    EXPECT_EQ(get_i32(&tr[9]), 2);             // laps
    EXPECT_EQ(get_i32(&tr[13]), 2 * 128);      // line-up 1 s, then 1 s to the gate
    EXPECT_EQ(std::string(tr.begin() + 37, tr.end()), "flatland");

    a.got.clear();
    a.send(packet(PK_TRACK_ACK, a.session));
    settle();
    a.receive();
    // A track acknowledgement sent while the line-up is still open gets no reply yet.
    EXPECT_TRUE(a.got.empty());                // the line-up is still open
    advance(1.1, {&a});
    std::vector<uint8_t> l = a.last(PK_LINEUP);
    ASSERT_GE(l.size(), 9u);
    EXPECT_EQ(get_i32(&l[5]), 0);              // race slot 0
    // The line-up repeats the rider's client info text from byte 9 on.
    EXPECT_EQ(std::string(l.begin() + 9, l.end()), "crf450\n7\nAnn");

    // A latecomer watches: all riders, then a line-up with slot 160.
    Rider b;
    join(b, "Bob");
    // The rider info Bob acknowledges here describes race slot 0, Ann.
    line_up(b);
    EXPECT_EQ(b.race_slot, SPECTATOR_SLOT);
    ASSERT_GE(b.count(PK_RIDER_INFO), 1);
    EXPECT_EQ(get_i32(&b.last(PK_RIDER_INFO)[5]), 0);
    // Ready: tic packets flow at 32 Hz.
    a.send(packet(PK_READY, a.session));
    a.got.clear();
    advance(0.5, {&a});
    EXPECT_GE(a.count(PK_TIC) + a.count(PK_STATE), 14);
}

// Wrong and missing passwords both get the "Wrong password" kick text after byte 0 and no track.
// Only the correct one is accepted, so one connection remains. No log line may contain even the
// start of the password.
TEST_F(Server, PasswordByDigestNeverLogged) {
    strcpy(cfg.password, "s3cret-word");
    start();
    struct Case {
        const char* given;
        bool accepted;
    } cases[] = {{"wrong", false}, {nullptr, false}, {"s3cret-word", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(none)");
        Rider r;
        r.open(server_port());
        contact(r);
        client_info(r, c.given, "crf450\n7\nAnn");
        if (c.accepted) {
            EXPECT_EQ(r.count(PK_TRACK), 1);
        } else {
            std::vector<uint8_t> k = r.last(PK_KICK);
            EXPECT_EQ(std::string(k.begin() + 1, k.end()), "Wrong password");
            EXPECT_EQ(r.count(PK_TRACK), 0);
        }
    }
    EXPECT_EQ(server_view().connections, 1);
    for (auto& line : log_lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// Disconnects with a false slot, false id or false address are each counted once as spoofed.
// Undecodable or client-forbidden datagrams are each counted once as malformed. The rider who was
// imitated stays connected and racing throughout.
TEST_F(Server, SpoofedAndGarbageDatagramsAreDroppedAndCounted) {
    start();
    Rider victim, attacker;
    join(victim, "Vic");
    attacker.open(server_port());
    advance(1.1, {&victim});
    line_up(victim);
    ASSERT_EQ(victim.race_slot, 0);

    struct Case {
        const char* what;
        int32_t slot;
        bool right_id;
        bool from_victim;   // the victim's own socket
    } spoofs[] = {
        {"right slot and id, other address", 0, true, false},
        {"right slot, wrong id, other address", 0, false, false},
        {"right slot, wrong id, victim's address", 0, false, true},
        {"slot out of range", 160, true, false},
        {"negative slot", -1, true, false},
        {"unused slot", 5, true, false},
    };
    for (const auto& c : spoofs) {
        SCOPED_TRACE(c.what);
        long long before = server_stats.spoofed;
        Rider& sender = c.from_victim ? victim : attacker;
        ClientPacket pk = packet(PK_DISCONNECT);
        pk.slot = c.slot;
        // XOR with 0x55 gives an id that differs from the victim's in several bits.
        pk.client_id = c.right_id ? victim.id : victim.id ^ 0x55;
        uint8_t buf[64];
        // Encoded by hand: send would replace the slot and id with the sender's own.
        int n = encode_client_packet(pk, buf, sizeof buf);
        sender.send_raw(std::vector<uint8_t>(buf, buf + n));
        settle();
        // This holds even in the case sent from the victim's own socket, where only the id is
        // wrong.
        EXPECT_EQ(server_stats.spoofed, before + 1);
        EXPECT_EQ(server_view().connections, 1);   // the victim is still there
    }
    struct Garbage {
        const char* what;
        std::vector<uint8_t> bytes;
    } garbage[] = {
        {"empty", {}},
        {"truncated state", {PK_STATE, 0, 0, 0, 0, 1, 2}},
        {"unknown type", {99, 1, 2, 3}},
        {"server-only type", {PK_TRACK, 0, 0, 0, 0}},
        {"reliable over 480 bytes", std::vector<uint8_t>(481, PK_RELIABLE)},
        {"oversized datagram", std::vector<uint8_t>(1500, PK_ACK)},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.what);
        long long before = server_stats.malformed;
        attacker.send_raw(g.bytes);
        settle();
        EXPECT_EQ(server_stats.malformed, before + 1);
    }
    // The victim still races: its states are taken and tics keep coming.
    victim.got.clear();
    long long states = server_stats.states_in;
    // State tic 300 at x = 1000. 0.25 seconds is 8 polls, so at least 6 tic packets shows the
    // server kept sending to the victim.
    send_state(victim, 300, 1000);
    advance(0.25, {&victim});
    EXPECT_EQ(server_stats.states_in, states + 1);
    EXPECT_GE(victim.count(PK_TIC), 6);
}

// 40 contacts from one address with a limit of 10 a minute: 10 connections and 30 counted as rate
// limited. A contact from another address is still accepted.
TEST_F(Server, ContactFloodIsLimitedPerAddress) {
    cfg.contacts_per_minute = 10;
    start();
    std::vector<Rider> flood(40);
    for (Rider& r : flood) {
        r.open(server_port());
        send_contact(r);
    }
    // Two polls give all 40 datagrams time to reach the server.
    settle();
    settle();
    EXPECT_EQ(server_view().connections, 10);
    EXPECT_EQ(server_stats.rate_limited, 30);
    // Another address still gets in.
    Rider other;
    other.open(server_port(), 0x7f000002);
    contact(other);
    EXPECT_EQ(other.count(PK_ACCEPT), 1);
}

// The contact limit is raised to 1000 so it cannot intervene. One contact more than
// SERVER_CONNECTIONS leaves exactly that many connections, and the last contact hears PK_FULL
// exactly once.
TEST_F(Server, ServerFullAnswer) {
    cfg.contacts_per_minute = 1000;
    start();
    std::vector<Rider> riders(SERVER_CONNECTIONS + 1);
    for (Rider& r : riders) {
        r.open(server_port());
        send_contact(r);
        settle();
    }
    settle();
    riders.back().receive();
    EXPECT_EQ(server_view().connections, SERVER_CONNECTIONS);
    EXPECT_EQ(riders.back().count(PK_FULL), 1);
}

// Ann's state goes only to Bob. Chat is prefixed and blanked. Laps are relayed with the sender's
// race slot. Results become final once both have ridden both laps, and the next session follows
// the results time.
TEST_F(Server, RelaysStatesChatLapsAndDecidesResults) {
    Rider a, b;
    start_with_two(a, b);
    ASSERT_EQ(a.race_slot, 0);
    ASSERT_EQ(b.race_slot, 1);
    EXPECT_EQ(b.count(PK_RIDER_INFO), 1);   // Ann's info
    a.got.clear();
    b.got.clear();
    send_state(a, 300, 5000);
    advance(0.2, {&a, &b});
    // Bob sees Ann's state in slot 0; Ann never gets her own.
    bool seen = false;
    for (auto& d : b.got) {
        if (d[0] != PK_STATE) continue;
        ServerPacket pk;
        ASSERT_TRUE(decode_server_packet(d.data(), (int)d.size(), &pk));
        StateEntry e;
        // state_entry returns false past the last entry, which ends the loop for each packet.
        for (int i = 0; state_entry(pk, i, &e); i++) seen |= e.slot == 0 && e.tic == 300;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(a.count(PK_STATE), 0);

    // The byte 1 inside the chat text comes out as a space, and the sender's name from its client
    // info leads the message.
    send_reliable(a, MSG_CHAT, {'h', 'i', 1, '!'});
    advance(0.2, {&a, &b});
    std::vector<std::string> chat = reliable_of(b, MSG_CHAT);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0], "Ann: hi !");   // control characters blanked

    // Two laps each; Bob is faster.
    int drop = server_view().drop_tic;
    // The lap is 12 bytes with slot -1. Ann later hears Bob's laps as slot 1, so the server puts
    // the sender's race slot on relayed laps. Each lap gets 0.1 seconds to be relayed.
    auto lap = [&](Rider& r, int index, int tic) {
        uint8_t p[12];
        encode_client_lap(r.session, LapEntry{-1, index, tic}, p);
        send_reliable(r, MSG_LAPS, std::vector<uint8_t>(p, p + 12));
        advance(0.1, {&a, &b});
    };
    // Waits until the drop tic at 128 tics a second, plus 0.1 seconds. For example, if drop is 256
    // tics ahead, that is 2.1 seconds, or 68 polls.
    advance((drop - server_view().tic) / 128.0 + 0.1, {&a, &b});
    lap(a, 0, drop + 100);
    lap(b, 0, drop + 90);
    lap(b, 1, drop + 180);
    // Bob has both laps in, but Ann is still on her second, so nothing is final.
    EXPECT_FALSE(server_view().results_final);
    lap(a, 1, drop + 200);
    advance(0.2, {&a, &b});
    EXPECT_TRUE(server_view().results_final);
    int order[4];
    // server_results fills race slots in finishing order and returns how many: Bob (1) at
    // drop+180, then Ann (0) at drop+200.
    ASSERT_EQ(server_results(order, 4), 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    // Ann heard about Bob's laps as slot 1 entries.
    bool bob_lap = false;
    for (const std::string& m : reliable_of(a, MSG_LAPS)) {
        int32_t session;
        LapEntry e[8];
        int n = decode_server_laps((const uint8_t*)m.data(), (int)m.size(), &session, e, 8);
        for (int i = 0; i < n; i++) bob_lap |= e[i].slot == 1 && e[i].lap_index == 1 && e[i].lap_tic == drop + 180;
    }
    EXPECT_TRUE(bob_lap);
    int results = 0;
    // Exactly two log lines contain "result session" once the race is classified.
    for (auto& line : log_lines) results += line.find("result session") != std::string::npos;
    EXPECT_EQ(results, 2);
    // After the results time the next session is announced.
    a.got.clear();
    advance(2.2, {&a});
    EXPECT_EQ(server_view().session, 2);
    EXPECT_GE(a.count(PK_RESTART), 1);
}

// Results become final only with Ann's lap at drop+300, her first after Bob's third lap at
// drop+270, although she has ridden only two laps.
TEST_F(Server, AfterTheWinnerEveryoneFinishesAtTheEndOfTheirLap) {
    // Three laps.  Bob wins; Ann, a lap down, finishes when she next crosses
    // the line, and the results do not wait for a third lap she never rides.
    cfg.tracks[0].laps = 3;
    Rider a, b;
    start_with_two(a, b);
    int drop = server_view().drop_tic;
    advance((drop - server_view().tic) / 128.0 + 0.1, {&a, &b});
    struct Lap {
        Rider* r;
        int index, tic;
        bool final_after;   // results final once this lap is in
    } laps[] = {
        {&a, 0, drop + 100, false},
        {&b, 0, drop + 90, false},
        {&b, 1, drop + 180, false},
        {&b, 2, drop + 270, false},   // Bob takes the flag; Ann rides on
        {&a, 1, drop + 300, true},    // her next line: she is done
    };
    for (const Lap& l : laps) {
        SCOPED_TRACE(l.tic - drop);
        uint8_t p[12];
        encode_client_lap(l.r->session, LapEntry{-1, l.index, l.tic}, p);
        send_reliable(*l.r, MSG_LAPS, std::vector<uint8_t>(p, p + 12));
        advance(0.2, {&a, &b});
        EXPECT_EQ(server_view().results_final, l.final_after);
    }
    int order[4];
    ASSERT_EQ(server_results(order, 4), 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
}

// Stand-in robots: they sit on the track and complete laps only when a test
// says so.
int standin_laps[SERVER_RIDERS];
// Lap count and lap tic of each robot slot, which standin_state reports. Tests write these to make
// robots finish.
int32_t standin_lap_tic[SERVER_RIDERS];
int standin_first = -1, standin_count = 0;
// Records the first robot slot and the robot count, and resets every robot to no laps and lap tic
// -1. Returns the count, so every requested robot starts.
int standin_start(int first, int count, int, int, int, int) {
    standin_first = first;
    standin_count = count;
    for (int k = 0; k < SERVER_RIDERS; k++) standin_laps[k] = 0, standin_lap_tic[k] = -1;
    return count;
}
void standin_tic(int) {}
// Answers only for slots in [first, first + count). The record is zero, and laps and lap tic come
// from the arrays above.
bool standin_state(int slot, uint8_t record[RECORD_BYTES], int* laps, int32_t* lap_tic) {
    if (slot < standin_first || slot >= standin_first + standin_count) return false;
    memset(record, 0, RECORD_BYTES);
    *laps = standin_laps[slot];
    *lap_tic = standin_lap_tic[slot];
    return true;
}
// Every robot is number "9" and named "Robo".
bool standin_info(int, RiderInfo* out) {
    memset(out, 0, sizeof *out);
    snprintf(out->number, sizeof out->number, "9");
    snprintf(out->name, sizeof out->name, "Robo");
    return true;
}
// Entries in the order start, tic, state, info, as ServerRobots takes them.
const ServerRobots standin_robots = {standin_start, standin_tic, standin_state, standin_info};

// A race is classified only once it is complete: not when the last rider
// leaves mid-race, and not while robots are still on their last lap.
TEST_F(Server, RaceIsClassifiedOnlyWhenComplete) {
    struct Case {
        const char* what;
        int robots;
        bool riders_finish;  // Ann and Bob ride both laps before anything else happens
        bool everyone_leaves;
        bool watcher;        // someone stays connected without racing
        bool robots_finish;
        bool final_at_end;
        bool abandoned;
    } cases[] = {
        {"both leave mid-race", 0, false, true, false, false, false, true},
        {"the riders leave, robots race on for a watcher", 1, false, true, true, true, true, false},
        {"the riders leave and nobody watches robots", 1, false, true, false, false, false, true},
        {"the riders finish, a robot is still out", 1, true, false, false, false, false, false},
        {"the riders finish, then the robot", 1, true, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg = loopback_config(1, 1, 2, 2);
        cfg.finish_grace = 1000;
        cfg.robots = c.robots;
        // Room for Ann, Bob and every robot.
        cfg.max_riders = 2 + c.robots;
        // Set before start_with_two, which starts the server with these robot hooks.
        server_set_robots(&standin_robots);
        log_lines.clear();
        Rider a, b, watcher;
        start_with_two(a, b);
        if (c.watcher) {
            // The watcher only contacts and never sends client info. In the second case that is
            // enough for the robots to race on.
            watcher.open(server_port());
            contact(watcher);
        }
        int drop = server_view().drop_tic;
        advance((drop - server_view().tic) / 128.0 + 0.5, {&a, &b, &watcher});
        if (c.riders_finish) {
            for (int lap = 0; lap < 2; lap++) {
                for (Rider* r : {&a, &b}) {
                    uint8_t p[12];
                    // Tic = drop + 10·(lap+1) + race slot: Ann finishes her laps at drop+10 and
                    // drop+20, Bob at drop+11 and drop+21, so Ann leads by one tic.
                    encode_client_lap(r->session, LapEntry{-1, lap, drop + 10 * (lap + 1) + r->race_slot}, p);
                    send_reliable(*r, MSG_LAPS, std::vector<uint8_t>(p, p + 12));
                }
            }
            advance(0.3, {&a, &b, &watcher});
        }
        if (c.everyone_leaves) {
            // send stamps each rider's slot and id, so these disconnects are genuine.
            a.send(packet(PK_DISCONNECT));
            b.send(packet(PK_DISCONNECT));
            advance(0.3, {&watcher});
        }
        // Holds in every case at this point: no one has left a complete race yet.
        EXPECT_FALSE(server_view().results_final);
        if (c.robots_finish) {
            int tic = server_view().tic;
            for (int k = standin_first; k < standin_first + standin_count; k++) {
                // Two laps, the race length in this config, finished at the current tic; the
                // server reads this through standin_state.
                standin_laps[k] = 2;
                standin_lap_tic[k] = tic;
            }
            advance(0.3, {&watcher});
        }
        EXPECT_EQ(server_view().results_final, c.final_at_end);
        int results = 0, abandoned = 0;
        for (auto& line : log_lines) {
            results += line.find("result session") != std::string::npos;
            abandoned += line.find("abandoned") != std::string::npos;
        }
        EXPECT_EQ(results > 0, c.final_at_end);
        EXPECT_EQ(abandoned, c.abandoned ? 1 : 0);
        if (c.abandoned) {
            EXPECT_EQ(server_view().session, 2);   // on to the next session
        }
        // The next case restarts the server, so the server is stopped and the robot hooks cleared
        // at the end of every case.
        server_stop();
        server_set_robots(nullptr);
    }
}

// Client packets with bytes past their layout are refused: an oversized
// restart request is no vote.
TEST_F(Server, OversizedRestartRequestIsNoVote) {
    // Case order matters: only the last case should restart, so the first two must leave the
    // session at 1.
    Rider a, b;
    start_with_two(a, b);
    struct Case {
        int trailing;
        bool restarts;
    } cases[] = {{1, false}, {8, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trailing);
        long long malformed = server_stats.malformed;
        ClientPacket pk = packet(PK_RESTART_REQUEST);
        pk.slot = a.slot;
        pk.client_id = a.id;
        // value 1 is the vote each rider sends.
        pk.value = 1;
        uint8_t buf[64];
        int n = encode_client_packet(pk, buf, sizeof buf);
        std::vector<uint8_t> bytes(buf, buf + n);
        // Zero bytes added after the encoded packet. With 1 or 8 extra bytes both requests are
        // counted as malformed and no vote counts. With none, both votes count and session 2
        // begins.
        bytes.resize(bytes.size() + (size_t)c.trailing, 0);
        a.send_raw(bytes);
        pk.slot = b.slot;
        pk.client_id = b.id;
        n = encode_client_packet(pk, buf, sizeof buf);
        bytes.assign(buf, buf + n);
        bytes.resize(bytes.size() + (size_t)c.trailing, 0);
        b.send_raw(bytes);
        advance(0.2, {&a, &b});
        EXPECT_EQ(server_view().session, c.restarts ? 2 : 1);
        EXPECT_EQ(server_stats.malformed, malformed + (c.restarts ? 0 : 2));
    }
}

// Contacts count per address and client, only well-formed ones of our
// version, and a refused contact hears why.  A crowd of contacts from one
// address (forged or another version) comes first, then a real player there.
TEST_F(Server, ContactLimitIsPerClientAndAnswered) {
    // Counts in the table, with a limit of 10 a minute. 25 silent forged contacts: 15 kicked. 25
    // of another version: all kicked. 14 sharing nonce 777: one kick. 15 that finish the
    // handshake: none kicked, 16 connected. Every case ends with 11 connections except the last.
    struct Case {
        const char* what;
        int crowd;
        int32_t version;
        bool same_id;          // the crowd copies one client id
        bool crowd_answers;    // each of the crowd completes its handshake
        int crowd_kicks;       // kicks the crowd hears
        int connections;       // at the end, the player included
    } cases[] = {
        {"forged contacts that never answer", 25, CLIENT_VERSION, false, false, 15, 11},
        {"contacts of another version", 25, CLIENT_VERSION - 1, false, false, 25, 11},
        {"one id copied", 14, CLIENT_VERSION, true, false, 1, 11},   // the reason once a minute
        {"players behind one NAT", 15, CLIENT_VERSION, false, true, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg = loopback_config(1, 1, 2, 2);
        cfg.contacts_per_minute = 10;
        start();
        std::vector<Rider> crowd((size_t)c.crowd);
        for (Rider& r : crowd) {
            r.open(server_port());
            // The same nonce for everyone makes the whole crowd look like one client.
            if (c.same_id) r.nonce = 777;
            ClientPacket pk = packet(PK_CONTACT);
            pk.version = c.version;
            pk.nonce = r.nonce;
            r.send(pk);
            settle();
            if (!c.crowd_answers) continue;
            r.receive();
            std::vector<uint8_t> acc = r.last(PK_ACCEPT);
            ASSERT_EQ(acc.size(), 13u);
            r.slot = get_i32(&acc[1]);
            r.id = get_u32(&acc[5]);
            // Finishing the handshake makes each crowd member a player, so the later player still
            // gets in.
            client_info(r, nullptr, "crf450\n7\nNat");
        }
        int kicks = 0;
        for (Rider& r : crowd) {
            r.receive();
            kicks += r.count(PK_KICK);
        }
        EXPECT_EQ(kicks, c.crowd_kicks);
        Rider player;
        player.open(server_port());
        contact(player);
        ASSERT_EQ(player.count(PK_ACCEPT), 1);
        client_info(player, nullptr, "crf450\n7\nReal");
        EXPECT_EQ(player.count(PK_TRACK), 1);
        EXPECT_EQ(player.count(PK_KICK), 0);
        // The crowd keeps coming: the player, who answered, stays.
        for (int i = 0; i < 12 && !c.crowd_answers; i++) {
            Rider late;
            late.open(server_port());
            send_contact(late);
            settle();
        }
        player.receive();
        EXPECT_EQ(player.count(PK_KICK), 0);
        EXPECT_EQ(server_view().connections, c.connections);
        server_stop();
    }
}

// Ann's stroke reaches Bob only when its leading id is her own. Bob gets it as one batch that
// starts with Ann's session, followed by the stroke unchanged, and the script text is relayed
// unchanged.
TEST_F(Server, RelaysStrokesAndScriptMessagesOnlyWithTheSendersId) {
    Rider a, b;
    start_with_two(a, b);
    b.got.clear();
    // One 21-byte stroke whose first byte is 1 and last byte is 0x42, so truncation or reordering
    // would show in the comparison.
    std::vector<uint8_t> stroke(21, 0);
    stroke[0] = 1;
    stroke[20] = 0x42;
    auto stroke_message = [&](uint32_t id) {
        // The message is a 4-byte id followed by the stroke bytes.
        std::vector<uint8_t> p(4);
        put_u32(p.data(), id);
        p.insert(p.end(), stroke.begin(), stroke.end());
        return p;
    };
    send_reliable(a, MSG_STROKES, stroke_message(a.id ^ 1));   // not Ann's id: dropped
    send_reliable(a, MSG_STROKES, stroke_message(a.id));
    // The script text begins with Ann's session number.
    std::string script = std::to_string(a.session) + " open the gate";
    send_reliable(a, MSG_SCRIPT, std::vector<uint8_t>(script.begin(), script.end()));
    advance(0.3, {&a, &b});
    std::vector<std::string> batches = reliable_of(b, MSG_STROKES);
    ASSERT_EQ(batches.size(), 1u);
    const uint8_t* p = (const uint8_t*)batches[0].data();
    EXPECT_EQ(get_i32(p), a.session);
    std::vector<std::string> strokes;
    // The batch after its 4-byte session is split into strokes. The callback appends each one to
    // strokes through ctx, and the call returns the count.
    EXPECT_EQ(for_each_batch_stroke(p + 4, (int)batches[0].size() - 4,
                                    [](const uint8_t* s, int n, void* ctx) {
                                        ((std::vector<std::string>*)ctx)->emplace_back((const char*)s, (size_t)n);
                                    },
                                    &strokes),
              1);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], std::string(stroke.begin(), stroke.end()));
    std::vector<std::string> scripts = reliable_of(b, MSG_SCRIPT);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], script);
}

// With Bob silent, stroke batches are dropped rather than filling his queue, so a lap still gets a
// place (queue_full stays 0). Once Bob acknowledges again, the lap reaches him exactly once.
TEST_F(Server, StrokesNeverCrowdOutLapTimes) {
    Rider a, b;
    start_with_two(a, b);
    advance((server_view().drop_tic - server_view().tic) / 128.0 + 0.1, {&a, &b});
    // Bob stops acknowledging: his queue fills with stroke batches up to half.
    b.acks = false;
    // A 4-byte id (Ann's) followed by 17 stroke bytes, the first of them 1.
    std::vector<uint8_t> stroke(4 + 17, 0);
    put_u32(stroke.data(), a.id);
    stroke[4] = 1;
    // RELIABLE_QUEUE_MAX + 16 batches, one every 1/8 second, all sent while Bob does not
    // acknowledge.
    for (int i = 0; i < RELIABLE_QUEUE_MAX + 16; i++) {   // more batches than a queue holds
        send_reliable(a, MSG_STROKES, stroke);
        advance(1.0 / 8, {&a, &b});
    }
    EXPECT_GT(server_stats.strokes_dropped, 0);
    // A lap still finds room in Bob's queue and reaches him once he answers.
    uint8_t lap[12];
    // The lap time is 10 tics before the current server tic.
    encode_client_lap(a.session, LapEntry{-1, 0, server_view().tic - 10}, lap);
    send_reliable(a, MSG_LAPS, std::vector<uint8_t>(lap, lap + 12));
    advance(0.1, {&a, &b});
    EXPECT_EQ(server_stats.queue_full, 0);
    b.acks = true;
    // got is cleared before Bob acknowledges again, so the lap counted is one the server sends
    // after that. reliable_of counts resent copies once.
    b.got.clear();
    advance(3.0, {&a, &b});
    EXPECT_EQ(reliable_of(b, MSG_LAPS).size(), 1u);
}

// The viewer sits at x = 1 << 20 = 1048576. Riders 0–7 sit 100 to 800 beyond that and should reach
// the viewer in at least 28 of 32 rounds. Riders 8–10 sit at 8 << 20 = 8388608 plus up to 200 and
// should arrive in 12 to 18 rounds, about every second one.
TEST_F(Server, DistantRidersGetFewerStates) {
    start();
    // A viewer and 11 others: 8 near (every state) and 3 far (every second).
    const int others = 11;
    Rider viewer;
    std::vector<Rider> riders(others);
    join(viewer, "View");
    for (int i = 0; i < others; i++) join(riders[(size_t)i], "R");
    advance(1.1);
    line_up(viewer);
    for (Rider& r : riders) line_up(r);
    ASSERT_EQ(viewer.race_slot, 0);
    viewer.got.clear();
    int tic = 400;
    // Indexed by race slot. Viewer and riders fill slots 0 to 11, so 12 entries.
    std::vector<int> updates(others + 1, 0);
    for (int round = 0; round < 32; round++) {
        // 4 tics per round matches 1/32 second at 128 tics a second; 32 rounds make one second.
        tic += 4;
        send_state(viewer, tic, 1 << 20);
        for (int i = 0; i < others; i++) {
            // Far positions stay below 1 << 24, which is all the three bytes of send_state can
            // hold.
            int x = i < 8 ? (1 << 20) + 100 * (i + 1) : (8 << 20) + 100 * i;
            send_state(riders[(size_t)i], tic, x);
        }
        advance(1.0 / 32, {&viewer});
    }
    for (auto& d : viewer.got) {
        if (d[0] != PK_STATE) continue;
        ServerPacket pk;
        ASSERT_TRUE(decode_server_packet(d.data(), (int)d.size(), &pk));
        StateEntry e;
        for (int i = 0; state_entry(pk, i, &e); i++) updates[(size_t)e.slot]++;
    }
    for (int i = 0; i < others; i++) {
        int slot = riders[(size_t)i].race_slot;
        SCOPED_TRACE(slot);
        if (i < 8) {
            EXPECT_GE(updates[(size_t)slot], 28);
        } else {
            EXPECT_GE(updates[(size_t)slot], 12);
            EXPECT_LE(updates[(size_t)slot], 18);
        }
    }
}

TEST(ServerConfigFile, LinesAndErrors) {
    struct Case {
        const char* text;
        int bad_line;
    } cases[] = {
        {"port 1234\npassword pw\nmax_riders 8\ntrack flatland laps 3\n", 0},
        {"# comment\n\n  robots 4   # four\ntrack rabbithill minutes 10 laps 1 erode 1024 arcade off\n", 0},
        {"port 70000\n", 1},
        {"max_riders 0\n", 1},
        {"max_riders 161\n", 1},
        {"track\n", 1},
        {"track flatland laps\n", 1},
        {"track flatland arcade maybe\n", 1},
        {"track flatland laps 0\n", 1},
        {"port 1\nnonsense 3\n", 2},
        {"lineup_seconds -1\n", 1},
        {"lineup_seconds nan\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ServerConfig cfg;
        server_config_defaults(&cfg);
        char err[128] = "";
        EXPECT_EQ(parse_server_config(c.text, (int)strlen(c.text), &cfg, err, sizeof err), c.bad_line);
        if (c.bad_line) {
            EXPECT_NE(strstr(err, "Bad line"), nullptr);
        }
    }
    ServerConfig cfg;
    server_config_defaults(&cfg);
    // The second track sets every option. The first leaves arcade unset and is checked as true.
    const char* text = "track flatland laps 3\ntrack rabbithill minutes 10 laps 1 erode 1024 arcade off\n";
    char err[128];
    ASSERT_EQ(parse_server_config(text, (int)strlen(text), &cfg, err, sizeof err), 0);
    ASSERT_EQ(cfg.track_count, 2);
    EXPECT_STREQ(cfg.tracks[1].folder, "rabbithill");
    EXPECT_EQ(cfg.tracks[1].minutes, 10);
    EXPECT_EQ(cfg.tracks[1].laps, 1);
    EXPECT_EQ(cfg.tracks[1].erode, 1024);
    EXPECT_FALSE(cfg.tracks[1].arcade);
    EXPECT_TRUE(cfg.tracks[0].arcade);
}

// A command-line value is one value: it never adds config lines or keys of
// its own, however it is written.
TEST(ServerArgs, ValuesStayWithinTheirOption) {
    struct Case {
        std::vector<const char*> args;
        int status;
        const char* error_has;   // in the message when refused
        int tracks;              // tracks in the rotation when accepted
    } cases[] = {
        {{"--track", "rabbithill", "--port", "19900"}, SERVER_ARGS_RUN, "", 1},
        {{"--password", "two words"}, SERVER_ARGS_RUN, "", 0},
        {{"--track", "flatland\ntrack rabbithill"}, 1, "--track", 0},
        {{"--password", "x\nrobots 160"}, 1, "control character", 0},
        {{"--port", "19900\r"}, 1, "control character", 0},
        {{"--robots", "4\x7f"}, 1, "control character", 0},
        {{"--password", "secret#"}, 1, "\"#\"", 0},
        {{"--track", "flatland laps 99"}, 1, "blank", 0},
        {{"--password", " secret"}, 1, "blank", 0},
        {{"--bind", "127.0.0.1\n"}, 1, "control character", 0},
        {{"--config", "a\tb"}, 1, "control character", 0},
        {{"--robots", ""}, 1, "empty", 0},
    };
    for (const Case& c : cases) {
        // argv[0] is the program name and is not parsed as an option.
        std::vector<const char*> argv = {"korvax-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
        ServerConfig cfg;
        server_config_defaults(&cfg);
        ServerArgs args;
        char err[200] = "";
        EXPECT_EQ(parse_server_args((int)argv.size(), argv.data(), &cfg, &args, err, sizeof err), c.status);
        // For accepted cases error_has is "", which strstr finds in any string.
        EXPECT_NE(strstr(err, c.error_has), nullptr) << err;
        if (c.status != SERVER_ARGS_RUN) continue;
        // server_config_defaults leaves no tracks, so only a --track adds one.
        EXPECT_EQ(cfg.track_count, c.tracks);
        EXPECT_EQ(cfg.robots, 0);
    }
}

// A game looking for servers on the local network gets our port, riders,
// the password flag and the track; its search lists us once however often
// we answer.
TEST_F(Server, AnswersTheLocalNetworkSearch) {
    cfg.max_riders = 12;
    snprintf(cfg.password, sizeof cfg.password, "secret");
    start();
    char err[NET_ERROR_TEXT];
    int sock = net_open(0x7f000001, 0, err);
    ASSERT_GE(sock, 0) << err;
    uint8_t q[DISCOVERY_QUERY_SIZE];
    const NetAddress server = {0x7f000001, (uint16_t)server_port()};
    for (int i = 0; i < 2; i++) net_send(sock, server, q, encode_discovery_query(0x1234abcd, q, sizeof q), err);
    uint8_t buf[NET_DATAGRAM_MAX];
    NetAddress from;
    int n = -1;
    // Waits up to 200 polls for the first reply, keeping only the first datagram.
    for (int tries = 0; tries < 200 && n < 0; tries++) {
        settle();
        n = net_receive(sock, buf, sizeof buf, &from, err);
    }
    net_close(sock);
    ASSERT_GT(n, 0);
    DiscoveryReply r;
    ASSERT_TRUE(decode_discovery_reply(buf, n, &r));
    EXPECT_EQ(r.nonce, 0x1234abcdu);
    EXPECT_EQ(r.port, server_port());
    EXPECT_EQ(r.max_riders, 12);
    EXPECT_EQ(r.riders, 0);
    EXPECT_TRUE(r.password);
    EXPECT_STREQ(r.track, cfg.tracks[0].folder);
    EXPECT_GT(strlen(r.name), 0u);
}

}  // namespace
