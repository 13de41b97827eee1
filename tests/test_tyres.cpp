// Suspension, tyres and brakes: damping, fork and air spring, rear linkage,
// shock, surface curves by slip function, contact softness, rolling
// resistance, anti-lock and stoppie prevention.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "bike/models.h"
#include "runway_fixture.h"
#include "bike/tyres.h"
#include "track/erosion.h"
#include "track/terrain.h"
#include "track/tiles.h"

namespace {

const BikeInfo* cr125() {
    // EXPECT rather than ASSERT, so a failed lookup is reported and the helper still returns.
    int i = find_bike_model("cr125");
    EXPECT_GE(i, 0);
    return bike_model(i);
}

SuspensionUnit unit(float cc, float lc, float cr, float lr, float k, float p, float l) {
    // The aggregate follows the struct's field order: cc, lc, cr, lr, k, p, l.
    SuspensionUnit u = {cc, lc, cr, lr, k, p, l};
    return u;
}

// A tile with the given friction curve (speed, mu) and slip function; the
// other points unused, rolling resistance (5, 15) throughout.
Tile surface(int slip_function, std::initializer_list<std::pair<float, float>> curve) {
    Tile t;
    // Zeroed first, so every field not set below (erosion, roost, texture) is 0.
    memset((void*)&t, 0, sizeof t);
    t.slip_function = slip_function;
    for (int i = 0; i < TILE_CURVE_POINTS; i++) {
        t.friction[i].value = 1;
        t.friction[i].key = TILE_FRICTION_UNUSED;
        t.roll_resist[i].a = 5;
        t.roll_resist[i].b = 15;
        // Only the first roll_resist point carries a key; the rest keep key 0.
        t.roll_resist[i].key = i == 0 ? 1.0f : 0.0f;
    }
    // The given points fill from index 0 in the order passed, with rising keys as the parser would
    // sort them.
    int n = 0;
    for (auto& p : curve) {
        t.friction[n].key = p.first;
        t.friction[n].value = p.second;
        n++;
    }
    return t;
}

TEST(TyresDamper, StaysBetweenAnEighthAndEightTimesTheLinearForce) {
    struct Case {
        const char* what;
        SuspensionUnit u;
        float v;
        float expected;
    } cases[] = {
        {"linear compression", unit(60, 0, 30, 0, 0, 0, 0), -2, 120},
        {"low-speed adds a constant", unit(60, 30, 30, 0, 0, 0, 0), -2, 150},
        {"capped at 8x when slow", unit(60, 60, 30, 0, 0, 0, 0), -0.05f, 24},
        {"negative offset floors at 1/8", unit(60, -60, 30, 0, 0, 0, 0), -0.5f, 3.75f},
        {"linear rebound pulls", unit(60, 0, 30, 0, 0, 0, 0), 2, -60},
        {"low-speed rebound", unit(60, 0, 30, 15, 0, 0, 0), 2, -75},
        {"rebound capped at 8x", unit(60, 0, 30, 500, 0, 0, 0), 1, -240},
        {"rebound floors at 1/8", unit(60, 0, 30, -500, 0, 0, 0), 1, -3.75f},
        {"at rest", unit(60, 60, 30, 30, 0, 0, 0), 0, 0},
    };
    // Traced: compression (v < 0) pushes with cc·|v| + lc, rebound pulls with cr·v + lr, and the
    // result stays between 1/8 and 8 times the linear part. At v = -0.05, cc·|v| = 3 and 3 + 60 =
    // 63 clamps to 24; with lr = -500, 30 - 500 floors at 30/8 = 3.75, pulling -3.75. At rest the
    // offsets give nothing.
    for (const Case& c : cases) EXPECT_NEAR(damper_force(&c.u, c.v), c.expected, 1e-4) << c.what;
}

TEST(TyresFork, AirSpringGrowsSteeplyTowardsFullCompression) {
    // ((1.25 / 0.25)^1.4 - 1) * 82.4617 = 702.43 lbf at full compression.
    struct Case {
        float l, t, x, expected;
    } cases[] = {
        {0.25f, 1, 1, 702.431f},
        {0.25f, 1, 0, 0},
        {0.25f, 1, 0.5f, (powf(1.25f / 0.75f, 1.4f) - 1) * 82.4616928f},
        {0.25f, 1, 2, 702.431f},  // beyond the travel reads as full travel
        {0.41667f, 1, 1, (powf(1.41667f / 0.41667f, 1.4f) - 1) * 82.4616928f},
    };
    // A position beyond the travel reads as full compression; the 0.41667 gap follows the same
    // formula.
    for (const Case& c : cases)
        EXPECT_NEAR(fork_air_spring(c.l, c.t, c.x), c.expected, 0.01f) << c.l << " " << c.x;
    // No air gap at all must not divide by zero.
    EXPECT_TRUE(isfinite(fork_air_spring(0, 1, 1)));
    EXPECT_GT(fork_air_spring(0, 1, 1), fork_air_spring(0.25f, 1, 1));
}

TEST(TyresFork, NoForceAtFullExtensionFullStrengthAfterOneThirtySecond) {
    const float travel = 1.0f;
    // Whatever the preload and speed, the force is 0 at full extension and ramps linearly to its
    // full value at 1/32 of the travel: at p = -1/32 it is the whole spring, damper and air sum,
    // at p/2 half of it.
    for (float preload : {0.0f, 0.0833f, 0.5f}) {
        for (float v : {-3.0f, 0.0f, 3.0f}) {
            SuspensionUnit u = unit(60, 0, 30, 0, 591.3f, preload, 0.41667f);
            EXPECT_EQ(fork_force(&u, travel, 0, v), 0.0f) << preload << " " << v;
            float p = -travel / 32;
            float full = (preload - p) * u.k + damper_force(&u, v) +
                         fork_air_spring(u.l, travel, -p);
            EXPECT_NEAR(fork_force(&u, travel, p, v), full, 1e-3) << preload << " " << v;
            EXPECT_NEAR(fork_force(&u, travel, p / 2, v),
                        0.5f * ((preload - p / 2) * u.k + damper_force(&u, v) +
                                fork_air_spring(u.l, travel, -p / 2)),
                        1e-3);
        }
    }
    SuspensionUnit u = unit(60, 0, 30, 0, 591.3f, 0.04f, 0.41667f);
    // Zero travel gives no force.
    EXPECT_EQ(fork_force(&u, 0, -0.5f, 0), 0.0f) << "zero travel";
    // Rebounding fast from a light load asks for a holding force.
    EXPECT_LT(fork_force(&u, travel, -0.1f, 20), 0.0f);
}

TEST(TyresLinkage, Cr125CurveEndsKnotAndSlopes) {
    // linkage_eval gives the shock position s and slope ds for a swingarm fraction x, clamping x
    // to 0..1.
    const float* link = cr125()->rear_linkage;
    struct Case {
        float x, s, ds;
    } cases[] = {
        {0, 0, 0.31504f},
        {0.75f, 0.28365f, 0.46048f},
        {1, 0.41339f, 0.60705f},
        {-1, 0, 0.31504f},       // clamped
        {3, 0.41339f, 0.60705f}, // clamped
    };
    for (const Case& c : cases) {
        float s, ds;
        linkage_eval(link, c.x, &s, &ds);
        EXPECT_NEAR(s, c.s, 1e-5) << c.x;
        EXPECT_NEAR(ds, c.ds, 1e-4) << c.x;
    }
    // The slope is the derivative of the position everywhere, and the curve
    // joins smoothly at the knot.
    for (float x = 0.01f; x < 0.99f; x += 0.07f) {
        float s0, s1, ds, unused;
        linkage_eval(link, x - 1e-3f, &s0, &unused);
        linkage_eval(link, x + 1e-3f, &s1, &unused);
        linkage_eval(link, x, &unused, &ds);
        EXPECT_NEAR((s1 - s0) / 2e-3f, ds, 2e-3) << x;
    }
    float sa, da, sb, db;
    // Values a hair either side of the knot at 0.75 must agree in both position and slope.
    linkage_eval(link, 0.75f - 1e-5f, &sa, &da);
    linkage_eval(link, 0.75f + 1e-5f, &sb, &db);
    EXPECT_NEAR(sa, sb, 1e-4);
    EXPECT_NEAR(da, db, 1e-3);
}

TEST(TyresShock, TopOutFadeAndHoldingOnFastRebound) {
    const BikeInfo* info = cr125();
    SuspensionUnit u = unit(1600, 0, 1200, 150, 3158.25f, 0.16665f, 0);
    const float* link = info->rear_linkage;
    float speed, x;
    // Fully extended gives zero force even while rebounding at 5, and reports x as 0.
    EXPECT_EQ(shock_force(&u, link, 0, -5, &speed, &x), 0.0f) << "fully extended";
    EXPECT_EQ(x, 0.0f);

    // Halfway down, still: spring and preload through the linkage slope.
    float a = -0.5f * link[LINK_TRAVEL];
    float s, ds;
    linkage_eval(link, 0.5f, &s, &ds);
    // Static force: the spring acts on preload plus shock position and reaches the hinge through
    // the slope ds.
    EXPECT_NEAR(shock_force(&u, link, a, 0, &speed, &x), ds * (u.p + s) * u.k, 0.05f);
    EXPECT_NEAR(x, 0.5f, 1e-6);

    // Compressing adds damping; the shock speed is the hinge rate times ds/dx.
    float f = shock_force(&u, link, a, -2, &speed, &x);
    EXPECT_NEAR(speed, -2 * ds, 1e-5);
    EXPECT_GT(f, ds * (u.p + s) * u.k);
    // Rebounding faster than the spring can push holds the swingarm instead.
    EXPECT_LT(shock_force(&u, link, a, 10, &speed, &x), 0.0f);

    float zero_travel[7] = {0.28f, 0.41f, 0, 0.75f, 0.3f, 0.46f, 0.6f};
    // With zero_travel as the linkage the force is exactly 0, even compressed and moving.
    EXPECT_EQ(shock_force(&u, zero_travel, -0.2f, 1, &speed, &x), 0.0f);
}

TEST(TyresSetup, CoefficientsFromAdjustmentsAreClamped) {
    // Damping bases for cc, lc, cr and lr, then the spring, preload and fork air ranges.
    const float damping[4] = {800, 200, 600, 150};
    const float spring[2] = {1814.3f, 4502.2f};
    const float preload[2] = {0, 0.3333f};
    const float air[2] = {0.41667f, 0.25f};
    struct Case {
        const char* what;
        SuspensionAdjust adj;
        SuspensionUnit expected;
    } cases[] = {
        {"middle", {1, 0, 1, 0, 0.5f, 0.5f, 0.5f},
         {800, 0, 600, 0, 3158.25f, 0.16665f, 0.333335f}},
        {"factory shock", {2, 0, 2, 1, 0.5f, 0.5f, 0},
         {1600, 0, 1200, 150, 3158.25f, 0.16665f, 0.41667f}},
        {"beyond the ranges", {9, -3, 0.01f, 2, 1.5f, -1, 4},
         {3200, -200, 150, 150, 4502.2f, 0, 0.25f}},
    };
    // Traced: cc and cr scale their base by the setting (9 clamps to 4, giving 800 × 4 = 3200;
    // 0.01 clamps to 0.25, giving 600 × 0.25 = 150), lc and lr by a setting held to -1..1 (-3
    // gives -200, 2 gives 150), and spring, preload and air interpolate their ranges at a fraction
    // held to 0..1 (0.5 gives 3158.25, 0.16665 and 0.333335).
    for (const Case& c : cases) {
        SuspensionUnit u;
        suspension_unit_setup(&u, damping, spring, preload, air, &c.adj);
        EXPECT_NEAR(u.cc, c.expected.cc, 1e-3) << c.what;
        EXPECT_NEAR(u.lc, c.expected.lc, 1e-3) << c.what;
        EXPECT_NEAR(u.cr, c.expected.cr, 1e-3) << c.what;
        EXPECT_NEAR(u.lr, c.expected.lr, 1e-3) << c.what;
        EXPECT_NEAR(u.k, c.expected.k, 1e-2) << c.what;
        EXPECT_NEAR(u.p, c.expected.p, 1e-5) << c.what;
        EXPECT_NEAR(u.l, c.expected.l, 1e-5) << c.what;
    }
    SuspensionUnit shock;
    SuspensionAdjust any = {1, 0, 1, 0, 0.5f, 0.5f, 1};
    // With no air range, as for a shock, l stays 0.
    suspension_unit_setup(&shock, damping, spring, preload, nullptr, &any);
    EXPECT_EQ(shock.l, 0.0f);
}

TEST(TyresSurface, FrictionCurveShapeBySlipFunction) {
    // Grip 0.5 when rolling, peaking at 1.0 at 3 ft/s, sliding 0.8 from 10.
    auto curve = {std::make_pair(2.0f, 0.5f), std::make_pair(3.0f, 1.0f),
                  std::make_pair(10.0f, 0.8f)};
    Tile linear = surface(1, curve);
    Tile squared = surface(0, curve);
    Tile odd = surface(7, curve);  // anything but 1 and 2 behaves as 0
    Tile flat = surface(1, {std::make_pair(1.0f, 0.7f)});
    struct Case {
        const char* what;
        const Tile* tile;
        float q;
        float mu;
    } cases[] = {
        {"below the first point", &linear, 1.5f, 0.5f},
        {"linear midway", &linear, 2.5f, 0.75f},
        {"linear, falling side", &linear, 6.5f, 0.9f},
        {"beyond the last point", &linear, 40, 0.8f},
        // Slip function 0 interpolates in the squared speed: 2.5 ft/s is
        // q = 6.25, 0.45 of the way from 4 to 9.
        {"squared midway in speed", &squared, 6.25f, 0.5f + 0.5f * 0.45f},
        {"squared below the first point", &squared, 3, 0.5f},
        {"squared at a point", &squared, 9, 1.0f},
        {"squared beyond", &squared, 400, 0.8f},
        {"unknown function acts as squared", &odd, 6.25f, 0.5f + 0.5f * 0.45f},
        {"single point is constant, low", &flat, 0, 0.7f},
        {"single point is constant, high", &flat, 100, 0.7f},
        {"negative measure reads the first point", &linear, -3, 0.5f},
    };
    // Linear: 2.5 is halfway from (2, 0.5) to (3, 1), giving 0.75; 6.5 is halfway from 3 to 10, so
    // 1 falls to 0.9. Squared, the keys become 4, 9 and 100. Outside the points the end values
    // hold.
    for (const Case& c : cases) EXPECT_NEAR(tile_friction(c.tile, c.q), c.mu, 1e-5) << c.what;
}

TEST(TyresSurface, RollingResistanceAndSoftness) {
    // surface gives roll keys 1, 0, 0…; the next two lines overwrite the first two points.
    Tile t = surface(1, {std::make_pair(1.0f, 1.0f)});
    // (5, 15) up to 10 ft/s, then (20, 40) from 30 ft/s.
    t.roll_resist[0] = {5, 15, 10};
    t.roll_resist[1] = {20, 40, 30};
    struct Case {
        float speed, f, expected;
    } cases[] = {
        {0, 0, 5}, {5, 1, 15}, {10, 0.5f, 10}, {20, 0, 12.5f}, {20, 1, 27.5f}, {99, 0.25f, 25},
    };
    // Traced: the result is a + f·(b - a) of the curve at that speed: speed 5 with f 1 gives b =
    // 15; at 20, halfway between keys 10 and 30, a = 12.5 and b = 27.5; past 30 the last point
    // holds and the key-0 points after it are not read, so 99 with f 0.25 gives 20 + 5 = 25.
    for (const Case& c : cases)
        EXPECT_NEAR(tile_roll_resistance(&t, c.speed, c.f), c.expected, 1e-4)
            << c.speed << " " << c.f;

    // Spring 1000 and damping 200 uncompressed, 25000 and 2500 fully.
    struct Soft {
        float f, k, c;
    } soft[] = {{0, 1000, 200}, {1, 25000, 2500}, {0.5f, 4000, 487.5f}};
    // In between, both rise with the cube of f: 0.5³ = 0.125, so 1000 + 0.125 × 24000 = 4000 and
    // 200 + 0.125 × 2300 = 487.5; ERP and CFM are then ODE's spring-damper forms for a 1/128 s
    // step.
    for (const Soft& s : soft) {
        float erp, cfm;
        tyre_softness(s.f, &erp, &cfm);
        const float dt = 1.0f / 128;
        EXPECT_NEAR(cfm, 1 / (dt * s.k + s.c), 1e-7) << s.f;
        EXPECT_NEAR(erp, dt * s.k / (dt * s.k + s.c), 1e-6) << s.f;
    }
}

TEST(TyresBrakes, AntilockAndStoppiePrevention) {
    struct Case {
        const char* what;
        float lever;
        int antilock, stoppie, front, rear;
        float slip;
        float expected;
    } fronts[] = {
        {"plain", 1, 0, 0, 1, 1, 10, 500},
        {"half lever", 0.5f, 1, 1, 1, 1, 0, 250},
        {"anti-lock gripping", 1, 1, 0, 1, 1, 1.99f, 500},
        {"anti-lock releases above 2 ft/s", 1, 1, 0, 1, 1, 2.01f, 0},
        {"anti-lock in the air", 1, 1, 0, 0, 1, 5, 500},
        {"stoppie: only the front touches", 1, 0, 1, 1, 0, 0, 0},
        {"stoppie: both touch", 1, 0, 1, 1, 1, 0, 500},
        {"stoppie: front in the air", 1, 0, 1, 0, 0, 0, 500},
        {"lever clamped", 3, 0, 0, 1, 1, 0, 500},
    };
    // Torque is the lever, clamped to 1, times 500; anti-lock compares the squared slip with 4, so
    // it releases above 2 ft/s and only while the front touches; stoppie prevention releases only
    // when the front touches and the rear does not.
    for (const Case& c : fronts)
        EXPECT_EQ(front_brake_torque(c.lever, 500, c.antilock, c.stoppie, c.front, c.rear,
                                     c.slip * c.slip),
                  c.expected)
            << c.what;
    // At the rear, anti-lock releases above 2 ft/s while touching; with it off, or in the air, the
    // brake works fully.
    EXPECT_EQ(rear_brake_torque(1, 250, 1, 1, 2.01f * 2.01f), 0.0f);
    EXPECT_EQ(rear_brake_torque(1, 250, 1, 1, 1.99f * 1.99f), 250.0f);
    EXPECT_EQ(rear_brake_torque(1, 250, 0, 1, 100), 250.0f);
    EXPECT_EQ(rear_brake_torque(1, 250, 1, 0, 100), 250.0f);
}

// Bodies in a world of their own: a fixed fork lower and upper fork on the
// slider, a frame with the swingarm on its pivot, and both wheels on their
// axles (the front one on the fixed fork lower).
struct ChassisRig : ::testing::Test {
    dWorldID world = nullptr;
    dJointGroupID group = nullptr;
    Bike* bike = nullptr;

    void SetUp() override {
        // An ODE world in feet: gravity is 32 ft/s² downwards, and contacts are made into group.
        dInitODE();
        world = dWorldCreate();
        dWorldSetGravity(world, 0, -32, 0);
        group = dJointGroupCreate(0);
        bike = new Bike;
        memset((void*)bike, 0, sizeof(Bike));
        bike->info = cr125();
        dMass m;
        // Every body is a unit-mass sphere of radius 0.5 unless a test changes it.
        for (int b = 0; b < BODY_COUNT; b++) {
            bike->bodies[b] = dBodyCreate(world);
            dMassSetSphereTotal(&m, 1.0, 0.5);
            dBodySetMass(bike->bodies[b], &m);
        }
        const BikeInfo* info = bike->info;
        dBodySetPosition(bike->bodies[BODY_FORK_UPPER], 0, 3, 0);
        dBodySetPosition(bike->bodies[BODY_FORK_LOWER], 0, 1, 0);
        dBodySetPosition(bike->bodies[BODY_FRONT_WHEEL], 0, 1, 0);
        dBodySetPosition(bike->bodies[BODY_FRAME], 0, 2, 10);
        dBodySetPosition(bike->bodies[BODY_SWINGARM], 0, 1.5f, 11);
        dBodySetPosition(bike->bodies[BODY_REAR_WHEEL], 0, 1, 12);

        // Fixed joints to the world (body 0) hold the fork lower and the frame still.
        dJointID fixed = dJointCreateFixed(world, 0);
        dJointAttach(fixed, bike->bodies[BODY_FORK_LOWER], 0);
        dJointSetFixed(fixed);
        dJointID frame_fixed = dJointCreateFixed(world, 0);
        dJointAttach(frame_fixed, bike->bodies[BODY_FRAME], 0);
        dJointSetFixed(frame_fixed);

        dJointID slide = dJointCreateSlider(world, 0);
        dJointAttach(slide, bike->bodies[BODY_FORK_UPPER], bike->bodies[BODY_FORK_LOWER]);
        dJointSetSliderAxis(slide, 0, 1, 0);
        // The upper fork slides down as far as -fork_travel and no higher than 0.
        dJointSetSliderParam(slide, dParamLoStop, -info->fork_travel);
        dJointSetSliderParam(slide, dParamHiStop, 0);
        bike->joints[JOINT_FORK_SLIDE] = slide;

        dJointID pivot = dJointCreateHinge(world, 0);
        dJointAttach(pivot, bike->bodies[BODY_SWINGARM], bike->bodies[BODY_FRAME]);
        dJointSetHingeAnchor(pivot, 0, 1.5f, 10.5f);
        dJointSetHingeAxis(pivot, 1, 0, 0);
        bike->joints[JOINT_SWINGARM] = pivot;

        dJointID front_axle = dJointCreateHinge(world, 0);
        dJointAttach(front_axle, bike->bodies[BODY_FORK_LOWER], bike->bodies[BODY_FRONT_WHEEL]);
        dJointSetHingeAnchor(front_axle, 0, 1, 0);
        dJointSetHingeAxis(front_axle, 1, 0, 0);
        bike->joints[JOINT_FRONT_AXLE] = front_axle;

        dJointID rear_axle = dJointCreateHinge(world, 0);
        dJointAttach(rear_axle, bike->bodies[BODY_SWINGARM], bike->bodies[BODY_REAR_WHEEL]);
        dJointSetHingeAnchor(rear_axle, 0, 1, 12);
        dJointSetHingeAxis(rear_axle, 1, 0, 0);
        bike->joints[JOINT_REAR_AXLE] = rear_axle;

        // Contact 0 belongs to the front wheel, contact 1 to the rear.
        for (int w = 0; w < 2; w++) {
            WheelContact* wc = &bike->contact[w];
            wc->wheel = bike->bodies[w == 0 ? BODY_FRONT_WHEEL : BODY_REAR_WHEEL];
            wc->grip = 1;
            wc->ring_radius = 0.8333f;
            wc->tyre_radius = 0.3333f;
        }
        // Runs after the joints exist and with bike->info already set.
        suspension_factory_setup(bike);
    }

    void TearDown() override {
        // Destroying the world also removes the joints made outside the group.
        dJointGroupDestroy(group);
        dWorldDestroy(world);
        delete bike;
        dCloseODE();
    }
};

// The fork motor pushes with exactly the computed force: a mass resting on
// the upper fork settles where the fork force equals its weight.
TEST_F(ChassisRig, ForkCarriesItsLoadWhereSpringBalancesWeight) {
    dMass m;
    // A mass of 4 under 32 ft/s² weighs 128.
    dMassSetSphereTotal(&m, 4.0, 0.5);  // 128 lbf
    dBodySetMass(bike->bodies[BODY_FORK_UPPER], &m);
    // Six seconds of suspension and world steps let the fork settle.
    for (int i = 0; i < 128 * 6; i++) {
        suspension_step(bike);
        dWorldStep(world, 1.0 / 128);
    }
    float p = (float)dJointGetSliderPosition(bike->joints[JOINT_FORK_SLIDE]);
    // Where does the static fork force reach 128 lbf?
    float lo = -bike->info->fork_travel, hi = 0;
    // Bisection over the travel: if the static force at mid exceeds the weight, the balance lies
    // nearer full extension, so lo moves up; after 60 halvings lo is the balance point.
    for (int i = 0; i < 60; i++) {
        float mid = (lo + hi) / 2;
        if (fork_force(&bike->chassis.fork, bike->info->fork_travel, mid, 0) > 128) lo = mid;
        else hi = mid;
    }
    EXPECT_NEAR(p, lo, 0.01f);
    // The fork must actually compress by more than 0.05 ft.
    EXPECT_LT(p, -0.05f);
    EXPECT_NEAR(bike->chassis.fork_force, 128, 3);
}

// A wheel spinning at 20 rad/s: the brake stops it unless anti-lock sees the
// tyre sliding.
TEST_F(ChassisRig, BrakeMotorStopsWheelUnlessAntilockReleases) {
    struct Case {
        const char* what;
        int antilock;
        float slip;
        bool stops;
    } cases[] = {
        {"normal brake", 0, 10, true},
        {"anti-lock, gripping", 1, 1.5f, true},
        {"anti-lock, sliding", 1, 10, false},
    };
    for (const Case& c : cases) {
        // Same spin at the start of each case; both contacts at depth 0.05 so both wheels count as
        // touching; velocity[0] sets the front slip.
        dBodySetAngularVel(bike->bodies[BODY_FRONT_WHEEL], 20, 0, 0);
        bike->chassis.front_antilock = c.antilock;
        bike->chassis.stoppie_prevention = 0;
        bike->contact[0].depth = 0.05f;
        bike->contact[1].depth = 0.05f;
        bike->contact[0].velocity[0] = c.slip;
        bike->controls.front_brake = 1;
        // A quarter second of braking.
        for (int i = 0; i < 32; i++) {
            brake_step(bike);
            dWorldStep(world, 1.0 / 128);
        }
        float rate = (float)dJointGetHingeAngleRate(bike->joints[JOINT_FRONT_AXLE]);
        // A stopped wheel has a rate near zero; a released one keeps spinning freely near 20.
        if (c.stops)
            EXPECT_NEAR(rate, 0, 0.1f) << c.what;
        else
            EXPECT_NEAR(fabsf(rate), 20, 0.5f) << c.what;
    }
}

// Slip function 2 reads a wheel spinning on the spot as gripping; slip
// function 1 sees the full rim speed and gives the sliding friction.
TEST_F(ChassisRig, SpinningOnTheSpotGripsOnlyWithSlipFunctionTwo) {
    dBodyID wheel = bike->bodies[BODY_REAR_WHEEL];
    // The axle is off so the wheel's own velocities can be set freely.
    dJointDisable(bike->joints[JOINT_REAR_AXLE]);
    dBodySetLinearVel(wheel, 0, 0, 0);
    dBodySetAngularVel(wheel, -30, 0, 0);
    WheelContact* wc = &bike->contact[1];
    const dReal* c = dBodyGetPosition(wheel);
    wc->point[0] = c[0];
    // The contact is 1.1666 below the centre, where at 30 rad/s the rim moves at 35 ft/s.
    wc->point[1] = c[1] - 1.1666;
    wc->point[2] = c[2];
    dBodyGetPointVel(wheel, wc->point[0], wc->point[1], wc->point[2], wc->velocity);
    ASSERT_NEAR(fabs(wc->velocity[2]), 35.0, 0.1);

    auto curve = {std::make_pair(1.0f, 1.2f), std::make_pair(4.0f, 0.6f)};
    Tile spin_free = surface(2, curve);
    Tile plain = surface(1, curve);
    // Function 2 reads spin on the spot as no slip and gives the first point's 1.2; function 1
    // reads 35, past the last point, and gives 0.6.
    EXPECT_NEAR(tile_friction(&spin_free, tyre_slip_measure(&spin_free, wc)), 1.2f, 1e-4);
    EXPECT_NEAR(tile_friction(&plain, tyre_slip_measure(&plain, wc)), 0.6f, 1e-4);

    // A locked wheel skidding forwards slips on both functions.
    dBodySetAngularVel(wheel, 0, 0, 0);
    dBodySetLinearVel(wheel, 0, 0, -20);
    dBodyGetPointVel(wheel, wc->point[0], wc->point[1], wc->point[2], wc->velocity);
    EXPECT_NEAR(tyre_slip_measure(&spin_free, wc), 20, 1e-3);
    EXPECT_NEAR(tyre_slip_measure(&plain, wc), 20, 1e-3);
    Tile squared = surface(0, curve);
    // Slip function 0 squares the measure: 20² = 400.
    EXPECT_NEAR(tyre_slip_measure(&squared, wc), 400, 1e-2);

    // Half braked while rolling at 20 ft/s: the rim slips at 10 ft/s and the
    // measure without spin never exceeds the slip itself.
    dBodySetAngularVel(wheel, -10 / 1.1666, 0, 0);
    dBodyGetPointVel(wheel, wc->point[0], wc->point[1], wc->point[2], wc->velocity);
    ASSERT_NEAR(wc->velocity[2], -10, 0.01);
    EXPECT_NEAR(tyre_slip_measure(&spin_free, wc), 10, 0.01);
}

// A tyre contact makes one joint on the wheel, holds the wheel up, and rolls
// against the motion.
TEST_F(ChassisRig, TyreContactSupportsWheelAndResistsRolling) {
    set_heightfield(nullptr);  // no track: the default surface everywhere
    dBodyID wheel = bike->bodies[BODY_FRONT_WHEEL];
    dJointDisable(bike->joints[JOINT_FRONT_AXLE]);
    // Rolling at 10 ft/s in -z with a matching spin.
    dBodySetLinearVel(wheel, 0, 0, -10);
    dBodySetAngularVel(wheel, -10 / 1.1666, 0, 0);
    WheelContact* wc = &bike->contact[0];
    const dReal* c = dBodyGetPosition(wheel);
    wc->point[0] = c[0];
    wc->point[1] = c[1] - 1.1;
    wc->point[2] = c[2];
    wc->normal[0] = 0;
    wc->normal[1] = 1;
    wc->normal[2] = 0;
    // 0.0666 deep in a tyre of radius 0.3333 is a compression fraction of about 0.2.
    wc->depth = 0.0666f;
    dBodyGetPointVel(wheel, wc->point[0], wc->point[1], wc->point[2], wc->velocity);
    // The force is cleared so what tyre_contact adds can be read alone.
    dBodySetForce(wheel, 0, 0, 0);

    EXPECT_EQ(tyre_contact(world, group, wc, 1.0f), 1);
    EXPECT_EQ(dBodyGetNumJoints(wheel), 2);  // the axle and the new contact
    // Default surface: rolling resistance 5 + f * (15 - 5) against the motion.
    const dReal* f = dBodyGetForce(wheel);
    float comp = 0.0666f / 0.3333f;
    // 5 + 0.2 × 10 ≈ 7 lbf along +z, against the motion, and nothing sideways.
    EXPECT_NEAR(f[2], 5 + comp * 10, 0.05);
    EXPECT_NEAR(f[0], 0, 1e-9);

    dWorldStep(world, 1.0 / 128);
    // tyre_contact ties the contact's feedback to the joint, so its force can be read after the
    // step.
    EXPECT_GT(wc->feedback.f1[1], 0.0) << "the ground pushes the wheel up";
    // Emptying the group removes this contact before the next call adds another.
    dJointGroupEmpty(group);

    // Slowly rolling: the resistance fades linearly below 1 ft/s.
    dBodySetLinearVel(wheel, 0, 0, -0.5);
    dBodySetForce(wheel, 0, 0, 0);
    tyre_contact(world, group, wc, 1.0f);
    // At 0.5 ft/s the resistance is half its full value.
    EXPECT_NEAR(dBodyGetForce(wheel)[2], 0.5 * (5 + comp * 10), 0.05);
    dJointGroupEmpty(group);

    // No slip and no axle direction problem: a still wheel gets a joint and
    // nothing that is not a number.
    dBodySetLinearVel(wheel, 0, 0, 0);
    dBodySetAngularVel(wheel, 0, 0, 0);
    dBodySetForce(wheel, 0, 0, 0);
    wc->velocity[0] = wc->velocity[1] = wc->velocity[2] = 0;
    tyre_contact(world, group, wc, 1.0f);
    dWorldStep(world, 1.0 / 128);
    const dReal* p = dBodyGetPosition(wheel);
    // A still wheel must leave no NaN in its position after a step.
    EXPECT_TRUE(isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2]));
}

// Rebound damping stronger than the spring holds the fork: the motor brakes
// the extension instead of driving it.
TEST_F(ChassisRig, ForkReboundDampingHoldsRatherThanPushes) {
    dBodyID upper = bike->bodies[BODY_FORK_UPPER];
    const dReal* at = dBodyGetPosition(upper);
    // Moving the upper fork 0.5 down makes the slider read -0.5; it is then given 20 ft/s of
    // extension.
    dBodySetPosition(upper, at[0], at[1] - 0.5, at[2]);
    ASSERT_NEAR(dJointGetSliderPosition(bike->joints[JOINT_FORK_SLIDE]), -0.5, 1e-9);
    dBodySetLinearVel(upper, 0, 20, 0);
    suspension_step(bike);
    // Rebound damping at 20 ft/s outweighs the spring here, so the force is negative.
    ASSERT_LT(bike->chassis.fork_force, 0.0f);
    dWorldStep(world, 1.0 / 128);
    float rate = (float)dJointGetSliderPositionRate(bike->joints[JOINT_FORK_SLIDE]);
    // Gravity and the holding force both slow it.
    float slowed = (32 + fabsf(bike->chassis.fork_force)) / 128;
    // With the unit mass from SetUp, gravity and the holding force each take their size over 128
    // ft/s from the 20.
    EXPECT_NEAR(rate, 20 - slowed, 0.05f);
}

// With logging on, a label with both wheels' telemetry is dropped whenever
// the frame has moved more than the spacing since the last one.
TEST_F(ChassisRig, ContactLoggingDropsLabelsBySpacing) {
    // erosion_strength is global, saved here and restored at the end; the hand-over needs it
    // nonzero.
    int saved_strength = erosion_strength;
    erosion_strength = 1024;
    bike->local = true;
    bike->slot = 3;
    reset_tyre_strokes(-1);
    clear_tyre_labels();
    // Logging on, with labels at least 10 ft apart.
    set_tyre_logging(true, 10);
    dBodyID frame = bike->bodies[BODY_FRAME];
    struct Step {
        float z;
        int labels;
    } steps[] = {{0, 1}, {5, 1}, {9.9f, 1}, {10.5f, 2}, {15, 2}, {21, 3}};
    // Traced: a label at z 0, none at 5 or 9.9, one at 10.5 (10.5 from the last), none at 15 (4.5
    // from 10.5), one at 21 (10.5 from 10.5).
    int tic = 0;
    for (const Step& s : steps) {
        dBodySetPosition(frame, 0, 2, s.z);
        tyre_contact_handover(bike, tic++);
        EXPECT_EQ(tyre_labels.count, s.labels) << "at z " << s.z;
    }
    ASSERT_GT(tyre_labels.count, 0);
    // Each label holds the front telemetry followed by the rear.
    const char* text = tyre_labels.items[0].text;
    EXPECT_EQ(strncmp(text, "front:\nspeed=", 13), 0) << text;
    EXPECT_NE(strstr(text, "rear:\nspeed="), nullptr) << text;
    // A label sits where the frame was when it was dropped.
    EXPECT_EQ(tyre_labels.items[1].position[2], 10.5f);

    set_tyre_logging(false, 10);
    dBodySetPosition(frame, 0, 2, 100);
    // Logging off: no label, though the frame moved 79 ft.
    tyre_contact_handover(bike, tic++);
    EXPECT_EQ(tyre_labels.count, 3) << "logging off";

    set_tyre_logging(true, 10);
    erosion_strength = 0;
    // Logging on but erosion strength 0: still no label.
    tyre_contact_handover(bike, tic++);
    EXPECT_EQ(tyre_labels.count, 3) << "no erosion, no hand-over";

    // Global state goes back as it was for the other tests.
    clear_tyre_labels();
    set_tyre_logging(false, 10);
    reset_tyre_strokes(-1);
    erosion_strength = saved_strength;
}

TEST_F(ChassisRig, GraphSampleReportsPositionsSpeedsAndLowSpeedShares) {
    ChassisState* ch = &bike->chassis;
    ch->fork = unit(60, 30, 30, -15, 591, 0.04f, 0.4f);
    ch->shock = unit(1600, 0, 1200, 150, 3158, 0.17f, 0);
    ch->fork_position = -0.25f;
    ch->fork_speed = -2;        // compressing: 30 / (120 + 30)
    ch->swingarm_x = 0.4f;
    ch->shock_speed = 0.5f;     // rebounding: 150 / (600 + 150)
    float s[6];
    suspension_graph_sample(bike, s);
    // The six samples: fork compression, fork speed, fork low-speed share, swingarm_x, shock speed
    // and shock low-speed share.
    float expected[6] = {0.25f, -2, 0.2f, 0.4f, 0.5f, 0.2f};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(s[i], expected[i], 1e-6) << i;
    ch->fork_speed = 0;
    ch->fork.lr = 0;
    suspension_graph_sample(bike, s);
    EXPECT_EQ(s[2], 0.0f) << "no damping at all reads as no share";

    int head = suspension_graph_head;
    // Recording writes each sample into column head of its row (row 3 holds swingarm_x) and
    // advances the head, wrapping at SUSPENSION_GRAPH_SAMPLES.
    suspension_graph_record(bike);
    EXPECT_EQ(suspension_graph[3][head], 0.4f);
    EXPECT_EQ(suspension_graph_head, (head + 1) % SUSPENSION_GRAPH_SAMPLES);
}

}  // namespace

// The whole bike on a long flat of flatland dirt: up to 40 mph, then throttle
// shut, clutch in and brakes on.
namespace runway_test {

TEST_F(Runway, BrakingFromFortyMphStopsInPlausibleDistance) {
    struct Case {
        const char* what;
        float front, rear;
        double lo, hi;   // stopping distance, ft
    } cases[] = {
        {"both brakes", 1, 1, 45, 90},
        {"front only (anti-lock)", 1, 0, 60, 130},
        {"rear only (locks and skids)", 0, 1, 70, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same spot with the engine reset and both brakes off.
        place_bike(bike, 1024, 1950, 0);
        engine_reset(&bike->engine);
        set_front_brake(bike, 0);
        set_rear_brake(bike, 0);
        set_clutch(bike, 1);
        set_throttle(bike, 1);
        // Full throttle with clutch 1 for up to 10 s until 40 mph is reached.
        for (int n = 0; speed() < 40 * kMph && n < 128 * 10; n++) tic();
        ASSERT_GE(speed(), 40 * kMph);
        set_throttle(bike, 0);
        set_clutch(bike, 0);
        set_front_brake(bike, c.front);
        set_rear_brake(bike, c.rear);
        // The bike travels towards -z, so the distance is z0 - z.
        double z0 = z();
        int t = 0;
        // Braking runs until below 0.5 ft/s or for 10 s, and the bike must stay upright every tic.
        for (; speed() > 0.5 && t < 128 * 10; t++) {
            tic();
            ASSERT_TRUE(upright());
        }
        double distance = z0 - z();
        printf("yz250f(2017) braking from 40 mph, %s: %.1f ft in %.2f s\n", c.what, distance,
               t / 128.0);
        EXPECT_GT(distance, c.lo);
        EXPECT_LT(distance, c.hi);
    }
}

}  // namespace runway_test
