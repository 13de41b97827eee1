#pragma once
// Race servers on the local network.  The game broadcasts a query datagram
// on the race port; every race server that hears it answers the asker with
// its name, its track, its riders and whether it wants a password, and the
// Multiplayer menu lists the answers.
//
//   query  "KVXQ", u32 nonce                                  (8 bytes)
//   reply  "KVXR", u32 nonce, u16 port, u8 riders, u8 most riders,
//          u8 flags (1 = password), u8 n, n bytes of name,
//          u8 m, m bytes of track folder                      (little-endian)
// Names hold at most 63 bytes and no control characters; a reply whose
// riders exceed its limit or whose lengths do not fill the datagram exactly
// is refused.
#include <stdint.h>

#include "net/socket.h"

enum {
    DISCOVERY_TEXT = 63,
    DISCOVERY_QUERY_SIZE = 8,
    DISCOVERY_REPLY_MAX = 4 + 4 + 2 + 3 + 1 + DISCOVERY_TEXT + 1 + DISCOVERY_TEXT,
    DISCOVERY_SERVERS = 16,    // servers listed at most
    DISCOVERY_RIDERS = 160
};

struct DiscoveryReply {
    uint32_t nonce;
    uint16_t port;             // the race port
    int riders, max_riders;
    bool password;
    char name[DISCOVERY_TEXT + 1];
    char track[DISCOVERY_TEXT + 1];
};

// Encoders return the bytes written, 0 when out is too small.  A reply's
// texts are cut to 63 bytes and control characters become blanks.
int encode_discovery_query(uint32_t nonce, uint8_t* out, int size);
bool decode_discovery_query(const uint8_t* in, int size, uint32_t* nonce);
int encode_discovery_reply(const DiscoveryReply& r, uint8_t* out, int size);
bool decode_discovery_reply(const uint8_t* in, int size, DiscoveryReply* out);

// --- the game's side: one search at a time ---------------------------------

struct FoundServer {
    NetAddress from;           // who answered
    char address[32];          // "a.b.c.d:port" for the server field
    DiscoveryReply info;
};

// Opens a broadcast socket and sends the query to every host on `port`.
// False (with the reason in the log line the caller writes) when the socket
// cannot be opened; the list is emptied either way.
bool discovery_begin(int port, uint32_t nonce, char err[NET_ERROR_TEXT]);
// Takes the answers waiting: each new server (by address) is listed once,
// at most DISCOVERY_SERVERS; answers to another query are dropped.
void discovery_poll();
void discovery_end();
bool discovery_running();
int discovery_count();
const FoundServer* discovery_server(int i);
// Takes one datagram as an answer (discovery_poll's step; tests feed it).
bool discovery_take(const uint8_t* bytes, int size, const NetAddress& from);
