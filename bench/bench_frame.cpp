// Frame time on "rabbithill" with 20 bikes, at 1280x720, from the chase
// camera behind the player and from a track camera over the field.  Needs a
// display (run it under xvfb-run for llvmpipe).  For each camera it prints
// the mean and 99th percentile of the whole frame (drawn, finished and
// swapped), the frame's named steps, the draw calls, triangles and texture
// and program changes per frame, and then the same frames with the GL calls
// left out: the CPU time of our own code (building the queue, terrain
// selection, culling, sorting).  The race runs four tics between frames.
// Bikes and riders are drawn with reflections.
//   RIDERS=0  the world alone, without bikes and riders (the base the riders
//             and the HUD are measured against)
//   HUD=1     the full HUD and the gauges over every frame (statistics and
//             render statistics lines, message lines, tachometer, gear, pit
//             board, lean indicator, map, suspension graph); its time and
//             the rider pose solve per rider are printed as hud_ms and
//             pose_us_per_rider, the HUD's parts (GPU work waited for after
//             each) as hud_gauges_ms, hud_text_ms and hud_banner_ms, and
//             the gauges and text by CPU time as hud_gauges_cpu_ms and
//             hud_text_cpu_ms
//   GRAPH=0   the HUD without the suspension graph
//   FRAMES=n (default 200)
//   TRACK=name  another track than rabbithill
//   FINISH_STEPS=1  wait for the GPU at each of the frame's timing points, so
//                   that the step times hold the GPU's work (slower frames)
// With --floor it first times the empty frame (clear, finish and swap at
// the same size) and prints each camera's frame as a multiple of it, by the
// clock and by CPU time: how far a view is from the least a frame can cost.
// Last it reloads the track as the game does, warm (its pictures already
// loaded), with a loading display that draws the title screen and the
// loading bars in the window as the game's does: the reload's time, how many
// screens it drew, and the first frame after it (the terrain renderer built
// again, the coarse ground and the first base block composed); then the
// frames until every base block is composed (one a frame): how many, their
// mean and their longest, against the same view once all are done; by CPU
// time the reload, the first frame, the composing frames and the
// composition alone in the first and in the composing frames (these frames
// wait for the GPU at each step).
// Mesa's llvmpipe takes its thread count from LP_NUM_THREADS.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "app/launch.h"
#include "bench/scripted_controls.h"
#include "bike/bike.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "gfx/frame.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "gfx/riders.h"
#include "gfx/shaders.h"
#include "gfx/terrain_render.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/sink.h"
#include "ui/hud.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "race/race.h"
#include "track/gates.h"
#include "session/reset.h"
#include "track/session.h"
#include "track/terrain.h"

static double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

static double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// The camera: 0 chase behind the player, 1 track camera 3 looking at the
// player.
static void camera_for(int which, FrameCamera* cam) {
    memset(cam, 0, sizeof *cam);
    cam->fov = 90;
    cam->target_slot = 0;
    const Bike* bike = race.slots[0].bike;
    double p[3], r[12];
    bike_position(bike, p);
    bike_rotation(bike, r);
    float centre[3] = {(float)p[0], (float)p[1] + 2.5f, (float)p[2]};
    if (which == 0) {
        float fwd[3] = {(float)-r[2], 0, (float)-r[10]};
        float l = sqrtf(fwd[0] * fwd[0] + fwd[2] * fwd[2]);
        if (l > 0) fwd[0] /= l, fwd[2] /= l;
        cam->eye[0] = centre[0] - fwd[0] * 10;
        cam->eye[2] = centre[2] - fwd[2] * 10;
        cam->eye[1] = fmaxf(height_at(cam->eye[0], cam->eye[2]) + 5, centre[1] + 5);
    } else {
        const Camera& c = track_gates.cameras.items[3 % track_gates.cameras.count];
        cam->eye[0] = c.x, cam->eye[1] = c.y, cam->eye[2] = c.z;
        cam->fov = c.fov;
    }
    look_at(cam->eye, centre, cam->axes);
}

struct Figures {
    std::vector<double> frame;
    std::vector<double> frame_cpu;
    double steps[FRAME_STEPS] = {}, steps_cpu[FRAME_STEPS] = {};
    long draws = 0, triangles = 0, terrain = 0, shiny = 0, textures = 0, programs = 0, billboards = 0, uploads = 0;
    double hud_ms = 0, pose_us = 0;
    double hud_part_ms[3] = {};  // gauges, text lines, race banner
    double hud_part_cpu_ms[3] = {};  // the same by the process's CPU time
    long poses = 0;
};

static bool with_hud, world_only, with_graph = true;

// The frame from a camera: everything the HUD can show, for the player's
// slot, at 1280x720.
static void frame_view_for(int which, FrameView* v) {
    *v = FrameView{};
    camera_for(which, &v->camera);
    v->viewed_slot = 0;
    v->width = 1280;
    v->height = 720;
    v->world_only = world_only;
    v->show_hud = v->gauges = true;
    v->draw_fps = v->draw_time = v->draw_ping = v->draw_speed = true;
    v->longest_step = 1 / 30.0;
    v->map_scale = 1;
    v->render_stats = v->lean_indicator = true;
    v->suspension_graph = with_graph;
}

// The HUD's parts over the frame.  With gl the GPU's work is waited for
// after each part, whose time goes into part_ms.
static void draw_full_hud(const FrameView* view, bool gl, double part_ms[3], double part_cpu_ms[3]) {
    void (*parts[3])(const FrameView*) = {draw_gauges, draw_hud, draw_race_banner};
    for (int i = 0; i < 3; i++) {
        double t0 = now_ms(), c0 = cpu_ms();
        parts[i](view);
        if (gl) qzglFinish();
        part_ms[i] += now_ms() - t0;
        part_cpu_ms[i] += cpu_ms() - c0;
    }
}

static void mean_p99(std::vector<double> v, double* mean, double* p99);

// The loading display of the game, drawn in the benchmark's window.
static KaplWindow* loading_window;
static int loading_screens;
static void loading_text(const char* text) {
    draw_title_screen(text, 1280, 720);
    kapl_swap(loading_window);
    loading_screens++;
}
static bool loading_bars(unsigned, bool redraw, double) {
    if (redraw) {
        qzglViewport(0, 0, 1280, 720);
        qzglClearColor(0.2f, 0.6f, 0.8f, 0);
        qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
        kapl_swap(loading_window);
        loading_screens++;
    }
    return true;
}
static void loading_no_controls() {}

static void reload_track(KaplWindow* w, const int* codes, int times) {
    static const LoadingDisplay display = {loading_text, loading_bars, loading_no_controls};
    loading_window = w;
    set_clock_sink(kapl_now_seconds);
    set_loading_display(&display);
    std::vector<double> load, first, build, compose, settling, settled;
    std::vector<double> load_cpu, first_cpu, settling_cpu;  // by the process's CPU time
    // The ground's composition alone (GPU work waited for), CPU time.
    std::vector<double> first_compose_cpu, settling_compose_cpu;
    frame_finish_steps(true);
    int screens = 0, settle_frames = 0;
    for (int i = 0; i < times; i++) {
        loading_screens = 0;
        next_session.force_reload = true;
        double t0 = now_ms(), c0 = cpu_ms();
        reset_session(codes, false, false, 0, 3, 0);
        qzglFinish();
        load.push_back(now_ms() - t0);
        load_cpu.push_back(cpu_ms() - c0);
        screens += loading_screens;
        static FrameView view;
        frame_view_for(0, &view);
        t0 = now_ms(), c0 = cpu_ms();
        terrain_refresh(4, 8000);  // builds the terrain renderer
        qzglFinish();
        build.push_back(now_ms() - t0);
        qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
        render_frame(&view);
        qzglFinish();
        kapl_swap(w);
        first.push_back(now_ms() - t0);
        first_cpu.push_back(cpu_ms() - c0);
        first_compose_cpu.push_back(frame_stats.step_cpu_ms[FRAME_RENDERTEX]);
        compose.push_back(terrain_stats.compose_ms);
        // The frames that compose the rest of the base blocks, and one after.
        for (int f = 0; f < 200; f++) {
            bool pending = terrain_stats.blocks_pending > 0;
            t0 = now_ms(), c0 = cpu_ms();
            terrain_refresh(4, 8000);
            qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
            render_frame(&view);
            qzglFinish();
            kapl_swap(w);
            (pending ? settling : settled).push_back(now_ms() - t0);
            if (pending) settling_cpu.push_back(cpu_ms() - c0);
            if (pending) settling_compose_cpu.push_back(frame_stats.step_cpu_ms[FRAME_RENDERTEX]);
            if (!pending) break;
            settle_frames++;
        }
    }
    set_loading_display(nullptr);
    frame_finish_steps(false);
    double mean, p99, fmean, fp99, bmean, cmean;
    mean_p99(load, &mean, &p99);
    mean_p99(first, &fmean, &fp99);
    mean_p99(build, &bmean, &p99);
    mean_p99(compose, &cmean, &p99);
    printf("reload runs=%d mean_ms=%.2f max_ms=%.2f screens=%.1f first_frame_mean_ms=%.2f first_frame_max_ms=%.2f"
           " terrain_build_ms=%.2f first_compose_ms=%.2f\n",
           times, mean, *std::max_element(load.begin(), load.end()), (double)screens / times, fmean,
           *std::max_element(first.begin(), first.end()), bmean, cmean);
    double smean = 0, sdone = 0, lcpu, fcpu, scpu = 0;
    if (!settling.empty()) mean_p99(settling, &smean, &p99);
    if (!settled.empty()) mean_p99(settled, &sdone, &p99);
    mean_p99(load_cpu, &lcpu, &p99);
    mean_p99(first_cpu, &fcpu, &p99);
    if (!settling_cpu.empty()) mean_p99(settling_cpu, &scpu, &p99);
    double first_compose, settling_compose = 0;
    mean_p99(first_compose_cpu, &first_compose, &p99);
    if (!settling_compose_cpu.empty()) mean_p99(settling_compose_cpu, &settling_compose, &p99);
    printf("after_reload composing_frames=%.1f composing_mean_ms=%.2f composing_max_ms=%.2f composed_frame_ms=%.2f"
           " reload_cpu_ms=%.2f first_frame_cpu_ms=%.2f composing_cpu_ms=%.2f first_compose_cpu_ms=%.2f"
           " composing_compose_cpu_ms=%.2f\n",
           (double)settle_frames / times, smean,
           settling.empty() ? 0.0 : *std::max_element(settling.begin(), settling.end()), sdone, lcpu, fcpu, scpu,
           first_compose, settling_compose);
}

static void race_on() {
    for (int t = 0; t < 4; t++) {
        script_controls(race.tic);
        run_tic();
    }
}

static void run(KaplWindow* w, int which, int frames, bool gl, Figures* f) {
    for (int i = 0; i < frames; i++) {
        race_on();
        static FrameView view;
        frame_view_for(which, &view);
        qzgl_reset_stats();  // height uploads count with the frame
        terrain_refresh(4, 8000);
        double t0 = gl ? now_ms() : cpu_ms(), c0 = cpu_ms();
        qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
        render_frame(&view);
        f->poses += rider_pose_count;
        f->pose_us += rider_pose_micros;
        if (with_hud) {
            if (gl) qzglFinish();  // the world drawn first, so the HUD's time is its own
            double h0 = now_ms();
            draw_full_hud(&view, gl, f->hud_part_ms, f->hud_part_cpu_ms);
            if (gl) qzglFinish();
            f->hud_ms += now_ms() - h0;
        }
        if (gl) {
            qzglFinish();
            kapl_swap(w);
        }
        f->frame.push_back((gl ? now_ms() : cpu_ms()) - t0);
        f->frame_cpu.push_back(cpu_ms() - c0);
        for (int s = 0; s < FRAME_STEPS; s++) {
            f->steps[s] += frame_stats.step_ms[s];
            f->steps_cpu[s] += frame_stats.step_cpu_ms[s];
        }
        f->uploads += qzgl_stats.texture_uploads;
        f->draws += qzgl_stats.draw_calls;
        f->triangles += qzgl_stats.triangles;
        f->terrain += terrain_stats.triangles;
        f->shiny += terrain_stats.shiny_triangles;
        f->textures += frame_stats.texture_changes;
        f->programs += frame_stats.program_changes;
        f->billboards += frame_stats.billboards;
    }
}

// Mean and 99th percentile of a list of frame times.
static void mean_p99(std::vector<double> v, double* mean, double* p99) {
    std::sort(v.begin(), v.end());
    *mean = 0;
    for (double x : v) *mean += x;
    *mean /= v.size();
    *p99 = v[(size_t)(v.size() * 0.99)];
}

// With the GPU: the whole frame by the clock and by the process's CPU time
// (llvmpipe's threads draw in this process, so that is the drawing work
// whatever else the machine runs); the steps by the clock and, when waited
// for, by CPU time too.
// The empty frame: clear, wait for the GPU, swap.
static void run_floor(KaplWindow* w, int frames, Figures* f) {
    for (int i = 0; i < frames; i++) {
        double t0 = now_ms(), c0 = cpu_ms();
        qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
        qzglFinish();
        kapl_swap(w);
        f->frame.push_back(now_ms() - t0);
        f->frame_cpu.push_back(cpu_ms() - c0);
    }
}

// The floor's means (clock and CPU), 0 when not measured.
static double floor_ms, floor_cpu_ms;

static void print(const char* what, Figures* f, bool step_cpu, bool against_floor) {
    int n = (int)f->frame.size();
    double mean, p99, cmean, cp99;
    mean_p99(f->frame, &mean, &p99);
    mean_p99(f->frame_cpu, &cmean, &cp99);
    printf("%s frames=%d mean_ms=%.2f p99_ms=%.2f fps=%.1f cpu_mean_ms=%.2f cpu_p99_ms=%.2f", what, n, mean, p99,
           1000 / mean, cmean, cp99);
    for (int s = 0; s < FRAME_STEPS; s++) printf(" %s=%.2f", frame_step_names[s], f->steps[s] / n);
    if (step_cpu)
        for (int s = 0; s < FRAME_STEPS; s++) printf(" %s_cpu=%.2f", frame_step_names[s], f->steps_cpu[s] / n);
    printf(" hud_ms=%.2f hud_gauges_ms=%.2f hud_text_ms=%.2f hud_banner_ms=%.2f pose_us_per_rider=%.2f", f->hud_ms / n,
           f->hud_part_ms[0] / n, f->hud_part_ms[1] / n, f->hud_part_ms[2] / n, f->poses ? f->pose_us / f->poses : 0.0);
    printf(" hud_gauges_cpu_ms=%.2f hud_text_cpu_ms=%.2f", f->hud_part_cpu_ms[0] / n, f->hud_part_cpu_ms[1] / n);
    if (against_floor && floor_ms > 0 && floor_cpu_ms > 0)
        printf(" floor_multiple=%.1f cpu_floor_multiple=%.1f", mean / floor_ms, cmean / floor_cpu_ms);
    printf(" draw_calls=%ld triangles=%ld terrain_triangles=%ld shiny_terrain_triangles=%ld texture_changes=%ld program_changes=%ld billboards=%ld"
           " texture_uploads=%.2f\n",
           f->draws / n, f->triangles / n, f->terrain / n, f->shiny / n, f->textures / n, f->programs / n, f->billboards / n,
           (double)f->uploads / n);
}

int main(int argc, char** argv) {
    bool with_floor = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--floor")) {
            with_floor = true;
        } else {
            fprintf(stderr, "usage: bench_frame [--floor]\n");
            return 2;
        }
    }
    const char* product = getenv("KORVAX_DATA") ? getenv("KORVAX_DATA") : KORVAX_PRODUCT_DIR;
    int frames = getenv("FRAMES") ? atoi(getenv("FRAMES")) : 200;
    setenv("QZ_HOME", product, 1);
    kapl_set_gl_request(3, 1, 1);
    KaplWindow* w = kapl_create_window("bench", 1280, 720, 24, 0, 24, 0, 0);
    if (!w || !qzgl_init() || !compile_shaders()) {
        fprintf(stderr, "bench_frame: no GL window (run under xvfb-run)\n");
        return 1;
    }
    install_texture_uploader();
    texture_set_options(1, 1, false);
    build_file_index();
    create_bike_world();
    if (!find_tracks()) {
        fprintf(stderr, "bench_frame: no tracks in %s\n", product);
        return 1;
    }
    const char* track = getenv("TRACK") ? getenv("TRACK") : "rabbithill";
    select_track(track);
    int codes[RIDER_SLOTS] = {SLOT_CODE_PLAYER};
    for (int k = 1; k < 20; k++) codes[k] = SLOT_CODE_ROBOT;
    reset_session(codes, false, false, 0, 3, 0);
    if (!loaded_track.loaded) {
        fprintf(stderr, "bench_frame: can't load %s\n", track);
        return 1;
    }
    set_race_tic(race.drop_tic + 1);
    TerrainOptions o = {0.125f / 50, 1, 128, true};
    terrain_set_options(&o);
    world_only = getenv("RIDERS") && !atoi(getenv("RIDERS"));
    rider_draw_options(true, 100);
    with_hud = getenv("HUD") && atoi(getenv("HUD"));
    with_graph = !getenv("GRAPH") || atoi(getenv("GRAPH"));
    if (with_hud) {
        load_fonts();
        set_message_lines(5);
        for (int i = 0; i < 5; i++) show_message("\033[1;31mrider 23\033[0m: see you at the\tfinish line");
    }
    models_set_lod(1, 0);
    qzglEnable(QZGL_CULL_FACE);
    if (with_floor) {
        Figures warm, empty;
        run_floor(w, 30, &warm);
        run_floor(w, frames, &empty);
        double p99, cp99;
        mean_p99(empty.frame, &floor_ms, &p99);
        mean_p99(empty.frame_cpu, &floor_cpu_ms, &cp99);
        printf("floor frames=%d mean_ms=%.2f p99_ms=%.2f cpu_mean_ms=%.2f cpu_p99_ms=%.2f\n", frames, floor_ms, p99,
               floor_cpu_ms, cp99);
    }
    bool finish_steps = getenv("FINISH_STEPS") && atoi(getenv("FINISH_STEPS"));
    const char* names[2] = {"chase", "trackcam"};
    for (int which = 0; which < 2; which++) {
        Figures warm;
        run(w, which, 30, true, &warm);  // textures composed, caches warm
        Figures gl, cpu;
        frame_finish_steps(finish_steps);
        run(w, which, frames, true, &gl);
        frame_finish_steps(false);
        print(names[which], &gl, finish_steps, true);
        qzgl_init_headless();
        qzgl_use_program(PROGRAM_UNLIT);
        run(w, which, frames, false, &cpu);
        char label[64];
        snprintf(label, sizeof label, "%s_own_cpu", names[which]);
        print(label, &cpu, false, false);
        qzgl_init();
    }
    reload_track(w, codes, 5);
    return 0;
}
