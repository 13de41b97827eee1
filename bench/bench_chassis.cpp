// Drivetrain and chassis figures: the per-tic cost of one bike's engine,
// suspension and brake steps, and of its two tyre contacts (surface lookup,
// contact joint, rolling resistance), on a flat ground with a running engine.
#include <benchmark/benchmark.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "track/session.h"
#include "bike/engine.h"
#include "bike/rider.h"
#include "bike/tyres.h"
#include "track/terrain.h"

static Bike* rolling_bike() {
    create_bike_world();
    set_heightfield(create_flat_heightfield(6, 2.0f, 0.0f));
    Bike* bike = create_bike(0, "yz250f(2017)");
    place_bike(bike, 128, 200, 0);
    bike->engine.auto_shift = 1;
    set_clutch(bike, 1);
    set_throttle(bike, 1);
    // Get it rolling with both tyres loaded.
    for (int t = 0; t < 256; t++) {
        bike_contact_pass(bike);
        step_bike_world();
        update_bike(bike, race.tic);
        set_race_tic(race.tic + 1);
    }
    return bike;
}

static void BM_EngineSuspensionBrakes(benchmark::State& state) {
    Bike* bike = rolling_bike();
    int tic = race.tic;
    for (auto _ : state) {
        suspension_step(bike);
        engine_auto_shift(bike, tic++);
        engine_step(bike);
        brake_step(bike);
        benchmark::DoNotOptimize(bike->engine.omega);
    }
    for (int b = 0; b < BODY_COUNT; b++) {
        dBodySetForce(bike->bodies[b], 0, 0, 0);
        dBodySetTorque(bike->bodies[b], 0, 0, 0);
    }
    destroy_all_bikes();
    set_heightfield(nullptr);
}
BENCHMARK(BM_EngineSuspensionBrakes);

static void BM_TwoTyreContacts(benchmark::State& state) {
    Bike* bike = rolling_bike();
    WheelContact* front = &bike->contact[0];
    WheelContact* rear = &bike->contact[1];
    if (front->depth <= 0 || rear->depth <= 0) {
        state.SkipWithError("tyres are not on the ground");
        return;
    }
    for (auto _ : state) {
        tyre_contact(bike_world, bike_contacts, front, 1.0f);
        tyre_contact(bike_world, bike_contacts, rear, 1.0f);
        dJointGroupEmpty(bike_contacts);
    }
    for (int b = 0; b < BODY_COUNT; b++) dBodySetForce(bike->bodies[b], 0, 0, 0);
    destroy_all_bikes();
    set_heightfield(nullptr);
}
BENCHMARK(BM_TwoTyreContacts);

BENCHMARK_MAIN();
