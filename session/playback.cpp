// Demo seeking.
#include "session/playback.h"

#include "core/tics.h"
#include "race/race.h"
#include "replay/demo.h"
#include "replay/state.h"
#include "track/roost.h"
#include "track/session.h"

bool seek_demo(double seconds) {
    if (!demo_seekable()) return false;
    int now = race.tic;
    // One tic short of the wanted point, because the run_tic at the end takes the last step.
    int target = (int)(now - 1 + seconds * tics_per_second);
    if (target < 0) target = 0;
    if (demo_seek_runs_on(seconds)) {
        int until = now + (int)(seconds * tics_per_second);
        int saved = roost_frequency;
        // Roost is off while running forward and restored afterwards.
        roost_frequency = 0;
        while (race.tic < until - 1) run_seek_tic();
        if (race.tic < until) run_tic();
        roost_frequency = saved;
        return true;
    }
    demo_reposition(target);
    // A seek back drops the progress made after the target.
    if (target < now) forget_progress_after(target);
    set_race_tic(target);
    // Old states are cleared, then the read-ahead refills the history from the new position.
    clear_state_history();
    demo_read_ahead();
    run_tic();
    return true;
}
