// The GL layer without a GPU: the command queue, the matrix stacks and their
// dirty bits, and the conversion of immediate-mode primitives into draws.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "gfx/qzgl.h"
#include "gfx/shaders.h"

namespace {

struct Draw {
    int kind, primitive, first, count;
    std::vector<int> indices;
    std::vector<float> first_vertex_x;  // x of each vertex the draw uses, in order
};
std::vector<Draw> draws;

void trace(int kind, int primitive, int first, int count, const uint16_t* idx, const float* verts) {
    Draw d{kind, primitive, first, count, {}, {}};
    if (idx) {
        for (int i = 0; i < count; i++) {
            d.indices.push_back(idx[i]);
            d.first_vertex_x.push_back(verts[idx[i] * 12]);
        }
    } else {
        for (int i = 0; i < count; i++) d.first_vertex_x.push_back(verts[(first + i) * 12]);
    }
    draws.push_back(d);
}

class Qzgl : public ::testing::Test {
protected:
    void SetUp() override {
        qzgl_init_headless();
        qzgl_set_draw_trace(trace);
        qzgl_use_program(PROGRAM_UNLIT);
        draws.clear();
        qzgl_reset_stats();
    }
    void TearDown() override {
        qzgl_set_draw_trace(nullptr);
        qzgl_shutdown();
    }
};

void emit(int primitive, int n) {
    qzglBegin((QzGLenum)primitive);
    for (int i = 0; i < n; i++) qzglVertex3f((float)i, 0, 0);
    qzglEnd();
    qzgl_replay();
}

TEST_F(Qzgl, PrimitivesBecomeTheStatedDraws) {
    struct Case {
        const char* what;
        int primitive, vertices;
        int kind;                  // 0 = nothing drawn
        std::vector<int> indices;  // for indexed draws
    } cases[] = {
        {"seven quad vertices draw one quad", QZGL_QUADS, 7, 8, {0, 1, 3, 3, 1, 2}},
        {"two quads", QZGL_QUADS, 8, 8, {0, 1, 3, 3, 1, 2, 4, 5, 7, 7, 5, 6}},
        {"three quad vertices draw nothing", QZGL_QUADS, 3, 0, {}},
        {"a quad strip of five draws one quad", QZGL_QUAD_STRIP, 5, 8, {0, 1, 2, 1, 3, 2}},
        {"a quad strip of six draws two", QZGL_QUAD_STRIP, 6, 8, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}},
        {"a polygon of two draws nothing", QZGL_POLYGON, 2, 0, {}},
        {"a pentagon is a fan of three", QZGL_POLYGON, 5, 8, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"triangles are drawn as arrays", QZGL_TRIANGLES, 6, 7, {}},
        {"a line strip is drawn as arrays", QZGL_LINE_STRIP, 4, 7, {}},
    };
    for (const Case& c : cases) {
        draws.clear();
        emit(c.primitive, c.vertices);
        if (c.kind == 0) {
            EXPECT_TRUE(draws.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(draws.size(), 1u) << c.what;
        EXPECT_EQ(draws[0].kind, c.kind) << c.what;
        if (c.kind == 8) EXPECT_EQ(draws[0].indices, c.indices) << c.what;
        if (c.kind == 7) {
            EXPECT_EQ(draws[0].primitive, c.primitive) << c.what;
            EXPECT_EQ(draws[0].count, c.vertices) << c.what;
        }
    }
}

TEST_F(Qzgl, ALongFanIsSplitCarryingItsFirstVertex) {
    emit(QZGL_TRIANGLE_FAN, 10000);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].count, QZGL_STREAM_VERTICES);
    // The second batch starts with the fan's first vertex and the last one
    // drawn, so the triangles continue without a gap: 10000 - 2 in all.
    EXPECT_EQ(draws[1].first_vertex_x[0], 0.0f);
    EXPECT_EQ(draws[1].first_vertex_x[1], (float)(QZGL_STREAM_VERTICES - 1));
    EXPECT_EQ(draws[0].count - 2 + draws[1].count - 2, 10000 - 2);
    EXPECT_EQ(draws[1].first_vertex_x.back(), 9999.0f);
}

TEST_F(Qzgl, SplitStripsKeepEveryTriangleAndItsWinding) {
    // The strip starts after `before` other vertices of the batch, so the
    // split comes after an even (0) or odd (3) count of its triangles.  GL
    // draws triangle k of a strip as (k, k+1, k+2) for even k and
    // (k+1, k, k+2) for odd k; the continuation must start with the same
    // ordered pair.
    struct Case {
        int before;
        float first, second;
    } cases[] = {{0, QZGL_STREAM_VERTICES - 2, QZGL_STREAM_VERTICES - 1},
                 {3, QZGL_STREAM_VERTICES - 3 - 1, QZGL_STREAM_VERTICES - 3 - 2}};
    for (const Case& c : cases) {
        draws.clear();
        if (c.before) {
            qzglBegin(QZGL_TRIANGLES);
            for (int i = 0; i < c.before; i++) qzglVertex3f(-1, 0, 0);
            qzglEnd();
        }
        int n = QZGL_STREAM_VERTICES + 100;
        emit(QZGL_TRIANGLE_STRIP, n);
        ASSERT_EQ(draws.size(), c.before ? 3u : 2u);
        const Draw& a = draws[draws.size() - 2];
        const Draw& b = draws.back();
        EXPECT_EQ(a.count - 2 + b.count - 2, n - 2) << c.before;
        EXPECT_EQ(b.first_vertex_x[0], c.first) << c.before;
        EXPECT_EQ(b.first_vertex_x[1], c.second) << c.before;
        EXPECT_EQ(b.first_vertex_x.back(), (float)(n - 1)) << c.before;
    }
    // Long quad lists split on whole quads.
    draws.clear();
    emit(QZGL_QUADS, QZGL_STREAM_VERTICES + 6);
    size_t indices = 0;
    for (auto& d : draws) indices += d.indices.size();
    EXPECT_EQ(indices, (size_t)((QZGL_STREAM_VERTICES + 4) / 4 * 6));
}

TEST_F(Qzgl, PushAndPopFollowTheStackLimits) {
    qzglMatrixMode(QZGL_MODELVIEW);
    for (int i = 0; i < 31; i++) qzglPushMatrix();
    EXPECT_EQ(qzgl_matrix_depth(0), 32);  // the 32nd entry is in use
    qzglTranslatef(1, 2, 3);
    qzglPushMatrix();  // the 33rd: refused, stack unchanged
    EXPECT_EQ(qzgl_matrix_depth(0), 32);
    float m[16];
    qzgl_matrix_top(0, m);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[14], 3);
    for (int i = 0; i < 31; i++) qzglPopMatrix();
    EXPECT_EQ(qzgl_matrix_depth(0), 1);
    qzglPopMatrix();  // with empty stack: refused
    EXPECT_EQ(qzgl_matrix_depth(0), 1);
    qzgl_matrix_top(0, m);
    EXPECT_EQ(m[12], 0);
}

TEST_F(Qzgl, DirtyBitsFollowTheStacksThatChanged) {
    // A draw sends the matrices and clears the mask.
    emit(QZGL_TRIANGLES, 3);
    EXPECT_EQ(qzgl_dirty_mask(), 0u);
    struct Case {
        const char* what;
        void (*change)();
        unsigned mask;
    } cases[] = {
        {"translate on modelview", [] { qzglMatrixMode(QZGL_MODELVIEW); qzglTranslatef(1, 0, 0); }, 1u},
        {"ortho on projection", [] { qzglMatrixMode(QZGL_PROJECTION); qzglOrtho(-1, 1, -1, 1, -1, 1); }, 2u},
        {"texture unit 3", [] { qzglActiveTexture(QZGL_TEXTURE0 + 3); qzglMatrixMode(QZGL_TEXTURE); qzglScalef(2, 2, 2); }, 1u << 5},
        {"unit change moves the texture mode", [] { qzglMatrixMode(QZGL_TEXTURE); qzglActiveTexture(QZGL_TEXTURE0 + 1); qzglLoadIdentity(); }, 1u << 3},
        {"push alone changes nothing", [] { qzglMatrixMode(QZGL_MODELVIEW); qzglPushMatrix(); }, 0u},
        {"pop marks its stack", [] { qzglMatrixMode(QZGL_MODELVIEW); qzglPopMatrix(); }, 1u},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(qzgl_dirty_mask(), c.mask) << c.what;
        emit(QZGL_TRIANGLES, 3);
        EXPECT_EQ(qzgl_dirty_mask(), 0u) << c.what;
    }
    // A program switch marks every stack.
    qzgl_use_program(PROGRAM_TERRAIN);
    EXPECT_EQ(qzgl_dirty_mask(), (1u << QZGL_STACKS) - 1);
}

TEST_F(Qzgl, ProgramChangesAreCountedOnce) {
    qzgl_reset_stats();
    qzgl_use_program(PROGRAM_NORM_SPEC_LIT);
    qzgl_use_program(PROGRAM_NORM_SPEC_LIT);
    EXPECT_EQ(qzgl_stats.program_changes, 1);
    qzgl_use_program(9);  // out of range: no effect
    EXPECT_EQ(qzgl_current_program(), PROGRAM_NORM_SPEC_LIT);
    EXPECT_EQ(qzgl_stats.program_changes, 1);
}

TEST_F(Qzgl, MatrixOperationsBuildTheClassicMatrices) {
    qzglMatrixMode(QZGL_PROJECTION);
    qzglLoadIdentity();
    qzglFrustum(-1, 1, -0.5f, 0.5f, 1, 100);
    float m[16];
    qzgl_matrix_top(1, m);
    EXPECT_FLOAT_EQ(m[0], 1);
    EXPECT_FLOAT_EQ(m[5], 2);
    EXPECT_FLOAT_EQ(m[10], -101.0f / 99);
    EXPECT_FLOAT_EQ(m[11], -1);
    EXPECT_FLOAT_EQ(m[14], -200.0f / 99);
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglLoadIdentity();
    qzglRotatef(90, 0, 0, 2);  // the axis is normalised
    qzglTranslatef(1, 0, 0);   // post-multiplied: x moves along y
    qzgl_matrix_top(0, m);
    EXPECT_NEAR(m[12], 0, 1e-6);
    EXPECT_NEAR(m[13], 1, 1e-6);
}

TEST(GlRenderer, SoftwareRenderersAreKnownByName) {
    struct Case {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
        {nullptr, false},
    };
    for (auto& c : cases) EXPECT_EQ(renderer_is_software(c.renderer), c.software) << (c.renderer ? c.renderer : "null");
}

TEST(Shaders, EverySourceCarriesBothVersionLines) {
    ASSERT_EQ(shader_program_count(), 6);
    const char* names[] = {"unlit", "norm_env", "norm_spec_lit", "terrain_normals", "terrain", "terrain_matte"};
    for (int i = 1; i <= 6; i++) {
        EXPECT_STREQ(shader_program_name(i), names[i - 1]);
        for (const char* s : {shader_vertex_source(i), shader_fragment_source(i)}) {
            EXPECT_EQ(strncmp(s, "#version 300 es\n//#version 150", 30), 0);
            EXPECT_EQ(strncmp(s + 18, "#version 150", 12), 0);
        }
    }
}

}  // namespace
