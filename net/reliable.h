#pragma once
// The reliable channel inside the race-server socket: stop-and-wait.  The
// sender keeps a bounded queue and sends only its head, again every 0.5 s
// until that sequence number is acknowledged.  The receiver processes the
// sequence number it expects, keeps a bounded, sorted reorder list of ones
// that came early, and drops older ones (they were processed already).
//
// An early packet is only acknowledged when the reorder list kept it: an
// acknowledged packet the list could not keep would be lost for good and the
// channel would stall waiting for it.
#include <stdint.h>

#include "net/packets.h"

enum {
    RELIABLE_QUEUE_MAX = 64,    // messages waiting to be sent, per channel
    REORDER_MAX = 32,           // early packets kept by a receiver
    REORDER_WINDOW = 1024       // how far ahead an early packet may be
};
static const double RELIABLE_RESEND_SECONDS = 0.5;

struct ReliableMessage {
    uint32_t sequence;
    int type;
    int size;
    uint8_t payload[SERVER_RELIABLE_PAYLOAD_MAX];
};

struct ReliableOut {
    ReliableMessage items[RELIABLE_QUEUE_MAX];
    int head, count;
    uint32_t next_sequence;
    double resend_at;           // of the head; 0 = send at the next chance
    int payload_max;            // 466 from a client, 1017 from a server
};

struct ReliableIn {
    uint32_t expected;
    ReliableMessage early[REORDER_MAX];  // sorted by sequence, no duplicates
    int count;
};

void reliable_out_reset(ReliableOut* q, int payload_max);
// Appends a message; false when the queue is full or the payload too long.
bool reliable_queue(ReliableOut* q, int type, const void* payload, int size);
// The head when it is due at `now` (its next resend is then set 0.5 s on);
// nullptr when the queue is empty or the head is not due.
const ReliableMessage* reliable_due(ReliableOut* q, double now);
// Removes the head when it carries `sequence`; the next head is due at once.
bool reliable_acked(ReliableOut* q, uint32_t sequence);

void reliable_in_reset(ReliableIn* r);

enum ReliableVerdict {
    RELIABLE_PROCESSED,   // it was the expected one (successors followed): acknowledge
    RELIABLE_KEPT,        // early, kept in the reorder list: acknowledge
    RELIABLE_OLD,         // processed before: acknowledge again, do nothing
    RELIABLE_REFUSED      // early but the list cannot keep it: do not acknowledge
};
typedef void (*ReliableHandler)(int type, const uint8_t* payload, int size, void* ctx);
// Takes one received reliable packet; `handle` sees every message in order.
ReliableVerdict reliable_receive(ReliableIn* r, uint32_t sequence, int type, const uint8_t* payload,
                                 int size, ReliableHandler handle, void* ctx);
