// The chat line and its commands, typed key by key as a player does.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/launch.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "bike/setup.h"
#include "bike/tyres.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/digest.h"
#include "net/client.h"
#include "replay/demo.h"
#include "replay/keycam.h"
#include "session/headless.h"
#include "shipped_game.h"
#include "tests/home_fixture.h"
#include "tests/read_whole.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/session.h"

namespace {

const ConsoleKeys keys = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};

class ConsoleTest : public FreshHome {
protected:
    void SetUp() override {
        make_home("console");
        launch_defaults();
        settings_defaults();
        rider_profile_init();
        int count;
        const SettingKey* keys = rider_profile_keys(&count);
        register_profile_settings(keys, count);
        console_reset();
        console_requests = ConsoleRequests{};
        console_view = ConsoleView{-1, {0, 0, 0}, 0, 0};
        keycam_clear();
        keycam.mode = false;
        set_message_lines(900);
        clear_messages();
        game_clock = 100;
    }
    void TearDown() override {
        rider_profile_init();   // setups read here must not reach later tests' bikes
        settings_defaults();
        keycam_clear();
        set_hide_spam(true);
        set_decals_hidden(false);
        remove_home();
    }
    void type(const std::string& text) {
        for (char c : text) console_key((unsigned char)c, &keys);
    }
    // Types a line and presses Enter; the newest message line afterwards
    // ("" when none was shown).
    std::string enter(const std::string& text) {
        clear_messages();
        type(text);
        console_key(keys.enter, &keys);
        int n = shown_message_count();
        return n ? shown_message(n - 1) : "";
    }
};

// Every command of the table as a player types it: the message it answers
// with, whether the line leaves the field, and what it changed.
TEST_F(ConsoleTest, CommandsAnswerOnTheMessageLine) {
    settings.draw_fps = settings.draw_ping = settings.spy = settings.suspension_graph = 0;
    // Slot 3 holds a bike that is not ours (the console only asks whether
    // there is one: the pipe of a slot without a voice changes nothing).
    static int stand_in;
    race.slots[3].bike = reinterpret_cast<Bike*>(&stand_in);
    race.slots[3].kind = RIDER_REMOTE;
    tic_clock.histogram[0] = 3;
    tic_clock.histogram[3] = 2;
    auto no_check = [] {};
    struct Case {
        const char* line;
        const char* message;   // "" = nothing shown
        bool handled;          // the field is cleared
        std::function<void()> check;
    } cases[] = {
        {"/togglefps", "FPS display ON", true, [] { EXPECT_EQ(settings.draw_fps, 1); }},
        {"/togglefps", "FPS display OFF", true, [] { EXPECT_EQ(settings.draw_fps, 0); }},
        {"\\toggleping", "Ping display ON", true, no_check},
        {"/togglespy", "Spy mode ON", true, [] { EXPECT_EQ(settings.spy, 1); }},
        {"/togglegraph", "Suspension graph ON", true, [] { EXPECT_EQ(settings.suspension_graph, 1); }},
        {"/togglekeycam", "Keycam mode ON", true, [] { EXPECT_TRUE(keycam.mode); }},
        {"/togglespam", "Hide spam OFF", true, [] { EXPECT_FALSE(hide_spam_on()); }},
        {"/toggledecals", "Hide decals ON", true, [] { EXPECT_TRUE(decals_hidden()); }},
        {"/renderstats", "", true,
         [] {
             EXPECT_EQ(launch_options.draw_render_stats, 1);
             EXPECT_TRUE(console_requests.reset_render_stats);
         }},
        {"/mapscale 20", "Map scale set to 8.000000", true, no_check},
        {"/mapscale 0.01", "Map scale set to 0.125000", true, [] { EXPECT_FLOAT_EQ(settings.map_scale, 0.125f); }},
        {"/mapscale nan", "Usage: mapscale <scale>", true, [] { EXPECT_FLOAT_EQ(settings.map_scale, 0.125f); }},
        {"/bbopt 12", "Billboard optimization window is now 12", true,
         [] {
             EXPECT_EQ(settings.billboard_optimize_lookahead, 12);
             EXPECT_TRUE(console_requests.render_settings);
         }},
        {"/bbopt -4", "Billboard optimization window is now 0", true, no_check},
        {"/bbopt x", "Usage: bbopt <places>", true, [] { EXPECT_EQ(settings.billboard_optimize_lookahead, 0); }},
        {"/fov 200", "fov set", true, [] { EXPECT_EQ(settings.fov.value, 170); }},
        {"/fov 75", "fov set", true, [] { EXPECT_EQ(settings.fov.value, 75); }},
        {"/fov nan", "Usage: fov <degrees>", true, [] { EXPECT_EQ(settings.fov.value, 75); }},
        {"/fov", "Usage: fov <degrees>", true, no_check},
        {"/fpshist", "128=3 64=0 32=0 16=2 8=0 4=0 2=0 1=0 ", true,
         [] { EXPECT_EQ(tic_clock.histogram[0] + tic_clock.histogram[3], 0); }},
        {"/forcereload", "Track will be reloaded on next restart", true, [] { EXPECT_TRUE(next_session.force_reload); }},
        {"/randdump", "", true, no_check},
        {"/messagelines 12", "Maximum showing messages is now 12", true, no_check},
        {"/messagelines 5000", "Maximum showing messages is now 1000", true, no_check},
        {"/  messagelines 900", "Maximum showing messages is now 900", true, no_check},   // a word may follow blanks
        {"/demobackups 3", "Now keeping 3 demo backups", true,
         [] {
             EXPECT_EQ(demo_backups, 3);
             EXPECT_EQ(settings.demo_backups, 3);
         }},
        {"/reportstutter 0.5", "Stutter threshold set to 0.500000", true, no_check},
        {"/reportstutter -1", "Usage: reportstutter <seconds>", true, no_check},
        {"/reportstutter 0", "Stutter threshold set to 0.000000", true, no_check},
        {"/namedemo race1", "Not currently recording a demo", true, no_check},
        {"/sendfile a/b", "Filename may only contain alphanumeric characters, '_' or '.'", true, no_check},
        {"/sendfile ../secret", "Filename may only contain alphanumeric characters, '_' or '.'", true, no_check},
        {"/sendfile notes.txt", "Not connected to server", true, no_check},
        // No bike in the viewed slot: nothing happens.
        {"/pipeline", "", true, no_check},
        {"/camangle 90 10", "", true, [] { EXPECT_FALSE(console_requests.aim_camera); }},
        {"/camangle 90", "Usage: camangle <yaw> <pitch>", true, no_check},
        {"/camangle inf 0", "Usage: camangle <yaw> <pitch>", true, no_check},
        // No track: nothing to save or sum.
        {"/savetrackinfo", "", true, no_check},
        {"/hfvol", "", true, no_check},
        {"/listfiles no-such-file-anywhere", "", true, no_check},
        {"/readsetup ../../outside", "Error reading setup", true, no_check},
        {"/readsetup", "Error reading setup", true, no_check},
        {"/writesetup ", "Error writing setup", true, no_check},
        {"/readkeys nothing-here", "Error reading camera keys", true, [] { EXPECT_EQ(keycam.count, 0); }},
        {"/writekeys ../outside", "Error saving camera keys", true, no_check},
        {"/clearkeys", "Keyframes cleared", true, no_check},
        {"/disconnect", "Not connected to server", true, no_check},
        {"/restart", "Not connected to server", true, no_check},
        {"/togglefpsx", "", false, no_check},       // an exact name is matched whole
        {"/sendfiles x", "", false, no_check},      // a word ends at a blank
        {"/nosuchthing", "", false, no_check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(enter(c.line), c.message);
        EXPECT_EQ(console_text(), std::string(c.handled ? "" : c.line));
        c.check();
        console_reset();
    }
    // With a bike in the viewed slot, the pipe and the camera act.
    console_view.viewed_slot = 3;
    EXPECT_EQ(enter("/pipeline"), "Pipe updated");
    EXPECT_EQ(enter("/camangle 90 -30"), "Camera aimed");
    EXPECT_TRUE(console_requests.aim_camera);
    EXPECT_FLOAT_EQ(console_requests.yaw, (float)(M_PI / 2));
    EXPECT_FLOAT_EQ(console_requests.pitch, (float)(-M_PI / 6));
    race.slots[3].bike = nullptr;
    set_stutter_threshold(0);
    next_session.force_reload = false;
}

// Arguments of any length and content: each command answers or ignores
// them, keeps its settings in range and writes nothing outside the home.
TEST_F(ConsoleTest, HostileArgumentsKeepStateInRange) {
    const char* names[] = {"bbopt", "pipe", "namedemo", "camangle", "fov", "fpshist", "readsetup", "writesetup",
                           "readkeys", "writekeys", "sendfile", "listfiles", "messagelines", "demobackups",
                           "mapscale", "log", "reportstutter"};
    const std::string args[] = {"",
                                " nan nan nan nan nan",
                                " inf -inf 1e400 2147483648 -2147483649",
                                " ../../../outside",
                                " /tmp/outside",
                                " a\x01b\x1f",
                                " " + std::string(10000, '9'),
                                " " + std::string(10000, '.'),
                                std::string(10000, ' ')};
    console_view.viewed_slot = 0;
    for (const char* name : names)
        for (const std::string& a : args) {
            std::string line = std::string("/") + name + a;
            console_execute(line.c_str());
        }
    EXPECT_TRUE(settings.fov.value >= 10 && settings.fov.value <= 170);
    EXPECT_TRUE(settings.map_scale >= 0.125f && settings.map_scale <= 8);
    EXPECT_TRUE(settings.billboard_optimize_lookahead >= 0 && settings.billboard_optimize_lookahead <= 4096);
    EXPECT_TRUE(settings.message_lines >= 0 && settings.message_lines <= MESSAGE_RING);
    EXPECT_TRUE(isfinite(tyre_logging_spacing()));
    EXPECT_TRUE(read_whole(root + "/outside").empty());
    EXPECT_TRUE(read_whole(root + "/data/outside").empty());
    EXPECT_TRUE(read_whole("/tmp/outside").empty());
    set_stutter_threshold(0);
    set_tyre_logging(false, 10);
}

// With a track loaded: the track info file's six lines.
TEST(ConsoleTrack, TrackInfoFile) {
    ASSERT_TRUE(open_shipped_game());
    HeadlessRace plan = {"rabbithill", 1, 1, 0, 1, 5, false};
    ASSERT_TRUE(headless_start(&plan));
    set_message_lines(900);
    clear_messages();
    ASSERT_TRUE(console_execute("/savetrackinfo"));
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Track info saved to rabbithill.trackinfo");
    char hash[41];
    digest_to_hex(loaded_track.digest, hash);
    char expected[1200];
    snprintf(expected, sizeof expected, "dir=rabbithill\nlongname=%s\nfirstlap=%d\nnormallap=%d\ngatecount=%d\nhash=%s\n",
             loaded_track.display_name, track_gates.first_lap_count, track_gates.normal_lap_count,
             track_gates.checkpoint_count, hash);
    EXPECT_EQ(read_whole(std::string(home_folder()) + "rabbithill.trackinfo"), expected);
    EXPECT_GT(track_gates.checkpoint_count, 0);

    headless_shutdown();
}

// "namedemo" while recording: the first word, ".qzdemo" appended unless it
// already ends so; the recording is kept under that name when it ends.
TEST_F(ConsoleTest, NamedemoNamesTheRecording) {
    struct Case {
        const char* line;
        const char* file;
    } cases[] = {
        {"/namedemo race1", "demos/race1.qzdemo"},
        {"/namedemo final.qzdemo and more", "demos/final.qzdemo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        begin_demo_recording();
        ASSERT_TRUE(demo_recording());
        EXPECT_EQ(enter(c.line), "Demo name updated");
        finish_demo_recording();
        EXPECT_FALSE(read_whole(home + c.file).empty());
    }
    // Longer than the field holds: run as a whole line.
    begin_demo_recording();
    clear_messages();
    EXPECT_TRUE(console_execute(("/namedemo " + std::string(1017, 'n')).c_str()));
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Name too long");
    finish_demo_recording();
}

// Keys added from the free camera, saved and read back by name.
TEST_F(ConsoleTest, WritekeysThenReadkeysGivesTheKeysBack) {
    const float spots[][5] = {{10, 20, 30, 0.5f, -0.25f}, {-4.5f, 8, 100.25f, 2.5f, 0.75f}, {0, 3, 0, -1, 0}};
    const int tics[] = {640, 0, 1280};
    for (int i = 0; i < 3; i++) {
        set_race_tic(tics[i]);
        console_view = ConsoleView{-1, {spots[i][0], spots[i][1], spots[i][2]}, spots[i][3], spots[i][4]};
        EXPECT_EQ(enter("/addkey"), "Keyframe added");
    }
    set_race_tic(0);
    ASSERT_EQ(keycam.count, 3);
    std::vector<CameraKey> before(keycam.keys, keycam.keys + keycam.count);
    EXPECT_EQ(before[0].tic, 0);   // kept in tic order
    // One line per key; the last is the key at 10 s, yawed -1 rad.
    EXPECT_EQ(enter("/listkeys"), "pos = { 0.00, 3.00, 0.00 }, rot = { 0.48, 0.00, 0.88, -0.00 }, time = 10.00");
    EXPECT_EQ(shown_message_count(), 3);
    EXPECT_EQ(enter("/writekeys flyby"), "Camera keys saved");
    EXPECT_EQ(enter("/clearkeys"), "Keyframes cleared");
    EXPECT_EQ(keycam.count, 0);
    EXPECT_EQ(enter("/readkeys flyby"), "Camera keys updated");
    ASSERT_EQ(keycam.count, 3);
    for (int i = 0; i < 3; i++) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(keycam.keys[i].position[c], before[i].position[c], 1e-4);
        for (int c = 0; c < 4; c++) EXPECT_NEAR(keycam.keys[i].rotation[c], before[i].rotation[c], 1e-4);
        EXPECT_NEAR(keycam.keys[i].fov, before[i].fov, 0.005);
        EXPECT_EQ(keycam.keys[i].tic, before[i].tic);
    }
    // deletekey takes the first key after the current tic, or the last.
    set_race_tic(100);
    EXPECT_EQ(enter("/deletekey"), "Keyframe deleted");
    ASSERT_EQ(keycam.count, 2);
    EXPECT_EQ(keycam.keys[1].tic, 1280);
    set_race_tic(5000);
    EXPECT_EQ(enter("/rmkey"), "Keyframe deleted");
    ASSERT_EQ(keycam.count, 1);
    EXPECT_EQ(keycam.keys[0].tic, 0);
    enter("/rmkey");
    EXPECT_EQ(keycam.count, 0);
    set_race_tic(0);
    // A missing file empties the list and says so; a file that lies keeps
    // the keys before its first bad line.
    enter("/readkeys flyby");
    EXPECT_EQ(enter("/readkeys gone"), "Error reading camera keys");
    EXPECT_EQ(keycam.count, 0);
    FILE* f = fopen((home + "keycam/cut").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("1 2 3 1 0 0 0 90 10\n1 2 3 1 0 0 0 nan 20\n1 2 3 1 0 0 0 90 30\n4 5 6 1 0", f);
    fclose(f);
    EXPECT_EQ(enter("/readkeys cut"), "Error reading camera keys");
    ASSERT_EQ(keycam.count, 1);
    EXPECT_EQ(keycam.keys[0].tic, 10);
}

// Every profile value as the settings file writes it.
std::vector<std::string> profile_values() {
    int count;
    const SettingKey* keys = rider_profile_keys(&count);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        char buf[256];
        if (format_setting(&keys[i], buf, sizeof buf)) out.push_back(std::string(keys[i].key) + "=" + buf);
    }
    return out;
}

TEST_F(ConsoleTest, WritesetupThenReadsetupGivesTheSetupBack) {
    ASSERT_TRUE(apply_setting("leveling", "3.5"));
    ASSERT_TRUE(apply_setting("fork_compression_adjustment", "17"));
    ASSERT_TRUE(apply_setting("sticky_dab", "Yes"));
    ASSERT_TRUE(apply_setting("name", "Dusty"));
    std::vector<std::string> saved = profile_values();
    EXPECT_EQ(enter("/writesetup sand"), "Setup written");
    std::string text = read_whole(home + "setups/sand");
    EXPECT_NE(text.find("leveling=3.5"), std::string::npos) << text;
    EXPECT_EQ(text.find("draw_fps"), std::string::npos);   // the profile block alone
    rider_profile_init();
    EXPECT_NE(profile_values(), saved);
    EXPECT_EQ(enter("/readsetup sand"), "Setup updated");
    EXPECT_EQ(profile_values(), saved);

    // A setup file that lies: values past their range are clamped, lines
    // that are not profile keys or hold no number change nothing.
    FILE* f = fopen((home + "setups/odd").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("leveling=nan\nfork_compression_adjustment=1e30\nfov=20\nmessage_lines=1\nname", f);
    fclose(f);
    int fov = (int)settings.fov.value;
    EXPECT_EQ(enter("/readsetup odd"), "Setup updated");
    EXPECT_DOUBLE_EQ(rider_profile.leveling.value, 3.5);
    EXPECT_DOUBLE_EQ(rider_profile.fork_compression_adjustment.value,
                     rider_profile.fork_compression_adjustment.maximum);
    EXPECT_EQ((int)settings.fov.value, fov);
    EXPECT_STREQ(rider_profile.name.value, "Dusty");
}

TEST_F(ConsoleTest, LogSwitchesTyreContactLabels) {
    struct Case {
        const char* line;
        const char* message;
        bool on;
        float spacing;
    } cases[] = {
        {"/log e", "Logging 0x10, spacing 10.000000", true, 10},
        {"/log ae 2.5", "Logging 0x11, spacing 2.500000", true, 2.5f},
        {"/log x 4", "Logging 0x800000, spacing 4.000000", false, 4},
        {"/log", "Logging 0x0, spacing 10.000000", false, 10},
        {"/log e nan", "Logging 0x10, spacing 10.000000", true, 10},
        {"/log e -3", "Logging 0x10, spacing 10.000000", true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(enter(c.line), c.message);
        EXPECT_EQ(tyre_logging_on(), c.on);
        EXPECT_FLOAT_EQ(tyre_logging_spacing(), c.spacing);
    }
    // "clearlog" is its own word, not "log" with an argument.
    tyre_labels.count = 0;
    TyreLabel* l = qz_array_push(&tyre_labels);
    memset(l, 0, sizeof *l);
    EXPECT_EQ(enter("/clearlog"), "");
    EXPECT_EQ(tyre_labels.count, 0);
    EXPECT_TRUE(tyre_logging_on());
    set_tyre_logging(false, 10);
}

TEST_F(ConsoleTest, ChatIsRateLimitedAndNeedsAServer) {
    EXPECT_EQ(enter("hello"), "Not connected to server");
    EXPECT_EQ(console_text(), std::string(""));   // handled offline too
    game_clock += 1.5;
    EXPECT_EQ(enter("again"), "No one likes a spammer");
    EXPECT_EQ(console_text(), std::string("again"));   // stays in the field
    game_clock += 0.6;
    console_key(keys.enter, &keys);
    EXPECT_EQ(console_text(), std::string(""));
}

TEST_F(ConsoleTest, EditingAndHistory) {
    type("abcd");
    console_key(keys.left, &keys);
    console_key(keys.left, &keys);
    console_key(8, &keys);     // deletes "b"
    console_key(127, &keys);   // deletes "c"
    type("X");
    EXPECT_EQ(console_text(), std::string("aXd"));
    // The field holds at most 119 characters.
    console_reset();
    type(std::string(200, 'z'));
    EXPECT_EQ(std::string(console_text()).size(), (size_t)CONSOLE_LINE_MAX);

    console_reset();
    enter("/togglefps");
    enter("/toggletime");
    type("draft");
    console_key(keys.up, &keys);
    EXPECT_EQ(console_text(), std::string("/toggletime"));
    console_key(keys.up, &keys);
    EXPECT_EQ(console_text(), std::string("/togglefps"));
    console_key(keys.up, &keys);   // no older line
    EXPECT_EQ(console_text(), std::string("/togglefps"));
    console_key(keys.down, &keys);
    console_key(keys.down, &keys);
    EXPECT_EQ(console_text(), std::string("draft"));   // the line being edited comes back
    // A hundred slots at most, the newest first.
    console_reset();
    for (int i = 0; i < 150; i++) enter("/toggletime");
    EXPECT_EQ(console.used, CONSOLE_HISTORY);
    // Scrolling the messages stays within 0..950.
    for (int i = 0; i < 1000; i++) console_key(keys.page_up, &keys);
    EXPECT_EQ(console.scroll, CONSOLE_SCROLL_MAX);
    console_key(keys.page_down, &keys);
    EXPECT_EQ(console.scroll, CONSOLE_SCROLL_MAX - 1);
}

}  // namespace
