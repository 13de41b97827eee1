// The HUD's numbers: race clock, tachometer needle, shifter cells, race
// length, the lean against the ground.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "bike/tyres.h"
#include "gfx/frame.h"
#include "gfx/qzgl.h"
#include "gfx/text.h"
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

namespace {

// How a colour looks to someone without one kind of cone (Machado, Oliveira
// and Fernandes 2009, full severity, on linear RGB), in CIELAB.
enum Vision { PROTANOPIA, DEUTERANOPIA, TRITANOPIA, VISIONS };
const double vision_matrix[VISIONS][3][3] = {
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}},
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}},
    {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}},
};

void seen_as_lab(const float rgb[3], int vision, double lab[3]) {
    double lin[3], s[3];
    for (int k = 0; k < 3; k++) lin[k] = rgb[k] <= 0.04045 ? rgb[k] / 12.92 : pow((rgb[k] + 0.055) / 1.055, 2.4);
    for (int i = 0; i < 3; i++) {
        const double* m = vision_matrix[vision][i];
        s[i] = fmin(1, fmax(0, m[0] * lin[0] + m[1] * lin[1] + m[2] * lin[2]));
    }
    double xyz[3] = {(0.4124 * s[0] + 0.3576 * s[1] + 0.1805 * s[2]) / 0.95047,
                     0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2],
                     (0.0193 * s[0] + 0.1192 * s[1] + 0.9505 * s[2]) / 1.08883};
    double f[3];
    for (int k = 0; k < 3; k++) f[k] = xyz[k] > 0.008856 ? cbrt(xyz[k]) : 7.787 * xyz[k] + 16.0 / 116;
    lab[0] = 116 * f[1] - 16;
    lab[1] = 500 * (f[0] - f[1]);
    lab[2] = 200 * (f[1] - f[2]);
}

// The smallest CIELAB distance between two colours over the three visions.
double nearest_seen(const float a[3], const float b[3]) {
    double least = 1e9;
    for (int v = 0; v < VISIONS; v++) {
        double la[3], lb[3];
        seen_as_lab(a, v, la);
        seen_as_lab(b, v, lb);
        least = fmin(least, sqrt(pow(la[0] - lb[0], 2) + pow(la[1] - lb[1], 2) + pow(la[2] - lb[2], 2)));
    }
    return least;
}

// Every pair the HUD asks the eye to tell apart stays apart in the
// colour-blind palette for each kind of dichromat; in the normal palette
// the red-green pairs come close (which shows the measure sees the fault
// the palette is for).
TEST(HudColours, MeaningsStayApartForEveryColourBlindness) {
    const float white[3] = {1, 1, 1}, black[3] = {0, 0, 0}, finished[3] = {0.25f, 0.25f, 0.25f};
    const float dial[3] = {0.08f, 0.08f, 0.09f};  // the tachometer's face
    typedef float Field[3];
    struct Pair {
        const char* what;
        Field HudPalette::*a;
        Field HudPalette::*b;  // or, when null, the fixed colour
        const float* fixed;
        bool normal_close;     // the normal palette fails this one
    } pairs[] = {
        {"leader against the other riders", &HudPalette::leader, nullptr, white, false},
        {"leader against the finished", &HudPalette::leader, nullptr, finished, false},
        {"leader against the viewed rider's arrow", &HudPalette::leader, &HudPalette::arrow, nullptr, true},
        {"arrow against its black outline", &HudPalette::arrow, nullptr, black, false},
        {"viewed rider's results row against the others", &HudPalette::viewed_row, nullptr, white, true},
        {"penalty lines against the table", &HudPalette::penalty, nullptr, white, false},
        {"needle on the dial", &HudPalette::needle, nullptr, dial, false},
        {"red zone on the dial", &HudPalette::red_zone, nullptr, dial, false},
        {"lean past 36 degrees against the lean below", &HudPalette::lean_warning, nullptr, black, false},
        {"high-speed against low-speed share", &HudPalette::graph_high, &HudPalette::graph_low, nullptr, true},
        {"high-speed share against the position curve", &HudPalette::graph_high, nullptr, white, false},
        {"low-speed share against the position curve", &HudPalette::graph_low, nullptr, white, false},
    };
    const double apart = 35;  // CIELAB units
    for (const Pair& p : pairs) {
        for (int set = 0; set < 2; set++) {
            const HudPalette* pal = hud_palette(set == 1);
            double d = nearest_seen(pal->*p.a, p.b ? pal->*p.b : p.fixed);
            if (set == 1) {
                EXPECT_GE(d, apart) << p.what;
            } else if (p.normal_close) {
                EXPECT_LT(d, apart) << p.what << " (normal palette)";
            }
        }
    }
}

// Colour escapes in chat and message lines: the eight plain colours stay
// apart from each other for every dichromat (the normal ones do not: its
// orange and olive look the same to some), the bold ones less so but still.
TEST(HudColours, ChatEscapeColoursStayApart) {
    struct Set {
        const float (*palette)[3];
        int first;
        double least;
    } sets[] = {{text_palette_colour_blind, 0, 25}, {text_palette_colour_blind, 8, 10}};
    for (const Set& s : sets)
        for (int i = 0; i < 8; i++)
            for (int j = i + 1; j < 8; j++)
                EXPECT_GE(nearest_seen(s.palette[s.first + i], s.palette[s.first + j]), s.least)
                    << "escape colours " << s.first + i << " and " << s.first + j;
    EXPECT_LT(nearest_seen(text_palette[1], text_palette[4]), 25);
}

// The suspension graph's speed curves are drawn in the palette in use:
// the colours of the long line strips the gauges send to GL.
std::vector<std::vector<float>> strip_colours;
void trace_strips(int kind, int, int first, int count, const uint16_t*, const float* vertices) {
    if (kind != 7 || count < SUSPENSION_GRAPH_SAMPLES) return;
    const float* c = vertices + (size_t)first * 12 + 8;
    strip_colours.push_back({c[0], c[1], c[2]});
}

TEST(HudColours, SuspensionGraphCurvesFollowThePalette) {
    qzgl_init_headless();
    qzgl_set_draw_trace(trace_strips);
    FrameView view = {};
    view.viewed_slot = -1;
    view.width = 640, view.height = 360;
    view.suspension_graph = true;
    for (int on = 0; on < 2; on++) {
        hud_set_colour_blind(on == 1);
        strip_colours.clear();
        draw_gauges(&view);
        qzgl_replay();
        const HudPalette* p = hud_palette(on == 1);
        std::vector<float> white = {1, 1, 1}, high(p->graph_high, p->graph_high + 3), low(p->graph_low, p->graph_low + 3);
        // Each panel: the whole speed (low share), its high-speed part, the position.
        std::vector<std::vector<float>> want = {low, high, white, low, high, white};
        EXPECT_EQ(strip_colours, want) << (on ? "colour-blind" : "normal");
    }
    hud_set_colour_blind(false);
    qzgl_set_draw_trace(nullptr);
    qzgl_shutdown();
}

// The one switch turns both: the HUD's own colours and the escapes.
TEST(HudColours, TheSwitchTurnsTheHudAndTheEscapes) {
    TextMode m;
    text_mode_reset(&m);
    text_escape("\033[31m", &m, 0);
    const float caller[4] = {1, 1, 1, 1};
    float seen[4], leader[3];
    for (int on = 0; on < 2; on++) {
        hud_set_colour_blind(on == 1);
        text_mode_colour(&m, caller, seen);
        const float* want = on ? text_palette_colour_blind[1] : text_palette[1];
        EXPECT_EQ(std::vector<float>(seen, seen + 3), std::vector<float>(want, want + 3)) << on;
        map_marker_colour(false, true, leader);
        EXPECT_EQ(std::vector<float>(leader, leader + 3), std::vector<float>(hud_palette(on)->leader, hud_palette(on)->leader + 3));
    }
    hud_set_colour_blind(false);
}

}  // namespace
