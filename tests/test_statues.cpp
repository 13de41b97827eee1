// Solid statues in the tic (a bike ridden into a tuff block, and past one;
// the grid keeps the cost to the statues near the bike) and the statue and
// billboard writers.
#include <gtest/gtest.h>
#include <math.h>
#include <time.h>

#include <string>
#include <vector>

#include "bike/rider.h"
#include "core/random.h"
#include "files/images/texture.h"
#include "race/statue_contact.h"
#include "runway_fixture.h"
#include "track/billboards.h"
#include "track/scenery.h"
#include "track/statues.h"
#include "track_fixture.h"

namespace {

using runway_test::kMph;

class SolidStatues : public runway_test::Runway {
protected:
    void TearDown() override {
        free_statues();
        Runway::TearDown();
    }

    // Rides towards -z holding about 20 mph, with the statues met every tic,
    // for `tics`; returns the highest forward speed seen.
    double ride(int tics, int* statue_tic = nullptr) {
        double top = 0;
        for (int t = 0; t < tics; t++) {
            bike->controls.throttle = speed() < 20 * kMph ? 1.0f : 0.0f;
            if (collide_statues(bike, race.tic) && statue_tic && *statue_tic < 0) *statue_tic = race.tic;
            tic();
            top = fmax(top, speed());
        }
        return top;
    }
};

TEST_F(SolidStatues, TuffBlockStopsOrThrowsABikeRiddenIntoIt) {
    // Across the way 150 ft ahead: reached at about 20 mph.
    double x = dBodyGetPosition(bike->bodies[BODY_FRAME])[0];
    int block = create_statue((float)x, 0, 1800, 0, nullptr, nullptr, "@scenery/tuffblock.shp");
    ASSERT_NE(track_statues.statues.items[block].shape, nullptr) << "the tuff block's shape did not load";
    build_statue_grid(heightfield->width);
    int hit = -1;
    double top = ride(8 * 128, &hit);
    ASSERT_GE(hit, 0) << "the bike never reached the block";
    EXPECT_GT(top, 18 * kMph) << "not the 20 mph ride the test is about";
    EXPECT_GE(track_statues.statues.items[block].touched_tic, hit);
    // It did not ride through: it is still on the near side, stopped or
    // thrown.
    EXPECT_GT(z(), 1800 - 1.0) << "the bike passed through the block";
    EXPECT_TRUE(rider_down(bike) || fabs(speed()) < 5) << "speed " << speed();
}

TEST_F(SolidStatues, BikeRiddenPastABlockIsNotTouched) {
    double x = dBodyGetPosition(bike->bodies[BODY_FRAME])[0];
    int block = create_statue((float)x + 12, 0, 1800, 0, nullptr, nullptr, "@scenery/tuffblock.shp");
    build_statue_grid(heightfield->width);
    int hit = -1;
    double top = ride(8 * 128, &hit);
    EXPECT_EQ(hit, -1);
    EXPECT_EQ(track_statues.statues.items[block].touched_tic, -1);
    EXPECT_LT(z(), 1800 - 30) << "the bike should have ridden on past";
    EXPECT_GT(top, 18 * kMph);
    EXPECT_FALSE(rider_down(bike));
}

// Statues scattered over the track; the bike's candidates are exactly the
// statues within reach, found through the grid, whatever their number.
TEST_F(SolidStatues, CandidatesAreTheStatuesNearTheBikeOnly) {
    qz_seed_rng(7);
    const float w = heightfield->width;
    double p[3];
    bike_position(bike, p);
    for (int i = 0; i < 2000; i++) {
        float sx = (float)(qz_random_unit() * w), sz = (float)(qz_random_unit() * w);
        create_statue(sx, 0, sz, 0, nullptr, nullptr, "@scenery/haybale.shp");
    }
    // And a few close by, some in the next grid cell.
    for (int i = 0; i < 6; i++)
        create_statue((float)p[0] + 3 + i * 2, 0, (float)p[2] - 3 - i * 9, 0, nullptr, nullptr, "@scenery/haybale.shp");
    build_statue_grid(w);
    for (int at = 0; at < 4; at++) {
        collide_statues(bike, race.tic);
        bike_position(bike, p);
        int near = 0;
        for (int k = 0; k < track_statues.statues.count; k++) {
            const Statue* s = &track_statues.statues.items[k];
            float dx = s->x - (float)p[0], dz = s->z - (float)p[2], r = s->shape_radius + STATUE_REACH;
            if (dx * dx + dz * dz <= 2 * r * r) near++;
        }
        EXPECT_EQ(statue_candidates_tested(), near) << "at " << p[0] << " " << p[2];
        if (at == 0) {
            EXPECT_GE(near, 2);
        }
        // Move on through the cluster and across a cell border.
        translate_bike(bike, 0, 0, -15);
    }
}

// The grid entries one rider reads over 128 tics with `count` statues spread over
// the track, none near the bike: the most in any one tic.
int most_candidates(Bike* bike, int count) {
    free_statues();
    qz_seed_rng(11);
    const float w = heightfield->width;
    double p[3];
    bike_position(bike, p);
    for (int i = 0; i < count;) {
        float sx = (float)(qz_random_unit() * w), sz = (float)(qz_random_unit() * w);
        if (fabs(sx - p[0]) < 40 && fabs(sz - p[2]) < 200) continue;
        create_statue(sx, 0, sz, 0, nullptr, nullptr, "@scenery/haybale.shp");
        i++;
    }
    build_statue_grid(w);
    int most = 0;
    for (int t = 0; t < 128; t++) {
        EXPECT_EQ(collide_statues(bike, race.tic), 0);
        most = std::max(most, statue_grid_entries_read());
        bike_test::run_tic(&bike, 1);
    }
    return most;
}

// A rider pays for the statues of the grid cells around it, not for every
// statue of the track (bench_script prints what a tic costs).
TEST_F(SolidStatues, TwoThousandStatuesCostARiderOnlyTheCellsAroundIt) {
    bike->controls.throttle = 0;
    const int count = 2000;
    int most = most_candidates(bike, count);
    // The 12 ft box touches at most four of the 64 cells.
    EXPECT_LE(most, count / 10) << "a rider read " << most << " of " << count << " statues";
}

// --- the writers ---------------------------------------------------------------------

class SceneryWriters : public TrackFolderTest {
protected:
    void TearDown() override {
        free_statues();
        free_billboards();
        TrackFolderTest::TearDown();
    }
};

TEST_F(SceneryWriters, StatuesAndBillboardsReadBackIdentically) {
    // A gate piece before the file's statues is not written.
    create_statue(1, 0, 1, 0, "gate.km", nullptr, nullptr);
    track_statues.first_file_statue = track_statues.statues.count;
    write_data("t/statues",
               "[ 10.5 0.25 20 ] 1.5 @scenery/haybale.km @scenery/haybale.png null\n"
               "[30 0 40] 3.25 null null @scenery/tuffblock.shp\n"
               "[ -7 1 8.125 ] -7 m.km t.png null\n");
    build_file_index();
    ASSERT_EQ(load_statues("@t/statues"), 3);
    create_statue(50, 2, 60, 0.5f, "added.km", "added.png", nullptr);   // a script's statue
    free_billboards();
    add_billboard();   // a roost particle
    first_file_billboard = billboards.count;
    write_data("t/billboards",
               "[ 1 2 3 ] 4 0.5 crowd.png\n"
               "[4 5 6] 7 1 #ff8000#flag.png\n"
               "[0 0 0] 1 1 #00ff00#\n");   // tinted, no picture: not kept
    ASSERT_EQ(load_billboards("t"), 3);
    billboards.items[first_file_billboard].color[3] = 128;   // alpha is not saved

    ASSERT_TRUE(write_statues("t"));
    ASSERT_TRUE(write_billboards("t"));
    std::string statues = read_data("@t/statues"), boards = read_data("@t/billboards");
    EXPECT_EQ(statues,
              "[10.500000 0.250000 20.000000] 1.500000 @scenery/haybale.km @scenery/haybale.png null\n"
              "[30.000000 0.000000 40.000000] 3.250000 null null @scenery/tuffblock.shp\n"
              "[-7.000000 1.000000 8.125000] -7.000000 m.km t.png null\n"
              "[50.000000 2.000000 60.000000] 0.500000 added.km added.png null\n");
    EXPECT_EQ(boards,
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 crowd.png\n"
              "[4.000000 5.000000 6.000000] 7.000000 1.000000 #ff8000#flag.png\n");
    // Read back, saved again: the same bytes.
    free_statues();
    track_statues.first_file_statue = 0;
    ASSERT_EQ(load_statues("@t/statues"), 4);
    free_billboards();
    ASSERT_EQ(load_billboards("t"), 2);
    ASSERT_TRUE(write_statues("t"));
    ASSERT_TRUE(write_billboards("t"));
    EXPECT_EQ(read_data("@t/statues"), statues);
    EXPECT_EQ(read_data("@t/billboards"), boards);
}

TEST_F(SceneryWriters, FilesThatDidNotReadWholeAreNotSavedShorter) {
    write_data("t/statues", "[1 2 3] 0 a.km b.png null\n[4 5 oops] 0 c.km d.png null\n[7 8 9] 0 e.km f.png null\n");
    write_data("t/billboards", "[1 2 3] 4 1 a.png\n[x] 1 1 b.png\n");
    build_file_index();
    ASSERT_EQ(load_statues("@t/statues"), 1);
    ASSERT_EQ(load_billboards("t"), 1);
    std::string statues = read_data("@t/statues"), boards = read_data("@t/billboards");
    EXPECT_FALSE(write_statues("t"));
    EXPECT_FALSE(write_billboards("t"));
    EXPECT_EQ(read_data("@t/statues"), statues);
    EXPECT_EQ(read_data("@t/billboards"), boards);
}

}  // namespace
