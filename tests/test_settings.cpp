// The settings file: reading with clamps and tolerance, bindings in both
// directions, the profile block, the full round trip and a failing write.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "read_whole.h"
#include "core/alloc.h"
#include "app/launch.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "track/terrain.h"
#include "files/datafile.h"
#include "home_fixture.h"

namespace {

// Each test gets its own home folder and starts from launch defaults, game-settings defaults and
// no profile keys, so values read or set by one test never carry into the next.
class SettingsFile : public FreshHome {
protected:
    void SetUp() override {
        make_home("settings");
        launch_defaults();
        settings_defaults();
        // A null table with count zero unplugs any profile block, so only the built-in keys are
        // known until a test registers its own.
        register_profile_settings(nullptr, 0);
    }
    void TearDown() override { remove_home(); }
};

// With no settings file, read_settings returns false and leaves every default in place, here fov
// 110 and the default track.
TEST_F(SettingsFile, MissingFileChangesNothing) {
    EXPECT_FALSE(read_settings());
    EXPECT_EQ(settings.fov.value, 110);
    EXPECT_STREQ(settings.track.value, "rabbithill");
}

// Each row is one settings-file line and a check on the globals it should set: out-of-range
// numbers clamp (fov 500 becomes 170 and 5 becomes 10, map_scale 0 becomes 0.125), text that is
// not a number keeps the default, key names and choice texts match case for case, a trailing
// carriage return is dropped, the later of two lines wins, and only the first '=' splits key from
// value.
TEST_F(SettingsFile, ReadingValues) {
    struct Case {
        const char* line;
        // A captureless lambda converts to this plain function pointer, which is why every check
        // reads only globals.
        bool (*check)();
    } cases[] = {
        {"fov=500", [] { return settings.fov.value == 170; }},
        {"fov=5", [] { return settings.fov.value == 10; }},
        {"fov=wide", [] { return settings.fov.value == 110; }},
        {"fov=nan", [] { return settings.fov.value == 110; }},
        {"fov=95.5\r", [] { return settings.fov.value == 95.5; }},
        {"map_scale=0", [] { return settings.map_scale == 0.125f; }},
        {"map_scale=100", [] { return settings.map_scale == 8.0f; }},
        {"render_texture=Shaders/Direct", [] { return settings.render_texture.index == 4; }},
        {"render_texture=shaders/direct", [] { return settings.render_texture.index == 0; }},
        {"use_fbo=Yes", [] { return settings.render_texture.index == 2; }},
        {"use_fbo=No", [] { return settings.render_texture.index == 1; }},
        {"slot05=Robot (2 stroke)", [] { return settings.slots[5].index == SLOT_CODE_ROBOT_125; }},
        {"slot39=Martian", [] { return settings.slots[39].index == SLOT_CODE_EMPTY; }},
        {"xres=1280", [] { return render_settings.xres == 1280; }},
        {"xres=big", [] { return render_settings.xres == 640; }},
        {"message_lines=9", [] { return settings.message_lines == 9; }},
        {"track=flatland", [] { return !strcmp(settings.track.value, "flatland"); }},
        {"Fov=20", [] { return settings.fov.value == 110; }},
        {"fov", [] { return settings.fov.value == 110; }},
        {"fov=20\nfov=30", [] { return settings.fov.value == 30; }},
        {"laps=-1", [] { return settings.laps.value == 0; }},
        {"video_mode=Windowed", [] { return settings.video_mode.index == 1; }},
        {"server_name=host.example=2", [] { return !strcmp(settings.server_name.value, "host.example=2"); }},
        {"server_name_hist03=old.example", [] { return !strcmp(settings.server_history[3].value, "old.example"); }},
        {"throttle_key=(k)right ctrl", [] { return !strcmp(settings.bindings[BIND_THROTTLE].key_name, "right ctrl"); }},
    };
    // use_fbo is read into render_texture (Yes gives index 2, No index 1), but WriteOrderAndShapes
    // shows it is never written back; a slot line takes its index from the choice text, and an
    // unknown text gives SLOT_CODE_EMPTY.
    for (const auto& c : cases) {
        // Both default sets are restored before each row, so a value left by an earlier row can
        // never satisfy a later check.
        settings_defaults();
        launch_defaults();
        config(std::string(c.line) + "\n");
        // read_settings reports true whenever the file exists, even when its one line was
        // rejected, as with "fov=wide" or "Fov=20".
        EXPECT_TRUE(read_settings());
        EXPECT_TRUE(c.check()) << c.line;
    }
    // A 130-character history entry is ignored; 126 characters are kept.
    settings_defaults();
    // Unlike the profile name, which ProfileKeysPlugIn shows cut to 63 characters, a history value
    // over the limit is dropped whole, so entry 0 keeps its empty default.
    config("server_name_hist00=" + std::string(130, 'h') + "\nserver_name_hist01=" + std::string(126, 'k') + "\n");
    read_settings();
    EXPECT_STREQ(settings.server_history[0].value, "");
    EXPECT_EQ(strlen(settings.server_history[1].value), 126u);
}

// parse_binding reads "(k)name" or a bare name as a key and "(low,high)name" as an axis with that
// range; anything else, such as the unclosed "(1,2", becomes a key name. Leading spaces are
// skipped, and empty text or a bare "(k)" leaves both names null. format_binding writes keys with
// "(k)", axis ranges with six decimals, and an unbound binding as an empty string.
TEST(SettingsBinding, ParseAndFormat) {
    struct Case {
        const char* text;
        const char* key;
        const char* axis;
        float low, high;
        const char* written;
    } cases[] = {
        {"(k)right ctrl", "right ctrl", nullptr, 0, 1, "(k)right ctrl"},
        {"x", "x", nullptr, 0, 1, "(k)x"},
        {"   (k)x", "x", nullptr, 0, 1, "(k)x"},
        {"(-1,1)joystick-a-y", nullptr, "joystick-a-y", -1, 1, "(-1.000000,1.000000)joystick-a-y"},
        {"(0.9375,0.0625)Pad.axis[2]", nullptr, "Pad.axis[2]", 0.9375f, 0.0625f, "(0.937500,0.062500)Pad.axis[2]"},
        {"(1,2", "(1,2", nullptr, 0, 1, "(k)(1,2"},
        {"", nullptr, nullptr, 0, 1, ""},
        {"(k)", nullptr, nullptr, 0, 1, ""},
    };
    for (const auto& c : cases) {
        Binding b;
        // Every field starts stale, so each row proves parse_binding sets the key, axis and range
        // rather than keeping old ones; a key binding gets the range 0 to 1.
        b.label = "Test";
        b.key_name = "stale";
        b.axis_name = "stale";
        b.low = 7;
        b.high = 9;
        parse_binding(&b, c.text);
        if (c.key) EXPECT_STREQ(b.key_name, c.key) << c.text;
        else EXPECT_EQ(b.key_name, nullptr) << c.text;
        if (c.axis) EXPECT_STREQ(b.axis_name, c.axis) << c.text;
        else EXPECT_EQ(b.axis_name, nullptr) << c.text;
        EXPECT_EQ(b.low, c.low) << c.text;
        EXPECT_EQ(b.high, c.high) << c.text;
        char buf[256];
        format_binding(&b, buf, sizeof buf);
        EXPECT_STREQ(buf, c.written) << c.text;
        // What is written reads back as the same binding.
        Binding back;
        parse_binding(&back, buf);
        // EXPECT_EQ on two char pointers compares the pointers, not the text, so this passes only
        // when parsing the same name again yields the very same pointer, or both are null.
        EXPECT_EQ(back.key_name, b.key_name) << c.text;
        EXPECT_EQ(back.axis_name, b.axis_name) << c.text;
        EXPECT_EQ(back.low, b.low);
        EXPECT_EQ(back.high, b.high);
    }
}

// add_server_name sets server_name and puts the name first in the history. After twenty names,
// host19 is first and host4, the sixteenth newest, is at index 15, so older names have dropped off
// the end.
TEST(SettingsServerNames, HistoryIsNewestFirstWithoutRepeats) {
    settings_defaults();
    for (int i = 0; i < 20; i++) {
        char name[32];
        snprintf(name, sizeof name, "host%d", i);
        add_server_name(name);
    }
    EXPECT_STREQ(settings.server_name.value, "host19");
    EXPECT_STREQ(settings.server_history[0].value, "host19");
    EXPECT_STREQ(settings.server_history[15].value, "host4");
    // host10 sat at index 9, so moving it to the front shifts only indexes 0 to 8 down by one:
    // index 15 still holds host4, and no second host10 remains.
    add_server_name("host10");
    EXPECT_STREQ(settings.server_history[0].value, "host10");
    EXPECT_STREQ(settings.server_history[1].value, "host19");
    EXPECT_STREQ(settings.server_history[15].value, "host4");  // nothing fell off
    for (int i = 1; i < SERVER_HISTORY; i++) EXPECT_STRNE(settings.server_history[i].value, "host10");
}

// The profile block as the bike setup module will register it.
NumberSetting stability = {"Stability", 100, 1, 0, 100};
// A profile text row with no value until the test interns one; 63 is the length a longer read
// value is cut to, as ProfileKeysPlugIn checks.
TextSetting rider_name = {nullptr, 63, false};
// Counts runs of the stability row's hook, which reading calls after that row takes a value.
int presets_applied;
// The "stability" and "spy" rows point at the same record, so whichever line comes later in the
// file sets it; only the stability row has a hook.
const SettingKey profile[] = {
    {"name", SETTING_TEXT, &rider_name, 0, 0, nullptr, nullptr},
    {"stability", SETTING_NUMBER, &stability, 0, 0, nullptr, [] { presets_applied++; }},
    // A profile key of the same name as an own key is offered to the profile first.
    {"spy", SETTING_NUMBER, &stability, 0, 0, nullptr, nullptr},
};

TEST_F(SettingsFile, ProfileKeysPlugIn) {
    rider_name.value = intern_text("Joe Motocross");
    stability.value = 100;
    presets_applied = 0;
    register_profile_settings(profile, 3);
    // Trace: the 70-character name is cut to 63. stability=250 sets the record and runs the hook
    // once. spy=40 then lands on the same record, leaving it at 40 and settings.spy at 0.
    config("name=" + std::string(70, 'n') + "\nstability=250\nspy=40\n");
    read_settings();
    EXPECT_EQ(strlen(rider_name.value), 63u);
    EXPECT_EQ(stability.value, 40);  // "spy" went to the profile row, after stability
    EXPECT_EQ(presets_applied, 1);
    EXPECT_EQ(settings.spy, 0);
    ASSERT_TRUE(write_settings());
    // The profile block is written between time_trial_abort and video_mode, with profile number
    // rows given six decimals.
    std::string text = read_whole(home + "config");
    size_t tta = text.find("time_trial_abort=Yes\n");
    size_t name = text.find("name=" + std::string(63, 'n') + "\n");
    size_t vm = text.find("video_mode=");
    ASSERT_NE(tta, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(tta, name);
    EXPECT_LT(name, vm);
    EXPECT_NE(text.find("stability=40.000000\n"), std::string::npos);
    // The table lives at file scope, so it is unplugged here as well as by the next SetUp; tests
    // without this fixture then start clean.
    register_profile_settings(nullptr, 0);
}

// The expected lines must appear in this order. Numbers carry six decimals, integer fields none,
// choices their text, and an unbound key an empty value.
TEST_F(SettingsFile, WriteOrderAndShapes) {
    // A null key name with no axis is unbound, so it is written as "step_key=" with nothing after
    // it.
    settings.bindings[BIND_STEP].key_name = nullptr;  // unbound: an empty value
    parse_binding(&settings.bindings[BIND_LEFT], "(-1,1)joystick-a-x");
    ASSERT_TRUE(write_settings());
    std::string text = read_whole(home + "config");
    const char* order[] = {"xres=640\n", "yres=480\n", "draw_fps=0\n", "draw_ping=1\n", "spy=0\n",
                           "track=rabbithill\n", "record=No\n", "skill=Novice\n", "minutes=0.000000\n",
                           "laps=5.000000\n", "slot00=Empty\n", "slot17=Robot\n", "slot19=Human\n",
                           "slot39=Empty\n", "ghost_fade_distance=10.000000\n", "time_trial_abort=Yes\n",
                           "video_mode=Default Fullscreen\n", "server_name=", "server_name_hist00=\n",
                           "server_name_hist15=\n", "ground_detail=70.000000\n", "ground_texture_dim=64x64\n",
                           "render_texture=Software\n", "use_shader=Yes\n", "roost_density=1000.000000\n",
                           "fov=110.000000\n", "playback_mode=Playback Only\n",
                           "billboard_optimize_lookahead=8\n", "message_lines=5\n", "demo_backups=0\n",
                           "map_scale=1.000000\n", "throttle_key=(k)x\n",
                           "left_key=(-1.000000,1.000000)joystick-a-x\n", "dab_key=(k)right ctrl\n",
                           "pause_key=(k)pause\n", "step_key=\n", "rewind_key=(k)\\\n",
                           "screenshot_key=(k)s\n"};
    size_t at = 0;
    for (const char* line : order) {
        // Searching from the start of the previous match forces each line to come at or after the
        // one before. A missing line is reported but does not move the search point, so later
        // lines are still checked.
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
    // use_fbo and ground_texture_distance are accepted when read but never written.
    EXPECT_EQ(text.find("use_fbo"), std::string::npos);
    EXPECT_EQ(text.find("ground_texture_distance"), std::string::npos);
}

// Every setting is moved off its default and snapshotted through settings_table and
// format_setting. The settings are then written, reset, read and snapshotted again; equal
// snapshots mean each formatted row survived the trip.
TEST_F(SettingsFile, RoundTripKeepsEverySetting) {
    GameSettings& s = settings;
    render_settings.xres = 1111;
    render_settings.yres = 777;
    s.draw_fps = 1;
    s.spy = 1;
    s.track.value = intern_text("flatland");
    s.record.index = 1;
    s.skill.index = 2;
    s.minutes.value = 12;
    s.laps.value = 7;
    // Slot indices cycle from 0 to 4 across all GATE_SLOTS, so neighbouring slots differ.
    for (int i = 0; i < GATE_SLOTS; i++) s.slots[i].index = i % 5;
    s.ghost_fade_distance.value = 33;
    s.time_trial_abort.index = 0;
    s.video_mode.index = 1;
    add_server_name("a.example");
    add_server_name("b.example:19801");
    // Preset 3 sets the graphics rows together, so current_graphics_preset names 3 after the read
    // only if every one of them came back unchanged.
    apply_graphics_preset(3);
    s.reshade_delay.value = 4;
    s.hide_rider.index = 1;
    s.rigid_camera.index = 1;
    s.fov.value = 95;
    s.first_person_height.value = 0.03125 * 5;
    s.first_person_angle.value = 12;
    s.first_person_gimbal.value = 50;
    s.third_person_height.value = 8;
    s.third_person_distance.value = 20;
    s.volume.value = 3;
    s.comp_volume.value = 2;
    s.playback_mode.index = 1;
    s.billboard_optimize_lookahead = 3;
    s.message_lines = 12;
    s.demo_backups = 4;
    s.map_scale = 2.5f;
    parse_binding(&s.bindings[BIND_CLUTCH], "(0.25,-0.75)Mouse.axis[1]");
    parse_binding(&s.bindings[BIND_NEXT], "(k)keypad enter");
    auto snapshot = [] {
        std::string all;
        int count;
        const SettingKey* rows = settings_table(&count);
        char value[4096];
        for (int i = 0; i < count; i++) {
            // Rows that format_setting declines are left out of the snapshot and so are not
            // compared.
            if (!format_setting(&rows[i], value, sizeof value)) continue;
            all += rows[i].key;
            all += "=";
            all += value;
            all += "\n";
        }
        return all;
    };
    std::string before = snapshot();
    ASSERT_TRUE(write_settings());

    settings_defaults();
    launch_defaults();
    // Checks that resetting really changed something; otherwise equal snapshots below would prove
    // nothing.
    ASSERT_NE(snapshot(), before);
    ASSERT_TRUE(read_settings());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(current_graphics_preset(), 3);
    EXPECT_EQ(render_settings.xres, 1111);
    // 0.25 and -0.75 are exact both in binary and in six decimals, so the text round trip gives
    // back the same floats.
    EXPECT_EQ(settings.bindings[BIND_CLUTCH].low, 0.25f);
    EXPECT_EQ(settings.bindings[BIND_CLUTCH].high, -0.75f);
    // a.example was added before b.example, so it sits second.
    EXPECT_STREQ(settings.server_history[1].value, "a.example");
}

// What the writer saves comes back as it was, and as nothing else: a
// binding longer than a line of the old reader had its tail read as a line
// of its own, so a crafted axis or server name set other keys; a binding the
// player cleared came back bound to its default.
TEST_F(SettingsFile, SettingsComeBackAsSaved) {
    std::string long_axis = std::string(1100, 'a') + "\nfov=42";  // a line break cannot be saved
    // "throttle_key=(0.000000,1.000000)" and 991 letters fill the 1023
    // characters the old reader took as one line: "fov=42" began the next.
    std::string crafted = std::string(991, 'j') + "fov=42";
    // huge alone is SETTINGS_LINE_MAX characters, so its key, prefix and value can never fit on
    // one line.
    std::string huge(SETTINGS_LINE_MAX, 'k');
    parse_binding(&settings.bindings[BIND_THROTTLE], ("(0,1)" + crafted).c_str());
    parse_binding(&settings.bindings[BIND_CLUTCH], ("(k)" + std::string(3000, 'c') + "track=").c_str());
    parse_binding(&settings.bindings[BIND_LEFT], ("(0,1)" + long_axis).c_str());
    parse_binding(&settings.bindings[BIND_RIGHT], ("(k)" + huge).c_str());
    // clear_binding leaves both names null; the checks below show the binding returns unbound, not
    // bound to its default.
    clear_binding(&settings.bindings[BIND_REAR_BRAKE]);
    settings.fov.value = 95;
    ASSERT_TRUE(write_settings());

    settings_defaults();
    ASSERT_TRUE(read_settings());
    // fov 95 shows that no "fov=42" tail from the throttle or left bindings was read as a key of
    // its own. The default track shows that the "track=" inside the clutch key name started
    // nothing.
    EXPECT_EQ(settings.fov.value, 95);
    EXPECT_STREQ(settings.track.value, "rabbithill");
    // EXPECT_EQ between a char pointer and a std::string compares the text.
    EXPECT_EQ(settings.bindings[BIND_THROTTLE].axis_name, std::string(crafted));
    EXPECT_EQ(settings.bindings[BIND_CLUTCH].key_name, std::string(3000, 'c') + "track=");
    EXPECT_EQ(settings.bindings[BIND_REAR_BRAKE].key_name, nullptr);
    EXPECT_EQ(settings.bindings[BIND_REAR_BRAKE].axis_name, nullptr);
    // Values that cannot be written as one line are left out: their defaults
    // come back instead of other settings.
    EXPECT_STREQ(settings.bindings[BIND_LEFT].key_name, "left");
    EXPECT_STREQ(settings.bindings[BIND_RIGHT].key_name, "right");
    // An over-long line in the file is skipped whole, and so is a value with
    // a carriage return inside (it could not be written back).
    config("fov=20\nserver_name=" + huge + "fov=42\nlaps=9\ntrack=flat\rland\r\n");
    settings_defaults();
    ASSERT_TRUE(read_settings());
    // Trace: the over-long server_name line, with its "fov=42" tail, is skipped whole, so fov
    // keeps the 20 from the first line. laps=9 after it still reads. The track value with a
    // carriage return inside is refused, while a trailing one, as in "fov=95.5\r", is only
    // dropped.
    EXPECT_EQ(settings.fov.value, 20);
    EXPECT_EQ(settings.laps.value, 9);
    EXPECT_STREQ(settings.track.value, "rabbithill");
}

// A track name from the settings file that climbs out of the data folders
// opens nothing there, so no track loads from outside the search path.
TEST_F(SettingsFile, TrackOutsideTheDataFoldersDoesNotLoad) {
    std::string outside = root + "/outside";
    // These three files are ones load_terrain accepts, so the plain-path load below succeeds and
    // the '@' load fails only because of where it looks.
    make_folders((outside + "/").c_str());
    FILE* f = fopen((outside + "/terrain.hf").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("0 1.0 0.0 1.0\n:", f);
    fclose(f);
    f = fopen((outside + "/texturelist").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("a.png\n", f);
    fclose(f);
    f = fopen((outside + "/tilemap").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("\1", f);
    fclose(f);
    config("track=../../outside\n");
    ASSERT_TRUE(read_settings());
    std::string name = std::string("@") + settings.track.value;
    // When nothing opens, load_terrain returns 0 and leaves heightfield null.
    EXPECT_EQ(load_terrain(name.c_str()), 0) << name;
    EXPECT_EQ(heightfield, nullptr);
    // The same folder as a plain path (the player's own choice) does load.
    EXPECT_EQ(load_terrain(outside.c_str()), 1);
    free_terrain();
}

// write_settings writes config.new first. When that write fails, it returns false, the old config
// keeps its text, and config.new is removed.
TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
    config("fov=42\n");
    // The new file cannot take any data: it is a link to a full device.
    ASSERT_EQ(symlink("/dev/full", (home + "config.new").c_str()), 0);
    settings.fov.value = 150;
    EXPECT_FALSE(write_settings());
    EXPECT_EQ(read_whole(home + "config"), "fov=42\n");
    // The failed new file is gone, and the next write goes through.
    struct stat st;
    // lstat looks at the link itself, whereas stat would follow it to /dev/full and succeed, so a
    // failing lstat proves the link was removed.
    EXPECT_NE(lstat((home + "config.new").c_str(), &st), 0);
    // With the link gone, config.new is an ordinary new file and the write goes through with fov
    // 150.
    EXPECT_TRUE(write_settings());
    EXPECT_NE(read_whole(home + "config").find("fov=150.000000\n"), std::string::npos);
}

// The frame-time log is written to the same home folder.
TEST_F(SettingsFile, FrameTimesAreSavedAndTheLogEmptied) {
    const float times[] = {0.0078125f, 0.5f, 0.016667f};
    // Releases any log left from before, so the buffer set below is the only one.
    free_frame_times();
    tic_clock.frame_times = (float*)qz_malloc(sizeof times);
    memcpy(tic_clock.frame_times, times, sizeof times);
    tic_clock.frame_time_count = 3;
    ASSERT_TRUE(save_frame_times());
    // Each value is written on its own line with six decimals; 0.0078125 is exact in binary, and
    // its tie rounds to 0.007812.
    EXPECT_EQ(read_whole(home + "frametimes.txt"), "0.007812\n0.500000\n0.016667\n");
    // Saving empties the log as well as writing it.
    EXPECT_EQ(tic_clock.frame_time_count, 0);
    free_frame_times();
}

// current_graphics_preset returns the preset whose values all match the current graphics rows. The
// defaults are preset 0, and moving roost_density to 990 matches none, which gives -1, named
// "Custom".
TEST(SettingsPresets, NamesTheMatchingPreset) {
    settings_defaults();
    EXPECT_EQ(current_graphics_preset(), 0);
    apply_graphics_preset(2);
    EXPECT_EQ(current_graphics_preset(), 2);
    EXPECT_STREQ(graphics_preset_name(2), "Normal");
    settings.roost_density.value = 990;
    EXPECT_EQ(current_graphics_preset(), -1);
    EXPECT_STREQ(graphics_preset_name(-1), "Custom");
}

}  // namespace
