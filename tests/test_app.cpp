// Message lines, the loading display's bookkeeping, the allocation checker,
// and the lists start-up builds from the file index.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/messages.h"
#include "game/screenshot.h"
#include "app/settings.h"
#include "app/setupreport.h"
#include "game/startup.h"
#include "app/ticclock.h"

namespace {

class MessageLines : public ::testing::Test {
protected:
    void SetUp() override {
        settings_defaults();
        clear_messages();
        set_hide_spam(true);
        game_clock = 100;
    }
};

TEST_F(MessageLines, ShownLinesExpireOldestFirst) {
    for (int i = 1; i <= 6; i++) show_message("line %d", i);
    ASSERT_EQ(shown_message_count(), 5);
    EXPECT_STREQ(shown_message(0), "line 2");
    EXPECT_STREQ(shown_message(4), "line 6");
    // Two seconds after the last message the oldest goes, then one every 5 s.
    const struct {
        double at;
        int shown;
    } steps[] = {{101.9, 5}, {102.1, 4}, {106.9, 4}, {107.2, 3}, {112.3, 2}, {117.4, 1}, {122.5, 0}, {200, 0}};
    for (const auto& s : steps) {
        expire_messages(s.at);
        EXPECT_EQ(shown_message_count(), s.shown) << s.at;
    }
    EXPECT_STREQ(shown_message(0), "");
}

TEST_F(MessageLines, RingSpamAndLength) {
    show_message("[SPAM] Setup change l-------");
    EXPECT_EQ(shown_message_count(), 0);
    set_hide_spam(false);
    show_message("[SPAM] shown now");
    EXPECT_EQ(shown_message_count(), 1);
    std::string longer(300, 'x');
    show_message_text(longer.c_str());
    EXPECT_EQ(strlen(shown_message(1)), (size_t)MESSAGE_LENGTH);
    clear_messages();
    for (int i = 0; i <= MESSAGE_RING; i++) show_message("m%d", i);  // the 1001st overwrites the first
    EXPECT_STREQ(shown_message(4), "m1000");
    EXPECT_STREQ(shown_message(0), "m996");
}

double fake_time;
double fake_now() { return fake_time; }
std::vector<std::string> shown_texts;
int controls_cleared;
void capture_text(const char* text) { shown_texts.push_back(text); }
bool count_service(unsigned, bool, double) { return true; }
void count_clear() { controls_cleared++; }

TEST(LoadingDisplay, TextsTicksAndLongestMessage) {
    const LoadingDisplay display = {capture_text, count_service, count_clear};
    ticclock_set_time_source(fake_now, nullptr);
    set_loading_display(&display);
    loading_reset();
    shown_texts.clear();
    controls_cleared = 0;
    fake_time = 10;
    show_loading("Loading terrain");
    fake_time = 13;
    show_loading("Loading tiles");
    fake_time = 13.5;
    double seconds;
    EXPECT_STREQ(longest_loading_message(&seconds), "Loading terrain");
    EXPECT_DOUBLE_EQ(seconds, 3);
    EXPECT_EQ(controls_cleared, 2);
    // The spinner: a dot more on each call, shown at most every 0.125 s.
    shown_texts.clear();
    const double times[] = {20, 20.05, 20.2, 20.4, 20.5, 20.7};
    for (double t : times) {
        fake_time = t;
        loading_tick("Scanning");
    }
    const std::vector<std::string> expected = {"Scanning", "Scanning..", "Scanning...", "Scanning."};
    EXPECT_EQ(shown_texts, expected);
    shown_texts.clear();
    fake_time = 21;
    loading_done(std::string(70, 'a').c_str());
    ASSERT_EQ(shown_texts.size(), 1u);
    EXPECT_EQ(shown_texts[0], std::string(64, 'a') + "...done");
    // A long message is kept to 79 characters.
    fake_time = 30;
    show_loading(std::string(100, 'b').c_str());
    fake_time = 60;
    show_loading("");
    EXPECT_EQ(std::string(longest_loading_message(&seconds)), std::string(79, 'b'));
    set_loading_display(nullptr);
    ticclock_set_time_source(nullptr, nullptr);
}

int redraws;
bool count_redraws(unsigned, bool redraw, double) {
    redraws += redraw;
    return true;
}

// Each title screen is a whole frame to draw: messages in a quick row are
// drawn at most every 0.125 s, and one that waited is drawn by the loading
// service once it is due, while every message is still logged and timed.
TEST(LoadingDisplay, RedrawsAtMostEveryEighthOfASecond) {
    const LoadingDisplay display = {capture_text, count_redraws, count_clear};
    ticclock_set_time_source(fake_now, nullptr);
    set_loading_display(&display);
    loading_reset();
    shown_texts.clear();
    redraws = controls_cleared = 0;
    const struct {
        double time;
        const char* text;
    } steps[] = {{50, "Loading terrain"}, {50.01, "Loading shadows"}, {50.05, "Loading tilemap"},
                 {50.3, "Loading decals"}, {50.31, "Loading statues"}};
    for (auto& s : steps) {
        fake_time = s.time;
        show_loading(s.text);
    }
    EXPECT_EQ(shown_texts, (std::vector<std::string>{"Loading terrain", "Loading decals"}));
    EXPECT_EQ(controls_cleared, 5);
    double seconds;
    EXPECT_STREQ(longest_loading_message(&seconds), "Loading tilemap");
    EXPECT_NEAR(seconds, 0.25, 1e-9);
    // The service leaves the waiting message alone until it is due, then
    // draws it instead of the bars; the bars come back after that.
    fake_time = 50.4;
    loading_service();
    EXPECT_EQ(shown_texts.size(), 2u);
    EXPECT_EQ(redraws, 0);
    fake_time = 50.44;
    loading_service();
    ASSERT_EQ(shown_texts.size(), 3u);
    EXPECT_EQ(shown_texts[2], "Loading statues");
    EXPECT_EQ(redraws, 0);
    fake_time = 50.6;
    loading_service();
    EXPECT_EQ(shown_texts.size(), 3u);
    EXPECT_EQ(redraws, 1);
    set_loading_display(nullptr);
    ticclock_set_time_source(nullptr, nullptr);
}

// The checker reads QZ_CHECK_ALLOC once per process, so it is tried in a
// child run of this test program: with KORVAX_ALLOC_CHILD set, the program
// runs the child's part before any test and exits.
static void alloc_check_child() {
    void* p = qz_malloc(16);
    void* q = qz_malloc(8);
    int stray;
    printf("stray=%p\n", (void*)&stray);
    fflush(stdout);
    qz_free(&stray);  // not ours: reported, left alone
    qz_free(p);
    qz_free(nullptr);
    void* r = qz_realloc(q, 64);
    printf("live=%p\nblocks=%d\n", r, qz_live_blocks());
    fflush(stdout);
    qz_alloc_report();
    fflush(stderr);
    // Filling the table stops checking; blocks freed afterwards are not reported.
    std::vector<void*> many;
    for (int i = 0; i < 1048576; i++) many.push_back(qz_malloc(1));
    for (void* m : many) qz_free(m);
    printf("after=%d\n", qz_live_blocks());
    fflush(stdout);
    fflush(stderr);
}

static const bool alloc_child_ran = [] {
    if (!getenv("KORVAX_ALLOC_CHILD")) return false;
    alloc_check_child();
    _exit(0);
}();

TEST(AllocCheck, ReportsStrayFreesAndLiveBlocks) {
    std::string cmd = "QZ_CHECK_ALLOC=1 KORVAX_ALLOC_CHILD=1 /proc/" + std::to_string(getpid()) +
                      "/exe 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << out;
    auto value_of = [&](const char* key) {
        size_t at = out.find(key);
        if (at == std::string::npos) return std::string();
        at += strlen(key);
        return out.substr(at, out.find('\n', at) - at);
    };
    std::string stray = value_of("stray="), live = value_of("live=");
    ASSERT_FALSE(stray.empty()) << out;
    EXPECT_NE(out.find("Allocation not found for " + stray + "!\n"), std::string::npos) << out;
    EXPECT_EQ(value_of("blocks="), "1");
    EXPECT_NE(out.find(live + ":2\n"), std::string::npos) << out;  // the third block of the run
    EXPECT_NE(out.find("Too many allocations to check!\n"), std::string::npos);
    size_t first = out.find("Allocation not found");
    EXPECT_EQ(out.find("Allocation not found", first + 1), std::string::npos) << "only the stray free is reported";
    EXPECT_EQ(value_of("after="), "0");
}

TEST(StartupLists, ScreenshotNumbersAndDemos) {
    const char* none[] = {"config", nullptr};
    EXPECT_EQ(first_screenshot_number(none), 0);
    const char* names[] = {"screenshot007.png", "screenshot12.ppm", "screenshots/x", "track/screenshot99.png",
                           "screenshotX", nullptr};
    EXPECT_EQ(first_screenshot_number(names), 13);

    free_demo_list();
    const char* files[] = {"demos/a.qzdemo", "demos/sub/b.c.qzdemo", "Demos/c.qzdemo", "demos/d.QZDEMO",
                           "x/demos/e.qzdemo", "demos/f.qzdemo.bak", nullptr};
    build_demo_list(files);
    ASSERT_EQ(demo_count(), 2);
    EXPECT_STREQ(demo_entry(0)->file, "demos/a.qzdemo");
    EXPECT_STREQ(demo_entry(0)->display, "a");
    EXPECT_STREQ(demo_entry(1)->display, "b.c");
    free_demo_list();
    EXPECT_EQ(demo_count(), 0);
}

NumberSetting leveling = {"Leveling", 20, 1, 0, 100};
NumberSetting brake_torque = {"Brake Torque", 100, 1, 0, 200};
NumberSetting rider_zdamping = {"Rider Z Damping", 1, 1, 0, 10};
const SettingKey report_profile[] = {
    {"leveling", SETTING_NUMBER, &leveling, 0, 0, nullptr, nullptr},
    {"brake_torque", SETTING_NUMBER, &brake_torque, 0, 0, nullptr, nullptr},
    {"rider_zdamping", SETTING_NUMBER, &rider_zdamping, 0, 0, nullptr, nullptr},
};

TEST(SetupReport, TagsOfChangedValuesAtMostEveryFiveSeconds) {
    register_profile_settings(report_profile, 3);
    setup_report_reset();
    char text[128] = "";
    EXPECT_FALSE(setup_report_due(1000, text, sizeof text));  // nothing changed
    leveling.value = 30;
    rider_zdamping.value = 2;
    EXPECT_FALSE(setup_report_due(1004, text, sizeof text));  // too soon
    ASSERT_TRUE(setup_report_due(1005, text, sizeof text));
    const std::string expected = "[SPAM] Setup change l" + std::string(37, '-') + "Z-";
    EXPECT_EQ(std::string(text), expected);
    brake_torque.value = 150;
    EXPECT_FALSE(setup_report_due(1009, text, sizeof text));
    ASSERT_TRUE(setup_report_due(1011, text, sizeof text));
    EXPECT_EQ(std::string(text), "[SPAM] Setup change " + std::string(17, '-') + "f" + std::string(22, '-'));
    EXPECT_FALSE(setup_report_due(1100, text, sizeof text));  // reported values are the current ones now
    register_profile_settings(nullptr, 0);
}

}  // namespace
