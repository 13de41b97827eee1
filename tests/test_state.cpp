// Rider state records and the state history: quantisation of each field,
// packing a real bike and posing another bike from the record, the ring's
// ordering rules, bracketing, and interpolation including the wheel wrap.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "core/vecmath.h"
#include "app/settings.h"
#include "bike/models.h"
#include "bike/bike_internal.h"
#include "bike_fixture.h"
#include "replay/state.h"

namespace {


// Baseline for the record tests: everything zero except the frame at (50, 10, 50) and both
// quaternions at identity (w = 1), so each case can change one field and read back only the bytes
// it owns.
RiderStateValues still_values() {
    RiderStateValues v;
    memset(&v, 0, sizeof v);
    v.frame[0] = v.frame[2] = 50;
    v.frame[1] = 10;
    v.frame_q[0] = 1;
    v.rider_q[0] = 1;
    return v;
}

// Multi-byte fields are read little-endian, low byte first; u24 stacks a third byte above u16,
// giving 0..16777215.
unsigned u16(const RiderStateRecord& r, int at) { return r.b[at] | r.b[at + 1] << 8; }
unsigned u24(const RiderStateRecord& r, int at) { return u16(r, at) | r.b[at + 2] << 16; }

// Range {200, -20} gives 200 ft of span starting at -20 ft. For example, y = 80 sits (80 + 20) /
// 200 = 0.5 of the way up, and 0.5 * 16777215 = 8388607.5 rounds to 8388608. Out-of-range values
// clamp to 0 or the top code. The byte offsets below are where each field sits in the record.
TEST(StateRecord, FieldsQuantiseAsStated) {
    StateRange range = {200, -20};
    struct Case {
        const char* what;
        void (*set)(RiderStateValues*);
        int at;
        int width;  // bytes
        unsigned expected;
    };
    // Byte 36 packs gear in bits 0-2, falling in bit 3 and a nibble in bits 4-7. The nibble is
    // throttle * 15 (0.5 gives 7). During a crash the gear bits read 7 whatever the gear, and the
    // nibble falls from a clamped 15 as the crash runs out. Engine speed is stored as rpm / 2,
    // where 9.5493 = 60 / 2pi converts rad/s to rpm, so 10000 rpm stores 20000.
    static const Case cases[] = {
        {"x at the far edge", [](RiderStateValues* v) { v->frame[0] = 200; }, 0, 3, 16777215},
        {"x beyond the edge clamps", [](RiderStateValues* v) { v->frame[0] = 900; }, 0, 3, 16777215},
        {"x below zero clamps", [](RiderStateValues* v) { v->frame[0] = -3; }, 0, 3, 0},
        {"y at the lowest height", [](RiderStateValues* v) { v->frame[1] = -20; }, 3, 3, 0},
        {"y halfway up the range", [](RiderStateValues* v) { v->frame[1] = 80; }, 3, 3, 8388608},
        {"quaternion w = 1", [](RiderStateValues* v) { v->frame_q[0] = 1; }, 9, 2, 65535},
        {"quaternion x = 0", [](RiderStateValues* v) { v->frame_q[1] = 0; }, 11, 2, 32768},
        {"quaternion x = -1", [](RiderStateValues* v) { v->frame_q[1] = -1; }, 11, 2, 0},
        {"full left lock", [](RiderStateValues* v) { v->steer = -pi / 4; }, 17, 1, 0},
        {"full right lock", [](RiderStateValues* v) { v->steer = pi / 2; }, 17, 1, 255},
        {"swingarm topped out", [](RiderStateValues* v) { v->swingarm = 0.1; }, 18, 1, 255},
        {"swingarm beyond its travel", [](RiderStateValues* v) { v->swingarm = -0.6; }, 18, 1, 0},
        {"swingarm half way", [](RiderStateValues* v) { v->swingarm = -0.25; }, 18, 1, 128},
        {"fork beyond its travel", [](RiderStateValues* v) { v->fork = -1.5; }, 19, 1, 0},
        {"rider 16 ft up", [](RiderStateValues* v) { v->rider_offset[1] = 16; }, 22, 2, 65535},
        {"rider centred", [](RiderStateValues* v) { v->rider_offset[2] = 0; }, 24, 2, 32768},
        {"front wheel at -pi", [](RiderStateValues* v) { v->wheel[0] = -pi; }, 34, 1, 0},
        {"rear wheel at +pi", [](RiderStateValues* v) { v->wheel[1] = pi; }, 35, 1, 255},
        {"third gear, half throttle", [](RiderStateValues* v) { v->gear = 3; v->throttle = 0.5; }, 36, 1, 3 | 7 << 4},
        {"falling sets bit 3", [](RiderStateValues* v) { v->falling = true; v->throttle = 1; }, 36, 1, 8 | 15 << 4},
        {"gear above 6 clamps", [](RiderStateValues* v) { v->gear = 9; }, 36, 1, 6},
        {"fresh crash", [](RiderStateValues* v) { v->crash = 512; v->gear = 2; }, 36, 1, 7 | 15 << 4},
        {"crash nearly over", [](RiderStateValues* v) { v->crash = 60; }, 36, 1, 7 | 6 << 4},
        {"crash last tic", [](RiderStateValues* v) { v->crash = 1; }, 36, 1, 7},
        {"10000 rpm", [](RiderStateValues* v) { v->engine_omega = 10000 / 9.549296585513721; }, 37, 2, 20000},
        {"over-revved engine clamps", [](RiderStateValues* v) { v->engine_omega = 1e6; }, 37, 2, 65535},
        {"engine turning backwards", [](RiderStateValues* v) { v->engine_omega = -50; }, 37, 2, 0},
    };
    // Each case starts from the same baseline, so a failure names the one field that moved.
    for (const Case& c : cases) {
        RiderStateValues v = still_values();
        c.set(&v);
        RiderStateRecord r;
        encode_state(&v, range, 0.5f, 1.0f, &r);
        // The width chooses between a single byte and the little-endian readers above.
        unsigned got = c.width == 1 ? r.b[c.at] : c.width == 2 ? u16(r, c.at) : u24(r, c.at);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Each tolerance is one quantisation step: span over the field's code range. Examples are 512 /
// 16777215 for position, 32 ft over 65535 for the rider offset and 2pi over 255 for wheels. The
// nibble is 0.8 * 15 = 12. rpm is 900 * 9.549 = 8594.4, stored as 4297 half-rpm, so it comes back
// within 1.
TEST(StateRecord, DecodingInvertsEncodingWithinOneStep) {
    StateRange range = {512, -7};
    RiderStateValues v = still_values();
    v.frame[0] = 123.4;
    v.frame[1] = 33.3;
    v.frame[2] = 401.2;
    // The quaternion is normalised so it is a unit turn and every component stays inside the
    // encoded [-1, 1] range.
    double n = sqrt(0.9 * 0.9 + 0.3 * 0.3 + 0.2 * 0.2 + 0.1 * 0.1);
    double q[4] = {0.9 / n, 0.3 / n, -0.2 / n, 0.1 / n};
    memcpy(v.frame_q, q, sizeof q);
    memcpy(v.rider_q, q, sizeof q);
    v.steer = 0.3;
    v.swingarm = -0.2;
    v.fork = -0.4;
    v.rider_offset[0] = -1.25;
    v.rider_offset[1] = 2.5;
    v.rider_offset[2] = 0.75;
    v.wheel[0] = 2.0;
    v.wheel[1] = -1.0;
    v.gear = 4;
    v.throttle = 0.8;
    v.engine_omega = 900;
    RiderStateRecord r;
    encode_state(&v, range, 0.5f, 1.0f, &r);
    DecodedState d;
    decode_state(&r, range, 0.5f, 1.0f, &d);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(d.frame[i], v.frame[i], 512.0 / 16777215);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(d.frame_q[i], q[i], 1.0 / 32767);
    EXPECT_NEAR(d.steer, 0.3, pi / 2 / 255);
    EXPECT_NEAR(d.swingarm, -0.2, 0.5 / 255);
    EXPECT_NEAR(d.fork, -0.4, 1.0 / 255);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(d.rider_offset[i], v.rider_offset[i], 32.0 / 65535);
    EXPECT_NEAR(d.wheel[0], 2.0, 2 * pi / 255);
    EXPECT_NEAR(d.wheel[1], -1.0, 2 * pi / 255);
    EXPECT_EQ(d.gear, 4);
    EXPECT_FALSE(d.crashed);
    EXPECT_EQ(d.nibble, 12);
    EXPECT_NEAR(d.rpm, 900 * 9.549296585513721, 1);
}

// --- a real bike ---------------------------------------------------------------

class StateOnBike : public bike_test::BikeWorld {};

// A bike that has ridden and fallen over packs into a record; a second bike
// posed from that record packs into the same record (each field within one
// quantisation step), and its bodies sit where the first bike's did.
TEST_F(StateOnBike, PosedBikePacksIntoTheSameRecord) {
    // Two bikes of the same model, so a record taken from one can pose the other.
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    ASSERT_TRUE(a && b);
    // The first bike rides for 200 tics at full throttle and some steer, so the record holds
    // non-trivial values in most fields.
    place_bike(a, 64, 64, 0.4f);
    place_bike(b, 20, 20, 0);
    b->local = false;
    set_throttle(a, 1);
    set_steer(a, 0.4f);
    bike_test::run_tics(a, 200);
    StateRange range = state_range_from_terrain();
    RiderStateRecord ra, rb;
    pack_rider_state(a, range, &ra);
    // No bracketing records and a gap of 0 tics, so only the pose is applied, not velocities
    // derived from neighbours.
    apply_rider_state(b, range, &ra, nullptr, nullptr, 0, 6);
    pack_rider_state(b, range, &rb);
    // Byte-wise comparison allows a difference of one code in each byte, since re-encoding a
    // decoded value can land on the neighbouring step.
    for (int i = 0; i < STATE_RECORD_BYTES; i++)
        EXPECT_LE(abs((int)ra.b[i] - (int)rb.b[i]), 1) << "byte " << i;
    // Beyond the record itself, every body of the posed bike must sit within 0.05 ft of the
    // matching body of the source bike.
    for (int k = 0; k < BODY_COUNT; k++) {
        const dReal* pa = dBodyGetPosition(a->bodies[k]);
        const dReal* pb = dBodyGetPosition(b->bodies[k]);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(pa[i], pb[i], 0.05) << "body " << k << " axis " << i;
    }
    EXPECT_EQ(b->engine.gear, a->engine.gear);
}

// The frame moves 2 ft along -z between two records taken 16 tics apart. Posing from the newer
// record with both as bracket gives a velocity of -2 / (16 * seconds_per_tic) along z and none
// along x.
TEST_F(StateOnBike, VelocitiesComeFromTheBracketingRecords) {
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    place_bike(a, 64, 64, 0);
    place_bike(b, 20, 20, 0);
    StateRange range = state_range_from_terrain();
    RiderStateRecord r0, r1;
    pack_rider_state(a, range, &r0);
    translate_bike(a, 0, 0, -2);   // 2 ft forward over 16 tics
    pack_rider_state(a, range, &r1);
    apply_rider_state(b, range, &r1, &r0, &r1, 16, 6);
    const dReal* v = dBodyGetLinearVel(b->bodies[BODY_FRAME]);
    EXPECT_NEAR(v[2], -2 / (16 * seconds_per_tic), 0.1);
    EXPECT_NEAR(v[0], 0, 0.1);
}

// Packing a thrown rider must set the crash code 7 in the low bits of byte 36. Applying that
// record must put the second bike's rider down with crash_timer 128.
TEST_F(StateOnBike, CrashRecordReleasesTheRider) {
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    place_bike(a, 64, 64, 0);
    place_bike(b, 20, 20, 0);
    throw_rider(a);
    StateRange range = state_range_from_terrain();
    RiderStateRecord r;
    pack_rider_state(a, range, &r);
    EXPECT_EQ(r.b[36] & 7, 7);
    apply_rider_state(b, range, &r, nullptr, nullptr, 0, 6);
    EXPECT_TRUE(rider_down(b));
    EXPECT_EQ(b->crash_timer, 128);
}

// --- history ---------------------------------------------------------------------

RiderStateRecord marked(int v) {
    // Stores v little-endian in the first two bytes, so a test can tell which record ended up in
    // which ring entry.
    RiderStateRecord r;
    memset(&r, 0, sizeof r);
    r.b[0] = (uint8_t)v;
    r.b[1] = (uint8_t)(v >> 8);
    return r;
}

// Tics of a slot's ring from the oldest valid entry to the head.
std::vector<int> ring_tics(int slot) {
    // k runs from STATE_HISTORY_SIZE - 1 down to 0, so head - k walks oldest to newest. The mask
    // wraps the index and relies on the size being a power of two. Entries with a negative tic are
    // skipped as unused.
    std::vector<int> out;
    const StateHistory* h = &state_history[slot];
    for (int k = STATE_HISTORY_SIZE - 1; k >= 0; k--) {
        int t = h->tics[(h->head - k) & (STATE_HISTORY_SIZE - 1)];
        if (t >= 0) out.push_back(t);
    }
    return out;
}

// pending counts the records actually stored, so a repeated tic neither adds an entry nor raises
// it.
TEST(StateHistory, RingKeepsTicOrder) {
    struct Case {
        const char* what;
        std::vector<int> adds;
        std::vector<int> expected;
        int pending;
    };
    const Case cases[] = {
        {"in order", {4, 8, 12}, {4, 8, 12}, 3},
        {"a repeated tic is ignored", {4, 8, 8}, {4, 8}, 2},
        {"older record inserted in order", {4, 12, 8}, {4, 8, 12}, 3},
        {"older than everything", {20, 24, 4}, {4, 20, 24}, 3},
        {"repeat of an older tic", {4, 8, 12, 4}, {4, 8, 12}, 3},
    };
    for (const Case& c : cases) {
        clear_state_history();
        // The temporary from marked lives until the end of the full statement, so the pointer
        // stays valid for the call.
        for (int t : c.adds) add_state_to_history(3, &(const RiderStateRecord&)marked(t), t);
        EXPECT_EQ(ring_tics(3), c.expected) << c.what;
        EXPECT_EQ(state_history[3].pending, c.pending) << c.what;
    }
    // The record that came first for a tic stays.
    clear_state_history();
    // Both records claim tic 8. The head still holds the first one's mark (1), so the second add
    // is dropped rather than overwriting it.
    RiderStateRecord first = marked(1), second = marked(2);
    add_state_to_history(0, &first, 8);
    add_state_to_history(0, &second, 8);
    EXPECT_EQ(state_history[0].records[state_history[0].head].b[0], 1);
}

// 129 adds with tics 8, 16, ..., 1032 overflow a 128-entry ring. Only tic 8 is lost, so the oldest
// is 16, and pending stays at 128.
TEST(StateHistory, FullRingLosesOnlyTheOldest) {
    clear_state_history();
    for (int i = 0; i < 129; i++) {
        RiderStateRecord r = marked(i);
        add_state_to_history(5, &r, 8 * i + 8);
    }
    std::vector<int> tics = ring_tics(5);
    ASSERT_EQ(tics.size(), 128u);
    EXPECT_EQ(tics.front(), 16);
    EXPECT_EQ(tics.back(), 129 * 8);
    EXPECT_EQ(state_history[5].pending, 128);
    // Inserting in the middle of a full ring drops the oldest.
    RiderStateRecord r = marked(999);
    // Tic 500 is not a multiple of 8, so it is a new entry between 496 and 504. The full ring
    // drops its oldest (16), leaving 24 as the front.
    add_state_to_history(5, &r, 500);
    tics = ring_tics(5);
    ASSERT_EQ(tics.size(), 128u);
    EXPECT_EQ(tics.front(), 24);
    EXPECT_TRUE(std::is_sorted(tics.begin(), tics.end()));
    EXPECT_NE(std::find(tics.begin(), tics.end(), 500), tics.end());
    // Each record travelled with its tic.
    const StateHistory* h = &state_history[5];
    // Record i was added with tic 8i + 8, so t / 8 - 1 recovers its mark. Only the inserted tic
    // 500 carries 999, which shows records moved along with their tics when the ring shifted.
    for (int i = 0; i < STATE_HISTORY_SIZE; i++) {
        int t = h->tics[i];
        int v = h->records[i].b[0] | h->records[i].b[1] << 8;
        EXPECT_EQ(v, t == 500 ? 999 : t / 8 - 1) << "tic " << t;
    }
}

// Defaults and a cleared message list come first, so the last shown message is the one this call
// produced.
TEST(StateHistory, SlotOutOfRangeIsReported) {
    settings_defaults();
    clear_messages();
    RiderStateRecord r = marked(1);
    // Slot 160 is out of range, so the call must add no entry and report the error as a message.
    add_state_to_history(160, &r, 4);
    ASSERT_GE(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "add_state_to_history: slot out of range");
}

// find_bracketing returns ring indices, not tics. A b that falls on an entry pairs that entry with
// the one before it. A b past the head gives the two newest, and a b before everything gives the
// two oldest. With a single entry, both indices name it.
TEST(StateHistory, Bracketing) {
    struct Case {
        const char* what;
        std::vector<int> tics;
        int b;
        bool found;
        int older, newer;   // tics
    };
    const Case cases[] = {
        {"empty ring", {}, 10, false, 0, 0},
        {"between two", {4, 8, 12}, 10, true, 8, 12},
        {"on an entry", {4, 8, 12}, 8, true, 4, 8},
        {"past the head", {4, 8, 12}, 40, true, 8, 12},
        {"past a lone head", {4}, 40, true, 4, 4},
        {"before everything", {4, 8, 12}, 2, true, 4, 8},
        {"before a lone entry", {12}, 2, true, 12, 12},
    };
    for (const Case& c : cases) {
        clear_state_history();
        for (int t : c.tics) {
            RiderStateRecord r = marked(t);
            add_state_to_history(1, &r, t);
        }
        int o = -1, n = -1;
        bool found = find_bracketing(1, c.b, &o, &n);
        EXPECT_EQ(found, c.found) << c.what;
        // A mismatch in found has already failed above; the indices are only checked when both
        // agree.
        if (!found || !c.found) continue;
        EXPECT_EQ(state_history[1].tics[o], c.older) << c.what;
        EXPECT_EQ(state_history[1].tics[n], c.newer) << c.what;
    }
    // A full ring whose every entry lies after b gives the two oldest.
    clear_state_history();
    for (int i = 0; i < 128; i++) {
        RiderStateRecord r = marked(i);
        add_state_to_history(1, &r, 100 + i);
    }
    int o, n;
    ASSERT_TRUE(find_bracketing(1, 50, &o, &n));
    EXPECT_EQ(state_history[1].tics[o], 100);
    EXPECT_EQ(state_history[1].tics[n], 101);
}

// --- interpolation ----------------------------------------------------------------

TEST(StateInterpolation, WheelAnglesTakeTheShortWayRound) {
    // The front wheel byte treats 0 and 255 as the same angle, so the period is 255 codes.
    // Blending 250 and 5 moves +10 and lands on 255. Blending 5 and 201 differs by 196, more than
    // half a turn, so it goes straight through: 5 + 98 = 103. Equal inputs stay put even at f = 3.
    struct Case {
        uint8_t a, b;
        double f;
        int expected;
    };
    static const Case cases[] = {
        {250, 5, 0.5, 255},    // forward across the wrap: 250 -> 260 (= 5)
        {5, 250, 0.5, 0},      // a short step back across the wrap (0 and 255 meet)
        {5, 201, 0.5, 103},    // a long way: straight through the middle
        {10, 30, 0.25, 15},
        {100, 100, 3.0, 100},
    };
    for (const Case& c : cases) {
        RiderStateRecord a, b, out;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        a.b[34] = c.a;
        b.b[34] = c.b;
        interpolate_states(&a, &b, c.f, &out);
        // Comparing modulo 255 accepts 0 and 255 as the same result; adding 255 first keeps the
        // remainder non-negative.
        int diff = ((int)out.b[34] - c.expected + 255) % 255;
        EXPECT_EQ(diff, 0) << (int)out.b[34] << ": " << (int)c.a << " -> " << (int)c.b << " at " << c.f;
    }
}

// At f = 0.5, x blends from 10 to 15 and steer from -0.2 to 0. Engine speed goes from 100 to 200
// rad/s, read back as rpm. A 1 rad turn about y blends to 0.5 rad, measured as 2 * atan2(y, w).
// Gear is not blended: the older record's value is kept.
TEST(StateInterpolation, FieldsBlendAndClamp) {
    RiderStateValues va = still_values(), vb = still_values();
    StateRange range = {100, 0};
    va.frame[0] = 10;
    vb.frame[0] = 20;
    va.steer = -0.2;
    vb.steer = 0.2;
    va.gear = 1;
    vb.gear = 5;
    va.swingarm = -0.1;
    vb.swingarm = -0.3;
    double s = sin(0.5), c = cos(0.5);
    vb.frame_q[0] = c;          // a turn of 1 rad about y
    vb.frame_q[2] = s;
    va.engine_omega = 100;
    vb.engine_omega = 300;
    RiderStateRecord a, b, m, far;
    encode_state(&va, range, 0.5f, 1, &a);
    encode_state(&vb, range, 0.5f, 1, &b);
    interpolate_states(&a, &b, 0.5, &m);
    DecodedState d;
    decode_state(&m, range, 0.5f, 1, &d);
    EXPECT_NEAR(d.frame[0], 15, 1e-4);
    EXPECT_NEAR(d.steer, 0, 0.01);
    EXPECT_EQ(d.gear, 1);                               // controls of the older record
    EXPECT_EQ(m.b[18] & 1, 0);                          // interpolated: bit 0 clear
    EXPECT_NEAR(2 * atan2(d.frame_q[2], d.frame_q[0]), 0.5, 0.001);   // half the turn
    EXPECT_NEAR(d.rpm, 200 * 9.549296585513721, 1);
    // Extrapolating far beyond the range clamps at its end.
    interpolate_states(&a, &b, 20, &far);
    decode_state(&far, range, 0.5f, 1, &d);
    EXPECT_NEAR(d.frame[0], 100, 1e-4);
    EXPECT_NEAR(d.steer, pi / 4, 1e-6);
}

// A quaternion pair on opposite hemispheres is the same turn: the blend
// must not swing through the long way.
TEST(StateInterpolation, OppositeQuaternionsBlendTheShortWay) {
    // The negated quaternion is the same 0.2 rad turn about y. A short-way blend with identity
    // gives 0.1 rad. fabs makes the check indifferent to which hemisphere the result lands in.
    RiderStateValues va = still_values(), vb = still_values();
    StateRange range = {100, 0};
    vb.frame_q[0] = -cos(0.1);
    vb.frame_q[2] = -sin(0.1);   // a turn of 0.2 rad about y, negated
    RiderStateRecord a, b, m;
    encode_state(&va, range, 0.5f, 1, &a);
    encode_state(&vb, range, 0.5f, 1, &b);
    interpolate_states(&a, &b, 0.5, &m);
    DecodedState d;
    decode_state(&m, range, 0.5f, 1, &d);
    double angle = 2 * atan2(fabs(d.frame_q[2]), fabs(d.frame_q[0]));
    EXPECT_NEAR(angle, 0.1, 0.001);
}

// A history-driven bike posed past the newest state moves on for at most
// 64 tics beyond it.
TEST_F(StateOnBike, ExtrapolationStopsAfterHalfASecond) {
    // Slot 1 gets records at tics 100 and 104, 1 ft apart along -z, so the motion is 0.25 ft per
    // tic. z0 is the frame's z before the move.
    Bike* a = create_bike(0, "cr125");
    Bike* b = create_bike(1, "cr125");
    place_bike(a, 64, 64, 0);
    place_bike(b, 20, 20, 0);
    b->local = false;
    clear_state_history();
    StateRange range = state_range_from_terrain();
    RiderStateRecord r;
    pack_rider_state(a, range, &r);
    add_state_to_history(1, &r, 100);
    translate_bike(a, 0, 0, -1);   // 1 ft in 4 tics
    pack_rider_state(a, range, &r);
    add_state_to_history(1, &r, 104);
    double z0 = dBodyGetPosition(a->bodies[BODY_FRAME])[2] + 1;
    // 64 tics past the newest record, the pose has moved 1 + 64 * 0.25 = 17 ft from z0. At 500
    // tics past, it stays where it was at 64.
    ASSERT_TRUE(pose_from_history(1, b, 104 + 64, 6));
    double at64 = dBodyGetPosition(b->bodies[BODY_FRAME])[2];
    EXPECT_NEAR(at64, z0 - 17, 0.01);
    ASSERT_TRUE(pose_from_history(1, b, 104 + 500, 6));
    EXPECT_NEAR(dBodyGetPosition(b->bodies[BODY_FRAME])[2], at64, 1e-6);
    // Tic 102 lies halfway between the two records, so the pose sits 0.5 ft along.
    ASSERT_TRUE(pose_from_history(1, b, 102, 6));
    EXPECT_NEAR(dBodyGetPosition(b->bodies[BODY_FRAME])[2], z0 - 0.5, 0.01);
}

}  // namespace
