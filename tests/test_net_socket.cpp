// The UDP socket layer on the loopback interface: name resolution, error
// names and a datagram round trip.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <unistd.h>

#include "net/socket.h"

namespace {

// Each name is resolved against NET_DEFAULT_PORT, and the first case expects a bare host to take
// 19800 from it. A port is accepted only when it is all digits in 1..65535 after the colon, so an
// empty port, trailing letters, a sign, 0 or 65536 all fail.
TEST(NetSocket, ResolvesHostWithOptionalPort) {
    struct Case {
        const char* name;
        bool ok;
        uint32_t host;
        int port;
    } cases[] = {
        {"127.0.0.1", true, 0x7f000001, 19800}, {"127.0.0.1:1234", true, 0x7f000001, 1234},
        {"localhost:65535", true, 0x7f000001, 65535}, {"127.0.0.1:0", false, 0, 0},
        {"127.0.0.1:65536", false, 0, 0},        {"127.0.0.1:", false, 0, 0},
        {"127.0.0.1:12ab", false, 0, 0},         {":80", false, 0, 0},
        {"", false, 0, 0},                       {"127.0.0.1:-5", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetAddress a = {0, 0};
        ASSERT_EQ(net_resolve(c.name, NET_DEFAULT_PORT, &a), c.ok);
        // On failure the address is left unchecked, so only successful cases pin down what
        // net_resolve writes.
        if (!c.ok) continue;
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
    char text[32];
    net_address_text({0x7f000001, 19800}, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1:19800");
}

// Codes with a known socket name map to that name, would-block and interrupted calls give empty
// text, and any other code is written as its number.
TEST(NetSocket, ErrorNames) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {ECONNRESET, "WSAECONNRESET"}, {EMSGSIZE, "WSAEMSGSIZE"}, {ECONNREFUSED, "WSAECONNREFUSED"},
        {EHOSTUNREACH, "WSAEHOSTUNREACH"}, {EAGAIN, ""},         {EINTR, ""},
        {9999, "9999"},
    };
    for (const auto& c : cases) {
        char err[NET_ERROR_TEXT];
        net_error_text(c.code, err);
        EXPECT_STREQ(err, c.text) << c.code;
    }
}

TEST(NetSocket, LoopbackRoundTripAndEmptyReceive) {
    char err[NET_ERROR_TEXT];
    // Both sockets ask for port 0 on loopback, and the ports actually used are read back with
    // net_local_port.
    int a = net_open(0x7f000001, 0, err);
    int b = net_open(0x7f000001, 0, err);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    uint8_t buf[NET_DATAGRAM_MAX];
    NetAddress from;
    // An empty socket returns -1 just like a failure, and only the empty err text tells the two
    // apart, so callers must check err.
    EXPECT_EQ(net_receive(b, buf, sizeof buf, &from, err), -1);
    EXPECT_STREQ(err, "");   // nothing waiting is no error
    NetAddress to = {0x7f000001, (uint16_t)net_local_port(b)};
    ASSERT_EQ(net_send(a, to, "hello", 5, err), 5);
    int n = -1;
    // Loopback delivery is not instant, so the receive is retried up to 1000 times with 1 ms
    // sleeps, about one second at most.
    for (int tries = 0; tries < 1000 && n < 0; tries++) {
        n = net_receive(b, buf, sizeof buf, &from, err);
        if (n < 0) usleep(1000);
    }
    ASSERT_EQ(n, 5);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(from.host, 0x7f000001u);
    EXPECT_EQ(from.port, net_local_port(a));
    // A datagram longer than the buffer is cut.
    uint8_t big[2000] = {};
    ASSERT_EQ(net_send(a, to, big, sizeof big, err), 2000);
    n = -1;
    for (int tries = 0; tries < 1000 && n < 0; tries++) {
        n = net_receive(b, buf, sizeof buf, &from, err);
        if (n < 0) usleep(1000);
    }
    // The 2000-byte datagram comes back cut to NET_DATAGRAM_MAX, the buffer's size, and the
    // receive reports the cut length rather than failing.
    EXPECT_EQ(n, NET_DATAGRAM_MAX);
    net_close(a);
    net_close(b);
}

}  // namespace
