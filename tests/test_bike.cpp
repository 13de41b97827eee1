// Bike assembly, shapes, placement, terrain contacts, bike-to-bike contacts,
// the frame roll, and whole-bike rides on flat ground.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/alloc.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "track/erosion.h"
#include "track/session.h"
#include "core/vecmath.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike_fixture.h"
#include "track/terrain.h"

using namespace bike_test;


// --- catalogue ----------------------------------------------------------------

TEST(BikeModels, LookupAndFallback) {
    // The fallback takes the first model whose name holds "125", or else
    // the first holding "250f".
    int first125 = -1, first250f = -1;
    for (int i = bike_model_count() - 1; i >= 0; i--) {
        if (strstr(bike_model(i)->name, "125")) first125 = i;
        if (strstr(bike_model(i)->name, "250f")) first250f = i;
    }
    ASSERT_GE(first125, 0);
    ASSERT_GE(first250f, 0);
    struct Case {
        const char* asked;
        int got;
    } cases[] = {
        {"cr125", find_bike_model("cr125")},
        {"yz250f(2017)", find_bike_model("yz250f(2017)")},
        {"zz125x", first125},
        {"madeup", first250f},
        {"", first250f},
        {"YZ250F(2017)", first250f},    // names match exactly
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.got, 0) << c.asked;
        EXPECT_EQ(resolve_bike_model(c.asked), c.got) << c.asked;
    }
    EXPECT_EQ(find_bike_model("madeup"), -1);
    EXPECT_EQ(bike_model(-1), nullptr);
    EXPECT_EQ(bike_model(bike_model_count()), nullptr);
    EXPECT_GE(find_bike_model(default_bike_model()), 0);
}

// --- shapes -----------------------------------------------------------------------

TEST(BikeShapes, ParseAcceptsWellFormedAndRejectsMalformed) {
    struct Case {
        const char* text;
        bool ok;
        int count;
        float bound;
    } cases[] = {
        {"2\n0 0 0 1 0.5 100 10\n3 4 0 0.5 0.5 100 10\n", true, 2, 5.5f},
        {"1 0 -2 0 0.25 1 2 3", true, 1, 2.25f},
        {"0", true, 0, 0},
        {"", false, 0, 0},
        {"x 0 0 0 1 1 1 1", false, 0, 0},
        {"-1", false, 0, 0},
        {"2\n0 0 0 1 0.5 100 10\n", false, 0, 0},          // fewer spheres than counted
        {"1\n0 0 0 1 0.5 100\n", false, 0, 0},             // a number missing
        {"1\n0 0 zero 1 0.5 100 10\n", false, 0, 0},       // a word for a number
        {"1\n0 0 0 nan 0.5 100 10\n", false, 0, 0},        // not a number
        {"1\n0 0 0 inf 0.5 100 10\n", false, 0, 0},
        {"1\n0 0 0 1 0.5 1e39 10\n", false, 0, 0},        // finite, but not as a float
        {"1\n0 0 0 -0.5 0.5 100 10\n", false, 0, 0},      // a negative radius
        {"1\n1 0 0 0 0.5 100 10\n", true, 1, 1.0f},         // a point is a sphere
        {"2000000000\n0 0 0 1 1 1 1\n", false, 0, 0},      // huge count, little data
    };
    for (const Case& c : cases) {
        BikeShape s;
        bool ok = parse_bike_shape(c.text, &s);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(s.count, c.count) << c.text;
            EXPECT_NEAR(s.bound, c.bound, 1e-5) << c.text;
        }
        qz_free(s.spheres);
    }
}

TEST(BikeShapes, MissingOrMalformedFileGivesNoShapeAndIsCachedOnce) {
    std::string dir = std::string(getenv("KORVAX_TEST_TMP") ? getenv("KORVAX_TEST_TMP") : "/tmp");
    std::string bad = dir + "/bike-bad-shape.shp", good = dir + "/bike-good-shape.shp";
    FILE* f = fopen(bad.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("3\n0 0 0 1 1 1 1\n", f);
    fclose(f);
    f = fopen(good.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("1\n0 1 0 0.5 0.7 2000 30\n", f);
    fclose(f);
    EXPECT_EQ(load_bike_shape((dir + "/bike-no-such-shape.shp").c_str()), nullptr);
    EXPECT_EQ(load_bike_shape(bad.c_str()), nullptr);
    const BikeShape* s = load_bike_shape(good.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 1);
    EXPECT_FLOAT_EQ(s->spheres[0].friction, 0.7f);
    // Once loaded, the file is not read again.
    remove(good.c_str());
    EXPECT_EQ(load_bike_shape(good.c_str()), s);
    remove(bad.c_str());
}

// --- assembly ---------------------------------------------------------------------

static double wheel_total(const WheelSpec& w) { return w.hub_mass + w.tyre_mass; }

TEST_F(BikeWorld, AssemblyCarriesEveryMassAndTheWholeRider) {
    for (int m = 0; m < bike_model_count(); m++) {
        const BikeInfo* info = bike_model(m);
        Bike* bike = create_bike(3, info->name);
        ASSERT_TRUE(bike);
        double expected = info->frame_mass + info->rider_mass + 2 * info->fork_mass +
                          2 * info->swingarm_side_mass + wheel_total(info->front_wheel) +
                          wheel_total(info->rear_wheel);
        EXPECT_NEAR(bike->total_mass, expected, 1e-4) << info->name;
        dMass frame, rider;
        dBodyGetMass(bike->bodies[BODY_FRAME], &frame);
        dBodyGetMass(bike->bodies[BODY_RIDER], &rider);
        EXPECT_NEAR(frame.mass + rider.mass, info->frame_mass + info->rider_mass, 1e-5) << info->name;
        EXPECT_NEAR(rider.mass, info->rider_mass / 3, 1e-5) << info->name;
        // Every body's mass is centred on the body (ODE needs that).
        for (int b = 0; b < BODY_COUNT; b++) {
            dMass mm;
            dBodyGetMass(bike->bodies[b], &mm);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(mm.c[k], 0, 1e-9) << info->name << " body " << b;
        }
        // Moving rider mass to the rider body keeps the total.
        set_bike_rider_mass_distribution(bike, 0.5f);
        EXPECT_NEAR(bike->total_mass, expected, 1e-4);
        dBodyGetMass(bike->bodies[BODY_RIDER], &rider);
        EXPECT_NEAR(rider.mass, info->rider_mass / 2, 1e-5);
    }
}

TEST_F(BikeWorld, SlotsOutsideTheArrayBuildNothing) {
    EXPECT_EQ(create_bike(RIDER_SLOTS, "cr125"), nullptr);
    EXPECT_EQ(create_bike(-1, "cr125"), nullptr);
    Bike* bike = create_bike(RIDER_SLOTS - 1, "no such bike");
    ASSERT_TRUE(bike);
    EXPECT_EQ(bike->slot, RIDER_SLOTS - 1);
    EXPECT_GE(bike->model, 0);
}

TEST_F(BikeWorld, StockShapesLoadForEveryBody) {
    Bike* bike = create_bike(0, "cr125");
    for (int b = 0; b < BODY_COUNT; b++) {
        EXPECT_GT(bike->shapes[b].count, 0) << "body " << b;
        EXPECT_NE(bike->shapes[b].source, nullptr);
        EXPECT_NE(bike->shapes[b].spheres, bike->shapes[b].source->spheres);  // own copy
    }
}

// --- joints -------------------------------------------------------------------------

// A steady push on the bars (or on the lower fork) until the stop holds.
TEST_F(BikeWorld, SteeringAndForkStopAtTheirLimits) {
    struct Case {
        double steer_torque;    // about the steering axis
        double fork_force;      // along the fork, + extends
        double angle, position; // where the stops hold
    } cases[] = {
        {+300, +400, pi / 4, 0},
        {-300, -400, -pi / 4, -1.0},
    };
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "cr125");
        place_bike(bike, 64, 64, 0.4f);
        translate_bike(bike, 0, 20, 0);  // in the air: nothing but the joints
        dWorldSetGravity(bike_world, 0, 0, 0);
        const BikeInfo* info = bike->info;
        for (int t = 0; t < 256; t++) {
            dVector3 axis;
            dBodyVectorToWorld(bike->bodies[BODY_FRAME],
                               info->fork_upper_position[0] - info->fork_lower_position[0],
                               info->fork_upper_position[1] - info->fork_lower_position[1],
                               info->fork_upper_position[2] - info->fork_lower_position[2], axis);
            double l = sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            for (int k = 0; k < 3; k++) axis[k] /= l;
            dBodyAddTorque(bike->bodies[BODY_FORK_UPPER], c.steer_torque * axis[0],
                           c.steer_torque * axis[1], c.steer_torque * axis[2]);
            dBodyAddTorque(bike->bodies[BODY_FRAME], -c.steer_torque * axis[0],
                           -c.steer_torque * axis[1], -c.steer_torque * axis[2]);
            dBodyAddForce(bike->bodies[BODY_FORK_LOWER], -c.fork_force * axis[0],
                          -c.fork_force * axis[1], -c.fork_force * axis[2]);
            dBodyAddForce(bike->bodies[BODY_FORK_UPPER], c.fork_force * axis[0],
                          c.fork_force * axis[1], c.fork_force * axis[2]);
            step_bike_world();
        }
        dWorldSetGravity(bike_world, 0, -32, 0);
        EXPECT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_STEERING]), c.angle, 0.01);
        EXPECT_NEAR(dJointGetSliderPosition(bike->joints[JOINT_FORK_SLIDE]), c.position, 0.01);
        destroy_bike(0);
    }
}

// --- terrain contacts -------------------------------------------------------------------

TEST_F(BikeWorld, TorusDepthAgainstFlatAndSlopedGround) {
    const float R = 0.8333f, r = 0.3333f;
    struct Case {
        double slope;     // ground rises by this per ft of x
        double axis[3];
        double lift;      // wheel centre above the ground under it
        double depth;     // expected
    } cases[] = {
        {0, {1, 0, 0}, 1.0, R + r - 1.0},
        {0, {1, 0, 0}, 0.5, R + r - 0.5},
        {0, {1, 0, 0}, R + r + 0.01, 0},
        {0, {0, 1, 0}, 0.2, r - 0.2},          // lying flat
        {0, {1, 1, 0}, 0.9, R * sqrt(0.5) + r - 0.9},
        // On a 45 degree slope across the wheel, the tyre reaches the
        // ground at the side: core circle (R from the centre, in the y-z
        // plane) against a plane tilted in x.
        {1, {1, 0, 0}, 1.2, R / sqrt(2.0) + r - 1.2 / sqrt(2.0)},
    };
    for (const Case& c : cases) {
        Heightfield* hf = create_flat_heightfield(5, 2.0f, 10.0f);
        for (int j = 0; j < hf->size; j++)
            for (int i = 0; i < hf->size; i++)
                hf->heights[j * hf->size + i] = (float)(10 + c.slope * i * hf->cell);
        set_heightfield(hf);
        dReal centre[3] = {33.3, 0, 31.7};
        centre[1] = height_at((float)centre[0], (float)centre[2]) + c.lift;
        dReal point[3], normal[3];
        float d = torus_terrain_depth(centre, c.axis, R, r, point, normal);
        EXPECT_NEAR(d, c.depth, 2e-3) << "slope " << c.slope << " lift " << c.lift;
        if (c.depth > 0) {
            double nl = sqrt(1 + c.slope * c.slope);
            EXPECT_NEAR(normal[0], -c.slope / nl, 1e-4);
            EXPECT_NEAR(normal[1], 1 / nl, 1e-4);
            EXPECT_NEAR(point[1], height_at((float)point[0], (float)point[2]), 1e-3);
        }
    }
}

// A steep spike on flat ground poking up into a tyre held clear of the
// flat: the deepest penetration is at the spike's tip, found whichever of
// the visited cells it lies in while the cells around it hold nothing.  The
// tip is nearer the core circle than any point of its steep faces, so the
// expected depth is r minus the tip's distance from the circle.
TEST_F(BikeWorld, TorusDepthFindsASpikeTip) {
    const double R = 0.8333, r = 0.3333, ground = 10;
    struct Case {
        const char* name;
        double centre[3];
        double axis[3];
        int i, j;        // grid sample of the spike
        double height;   // of the tip above the flat ground
    } cases[] = {
        {"upright, tip behind", {40.1, ground + 6, 40.6}, {1, 0, 0}, 20, 20, 6 - 0.779},
        {"upright, tip ahead", {40.0, ground + 6, 41.9}, {1, 0, 0}, 20, 21, 6 - 0.928},
        {"lying flat", {41.0, ground + 14.1, 40.15}, {0, 1, 0}, 21, 20, 14.05},
        // Axle tilted 45 degrees: the tip 0.15 ft under the core's lowest
        // point, R / sqrt(2) to the side of and below the centre.
        {"tilted", {40 - 0.8333 / sqrt(2.0), ground + 8, 40.0}, {1, 1, 0}, 20, 20,
         8 - 0.8333 / sqrt(2.0) - 0.15},
    };
    for (const Case& c : cases) {
        Heightfield* hf = create_flat_heightfield(5, 2.0f, (float)ground);
        hf->heights[c.j * hf->size + c.i] = (float)(ground + c.height);
        double tip[3] = {c.i * 2.0, ground + c.height, c.j * 2.0};
        double a[3] = {c.axis[0], c.axis[1], c.axis[2]};
        double al = sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        double v[3], along = 0, vv = 0;
        for (int k = 0; k < 3; k++) {
            a[k] /= al;
            v[k] = tip[k] - c.centre[k];
            along += v[k] * a[k];
            vv += v[k] * v[k];
        }
        double radial = sqrt(vv - along * along);
        double expected = r - sqrt(along * along + (radial - R) * (radial - R));
        ASSERT_GT(expected, 0.05) << c.name;   // the case is built to touch
        set_heightfield(hf);
        dReal point[3], normal[3];
        float d = torus_terrain_depth(c.centre, c.axis, (float)R, (float)r, point, normal);
        EXPECT_NEAR(d, expected, 1e-4) << c.name;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(point[k], tip[k], 1e-3) << c.name;
        EXPECT_GT(normal[1], 0) << c.name;
    }
}

// Placing on flat or steep ground raises the bike in quarter-foot steps
// until nothing touches: a quarter foot lower it would touch.
TEST_F(BikeWorld, PlacementRaisesUntilNothingTouches) {
    // The search starts at the sample of the cell holding the point, which on
    // ground falling along x lies above the point: no raising needed there.
    struct Case {
        double slope;
        float heading;
        bool raised;
    } cases[] = {{0, 0, true}, {0, 1.1f, true}, {0.6, 0, true}, {0.6, 2.0f, true}, {-1.5, 0.5f, false}};
    for (const Case& c : cases) {
        Heightfield* hf = create_flat_heightfield(5, 2.0f, 10.0f);
        for (int j = 0; j < hf->size; j++)
            for (int i = 0; i < hf->size; i++)
                hf->heights[j * hf->size + i] = (float)(50 + c.slope * i * hf->cell);
        set_heightfield(hf);
        Bike* bike = create_bike(0, "cr125");
        place_bike(bike, 63, 61, c.heading);
        EXPECT_FALSE(bike_contact_pass(bike)) << c.slope;
        dJointGroupEmpty(bike_contacts);
        translate_bike(bike, 0, -0.25, 0);
        EXPECT_EQ(bike_contact_pass(bike), c.raised) << c.slope;
        dJointGroupEmpty(bike_contacts);
        // Placement leaves no contact joints and a fresh state.
        EXPECT_EQ(bike->upset, 0);
        EXPECT_EQ(bike->last_bike_contact_tic, -1);
        // Turned by the heading about the model origin, then moved to (63, 61).
        const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
        const float* fp = bike->info->frame_position;
        EXPECT_NEAR(p[0], 63 + fp[2] * sin(c.heading), 1e-4);
        EXPECT_NEAR(p[2], 61 + fp[2] * cos(c.heading), 1e-4);
        destroy_bike(0);
    }
}

TEST_F(BikeWorld, DroppedBikeLandsAndStaysUpright) {
    struct Case {
        float heading;
        double tilt;    // lean at the drop
    } cases[] = {{0, 0}, {0.7f, 0}, {2.5f, 0.25}, {0, -0.25}};
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "yz250f(2017)");
        bike->setup.auto_dab = true;   // the player's default
        place_bike(bike, 64, 64, c.heading);
        // Lean it about its own long axis, then lift it 10 ft.
        if (c.tilt != 0) lean_bike(bike, c.heading, c.tilt, 10);
        translate_bike(bike, 0, 10, 0);
        run_tics(bike, 128 * 6);
        EXPECT_GT(up_y(bike, BODY_FRAME), 0.97) << c.heading << " " << c.tilt;
        EXPECT_FALSE(rider_down(bike));
        EXPECT_GT(bike->contact[0].depth, 0);
        EXPECT_GT(bike->contact[1].depth, 0);
        EXPECT_LT(bike_speed(bike), 0.5);
        // Standing on its tyres: the frame rides between 1 and 2.5 ft up.
        double h = dBodyGetPosition(bike->bodies[BODY_FRAME])[1] - 10;
        EXPECT_GT(h, 1.0);
        EXPECT_LT(h, 2.5);
        destroy_bike(0);
    }
}

TEST_F(BikeWorld, FrameRollFollowsTheLean) {
    Bike* bike = create_bike(0, "cr125");
    const double leans[] = {0, 0.3, -0.6, 1.2, -1.5};
    const double headings[] = {0, 0.9, -2.4};
    for (double h : headings) {
        for (double a : leans) {
            dMatrix3 yaw, roll, r;
            dRFromAxisAndAngle(yaw, 0, 1, 0, h);
            dRFromAxisAndAngle(roll, 0, 0, 1, a);
            dMultiply0_333(r, yaw, roll);
            dBodySetRotation(bike->bodies[BODY_FRAME], r);
            EXPECT_NEAR(bike_frame_roll(bike), a, 1e-5) << h << " " << a;
        }
    }
}

TEST_F(BikeWorld, SphereContactsMarkUpsetAndThrowAnUpsideDownRider) {
    Bike* bike = create_bike(0, "cr125");
    place_bike(bike, 64, 64, 0);
    // Upside down, with the rider's helmet in the ground and moving.
    static const dReal along[3] = {0, 0, 1};
    reset_bike_bodies(bike);
    orient_bike(bike, along, pi);
    translate_bike(bike, 64, 10 + 5.9, 64);
    for (int b = 0; b < BODY_COUNT; b++) dBodySetLinearVel(bike->bodies[b], 6, 0, 0);
    EXPECT_TRUE(bike_contact_pass(bike));
    dJointGroupEmpty(bike_contacts);
    EXPECT_EQ(bike->upset, 1);
    EXPECT_TRUE(rider_down(bike));
    EXPECT_EQ(bike->crash_count, 1);
    // Slower than 5 ft/s: no throw.
    Bike* slow = create_bike(1, "cr125");
    reset_bike_bodies(slow);
    orient_bike(slow, along, pi);
    translate_bike(slow, 40, 10 + 5.9, 40);
    for (int b = 0; b < BODY_COUNT; b++) dBodySetLinearVel(slow->bodies[b], 4, 0, 0);
    EXPECT_TRUE(bike_contact_pass(slow));
    dJointGroupEmpty(bike_contacts);
    EXPECT_FALSE(rider_down(slow));
}

TEST_F(BikeWorld, MissingShapesLeaveBodiesWithoutContacts) {
    // An empty data folder: no shapes at all.
    std::string dir = std::string(getenv("KORVAX_TEST_TMP") ? getenv("KORVAX_TEST_TMP") : "/tmp") + "/bike-empty-data";
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    setenv("QZ_HOME", dir.c_str(), 1);
    files_shutdown();
    free_bike_shape_cache();
    Bike* bike = create_bike(0, "cr125");
    ASSERT_TRUE(bike);
    for (int b = 0; b < BODY_COUNT; b++) EXPECT_EQ(bike->shapes[b].count, 0);
    static const dReal along[3] = {0, 0, 1};
    orient_bike(bike, along, pi);
    translate_bike(bike, 64, 10 + 5.9, 64);
    for (int b = 0; b < BODY_COUNT; b++) dBodySetLinearVel(bike->bodies[b], 6, 0, 0);
    EXPECT_FALSE(bike_contact_pass(bike));  // only shapes could touch here
    EXPECT_FALSE(rider_down(bike));
    EXPECT_EQ(bike->upset, 0);
    destroy_bike(0);
    free_bike_shape_cache();
    use_game_data();
}

// --- bike against bike -----------------------------------------------------------------

TEST_F(BikeWorld, BikesSideBySideTouchJointFirstThenPenalty) {
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    Bike* c = create_bike(2, "cr125");
    place_bike(a, 60, 60, 0);
    place_bike(b, 61.2f, 60, 0);   // handlebars overlap
    place_bike(c, 100, 60, 0);     // far away
    set_race_tic(7);
    EXPECT_EQ(bike_pair_contact(a, c), 0u);
    EXPECT_EQ(a->last_bike_contact_tic, -1);
    int joints_before = dBodyGetNumJoints(a->bodies[BODY_FORK_UPPER]);
    unsigned long long mask = bike_pair_contact(a, b);
    EXPECT_TRUE(bike_mask_has_a(mask, BODY_FORK_UPPER));
    EXPECT_TRUE(bike_mask_has_b(mask, BODY_FORK_UPPER));
    EXPECT_FALSE(bike_mask_has_a(mask, BODY_REAR_WHEEL));
    EXPECT_EQ(a->last_bike_contact_tic, 7);
    EXPECT_EQ(b->last_bike_contact_tic, 7);
    EXPECT_GT(dBodyGetNumJoints(a->bodies[BODY_FORK_UPPER]), joints_before);  // joint mode
    dJointGroupEmpty(bike_contacts);
    // The same pair again within the tic: forces instead of joints.
    dBodySetForce(a->bodies[BODY_FORK_UPPER], 0, 0, 0);
    joints_before = dBodyGetNumJoints(a->bodies[BODY_FORK_UPPER]);
    mask = bike_pair_contact(a, b);
    EXPECT_NE(mask, 0u);
    EXPECT_EQ(dBodyGetNumJoints(a->bodies[BODY_FORK_UPPER]), joints_before);
    const dReal* f = dBodyGetForce(a->bodies[BODY_FORK_UPPER]);
    EXPECT_LT(f[0], 0);   // pushed away from b, which is on its +x side
    EXPECT_LE(fabs(f[0]), 1000 * 4);
    // A reset forgets the contact.
    reset_bike_state(a);
    EXPECT_EQ(a->last_bike_contact_tic, -1);
}

TEST_F(BikeWorld, CoincidentShapesTouchWithoutAContact) {
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    place_bike(a, 60, 60, 0);
    place_bike(b, 60, 60, 0);   // exactly on top of each other
    static const int rider[1] = {BODY_RIDER};
    int before = dBodyGetNumJoints(a->bodies[BODY_RIDER]);
    unsigned long long mask = bike_shapes_contact(a, b, BIKE_CONTACT_JOINT, rider, 1, rider, 1);
    EXPECT_NE(mask, 0u);
    // Every rider sphere overlaps its twin (no normal: no joint) and its
    // neighbours (joints); none of the twins made one.
    int made = dBodyGetNumJoints(a->bodies[BODY_RIDER]) - before;
    int spheres = a->shapes[BODY_RIDER].count;
    int overlapping_pairs = 0;
    for (int i = 0; i < spheres; i++)
        for (int k = 0; k < spheres; k++) {
            const ShapeSphere& s1 = a->shapes[BODY_RIDER].spheres[i];
            const ShapeSphere& s2 = a->shapes[BODY_RIDER].spheres[k];
            double d2 = 0;
            for (int q = 0; q < 3; q++) d2 += (s1.centre[q] - s2.centre[q]) * (s1.centre[q] - s2.centre[q]);
            if (i != k && d2 < (s1.radius + s2.radius) * (s1.radius + s2.radius)) overlapping_pairs++;
        }
    EXPECT_EQ(made, overlapping_pairs);
    dJointGroupEmpty(bike_contacts);
}

// --- whole-bike rides ------------------------------------------------------------------

// Full throttle from rest with automatic shifting on "flatland" (whose flat
// ground runs on past its edges): a 250 four-stroke tops out near 60 mph
// (the rev limiter in top gear) and gets past 50 mph within about 5 s;
// braking from 40 mph with both brakes stops it within a car-like distance.
TEST_F(BikeWorld, FullThrottleAndBrakingOnFlatland) {
    set_heightfield(nullptr);
    ASSERT_EQ(load_terrain("@flatland"), 1);
    Bike* bike = create_bike(0, "yz250f(2017)");
    place_bike(bike, 128, 128, 0);
    bike->engine.auto_shift = 1;
    set_clutch(bike, 1);
    set_throttle(bike, 1);
    double to50 = -1, top = 0;
    for (int t = 0; t < 128 * 12; t++) {
        run_tics(bike, 1);
        double mph = bike_speed(bike) / (88.0 / 60);
        if (to50 < 0 && mph >= 50) to50 = t / 128.0;
        if (mph > top) top = mph;
        ASSERT_FALSE(rider_down(bike)) << t;
    }
    printf("[ figures  ] yz250f(2017): 0-50 mph %.2f s, top speed %.1f mph\n", to50, top);
    EXPECT_GT(to50, 2.5);
    EXPECT_LT(to50, 6.0);
    EXPECT_GT(top, 52);
    EXPECT_LT(top, 70);
    EXPECT_GT(up_y(bike, BODY_FRAME), 0.95);

    // Brake from 40 mph.
    destroy_bike(0);
    bike = create_bike(0, "yz250f(2017)");
    place_bike(bike, 128, 128, 0);
    run_tics(bike, 64);
    const double v0 = 40 * 88.0 / 60;
    for (int b = 0; b < BODY_COUNT; b++) dBodySetLinearVel(bike->bodies[b], 0, 0, -v0);
    const double wf = v0 / (bike->info->front_wheel.ring_radius + bike->info->front_wheel.tyre_radius);
    const double wr = v0 / (bike->info->rear_wheel.ring_radius + bike->info->rear_wheel.tyre_radius);
    dBodySetAngularVel(bike->bodies[BODY_FRONT_WHEEL], -wf, 0, 0);
    dBodySetAngularVel(bike->bodies[BODY_REAR_WHEEL], -wr, 0, 0);
    double z0 = dBodyGetPosition(bike->bodies[BODY_FRAME])[2];
    set_clutch(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    int t = 0;
    while (bike_speed(bike) > 0.5 && t < 128 * 10) {
        run_tics(bike, 1);
        t++;
    }
    double dist = z0 - dBodyGetPosition(bike->bodies[BODY_FRAME])[2];
    printf("[ figures  ] yz250f(2017): 40-0 mph in %.1f ft, %.2f s\n", dist, t / 128.0);
    EXPECT_GT(dist, 40);
    EXPECT_LT(dist, 120);
    EXPECT_FALSE(rider_down(bike));
    EXPECT_GT(up_y(bike, BODY_FRAME), 0.95);
}

TEST_F(BikeWorld, ContactsReachErosionAndTheTyreLabel) {
    set_heightfield(create_flat_heightfield(7, 2.0f, 0.0f));
    Bike* bike = create_bike(0, "cr125");
    place_bike(bike, 256, 400, 0);
    run_tics(bike, 64);
    // Rolling forward at 20 ft/s.
    for (int b = 0; b < BODY_COUNT; b++) dBodySetLinearVel(bike->bodies[b], 0, 0, -20);
    run_tics(bike, 4);
    int saved_strength = erosion_strength;
    erosion_strength = 1024;
    reset_tyre_strokes(-1);
    tyre_contact_handover(bike, race.tic);
    erosion_strength = saved_strength;
    EXPECT_GT(tyre_telemetry(bike->slot, 0)->speed, 10);
    EXPECT_GT(tyre_telemetry(bike->slot, 1)->speed, 10);
    char label[1024];
    int n = tyre_telemetry_label(bike, label, sizeof label);
    EXPECT_EQ(n, (int)strlen(label));
    EXPECT_EQ(std::string(label).rfind("front:\nspeed=", 0), 0u) << label;
    EXPECT_NE(strstr(label, "\nrear:\nspeed="), nullptr) << label;
    char small[20];
    EXPECT_EQ(tyre_telemetry_label(bike, small, sizeof small), 19);
    EXPECT_EQ(strlen(small), 19u);
}

TEST_F(BikeWorld, RefreshFillsContactsOfReplayedBikesOncePerTic) {
    Bike* replayed = create_bike(0, "cr125");
    Bike* local = create_bike(1, "cr125");
    place_bike(replayed, 40, 40, 0);
    place_bike(local, 80, 40, 0);
    replayed->local = false;
    translate_bike(replayed, 0, -0.3, 0);   // tyres 0.05 to 0.3 ft into the ground
    translate_bike(local, 0, -0.3, 0);
    set_race_tic(100);
    int joints = dBodyGetNumJoints(replayed->contact[0].wheel);
    refresh_bike_contacts(replayed);
    EXPECT_GT(replayed->contact[0].depth, 0.04);
    EXPECT_GT(replayed->contact[1].depth, 0.04);
    EXPECT_NEAR(replayed->contact[0].normal[1], 1, 1e-6);
    EXPECT_EQ(dBodyGetNumJoints(replayed->contact[0].wheel), joints);   // no joints
    // Once per tic: moving it within the tic changes nothing.
    translate_bike(replayed, 0, 5, 0);
    refresh_bike_contacts(replayed);
    EXPECT_GT(replayed->contact[0].depth, 0.04);
    set_race_tic(race.tic + 1);
    refresh_bike_contacts(replayed);
    EXPECT_EQ(replayed->contact[0].depth, 0);
    // A locally simulated bike keeps what its contact pass found.
    refresh_bike_contacts(local);
    EXPECT_EQ(local->contact[0].depth, 0);
}
