// The 50 cc minis are a smaller machine than the rest of the catalogue; these
// check that the small geometry still lands, stands and rides: their smaller
// wheels and front end carry less inertia against the class's drivetrain
// damping and the steering aids, which are stepped explicitly at 1/128 s.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike_fixture.h"
#include "bike/models.h"
#include "bike/bike_internal.h"

namespace bike_test {
namespace {

const char* const kMinis[] = {"rs50cr", "rs50kx", "rs50rm", "rs50yz"};

// Largest angular speed of any body: a bike that comes apart spins its
// wheels or forks up to hundreds of rad/s within a few tics.
double fastest_spin(const Bike* bike) {
    double top = 0;
    for (int b = 0; b < BODY_COUNT; b++) {
        const dReal* w = dBodyGetAngularVel(bike->bodies[b]);
        double s = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (!(s == s)) return INFINITY;
        top = fmax(top, s);
    }
    return top;
}

// A mini is the full-size geometry at 0.75 in every length, its shapes are the
// stock ones shrunk alike, and the grips and pegs the rider holds sit where
// the mini's bar ends and pegs are.
TEST_F(BikeWorld, MinisAreTheFullSizeGeometryScaledDown) {
    const float k = 0.75f;
    const BikeInfo* full = bike_model(find_bike_model("yz250f(2017)"));
    ASSERT_NE(full, nullptr);
    for (const char* name : kMinis) {
        SCOPED_TRACE(name);
        const BikeInfo* m = bike_model(find_bike_model(name));
        ASSERT_NE(m, nullptr);
        const float* fp[] = {full->front_wheel.position, full->rear_wheel.position,
                             full->frame_position, full->frame_box, full->fork_upper_position,
                             full->swingarm_position, full->swingarm_pivot,
                             full->fork_lower_position, full->rider_position};
        const float* mp[] = {m->front_wheel.position, m->rear_wheel.position, m->frame_position,
                             m->frame_box, m->fork_upper_position, m->swingarm_position,
                             m->swingarm_pivot, m->fork_lower_position, m->rider_position};
        for (int p = 0; p < 9; p++)
            for (int c = 0; c < 3; c++) EXPECT_NEAR(mp[p][c], k * fp[p][c], 1e-4) << "point " << p;
        EXPECT_NEAR(m->front_wheel.ring_radius, k * full->front_wheel.ring_radius, 1e-4);
        EXPECT_NEAR(m->rear_wheel.ring_radius, k * full->rear_wheel.ring_radius, 1e-4);
        EXPECT_NEAR(m->rear_wheel.tyre_radius, k * full->rear_wheel.tyre_radius, 1e-4);
        EXPECT_NEAR(m->fork_length, k * full->fork_length, 1e-4);
        EXPECT_NEAR(m->fork_travel, k * full->fork_travel, 1e-4);
        // Outer diameter of the rear wheel: a 12-inch rim with its tyre is
        // about 20 inches; a full-size rear about 26.
        double outer = 2 * 12 * (m->rear_wheel.ring_radius + m->rear_wheel.tyre_radius);
        EXPECT_GT(outer, 18);
        EXPECT_LT(outer, 22);

        // Shapes: the stock ones at 0.75, the standard rider's unchanged.
        struct Pair {
            int file;
            bool scaled;
        } pairs[] = {{BIKE_FILE_FRAME_SHAPE, true},       {BIKE_FILE_FORK_UPPER_SHAPE, true},
                     {BIKE_FILE_FORK_LOWER_SHAPE, true},  {BIKE_FILE_SWINGARM_SHAPE, true},
                     {BIKE_FILE_FRONT_WHEEL_SHAPE, true}, {BIKE_FILE_REAR_WHEEL_SHAPE, true},
                     {BIKE_FILE_RIDER_SHAPE, false}};
        for (const Pair& pr : pairs) {
            SCOPED_TRACE(m->files[pr.file]);
            EXPECT_EQ(strcmp(m->files[pr.file], full->files[pr.file]) != 0, pr.scaled);
            const BikeShape* a = load_bike_shape(full->files[pr.file]);
            const BikeShape* b = load_bike_shape(m->files[pr.file]);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->count, b->count);
            float s = pr.scaled ? k : 1;
            for (int i = 0; i < a->count; i++) {
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(b->spheres[i].centre[c], s * a->spheres[i].centre[c], 1e-4);
                EXPECT_NEAR(b->spheres[i].radius, s * a->spheres[i].radius, 1e-4);
                EXPECT_EQ(b->spheres[i].stiffness, a->spheres[i].stiffness);
            }
        }
        // Grips on the bar-end spheres of the steering head, pegs on the
        // frame's last two spheres, as on the full-size bikes.
        const BikeShape* bars = load_bike_shape(m->files[BIKE_FILE_FORK_UPPER_SHAPE]);
        const BikeShape* frame = load_bike_shape(m->files[BIKE_FILE_FRAME_SHAPE]);
        ASSERT_TRUE(bars && frame);
        ASSERT_GE(bars->count, 3);
        ASSERT_GE(frame->count, 2);
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(m->pose[POSE_LEFT_GRIP + c], bars->spheres[1].centre[c], 1e-4);
            EXPECT_NEAR(m->pose[POSE_RIGHT_GRIP + c], bars->spheres[2].centre[c], 1e-4);
            EXPECT_NEAR(m->pose[POSE_LEFT_PEG + c], frame->spheres[frame->count - 2].centre[c], 1e-4);
            EXPECT_NEAR(m->pose[POSE_RIGHT_PEG + c], frame->spheres[frame->count - 1].centre[c], 1e-4);
        }
        // The rider himself is the standard one.
        for (int c = 0; c < 3; c++) {
            EXPECT_FLOAT_EQ(m->pose[POSE_HEAD + c], full->pose[POSE_HEAD + c]);
            EXPECT_FLOAT_EQ(m->pose[POSE_LEFT_HIP + c], full->pose[POSE_LEFT_HIP + c]);
        }
        EXPECT_FLOAT_EQ(m->pose[POSE_THIGH], full->pose[POSE_THIGH]);
    }
}

TEST_F(BikeWorld, MinisDroppedLandAndStand) {
    struct Case {
        float heading;
        double tilt;    // lean at the drop
        double lift;    // ft
    } cases[] = {{0, 0, 10}, {0.7f, 0, 3}, {2.5f, 0.25, 10}, {0, -0.25, 6}};
    for (const char* name : kMinis) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " heading " << c.heading << " tilt " << c.tilt);
            Bike* bike = create_bike(0, name);
            ASSERT_NE(bike, nullptr);
            bike->setup.auto_dab = true;
            place_bike(bike, 64, 64, c.heading);
            if (c.tilt != 0) lean_bike(bike, c.heading, c.tilt, 10);
            translate_bike(bike, 0, c.lift, 0);
            double spin = 0;
            for (int t = 0; t < 128 * 6; t++) {
                run_tics(bike, 1);
                spin = fmax(spin, fastest_spin(bike));
            }
            EXPECT_LT(spin, 60);
            EXPECT_GT(up_y(bike, BODY_FRAME), 0.97);
            EXPECT_FALSE(rider_down(bike));
            EXPECT_GT(bike->contact[0].depth, 0);
            EXPECT_GT(bike->contact[1].depth, 0);
            EXPECT_LT(bike_speed(bike), 0.5);
            // On its small tyres the frame rides lower than a full-size one.
            double h = dBodyGetPosition(bike->bodies[BODY_FRAME])[1] - 10;
            EXPECT_GT(h, 0.8);
            EXPECT_LT(h, 1.9);
            destroy_bike(0);
        }
    }
}

// Full throttle in first gear with the clutch dumped, then both brakes from
// speed: the drivetrain damping and the braking torques act on the light
// wheels hardest here.
TEST_F(BikeWorld, MinisLaunchAndBrakeOnFlatland) {
    set_heightfield(nullptr);
    ASSERT_EQ(load_terrain("@flatland"), 1);
    for (const char* name : kMinis) {
        SCOPED_TRACE(name);
        Bike* bike = create_bike(0, name);
        ASSERT_NE(bike, nullptr);
        place_bike(bike, 128, 128, 0);
        bike->engine.auto_shift = 1;
        set_clutch(bike, 1);
        set_throttle(bike, 1);
        double top = 0, spin = 0;
        for (int t = 0; t < 128 * 10; t++) {
            run_tics(bike, 1);
            top = fmax(top, bike_speed(bike) / (88.0 / 60));
            spin = fmax(spin, fastest_spin(bike));
            ASSERT_FALSE(rider_down(bike)) << t;
        }
        EXPECT_GT(top, 25);
        EXPECT_LT(top, 42);
        // Wheels turn at most at road speed over their radius (38 mph on a
        // 0.93 ft wheel is about 60 rad/s), plus some wheelspin.
        EXPECT_LT(spin, 90);
        EXPECT_GT(up_y(bike, BODY_FRAME), 0.95);

        set_throttle(bike, 0);
        set_clutch(bike, 0);
        set_front_brake(bike, 1);
        set_rear_brake(bike, 1);
        double z0 = dBodyGetPosition(bike->bodies[BODY_FRAME])[2], v0 = bike_speed(bike);
        int t = 0;
        while (bike_speed(bike) > 0.5 && t < 128 * 10) {
            run_tics(bike, 1);
            spin = fmax(spin, fastest_spin(bike));
            t++;
        }
        double dist = z0 - dBodyGetPosition(bike->bodies[BODY_FRAME])[2];
        printf("[ figures  ] %s: top %.1f mph, %.1f mph-0 in %.1f ft, %.2f s\n", name, top,
               v0 / (88.0 / 60), dist, t / 128.0);
        EXPECT_LT(t, 128 * 10);
        EXPECT_LT(spin, 90);
        EXPECT_FALSE(rider_down(bike));
        EXPECT_GT(up_y(bike, BODY_FRAME), 0.95);
        destroy_bike(0);
    }
}

}  // namespace
}  // namespace bike_test
