#include "files/images/texture.h"

#include <string.h>

#include "app/alloc.h"

// Names in id order: id k is names.items[k - 1].  Lookups are linear; a track
// registers a few hundred names at load time and nothing asks per frame.
static QzArray<char*> names;

int texture_load(const char* name) {
    if (!name || !name[0]) return 0;
    for (int i = 0; i < names.count; i++)
        if (strcmp(names.items[i], name) == 0) return i + 1;
    *qz_array_push(&names) = qz_strdup(name);
    return names.count;
}

const char* texture_name(int id) {
    if (id < 1 || id > names.count) return nullptr;
    return names.items[id - 1];
}

unsigned long texture_memory_used() {
    return 0;
}

void texture_shutdown() {
    for (int i = 0; i < names.count; i++) qz_free(names.items[i]);
    qz_array_free(&names);
}
