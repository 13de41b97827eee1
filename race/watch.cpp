// Watching how the robots of a race fare, tic by tic.
#include "race/watch.h"

#include <math.h>

#include "core/tics.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "race/driver.h"
#include "race/standings.h"
#include "track/session.h"

// Only live robots are watched: empty slots, other rider kinds and finished riders are skipped
// each tic.
void watch_robots(RobotWatch* w) {
    int T = race.tic;
    if (T < race.drop_tic) return;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        const Bike* b = race.slots[k].bike;
        if (!b || race.slots[k].kind != RIDER_ROBOT || rider_finished(k)) continue;
        auto* r = &w->robots[k];
        double p[3];
        bike_position(b, p);
        // A stay restarts at the drop tic or once the robot is more than radius ft from the
        // anchor, measured in x and z only; the anchor then moves to the robot.
        if (T == race.drop_tic || hypot(p[0] - r->anchor[0], p[2] - r->anchor[1]) > w->radius) {
            r->anchor[0] = p[0];
            r->anchor[1] = p[2];
            r->since = T;
        }
        // where records the anchor of the longest stay, the spot where that stay began.
        if (T - r->since > r->longest) {
            r->longest = T - r->since;
            r->where[0] = r->anchor[0];
            r->where[1] = r->anchor[1];
        }
        r->thrown = bike_crash_count(b);
        // Lying: nearly still and leaning past 35 degrees, until the bike is
        // upright again or riding off.
        double roll = fabs(bike_frame_roll(b)), v = bike_speed(b);
        // Entering and leaving use different thresholds (roll 0.6 against 0.3 rad, speed 5 against
        // 8), so a bike hovering near one value is not counted lying again and again.
        if (!r->lying && !rider_down(b) && v < 5 && roll > 0.6) {
            r->lying = true;
            r->laid_down++;
        } else if (r->lying && (roll < 0.3 || v > 8)) {
            r->lying = false;
        }
        const RobotPath* path = robot_path(k);
        if (!path) continue;
        // A tic counts as pushed or careful, never both; pushed wins after 19 s without the path
        // advancing.
        if (T - path->last_advance > 19 * tics_per_second)
            r->pushed++;
        else if (path->careful > 0)
            r->careful++;
    }
}
