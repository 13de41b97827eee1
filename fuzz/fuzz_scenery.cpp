// The scenery files of a track read by the real loaders: the first byte
// picks the file the rest of the input becomes (decals, lighting,
// billboards or statues) over a small flat track whose other files are
// fixed.  The decals are read by the terrain loader, as a session reset
// reads them.
#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "track/billboards.h"
#include "track/decals.h"
#include "track/scenery.h"
#include "track/statues.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool ready = false;
    if (!ready) {
        fuzz_put_flat_track();
        ready = true;
    }
    static const char* const files[4] = {"t/decals", "t/lighting", "t/billboards", "t/statues"};
    for (const char* f : files) fuzz_remove(f);
    const int pick = data[0] & 3;
    fuzz_put(files[pick], data + 1, size - 1);
    switch (pick) {
    case 0:
        if (load_terrain("@t")) {
            const Heightfield* hf = heightfield;
            for (int cz = 0; cz < DECAL_GRID; cz++)
                for (int cx = 0; cx < DECAL_GRID; cx++) {
                    int n = 0;
                    const int* items = decal_grid_cell(cx, cz, &n);
                    for (int k = 0; k < n; k++)
                        if (items[k] < 0 || items[k] >= hf->decal_count) abort();
                }
        }
        free_terrain();
        break;
    case 1: load_lighting("t"); break;
    case 2:
        load_billboards("t");
        free_billboards();
        break;
    case 3:
        load_statues("@t/statues");
        build_statue_grid(32.0f);
        free_statues();
        break;
    }
    texture_shutdown();
    return 0;
}
