#pragma once
// The time-stamped input event queue: at most 256 events in arrival order;
// events that arrive while it is full are dropped.  The window side appends,
// the game thread takes; every operation takes the queue's own lock.
#include <pthread.h>

#include "platform/clock.h"

enum { KAPL_EVENT_QUEUE_SIZE = 256 };

struct KaplEvent {
    int code;          // control code (platform/keys.h)
    bool pressed;      // false for a release
    KaplTime time;     // when the system delivered the input
};

struct KaplEventQueue {
    pthread_mutex_t lock;
    KaplEvent items[KAPL_EVENT_QUEUE_SIZE];
    int head;          // index of the oldest event
    int count;
    int dropped;       // events lost to a full queue
};

void kapl_queue_init(KaplEventQueue* q);
void kapl_queue_destroy(KaplEventQueue* q);
// Appends; returns false (and counts a drop) when the queue is full.
bool kapl_queue_push(KaplEventQueue* q, int code, bool pressed, KaplTime time);
// Takes the oldest event; false when empty.
bool kapl_queue_pop(KaplEventQueue* q, KaplEvent* out);
// Takes the oldest event only when its time stamp is not later than limit.
bool kapl_queue_pop_before(KaplEventQueue* q, KaplTime limit, KaplEvent* out);
int kapl_queue_count(KaplEventQueue* q);

// Device time stamps: stamp_ms is in milliseconds of the layer clock.  The
// device's running adjustment is subtracted; a stamp that would still lie after
// now raises the adjustment so that the event gets now.
KaplTime kapl_adjust_stamp(int* adjustment_ms, long long stamp_ms, KaplTime now);
