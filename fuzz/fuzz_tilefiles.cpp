// The other two tile files of a track: the first byte picks `texturelist`
// (odd) or `tilemap` (even); the rest is the file.  A tile map read against a
// table of tiles must leave every cell naming one of them.
#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "track/terrain.h"
#include "track/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Heightfield* hf = create_flat_heightfield(4, 2.0f, 0.0f);
    if (data[0] & 1) {
        fuzz_put("t/texturelist", data + 1, size - 1);
        load_texturelist(hf, "@t/texturelist");
    } else {
        fuzz_put("t/tilemap", data + 1, size - 1);
        hf->tile_count = 1 + data[0] / 2 % 4;
        if (load_tilemap(hf, "@t/tilemap")) {
            for (int k = 0; k < hf->tile_side * hf->tile_side; k++)
                if (hf->tile_map[k] >= hf->tile_count) abort();
        }
        hf->tile_count = 1;
    }
    for (int t = 0; t < hf->tile_count; t++) {
        const Tile* tile = &hf->tiles[t];
        if (tile->erosion.limit_count < 1 || tile->erosion.limit_count > ERODE_LIMITS) abort();
    }
    free_heightfield(hf);
    texture_shutdown();  // the names of one input only
    return 0;
}
