#pragma once
// The UDP socket layer: one non-blocking IPv4 datagram socket per user, host
// name resolution with an optional ":port", and error texts.  Error texts are
// the symbolic names players and server operators search for ("WSAECONNRESET",
// "WSAEMSGSIZE"), mapped from errno, or the code in decimal when it has no
// name.  Would-block and interrupted calls leave no text.
#include <stdint.h>

enum {
    NET_DEFAULT_PORT = 19800,
    NET_ERROR_TEXT = 64,       // room for any error text
    NET_DATAGRAM_MAX = 1023    // bytes read from one datagram
};

// An IPv4 address and port, both in host byte order.
struct NetAddress {
    uint32_t host;
    uint16_t port;
};

bool net_address_equal(const NetAddress& a, const NetAddress& b);
// "a.b.c.d:port" into out (at least 24 bytes).
void net_address_text(const NetAddress& a, char* out, int size);

// The port of "host" or "host:port": the number after the last ":" when it
// is a whole number from 1 to 65535, default_port without a ":"; 0 when
// the port is not such a number (or without one, default_port is not).
int net_name_port(const char* name, int default_port);
// Resolves "host" or "host:port" (port 1..65535; default_port without one).
// False when the name does not resolve or the port is not a number in range.
bool net_resolve(const char* name, int default_port, NetAddress* out);

// Opens a non-blocking UDP socket.  port 0 binds any free port; bind_host 0
// binds every interface (INADDR_ANY), else that address.  Returns the socket
// or -1 with the error text in err.
int net_open(uint32_t bind_host, int port, char err[NET_ERROR_TEXT]);
// The port the socket is bound to, 0 on failure.
int net_local_port(int sock);
// Sends one datagram.  Returns the bytes sent, or -1 with the error text in
// err (empty when the call would block).
int net_send(int sock, const NetAddress& to, const void* data, int size, char err[NET_ERROR_TEXT]);
// Receives one datagram of at most `size` bytes.  Returns its length (longer
// datagrams are cut at `size`), or -1 when nothing is waiting (err empty) or
// on an error (err holds its text).
int net_receive(int sock, void* data, int size, NetAddress* from, char err[NET_ERROR_TEXT]);
void net_close(int sock);
// Lets the socket send to the broadcast address (the search for servers on
// the local network).  False with the error text in err.
bool net_allow_broadcast(int sock, char err[NET_ERROR_TEXT]);

// The text for an errno value: its symbolic name, or the number in decimal;
// "" for would-block and interrupted calls.
void net_error_text(int error_code, char err[NET_ERROR_TEXT]);
