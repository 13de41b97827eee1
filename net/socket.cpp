// UDP sockets over the BSD socket calls.
#include "net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Wraps the BSD socket calls for non-blocking IPv4 UDP. Names of the form host or host:port
// resolve through getaddrinfo into a NetAddress kept in host byte order, and to_sockaddr turns
// that back into network order for binding and each sendto. Every call that can fail clears its
// err buffer first and, on failure, fills it through net_error_text. That function looks errno up
// in error_names, falls back to the decimal code, and leaves the text empty for would-block and
// interrupted calls, so a caller can tell "nothing yet" from a real error.
bool net_address_equal(const NetAddress& a, const NetAddress& b) {
    return a.host == b.host && a.port == b.port;
}

void net_address_text(const NetAddress& a, char* out, int size) {
    snprintf(out, (size_t)size, "%u.%u.%u.%u:%u", (unsigned)(a.host >> 24), (unsigned)(a.host >> 16) & 255,
             (unsigned)(a.host >> 8) & 255, (unsigned)a.host & 255, (unsigned)a.port);
}

// Pairs an errno value with the text net_error_text writes for it.
struct ErrorName {
    int code;
    const char* name;
};

// The names players know these errors by, whatever system they came from.
static const ErrorName error_names[] = {
    {EBADF, "WSAEBADF"},
    {EACCES, "WSAEACCES"},
    {EFAULT, "WSAEFAULT"},
    {EINVAL, "WSAEINVAL"},
    {EMFILE, "WSAEMFILE"},
    {EINPROGRESS, "WSAEINPROGRESS"},
    {EALREADY, "WSAEALREADY"},
    {ENOTSOCK, "WSAENOTSOCK"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ"},
    {EMSGSIZE, "WSAEMSGSIZE"},
    {EPROTOTYPE, "WSAEPROTOTYPE"},
    {ENOPROTOOPT, "WSAENOPROTOOPT"},
    {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {EADDRINUSE, "WSAEADDRINUSE"},
    {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {ENETDOWN, "WSAENETDOWN"},
    {ENETUNREACH, "WSAENETUNREACH"},
    {ENETRESET, "WSAENETRESET"},
    {ECONNABORTED, "WSAECONNABORTED"},
    {ECONNRESET, "WSAECONNRESET"},
    {ENOBUFS, "WSAENOBUFS"},
    {EISCONN, "WSAEISCONN"},
    {ENOTCONN, "WSAENOTCONN"},
    {ESHUTDOWN, "WSAESHUTDOWN"},
    {ETIMEDOUT, "WSAETIMEDOUT"},
    {ECONNREFUSED, "WSAECONNREFUSED"},
    {ELOOP, "WSAELOOP"},
    {ENAMETOOLONG, "WSAENAMETOOLONG"},
    {EHOSTDOWN, "WSAEHOSTDOWN"},
    {EHOSTUNREACH, "WSAEHOSTUNREACH"},
};

void net_error_text(int error_code, char err[NET_ERROR_TEXT]) {
    err[0] = 0;
    // On a non-blocking socket these are routine outcomes, so err stays empty and only the -1
    // return reports them.
    if (error_code == EAGAIN || error_code == EWOULDBLOCK || error_code == EINTR) return;
    // Linear search where the first match wins; a code with no entry, such as 9999, falls through
    // to the text "9999".
    for (const ErrorName& e : error_names) {
        if (e.code == error_code) {
            snprintf(err, NET_ERROR_TEXT, "%s", e.name);
            return;
        }
    }
    snprintf(err, NET_ERROR_TEXT, "%d", error_code);
}

int net_name_port(const char* name, int default_port) {
    if (!name) return 0;
    // strrchr finds the last colon, so "a:b:7000" reads port 7000.
    const char* colon = strrchr(name, ':');
    if (!colon) return default_port >= 1 && default_port <= 65535 ? default_port : 0;
    char* end = nullptr;
    // Cleared so that a stale errno is not mistaken for a strtol range error.
    errno = 0;
    long p = strtol(colon + 1, &end, 10);
    // Rejects an empty port ("host:" leaves end at colon + 1), trailing text ("host:12x" leaves
    // *end nonzero), overflow and values outside 1..65535. A trailing colon gives 0 even when
    // default_port is valid.
    if (end == colon + 1 || *end || errno || p < 1 || p > 65535) return 0;
    return (int)p;
}

bool net_resolve(const char* name, int default_port, NetAddress* out) {
    if (!name || !*name) return false;
    char host[256];
    const char* colon = strrchr(name, ':');
    size_t host_len = colon ? (size_t)(colon - name) : strlen(name);
    // An empty host (":7000") fails here, and so does one that cannot fit with its terminator in
    // 256 bytes, both before any lookup.
    if (host_len == 0 || host_len >= sizeof host) return false;
    memcpy(host, name, host_len);
    host[host_len] = 0;
    int port = net_name_port(name, default_port);
    if (port == 0) return false;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 datagram addresses is what makes the sockaddr_in cast below
    // valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    const sockaddr_in* sin = (const sockaddr_in*)found->ai_addr;
    // Only the first result is used, converted to host order to match NetAddress.
    out->host = ntohl(sin->sin_addr.s_addr);
    out->port = (uint16_t)port;
    freeaddrinfo(found);
    return true;
}

// Zeroing first clears sin_zero. A host of 0 becomes INADDR_ANY, which net_open relies on to bind
// every interface.
static sockaddr_in to_sockaddr(uint32_t host, int port) {
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(host);
    sin.sin_port = htons((uint16_t)port);
    return sin;
}

int net_open(uint32_t bind_host, int port, char err[NET_ERROR_TEXT]) {
    err[0] = 0;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        net_error_text(errno, err);
        return -1;
    }
    int flags = fcntl(s, F_GETFL, 0);
    sockaddr_in sin = to_sockaddr(bind_host, port);
    // O_NONBLOCK is added to the existing flags rather than replacing them. Any failure closes the
    // new descriptor, and the errno text is taken before close can change errno.
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0 ||
        bind(s, (const sockaddr*)&sin, sizeof sin) < 0) {
        net_error_text(errno, err);
        close(s);
        return -1;
    }
    return s;
}

// Reports the port the system picked when net_open was given port 0.
int net_local_port(int sock) {
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    if (getsockname(sock, (sockaddr*)&sin, &len) < 0) return 0;
    return ntohs(sin.sin_port);
}

int net_send(int sock, const NetAddress& to, const void* data, int size, char err[NET_ERROR_TEXT]) {
    err[0] = 0;
    sockaddr_in sin = to_sockaddr(to.host, to.port);
    // A datagram too large to send fails with EMSGSIZE rather than going out in part.
    ssize_t n = sendto(sock, data, (size_t)size, 0, (const sockaddr*)&sin, sizeof sin);
    if (n < 0) {
        net_error_text(errno, err);
        return -1;
    }
    return (int)n;
}

int net_receive(int sock, void* data, int size, NetAddress* from, char err[NET_ERROR_TEXT]) {
    err[0] = 0;
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    // recvfrom drops the part of a longer datagram that does not fit in size bytes. from is
    // written only on success.
    ssize_t n = recvfrom(sock, data, (size_t)size, 0, (sockaddr*)&sin, &len);
    if (n < 0) {
        net_error_text(errno, err);
        return -1;
    }
    from->host = ntohl(sin.sin_addr.s_addr);
    from->port = ntohs(sin.sin_port);
    return (int)n;
}

void net_close(int sock) {
    // Negative handles are skipped, so net_close(-1) after a failed net_open does nothing.
    if (sock >= 0) close(sock);
}

bool net_allow_broadcast(int sock, char err[NET_ERROR_TEXT]) {
    err[0] = 0;
    int on = 1;
    // Without SO_BROADCAST, a sendto to a broadcast address fails with EACCES.
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) return true;
    net_error_text(errno, err);
    return false;
}
