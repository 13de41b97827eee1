#include "game/startup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "app/console.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "app/launch.h"
#include "core/loading.h"
#include "game/mainloop.h"
#include "game/menus.h"
#include "core/messages.h"
#include "core/sink.h"
#include "session/netgame.h"
#include "app/settings.h"
#include "app/setupreport.h"
#include "app/ticclock.h"
#include "bike/bike.h"
#include "bike/setup.h"
#include "data_digests.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "files/images/texture.h"
#include "gfx/session_graphics.h"
#include "editor/editor.h"
#include "game/editing.h"
#include "gfx/gltextures.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "audio/track_sounds.h"
#include "platform/audio_device.h"
#include "platform/log.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "race/lines.h"
#include "replay/demo.h"
#include "race/series.h"
#include "script/script.h"
#include "track/erosion.h"
#include "track/lighting.h"
#include "session/reset.h"
#include "track/session.h"
#include "gfx/riders.h"
#include "gfx/text.h"

static const char* const build_string = "2022-05-19-1623 snapshot";

bool stock_models;

// --- video modes -------------------------------------------------------------------

static QzArray<VideoMode> video_modes;
static const char** video_mode_labels;

int video_mode_count() { return video_modes.count; }
const VideoMode* video_mode(int index) {
    return index >= 0 && index < video_modes.count ? &video_modes.items[index] : nullptr;
}

static void add_video_mode(const char* label, int w, int h) {
    VideoMode* m = qz_array_push(&video_modes);
    m->label = qz_strdup(label);
    m->width = w;
    m->height = h;
}

static void build_video_modes() {
    add_video_mode("Default Fullscreen", 0, 0);
    add_video_mode("Windowed", 0, 0);
    const KaplDisplayMode* modes = kapl_display_modes();
    for (int i = 0; modes && modes[i].width; i++) {
        if (modes[i].depth != modes[0].depth) continue;
        char label[32];
        snprintf(label, sizeof label, "%dx%d", modes[i].width, modes[i].height);
        add_video_mode(label, modes[i].width, modes[i].height);
    }
    video_mode_labels = (const char**)qz_malloc(sizeof(char*) * (size_t)video_modes.count);
    for (int i = 0; i < video_modes.count; i++) video_mode_labels[i] = video_modes.items[i].label;
    set_video_mode_options(video_mode_labels, video_modes.count);
}

static void free_video_modes() {
    static const char* const fallback[] = {"Default Fullscreen", "Windowed"};
    set_video_mode_options(fallback, 2);
    for (int i = 0; i < video_modes.count; i++) qz_free((void*)video_modes.items[i].label);
    qz_array_free(&video_modes);
    qz_free(video_mode_labels);
    video_mode_labels = nullptr;
}

// --- demo and series lists -----------------------------------------------------------

static QzArray<DemoEntry> demos;

int demo_count() { return demos.count; }
const DemoEntry* demo_entry(int index) { return index >= 0 && index < demos.count ? &demos.items[index] : nullptr; }

static bool ends_with(const char* s, const char* tail) {
    size_t n = strlen(s), t = strlen(tail);
    return n >= t && !strcmp(s + n - t, tail);
}

void build_demo_list(const char* const* names) {
    for (; names && *names; names++) {
        const char* name = *names;
        if (strncmp(name, "demos/", 6) || !ends_with(name, ".qzdemo")) continue;
        DemoEntry* d = qz_array_push(&demos);
        d->file = name;
        const char* base = strrchr(name, '/') + 1;
        const char* dot = strrchr(base, '.');
        size_t n = (size_t)(dot - base);
        d->display = (char*)qz_malloc(n + 1);
        memcpy(d->display, base, n);
        d->display[n] = 0;
        if (kapl_verbosity()) kapl_log("%s -> %s\n", d->file, d->display);
    }
}

void free_demo_list() {
    for (int i = 0; i < demos.count; i++) qz_free(demos.items[i].display);
    qz_array_free(&demos);
}


// Points series: every ".series" file of the index is loaded; those that
// fail are dropped.
static int scan_series(const char* const* names) {
    int found = 0;
    for (; names && *names; names++)
        if (ends_with(*names, ".series") && load_series(*names)) found++;
    return found;
}

// --- checks ------------------------------------------------------------------------------

void stock_model_digest(char hex[41]) {
    static const char* const shapes[] = {"@generic_frame.shp", "@generic_fork_upper.shp", "@generic_fork_lower.shp",
                                         "@generic_swingarm.shp", "@front_wheel.shp", "@rear_wheel.shp",
                                         "@generic_rider.shp"};
    DigestState state;
    digest_begin(&state);
    for (const char* name : shapes) {
        DataFile* f = data_open(name, "rb");
        if (!f) continue;
        char buf[4096];
        int n;
        while ((n = data_read(f, buf, sizeof buf)) > 0) digest_add(&state, buf, (size_t)n);
        data_close(f);
    }
    digest_to_hex(digest_end(&state), hex);
}

// --- start-up and shutdown ---------------------------------------------------------------

static void log_text(const char* text) { kapl_log("%s", text); }

static FILE* audio_record_file;

// Frees every voice and closes the audio output, if one is open.
static void close_game_audio() {
    free_track_sounds();
    free_slot_voices();
    if (audio_output()) kapl_close_audio(audio_output());
    audio_set_output(nullptr);
}

int audio_record_block() { return (int)(AUDIO_RECORD_RATE * seconds_per_tic); }

void write_tic_audio() {
    KaplAudio* audio = audio_output();
    if (!audio_record_file || !audio) return;
    const int16_t* block = kapl_readback_block(audio);
    if (!block) return;
    // 16-bit little-endian mono, one block per tic.
    int count = audio_record_block();
    uint8_t bytes[2 * 4096];
    for (int i = 0; i < count && i < 4096; i++) {
        bytes[2 * i] = (uint8_t)(block[i] & 255);
        bytes[2 * i + 1] = (uint8_t)((uint16_t)block[i] >> 8);
    }
    fwrite(bytes, 1, (size_t)(2 * count), audio_record_file);
}

static void out_of_memory_exit() {
    close_game_audio();
    if (audio_record_file) fclose(audio_record_file);
    audio_record_file = nullptr;
    if (game_window) kapl_destroy_window(game_window);
    game_window = nullptr;
    kapl_message_box("Error", "Out of virtual memory");
}

// Shutdown from its step 8 ("Closing audio") to the end.
static int shutdown_from_audio() {
    show_loading("Closing audio");
    close_game_audio();
    if (audio_record_file) fclose(audio_record_file);
    audio_record_file = nullptr;

    show_loading("Writing config files");
    // The current track list entry: the menu's choice, else the loaded track.
    const char* current_track = next_session.track[0] ? next_session.track : loaded_track.folder;
    if (current_track[0]) settings.track.value = intern_text(current_track);
    write_settings();

    show_loading("Freeing memory (2)");
    free_track_list();
    show_loading("Freeing memory (3)");
    menus_shutdown();
    free_demo_list();
    free_series_list();
    free_video_modes();
    free_frame_times();

    show_loading("Freeing file list");
    files_shutdown();
    show_loading("Freeing memory (4)");
    show_loading("Deleting textures");
    texture_shutdown();
    show_loading("Deleting models");
    free_shaders();

    set_loading_display(nullptr);
    free_rider_looks();
    text_release_textures();
    free_fonts();
    qzgl_shutdown();
    if (game_window) kapl_destroy_window(game_window);
    game_window = nullptr;
    kapl_log_close();
    free_string_pool();
    qz_alloc_report();
    sleep(1);
    return 0;
}

static int shutdown_all() {
    stop_network();
    record_series_result();
    if (launch_options.robot_learning && loaded_track.loaded && loaded_track.lines_skill >= 0)
        write_lines(loaded_track.folder, loaded_track.lines_skill);
    kapl_log("Deallocating bikes\n");
    free_slot_voices();
    destroy_all_bikes();
    kapl_log("Finished deallocating bikes\n");
    destroy_track_script();
    finish_demo_recording();
    editing_shutdown();
    free_track();
    destroy_bike_world();
    show_loading("Freeing memory (1)");
    show_loading("Closing input devices");
    close_inputs();
    return shutdown_from_audio();
}

// --- the phases of start-up ---------------------------------------------------------
//
// Each phase returns LAUNCH_CONTINUE to go on, or the exit status the process
// ends with.

// Messages, the log and the game data.  Standard output is binary on this
// platform already; the core modules log through the platform log and read
// the tic clock.
static int startup_data_and_log() {
    set_log_sink(log_text);
    ticclock_set_time_source(nullptr, nullptr);
    clear_messages();
    qz_set_out_of_memory_hook(out_of_memory_exit);
    if (!find_game_data(KORVAX_GAME_DATA_DIGEST)) {
        kapl_message_box("Problem starting Korvax", "Can't find game data\n");
        return 0;
    }
    kapl_log("Korvax version %s\n", build_string);
    // Saves go to the home folder alone; when it cannot be written the game
    // says so here, once, and runs without saving.
    char why[200];
    if (home_writable(why, sizeof why)) {
        remove_stale_saves();
        recover_track_saves();  // a track save that a kill interrupted
    }
    else
        show_warning("Can't write the home folder %s (%s): nothing will be saved\n",
                     home_folder() ? home_folder() : "", why);
    return LAUNCH_CONTINUE;
}

// Video modes, defaults, the settings file, the derived render settings.
static void startup_settings() {
    launch_defaults();
    build_video_modes();
    settings_defaults();
    console_reset();
    rider_profile_init();  // the default bike model and setup
    int profile_count;
    const SettingKey* profile = rider_profile_keys(&profile_count);
    register_profile_settings(profile, profile_count);
    lighting_defaults(&lighting);
    read_settings();
    setup_report_reset();
    derive_render_settings();
}

// --open-home: the home folder in the desktop's file browser, or why not.
static int open_home() {
    if (open_home_in_browser()) return 0;
    fprintf(stderr, "Can't open the home folder %s: xdg-open could not be started\n",
            home_folder() ? home_folder() : "(none)");
    return 1;
}

// The command line, which overrides the settings.
static int startup_parse(int argc, char** argv) {
    int status = parse_command_line(argc, argv, stderr);
    if (status != LAUNCH_CONTINUE) {
        if (launch_options.open_home) return open_home();
        return status;
    }
    settle_launch_options();
    apply_sim_options();
    kapl_set_gl_request(launch_options.gl_major, launch_options.gl_minor, launch_options.gl_dialect);
    return LAUNCH_CONTINUE;
}

// The window, the GL layer and the shaders.
static int startup_window() {
    video_mode_index = settings.video_mode.index;
    if (video_mode_index == 1) {
        game_window = kapl_create_window("Korvax", render_settings.xres, render_settings.yres,
                                         launch_options.color_bits, 0, launch_options.depth_bits, 0, 0);
    } else {
        const VideoMode* m = video_mode(video_mode_index);
        game_window = kapl_create_window("Korvax", m ? m->width : 0, m ? m->height : 0,
                                         launch_options.color_bits + KAPL_FULLSCREEN_BIT, 0,
                                         launch_options.depth_bits, 0, 0);
    }
    if (!game_window) {
        fprintf(stderr, "Can't create window: %s\n", kapl_last_error());
        return 1;
    }
    install_loading_display();

    int major = 0, minor = 0, dialect = 0;
    kapl_gl_version(game_window, &major, &minor, &dialect);
    if (!qzgl_init()) {
        kapl_log("OpenGL version too old\n");
        return shutdown_from_audio();
    }
    kapl_log("GL_VENDOR: %s\n", qzglGetString(QZGL_VENDOR));
    kapl_log("GL_RENDERER: %s\n", qzglGetString(QZGL_RENDERER));
    kapl_log("GL_VERSION: %s\n", qzglGetString(QZGL_VERSION));
    kapl_log("GL_EXTENSIONS: %s\n", qzgl_extensions());
    if (major < 3 || (major == 3 && minor == 0)) {
        kapl_log("OpenGL version too old\n");
        return shutdown_from_audio();
    }

    if (!compile_shaders()) {
        fprintf(stderr, "Can't initialize shaders\n");
        return 1;
    }
    install_texture_uploader();
    texture_set_options(render_settings.model_texture_reduction, render_settings.texture_compress,
                        kapl_verbosity() > 0);
    return LAUNCH_CONTINUE;
}

// The track list's entry with exactly this folder name, or nullptr.
static const char* installed_track(const char* folder) {
    for (int i = 0; folder && i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], folder)) return track_list.folders.items[i];
    return nullptr;
}

// The file index and the lists built from it: stock models, tracks, demos,
// series, and the start track (the track list entry with exactly the
// wanted folder name; *have_track tells whether there is one).
static int startup_lists(bool* have_track) {
    loading_service();
    const char* const* files = build_file_index();
    load_fonts();

    char hex[41];
    stock_model_digest(hex);
    stock_models = !strcmp(hex, KORVAX_STOCK_MODEL_DIGEST);
    if (kapl_verbosity()) kapl_log("Stock model digest %s%s\n", hex, stock_models ? "" : " (not stock)");

    if (!find_tracks()) {
        fprintf(stderr, "No tracks found\n");
        return 1;
    }
    build_demo_list(files);
    scan_series(files);

    // A track that is not installed gives the default one (or the first
    // installed), said on screen and on standard error.
    const char* wanted = launch_options.track ? launch_options.track : settings.track.value;
    const char* chosen = installed_track(wanted);
    if (!chosen) {
        chosen = installed_track("rabbithill");
        if (!chosen) chosen = track_list.folders.items[0];
        show_warning("No track \"%s\" is installed: %s instead\n", wanted ? wanted : "", chosen);
    }
    select_track(chosen);
    *have_track = true;
    return LAUNCH_CONTINUE;
}

// Sound (the recording file and the readback output, else the system
// output unless sound is off; without an output the game is silent), then
// the first frame once the window can be drawn: the gauges' and the title's
// textures.
static int startup_sound_and_first_frame() {
    if (launch_options.record_audio_path) {
        audio_record_file = fopen(launch_options.record_audio_path, "wb");
        if (!audio_record_file) kapl_log("Can't create %s\n", launch_options.record_audio_path);
        audio_set_output(kapl_open_readback_audio(game_window, AUDIO_RECORD_RATE, audio_record_block()));
    } else if (!launch_options.no_audio) {
        audio_set_output(kapl_open_audio(game_window));
    }

    int w, h;
    while (!kapl_drawable_size(game_window, &w, &h)) {
        drain_events();
        if (!kapl_window_open(game_window)) return shutdown_from_audio();
        kapl_sleep(0, 62500);
    }

    if (settings.ground_mipmaps.index == 0) render_settings.ground_mipmaps = 0;
    qzglViewport(0, 0, w, h);
    qzglClear(QZGL_COLOR_BUFFER_BIT);
    qzglClearColor(0.196078f, 0.6f, 0.8f, 0);
    qzglEnable(QZGL_CULL_FACE);
    qzglCullFace(QZGL_BACK);
    qzglPixelStorei(QZGL_PACK_ALIGNMENT, 1);
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);

    texture_load("!@tach.png");
    texture_load("!@shifter.png");
    texture_load("!@pitboard.png");
    texture_load("!@title.png");
    qzglFlush();
    if (!kapl_swap(game_window)) return shutdown_from_audio();
    kapl_log("First frame shown\n");
    return LAUNCH_CONTINUE;
}

// Input devices and the physics world.
static void startup_world() {
    open_inputs();
    editing_open_keys();
    create_bike_world();  // starts the physics library
}

// The first session.  A demo named on the command line is opened and played
// on its own track.  Otherwise the slot table holds the local player alone
// in slot 0: a race with the gate drop, or a practice with --practice.
// The fixed view "title" (KORVAX_VIEW, for reference pictures) starts none
// and keeps the title screen.
static void startup_first_session(bool have_track) {
    const char* view = getenv("KORVAX_VIEW");
    if (view && !strcmp(view, "title")) return;
    bool demo = false;
    if (launch_options.file_argument) {
        demo = select_demo(launch_options.file_argument);
        if (!demo)
            show_warning("Can't play the demo %s (see lastlog.txt): a race on %s instead\n",
                         launch_options.file_argument, next_session.track);
        if (demo) {
            select_track(demo_track());
            have_track = true;
        }
    }
    race.viewed_slot = 0;
    if (!have_track) return;
    // "Race Against" rides against the demo's riders (and may record).
    bool race_against = demo && settings.playback_mode.index == 1;
    int codes[RIDER_SLOTS] = {0};
    if (demo) playback_slot_codes(race_against, codes);
    else codes[0] = SLOT_CODE_PLAYER;
    bool practice = render_settings.practice && !demo;
    reset_session(practice ? nullptr : codes, demo, (!demo || race_against) && settings.record.index == 1,
                  (int)(settings.minutes.value * 60 * tics_per_second), (int)settings.laps.value,
                  settings.skill.index);
    kapl_log("First session on %s\n", loaded_track.folder);
}

int korvax_main(int argc, char** argv) {
    // "--open-home" alone does nothing else.
    if (argc == 2 && !strcmp(argv[1], "--open-home")) return open_home();
    // "--help" needs neither the game data nor a window.
    for (int i = 1; i < argc && strcmp(argv[i], "--"); i++)
        if (!strcmp(argv[i], "--help")) {
            print_launch_help(stdout);
            return 0;
        }

    int status = startup_data_and_log();
    if (status != LAUNCH_CONTINUE) return status;
    startup_settings();
    if ((status = startup_parse(argc, argv)) != LAUNCH_CONTINUE) return status;
    if ((status = startup_window()) != LAUNCH_CONTINUE) return status;
    bool have_track = false;
    if ((status = startup_lists(&have_track)) != LAUNCH_CONTINUE) return status;
    if ((status = startup_sound_and_first_frame()) != LAUNCH_CONTINUE) return status;
    startup_world();
    session_graphics_start();
    menus_start();
    startup_first_session(have_track);

    menu_open = !launch_options.connect;
    const NetStart net_start = {launch_options.connect, launch_options.password, launch_options.fake_lag,
                                launch_options.fake_loss, stock_models};
    start_network(&net_start);
    kapl_log("Entering main loop\n");
    run_main_loop();
    kapl_log("Main loop finished\n");
    return shutdown_all();
}
