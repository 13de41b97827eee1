/*
 * Encodes and decodes the little-endian query and reply datagrams of local-network discovery, and
 * runs one search at a time in a file-level record. discovery_begin opens a broadcast socket and
 * asks each port through discovery_ask, which remembers the ports it queried. discovery_poll reads
 * waiting datagrams and hands each to discovery_take, which keeps only replies carrying the
 * search's nonce, one entry per server address. discovery_end closes the socket and empties both
 * lists; discovery_begin calls it first, so a new search starts with no answers.
 */
#include "net/discovery.h"

#include <stdio.h>
#include <string.h>

static const uint8_t query_magic[4] = {'K', 'V', 'X', 'Q'};
static const uint8_t reply_magic[4] = {'K', 'V', 'X', 'R'};

// The low byte goes first: 0x01020304 is written as 04 03 02 01, and get32 reads it back in the
// same order.
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int encode_discovery_query(uint32_t nonce, uint8_t* out, int size) {
    if (size < DISCOVERY_QUERY_SIZE) return 0;
    memcpy(out, query_magic, 4);
    put32(out + 4, nonce);
    return DISCOVERY_QUERY_SIZE;
}

bool decode_discovery_query(const uint8_t* in, int size, uint32_t* nonce) {
    if (size != DISCOVERY_QUERY_SIZE || memcmp(in, query_magic, 4)) return false;
    *nonce = get32(in + 4);
    return true;
}

// A text as sent: at most 63 bytes, control characters blanked.
static int put_text(uint8_t* p, const char* text) {
    // p[0] gets the length and the text starts at p[1], so "a\tb" becomes 3, 'a', ' ', 'b' and 4
    // is returned; the caller must leave room for 1 + DISCOVERY_TEXT bytes.
    int n = 0;
    while (text[n] && n < DISCOVERY_TEXT) {
        uint8_t c = (uint8_t)text[n];
        p[1 + n] = c < 32 || c == 127 ? ' ' : c;
        n++;
    }
    p[0] = (uint8_t)n;
    return 1 + n;
}

int encode_discovery_reply(const DiscoveryReply& r, uint8_t* out, int size) {
    // A buffer of DISCOVERY_REPLY_MAX bytes holds the longest texts, so the put_text calls below
    // cannot overrun it.
    if (size < DISCOVERY_REPLY_MAX) return 0;
    memcpy(out, reply_magic, 4);
    put32(out + 4, r.nonce);
    out[8] = (uint8_t)(r.port & 255);
    out[9] = (uint8_t)(r.port >> 8);
    // Counts are clamped rather than refused, so every reply passes the decoder's range checks:
    // max_riders 200 becomes 160, and riders 170 then becomes 160.
    int most = r.max_riders < 0 ? 0 : r.max_riders > DISCOVERY_RIDERS ? DISCOVERY_RIDERS : r.max_riders;
    int riders = r.riders < 0 ? 0 : r.riders > most ? most : r.riders;
    out[10] = (uint8_t)riders;
    out[11] = (uint8_t)most;
    out[12] = r.password ? 1 : 0;
    int n = 13;
    n += put_text(out + n, r.name);
    n += put_text(out + n, r.track);
    return n;
}

// A received text: its length in range and inside the datagram, no control
// characters.  Returns the bytes it spans, 0 when refused.
static int take_text(const uint8_t* p, int left, char* out) {
    if (left < 1) return 0;
    int n = p[0];
    if (n > DISCOVERY_TEXT || n + 1 > left) return 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = p[1 + i];
        if (c < 32 || c == 127) return 0;
        out[i] = (char)c;
    }
    out[n] = 0;
    return n + 1;
}

bool decode_discovery_reply(const uint8_t* in, int size, DiscoveryReply* out) {
    // 15 bytes is the shortest reply: 13 fixed bytes plus the length bytes of two empty texts.
    if (size < 15 || size > DISCOVERY_REPLY_MAX || memcmp(in, reply_magic, 4)) return false;
    DiscoveryReply r;
    memset(&r, 0, sizeof r);
    r.nonce = get32(in + 4);
    r.port = (uint16_t)(in[8] | in[9] << 8);
    r.riders = in[10];
    r.max_riders = in[11];
    r.password = in[12] == 1;
    if (in[12] > 1 || r.port == 0 || r.max_riders > DISCOVERY_RIDERS || r.riders > r.max_riders) return false;
    // Passing size - at keeps take_text inside the datagram, and a length of at most 63 leaves
    // room for the terminator in name and track.
    int at = 13, n = take_text(in + at, size - at, r.name);
    if (!n) return false;
    at += n;
    n = take_text(in + at, size - at, r.track);
    // The track text must end exactly at the datagram's end; any trailing byte refuses the reply.
    if (!n || at + n != size) return false;
    *out = r;
    return true;
}

// --- the search ------------------------------------------------------------------------

int discovery_ports(const char* const* names, int count, int default_port, int* ports, int most) {
    int n = 0;
    // Ports outside 1..65535 and repeats are skipped, and nothing is added once `most` are
    // written; a valid default port therefore takes position 0.
    auto add = [&](int port) {
        if (port < 1 || port > 65535 || n >= most) return;
        for (int i = 0; i < n; i++)
            if (ports[i] == port) return;
        ports[n++] = port;
    };
    add(default_port);
    for (int i = 0; i < count; i++)
        if (names[i] && names[i][0]) add(net_name_port(names[i], default_port));
    return n;
}

static struct {
    int sock;
    uint32_t nonce;
    uint32_t to;
    int asked[DISCOVERY_PORTS];
    int asked_count;
    FoundServer found[DISCOVERY_SERVERS];
    int count;
} search = {-1, 0, 0, {}, 0, {}, 0};

bool discovery_begin(uint32_t to, const int* ports, int count, uint32_t nonce, char err[NET_ERROR_TEXT]) {
    discovery_end();
    search.nonce = nonce;
    search.to = to;
    search.sock = net_open(0, 0, err);
    if (search.sock < 0) return false;
    if (!net_allow_broadcast(search.sock, err)) {
        discovery_end();
        return false;
    }
    // A failure on a single port does not fail the search; err keeps the last reason.
    for (int i = 0; i < count; i++) discovery_ask(ports[i], err);
    return true;
}

bool discovery_ask(int port, char err[NET_ERROR_TEXT]) {
    if (search.sock < 0 || port < 1 || port > 65535 || search.asked_count >= DISCOVERY_PORTS) return false;
    for (int i = 0; i < search.asked_count; i++)
        if (search.asked[i] == port) return false;
    // The port is recorded before the send, so asking the same port again after a failed send
    // returns false without resending.
    search.asked[search.asked_count++] = port;
    uint8_t q[DISCOVERY_QUERY_SIZE];
    int n = encode_discovery_query(search.nonce, q, sizeof q);
    const NetAddress where = {search.to, (uint16_t)port};
    return net_send(search.sock, where, q, n, err) == n;
}

bool discovery_take(const uint8_t* bytes, int size, const NetAddress& from) {
    DiscoveryReply r;
    if (!decode_discovery_reply(bytes, size, &r) || r.nonce != search.nonce) return false;
    // The listed address pairs the sender's host with the race port named in the reply, not the
    // port the reply came from.
    NetAddress server = {from.host, r.port};
    for (int i = 0; i < search.count; i++)
        if (net_address_equal(search.found[i].from, server)) {
            // A refresh replaces the stored reply and never counts against DISCOVERY_SERVERS.
            search.found[i].info = r;  // a newer answer of the same server
            return true;
        }
    if (search.count >= DISCOVERY_SERVERS) return false;
    FoundServer* f = &search.found[search.count++];
    f->from = server;
    f->info = r;
    net_address_text(server, f->address, sizeof f->address);
    return true;
}

void discovery_poll() {
    if (search.sock < 0) return;
    uint8_t buf[NET_DATAGRAM_MAX];
    NetAddress from;
    char err[NET_ERROR_TEXT];
    // At most 64 datagrams are read per call; the loop also stops at the first negative result
    // from net_receive.
    for (int i = 0; i < 64; i++) {
        int n = net_receive(search.sock, buf, sizeof buf, &from, err);
        if (n < 0) break;
        discovery_take(buf, n, from);
    }
}

void discovery_end() {
    if (search.sock >= 0) net_close(search.sock);
    search.sock = -1;
    // Old entries stay in memory, but discovery_server only returns indexes below count, so they
    // cannot be reached.
    search.count = 0;
    search.asked_count = 0;
}

bool discovery_running() { return search.sock >= 0; }
int discovery_count() { return search.count; }
const FoundServer* discovery_server(int i) { return i >= 0 && i < search.count ? &search.found[i] : nullptr; }
