// Camera keyframes: the key file's lines, the order keys are kept in,
// saving and reading back, the free camera's rotation as a key, playback as
// the view; and the first-person camera's orientation log line.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "gfx/frame.h"
#include "gfx/keycam.h"
#include "platform/log.h"
#include "tests/home_fixture.h"
#include "tests/read_whole.h"

namespace {

std::vector<int> key_tics() {
    std::vector<int> t;
    for (int i = 0; i < keycam.count; i++) t.push_back(keycam.keys[i].tic);
    return t;
}

// Reading stops at the first bad line and keeps the keys before it; keys
// come out in tic order whatever the file's order.
TEST(Keycam, KeyFileLines) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        std::vector<int> tics;
    } cases[] = {
        {"three keys, sorted on reading",
         "1 2 3 1 0 0 0 90 300\n4 5 6 1 0 0 0 80 100\n\n  7 8 9 0 0 1 0 70 200  \r\n", true, {100, 200, 300}},
        {"no newline at the end", "1 2 3 1 0 0 0 90 5", true, {5}},
        {"empty", "", true, {}},
        {"eight values stop reading", "1 2 3 1 0 0 0 90 10\n1 2 3 1 0 0 0 90\n1 2 3 1 0 0 0 90 30\n", false, {10}},
        {"the tic on the next line is not this line's", "1 2 3 1 0 0 0 90\n7\n", false, {}},
        {"words", "1 2 3 1 0 0 0 90 10\nkey 1 2 3 1 0 0 0 90 20\n", false, {10}},
        {"trailing text", "1 2 3 1 0 0 0 90 10 x\n", false, {}},
        {"nan", "nan 2 3 1 0 0 0 90 10\n", false, {}},
        {"infinite", "1 2 3 1 0 0 0 inf 10\n", false, {}},
        {"float overflow", "1e39 2 3 1 0 0 0 90 10\n", false, {}},
        {"zero field of view", "1 2 3 1 0 0 0 0 10\n", false, {}},
        {"field of view past 180", "1 2 3 1 0 0 0 190 10\n", false, {}},
        {"no rotation", "1 2 3 0 0 0 0 90 10\n", false, {}},
        {"tic beyond an int", "1 2 3 1 0 0 0 90 99999999999\n", false, {}},
        {"negative tic", "1 2 3 1 0 0 0 90 -5\n", true, {-5}},
    };
    for (auto& c : cases) {
        keycam_clear();
        EXPECT_EQ(keycam_parse(c.text), c.ok) << c.what;
        EXPECT_EQ(key_tics(), c.tics) << c.what;
    }
    // Rotations come back normalised.
    ASSERT_TRUE(keycam_parse("0 0 0 2 0 0 0 90 1\n"));
    EXPECT_FLOAT_EQ(keycam.keys[0].rotation[0], 1);
    keycam_clear();
}

// A key goes after the last key whose tic is not later: keys added at the
// same tic keep the order they were added in.
TEST(Keycam, KeysKeepTicOrder) {
    keycam_clear();
    const int tics[] = {50, 10, 50, 30, 10};
    for (int i = 0; i < 5; i++) {
        CameraKey k = {{(float)i, 0, 0}, {1, 0, 0, 0}, 90, tics[i]};
        ASSERT_TRUE(keycam_insert(&k));
    }
    std::vector<int> order;
    for (int i = 0; i < keycam.count; i++) order.push_back((int)keycam.keys[i].position[0]);
    EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 0, 2}));
    keycam_clear();
}

// The free camera's yaw and pitch become a rotation whose axes are the free
// camera's own, so a key plays back exactly the view it was added from.
TEST(Keycam, FreeCameraRotationGivesItsAxes) {
    const float angles[][2] = {{0, 0}, {0.5f, -0.3f}, {3.1f, 0.9f}, {-2.0f, -1.2f}, {1.5707963f, 0.2f}};
    for (auto& a : angles) {
        float q[4], from_key[9], free_axes[9];
        keycam_rotation(a[0], a[1], q);
        quat_axes(q, from_key);
        axes_from_yaw_pitch(a[0], a[1], free_axes);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(from_key[i], free_axes[i], 1e-5) << a[0] << "," << a[1] << " [" << i << "]";
    }
}

TEST(Keycam, PlaybackIsTheViewOnlyInKeycamMode) {
    keycam_clear();
    keycam.mode = false;
    const float at[3] = {10, 20, 30};
    keycam_add_free_camera(at, 0.5f, -0.3f, 75, 100);
    FrameCamera cam = {};
    EXPECT_FALSE(keycam_camera(100, &cam));
    keycam_toggle();
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Keycam mode ON");
    ASSERT_TRUE(keycam_camera(500, &cam));
    float axes[9];
    axes_from_yaw_pitch(0.5f, -0.3f, axes);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(cam.eye[i], at[i]);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(cam.axes[i], axes[i], 1e-5);
    EXPECT_FLOAT_EQ(cam.fov, 75);
    keycam_toggle();
    EXPECT_FALSE(keycam_camera(100, &cam));
    keycam_clear();
}

class KeycamFiles : public FreshHome {
protected:
    void SetUp() override { make_home("keycam"); }
    void TearDown() override {
        keycam_clear();
        remove_home();
    }
};

TEST_F(KeycamFiles, SavedKeysReadBack) {
    keycam_clear();
    const float a[3] = {1.25f, 2.5f, -3.125f}, b[3] = {100, 50, 25};
    keycam_add_free_camera(a, 0.25f, 0.1f, 90, 0);
    keycam_add_free_camera(b, -1.0f, -0.4f, 60.5f, 640);
    std::vector<CameraKey> saved(keycam.keys, keycam.keys + keycam.count);
    ASSERT_TRUE(keycam_write("flyby"));
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Camera keys saved");
    std::string text = read_whole(home + "keycam/flyby");
    std::string first = text.substr(0, text.find('\n') + 1);
    EXPECT_EQ(first.rfind("1.2500 2.5000 -3.1250 ", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 9), " 90.00 0\n") << first;
    keycam_clear();
    ASSERT_TRUE(keycam_read("flyby"));
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Camera keys updated");
    ASSERT_EQ(keycam.count, 2);
    for (int i = 0; i < 2; i++) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(keycam.keys[i].position[c], saved[i].position[c], 1e-4);
        for (int c = 0; c < 4; c++) EXPECT_NEAR(keycam.keys[i].rotation[c], saved[i].rotation[c], 1e-4);
        EXPECT_NEAR(keycam.keys[i].fov, saved[i].fov, 0.005);
        EXPECT_EQ(keycam.keys[i].tic, saved[i].tic);
    }
    // A missing file, and names that would leave the home folder.
    for (const char* name : {"none", "../../outside", ""}) {
        EXPECT_FALSE(keycam_read(name)) << name;
        EXPECT_STREQ(shown_message(shown_message_count() - 1), "Error reading camera keys");
    }
    EXPECT_FALSE(keycam_write("../outside"));
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Error saving camera keys");
}

// The orientation line carries the eye and the axes before the view is
// pitched down by the first-person angle.
TEST_F(KeycamFiles, FirstPersonOrientationIsLogged) {
    unsetenv("KAPL_LOGFILE");
    kapl_log_restart();
    std::string log = root + "/log.txt";
    kapl_log_configure((">" + log).c_str());
    const double pos[3] = {1, 2, 3};
    const double rot[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    FrameCamera cam = {};
    set_print_orientation(true);
    first_person_camera(pos, rot, 0, 30, 0, 2.5, &cam);
    set_print_orientation(false);
    first_person_camera(pos, rot, 0, 30, 0, 2.75, &cam);
    kapl_log_restart();
    std::string text = read_whole(log);
    EXPECT_NE(text.find("] t=2.500000 p0=1.000000 p1=2.500000 p2=2.600000 x0=1.000000 x1=0.000000 x2=0.000000 "
                        "z0=0.000000 z1=0.000000 z2=1.000000\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("t=2.75"), std::string::npos);
}

}  // namespace
