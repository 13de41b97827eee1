#pragma once
// Shared pieces of the bike and rider tests: the world, a flat or sloped
// heightfield, the stock shapes from the built game data, and a tic loop in
// the race order (contact pass, step, per-tic update).
#include <math.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "track/terrain.h"

namespace bike_test {

// Points the file layer at the built game data (the stock shapes live in
// zzzz.saf there), with a scratch home folder.
inline void use_game_data() {
    const char* base = getenv("KORVAX_TEST_TMP");
    std::string home = std::string(base && *base ? base : "/tmp") + "/bike-home";
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    files_shutdown();
    build_file_index();
}

// One tic for the given bikes, in the race order.
inline void run_tic(Bike** list, int count) {
    for (int i = 0; i < count; i++)
        if (list[i]->local) bike_contact_pass(list[i]);
    step_bike_world();
    for (int i = 0; i < count; i++)
        if (list[i]->local) update_bike(list[i], bike_tic);
    bike_tic++;
}

inline void run_tics(Bike* bike, int tics) {
    for (int t = 0; t < tics; t++) run_tic(&bike, 1);
}

// World up component of a body's local y axis.
inline double up_y(const Bike* bike, int body) { return dBodyGetRotation(bike->bodies[body])[5]; }

class BikeWorld : public ::testing::Test {
protected:
    void SetUp() override {
        use_game_data();
        create_bike_world();
        bike_tic = 0;
        rider_race = RiderRaceInfo();
        // A flat square of 2^6 + 1 samples, 2 ft apart, at height 10; the
        // bikes start near its middle.
        set_heightfield(create_flat_heightfield(5, 2.0f, 10.0f));
    }
    void TearDown() override {
        destroy_all_bikes();
        set_heightfield(nullptr);
    }
};

}  // namespace bike_test
