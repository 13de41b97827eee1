#pragma once
// A whole bike on a long straight: the dirt surface of the "flatland" track
// laid over a flat square of 2048 ft, so a run from rest to top speed and a
// stop fit in a straight line.  The bike starts near one edge facing across.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "bike_fixture.h"
#include "track/session.h"
#include "bike/engine.h"
#include "bike/bike_internal.h"
#include "bike/tyres.h"
#include "track/tiles.h"

namespace runway_test {

const double kMph = 5280.0 / 3600.0;  // ft/s per mph

class Runway : public ::testing::Test {
protected:
    Bike* bike = nullptr;

    void SetUp() override {
        bike_test::use_game_data();
        build_file_index();  // the tracks are archive members
        create_bike_world();
        race.tic = 0;
        rider_race = RiderRaceInfo();
        ASSERT_EQ(load_terrain("@flatland"), 1) << "the flatland track is missing";
        ASSERT_GT(heightfield->tile_count, 0);
        Tile dirt = heightfield->tiles[0];
        dirt.texture_name = nullptr;  // owned by the flatland table
        Heightfield* hf = create_flat_heightfield(8, 4.0f, 0.0f);
        ASSERT_NE(hf, nullptr);
        ASSERT_GT(hf->tile_count, 0);
        hf->tiles[0] = dirt;
        set_heightfield(hf);
        bike = create_bike(0, "yz250f(2017)");
        ASSERT_NE(bike, nullptr);
        // Facing -z from near the +z edge: 1900 ft of straight ahead.
        place_bike(bike, 1024, 1950, 0);
        bike->engine.auto_shift = 1;
        set_clutch(bike, 1);
    }

    void TearDown() override {
        destroy_all_bikes();
        set_heightfield(nullptr);
    }

    void tic() { bike_test::run_tic(&bike, 1); }

    // Forward speed of the frame, ft/s.
    double speed() const {
        const dReal* v = dBodyGetLinearVel(bike->bodies[BODY_FRAME]);
        return -v[2];
    }
    double z() const { return dBodyGetPosition(bike->bodies[BODY_FRAME])[2]; }
    bool upright() const { return bike_test::up_y(bike, BODY_FRAME) > 0.8; }
};

}  // namespace runway_test
