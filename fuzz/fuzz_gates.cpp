// A track's `timing_gates` and `cameras`: the first byte picks which (odd:
// cameras); the rest is the file.  Gates are saved and read back: the second
// reading must give the same start positions, checkpoints and lap lists.
#include "fuzz/fuzz_files.h"
#include "track/gates.h"
#include "track/statues.h"
#include "track/terrain.h"

static TrackGates first_reading;

// Lap lists only mean something once the timing data was accepted (a track
// without checkpoints is ridden freely), so only then are they compared.
static void same_gates(const TrackGates* a, const TrackGates* b) {
    if (a->start_count != b->start_count || a->checkpoint_count != b->checkpoint_count) abort();
    for (int i = 0; i < a->start_count; i++)
        if (fabsf(a->starts[i].heading - b->starts[i].heading) > 1e-5f) abort();
    if (a->checkpoint_count == 0) return;
    if (a->first_lap_count != b->first_lap_count || a->normal_lap_count != b->normal_lap_count ||
        memcmp(a->first_lap, b->first_lap, sizeof a->first_lap) != 0 ||
        memcmp(a->normal_lap, b->normal_lap, sizeof a->normal_lap) != 0)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool ready = false;
    if (!ready) {
        set_heightfield(create_flat_heightfield(4, 2.0f, 5.0f));
        ready = true;
    }
    free_gates();
    free_statues();
    if (data[0] & 1) {
        fuzz_put("t/cameras", data + 1, size - 1);
        load_cameras("t");
        for (int i = 0; i < track_gates.cameras.count; i++) {
            const Camera* c = &track_gates.cameras.items[i];
            if (!isfinite(c->x) || !isfinite(c->y) || !isfinite(c->z) || !isfinite(c->fov)) abort();
        }
        for (int i = 0; i < MAX_CHECKPOINTS; i++)
            if (track_gates.camera_for_gate[i] < -1) abort();
        free_gates();
        return 0;
    }
    fuzz_put("t/timing_gates", data + 1, size - 1);
    load_gates("t");
    for (int p = 0; p < 600; p++) {
        int c = sequence_checkpoint(p);
        if (c >= track_gates.checkpoint_count) abort();
        if (c >= 0) passed_checkpoint(c, 3.0f, 4.0f);
    }
    if (!save_gates("saved")) abort();
    memcpy((void*)&first_reading, (const void*)&track_gates, sizeof first_reading);
    first_reading.cameras = QzArray<Camera>();
    track_gates.cameras = QzArray<Camera>();  // none were loaded
    free_gates();
    free_statues();
    load_gates("saved");
    same_gates(&first_reading, &track_gates);
    free_gates();
    free_statues();
    return 0;
}
