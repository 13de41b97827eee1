// A stroke packet as it arrives from the server or a demo: decoded into the
// erosion queue and applied to a small track.
#include "fuzz/fuzz_files.h"
#include "track/erosion.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_heightfield(create_flat_heightfield(5, 2.0f, 10.0f));
        ready = true;
    }
    reset_erosion();
    queue_stroke(data, (int)size);
    apply_erosion(nullptr, 1.0f, 0);
    return 0;
}
