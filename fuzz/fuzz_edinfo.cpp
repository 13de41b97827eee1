// A track's `edinfo` read by the editor, then every gradient evaluated and
// painted into a small heightfield, the list written back and read again:
// whatever the text holds, the gradients stay finite and in range, each
// point has its segment type, and the writer's text reads back to the same
// lists.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "editor/heights.h"
#include "files/datafile.h"
#include "fuzz/fuzz_files.h"
#include "track/terrain.h"

static bool in_range(float v) { return isfinite(v) && fabsf(v) <= (float)EDINFO_MAX_VALUE; }

static void check(const HeightTools* t) {
    if (t->selected < -1 || t->selected >= t->gradients.count) abort();
    for (int i = 0; i < t->gradients.count; i++) {
        const Gradient& g = t->gradients.items[i];
        if (!in_range(g.start_x) || !in_range(g.start_z) || !in_range(g.end_x) || !in_range(g.end_z)) abort();
        if (g.points.count != g.types.count || g.points.count > EDINFO_MAX_POINTS) abort();
        for (int k = 0; k < g.points.count; k++) {
            if (!in_range(g.points.items[k].distance) || !in_range(g.points.items[k].height)) abort();
            if (g.types.items[k] > SEGMENT_CURVE) abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Heightfield* hf = nullptr;
    if (!hf) hf = create_flat_heightfield(3, 4.0f, 0.0f);  // 17 x 17, 64 ft
    fuzz_put("t/edinfo", data, size);
    HeightTools t;
    height_tools_init(&t);
    const int made = load_edinfo(&t, "t");
    if (made != t.gradients.count) abort();
    check(&t);

    // Each of the first gradients as the selection: its profile and the
    // gradient brushes over the ground stay finite.
    const int n = hf->size * hf->size;
    float* base = (float*)qz_malloc(sizeof(float) * (size_t)n);
    for (int i = 0; i < t.gradients.count && i < 8; i++) {
        t.selected = i;
        for (int k = 0; k < n; k++) base[k] = hf->heights[k] = 0.0f;
        for (int mode = HEIGHT_LINEAR_PAINT; mode <= HEIGHT_RADIAL_ADD; mode++) {
            const Brush b = {mode, 8.0f, 8.0f, 56.0f, 40.0f, 12.0f, 6.0f, 1.0f, SUBMODE_ASSIGN};
            apply_brush(&t, hf, base, &b);
        }
        for (int k = 0; k < n; k++)
            if (isnan(hf->heights[k])) abort();
        const Gradient* g = &t.gradients.items[i];
        const float reach = g->points.count ? g->points.items[g->points.count - 1].distance : 0.0f;
        const float along[] = {-1.0f, 0.0f, reach * 0.5f, reach, reach + 1.0f};
        for (float s : along)
            if (isnan(profile_height(g, s))) abort();
    }
    qz_free(base);

    // Written and read again (from the home folder, beside the input): the
    // same lists.
    DataFile* f = data_save_open("@u/edinfo");
    if (!f || !write_edinfo(&t, f) || !data_save_commit(f)) abort();
    HeightTools again;
    height_tools_init(&again);
    if (load_edinfo(&again, "u") != made) abort();
    check(&again);
    for (int i = 0; i < made; i++)
        if (again.gradients.items[i].points.count != t.gradients.items[i].points.count) abort();
    height_tools_free(&again);

    // The selection rebuilt from the ground, however long its line: points
    // from its start to its length, at most the list's limit of them.
    if (made > 0) {
        t.selected = 0;
        set_gradient_from_terrain(&t, hf, hf->heights);
        const Gradient& g = t.gradients.items[0];
        if (g.points.count != g.types.count || g.points.count < 1 || g.points.count > EDINFO_MAX_POINTS) abort();
        const float length = gradient_length(&g);
        for (int k = 0; k < g.points.count; k++) {
            const ProfilePoint& p = g.points.items[k];
            if (!(p.distance >= 0.0f && p.distance <= length) || !isfinite(p.height)) abort();
        }
    }
    height_tools_free(&t);
    return 0;
}
