// The editor's height brushes and gradients on small heightfields without a
// window: what a stroke does to the heights measured against the base copy,
// Snap's coarse grid, profiles and their slopes, the gradient buttons and
// drags, the overlays' geometry, and the edinfo text both ways.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "home_fixture.h"
#include "terrain_fixture.h"

#include "editor/heights.h"
#include "editor/heights_draw.h"
#include "files/datafile.h"
#include "track/terrain.h"

namespace {

// A heightfield with the editor's base copy beside it, and the tools.
struct Ground {
    Heightfield* hf;
    std::vector<float> base;
    HeightTools tools;

    Ground(int level, float cell, float height) {
        hf = create_flat_heightfield(level, cell, height);
        base.assign(hf->heights, hf->heights + (size_t)hf->size * hf->size);
        height_tools_init(&tools);
    }
    ~Ground() {
        height_tools_free(&tools);
        free_heightfield(hf);
    }
    float& at(int i, int j) { return hf->heights[(size_t)j * hf->size + i]; }
    // What the editor's commit does to the base copy: a new stroke starts.
    void commit() { base.assign(hf->heights, hf->heights + (size_t)hf->size * hf->size); }
    // A stroke held over one spot for some tics.
    void hold(Brush b, int tics) {
        for (int k = 0; k < tics; k++) ASSERT_STREQ(apply_brush(&tools, hf, base.data(), &b), "Update needed!");
    }
    // The same heights in base and current, from a function of the sample.
    template <class F>
    void shape(F f) {
        for (int j = 0; j < hf->size; j++)
            for (int i = 0; i < hf->size; i++) at(i, j) = f(i, j);
        commit();
    }
};

Brush brush_at(int mode, float x, float z, float radius, float inner, float strength, int submode = SUBMODE_ASSIGN) {
    return Brush{mode, x, z, x, z, radius, inner, strength, submode};
}

// A gradient from (x0, z0) to (x1, z1) with the given profile, selected.
Gradient* add_gradient(HeightTools* t, float x0, float z0, float x1, float z1,
                       std::vector<ProfilePoint> points, std::vector<int> types) {
    new_gradient(t, nullptr, x0, z0);
    Gradient* g = selected_gradient(t);
    g->end_x = x1;
    g->end_z = z1;
    g->points.count = g->types.count = 0;
    for (size_t k = 0; k < points.size(); k++) {
        *qz_array_push(&g->points) = points[k];
        *qz_array_push(&g->types) = (uint8_t)types[k];
    }
    return g;
}

TEST(EditorBrush, RaiseAndLowerMoveExactlyTheStrengthPerStrokeHoweverLongHeld) {
    struct {
        int mode;
        int tics;
        float change;
    } cases[] = {
        {HEIGHT_RAISE, 1, 8.0f}, {HEIGHT_RAISE, 2, 8.0f},   {HEIGHT_RAISE, 300, 8.0f},
        {HEIGHT_LOWER, 1, -8.0f}, {HEIGHT_LOWER, 40, -8.0f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.tics << " tics");
        Ground g(4, 2.0f, 10.0f);  // 33 x 33 samples, 64 ft
        const Brush b = brush_at(c.mode, 32.0f, 32.0f, 10.0f, 5.0f, 8.0f);
        g.hold(b, c.tics);
        EXPECT_FLOAT_EQ(g.at(16, 16), 10.0f + c.change);
        // Released and pressed again: the next stroke adds as much again.
        g.commit();
        g.hold(b, c.tics);
        EXPECT_FLOAT_EQ(g.at(16, 16), 10.0f + 2 * c.change);
        EXPECT_FLOAT_EQ(g.at(0, 0), 10.0f);  // outside the radius
        EXPECT_EQ(g.hf->modified, 7);
        EXPECT_EQ(g.hf->change_count, 2 * c.tics);
        EXPECT_FLOAT_EQ(c.change > 0 ? g.hf->max_height : g.hf->min_height, 10.0f + 2 * c.change);
    }
}

TEST(EditorBrush, AStrokeKeepsTheLargestChangeEachSampleReached) {
    // The brush passes over a spot and moves on: the spot keeps what the
    // centre gave it rather than falling back to the weaker edge of the
    // brush's later places.  A new stroke measures from the new base.
    struct {
        int mode;
        float strength, change;
    } cases[] = {{HEIGHT_RAISE, 8.0f, 8.0f}, {HEIGHT_LOWER, 2.0f, -2.0f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Ground g(4, 2.0f, 10.0f);
        g.hold(brush_at(c.mode, 32.0f, 32.0f, 10.0f, 0.0f, c.strength), 1);
        EXPECT_FLOAT_EQ(g.at(16, 16), 10.0f + c.change);
        for (float x = 33.0f; x <= 40.0f; x += 1.0f) g.hold(brush_at(c.mode, x, 32.0f, 10.0f, 0.0f, c.strength), 1);
        EXPECT_FLOAT_EQ(g.at(16, 16), 10.0f + c.change);
        EXPECT_FLOAT_EQ(g.at(20, 16), 10.0f + c.change);  // under the last centre
        g.commit();
        g.hold(brush_at(c.mode, 40.0f, 32.0f, 10.0f, 0.0f, c.strength), 1);
        const float t = 8.0f / 10.0f, falloff = 1 - 3 * t * t + 2 * t * t * t;
        EXPECT_NEAR(g.at(16, 16), 10.0f + c.change * (1 + falloff), 1e-5f);
    }
}

TEST(EditorBrush, FocusSetsTheFullStrengthDiscAndTheFalloff) {
    // A 20 ft brush at (64, 64) on a 1 ft grid; samples lie every foot.
    struct {
        float focus;
        float at_half;  // the change 10 ft from the centre
        float at_15;    // 15 ft from the centre
    } cases[] = {
        {1.0f, 4.0f, 4.0f},
        {0.0f, 2.0f, 4.0f * (1 - 3 * 0.5625f + 2 * 0.421875f)},  // t = 0.75
        {0.5f, 4.0f, 2.0f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "focus " << c.focus);
        Ground g(6, 1.0f, 0.0f);  // 129 x 129
        g.hold(brush_at(HEIGHT_RAISE, 64.0f, 64.0f, 20.0f, 20.0f * c.focus, 4.0f), 3);
        EXPECT_FLOAT_EQ(g.at(64, 64), 4.0f);
        EXPECT_NEAR(g.at(74, 64), c.at_half, 1e-5f);
        EXPECT_NEAR(g.at(64, 49), c.at_15, 1e-5f);
        EXPECT_FLOAT_EQ(g.at(84, 64), 0.0f);  // exactly at R: never touched
        EXPECT_FLOAT_EQ(g.at(64, 85), 0.0f);
    }
}

TEST(EditorBrush, SubModeLimitsSmoothToHollowsOrBumps) {
    struct {
        int submode;
        bool hollow_rises, bump_drops;
    } cases[] = {
        {SUBMODE_ASSIGN, true, true},
        {SUBMODE_RAISE_ONLY, true, false},
        {SUBMODE_LOWER_ONLY, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "submode " << c.submode);
        Ground g(5, 1.0f, 10.0f);  // 65 x 65
        g.at(20, 32) = 4.0f;       // a hollow
        g.at(44, 32) = 16.0f;      // a bump
        g.commit();
        // One stroke from the hollow to the bump, strength 4 (disc radius 4).
        Brush b = {HEIGHT_SMOOTH, 20.0f, 32.0f, 44.0f, 32.0f, 6.0f, 6.0f, 4.0f, c.submode};
        g.hold(b, 2);
        EXPECT_EQ(g.at(20, 32) > 9.0f, c.hollow_rises) << g.at(20, 32);
        if (!c.hollow_rises) {
            EXPECT_FLOAT_EQ(g.at(20, 32), 4.0f);
        }
        EXPECT_EQ(g.at(44, 32) < 11.0f, c.bump_drops) << g.at(44, 32);
        if (!c.bump_drops) {
            EXPECT_FLOAT_EQ(g.at(44, 32), 16.0f);
        }
        // The level ground between them stays where it was in every submode
        // (its disc holds neither feature).
        EXPECT_FLOAT_EQ(g.at(32, 32), 10.0f);
    }
}

TEST(EditorBrush, SmoothTakesTheDiscMeanOfTheBaseHeights) {
    // Rough ground; the smoothed value of every sample under a full-strength
    // stroke is the mean over the disc of rows -v < k < v, each row
    // i - h[k] .. i + h[k], edges clamped: checked against a plain sum.
    for (float strength : {1.0f, 3.0f, 5.5f}) {
        SCOPED_TRACE(strength);
        Ground g(4, 2.0f, 0.0f);  // 33 x 33
        g.shape([](int i, int j) { return (float)((i * 7919 + j * 104729) % 23) * 0.5f - (float)(i % 5); });
        std::vector<float> before = g.base;
        // A stroke across the grid from an edge, so that the disc runs over it.
        Brush b = {HEIGHT_SMOOTH, 0.0f, 10.0f, 40.0f, 14.0f, 9.0f, 9.0f, strength, SUBMODE_ASSIGN};
        g.hold(b, 1);
        const int v = (int)fmaxf(strength, 1.0f), n = g.hf->size;
        int checked = 0;
        for (int j = 0; j < n; j++) {
            for (int i = 0; i < n; i++) {
                const float L = before[(size_t)j * n + i];
                double sum = 0;
                int count = 0;
                for (int k = -v + 1; k < v; k++) {
                    const int h = (int)floor(sqrt((double)(v * v - k * k)));
                    for (int c = i - h; c <= i + h; c++) {
                        const int cc = c < 0 ? 0 : c >= n ? n - 1 : c, rr = j + k < 0 ? 0 : j + k >= n ? n - 1 : j + k;
                        sum += before[(size_t)rr * n + cc];
                        count++;
                    }
                }
                const float mean = (float)(sum / count);
                const float dx = 2.0f * i, dz = 2.0f * j;
                // Distance from the segment (0,10)-(40,14).
                float a = ((dx - 0) * 40 + (dz - 10) * 4) / (40.0f * 40 + 4 * 4);
                a = fminf(fmaxf(a, 0), 1);
                const float d = hypotf(dx - 40 * a, dz - 10 - 4 * a);
                if (d >= 9.0f || !(fabsf(mean - L) > 0)) {
                    if (d >= 9.0f) {
                        EXPECT_EQ(g.at(i, j), L) << i << "," << j;
                    }
                    continue;
                }
                EXPECT_NEAR(g.at(i, j), mean, 1e-4f) << i << "," << j;
                checked++;
            }
        }
        EXPECT_GT(checked, 100);
    }
}

TEST(EditorBrush, GradientPaintWithoutAProfileFlattensTowardsZero) {
    // No gradient selected, or one with an empty profile: the gradient
    // height is 0, so Linear Paint pulls the ground down to 0, half the
    // remaining way per tic at strength 0.5 and never past it.
    for (bool with_empty_gradient : {false, true}) {
        SCOPED_TRACE(with_empty_gradient);
        Ground g(4, 2.0f, 10.0f);
        if (with_empty_gradient) add_gradient(&g.tools, 0, 0, 50, 0, {}, {});
        const Brush b = brush_at(HEIGHT_LINEAR_PAINT, 32.0f, 32.0f, 8.0f, 8.0f, 0.5f);
        const float expected[] = {5.0f, 0.0f, 0.0f, 0.0f};
        for (float e : expected) {
            g.hold(b, 1);
            EXPECT_FLOAT_EQ(g.at(16, 16), e);
        }
        EXPECT_FLOAT_EQ(g.at(0, 0), 10.0f);
        // Linear Add with a zero gradient height changes nothing.
        g.commit();
        g.hold(brush_at(HEIGHT_LINEAR_ADD, 32.0f, 32.0f, 8.0f, 8.0f, 0.5f), 3);
        EXPECT_FLOAT_EQ(g.at(16, 16), 0.0f);
    }
}

TEST(EditorBrush, GradientModesApproachTheirTargetByTheStrengthFraction) {
    // Profile height 6 everywhere along a gradient; ground at 2.
    struct {
        int mode;
        float strength;
        std::vector<float> after;  // the centre after each tic
    } cases[] = {
        {HEIGHT_LINEAR_PAINT, 4.0f, {6, 6}},
        {HEIGHT_LINEAR_PAINT, 0.25f, {3, 4, 5, 6, 6}},
        {HEIGHT_LINEAR_ADD, 0.5f, {5, 8, 8}},
        {HEIGHT_RADIAL_PAINT, 1.0f, {6, 6}},
        {HEIGHT_RADIAL_ADD, 0.25f, {3.5f, 5, 6.5f, 8, 8}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " S " << c.strength);
        Ground g(4, 2.0f, 2.0f);
        add_gradient(&g.tools, 10, 10, 40, 10, {{0, 6}, {30, 6}}, {SEGMENT_LINE, SEGMENT_LINE});
        const Brush b = brush_at(c.mode, 32.0f, 32.0f, 6.0f, 6.0f, c.strength);
        for (float e : c.after) {
            g.hold(b, 1);
            EXPECT_FLOAT_EQ(g.at(16, 16), e);
        }
    }
}

TEST(EditorBrush, SmudgeDragsTheBaseSurfaceAlongTheLeash) {
    // A step in the ground: x < 20 at height 0, beyond it 8.  The anchor
    // trails the cursor by 1 ft; samples take the mean of the base surface
    // from themselves towards the anchor over S cells.
    Ground g(4, 2.0f, 0.0f);
    g.shape([](int i, int) { return i >= 10 ? 8.0f : 0.0f; });
    smudge_press(&g.tools, 30.0f, 32.0f);
    Brush b = brush_at(HEIGHT_SMUDGE, 24.0f, 32.0f, 3.0f, 3.0f, 4.0f);
    g.hold(b, 1);
    EXPECT_FLOAT_EQ(g.tools.smudge_x, 25.0f);  // 1 ft from the cursor, towards the old anchor
    EXPECT_FLOAT_EQ(g.tools.smudge_z, 32.0f);
    // Looking towards +x from the sample at x = 24 only the high side: no change.
    EXPECT_FLOAT_EQ(g.at(12, 16), 8.0f);
    // Now from the high side looking back over the step: x = 22, t = 0..7 by 1
    // over a surface that falls from 8 to 0 between x = 18 and x = 20.
    smudge_press(&g.tools, 10.0f, 32.0f);
    g.commit();
    b = brush_at(HEIGHT_SMUDGE, 22.0f, 32.0f, 1.0f, 1.0f, 4.0f);
    g.hold(b, 1);
    EXPECT_FLOAT_EQ(g.tools.smudge_x, 21.0f);
    // Points 22, 21, 20, 19, 18, 17, 16, 15: heights 8, 8, 8, 4, 0, 0, 0, 0.
    EXPECT_FLOAT_EQ(g.at(11, 16), 28.0f / 8.0f);
    // Within 1 ft of the anchor the anchor stays put.
    g.commit();
    smudge_press(&g.tools, 22.5f, 32.0f);
    g.hold(b, 1);
    EXPECT_FLOAT_EQ(g.tools.smudge_x, 22.5f);
}

TEST(EditorBrush, OutsideTheGridNothingIsWrittenAndNonNumbersAreRefused) {
    Ground g(3, 2.0f, 1.0f);  // 17 x 17, 32 ft
    const std::vector<float> before(g.hf->heights, g.hf->heights + 17 * 17);
    g.hold(brush_at(HEIGHT_RAISE, -100.0f, -100.0f, 10.0f, 5.0f, 4.0f), 2);
    g.hold(brush_at(HEIGHT_SMOOTH, 500.0f, 16.0f, 10.0f, 5.0f, 32.0f), 2);
    EXPECT_EQ(std::vector<float>(g.hf->heights, g.hf->heights + 17 * 17), before);
    Brush nan_brush = brush_at(HEIGHT_RAISE, NAN, 16.0f, 10.0f, 5.0f, 4.0f);
    EXPECT_EQ(apply_brush(&g.tools, g.hf, g.base.data(), &nan_brush), nullptr);
    Brush snap = brush_at(HEIGHT_SNAP, 16.0f, 16.0f, 10.0f, 5.0f, 4.0f);
    EXPECT_EQ(apply_brush(&g.tools, g.hf, g.base.data(), &snap), nullptr);
    // A brush reaching over the edge writes only inside.
    hf_clear_block(g.hf, 0, 0);
    g.hold(brush_at(HEIGHT_RAISE, 0.0f, 0.0f, 5.0f, 5.0f, 4.0f), 1);
    EXPECT_FLOAT_EQ(g.at(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(g.at(2, 0), 5.0f);  // 4 ft away
    EXPECT_FLOAT_EQ(g.at(1, 1), 5.0f);
    EXPECT_FLOAT_EQ(g.at(2, 2), 1.0f);  // 5.66 ft away
    EXPECT_FLOAT_EQ(g.at(3, 0), 1.0f);
    EXPECT_TRUE(hf_block_dirty(g.hf, 0, 0));
}

// --- Snap ------------------------------------------------------------------------------

TEST(EditorSnap, CoarseGridIsThePowerOfTwoCoveringTheStrength) {
    struct {
        float cell, strength;
        int g;
    } cases[] = {
        {2.0f, 8.0f, 4}, {2.0f, 2.0f, 1}, {2.0f, 0.5f, 1}, {2.0f, 2.5f, 2},
        {1.0f, 3.0f, 4}, {0.5f, 8.0f, 16}, {4.0f, 32.0f, 8}, {1.0f, 1.0001f, 2},
    };
    for (auto& c : cases) EXPECT_EQ(snap_grid(c.cell, c.strength), c.g) << c.cell << " " << c.strength;
}

TEST(EditorSnap, StrengthEightOnATwoFootGridSnapsFourCellBlocks) {
    // Rough ground, S = 8, cell 2: blocks of 4 x 4 cells aligned to
    // multiples of 4 samples; every sample of the block lies on the coarse
    // triangle through the block's four base corners.
    struct {
        float x, z;
        int bi, bj;  // the block's first sample
        bool odd;    // coarse column + row odd: the other diagonal
    } cases[] = {
        {11.0f, 13.9f, 4, 4, false},  // sample (5, 6)
        {16.0f, 9.0f, 8, 4, true},    // sample (8, 4): on a block corner
        {63.0f, 63.0f, 28, 28, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        Ground g(4, 2.0f, 0.0f);  // 33 x 33
        g.shape([](int i, int j) { return (float)((i * 31 + j * 17) % 13) - 6.0f; });
        // The current heights differ from the base: Snap reads the base.
        for (int k = 0; k < 33 * 33; k++) g.hf->heights[k] += 100.0f;
        const std::vector<float> current(g.hf->heights, g.hf->heights + 33 * 33);
        ASSERT_STREQ(snap_block(g.hf, g.base.data(), c.x, c.z, 8.0f), "Update needed!");
        auto base = [&](int i, int j) { return g.base[(size_t)j * 33 + i]; };
        const float h00 = base(c.bi, c.bj), h10 = base(c.bi + 4, c.bj);
        const float h01 = base(c.bi, c.bj + 4), h11 = base(c.bi + 4, c.bj + 4);
        for (int j = 0; j < 33; j++) {
            for (int i = 0; i < 33; i++) {
                const int di = i - c.bi, dj = j - c.bj;
                if (di < 0 || di > 4 || dj < 0 || dj > 4) {
                    EXPECT_EQ(g.at(i, j), current[(size_t)j * 33 + i]) << i << "," << j;
                    continue;
                }
                const float fu = di / 4.0f, fv = dj / 4.0f;
                float want;
                if (!c.odd) {
                    want = fv <= fu ? h00 + fu * (h10 - h00) + fv * (h11 - h10) : h00 + fv * (h01 - h00) + fu * (h11 - h01);
                } else {
                    want = fu + fv <= 1 ? h00 + fu * (h10 - h00) + fv * (h01 - h00)
                                        : h11 + (1 - fu) * (h01 - h11) + (1 - fv) * (h10 - h11);
                }
                EXPECT_NEAR(g.at(i, j), want, 1e-5f) << i << "," << j;
            }
        }
        int i0, j0, i1, j1;
        ASSERT_TRUE(snap_block_rect(g.hf, c.x, c.z, 8.0f, &i0, &j0, &i1, &j1));
        EXPECT_EQ(i0, c.bi);
        EXPECT_EQ(j0, c.bj);
        EXPECT_EQ(i1, c.bi + 4);
        EXPECT_EQ(j1, c.bj + 4);
        EXPECT_EQ(g.hf->modified, 7);
    }
}

TEST(EditorSnap, HeldSnapActsAtTheFirstTicAndEverySixteenth) {
    Ground g(4, 2.0f, 0.0f);
    g.shape([](int i, int j) { return (float)(i * j % 7); });
    HeightInput in = {};
    in.mode = HEIGHT_SNAP;
    in.x = in.from_x = 11.0f;
    in.z = in.from_z = 13.0f;
    in.strength = 8.0f;
    std::vector<int> acted;
    for (int tic = 0; tic < 40; tic++) {
        in.tic = tic;
        if (height_hold(&g.tools, g.hf, g.base.data(), &in)) acted.push_back(tic);
    }
    EXPECT_EQ(acted, (std::vector<int>{0, 16, 32}));
    EXPECT_EQ(g.hf->change_count, 3);
}

// --- profiles ------------------------------------------------------------------------

TEST(EditorProfile, SinglePointGivesItsHeightEverywhere) {
    HeightTools t;
    height_tools_init(&t);
    Gradient* g = add_gradient(&t, 100, 100, 150, 100, {{20.0f, 7.5f}}, {SEGMENT_CURVE});
    for (float s : {-1000.0f, 0.0f, 20.0f, 35.0f, 1e6f}) EXPECT_FLOAT_EQ(profile_height(g, s), 7.5f) << s;
    const float where[][2] = {{100, 100}, {0, 0}, {300, -40}, {90, 180}};
    for (auto& p : where) {
        EXPECT_FLOAT_EQ(linear_gradient_height(&t, p[0], p[1]), 7.5f);
        EXPECT_FLOAT_EQ(radial_gradient_height(&t, p[0], p[1]), 7.5f);
    }
    height_tools_free(&t);
}

TEST(EditorProfile, LineAndCurveSegmentsAndTheirSlopes) {
    struct {
        const char* what;
        std::vector<ProfilePoint> points;
        std::vector<int> types;
        std::vector<float> slopes;                 // at each point
        std::vector<std::pair<float, float>> at;   // (distance, height)
    } cases[] = {
        {"lines", {{0, 0}, {10, 5}, {20, 5}}, {0, 0, 0}, {0.5f, 0.5f, 0}, {{-5, 0}, {4, 2}, {15, 5}, {25, 5}}},
        // Collinear points: the curve's slopes match the line, so it is the line.
        {"straight curve", {{0, 0}, {10, 2}, {30, 6}}, {1, 1, 1}, {0.2f, 0.2f, 0.2f}, {{5, 1}, {17.5f, 3.5f}}},
        // A hump: slope 0.5 up, -0.5 down; the top's slope is their mean, 0.
        {"curve hump",
         {{0, 0}, {10, 5}, {20, 0}},
         {1, 1, 1},
         {0.5f, 0, -0.5f},
         // a = 0.5 on the first segment: M = 5, N = 0, D = 5:
         // 5 * 0.5 + (15 - 10 - 0) * 0.25 + (5 + 0 - 10) * 0.125 = 3.125
         {{5, 3.125f}, {10, 5}, {15, 3.125f}}},
        // After a Line segment a point takes that segment's slope; after a
        // Curve and before a Line the following segment's.
        {"line then curve then line",
         {{0, 0}, {10, 10}, {20, 10}, {30, 0}},
         {0, 1, 0, 0},
         {1, 1, -1, -1},
         // second segment, a = 0.5: M = 10, N = -10, D = 0:
         // 10 * 0.5 + (0 - 20 + 10) * 0.25 + (10 - 10 - 0) * 0.125 = 2.5 above 10
         {{5, 5}, {15, 12.5f}, {25, 5}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeightTools t;
        height_tools_init(&t);
        Gradient* g = add_gradient(&t, 0, 0, 30, 0, c.points, c.types);
        for (size_t k = 0; k < c.slopes.size(); k++) EXPECT_FLOAT_EQ(profile_slope(g, (int)k), c.slopes[k]) << k;
        for (auto& p : c.at) EXPECT_NEAR(profile_height(g, p.first), p.second, 1e-5f) << p.first;
        // The profile passes through its points.
        for (auto& p : c.points) EXPECT_NEAR(profile_height(g, p.distance), p.height, 1e-5f);
        height_tools_free(&t);
    }
}

TEST(EditorProfile, LinearExtendsSidewaysRadialIsRoundInFrontAndExtrudedBehind) {
    HeightTools t;
    height_tools_init(&t);
    // From (100, 100) towards +z; height rises 1 ft per ft up to 10.
    add_gradient(&t, 100, 100, 100, 120, {{0, 0}, {10, 10}}, {SEGMENT_LINE, SEGMENT_LINE});
    struct {
        float x, z, linear, radial;
    } cases[] = {
        {100, 105, 5, 5},
        {300, 105, 5, 10},   // far to the side: linear keeps its row, radial is far out
        {103, 104, 4, 5},    // radial: |(3, 4)| = 5
        {104, 90, 0, 4},     // behind the start: along removed, 4 to the side
        {100, 50, 0, 0},
        {100, 500, 10, 10},  // beyond the last point
    };
    for (auto& c : cases) {
        EXPECT_NEAR(linear_gradient_height(&t, c.x, c.z), c.linear, 1e-5f) << c.x << "," << c.z;
        EXPECT_NEAR(radial_gradient_height(&t, c.x, c.z), c.radial, 1e-5f) << c.x << "," << c.z;
    }
    height_tools_free(&t);
}

// --- the gradient buttons ----------------------------------------------------------------

TEST(EditorGradients, NewCopyAndFlatten) {
    HeightTools t;
    height_tools_init(&t);
    EXPECT_STREQ(copy_gradient(&t, nullptr), "No gradient selected");
    EXPECT_EQ(t.gradients.count, 0);
    Heightfield* hf = create_flat_heightfield(3, 2.0f, 0.0f);
    hf->modified = 0;
    new_gradient(&t, hf, 40.0f, 60.0f);
    ASSERT_EQ(t.selected, 0);
    Gradient* g = selected_gradient(&t);
    EXPECT_EQ(g->start_x, 40.0f);
    EXPECT_EQ(g->end_x, 90.0f);
    EXPECT_EQ(g->end_z, 60.0f);
    ASSERT_EQ(g->points.count, 2);
    EXPECT_EQ(g->points.items[1].distance, 50.0f);
    EXPECT_TRUE(hf->modified & TERRAIN_UNSAVED);
    // Shape it, turn it to point along (3, 4), and copy: 10 ft to the side
    // along (dz, -dx) / length = (0.8, -0.6).
    g->end_x = 40.0f + 30.0f;
    g->end_z = 60.0f + 40.0f;
    g->points.items[1].height = 4.0f;
    t.selected_point = 1;
    EXPECT_EQ(copy_gradient(&t, hf), nullptr);
    ASSERT_EQ(t.gradients.count, 2);
    EXPECT_EQ(t.selected, 1);
    const Gradient& c = t.gradients.items[1];
    EXPECT_FLOAT_EQ(c.start_x, 48.0f);
    EXPECT_FLOAT_EQ(c.start_z, 54.0f);
    EXPECT_FLOAT_EQ(c.end_x, 78.0f);
    EXPECT_FLOAT_EQ(c.end_z, 94.0f);
    ASSERT_EQ(c.points.count, 2);
    EXPECT_EQ(c.points.items[1].height, 4.0f);
    // Flatten: (0, 0) and (length, 0), Line, no point selected.
    t.selected_point = 1;
    flatten_gradient(&t, hf);
    ASSERT_EQ(c.points.count, 2);
    EXPECT_EQ(c.points.items[0].height, 0.0f);
    EXPECT_EQ(c.points.items[1].height, 0.0f);
    EXPECT_FLOAT_EQ(c.points.items[1].distance, 50.0f);
    EXPECT_EQ(c.types.items[0], SEGMENT_LINE);
    EXPECT_EQ(t.selected_point, -1);
    // The source kept its shape.
    EXPECT_EQ(t.gradients.items[0].points.items[1].height, 4.0f);
    free_heightfield(hf);
    height_tools_free(&t);
}

TEST(EditorGradients, SetFromTerrainFollowsTheGroundWithFewPoints) {
    struct {
        const char* what;
        float (*ground)(float x);
        int most_points;
        bool has_line;
    } cases[] = {
        // A plane: the straight run collapses into one Line segment.
        {"ramp", [](float x) { return 0.25f * x; }, 2, true},
        // A ramp up to x = 40, then level: two straight runs.
        {"ramp and table", [](float x) { return x < 40 ? 0.25f * x : 10.0f; }, 3, true},
        // A smooth hill: curve points kept where the line through the
        // neighbours misses by a quarter foot or more.
        {"hill", [](float x) { return 8.0f * sinf(x * 3.14159265f / 80.0f); }, 12, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ground g(5, 1.0f, 0.0f);  // 65 x 65
        auto f = c.ground;
        g.shape([f](int i, int) { return f((float)i); });
        for (int k = 0; k < 65 * 65; k++) g.hf->heights[k] = -50.0f;  // the base is what counts
        add_gradient(&g.tools, 0.0f, 20.0f, 60.0f, 20.0f, {{0, 0}}, {0});
        g.tools.selected_point = 0;
        set_gradient_from_terrain(&g.tools, g.hf, g.base.data());
        const Gradient* gr = selected_gradient(&g.tools);
        EXPECT_EQ(g.tools.selected_point, -1);
        ASSERT_GE(gr->points.count, 2);
        EXPECT_LE(gr->points.count, c.most_points);
        EXPECT_EQ(gr->points.items[0].distance, 0.0f);
        EXPECT_FLOAT_EQ(gr->points.items[gr->points.count - 1].distance, 60.0f);
        bool line = false;
        for (int k = 0; k + 1 < gr->points.count; k++) line |= gr->types.items[k] == SEGMENT_LINE;
        EXPECT_EQ(line, c.has_line);
        for (float d = 0; d <= 60.0f; d += 0.5f) EXPECT_NEAR(profile_height(gr, d), f(d), 0.3f) << d;
    }
}

// --- drags -------------------------------------------------------------------------------

TEST(EditorGradients, PlacementMovesShapedGradientsWholeAndFlatOnesByTheirEnds) {
    struct {
        const char* what;
        std::vector<ProfilePoint> profile;
        float press_x, press_z, drag_x, drag_z;
        float sx, sz, ex, ez;  // after the drag
        int points_after_release;
        float last_distance_after_release;
    } cases[] = {
        // Flat: only the start moves; the release refits the profile.
        {"flat start", {{0, 0}, {50, 0}}, 0, 0, 10, 0, 10, 0, 50, 0, 2, 40},
        {"flat end", {{0, 0}, {50, 0}}, 50, 0.5f, 50, 30, 0, 0, 50, 30, 2, sqrtf(50 * 50 + 30 * 30)},
        // Shaped: the start handle carries the whole line.
        {"shaped start", {{0, 0}, {25, 3}, {50, 0}}, 0.5f, 0, 10, 10, 10, 10, 60, 10, 3, 50},
        // The end handle turns it about the start at the last point's distance.
        {"shaped end", {{0, 1}, {40, 0}}, 50, 0, 0, 80, 0, 0, 0, 40, 2, 40},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeightTools t;
        height_tools_init(&t);
        std::vector<int> types(c.profile.size(), SEGMENT_LINE);
        add_gradient(&t, 0, 0, 50, 0, c.profile, types);
        Heightfield* hf = create_flat_heightfield(3, 2.0f, 0.0f);
        hf->modified = 0;
        placement_press(&t, c.press_x, c.press_z, 1.0f);
        placement_drag(&t, hf, c.drag_x, c.drag_z);
        const Gradient* g = selected_gradient(&t);
        EXPECT_FLOAT_EQ(g->start_x, c.sx);
        EXPECT_FLOAT_EQ(g->start_z, c.sz);
        EXPECT_FLOAT_EQ(g->end_x, c.ex);
        EXPECT_FLOAT_EQ(g->end_z, c.ez);
        EXPECT_TRUE(hf->modified & TERRAIN_UNSAVED);
        placement_release(&t);
        ASSERT_EQ(g->points.count, c.points_after_release);
        EXPECT_FLOAT_EQ(g->points.items[g->points.count - 1].distance, c.last_distance_after_release);
        // Released: further drags move nothing.
        placement_drag(&t, hf, 300, 300);
        EXPECT_FLOAT_EQ(g->start_x, c.sx);
        free_heightfield(hf);
        height_tools_free(&t);
    }
}

TEST(EditorGradients, PlacementPressSelectsAnotherGradientByItsEnds) {
    HeightTools t;
    height_tools_init(&t);
    add_gradient(&t, 0, 0, 50, 0, {{0, 0}, {50, 0}}, {0, 0});
    add_gradient(&t, 200, 200, 250, 200, {{0, 0}, {50, 0}}, {0, 0});
    add_gradient(&t, 0, 100, 50, 100, {{0, 0}, {50, 0}}, {0, 0});
    t.selected_point = 1;
    placement_press(&t, 50.5f, 0.5f, 1.0f);  // the first one's end
    EXPECT_EQ(t.selected, 0);
    EXPECT_EQ(t.handle, 0);
    EXPECT_EQ(t.selected_point, -1);
    placement_press(&t, 0.2f, 0.0f, 1.0f);  // now its start: the handle
    EXPECT_EQ(t.selected, 0);
    EXPECT_EQ(t.handle, 1);
    placement_press(&t, 120, 120, 1.0f);  // nothing there: the selection stays
    EXPECT_EQ(t.selected, 0);
    EXPECT_EQ(t.handle, 0);
    char lines[2][64];
    ASSERT_EQ(height_tool_lines(&t, HEIGHT_PLACEMENT, lines), 1);
    EXPECT_STREQ(lines[0], "Length: 50.00");
    // Without a selection a press does nothing.
    t.selected = -1;
    placement_press(&t, 200, 200, 1.0f);
    EXPECT_EQ(t.selected, -1);
    height_tools_free(&t);
}

TEST(EditorGradients, ProfileDragRoundsToGranularity) {
    // The graph sits at the start (100, 200): a point (d, h) shows at
    // (100 + d, 200 - h).  The cursor reads (12.4, 2.8).
    struct {
        float granularity;
        float d, h;
    } cases[] = {
        {0.5f, 12.5f, 3.0f},
        {0.0f, 12.4f, 2.8f},
        {1.0f, 12.0f, 3.0f},
        {0.0625f, 12.375f, 2.8125f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.granularity);
        HeightTools t;
        height_tools_init(&t);
        add_gradient(&t, 100, 200, 140, 200, {{0, 0}, {10, 1}, {30, 0}}, {0, 1, 0});
        gradient_edit_press(&t, 110.2f, 199.1f, 0.5f);
        ASSERT_EQ(t.selected_point, 1);
        EXPECT_EQ(selected_segment_type(&t), SEGMENT_CURVE);
        gradient_edit_drag(&t, nullptr, 100.0f + 12.4f, 200.0f - 2.8f, c.granularity);
        const ProfilePoint& p = selected_gradient(&t)->points.items[1];
        EXPECT_NEAR(p.distance, c.d, 1e-4f);
        EXPECT_NEAR(p.height, c.h, 1e-4f);
        char lines[2][64];
        ASSERT_EQ(height_tool_lines(&t, HEIGHT_GRADIENT_EDIT, lines), 2);
        char want[64];
        snprintf(want, sizeof want, "Height: %.2f", c.h);
        EXPECT_STREQ(lines[1], want);
        height_tools_free(&t);
    }
}

TEST(EditorGradients, ProfileEditInsertsMovesEndsAndDeletesOnANeighbour) {
    HeightTools t;
    height_tools_init(&t);
    Gradient* g = add_gradient(&t, 0, 0, 40, 0, {{0, 0}, {20, 4}, {40, 0}}, {1, 0, 0});
    // A press between points 0 and 1 away from them inserts one with the
    // type of the point before it.
    gradient_edit_press(&t, 8.0f, -2.0f, 0.5f);
    ASSERT_EQ(g->points.count, 4);
    EXPECT_EQ(t.selected_point, 1);
    EXPECT_FLOAT_EQ(g->points.items[1].distance, 8.0f);
    EXPECT_FLOAT_EQ(g->points.items[1].height, 2.0f);
    EXPECT_EQ(g->types.items[1], SEGMENT_CURVE);
    set_segment_type(&t, SEGMENT_LINE);
    EXPECT_EQ(g->types.items[1], SEGMENT_LINE);
    // The first point only moves up and down.
    gradient_edit_press(&t, 0.0f, 0.0f, 0.5f);
    ASSERT_EQ(t.selected_point, 0);
    gradient_edit_drag(&t, nullptr, 15.0f, -3.0f, 0.0f);
    EXPECT_EQ(g->points.items[0].distance, 0.0f);
    EXPECT_EQ(g->points.items[0].height, 3.0f);
    // The inserted point dragged onto its right neighbour is deleted.
    gradient_edit_press(&t, 8.0f, -2.0f, 0.5f);
    ASSERT_EQ(t.selected_point, 1);
    gradient_edit_drag(&t, nullptr, 20.0f, 0.0f, 0.0f);
    EXPECT_EQ(g->points.count, 3);
    EXPECT_EQ(t.selected_point, -1);
    EXPECT_FLOAT_EQ(g->points.items[1].distance, 20.0f);
    // Beyond the last point a press inserts nothing.
    gradient_edit_press(&t, 60.0f, -2.0f, 0.5f);
    EXPECT_EQ(g->points.count, 3);
    EXPECT_EQ(t.selected_point, -1);
    height_tools_free(&t);
}

// --- overlays ----------------------------------------------------------------------------

TEST(EditorHeightOverlays, SnapOutlineAndTheSelectedGradientsCircle) {
    Ground g(4, 2.0f, 0.0f);
    QzArray<OverlayLine> lines;
    HeightOverlayInput in = {HEIGHT_SNAP, 11.0f, 13.9f, 1.0f, 8.0f};
    height_overlay_lines(&g.tools, g.hf, &in, &lines);
    ASSERT_EQ(lines.count, 4);
    float lo_x = 1e9f, hi_x = -1e9f, lo_z = 1e9f, hi_z = -1e9f;
    for (int k = 0; k < 4; k++) {
        const OverlayLine& l = lines.items[k];
        lo_x = fminf(lo_x, fminf(l.x0, l.x1));
        hi_x = fmaxf(hi_x, fmaxf(l.x0, l.x1));
        lo_z = fminf(lo_z, fminf(l.z0, l.z1));
        hi_z = fmaxf(hi_z, fmaxf(l.z0, l.z1));
    }
    EXPECT_EQ(lo_x, 8.0f);
    EXPECT_EQ(hi_x, 16.0f);
    EXPECT_EQ(lo_z, 8.0f);
    EXPECT_EQ(hi_z, 16.0f);
    // The selected gradient's circle about its start: its length, or in
    // Gradient Edit with a point selected that point's distance.
    add_gradient(&g.tools, 10, 10, 40, 50, {{0, 0}, {20, 3}, {50, 0}}, {0, 0, 0});
    g.tools.selected_point = 1;
    struct {
        int mode;
        float radius;
    } cases[] = {{HEIGHT_LINEAR_PAINT, 50.0f}, {HEIGHT_PLACEMENT, 50.0f}, {HEIGHT_GRADIENT_EDIT, 20.0f}};
    // Segments of the selection's white with both ends at a distance r from
    // the start: the 32 of a circle about it.
    auto on_circle = [&](float r) {
        int n = 0;
        for (int k = 0; k < lines.count; k++) {
            const OverlayLine& l = lines.items[k];
            const bool white = l.rgba[0] == 255 && l.rgba[1] == 255 && l.rgba[2] == 255;
            n += white && fabsf(hypotf(l.x0 - 10, l.z0 - 10) - r) < 1e-3f && fabsf(hypotf(l.x1 - 10, l.z1 - 10) - r) < 1e-3f;
        }
        return n;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        in.mode = c.mode;
        height_overlay_lines(&g.tools, g.hf, &in, &lines);
        EXPECT_EQ(on_circle(c.radius), 32);
        if (c.radius != 50.0f) {
            EXPECT_LT(on_circle(50.0f), 32);
        }
        // The profile graph: height lines every 2.5 ft from 0 to 100.
        int grey = 0;
        for (int k = 0; k < lines.count; k++) grey += lines.items[k].rgba[0] == lines.items[k].rgba[1] && lines.items[k].rgba[0] < 200;
        EXPECT_EQ(grey, c.mode == HEIGHT_GRADIENT_EDIT ? 41 : 0);
    }
    in.mode = HEIGHT_RAISE;
    height_overlay_lines(&g.tools, g.hf, &in, &lines);
    EXPECT_EQ(lines.count, 0);
    qz_array_free(&lines);
}

// --- edinfo ------------------------------------------------------------------------------

class EdinfoTest : public FreshHome {
protected:
    void SetUp() override { make_home("edinfo"); }
    void TearDown() override { remove_home(); }
    void put(const std::string& text) {
        make_folders((home + "tracks/e/").c_str());
        FILE* f = fopen((home + "tracks/e/edinfo").c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(EdinfoTest, RoundTripKeepsCurvePointsAndReadsOtherTypesAsLines) {
    HeightTools t;
    height_tools_init(&t);
    add_gradient(&t, 10.5f, 20.25f, 60.5f, -3.0f, {{0, 0}, {12.5f, 3.0f}, {50, -1.75f}},
                 {SEGMENT_LINE, SEGMENT_CURVE, SEGMENT_LINE});
    add_gradient(&t, 0, 0, 0, 0, {}, {});
    add_gradient(&t, 100, 100, 150, 100, {{0, 2}}, {SEGMENT_CURVE});
    t.gradients.items[0].types.items[2] = 7;  // written as 7, read back as a Line
    DataFile* f = data_save_open("@tracks/e/edinfo");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_edinfo(&t, f));
    ASSERT_TRUE(data_save_commit(f));
    EXPECT_NE(read_whole(home + "tracks/e/edinfo").find("add_point 7 50.000000 -1.750000\n"), std::string::npos);

    HeightTools back;
    height_tools_init(&back);
    ASSERT_EQ(load_edinfo(&back, "tracks/e"), 3);
    ASSERT_EQ(back.gradients.count, 3);
    EXPECT_EQ(back.selected, 2);
    for (int i = 0; i < 3; i++) {
        const Gradient &a = t.gradients.items[i], &b = back.gradients.items[i];
        EXPECT_EQ(b.start_x, a.start_x);
        EXPECT_EQ(b.start_z, a.start_z);
        EXPECT_EQ(b.end_x, a.end_x);
        EXPECT_EQ(b.end_z, a.end_z);
        ASSERT_EQ(b.points.count, a.points.count);
        for (int k = 0; k < a.points.count; k++) {
            EXPECT_EQ(b.points.items[k].distance, a.points.items[k].distance);
            EXPECT_EQ(b.points.items[k].height, a.points.items[k].height);
            EXPECT_EQ(b.types.items[k], a.types.items[k] == SEGMENT_CURVE ? SEGMENT_CURVE : SEGMENT_LINE);
        }
    }
    EXPECT_EQ(back.gradients.items[0].types.items[1], SEGMENT_CURVE);
    EXPECT_EQ(back.gradients.items[0].types.items[2], SEGMENT_LINE);
    height_tools_free(&back);
    height_tools_free(&t);
}

TEST_F(EdinfoTest, BadLinesAreSkipped) {
    const std::string long_line = "add_point 1 5 5" + std::string(2000, ' ') + "\n";
    struct {
        const char* what;
        std::string text;
        int gradients;
        std::vector<int> points;  // per gradient
    } cases[] = {
        {"point before any gradient", "add_point 1 2 3\nadd_gradient 0 0 10 0\nadd_point 0 1 1\n", 1, {1}},
        {"leading space and tabs", "  \tadd_gradient\t1 2 3 4\n   add_point 1 0 0\n", 1, {1}},
        {"word must end", "add_gradientx 1 2 3 4\nadd_gradient 1 2 3\nadd_points 1 2 3\n", 0, {}},
        {"not numbers", "add_gradient nan 0 1 1\nadd_gradient 0 0 inf 1\nadd_gradient 1e30 0 1 1\nadd_gradient 0 2e9 1 1\n", 0, {}},
        {"bad points", "add_gradient 0 0 1 1\nadd_point 1 nan 0\nadd_point 1 0 -inf\nadd_point 1 0 2e9\n"
                       "add_point x 0 0\nadd_point 1 0\nadd_point 99999999999 1 2\n", 1, {1}},
        {"overlong line", "add_gradient 0 0 1 1\n" + long_line + "add_point 1 2 3\n", 1, {1}},
        {"no newline at the end", "add_gradient 0 0 1 1\nadd_point 1 2 3", 1, {1}},
        {"other lines", "# notes\n\n\r\nadd_gradient 0 0 1 1 trailing words\n", 1, {0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.text);
        HeightTools t;
        height_tools_init(&t);
        EXPECT_EQ(load_edinfo(&t, "tracks/e"), c.gradients);
        ASSERT_EQ(t.gradients.count, c.gradients);
        for (int i = 0; i < c.gradients; i++) EXPECT_EQ(t.gradients.items[i].points.count, c.points[i]) << i;
        height_tools_free(&t);
    }
    HeightTools t;
    height_tools_init(&t);
    EXPECT_EQ(load_edinfo(&t, "tracks/missing"), 0);
    EXPECT_EQ(t.gradients.count, 0);
    EXPECT_EQ(t.selected, -1);
    height_tools_free(&t);
}

TEST_F(EdinfoTest, ThousandsOfGradientsLoad) {
    std::string text;
    char line[128];
    for (int i = 0; i < 5000; i++) {
        snprintf(line, sizeof line, "add_gradient %d 0 %d 50\nadd_point %d %d 1.5\n", i, i, i & 1, i);
        text += line;
    }
    put(text);
    HeightTools t;
    height_tools_init(&t);
    ASSERT_EQ(load_edinfo(&t, "tracks/e"), 5000);
    EXPECT_EQ(t.gradients.items[4999].start_x, 4999.0f);
    EXPECT_EQ(t.gradients.items[4999].points.items[0].distance, 4999.0f);
    EXPECT_EQ(t.gradients.items[4999].types.items[0], SEGMENT_CURVE);
    height_tools_free(&t);
}

}  // namespace
