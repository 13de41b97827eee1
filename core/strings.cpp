/*
 * Keeps one heap copy of each distinct text in an open-addressing table whose size is a power of
 * two: 256 at first, doubling whenever an insert would make it more than half full. intern_text
 * probes linearly from the text's hash and returns either the stored copy or a new one.
 * free_string_pool frees every copy and the table, so every pointer handed out before it is then
 * invalid.
 */
#include "core/strings.h"

#include <stdint.h>
#include <string.h>

#include "core/alloc.h"

// Open addressing over interned copies.

static char** pool_slots;
static int pool_capacity, pool_used;

// Mixes in each byte with an xor and then a multiply; callers keep the low bits as the index,
// which works because the capacity is a power of two.
static uint32_t text_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

static void pool_grow() {
    int old_capacity = pool_capacity;
    char** old = pool_slots;
    pool_capacity = old_capacity ? old_capacity * 2 : 256;
    pool_slots = (char**)qz_calloc((size_t)pool_capacity, sizeof(char*));
    for (int i = 0; i < old_capacity; i++) {
        if (!old[i]) continue;
        uint32_t j = text_hash(old[i]) & (uint32_t)(pool_capacity - 1);
        while (pool_slots[j]) j = (j + 1) & (uint32_t)(pool_capacity - 1);
        pool_slots[j] = old[i];
    }
    qz_free(old);
}

const char* intern_text(const char* text) {
    if (!text) return nullptr;
    // Grows before probing so the table stays at most half full, which guarantees that each probe
    // loop reaches an empty slot.
    if ((pool_used + 1) * 2 > pool_capacity) pool_grow();
    uint32_t j = text_hash(text) & (uint32_t)(pool_capacity - 1);
    while (pool_slots[j]) {
        if (!strcmp(pool_slots[j], text)) return pool_slots[j];
        j = (j + 1) & (uint32_t)(pool_capacity - 1);
    }
    pool_slots[j] = qz_strdup(text);
    pool_used++;
    return pool_slots[j];
}

void free_string_pool() {
    for (int i = 0; i < pool_capacity; i++) qz_free(pool_slots[i]);
    qz_free(pool_slots);
    pool_slots = nullptr;
    pool_capacity = pool_used = 0;
}
