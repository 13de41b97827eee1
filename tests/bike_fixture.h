#pragma once
// Shared pieces of the bike and rider tests: the world, a flat or sloped
// heightfield, the stock shapes from the built game data, and a tic loop in
// the race order (contact pass, step, per-tic update).
#include <math.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "track/session.h"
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
        if (list[i]->local) update_bike(list[i], race.tic);
    race.tic++;
}

inline void run_tics(Bike* bike, int tics) {
    for (int t = 0; t < tics; t++) run_tic(&bike, 1);
}

// Leans a placed bike by `tilt` about its own long axis (a bike facing
// `heading`), turning every body about the frame's ground point.
inline void lean_bike(Bike* bike, float heading, double tilt, double ground) {
    dReal axis[3] = {-sin(heading), 0, -cos(heading)};
    const dReal* pf = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    dReal pivot[3] = {pf[0], ground, pf[2]};
    dMatrix3 rot;
    dRFromAxisAndAngle(rot, axis[0], axis[1], axis[2], tilt);
    for (int b = 0; b < BODY_COUNT; b++) {
        const dReal* p = dBodyGetPosition(bike->bodies[b]);
        dReal rel[3] = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2]}, q[3];
        dMultiply0_331(q, rot, rel);
        dMatrix3 r2;
        dMultiply0_333(r2, rot, dBodyGetRotation(bike->bodies[b]));
        dBodySetRotation(bike->bodies[b], r2);
        dBodySetPosition(bike->bodies[b], pivot[0] + q[0], pivot[1] + q[1], pivot[2] + q[2]);
    }
}

// Heading of the frame's forward (-z) axis, as start_heading gives it.
inline double frame_heading(const Bike* bike) {
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    return atan2(r[2], r[10]);
}

// World up component of a body's local y axis.
inline double up_y(const Bike* bike, int body) { return dBodyGetRotation(bike->bodies[body])[5]; }

class BikeWorld : public ::testing::Test {
protected:
    void SetUp() override {
        use_game_data();
        create_bike_world();
        race.tic = 0;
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
