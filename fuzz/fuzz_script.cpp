// A track script file of any bytes loaded by the real host over a small flat
// track with a statue and a billboard, then run through its three entry
// points.  The host's budget and memory cap keep every input finite.
#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "script/script.h"
#include "track/billboards.h"
#include "track/statues.h"
#include "track/terrain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_put_flat_track();
        if (!load_terrain("@t")) abort();
        ready = true;
    }
    create_statue(10, 0, 10, 0, nullptr, nullptr, nullptr);
    create_billboard(12, 1, 12, 2, 1, "#00ff00#b.png");
    fuzz_put("t/frills.js", data, size);
    if (load_track_script("@t/frills.js")) {
        script_tic(1);
        script_frame(2);
        script_message("fuzz");
        char out[256];
        while (take_script_broadcast(out, sizeof out)) {
        }
    }
    destroy_track_script();
    free_statues();
    free_billboards();
    texture_shutdown();
    return 0;
}
