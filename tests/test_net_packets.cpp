// Race-server packets: layouts, length checks, signed counts, reliable
// payloads, the rider info text and the password word.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/digest.h"
#include "net/packets.h"

namespace {

// Encodes into a 2048-byte buffer and shrinks it to the returned length, so a packet the encoder
// refuses (returning 0) comes back as an empty vector, which is how the reliable-limit test
// detects a refusal.
std::vector<uint8_t> encode_client(const ClientPacket& pk) {
    std::vector<uint8_t> buf(2048);
    buf.resize((size_t)encode_client_packet(pk, buf.data(), (int)buf.size()));
    return buf;
}

// Zeroes every field and then sets slot 7, client id 0xA1B2C3D4 and session 42, so the layout test
// can find those values at their byte places and can tell them apart from the padding.
ClientPacket client(int type) {
    ClientPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    pk.slot = 7;
    pk.client_id = 0xA1B2C3D4u;
    pk.session = 42;
    return pk;
}

// For each client packet type this checks the encoded length, where the slot, client id and
// session sit, that the packet decodes back to its type, and that a datagram one byte short of the
// fixed part is refused.
TEST(NetPackets, ClientPacketSizesAndFieldPlaces) {
    uint8_t record[RECORD_BYTES];
    for (int i = 0; i < RECORD_BYTES; i++) record[i] = (uint8_t)(i * 3 + 1);
    struct Case {
        int type;
        int payload;      // bytes of text or payload
        int size;         // expected datagram length
        int session_at;   // byte of the session id, 0 = none
    } cases[] = {
        {PK_CONTACT, 0, 21, 0},      {PK_CLIENT_INFO, 30, 71, 0}, {PK_TRACK_ACK, 0, 13, 9},
        {PK_RIDER_ACK, 0, 17, 9},    {PK_READY, 0, 13, 9},        {PK_STATE, 0, 60, 9},
        {PK_RESTART_REQUEST, 0, 13, 0}, {PK_RESTART, 0, 13, 9},   {PK_DISCONNECT, 0, 9, 0},
        {PK_RELIABLE, 466, 480, 0},  {PK_ACK, 0, 13, 0},
    };
    // 500 bytes is enough for the largest payload in the table, the 466 bytes of the reliable
    // packet.
    std::string text(500, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ClientPacket pk = client(c.type);
        pk.value = 5;
        pk.tic = 1000;
        pk.sequence = 9;
        pk.message = MSG_CHAT;
        // Only the state packet carries the record, and its length comes from RECORD_BYTES, so its
        // payload column stays 0 and is not subtracted when the fixed part is worked out.
        pk.data = c.type == PK_STATE ? record : (const uint8_t*)text.data();
        pk.size = c.type == PK_STATE ? RECORD_BYTES : c.payload;
        std::vector<uint8_t> b = encode_client(pk);
        ASSERT_EQ((int)b.size(), c.size);
        EXPECT_EQ(b[0], c.type);
        // The contact packet has no slot or id at bytes 1 and 5; byte 1 holds its password flag
        // instead, as checked below.
        if (c.type != PK_CONTACT) {
            EXPECT_EQ(get_i32(&b[1]), 7);
            EXPECT_EQ(get_u32(&b[5]), 0xA1B2C3D4u);
        }
        if (c.session_at) {
            EXPECT_EQ(get_i32(&b[c.session_at]), 42);
        }
        ClientPacket back;
        ASSERT_TRUE(decode_client_packet(b.data(), (int)b.size(), &back));
        EXPECT_EQ(back.type, c.type);
        // One byte short of the fixed part is refused.
        int fixed = c.size - (c.type == PK_CLIENT_INFO || c.type == PK_RELIABLE ? c.payload : 0);
        EXPECT_FALSE(decode_client_packet(b.data(), fixed - 1, &back));
    }
    // The state packet carries the record at byte 21, the tics at 13 and 17.
    ClientPacket st = client(PK_STATE);
    st.value = 777;
    st.tic = 888;
    st.data = record;
    st.size = RECORD_BYTES;
    std::vector<uint8_t> b = encode_client(st);
    EXPECT_EQ(get_i32(&b[13]), 777);
    EXPECT_EQ(get_i32(&b[17]), 888);
    EXPECT_EQ(0, memcmp(&b[21], record, RECORD_BYTES));
    // The contact packet: password flag at 1, version at 9, nonce at 13.
    ClientPacket ct = client(PK_CONTACT);
    ct.value = 1;
    ct.version = CLIENT_VERSION;
    ct.nonce = 0x01020304;
    b = encode_client(ct);
    EXPECT_EQ(get_i32(&b[1]), 1);
    // The test pins CLIENT_VERSION to the value 43 on the wire.
    EXPECT_EQ(get_i32(&b[9]), 43);
    EXPECT_EQ(get_u32(&b[13]), 0x01020304u);
}

// The 14-byte header counts toward the 480 limit. A 467-byte payload would make 481 bytes and is
// refused on both encode and decode, while a 480-byte datagram decodes to a 466-byte payload.
TEST(NetPackets, ReliableLimitIsWholeDatagramOf480) {
    std::string payload(467, 'p');
    ClientPacket pk = client(PK_RELIABLE);
    pk.data = (const uint8_t*)payload.data();
    pk.size = 467;
    EXPECT_EQ(encode_client(pk).size(), 0u);   // 481 bytes: too long
    std::vector<uint8_t> big(481, 0);
    big[0] = PK_RELIABLE;
    ClientPacket back;
    EXPECT_FALSE(decode_client_packet(big.data(), 481, &back));
    EXPECT_TRUE(decode_client_packet(big.data(), 480, &back));
    EXPECT_EQ(back.size, 466);
}

TEST(NetPackets, ClientPacketsLongerThanTheirLayoutAreRefused) {
    struct Case {
        int type;
        int longest;   // the longest datagram of the type
    } cases[] = {
        {PK_CONTACT, 21},         {PK_CLIENT_INFO, 41 + RIDER_INFO_MAX}, {PK_TRACK_ACK, 13},
        {PK_RIDER_ACK, 17},       {PK_READY, 13},                        {PK_STATE, 21 + RECORD_BYTES},
        {PK_RESTART_REQUEST, 13}, {PK_RESTART, 13},                      {PK_DISCONNECT, 9},
        {PK_RELIABLE, 480},       {PK_ACK, 13},
    };
    // A zeroed 1100-byte buffer covers the longest layout plus 40 bytes. Only the type byte is
    // set, so the length alone decides acceptance.
    std::vector<uint8_t> buf(1100, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        buf[0] = (uint8_t)c.type;
        ClientPacket pk;
        EXPECT_TRUE(decode_client_packet(buf.data(), c.longest, &pk));
        EXPECT_FALSE(decode_client_packet(buf.data(), c.longest + 1, &pk));
        EXPECT_FALSE(decode_client_packet(buf.data(), c.longest + 40, &pk));
    }
}

// Server packets need a minimum length by type. A min_size of 0 marks a type that is refused at
// any length, including client-only types such as PK_CLIENT_INFO and PK_READY. Types with min_size
// 1 need only the type byte.
TEST(NetPackets, ServerPacketAcceptanceByTypeAndLength) {
    struct Case {
        int type;
        int min_size;   // shortest acceptable datagram; 0 = never accepted
    } cases[] = {
        {PK_FULL, 1},  {PK_ACCEPT, 13}, {PK_TRACK, 37}, {PK_RIDER_INFO, 9}, {PK_LINEUP, 9},
        {PK_TIC, 13},  {PK_STATE, 17},  {13, 1},        {PK_RESTART, 5},    {PK_DISCONNECT, 1},
        {PK_KICK, 1},  {PK_RELIABLE, 6}, {PK_ACK, 5},   {PK_REDIRECT, 5},   {PK_CLIENT_INFO, 0},
        {PK_READY, 0}, {19, 0},         {26, 0},        {200, 0},           {255, 0},
    };
    uint8_t buf[64] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        buf[0] = (uint8_t)c.type;
        ServerPacket pk;
        if (c.min_size == 0) {
            EXPECT_FALSE(decode_server_packet(buf, 64, &pk));
            continue;
        }
        EXPECT_TRUE(decode_server_packet(buf, c.min_size, &pk));
        if (c.min_size > 1) {
            EXPECT_FALSE(decode_server_packet(buf, c.min_size - 1, &pk));
        }
    }
    ServerPacket pk;
    // An empty datagram is refused even though buf[0] still holds a type byte.
    EXPECT_FALSE(decode_server_packet(buf, 0, &pk));
}

// The entry count at byte 13 is read as signed, so -1 is refused outright. A positive count larger
// than the data is still accepted; state_entry then stops at the first entry that does not fit.
TEST(NetPackets, StateCountIsSignedAndEntriesMustFit) {
    uint8_t buf[1023] = {};
    buf[0] = PK_STATE;
    put_i32(buf + 13, -1);   // 0xFFFFFFFF
    ServerPacket pk;
    EXPECT_FALSE(decode_server_packet(buf, 64, &pk));

    StateEntry e = {12, 3, 4096, {}};
    for (int i = 0; i < RECORD_BYTES; i++) e.record[i] = (uint8_t)(200 - i);
    put_state_entry(buf + 17, e);
    struct Case {
        int count, size, readable;
    } cases[] = {
        {1, 64, 1}, {2, 64, 1}, {2, 111, 2}, {2, 110, 1}, {0, 17, 0}, {3, 17, 0}, {1, 63, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " in " << c.size);
        put_i32(buf + 13, c.count);
        // A second entry is written 47 bytes on, so each count-2 case has real data. Two entries
        // need 17 + 2 * 47 = 111 bytes, so at 110 only one is readable. Count 1 in 63 bytes yields
        // none, and count 3 in 17 bytes yields none.
        put_state_entry(buf + 17 + 47, e);
        ASSERT_TRUE(decode_server_packet(buf, c.size, &pk));
        int read = 0;
        StateEntry got;
        while (state_entry(pk, read, &got)) read++;
        EXPECT_EQ(read, c.readable);
    }
    put_i32(buf + 13, 1);
    ASSERT_TRUE(decode_server_packet(buf, 64, &pk));
    StateEntry got;
    ASSERT_TRUE(state_entry(pk, 0, &got));
    EXPECT_EQ(got.slot, 12);
    EXPECT_EQ(got.lag, 3);
    EXPECT_EQ(got.tic, 4096);
    EXPECT_EQ(0, memcmp(got.record, e.record, RECORD_BYTES));
}

// The track packet is 37 fixed bytes, which matches its minimum size in the acceptance table, plus
// the 8-byte name, giving 45.
TEST(NetPackets, ServerPacketsRoundTrip) {
    uint8_t buf[1100];
    ServerPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = PK_TRACK;
    pk.session = 3;
    pk.duration = 76800;
    pk.laps = 2;
    pk.drop_tic = 3000;
    for (int i = 0; i < 20; i++) pk.digest[i] = (uint8_t)i;
    pk.data = (const uint8_t*)"flatland";
    pk.size = 8;
    int n = encode_server_packet(pk, buf, sizeof buf);
    ASSERT_EQ(n, 45);
    ServerPacket back;
    ASSERT_TRUE(decode_server_packet(buf, n, &back));
    EXPECT_EQ(back.session, 3);
    EXPECT_EQ(back.duration, 76800);
    EXPECT_EQ(back.laps, 2);
    EXPECT_EQ(back.drop_tic, 3000);
    EXPECT_EQ(back.digest[19], 19);
    EXPECT_EQ(std::string((const char*)back.data, (size_t)back.size), "flatland");
    // A redirect's host is cut at 127 bytes on reading; a longer one is not sent.
    std::string host(200, 'h');
    // The redirect host starts at byte 5. The 200 host bytes in a 205-byte datagram decode to 127,
    // while encoding a 128-byte host returns 0.
    uint8_t raw[300] = {PK_REDIRECT};
    memcpy(raw + 5, host.data(), host.size());
    ASSERT_TRUE(decode_server_packet(raw, 205, &back));
    EXPECT_EQ(back.size, 127);
    pk.type = PK_REDIRECT;
    pk.data = (const uint8_t*)host.data();
    pk.size = 128;
    EXPECT_EQ(encode_server_packet(pk, buf, sizeof buf), 0);
    // Nothing longer than a datagram is ever encoded.
    std::vector<uint8_t> big(1100, 'b');
    pk.type = PK_RELIABLE;
    pk.data = big.data();
    // The reliable header is 6 bytes (its minimum size). A 1017-byte payload encodes to 1023
    // bytes, the largest datagram, and 1018 bytes is refused.
    pk.size = 1018;
    EXPECT_EQ(encode_server_packet(pk, buf, sizeof buf), 0);
    pk.size = 1017;
    EXPECT_EQ(encode_server_packet(pk, buf, sizeof buf), 1023);
}

// A lap message is the session and a count (8 bytes) followed by 12 bytes per entry, so three
// entries give 44. Decoding returns how many entries it read, capped at the caller's room, or -1
// when the count is negative, too large, or not covered by the payload.
TEST(NetPackets, LapMessages) {
    LapEntry laps[3] = {{4, 0, 3100}, {9, 1, 6000}, {0, 2, -1}};
    uint8_t buf[64];
    int n = encode_server_laps(5, laps, 3, buf, sizeof buf);
    ASSERT_EQ(n, 8 + 36);
    int32_t session;
    LapEntry got[3];
    EXPECT_EQ(decode_server_laps(buf, n, &session, got, 3), 3);
    EXPECT_EQ(session, 5);
    EXPECT_EQ(got[1].slot, 9);
    EXPECT_EQ(got[1].lap_index, 1);
    EXPECT_EQ(got[1].lap_tic, 6000);
    EXPECT_EQ(decode_server_laps(buf, n, &session, got, 2), 2);   // bounded by the caller's room
    EXPECT_EQ(decode_server_laps(buf, n - 1, &session, got, 3), -1);  // count beyond the payload
    put_i32(buf + 4, -1);
    EXPECT_EQ(decode_server_laps(buf, n, &session, got, 3), -1);
    put_i32(buf + 4, 0x7fffffff);
    EXPECT_EQ(decode_server_laps(buf, n, &session, got, 3), -1);

    // A client lap message is one 12-byte record tagged with the session. The slot field is not
    // checked on the way back, and 11 bytes are refused.
    LapEntry mine = {-1, 2, 9000};
    n = encode_client_lap(5, mine, buf);
    ASSERT_EQ(n, 12);
    LapEntry back;
    ASSERT_TRUE(decode_client_lap(buf, n, &session, &back));
    EXPECT_EQ(back.lap_index, 2);
    EXPECT_EQ(back.lap_tic, 9000);
    EXPECT_FALSE(decode_client_lap(buf, 11, &session, &back));
}

// A callback for for_each_batch_stroke that copies each stroke's bytes into the vector of strings
// passed as ctx.
void collect(const uint8_t* s, int len, void* ctx) {
    ((std::vector<std::string>*)ctx)->push_back(std::string((const char*)s, (size_t)len));
}

// Each stroke is stored behind a 2-byte length, so 17 + 21 + 2 * 2 = 42. A third 21-byte stroke
// would need 65 of the 64 bytes, so it is refused and size stays 42. Walking the batch returns the
// stroke count, or -1 when a length runs past the end.
TEST(NetPackets, StrokeBatches) {
    uint8_t batch[64];
    int size = 0;
    uint8_t a[17] = {1}, b[21] = {1, 2};
    ASSERT_TRUE(append_batch_stroke(batch, &size, sizeof batch, a, 17));
    ASSERT_TRUE(append_batch_stroke(batch, &size, sizeof batch, b, 21));
    EXPECT_FALSE(append_batch_stroke(batch, &size, sizeof batch, b, 21));   // no room
    EXPECT_EQ(size, 42);
    std::vector<std::string> got;
    EXPECT_EQ(for_each_batch_stroke(batch, size, collect, &got), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].size(), 21u);
    // A length running past the end: the first stroke is still taken.
    got.clear();
    EXPECT_EQ(for_each_batch_stroke(batch, size - 1, collect, &got), -1);
    EXPECT_EQ(got.size(), 1u);
    got.clear();
    // A single byte cannot hold even a length, so nothing is handed over.
    EXPECT_EQ(for_each_batch_stroke(batch, 1, collect, &got), -1);
    EXPECT_TRUE(got.empty());
}

// The text must start with a signed decimal session, followed by a space or the end of the text;
// what follows the space is the rest. A digit run joined to letters ("12open"), a leading
// non-number, empty text, or a number too large for 32 bits is refused.
TEST(NetPackets, ScriptMessageSplit) {
    struct Case {
        const char* text;
        bool ok;
        int session;
        const char* rest;
    } cases[] = {
        {"12 open gate", true, 12, "open gate"}, {"7", true, 7, ""},  {"7 ", true, 7, ""},
        {"-3 x", true, -3, "x"},                 {"x 1", false, 0, ""}, {"12open", false, 0, ""},
        {"", false, 0, ""},                      {"99999999999 x", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t session = 0;
        const uint8_t* rest = nullptr;
        int n = -1;
        ASSERT_EQ(split_script_message((const uint8_t*)c.text, (int)strlen(c.text), &session, &rest, &n), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(session, c.session);
        EXPECT_EQ(std::string((const char*)rest, (size_t)n), c.rest);
    }
}

// The second skin is empty, so the formatted list shows that empty fields keep their place between
// the pipes.
RiderInfo sample_rider() {
    RiderInfo r;
    memset(&r, 0, sizeof r);
    strcpy(r.model, "crf450");
    strcpy(r.skins[0], "@gear/red.png");
    strcpy(r.skins[1], "");
    strcpy(r.skins[2], "@wheels/black.png");
    strcpy(r.skins[3], "@helmet/blue.png");
    strcpy(r.number, "77");
    strcpy(r.name, "Ann Rider");
    return r;
}

// The full form is the model and four skins joined by '|', then the number and the name on their
// own lines. When that exceeds the limit, the skins are dropped. When even the short form is too
// long, the name is cut: a limit of 14 leaves "Ann " and returns 14, so the limit counts text
// without the terminator.
TEST(NetPackets, RiderInfoFormsAndLimits) {
    RiderInfo r = sample_rider();
    char out[1000];
    int n = format_rider_info(r, out, RIDER_INFO_MAX);
    EXPECT_STREQ(out, "crf450|@gear/red.png||@wheels/black.png|@helmet/blue.png\n77\nAnn Rider");
    EXPECT_EQ(n, (int)strlen(out));
    // Too long for the limit: the short form.
    n = format_rider_info(r, out, 40);
    EXPECT_STREQ(out, "crf450\n77\nAnn Rider");
    // Even the short form too long: the name is cut to fit.
    n = format_rider_info(r, out, 14);
    EXPECT_EQ(n, 14);
    EXPECT_STREQ(out, "crf450\n77\nAnn ");

    struct Case {
        const char* text;
        bool ok;
        const char* model;
        const char* wheel;
        const char* number;
        const char* name;
    } cases[] = {
        {"crf450|a|b|c|d\n77\nAnn", true, "crf450", "c", "77", "Ann"},
        {"crf450\n7\nBo", true, "crf450", "", "7", "Bo"},
        {"yz250|g\n1234\nCarl\nextra", true, "yz250", "", "123", "Carl"},
        {"kx125", true, "kx125", "", "", ""},
        {"\n12\nNo model", false, "", "", "12", "No model"},
        {"", false, "", "", "", ""},
    };
    // Parsing fills the fields even when it fails: a missing model returns false yet still sets
    // the number and name. The wheel skin is the third pipe field, the number keeps three
    // characters, and lines after the name are ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RiderInfo got;
        EXPECT_EQ(parse_rider_info((const uint8_t*)c.text, (int)strlen(c.text), &got), c.ok);
        EXPECT_STREQ(got.model, c.model);
        EXPECT_STREQ(got.skins[2], c.wheel);
        EXPECT_STREQ(got.number, c.number);
        EXPECT_STREQ(got.name, c.name);
    }
    // Over-long fields are cut, never overrun.
    std::string huge = std::string(500, 'm') + "|" + std::string(500, 's') + "\n" + "12345\n" + std::string(300, 'n');
    RiderInfo got;
    ASSERT_TRUE(parse_rider_info((const uint8_t*)huge.data(), (int)huge.size(), &got));
    EXPECT_EQ(strlen(got.model), sizeof got.model - 1);
    EXPECT_EQ(strlen(got.skins[0]), sizeof got.skins[0] - 1);
    EXPECT_EQ(strlen(got.name), sizeof got.name - 1);
}

TEST(NetPackets, WireTextBecomesOnePrintableLine) {
    struct Case {
        std::string in;
        int room;
        std::string out;
    } cases[] = {
        {"hello", 64, "hello"},
        {std::string("a\nb\rc\0d\x7f", 8), 64, "a b c d "},
        {"KAPL_LOGFILE=>/tmp/x", 64, " KAPL_LOGFILE=>/tmp/x"},   // never read as a log setting
        {"abcdef", 4, "abc"},
        {"", 8, ""},
    };
    // Line breaks, NUL and 0x7f each become one space. The room counts the terminator, so a room
    // of 4 keeps "abc". The return value is the length written.
    for (const auto& c : cases) {
        char out[64];
        int n = printable_text((const uint8_t*)c.in.data(), (int)c.in.size(), out, c.room);
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(n, (int)c.out.size());
    }
}

// Empty or null passwords give 0. Otherwise the digest is taken over the password bytes followed
// by the id as written by put_u32, and the word, written back by put_u32, lays out digest bytes 3,
// 2, 1, 0 in that order.
TEST(NetPackets, PasswordWordIsDigestBytesThreeToZero) {
    EXPECT_EQ(password_word(nullptr, 5), 0u);
    EXPECT_EQ(password_word("", 5), 0u);
    const char* pw = "hunter2";
    uint32_t id = 0x11223344;
    uint8_t input[11];
    memcpy(input, pw, 7);
    put_u32(input + 7, id);
    Digest d = digest_of(input, 11);
    uint8_t field[4];
    put_u32(field, password_word(pw, id));
    EXPECT_EQ(field[0], d.bytes[3]);
    EXPECT_EQ(field[1], d.bytes[2]);
    EXPECT_EQ(field[2], d.bytes[1]);
    EXPECT_EQ(field[3], d.bytes[0]);
    EXPECT_NE(password_word(pw, id), password_word(pw, id + 1));   // the id salts it
}

}  // namespace
