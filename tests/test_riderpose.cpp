// The drawn rider: limbs, bones, the helmet's look, the lean-back, and the
// rider's looks (plate colours, map names, graphics choices).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "app/settings.h"
#include "bike/models.h"
#include "gfx/riderlook.h"
#include "gfx/riderpose.h"
#include "gfx/riders.h"
#include "replay/state.h"
#include "track/session.h"

namespace {

double dist(const double* a, const double* b) {
    return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
double fdot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void expect_orthonormal(const float* cols, const char* what) {
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(fdot(cols + 3 * i, cols + 3 * i), 1, 1e-4) << what << " column " << i;
        for (int j = i + 1; j < 3; j++) EXPECT_NEAR(fdot(cols + 3 * i, cols + 3 * j), 0, 1e-4) << what;
    }
    // Right-handed: c0 x c1 = c2.
    const float *a = cols, *b = cols + 3, *c = cols + 6;
    EXPECT_NEAR(a[1] * b[2] - a[2] * b[1], c[0], 1e-4) << what;
    EXPECT_NEAR(a[2] * b[0] - a[0] * b[2], c[1], 1e-4) << what;
}

PoseFrame identity_at(double x, double y, double z) {
    PoseFrame f{};
    f.p[0] = x, f.p[1] = y, f.p[2] = z;
    f.r[0] = f.r[5] = f.r[10] = 1;
    return f;
}

TEST(RiderLimbs, TwoSegmentRule) {
    const double a[3] = {0, 0, 0};
    const struct {
        double b[3];
        double la, lb;
        double hint[3];
        double upper, lower;  // expected distances joint-root and joint-target
        double side;          // sign of the bend along +y
    } cases[] = {
        {{2, 0, 0}, 1.5, 1.5, {1, 5, 0}, 1.5, 1.5, +1},           // reachable, bent up
        {{2, 0, 0}, 1.5, 1.5, {1, -5, 0}, 1.5, 1.5, -1},          // towards the other hint
        {{2, 0, 0}, 1.0, 1.5, {0, 1, 0}, 1.0, 1.5, +1},           // unequal segments
        // Beyond reach: limited to 0.95 of the two, still bent; the joint
        // sits where it would for a target at 1.9.
        {{5, 0, 0}, 1.0, 1.0, {0, 1, 0}, 1.0, 0, +1},
    };
    for (const auto& c : cases) {
        double j[3];
        limb_joint(a, c.b, c.la, c.lb, c.hint, j);
        EXPECT_NEAR(dist(j, a), c.upper, 1e-9);
        if (c.b[0] <= c.la + c.lb) {
            EXPECT_NEAR(dist(j, c.b), c.lower, 1e-9);
        }
        EXPECT_GT(j[1] * c.side, 0);
        EXPECT_NEAR(j[2], 0, 1e-12);
    }
    // The limited case in numbers: along 0.95, across sqrt(1 - 0.95^2).
    double j[3], far[3] = {5, 0, 0}, hint[3] = {0, 1, 0};
    limb_joint(a, far, 1, 1, hint, j);
    EXPECT_NEAR(j[0], 0.95, 1e-9);
    EXPECT_NEAR(j[1], sqrt(1 - 0.95 * 0.95), 1e-9);
    // A hint in line with the limb and a target on the root give a finite joint
    // at the upper length.
    double inline_hint[3] = {4, 0, 0}, same[3] = {0, 0, 0};
    limb_joint(a, far, 1, 1, inline_hint, j);
    EXPECT_NEAR(dist(j, a), 1, 1e-9);
    limb_joint(a, same, 1, 1, hint, j);
    EXPECT_TRUE(std::isfinite(j[0]) && std::isfinite(j[1]) && std::isfinite(j[2]));
}

TEST(RiderLimbs, BoneAxes) {
    const double p[3] = {1, 2, 3}, q[3] = {1, 0, 3}, ref[3] = {1, 0, 0};
    float cols[9];
    bone_axes(p, q, ref, cols);
    expect_orthonormal(cols, "bone");
    EXPECT_NEAR(cols[4], 1, 1e-6);  // c1 from end to start
    EXPECT_NEAR(cols[0], 1, 1e-6);  // c0 along the reference when it is perpendicular
}

class RiderSkeleton : public ::testing::Test {
protected:
    const BikeInfo* info = nullptr;
    RiderPoseInput in{};
    void SetUp() override {
        info = bike_model(find_bike_model("cr125"));
        ASSERT_NE(info, nullptr);
        // The bike standing upright at its model positions.
        in.rider = identity_at(info->rider_position[0], info->rider_position[1], info->rider_position[2]);
        in.fork_upper = identity_at(info->fork_upper_position[0], info->fork_upper_position[1],
                                    info->fork_upper_position[2]);
        in.pose = info->pose;
        for (int side = 0; side < 2; side++)
            for (int k = 0; k < 3; k++)
                in.feet[side][k] = info->pose[POSE_LEFT_PEG + 3 * side + k] + info->frame_position[k];
    }
    void point(const PoseFrame& f, int index, double out[3]) {
        for (int k = 0; k < 3; k++) out[k] = f.p[k] + info->pose[index + k];
    }
};

TEST_F(RiderSkeleton, LimbsReachGripsAndFeet) {
    RiderBone bones[RIDER_BONES];
    for (float throttle : {0.0f, 1.0f}) {
        in.throttle = throttle;
        solve_rider_skeleton(&in, bones);
        for (int b = 0; b < RIDER_BONES; b++) expect_orthonormal(bones[b].r, "bone");
        for (int side = 0; side < 2; side++) {
            double shoulder[3], grip[3], hip[3], elbow[3], knee[3];
            point(in.rider, POSE_LEFT_SHOULDER + 3 * side, shoulder);
            point(in.fork_upper, POSE_LEFT_GRIP + 3 * side, grip);
            point(in.rider, POSE_LEFT_HIP + 3 * side, hip);
            const RiderBone& upper = bones[BONE_LEFT_UPPER_ARM + side];
            const RiderBone& fore = bones[BONE_LEFT_FOREARM + side];
            const RiderBone& thigh = bones[BONE_LEFT_THIGH + side];
            const RiderBone& shin = bones[BONE_LEFT_SHIN + side];
            for (int k = 0; k < 3; k++) elbow[k] = fore.t[k], knee[k] = shin.t[k];
            // Upper arms turn about the shoulders, thighs about the hips.
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(upper.t[k], shoulder[k], 1e-5);
                EXPECT_NEAR(thigh.t[k], hip[k], 1e-5);
            }
            EXPECT_NEAR(dist(elbow, shoulder), info->pose[POSE_UPPER_ARM], 1e-4);
            double reach = dist(shoulder, grip), limit = 0.95 * (info->pose[POSE_UPPER_ARM] + info->pose[POSE_FOREARM]);
            if (reach <= limit) {
                EXPECT_NEAR(dist(elbow, grip), info->pose[POSE_FOREARM], 1e-4);
            }
            EXPECT_NEAR(dist(knee, hip), info->pose[POSE_THIGH], 1e-4);
            EXPECT_NEAR(dist(knee, in.feet[side]), info->pose[POSE_SHIN], 1e-4);
            // Knees point forwards (-z), elbows out to their side.
            EXPECT_LT(knee[2], (hip[2] + in.feet[side][2]) / 2);
            EXPECT_GT((side ? 1 : -1) * (elbow[0] - (shoulder[0] + grip[0]) / 2), 0);
            // The thigh's c1 runs from knee to hip; the left forearm's c0 from grip to elbow.
            double along[3] = {hip[0] - knee[0], hip[1] - knee[1], hip[2] - knee[2]};
            double l = dist(hip, knee);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(thigh.r[3 + k], along[k] / l, 1e-4);
        }
    }
    // The throttle hand drops its elbow.
    RiderBone open[RIDER_BONES];
    in.throttle = 1;
    solve_rider_skeleton(&in, open);
    in.throttle = 0;
    solve_rider_skeleton(&in, bones);
    EXPECT_LT(open[BONE_RIGHT_FOREARM].t[1], bones[BONE_RIGHT_FOREARM].t[1]);
    EXPECT_FLOAT_EQ(open[BONE_LEFT_FOREARM].t[1], bones[BONE_LEFT_FOREARM].t[1]);
    // Bind-pose centres come from the model record.
    for (int b = 0; b < RIDER_BONES; b++)
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(bones[b].c[k], info->pose[POSE_BONE_CENTRES + 3 * b + k]);
}

TEST_F(RiderSkeleton, DabbingSwingsTheShinReference) {
    RiderBone bones[RIDER_BONES];
    // A foot put down well to the side of the bike.
    in.feet[0][0] -= 1.2;
    in.feet[0][1] -= 0.8;
    double hips[2][3];
    point(in.rider, POSE_LEFT_HIP, hips[0]);
    point(in.rider, POSE_RIGHT_HIP, hips[1]);
    const float span[3] = {(float)(hips[1][0] - hips[0][0]), 0, 0};
    for (float dab : {0.0f, 1.0f}) {
        in.dab[0] = dab;
        solve_rider_skeleton(&in, bones);
        const float* c2 = bones[BONE_LEFT_SHIN].r + 6;
        if (dab == 0) {
            EXPECT_NEAR(fdot(c2, span), 0, 1e-4);  // the hip-to-hip direction rules
        } else {
            // The leg's own plane: c2 is perpendicular to its normal.
            double knee[3] = {bones[BONE_LEFT_SHIN].t[0], bones[BONE_LEFT_SHIN].t[1], bones[BONE_LEFT_SHIN].t[2]};
            double a[3], b[3], n[3];
            for (int k = 0; k < 3; k++) a[k] = hips[0][k] - knee[k], b[k] = in.feet[0][k] - knee[k];
            n[0] = a[1] * b[2] - a[2] * b[1], n[1] = a[2] * b[0] - a[0] * b[2], n[2] = a[0] * b[1] - a[1] * b[0];
            float nf[3] = {(float)n[0], (float)n[1], (float)n[2]};
            EXPECT_NEAR(fdot(c2, nf), 0, 1e-4);
            EXPECT_GT(fabs(fdot(c2, span)), 1e-3);
        }
    }
}

// Helmet yaw (positive to the rider's left) for travel at an angle from
// straight ahead, on an upright rider.
double helmet_yaw(const BikeInfo* info, double angle_deg, double speed) {
    PoseFrame rider = identity_at(0, 4, 0), helmet;
    double a = angle_deg * M_PI / 180;
    double vel[3] = {-sin(a) * speed, 0, -cos(a) * speed};
    helmet_pose(&rider, info->pose, vel, &helmet);
    // The helmet's z axis points backwards; its forward direction is -z.
    return atan2(helmet.r[2], helmet.r[10]) * 180 / M_PI;
}

TEST(RiderHelmet, LooksWhereTheBikeGoesWithinLimits) {
    const BikeInfo* info = bike_model(0);
    const struct {
        double angle, speed;
        double min_yaw, max_yaw;
    } cases[] = {
        {0, 40, -0.01, 0.01},    // straight on: straight ahead
        {0, 0, -0.01, 0.01},     // standing: straight ahead
        {20, 40, 5, 20},         // turns towards the travel, not past it
        {-20, 40, -20, -5},
        {60, 40, 25, 60},
        {90, 40, 25, 75},
        {180, 40, -0.01, 0.01},  // rolling backwards: straight ahead
    };
    double limit = 0;
    for (const auto& c : cases) {
        double yaw = helmet_yaw(info, c.angle, c.speed);
        EXPECT_GE(yaw, c.min_yaw) << c.angle;
        EXPECT_LE(yaw, c.max_yaw) << c.angle;
        if (c.angle == 90) limit = yaw;
    }
    // The turn saturates: a sideways slide and a steep one look equally far.
    EXPECT_NEAR(helmet_yaw(info, 120, 40), limit, 1.0);
    EXPECT_LT(helmet_yaw(info, 60, 40), limit + 1e-9);
    // The helmet sits on the head pivot with orthonormal axes.
    PoseFrame rider = identity_at(1, 4, 2), helmet;
    double vel[3] = {-10, 0, -30};
    helmet_pose(&rider, info->pose, vel, &helmet);
    float cols[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) cols[j * 3 + i] = (float)helmet.r[i * 4 + j];
    expect_orthonormal(cols, "helmet");
    for (int k = 0; k < 3; k++) EXPECT_NEAR(helmet.p[k], rider.p[k] + info->pose[POSE_HEAD + k], 1e-9);
}

TEST(RiderLeanBack, OnlyWhenCrouchedOverTheBars) {
    const BikeInfo* info = bike_model(0);
    const float* p = info->pose;
    PoseFrame fork = identity_at(0, 3, 0), out;
    // Rider body placed so that its chest point is `gap` behind the head point.
    for (double gap : {2.0, 1.3, 1.0, 0.2}) {
        PoseFrame rider = identity_at(0, 3 + p[16] - p[4], gap + p[17] - p[5]);
        bool leaned = rider_lean_back(&rider, &fork, p, &out);
        EXPECT_EQ(leaned, gap < 1.25) << gap;
        double hip_before[3], hip_after[3];
        for (int i = 0; i < 3; i++) {
            hip_before[i] = rider.p[i] + p[9 + i];
            hip_after[i] = out.p[i] + out.r[i * 4 + 0] * p[9] + out.r[i * 4 + 1] * p[10] + out.r[i * 4 + 2] * p[11];
        }
        EXPECT_LT(dist(hip_before, hip_after), 1e-9) << gap;
        // The up axis tips back (towards +z) by atan(0.375 (1.25 - gap)).
        double tilt = atan2(out.r[9], out.r[5]);
        double want = gap < 1.25 ? atan(0.375 * fmin(1.25 - gap, 1)) : 0;
        EXPECT_NEAR(tilt, want, 1e-9) << gap;
    }
}

// --- looks ----------------------------------------------------------------------

TEST(RiderLooks, NumberColoursFromInfoText) {
    settings_defaults();
    const struct {
        const char* info;
        bool ok;
        unsigned char bg[3], fg[3];
    } cases[] = {
        {nullptr, true, {255, 255, 255}, {0, 0, 0}},
        {"[mip_max_alpha]\n", true, {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:1,0,0]", true, {255, 0, 0}, {0, 0, 0}},
        {"x [numberforeground: 0.5 , 2,-1] [numberbackground:0,0,0.2]", true, {0, 0, 51}, {128, 255, 0}},
        {"[numberbackground:red]", false, {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:1,0]", false, {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:nan,0,0][numberforeground:0,1,0]", false, {255, 255, 255}, {0, 255, 0}},
        {"[numberforeground:inf,0,0]", false, {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:", false, {255, 255, 255}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        clear_messages();
        unsigned char bg[3], fg[3];
        EXPECT_EQ(number_plate_colours(c.info, "@bike-x-y.png", bg, fg), c.ok) << (c.info ? c.info : "null");
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(bg[k], c.bg[k]) << (c.info ? c.info : "null");
            EXPECT_EQ(fg[k], c.fg[k]) << (c.info ? c.info : "null");
        }
        EXPECT_EQ(shown_message_count(), c.ok ? 0 : 1);
        if (!c.ok) {
            EXPECT_STREQ(shown_message(0), "Warning: Bad number colour in '@bike-x-y.png'");
        }
    }
}

TEST(RiderLooks, PlateColourMixing) {
    const unsigned char bg[3] = {200, 20, 100}, fg[3] = {10, 240, 100};
    const struct {
        unsigned char in[4];
        unsigned char out[4];
    } cases[] = {
        {{255, 255, 255, 0}, {200, 20, 100, 0}},     // untouched: background, alpha kept
        {{0, 0, 0, 255}, {10, 240, 100, 255}},       // ink: foreground
        {{255, 0, 128, 255}, {200, 240, 100, 255}},  // per channel
        {{128, 128, 128, 77}, {105, 130, 100, 77}},  // 10 + 190 * 128 / 255, 240 - 220 * 128 / 255
    };
    for (const auto& c : cases) {
        unsigned char px[4];
        memcpy(px, c.in, 4);
        mix_plate_colours(px, 1, bg, fg);
        for (int k = 0; k < 4; k++) EXPECT_EQ(px[k], c.out[k]) << k;
    }
}

bool fake_exists(const char* name) {
    static const char* const files[] = {"@kit-a_norm.png", "@kit-a_spec.ppm", "@bikes/cr-red-x_norm.seq",
                                        "@def-b_norm.png", "@def-b_spec.png", nullptr};
    for (const char* const* f = files; *f; f++)
        if (!strcmp(*f, name)) return true;
    return false;
}

TEST(RiderLooks, TextureNamesAndMaps) {
    char out[256], n[256], s[256];
    texture_variant_name("@bikes/cr-red.x/a-b.png", "_norm.png", out, sizeof out);
    EXPECT_STREQ(out, "@bikes/cr-red.x/a-b_norm.png");
    texture_variant_name("@noext", "_spec.png", out, sizeof out);
    EXPECT_STREQ(out, "@noext_spec.png");
    EXPECT_TRUE(texture_kit_name("@bikes/a-b/kit-a-blue.png", out, sizeof out));
    EXPECT_STREQ(out, "@bikes/a-b/kit-a");
    EXPECT_FALSE(texture_kit_name("@kit-a.png", out, sizeof out));

    const struct {
        const char* texture;
        const char* fallback;
        const char* normal;
        const char* specular;
    } cases[] = {
        {"@kit-a-blue.png", nullptr, "@kit-a_norm.png", "@kit-a_spec.ppm"},   // from the kit
        {"@other.png", "@def-b-c.png", "@def-b_norm.png", "@def-b_spec.png"}, // from the default's kit
        {"@bikes/cr-red-x.png", nullptr, "@bikes/cr-red-x_norm.seq", ""},     // only what it has
        {"@none.png", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        find_texture_maps(c.texture, c.fallback, fake_exists, n, s, sizeof n);
        EXPECT_STREQ(n, c.normal) << c.texture;
        EXPECT_STREQ(s, c.specular) << c.texture;
    }
}

bool listed(const char* texture, const void* context) {
    for (const char* const* n = (const char* const*)context; *n; n++)
        if (!strcmp(*n, texture)) return true;
    return false;
}

TEST(RiderLooks, MissingKitFallsBackToTheDefault) {
    settings_defaults();
    const char* usable[] = {"@kits/red.png", "@cr125.png", nullptr};
    const struct {
        const char* chosen;
        const char* picked;
        bool warned;
    } cases[] = {
        {"@kits/red.png", "@kits/red.png", false},
        {"@kits/missing.png", "@cr125.png", true},
        {"", "@cr125.png", false},
        {nullptr, "@cr125.png", false},
        {"@cr125.png", "@cr125.png", false},
    };
    for (const auto& c : cases) {
        clear_messages();
        EXPECT_STREQ(pick_group_texture(c.chosen, "@cr125.png", listed, usable), c.picked);
        EXPECT_EQ(shown_message_count(), c.warned ? 1 : 0);
        if (c.warned) {
            EXPECT_STREQ(shown_message(0), "Warning: Can't load @kits/missing.png");
        }
    }
}

TEST(RiderLooks, GraphicsChoices) {
    const char* names[] = {"bikes/cr125-red.png", "bikes/cr125-red_norm.png", "cr125-blue.png.scram",
                           "cr125-blue_spec.png.scram", "cr250-x.png", "bikes/cr125.km", "cr125-gold.png",
                           nullptr};
    GraphicsChoice c[8];
    int n = graphics_choices(names, "cr125-", c, 8);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(c[0].label, "default");
    EXPECT_STREQ(c[0].path, "");
    EXPECT_STREQ(c[1].path, "@bikes/cr125-red.png");
    EXPECT_STREQ(c[1].label, "red");
    EXPECT_STREQ(c[2].path, "@cr125-blue.png");
    EXPECT_STREQ(c[2].label, "blue");
    EXPECT_STREQ(c[3].label, "gold");
    EXPECT_EQ(graphics_choices(names, "cr125-", c, 2), 2);
}

}  // namespace

// Ghost riders fade in between half the fade distance and the whole of it;
// a history-driven rider is hidden when its nearest recorded state is more
// than a second from the display tic.

TEST(Ghosts, FadeWithDistanceToTheLocalRider) {
    const struct {
        float d, fade, alpha;
    } cases[] = {
        {5, 10, 0},      // exactly F/2: invisible
        {0, 10, 0},      {7.5f, 10, 0.5f}, {10, 10, 1},  // at F: solid again
        {25, 10, 1},     {3, 4, 0.5f},     {2.5f, 4, 0.25f},
        {3, 0, 1},       // no fade distance: always solid
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ghost_alpha(c.d, c.fade), c.alpha) << c.d << " of " << c.fade;
}

TEST(Ghosts, StaleStatesHideAReplayedRider) {
    const int slot = 7;
    clear_state_history();
    race.slots[slot].kind = RIDER_REMOTE;
    RiderStateRecord r = {};
    EXPECT_TRUE(rider_states_stale(slot, 0)) << "no states at all";
    for (int t = 1000; t <= 1400; t += 4) add_state_to_history(slot, &r, t);
    const struct {
        int b;
        bool stale;
    } cases[] = {
        {1000, false}, {1200, false}, {1400, false}, {1528, false},  // a second past the newest
        {1529, true},  {872, false},  {871, true},   {5000, true},   {0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(rider_states_stale(slot, c.b), c.stale) << c.b;
    // Riders simulated here are never stale.
    race.slots[slot].kind = RIDER_ROBOT;
    EXPECT_FALSE(rider_states_stale(slot, 5000));
    race.slots[slot].kind = RIDER_LOCAL;
    clear_state_history();
}
