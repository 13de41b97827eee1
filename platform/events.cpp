/*
 * Keeps a fixed ring of input events behind its mutex: pushes fill the slot after the newest
 * event, takes remove the oldest one, and kapl_adjust_stamp turns device millisecond stamps into
 * clock times that never lie after now.
 */
#include "platform/events.h"

void kapl_queue_init(KaplEventQueue* q) {
    pthread_mutex_init(&q->lock, nullptr);
    q->head = 0;
    q->count = 0;
    q->dropped = 0;
}

void kapl_queue_destroy(KaplEventQueue* q) { pthread_mutex_destroy(&q->lock); }

bool kapl_queue_push(KaplEventQueue* q, int code, bool pressed, KaplTime time) {
    pthread_mutex_lock(&q->lock);
    bool ok = q->count < KAPL_EVENT_QUEUE_SIZE;
    if (ok) {
        // The ring's next free slot: with head 250 and count 10 it is (250 + 10) % 256 = 4.
        KaplEvent* e = &q->items[(q->head + q->count) % KAPL_EVENT_QUEUE_SIZE];
        // Clearing the top bit keeps every stored code non-negative.
        e->code = code & 0x7FFFFFFF;
        e->pressed = pressed;
        e->time = time;
        q->count++;
    } else {
        q->dropped++;
    }
    pthread_mutex_unlock(&q->lock);
    return ok;
}

static bool time_after(KaplTime a, KaplTime b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.microseconds > b.microseconds;
}

// Takes the head event, if any and if allowed by the limit.
static bool take(KaplEventQueue* q, const KaplTime* limit, KaplEvent* out) {
    pthread_mutex_lock(&q->lock);
    // With a limit, a head event stamped later than it stays queued, and so does every event
    // behind it.
    bool ok = q->count > 0 && !(limit && time_after(q->items[q->head].time, *limit));
    if (ok) {
        *out = q->items[q->head];
        q->head = (q->head + 1) % KAPL_EVENT_QUEUE_SIZE;
        q->count--;
    }
    pthread_mutex_unlock(&q->lock);
    return ok;
}

bool kapl_queue_pop(KaplEventQueue* q, KaplEvent* out) { return take(q, nullptr, out); }

bool kapl_queue_pop_before(KaplEventQueue* q, KaplTime limit, KaplEvent* out) { return take(q, &limit, out); }

int kapl_queue_count(KaplEventQueue* q) {
    pthread_mutex_lock(&q->lock);
    int n = q->count;
    pthread_mutex_unlock(&q->lock);
    return n;
}

KaplTime kapl_adjust_stamp(int* adjustment_ms, long long stamp_ms, KaplTime now) {
    long long now_ms = (long long)now.seconds * 1000 + now.microseconds / 1000;
    // Example: adjustment 0, stamp 5000 and now 4000 give t = 5000, so the adjustment becomes 1000
    // and the event gets now; a later stamp of 5010 then maps to 4010.
    long long t = stamp_ms - *adjustment_ms;
    if (t > now_ms) {
        *adjustment_ms += (int)(t - now_ms);
        return now;
    }
    if (t < 0) t = 0;
    KaplTime r;
    r.seconds = (int)(t / 1000);
    r.microseconds = (int)(t % 1000) * 1000;
    return r;
}
