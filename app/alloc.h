#pragma once
// The one allocator.  Every block of the program comes from here; with the
// environment variable QZ_CHECK_ALLOC set, every block carries guard words that
// are checked on free and by qz_check_heap().  Running out of memory never
// returns: it closes audio and the window, shows "Out of virtual memory" and
// exits with status 1.
#include <stddef.h>
#include <string.h>

void* qz_malloc(size_t size);
void* qz_calloc(size_t count, size_t size);
void* qz_realloc(void* block, size_t size);
void qz_free(void* block);
char* qz_strdup(const char* text);
// Checks every live block's guards (a no-op unless QZ_CHECK_ALLOC is set);
// returns the number of damaged blocks found and logs each.
int qz_check_heap();
// Called once when memory runs out, before the message box and exit(1); start-up
// installs the hook that closes audio and the window.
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
