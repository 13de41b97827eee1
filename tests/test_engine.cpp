// Engine and drivetrain: torque map, clutch, gears and shifting, the elastic
// drivetrain and the rev limiter.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "runway_fixture.h"

namespace {

const float kPi = 3.14159265358979f;

const BikeInfo* cr125() {
    int i = find_bike_model("cr125");
    EXPECT_GE(i, 0);
    return bike_model(i);
}

double rpm_to_omega(double rpm) { return rpm / ENGINE_RPM_PER_RAD_S; }

// The parts of a bike the drivetrain touches: frame, swingarm on its pivot
// and the rear wheel on its axle, in a world of their own that is never
// stepped unless a test says so, so the wheel stays where the test puts it.
struct DrivetrainRig : ::testing::Test {
    dWorldID world = nullptr;
    Bike* bike = nullptr;

    void SetUp() override {
        dInitODE();
        world = dWorldCreate();
        bike = new Bike;
        memset((void*)bike, 0, sizeof(Bike));
        bike->info = cr125();
        dMass m;
        for (int b : {BODY_FRAME, BODY_SWINGARM, BODY_REAR_WHEEL, BODY_FRONT_WHEEL}) {
            bike->bodies[b] = dBodyCreate(world);
            dMassSetSphereTotal(&m, 1.0, 0.5);
            dBodySetMass(bike->bodies[b], &m);
        }
        dBodySetPosition(bike->bodies[BODY_FRAME], 0, 2, 3.6);
        dBodySetPosition(bike->bodies[BODY_SWINGARM], 0, 1.3, 5);
        dBodySetPosition(bike->bodies[BODY_REAR_WHEEL], 0, 1.04, 6);
        dBodySetPosition(bike->bodies[BODY_FRONT_WHEEL], 0, 1.09, 1.11);

        dJointID axle = dJointCreateHinge(world, 0);
        dJointAttach(axle, bike->bodies[BODY_SWINGARM], bike->bodies[BODY_REAR_WHEEL]);
        dJointSetHingeAnchor(axle, 0, 1.04, 6);
        dJointSetHingeAxis(axle, 1, 0, 0);
        bike->joints[JOINT_REAR_AXLE] = axle;

        dJointID pivot = dJointCreateHinge(world, 0);
        dJointAttach(pivot, bike->bodies[BODY_SWINGARM], bike->bodies[BODY_FRAME]);
        dJointSetHingeAnchor(pivot, 0, 1.6, 4.08);
        dJointSetHingeAxis(pivot, 1, 0, 0);
        bike->joints[JOINT_SWINGARM] = pivot;

        engine_reset(&bike->engine);
        engine_factory_setup(&bike->engine, bike->info);
        bike->contact[0].depth = 0.1f;
        bike->contact[1].depth = 0.1f;
        bike->controls.clutch = 1.0f;
    }

    void TearDown() override {
        dWorldDestroy(world);
        delete bike;
        dCloseODE();
    }

    // Rear axle turning at `rate` rad/s (positive rolling forward).
    void set_axle_rate(double rate) {
        dBodySetAngularVel(bike->bodies[BODY_REAR_WHEEL], 0, 0, 0);
        dBodySetAngularVel(bike->bodies[BODY_REAR_WHEEL], 1, 0, 0);
        double unit = dJointGetHingeAngleRate(bike->joints[JOINT_REAR_AXLE]);
        ASSERT_NE(unit, 0.0);
        dBodySetAngularVel(bike->bodies[BODY_REAR_WHEEL], rate / unit, 0, 0);
        ASSERT_NEAR(dJointGetHingeAngleRate(bike->joints[JOINT_REAR_AXLE]), rate, 1e-9);
    }

    // Swingarm pivot at `angle` (0 fully extended, negative compressed).
    void set_pivot_angle(double angle) {
        dMatrix3 r;
        dRFromAxisAndAngle(r, 1, 0, 0, angle);
        dBodySetRotation(bike->bodies[BODY_SWINGARM], r);
        if (fabs(dJointGetHingeAngle(bike->joints[JOINT_SWINGARM]) - angle) > 1e-6) {
            dRFromAxisAndAngle(r, 1, 0, 0, -angle);
            dBodySetRotation(bike->bodies[BODY_SWINGARM], r);
        }
        ASSERT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_SWINGARM]), angle, 1e-6);
    }

    void clear_accumulators() {
        for (int b : {BODY_FRAME, BODY_SWINGARM, BODY_REAR_WHEEL, BODY_FRONT_WHEEL}) {
            dBodySetForce(bike->bodies[b], 0, 0, 0);
            dBodySetTorque(bike->bodies[b], 0, 0, 0);
        }
    }
};

TEST(EngineTorqueMap, InterpolatesBetweenSamplesAndBlendsByThrottle) {
    const BikeInfo* info = cr125();
    struct Case {
        double rpm;
        float throttle;
        float expected;
    } cases[] = {
        {0, 0, 2.0f},                              // first closed sample
        {750, 0, 1.5f},                            // halfway between 2 at 500 and 1 at 1000
        {1500, 0, 0.0f},                           // closed throttle crosses zero here
        {10000, 1, 15.97f},                        // open-throttle peak
        {10250, 1, (15.97f + 14.2f) / 2},          // halfway down from the peak
        {10000, 0.5f, (-7.52f + 15.97f) / 2},      // half throttle blends the curves
        {13250, 1, 0.0f},                          // flat zero of the limiter
        {30000, 1, -11.0f},                        // beyond the table: last entry
        {-2000, 1, 5.0f},                          // negative speed: first entry
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(engine_map_torque(info, (float)rpm_to_omega(c.rpm), c.throttle), c.expected,
                    2e-3)
            << "rpm " << c.rpm << " throttle " << c.throttle;
    }
    EXPECT_EQ(engine_map_torque(info, NAN, 1), 5.0f);
}

TEST(EngineClutch, AutoClutchEngagesOverTwoThousandRpm) {
    struct Case {
        float clutch, rpm, auto_rpm, expected;
    } cases[] = {
        {1, 4000, 5000, 0},      // below the auto-clutch speed: disengaged
        {1, 5000, 5000, 0},
        {1, 6000, 5000, 0.5f},   // halfway up the ramp
        {1, 7000, 5000, 1},
        {1, 9000, 5000, 1},
        {0.3f, 6500, 5000, 0.3f},  // the lever limits further
        {0.9f, 6500, 5000, 0.75f}, // the ramp limits the lever
        {0, 9000, 5000, 0},
        {1, 1000, 0, 0.5f},      // auto-clutch speed 0 still ramps from 0 rpm
    };
    for (const Case& c : cases)
        EXPECT_NEAR(engine_clutch(c.clutch, c.rpm, c.auto_rpm), c.expected, 1e-6)
            << c.clutch << " at " << c.rpm;
}

TEST(EngineGears, FinalDriveAndGearSelection) {
    struct Teeth {
        float front, rear, fadj, radj, ratio;
    } teeth[] = {
        {13, 52, 0, 0, 4.0f},
        {13, 52, -2, 0, 52.0f / 11},
        {13, 52, -5, 3, 54.0f / 11},   // adjustments clamp to +-2
        {4, 52, -2, 0, 52.0f / 3},     // never fewer than 3 teeth
        {13, 52, 0.5f, -0.5f, 51.0f / 13},  // rounded down
    };
    for (const Teeth& t : teeth)
        EXPECT_FLOAT_EQ(engine_final_drive(t.front, t.rear, t.fadj, t.radj), t.ratio);

    const BikeInfo* info = cr125();  // five gears: index 5 does not exist
    struct Pick {
        int target, gear;
    } picks[] = {{-3, 0}, {0, 0}, {2, 2}, {4, 4}, {5, 4}, {9, 4}};
    for (const Pick& p : picks) EXPECT_EQ(engine_pick_gear(info, p.target), p.gear) << p.target;

    BikeInfo gappy = *info;
    gappy.gear_ratios[3] = 0;  // a missing middle gear falls to the one below
    EXPECT_EQ(engine_pick_gear(&gappy, 3), 2);
    EXPECT_NEAR(engine_overall_ratio(info, 0, 4.0f), 2.357f * 3.15f * 4.0f, 1e-4);
}

TEST(EngineWrap, KeepsAnglesInHalfOpenRange) {
    struct Case {
        float in, out;
    } cases[] = {{0, 0}, {kPi, kPi}, {-kPi, kPi}, {kPi + 0.5f, -kPi + 0.5f},
                 {7 * kPi + 0.25f, -kPi + 0.25f}, {-5 * kPi - 0.25f, kPi - 0.25f}};
    for (const Case& c : cases) EXPECT_NEAR(engine_wrap(c.in), c.out, 1e-4) << c.in;
    EXPECT_EQ(engine_wrap(INFINITY), 0.0f);
}

TEST_F(DrivetrainRig, ShiftRequestsAreEdgeTriggered) {
    EngineState* e = &bike->engine;
    struct Step {
        int request;
        int crash_timer;
        int gear_after;
    } steps[] = {
        {+1, 0, 1}, {+1, 0, 1},   // holding the key shifts once
        {0, 0, 1},  {+1, 0, 2},   // release and press again
        {0, 0, 2},  {+1, 0, 3}, {0, 0, 3}, {+1, 0, 4}, {0, 0, 4},
        {+1, 0, 4},               // no sixth gear on this model
        {0, 0, 4},  {2, 0, 4},    // out of range: ignored
        {-1, 100, 4},             // rider down: ignored, not remembered
        {-1, 0, 3}, {-1, 0, 3}, {0, 0, 3}, {-1, 0, 2}, {0, 0, 2}, {-1, 0, 1}, {0, 0, 1},
        {-1, 0, 0}, {0, 0, 0},  {-1, 0, 0},
    };
    int n = 0;
    for (const Step& s : steps) {
        bike->crash_timer = s.crash_timer;
        engine_shift_request(bike, s.request);
        EXPECT_EQ(e->gear, s.gear_after) << "step " << n;
        n++;
    }
    engine_set_gear(bike, 5);
    EXPECT_EQ(e->gear, 4);
    engine_set_gear(bike, -2);
    EXPECT_EQ(e->gear, 0);
}

TEST_F(DrivetrainRig, AutomaticShiftingThresholdsAndConditions) {
    const BikeInfo* info = bike->info;
    EngineState* e = &bike->engine;
    e->auto_shift = 1;
    struct Case {
        const char* what;
        int gear;
        double implied_rpm;
        int tic;
        double pivot;
        float rear_depth;
        float slip;
        int expected;
    } cases[] = {
        {"above shift-up", 2, 12500, 64, -0.1, 0.1f, 0, 3},
        {"below shift-down", 2, 9000, 64, -0.1, 0.1f, 0, 1},
        {"from index 1 down to 0", 1, 9000, 64, -0.1, 0.1f, 0, 0},
        {"between thresholds", 2, 10000, 64, -0.1, 0.1f, 0, 2},
        {"top gear stays", 4, 13000, 64, -0.1, 0.1f, 0, 4},
        {"not a 32nd tic", 2, 12500, 65, -0.1, 0.1f, 0, 2},
        {"suspension extended (airborne)", 2, 12500, 64, 0.0, 0.1f, 0, 2},
        {"rear tyre slipping", 2, 12500, 64, -0.1, 0.1f, 2.5f, 2},
        {"slip exactly 2 ft/s still shifts", 2, 12500, 64, -0.1, 0.1f, 2.0f, 3},
        {"rear wheel in the air: slip ignored", 2, 12500, 64, -0.1, 0.0f, 9.0f, 3},
    };
    for (const Case& c : cases) {
        e->gear = c.gear;
        set_pivot_angle(c.pivot);
        double ratio = engine_overall_ratio(info, c.gear, e->final_drive);
        set_axle_rate(c.implied_rpm / (ENGINE_RPM_PER_RAD_S * ratio));
        bike->contact[1].depth = c.rear_depth;
        bike->contact[1].velocity[0] = c.slip;
        bike->contact[1].velocity[1] = 0;
        bike->contact[1].velocity[2] = 0;
        engine_auto_shift(bike, c.tic);
        EXPECT_EQ(e->gear, c.expected) << c.what;
    }
    e->auto_shift = 0;
    e->gear = 2;
    set_pivot_angle(-0.1);
    engine_auto_shift(bike, 64);
    EXPECT_EQ(e->gear, 2) << "automatic shifting off";
}

// With the clutch pulled in the engine is free: throttle shut it settles
// where the closed-throttle torque crosses zero, wide open it runs up to where
// the open-throttle curve stops pushing (the limiter), and the wheel gets
// nothing.
TEST_F(DrivetrainRig, FreeEngineSettlesOnItsTorqueCurves) {
    bike->controls.clutch = 0;
    struct Case {
        float throttle;
        double start_rpm;
        double lo, hi;
    } cases[] = {{0, 5000, 1450, 1550}, {0, 0, 1450, 1550}, {1, 3000, 12900, 13500}};
    for (const Case& c : cases) {
        engine_reset(&bike->engine);
        bike->engine.omega = (float)rpm_to_omega(c.start_rpm);
        bike->controls.throttle = c.throttle;
        float max_transmitted = 0;
        for (int i = 0; i < 128 * 10; i++) {
            engine_step(bike);
            max_transmitted = fmaxf(max_transmitted, fabsf(bike->engine.transmitted));
        }
        double rpm = engine_rpm(bike);
        EXPECT_GT(rpm, c.lo) << "throttle " << c.throttle << " from " << c.start_rpm;
        EXPECT_LT(rpm, c.hi) << "throttle " << c.throttle << " from " << c.start_rpm;
        EXPECT_EQ(max_transmitted, 0.0f);
    }
    const dReal* t = dBodyGetTorque(bike->bodies[BODY_REAR_WHEEL]);
    EXPECT_EQ(t[0], 0.0);
}

// Against a wheel that cannot turn, the engaged clutch slips once the twist
// passes pi/4, so the torque stays within stiffness * pi/4 + the damping cap.
TEST_F(DrivetrainRig, EngagedClutchSlipsBeyondAQuarterTurn) {
    bike->controls.throttle = 1;
    bike->engine.omega = (float)rpm_to_omega(9000);
    float max_transmitted = 0, max_twist = 0;
    for (int i = 0; i < 128 * 4; i++) {
        clear_accumulators();
        engine_step(bike);
        max_transmitted = fmaxf(max_transmitted, fabsf(bike->engine.transmitted));
        float twist = fabsf(engine_wrap(bike->engine.theta -
                                        (float)dJointGetHingeAngle(bike->joints[JOINT_REAR_AXLE])));
        max_twist = fmaxf(max_twist, twist);
    }
    EXPECT_GT(max_transmitted, 1000.0f);  // it does drive
    EXPECT_LE(max_transmitted, 7500 * kPi / 4 + 500 + 1);
    // The angle is clamped to pi/4 before the crank advances by one tic.
    EXPECT_LE(max_twist, kPi / 4 + 0.05f);
    EXPECT_TRUE(isfinite(bike->engine.omega));
}

// The drive torque turns the wheel forwards (negative about its own x axis)
// and the frame takes the reaction.
TEST_F(DrivetrainRig, DriveTorqueActsOnWheelWithReactionOnFrame) {
    bike->controls.throttle = 1;
    bike->engine.omega = (float)rpm_to_omega(9000);
    bike->engine.theta = 0.1f;  // wound up
    clear_accumulators();
    engine_step(bike);
    float tt = bike->engine.transmitted;
    ASSERT_GT(tt, 0.0f);
    const dReal* wheel = dBodyGetTorque(bike->bodies[BODY_REAR_WHEEL]);
    const dReal* frame = dBodyGetTorque(bike->bodies[BODY_FRAME]);
    EXPECT_NEAR(wheel[0], -tt, 1e-3);
    EXPECT_NEAR(frame[0], tt, 1e-3);

    // Stepping the world with that torque spins the wheel forwards.
    dWorldStep(world, 1.0 / 128);
    EXPECT_GT(dJointGetHingeAngleRate(bike->joints[JOINT_REAR_AXLE]), 0.0);
}

// Below the auto-clutch speed nothing drives, but a wheel that outruns the
// engine still gets engine braking through the lever.
TEST_F(DrivetrainRig, EngineBrakingBypassesTheAutoClutch) {
    struct Case {
        const char* what;
        double rpm;
        double axle_rpm;   // engine speed the wheel implies
        float lever;
        bool expect_torque;
        float sign;
    } cases[] = {
        {"idle, wheel still: no drive", 3000, 0, 1, false, 0},
        {"idle, wheel outruns engine: braking", 3000, 9000, 1, true, -1},
        {"lever pulled in: no braking", 3000, 9000, 0, false, 0},
        {"above the ramp: drive", 8000, 0, 1, true, +1},
    };
    for (const Case& c : cases) {
        engine_reset(&bike->engine);
        bike->engine.gear = 2;
        bike->controls.throttle = 0;
        bike->controls.clutch = c.lever;
        bike->engine.omega = (float)rpm_to_omega(c.rpm);
        double ratio = engine_overall_ratio(bike->info, 2, bike->engine.final_drive);
        set_axle_rate(c.axle_rpm / (ENGINE_RPM_PER_RAD_S * ratio));
        clear_accumulators();
        engine_step(bike);
        float tt = bike->engine.transmitted;
        if (c.expect_torque)
            EXPECT_GT(tt * c.sign, 1.0f) << c.what;
        else
            EXPECT_EQ(tt, 0.0f) << c.what;
    }
}

// The wheelie cut removes drive while only the rear wheel touches and the
// front is not already dropping.
TEST_F(DrivetrainRig, WheelieCutWithholdsDrive) {
    bike->controls.throttle = 1;
    bike->engine.omega = (float)rpm_to_omega(9000);
    struct Case {
        const char* what;
        int power_cut;
        float front, rear;
        double pitch_rate;   // frame angular velocity about its x axis
        bool cut;
    } cases[] = {
        {"front up, rising", 1, 0, 0.1f, 0.5, true},
        {"front up, level", 1, 0, 0.1f, 0.0, true},
        {"front coming down", 1, 0, 0.1f, -0.5, false},
        {"setting off", 0, 0, 0.1f, 0.5, false},
        {"both wheels down", 1, 0.1f, 0.1f, 0.5, false},
        {"airborne", 1, 0, 0, 0.5, false},
    };
    for (const Case& c : cases) {
        bike->engine.power_cut = c.power_cut;
        bike->contact[0].depth = c.front;
        bike->contact[1].depth = c.rear;
        dBodySetAngularVel(bike->bodies[BODY_FRAME], c.pitch_rate, 0, 0);
        float t = engine_torque(bike);
        if (c.cut)
            EXPECT_LE(t, 0.0f) << c.what;
        else
            EXPECT_NEAR(t, engine_map_torque(bike->info, bike->engine.omega, 1), 1e-5) << c.what;
    }
}

// A model whose gear table holds no gear at all never divides by a zero
// ratio: the crank runs free and no NaN reaches the bodies.
TEST_F(DrivetrainRig, ModelWithoutGearsStaysFinite) {
    BikeInfo broken = *bike->info;
    for (float& g : broken.gear_ratios) g = -1;
    bike->info = &broken;
    bike->controls.throttle = 1;
    for (int i = 0; i < 256; i++) engine_step(bike);
    EXPECT_TRUE(isfinite(bike->engine.omega));
    EXPECT_TRUE(isfinite(bike->engine.theta));
    const dReal* t = dBodyGetTorque(bike->bodies[BODY_REAR_WHEEL]);
    EXPECT_TRUE(isfinite(t[0]));
}

}  // namespace

// The whole bike on a long flat of flatland dirt: full throttle from rest
// with automatic shifting.
namespace runway_test {

TEST_F(Runway, FullThrottleFromRestReachesPlausibleTopSpeed) {
    set_throttle(bike, 1);
    double top = 0, time_to_50 = -1;
    int top_gear = 0;
    for (int t = 0; t < 128 * 15 && z() > 100; t++) {
        tic();
        top = fmax(top, speed());
        top_gear = bike->engine.gear > top_gear ? bike->engine.gear : top_gear;
        if (time_to_50 < 0 && speed() >= 50 * kMph) time_to_50 = t / 128.0;
        ASSERT_TRUE(upright()) << "fell at " << t / 128.0 << " s";
    }
    printf("yz250f(2017) on flatland dirt: top speed %.1f mph, 0-50 mph in %.2f s, gear index %d\n",
           top / kMph, time_to_50, top_gear);
    RecordProperty("top_speed_mph", (int)lround(top / kMph));
    // A stock 250 four-stroke tops out in the high 50s, and gets to 50 mph in
    // a few seconds.
    EXPECT_GT(top, 50 * kMph);
    EXPECT_LT(top, 70 * kMph);
    EXPECT_GT(time_to_50, 2.0);
    EXPECT_LT(time_to_50, 6.0);
    EXPECT_EQ(top_gear, 4) << "shifted up through every gear";
    // Flat out in top gear the open-throttle curve is the limiter.
    EXPECT_GT(engine_rpm(bike), 13000);
    EXPECT_LT(engine_rpm(bike), 14100);
}

}  // namespace runway_test
