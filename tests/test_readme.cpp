// The README a player opens first: the two set-up commands, then where the
// game keeps its files, the keys as the game binds them out of the box and
// how to race, replay and join, all before the developers' sections.
#include <gtest/gtest.h>
#include <ctype.h>

#include <string>

#include "read_whole.h"
#include "app/settings.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// The key column of the keys table's row for `action`; "" when none.
std::string key_row(const std::string& readme, const std::string& action) {
    std::string head = "\n| " + action + " |";
    size_t at = readme.find(head);
    if (at == std::string::npos) return "";
    at += head.size();
    return readme.substr(at, readme.find('\n', at) - at);
}

TEST(Readme, OpensWithSetUpThenThePlayersPartsInOrder) {
    std::string readme = read_whole(KORVAX_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(readme.rfind("# Korvax\n\n```\n./play.sh\n./test.sh\n```\n", 0), 0u);
    size_t at = 0;
    for (const char* heading : {"### Where the game keeps its files", "~/.local/share/Korvax/", "### Keys",
                                "### Racing robots, replaying a demo, joining a server", "--connect", "## Layout"}) {
        size_t next = readme.find(heading, at);
        EXPECT_NE(next, std::string::npos) << heading << " missing or out of order";
        if (next != std::string::npos) at = next;
    }
}

// Each key the README names is the binding's default: a changed default
// fails here until the README says the new key.
TEST(Readme, KeysAreTheDefaultBindings) {
    std::string readme = read_whole(KORVAX_SOURCE_DIR "/README.md");
    settings_defaults();
    struct Case {
        const char* action;
        int binding;
    } cases[] = {
        {"throttle", BIND_THROTTLE},
        {"front brake, rear brake", BIND_FRONT_BRAKE},
        {"front brake, rear brake", BIND_REAR_BRAKE},
        {"steer", BIND_LEFT},
        {"steer", BIND_RIGHT},
        {"lean forward, lean back", BIND_LEAN_FORWARD},
        {"lean forward, lean back", BIND_LEAN_BACKWARD},
        {"shift up, shift down", BIND_UPSHIFT},
        {"shift up, shift down", BIND_DOWNSHIFT},
        {"clutch", BIND_CLUTCH},
        {"sit / dab a foot", BIND_DAB},
        {"back up", BIND_BACK_UP},
        {"previous / next rider to watch", BIND_PREV},
        {"previous / next rider to watch", BIND_NEXT},
        {"screenshot", BIND_SCREENSHOT},
        {"chat line (and console, with `/`)", BIND_CONSOLE},
        {"pause, one tic while paused", BIND_PAUSE},
        {"pause, one tic while paused", BIND_STEP},
    };
    for (const Case& c : cases) {
        std::string key = settings.bindings[c.binding].key_name;
        SCOPED_TRACE(std::string(c.action) + ": " + key);
        std::string row = lower(key_row(readme, c.action));
        ASSERT_NE(row, "");
        // A one-letter key is written as code; names of keys in words.
        std::string want = key.size() == 1 ? "`" + key + "`" : lower(key);
        EXPECT_NE(row.find(want), std::string::npos) << row;
    }
    for (const char* row : {"views: rider, chase, track cameras", "menu"}) EXPECT_NE(key_row(readme, row), "") << row;
}

}  // namespace
