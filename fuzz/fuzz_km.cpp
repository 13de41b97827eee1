// libFuzzer harness for the ".km" model reader: versions, mesh headers,
// vertex and bone-weight lists, triangle indices, tangents and the
// texture-scale measure, without a GPU.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/alloc.h"
#include "gfx/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    char* text = (char*)qz_malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    Model* m = km_parse(text, "fuzz.km");
    if (m) {
        for (const Mesh* s = m->meshes; s; s = s->next)
            for (int t = 0; t < s->triangle_count * 3; t++)
                if (s->indices[t] >= (uint32_t)s->vertex_count) __builtin_trap();
        model_free(m);
    }
    qz_free(text);
    return 0;
}
