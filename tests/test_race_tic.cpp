// The race tic on the shipped "flatland" track: a practice rider held at
// full throttle through the control path rides off, sprays dirt and digs
// the ground; a tic without a track or without riders is harmless; riders
// move through the gates of a small hand-made course; a fixed ride on
// "rabbithill" keeps its digest.
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/controls.h"
#include "app/launch.h"
#include "core/random.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "race/race.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "line_course.h"
#include "track/roost.h"
#include "session/reset.h"
#include "track/session.h"
#include "track/terrain.h"
#include "terrain_fixture.h"

namespace {

class RaceTic : public ::testing::Test {
protected:
    int saved_strength = 0, saved_roost = 0;

    void SetUp() override {
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        setenv("XDG_DATA_HOME", terrain_test::scratch_folder().c_str(), 1);
        files_shutdown();
        free_bike_shape_cache();
        build_file_index();
        create_bike_world();
        close_session();
        release_all_controls();
        saved_strength = erosion_strength;
        saved_roost = roost_frequency;
        erosion_strength = 0;
        roost_frequency = 1000;
    }
    void TearDown() override {
        release_all_controls();
        erosion_strength = saved_strength;
        roost_frequency = saved_roost;
        close_session();
        free_track_list();
        files_shutdown();
    }

    Bike* practice_on_flatland() {
        EXPECT_EQ(find_tracks(), 1);
        select_track("flatland");
        reset_session(nullptr, false, false, 0, 3, 0);
        if (!loaded_track.loaded || race.viewed_slot < 0) return nullptr;
        const RiderSlot* s = &race.slots[race.viewed_slot];
        return s->kind == RIDER_LOCAL ? s->bike : nullptr;
    }

    // What the main loop does before each tic: the bound inputs become the
    // control channels, the channels the local bike's controls.
    void ridden_tics(Bike* bike, int tics) {
        RiderInputState state = {};
        for (int t = 0; t < tics; t++) {
            sum_control_channels(nullptr);
            RiderInput in = rider_input(control_channels, bike->controls.clutch, false, false, &state);
            apply_rider_input(bike, &in);
            run_tic();
        }
    }
};

void frame_position(const Bike* b, double out[3]) {
    const dReal* p = dBodyGetPosition(b->bodies[BODY_FRAME]);
    for (int i = 0; i < 3; i++) out[i] = p[i];
}

// The frame's facing direction on the ground (the bike faces its own -z).
void frame_heading(const Bike* b, double out[2]) {
    const dReal* r = dBodyGetRotation(b->bodies[BODY_FRAME]);
    double x = -r[2], z = -r[10], l = hypot(x, z);
    out[0] = x / l;
    out[1] = z / l;
}

TEST_F(RaceTic, FullThrottleRidesForwardUpright) {
    Bike* bike = practice_on_flatland();
    ASSERT_NE(bike, nullptr);
    double start[3], heading[2];
    frame_position(bike, start);
    frame_heading(bike, heading);
    int tic0 = race.tic;

    binding_values[BIND_THROTTLE] = 1;
    ridden_tics(bike, 4 * 128);

    EXPECT_EQ(race.tic, tic0 + 4 * 128);
    EXPECT_FLOAT_EQ(bike->controls.throttle, 1);
    double end[3];
    frame_position(bike, end);
    double dx = end[0] - start[0], dz = end[2] - start[2];
    double along = dx * heading[0] + dz * heading[1];
    double across = fabs(dz * heading[0] - dx * heading[1]);
    // Four seconds from a standstill: well past a bike length, short of
    // what even a top-speed run would cover.
    EXPECT_GT(along, 60) << "across " << across;
    EXPECT_LT(along, 400);
    EXPECT_LT(across, along * 0.5);
    EXPECT_GT(bike_speed(bike), 10);
    EXPECT_FALSE(rider_down(bike));
    EXPECT_LT(fabs(bike_frame_roll(bike)), 0.5);
    EXPECT_GT(bike->engine.omega * ENGINE_RPM_PER_RAD_S, 1000);
}

TEST_F(RaceTic, HarmlessWithoutTrackOrRiders) {
    // No track: only the clock moves.
    set_race_tic(7);
    run_tic();
    EXPECT_EQ(race.tic, 8);

    // A track but nobody on it.
    Bike* bike = practice_on_flatland();
    ASSERT_NE(bike, nullptr);
    int slot = bike->slot;
    destroy_bike(slot);
    race.slots[slot].bike = nullptr;
    int tic0 = race.tic;
    erosion_strength = 1024;
    for (int t = 0; t < 300; t++) run_tic();
    EXPECT_EQ(race.tic, tic0 + 300);
    EXPECT_EQ(roost_live_count(), 0);
    EXPECT_EQ(erosion_queue_count(), 0);
}

TEST_F(RaceTic, SpinningRearWheelThrowsRoost) {
    struct Case {
        int density;
        bool spray;
    } cases[] = {{1000, true}, {0, false}};
    for (const Case& c : cases) {
        Bike* bike = practice_on_flatland();
        ASSERT_NE(bike, nullptr);
        roost_frequency = c.density;
        ridden_tics(bike, 64);
        EXPECT_EQ(roost_live_count(), 0) << c.density;
        binding_values[BIND_THROTTLE] = 1;
        int most = 0;
        for (int t = 0; t < 128; t++) {
            ridden_tics(bike, 1);
            if (roost_live_count() > most) most = roost_live_count();
        }
        release_all_controls();
        if (c.spray) {
            EXPECT_GT(most, 10) << c.density;
        } else {
            EXPECT_EQ(most, 0) << c.density;
        }
    }
}

TEST_F(RaceTic, HardAccelerationDigsTheGround) {
    Bike* bike = practice_on_flatland();
    ASSERT_NE(bike, nullptr);
    erosion_strength = 1024;
    ridden_tics(bike, 64);
    reset_erosion();

    // Where the rear tyre pushes over four seconds of full throttle.  A
    // stroke goes out when it is full or once the pushing has stopped for
    // half a second, so the rider then rolls on for a second.
    enum { SAMPLES = 128 };
    float xs[SAMPLES], zs[SAMPLES];
    int n = 0;
    binding_values[BIND_THROTTLE] = 1;
    for (int t = 0; t < 4 * 128; t++) {
        ridden_tics(bike, 1);
        const WheelContact* rear = &bike->contact[1];
        if (t % 4 == 0 && rear->depth > 0 && n < SAMPLES) {
            xs[n] = (float)rear->point[0];
            zs[n] = (float)rear->point[2];
            n++;
        }
    }
    release_all_controls();
    ridden_tics(bike, 128);
    ASSERT_GT(n, SAMPLES / 2);
    ASSERT_GT(erosion_queue_count(), 0);

    for (int frame = 0; frame < 1000 && erosion_queue_count() > 0; frame++)
        apply_erosion(nullptr, erosion_strength / 1024.0f, race.tic);
    EXPECT_EQ(erosion_queue_count(), 0);
    // The ground samples around the rear tyre's path left their loaded height.
    const Heightfield* hf = heightfield;
    float moved = 0;
    for (int i = 0; i < n; i++) {
        int cx = (int)(xs[i] * hf->inv_cell), cz = (int)(zs[i] * hf->inv_cell);
        for (int r = cz - 1; r <= cz + 2; r++)
            for (int c = cx - 1; c <= cx + 2; c++) {
                if (r < 0 || c < 0 || r >= hf->size || c >= hf->size) continue;
                int k = r * hf->size + c;
                moved = fmaxf(moved, fabsf(hf->heights[k] - hf->loaded_heights[k]));
            }
    }
    EXPECT_GT(moved, 0.001f);
}

TEST_F(RaceTic, NoErosionSamplingWhileStrengthIsOff) {
    Bike* bike = practice_on_flatland();
    ASSERT_NE(bike, nullptr);
    erosion_strength = 0;
    binding_values[BIND_THROTTLE] = 1;
    ridden_tics(bike, 2 * 128);
    EXPECT_EQ(erosion_queue_count(), 0);
}

// Two riders on top of each other meet in the tic when the race lets them:
// offline a simulated rider meets everyone, two replayed riders never meet;
// in a server race only the local rider meets remote riders, and not while
// it warms up without a gate position.
TEST_F(RaceTic, RiderContactsFollowTheRaceKind) {
    struct Case {
        const char* name;
        bool server, warmup;
        int kind0, kind1;
        bool contact;
    } cases[] = {
        {"local and robot", false, false, RIDER_LOCAL, RIDER_ROBOT, true},
        {"robot and replayed", false, false, RIDER_ROBOT, RIDER_REMOTE, true},
        {"two replayed", false, false, RIDER_REMOTE, RIDER_REMOTE, false},
        {"server: local and remote", true, false, RIDER_LOCAL, RIDER_REMOTE, true},
        {"server: local and robot", true, false, RIDER_LOCAL, RIDER_ROBOT, false},
        {"server: warm-up", true, true, RIDER_LOCAL, RIDER_REMOTE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int codes[RIDER_SLOTS] = {SLOT_CODE_PLAYER, SLOT_CODE_ROBOT};
        ASSERT_EQ(find_tracks(), 1);
        select_track("flatland");
        reset_session(codes, false, false, 0, 3, 0);
        Bike* a = race.slots[0].bike;
        Bike* b = race.slots[1].bike;
        ASSERT_TRUE(a && b);
        race.slots[0].kind = c.kind0;
        race.slots[1].kind = c.kind1;
        a->local = c.kind0 != RIDER_REMOTE;
        b->local = c.kind1 != RIDER_REMOTE;
        race.server = c.server;
        race.server_start_position = c.warmup ? NO_START_POSITION : 0;
        // b straight onto a, half a foot to the side.
        const dReal* pa = dBodyGetPosition(a->bodies[BODY_FRAME]);
        const dReal* pb = dBodyGetPosition(b->bodies[BODY_FRAME]);
        translate_bike(b, pa[0] - pb[0] + 0.5, pa[1] - pb[1], pa[2] - pb[2]);
        int tic = race.tic;
        run_tic();
        race.server = false;
        EXPECT_EQ(a->last_bike_contact_tic == tic, c.contact);
        EXPECT_EQ(b->last_bike_contact_tic == tic, c.contact);
    }
}

// --- the digest of a fixed ride ------------------------------------------------------

// The rider's hands and feet for a stretch of the ride, from tic `from` on.
struct Stretch {
    int from;
    RiderInput in;
};

// steer, throttle, front brake, rear brake, dab, back up, lean, clutch, shift
const Stretch ride[] = {
    {0, {0, 1, 0, 0, 0, 0, 0, 1, 0}},
    {300, {0, 1, 0, 0, 0, 0, 0, 1, 1}},
    {301, {0.3f, 0.6f, 0, 0, 0, 0, 0.2f, 1, 0}},
    {640, {0, 0, 0.5f, 0.3f, 0, 0, 0, 0.4f, 0}},
    {760, {-0.25f, 0.8f, 0, 0, 0, 0, 0.3f, 1, -1}},
    {761, {-0.25f, 0.8f, 0, 0, 0, 0, 0.3f, 1, 0}},
    {1000, {0.1f, 1, 0, 0, 0.5f, 0, -0.2f, 1, 0}},
};

const RiderInput* input_at(int t) {
    const RiderInput* in = &ride[0].in;
    for (const Stretch& s : ride)
        if (t >= s.from) in = &s.in;
    return in;
}

void add_bike_state(DigestState* d, const Bike* b) {
    for (int i = 0; i < BODY_COUNT; i++) {
        dBodyID body = b->bodies[i];
        digest_add(d, dBodyGetPosition(body), 3 * sizeof(dReal));
        digest_add(d, dBodyGetRotation(body), 12 * sizeof(dReal));
        digest_add(d, dBodyGetLinearVel(body), 3 * sizeof(dReal));
        digest_add(d, dBodyGetAngularVel(body), 3 * sizeof(dReal));
    }
}

// A fixed ride on "rabbithill" through the race tic, reduced to one digest
// of every body's position, rotation and velocities after every tic.  Any
// change to what the simulation computes, however small, changes the
// digest; reorganising code must leave it exactly as it is.  codes: the
// line-up (nullptr: a practice rider alone); every rider gets the same
// hands and feet, steering mirrored on every other slot, so a pack rides
// into each other.
std::string ride_digest(const int* codes) {
    erosion_strength = 1024;
    roost_frequency = 300;
    qz_seed_rng(12345);
    EXPECT_EQ(find_tracks(), 1);
    select_track("rabbithill");
    reset_session(codes, false, false, 0, 3, 0);
    if (!loaded_track.loaded) return "no track";
    // The reset seeds the random numbers from the clock and draws the gate
    // drop from them; both are fixed here.
    qz_seed_rng(12345);
    race.drop_tic = 0;
    // The robots' driver is not under test: every rider takes the test's
    // hands and feet.
    for (RiderSlot& slot : race.slots)
        if (slot.bike && slot.kind == RIDER_ROBOT) slot.kind = RIDER_LOCAL;

    std::vector<Bike*> riders;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike) riders.push_back(race.slots[k].bike);
    if (riders.empty()) return "no riders";
    Bike* lead = riders[0];
    std::vector<double> start;
    for (Bike* b : riders)
        for (int i = 0; i < 3; i++) start.push_back(dBodyGetPosition(b->bodies[BODY_FRAME])[i]);
    DigestState d;
    digest_begin(&d);
    for (int t = 0; t < 1280; t++) {
        for (size_t r = 0; r < riders.size(); r++) {
            RiderInput in = *input_at(t);
            if (r % 2) in.steer = -in.steer;
            apply_rider_input(riders[r], &in);
        }
        run_tic();
        float at[3];
        for (int i = 0; i < 3; i++) at[i] = (float)dBodyGetPosition(lead->bodies[BODY_FRAME])[i];
        apply_erosion(at, erosion_strength / 1024.0f, race.tic);
        for (Bike* b : riders) add_bike_state(&d, b);
    }
    // The ride covers ground: a digest of bikes standing still would miss
    // most of the simulation.  (A pack on full throttle from the first tic
    // leans on the start gate, which stays up while pushed, so it gets a
    // little less far than a free rider.)
    double farthest = 0;
    for (size_t r = 0; r < riders.size(); r++) {
        const dReal* end = dBodyGetPosition(riders[r]->bodies[BODY_FRAME]);
        double dx = end[0] - start[3 * r], dz = end[2] - start[3 * r + 2];
        farthest = fmax(farthest, dx * dx + dz * dz);
    }
    EXPECT_GT(farthest, 80.0 * 80.0);
    char hex[41];
    digest_to_hex(digest_end(&d), hex);
    printf("physics digest (%d riders) %s\n", (int)riders.size(), hex);
    return hex;
}

TEST_F(RaceTic, RabbithillRideDigestIsUnchanged) {
    // (The practice starts as a time trial, two gates before the finish.)
    EXPECT_EQ(ride_digest(nullptr), "a6a1ea450e17e1893f4aad5f35d7fa4c898ad69d");
}

// Six riders from the gate: rider-to-rider contacts, erosion under many
// wheels and the order the tic takes the riders in all feed the digest.
TEST_F(RaceTic, RabbithillPackDigestIsUnchanged) {
    int codes[RIDER_SLOTS] = {SLOT_CODE_PLAYER};
    for (int k = 1; k < 6; k++) codes[k] = SLOT_CODE_NUMBER + 20 + 7 * k;
    EXPECT_EQ(ride_digest(codes), "bd4e65637c13ab7088cbf42ecd38cfc58ca28e05");
    bool touched = false;
    for (int k = 0; k < 6; k++)
        if (race.slots[k].bike && race.slots[k].bike->last_bike_contact_tic >= 0) touched = true;
    EXPECT_TRUE(touched) << "the pack never touched: the digest misses rider contacts";
}

// --- progress through the gates ------------------------------------------------------


class RaceProgressTest : public ::testing::Test {
protected:
    Bike* bike = nullptr;
    void SetUp() override {
        create_bike_world();
        close_session();
        free_gates();
        parse_gates_text(line_course);
        bike = create_bike(0, "cr125");
        ASSERT_NE(bike, nullptr);
        race.slots[0].bike = bike;
        race.slots[0].kind = RIDER_LOCAL;
        reset_race_progress();
        set_race_tic(1000);
    }
    void TearDown() override {
        race.slots[0].bike = nullptr;
        destroy_bike(0);
        free_race_progress();
        free_gates();
    }
    // Puts the frame at (x, 100) and checks progress there, one tic later.
    int visit(float x) {
        const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
        dBodySetPosition(bike->bodies[BODY_FRAME], x, p[1], 100);
        int a = update_progress(0);
        set_race_tic(race.tic + 1);
        return a;
    }
};

TEST_F(RaceProgressTest, GatesAreTakenSkippedAndRecovered) {
    struct Case {
        const char* name;
        std::vector<float> path;        // frame x positions, one per tic
        int passed;                     // p afterwards
        std::vector<int> tics;          // gate tics, relative to 1000
    } cases[] = {
        {"in order", {20, 41, 60, 81, 121, 161, 201}, 5, {1, 3, 4, 5, 6}},
        {"behind a gate is not through it", {20, 39, 79}, 0, {}},
        {"one gate skipped", {41, 121}, 3, {0, -1, 1}},
        {"two gates skipped", {41, 161}, 4, {0, -1, -1, 1}},
        {"three ahead is too far", {41, 201}, 1, {0}},
        // Lap 1 ends at index 4: standing in gate 0 again counts as lap 2
        // only once the finish is taken.
        {"the finish is never skipped", {41, 81, 121, 161, 41}, 4, {0, 1, 2, 3}},
        {"an old gate is no way round the finish", {41, 81, 121, 41}, 3, {0, 1, 2}},
        {"back for a missed gate", {41, 121, 81}, 2, {0, 2, 1}},
        {"lap two after the finish", {41, 81, 121, 161, 201, 41, 81}, 7, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_race_progress();
        set_race_tic(1000);
        for (float x : c.path) visit(x);
        const RiderProgress& r = race_progress[0];
        EXPECT_EQ(r.passed, c.passed);
        ASSERT_EQ(r.gate_tics.count, (int)c.tics.size());
        for (int i = 0; i < r.gate_tics.count; i++)
            EXPECT_EQ(r.gate_tics.items[i], c.tics[i] < 0 ? -1 : 1000 + c.tics[i]) << i;
    }
}

TEST_F(RaceProgressTest, FreeRideTrackHasNoProgress) {
    free_gates();
    EXPECT_EQ(visit(41), -1);
    EXPECT_EQ(race_progress[0].passed, 0);
}

}  // namespace
