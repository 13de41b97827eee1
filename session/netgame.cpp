// The race-server client wired into the session.
#include "session/netgame.h"

#include <stdio.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/setup.h"
#include "core/messages.h"
#include "core/tics.h"
#include "net/client.h"
#include "race/race.h"
#include "race/driver.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "replay/state.h"
#include "script/script.h"
#include "track/erosion.h"
#include "session/reset.h"
#include "track/session.h"

int network_local_slot() {
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].code == SLOT_CODE_PLAYER && race.slots[k].bike) return k;
    return -1;
}
static int local_slot() { return network_local_slot(); }

// The track of a new session: loaded with the player alone until the
// line-up is known.
static void load_server_track(const char* name) {
    select_track(name);
    race.server = false;
    clear_state_history();
    reset_session(nullptr, false, false, 0, 1, session_options.skill);
}

// The line-up is complete: the race from the server's slots.  A player
// without a race slot rides in warm-up in the first free slot.  From here
// the local rider's strokes go to the server, which sends them back.
static void start_server_race(const NetEvent& e) {
    int codes[RIDER_SLOTS] = {};
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (net.rider_present[k]) codes[k] = SLOT_CODE_REMOTE;
    int player = e.slot;
    for (int k = 0; player == SPECTATOR_SLOT && k < RIDER_SLOTS; k++)
        if (!codes[k]) player = k;
    if (player != SPECTATOR_SLOT) codes[player] = SLOT_CODE_PLAYER;
    race.server = true;
    race.server_drop_tic = e.drop_tic;
    race.server_start_position = e.slot == SPECTATOR_SLOT ? NO_START_POSITION : e.slot;
    clear_state_history();
    reset_session(codes, false, session_options.record_demo, e.duration, e.laps, session_options.skill);
    set_stroke_outbox(true);
}

static void store_state(const NetEvent& e) {
    RiderStateRecord r;
    memcpy(r.b, e.bytes, RECORD_BYTES);
    add_state_to_history(e.slot, &r, e.tic);
}

static void local_rider_info(RiderInfo* out) {
    const RiderProfile& r = rider_profile;
    snprintf(out->model, sizeof out->model, "%s", r.bike.options[r.bike.index]);
    const TextSetting* skins[4] = {&r.rider_texture, &r.bike_texture, &r.wheel_texture, &r.head_texture};
    for (int i = 0; i < 4; i++) snprintf(out->skins[i], sizeof out->skins[i], "%s", skins[i]->value ? skins[i]->value : "");
    snprintf(out->number, sizeof out->number, "%s", r.number.value ? r.number.value : "");
    snprintf(out->name, sizeof out->name, "%s", r.name.value ? r.name.value : "");
}

// What the client reads of the game in its next step.
static void fill_local(NetLocal* l, bool menu_open) {
    memset(l, 0, sizeof *l);
    l->clock = game_clock;
    l->tic = race.tic;
    if (loaded_track.loaded) {
        l->track = loaded_track.folder;
        memcpy(l->track_digest, loaded_track.digest.bytes, 20);
    }
    l->tracks = track_list.folders.items;
    l->track_count = track_list.folders.count;
    for (int k = 0; k < RIDER_SLOTS; k++) l->takes_states[k] = race.slots[k].bike && race.slots[k].kind == RIDER_REMOTE;
    l->arcade = rider_profile.arcade.index != 0;
    int k = local_slot();
    if (k >= 0) {
        RiderStateRecord r;
        pack_rider_state(race.slots[k].bike, state_range_from_terrain(), &r);
        memcpy(l->record, r.b, RECORD_BYTES);
        l->racing = true;
    }
    l->laps = k < 0 ? 0 : laps_completed(k);
    l->lap_tic = k < 0 ? -1 : lap_end_tic(k, l->laps - 1);
    local_rider_info(&l->rider);
    l->menu_open = menu_open;
}

// Only the player's bike can have arcade physics (every other bike keeps
// its factory setup): its setup is applied again under the server's rule.
static void disable_arcade() {
    arcade_disabled_by_server = true;
    int k = local_slot();
    if (k >= 0) apply_setup(race.slots[k].bike);
}

// Server rules for the referee: off-course values are kept with the race
// rules; knockout values time the crashes of locally simulated riders.
static void set_off_course(const NetEvent& e) {
    race_rules.off_course_bias = e.bias;
    race_rules.off_course_scale = e.scale;
}

static void pass_script_message(const NetEvent& e) {
    char line[SCRIPT_MESSAGE_MAX + 1];
    int n = e.size < SCRIPT_MESSAGE_MAX ? e.size : SCRIPT_MESSAGE_MAX;
    memcpy(line, e.bytes, (size_t)n);
    line[n] = 0;
    script_message(line);
}

// What the client received, in order.  Riders of the line-up are taken from
// the client's table at the reset; chat, erosion, deformation and script
// messages from the server go into the demo being recorded.
static void take_events() {
    NetEvent e;
    while (net_take_event(&e)) {
        switch (e.kind) {
        case NET_EV_SERVER_TIC: set_race_tic(e.tic); break;
        case NET_EV_LOAD_TRACK: load_server_track((const char*)e.bytes); break;
        case NET_EV_RIDER: break;
        case NET_EV_START_RACE: start_server_race(e); break;
        case NET_EV_STATE: store_state(e); break;
        case NET_EV_LAP: record_remote_lap(e.slot, e.lap_index, e.tic); break;
        case NET_EV_LAPS_DONE:
            if (!standings.final) compute_standings();
            break;
        case NET_EV_SCRIPT_MESSAGE: pass_script_message(e); break;
        case NET_EV_DEMO_CHUNK: write_demo_chunk(e.chunk_type, e.bytes, e.size); break;
        case NET_EV_OFF_COURSE: set_off_course(e); break;
        case NET_EV_KNOCKOUT: set_knockout_values(e.knockout, 16); break;
        case NET_EV_NO_ARCADE: disable_arcade(); break;
        case NET_EV_CLOSED:
            set_off_course(e);
            arcade_disabled_by_server = false;
            break;
        }
    }
}

void start_network(const NetStart* start) {
    if (!start->connect) return;
    if (!start->models_checked) {
        show_message("Fixed file mismatch");
        return;
    }
    net_set_fake(start->fake_lag, start->fake_loss);
    net_connect(start->connect, start->password, game_clock);
}

void stop_network() {
    net_disconnect();
    take_events();
    set_stroke_outbox(false);
    net_free_events();
}

// The track script's broadcasts go out while the server allows them.
static void send_script_broadcasts() {
    bool on = race.server && net_script_messages_on();
    set_script_broadcast(on);
    char text[SCRIPT_BROADCAST_TEXT + 1];
    while (take_script_broadcast(text, sizeof text))
        if (on) net_send_script_message(text);
}

void network_tic(bool menu_open) {
    send_script_broadcasts();
    if (net_connected()) {
        NetLocal local;
        bool more;
        do {
            fill_local(&local, menu_open);
            more = net_poll(&local);
            take_events();
        } while (more);
    }
    take_events();   // a connection closed from the console
    if (!net_connected()) set_stroke_outbox(false);
}

bool network_online() { return net_connected(); }

// --- a client without a window -----------------------------------------------------

static double headless_last = -1, headless_target, headless_done;

int network_headless_frame(double now) {
    if (headless_last < 0) {
        headless_last = now;
        headless_target = headless_done = 0;
        return 0;
    }
    double step = now - headless_last;
    headless_last = now;
    if (step > max_frame_step) step = max_frame_step;
    if (step < 0) step = 0;
    if (net_connected()) step *= catch_up_factor(net_server_tic_estimate(), race.tic, race.tic < race.drop_tic);
    headless_target += step;
    game_clock += step;
    int run = 0;
    while (headless_done + seconds_per_tic <= headless_target && run < 16) {
        headless_done += seconds_per_tic;
        run++;
        network_tic(false);
        int k = local_slot();
        if (race.server && k >= 0 && race.slots[k].kind == RIDER_LOCAL) auto_pilot(k, race.tic);
        run_tic();
    }
    if (headless_done + seconds_per_tic <= headless_target) headless_done = headless_target;   // never runs behind for ever
    return run;
}
