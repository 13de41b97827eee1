/*
 * Routes every allocation through one set of wrappers that either pass straight to the C heap or,
 * when QZ_CHECK_ALLOC is present in the environment, wrap each block in a CheckedHeader and a
 * trailing guard word and link it into live_blocks. The mode is read on the first call and then
 * stays fixed, so a block is freed by the same path that made it. Every failed allocation ends in
 * qz_out_of_memory, so callers never receive null.
 */
#include "app/alloc.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/log.h"

static void (*oom_hook)();

void qz_set_out_of_memory_hook(void (*hook)()) { oom_hook = hook; }

[[noreturn]] void qz_out_of_memory() {
    // The hook runs at most once: if it runs out of memory itself and re-enters here, the second
    // entry skips it and goes straight to the message and exit.
    static bool inside;
    if (!inside) {
        inside = true;
        if (oom_hook) oom_hook();
    }
    kapl_log("Out of virtual memory\n");
    fprintf(stderr, "Error: Out of virtual memory\n");
    exit(1);
}

// Checked mode keeps a header (size, guard, list links) before each block and
// a guard after it.
static const uint32_t kHeadGuard = 0x51A110C8u;
static const uint32_t kTailGuard = 0xC8A1105Au;

struct CheckedHeader {
    CheckedHeader* prev;
    CheckedHeader* next;
    size_t size;
    uint32_t pad;
    uint32_t guard;
};

static int check_mode = -1;  // -1 until QZ_CHECK_ALLOC has been read
static CheckedHeader* live_blocks;

static bool checking() {
    if (check_mode < 0) check_mode = getenv("QZ_CHECK_ALLOC") ? 1 : 0;
    return check_mode == 1;
}

static bool block_ok(CheckedHeader* h) {
    if (h->guard != kHeadGuard) return false;
    uint32_t tail;
    // The tail word sits right after the caller's bytes, at any alignment, so it is read with
    // memcpy rather than through a uint32_t pointer.
    memcpy(&tail, (char*)(h + 1) + h->size, sizeof tail);
    return tail == kTailGuard;
}

static void* checked_alloc(size_t size) {
    // Layout is the header, then size caller bytes, then a 4-byte tail guard; the caller gets the
    // address just past the header, and the block joins the head of live_blocks.
    CheckedHeader* h = (CheckedHeader*)malloc(sizeof(CheckedHeader) + size + sizeof(uint32_t));
    if (!h) return nullptr;
    h->size = size;
    h->guard = kHeadGuard;
    h->pad = 0;
    memcpy((char*)(h + 1) + size, &kTailGuard, sizeof kTailGuard);
    h->prev = nullptr;
    h->next = live_blocks;
    if (live_blocks) live_blocks->prev = h;
    live_blocks = h;
    return h + 1;
}

static void checked_free(void* block) {
    CheckedHeader* h = (CheckedHeader*)block - 1;
    if (!block_ok(h)) {
        kapl_log("Heap block %p of %zu bytes damaged\n", block, h->size);
        abort();
    }
    if (h->prev) h->prev->next = h->next;
    else live_blocks = h->next;
    if (h->next) h->next->prev = h->prev;
    h->guard = 0;
    free(h);
}

void* qz_malloc(size_t size) {
    // Plain mode asks for at least one byte, so a zero-size request is not taken for a failure.
    void* p = checking() ? checked_alloc(size) : malloc(size ? size : 1);
    if (!p) qz_out_of_memory();
    return p;
}

void* qz_calloc(size_t count, size_t size) {
    // Rejects a product that would wrap: with size 16, any count above SIZE_MAX / 16 ends in out
    // of memory rather than a short block.
    if (size && count > (size_t)-1 / size) qz_out_of_memory();
    void* p = qz_malloc(count * size);
    memset(p, 0, count * size);
    return p;
}

void* qz_realloc(void* block, size_t size) {
    if (!block) return qz_malloc(size);
    if (!checking()) {
        void* p = realloc(block, size ? size : 1);
        if (!p) qz_out_of_memory();
        return p;
    }
    // In checked mode the block always moves: a new block, a copy of the smaller of the two sizes,
    // then checked_free, which also checks the old block's guards.
    CheckedHeader* h = (CheckedHeader*)block - 1;
    void* p = qz_malloc(size);
    memcpy(p, block, h->size < size ? h->size : size);
    checked_free(block);
    return p;
}

void qz_free(void* block) {
    if (!block) return;
    if (checking()) checked_free(block);
    else free(block);
}

char* qz_strdup(const char* text) {
    size_t n = strlen(text) + 1;
    char* p = (char*)qz_malloc(n);
    memcpy(p, text, n);
    return p;
}

int qz_check_heap() {
    if (!checking()) return 0;
    int bad = 0;
    for (CheckedHeader* h = live_blocks; h; h = h->next) {
        if (!block_ok(h)) {
            kapl_log("Heap block %p of %zu bytes damaged\n", (void*)(h + 1), h->size);
            bad++;
        }
    }
    return bad;
}
