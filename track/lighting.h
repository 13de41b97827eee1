#pragma once
// The track's lighting: the sun direction and colour, the ambient light, the
// sky box and environment textures, fog, the clip planes of the projection
// and the lens flares.  A track's `lighting` file replaces the defaults when
// the scenery loader reads it; without one they stay as set by
// lighting_defaults (the sun vector (1, 1, 1) is then not normalised and no
// sky texture is loaded).
#include "core/alloc.h"

enum { FLARE_ELEMENTS = 8, SKY_FACES = 5 };

struct FlareElement {
    float factor[2];  // position factor: a 2D scale and turn about the screen centre
    float color[3];
    float size;
    int texture;
};

struct LensFlare {
    float source[3];
    bool at_infinity;     // flare_vector: a direction, not a point
    int element_count;
    FlareElement elements[FLARE_ELEMENTS];
    float visibility;     // computed by the renderer every frame
};

struct Lighting {
    float sun_vector[3];      // towards the sun
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];  // added to ambient for models
    int sky[SKY_FACES];       // north, east, south, west, up (texture ids, 0 = none)
    int sky_env;              // environment reflection texture
    float fog_color[3];
    float fog_density;        // 0 = no fog
    float near_plane, far_plane;
    int dynamic_lighting;
    QzArray<LensFlare> flares;
};

extern Lighting lighting;

// Restores the defaults (the flare list emptied).
void lighting_defaults(Lighting* l);
