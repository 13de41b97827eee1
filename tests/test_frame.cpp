// Frame rendering's pure parts: the projection, camera axes, the
// first-person eye, camera aiming, the billboard depth key and radix sort;
// and the terrain renderer's dirty stamps after the ground is dug.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bike/tyres.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/sink.h"
#include "gfx/frame.h"
#include "gfx/qzgl.h"
#include "gfx/riders.h"
#include "gfx/terrain_render.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

TEST(Frame, ProjectionKeepsTheVerticalOnWideWindows) {
    struct Case {
        int w, h;
        float fov, hw, hh;
    } cases[] = {
        {1280, 720, 110, 16.0f / 9 * 0.75f * tanf(55 * (float)M_PI / 180), 0.75f * tanf(55 * (float)M_PI / 180)},
        {800, 600, 90, 1, 0.75f},      // exactly 4:3: the horizontal is t
        {600, 600, 90, 1, 1},          // square
        {600, 800, 60, tanf(30 * (float)M_PI / 180), tanf(30 * (float)M_PI / 180) * 800 / 600},
    };
    for (auto& c : cases) {
        float hw, hh;
        projection_extents(c.w, c.h, c.fov, &hw, &hh);
        EXPECT_NEAR(hw, c.hw, 1e-5) << c.w << "x" << c.h;
        EXPECT_NEAR(hh, c.hh, 1e-5) << c.w << "x" << c.h;
    }
}

// The sky box is drawn last on the far plane: every point the sky projection
// draws must land at depth 1 (where a cleared depth buffer still passes a
// less-or-equal test and anything drawn is in front), at the same place on
// the screen as the view's own projection puts it.
TEST(Frame, SkyLandsOnTheFarPlaneWhereTheViewSeesIt) {
    const float l = 0.3f, b = 0.17f, n = 0.25f, f = 5000;
    float sky[16], view[16];
    sky_projection(l, b, n, f, sky);
    qzgl_mat_frustum(-l, l, -b, b, n, f, view);
    const float points[][3] = {{0, 0, -1}, {1, 1, -1}, {-1, 0.5f, -1}, {0.2f, -0.1f, -0.3f}, {3, -2, -7}};
    for (auto& p : points) {
        float s[4] = {}, v[4] = {};
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 3; c++) {
                s[r] += sky[c * 4 + r] * p[c];
                v[r] += view[c * 4 + r] * p[c];
            }
            s[r] += sky[12 + r];
            v[r] += view[12 + r];
        }
        EXPECT_FLOAT_EQ(s[2] / s[3], 1.0f) << p[0] << "," << p[1] << "," << p[2];
        EXPECT_NEAR(s[0] / s[3], v[0] / v[3], 1e-5);
        EXPECT_NEAR(s[1] / s[3], v[1] / v[3], 1e-5);
    }
}

// Below a side face's floor every ray meets the ground inside the track;
// anywhere the ground might not cover, the whole face is drawn.
TEST(Frame, SkyFacesStopWhereTheGroundSurelyCoversThem) {
    const struct {
        const char* what;
        float eye[3], width, lowest, far_plane;
        float floors[4];  // north, east, south, west
    } cases[] = {
        {"the middle, 20 ft up", {500, 20, 500}, 1000, 0, 5000, {-0.04f, -0.04f, -0.04f, -0.04f}},
        {"10 ft from the north edge", {500, 20, 10}, 1000, 0, 5000, {-1, -1, -0.04f, -1}},
        {"near the east edge, high", {900, 60, 500}, 1000, -40, 5000, {-1, -1, -1, -0.2f}},
        {"outside the track", {-5, 20, 500}, 1000, 0, 5000, {-1, -1, -1, -1}},
        {"below the lowest ground", {500, -1, 500}, 1000, 0, 5000, {-1, -1, -1, -1}},
        {"far plane inside the track", {500, 20, 500}, 1000, 0, 1200, {-1, -1, -1, -1}},
    };
    for (auto& c : cases) {
        float floors[4];
        sky_face_floors(c.eye, c.width, c.lowest, c.far_plane, floors);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(floors[i], c.floors[i], 1e-6) << c.what << " face " << i;
    }
    // Rays just under a floor do meet the ground before leaving the track.
    const float eye[3] = {300, 35, 700};
    float floors[4];
    sky_face_floors(eye, 1000, 5, 5000, floors);
    const float dirs[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};  // each face's forward axis
    for (int i = 0; i < 4; i++)
        for (float u = -1; u <= 1; u += 0.25f) {
            float dx = dirs[i][0] + u * dirs[i][1], dz = dirs[i][1] - u * dirs[i][0], y = floors[i] - 1e-4f;
            float t = (eye[1] - 5) / -y;  // where the ray is down to the lowest ground
            float x = eye[0] + t * dx, z = eye[2] + t * dz;
            EXPECT_TRUE(x >= 0 && x <= 1000 && z >= 0 && z <= 1000) << "face " << i << " u " << u;
        }
}

// Riders wholly outside the view are not drawn: the volume's six planes.
TEST(Frame, ViewVolumeKeepsWhatTheCameraCanSee) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, eye[3] = {0, 0, 0};
    ViewVolume v;
    view_volume(eye, identity, 1, 0.5f, 100, &v);
    const struct {
        const char* what;
        float centre[3], radius;
        bool in;
    } cases[] = {
        {"ahead", {0, 0, -10}, 1, true},
        {"behind", {0, 0, 10}, 1, false},
        {"behind, reaching past the eye", {0, 0, 0.5f}, 1, true},
        {"right of the view", {30, 0, -10}, 1, false},
        {"touching the right edge", {10.5f, 0, -10}, 1, true},
        {"above the view", {0, 8, -10}, 1, false},
        {"below the view, reaching in", {0, -5.8f, -10}, 1, true},
        {"past the far plane", {0, 0, -102}, 1, false},
        {"reaching over the far plane", {0, 0, -100.5f}, 1, true},
    };
    for (auto& c : cases) EXPECT_EQ(sphere_in_view(&v, c.centre, c.radius), c.in) << c.what;
    // A camera turned to look along +x.
    float axes[9];
    const float target[3] = {10, 0, 0};
    look_at(eye, target, axes);
    view_volume(eye, axes, 1, 0.5f, 100, &v);
    const float ahead[3] = {10, 0, 0}, behind[3] = {-10, 0, 0};
    EXPECT_TRUE(sphere_in_view(&v, ahead, 1));
    EXPECT_FALSE(sphere_in_view(&v, behind, 1));
}

TEST(Frame, CameraAxesLookAtTheTarget) {
    float axes[9];
    const float eye[3] = {10, 5, 10}, target[3] = {10, 5, 0};
    look_at(eye, target, axes);
    // z points back from the target, x to the right, y up.
    EXPECT_NEAR(axes[6], 0, 1e-6);
    EXPECT_NEAR(axes[8], 1, 1e-6);
    EXPECT_NEAR(axes[0], 1, 1e-6);
    EXPECT_NEAR(axes[4], 1, 1e-6);
    // Yaw and pitch: the view runs along (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    axes_from_yaw_pitch(0.5f, -0.3f, axes);
    EXPECT_NEAR(-axes[6], sinf(0.5f) * cosf(-0.3f), 1e-5);
    EXPECT_NEAR(-axes[7], sinf(-0.3f), 1e-5);
    EXPECT_NEAR(-axes[8], cosf(0.5f) * cosf(-0.3f), 1e-5);
}

TEST(Frame, FirstPersonEyeSitsOnTheRiderBody) {
    // A body at (1, 2, 3), turned a quarter about y: local x is world -z.
    const double pos[3] = {1, 2, 3};
    const double rot[12] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0};
    FrameCamera cam = {};
    first_person_camera(pos, rot, 0, 0, 0, 0, &cam);
    // Local (0, 0.5, -0.4) -> world (1 - 0.4, 2.5, 3).
    EXPECT_NEAR(cam.eye[0], 0.6, 1e-6);
    EXPECT_NEAR(cam.eye[1], 2.5, 1e-6);
    EXPECT_NEAR(cam.eye[2], 3, 1e-6);
    first_person_camera(pos, rot, 1, 0, 0, 0, &cam);
    EXPECT_NEAR(cam.eye[1], 2 + 0.558383 + 0.5, 1e-5);
    // Pitched down by 30 degrees: the view direction (-z axis) dips.
    first_person_camera(pos, rot, 0, 30, 0, 0, &cam);
    EXPECT_NEAR(-cam.axes[7], -sinf(30 * (float)M_PI / 180), 1e-5);
    // Gimbal: after the body pitches nose-up by 0.3 rad the camera lags,
    // then catches up as simulated time passes; with 100 it lags least.
    const double level[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    float c = cosf(0.3f), s = sinf(0.3f);
    const double up[12] = {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0};
    for (float g : {50.0f, 100.0f}) {
        reset_first_person_camera();
        first_person_camera(pos, level, 0, 0, g, 0, &cam);
        first_person_camera(pos, up, 0, 0, g, 0, &cam);  // no time passed: the old axis kept
        EXPECT_NEAR(cam.axes[8], 1, 1e-5) << g;
        first_person_camera(pos, up, 0, 0, g, 1 / 128.0, &cam);
        float lag = atan2f(cam.axes[7], cam.axes[8]) - atan2f(-s, c);  // camera z against body z
        EXPECT_GT(fabsf(lag), 0.01f) << g;
        for (int i = 2; i < 256; i++) first_person_camera(pos, up, 0, 0, g, i / 128.0, &cam);
        EXPECT_NEAR(atan2f(cam.axes[7], cam.axes[8]), atan2f(-s, c), 1e-3) << g;
    }
    reset_first_person_camera();
}

TEST(Frame, CameraAimingFollowsItsRates) {
    const float dt = 1 / 128.0f, pi = (float)M_PI;
    const float ch[9] = {};
    Camera c = {};
    c.fov = 50;
    c.autofovsize = 6;
    const float target[3] = {100, 0, 0}, still[3] = {0, 0, 0};
    // Snap: straight at the target, the zoom taken at once.
    aim_camera(&c, ch, target, still, true, true, dt);
    EXPECT_NEAR(c.yaw, pi / 2, 1e-5);
    EXPECT_NEAR(c.pitch, 0, 1e-5);
    EXPECT_NEAR(c.fov, 2 * atanf(6 / 100.0f) * 180 / pi, 1e-4);
    // The target jumps behind: the yaw rate grows by at most pi per second.
    const float behind[3] = {-100, 0, 0};
    float before = c.yaw_rate;
    aim_camera(&c, ch, behind, still, true, false, dt);
    EXPECT_LE(fabsf(c.yaw_rate - before), pi * dt + 1e-6);
    for (int i = 0; i < 128 * 8; i++) aim_camera(&c, ch, behind, still, true, false, dt);
    EXPECT_NEAR(fabsf(c.yaw), pi / 2, 0.02f);  // turned round to -x (yaw -pi/2) within 8 s
    EXPECT_LT(c.yaw, 0);
    // By hand: channel 0 turns it, channel 4 tilts it, pitch clamped.
    Camera h = {};
    float turn[9] = {1, 0, 0, 0, 1};
    for (int i = 0; i < 128 * 10; i++) aim_camera(&h, turn, target, still, false, false, dt);
    EXPECT_NEAR(h.yaw_rate, 3 * pi / 8, 1e-4);
    EXPECT_NEAR(h.pitch, pi / 2, 1e-5);
    // Wrap keeps angles in -pi..pi.
    EXPECT_NEAR(wrap_angle(3 * pi / 2), -pi / 2, 1e-5);
    EXPECT_NEAR(wrap_angle(-3 * pi / 2), pi / 2, 1e-5);
}

// A zoomed track camera (the tracks' 6 ft zoom) follows riders over jumps
// with the whole rider and bike in the picture: helmet, wheels, nose and
// tail stay inside the short side of the view on every tic, though the aim
// lags behind.  Jumps of several speeds and heights, seen from the side
// and from nearly ahead.
TEST(Frame, ZoomedCameraKeepsTheWholeRiderInAJump) {
    const float dt = 1 / 128.0f;
    const float ch[9] = {};
    struct Jump {
        float from[3], speed, rise, camera[3];
    } jumps[] = {
        {{-60, 2, -70}, 45, 22, {0, 14, 0}},
        {{-40, 2, -45}, 35, 28, {0, 14, 0}},
        {{-80, 2, -60}, 60, 15, {0, 14, 0}},
        {{-60, 2, -25}, 45, 25, {40, 14, 0}},
        {{-60, 2, -25}, 60, 20, {0, 14, 0}},   // close by and fast: the aim lags most
        {{-40, 2, -15}, 50, 25, {0, 14, 0}},
    };
    for (const Jump& j : jumps) {
        Camera c = {};
        c.x = j.camera[0], c.y = j.camera[1], c.z = j.camera[2];
        c.fov = 50;
        c.autofovsize = 6;
        int out = 0, tics = 0;
        for (int t = 0; t < 3 * 128; t++) {
            float s = t * dt;
            float vy = j.rise - 32 * s;
            float y = j.from[1] + j.rise * s - 16 * s * s;
            if (y < j.from[1] && t > 0) break;
            // The middle of rider and bike; the bike rides along +x.
            const float middle[3] = {j.from[0] + j.speed * s, y, j.from[2]}, vel[3] = {j.speed, vy, 0};
            aim_camera(&c, ch, middle, vel, true, t == 0, dt);
            const float dir[3] = {sinf(c.yaw) * cosf(c.pitch), sinf(c.pitch), cosf(c.yaw) * cosf(c.pitch)};
            float half = atanf(0.75f * tanf(c.fov * (float)M_PI / 360));
            const float parts[5][3] = {{0, 3.3f, 0}, {-2.4f, -1.6f, 0}, {2.4f, -1.6f, 0}, {3, 0.5f, 0}, {-3, 0.5f, 0}};
            bool inside = true;
            for (const auto& p : parts) {
                float d[3] = {middle[0] + p[0] - c.x, middle[1] + p[1] - c.y, middle[2] + p[2] - c.z};
                float l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                inside = inside && acosf((d[0] * dir[0] + d[1] * dir[1] + d[2] * dir[2]) / l) <= half;
            }
            out += !inside;
            tics++;
            EXPECT_LE(c.fov, 120);
        }
        EXPECT_GT(tics, 100);
        EXPECT_EQ(out, 0) << "of " << tics << " tics, jump from x " << j.from[0] << " at " << j.speed << " ft/s";
    }
}

TEST(Frame, KeycamCurveEndsAndSegments) {
    const CameraKey keys[4] = {{{0, 0, 0}, {1, 0, 0, 0}, 60, 100},
                               {{10, 0, 0}, {1, 0, 0, 0}, 80, 200},
                               {{20, 10, 0}, {0.7071068f, 0, 0.7071068f, 0}, 80, 400},
                               {{30, 10, 0}, {0, 0, 1, 0}, 40, 500}};
    struct Case {
        int tic;
        float x, y, fov;
    } cases[] = {
        {0, 0, 0, 60},      // before the first key: the first key
        {100, 0, 0, 60},    // on the first key
        {200, 10, 0, 80},   // on a key: the curve passes through it
        // Halfway along the first segment: no key before it, so it starts
        // with a zero tangent; its end tangent leans towards the third key.
        {150, 4.0625f, -0.3125f, 70},
        {500, 30, 10, 40},  // on the last key
        {9999, 30, 10, 40}, // after it
    };
    for (auto& c : cases) {
        float pos[3], rot[4], fov;
        keycam_view(keys, 4, c.tic, pos, rot, &fov);
        EXPECT_NEAR(pos[0], c.x, 1e-3) << c.tic;
        EXPECT_NEAR(pos[1], c.y, 1e-3) << c.tic;
        EXPECT_NEAR(fov, c.fov, 1e-3) << c.tic;
        float len = rot[0] * rot[0] + rot[1] * rot[1] + rot[2] * rot[2] + rot[3] * rot[3];
        EXPECT_NEAR(len, 1, 1e-5) << c.tic;
    }
    // The last key's quaternion is the negation of a nearby one's sign:
    // the curve takes the short way and stays smooth between 400 and 500.
    float prev[4], rot[4], pos[3], fov;
    keycam_view(keys, 4, 400, pos, prev, &fov);
    for (int t = 401; t <= 500; t++) {
        keycam_view(keys, 4, t, pos, rot, &fov);
        float dot = fabsf(prev[0] * rot[0] + prev[1] * rot[1] + prev[2] * rot[2] + prev[3] * rot[3]);
        ASSERT_GT(dot, 0.99f) << t;
        memcpy(prev, rot, sizeof rot);
    }
    // One key only: always that key.
    keycam_view(keys + 1, 1, 0, pos, rot, &fov);
    EXPECT_EQ(pos[0], 10);
    // Quaternion axes: a quarter turn about y takes x to -z.
    float axes[9];
    quat_axes(keys[2].rotation, axes);
    EXPECT_NEAR(axes[0], 0, 1e-5);
    EXPECT_NEAR(axes[2], -1, 1e-5);
}

TEST(Frame, BillboardKeysAndRadixOrder) {
    const float back[3] = {0, 0, 1}, p[3] = {3, 1, -2};
    EXPECT_EQ(billboard_key(p, back, 0), (int)floor(-2 * 1024.0 + 16777216));
    EXPECT_EQ(billboard_key(p, back, 0.5f), (int)floor(-1.5 * 1024.0 + 16777216));
    // Ascending keys across every byte; equal keys keep their order;
    // negative keys are left out.
    std::vector<int> keys = {0x01000000, 0x00ffffff, 5, -1, 0x00010000, 5, 0x7f000001, 0x000000ff, 4, -7};
    std::vector<int> order(keys.size()), scratch(keys.size());
    int n = billboard_sort(keys.data(), (int)keys.size(), order.data(), scratch.data());
    ASSERT_EQ(n, 8);
    std::vector<int> want = {8, 2, 5, 7, 4, 1, 0, 6};
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + n), want);
    // A larger random set comes out sorted and stable.
    std::vector<int> many(3000);
    unsigned s = 1;
    for (int& k : many) k = (int)((s = s * 1103515245u + 12345u) >> 8) % 5000;
    order.resize(many.size());
    scratch.resize(many.size());
    n = billboard_sort(many.data(), (int)many.size(), order.data(), scratch.data());
    ASSERT_EQ(n, 3000);
    for (int i = 1; i < n; i++) {
        ASSERT_LE(many[order[i - 1]], many[order[i]]);
        if (many[order[i - 1]] == many[order[i]]) ASSERT_LT(order[i - 1], order[i]);
    }
}

// Batching moves a billboard up to its texture's run only past billboards it
// does not overlap on the screen, and only within the lookahead.
TEST(Frame, BillboardBatchingKeepsOverlapsInOrder) {
    // Billboard i sits in column i unless a case stacks it on another.
    auto at = [](float x) { return BillboardRect{x, 0, x + 0.9f, 1}; };
    struct Case {
        const char* what;
        std::vector<int> textures;
        std::vector<BillboardRect> rects;
        int lookahead;
        std::vector<int> want;
    } cases[] = {
        {"joins its run", {1, 2, 1}, {at(0), at(1), at(2)}, 8, {0, 2, 1}},
        {"blocked by what it would jump", {1, 2, 1}, {at(0), at(1), at(1.5f)}, 8, {0, 1, 2}},
        {"overlapping its own run is fine", {1, 2, 1}, {at(0), at(1), at(0.05f)}, 8, {0, 2, 1}},
        {"beyond the lookahead", {1, 2, 3, 1}, {at(0), at(1), at(2), at(3)}, 2, {0, 1, 2, 3}},
        {"just within it", {1, 2, 3, 1}, {at(0), at(1), at(2), at(3)}, 3, {0, 3, 1, 2}},
        {"off", {1, 2, 1}, {at(0), at(1), at(2)}, 0, {0, 1, 2}},
        {"runs chain", {1, 2, 1, 2, 1}, {at(0), at(1), at(2), at(3), at(4)}, 8, {0, 2, 4, 1, 3}},
        {"first blocked, a later one free", {1, 2, 1, 1}, {at(0), at(1), at(1.2f), at(3)}, 8, {0, 3, 1, 2}},
    };
    for (auto& c : cases) {
        std::vector<int> order(c.textures.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = (int)i;
        billboard_batch(order.data(), (int)order.size(), c.textures.data(), c.rects.data(), c.lookahead);
        EXPECT_EQ(order, c.want) << c.what;
    }
}

// The stutter monitor hears the frame's named points in drawing order, and
// only those (the sky and overlay timings are for the statistics): with a
// clock that moves a second per reading and a threshold of half a second,
// every point it hears becomes a stutter line.
double clock_seconds;
double ticking_clock() { return clock_seconds += 1; }

TEST(Frame, NamedStepsReachTheStutterMonitorInOrder) {
    qzgl_init_headless();
    qzgl_use_program(PROGRAM_UNLIT);
    Heightfield* hf = create_flat_heightfield(6, 2.0f, 0.0f);
    set_heightfield(hf);
    static FrameView view;
    view = FrameView{};
    FrameCamera& cam = view.camera;
    const float eye[3] = {50, 10, 50}, target[3] = {60, 8, 40};
    memcpy(cam.eye, eye, sizeof eye);
    look_at(eye, target, cam.axes);
    cam.fov = 90;
    cam.target_slot = -1;
    view.width = 64;
    view.height = 36;
    clear_messages();
    set_message_lines(MESSAGE_RING);
    set_clock_sink(ticking_clock);
    restart_stutter_timing();
    set_stutter_threshold(0.5);
    render_frame(&view);
    set_stutter_threshold(0);
    set_clock_sink(nullptr);
    std::vector<std::string> heard;
    for (int i = 0; i < shown_message_count(); i++) {
        char name[32];
        if (sscanf(shown_message(i), "Stutter in %31s - ", name) == 1) heard.push_back(name);
    }
    clear_messages();
    set_message_lines(5);
    EXPECT_EQ(heard, (std::vector<std::string>{"js", "rendertex", "drawterrain", "drawbikes", "drawstatues",
                                               "drawbillboards", "drawghosts"}));
    EXPECT_GT(frame_stats.terrain_triangles, 0);
    double sum = 0;
    for (double ms : frame_stats.step_ms) sum += ms;
    EXPECT_LE(sum, frame_stats.total_ms + 1e-6);
    terrain_render_free();
    set_heightfield(nullptr);
}

TEST(Frame, DugGroundReachesTheRendererWithinItsBudget) {
    qzgl_init_headless();
    qzgl_use_program(PROGRAM_UNLIT);
    Heightfield* hf = create_flat_heightfield(8, 2.0f, 0.0f);  // 4 x 4 height blocks
    set_heightfield(hf);
    TerrainOptions o = {0.01f, 1, 32, true};
    terrain_set_options(&o);
    const float eye[3] = {100, 10, 100}, view[3] = {0, 0, -1};
    terrain_set_view(eye, view);
    terrain_refresh(2, 8000);  // builds the renderer: the first pass runs whole
    terrain_update_textures();
    terrain_update_textures();
    ASSERT_EQ(terrain_stats.texture_age, 0);
    // Ruts in three height blocks.
    const int spots[3][2] = {{50, 50}, {300, 60}, {60, 400}};
    for (auto& s : spots) {
        hf->heights[s[1] * hf->size + s[0]] -= 0.3f;
        hf_mark_dirty(hf, s[0] - 1, s[1] - 1, s[0] + 1, s[1] + 1);
    }
    hf->change_count++;
    int marked = 0;
    for (int bz = 0; bz < hf->block_side; bz++)
        for (int bx = 0; bx < hf->block_side; bx++) marked += hf_block_dirty(hf, bx, bz);
    ASSERT_GE(marked, 3);
    // The refresh uploads at most its budget of blocks per frame...
    terrain_refresh(2, 8000);
    EXPECT_EQ(terrain_stats.height_blocks, 2);
    EXPECT_GT(terrain_stats.error_work, 0);   // the error pass restarted
    EXPECT_LE(terrain_stats.error_work, 8000 + hf->size + 10);
    int uploaded = 2, calls = 1;
    while (calls < 20) {
        terrain_refresh(2, 8000);
        calls++;
        EXPECT_LE(terrain_stats.height_blocks, 2);
        if (!terrain_stats.height_blocks) break;
        uploaded += terrain_stats.height_blocks;
    }
    EXPECT_EQ(uploaded, marked);
    EXPECT_EQ(calls, (marked + 1) / 2 + 1);
    for (auto& s : spots) EXPECT_FALSE(hf_block_dirty(hf, s[0] / TERRAIN_BLOCK, s[1] / TERRAIN_BLOCK));
    // ...and the composed textures over them are redone oldest first, one
    // per frame, the age of the oldest growing until it is done.
    int composed = 0, frames = 0, oldest = 0;
    do {
        terrain_update_textures();
        composed += terrain_stats.composed_tiles;
        oldest = terrain_stats.texture_age > oldest ? terrain_stats.texture_age : oldest;
        frames++;
    } while (terrain_stats.texture_age > 0 && frames < 100);
    EXPECT_GE(composed, 3);
    EXPECT_GE(oldest, 2);
    EXPECT_LT(frames, 100);
    terrain_draw();
    EXPECT_GT(terrain_stats.triangles, 0);
    terrain_render_free();
    set_heightfield(nullptr);
    qzgl_shutdown();
}

// Only texture sets under a specular decal pay for the highlight; the rest
// of the ground is drawn by the matte program.
TEST(Frame, GroundWithoutShineIsDrawnMatte) {
    qzgl_init_headless();
    qzgl_use_program(PROGRAM_UNLIT);
    const struct {
        const char* what;
        int decals;
        int specular_map;
        bool shiny;
    } cases[] = {
        {"no decals", 0, 0, false},
        {"a decal without a specular map", 1, 0, false},
        {"a decal with a specular map", 1, 7, true},
    };
    for (auto& c : cases) {
        Heightfield* hf = create_flat_heightfield(8, 2.0f, 0.0f);
        set_heightfield(hf);
        if (c.decals) {
            hf->decals = (Decal*)qz_calloc(1, sizeof(Decal));
            hf->decal_count = 1;
            Decal& d = hf->decals[0];
            d.texture = 3;
            d.specular_map = c.specular_map;
            d.x = d.z = 100;
            d.size = d.aspect = d.cos_a = 1;
            rebuild_decal_grid();
        }
        TerrainOptions o = {0.01f, 1, 32, true};
        terrain_set_options(&o);
        const float eye[3] = {100, 10, 110}, view[3] = {0, -0.5f, -0.87f};
        terrain_set_view(eye, view);
        terrain_refresh(-1, -1);
        for (int frame = 0; frame < 20; frame++) terrain_update_textures();  // every tile of the window composed
        terrain_draw();
        EXPECT_GT(terrain_stats.triangles, 0) << c.what;
        if (c.shiny) {
            EXPECT_GT(terrain_stats.shiny_triangles, 0) << c.what;
            EXPECT_LT(terrain_stats.shiny_triangles, terrain_stats.triangles) << c.what;
        } else {
            EXPECT_EQ(terrain_stats.shiny_triangles, 0) << c.what;
        }
        terrain_render_free();
        free_decals(hf);
        set_heightfield(nullptr);
    }
    qzgl_shutdown();
}

}  // namespace

TEST(Labels, OnlyThoseMoreThanTwoFeetAheadFarthestFirst) {
    // The camera at (0, 5, 0) looks along -z.
    FrameCamera cam = {};
    cam.eye[1] = 5;
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(cam.axes, axes, sizeof axes);
    struct Case {
        float x, y, z;
        bool drawn;
    } cases[] = {
        {0, 0, -10, true}, {3, 9, -1.5f, false},  // within 2 ft ahead
        {0, 0, 5, false},                          // behind
        {-40, 0, -30, true}, {0, 2, -3, true},   {200, 0, -2.5f, true},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    static TyreLabel labels[n];
    for (int i = 0; i < n; i++) {
        labels[i].position[0] = cases[i].x, labels[i].position[1] = cases[i].y, labels[i].position[2] = cases[i].z;
        snprintf(labels[i].text, sizeof labels[i].text, "label %d", i);
    }
    int order[n], keys[n], scratch[n];
    int drawn = label_order(&cam, labels, n, order, keys, scratch);
    EXPECT_EQ(std::vector<int>(order, order + drawn), (std::vector<int>{3, 0, 4, 5}));
    for (int i = 0; i < n; i++) EXPECT_EQ(keys[i] >= 0, cases[i].drawn) << i;
}
