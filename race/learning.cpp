// Learning: human riders' segments become candidate lines, and every
// segment a robot completes on its line counts for or against that line.
#include "race/learning.h"

#include <math.h>

#include "core/alloc.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "platform/log.h"
#include "race/driver.h"
#include "race/lines.h"
#include "race/race.h"
#include "track/session.h"

bool robot_learning = true;

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

#define VERBOSE(...)                                       \
    do {                                                \
        if (robot_verbose) kapl_log(__VA_ARGS__);          \
    } while (0)

// A human rider's recordings: two alternate by segment parity.
struct Recording {
    LinePoint points[LINE_MAX_POINTS / 4];
    int count;
    bool interrupted;
};
static Recording* human_recordings[RIDER_SLOTS];

static Recording* recording(int slot, int parity) {
    if (!human_recordings[slot])
        human_recordings[slot] = (Recording*)qz_calloc(2, sizeof(Recording));
    return &human_recordings[slot][parity & 1];
}

void learn_sample(int slot, int tic) {
    if (slot < 0 || slot >= RIDER_SLOTS || race.server) return;
    const RiderSlot* s = &race.slots[slot];
    if (!s->bike || s->kind != RIDER_LOCAL || tic < race.drop_tic) return;
    Bike* bike = s->bike;
    int seg = counted_before(race_progress[slot].passed);
    Recording* r = recording(slot, seg);
    if (rider_down(bike)) r->interrupted = true;
    if (r->count >= (int)(sizeof r->points / sizeof r->points[0])) {
        r->interrupted = true;
        return;
    }
    double p[3];
    bike_position(bike, p);
    LinePoint* q = &r->points[r->count++];
    q->x = (float)p[0];
    q->y = (float)p[1];
    q->z = (float)p[2];
    double sp = bike_speed(bike);
    q->speed = (float)(wheel_down(bike, 0) || wheel_down(bike, 1) ? sp : -sp);
    q->lean = (float)lean_right(bike);
}

// Segment timings for a rider that just registered sequence gate a: A to
// the gate before it, B to a itself, from the start of the segment.
static void segment_times(int slot, int a, int start, int* time_a, int* time_b) {
    const RiderProgress* r = &race_progress[slot];
    int now = r->gate_tics.items[a];
    *time_b = now - start;
    int before = a > 0 && a - 1 < r->gate_tics.count ? r->gate_tics.items[a - 1] : -1;
    *time_a = before >= start ? before - start : *time_b;
}

// Tic at which the segment ending at gate a began: the previous counted
// gate, or the gate drop.
static int segment_start(int slot, int a) {
    const RiderProgress* r = &race_progress[slot];
    for (int i = a - 1; i >= 0; i--)
        if (counted_gate(i) && i < r->gate_tics.count && r->gate_tics.items[i] >= 0) return r->gate_tics.items[i];
    return race.drop_tic;
}

// Whether a robot is still on its path: within 4 ft of the stretch leading
// to its target, and not much faster than the path there.
static bool near_path(const Bike* bike, const RobotPath* p) {
    double pos[3];
    bike_position(bike, pos);
    int i = p->target;
    if (i <= 0 || i >= p->count) return false;
    const LinePoint *a = &p->points[i - 1], *b = &p->points[i];
    double sx = b->x - a->x, sz = b->z - a->z, l2 = sx * sx + sz * sz;
    double u = l2 > 0 ? clampd(((pos[0] - a->x) * sx + (pos[2] - a->z) * sz) / l2, 0, 1) : 0;
    double dx = pos[0] - (a->x + u * sx), dz = pos[2] - (a->z + u * sz);
    if (dx * dx + dz * dz > 16) return false;
    double v = bike_speed(bike) * 15 / 16;
    return v <= fabs(a->speed) + 0.5 || v <= fabs(b->speed) + 0.5;
}

// Counts the segment of set c a robot just completed for or against the
// line it followed there, unless that line has since been replaced.
static void judge_robot_line(int slot, const Bike* bike, int c, int time_a, int time_b) {
    int k, id;
    if (!followed_line(slot, c, &k, &id)) return;
    RobotLine* l = &robot_lines.sets[fold_set(c)].lines[k];
    if (l->id != id || !l->points) return;
    bool ok = !rider_down(bike) && near_path(bike, robot_path(slot));
    if (ok) {
        l->successes++;
        if (time_a < l->best_a) l->best_a = time_a;
        if (time_b < l->best_b) l->best_b = time_b;
        l->sum_a += time_a;
        l->sum_b += time_b;
    } else {
        l->failures++;
    }
    limit_line_statistics(l);
}

void learn_segment(int slot, int a) {
    if (slot < 0 || slot >= RIDER_SLOTS || race.server || !counted_gate(a)) return;
    if (!robot_learning) return;
    if (robot_lines.count <= 0) return;
    const RiderSlot* rs = &race.slots[slot];
    if (!rs->bike) return;
    int c = counted_before(a);   // the set of the segment that just ended
    int start = segment_start(slot, a);
    int time_a, time_b;
    segment_times(slot, a, start, &time_a, &time_b);
    if (rs->kind == RIDER_ROBOT) {
        judge_robot_line(slot, rs->bike, c, time_a, time_b);
        return;
    }
    if (rs->kind != RIDER_LOCAL) return;
    Recording* r = recording(slot, c);
    bool cut = a > 0 && (a - 1 >= race_progress[slot].gate_tics.count || race_progress[slot].gate_tics.items[a - 1] < 0);
    if (r->count == 0 || r->interrupted || cut)
        VERBOSE("auto pilot: %d canceled\n", c);
    else
        offer_line(c, r->points, r->count, time_a, time_b);
    r->count = 0;
    r->interrupted = false;
    Recording* next = recording(slot, c + 1);
    next->count = 0;
    next->interrupted = false;
}
