// Races without a window.
#include "session/headless.h"

#include <stdio.h>
#include <string.h>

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
    int n = race->robots < 1 ? 1 : race->robots > RIDER_SLOTS ? RIDER_SLOTS : race->robots;
    for (int k = 0; k < n; k++) codes[k] = SLOT_CODE_ROBOT;
    next_session.fixed_seed = race->seed;
    reset_session(codes, false, race->record, race->minutes * 60 * 128, race->laps, race->skill);
    return loaded_track.loaded;
}

bool headless_start_demo(const char* path) {
    if (!select_demo(path)) return false;
    int codes[RIDER_SLOTS] = {0};
    reset_session(codes, true, false, 0, 0, 0);
    return loaded_track.loaded && demo_playing();
}

bool headless_run(int max_tics, void (*on_tic)(void* user), void* user) {
    // After the end of a demo's data the states read ahead still play out.
    int after_end = 0;
    for (int i = 0; i < max_tics; i++) {
        run_tic();
        if (on_tic) on_tic(user);
        if (standings.final) return true;
        if (demo_playing() && demo_ended() && ++after_end > 2 * 128) {
            compute_standings();
            return standings.final;
        }
    }
    return standings.final;
}
