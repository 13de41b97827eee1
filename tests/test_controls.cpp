// Control channels, rider input, view modes and the chase camera.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "app/controls.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "game/views.h"
#include "gfx/frame.h"
#include "track/terrain.h"

namespace {

TEST(Controls, AxisBindingValue) {
    struct Case {
        int raw;
        float low, high, value;
    } cases[] = {
        {0, 0, 1, 0},          {16384, 0, 1, 0.5f},   {32768, 0, 1, 1},   {65536, 0, 1, 1},
        {-32768, 0, 1, 0},     {0, -1, 1, 0.5f},      {-32767, -1, 1, 0}, {32768, 1, -1, 0},   // inverted
        {-32768, 1, -1, 1},    {16384, 0.5f, 0.5f, 1}, {0, 0.5f, 0.5f, 0},  // a zero range acts as a switch
    };
    for (const auto& c : cases)
        EXPECT_NEAR(axis_binding_value(c.raw, c.low, c.high), c.value, 1e-4) << c.raw << " " << c.low << " " << c.high;
}

int fake_axis_raw;
int read_fake_axis(KaplAxis*) { return fake_axis_raw; }

TEST(Controls, KeysAndAxesSumIntoChannels) {
    settings_defaults();
    release_all_controls();
    for (int i = 0; i < BINDING_COUNT; i++) settings.bindings[i].key_code = 5000 + i;
    // Left and right together cancel; lean forward is negative.
    controls_key_event(5000 + BIND_LEFT, true);
    controls_key_event(5000 + BIND_RIGHT, true);
    controls_key_event(5000 + BIND_THROTTLE, true);
    controls_key_event(5000 + BIND_LEAN_FORWARD, true);
    controls_key_event(5000 + BIND_DOWNSHIFT, true);
    sum_control_channels(read_fake_axis);
    EXPECT_EQ(control_channels[CH_STEER], 0);
    EXPECT_EQ(control_channels[CH_THROTTLE], 1);
    EXPECT_EQ(control_channels[CH_LEAN], -1);
    EXPECT_EQ(control_channels[CH_SHIFT], -1);
    controls_key_event(5000 + BIND_RIGHT, false);
    controls_key_event(5000 + BIND_THROTTLE, false);
    // An axis on the front brake, read every time the channels are summed.
    Binding& brake = settings.bindings[BIND_FRONT_BRAKE];
    brake.key_name = nullptr;
    brake.axis_name = "joystick-a-y";
    brake.axis = (KaplAxis*)&brake;  // any non-null handle
    brake.low = -1;
    brake.high = 1;
    fake_axis_raw = 16384;
    sum_control_channels(read_fake_axis);
    EXPECT_EQ(control_channels[CH_STEER], 1);
    EXPECT_EQ(control_channels[CH_THROTTLE], 0);
    EXPECT_NEAR(control_channels[CH_FRONT_BRAKE], 0.75f, 1e-6);
    // A key event for the brake's old code does not touch the axis binding.
    controls_key_event(5000 + BIND_FRONT_BRAKE, true);
    fake_axis_raw = -32768;
    sum_control_channels(read_fake_axis);
    EXPECT_EQ(control_channels[CH_FRONT_BRAKE], 0);
    release_all_controls();
    sum_control_channels(nullptr);
    for (float c : control_channels) EXPECT_EQ(c, 0);
}

TEST(Controls, RiderInput) {
    float rise = (float)(4 * seconds_per_tic);
    struct Case {
        float ch[CONTROL_CHANNELS];
        float clutch_now;
        bool reverse;
        float steer, clutch;
        int shift;
    } cases[] = {
        {{0.5f, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false, 0.5f, 1, 0},
        {{0.5f, 0, 0, 0, 0, 0, 0, 0, 0}, 1, true, -0.5f, 1, 0},
        {{0, 0, 0, 0, 0.6f, 0, 0, 0, 0}, 1, false, 0, 1, 1},
        {{0, 0, 0, 0, -0.6f, 0, 0, 0, 0}, 1, false, 0, 1, -1},
        {{0, 0, 0, 0, 0.5f, 0, 0, 0, 0}, 1, false, 0, 1, 0},
        // Clutch lever fully in: target 0, applied at once.
        {{0, 0, 0, 0, 0, 1, 0, 0, 0}, 1, false, 0, 0, 0},
        // Half in: target 1 - 0.5 * 8/7.
        {{0, 0, 0, 0, 0, 0.5f, 0, 0, 0}, 1, false, 0, 1 - 0.5f * 8 / 7, 0},
        // Released: the clutch comes back by at most four tics' worth per tic.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 0, rise, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1 - rise / 2, false, 0, 1, 0},
    };
    for (const auto& c : cases) {
        RiderInputState st = {};
        RiderInput in = rider_input(c.ch, c.clutch_now, c.reverse, false, &st);
        EXPECT_FLOAT_EQ(in.steer, c.steer);
        EXPECT_NEAR(in.clutch, c.clutch, 1e-6) << c.ch[CH_CLUTCH] << " " << c.clutch_now;
        EXPECT_EQ(in.shift, c.shift) << c.ch[CH_SHIFT];
    }
}

TEST(Controls, StickyDabTogglesOnEachRise) {
    RiderInputState st = {};
    const float dab_channel[] = {0, 1, 1, 0, 0.4f, 0.6f, 0, 1};
    const float sticky[] = {0, 1, 1, 1, 1, 0, 0, 1};
    for (int i = 0; i < 8; i++) {
        float ch[CONTROL_CHANNELS] = {};
        ch[CH_DAB] = dab_channel[i];
        EXPECT_EQ(rider_input(ch, 1, false, true, &st).dab, sticky[i]) << i;
    }
    float ch[CONTROL_CHANNELS] = {};
    ch[CH_DAB] = 0.3f;
    EXPECT_FLOAT_EQ(rider_input(ch, 1, false, false, &st).dab, 0.3f);
}

int pot_raw[3];
int closed_axes;
int read_pot(KaplAxis* a) { return pot_raw[(int)(intptr_t)a - 1]; }
void close_pot(KaplAxis*) { closed_axes++; }
KaplAxis* const pots[3] = {(KaplAxis*)1, (KaplAxis*)2, (KaplAxis*)3};
const char* const pot_names[3] = {"Pad.axis[0]", "Pad.axis[1]", "Pad.axis[2]"};
const CaptureAxes pot_axes = {3, pot_names, pots, read_pot, close_pot};

TEST(Controls, BindingCaptureTakesTheAxisThatMovesAndStays) {
    Binding b;
    clear_binding(&b);
    b.key_name = "x";
    pot_raw[0] = pot_raw[1] = 0;
    pot_raw[2] = 32768;  // a trigger resting at full
    closed_axes = 0;
    begin_binding_capture(&b, &pot_axes, 10.0);
    // Axis 1 jerks past 0.5 and comes back: no winner.
    pot_raw[1] = 20000;
    capture_tic(10.1);
    pot_raw[1] = 0;
    capture_tic(10.5);
    EXPECT_TRUE(binding_capture_active());
    // A key pressed while watching waits for 0.25 s.
    capture_event(4096 + 0x2D, true, 4096 + 1, 10.5);
    // The trigger is pulled back (to 0) and held.
    pot_raw[2] = 0;
    capture_tic(10.6);
    capture_tic(10.7);
    EXPECT_TRUE(binding_capture_active());
    capture_tic(10.86);
    ASSERT_FALSE(binding_capture_active());
    EXPECT_EQ(b.key_name, nullptr);
    EXPECT_STREQ(b.axis_name, "Pad.axis[2]");
    EXPECT_EQ(b.axis, pots[2]);
    EXPECT_FLOAT_EQ(b.low, 1 - 1.0f / 16);
    EXPECT_FLOAT_EQ(b.high, 1 - 15.0f / 16);
    EXPECT_EQ(closed_axes, 2);  // the others are closed
}

TEST(Controls, BindingCaptureKeysAndCancel) {
    Binding b;
    clear_binding(&b);
    b.key_name = "x";
    pot_raw[0] = pot_raw[1] = pot_raw[2] = 0;
    begin_binding_capture(&b, &pot_axes, 0);
    capture_event(4096 + 0x2E, false, 4096 + 1, 0.01);  // releases do nothing
    capture_event(4096 + 0x2E, true, 4096 + 1, 0.02);
    capture_tic(0.2);
    EXPECT_TRUE(binding_capture_active());
    capture_tic(0.3);
    ASSERT_FALSE(binding_capture_active());
    EXPECT_EQ(b.key_code, 4096 + 0x2E);
    ASSERT_NE(b.key_name, nullptr);
    EXPECT_STRCASEEQ(b.key_name, "c");
    // esc cancels and leaves the binding as it was.
    begin_binding_capture(&b, &pot_axes, 1);
    capture_event(4096 + 1, true, 4096 + 1, 1.1);
    EXPECT_FALSE(binding_capture_active());
    EXPECT_EQ(b.key_code, 4096 + 0x2E);
}

TEST(Views, CameraDigitsAndTab) {
    EXPECT_EQ(camera_for_digit(9, 3), 2);
    EXPECT_EQ(camera_for_digit(0, 3), -1);
    EXPECT_EQ(camera_for_digit(2, 3), 1);
    EXPECT_EQ(camera_for_digit(5, 0), -1);
    struct Case {
        int from;
        bool editor;
        int to;
    } tabs[] = {{0, false, 3}, {0, true, 2}, {2, true, 3}, {3, false, 4}, {4, true, 0}, {5, false, 0}};
    for (const auto& t : tabs) EXPECT_EQ(next_view(t.from, t.editor), t.to) << t.from;
}

TEST(Views, ModeFollowsTrackAndViewedRider) {
    struct Case {
        int view;
        bool track, has_bike, local, spy;
        int expect;
        bool riding;
    } cases[] = {
        {0, false, true, true, false, 5, false},
        {5, true, true, true, false, 0, true},
        {5, true, false, false, false, 4, false},
        {3, true, false, true, false, 4, false},
        {4, true, true, true, false, 0, true},
        {3, true, true, true, false, 3, true},
        {2, true, true, true, false, 2, true},
        {4, true, true, true, true, 4, false},   // spy keeps the track cameras, no controls
        {4, true, true, false, false, 4, false},
        {3, true, true, false, false, 3, false},
    };
    for (const auto& c : cases) {
        views_reset();
        view_state.view = c.view;
        update_view_mode(c.track, c.has_bike, c.local, c.spy);
        EXPECT_EQ(view_state.view, c.expect) << c.view;
        EXPECT_EQ(view_state.riding, c.riding) << c.view;
    }
}

// The cameras keep above the loaded terrain: flat ground at 0 or at 50 ft.
const float flat_ground = 0, high_ground = 50;
void ground_at(float height) { set_heightfield(create_flat_heightfield(2, 8.0f, height)); }

TEST(Views, ChaseCameraEye) {
    views_reset();
    const float center[3] = {0, 3, 0};
    const float forward[3] = {0, 0, -1};  // facing -z
    struct Case {
        float vel[3];
        bool rigid;
        float ground;
        float eye[3];
    } cases[] = {
        // Slow: behind the body axis.
        {{5, 0, 0}, false, flat_ground, {0, 8, 10}},
        // Fast sideways: the velocity decides.
        {{40, 0, 0}, false, flat_ground, {-10, 8, 0}},
        {{40, 0, 0}, true, flat_ground, {0, 8, 10}},
        // Halfway (speed 20): an even blend of the two directions.
        {{20, 0, 0}, false, flat_ground, {-7.0710678f, 8, 7.0710678f}},
        // Never below ground + 5.
        {{0, 0, 0}, false, high_ground, {0, 55, 10}},
    };
    for (const auto& c : cases) {
        float eye[3];
        ground_at(c.ground);
        chase_camera_eye(center, forward, c.vel, true, c.rigid, 10, 5, eye);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(eye[i], c.eye[i], 1e-4) << c.vel[0] << " axis " << i;
    }
    // Not riding: the orbit, turned by channel 0.
    float ch[CONTROL_CHANNELS] = {};
    ch[CH_STEER] = 1;
    for (int i = 0; i < 256; i++) chase_orbit_tic(ch);  // a quarter turn
    float eye[3];
    ground_at(flat_ground);
    chase_camera_eye(center, forward, ch, false, false, 10, 5, eye);
    EXPECT_NEAR(eye[0], 10, 1e-3);
    EXPECT_NEAR(eye[2], 0, 1e-3);
    EXPECT_NEAR(eye[1], 8, 1e-4);
    for (int i = 0; i < 1024; i++) chase_orbit_tic(ch);  // stays within -pi..pi
    EXPECT_LE(fabsf(view_state.orbit_angle), (float)M_PI);
    ch[CH_STEER] = 0;
    ch[CH_THROTTLE] = 1;
    for (int i = 0; i < 2000; i++) chase_orbit_tic(ch);
    EXPECT_FLOAT_EQ(view_state.orbit_distance, 0.25f);
    set_heightfield(nullptr);
}

TEST(Views, FreeCameraSpeedAndGround) {
    views_reset();
    float ch[CONTROL_CHANNELS] = {};
    ch[CH_THROTTLE] = 1;
    ground_at(flat_ground);
    view_state.free_yaw = 0.7f;
    view_state.free_pos[1] = 10;
    for (int i = 0; i < 1000; i++) free_camera_tic(ch);
    EXPECT_LE(view_state.free_speed, 100);
    EXPECT_GT(view_state.free_speed, 90);
    // Flew forward along the way it looks (the view is along -z of its axes).
    float axes[9];
    axes_from_yaw_pitch(0.7f, 0, axes);
    float moved = hypotf(view_state.free_pos[0], view_state.free_pos[2]);
    EXPECT_GT(moved, 50);
    EXPECT_NEAR(view_state.free_pos[0] / moved, -axes[6], 1e-4);
    EXPECT_NEAR(view_state.free_pos[2] / moved, -axes[8], 1e-4);
    view_state.free_yaw = 0;
    ch[CH_THROTTLE] = 0;
    for (int i = 0; i < 400; i++) free_camera_tic(ch);
    EXPECT_EQ(view_state.free_speed, 0);  // decays to rest
    view_state.free_pitch = -1.0f;        // diving: held 2 ft above the ground
    ch[CH_THROTTLE] = 1;
    ground_at(high_ground);
    for (int i = 0; i < 500; i++) free_camera_tic(ch);
    EXPECT_FLOAT_EQ(view_state.free_pos[1], 52);
    set_heightfield(nullptr);
}

// Dragging the mouse turns the free camera: right turns it right (the view
// swings from +z towards -x), down pitches it down, never past straight
// down or up.
TEST(Views, MouseTurnsTheFreeCamera) {
    views_reset();
    free_camera_turn(100, 0);
    float axes[9];
    axes_from_yaw_pitch(view_state.free_yaw, view_state.free_pitch, axes);
    EXPECT_LT(-axes[6], 0);   // looking partly along -x
    EXPECT_GT(-axes[8], 0.9f);
    free_camera_turn(0, 200);
    EXPECT_LT(view_state.free_pitch, -0.5f);
    free_camera_turn(0, 100000);
    EXPECT_FLOAT_EQ(view_state.free_pitch, -(float)M_PI / 2);
    free_camera_turn(0, -200000);
    EXPECT_FLOAT_EQ(view_state.free_pitch, (float)M_PI / 2);
    free_camera_turn(1e6f, 0);
    EXPECT_LE(fabsf(view_state.free_yaw), (float)M_PI);
    views_reset();
}

}  // namespace
