// The HUD's numbers: race clock, tachometer needle, shifter cells, race
// length, the lean against the ground.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "gfx/frame.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "track/scenery.h"
#include "track/terrain.h"
#include "ui/hud.h"

namespace {

TEST(HudPieces, RaceClock) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00.0"}, {-5, "0:00.0"}, {9.96, "0:09.9"}, {61.25, "1:01.2"}, {600, "10:00.0"}, {3599.99, "59:59.9"}};
    for (const auto& c : cases) {
        char out[32];
        format_race_clock(out, sizeof out, c.seconds);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

TEST(HudPieces, LapTimesAndGaps) {
    const struct {
        int tics;
        const char* text;
    } times[] = {{0, "0:00.000"}, {128, "0:01.000"}, {64, "0:00.500"}, {128 * 75 + 32, "1:15.250"}, {-3, "0:00.000"}};
    for (const auto& t : times) {
        char out[32];
        format_lap_time(out, sizeof out, t.tics);
        EXPECT_STREQ(out, t.text);
    }
    // Rider a two gates behind b: compared at a's last gate.  A missed gate
    // falls back to the one before it.
    const int a[] = {100, 228, 356};
    const int b[] = {90, 200, 300, 400, 500};
    const int missed[] = {100, 228, -1};
    EXPECT_DOUBLE_EQ(gate_gap(a, 3, b, 5), 56 / 128.0);
    EXPECT_DOUBLE_EQ(gate_gap(b, 5, a, 3), -56 / 128.0);
    EXPECT_DOUBLE_EQ(gate_gap(missed, 3, b, 5), 28 / 128.0);
    EXPECT_DOUBLE_EQ(gate_gap(a, 0, b, 5), 0);
}

TEST(HudPieces, NeedleAndShifter) {
    const struct {
        float rpm, degrees;
    } needle[] = {{0, -135}, {8000, 0}, {16000, 135}, {4000, -67.5f}};
    for (const auto& c : needle) EXPECT_NEAR(tach_needle_degrees(c.rpm), c.degrees, 1e-3) << c.rpm;
    const struct {
        int gear, column, row;
    } cells[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 1}, {5, 2, 1}, {6, 0, 2}, {8, 2, 2}, {9, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cells) {
        int column, row;
        shifter_cell(c.gear, &column, &row);
        EXPECT_EQ(column, c.column) << c.gear;
        EXPECT_EQ(row, c.row) << c.gear;
    }
}

TEST(HudPieces, RaceLength) {
    const struct {
        int laps, tics;
        const char* text;
    } cases[] = {
        {5, 0, "5 laps"}, {0, 128 * 600, "10 minutes"}, {2, 128 * 630, "11 minutes + 2 laps"},  // 10.5 rounds up
        {0, 128 * 89, "1 minutes"},
    };
    for (const auto& c : cases) {
        char out[64];
        race_length_text(out, sizeof out, c.laps, c.tics);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(HudPieces, LeanAgainstTheGround) {
    // Frame rolled by `roll` about its long axis (z, so its right side rises
    // for a positive roll) on ground tilted by `slope` about the same axis:
    // the lean is the difference.
    const struct {
        double roll, slope;
        int segments;
    } cases[] = {{0, 0, 2}, {0.3, 0, 4}, {-0.3, 0, 4}, {0.3, 0.3, 2}, {0.9, -0.1, 11}, {M_PI / 2, 0, 17}};
    for (const auto& c : cases) {
        double cr = cos(c.roll), sr = sin(c.roll);
        // Columns: x axis (cr, sr, 0), y axis (-sr, cr, 0), z axis (0, 0, 1).
        double rot[12] = {cr, -sr, 0, 0, sr, cr, 0, 0, 0, 0, 1, 0};
        float n[3] = {(float)-sin(c.slope), (float)cos(c.slope), 0};
        float lean = ground_lean(rot, n);
        EXPECT_NEAR(lean, c.roll - c.slope, 1e-5) << c.roll << " " << c.slope;
        EXPECT_EQ(lean_segments(lean), c.segments) << c.roll;
    }
}

}  // namespace

// The pit board: riders just ahead through the last gate, and the time
// trial's board without laps.
TEST(HudPieces, RidersAheadLine) {
    const char* numbers[] = {"12", "7", "123456789"};
    const struct {
        int tics[3];
        const char* text;
    } cases[] = {
        {{1000, 900, 950}, " 12 (0.0)  7 (0.8)  12345 (0.4) "},
        {{-1, 1001, 615}, ""},                          // not passed, passed after me, 3.0 s + 1 tic
        {{616, -1, -1}, " 12 (3.0) "},                   // exactly 3 s
    };
    for (const auto& c : cases) {
        char out[128];
        riders_ahead_line(out, sizeof out, 1000, numbers, c.tics, 3);
        EXPECT_STREQ(out, c.text);
    }
    char tiny[8];
    const int all[3] = {900, 900, 900};
    riders_ahead_line(tiny, sizeof tiny, 1000, numbers, all, 3);
    EXPECT_STREQ(tiny, " 12 (0.");  // cut, never overrun
}

TEST(HudPieces, PitBoardInARaceAndATimeTrial) {
    const struct {
        PitBoardInput in;
        std::vector<std::string> lines;
    } cases[] = {
        {{"23", false, 2, 1, 1.25, 61.5, 60.25, ""}, {"23", "L3 P1", "+1.2 ", "Last - 1:01.5 ", "Best - 1:00.2", ""}},
        {{"5", false, 0, 4, -0.4, 0, 0, " 9 (0.4) "}, {"5", "L1 P4", "-0.4 ", " 9 (0.4) "}},
        {{"5", true, 3, 1, 0, 44.0, 0, ""}, {"5", "P1", "+0.0 ", "Last - 0:44.0 ", ""}},
        {{"5", true, 0, 1, 0, 0, 43.9, ""}, {"5", "P1", "+0.0 ", "Best - 0:43.9", ""}},
    };
    for (const auto& c : cases) {
        char lines[PIT_BOARD_LINES][96];
        int n = pit_board_lines(&c.in, lines);
        ASSERT_EQ(n, (int)c.lines.size()) << c.in.number;
        for (int i = 0; i < n; i++) EXPECT_EQ(c.lines[i], lines[i]) << i;
    }
}

// The gauges' faces are drawn into their texture on the first frame and
// again only when the view's size or something on a face changes; frames
// in between copy them.
TEST(HudFaces, RedrawnWhenTheViewOrAFaceChanges) {
    qzgl_init_headless();
    qzgl_use_program(PROGRAM_UNLIT);
    set_heightfield(create_flat_heightfield(6, 1.0f, 0.0f));
    int saved_map = map_texture;
    map_texture = 7;
    static FrameView view;
    view = FrameView{};
    view.viewed_slot = -1;
    view.width = 640;
    view.height = 360;
    view.map_scale = 1;
    struct Case {
        const char* what;
        void (*change)(FrameView* v);
        bool redrawn;
    } cases[] = {
        {"the first frame", [](FrameView*) {}, true},
        {"the same frame", [](FrameView*) {}, false},
        {"a wider window", [](FrameView* v) { v->width = 800; }, true},
        {"a taller window", [](FrameView* v) { v->height = 600; }, true},
        {"the same again", [](FrameView*) {}, false},
        {"a bigger map", [](FrameView* v) { v->map_scale = 1.5f; }, true},
        {"the graph shown", [](FrameView* v) { v->suspension_graph = true; }, true},
        {"the lean band, drawn each frame", [](FrameView* v) { v->lean_indicator = true; }, false},
        {"another track's map", [](FrameView*) { map_texture = 8; }, true},
        {"no ground under the map", [](FrameView*) { set_heightfield(nullptr); }, true},
        {"the GL layer started again", [](FrameView*) { qzgl_init_headless(); }, true},
        {"the same after it", [](FrameView*) {}, false},
    };
    for (const Case& c : cases) {
        c.change(&view);
        int before = hud_face_redraws();
        draw_gauges(&view);
        draw_gauges(&view);  // a second frame never redraws
        EXPECT_EQ(hud_face_redraws() - before, c.redrawn ? 1 : 0) << c.what;
    }
    map_texture = saved_map;
    set_heightfield(nullptr);
    qzgl_shutdown();
}
