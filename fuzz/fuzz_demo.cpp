// A demo file: the first byte chooses practice (odd) or race playback; the
// rest is the file.  It is opened as playback, read ahead tic by tic into
// four history-driven riders, rewound by walking the chunk chain back and
// skipped forward, as the game does.  Nothing may read outside the file,
// and every history ring must stay in tic order.
#include "fuzz/fuzz_files.h"
#include "bike/bike.h"
#include "race/race.h"
#include "replay/demo.h"
#include "session/playback.h"
#include "replay/state.h"
#include "track/session.h"
#include "track/terrain.h"

static void check_rings() {
    for (int k = 0; k < 4; k++) {
        const StateHistory* h = &state_history[k];
        int newer = h->tics[h->head];
        for (int i = 1; i < STATE_HISTORY_SIZE; i++) {
            int t = h->tics[(h->head - i) & (STATE_HISTORY_SIZE - 1)];
            if (t < 0) break;
            if (t >= newer) abort();
            newer = t;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool ready = false;
    if (!ready) {
        fuzz_folders();
        set_heightfield(create_flat_heightfield(4, 2.0f, 5.0f));
        create_bike_world();
        for (int k = 0; k < 4; k++) {
            Bike* bike = create_bike(k, "cr125");
            set_bike_local(bike, false);
            assign_slot_bike(k, bike);
            race.slots[k].kind = RIDER_REMOTE;
        }
        ready = true;
    }
    fuzz_put("demos/f.qzdemo", data + 1, size - 1);
    clear_state_history();
    reset_race_progress();
    set_race_tic(0);
    race.practice = data[0] & 1;
    loaded_track.loaded = false;   // run_tic only counts tics here
    if (!select_demo("@demos/f.qzdemo")) return 0;
    demo_session_started();
    for (int t = 0; t < 4000 && !demo_ended(); t++) {
        set_race_tic(race.tic + 1);
        demo_tic();
        int gate_slot, gate_index, gate_tic;
        while (demo_take_gate_passage(&gate_slot, &gate_index, &gate_tic)) register_gate(gate_slot, gate_index, gate_tic);
        pose_from_history(t & 3, race.slots[t & 3].bike, race.tic, demo_header()->version);
    }
    check_rings();
    seek_demo(-1);
    check_rings();
    seek_demo(-30);
    check_rings();
    seek_demo(0.5);
    check_rings();
    close_demo_playback();
    return 0;
}
