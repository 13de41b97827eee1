// Running order, finish, penalties and the official order.
#include "race/standings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/tics.h"
#include "race/race.h"
#include "race/series.h"
#include "replay/state.h"
#include "track/gates.h"

Standings standings;

// Read-only access to the same global that the rest of this file updates.
const Standings* standings_view() { return &standings; }
RaceRules race_rules;



void reset_race_rules() {
    race_rules.off_course_bias = 10;
    race_rules.off_course_scale = 1.5f;
    memset(race_rules.knockout, 0, sizeof race_rules.knockout);
}

// Fills all 16 entries: given values are clamped to 0..460800, and entries past count repeat the
// last given value, or 0 when count is 0. Values {5, 700000} give 5, then 460800 for the other 15.
void set_knockout_values(const int* values, int count) {
    int last = 0;
    for (int i = 0; i < 16; i++) {
        if (i < count) last = values[i] < 0 ? 0 : values[i] > 460800 ? 460800 : values[i];
        race_rules.knockout[i] = last;
    }
}

void reset_standings() {
    // Clears the orders, finish flags, penalties and final, so a new race starts unsettled.
    memset(&standings, 0, sizeof standings);
}

static int first_count() { return track_gates.first_lap_count; }
static int normal_count() { return track_gates.normal_lap_count; }

// The sequence index that ends lap k.
static int lap_end(int k) { return first_count() - 1 + (k - 1) * normal_count(); }

// Returns -1 outside the recorded range; recorded misses are negative too, so callers test t < 0.
static int gate_tic(int slot, int index) {
    const RiderProgress* r = &race_progress[slot];
    if (index < 0 || index >= r->gate_tics.count) return -1;
    return r->gate_tics.items[index];
}

// With F = 3 and N = 4, 2 gates give 0 laps, 3 to 6 gates give 1 lap and 7 gates give 2.
int laps_from_gates(int gates) {
    if (gates < first_count() || normal_count() <= 0) return 0;
    return (gates - first_count()) / normal_count() + 1;
}

// More gates first, then the earlier tic at the last gate, then the lower slot, so no two entries
// compare equal and the order is fixed.
static bool entry_less(const OrderEntry& a, const OrderEntry& b) {
    if (a.gates != b.gates) return a.gates > b.gates;
    if (a.tic != b.tic) return a.tic < b.tic;
    return a.slot < b.slot;
}

void sort_order(OrderEntry* e, int count) {
    // Insertion sort: at most 160 entries, mostly in order already.
    for (int i = 1; i < count; i++) {
        OrderEntry x = e[i];
        int j = i - 1;
        // The strict comparison leaves equal entries in place.
        while (j >= 0 && entry_less(x, e[j])) {
            e[j + 1] = e[j];
            j--;
        }
        e[j + 1] = x;
    }
}

static void build_running_order() {
    int n = 0;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        // Only slots with a bike are ordered.
        if (!race.slots[k].bike) continue;
        int p = race_progress[k].passed;
        OrderEntry* e = &standings.running[n++];
        e->slot = k;
        e->gates = p;
        e->tic = p > 0 ? gate_tic(k, p - 1) : 0;
        // A missed last gate counts as tic 0.
        if (e->tic < 0) e->tic = 0;
    }
    standings.running_count = n;
    sort_order(standings.running, n);
}

// The earliest tic at which any rider ended lap k; -1 when nobody did.
static int earliest_lap_end(int k) {
    int best = -1;
    for (int i = 0; i < standings.running_count; i++) {
        int t = gate_tic(standings.running[i].slot, lap_end(k));
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

// A race by time: the half-race lap once half the time has run, the final
// lap once all of it has.
static void settle_race_length() {
    // E is the time limit, D the drop tic and T the current tic; E <= 0 means a race by laps only.
    int E = race.time_limit, D = race.drop_tic, T = race.tic;
    if (E <= 0 || standings.running_count == 0) return;
    int leader_laps = laps_from_gates(standings.running[0].gates);
    // Set once at half time: one lap past the leader's laps, or lap 1 if the leader has not
    // finished the first lap.
    if (T >= D + E / 2 && race.half_race_lap == NO_TIME) {
        bool laps = race_has_sequence() && normal_count() > 0 &&
                    standings.running[0].gates >= first_count();
        race.half_race_lap = laps ? leader_laps + 1 : 1;
    }
    if (T < D + E || !race_has_sequence()) return;
    // Starts at the lower of the leader's laps and the current final lap.
    int k = leader_laps < race.final_lap ? leader_laps : race.final_lap;
    if (k < 1) k = 1;
    // Each lap k ended before time ran out raises the final lap to at least laps + k + 1; the
    // first lap ended after time ran out caps it at laps + k. With race.laps = 2, lap 4 ending
    // before and lap 5 after, the final lap is 7.
    for (;; k++) {
        int t = earliest_lap_end(k);
        // Nobody has ended lap k yet, so the length is decided on a later call.
        if (t < 0) return;
        if (t >= D + E) {
            int lf = race.laps + k;
            if (lf < race.final_lap) race.final_lap = lf;
            return;
        }
        int lf = race.laps + k + 1;
        if (race.final_lap == NO_TIME || lf > race.final_lap) race.final_lap = lf;
    }
}

bool rider_finished(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS) return false;
    // Finishing is latched: once true, it stays true without being recomputed.
    if (standings.finished[slot]) return true;
    if (!race_has_sequence() || standings.running_count == 0) return false;
    if (race.final_lap <= 0 || race.final_lap >= NO_TIME) return false;
    // c is the tic at which the current leader ended the final lap.
    int c = gate_tic(standings.running[0].slot, lap_end(race.final_lap));
    if (c < 0) return false;
    int laps = laps_from_gates(race_progress[slot].passed);
    if (laps < 1) return false;
    int t = gate_tic(slot, lap_end(laps));
    // A rider finishes on the first lap end at or after c, so a lapped rider finishes one lap
    // short.
    if (t < c) return false;
    standings.finished[slot] = true;
    return true;
}

double lap_time(int slot, int k) {
    if (slot < 0 || slot >= RIDER_SLOTS || k < 1 || !race_has_sequence()) return 0;
    int end = gate_tic(slot, lap_end(k));
    // Lap 1 is timed from the drop.
    int start = k == 1 ? race.drop_tic : gate_tic(slot, lap_end(k - 1));
    if (end < 0 || start < 0) return 0;
    return (end - start) / (double)tics_per_second;
}

int best_lap(int slot, int* tics) {
    *tics = 0;
    int laps = laps_from_gates(race_progress[slot].passed);
    int best = 0, best_tics = 0;
    // Lap 1 is left out; returns 0 when no later lap has both ends recorded, and ties keep the
    // earlier lap.
    for (int k = 2; k <= laps; k++) {
        int end = gate_tic(slot, lap_end(k)), start = gate_tic(slot, lap_end(k - 1));
        if (end < 0 || start < 0 || end - start <= 0) continue;
        if (best == 0 || end - start < best_tics) {
            best = k;
            best_tics = end - start;
        }
    }
    *tics = best_tics;
    return best;
}

// Sequence positions that name the same gate in any lap.
static bool same_gate(int a, int b) {
    // With F = 3 and N = 4, indexes 4 and 8 are the same gate; indexes below F match only
    // themselves.
    if (a == b) return true;
    int F = first_count(), N = normal_count();
    if (a < F || b < F || N <= 0) return false;
    return (a - F) % N == (b - F) % N;
}

// In a server race only the lap ends of remote riders are known (their
// other gates are unknown, not missed): they set no reference and are not
// judged for cuts here.
static bool remote_in_server_race(int slot) {
    return race.server && race.slots[slot].kind == RIDER_REMOTE;
}

static bool reference_rider(int slot) {
    // In a server race a local rider in warm-up sets no reference.
    if (race.server && race.slots[slot].kind == RIDER_LOCAL &&
        race.server_start_position == NO_START_POSITION)
        return false;
    return !remote_in_server_race(slot);
}

int reference_gap(int slot, int a, int b) {
    long long sum = 0;
    int count = 0;
    for (int i = 0; i < standings.running_count; i++) {
        int other = standings.running[i].slot;
        if (other == slot || !reference_rider(other)) continue;
        const RiderProgress* r = &race_progress[other];
        // Averages, in tics, every stretch of the same length between the same two gates in the
        // other reference riders' progress; returns -1 when none was seen.
        for (int a2 = 0; a2 + (b - a) < r->gate_tics.count; a2++) {
            int b2 = a2 + (b - a);
            if (!same_gate(a, a2) || !same_gate(b, b2)) continue;
            int ta = r->gate_tics.items[a2], tb = r->gate_tics.items[b2];
            if (ta < 0 || tb < 0) continue;
            sum += tb - ta;
            count++;
        }
    }
    return count ? (int)(sum / count) : -1;
}

int cut_penalty(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS || remote_in_server_race(slot)) return 0;
    const RiderProgress* r = &race_progress[slot];
    int penalty = 0, last = -1;   // index of the last recorded gate
    bool gap = false;
    for (int i = 0; i < r->gate_tics.count; i++) {
        int t = r->gate_tics.items[i];
        if (t < 0) {
            gap = true;
            continue;
        }
        // After one or more missed gates, the time from the last recorded gate must be at least
        // the reference time plus one second, or 61 seconds when there is no reference; any
        // shortfall is added. With a 10 s reference, taking 4 s gives 7 s of penalty.
        if (gap && last >= 0) {
            int d = reference_gap(slot, last, i);
            if (d < 0) d = 60 * tics_per_second;
            d += tics_per_second;
            int took = t - r->gate_tics.items[last];
            if (took < d) penalty += d - took;
        }
        gap = false;
        last = i;
    }
    return penalty;
}

// Whether an unfinished rider holds the results back.
static bool holds_results(int slot) {
    const RiderSlot* s = &race.slots[slot];
    // A local rider holds results back, except during warm-up in a server race.
    if (s->kind == RIDER_LOCAL)
        return !(race.server && race.server_start_position == NO_START_POSITION);
    if (s->kind == RIDER_ROBOT) return true;
    // Replayed riders count while their demo still has states for them; a
    // remote rider while its updates are fresh.
    int window = race.server ? tics_per_second : 10 * tics_per_second;
    return newest_history_tic(slot) >= race.tic - window;
}

static void build_official_order() {
    int n = standings.running_count;
    for (int i = 0; i < n; i++) {
        OrderEntry e = standings.running[i];
        int b_tics;
        int b = best_lap(e.slot, &b_tics);
        int P = cut_penalty(e.slot);
        int removed = 0;
        // Each best lap's worth of penalty beyond b_tics removes one lap of gates, never going
        // below the first lap; the rest is added to the finish tic. 25 s of penalty with a 10 s
        // best lap removes 2 laps and keeps 5 s.
        while (b > 0 && P > b_tics && e.gates > first_count()) {
            e.gates -= normal_count();
            P -= b_tics;
            removed++;
        }
        // The official tic is the last gate's tic plus the remaining penalty.
        int last = e.gates > 0 ? gate_tic(e.slot, e.gates - 1) : 0;
        e.tic = (last > 0 ? last : 0) + P;
        // Kept per slot for the penalty lines in results_display.
        standings.penalty[e.slot] = P;
        standings.laps_removed[e.slot] = removed;
        standings.official[i] = e;
    }
    standings.official_count = n;
    sort_order(standings.official, n);
}

void compute_standings() {
    // The running order comes first, because settling the length and judging finishes both read
    // it.
    build_running_order();
    if (!race_has_sequence()) return;
    settle_race_length();
    if (standings.final) return;
    if (standings.running_count == 0) return;
    for (int i = 0; i < standings.running_count; i++) {
        int slot = standings.running[i].slot;
        if (rider_finished(slot)) continue;
        // Any unfinished rider who still counts holds back both the official order and the
        // results.
        if (holds_results(slot)) return;
    }
    build_official_order();
    if (!rider_finished(standings.official[0].slot)) return;
    write_results_file();
    // final is set before record_series_result so that it reads the official order; once final,
    // later calls return at the check above, so the results and the series result are written only
    // once.
    standings.final = true;
    record_series_result();
}

// --- the results table -------------------------------------------------------

static void clock_text(char* out, int size, int tics) {
    int ms = (int)((long long)tics * 1000 / tics_per_second);
    snprintf(out, size, "%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
}

int results_display(char (*lines)[RESULT_LINE_CHARS], int max_lines) {
    if (max_lines < 2 || standings.running_count == 0) return 0;
    // Nothing is shown until the running leader has finished.
    if (!rider_finished(standings.running[0].slot)) return 0;
    bool final = standings.final;
    const OrderEntry* order = final ? standings.official : standings.running;
    int count = final ? standings.official_count : standings.running_count;
    int n = 0;
    snprintf(lines[n++], RESULT_LINE_CHARS, "%s", final ? "Final Results" : "Unofficial Results");
    snprintf(lines[n++], RESULT_LINE_CHARS, "%-5s %-4s %-4s %-8s %-10s %s", "Pos.", "No.", "Lap",
             "Gap", "Best Time", "BLap");
    int shown = 0;
    for (int i = 0; i < count && n < max_lines; i++) {
        const OrderEntry* e = &order[i];
        // Unofficial results list only finished riders; shown numbers their positions without
        // gaps.
        if (!final && !rider_finished(e->slot)) continue;
        shown++;
        // The gap to the rider ahead, measured at the last gate both passed.
        double gap = 0;
        if (i > 0) {
            const OrderEntry* ahead = &order[i - 1];
            // The gap is measured at the last gate both riders passed.
            int g = (e->gates < ahead->gates ? e->gates : ahead->gates) - 1;
            int ta = gate_tic(ahead->slot, g), tb = gate_tic(e->slot, g);
            if (g >= 0 && ta >= 0 && tb >= 0) gap = (tb - ta) / (double)tics_per_second;
            // Final results add the difference in remaining penalties.
            if (final) gap += (standings.penalty[e->slot] - standings.penalty[ahead->slot]) /
                              (double)tics_per_second;
        }
        int b_tics;
        int b = best_lap(e->slot, &b_tics);
        char best[32] = "", blap[16] = "";
        if (b > 0) {
            clock_text(best, sizeof best, b_tics);
            snprintf(blap, sizeof blap, "(%d)", b);
        }
        snprintf(lines[n++], RESULT_LINE_CHARS, "%-5d %3s  L%-3d %7.3f  %-10s %s", shown,
                 race.slots[e->slot].number, laps_from_gates(e->gates), gap, best, blap);
    }
    // The winner's time from the drop, then one line per penalized rider.
    if (final && n < max_lines && count > 0) {
        char total[32];
        clock_text(total, sizeof total, order[0].tic - race.drop_tic);
        snprintf(lines[n++], RESULT_LINE_CHARS, "Total Race Time: %s", total);
        for (int i = 0; i < count && n < max_lines; i++) {
            int slot = order[i].slot;
            if (standings.penalty[slot] <= 0 && standings.laps_removed[slot] == 0) continue;
            char* line = lines[n++];
            int len = snprintf(line, RESULT_LINE_CHARS, "%3s penalized ", race.slots[slot].number);
            int removed = standings.laps_removed[slot];
            if (removed > 0 && len < RESULT_LINE_CHARS)
                len += snprintf(line + len, RESULT_LINE_CHARS - len, "%d %s ", removed,
                                removed == 1 ? "lap" : "laps");
            if (len < RESULT_LINE_CHARS)
                snprintf(line + len, RESULT_LINE_CHARS - len, "%.2f seconds for cutting track",
                         standings.penalty[slot] / (double)tics_per_second);
        }
    }
    return n;
}
