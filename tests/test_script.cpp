// The track script host through the real engine on a real race: the qz
// functions against the race they report, the fences (budget, memory cap,
// no way out of qz) and the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "core/messages.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "race/race.h"
#include "race/standings.h"
#include "script/qz.h"
#include "script/script.h"
#include "shipped_game.h"
#include "track_fixture.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/scenery.h"
#include "track/session.h"
#include "track/statues.h"
#include "track/terrain.h"

namespace {

// Scans every message still shown for the given text and stops at the first match; SetUp sets the
// message line count to 1000 so that many stay available to this scan.
bool message_shown(const std::string& part) {
    for (int i = 0; i < shown_message_count(); i++)
        if (std::string(shown_message(i)).find(part) != std::string::npos) return true;
    return false;
}

// Each test starts from the opened shipped game, a scratch folder for script files and an empty
// message list; TearDown destroys the track script before the headless session is shut down.
class ScriptHost : public ::testing::Test {
protected:
    std::string folder;

    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
        folder = terrain_test::scratch_folder();
        set_message_lines(1000);
        clear_messages();
    }
    void TearDown() override {
        destroy_track_script();
        headless_shutdown();
    }

    // The ASSERT here ends only this helper on failure, as gtest asserts do in helpers, so the
    // calling test goes on unless it checks for a fatal failure itself.
    void start_race(const char* track = "rabbithill") {
        HeadlessRace plan = {track, 3, 2, 0, 2, 77, false};
        ASSERT_TRUE(headless_start(&plan));
    }

    // Loads the text as the track's script.
    bool load(const std::string& text) {
        // Each load writes the same test.js, so a later load replaces the earlier text; binary
        // mode keeps the bytes as given.
        std::string path = folder + "/test.js";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return false;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        // Messages are cleared just before loading, so message_shown afterwards sees only what
        // this load and the steps after it posted.
        clear_messages();
        return load_track_script(path.c_str());
    }

    // The value of a script expression (through a helper the script defines).
    double eval(const std::string& expression) {
        // The expression goes to the script's own probe as its one string argument; without probe
        // in the loaded text the call fails and, as CallErrorsNameWhatWasMissing shows, gives 0.
        const char* argv[1] = {expression.c_str()};
        return call_script_function("probe", 1, argv);
    }
};

// probe evaluates its argument inside the script; filled(n, v) builds an array of n copies of v,
// e.g. filled(18, 0) for the rotations of two bones.
const char* probe =
    "function probe(e) { return eval(e); }\n"
    "function filled(n, v) { var a = []; for (var i = 0; i < n; i++) a.push(v); return a; }\n";

TEST_F(ScriptHost, TicHandlerMovesAStatueEveryTic) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var s = qz.add_statue(100, 0, 100, 0, 'null', 'null', 'null');\n"
                     "qz.tic_handler = function (t) { qz.move_statue(s, 100 + t * 8, 2, 120, 0); };\n"));
    // The statue index the script holds counts from the first file statue, hence the offset below.
    int s = (int)eval("s");
    ASSERT_GE(s, 0);
    const Statue* st = &track_statues.statues.items[track_statues.first_file_statue + s];
    for (int i = 0; i < 64; i++) {
        headless_step();
        // The handler ran first in the tic, with the tic it began at.
        float t = (race.tic - 1) * (float)seconds_per_tic;
        // The pointer is taken again after every step rather than kept across it.
        st = &track_statues.statues.items[track_statues.first_file_statue + s];
        ASSERT_NEAR(st->x, 100 + t * 8, 1e-3) << "tic " << race.tic;
        ASSERT_NEAR(st->z, 120, 1e-6);
        // The 2 passed to move_statue is expected as height above the terrain at the new x and z.
        ASSERT_NEAR(st->y, height_at(st->x, st->z) + 2, 1e-3);
    }
}

// A handler that throws has its error posted as a message on each tic it runs, while its variables
// survive: n reaches 2 after two tics.
TEST_F(ScriptHost, ThrowingHandlerIsPostedAndTheContextGoesOn) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) + "var n = 0;\n"
                     "qz.tic_handler = function () { n++; throw new Error('boom ' + n); };\n"));
    script_tic(5);
    EXPECT_TRUE(message_shown("javascript error: Error: boom 1"));
    script_tic(6);
    EXPECT_TRUE(message_shown("javascript error: Error: boom 2"));
    EXPECT_EQ(eval("n"), 2);
    EXPECT_EQ(eval("qz.get_max_slots()"), 160);
    // A successful eval leaves script_error empty even though the handler threw before it.
    EXPECT_STREQ(script_error(), "");
}

// Handlers that never end, each its own way: stopped at the budget, and
// stopped for good, so the race goes on without calling them again.
TEST_F(ScriptHost, EndlessHandlersAreStoppedWithinTheirBudgetAndTheRaceGoesOn) {
    // Four ways never to return: a plain loop, one that catches the timeout error and keeps going,
    // a slow built-in on every turn, and recursion whose finally blocks loop.
    const char* bodies[] = {
        "for (;;) {}",
        "for (;;) { try { for (;;) {} } catch (e) {} }",                 // catches the timeout
        "for (;;) { 'y'.repeat(1 << 20); }",                              // a slow built-in per turn
        "function f() { try { f(); } finally { for (;;) {} } } f();",
    };
    start_race();
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // Each load replaces the previous body's handler with the new one.
        ASSERT_TRUE(load(std::string("qz.tic_handler = function () { ") + body + " };\n"));
        int tic0 = race.tic;
        headless_step();
        // The step that hit the budget still advances exactly one tic.
        EXPECT_EQ(race.tic, tic0 + 1);
        EXPECT_TRUE(message_shown("tic_handler ran past its"));
        EXPECT_TRUE(script_handler_stopped("tic_handler"));
        for (int i = 0; i < 100; i++) headless_step();
        // One hundred more steps give exactly one hundred tics, with the stopped handler no longer
        // run.
        EXPECT_EQ(race.tic, tic0 + 101);
        // Stopping the tic handler does not mark the frame handler.
        EXPECT_FALSE(script_handler_stopped("frame_handler"));
    }
    // A regular expression that backtracks without end gives up with an
    // error at its step limit, every tic, and the race goes on.
    ASSERT_TRUE(load("qz.tic_handler = function () { /(a+)+b/.exec('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac'); };\n"));
    int tic0 = race.tic;
    for (int i = 0; i < 128; i++) headless_step();
    // The regular expression handler is not stopped: all 128 steps advance the race and each run
    // ends with the step-limit error.
    EXPECT_EQ(race.tic, tic0 + 128);
    EXPECT_TRUE(message_shown("regexp step limit"));
}

TEST_F(ScriptHost, EndlessLoopWhileLoadingIsStopped) {
    start_race();
    // Loading still reports success when the top-level code runs past its budget; the overrun is
    // posted as a message instead.
    EXPECT_TRUE(load("while (true) {}\n"));
    EXPECT_TRUE(message_shown("ran past its"));
    const char* argv[1] = {"1"};
    call_script_function("qz.tic_handler_", 1, argv);
    EXPECT_STREQ(script_error(), "");
}

TEST_F(ScriptHost, AllocationWithoutEndIsRefusedAtTheCap) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var keep = [];\n"
                     "for (;;) keep.push('x'.repeat(1 << 20) + keep.length);\n"));
    // script_error is streamed only to explain a failure.
    EXPECT_TRUE(message_shown("alloc failed")) << script_error();
    EXPECT_LE(script_memory_used(), SCRIPT_MEMORY_CAP);
    // The context still answers, and lets go of what it held.
    EXPECT_GT(eval("keep.length"), 16);
    // Dropping the only reference frees the strings; the trailing 0 gives probe a number to
    // return.
    eval("keep = []; 0");
    EXPECT_EQ(eval("qz.get_max_slots()"), 160);
    // Pose sequences count against the same cap.
    int made = 0;
    while (eval("qz.create_pose_sequence(4096, 32)") >= 0) made++;
    // Fewer than QZ_POSE_SEQUENCES were made, so the memory cap, not the slot count, refused them.
    EXPECT_LT(made, QZ_POSE_SEQUENCES);
    EXPECT_LE(qz_pose_sequence_bytes() + script_memory_used(), SCRIPT_MEMORY_CAP);
}

TEST_F(ScriptHost, CallErrorsNameWhatWasMissing) {
    start_race();
    ASSERT_TRUE(load("var notfn = 3; var obj = {};\n"));
    // Each case pairs a name to call with the exact error text the call must leave.
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"nothing_here", "can't find nothing_here"},
        {"obj.deeper.still", "can't find obj.deeper.still"},
        {"notfn", "notfn is not a function"},
        {"qz.max_slots", "qz.max_slots is not a function"},
    };
    for (const Case& c : cases) {
        // A failed call returns 0 and leaves its reason in script_error.
        EXPECT_EQ(call_script_function(c.name, 0, nullptr), 0) << c.name;
        EXPECT_STREQ(script_error(), c.error);
    }
    std::string long_name(1100, 'a');
    call_script_function(long_name.c_str(), 0, nullptr);
    // rfind from position 0 tests that the error starts with "can't find aaa" without fixing its
    // full length.
    EXPECT_EQ(std::string(script_error()).rfind("can't find aaa", 0), 0u);
}

// Expressions and what they give on rabbithill with three robots, before
// the gate drop and while nothing has been loaded by the script.
TEST_F(ScriptHost, FunctionsGiveTheirResultsAndNeutralOnesOutOfRange) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var b = qz.add_billboard(50, 1, 60, 4, 2, '#ff0000#nothing.png');\n"
                     "var s = qz.add_statue(60, 0, 60, -7, 'null', 'null', 'null');\n"
                     "var later = -5; qz.tic_handler = function () { later = qz.add_billboard(1, 1, 1, 1, 1, 'x'); };\n"));
    // One step runs the tic handler once, after loading, so later holds what add_billboard gave it
    // then.
    headless_step();
    struct Case {
        const char* expression;
        double value;
    } cases[] = {
        {"qz.get_max_slots()", 160},
        {"qz.max_slots", 160},
        {"qz.get_seconds_per_tic()", 0.0078125},
        {"qz.tics_per_second", 128},
        {"qz.index_to_lap(qz.lap_to_index(3))", 3},
        {"qz.index_to_lap(qz.lap_to_index(1))", 1},
        {"qz.lap_to_index(0)", 0},
        {"later", -1},                                   // add_billboard after loading
        {"b >= 0 ? 1 : 0", 1},
        {"qz.add_statue(0, 0, 0, 0, 'a', 'b', 'c')", -1},
        {"qz.pose_statue(s, 33, [], [], [])", 0},
        {"qz.pose_statue(s, 0, [], [], [])", 0},
        {"qz.get_running_count()", 3},
        {"qz.get_running_order_slot(1e12)", 0},
        {"qz.get_running_order_position(-1)", 0},
        {"qz.get_timing_position(159)", -1},
        {"qz.get_timing_position(NaN)", -1},
        {"qz.get_timing(200, 0)", -1},
        {"qz.get_timing(0, 1e9)", -1},
        {"qz.get_rider_down(Infinity)", 0},
        {"qz.get_rider_number(-3).length", 0},
        {"qz.get_rider_name(0).length > 0 ? 1 : 0", 1},
        {"qz.get_position(159) === null ? 1 : 0", 1},
        {"qz.get_position(0).length", 3},
        {"qz.get_position_(0, 5)", 1},
        {"qz.get_gate_drop_time()", -1},
        {"qz.get_player_slot()", -1},                    // robots only
        {"qz.gate_from_timing_position(-1)", -1},
        {"qz.get_front_contact_depth(500)", 0},
        {"qz.get_rear_contact_position(500, [])", 0},
        {"qz.move_statue(1e9, 0, 0, 0, 0)", 0},
        {"qz.move_statue(s, NaN, 0, 0, 0)", 0},
        {"qz.move_statue(s, 1e30, 0, 0, 0)", 0},
        {"qz.move_statue_absolute(s, 1, 2, 3, [1, 0, 0])", 0},
        {"qz.find_statue('no-such-model', '', 0)", -1},
        {"qz.find_billboard('nothing.png', 0) == b ? 1 : 0", 1},
        {"qz.find_billboard('nothing.png', b + 1)", -1},
        {"qz.move_billboard(-1, 0, 0, 0)", 0},
        {"qz.size_billboard(b, 'big')", 0},
        {"qz.color_billboard(b, 2, -1, NaN, 0.5)", 1},
        {"qz.create_pose_sequence(0, 1)", -1},
        {"qz.create_pose_sequence(2, 33)", -1},
        {"qz.set_pose_sequence_rest(1023, 0, [0, 0, 0])", 0},
        {"qz.pose_statue_from_sequence(s, -1, 0)", 0},
        {"qz.add_sound('missing.raw')", -1},
        {"qz.start_sound(0)", 0},
        {"qz.set_sound_vol(-1, 1)", 0},
        {"qz.begin_custom_frame(0)", 0},
        {"qz.paste_custom_frame(1e99, 0, 0, 0, 0, 0, 1, 1)", 0},
        {"qz.end_custom_frame(-1)", 0},
        {"typeof Duktape", 0},
    };
    for (const Case& c : cases) {
        double v = eval(c.expression);
        // typeof gives a string, which probe's numeric result cannot match, so this case checks
        // instead that there was no error and that Duktape is not defined for the script.
        if (!strcmp(c.expression, "typeof Duktape")) {
            EXPECT_STREQ(script_error(), "");
            EXPECT_EQ(eval("typeof Duktape == 'undefined' ? 1 : 0"), 1);
            continue;
        }
        // Results are compared as exact doubles, with the expression and any script error shown on
        // failure.
        EXPECT_EQ(v, c.value) << c.expression << " " << script_error();
    }
    const Billboard* bb = &billboards.items[first_file_billboard + (int)eval("b")];
    // Colours after the colour string '#ff0000' and the color_billboard call with -1, NaN and 0.5
    // among its arguments.
    EXPECT_EQ(bb->color[0], 255);
    EXPECT_EQ(bb->color[1], 0);
    EXPECT_EQ(bb->color[2], 0);
    EXPECT_EQ(bb->color[3], 128);
    // Every native function is there with its argument count.
    for (int i = 0; i < QZ_FUNCTION_COUNT; i++) {
        // Gives -1 when the name is not a function, otherwise its length, which must match the
        // native argument count.
        std::string e = std::string("typeof qz.") + qz_function_name(i) + " == 'function' ? qz." +
                        qz_function_name(i) + ".length : -1";
        EXPECT_EQ(eval(e), qz_function_args(i)) << qz_function_name(i);
    }
}

TEST_F(ScriptHost, PosesFromSequencesAreInterpolated) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var s = qz.add_statue(60, 0, 60, 0, 'null', 'null', 'null');\n"
                     "var id = qz.cache_pose_sequence({frame_count: 2, bone_count: 2,\n"
                     "  rest_centers: [0, 1, 0, 0, 2, 0],\n"
                     "  poses: [{centers: [0, 0, 0, 0, 0, 0], rotations: [1,0,0,0,1,0,0,0,1, 1,0,0,0,1,0,0,0,1]},\n"
                     "          {centers: [4, 0, 0, 0, 8, 0], rotations: [0,0,0,0,0,0,0,0,0, 1,0,0,0,1,0,0,0,1]}]});\n"));
    // The first cached sequence gets id 0.
    ASSERT_EQ(eval("id"), 0);
    int s = track_statues.first_file_statue + (int)eval("s");
    struct Case {
        const char* frame;
        float x0, y1, r00;
    } cases[] = {{"0.25", 1, 2, 0.75f}, {"-3", 0, 0, 1}, {"1", 4, 8, 0}, {"7", 4, 8, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(eval(std::string("qz.pose_statue_from_sequence(s, id, ") + c.frame + ")"), 1) << c.frame;
        const Statue* st = &track_statues.statues.items[s];
        ASSERT_EQ(st->bone_count, 2);
        EXPECT_FLOAT_EQ(st->pose[STATUE_POSE_CENTRES + 0], c.x0) << c.frame;
        // Centres hold three floats per bone, so index 4 is bone 1's y.
        EXPECT_FLOAT_EQ(st->pose[STATUE_POSE_CENTRES + 4], c.y1) << c.frame;
        EXPECT_FLOAT_EQ(st->pose[STATUE_POSE_ROTATIONS + 0], c.r00) << c.frame;
        // Bone 1's rest centre y, 2 in rest_centers, stays the same at every frame.
        EXPECT_FLOAT_EQ(st->pose[STATUE_POSE_REST + 4], 2);
    }
    // The bone count stays what the first pose made it.
    EXPECT_EQ(eval("qz.pose_statue(s, 3, [0,0,0,0,0,0,0,0,0], [0,0,0,0,0,0,0,0,0], filled(27, 0))"), 0);
    EXPECT_EQ(eval("qz.pose_statue(s, 2, [0,0,0,0,0,0], [0,0,0,0,0,0], filled(18, 0))"), 1);
    // The second array holds 3 values where two bones need 6, so the pose gives 0.
    EXPECT_EQ(eval("qz.pose_statue(s, 2, [0,0,0,0,0,0], [0,0,0], filled(18, 0))"), 0);  // short
}

TEST_F(ScriptHost, RaceQueriesFollowTheRace) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var drops = []; qz.tic_handler = function () { drops.push(qz.get_gate_drop_time()); };\n"
                     "function order_matches() {\n"
                     "  var o = qz.get_running_order();\n"
                     "  for (var i = 0; i < o.length; i++) {\n"
                     "    if (o[i].slot != qz.get_running_order_slot(i)) return -1;\n"
                     "  }\n"
                     "  return o.length;\n"
                     "}\n"));
    // The gate drop lies ahead, so the handler's first call sees no drop time.
    ASSERT_GT(race.drop_tic, race.tic);
    while (race.tic < race.drop_tic + 30 * 128) headless_step();
    // -1 from before the drop; the last entry is the drop tic in seconds.
    EXPECT_EQ(eval("drops[0]"), -1);
    EXPECT_NEAR(eval("drops[drops.length - 1]"), race.drop_tic * seconds_per_tic, 1e-9);
    EXPECT_GT(eval("drops[drops.length - 1]"), 0);
    // The order the script sees is the standings' running order as of the
    // start of the last tic.
    EXPECT_EQ(eval("order_matches()"), standings.running_count);
    for (int i = 0; i < standings.running_count; i++) {
        std::string e = "qz.get_running_order()[" + std::to_string(i) + "]";
        EXPECT_EQ(eval(e + ".slot"), standings.running[i].slot);
        // A running entry's position is the number of gates in the standings.
        EXPECT_EQ(eval(e + ".position"), standings.running[i].gates);
        EXPECT_NEAR(eval(e + ".time"), standings.running[i].tic * seconds_per_tic, 1e-9);
    }
    int leader = standings.running[0].slot;
    ASSERT_GT(race_progress[leader].passed, 0);
    // The leader's timing position equals the count of gates it has passed.
    EXPECT_EQ(eval("qz.get_timing_position(" + std::to_string(leader) + ")"), race_progress[leader].passed);
    EXPECT_NEAR(eval("qz.get_timing(" + std::to_string(leader) + ", 0)"),
                race_progress[leader].gate_tics.items[0] * seconds_per_tic, 1e-9);
    // Timing position 0 maps to the first checkpoint of the gate sequence.
    EXPECT_EQ(eval("qz.gate_from_timing_position(0)"), sequence_checkpoint(0));
}

TEST_F(ScriptHost, MessagesReachTheHandlerAndBroadcastsWaitForTheSession) {
    start_race();
    ASSERT_TRUE(load(std::string(probe) +
                     "var got = ''; qz.script_message_handler = function (m) { got = m; qz.broadcast_script_message('re:' + m); };\n"));
    script_message("hello there");
    // The message handler runs inside script_message, so got is set before it returns.
    EXPECT_EQ(eval("got == 'hello there' ? 1 : 0"), 1);
    char out[256];
    // A broadcast made while broadcasts are not allowed is dropped, not kept for later.
    EXPECT_FALSE(take_script_broadcast(out, sizeof out));   // not allowed: dropped
    set_script_broadcast(true);
    script_message("again");
    ASSERT_TRUE(take_script_broadcast(out, sizeof out));
    EXPECT_STREQ(out, "re:again");
    // Each broadcast is taken once; the second take finds nothing left.
    EXPECT_FALSE(take_script_broadcast(out, sizeof out));
}

TEST_F(ScriptHost, MissingOrOverlongFileLoadsNothing) {
    start_race();
    // A missing file fails to load and leaves no script loaded.
    EXPECT_FALSE(load_track_script((folder + "/none.js").c_str()));
    EXPECT_FALSE(track_script_loaded());
    // script_tic with no script loaded runs nothing.
    script_tic(3);   // nothing to run, nothing happens
    // 16 * 1024 * 1024 spaces make a 16,777,216-byte file, which loads nothing.
    std::string big(16 * 1024 * 1024, ' ');
    EXPECT_FALSE(load(big));
    EXPECT_FALSE(track_script_loaded());
}

}  // namespace

namespace {

// Rabbit Hill's own scripts, as the reset loads them: frills.js offline.
TEST_F(ScriptHost, RabbithillFrillsRunsCleanAndLightsTheStart) {
    int before = 0;
    // The default track is rabbithill, whose reset loads frills.js itself; no load call is needed.
    start_race();
    ASSERT_TRUE(track_script_loaded());
    EXPECT_FALSE(message_shown("javascript error"));
    // The crowd (six), the start light and the finish flag.
    const char* argv[1] = {"light"};
    // Calling the script's global eval directly reads a variable of frills.js without a probe
    // helper.
    int light = (int)call_script_function("eval", 1, argv);
    ASSERT_GE(light, 0) << script_error();
    argv[0] = "crowd.length";
    EXPECT_EQ(call_script_function("eval", 1, argv), 6);
    const Billboard* b = &billboards.items[first_file_billboard + light];
    headless_step();
    EXPECT_GT(b->color[0], 200);   // red before the drop
    EXPECT_LT(b->color[1], 60);
    while (race.tic < race.drop_tic + 64) {
        headless_step();
        // The frame handler runs on every fourth tic here, with the tic display_tic gives.
        if (race.tic % 4 == 0) script_frame(display_tic());
        // The billboard pointer is taken again after each step before its colour is checked.
        b = &billboards.items[first_file_billboard + light];
    }
    EXPECT_LT(b->color[0], 60);    // green after it
    EXPECT_GT(b->color[1], 200);
    // A cheer makes the crowd jump in the next frames.
    script_message("cheer");
    float highest = 0;
    argv[0] = "crowd[0].index";
    // The billboard index of the first crowd member, to follow its height.
    int first = (int)call_script_function("eval", 1, argv);
    for (int f = 0; f < 20; f++) {
        headless_step();
        script_frame(display_tic());
        // The tallest height seen over twenty frames after the cheer.
        highest = fmaxf(highest, billboards.items[first_file_billboard + first].height);
    }
    EXPECT_GT(highest, 0.3f);
    EXPECT_FALSE(message_shown("javascript error")) << before;
}

}  // namespace


// The script adds its scenery again at every load: a save of the track keeps
// the file's statues and billboards and leaves the script's out, or each
// save and load would double them.
TEST_F(ScriptHost, SavedSceneryLeavesOutWhatTheScriptAdded) {
    start_race();
    // 1234.5 appears only in these two additions, so finding it in a saved file would mean the
    // script's scenery was written out.
    ASSERT_TRUE(load("qz.add_billboard(1234.5, 1, 2345.5, 4, 1, '@scenery/broadleaf.png');\n"
                     "qz.add_statue(1234.5, 0, 2345.5, 0, '@scenery/haybale.km', '@scenery/haybale.png');\n"));
    // The last statue is the one the script just added, so one is taken off the statues after the
    // first file statue.
    int file_statues = track_statues.statues.count - track_statues.first_file_statue - 1;
    ASSERT_GT(file_statues, 0);
    ASSERT_TRUE(write_billboards(loaded_track.folder));
    ASSERT_TRUE(write_statues(loaded_track.folder));
    std::string boards = read_data_name((std::string("@") + loaded_track.folder + "/billboards").c_str());
    std::string statues = read_data_name((std::string("@") + loaded_track.folder + "/statues").c_str());
    EXPECT_NE(boards, "");
    EXPECT_EQ(boards.find("1234.5"), std::string::npos);
    EXPECT_EQ(statues.find("1234.5"), std::string::npos);
    // The saved statues file has one line per file statue and none for the script's.
    EXPECT_EQ(std::count(statues.begin(), statues.end(), '\n'), file_statues);
}
