/*
 * Wraps malloc, realloc and free so that failure always ends in qz_out_of_memory and, when the
 * checker is on, keeps an oldest-first table of live blocks. Allocation appends a record with a
 * running sequence number. Realloc and free search the table from the newest end, drop the record
 * by shifting the later ones down, and refuse blocks they cannot find. The first call to
 * checking() decides once whether checking is on; it can only be switched off after that.
 */
#include "core/alloc.h"

#include <stdio.h>
#include <stdlib.h>

static void (*oom_hook)();

void qz_set_out_of_memory_hook(void (*hook)()) { oom_hook = hook; }

[[noreturn]] void qz_out_of_memory() {
    static bool inside;  // the hook itself may run out of memory
    if (!inside && oom_hook) {
        inside = true;
        oom_hook();
    } else {
        fprintf(stderr, "Error: Out of virtual memory\n");
    }
    exit(1);
}

// --- the checker ---------------------------------------------------------------

struct AllocRecord {
    void* address;
    int sequence;
    size_t size;
};

enum { CHECK_TABLE_MAX = 1048576 };

static int check_state = -1;  // -1 until QZ_CHECK_ALLOC is read, then 0 or 1
static AllocRecord* records;  // oldest first
static int record_count;
static int next_sequence;

static bool checking() {
    if (check_state < 0) {
        const char* v = getenv("QZ_CHECK_ALLOC");
        check_state = v && atoi(v) > 0 ? 1 : 0;
    }
    return check_state == 1;
}

static void stop_checking() {
    fprintf(stderr, "Too many allocations to check!\n");
    check_state = 0;
    free(records);
    records = nullptr;
    record_count = 0;
}

static void record_block(void* p, size_t size) {
    if (!records) {
        // The whole table of 1,048,576 records is allocated on the first recorded block and freed
        // only when checking stops.
        records = (AllocRecord*)malloc(sizeof(AllocRecord) * CHECK_TABLE_MAX);
        if (!records) qz_out_of_memory();
    }
    // A full table does not record the new block; it ends checking for the rest of the run, so
    // later frees go straight to free.
    if (record_count == CHECK_TABLE_MAX) {
        stop_checking();
        return;
    }
    AllocRecord& r = records[record_count++];
    r.address = p;
    r.sequence = next_sequence++;
    r.size = size;
}

// Index of the record of p, searched from the newest; -1 when none.
static int find_record(void* p) {
    for (int i = record_count - 1; i >= 0; i--)
        if (records[i].address == p) return i;
    return -1;
}

static void drop_record(int i) {
    memmove(&records[i], &records[i + 1], sizeof(AllocRecord) * (size_t)(record_count - i - 1));
    record_count--;
}

// --- the allocator -------------------------------------------------------------

void* qz_malloc(size_t size) {
    // A zero-size request still gets a one-byte block, so the result is never null, while the
    // record keeps the asked size 0.
    void* p = malloc(size ? size : 1);
    if (!p) qz_out_of_memory();
    if (checking()) record_block(p, size);
    return p;
}

void* qz_calloc(size_t count, size_t size) {
    // Rejects a product that would wrap around size_t before multiplying, for example count 2^62
    // with size 8 on a 64-bit build.
    if (size && count > (size_t)-1 / size) qz_out_of_memory();
    void* p = qz_malloc(count * size);
    memset(p, 0, count * size);
    return p;
}

void* qz_realloc(void* block, size_t size) {
    if (!block) return qz_malloc(size);
    if (checking()) {
        int i = find_record(block);
        if (i < 0) {
            // Not ours: leave it alone rather than hand it to realloc.
            fprintf(stderr, "Allocation not found for %p!\n", block);
            return qz_malloc(size);
        }
        drop_record(i);
    }
    void* p = realloc(block, size ? size : 1);
    if (!p) qz_out_of_memory();
    if (checking()) record_block(p, size);
    return p;
}

void qz_free(void* block) {
    if (!block) return;
    if (checking()) {
        int i = find_record(block);
        if (i < 0) {
            fprintf(stderr, "Allocation not found for %p!\n", block);
            return;
        }
        // The zero fill uses the recorded size, so a block asked for with size 0 is not cleared at
        // all.
        memset(block, 0, records[i].size);
        drop_record(i);
    }
    free(block);
}

char* qz_strdup(const char* text) {
    size_t n = strlen(text) + 1;
    char* p = (char*)qz_malloc(n);
    memcpy(p, text, n);
    return p;
}

void qz_alloc_report() {
    if (!checking()) return;
    for (int i = 0; i < record_count; i++) fprintf(stderr, "%p:%d\n", records[i].address, records[i].sequence);
}

int qz_live_blocks() { return checking() ? record_count : 0; }
