// The client's receive pass: datagrams as a server (or anyone) might send
// them, handled in whatever connection state the first byte picks, with a
// game that takes the client's events after every datagram as the session
// does, and aborts on one no game could take.
// Input: state byte (bits 0-2 the state, bit 3 a race slot, bit 4 track
// loads fail), then datagrams as a 16-bit little-endian length and the
// bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/messages.h"
#include "net/client.h"

static NetLocal local;
static char loaded[TRACK_NAME_TEXT];
static bool loads_fail;

static void check_slot(int slot, int limit) {
    if (slot < 0 || slot > limit) abort();
}

static void check_bytes(const NetEvent& e, int limit) {
    if (!e.bytes || e.size < 0 || e.size > limit || e.bytes[e.size] != 0) abort();
}

static void take_events() {
    NetEvent e;
    while (net_take_event(&e)) {
        switch (e.kind) {
        case NET_EV_SERVER_TIC: local.tic = e.tic; break;
        case NET_EV_LOAD_TRACK:
            check_bytes(e, TRACK_NAME_TEXT - 1);
            if (!loads_fail) snprintf(loaded, sizeof loaded, "%s", (const char*)e.bytes);
            break;
        case NET_EV_RIDER:
            check_slot(e.slot, RIDER_SLOTS - 1);
            if (e.rider != &net.riders[e.slot] || !net.rider_present[e.slot]) abort();
            break;
        case NET_EV_START_RACE:
            check_slot(e.slot, SPECTATOR_SLOT);
            if (!e.rider) abort();
            break;
        case NET_EV_STATE:
            check_slot(e.slot, RIDER_SLOTS - 1);
            if (e.size != RECORD_BYTES || e.slot == net.race_slot) abort();
            break;
        case NET_EV_LAP:
            check_slot(e.slot, RIDER_SLOTS - 1);
            if (e.lap_index < 0 || e.slot == net.race_slot) abort();
            break;
        case NET_EV_SCRIPT_MESSAGE: check_bytes(e, SERVER_RELIABLE_PAYLOAD_MAX); break;
        case NET_EV_DEMO_CHUNK:
            check_bytes(e, SERVER_RELIABLE_PAYLOAD_MAX);
            if (e.chunk_type != 2 && e.chunk_type != 3 && e.chunk_type != 5 && e.chunk_type != 6) abort();
            break;
        case NET_EV_KNOCKOUT:
            for (int v : e.knockout) check_slot(v, 460800);
            break;
        case NET_EV_LAPS_DONE: case NET_EV_OFF_COURSE: case NET_EV_NO_ARCADE: case NET_EV_CLOSED: break;
        default: abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    static const char* const installed[] = {"flatland"};
    if (!ready) {
        local.tracks = installed;
        local.track_count = 1;
        local.track = loaded;
        for (bool& takes : local.takes_states) takes = true;
        // The log is chosen by its first line: make sure that is ours.
        show_message_text("fuzz_net_client");
        ready = true;
    }
    if (size < 1) return 0;
    static const int states[] = {NET_CONTACTING, NET_ACCEPTED, NET_TRACK_KNOWN, NET_RIDERS,
                                 NET_LINED_UP,   NET_RACING,   NET_RESTARTING,  NET_LEAVING};
    net_close();
    take_events();
    loaded[0] = 0;
    loads_fail = data[0] >> 4 & 1;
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
        if (!(len > 0 && data[at] == PK_REDIRECT)) {
            net_handle_datagram(&local, data + at, (int)len);
            take_events();
        }
        at += len;
    }
    net_close();
    take_events();
    return 0;
}
