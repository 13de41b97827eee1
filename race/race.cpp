#include "race/race.h"

#include <math.h>

#include "core/random.h"
#include "core/tics.h"
#include "core/vecmath.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "bike/tyres.h"
#include "replay/state.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "track/roost.h"
#include "track/terrain.h"
#include "track/tiles.h"

RiderProgress race_progress[RIDER_SLOTS];


// --- progress ------------------------------------------------------------------------

void reset_race_progress() {
    clear_state_history();
    for (RiderProgress& r : race_progress) {
        r.passed = 0;
        r.gate_tics.count = 0;   // keeps its room for the next race
    }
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
    Bike* bike = session.slots[slot].bike;
    if (!bike) return -1;
    RiderProgress* r = &race_progress[slot];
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
                record_gate(r, a, session.tic);
                r->passed = a + 1;
                note_gate_passed(bike, a);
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

static bool local_in_warmup() {
    return session.server && session.server_start_position == NO_START_POSITION;
}

// Rider-to-rider contacts.  Offline every simulated rider meets every other
// rider; in a server race only the local rider meets the remote ones, and
// not at all while it warms up.
static void rider_contacts(const int* occupied, int n) {
    if (local_in_warmup()) return;
    for (int i = 0; i < n; i++) {
        RiderSlot* si = &session.slots[occupied[i]];
        for (int k = i + 1; k < n; k++) {
            RiderSlot* sk = &session.slots[occupied[k]];
            bool pair;
            if (session.server)
                pair = (si->kind == RIDER_LOCAL && sk->kind == RIDER_REMOTE) ||
                       (si->kind == RIDER_REMOTE && sk->kind == RIDER_LOCAL);
            else
                pair = si->kind != RIDER_REMOTE || sk->kind != RIDER_REMOTE;
            if (!pair) continue;
            unsigned long long mask = bike_pair_contact(si->bike, sk->bike);
            if (mask) bike_contact_grace(si->bike, sk->bike, mask);
        }
    }
    // Statues take no part yet: the scenery has no collision query to call.
}

void run_tic() {
    int tic = session.tic;
    if (!session.track_loaded || !heightfield || !bike_world_ready()) {
        session.tic++;
        return;
    }
    rider_race.gate_tic = session.drop_tic;
    rider_race.realign_target = next_gate_target;
    int delay = session.server && local_in_warmup() ? 127 : 0;   // remote riders shown late

    // The script's tic handler comes first, once the script host offers one.

    static int occupied[RIDER_SLOTS];
    int n = 0;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (session.slots[k].bike && bike_in_use(session.slots[k].bike)) occupied[n++] = k;

    // Remote and replayed riders take their pose from their recorded states,
    // shown `delay` tics late.
    int shown = tic - delay > 0 ? tic - delay : 0;
    for (int i = 0; i < n; i++) {
        RiderSlot* s = &session.slots[occupied[i]];
        if (s->kind == RIDER_REMOTE) pose_from_history(occupied[i], s->bike, shown, 6);
    }

    rider_contacts(occupied, n);

    // Tyre contacts and spray, starting at a slot that moves on every tic so
    // no rider always goes first.
    for (int i = 0; i < n; i++) {
        Bike* bike = session.slots[occupied[(tic % n + i) % n]].bike;
        if (bike_is_local(bike)) bike_contact_pass(bike);
        emit_bike_roost(bike, tic);
    }

    step_bike_world();

    if (erosion_strength > 0) {
        for (int i = 0; i < n; i++) {
            const RiderSlot* s = &session.slots[occupied[i]];
            if (s->kind == RIDER_REMOTE) continue;
            if (s->kind == RIDER_LOCAL && local_in_warmup()) continue;
            tyre_contact_handover(s->bike, tic);
        }
    }

    // Robots have no driver and the start rules belong to the referee;
    // every simulated bike updates, and riders move through the gates.
    for (int i = 0; i < n; i++) {
        const RiderSlot* s = &session.slots[occupied[i]];
        if (bike_is_local(s->bike)) update_bike(s->bike, tic);
        bool progress = session.server ? s->kind == RIDER_LOCAL && !local_in_warmup() : true;
        if (progress) update_progress(occupied[i]);
    }

    update_roost();
    if (tic <= session.drop_tic + delay + 10 * tics_per_second)
        animate_start_gate(tic, session.drop_tic, delay);

    session.tic++;
}
