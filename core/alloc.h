#pragma once
// The one allocator.  Every block of the program comes from here.
//
// With the environment variable QZ_CHECK_ALLOC set to a positive number (read
// on the first allocation), every live block is recorded (address, running
// sequence number, size) in a table of at most 1,048,576 entries: releasing a
// block that is not recorded is reported on standard error and the block is
// left alone; a released block is zero-filled first; qz_alloc_report() lists
// every block still live.  When the table fills up, checking stops for the
// rest of the run.
//
// Running out of memory never returns: the hook start-up installs closes audio
// and the window and shows "Out of virtual memory", then the process exits
// with status 1.
#include <stddef.h>
#include <string.h>

void* qz_malloc(size_t size);
void* qz_calloc(size_t count, size_t size);
void* qz_realloc(void* block, size_t size);
void qz_free(void* block);  // a null pointer is ignored
char* qz_strdup(const char* text);
// Writes "%p:%d\n" (address, sequence number) to standard error for every
// block still recorded; nothing unless checking is on.
void qz_alloc_report();
// Blocks currently recorded by the checker (0 when checking is off).
int qz_live_blocks();
// Called once when memory runs out, before exit(1).
void qz_set_out_of_memory_hook(void (*hook)());
[[noreturn]] void qz_out_of_memory();

// A growable array of plain records: room for 16 elements at first, doubling.
template <class T>
struct QzArray {
    T* items = nullptr;
    int count = 0;
    int capacity = 0;
};

template <class T>
T* qz_array_push(QzArray<T>* a) {
    if (a->count == a->capacity) {
        int cap = a->capacity ? a->capacity * 2 : 16;
        a->items = (T*)qz_realloc(a->items, sizeof(T) * (size_t)cap);
        a->capacity = cap;
    }
    T* slot = &a->items[a->count++];
    memset((void*)slot, 0, sizeof(T));
    return slot;
}

template <class T>
void qz_array_free(QzArray<T>* a) {
    qz_free(a->items);
    a->items = nullptr;
    a->count = a->capacity = 0;
}
