// The local-network search: the query and reply datagrams both ways, the
// replies refused, and the list the Multiplayer menu shows.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/discovery.h"

namespace {

DiscoveryReply reply(const char* name, const char* track, int riders, int most, bool password) {
    DiscoveryReply r;
    memset(&r, 0, sizeof r);
    r.nonce = 77;
    r.port = 19800;
    r.riders = riders, r.max_riders = most, r.password = password;
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.track, sizeof r.track, "%s", track);
    return r;
}

TEST(Discovery, QueryAndReplyRoundTrip) {
    uint8_t b[DISCOVERY_REPLY_MAX];
    uint32_t nonce = 0;
    ASSERT_EQ(encode_discovery_query(0xdeadbeef, b, sizeof b), DISCOVERY_QUERY_SIZE);
    ASSERT_TRUE(decode_discovery_query(b, DISCOVERY_QUERY_SIZE, &nonce));
    EXPECT_EQ(nonce, 0xdeadbeefu);
    EXPECT_FALSE(decode_discovery_query(b, DISCOVERY_QUERY_SIZE - 1, &nonce));
    EXPECT_EQ(encode_discovery_query(1, b, 7), 0);
    const std::string long_name(200, 'n');
    const struct {
        DiscoveryReply in;
        const char* name;
        int riders;
    } cases[] = {
        {reply("box", "rabbithill", 3, 16, true), "box", 3},
        {reply("", "", 0, 0, false), "", 0},
        {reply(long_name.c_str(), "flatland", 200, 300, false), nullptr, 160},  // cut to 63 bytes, 160 riders
        {reply("tab\there", "t", 5, 2, false), "tab here", 2},                 // a control character blanked
    };
    for (const auto& c : cases) {
        int n = encode_discovery_reply(c.in, b, sizeof b);
        ASSERT_GT(n, 0);
        DiscoveryReply out;
        ASSERT_TRUE(decode_discovery_reply(b, n, &out)) << c.in.name;
        EXPECT_EQ(out.nonce, 77u);
        EXPECT_EQ(out.port, 19800);
        EXPECT_EQ(out.riders, c.riders);
        EXPECT_EQ(out.password, c.in.password);
        EXPECT_STREQ(out.track, c.in.track);
        if (c.name) EXPECT_STREQ(out.name, c.name);
        else EXPECT_EQ(strlen(out.name), (size_t)DISCOVERY_TEXT);
    }
    EXPECT_EQ(encode_discovery_reply(cases[0].in, b, DISCOVERY_REPLY_MAX - 1), 0);
}

TEST(Discovery, BadRepliesAreRefused) {
    uint8_t good[DISCOVERY_REPLY_MAX];
    int n = encode_discovery_reply(reply("box", "hill", 1, 4, false), good, sizeof good);
    const struct {
        const char* why;
        int at, value, size;
    } cases[] = {
        {"magic", 0, 'X', n},      {"port 0", 8, 0, n},           {"flags", 12, 2, n},
        {"riders over most", 10, 5, n}, {"most over 160", 11, 161, n}, {"name past the end", 13, 60, n},
        {"control byte", 14, 27, n}, {"bytes after the track", -1, 0, n + 1}, {"cut short", -1, 0, n - 1},
        {"too short", -1, 0, 14},
    };
    for (const auto& c : cases) {
        uint8_t b[DISCOVERY_REPLY_MAX + 1] = {};
        memcpy(b, good, (size_t)n);
        if (c.at >= 0) b[c.at] = (uint8_t)c.value;
        if (c.at == 8) b[9] = 0;
        DiscoveryReply out;
        EXPECT_FALSE(decode_discovery_reply(b, c.size, &out)) << c.why;
    }
}

TEST(Discovery, TheListHoldsEachServerOnceAndOnlyOurAnswers) {
    discovery_end();
    uint8_t b[DISCOVERY_REPLY_MAX];
    DiscoveryReply r = reply("box", "hill", 1, 4, false);
    r.nonce = 0;  // the search that never began has nonce 0
    int n = encode_discovery_reply(r, b, sizeof b);
    const NetAddress a = {0x0a000001, 40000}, other = {0x0a000002, 40000};
    EXPECT_TRUE(discovery_take(b, n, a));
    EXPECT_TRUE(discovery_take(b, n, a));  // again: the same server
    EXPECT_TRUE(discovery_take(b, n, other));
    EXPECT_EQ(discovery_count(), 2);
    EXPECT_STREQ(discovery_server(0)->address, "10.0.0.1:19800");  // the race port, not the sender's
    r.nonce = 5;  // an answer to someone else's search
    n = encode_discovery_reply(r, b, sizeof b);
    EXPECT_FALSE(discovery_take(b, n, {0x0a000003, 1}));
    r.nonce = 0;
    n = encode_discovery_reply(r, b, sizeof b);
    for (uint32_t h = 10; h < 40; h++) discovery_take(b, n, {h, 1});
    EXPECT_EQ(discovery_count(), DISCOVERY_SERVERS);
    EXPECT_EQ(discovery_server(DISCOVERY_SERVERS), nullptr);
    discovery_end();
    EXPECT_EQ(discovery_count(), 0);
}

// The ports a search asks: the default first, then each server's port once;
// names without a port are on the default port, and bad ports are passed
// over rather than asked as 0 or cut to 16 bits.
TEST(Discovery, PortsAskedAreTheDefaultAndEachServersOnce) {
    struct Case {
        const char* why;
        std::vector<const char*> names;
        int most;
        std::vector<int> ports;
    } cases[] = {
        {"no history", {}, DISCOVERY_PORTS, {19800}},
        {"history and a typed name", {"hill.example:20000", "box", "10.0.0.2:20001", "hill.example:20000", "box:19800"},
         DISCOVERY_PORTS, {19800, 20000, 20001}},
        {"empty entries and bad ports", {nullptr, "", "a:0", "b:65536", "c:85536", "d:x1", "e:", "f:-20", "g:20002"},
         DISCOVERY_PORTS, {19800, 20002}},
        {"the last colon holds the port", {"[::1]:20003"}, DISCOVERY_PORTS, {19800, 20003}},
        {"cut at most", {"a:1", "a:2", "a:3"}, 2, {19800, 1}},
    };
    for (const Case& c : cases) {
        int ports[DISCOVERY_PORTS];
        int n = discovery_ports(c.names.data(), (int)c.names.size(), 19800, ports, c.most);
        EXPECT_EQ(std::vector<int>(ports, ports + n), c.ports) << c.why;
    }
}

// A search sends one query to each port asked, however often a port comes
// up (in the list given, or typed again later), and none to ports never
// asked: three listeners on the loopback interface count what reaches them.
TEST(Discovery, EachPortIsAskedOnce) {
    char err[NET_ERROR_TEXT];
    int listener[4], port[4];
    for (int i = 0; i < 4; i++) {
        listener[i] = net_open(0x7f000001, 0, err);
        ASSERT_GE(listener[i], 0) << err;
        port[i] = net_local_port(listener[i]);
    }
    const int first[] = {port[0], port[1], port[0], port[1]};
    ASSERT_TRUE(discovery_begin(0x7f000001, first, 4, 0x5151, err)) << err;
    EXPECT_FALSE(discovery_ask(port[1], err));  // asked already
    EXPECT_TRUE(discovery_ask(port[2], err));   // typed: a new port
    EXPECT_FALSE(discovery_ask(port[2], err));
    EXPECT_FALSE(discovery_ask(0, err));
    // Every query was sent before the first one is read: once each asked
    // listener holds one, a second would be there too.
    int queries[4] = {0, 0, 0, 0};
    for (int tries = 0; tries < 500 && !(queries[0] && queries[1] && queries[2]); tries++) {
        if (tries) usleep(2000);
        for (int i = 0; i < 4; i++) {
            uint8_t buf[64];
            NetAddress from;
            for (int n; (n = net_receive(listener[i], buf, sizeof buf, &from, err)) >= 0;) {
                uint32_t nonce = 0;
                EXPECT_TRUE(decode_discovery_query(buf, n, &nonce));
                EXPECT_EQ(nonce, 0x5151u);
                queries[i]++;
            }
        }
    }
    const int expected[4] = {1, 1, 1, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(queries[i], expected[i]) << "listener " << i;
        net_close(listener[i]);
    }
    discovery_end();
    EXPECT_FALSE(discovery_ask(port[0], err));  // no search running
}

}  // namespace
