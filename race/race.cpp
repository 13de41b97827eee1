#include "race/race.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "core/messages.h"
#include "core/random.h"
#include "core/tics.h"
#include "core/vecmath.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "bike/tyres.h"
#include "race/driver.h"
#include "race/learning.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "replay/state.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "track/roost.h"
#include "track/terrain.h"
#include "track/tiles.h"

RiderProgress race_progress[RIDER_SLOTS];
StartRules start_rules = {{0, 0, 0}, -1, 0};
TimeTrial time_trial;

const RiderProgress* rider_progress(int slot) {
    return slot >= 0 && slot < RIDER_SLOTS ? &race_progress[slot] : nullptr;
}
const TimeTrial* time_trial_view() { return &time_trial; }

TicCosts tic_costs;


// --- progress ------------------------------------------------------------------------

void reset_race_progress() {
    clear_state_history();
    for (RiderProgress& r : race_progress) {
        r.passed = 0;
        r.gate_tics.count = 0;   // keeps its room for the next race
    }
    reset_standings();
    start_rules.slot = -1;
    start_rules.penalty_hold = 0;
    memset(&time_trial, 0, sizeof time_trial);
    time_trial.slot = -1;
}

static void record_gate(RiderProgress* r, int a, int tic);

void register_gate(int slot, int index, int tic) {
    if (slot < 0 || slot >= RIDER_SLOTS || index < 0 || index > 100000 || !race.slots[slot].bike) return;
    if (rider_finished(slot)) return;
    RiderProgress* r = &race_progress[slot];
    record_gate(r, index, tic);
    r->passed = index + 1;
    if (completes_lap(index) && !standings.final) compute_standings();
}

// The sequence index of the gate that ends lap `lap_index`.
static long long lap_end_index(int lap_index) {
    return track_gates.first_lap_count - 1 + (long long)lap_index * track_gates.normal_lap_count;
}

int laps_completed(int slot) {
    return slot < 0 || slot >= RIDER_SLOTS ? 0 : laps_after(race_progress[slot].passed);
}

int lap_end_tic(int slot, int lap_index) {
    if (slot < 0 || slot >= RIDER_SLOTS || lap_index < 0) return -1;
    long long i = lap_end_index(lap_index);
    const RiderProgress* r = &race_progress[slot];
    return i >= 0 && i < r->gate_tics.count ? r->gate_tics.items[i] : -1;
}

void record_remote_lap(int slot, int lap_index, int lap_tic) {
    if (slot < 0 || slot >= RIDER_SLOTS || !race.slots[slot].bike) return;
    if (track_gates.checkpoint_count == 0 || track_gates.normal_lap_count <= 0) return;
    long long end = lap_end_index(lap_index);
    if (end < 0 || end > 1000000) return;
    RiderProgress* r = &race_progress[slot];
    record_gate(r, (int)end, lap_tic);
    if (r->passed < end + 1) r->passed = (int)end + 1;
}

void begin_race() {
    demo_session_started();
    clear_robot_drivers();
    arm_start_rules();
    begin_time_trial();
    compute_standings();
}

void forget_progress_after(int t) {
    for (int k = 0; k < RIDER_SLOTS; k++) {
        RiderProgress* r = &race_progress[k];
        int keep = r->gate_tics.count;
        while (keep > 0 && (r->gate_tics.items[keep - 1] > t || r->gate_tics.items[keep - 1] < 0))
            keep--;
        r->gate_tics.count = keep;
        r->passed = keep;
        standings.finished[k] = false;
    }
    standings.final = false;
    compute_standings();
}

void free_race_progress() {
    for (RiderProgress& r : race_progress) {
        r.passed = 0;
        qz_array_free(&r.gate_tics);
    }
}

static bool has_sequence() {
    return track_gates.checkpoint_count > 0 && sequence_checkpoint(0) >= 0;
}

static bool gate_missing(const RiderProgress* r, int a) {
    return a >= r->gate_tics.count || r->gate_tics.items[a] == -1;
}

// Records tic at sequence index a; indices skipped on the way stay -1.
static void record_gate(RiderProgress* r, int a, int tic) {
    while (r->gate_tics.count <= a) *qz_array_push(&r->gate_tics) = -1;
    r->gate_tics.items[a] = tic;
}

int update_progress(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS || !has_sequence()) return -1;
    Bike* bike = race.slots[slot].bike;
    if (!bike || rider_finished(slot)) return -1;
    RiderProgress* r = &race_progress[slot];
    if ((race.tic & 31) == 0) learn_sample(slot, race.tic);
    double at[3];
    bike_position(bike, at);
    float x = (float)at[0], z = (float)at[2];

    // The gate just passed (j = -1) is never a candidate.
    static const int offsets[5] = {-3, -2, 0, 1, 2};
    bool missing = false;
    for (int j : offsets) {
        int a = r->passed + j;
        if (a < 0) continue;
        if (gate_missing(r, a)) missing = true;
        if (passed_checkpoint(sequence_checkpoint(a), x, z)) {
            if (j >= 0 || missing) {
                record_gate(r, a, race.tic);
                r->passed = a + 1;
                note_gate_passed(bike, a);
                demo_gate_passed(slot, a, race.tic);
                learn_segment(slot, a);
                if (completes_lap(a) && !standings.final) compute_standings();
                return a;
            }
            // Inside a gate behind that was taken properly: look on.
            missing = false;
            continue;
        }
        // The finish of a lap can never be skipped.
        if (completes_lap(a) && gate_missing(r, a)) return -1;
    }
    return -1;
}

// The fallen rider's realign target: its next gate.
static bool next_gate_target(const Bike* bike, float target[3], int* gate_index) {
    if (!bike || bike_slot(bike) < 0 || bike_slot(bike) >= RIDER_SLOTS || !has_sequence()) return false;
    int p = race_progress[bike_slot(bike)].passed;
    int c = sequence_checkpoint(p);
    if (c < 0 || c >= track_gates.checkpoint_count) return false;
    const Checkpoint* g = &track_gates.checkpoints[c];
    target[0] = g->x;
    target[1] = g->y;
    target[2] = g->z;
    *gate_index = p;
    return true;
}

// --- start rules -------------------------------------------------------------------

void hold_bike(Bike* bike) {
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    set_clutch(bike, 0);
}

void arm_start_rules() {
    start_rules.slot = -1;
    start_rules.penalty_hold = 0;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        const RiderSlot* s = &race.slots[k];
        if (s->bike && s->kind == RIDER_LOCAL) {
            double p[3];
            bike_position(s->bike, p);
            for (int i = 0; i < 3; i++) start_rules.spot[i] = (float)p[i];
            start_rules.slot = k;
            return;
        }
    }
}

bool apply_start_rules(Bike* bike, int tic) {
    if (start_rules.penalty_hold > 0) {
        start_rules.penalty_hold--;
        hold_bike(bike);
        return true;
    }
    if (tic > race.drop_tic) return false;
    hold_bike(bike);
    double p[3];
    bike_position(bike, p);
    double dx = p[0] - start_rules.spot[0], dz = p[2] - start_rules.spot[2];
    if (dx * dx + dz * dz >= 9) {
        start_rules.penalty_hold = race.drop_tic + 15 * tics_per_second - tic;
        show_message("15 second false start penalty");
    }
    return true;
}

// --- time trial ------------------------------------------------------------------------

static void remove_tics_from(RiderProgress* r, int index) {
    if (r->gate_tics.count > index) r->gate_tics.count = index > 0 ? index : 0;
}

// Progress set back to the finish line of the first lap: the next gate is
// the finish line.  The gates before it count as taken, so a rider near
// them is never sent back to take them.
static void time_trial_to_finish(int slot, int tic) {
    RiderProgress* r = &race_progress[slot];
    int F = track_gates.first_lap_count;
    remove_tics_from(r, F - 1);
    for (int i = 0; i < F - 1; i++) record_gate(r, i, tic);
    r->passed = F - 1;
}

void restart_attempt(int gates) {
    int slot = time_trial.slot;
    if (!time_trial.active || slot < 0 || !race.slots[slot].bike) return;
    int F = track_gates.first_lap_count, N = track_gates.normal_lap_count;
    if (N <= 0) return;
    int c = F + N - gates;
    if (c < F) c = F;
    c = F + (c - F) % N;
    int cp = sequence_checkpoint(c);
    if (cp < 0) return;
    const Checkpoint* g = &track_gates.checkpoints[cp];
    Bike* bike = race.slots[slot].bike;
    reset_bike_bodies(bike);
    reset_bike_state(bike);
    place_bike(bike, g->x, g->z, (float)atan2(-g->nx, -g->nz));
    time_trial_to_finish(slot, race.tic);
    time_trial.last_lap = 0;
    time_trial.laps_seen = laps_after(race_progress[slot].passed);
    compute_standings();
}

void begin_time_trial() {
    memset(&time_trial, 0, sizeof time_trial);
    time_trial.slot = -1;
    if (!race.practice || !has_sequence() || track_gates.normal_lap_count <= 0) return;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && race.slots[k].kind == RIDER_LOCAL) time_trial.slot = k;
    if (time_trial.slot < 0) return;
    time_trial.active = true;
    time_trial.restart_gates = 2;
    restart_attempt(2);
}

void time_trial_tic() {
    int slot = time_trial.slot;
    if (!time_trial.active || slot < 0 || !race.slots[slot].bike) return;
    RiderProgress* r = &race_progress[slot];
    int laps = laps_after(r->passed);
    if (laps == time_trial.laps_seen) return;
    time_trial.laps_seen = laps;
    int F = track_gates.first_lap_count, N = track_gates.normal_lap_count;
    int start = F - 1, end = F - 1 + N;
    int lap = 0;
    if (end < r->gate_tics.count) {
        lap = r->gate_tics.items[end] - r->gate_tics.items[start];
        for (int i = start; i <= end; i++)
            if (r->gate_tics.items[i] < 0) lap = 0;
    }
    if (lap > 0) {
        time_trial.last_lap = lap;
        bool best = time_trial.best_lap == 0 || lap < time_trial.best_lap;
        if (best) time_trial.best_lap = lap;
        time_trial_lap_done(lap, best);
    }
    // The line just crossed starts the next attempt.
    time_trial_to_finish(slot, race.tic);
    time_trial.laps_seen = laps_after(r->passed);
    update_progress(slot);
    time_trial.laps_seen = laps_after(r->passed);
    compute_standings();
}

// --- roost ---------------------------------------------------------------------------

int roost_contact_limit(int density) {
    if (density <= 0) return 0;
    int k = density / 100;
    if ((double)(density % 100) / 100.0 > qz_random_unit()) k++;
    return k;
}

static void to_float3(float out[3], const double* v) {
    for (int i = 0; i < 3; i++) out[i] = (float)v[i];
}

// Spray from each touching wheel.  The dirt leaves with the tyre material at
// the contact point: backwards and fast when the wheel spins.  The front
// wheel's cone stays narrow; the rear may spray any way.
static void emit_bike_roost(Bike* bike, int tic) {
    refresh_bike_contacts(bike);   // riders posed from records; once per tic
    static const float max_angle[2] = {pi_f / 8, 2 * pi_f};
    for (int w = 0; w < 2; w++) {
        ContactView wc;
        bike_contact(bike, w, &wc);
        if (!(wc.depth > 0)) continue;
        int limit = roost_contact_limit(roost_frequency);
        if (limit <= 0) continue;
        RoostContact c;
        to_float3(c.point, wc.point);
        to_float3(c.velocity, wc.velocity);
        to_float3(c.slip, wc.velocity);
        to_float3(c.spray_velocity, wc.velocity);
        to_float3(c.wheel_velocity, wc.wheel_velocity);
        to_float3(c.axis, wc.wheel_axis);
        emit_contact_roost(surface_at(c.point[0], c.point[2]), &c, limit, max_angle[w], tic);
    }
}

// --- the tic -------------------------------------------------------------------------

static double cost_clock() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Splits a timed tic into its parts: each call charges the time since the
// last one to `into` (nothing for the rest).
struct CostLap {
    bool on;
    double start, mark;
    void to(double* into) {
        if (!on) return;
        double t = cost_clock();
        if (into) *into += t - mark;
        mark = t;
    }
};

bool local_in_warmup() {
    return race.server && race.server_start_position == NO_START_POSITION;
}

int display_tic() {
    int delay = local_in_warmup() ? 127 : 0;
    return race.tic - delay > 0 ? race.tic - delay : 0;
}

// Rider-to-rider contacts.  Offline every simulated rider meets every other
// rider; in a server race only the local rider meets the remote ones, and
// not at all while it warms up.
static void rider_contacts(const int* occupied, int n) {
    if (local_in_warmup()) return;
    for (int i = 0; i < n; i++) {
        RiderSlot* si = &race.slots[occupied[i]];
        for (int k = i + 1; k < n; k++) {
            RiderSlot* sk = &race.slots[occupied[k]];
            bool pair;
            if (race.server)
                pair = (si->kind == RIDER_LOCAL && sk->kind == RIDER_REMOTE) ||
                       (si->kind == RIDER_REMOTE && sk->kind == RIDER_LOCAL);
            else
                pair = si->kind != RIDER_REMOTE || sk->kind != RIDER_REMOTE;
            if (!pair) continue;
            unsigned long long mask = bike_pair_contact(si->bike, sk->bike);
            if (!mask) continue;
            bike_contact_grace(si->bike, sk->bike, mask);
            // A recorded or remote rider touched by the local one is pulled
            // towards its states by springs for a while instead of placed.
            if (si->kind == RIDER_REMOTE && sk->kind == RIDER_LOCAL) note_history_contact(occupied[i]);
            if (sk->kind == RIDER_REMOTE && si->kind == RIDER_LOCAL) note_history_contact(occupied[k]);
        }
    }
    // Statues take no part yet: the scenery has no collision query to call.
}

static bool seek_tic;

void run_seek_tic() {
    seek_tic = true;
    run_tic();
    seek_tic = false;
}

void run_tic() {
    int tic = race.tic;
    if (!loaded_track.loaded || !heightfield || !bike_world_ready()) {
        set_race_tic(race.tic + 1);
        return;
    }
    CostLap cost = {tic_costs.on, 0, 0};
    if (cost.on) cost.start = cost.mark = cost_clock();
    double physics = 0, driving = 0;
    rider_race.gate_tic = race.drop_tic;
    for (int i = 0; i < 16; i++) rider_race.crash_penalty[i] = race.server ? race_rules.knockout[i] : 0;

    // The script's tic handler comes first, once the script host offers one
    // (the network smoothing of remote riders joins step 7 with the client).

    static int occupied[RIDER_SLOTS];
    int n = 0;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && bike_in_use(race.slots[k].bike)) occupied[n++] = k;

    // Remote and replayed riders take their pose from their recorded states,
    // shown late while warming up.
    int shown = display_tic();
    int version = demo_header() ? demo_header()->version : 6;
    for (int i = 0; i < n; i++) {
        RiderSlot* s = &race.slots[occupied[i]];
        if (s->kind != RIDER_REMOTE) continue;
        if (seek_tic) {
            follow_history(occupied[i], s->bike, shown, version);
            continue;
        }
        pose_from_history(occupied[i], s->bike, shown, version);
        // The graph follows a watched rider's suspension as posed.
        if (occupied[i] == graph_slot) suspension_graph_record_posed(s->bike);
    }

    cost.to(nullptr);
    rider_contacts(occupied, n);
    cost.to(&physics);

    // Tyre contacts and spray, starting at a slot that moves on every tic so
    // no rider always goes first.
    for (int i = 0; i < n; i++) {
        Bike* bike = race.slots[occupied[(tic % n + i) % n]].bike;
        if (bike_is_local(bike)) bike_contact_pass(bike);
        cost.to(&physics);
        if (!seek_tic) emit_bike_roost(bike, tic);   // a seek throws no roost
        cost.to(nullptr);
    }

    if (!seek_tic) step_bike_world();

    if (erosion_strength > 0) {
        for (int i = 0; i < n; i++) {
            const RiderSlot* s = &race.slots[occupied[i]];
            if (s->kind == RIDER_REMOTE) continue;
            if (s->kind == RIDER_LOCAL && local_in_warmup()) continue;
            tyre_contact_handover(s->bike, tic);
        }
    }
    cost.to(&physics);

    // Robots drive, the local rider keeps the start rules, every simulated
    // bike updates, and riders move through the gates.
    for (int i = 0; i < n; i++) {
        const RiderSlot* s = &race.slots[occupied[i]];
        cost.to(nullptr);
        if (s->kind == RIDER_ROBOT) {
            auto_pilot(occupied[i], tic);
            cost.to(&driving);
            if (cost.on) tic_costs.robot_drives++;
        }
        if (s->kind == RIDER_LOCAL && !race.practice) apply_start_rules(s->bike, tic);
        cost.to(nullptr);
        if (bike_is_local(s->bike)) {
            float target[3];
            int gate = -1;
            bool has_target = next_gate_target(s->bike, target, &gate);
            set_realign_target(s->bike, has_target ? target : nullptr, gate);
            update_bike(s->bike, tic);
        }
        cost.to(&physics);
        bool progress = race.server ? s->kind == RIDER_LOCAL && !local_in_warmup()
                                       : !(s->kind == RIDER_REMOTE && demo_supplies_gates());
        if (progress) update_progress(occupied[i]);
    }

    update_roost();
    int delay = local_in_warmup() ? 127 : 0;   // remote riders shown late
    if (tic <= race.drop_tic + delay + 10 * tics_per_second)
        animate_start_gate(tic, race.drop_tic, delay);

    set_race_tic(race.tic + 1);
    if (race.server && tic % 512 == 510 && !standings.final) compute_standings();
    demo_tic();
    int gate_slot, gate_index, gate_tic;
    while (demo_take_gate_passage(&gate_slot, &gate_index, &gate_tic)) register_gate(gate_slot, gate_index, gate_tic);
    time_trial_tic();
    if (cost.on) {
        tic_costs.tics++;
        tic_costs.whole += cost_clock() - cost.start;
        tic_costs.physics += physics;
        tic_costs.driving += driving;
    }
}
