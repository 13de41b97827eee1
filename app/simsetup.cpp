// Start-up and shutdown of a program without a window.
#include "app/simsetup.h"

#include <stdio.h>

#include "app/launch.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "bike/setup.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "platform/process.h"
#include "race/learning.h"
#include "race/lines.h"
#include "race/series.h"
#include "replay/demo.h"
#include "session/reset.h"
#include "track/erosion.h"
#include "track/lighting.h"
#include "track/session.h"

// Copies settings and launch options into the globals that the simulation and session read. The
// skill comes from the selected entry's index, and demo recording is on only when the record
// setting's index is 1.
void apply_sim_options() {
    erosion_strength = launch_options.erosion_rate;
    robot_learning = launch_options.robot_learning != 0;
    robot_verbose = series_verbose = kapl_verbosity();
    demo_backups = settings.demo_backups;
    demo_accurate_skip = launch_options.accurate_skip;
    session_options.skill = (int)settings.skill.index;
    session_options.record_demo = settings.record.index == 1;
}

// The order matters: defaults are set first, then render settings are derived and launch options
// settled, all before apply_sim_options reads them. The file index is built before tracks are
// looked for, and the bike world is created only once tracks exist.
bool headless_init() {
    kapl_ignore_file_size_signal();
    launch_defaults();
    settings_defaults();
    rider_profile_init();
    lighting_defaults(&lighting);
    derive_render_settings();
    settle_launch_options();
    apply_sim_options();
    build_file_index();
    if (!find_tracks()) {
        fprintf(stderr, "No tracks found\n");
        return false;
    }
    create_bike_world();
    return true;
}

// The demo recording is finished before the session closes and the world is destroyed; file access
// is shut down last.
void headless_shutdown() {
    finish_demo_recording();
    close_session();
    destroy_bike_world();
    free_track_list();
    files_shutdown();
}
