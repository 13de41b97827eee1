#include "track/shapes.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "platform/log.h"

static QzArray<BikeShape*> shape_cache;

// Shapes are kept in floats: a number beyond their range is as bad as "inf".
static bool parse_number(const char** text, double* out) {
    char* end;
    double v = strtod(*text, &end);
    if (end == *text || !isfinite((float)v)) return false;
    *text = end;
    *out = v;
    return true;
}

bool parse_bike_shape(const char* text, BikeShape* out) {
    memset(out, 0, sizeof *out);
    if (!text) return false;
    char* end;
    long n = strtol(text, &end, 10);
    if (end == text || n < 0) return false;
    text = end;
    // Spheres are collected as they parse, so a count larger than the file
    // never allocates more than the file holds.
    QzArray<ShapeSphere> spheres;
    for (long i = 0; i < n; i++) {
        double v[7];
        for (int k = 0; k < 7; k++) {
            if (!parse_number(&text, &v[k])) {
                qz_array_free(&spheres);
                return false;
            }
        }
        // A sphere of negative radius has no inside to touch with.
        if (v[3] < 0) {
            qz_array_free(&spheres);
            return false;
        }
        ShapeSphere* s = qz_array_push(&spheres);
        for (int k = 0; k < 3; k++) s->centre[k] = (float)v[k];
        s->radius = (float)v[3];
        s->friction = (float)v[4];
        s->stiffness = (float)v[5];
        s->damping = (float)v[6];
        float d = sqrtf(s->centre[0] * s->centre[0] + s->centre[1] * s->centre[1] +
                        s->centre[2] * s->centre[2]) + s->radius;
        if (d > out->bound) out->bound = d;
    }
    out->count = spheres.count;
    out->spheres = spheres.items;
    return true;
}

const BikeShape* load_bike_shape(const char* name) {
    if (!name || !*name) return nullptr;
    for (int i = 0; i < shape_cache.count; i++) {
        BikeShape* s = shape_cache.items[i];
        if (!strcmp(s->name, name)) return s->count > 0 ? s : nullptr;
    }
    // Failures are cached too, so a missing file is looked for once per run.
    BikeShape* shape = (BikeShape*)qz_calloc(1, sizeof(BikeShape));
    char* text = file_to_string(name);
    if (!text) {
        kapl_log("Warning: Can't load %.900s\n", name);
    } else {
        if (!parse_bike_shape(text, shape)) {
            kapl_log("Warning: Bad shape file %.900s\n", name);
            memset(shape, 0, sizeof *shape);
        }
        qz_free(text);
    }
    snprintf(shape->name, sizeof shape->name, "%s", name);
    *qz_array_push(&shape_cache) = shape;
    return shape->count > 0 ? shape : nullptr;
}

void free_bike_shape_cache() {
    for (int i = 0; i < shape_cache.count; i++) {
        qz_free(shape_cache.items[i]->spheres);
        qz_free(shape_cache.items[i]);
    }
    qz_array_free(&shape_cache);
}
