// The platform layer's window-free parts: options, aliases, key names, device
// ids, display-mode choice, the event queue, the log and the folders.
#include <SDL.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "read_whole.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/modes.h"
#include "platform/options.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace {

// Makes a fresh folder under KORVAX_TEST_TMP, or under /tmp when that is unset or empty. The root
// is created first in case it is missing, and mkdtemp fills in the XXXXXX of the copy held in buf.
// An empty string reports failure.
std::string make_temp_dir() {
    const char* base = getenv("KORVAX_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    std::string templ = root + "/kaplXXXXXX";
    char buf[PATH_MAX];
    snprintf(buf, sizeof buf, "%s", templ.c_str());
    return mkdtemp(buf) ? buf : "";
}

// Sends the log to a fresh file for the length of a test.
struct LogCapture : ::testing::Test {
    // dir is the per-test folder, and path is the log file inside it that KAPL_LOGFILE names.
    std::string dir, path;
    // The environment is set before the restart so that the restarted log opens path.
    // KAPL_LOGFILE_FLAGS is cleared so no value left by another test applies.
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        path = dir + "/log.txt";
        unsetenv("KAPL_LOGFILE_FLAGS");
        setenv("KAPL_LOGFILE", path.c_str(), 1);
        kapl_log_restart();
    }
    // Undoes every process-wide setting the tests touch (log target, options text and aliases) so
    // that tests do not affect each other in any order.
    void TearDown() override {
        unsetenv("KAPL_LOGFILE");
        unsetenv("KAPL_LOGFILE_FLAGS");
        kapl_log_restart();
        kapl_set_options_text(nullptr);
        kapl_clear_aliases();
    }
    // Reads the whole log file as it stands on disk at the moment of the call.
    std::string log() { return read_whole(path); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Options

using PlatformOptions = LogCapture;

// Options are [name:value] groups, possibly among other text. yes/on and no/off are the flag
// values, and anything else logs a complaint and gives the fallback. An unclosed bracket counts as
// unrecognized, and a longer name that only starts with the option's name does not match.
TEST_F(PlatformOptions, FlagValues) {
    struct Case {
        const char* text;
        bool fallback;
        bool expect;
        bool complains;
    } cases[] = {
        {"[threaded:yes]", false, true, false},
        {"[threaded:on]", false, true, false},
        {"[threaded:no]", true, false, false},
        {"[threaded:off]", true, false, false},
        {"[threaded:maybe]", false, false, true},
        {"[threaded:maybe]", true, true, true},
        {"[threaded:yess]", false, false, true},
        {"[threaded:on", false, false, true},      // no closing bracket
        {"", true, true, false},                   // absent: the default, quietly
        {"[threaded-x:on]", false, false, false},  // another option's name
        {"junk [fullscreen:on] more [threaded:on] end", false, true, false},
    };
    for (const Case& c : cases) {
        // The file is removed after the restart so that a complaint found afterwards can only come
        // from this case's lookup.
        kapl_set_options_text(c.text);
        kapl_log_restart();
        unlink(path.c_str());
        EXPECT_EQ(kapl_option_flag("threaded", c.fallback), c.expect) << c.text;
        bool complained = log().find("unrecognized setting for threaded\n") != std::string::npos;
        EXPECT_EQ(complained, c.complains) << c.text;
    }
}

// Integer values may have leading spaces and a sign. A non-number or an empty value complains and
// gives the fallback 22050, while an absent option gives the fallback quietly.
TEST_F(PlatformOptions, IntValues) {
    struct Case {
        const char* text;
        int expect;
        bool complains;
    } cases[] = {
        {"[sound-rate:44100]", 44100, false},
        {"[sound-rate: 11025]", 11025, false},
        {"[sound-rate:-5]", -5, false},
        {"[sound-rate:fast]", 22050, true},
        {"[sound-rate:]", 22050, true},
        {"[glmajor:4]", 22050, false},
    };
    for (const Case& c : cases) {
        kapl_set_options_text(c.text);
        kapl_log_restart();
        unlink(path.c_str());
        EXPECT_EQ(kapl_option_int("sound-rate", 22050), c.expect) << c.text;
        bool complained = log().find("unrecognized setting for sound-rate\n") != std::string::npos;
        EXPECT_EQ(complained, c.complains) << c.text;
    }
}

// kapl_set_options_text(nullptr) makes the next lookup read KAPL_OPTIONS, and later changes to the
// variable are ignored until the next reset.
TEST_F(PlatformOptions, ReadsEnvironmentOnce) {
    setenv("KAPL_OPTIONS", "[sound-channels:8]", 1);
    kapl_set_options_text(nullptr);
    EXPECT_EQ(kapl_option_int("sound-channels", 16), 8);
    setenv("KAPL_OPTIONS", "[sound-channels:4]", 1);
    EXPECT_EQ(kapl_option_int("sound-channels", 16), 8);
    unsetenv("KAPL_OPTIONS");
    kapl_set_options_text(nullptr);
    EXPECT_EQ(kapl_option_int("sound-channels", 16), 16);
}

// A second alias for a name is logged and ignored. Names without an alias resolve to themselves,
// and clearing restores that for every name.
TEST_F(PlatformOptions, AliasesFirstWins) {
    kapl_alias("mouse-x", "Mouse.axis[0]");
    kapl_alias("mouse-x", "Mouse.axis[1]");
    EXPECT_STREQ(kapl_resolve("mouse-x"), "Mouse.axis[0]");
    EXPECT_STREQ(kapl_resolve("mouse-y"), "mouse-y");
    EXPECT_NE(log().find("Second alias for 'mouse-x' ('Mouse.axis[1]') ignored\n"), std::string::npos);
    kapl_clear_aliases();
    EXPECT_STREQ(kapl_resolve("mouse-x"), "mouse-x");
}

// ---------------------------------------------------------------------------
// Key names

namespace {
// Resets the layout name source, the device table and the aliases after each key test, since all
// three are shared by the whole process.
struct PlatformKeys : ::testing::Test {
    void TearDown() override {
        kapl_keys_set_system_names(nullptr);
        kapl_devices_clear();
        kapl_clear_aliases();
    }
};

// Key codes are KAPL_KEY_BASE plus a scan number, and the tables below write them as K + scan.
const int K = KAPL_KEY_BASE;
}  // namespace

// Matching ignores case and treats spaces, tabs and underscores alike, but a separator cannot be
// dropped ('rightctrl' fails). A lone space or underscore names Space, and '0x' with hex digits
// gives a raw code up to 0x1FF. Trailing junk, unknown names and the empty name give -1.
TEST_F(PlatformKeys, NameToCode) {
    kapl_keys_set_system_names(nullptr);
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"Right Ctrl", K + 0x11D}, {"right ctrl", K + 0x11D}, {"RIGHT CTRL", K + 0x11D},
        {"right_ctrl", K + 0x11D}, {"Right\tCtrl", K + 0x11D}, {"rightctrl", -1},
        {"Esc", K + 0x01}, {"esc", K + 0x01}, {"0", K + 0x0B}, {"1", K + 0x02}, {"9", K + 0x0A},
        {"A", K + 0x1E}, {"z", K + 0x2C}, {"M", K + 0x32}, {"n", K + 0x31}, {"Enter", K + 0x1C}, {"keypad enter", K + 0x11C},
        {"Space", K + 0x39}, {" ", K + 0x39}, {"_", K + 0x39}, {"\\", K + 0x2B}, {"Keypad .", K + 0x53},
        {"F10", K + 0x44}, {"F11", K + 0x57}, {"Num Lock", K + 0x145}, {"Pause", K + 0x45},
        {"page down", K + 0x151},
        {"Close", KAPL_CLOSE}, {"close", KAPL_CLOSE}, {"Mouse Left", KAPL_MOUSE_LEFT},
        {"mouse_middle", KAPL_MOUSE_MIDDLE}, {"Mouse Right", KAPL_MOUSE_RIGHT},
        {"0x1d", K + 0x1D}, {"0x1FF", K + 0x1FF}, {"0x0", K}, {"0x200", -1}, {"0x1dz", -1},
        {"Left Alt", -1}, {"nonsense", -1}, {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(kapl_key_code(c.name), c.code) << '"' << c.name << '"';
}

// Keys without a fixed name print as lowercase hex after 0x. Codes outside the key range, such as
// 65 and the one just past the last key, give an empty string.
TEST_F(PlatformKeys, CodeToName) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {K + 0x11D, "Right Ctrl"}, {K + 0x39, "Space"}, {K + 0x0B, "0"}, {K + 0x2B, "\\"},
        {K + 0x100, "0x100"}, {K + 0x1FF, "0x1ff"}, {KAPL_CLOSE, "Close"}, {KAPL_MOUSE_MIDDLE, "Mouse Middle"},
        {65, ""}, {KAPL_KEY_BASE + KAPL_KEY_COUNT, ""},
    };
    char buf[64];
    for (const Case& c : cases) EXPECT_STREQ(kapl_key_name(c.code, buf, sizeof buf), c.name) << c.code;
}

// Every code in the range is checked, so the hex fallback names must read back as well as the
// fixed names.
TEST_F(PlatformKeys, EveryKeyCodeSurvivesItsName) {
    // Names written to the settings file must read back as the same key.
    char buf[64];
    for (int code = K; code < K + KAPL_KEY_COUNT; code++)
        EXPECT_EQ(kapl_key_code(kapl_key_name(code, buf, sizeof buf)), code) << buf;
}

namespace {
// Gives layout names for three scan numbers: 0x1C gets "Return", 0x20 gets "Q", 0x21 gets an empty
// name, and every other scan gets none.
const char* fake_system_name(int scan) {
    switch (scan) {
    case 0x1C: return "Return";
    case 0x20: return "Q";   // a layout that names this key differently
    case 0x21: return "";
    default: return nullptr;
    }
}
}  // namespace

// Layout names win when printing and are accepted when parsing, fixed names still parse, and an
// empty layout name falls back to the fixed one.
TEST_F(PlatformKeys, SystemNamesComeBeforeFixedNames) {
    kapl_keys_set_system_names(fake_system_name);
    char buf[64];
    EXPECT_STREQ(kapl_key_name(K + 0x1C, buf, sizeof buf), "Return");
    EXPECT_EQ(kapl_key_code("Return"), K + 0x1C);
    EXPECT_EQ(kapl_key_code("return"), K + 0x1C);
    EXPECT_EQ(kapl_key_code("Enter"), K + 0x1C);   // the fixed name still works
    EXPECT_EQ(kapl_key_code("Q"), K + 0x20);
    EXPECT_STREQ(kapl_key_name(K + 0x21, buf, sizeof buf), "F");   // empty system name: fixed name
    // K + 0x10 is skipped because its name no longer reads back as itself once "Q" belongs to K +
    // 0x20.
    for (int code = K; code < K + KAPL_KEY_COUNT; code++)
        if (code != K + 0x10) {
            EXPECT_EQ(kapl_key_code(kapl_key_name(code, buf, sizeof buf)), code) << buf;
        }
}

// Names pass through the aliases before the key tables, so an alias may point at a mouse button or
// at a key name in any case.
TEST_F(PlatformKeys, AliasesResolveFirst) {
    kapl_alias("cursor-left", "Mouse Left");
    kapl_alias("throttle", "right ctrl");
    EXPECT_EQ(kapl_key_code("cursor-left"), KAPL_MOUSE_LEFT);
    EXPECT_EQ(kapl_key_code("throttle"), K + 0x11D);
}

// kapl_pc_scan_of_sdl maps SDL scan codes onto the numbering the fixed names use. SDL orders the
// digit keys 1..9 then 0, hence (i + 1) % 10: i = 9 expects "0". Keys with no mapping, such as
// media keys, give -1.
TEST_F(PlatformKeys, SdlScanCodesMatchFixedNames) {
    kapl_keys_set_system_names(nullptr);
    char buf[64];
    for (int i = 0; i < 26; i++) {
        char letter[2] = {(char)('A' + i), 0};
        int pc = kapl_pc_scan_of_sdl(SDL_SCANCODE_A + i);
        EXPECT_STREQ(kapl_key_name(K + pc, buf, sizeof buf), letter);
    }
    for (int i = 0; i < 10; i++) {
        char digit[2] = {(char)('0' + (i + 1) % 10), 0};
        EXPECT_STREQ(kapl_key_name(K + kapl_pc_scan_of_sdl(SDL_SCANCODE_1 + i), buf, sizeof buf), digit);
    }
    struct Case {
        int sdl;
        const char* name;
    } cases[] = {
        {SDL_SCANCODE_RETURN, "Enter"}, {SDL_SCANCODE_ESCAPE, "Esc"}, {SDL_SCANCODE_RCTRL, "Right Ctrl"},
        {SDL_SCANCODE_LCTRL, "Left Ctrl"}, {SDL_SCANCODE_KP_ENTER, "Keypad Enter"}, {SDL_SCANCODE_UP, "Up"},
        {SDL_SCANCODE_PAGEDOWN, "Page Down"}, {SDL_SCANCODE_F11, "F11"}, {SDL_SCANCODE_KP_DIVIDE, "Keypad /"},
        {SDL_SCANCODE_KP_PERIOD, "Keypad ."}, {SDL_SCANCODE_NUMLOCKCLEAR, "Num Lock"},
        {SDL_SCANCODE_PAUSE, "Pause"}, {SDL_SCANCODE_GRAVE, "`"}, {SDL_SCANCODE_SPACE, "Space"},
        {SDL_SCANCODE_DELETE, "Delete"}, {SDL_SCANCODE_KP_0, "Keypad 0"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(kapl_key_name(K + kapl_pc_scan_of_sdl(c.sdl), buf, sizeof buf), c.name) << c.name;
    EXPECT_EQ(kapl_pc_scan_of_sdl(SDL_SCANCODE_AUDIOPLAY), -1);
}

// The Alt keys, F10 and keys pressed with Alt held never become key events;
// releases of other keys always do.
TEST(PlatformKeyFilter, AltAndF10BelongToTheWindowMenu) {
    struct Case {
        int scancode, mod;
        bool pressed, reaches;
    } cases[] = {
        {SDL_SCANCODE_X, KMOD_NONE, true, true},
        {SDL_SCANCODE_X, KMOD_NONE, false, true},
        {SDL_SCANCODE_X, KMOD_LSHIFT | KMOD_RCTRL, true, true},
        {SDL_SCANCODE_X, KMOD_LALT, true, false},
        {SDL_SCANCODE_X, KMOD_RALT, true, false},
        {SDL_SCANCODE_X, KMOD_LALT, false, true},
        {SDL_SCANCODE_F9, KMOD_NONE, true, true},
        {SDL_SCANCODE_F10, KMOD_NONE, true, false},
        {SDL_SCANCODE_F10, KMOD_NONE, false, false},
        {SDL_SCANCODE_LALT, KMOD_NONE, true, false},
        {SDL_SCANCODE_RALT, KMOD_RALT, false, false},
        {SDL_SCANCODE_RCTRL, KMOD_RCTRL, true, true},
    };
    // The Alt modifier filters only presses, while F10 and the Alt keys are held back both ways.
    // Other modifiers such as Shift and Ctrl never stop a key.
    for (const Case& c : cases) {
        EXPECT_EQ(kapl_key_reaches_game(c.scancode, c.mod, c.pressed), c.reaches)
            << SDL_GetScancodeName((SDL_Scancode)c.scancode) << " mod " << c.mod << " pressed " << c.pressed;
    }
}

// The 600 bytes of 0xff make both sums overflow, checking that each wraps separately. The empty
// name gives 0.
TEST_F(PlatformKeys, DeviceIdsFollowTheNameSum) {
    std::string wide(600, '\xff');   // both sums wrap
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"Mouse", 0x63270000},   // even M+u+e = 295, odd o+s = 226
        {"azazaz", 0x6F230000},  // odd sum wraps at 8 bits: 366 -> 110
        {wide.c_str(), 0x7ED40000},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(kapl_device_id_of_name(c.name), c.id) << strlen(c.name);
}

// kapl_device_add starts at the name's id and steps by KAPL_DEVICE_UNIT past ids already taken, so
// equal sums or a repeated name still get distinct ids, and 0 is skipped.
TEST_F(PlatformKeys, DeviceIdsNeverCollide) {
    int a = kapl_device_add("abcd", 2, 4);
    int b = kapl_device_add("cbad", 2, 4);   // the same sums
    int empty = kapl_device_add("", 0, 1);
    EXPECT_EQ(a, 0x46C40000);
    EXPECT_EQ(b, a + KAPL_DEVICE_UNIT);
    EXPECT_EQ(empty, KAPL_DEVICE_UNIT);       // never 0: that would be typed characters
    // At the top the bump wraps within 31 bits and still skips taken ids.
    int t1 = kapl_device_add("\xff\x7f", 0, 1);
    int t2 = kapl_device_add("\xff\x7f", 0, 1);
    EXPECT_EQ(t1, 0x7FFF0000);
    // t1 holds the top id, so t2 wraps to 0 (skipped), then reaches KAPL_DEVICE_UNIT (the empty
    // name's) and settles on twice the unit.
    EXPECT_EQ(t2, 2 * KAPL_DEVICE_UNIT);   // past 0 and the empty name's id
    EXPECT_EQ(kapl_device_find("cbad"), b);
    EXPECT_STREQ(kapl_device_name(a), "abcd");
    // Lookup by name is exact: a name with the same sums finds nothing and gives 0.
    EXPECT_EQ(kapl_device_find("dcba"), 0);
}

// A button code is the device id plus an index 0..255, written as Name.key[i] or Name button i.
// Aliases apply first, and extra text, a missing index or an unknown device gives -1.
TEST_F(PlatformKeys, DeviceButtonNames) {
    int id = kapl_device_add("Joystick1", 2, 12);
    kapl_alias("joystick-a-2", "Joystick1.key[1]");
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"Joystick1.key[3]", id + 3}, {"Joystick1 button 3", id + 3}, {"joystick-a-2", id + 1},
        {"Joystick1.key[255]", id + 255}, {"Joystick1.key[256]", -1}, {"Joystick1.key[-1]", -1},
        {"Joystick2.key[0]", -1}, {"Joystick1.key[3]x", -1}, {"Joystick1 button", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(kapl_key_code(c.name), c.code) << c.name;
    char buf[64];
    // Printing uses the "button" form, which parses back to the same code. A code in the next
    // device slot, where nothing is registered, prints empty.
    EXPECT_STREQ(kapl_key_name(id + 7, buf, sizeof buf), "Joystick1 button 7");
    EXPECT_EQ(kapl_key_code(buf), id + 7);
    EXPECT_STREQ(kapl_key_name(id + KAPL_DEVICE_UNIT + 7, buf, sizeof buf), "");
}

// ---------------------------------------------------------------------------
// Display modes

TEST(PlatformModes, FullScreenChoice) {
    // The list ends with a zero entry. Its first entry comes back when no mode covers the request
    // or a side of the request is 0.
    const KaplDisplayMode list[] = {
        {1280, 1024, 32}, {1280, 720, 32}, {1024, 768, 32}, {800, 600, 32}, {1100, 692, 32}, {0, 0, 0},
    };
    // A mode must cover the request on both sides, and among those the smallest width plus height
    // wins, with a tie keeping the earlier entry. So 801x600 skips 800x600 and gets 1024x768.
    struct Case {
        int w, h, expect_w, expect_h;
    } cases[] = {
        {1000, 700, 1024, 768},   // 1792 ties with 1100 x 692, which comes later
        {800, 600, 800, 600},
        {801, 600, 1024, 768},
        {1200, 700, 1280, 720},
        {2000, 2000, 1280, 1024}, // nothing fits: the desktop
        {0, 0, 1280, 1024},
        {0, 600, 1280, 1024},
    };
    for (const Case& c : cases) {
        KaplDisplayMode m = kapl_choose_mode(list, c.w, c.h);
        EXPECT_EQ(m.width, c.expect_w) << c.w << "x" << c.h;
        EXPECT_EQ(m.height, c.expect_h) << c.w << "x" << c.h;
    }
    KaplDisplayMode none = kapl_choose_mode(nullptr, 800, 600);
    EXPECT_EQ(none.width, 640);
    EXPECT_EQ(none.height, 480);
    // Here 1024x768 (sum 1792) beats 1280x720 (sum 2000) without any tie.
    const KaplDisplayMode two[] = {{1024, 768, 32}, {1280, 720, 32}, {0, 0, 0}};
    KaplDisplayMode m = kapl_choose_mode(two, 1000, 700);
    EXPECT_EQ(m.width, 1024);
}

// kapl_modes_begin puts the desktop mode first. An offer is refused when its width, height and
// depth are already listed at any refresh rate, or when its depth is 8 (logged as ignored). Depths
// 15, 16 and 32 are kept.
TEST_F(LogCapture, ModeListKeepsUsableDepthsOnce) {
    kapl_modes_begin(1920, 1080, 24, 60);
    EXPECT_FALSE(kapl_modes_offer(1920, 1080, 24, 60));   // the desktop again
    EXPECT_TRUE(kapl_modes_offer(1024, 768, 16, 60));
    EXPECT_FALSE(kapl_modes_offer(1024, 768, 16, 75));
    EXPECT_FALSE(kapl_modes_offer(640, 480, 8, 60));
    EXPECT_TRUE(kapl_modes_offer(640, 480, 15, 60));
    EXPECT_TRUE(kapl_modes_offer(1024, 768, 32, 60));
    const KaplDisplayMode* list = kapl_modes_list();
    ASSERT_EQ(kapl_modes_count(), 4);
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[1].depth, 16);
    EXPECT_EQ(list[2].depth, 15);
    EXPECT_EQ(list[3].depth, 32);
    // The list is closed by an all-zero entry just past the count.
    EXPECT_EQ(list[4].width, 0);
    EXPECT_EQ(list[4].depth, 0);
    std::string text = log();
    EXPECT_NE(text.find("Registry mode is 1920x1080x24@60hz\n"), std::string::npos);
    EXPECT_NE(text.find("Found mode 640x480x8@60hz (ignored)\n"), std::string::npos);
    EXPECT_NE(text.find("Found mode 1024x768x32@60hz\n"), std::string::npos);
    // After clearing, the list reads back as null until the next begin.
    kapl_modes_clear();
    EXPECT_EQ(kapl_modes_list(), nullptr);
}

// ---------------------------------------------------------------------------
// Event queue

namespace {
KaplTime at(int s, int us) {
    KaplTime t = {s, us};
    return t;
}
}  // namespace

// The queue is a ring of KAPL_EVENT_QUEUE_SIZE events. A push onto a full queue returns false and
// counts in dropped, leaving the queued events and their order untouched.
TEST(PlatformEvents, FullQueueDropsNewcomersAndKeepsOrder) {
    KaplEventQueue q;
    kapl_queue_init(&q);
    KaplEvent e;
    // Wrap the ring first so order is checked across its end.
    for (int i = 0; i < 100; i++) kapl_queue_push(&q, 1, true, at(0, 0));
    for (int i = 0; i < 100; i++) ASSERT_TRUE(kapl_queue_pop(&q, &e));
    for (int i = 0; i < KAPL_EVENT_QUEUE_SIZE; i++) EXPECT_TRUE(kapl_queue_push(&q, 1000 + i, i % 2 == 0, at(i, 0)));
    EXPECT_FALSE(kapl_queue_push(&q, 9999, true, at(999, 0)));
    EXPECT_EQ(q.dropped, 1);
    EXPECT_EQ(kapl_queue_count(&q), KAPL_EVENT_QUEUE_SIZE);
    for (int i = 0; i < KAPL_EVENT_QUEUE_SIZE; i++) {
        ASSERT_TRUE(kapl_queue_pop(&q, &e));
        EXPECT_EQ(e.code, 1000 + i);
        EXPECT_EQ(e.pressed, i % 2 == 0);
        EXPECT_EQ(e.time.seconds, i);
    }
    EXPECT_FALSE(kapl_queue_pop(&q, &e));
    kapl_queue_destroy(&q);
}

// pop_before looks only at the head and pops it when its time is at or before the limit. An
// earlier-stamped event behind a later head waits for that head, so events always leave in queue
// order.
TEST(PlatformEvents, PopBeforeWaitsForTheHeadsTime) {
    KaplEventQueue q;
    kapl_queue_init(&q);
    kapl_queue_push(&q, 1, true, at(1, 500000));
    kapl_queue_push(&q, 2, true, at(1, 200000));   // stamped earlier, queued later
    kapl_queue_push(&q, 3, false, at(2, 0));
    KaplEvent e;
    EXPECT_FALSE(kapl_queue_pop_before(&q, at(1, 499999), &e));   // head not yet due
    EXPECT_EQ(kapl_queue_count(&q), 3);
    ASSERT_TRUE(kapl_queue_pop_before(&q, at(1, 500000), &e));    // due exactly
    EXPECT_EQ(e.code, 1);
    ASSERT_TRUE(kapl_queue_pop_before(&q, at(1, 500000), &e));
    EXPECT_EQ(e.code, 2);
    EXPECT_FALSE(kapl_queue_pop_before(&q, at(1, 999999), &e));
    ASSERT_TRUE(kapl_queue_pop_before(&q, at(3, 0), &e));
    EXPECT_EQ(e.code, 3);
    EXPECT_FALSE(e.pressed);
    kapl_queue_destroy(&q);
}

// A stamp in ms is first moved back by the running adjustment. If it is still later than now, now
// is used and the adjustment grows by the excess. For example, 2500 - 200 = 2300 ms against now
// 2250 ms is 50 ahead, giving time 2.25 s and adjustment 250.
TEST(PlatformEvents, DeviceStampAdjustment) {
    // (stamp in ms, now) -> event time, running adjustment afterwards.
    struct Step {
        long long stamp_ms;
        KaplTime now;
        int expect_s, expect_us;
        int adjustment;
    } steps[] = {
        {1500, at(2, 0), 1, 500000, 0},     // in the past: kept
        {2300, at(2, 100000), 2, 100000, 200},   // 200 ms ahead: now, adjustment 200
        {2350, at(2, 200000), 2, 150000, 200},   // later stamps are shifted back
        {2500, at(2, 250000), 2, 250000, 250},   // still ahead after shifting: raised again
        {3250, at(5, 0), 3, 0, 250},
    };
    // The caller owns the adjustment, which carries over from one call to the next.
    int adjustment = 0;
    for (const Step& s : steps) {
        KaplTime t = kapl_adjust_stamp(&adjustment, s.stamp_ms, s.now);
        EXPECT_EQ(t.seconds, s.expect_s) << s.stamp_ms;
        EXPECT_EQ(t.microseconds, s.expect_us) << s.stamp_ms;
        EXPECT_EQ(adjustment, s.adjustment) << s.stamp_ms;
    }
}

// ---------------------------------------------------------------------------
// Log

using PlatformLog = LogCapture;

// kapl_log_configure takes ">" to truncate or ">>" to append, followed by a file name. The file
// starts with an "opened" line and the version line. Nothing is written after kapl_log_close.
TEST_F(PlatformLog, FileChoiceAndLines) {
    unsetenv("KAPL_LOGFILE");
    kapl_log_restart();
    std::string target = dir + "/configured.txt";
    // With KAPL_LOGFILE unset the configured file is used, and no KAPL_LOGFILE= line is written
    // into it.
    kapl_log_configure((">" + target).c_str());
    kapl_log("hello %d\n", 7);
    kapl_log("\x13secret\n");
    kapl_log_close();
    kapl_log("after close\n");
    std::string text = read_whole(target);
    EXPECT_EQ(text.find("KAPL_LOGFILE="), std::string::npos);
    EXPECT_NE(text.find("] Logfile \"" + target + "\" opened\n"), std::string::npos);
    EXPECT_NE(text.find("] KAPL 0.31\n"), std::string::npos);
    EXPECT_NE(text.find("] hello 7\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);

    // ">>" appends to what is there.
    kapl_log_restart();
    kapl_log_configure((">>" + target).c_str());
    kapl_log("second run\n");
    kapl_log_restart();
    text = read_whole(target);
    EXPECT_NE(text.find("hello 7"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);

    // ">" truncates.
    kapl_log_configure((">" + target).c_str());
    kapl_log("third run\n");
    kapl_log_restart();
    text = read_whole(target);
    EXPECT_EQ(text.find("hello 7"), std::string::npos);
    EXPECT_NE(text.find("third run"), std::string::npos);
}

// A set KAPL_LOGFILE wins: lines go to its file and the configured file is never created.
TEST_F(PlatformLog, EnvironmentWinsOverConfiguration) {
    std::string other = dir + "/other.txt";
    kapl_log_configure((">" + other).c_str());
    kapl_log("line\n");
    kapl_log_restart();
    EXPECT_NE(log().find("] line\n"), std::string::npos);
    EXPECT_EQ(log().find("KAPL_LOGFILE"), std::string::npos);
    EXPECT_EQ(access(other.c_str(), F_OK), -1);
}

// Messages logged before any file is chosen do not stop a later configure from opening one, and
// the message after it is written there.
TEST_F(PlatformLog, LateConfigurationStillOpensTheFile) {
    unsetenv("KAPL_LOGFILE");
    kapl_log_restart();
    std::string target = dir + "/late.txt";
    kapl_log("early message, no file yet\n");
    kapl_log_configure((">" + target).c_str());
    kapl_log("later\n");
    kapl_log_restart();
    std::string text = read_whole(target);
    EXPECT_NE(text.find("later\n"), std::string::npos);
    EXPECT_EQ(text.find("KAPL_LOGFILE"), std::string::npos);
}

// Text that reaches the log from outside (a peer's chat, a file's name) is
// only ever written, never taken as where the log goes.
TEST_F(PlatformLog, MessageTextNeverChoosesTheFile) {
    std::string target = dir + "/chosen.txt";
    std::string line = "KAPL_LOGFILE=>" + target + "\n";
    std::string bare = dir + "/x";   // no ">": the name as it stands
    // Checked first, so a /tmp/x that already exists does not fail the final check.
    bool tmp_x_there = access("/tmp/x", F_OK) == 0;
    struct {
        const char* name;
        bool environment;   // KAPL_LOGFILE names the test's log
        bool earlier;       // another message came first
    } cases[] = {{"first message, no file", false, false},
                 {"after other messages, no file", false, true},
                 {"with the environment's file", true, false}};
    // Each case sends the same lookalike messages, with and without ">" and a newline, in a
    // different log state. None may create a file, and an open log writes the text unchanged.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(target.c_str());
        unlink(bare.c_str());
        if (!c.environment) unsetenv("KAPL_LOGFILE");
        else setenv("KAPL_LOGFILE", path.c_str(), 1);
        kapl_log_restart();
        if (c.earlier) kapl_log("early message\n");
        // Passed through %s so the line is written as text, not read as a format.
        kapl_log("%s", line.c_str());
        kapl_log("KAPL_LOGFILE=/tmp/x");
        kapl_log("KAPL_LOGFILE=%s", bare.c_str());
        kapl_log("KAPL_LOGFILE=>%s\n", target.c_str());
        kapl_log("after\n");
        kapl_log_restart();
        EXPECT_EQ(access(target.c_str(), F_OK), -1);
        EXPECT_EQ(access(bare.c_str(), F_OK), -1);
        if (c.environment) EXPECT_NE(log().find("] " + line), std::string::npos);   // written as it came
    }
    if (!tmp_x_there) EXPECT_EQ(access("/tmp/x", F_OK), -1);
}

// A message over 10000 characters reaches the file whole on one line, and the next entry's "["
// follows right after its newline.
TEST_F(PlatformLog, LongMessageIsWrittenWhole) {
    std::string words;
    while (words.size() < 10000) words += "GL_EXT_some_extension ";
    kapl_log("GL_EXTENSIONS: %s\n", words.c_str());
    kapl_log("next\n");
    kapl_log_restart();
    EXPECT_NE(log().find("] GL_EXTENSIONS: " + words + "\n["), std::string::npos);
    EXPECT_NE(log().find("] next\n"), std::string::npos);
}

// kapl_error keeps the text for kapl_last_error and logs it after "Error: ".
TEST_F(PlatformLog, ErrorIsRemembered) {
    kapl_error("disk on fire");
    EXPECT_STREQ(kapl_last_error(), "disk on fire");
    EXPECT_NE(log().find("] Error: disk on fire\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Folders

namespace {
// Records one environment variable on construction and restores it, or unsets it, on destruction,
// so a test may change it freely.
struct SavedEnv {
    const char* name;
    std::string value;
    bool set;
    explicit SavedEnv(const char* n) : name(n) {
        const char* v = getenv(n);
        set = v != nullptr;
        if (v) value = v;
    }
    ~SavedEnv() {
        if (set)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
};
}  // namespace

// XDG_DATA_HOME is used only when it is absolute, with its trailing slashes removed. Otherwise the
// result is HOME plus .local/share, again without a doubled slash. A buffer too small for the
// result makes the call fail.
TEST(PlatformPaths, AppDataFolder) {
    SavedEnv xdg("XDG_DATA_HOME"), home("HOME");
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;
        const char* expect;
    } cases[] = {
        {"/data/share", "/home/u", "/data/share"},
        {"/data/share//", "/home/u", "/data/share"},
        {"relative/share", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u/", "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        char buf[256];
        ASSERT_TRUE(kapl_app_data_folder(buf, sizeof buf)) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_STREQ(buf, c.expect);
    }
    // "/data/share" needs 12 bytes with its terminator, more than the 8 available.
    setenv("XDG_DATA_HOME", "/data/share", 1);
    char tiny[8];
    EXPECT_FALSE(kapl_app_data_folder(tiny, sizeof tiny));
}

// The expected folder is /proc/self/exe's target cut at its last slash, so it carries no trailing
// slash.
TEST(PlatformPaths, ExecutableFolder) {
    char buf[PATH_MAX], expect[PATH_MAX];
    ASSERT_TRUE(kapl_exe_folder(buf, sizeof buf));
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    *strrchr(self, '/') = 0;
    snprintf(expect, sizeof expect, "%s", self);
    EXPECT_STREQ(buf, expect);
    EXPECT_NE(buf[strlen(buf) - 1], '/');
}

// A script named xdg-open placed first on PATH writes its argument count and arguments, showing
// exactly what the opener received.
TEST(PlatformPaths, OpenFolderPassesThePathAsOneArgument) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string out = dir + "/args.txt";
    std::string script = dir + "/xdg-open";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    fprintf(f, "#!/bin/sh\nprintf '%%s|' \"$#\" \"$@\" > '%s'\n", out.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);
    SavedEnv path("PATH");
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);

    std::string marker = dir + "/injected";
    // The name holds a space, a semicolon and $(...). If a shell parsed it, marker would be
    // created or the count would exceed 1.
    std::string folder = dir + "/My Data; touch " + marker + " $(touch " + marker + ")";
    ASSERT_TRUE(kapl_open_folder(folder.c_str()));
    std::string got;
    // Waits up to about two seconds, 200 tries at 10 ms each, for the script's output.
    for (int i = 0; i < 200 && got.empty(); i++) {   // the browser starts detached
        usleep(10000);
        got = read_whole(out);
    }
    EXPECT_EQ(got, "1|" + folder + "|");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    // With no xdg-open anywhere on PATH, the call reports failure.
    setenv("PATH", dir.c_str(), 1);
    unlink(script.c_str());
    EXPECT_FALSE(kapl_open_folder(dir.c_str()));
}
