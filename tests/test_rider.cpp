// The rider: controls, presence, the crash rule and recovery, grace
// counters, dab and back-up, and the feet.
#include <math.h>
#include <stdio.h>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "track/session.h"
#include "core/vecmath.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike_fixture.h"
#include "track/terrain.h"

using namespace bike_test;


TEST_F(BikeWorld, ControlSettersClampAndZeroWhileDown) {
    Bike* bike = create_bike(0, "cr125");
    struct Case {
        void (*set)(Bike*, float);
        float BikeControls::*field;
        float in, riding, down;
    } cases[] = {
        {set_throttle, &BikeControls::throttle, 1.5f, 1, 0},
        {set_throttle, &BikeControls::throttle, -2, 0, 0},
        {set_clutch, &BikeControls::clutch, 3, 1, 1},
        {set_clutch, &BikeControls::clutch, NAN, 0, 0},
        {set_front_brake, &BikeControls::front_brake, 0.5f, 0.5f, 0.5f},
        {set_rear_brake, &BikeControls::rear_brake, -1, 0, 0},
        {set_steer, &BikeControls::steer, -7, -1, -1},
        {set_steer, &BikeControls::steer, 0.25f, 0.25f, 0.25f},
        {set_sit, &BikeControls::sit, 2, 1, 0},
        {set_dab, &BikeControls::dab, 0.5f, 0.5f, 0},
        {set_lean, &BikeControls::lean, -3, -1, 0},
        {set_lean, &BikeControls::lean, INFINITY, 1, 0},
    };
    for (const Case& c : cases) {
        bike->crash_timer = 0;
        c.set(bike, c.in);
        EXPECT_FLOAT_EQ(bike->controls.*c.field, c.riding) << c.in;
        bike->crash_timer = 100;
        c.set(bike, c.in);
        EXPECT_FLOAT_EQ(bike->controls.*c.field, c.down) << c.in;
    }
    bike->crash_timer = 0;
}

TEST_F(BikeWorld, CrashThresholdScaleAroundLandings) {
    Bike* bike = create_bike(0, "cr125");
    struct Case {
        int takeoff, landing, now;
        float o;
    } cases[] = {
        {100, 50, 120, 1.5f},       // airborne
        {0, 0, 500, 1.5f},          // never jumped
        {0, 90, 100, 1.0f},         // 0.7 s jump, 0.08 s ago
        {0, 90, 90 + 32, 1.5f},     // 0.25 s after landing: back to normal
        {0, 60, 70, 1.5f},          // a short hop (0.47 s) changes nothing
        {0, 80, 85, 1.2381f},       // a 0.625 s jump lowers them part way
    };
    for (const Case& c : cases) {
        bike->takeoff_tic = c.takeoff;
        bike->landing_tic = c.landing;
        EXPECT_NEAR(crash_threshold_scale(bike, c.now), c.o, 1e-4)
            << c.takeoff << " " << c.landing << " " << c.now;
    }
}

// The rider moving relative to a still bike: thrown above 31 * 1.5 ft/s.
TEST_F(BikeWorld, RelativeSpeedThrowsTheRiderAbove46AndAHalf) {
    struct Case {
        double speed;
        int landed_ago;    // tics since landing a 0.7 s jump, or -1
        bool thrown;
    } cases[] = {
        {46.0, -1, false}, {46.4, -1, false}, {46.6, -1, true}, {60, -1, true},
        {30, 10, false},   {35, 10, true},    {35, 40, false},
    };
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "cr125");
        place_bike(bike, 64, 64, 0);
        run_tics(bike, 200);
        ASSERT_FALSE(rider_down(bike));
        if (c.landed_ago >= 0) {
            bike->takeoff_tic = race.tic - c.landed_ago - 90;
            bike->landing_tic = race.tic - c.landed_ago;
        }
        dBodyID rider = bike->bodies[BODY_RIDER];
        dBodySetLinearVel(rider, 0, 0, -c.speed);
        // The same velocity four tics back, so only the speed rule can act.
        for (int k = 0; k < 4; k++) {
            bike->rider_velocity[k][0] = bike->rider_velocity[k][1] = 0;
            bike->rider_velocity[k][2] = -c.speed;
        }
        update_bike(bike, race.tic);
        EXPECT_EQ(rider_down(bike), c.thrown) << c.speed << " " << c.landed_ago;
        if (c.thrown) {
            EXPECT_EQ(bike->crash_count, 1);
            EXPECT_EQ(dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0), nullptr);
        }
        dJointGroupEmpty(bike_contacts);
        destroy_bike(0);
    }
}

TEST_F(BikeWorld, ImpactThrowsTheRider) {
    struct Case {
        double change;   // ft/s of rider velocity change over 4 tics, downwards
        bool thrown;
    } cases[] = {{40, false}, {60, false}, {70, true}};
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "cr125");
        place_bike(bike, 64, 64, 0);
        run_tics(bike, 200);
        dBodySetLinearVel(bike->bodies[BODY_RIDER], 0, 0, 0);
        // 4 tics ago the rider was falling (and so was the frame).
        for (int k = 0; k < 4; k++) {
            bike->rider_velocity[k][0] = bike->rider_velocity[k][2] = 0;
            bike->rider_velocity[k][1] = -c.change;
        }
        update_bike(bike, race.tic);
        // a = change * 32 + 32 up: 2064 ft/s^2 is the limit.
        EXPECT_EQ(rider_down(bike), c.thrown) << c.change;
        dJointGroupEmpty(bike_contacts);
        destroy_bike(0);
    }
}

TEST_F(BikeWorld, ArcadeModeHasNoCrashRule) {
    Bike* bike = create_bike(0, "cr125");
    bike->setup.arcade = true;
    place_bike(bike, 64, 64, 0);
    run_tics(bike, 100);
    dBodySetLinearVel(bike->bodies[BODY_RIDER], 0, 0, -80);
    update_bike(bike, race.tic);
    EXPECT_FALSE(rider_down(bike));
    dJointGroupEmpty(bike_contacts);
}

// Thrown at a standstill, the rider lies still for 4 s and is put back.
TEST_F(BikeWorld, ThrownRiderReturnsAfterFourStillSeconds) {
    Bike* bike = create_bike(0, "cr125");
    rider_race.crash_penalty[0] = 0;
    place_bike(bike, 64, 64, 0);
    run_tics(bike, 128);
    throw_rider(bike);
    EXPECT_EQ(bike->crash_timer, CRASH_TICS);
    EXPECT_EQ(bike->controls.throttle, 0);
    int tics = 0;
    while (rider_down(bike) && tics < 128 * 12) {
        run_tics(bike, 1);
        tics++;
    }
    EXPECT_FALSE(rider_down(bike));
    EXPECT_GE(tics, CRASH_TICS);
    EXPECT_LT(tics, CRASH_TICS + 3 * 128);
    // Back on the frame at the built offset, mount attached.
    EXPECT_EQ(dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0), bike->bodies[BODY_RIDER]);
    run_tics(bike, 256);
    EXPECT_FALSE(rider_down(bike));
    dVector3 rel;
    const dReal* rp = dBodyGetPosition(bike->bodies[BODY_RIDER]);
    dBodyGetPosRelPoint(bike->bodies[BODY_FRAME], rp[0], rp[1], rp[2], rel);
    const BikeInfo* info = bike->info;
    EXPECT_NEAR(rel[0], 0, 0.05);
    EXPECT_NEAR(rel[1], info->rider_position[1] - info->frame_position[1], 0.8);
    EXPECT_NEAR(rel[2], info->rider_position[2] - info->frame_position[2], 0.8);
}

TEST_F(BikeWorld, CrashPenaltyAndCountGrow) {
    Bike* bike = create_bike(0, "cr125");
    for (int i = 0; i < 16; i++) rider_race.crash_penalty[i] = 10 * i;
    place_bike(bike, 64, 64, 0);
    for (int n = 0; n < 18; n++) {
        throw_rider(bike);
        int expect = CRASH_TICS + 10 * (n < 15 ? n : 15);
        EXPECT_EQ(bike->crash_timer, expect) << n;
        EXPECT_EQ(bike->crash_count, n + 1);
        reattach_rider(bike);
        EXPECT_FALSE(rider_down(bike));
    }
    // Shift requests are ignored while down.
    bike->engine.gear = 1;
    throw_rider(bike);
    set_shift(bike, 1);
    EXPECT_EQ(bike->engine.gear, 1);
}

TEST_F(BikeWorld, PresenceGhostsAndWakes) {
    Bike* bike = create_bike(0, "cr125");
    struct Case {
        float start;
        void (*op)(Bike*);
        float after;
        bool enabled;
    } cases[] = {
        {1, make_ghost, 0, false},     {0, make_solid, 1, true},    {0, wake_bike, 1, true},
        {0.2f, wake_bike, 0.25f, false}, {0.8f, wake_bike, 0.8f, true},
        {0.26f, fade_bike, 0.26f - 1 / 128.0f, true},
    };
    for (const Case& c : cases) {
        set_presence(bike, c.start);
        c.op(bike);
        EXPECT_NEAR(bike->presence, c.after, 1e-6) << c.start;
        for (int b = 0; b < BODY_COUNT; b++)
            EXPECT_EQ(dBodyIsEnabled(bike->bodies[b]) != 0, c.enabled) << c.start << " body " << b;
    }
    // A ghost takes no part in contacts and keeps its pose through the step.
    place_bike(bike, 64, 64, 0);
    make_ghost(bike);
    dVector3 before;
    memcpy(before, dBodyGetPosition(bike->bodies[BODY_FRAME]), sizeof before);
    EXPECT_FALSE(bike_contact_pass(bike));
    run_tics(bike, 64);
    const dReal* after = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(after[k], before[k]);
}

TEST_F(BikeWorld, GraceAfterFrontEndContacts) {
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    place_bike(a, 40, 40, 0);
    place_bike(b, 80, 40, 0);
    auto bit = [](int body_a, int body_b) { return 1ull << (body_a * BODY_COUNT + body_b); };
    struct Case {
        unsigned long long mask;
        double va, vb;
        float ga, gb;
    } cases[] = {
        {bit(BODY_FRONT_WHEEL, BODY_FORK_LOWER), 12, 12, 64, 64},
        {bit(BODY_FRONT_WHEEL, BODY_FRONT_WHEEL), 12, 8, 64, 0},
        {bit(BODY_FORK_LOWER, BODY_REAR_WHEEL), 12, 6, 128, 0},
        {bit(BODY_FORK_LOWER, BODY_REAR_WHEEL), 12, 4, 0, 0},   // the other is too slow
        {bit(BODY_FRAME, BODY_FRONT_WHEEL), 6, 12, 0, 128},
        {bit(BODY_FRAME, BODY_RIDER), 20, 20, 0, 0},
        {0, 20, 20, 0, 0},
    };
    for (const Case& c : cases) {
        a->grace = b->grace = 0;
        dBodySetLinearVel(a->bodies[BODY_FRAME], 0, 0, -c.va);
        dBodySetLinearVel(b->bodies[BODY_FRAME], 0, 0, -c.vb);
        bike_contact_grace(a, b, c.mask);
        EXPECT_EQ(a->grace, c.ga) << c.mask;
        EXPECT_EQ(b->grace, c.gb) << c.mask;
    }
    // Raised to at least, never lowered.
    a->grace = 100;
    dBodySetLinearVel(a->bodies[BODY_FRAME], 0, 0, -12);
    dBodySetLinearVel(b->bodies[BODY_FRAME], 0, 0, -12);
    bike_contact_grace(a, b, bit(BODY_FRONT_WHEEL, BODY_FRONT_WHEEL));
    EXPECT_EQ(a->grace, 100);
}

TEST_F(BikeWorld, DabBacksUpAfterTheGateAndHoldsBefore) {
    struct Case {
        int gate_tic;
        bool moves;
    } cases[] = {{0, true}, {100000, false}};
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "cr125");
        rider_race.gate_tic = c.gate_tic;
        set_race_tic(512);
        place_bike(bike, 64, 64, 0);
        run_tics(bike, 128);
        double z0 = dBodyGetPosition(bike->bodies[BODY_FRAME])[2];
        for (int t = 0; t < 256; t++) {
            set_dab(bike, 1);
            run_tics(bike, 1);
        }
        double dz = dBodyGetPosition(bike->bodies[BODY_FRAME])[2] - z0;
        if (c.moves)
            EXPECT_GT(dz, 1.0);   // backwards is +z for a bike facing -z
        else
            EXPECT_NEAR(dz, 0, 0.1);
        EXPECT_FALSE(rider_down(bike));
        destroy_bike(0);
    }
}

// Steering at speed leans the bike into a turn to the rider's right for a
// positive input: through the lean target of the roll-rate controller in
// simulation mode (the player's stability preset), through the lean motor
// (to -steer * 45 degrees) in arcade mode.
TEST_F(BikeWorld, SteeringAtSpeedLeansAndTurnsTheBike) {
    set_heightfield(create_flat_heightfield(9, 2.0f, 0.0f));
    struct Case {
        float steer;
        bool arcade;
        double dx_sign;   // +x is the rider's right
    } cases[] = {{0.3f, false, 1}, {-0.3f, false, -1}, {0.5f, true, 1}, {-0.25f, true, -1}};
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "yz250f(2017)");
        bike->setup.direct_steering = 0.125f;
        bike->setup.roll_damping = 80;
        bike->setup.steering_damping = 60;
        bike->setup.restricted_lock = (float)(pi / 180);
        bike->setup.roll_limit_factor = 32;
        bike->setup.slow_damping_factor = 2;
        bike->setup.slow_damping_speed = 40;
        bike->setup.arcade = c.arcade;
        bike->engine.auto_shift = 1;
        place_bike(bike, 1000, 1900, 0);
        set_clutch(bike, 1);
        set_throttle(bike, 0.5f);
        run_tics(bike, 128 * 5);
        double x0 = dBodyGetPosition(bike->bodies[BODY_FRAME])[0];
        set_steer(bike, c.steer);
        run_tics(bike, 128 * 2);
        double roll = bike_frame_roll(bike);
        double dx = dBodyGetPosition(bike->bodies[BODY_FRAME])[0] - x0;
        EXPECT_GT(dx * c.dx_sign, 3) << c.steer << " " << c.arcade;
        EXPECT_LT(roll * c.dx_sign, -0.1) << c.steer << " " << c.arcade;   // leaning into the turn
        if (c.arcade) {
            EXPECT_NEAR(roll, -c.steer * pi / 4, 0.03);
        }
        EXPECT_GT(up_y(bike, BODY_FRAME), 0.7);
        EXPECT_FALSE(rider_down(bike));
        // Letting go stands the bike up again.
        set_steer(bike, 0);
        run_tics(bike, 128 * 2);
        EXPECT_LT(fabs(bike_frame_roll(bike)), 0.1) << c.steer << " " << c.arcade;
        destroy_bike(0);
    }
}

TEST_F(BikeWorld, FeetFollowThePegsWhileRidingAndFallWhenThrown) {
    Bike* bike = create_bike(0, "cr125");
    place_bike(bike, 64, 64, 0);
    run_tics(bike, 128);
    for (int side = 0; side < 2; side++) {
        dVector3 peg;
        const float* p = bike->info->pose + (side ? POSE_RIGHT_PEG : POSE_LEFT_PEG);
        dBodyGetRelPointPos(bike->bodies[BODY_FRAME], p[0], p[1], p[2], peg);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(bike->feet[side].position[k], peg[k], 1e-3);
    }
    throw_rider(bike);
    run_tics(bike, 256);
    for (int side = 0; side < 2; side++) {
        const dReal* f = bike->feet[side].position;
        EXPECT_GE(f[1], height_at((float)f[0], (float)f[2]) + 0.25 - 1e-4);
        dVector3 hip;
        const float* h = bike->info->pose + (side ? POSE_RIGHT_HIP : POSE_LEFT_HIP);
        dBodyGetRelPointPos(bike->bodies[BODY_RIDER], h[0], h[1], h[2], hip);
        double d = 0;
        for (int k = 0; k < 3; k++) d += (f[k] - hip[k]) * (f[k] - hip[k]);
        EXPECT_LE(sqrt(d), bike->info->pose[POSE_THIGH] + bike->info->pose[POSE_SHIN] + 1e-3);
    }
}

// A light front end (a small wheel and thin forks, an eighth of the usual
// masses) set down from its placement with the menu's steering damping: the
// bars settle instead of swinging further each step, which would end with
// the bike thrown about at hundreds of ft/s.
TEST_F(BikeWorld, LightFrontEndsTakeFullSteeringDamping) {
    for (float damping : {45.0f, 100.0f}) {
        Bike* bike = create_bike(0, "cr125");
        static const int front[3] = {BODY_FRONT_WHEEL, BODY_FORK_UPPER, BODY_FORK_LOWER};
        for (int body : front) {
            dMass m;
            dBodyGetMass(bike->bodies[body], &m);
            dMassAdjust(&m, m.mass / 8);
            dBodySetMass(bike->bodies[body], &m);
        }
        bike->steer_inertia = steering_inertia(bike);
        bike->setup.steering_damping = damping;
        place_bike(bike, 64, 64, 0);
        double worst = 0;
        for (int t = 0; t < 256; t++) {
            run_tics(bike, 1);
            for (int b = 0; b < BODY_COUNT; b++) {
                const dReal* v = dBodyGetLinearVel(bike->bodies[b]);
                double speed = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                worst = isfinite(speed) ? fmax(worst, speed) : INFINITY;
            }
            if (!isfinite(worst)) break;
        }
        EXPECT_LT(worst, 20) << damping;
        destroy_bike(0);
    }
}

// A fallen bike at a standstill turns on the spot towards its next gate.
static float realign_x, realign_z;
static int realign_gate_index = 3;
static void target_for_realign(Bike* bike) {
    const float target[3] = {realign_x, 0, realign_z};
    set_realign_target(bike, target, realign_gate_index);
}

TEST_F(BikeWorld, FallenBikeRealignsTowardsItsNextGate) {
    struct Case {
        float dx, dz;      // target relative to the bike (which faces -z)
        double turn_sign;  // + turns the heading towards +x... by atan2
        bool realign;
    } cases[] = {{30, -10, 1, true}, {-30, -10, -1, true}, {30, -10, 0, false}};
    for (const Case& c : cases) {
        Bike* bike = create_bike(0, "cr125");
        bike->setup.auto_dab = true;
        bike->setup.auto_align = c.realign;
        place_bike(bike, 64, 64, 0);
        lean_bike(bike, 0, 0.6, 10);
        realign_x = 64 + c.dx;
        realign_z = 64 + c.dz;
        target_for_realign(bike);
        double h0 = frame_heading(bike);
        run_tics(bike, 64);
        double turned = frame_heading(bike) - h0;
        if (c.realign) {
            // Turning towards +x makes the heading atan2(-x, -z) smaller.
            EXPECT_GT(-turned * c.turn_sign, 0.2) << c.dx;
            EXPECT_EQ(bike->realign_gate, 3);
        } else {
            EXPECT_LT(fabs(turned), 0.05);
        }
        note_gate_passed(bike, 3);
        EXPECT_EQ(bike->realigned, c.realign);
        if (c.realign) {
            // Fallen again with the same gate ahead: no turning; with the
            // next gate as target it turns again.
            for (int next_gate : {3, 4}) {
                place_bike(bike, 64, 64, 0);
                bike->realign_gate = 3;
                bike->realigned = true;
                lean_bike(bike, 0, 0.6, 10);
                realign_gate_index = next_gate;
                target_for_realign(bike);
                h0 = frame_heading(bike);
                run_tics(bike, 64);
                turned = frame_heading(bike) - h0;
                if (next_gate == 3)
                    EXPECT_LT(fabs(turned), 0.05);
                else
                    EXPECT_GT(-turned * c.turn_sign, 0.2);
            }
            realign_gate_index = 3;
        }
        destroy_bike(0);
    }
}

// A protected bike (negative grace counter) is turned towards its gate twice
// as fast as an ordinary one.
TEST_F(BikeWorld, ProtectedBikeRealignsFaster) {
    double turned[2];
    const float graces[2] = {0, -4000};
    for (int k = 0; k < 2; k++) {
        Bike* bike = create_bike(0, "cr125");
        bike->setup.auto_dab = true;
        bike->setup.auto_align = true;
        place_bike(bike, 64, 64, 0);
        lean_bike(bike, 0, 0.6, 10);
        realign_x = 64 + 30;
        realign_z = 64 + 10;   // behind and to the side: a long turn
        realign_gate_index = 3;
        target_for_realign(bike);
        bike->grace = graces[k];
        double h0 = frame_heading(bike);
        run_tics(bike, 32);
        turned[k] = fabs(frame_heading(bike) - h0);
        destroy_bike(0);
    }
    EXPECT_GT(turned[0], 0.1);
    EXPECT_GT(turned[1], 1.5 * turned[0]) << turned[0] << " " << turned[1];
}
