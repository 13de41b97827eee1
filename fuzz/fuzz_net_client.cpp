// The client's receive pass: datagrams as a server (or anyone) might send
// them, handled in whatever connection state the first byte picks.
// Input: state byte, then datagrams as a 16-bit little-endian length and the
// bytes.
#include <string.h>

#include "core/messages.h"
#include "net/client.h"

static int fuzz_tic;
static bool takes(int) { return true; }
static bool yes(const char*) { return true; }
static bool digest(uint8_t out[20]) {
    memset(out, 0, 20);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        NetGame g;
        memset(&g, 0, sizeof g);
        g.current_tic = [] { return fuzz_tic; };
        g.set_current_tic = [](int t) { fuzz_tic = t; };
        g.have_track = yes;
        g.load_track = yes;
        g.track_digest = digest;
        g.takes_states = takes;
        net_set_game(&g);
        // The log is chosen by its first line: make sure that is ours.
        show_message_text("fuzz_net_client");
        ready = true;
    }
    if (size < 1) return 0;
    static const int states[] = {NET_CONTACTING, NET_ACCEPTED, NET_TRACK_KNOWN, NET_RIDERS,
                                 NET_LINED_UP,   NET_RACING,   NET_RESTARTING,  NET_LEAVING};
    net_close();
    net.state = states[data[0] % 8];
    if (net.state != NET_CONTACTING) {
        net.slot = 3;
        net.client_id = 77;
        net.session = 1;
    }
    net.race_slot = data[0] >> 3 & 1 ? 4 : SPECTATOR_SLOT;
    size_t at = 1;
    while (at + 2 <= size) {
        size_t len = data[at] | data[at + 1] << 8;
        at += 2;
        if (len > size - at) len = size - at;
        if (len > NET_DATAGRAM_MAX) len = NET_DATAGRAM_MAX;
        // A redirect would resolve a host name: not in a fuzzer.
        if (!(len > 0 && data[at] == PK_REDIRECT)) net_handle_datagram(data + at, (int)len);
        at += len;
    }
    net_close();
    return 0;
}
