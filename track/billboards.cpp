/*
 * Keeps the global billboard list: add_billboard appends a white, visible, aspect-1 entry and
 * returns its index, create_billboard fills one in from a position and a texture name that may
 * carry a tint prefix, and free_billboards empties the list.
 */
#include "track/billboards.h"

#include <stdio.h>
#include <string.h>

#include "files/images/texture.h"
#include "track/terrain.h"

QzArray<Billboard> billboards;

int add_billboard() {
    Billboard* b = qz_array_push(&billboards);
    b->aspect = 1.0f;
    b->color[0] = b->color[1] = b->color[2] = b->color[3] = 255;
    b->visible = true;
    return billboards.count - 1;
}

int first_file_billboard;

void free_billboards() {
    qz_array_free(&billboards);
    first_file_billboard = 0;
}

int create_billboard(float x, float height, float z, float size, float aspect, const char* text) {
    int i = add_billboard();
    Billboard* b = &billboards.items[i];
    unsigned r, g, bl;
    // "#rrggbb#name" tints the picture.
    if (strlen(text) > 7 && text[0] == '#' && text[7] == '#' && strspn(text + 1, "0123456789abcdefABCDEF") >= 6 &&
        sscanf(text + 1, "%2x%2x%2x", &r, &g, &bl) == 3) {
        b->color[0] = (uint8_t)r;
        b->color[1] = (uint8_t)g;
        b->color[2] = (uint8_t)bl;
        // Skips the eight prefix characters: "#ff8000#flag" tints 255, 128, 0 and loads "flag".
        text += 8;
    }
    b->texture = texture_load(text);
    b->x = x;
    b->z = z;
    b->height = height;
    b->y = height_at(x, z) + height;
    b->size = size;
    b->aspect = aspect;
    return i;
}
