#include "track/billboards.h"

QzArray<Billboard> billboards;

int add_billboard() {
    Billboard* b = qz_array_push(&billboards);
    b->aspect = 1.0f;
    b->color[0] = b->color[1] = b->color[2] = b->color[3] = 255;
    b->visible = true;
    return billboards.count - 1;
}

void free_billboards() {
    qz_array_free(&billboards);
}
