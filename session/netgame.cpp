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
#include "track/gates.h"
#include "session/reset.h"
#include "track/session.h"

int network_local_slot() {
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].code == SLOT_CODE_PLAYER && race.slots[k].bike) return k;
    return -1;
}
static int local_slot() { return network_local_slot(); }

static bool have_track(const char* name) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], name)) return true;
    return false;
}

// The track of a new session: loaded with the player alone until the
// line-up is known.
static bool load_server_track(const char* name) {
    select_track(name);
    race.server = false;
    clear_state_history();
    reset_session(nullptr, false, false, 0, 1, session_options.skill);
    return loaded_track.loaded && !strcmp(loaded_track.folder, name);
}

static bool track_digest(uint8_t out[20]) {
    if (!loaded_track.loaded) return false;
    memcpy(out, loaded_track.digest.bytes, 20);
    return true;
}

// The line-up is complete: the race from the server's slots.  A player
// without a race slot rides in warm-up in the first free slot.
static void start_server_race(int race_slot, const RiderInfo*, int duration, int laps, int drop_tic) {
    int codes[RIDER_SLOTS] = {};
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (net.rider_present[k]) codes[k] = SLOT_CODE_REMOTE;
    int player = race_slot;
    for (int k = 0; player == SPECTATOR_SLOT && k < RIDER_SLOTS; k++)
        if (!codes[k]) player = k;
    if (player != SPECTATOR_SLOT) codes[player] = SLOT_CODE_PLAYER;
    race.server = true;
    race.server_drop_tic = drop_tic;
    race.server_start_position = race_slot == SPECTATOR_SLOT ? NO_START_POSITION : race_slot;
    clear_state_history();
    reset_session(codes, false, session_options.record_demo, duration, laps, session_options.skill);
    set_stroke_sender(net_send_stroke);
}

static bool takes_states(int slot) {
    const RiderSlot& s = race.slots[slot];
    return s.bike && s.kind == RIDER_REMOTE;
}

static void store_state(int slot, const uint8_t record[RECORD_BYTES], int tic) {
    RiderStateRecord r;
    memcpy(r.b, record, RECORD_BYTES);
    add_state_to_history(slot, &r, tic);
}

static bool pack_local(uint8_t record[RECORD_BYTES]) {
    int k = local_slot();
    if (k < 0) return false;
    RiderStateRecord r;
    pack_rider_state(race.slots[k].bike, state_range_from_terrain(), &r);
    memcpy(record, r.b, RECORD_BYTES);
    return true;
}

// Laps completed with p gates passed: 0 before the first lap's gates, then
// one more every normal lap.
static int laps_of(int slot) {
    int p = race_progress[slot].passed, f = track_gates.first_lap_count, n = track_gates.normal_lap_count;
    if (track_gates.checkpoint_count == 0 || n <= 0 || p < f) return 0;
    return (p - f) / n + 1;
}

static int lap_end_index(int lap_index) {
    return track_gates.first_lap_count - 1 + lap_index * track_gates.normal_lap_count;
}

static int local_laps() {
    int k = local_slot();
    return k < 0 ? 0 : laps_of(k);
}

static int local_lap_tic(int lap_index) {
    int k = local_slot();
    int i = lap_end_index(lap_index);
    if (k < 0 || i < 0 || i >= race_progress[k].gate_tics.count) return -1;
    return race_progress[k].gate_tics.items[i];
}

// Another rider's lap from the server: its progress moves to the end of
// that lap, with the lap-ending gate at the server's tic.
static void set_lap(int slot, int lap_index, int lap_tic) {
    if (!race.slots[slot].bike || track_gates.checkpoint_count == 0 || track_gates.normal_lap_count <= 0) return;
    int end = lap_end_index(lap_index);
    if (end < 0 || end > 1000000) return;
    RiderProgress* p = &race_progress[slot];
    while (p->gate_tics.count <= end) *qz_array_push(&p->gate_tics) = -1;
    p->gate_tics.items[end] = lap_tic;
    if (p->passed < end + 1) p->passed = end + 1;
}

static void local_rider_info(RiderInfo* out) {
    const RiderProfile& r = rider_profile;
    snprintf(out->model, sizeof out->model, "%s", r.bike.options[r.bike.index]);
    const TextSetting* skins[4] = {&r.rider_texture, &r.bike_texture, &r.wheel_texture, &r.head_texture};
    for (int i = 0; i < 4; i++) snprintf(out->skins[i], sizeof out->skins[i], "%s", skins[i]->value ? skins[i]->value : "");
    snprintf(out->number, sizeof out->number, "%s", r.number.value ? r.number.value : "");
    snprintf(out->name, sizeof out->name, "%s", r.name.value ? r.name.value : "");
}

// Only the player's bike can have arcade physics (every other bike keeps
// its factory setup): its setup is applied again under the server's rule.
static bool disable_arcade() {
    bool had = !arcade_disabled_by_server && rider_profile.arcade.index != 0;
    arcade_disabled_by_server = true;
    int k = local_slot();
    if (k >= 0) apply_setup(race.slots[k].bike);
    return had;
}

// Server rules for the referee: off-course values are kept with the race
// rules; knockout values time the crashes of locally simulated riders.
static void set_off_course(float bias, float scale) {
    race_rules.off_course_bias = bias;
    race_rules.off_course_scale = scale;
}

// Chat, erosion, deformation and script messages from the server go into
// the demo being recorded.
static void demo_chunk(int type, const uint8_t* bytes, int size) { write_demo_chunk(type, bytes, size); }

static void pass_script_message(const uint8_t* text, int size) {
    char line[SCRIPT_MESSAGE_MAX + 1];
    int n = size < SCRIPT_MESSAGE_MAX ? size : SCRIPT_MESSAGE_MAX;
    memcpy(line, text, (size_t)n);
    line[n] = 0;
    script_message(line);
}

static bool (*menu_query)();

void network_install(bool (*menu_is_open)()) {
    menu_query = menu_is_open;
    static NetGame g;
    memset(&g, 0, sizeof g);
    g.clock = [] { return game_clock; };
    g.current_tic = [] { return race.tic; };
    g.set_current_tic = [](int tic) { set_race_tic(tic); };
    g.have_track = have_track;
    g.load_track = load_server_track;
    g.track_digest = track_digest;
    // Riders are taken from the client's table at the reset (enter_rider unset).
    g.start_race = start_server_race;
    g.takes_states = takes_states;
    g.store_state = store_state;
    g.pack_local = pack_local;
    g.local_laps = local_laps;
    g.local_lap_tic = local_lap_tic;
    g.set_lap = set_lap;
    g.laps_updated = [] {
        if (!standings.final) compute_standings();
    };
    g.local_rider_info = local_rider_info;
    g.menu_open = [] { return menu_query && menu_query(); };
    g.script_message = pass_script_message;
    g.demo_chunk = demo_chunk;
    g.set_off_course = set_off_course;
    g.set_knockout = [](const int values[16]) { set_knockout_values(values, 16); };
    g.disable_arcade = disable_arcade;
    g.allow_arcade = [] { arcade_disabled_by_server = false; };
    net_set_game(&g);
}

void start_network(const NetStart* start, bool (*menu_is_open)()) {
    network_install(menu_is_open);
    if (!start->connect) return;
    if (!start->models_checked) {
        show_message("Fixed file mismatch");
        return;
    }
    net_set_fake(start->fake_lag, start->fake_loss);
    net_connect(start->connect, start->password);
}

void stop_network() {
    net_disconnect();
    set_stroke_sender(nullptr);
}

void network_tic() {
    if (!net_connected()) {
        if (race.server) set_stroke_sender(nullptr);
        return;
    }
    net_poll();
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
        network_tic();
        int k = local_slot();
        if (race.server && k >= 0 && race.slots[k].kind == RIDER_LOCAL) auto_pilot(k, race.tic);
        run_tic();
    }
    if (headless_done + seconds_per_tic <= headless_target) headless_done = headless_target;   // never runs behind for ever
    return run;
}
