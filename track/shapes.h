#pragma once
// Collision shapes: ".shp" files of spheres, loaded once per file name into
// a cache that lives for the whole run.  The bikes copy them per body; track
// statues use them as they are.
//
// A shape file is a sphere count followed by seven numbers per sphere: the
// centre (x y z) in the body's frame, radius, friction, stiffness, damping.

enum { SHAPE_NAME_CHARS = 64 };

// One sphere of a collision shape, in its body's frame.
struct ShapeSphere {
    float centre[3];
    float radius;
    float friction;
    float stiffness;
    float damping;
};

// A loaded ".shp" shape.  The cache keeps one per file name for the whole run;
// each bike holds a copy that links back to it.
struct BikeShape {
    const BikeShape* source;  // the cached shape this copy came from
    char name[SHAPE_NAME_CHARS];
    int count;                // 0: the body has no sphere contacts
    ShapeSphere* spheres;
    float bound;              // max over spheres of |centre| + radius
};

// Loads a ".shp" shape through the shape cache.  Returns the cached shape, or
// nullptr (logged) when the file is missing or malformed.
const BikeShape* load_bike_shape(const char* name);
// Parses shape text; returns false on a bad count or number.
bool parse_bike_shape(const char* text, BikeShape* out);
void free_bike_shape_cache();
