#pragma once
// Race servers on the local network.  The game broadcasts a query datagram
// on the race ports it knows (the default port and those of the servers it
// played on); every race server that hears it answers the asker with its
// name, its track, its riders and whether it wants a password, and the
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

enum { DISCOVERY_PORTS = 32 };  // ports one search asks at most

// The ports a search asks: the default port first, then the port of each
// server name in turn ("host:port", or the default port without one), each
// once.  Null and empty names, and names whose port is not a number from 1
// to 65535, are passed over.  Returns how many were written (at most most).
int discovery_ports(const char* const* names, int count, int default_port, int* ports, int most);

struct FoundServer {
    NetAddress from;           // who answered
    char address[32];          // "a.b.c.d:port" for the server field
    DiscoveryReply info;
};

// Opens a broadcast socket and asks each of the ports (as discovery_ask),
// sending to `to`: the broadcast address 255.255.255.255 for every host of
// the local network, or one host.  False (with the reason in err) when the
// socket cannot be opened; the list is emptied either way.
bool discovery_begin(uint32_t to, const int* ports, int count, uint32_t nonce, char err[NET_ERROR_TEXT]);
// Sends the search's query to one more port (a port the player typed),
// unless this search asked it already or has asked DISCOVERY_PORTS ports.
// True when the query went out.
bool discovery_ask(int port, char err[NET_ERROR_TEXT]);
// Takes the answers waiting: each new server (by address) is listed once,
// at most DISCOVERY_SERVERS; answers to another query are dropped.
void discovery_poll();
void discovery_end();
bool discovery_running();
int discovery_count();
const FoundServer* discovery_server(int i);
// Takes one datagram as an answer (discovery_poll's step; tests feed it).
bool discovery_take(const uint8_t* bytes, int size, const NetAddress& from);
