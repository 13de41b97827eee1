// The menus' own CPU cost, with the GL layer running without a context (the
// command queue, matrices and immediate-mode stream on the CPU, every GL call
// skipped), at 1280x720 with the game's fonts.  The fonts are uploaded
// through a real window first: run it under xvfb-run.
//   BM_DrawMenu/10  Customize Controls, built and drawn once a frame
//   BM_DrawMenu/8   Suspension and Gearing (twenty sliders with workshop
//                   readings)
//   BM_OpenTrackChooser/1000  New Race's "Track" activated with 1000 tracks
//                   installed: the chooser opened on the current track's
//                   page and drawn once
// Aims: a menu under 1 ms a frame, the chooser under 5 ms.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/settings.h"
#include "bike/setup.h"
#include "core/alloc.h"
#include "files/datafile.h"
#include "game/mainloop.h"
#include "game/menus.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "platform/window.h"
#include "gfx/text.h"
#include "track/session.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

static bool ready;

static void set_up() {
    if (ready) return;
    ready = true;
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    setenv("QZ_HOME", product, 1);
    // A real context first, so that the fonts' textures exist; then the GL
    // layer without it, so that only our own work is timed.
    kapl_set_gl_request(3, 1, 1);
    KaplWindow* w = kapl_create_window("bench", 1280, 720, 24, 0, 24, 0, 0);
    if (!w || !qzgl_init() || !compile_shaders()) {
        fprintf(stderr, "bench_menus: no GL window (run it under xvfb-run)\n");
        exit(1);
    }
    build_file_index();
    load_fonts();
    text_begin(1280, 720, 30);
    text_draw(&text_font, 1, 1, 1, 1, "warm");  // uploads the font
    qzgl_init_headless();
    settings_defaults();
    rider_profile_init();
    loop_keys = {};
    loop_keys.up = 4096 + 72, loop_keys.down = 4096 + 80, loop_keys.enter = 4096 + 28;
}

static Menu menu;

static void BM_DrawMenu(benchmark::State& state) {
    set_up();
    open_menu((int)state.range(0));
    text_glyphs_drawn();
    for (auto _ : state) {
        build_current_menu(&menu);
        draw_menu(&menu, menu_state(), 1280, 720, menu_palette(false));
    }
    // Glyphs a frame: the text was really laid out.
    state.counters["glyphs"] = (double)text_glyphs_drawn() / (double)state.iterations();
    if (!text_font.loaded) state.SkipWithError("no font");
    open_menu(MENU_NONE);
}
BENCHMARK(BM_DrawMenu)->Arg(MENU_CONTROLS)->Arg(MENU_SUSPENSION)->Unit(benchmark::kMicrosecond);

static void BM_OpenTrackChooser(benchmark::State& state) {
    set_up();
    int count = (int)state.range(0);
    // A track list of `count` made-up tracks, the current one the last.
    free_track_list();
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "Track %04d", i);
        *qz_array_push(&track_list.folders) = qz_strdup(name);
        *qz_array_push(&track_list.names) = qz_strdup(name);
    }
    select_track(track_list.folders.items[count - 1]);
    menus_start();
    for (auto _ : state) {
        state.PauseTiming();
        open_menu(MENU_NEW_RACE);
        build_current_menu(&menu);
        while (menu_state()->selected < 2) {
            menus_begin_frame();
            menu_press(loop_keys.down);
        }
        state.ResumeTiming();
        menus_begin_frame();
        menu_press(loop_keys.enter);  // "Track": the chooser
        build_current_menu(&menu);
        draw_menu(&menu, menu_state(), 1280, 720, menu_palette(false));
        if (current_menu() != MENU_CHOOSER) state.SkipWithError("the chooser did not open");
    }
    open_menu(MENU_NONE);
}
BENCHMARK(BM_OpenTrackChooser)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
