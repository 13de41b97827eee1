// Stop-and-wait queue and reorder list.
#include "net/reliable.h"

#include <string.h>

// Sequences start at 0, as reliable_in_reset's expected does on the receiving side.
void reliable_out_reset(ReliableOut* q, int payload_max) {
    q->head = q->count = 0;
    q->next_sequence = 0;
    q->resend_at = 0;
    q->payload_max = payload_max;
}

bool reliable_queue(ReliableOut* q, int type, const void* payload, int size) {
    if (q->count >= RELIABLE_QUEUE_MAX || size < 0 || size > q->payload_max) return false;
    // The slot after the last queued one in the ring; head 62 with count 3 writes index 1.
    ReliableMessage* m = &q->items[(q->head + q->count) % RELIABLE_QUEUE_MAX];
    m->sequence = q->next_sequence++;
    m->type = type;
    m->size = size;
    if (size > 0) memcpy(m->payload, payload, (size_t)size);
    // A message queued into an empty queue becomes the head and is due at once.
    if (q->count == 0) q->resend_at = 0;
    q->count++;
    return true;
}

const ReliableMessage* reliable_due(ReliableOut* q, double now) {
    if (q->count == 0 || now < q->resend_at) return nullptr;
    q->resend_at = now + RELIABLE_RESEND_SECONDS;
    return &q->items[q->head];
}

bool reliable_acked(ReliableOut* q, uint32_t sequence) {
    // Only the head can be acknowledged; an ack for any other sequence, including a repeated one,
    // changes nothing.
    if (q->count == 0 || q->items[q->head].sequence != sequence) return false;
    q->head = (q->head + 1) % RELIABLE_QUEUE_MAX;
    q->count--;
    q->resend_at = 0;
    return true;
}

void reliable_in_reset(ReliableIn* r) {
    r->expected = 0;
    r->count = 0;
}

ReliableVerdict reliable_receive(ReliableIn* r, uint32_t sequence, int type, const uint8_t* payload,
                                 int size, ReliableHandler handle, void* ctx) {
    // The signed difference survives wraparound: expected 5 with sequence 3 gives -2 (old), and
    // expected 0xFFFFFFFF with sequence 1 gives 2.
    int32_t ahead = (int32_t)(sequence - r->expected);
    if (ahead < 0) return RELIABLE_OLD;
    // Old packets are answered before this check, so they are acknowledged again whatever their
    // size.
    if (size < 0 || size > SERVER_RELIABLE_PAYLOAD_MAX) return RELIABLE_REFUSED;
    if (ahead > 0) {
        if (ahead > REORDER_WINDOW) return RELIABLE_REFUSED;
        int at = 0;
        while (at < r->count && (int32_t)(r->early[at].sequence - sequence) < 0) at++;
        if (at < r->count && r->early[at].sequence == sequence) return RELIABLE_KEPT;
        if (r->count >= REORDER_MAX) return RELIABLE_REFUSED;
        memmove(&r->early[at + 1], &r->early[at], sizeof r->early[0] * (size_t)(r->count - at));
        ReliableMessage* m = &r->early[at];
        m->sequence = sequence;
        m->type = type;
        m->size = size;
        if (size > 0) memcpy(m->payload, payload, (size_t)size);
        r->count++;
        return RELIABLE_KEPT;
    }
    handle(type, payload, size, ctx);
    r->expected++;
    // Successors that came early, in order.  Each is taken off the list before
    // it is handled, so a handler may safely receive again.
    while (r->count > 0 && r->early[0].sequence == r->expected) {
        ReliableMessage m = r->early[0];
        r->count--;
        memmove(&r->early[0], &r->early[1], sizeof r->early[0] * (size_t)r->count);
        r->expected++;
        handle(m.type, m.payload, m.size, ctx);
    }
    // Anything left below the expected number is stale.
    while (r->count > 0 && (int32_t)(r->early[0].sequence - r->expected) < 0) {
        r->count--;
        memmove(&r->early[0], &r->early[1], sizeof r->early[0] * (size_t)r->count);
    }
    return RELIABLE_PROCESSED;
}
