// The chat line and its commands, typed key by key as a player does.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "app/console.h"
#include "app/settings.h"
#include "bike/tyres.h"
#include "core/messages.h"
#include "core/tics.h"
#include "net/client.h"
#include "replay/demo.h"

namespace {

const ConsoleKeys keys = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        settings_defaults();
        console_reset();
        set_message_lines(900);
        clear_messages();
        game_clock = 100;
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

TEST_F(ConsoleTest, CommandsAnswerOnTheMessageLine) {
    settings.draw_fps = settings.draw_ping = 0;
    struct Case {
        const char* line;
        const char* message;   // "" = nothing shown
        bool handled;          // the field is cleared
    } cases[] = {
        {"/togglefps", "FPS display ON", true},
        {"/togglefps", "FPS display OFF", true},
        {"\\toggleping", "Ping display ON", true},
        {"/mapscale 20", "Map scale set to 8.000000", true},
        {"/mapscale 0.01", "Map scale set to 0.125000", true},
        {"/demobackups 3", "Now keeping 3 demo backups", true},
        {"/messagelines 12", "Maximum showing messages is now 12", true},
        {"/  messagelines 900", "Maximum showing messages is now 900", true},   // a word may follow blanks
        {"/namedemo race1", "Not currently recording a demo", true},
        {"/sendfile ../secret", "Filename may only contain alphanumeric characters, '_' or '.'", true},
        {"/sendfile notes.txt", "Not connected to server", true},
        {"/disconnect", "Not connected to server", true},
        {"/restart", "Not connected to server", true},
        {"/togglefpsx", "", false},       // an exact name is matched whole
        {"/sendfiles x", "", false},      // a word ends at a blank
        {"/nosuchthing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(enter(c.line), c.message);
        EXPECT_EQ(console_text(), std::string(c.handled ? "" : c.line));
        console_reset();
    }
    EXPECT_FLOAT_EQ(settings.map_scale, 0.125f);
    EXPECT_EQ(demo_backups, 3);
    EXPECT_EQ(settings.demo_backups, 3);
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
