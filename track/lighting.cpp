/*
 * Holds the global lighting and its defaults, and resets a Lighting to them while releasing its
 * flare list, so that a reload starts clean.
 */
#include "track/lighting.h"

#include <string.h>

static void set3(float v[3], float a, float b, float c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
}

void lighting_defaults(Lighting* l) {
    // The list is copied out before the memset, which would otherwise zero its pointer and leave
    // the storage unfreed.
    QzArray<LensFlare> flares = l->flares;
    qz_array_free(&flares);
    memset(l, 0, sizeof *l);
    set3(l->sun_vector, 1, 1, 1);
    set3(l->sun_color, 1, 1, 1);
    set3(l->ambient, 0.5f, 0.5f, 0.5f);
    set3(l->global_ambient, 0.2f, 0.2f, 0.2f);
    l->near_plane = 0.25f;
    l->far_plane = 5000;
}

Lighting lighting = {{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}, {0, 0, 0, 0, 0}, 0, {0, 0, 0},
                     0, 0.25f, 5000, 0, {}};
