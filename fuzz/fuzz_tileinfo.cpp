// A track's `tileinfo`, loaded into a small track; then every tile's erosion
// parameters are used the way wheels use them, digging deeper on each pass so
// that every depth limit is reached.
#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "track/erosion.h"
#include "track/terrain.h"
#include "track/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_put("t/tileinfo", data, size);
    Heightfield* hf = create_flat_heightfield(3, 2.0f, 10.0f);
    load_tileinfo(hf, "@t/tileinfo");
    const int cells = hf->tile_side * hf->tile_side;
    const size_t samples = (size_t)hf->size * hf->size;
    for (int t = 0; t < hf->tile_count && t < 8; t++) {
        memset(hf->tile_map, t, (size_t)cells);
        for (size_t k = 0; k < samples; k++) hf->heights[k] = hf->loaded_heights[k];
        StrokePoint p = {8.0f, 8.0f, 0.9f, 0.3f, 4};
        for (int pass = 0; pass < 4; pass++) erode_point(hf, &p, 64.0f);
        if (hf_surface_at(hf, 8.0f, 8.0f) != &hf->tiles[t]) abort();
    }
    free_heightfield(hf);
    texture_shutdown();  // the names of one input only
    return 0;
}
