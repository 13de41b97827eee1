// The editor's brush on a level-8 ground (513 x 513 samples, 2 ft cells),
// at a 1280x720 window with the brush radius at its 128 pixels and zoom 1
// (R = 128 * 1024 / (2 * 720) = 91 ft, 45 samples):
//   BM_RaiseStrokeTic    one tic of a Raise stroke (the pointer moving a
//                        pixel a tic): the editor's hold action and the
//                        brush step, CPU per tic
//   BM_SmoothStrokeTic   the same with Smooth at strength 3 (the disc mean)
//   BM_DirtyBlockUpload  the frame's refresh after one such tic: the dirty
//                        128-sample blocks uploaded and the error bounds
//                        recomputed within the frame's budget (GL through
//                        llvmpipe: run it under xvfb-run)
// Aim: painting keeps the editor at 30 frames per second on llvmpipe at
// 1280x720, so a frame's four tics of strokes plus the upload stay well
// inside 33 ms.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "editor/editor.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "gfx/terrain_render.h"
#include "platform/window.h"
#include "track/terrain.h"

static const EditorKeys keys = {4096 + 80, 4096 + 79, 4096 + 82, 4096 + 81, 4096 + 40, 4096 + 88, 8192, 8194};
static bool have_gl;

static void set_up() {
    static bool ready;
    if (ready) return;
    ready = true;
    kapl_set_gl_request(3, 1, 1);
    have_gl = kapl_create_window("bench", 1280, 720, 24, 0, 24, 0, 0) && qzgl_init() && compile_shaders();
    if (!have_gl) fprintf(stderr, "bench_editor: no GL window (run it under xvfb-run); the upload is skipped\n");
    Heightfield* hf = create_flat_heightfield(8, 2.0f, 0.0f);
    set_heightfield(hf);
    editor_set_keys(&keys);
    editor_init(hf, "bench");
    editor_pointer(640, 360, 1280, 720);
    editor_params.radius.value = 128;
    TerrainOptions o = {0.125f, 4, 256, true};
    terrain_set_options(&o);
}

// Starts a stroke of `mode` in the middle of the ground.
static void press(int mode) {
    editor_key(keys.mouse_left, false);
    editor.mode = mode;
    editor_pointer(640, 360, 1280, 720);
    editor_tic();
    editor_key(keys.mouse_left, true);
}

// One tic of the stroke: the pointer a pixel on, back and forth over 200.
static void stroke_tic(int* k) {
    int step = *k % 400 < 200 ? *k % 200 : 200 - *k % 200;
    editor_pointer(540 + step, 360, 1280, 720);
    editor_tic();
    (*k)++;
}

static void stroke_bench(benchmark::State& state, int mode) {
    set_up();
    press(mode);
    int k = 0;
    for (auto _ : state) stroke_tic(&k);
    editor_key(keys.mouse_left, false);
    state.counters["radius_ft"] = editor_brush_radius();
}

static void BM_RaiseStrokeTic(benchmark::State& state) { stroke_bench(state, MODE_RAISE); }
BENCHMARK(BM_RaiseStrokeTic)->Unit(benchmark::kMicrosecond);

static void BM_SmoothStrokeTic(benchmark::State& state) { stroke_bench(state, MODE_SMOOTH); }
BENCHMARK(BM_SmoothStrokeTic)->Unit(benchmark::kMicrosecond);

static void BM_DirtyBlockUpload(benchmark::State& state) {
    set_up();
    if (!have_gl) {
        state.SkipWithError("no GL");
        return;
    }
    terrain_refresh(-1, -1);  // builds the renderer's state
    qzgl_replay();
    qzglFinish();
    press(MODE_RAISE);
    int k = 0, blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stroke_tic(&k);
        state.ResumeTiming();
        terrain_refresh(-1, 8000);
        qzgl_replay();
        qzglFinish();
        blocks += terrain_stats.height_blocks;
    }
    editor_key(keys.mouse_left, false);
    state.counters["blocks_per_tic"] = (double)blocks / (double)state.iterations();
}
BENCHMARK(BM_DirtyBlockUpload)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
