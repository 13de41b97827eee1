// A bike collision shape (".shp") loaded by name through the shape cache.
#include "track/shapes.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_put("fuzz.shp", data, size);
    free_bike_shape_cache();
    const BikeShape* s = load_bike_shape("@fuzz.shp");
    if (s) {
        // Every number a shape hands to the contact code is a real number.
        for (int i = 0; i < s->count; i++) {
            const ShapeSphere* p = &s->spheres[i];
            const float v[7] = {p->centre[0], p->centre[1], p->centre[2], p->radius,
                                p->friction, p->stiffness, p->damping};
            for (float x : v)
                if (!isfinite(x)) abort();
        }
    }
    free_bike_shape_cache();
    return 0;
}
