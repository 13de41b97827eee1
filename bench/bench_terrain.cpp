// Ground queries, roost particles and deformation: the costs that run inside
// every tic and every frame.
//   height_at + normal_at per query pair   (target under 20 ns), and both
//   from height_normal_at
//   update_roost with 2000 live particles  (target under 50 us per tic)
//   apply_erosion throughput in points per second
#include <math.h>
#include <stdint.h>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "files/datafile.h"

#include "track/billboards.h"
#include "track/erosion.h"
#include "track/roost.h"
#include "track/terrain.h"
#include "track/tiles.h"

namespace {

// A 513 x 513 hilly ground, 2 ft cells (1024 ft across).
void hilly_ground() {
    Heightfield* hf = create_flat_heightfield(8, 2.0f, 0.0f);
    for (int j = 0; j < hf->size; j++)
        for (int i = 0; i < hf->size; i++)
            hf->heights[j * hf->size + i] = hf->loaded_heights[j * hf->size + i] =
                8.0f * sinf(i * 0.05f) * cosf(j * 0.031f) + 0.5f * sinf(i * 0.7f + j * 0.3f);
    set_heightfield(hf);
}

// Points scattered over the ground (and a few beyond its edges), so that
// cache misses are part of the measure as they are for many riders.
struct Points {
    float x[4096], z[4096];
    Points() {
        uint32_t s = 12345;
        for (int k = 0; k < 4096; k++) {
            s = s * 1664525u + 1013904223u;
            x[k] = (float)(s >> 8) / 16777216.0f * 1100.0f - 40.0f;
            s = s * 1664525u + 1013904223u;
            z[k] = (float)(s >> 8) / 16777216.0f * 1100.0f - 40.0f;
        }
    }
};

void BM_HeightAndNormal(benchmark::State& state) {
    hilly_ground();
    static Points pts;
    int k = 0;
    for (auto _ : state) {
        float n[3];
        float h = height_at(pts.x[k], pts.z[k]);
        normal_at(pts.x[k], pts.z[k], n);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(n);
        k = (k + 1) & 4095;
    }
    free_terrain();
}
BENCHMARK(BM_HeightAndNormal);

// The combined query, for callers that want both.
void BM_HeightNormalCombined(benchmark::State& state) {
    hilly_ground();
    static Points pts;
    int k = 0;
    for (auto _ : state) {
        float n[3];
        float h = height_normal_at(pts.x[k], pts.z[k], n);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(n);
        k = (k + 1) & 4095;
    }
    free_terrain();
}
BENCHMARK(BM_HeightNormalCombined);

// Nearby queries, as one bike's wheels make them.
void BM_HeightAndNormalLocal(benchmark::State& state) {
    hilly_ground();
    float x = 500.0f, z = 500.0f;
    for (auto _ : state) {
        float n[3];
        float h = height_at(x, z);
        normal_at(x, z, n);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(n);
        x += 0.013f;
        z += 0.007f;
        if (x > 520.0f) x = z = 500.0f;
    }
    free_terrain();
}
BENCHMARK(BM_HeightAndNormalLocal);

// 2000 particles thrown up around 40 riders spread over the track, all
// falling (so each one tests the ground every tic), high enough to stay
// alive for the whole measurement.
void fill_roost(const RoostType* type) {
    reset_roost();
    uint32_t s = 99;
    for (int k = 0; k < ROOST_PARTICLES; k++) {
        int rider = k % 40;
        s = s * 1664525u + 1013904223u;
        float pos[3] = {100.0f + 20.0f * rider + (float)(s >> 28), 50000.0f,
                        100.0f + 17.0f * rider + (float)((s >> 24) & 15)};
        float vel[3] = {3.0f, -1.0f, -2.0f};
        emit_roost(pos, vel, type);
    }
}

void BM_UpdateRoost2000(benchmark::State& state) {
    hilly_ground();
    free_billboards();
    reserve_roost_billboards();
    RoostType type;
    roost_defaults(&type);
    type.fade[3] = 0;
    fill_roost(&type);
    int tics = 0;
    for (auto _ : state) {
        update_roost();
        if (++tics == 1000) {  // keep them high above the ground
            state.PauseTiming();
            fill_roost(&type);
            tics = 0;
            state.ResumeTiming();
        }
    }
    state.counters["live"] = roost_live_count();
    free_roost();
    free_billboards();
    free_terrain();
}
BENCHMARK(BM_UpdateRoost2000)->Unit(benchmark::kMicrosecond);

// Queued points applied with the default tile (4 ft dig radius on 2 ft
// cells) on level ground.  Each refill lays its strokes on a fresh patch, so
// that points dig and pile rather than meet ruts too steep to change.
void BM_ApplyErosion(benchmark::State& state) {
    set_heightfield(create_flat_heightfield(9, 2.0f, 0.0f));  // 2048 ft across
    reset_erosion();
    int64_t points = 0, changes = 0;
    uint32_t patch = 0;
    for (auto _ : state) {
        if (erosion_queue_count() < 64) {
            state.PauseTiming();
            for (int k = 0; k < 256; k++) {
                patch = patch * 1664525u + 1013904223u;
                float x0 = 50.0f + (float)(patch >> 22) * 1.8f, z0 = 50.0f + (float)((patch >> 11) & 1023) * 1.9f;
                StrokePoint stroke[STROKE_POINTS];
                for (int p = 0; p < STROKE_POINTS; p++)
                    stroke[p] = {x0 + p * 1.1f, z0 + p * 0.3f, 0.6f, 0.6f, 8};
                uint8_t packet[STROKE_PACKET_MAX];
                int length = encode_stroke(stroke, STROKE_POINTS, heightfield->width, packet);
                queue_stroke(packet, length);
            }
            state.ResumeTiming();
        }
        int before = heightfield->change_count;
        points += apply_erosion(nullptr, 4.0f, 0);
        changes += heightfield->change_count - before;
    }
    state.counters["points_per_s"] = benchmark::Counter((double)points, benchmark::Counter::kIsRate);
    state.counters["ns_per_point"] = benchmark::Counter(
        (double)points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    state.counters["digs_per_point"] = points ? (double)changes / (double)points : 0.0;
    reset_erosion();
    free_terrain();
}
BENCHMARK(BM_ApplyErosion);

// The heightfield part of a track load: "rabbithill" (513 x 513 samples from
// its PNG, shadows, tiles and tile map) from the game data next to the game.
void BM_LoadRabbithill(benchmark::State& state) {
#ifdef KORVAX_PRODUCT_DIR
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
#endif
    files_shutdown();
    build_file_index();
    for (auto _ : state) {
        if (!load_terrain("@rabbithill")) {
            state.SkipWithError("rabbithill did not load (is the game data built?)");
            break;
        }
        free_terrain();
    }
    files_shutdown();
}
BENCHMARK(BM_LoadRabbithill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
