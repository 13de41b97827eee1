#include "game/mainloop.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/console.h"
#include "app/controls.h"
#include "app/launch.h"
#include "core/loading.h"
#include "core/messages.h"
#include "net/client.h"
#include "session/playback.h"
#include "session/netgame.h"
#include "editor/editor.h"
#include "editor/editor_draw.h"
#include "game/editing.h"
#include "game/keyrouter.h"
#include "game/menus.h"
#include "game/screenshot.h"
#include "gfx/session_graphics.h"
#include "app/settings.h"
#include "app/setupreport.h"
#include "app/ticclock.h"
#include "game/views.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "gfx/frame.h"
#include "gfx/keycam.h"
#include "gfx/qzgl.h"
#include "game/rendering.h"
#include "game/startup.h"
#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "platform/audio.h"
#include "ui/hud.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/race.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "session/reset.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/terrain.h"

KaplWindow* game_window;
bool menu_open;
int video_mode_index;
LoopKeys loop_keys;

static KaplAxis* cursor_x;
static KaplAxis* cursor_y;
static bool mouse_button;
static int last_cursor[2] = {-1, -1};
static RiderInputState rider_input_state;

// --- inputs ---------------------------------------------------------------------

void open_inputs() {
    cursor_x = kapl_open_axis("cursor-x");
    cursor_y = kapl_open_axis("cursor-y");
    for (int i = 0; i < BINDING_COUNT; i++) {
        Binding& b = settings.bindings[i];
        b.key_code = b.key_name ? kapl_key_code(b.key_name) : -1;
        b.axis = b.axis_name ? kapl_open_axis(b.axis_name) : nullptr;
        if (b.key_name && b.key_code < 0) kapl_log("Unknown key name '%s' for %s\n", b.key_name, b.label);
    }
    // The gamepad's bindings; a pad that is not plugged in leaves them idle.
    for (int i = 0; i < PAD_BINDINGS; i++) {
        Binding& b = settings.pad_bindings[i];
        b.key_code = b.key_name ? kapl_key_code(b.key_name) : -1;
        b.axis = b.axis_name ? kapl_open_axis(b.axis_name) : nullptr;
    }
    struct {
        int* code;
        const char* name;
    } keys[] = {
        {&loop_keys.up, "up"},       {&loop_keys.down, "down"},          {&loop_keys.left, "left"},
        {&loop_keys.right, "right"}, {&loop_keys.enter, "enter"},        {&loop_keys.keypad_enter, "keypad enter"},
        {&loop_keys.esc, "esc"},     {&loop_keys.pause, "pause"},        {&loop_keys.cursor_left, "cursor-left"},
        {&loop_keys.cursor_right, "cursor-right"}, {&loop_keys.page_up, "page up"},
        {&loop_keys.page_down, "page down"},       {&loop_keys.close, "close"},
    };
    for (auto& k : keys) *k.code = kapl_key_code(k.name);
}

void close_inputs() {
    if (cursor_x) kapl_close_axis(cursor_x);
    if (cursor_y) kapl_close_axis(cursor_y);
    cursor_x = cursor_y = nullptr;
    // The special bindings first, then the control bindings.
    for (int i = BINDING_COUNT - 1; i >= 0; i--) {
        Binding& b = settings.bindings[i];
        if (b.axis) kapl_close_axis(b.axis);
        b.axis = nullptr;
    }
    for (Binding& b : settings.pad_bindings) {
        if (b.axis) kapl_close_axis(b.axis);
        b.axis = nullptr;
    }
}

void drain_events() {
    KaplEvent e;
    while (game_window && kapl_next_event(game_window, &e))
        if (e.code == KAPL_CLOSE) view_state.quit = true;
}

// --- the loading display ----------------------------------------------------------

static const float title_colour[3] = {0.196078f, 0.6f, 0.8f};

static void clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    qzglScissor(x, y, w, h);
    qzglClearColor(r, g, b, 0);
    qzglClear(QZGL_COLOR_BUFFER_BIT);
}

// The title screen with the loading message.
static bool draw_title(const char* text) {
    int w, h;
    if (!game_window || !qzgl_ready() || !kapl_drawable_size(game_window, &w, &h)) return false;
    qzglDisable(QZGL_SCISSOR_TEST);
    draw_title_screen(text, w, h);
    return kapl_swap(game_window);
}

static void loading_show_text(const char* text) {
    drain_events();
    draw_title(text);
}

static bool loading_service_draw(unsigned calls, bool redraw, double since_first) {
    drain_events();
    if (!game_window || !kapl_window_open(game_window)) return false;
    if (!redraw || !qzgl_ready()) return true;
    int w, h;
    if (!kapl_drawable_size(game_window, &w, &h)) return true;
    qzglViewport(0, 0, w, h);
    qzglDisable(QZGL_SCISSOR_TEST);
    qzglClearColor(title_colour[0], title_colour[1], title_colour[2], 0);
    qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
    qzglEnable(QZGL_SCISSOR_TEST);
    // 32 bars, one per bit of the call counter: light for 1, dark for 0.
    int bar = w / 40 > 1 ? w / 40 : 1;
    int x0 = (w - 32 * bar) / 2;
    for (int i = 0; i < 32; i++) {
        bool on = (calls >> (31 - i)) & 1;
        float s = on ? 0.9f : 0.3f;
        clear_rect(x0 + i * bar + 1, h / 6, bar - 2 > 1 ? bar - 2 : 1, h / 20 + 1, s, s, s);
    }
    // The ring above them fades in from 0.25 s after the first redraw.
    double fade = (since_first - 0.25) / 0.25;
    fade = fade < 0 ? 0 : fade > 1 ? 1 : fade;
    if (fade > 0) {
        int cx = w / 2, cy = h / 2, radius = h / 6, dot = h / 60 + 2;
        for (int i = 0; i < 24; i++) {
            double a = i * 2 * M_PI / 24 + since_first * 2;
            float mix = (float)fade * (0.4f + 0.6f * i / 23.0f);
            clear_rect(cx + (int)(radius * cos(a)) - dot / 2, cy + (int)(radius * sin(a)) - dot / 2, dot, dot,
                       title_colour[0] + (1 - title_colour[0]) * mix, title_colour[1] + (1 - title_colour[1]) * mix,
                       title_colour[2] + (1 - title_colour[2]) * mix);
        }
    }
    qzglDisable(QZGL_SCISSOR_TEST);
    return kapl_swap(game_window);
}

static void loading_clear_controls() {
    release_all_controls();
    mouse_button = false;
}

void install_loading_display() {
    static const LoadingDisplay display = {loading_show_text, loading_service_draw, loading_clear_controls};
    set_loading_display(&display);
}

// --- helpers over the session ---------------------------------------------------

static bool track_loaded() { return loaded_track.loaded; }

static Bike* viewed_bike() {
    int s = view_state.viewed_slot;
    if (s < 0 || s >= RIDER_SLOTS) return nullptr;
    return race.slots[s].bike;
}

static bool viewed_is_local() {
    int s = view_state.viewed_slot;
    return s >= 0 && s < RIDER_SLOTS && race.slots[s].bike && race.slots[s].kind == RIDER_LOCAL;
}

static void simulate_one_tic() {
    run_tic();
    stutter_checkpoint("tic");
    write_tic_audio();
}

// --- sound ---------------------------------------------------------------------------

// The camera a frame is drawn from is the listener: its eye and right-hand
// axis; the rider and chase views lend it the velocity of the body they
// follow, the track and free cameras keep the last one.
static void listen_from(const FrameCamera* cam) {
    audio_set_listener(cam->eye, cam->axes);
    const Bike* bike = viewed_bike();
    if (!bike || (view_state.view != VIEW_RIDER && view_state.view != VIEW_CHASE)) return;
    BodyPose followed;
    bike_body_pose(bike, view_state.view == VIEW_RIDER ? BODY_RIDER : BODY_FRAME, &followed);
    const double* v = followed.linear_velocity;
    float velocity[3] = {(float)v[0], (float)v[1], (float)v[2]};
    audio_set_listener_velocity(velocity);
}

static void update_sound() {
    KaplAudio* audio = audio_output();
    if (!audio) return;
    float factor = 1;
    if (view_state.paused || view_state.view == VIEW_EDITOR) factor = 0;
    else if (menu_open) factor = view_state.riding ? 0 : 0.25f;
    AudioFrame frame = {factor, (float)settings.volume.value, (float)settings.comp_volume.value,
                        view_state.viewed_slot};
    audio_update(&frame);
    kapl_audio_service(audio);
    stutter_checkpoint("sound");
}

// --- events ------------------------------------------------------------------------

// A window event: closing asks to quit; a key sets the held value of the
// bindings on it, then goes to the one catcher that wants it.
static void handle_event(const KaplEvent& e) {
    if (e.code == KAPL_CLOSE) {
        view_state.quit = true;
        return;
    }
    controls_key_event(e.code, e.pressed);
    if (e.code == loop_keys.cursor_left) mouse_button = e.pressed;
    route_key(e);
    editing_follow();
    if (key_requests.step) {
        key_requests.step = false;
        simulate_one_tic();
    }
    if (key_requests.seek) {
        seek_demo(key_requests.seek);   // refused unless a demo plays alone
        key_requests.seek = 0;
    }
}

// --- the console ------------------------------------------------------------------------

// What the console reads of the view, kept current before any line runs.
static void share_view_with_console() {
    console_view.viewed_slot = view_state.viewed_slot;
    memcpy(console_view.free_pos, view_state.free_pos, sizeof console_view.free_pos);
    console_view.free_yaw = view_state.free_yaw;
    console_view.free_pitch = view_state.free_pitch;
}

// What the console asked of the game (the render statistics' reset goes to
// the HUD with the next frame view).
static void take_console_requests() {
    if (console_requests.aim_camera) {
        view_state.free_yaw = console_requests.yaw;
        view_state.free_pitch = console_requests.pitch;
        view_state.free_yaw_rate = view_state.free_pitch_rate = 0;
        console_requests.aim_camera = false;
    }
    if (console_requests.render_settings) {
        apply_render_settings();
        console_requests.render_settings = false;
    }
}

// --- the tic loop ----------------------------------------------------------------------

static void begin_tic() {
    views_follow_reset();
    share_view_with_console();
    memset(control_channels, 0, sizeof control_channels);
}

// Takes one event stamped no later than the tic's wall time (any queued
// event on the frame's last tic); false when there is none.
static bool take_event(const TicStep& tic) {
    KaplEvent e;
    bool got;
    double wall = tic.wall;
    if (tic.take_all) {
        got = kapl_next_event(game_window, &e);
    } else {
        int s = (int)floor(wall);
        int us = (int)((wall - s) * 1e6);
        got = kapl_next_event_before(game_window, s, us, &e);
    }
    if (!got) {
        stutter_checkpoint("processmessage");
        return false;
    }
    stutter_checkpoint("getmessage");
    handle_event(e);
    return true;
}

static void apply_rider_controls(Bike* bike) {
    RiderInput in = rider_input(control_channels, bike_controls(bike)->clutch,
                                 rider_profile.reverse_steering.index == CHOICE_YES,
                                 rider_profile.sticky_dab.index == CHOICE_YES, &rider_input_state);
    apply_rider_input(bike, &in);
}

// The chosen track camera, or the free camera, follows the viewed rider
// (by hand without the automatic choice: channels 0 and 4 turn it); the
// automatic choice also takes the track camera the gates hand the rider to.
// The first tic on a camera snaps it.  It aims at the middle of rider and
// bike, a foot above the frame.
static void aim_track_camera() {
    static int last_camera = -2;
    if (view_state.auto_camera && view_state.camera >= 0)
        view_state.camera = gate_camera_for(view_state.viewed_slot, view_state.camera);
    int n = view_state.camera;
    const Bike* bike = viewed_bike();
    if (n >= track_gates.cameras.count) {
        last_camera = -2;
        return;
    }
    float target[3] = {0, 0, 0}, vel[3] = {0, 0, 0};
    if (bike) {
        double p[3], v[3];
        bike_position(bike, p);
        bike_velocity(bike, v);
        for (int i = 0; i < 3; i++) {
            target[i] = (float)p[i];
            vel[i] = (float)v[i];
        }
        target[1] += 1;
    }
    bool automatic = view_state.auto_camera && bike;
    if (n >= 0) {
        aim_camera(&track_gates.cameras.items[n], control_channels, target, vel, automatic, n != last_camera,
                   (float)seconds_per_tic);
    } else {
        ViewState& f = view_state;
        Camera free = {f.free_pos[0], f.free_pos[1], f.free_pos[2], f.free_yaw, f.free_pitch,
                       f.free_yaw_rate, f.free_pitch_rate, f.free_fov, 0};
        aim_camera(&free, control_channels, target, vel, automatic, automatic && n != last_camera,
                   (float)seconds_per_tic);
        f.free_yaw = free.yaw;
        f.free_pitch = free.pitch;
        f.free_yaw_rate = free.yaw_rate;
        f.free_pitch_rate = free.pitch_rate;
    }
    last_camera = n;
}

static void end_tic() {
    capture_tic(game_clock);
    sum_control_channels(kapl_read_axis);
    bool simulate = true;
    if (!menu_open) {
        if (view_state.view == VIEW_EDITOR) {
            editor_tic();
            // Offline the editor holds the race while it works; a server's
            // race goes on.
            if (!net_connected()) simulate = false;
        } else if (view_state.riding && viewed_bike()) {
            apply_rider_controls(viewed_bike());
        } else if (view_state.view == VIEW_CHASE) {
            chase_orbit_tic(control_channels);
        } else if (view_state.view == VIEW_CAMERAS) {
            auto_camera_tic(control_channels);
            aim_track_camera();
            if (view_state.camera < 0) {
                view_state.free_fov = (float)settings.fov.value;
                free_camera_tic(control_channels);
            }
        }
    } else if (view_state.riding) {
        simulate = false;  // offline, the game pauses behind the menu
    }
    stutter_checkpoint("action");
    if (!track_loaded()) view_state.view = VIEW_NO_TRACK;
    network_tic(menu_open);
    stutter_checkpoint("net");
    if (view_state.paused || !track_loaded()) simulate = false;
    if (simulate) simulate_one_tic();
}

// Every tic the frame's time covers: input first, up to the tic's time,
// then controls, network and simulation.
static void run_tics() {
    TicStep tic;
    while (ticclock_next_tic(tic_clock.frame_now, &tic)) {
        begin_tic();
        while (take_event(tic)) {
        }
        end_tic();
        ticclock_tic_ran();
    }
}

// --warp: once the leader has the race's laps, the next race starts at once
// with the same settings and the lineup moved on by one place.
static void warp_next_race() {
    if (!launch_options.warp || !track_loaded() || net_connected() || demo_playing() || race.practice ||
        race.laps <= 0)
        return;
    const Standings* st = standings_view();
    if (st->running_count == 0 || laps_from_gates(st->running[0].gates) < race.laps) return;
    int codes[RIDER_SLOTS];
    for (int k = 0; k < RIDER_SLOTS; k++) codes[k] = race.slots[k].code;
    rotate_lineup(codes, 1);
    reset_session(codes, false, settings.record.index == 1, race.time_limit, race.laps, race.skill);
}

// --- drawing -----------------------------------------------------------------------

// The camera of the current view: the rider's eyes, the chase camera, a
// track camera or the free camera.
static bool view_camera(FrameCamera* cam) {
    memset(cam, 0, sizeof *cam);
    cam->fov = (float)settings.fov.value;
    cam->target_slot = view_state.viewed_slot;
    const Bike* bike = viewed_bike();
    int view = view_state.view;
    if (view == VIEW_CAMERAS || !bike) {
        if (keycam_camera(race.tic, cam)) return true;
        if (view_state.camera >= 0 && view_state.camera < track_gates.cameras.count) {
            const Camera& c = track_gates.cameras.items[view_state.camera];
            cam->eye[0] = c.x;
            cam->eye[1] = c.y;
            cam->eye[2] = c.z;
            axes_from_yaw_pitch(c.yaw, c.pitch, cam->axes);
            cam->fov = c.fov;
        } else {
            memcpy(cam->eye, view_state.free_pos, sizeof cam->eye);
            axes_from_yaw_pitch(view_state.free_yaw, view_state.free_pitch, cam->axes);
            cam->fov = view_state.free_fov > 0 ? view_state.free_fov : cam->fov;
        }
        return true;
    }
    if (view == VIEW_RIDER) {
        BodyPose rider;
        double rotation[12];
        bike_body_pose(bike, BODY_RIDER, &rider);
        bike_body_rotation(bike, BODY_RIDER, rotation);
        first_person_camera(rider.position, rotation, (float)settings.first_person_height.value,
                            (float)settings.first_person_angle.value, (float)settings.first_person_gimbal.value,
                            race.tic * seconds_per_tic, cam);
        cam->first_person = true;
        cam->hide_rider = settings.hide_rider.index == CHOICE_YES;
        return true;
    }
    // Chase: behind the frame's chase point.
    double p[3], r[12], v[3];
    bike_position(bike, p);
    bike_rotation(bike, r);
    bike_velocity(bike, v);
    const float* cc = launch_options.chase_center;
    float center[3], forward[3], velocity[3];
    for (int i = 0; i < 3; i++) {
        center[i] = (float)(p[i] + r[i * 4] * cc[0] + r[i * 4 + 1] * cc[1] + r[i * 4 + 2] * cc[2]);
        forward[i] = (float)-r[i * 4 + 2];
        velocity[i] = (float)v[i];
    }
    chase_camera_eye(center, forward, velocity, view_state.riding, settings.rigid_camera.index == CHOICE_YES,
                     (float)settings.third_person_distance.value, (float)settings.third_person_height.value,
                     cam->eye);
    look_at(cam->eye, center, cam->axes);
    return true;
}

// The frame's view of a w x h window, its camera already set: the HUD
// switches from the settings and the launch options, the overlays from the
// loop's state.
static void fill_frame_view(int w, int h, FrameView* v) {
    v->viewed_slot = view_state.viewed_slot;
    v->width = w;
    v->height = h;
    v->show_hud = launch_options.show_hud;
    v->gauges = view_state.view == VIEW_RIDER || view_state.view == VIEW_CHASE;
    v->draw_fps = settings.draw_fps != 0;
    v->draw_time = settings.draw_time != 0;
    v->draw_ping = settings.draw_ping != 0;
    v->draw_speed = settings.draw_speed != 0;
    v->render_stats = launch_options.draw_render_stats != 0;
    v->render_stats_reset = console_requests.reset_render_stats;
    console_requests.reset_render_stats = false;
    v->map_scale = settings.map_scale;
    v->lean_indicator = rider_profile.lean_indicator.index == CHOICE_YES;
    // Sticky dab holds the dab until the key comes again: say so while it does.
    v->dabbing = view_state.riding && viewed_is_local() && rider_profile.sticky_dab.index == CHOICE_YES &&
                 rider_input_state.dab_on;
    v->suspension_graph = settings.suspension_graph != 0;
    v->longest_step = tic_clock.longest_step;
    v->pause_banner = view_state.paused && launch_options.show_pause_banner;
    v->warmup_banner = view_state.riding && net_connected() && local_in_warmup();
    v->console_open = false;  // the console view is drawn with the menus
    if (console.open) snprintf(v->console_line, sizeof v->console_line, ">%s", console_text());
    v->menu_overlay = menu_open;
}

static void draw_view(int w, int h) {
    qzglViewport(0, 0, w, h);
    qzglClearColor(title_colour[0], title_colour[1], title_colour[2], 0);
    qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
    static FrameView view;
    view = FrameView{};
    if (!track_loaded() || !heightfield || view_state.view == VIEW_NO_TRACK || !view_camera(&view.camera)) {
        draw_title_screen("", w, h);
        draw_menus(w, h);
        return;
    }
    if (view_state.view == VIEW_EDITOR && editor.ready) {
        editor_draw(w, h);
        draw_menus(w, h);
        return;
    }
    fill_frame_view(w, h, &view);
    // The graph records the viewed bike's suspension while it is shown.
    graph_slot = view.suspension_graph ? view.viewed_slot : -1;
    listen_from(&view.camera);
    render_frame(&view);
    draw_frame_hud(&view);
    draw_menus(w, h);
    // The frames-per-second line measures from one HUD to the next.
    if (view.show_hud && view.draw_fps) tic_clock.longest_step = tic_clock.shortest_step = 0;
}

// A fixed view for reference pictures and benchmarks (the environment
// variable KORVAX_VIEW): "title" (no session: the start-up keeps the title
// screen), "rider", "rider:x,z,heading" (the bike put
// there first), "chase", "camera:N" (track camera N
// following the rider), "camera:N,yaw,pitch" (held still),
// "free:x,y,z,yaw,pitch,fov" or "keycam:NAME" (the keys of "@keycam/NAME").
static void apply_view_request(const char* request) {
    if (!request || !track_loaded()) return;
    float f[6];
    int n;
    if (!strcmp(request, "rider")) {
        view_state.view = VIEW_RIDER;
    } else if (sscanf(request, "rider:%f,%f,%f", &f[0], &f[1], &f[2]) == 3) {
        // "rider:x,z,heading": the rider's view with the bike put there.
        view_state.view = VIEW_RIDER;
        if (Bike* b = viewed_bike()) place_bike(b, f[0], f[1], f[2]);
    } else if (!strcmp(request, "chase")) {
        view_state.view = VIEW_CHASE;
    } else if (sscanf(request, "camera:%d", &n) == 1) {
        view_state.view = VIEW_CAMERAS;
        view_state.camera = n >= 0 && n < track_gates.cameras.count ? n : -1;
        // "camera:N,yaw,pitch" holds the camera still; "camera:N" follows
        // the viewed rider.
        view_state.auto_camera = sscanf(request, "camera:%d,%f,%f", &n, &f[0], &f[1]) != 3;
        if (!view_state.auto_camera && view_state.camera >= 0) {
            track_gates.cameras.items[n].yaw = f[0];
            track_gates.cameras.items[n].pitch = f[1];
        }
    } else if (!strncmp(request, "keycam:", 7)) {
        // "keycam:NAME" plays the keys of "@keycam/NAME".
        view_state.view = VIEW_CAMERAS;
        if (keycam_read(request + 7) && !keycam.mode) keycam_toggle();
    } else if (sscanf(request, "free:%f,%f,%f,%f,%f,%f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) == 6) {
        view_state.view = VIEW_CAMERAS;
        view_state.camera = -1;
        memcpy(view_state.free_pos, f, sizeof view_state.free_pos);
        view_state.free_yaw = f[3];
        view_state.free_pitch = f[4];
        view_state.free_fov = f[5];
    }
}

// Console lines given by the environment (KORVAX_CONSOLE, lines apart by
// ';'), run once as the loop starts: scripted screenshots switch displays
// with them as a player would type.
static void run_console_request(const char* request) {
    while (request && *request) {
        char line[CONSOLE_LINE_MAX + 1];
        size_t n = strcspn(request, ";");
        snprintf(line, sizeof line, "%.*s", (int)(n < CONSOLE_LINE_MAX ? n : CONSOLE_LINE_MAX), request);
        console_execute(line);
        request += n + (request[n] == ';');
    }
}

// --- the loop ------------------------------------------------------------------------

static void wait_for_input(int ms) { kapl_wait_input(game_window, ms); }

void run_main_loop() {
    bool quit = view_state.quit;  // a close request during loading still counts
    views_reset();
    view_state.quit = quit;
    view_state.view = track_loaded() ? VIEW_RIDER : VIEW_NO_TRACK;
    views_take_reset();
    apply_view_request(getenv("KORVAX_VIEW"));
    share_view_with_console();
    run_console_request(getenv("KORVAX_CONSOLE"));
    take_console_requests();
    ticclock_start();
    ticclock_set_input_wait(wait_for_input);
    apply_render_settings();
    for (;;) {
        if (view_state.quit) break;
        if (net_connected()) view_state.paused = false;  // pause is offline only
        follow_session_graphics();
        views_follow_reset();
        editing_follow();
        update_view_mode(track_loaded(), viewed_bike() != nullptr, viewed_is_local(), settings.spy != 0);

        int w, h;
        if (kapl_drawable_size(game_window, &w, &h)) {
            if (video_mode_index == 1) {
                render_settings.xres = w;
                render_settings.yres = h;
            }
            draw_view(w, h);
            if (!view_state.paused && launch_options.record_video) write_video_frame(w, h);
            if (key_requests.screenshot) {
                key_requests.screenshot = false;
                save_screenshot(w, h);
            }
            stutter_checkpoint("draw");
            if (launch_options.gl_finish) qzglFinish();
            qzglFlush();
            // Input that came while drawing is taken now, before a swap that
            // may wait for the display, so it keeps a time inside this frame.
            kapl_wait_input(game_window, 0);
            if (!kapl_swap(game_window)) break;
            stutter_checkpoint("flip");
        }
        update_sound();

        PaceInput pace = {};
        pace.lock_fps = launch_options.lock_fps;
        pace.warp = launch_options.warp;
        pace.local_tic = race.tic;
        pace.online = network_online();
        pace.before_gate_drop = race.tic < race.drop_tic;
        double step = pace_frame(&pace);
        advance_frame(step);

        // The cursor position; the menus compare it with the last one to
        // see the mouse move (hover and drag).
        if (cursor_x && cursor_y) {
            int cx = kapl_read_axis(cursor_x), cy = kapl_read_axis(cursor_y);
            if (menu_open && last_cursor[0] >= 0 && (cx != last_cursor[0] || cy != last_cursor[1]))
                menu_pointer(cx, cy, mouse_button);
            else menu_cursor_at(cx, cy);  // a click without a move still knows where
            // Dragging with the button held turns the free camera.
            bool free_camera = view_state.view == VIEW_CAMERAS && view_state.camera < 0 && !keycam.mode;
            if (free_camera && mouse_button && !menu_open && !console.open && last_cursor[0] >= 0)
                free_camera_turn((float)(cx - last_cursor[0]), (float)(cy - last_cursor[1]));
            last_cursor[0] = cx;
            last_cursor[1] = cy;
            if (kapl_drawable_size(game_window, &w, &h)) editing_pointer(cx, cy, w, h);
        }

        menus_begin_frame();
        run_tics();
        take_console_requests();
        warp_next_race();

        refresh_ground();
        stutter_checkpoint("update");
        set_message_lines(settings.message_lines);  // the menus may have changed it
        expire_messages(game_clock);
        // Online the report is chat for the server, offline a message line.
        char report[96];
        if (setup_report_due(game_clock, report, sizeof report) && !net_send_chat_text(report))
            show_message_text(report);
        end_frame();
    }
    ticclock_set_input_wait(nullptr);
}
