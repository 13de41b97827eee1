// A track's `terrain.hf` (with its inline samples, or a `terrain.png` beside
// it) loaded by the real terrain loader; the other files of the track are
// small fixed ones.  The first byte picks the second file: odd bytes put the
// input after the first 0 byte into `terrain.png`, even ones `shadows.pgm`.
#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool ready = false;
    if (!ready) {
        fuzz_put_text("t/texturelist", "dirt.png\n1.0 5 15 grass.png\n");
        static const uint8_t tiles[4] = {0, 1, 1, 0};
        fuzz_put("t/tilemap", tiles, sizeof tiles);
        ready = true;
    }
    const uint8_t* second = (const uint8_t*)memchr(data + 1, 0, size - 1);
    size_t first_size = second ? (size_t)(second - (data + 1)) : size - 1;
    fuzz_put("t/terrain.hf", data + 1, first_size);
    fuzz_remove("t/terrain.png");
    fuzz_remove("t/shadows.pgm");
    if (second) fuzz_put(data[0] & 1 ? "t/terrain.png" : "t/shadows.pgm", second + 1, size - first_size - 2);
    if (load_terrain("@t")) {
        const Heightfield* hf = heightfield;
        for (int k = -1; k <= 8; k++) {
            float x = hf->width * (float)k / 7.0f, n[3];
            height_at(x, x * 0.5f);
            normal_at(x, hf->width - x, n);
        }
        mark_dirty(-5, -5, hf->size + 5, hf->size + 5);
    }
    free_terrain();
    texture_shutdown();
    return 0;
}
