// The rider drawing's computations and the text system, per call:
//   pose        the nine-bone skeleton, the lean-back and the helmet of one
//               rider (what drawing a rider solves every frame)
//   hud_layout  laying out a full HUD's text (statistics, render statistics
//               and five message lines) in the shipped font
//   plate       painting and colouring one number plate picture
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>

#include "bike/models.h"
#include "files/datafile.h"
#include "gfx/riderlook.h"
#include "gfx/riderpose.h"
#include "gfx/text.h"

// Fills r at indices 0, 5, 6, 9 and 10, four entries per row: a rotation by tilt about the first
// axis. The entries left unset stay zero from the value-initialisation, so a tilt of 0 gives the
// identity rotation.
static PoseFrame at(const float* p, double tilt) {
    PoseFrame f{};
    for (int k = 0; k < 3; k++) f.p[k] = p[k];
    f.r[0] = 1;
    f.r[5] = cos(tilt), f.r[6] = -sin(tilt);
    f.r[9] = sin(tilt), f.r[10] = cos(tilt);
    return f;
}

static void BM_RiderPose(benchmark::State& state) {
    const BikeInfo* info = bike_model(0);
    RiderPoseInput in{};
    // The fixed tilts (0.1 for the body, 0.05 for the fork) give every iteration the same inputs,
    // so each one solves the same pose.
    PoseFrame body = at(info->rider_position, 0.1), helmet, leaned;
    in.fork_upper = at(info->fork_upper_position, 0.05);
    in.pose = info->pose;
    in.throttle = 0.6f;
    // The feet are the pose table's peg points, three values per side from POSE_LEFT_PEG, each
    // shifted by the frame position.
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 3; k++) in.feet[s][k] = info->pose[POSE_LEFT_PEG + 3 * s + k] + info->frame_position[k];
    double vel[3] = {3, 0.5, -40};
    RiderBone bones[RIDER_BONES];
    for (auto _ : state) {
        // The lean-back runs first because its output frame is what both the skeleton and the
        // helmet take as the rider.
        rider_lean_back(&body, &in.fork_upper, info->pose, &leaned);
        in.rider = leaned;
        solve_rider_skeleton(&in, bones);
        helmet_pose(&leaned, info->pose, vel, &helmet);
        benchmark::DoNotOptimize(bones);
        benchmark::DoNotOptimize(helmet);
    }
}
BENCHMARK(BM_RiderPose);

// The static flag loads the fonts once per process, after QZ_HOME points at the product folder and
// the file index is built.
static void load_game_fonts() {
    static bool done;
    if (done) return;
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    build_file_index();
    load_fonts();
    done = true;
}

static void BM_HudLayout(benchmark::State& state) {
    load_game_fonts();
    // Several lines carry ANSI colour escape sequences, so their handling is timed along with the
    // plain text.
    static const char* const lines[] = {
        "FPS - 60", "Time - 3:12.4 ", "Ping - 48ms (12ms offset)", "Speed - 37.25",
        "Ground polygons - 41234 max=52311", "Model polygons - 98211 max=99012", "Billboards - 812 max=1400",
        "Texture Changes - 212 max=300", "Shader Changes - 41 max=44",
        "\033[1;31mRider 12\033[0m: nice pass in the whoops", "Warning: Can't load @bikes/x-y-z.png",
        "Saved \"screenshot004.png\"", "Connected to server", "\033[32mRider 7\033[0m joined",
    };
    GlyphQuad quads[128];
    const float white[4] = {1, 1, 1, 1};
    for (auto _ : state) {
        int glyphs = 0;
        for (const char* l : lines)
            for (int pass = 0; pass < 2; pass++) {
                // The pen is reset to (0, 49) for each line and each of the two passes.
                float x = 0, y = 49;
                // At most 128 quads fit in the buffer; the returned counts are summed so the work
                // is not optimised away.
                glyphs += text_layout(&text_font, l, pass, white, &x, &y, quads, 128);
            }
        benchmark::DoNotOptimize(glyphs);
    }
}
BENCHMARK(BM_HudLayout);

static void BM_PlatePicture(benchmark::State& state) {
    load_game_fonts();
    // RGBA, four bytes per pixel.
    static unsigned char plate[PLATE_SIZE * PLATE_SIZE * 4];
    const unsigned char bg[3] = {255, 255, 255}, fg[3] = {20, 20, 20};
    for (auto _ : state) {
        make_plate_pixels(plate, "118", bg, fg);
        benchmark::DoNotOptimize(plate);
    }
}
BENCHMARK(BM_PlatePicture);

BENCHMARK_MAIN();
