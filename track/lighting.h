#pragma once
// The track's lighting values that ground shading reads: the sun direction
// and colour and the ambient light.  A track's `lighting` file replaces the
// defaults when the scenery loader reads it; without one they stay as set by
// lighting_defaults (the sun vector (1, 1, 1) is then not normalised).

struct Lighting {
    float sun_vector[3];      // towards the sun
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];  // added to ambient for models
};

extern Lighting lighting;

void lighting_defaults(Lighting* l);
