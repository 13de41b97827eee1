// The local-network search: the query and reply datagrams both ways, the
// replies refused, and the list the Multiplayer menu shows.
#include <gtest/gtest.h>
#include <string.h>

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

}  // namespace
