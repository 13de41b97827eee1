#pragma once
// Scripted riding for benchmarks: every bike in a slot gets the clutch in,
// a throttle between 0.1 and 1 and a gentle weave, each on its own phase, so
// the bodies move and the riders spread out the same way every run.
#include <math.h>

#include "bike/rider.h"
#include "track/session.h"

inline void script_controls(int tic) {
    for (int k = 0; k < RIDER_SLOTS; k++) {
        Bike* bike = race.slots[k].bike;
        if (!bike) continue;
        double phase = tic / 128.0 + k * 0.37;
        set_clutch(bike, 1);
        set_throttle(bike, (float)(0.55 + 0.45 * sin(phase * 0.7)));
        set_steer(bike, (float)(0.2 * sin(phase * 1.3)));
    }
}
