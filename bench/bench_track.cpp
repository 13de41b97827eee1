// Loading the default track "rabbithill" through the file layer.
//
// ColdLoad: a fresh file layer (search path and index rebuilt) and no track
// loaded, then a practice reset: the whole load a player waits for.
// HeightfieldOnly: the terrain loader's share of it.
// SameTrackReset: a reset that keeps the loaded track (riders rebuilt only).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "files/datafile.h"
#include "session/reset.h"
#include "track/session.h"
#include "track/terrain.h"

namespace {

void use_default_data() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    std::string home = std::filesystem::temp_directory_path().string() + "/korvax-bench-home";
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    create_bike_world();
}

void ColdLoad(benchmark::State& state) {
    use_default_data();
    for (auto _ : state) {
        state.PauseTiming();
        close_session();
        free_track_list();
        files_shutdown();
        state.ResumeTiming();
        build_file_index();
        select_track("rabbithill");
        reset_session(nullptr, false, false, 0, 3, 0);
        if (!loaded_track.loaded) state.SkipWithError("rabbithill did not load");
    }
    close_session();
}
BENCHMARK(ColdLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

void HeightfieldOnly(benchmark::State& state) {
    use_default_data();
    close_session();
    build_file_index();
    for (auto _ : state) {
        if (!load_terrain("@rabbithill")) state.SkipWithError("terrain did not load");
        state.PauseTiming();
        free_terrain();
        state.ResumeTiming();
    }
}
BENCHMARK(HeightfieldOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

void SameTrackReset(benchmark::State& state) {
    use_default_data();
    select_track("rabbithill");
    reset_session(nullptr, false, false, 0, 3, 0);
    int codes[RIDER_SLOTS] = {0};
    codes[0] = SLOT_CODE_PLAYER;
    for (int k = 1; k < 20; k++) codes[k] = SLOT_CODE_ROBOT;
    for (auto _ : state) reset_session(codes, false, false, 0, 3, 0);
    close_session();
}
BENCHMARK(SameTrackReset)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
