// The race-server client against a scripted server on the loopback
// interface: the handshake through to racing, the refusals, state packets,
// the reliable channel, server commands, fake lag and loss, and leaving.
#include <string.h>

#include <map>

#include "files/datafile.h"
#include "files/digest.h"
#include "net_fixture.h"
#include "track/erosion.h"
#include "track/terrain.h"

using namespace net_test;

namespace {

// Holds what the client has handed the game. headless_take updates a field per event kind and logs
// every event, and headless_local reads some fields back as the game's side for the next tic. bias
// 10 and scale 1.5 are the starting race rules that a close must bring back.
struct Headless {
    double clock = 0;
    int tic = 0;
    bool have_track = true;
    uint8_t digest[20] = {};
    std::string loaded;
    std::map<int, std::string> riders;      // slot -> name
    int race_slot = -1;
    int stored = 0;
    std::map<int, int> stored_tic;          // slot -> newest tic stored
    int laps = 0;
    std::map<int, int> lap_of;              // slot -> lap index set
    bool arcade = true;
    float bias = 10, scale = 1.5f;
    int knockout[16] = {};
    std::vector<std::string> chunks;
    std::vector<std::string> log;           // every event, in the order taken
};
// A single global, because headless_local and headless_take are plain functions passed as
// callbacks. SetUp resets it for each test.
Headless h;

// The names are indexed by e.kind, so their order has to follow the numbering of the event kinds.
const char* const event_names[] = {"server_tic", "load", "rider", "start", "state", "lap", "laps_done", "script",
                                   "chunk", "off_course", "knockout", "no_arcade", "closed"};

// What the client reads of the headless game.
NetLocal headless_local() {
    // Built from the clock, tic, loaded track and digest. Only slots that have received a rider
    // take states, so the player's own race slot and unused slots do not.
    NetLocal l = headless_game_local(h.clock, h.tic, h.loaded, h.digest);
    if (!h.have_track) l.track_count = 0;
    for (auto& r : h.riders) l.takes_states[r.first] = true;
    l.arcade = h.arcade;
    // The 0x5a fill lets HandshakeToRacing find the record at byte 21 of each outgoing state
    // packet.
    memset(l.record, 0x5a, RECORD_BYTES);
    l.laps = h.laps;
    // The lap tic grows by 500 per lap: 1 lap gives 1000 and 2 laps give 1500. This is the tic
    // LapTimesBothWays expects in the lap message.
    l.lap_tic = 1000 + (h.laps - 1) * 500;
    strcpy(l.rider.model, "crf450");
    strcpy(l.rider.number, "12");
    strcpy(l.rider.name, "Tester");
    return l;
}

// The headless game takes what the client received.
void headless_take(const NetEvent& e) {
    // Each log line is "<kind> <slot> <tic>", and chunk, script and load events add their bytes.
    // For example, a track load logs "load 0 0 flatland".
    std::string line = std::string(event_names[e.kind]) + " " + std::to_string(e.slot) + " " + std::to_string(e.tic);
    if (e.kind == NET_EV_DEMO_CHUNK || e.kind == NET_EV_SCRIPT_MESSAGE || e.kind == NET_EV_LOAD_TRACK)
        line += " " + std::string((const char*)e.bytes, (size_t)e.size);
    h.log.push_back(line);
    switch (e.kind) {
    case NET_EV_SERVER_TIC: h.tic = e.tic; break;
    // The loaded name is read as a C string from e.bytes.
    case NET_EV_LOAD_TRACK: h.loaded = (const char*)e.bytes; break;
    case NET_EV_RIDER: h.riders[e.slot] = e.rider->name; break;
    case NET_EV_START_RACE: h.race_slot = e.slot; break;
    case NET_EV_STATE:
        h.stored++;
        h.stored_tic[e.slot] = e.tic;
        break;
    case NET_EV_LAP: h.lap_of[e.slot] = e.lap_index; break;
    case NET_EV_DEMO_CHUNK:
        // Stored as "type:bytes". For example, a chat message becomes "2:first".
        h.chunks.push_back(std::to_string(e.chunk_type) + ":" + std::string((const char*)e.bytes, (size_t)e.size));
        break;
    case NET_EV_OFF_COURSE:
        h.bias = e.bias;
        h.scale = e.scale;
        break;
    // A close takes its rules from the event and turns arcade physics back on.
    case NET_EV_CLOSED:
        h.bias = e.bias;
        h.scale = e.scale;
        h.arcade = true;
        break;
    case NET_EV_KNOCKOUT: memcpy(h.knockout, e.knockout, sizeof h.knockout); break;
    case NET_EV_NO_ARCADE: h.arcade = false; break;
    case NET_EV_LAPS_DONE: case NET_EV_SCRIPT_MESSAGE: break;
    }
}

class NetClient : public testing::Test {
protected:
    FakeServer server;
    // Accumulates every datagram the fake server has received from the client since the last
    // clear.
    std::vector<std::vector<uint8_t>> sent;
    bool batch = false;   // packets only go out; one poll() takes them all later

    void SetUp() override {
        // Drains events left by an earlier test's close, so this test's callbacks see only its own
        // events.
        take_events(discard_event);   // what an earlier test's close left
        h = Headless();
        // The test track's digest. track() sends a copy of it, so the client's track matches until
        // a test flips a byte.
        for (int i = 0; i < 20; i++) h.digest[i] = (uint8_t)(i * 7);
        // No fake lag and no fake loss, unless a test sets them.
        net_set_fake(0, 0);
        show_all_messages();
        server.open();
    }
    void TearDown() override {
        // Close first, then drain the events the close itself produced, then shut the server.
        net_close();
        take_events(discard_event);
        server.close();
    }
    // One tic of the client, then what it sent.
    void poll() {
        // One client tic with the headless callbacks, then everything the server received.
        poll_tic(headless_local, headless_take);
        auto got = server.take();
        sent.insert(sent.end(), got.begin(), got.end());
    }
    // Lets a packet arrive and the client react.
    void deliver(const ServerPacket& pk) {
        server.send(pk);
        if (batch) return;
        // 500 µs lets the loopback datagram arrive. Clearing sent leaves only the client's reply
        // to this packet. In batch mode packets pile up in the socket for a later poll() instead.
        usleep(500);
        sent.clear();
        poll();
    }
    void connect(const char* password = nullptr) {
        // sent is replaced with what the connect produced, which is the first contact packet.
        ASSERT_TRUE(net_connect(server.name().c_str(), password, h.clock));
        sent = server.take();
    }
    void accept(uint32_t id = 0xBEEF0001, int version = PROTOCOL_VERSION) {
        // Slot 3 and the id must come back in the client info packet, as HandshakeToRacing checks.
        ServerPacket pk = server_packet(PK_ACCEPT);
        pk.slot = 3;
        pk.client_id = id;
        pk.version = version;
        deliver(pk);
    }
    void track(int32_t session, const char* name = "flatland") {
        ServerPacket pk = server_packet(PK_TRACK, session);
        // Three laps produce the "3 laps" message once racing starts. The name goes as bytes
        // without a terminator.
        pk.laps = 3;
        pk.drop_tic = 2000;
        memcpy(pk.digest, h.digest, 20);
        pk.data = (const uint8_t*)name;
        pk.size = (int)strlen(name);
        deliver(pk);
    }
    void rider(int32_t session, int slot, const char* text) {
        ServerPacket pk = server_packet(PK_RIDER_INFO, session);
        pk.index = slot;
        pk.data = (const uint8_t*)text;
        pk.size = (int)strlen(text);
        deliver(pk);
    }
    void lineup(int32_t session, int slot) {
        ServerPacket pk = server_packet(PK_LINEUP, session);
        pk.index = slot;
        // The 16 bytes are exactly the text of the rider line.
        pk.data = (const uint8_t*)"crf450\n12\nTester";
        pk.size = 16;
        deliver(pk);
    }
    // A full handshake up to a complete line-up with riders in slots 1 and 2.
    void join(int race_slot = 4) {
        // Riders go in ascending slot order, because a rider not above the highest slot already
        // given is ignored.
        connect();
        accept();
        track(9);
        rider(9, 1, "kx250\n5\nOne");
        rider(9, 2, "yz250\n6\nTwo");
        lineup(9, race_slot);
    }
    void states(int32_t session, int server_tic, const std::vector<StateEntry>& entries, int count = -1, int size = -1) {
        // The 1100-byte buffers cap how many entries one call can send. The flood test sends 20
        // per packet.
        uint8_t body[1100];
        for (size_t i = 0; i < entries.size(); i++) put_state_entry(body + i * STATE_ENTRY_BYTES, entries[i]);
        ServerPacket pk = server_packet(PK_STATE, session);
        pk.server_tic = server_tic;
        // count overrides the entry count written in the header, and size cuts the encoded
        // datagram. This is how the too-small cases are built.
        pk.count = count >= 0 ? count : (int)entries.size();
        pk.data = body;
        pk.size = (int)entries.size() * STATE_ENTRY_BYTES;
        uint8_t buf[1100];
        int n = encode_server_packet(pk, buf, sizeof buf);
        server.send_raw(std::vector<uint8_t>(buf, buf + (size >= 0 ? size : n)));
        if (batch) return;
        usleep(500);
        sent.clear();
        poll();
    }
    void reliable(uint32_t seq, int type, const std::string& payload) {
        ServerPacket pk = server_packet(PK_RELIABLE);
        pk.sequence = seq;
        pk.message = type;
        pk.data = (const uint8_t*)payload.data();
        pk.size = (int)payload.size();
        deliver(pk);
    }
};

TEST_F(NetClient, HandshakeToRacing) {
    // A password is given so the client info's password word can be checked.
    connect("hunter2");
    EXPECT_EQ(last_message(), "Contacting server");
    std::vector<uint8_t> contact = FakeServer::last_of(sent, PK_CONTACT);
    // The 21-byte contact packet holds 1 at offset 1, CLIENT_VERSION at 9 and a nonce at 13. The
    // client info must echo that nonce.
    ASSERT_EQ(contact.size(), 21u);
    EXPECT_EQ(get_i32(&contact[1]), 1);
    EXPECT_EQ(get_i32(&contact[9]), CLIENT_VERSION);
    uint32_t nonce = get_u32(&contact[13]);

    accept(0xBEEF0001);
    EXPECT_EQ(net.state, NET_ACCEPTED);
    std::vector<uint8_t> info = FakeServer::last_of(sent, PK_CLIENT_INFO);
    ASSERT_GE(info.size(), 41u);   // sent at once, not a second later
    EXPECT_EQ(get_i32(&info[1]), 3);
    EXPECT_EQ(get_u32(&info[5]), 0xBEEF0001u);
    // The password word is derived from the password and the id the server assigned.
    EXPECT_EQ(get_u32(&info[9]), password_word("hunter2", 0xBEEF0001u));
    EXPECT_EQ(get_u32(&info[17]), nonce);
    EXPECT_EQ(std::string(info.begin() + 41, info.end()), "crf450||||\n12\nTester");

    track(9);
    EXPECT_EQ(net.state, NET_TRACK_KNOWN);
    EXPECT_EQ(h.loaded, "flatland");
    EXPECT_EQ(FakeServer::count_of(sent, PK_TRACK_ACK), 1);

    rider(9, 2, "yz250\n6\nTwo");
    EXPECT_EQ(net.state, NET_RIDERS);
    std::vector<uint8_t> ack = FakeServer::last_of(sent, PK_RIDER_ACK);
    ASSERT_EQ(ack.size(), 17u);
    EXPECT_EQ(get_i32(&ack[13]), 2);
    // Slot 1 is not above slot 2, which is already known, so the client ignores it.
    rider(9, 1, "kx250\n5\nOne");   // not above the highest: ignored
    EXPECT_EQ(h.riders.count(1), 0u);
    rider(8, 5, "kx250\n5\nOld");   // another session: ignored
    EXPECT_EQ(h.riders.count(5), 0u);

    lineup(9, 4);
    EXPECT_EQ(net.state, NET_LINED_UP);
    EXPECT_EQ(h.race_slot, 4);
    EXPECT_EQ(FakeServer::count_of(sent, PK_READY), 1);

    h.tic = 0;
    states(9, 5000, {});
    EXPECT_EQ(net.state, NET_RACING);
    // A server tic is taken as the game clock on the first state packet.
    EXPECT_EQ(h.tic, 5000);   // the first server tic sets the clock
    EXPECT_EQ(last_message(), "3 laps");
    // State packets go out on tics divisible by 4, with the highest server tic.
    int state_packets = 0;
    // Tics 5001 to 5008 contain two multiples of 4, 5004 and 5008, which gives exactly two state
    // packets. Each one carries the highest server tic seen at 13 and our tic at 17.
    for (int k = 0; k < 8; k++) {
        h.tic++;
        sent.clear();
        poll();
        std::vector<uint8_t> st = FakeServer::last_of(sent, PK_STATE);
        if (st.empty()) continue;
        state_packets++;
        ASSERT_EQ(st.size(), 60u);
        EXPECT_EQ(get_i32(&st[17]) % 4, 0);
        EXPECT_EQ(get_i32(&st[13]), 5000);
        EXPECT_EQ(st[21], 0x5a);
    }
    EXPECT_EQ(state_packets, 2);
}

TEST_F(NetClient, ServerVersionMustBeSix) {
    struct Case {
        int version;
        int state;
    } cases[] = {{5, NET_LEAVING}, {7, NET_LEAVING}, {6, NET_ACCEPTED}};
    // Versions 5 and 7 are refused and 6 is accepted. Each case closes before the next connect, so
    // every connect starts from a fresh client.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        connect();
        accept(0x1234, c.version);
        EXPECT_EQ(net.state, c.state);
        if (c.state == NET_LEAVING) {
            EXPECT_EQ(last_message(), "Server version does not match client version");
        }
        net_close();
    }
}

TEST_F(NetClient, RefusalsLeaveForStateFifteen) {
    connect();
    accept();
    // With no tracks available, the client cannot load the named track and leaves.
    h.have_track = false;
    track(9, "nowhere");
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(last_message(), "Can't find track 'nowhere'");
    net_close();

    h.have_track = true;
    connect();
    accept();
    track(9);
    // The track was accepted with a matching digest. The mismatch is only caught at the line-up.
    h.digest[0] ^= 1;   // our copy of the track differs
    lineup(9, 4);
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(last_message(), "Client track modified - does not match server's track (flatland)");
}

TEST_F(NetClient, StatePacketsStoreOnlyNewerStatesOfOtherRiders) {
    join(4);
    // Entries are {slot, lag, tic, ...}. Slot 4 is our own race slot, slot 7 has no rider, and
    // slot 200 is out of range, so only the slot 2 entry is stored and its lag is recorded.
    StateEntry e = {2, 3, 100, {}};
    StateEntry own = {4, 0, 100, {}};
    StateEntry nobody = {7, 0, 100, {}};
    StateEntry beyond = {200, 0, 100, {}};
    states(9, 5000, {e, own, nobody, beyond});
    EXPECT_EQ(h.stored, 1);
    EXPECT_EQ(h.stored_tic[2], 100);
    EXPECT_EQ(h.stored_tic.count(4), 0u);   // the player's own rider never takes states
    EXPECT_EQ(net.lag[2], 3);
    e.tic = 100;
    // An equal tic and an older tic are both ignored. Only 104 is newer.
    states(9, 5004, {e});                   // not newer: ignored
    EXPECT_EQ(h.stored, 1);
    e.tic = 96;
    states(9, 5004, {e});
    EXPECT_EQ(h.stored, 1);
    e.tic = 104;
    states(9, 5008, {e});
    EXPECT_EQ(h.stored, 2);

    // 64 bytes with one entry stores it; a count of two in 64 bytes stores
    // the first and reports the packet too small.
    clear_messages();
    e.tic = 108;
    states(9, 5012, {e}, 2);
    EXPECT_EQ(h.stored, 3);
    EXPECT_EQ(last_message(), "State packet too small");
    clear_messages();
    e.tic = 112;
    // A declared count of one in 63 bytes is one byte short of a whole entry, so nothing is
    // stored.
    states(9, 5016, {e}, 1, 63);
    EXPECT_EQ(h.stored, 3);
    EXPECT_EQ(last_message(), "State packet too small");
}

TEST_F(NetClient, ReliableMessagesInOrderAndAcknowledged) {
    join();
    clear_messages();
    // Sequence 2 is held until 1 arrives, so "first" is still the last message shown. When 1
    // arrives, "second" and then "third" are shown in order.
    reliable(0, MSG_CHAT, "first");
    reliable(2, MSG_CHAT, "third");
    EXPECT_EQ(last_message(), "first");
    reliable(1, MSG_CHAT, "second");
    EXPECT_EQ(last_message(), "third");
    ASSERT_GE(shown_message_count(), 3);
    EXPECT_STREQ(shown_message(shown_message_count() - 2), "second");
    // The duplicate of sequence 1 is acknowledged again with 1 at offset 9, but not shown and not
    // added as a chunk.
    reliable(1, MSG_CHAT, "second again");   // acknowledged, dropped
    EXPECT_EQ(last_message(), "third");
    std::vector<uint8_t> ack = FakeServer::last_of(sent, PK_ACK);
    ASSERT_EQ(ack.size(), 13u);
    EXPECT_EQ(get_u32(&ack[9]), 1u);
    EXPECT_EQ(h.chunks.size(), 3u);   // chat goes to the demo as chunk 2
    EXPECT_EQ(h.chunks[0], "2:first");

    // The server's "are you there" gets the answer on the reliable channel.
    reliable(3, MSG_ALIVE, "");
    std::vector<uint8_t> r = FakeServer::last_of(sent, PK_RELIABLE);
    // A 14-byte reliable header plus the 25 characters of the answer text.
    ASSERT_EQ(r.size(), 14u + 25u);
    EXPECT_EQ(r[13], MSG_ALIVE_ANSWER);
    EXPECT_EQ(std::string(r.begin() + 14, r.end()), "Roger that!  Still alive!");
}

TEST_F(NetClient, LapTimesBothWays) {
    join(4);
    states(9, 5000, {});
    h.laps = 1;
    sent.clear();
    // The lap is queued during this tic's send pass and sent in the next.
    poll();   // queued in this tic's send pass, sent in the next
    poll();
    std::vector<uint8_t> r = FakeServer::last_of(sent, PK_RELIABLE);
    // The payload is session 9, lap index 0 and tic 1000.
    ASSERT_EQ(r.size(), 14u + 12u);
    EXPECT_EQ(r[13], MSG_LAPS);
    EXPECT_EQ(get_i32(&r[14]), 9);
    EXPECT_EQ(get_i32(&r[18]), 0);      // lap index = laps - 1
    EXPECT_EQ(get_i32(&r[22]), 1000);   // the lap-ending tic

    // Entries are {slot, lap index, tic}. Slot 4 is ours and is not taken from the server.
    LapEntry laps[3] = {{2, 1, 4000}, {4, 5, 4100}, {1, 0, 3000}};
    uint8_t payload[64];
    int n = encode_server_laps(9, laps, 3, payload, sizeof payload);
    reliable(0, MSG_LAPS, std::string((const char*)payload, (size_t)n));
    EXPECT_EQ(h.lap_of[2], 1);
    EXPECT_EQ(h.lap_of[1], 0);
    EXPECT_EQ(h.lap_of.count(4), 0u);   // our own laps are ours
    // Laps tagged with session 8 do not match the current session 9, so all are ignored.
    n = encode_server_laps(8, laps, 1, payload, sizeof payload);   // another session
    h.lap_of.clear();
    reliable(1, MSG_LAPS, std::string((const char*)payload, (size_t)n));
    EXPECT_TRUE(h.lap_of.empty());
}

TEST_F(NetClient, ServerCommands) {
    join();
    struct Case {
        std::string command;
        std::string message;   // "" = message lines unchanged
    } cases[] = {
        {"no_arcade", "Arcade physics disabled"},
        {"no_arcade", ""},   // already off: nothing printed
        {"off_course_bias 4.5", ""},
        {"off_course_scale 2", ""},
        {"knockout 100 200 999999", ""},
        {"erode 9 512", ""},
        {"erode x", "Malformed erode command received"},
        {"senddenied", "Send file denied"},
        {"redirect other.example  ", "Redirecting to 'other.example' in 10 seconds"},
    };
    // Each command gets the next sequence number. A repeated number would be dropped as a
    // duplicate.
    uint32_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        clear_messages();
        reliable(seq++, MSG_COMMAND, c.command);
        EXPECT_EQ(last_message(), c.message);
    }
    EXPECT_FALSE(h.arcade);
    EXPECT_FLOAT_EQ(h.bias, 4.5f);
    EXPECT_FLOAT_EQ(h.scale, 2.0f);
    EXPECT_EQ(h.knockout[0], 100);
    EXPECT_EQ(h.knockout[1], 200);
    // 999999 is clamped to 460800. The unsent entries 3–15 repeat that clamped value.
    EXPECT_EQ(h.knockout[2], 460800);   // clamped
    EXPECT_EQ(h.knockout[15], 460800);  // missing values repeat the previous
    EXPECT_EQ(erosion_strength, 512);
    EXPECT_EQ(h.chunks.back(), "3:erode 512");
    // erosion_strength is global state, so it is reset for later tests.
    erosion_strength = 0;
    // The redirect happens 10 s later: the client leaves for state 15.
    h.clock += 10.5;
    poll();
    EXPECT_EQ(last_message(), "Redirecting to 'other.example'");
    EXPECT_EQ(net.state, NET_LEAVING);
}

TEST_F(NetClient, LeavingGivesUpOnASilentServer) {
    join();
    ServerPacket kick = server_packet(PK_KICK);
    kick.data = (const uint8_t*)"Server shutting down";
    kick.size = 20;
    deliver(kick);
    EXPECT_EQ(last_message(), "Server shutting down");
    EXPECT_EQ(net.state, NET_LEAVING);
    int disconnects = FakeServer::count_of(sent, PK_DISCONNECT);
    sent.clear();
    // The clock advances 1 s per tic, for at most 20 s, until the client gives up. Together with
    // the packets sent on the kick, the disconnects total LEAVING_ATTEMPTS.
    for (int s = 0; s < 20 && net_connected(); s++) {
        h.clock += 1.0;
        poll();
    }
    disconnects += FakeServer::count_of(sent, PK_DISCONNECT);
    EXPECT_FALSE(net_connected());
    EXPECT_EQ(disconnects, LEAVING_ATTEMPTS);
    EXPECT_EQ(last_message(), "Disconnected");
    // Closing sent bias 10 back through the closed event.
    EXPECT_EQ(h.bias, 10.0f);   // closing resets the race rules
}

TEST_F(NetClient, HandshakeResentEverySecondAndOnlyFromTheServer) {
    connect();
    sent.clear();
    // Ten steps of 0.25 s cover 2.5 s, so the contact is resent at 1.0 s and 2.0 s.
    for (int k = 0; k < 10; k++) {
        h.clock += 0.25;
        poll();
    }
    EXPECT_EQ(FakeServer::count_of(sent, PK_CONTACT), 2);   // at 1.0 s and 2.0 s... within 2.5 s
    // A stranger's accept is dropped.
    int dropped = net.dropped;
    char err[NET_ERROR_TEXT];
    // A second socket on the loopback address sends a valid accept straight to the client's own
    // port. It is not the server, so the client must count it as dropped and stay in contact.
    int other = net_open(0x7f000001, 0, err);
    ServerPacket pk = server_packet(PK_ACCEPT);
    pk.slot = 1;
    pk.version = PROTOCOL_VERSION;
    uint8_t buf[64];
    int n = encode_server_packet(pk, buf, sizeof buf);
    NetAddress to = {0x7f000001, 0};
    to.port = (uint16_t)net_local_port(net.sock);
    net_send(other, to, buf, n, err);
    usleep(500);
    poll();
    net_close(other);
    EXPECT_EQ(net.state, NET_CONTACTING);
    EXPECT_EQ(net.dropped, dropped + 1);
}

// Everything from the accept to a disconnect waits in the socket for one
// tic.  The client hands it over in arrival order, and stops after the
// track and after the line-up so the game's reset comes first: the riders
// are read only once the track is loaded, the states only once the riders
// are lined up to take them.
TEST_F(NetClient, OneTicHandsOverEveryDatagramInOrder) {
    // In batch mode every packet waits in the socket until the single poll() after the 2 ms sleep.
    connect();
    batch = true;
    accept();
    track(9);
    rider(9, 1, "kx250\n5\nOne");
    rider(9, 2, "yz250\n6\nTwo");
    lineup(9, 4);
    states(9, 5000, {{2, 0, 100, {}}, {1, 0, 104, {}}});
    reliable(0, MSG_CHAT, "hi");
    LapEntry lap = {1, 0, 4000};
    uint8_t payload[64];
    int n = encode_server_laps(9, &lap, 1, payload, sizeof payload);
    reliable(1, MSG_LAPS, std::string((const char*)payload, (size_t)n));
    reliable(2, MSG_SCRIPT, "9 wave");
    reliable(3, MSG_COMMAND, "no_arcade");
    deliver(server_packet(PK_DISCONNECT));
    usleep(2000);
    poll();
    // A state packet's states come before its server_tic event. Chat logs its chunk, laps end with
    // laps_done, and the script "9 wave" gives both a script event and a chunk holding "wave".
    std::vector<std::string> expected = {
        "load 0 0 flatland", "rider 1 0", "rider 2 0", "start 4 0", "state 2 100", "state 1 104",
        "server_tic 0 5000", "chunk 0 0 hi", "lap 1 4000", "laps_done 0 0", "script 0 0 wave",
        "chunk 0 0 wave", "no_arcade 0 0", "closed 0 0",
    };
    EXPECT_EQ(h.log, expected);
    EXPECT_EQ(h.tic, 5000);
    EXPECT_FALSE(net_connected());
}

// A flood of state packets with malformed datagrams among them: the receive
// pass stops once the queue holds NET_EVENTS_PAUSE events, the rest waits
// in the socket for the next step of the tic, and no state is lost or
// taken twice.
TEST_F(NetClient, AFloodWaitsInTheSocketUntilTheQueueIsTaken) {
    join(4);
    states(9, 5000, {});
    batch = true;
    // 60 packets of 20 entries each, 1200 states in all, with tics rising by one per slot in each
    // packet.
    const int packets = 60, per_slot = 10;
    std::vector<std::string> expected;
    // One malformed datagram follows packets 0, 20 and 40: an empty one, a lone type byte, and an
    // unknown type.
    const std::vector<std::vector<uint8_t>> malformed = {{}, {PK_STATE}, {0xff, 1, 2, 3}};
    int malformed_before = net.malformed;
    for (int d = 0; d < packets; d++) {
        std::vector<StateEntry> entries;
        for (int slot = 1; slot <= 2; slot++) {
            for (int i = 0; i < per_slot; i++) {
                int tic = 200 + d * per_slot + i;
                entries.push_back({slot, 0, tic, {}});
                expected.push_back("state " + std::to_string(slot) + " " + std::to_string(tic));
            }
        }
        states(9, 5004 + d, entries);
        if (d % 20 == 0) server.send_raw(malformed[d / 20]);
    }
    usleep(5000);
    h.log.clear();
    NetLocal local = headless_local();
    // net_poll and take_events are called directly, to see a single receive pass without the rest
    // of the tic.
    EXPECT_TRUE(net_poll(&local));
    take_events(headless_take);
    EXPECT_GE(h.log.size(), (size_t)NET_EVENTS_PAUSE);
    // A packet is taken whole, so a pass can go past NET_EVENTS_PAUSE by at most one packet's 20
    // entries.
    EXPECT_LE(h.log.size(), (size_t)NET_EVENTS_PAUSE + 2 * per_slot);
    EXPECT_LT(h.log.size(), expected.size());
    poll();   // the rest of the tic
    EXPECT_EQ(h.log, expected);
    EXPECT_EQ(net.malformed, malformed_before + (int)malformed.size());
    // The newest tic is 200 + 60 × 10 - 1 = 799.
    EXPECT_EQ(h.stored_tic[2], 200 + packets * per_slot - 1);
}

// The local rider's strokes wait in the erosion outbox; the client moves
// them into its reliable queue, with our id, ahead of any message queued
// after them.  Closing drops those still waiting.
TEST_F(NetClient, OutboxStrokesGoOutAheadOfLaterMessages) {
    join();
    // flush_stroke puts the stroke in the outbox instead of digging locally, as the zero queue
    // count below confirms.
    set_heightfield(create_flat_heightfield(9, 1.0f, 0.0f));
    set_stroke_outbox(true);
    StrokeBuilder b;
    stroke_builder_clear(&b);
    b.points[0] = {300, 380, 0, 1, 4};
    b.count = 1;
    flush_stroke(&b);
    EXPECT_EQ(erosion_queue_count(), 0);   // dug when the server sends it back
    h.clock += 3;
    ASSERT_TRUE(net_send_chat("after", h.clock));
    sent.clear();
    poll();
    std::vector<uint8_t> r = FakeServer::last_of(sent, PK_RELIABLE);
    // The 14-byte header, our 4-byte id, and one 17-byte stroke point. The chat queued after it is
    // not in this poll.
    ASSERT_EQ(r.size(), 14u + 4u + 17u);   // our id and a one-point stroke
    EXPECT_EQ(r[13], MSG_STROKES);
    EXPECT_EQ(get_u32(&r[14]), 0xBEEF0001u);
    ServerPacket ack = server_packet(PK_ACK);
    ack.sequence = get_u32(&r[9]);
    // Only once the strokes message is acknowledged does the chat go out.
    deliver(ack);
    r = FakeServer::last_of(sent, PK_RELIABLE);
    ASSERT_EQ(r.size(), 14u + 5u);
    EXPECT_EQ(r[13], MSG_CHAT);

    b.points[0] = {310, 380, 0, 1, 4};
    b.count = 1;
    flush_stroke(&b);
    // A stroke still in the outbox at close is dropped, so the outbox is empty.
    net_close();
    uint8_t packet[STROKE_PACKET_MAX];
    EXPECT_EQ(take_outbox_stroke(packet), 0);
    set_stroke_outbox(false);
    set_heightfield(nullptr);
}

TEST_F(NetClient, FakeLossAndLag) {
    connect();
    // Loss of 100 drops the accept entirely.
    net_set_fake(0, 100);   // everything lost
    accept();
    EXPECT_EQ(net.state, NET_CONTACTING);
    // 0.15 s of lag holds the accept back. It is still held at 0.1 s and delivered by 0.16 s.
    net_set_fake(0.15, 0);
    accept();
    EXPECT_EQ(net.state, NET_CONTACTING);   // held back
    h.clock += 0.1;
    poll();
    EXPECT_EQ(net.state, NET_CONTACTING);
    h.clock += 0.06;
    poll();
    EXPECT_EQ(net.state, NET_ACCEPTED);
    net_set_fake(0, 0);
}

TEST_F(NetClient, ChatAndFileRules) {
    clear_messages();
    EXPECT_FALSE(net_send_chat("hello", h.clock));
    EXPECT_EQ(last_message(), "Not connected to server");
    join();
    EXPECT_TRUE(net_send_chat("hello", h.clock));
    // A chat 1.9 s after the last one is refused as spam. At 2.1 s it is allowed.
    h.clock += 1.9;
    EXPECT_FALSE(net_send_chat("again", h.clock));
    EXPECT_EQ(last_message(), "No one likes a spammer");
    h.clock += 0.2;
    EXPECT_TRUE(net_send_chat("again", h.clock));

    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"../etc/passwd", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"a b", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {std::string(FILE_NAME_MAX + 1, 'a'), "Filename too long"},
        {"missing_file.txt", "Can't open file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(net_send_file(c.name.c_str()));
        EXPECT_EQ(last_message(), c.message);
    }
}

TEST_F(NetClient, RedirectBeforeAcceptConnectsElsewhere) {
    connect();
    uint32_t nonce = get_u32(&FakeServer::last_of(sent, PK_CONTACT)[13]);
    FakeServer second;
    second.open();
    std::string target = second.name();
    ServerPacket pk = server_packet(PK_REDIRECT);
    // A redirect whose nonce differs from our contact's nonce is ignored. The matching one moves
    // the client to the second server, where it starts contacting again.
    pk.nonce = nonce + 1;   // not ours: ignored
    pk.data = (const uint8_t*)target.data();
    pk.size = (int)target.size();
    deliver(pk);
    EXPECT_EQ(net.server.port, net_local_port(server.sock));
    pk.nonce = nonce;
    deliver(pk);
    EXPECT_EQ(net.server.port, net_local_port(second.sock));
    EXPECT_EQ(net.state, NET_CONTACTING);
    EXPECT_EQ(FakeServer::count_of(second.take(), PK_CONTACT), 1);
    second.close();
}

}  // namespace

namespace {

TEST_F(NetClient, FileGoesOutInPartsThenItsName) {
    // A home folder with "@outgoing/lap.txt" of 600 bytes.
    const char* base = getenv("KORVAX_TEST_TMP");
    // mkdtemp makes a fresh folder, and XDG_DATA_HOME points the client's home folder into it.
    std::string root = std::string(base ? base : "/tmp") + "/netfileXXXXXX";
    ASSERT_TRUE(mkdtemp(&root[0]));
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    files_shutdown();
    make_folders((root + "/Korvax/outgoing/").c_str());
    std::string body;
    // 600 bytes cycling a–z, so the 256-byte parts can be told apart.
    for (int i = 0; i < 600; i++) body += (char)('a' + i % 26);
    FILE* f = fopen((root + "/Korvax/outgoing/lap.txt").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);

    join();
    ASSERT_TRUE(net_send_file("lap.txt"));
    EXPECT_EQ(last_message(), "Sending file");
    std::vector<std::string> commands;
    uint32_t server_seq = 0;
    bool ready_sent = false;
    // Each 0.25 s step records each new reliable command, skipping resends, and acknowledges it.
    // One "sendready" answers the first command. The loop ends at "namefile" or after 40 steps.
    for (int step = 0; step < 40 && (commands.empty() || commands.back().rfind("namefile", 0) != 0); step++) {
        h.clock += 0.25;
        sent.clear();
        poll();
        for (auto& d : sent) {
            if (d[0] != PK_RELIABLE || d[13] != MSG_COMMAND) continue;
            std::string payload(d.begin() + 14, d.end());
            if (commands.empty() || commands.back() != payload) commands.push_back(payload);
            ServerPacket ack = server_packet(PK_ACK);
            ack.sequence = get_u32(&d[9]);
            deliver(ack);
        }
        if (!ready_sent && !commands.empty()) {
            reliable(server_seq++, MSG_COMMAND, "sendready");
            ready_sent = true;
        }
    }
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0], "sendfile");
    // The parts are 256, 256 and 88 bytes, each prefixed by "sendpart -".
    EXPECT_EQ(commands[1], "sendpart -" + body.substr(0, 256));
    EXPECT_EQ(commands[2], "sendpart -" + body.substr(256, 256));
    EXPECT_EQ(commands[3], "sendpart -" + body.substr(512));
    EXPECT_EQ(commands[4], "namefile lap.txt");
    files_shutdown();
    // Removes the temporary home folder.
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
