// A track's `flaggers` file over a track with laps, then the officials
// followed through a race: billboards stay in the list, marshals watch only
// real checkpoints and the starter stays on finite ground.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/scenery.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_heightfield(create_flat_heightfield(4, 2.0f, 5.0f));
        parse_gates_text(
            "startinggate: [10 0 20] 0\n"
            "checkpoints: 5 [10 0 30] [0 0 1] 5 [20 0 30] [0 0 1] 5 [30 0 30] [0 0 1] 5 [40 0 30] [0 0 1]\n"
            "firstlap: 0 1 2 3\nnormallap: 0 100001 2 3\n");
        ready = true;
    }
    fuzz_put("t/flaggers", data, size);
    int made = load_flaggers("t");
    // The count of flaggers made must lie between zero and the billboard list's size.
    if (made < 0 || made > billboards.count) abort();
    if (flaggers.starter >= billboards.count || flaggers.lapboard >= billboards.count) abort();
    for (int i = 0; i < flaggers.marshals.count; i++) {
        const Marshal& m = flaggers.marshals.items[i];
        if (m.billboard < 0 || m.billboard >= billboards.count) abort();
        // A gate of -1 passes; any other value must index one of the four checkpoints set up
        // above.
        for (int g : m.gate)
            if (g < -1 || g >= track_gates.checkpoint_count) abort();
    }
    static const int down[] = {-3, 0, 2, 3, 4, 5, 7, 1000, 2147483000};
    // Since 97 is odd, the third field alternates between 0 and 1000 from one step to the next,
    // and tic / 200 - 2 climbs from -2 at tic 0 to 17 at tic 3977.
    for (int tic = 0; tic < 4000; tic += 97) {
        FlaggerRace r = {tic, 1700, (tic & 1) * 1000, 2, 2, 3, tic / 200 - 2, down, (int)(sizeof down / sizeof *down)};
        update_flaggers(&r);
        if (flaggers.starter >= 0) {
            const Billboard& b = billboards.items[flaggers.starter];
            if (!isfinite(b.x) || !isfinite(b.y) || !isfinite(b.z)) abort();
        }
    }
    // Scenery, billboards and textures are freed so each input loads into empty lists.
    free_scenery();
    free_billboards();
    texture_shutdown();
    return 0;
}
