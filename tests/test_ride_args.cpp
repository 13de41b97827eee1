// The ride harness's command line: the timeline of control changes, the
// start placement, and the refusal of anything out of range or malformed.
#include <math.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ride/ride_args.h"

namespace {

// Parses a space-separated command line.
bool parse(const std::string& line, RideOptions* o, std::string* err = nullptr) {
    // Splits the line on whitespace, so an empty line gives no words and no argument can hold a
    // space.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    // The program name goes first, as in a real argv, so the parser sees the options from index 1
    // on; the pointers into `words` stay valid for the whole call.
    std::vector<const char*> argv{"korvax-ride"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    // The refusal message is written into this buffer, and parse_ride_args is given its size.
    char buf[256];
    bool ok = parse_ride_args((int)argv.size(), argv.data(), o, buf, sizeof buf);
    if (err) *err = buf;
    return ok;
}

TEST(RideArgs, AcceptsAndRefuses) {
    const struct {
        const char* line;
        bool ok;
    } cases[] = {
        {"", true},
        {"--bike yz125 --throttle 1 --at 2.5 throttle=0 front=1 rear=1 --tics 640", true},
        {"--track rabbithill --place 668,304,90 --drop 10 --speed 20 --arcade off --verbose", true},
        {"--scenario brake,static --setup profile --follow 30 --laps 2 --check", true},
        {"--at 1 gear=3 --auto-shift off", true},
        {"--throttle 2", false},                 // outside 0..1
        {"--steer -1.5", false},
        {"--at 2 throttle=nan", false},
        {"--at 2 throttle=0.5x", false},
        {"--at -1 throttle=0", false},           // time before the start
        {"--at 2", false},                       // sets nothing
        {"--at 2 speed=3", false},               // not a control
        {"--at 1 gear=2.5", false},
        {"--at 1 gear=7", false},
        {"--tics 0", false},
        {"--tics 1.5", false},
        {"--tics 99999999", false},
        {"--place 1", false},
        {"--place 1,2,3,4", false},
        {"--place 1,,2", false},
        {"--track ../etc", false},               // a folder name, no path
        {"--arcade maybe", false},
        {"--surface ice", false},
        {"--drop 1e400", false},
        {"--speed -5", false},
        {"--bike", false},                       // value missing
        {"--frobnicate 1", false},
        {"stray", false},
    };
    // Each case starts from a fresh RideOptions, so nothing set by an earlier line carries over.
    for (const auto& c : cases) {
        RideOptions o;
        std::string err;
        EXPECT_EQ(parse(c.line, &o, &err), c.ok) << c.line << ": " << err;
        // A refused line must also leave a message; a silent refusal fails even when the refusal
        // was expected.
        if (!c.ok) EXPECT_FALSE(err.empty()) << c.line;
    }
}

// A refusal says what is wrong: an option nobody knows is not one whose
// value is missing.
TEST(RideArgs, SaysWhyAnOptionIsRefused) {
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"--bogus", "unknown option"},
        {"--tics 10 --bogus", "unknown option"},
        {"--frobnicate 1", "unknown option"},
        {"--bike", "missing value"},
        {"--throttle", "missing value"},
    };
    // Only a part of the message is matched, so the words around it may change without failing
    // these cases.
    for (const auto& c : cases) {
        RideOptions o;
        std::string err;
        EXPECT_FALSE(parse(c.line, &o, &err)) << c.line;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.line << ": " << err;
    }
}

TEST(RideArgs, TimelineAppliesInTimeOrder) {
    RideOptions o;
    // The events are given out of time order: "--at 1" comes after the first "--at 3", and the
    // last "--at 3" ties with that first one.
    ASSERT_TRUE(parse("--throttle 1 --at 3 front=1 rear=0.5 --at 1 throttle=0.25 --at 3 throttle=0", &o));
    // The constants plus three events, sorted by time, ties in given order.
    ASSERT_EQ(o.event_count, 4);
    // Index 0 is left to the constant given outside any --at (throttle 1), so the timed events sit
    // at 1 to 3, sorted by time.
    EXPECT_EQ(o.events[1].at, 1.0);
    EXPECT_EQ(o.events[2].at, 3.0);
    EXPECT_EQ(o.events[3].at, 3.0);
    const struct {
        double t;
        float throttle, front, rear, clutch;
    } at[] = {{0, 1, 0, 0, 1}, {0.99, 1, 0, 0, 1}, {1, 0.25f, 0, 0, 1}, {2.9, 0.25f, 0, 0, 1}, {3, 0, 1, 0.5f, 1}};
    // Worked through: at 0.99 the throttle is still the constant 1; at 1 the event makes it 0.25;
    // at 3 both tied events apply in the order given, so throttle 0, front 1, rear 0.5.
    for (const auto& c : at) {
        float v[RC_COUNT];
        unsigned set;
        ride_controls_at(&o, c.t, v, &set);
        EXPECT_FLOAT_EQ(v[RC_THROTTLE], c.throttle) << c.t;
        EXPECT_FLOAT_EQ(v[RC_FRONT], c.front) << c.t;
        EXPECT_FLOAT_EQ(v[RC_REAR], c.rear) << c.t;
        EXPECT_FLOAT_EQ(v[RC_CLUTCH], c.clutch) << c.t;  // engaged unless given
        // The clutch is never given on the line, yet its bit must be set at every time.
        EXPECT_TRUE(set & (1u << RC_CLUTCH));
    }
}

TEST(RideArgs, PlacementAndDefaults) {
    RideOptions o;
    // An empty line gives every default.
    ASSERT_TRUE(parse("", &o));
    EXPECT_STREQ(o.track, "flat");
    EXPECT_STREQ(o.bike, "yz250f(2017)");
    EXPECT_FALSE(o.bike_given);
    EXPECT_EQ(o.arcade, 0);
    EXPECT_EQ(o.setup, SETUP_FACTORY);
    EXPECT_FALSE(o.placed);

    // Parses into the same `o` again; with only two coordinates the position is placed but the
    // heading stays unset.
    ASSERT_TRUE(parse("--place 668.5,304 --bike rs50yz --setup my.setup", &o));
    EXPECT_TRUE(o.placed);
    EXPECT_FALSE(o.heading_given);
    EXPECT_FLOAT_EQ(o.place_x, 668.5f);
    EXPECT_FLOAT_EQ(o.place_z, 304);
    EXPECT_TRUE(o.bike_given);
    EXPECT_EQ(o.setup, SETUP_FILE);
    EXPECT_STREQ(o.setup_file, "my.setup");

    // A third coordinate is the heading in degrees, stored in radians: -90 becomes -π/2.
    ASSERT_TRUE(parse("--place 1,2,-90", &o));
    EXPECT_TRUE(o.heading_given);
    EXPECT_NEAR(o.place_heading, -M_PI / 2, 1e-6);
}

}  // namespace
