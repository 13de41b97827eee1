// Races without a window.
#include "session/headless.h"

#include <stdio.h>
#include <string.h>

#include "core/tics.h"
#include "bike/bike.h"
#include "bike/setup.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "track/erosion.h"
#include "track/lighting.h"
#include "session/reset.h"
#include "track/session.h"

// Tics run since the playing demo's data ended.
static int tics_after_demo_end;

// Exact-name linear search of the installed track folders.
static bool installed(const char* track) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], track)) return true;
    return false;
}

bool headless_start(const HeadlessRace* race) {
    if (!race->track || !installed(race->track)) {
        fprintf(stderr, "Track %s is not installed\n", race->track ? race->track : "(none)");
        return false;
    }
    select_track(race->track);
    int codes[RIDER_SLOTS] = {0};
    // Clamped to 1..RIDER_SLOTS: 0 robots still fields one, and too many are cut to the slot
    // count.
    int n = race->robots < 1 ? 1 : race->robots > RIDER_SLOTS ? RIDER_SLOTS : race->robots;
    for (int k = 0; k < n; k++) codes[k] = SLOT_CODE_ROBOT;
    // Set before reset_session so that the reset uses this seed.
    next_session.fixed_seed = race->seed;
    // Minutes become tics at 128 per second: 3 minutes gives 23040 tics.
    reset_session(codes, false, race->record, race->minutes * 60 * 128, race->laps, race->skill);
    tics_after_demo_end = 0;
    // Checked after the reset, so a track that failed to load reports false.
    return loaded_track.loaded;
}

bool headless_start_demo(const char* path) {
    if (!select_demo(path)) return false;
    int codes[RIDER_SLOTS] = {0};
    // No rider codes and the demo flag on: the riders come from the demo.
    reset_session(codes, true, false, 0, 0, 0);
    tics_after_demo_end = 0;
    return loaded_track.loaded && demo_playing();
}

bool headless_step() {
    run_tic();
    if (standings.final) return true;
    // The count starts only once the demo's data has ended; the race is over after more than 2 s
    // of tics.
    if (demo_playing() && demo_ended() && ++tics_after_demo_end > 2 * tics_per_second) {
        // Standings are computed again only on the first tic past the limit; later calls return
        // true without recomputing.
        if (tics_after_demo_end == 2 * tics_per_second + 1) compute_standings();
        return true;
    }
    return false;
}
