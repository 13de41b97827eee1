// The game's hand-over to the renderer: render settings pushed into the
// drawing modules take effect when changed later, and ruts reach the
// terrain renderer through the main loop's per-frame ground refresh.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "app/launch.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "game/rendering.h"
#include "game/views.h"
#include "gfx/frame.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "gfx/terrain_render.h"
#include "track/erosion.h"
#include "track/session.h"
#include "track/terrain.h"

namespace {

// Every setting, render setting and launch option at its default.
void all_defaults() {
    settings_defaults();
    launch_defaults();
    derive_render_settings();
}

struct Rendering : ::testing::Test {
    void SetUp() override {
        all_defaults();
        qzgl_init_headless();
        qzgl_use_program(PROGRAM_UNLIT);
    }
    void TearDown() override {
        all_defaults();
        apply_render_settings();
        terrain_render_free();
        set_heightfield(nullptr);
        loaded_track.loaded = false;
        qzgl_shutdown();
    }
};

// Each setting changed after start-up reaches the frame with the next
// apply, and changing it back does too.
TEST_F(Rendering, FrameOptionsFollowALaterChange) {
    apply_render_settings();
    const FrameOptions start = *frame_options();
    EXPECT_TRUE(start.lens_flares);
    EXPECT_EQ(start.billboard_lookahead, 8);
    EXPECT_TRUE(start.sky_box);
    struct Case {
        const char* what;
        void (*change)();
        bool lens_flares;
        int lookahead;
        bool sky_box;
    } cases[] = {
        {"lens flares off", [] { settings.lens_flare.index = CHOICE_NO; }, false, 8, true},
        {"batching lookahead", [] { settings.billboard_optimize_lookahead = 3; }, true, 3, true},
        {"batching off", [] { settings.billboard_optimize_lookahead = 0; }, true, 0, true},
        {"simplified drawing", [] { render_settings.fugly = 1; }, true, 8, false},
    };
    for (const Case& c : cases) {
        all_defaults();
        c.change();
        apply_render_settings();
        EXPECT_EQ(frame_options()->lens_flares, c.lens_flares) << c.what;
        EXPECT_EQ(frame_options()->billboard_lookahead, c.lookahead) << c.what;
        EXPECT_EQ(frame_options()->sky_box, c.sky_box) << c.what;
        all_defaults();
        apply_render_settings();
        EXPECT_EQ(frame_options()->lens_flares, start.lens_flares) << c.what << " back";
        EXPECT_EQ(frame_options()->billboard_lookahead, start.billboard_lookahead) << c.what << " back";
        EXPECT_EQ(frame_options()->sky_box, start.sky_box) << c.what << " back";
    }
}

// Ground triangles drawn over a bumpy field for the eye at (100, 20, 100)
// looking along -z, after one refresh.
int ground_triangles() {
    const float eye[3] = {100, 20, 100}, view[3] = {0, 0, -1};
    terrain_set_view(eye, view);
    terrain_refresh(-1, -1);
    terrain_update_textures();
    terrain_draw();
    return terrain_stats.triangles;
}

// The terrain renderer is built once a track is drawn; a later change of
// the ground detail rebuilds it, so the next frame shows the new detail.
TEST_F(Rendering, GroundDetailChangedLaterShowsInTheNextFrame) {
    Heightfield* hf = create_flat_heightfield(8, 1.0f, 0.0f);
    for (int j = 0; j < hf->size; j++)
        for (int i = 0; i < hf->size; i++) hf->heights[j * hf->size + i] = 3 * sinf(i * 0.37f) * cosf(j * 0.23f);
    set_heightfield(hf);
    render_settings.detail = 0.5f;
    apply_render_settings();
    int coarse = ground_triangles();
    EXPECT_EQ(ground_triangles(), coarse);  // the same settings, the same ground
    render_settings.detail = 0.005f;
    apply_render_settings();
    int fine = ground_triangles();
    EXPECT_GT(fine, coarse);
    render_settings.detail = 0.5f;
    apply_render_settings();
    EXPECT_EQ(ground_triangles(), coarse);
}

// A new track's base textures are composed a block a frame, nearest the
// viewer first; until its block is done the ground there is drawn from the
// coarse texture of the whole track, and once all are done nothing is.
TEST_F(Rendering, BaseBlocksAreComposedOverFramesWithACoarseStandIn) {
    Heightfield* hf = create_flat_heightfield(8, 1.0f, 0.0f);  // 4 x 4 base blocks
    set_heightfield(hf);
    apply_render_settings();
    const float eye[3] = {200, 30, 300}, view[3] = {0, -0.3f, -1};
    terrain_set_view(eye, view);
    terrain_refresh(-1, -1);
    int frames = 0, last_pending = 16;
    std::vector<int> coarse;
    do {
        terrain_update_textures();
        terrain_draw();
        frames++;
        EXPECT_EQ(terrain_stats.blocks_pending, last_pending - 1) << "one block a frame, frame " << frames;
        last_pending = terrain_stats.blocks_pending;
        coarse.push_back(terrain_stats.coarse_triangles);
    } while (terrain_stats.blocks_pending > 0 && frames < 40);
    EXPECT_EQ(frames, 16);
    // The field ahead spans several blocks, the viewer's first: the rest
    // show the coarse ground until theirs is done.
    ASSERT_FALSE(coarse.empty());
    EXPECT_GT(coarse[0], 0);
    EXPECT_LT(coarse[0], terrain_stats.triangles);
    EXPECT_EQ(coarse.back(), 0);
    for (size_t f = 1; f < coarse.size(); f++) EXPECT_LE(coarse[f], coarse[f - 1]) << "frame " << f + 1;
    // Done: later frames compose no base block and draw no coarse ground.
    terrain_update_textures();
    terrain_draw();
    EXPECT_EQ(terrain_stats.blocks_pending, 0);
    EXPECT_EQ(terrain_stats.coarse_triangles, 0);
    EXPECT_GT(terrain_stats.triangles, 0);
}

// Digs a wheel's rut into a fresh field and runs the main loop's ground
// refresh frame by frame until the rut is applied and every height block
// it dirtied is uploaded (at most `limit` frames).  Returns the blocks
// uploaded in each frame; *left_dirty tells whether blocks stayed dirty
// after each of them.
std::vector<int> dig_and_refresh(int limit, std::vector<bool>* left_dirty) {
    Heightfield* hf = create_flat_heightfield(9, 1.0f, 0.0f);  // 1024 ft, height blocks of 128 ft
    set_heightfield(hf);
    loaded_track.loaded = true;
    views_reset();
    view_state.viewed_slot = -1;  // nobody near the rut to hold it back
    apply_render_settings();
    const float eye[3] = {300, 20, 300}, view[3] = {0, 0, -1};
    terrain_set_view(eye, view);
    refresh_ground();  // the first frame builds the renderer
    int saved_strength = erosion_strength;
    erosion_strength = 50 * 1024;
    reset_erosion();
    set_stroke_outbox(false);
    // A wheel's stroke across the corner of four height blocks.
    std::vector<StrokePoint> stroke;
    for (int k = 0; k < 16; k++) stroke.push_back({250.0f + k, 250.0f + k, 0.6f, 0.3f, 12});
    uint8_t packet[STROKE_PACKET_MAX];
    queue_stroke(packet, encode_stroke(stroke.data(), (int)stroke.size(), hf->width, packet));
    EXPECT_EQ(erosion_queue_count(), 16);
    std::vector<float> flat(hf->heights, hf->heights + hf->size * hf->size);
    auto any_dirty = [&] {
        for (int bz = 0; bz < hf->block_side; bz++)
            for (int bx = 0; bx < hf->block_side; bx++)
                if (hf_block_dirty(hf, bx, bz)) return true;
        return false;
    };
    std::vector<int> uploads;
    left_dirty->clear();
    do {
        refresh_ground();
        uploads.push_back(terrain_stats.height_blocks);
        left_dirty->push_back(any_dirty());
    } while ((erosion_queue_count() > 0 || left_dirty->back()) && (int)uploads.size() < limit);
    erosion_strength = saved_strength;
    EXPECT_EQ(erosion_queue_count(), 0);
    EXPECT_NE(memcmp(flat.data(), hf->heights, flat.size() * sizeof(float)), 0) << "no rut was dug";
    terrain_render_free();
    set_heightfield(nullptr);
    return uploads;
}

// Ruts dug into the ground reach the terrain renderer through the main
// loop's ground refresh: 2^terrain_resync_rate height blocks a frame, the
// whole budget in every frame that leaves blocks dirty, so at the default
// rate 0 the rut starts showing in the first frame and is all up within a
// few.
TEST_F(Rendering, RutsReachTheRendererAtTwoToTheResyncRateBlocksAFrame) {
    const struct {
        int rate, within;
    } cases[] = {{0, 16}, {1, 10}, {3, 6}};
    ASSERT_EQ(settings.terrain_resync_rate.value, 0);
    for (const auto& c : cases) {
        settings.terrain_resync_rate.value = c.rate;
        std::vector<bool> dirty;
        std::vector<int> uploads = dig_and_refresh(30, &dirty);
        ASSERT_FALSE(uploads.empty());
        EXPECT_GE(uploads[0], 1) << c.rate;
        EXPECT_FALSE(dirty.back()) << c.rate;
        EXPECT_LE((int)uploads.size(), c.within) << c.rate;
        for (size_t f = 0; f < uploads.size(); f++) {
            if (dirty[f]) EXPECT_EQ(uploads[f], 1 << c.rate) << c.rate << " frame " << f;
            else EXPECT_LE(uploads[f], 1 << c.rate) << c.rate << " frame " << f;
        }
    }
}

}  // namespace
