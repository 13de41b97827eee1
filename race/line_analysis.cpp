// Track analysis of the line sets: which lines continue which, the chained
// times through the sets ahead, and the pruning of crowded first-lap sets.
#include "race/line_analysis.h"

#include <math.h>
#include <string.h>

#include "core/tics.h"
#include "platform/log.h"

// Wrapping the call in do/while(0) makes the macro one statement, so it can follow an unbraced if
// before an else.
#define VERBOSE(...)                                       \
    do {                                                \
        if (robot_verbose) kapl_log(__VA_ARGS__);          \
    } while (0)

// --- connected lines ------------------------------------------------------------------

// A point continuing the last three points of a line, and the step length.
static bool extrapolate_end(const RobotLine* l, float out[3], float* step) {
    // Three points are needed for the second-order continuation; shorter lines never connect to
    // anything.
    if (l->count < 3) return false;
    const LinePoint* a = &l->points[l->count - 3];
    const LinePoint* b = &l->points[l->count - 2];
    const LinePoint* c = &l->points[l->count - 1];
    // Second-order continuation: c + (c - b) + ((c - b) - (b - a)).
    out[0] = 3 * c->x - 3 * b->x + a->x;
    out[1] = 3 * c->y - 3 * b->y + a->y;
    out[2] = 3 * c->z - 3 * b->z + a->z;
    *step = hypotf(out[0] - c->x, out[2] - c->z);
    return true;
}

static float ground_distance(const float p[3], const LinePoint* q) { return hypotf(q->x - p[0], q->z - p[2]); }

bool lines_connect(const RobotLine* i, const RobotLine* j) {
    // j needs two points because its second point is used for the heading test.
    if (!i->points || !j->points || j->count < 2) return false;
    float P[3], l;
    if (!extrapolate_end(i, P, &l)) return false;
    // Speeds are compared by magnitude because airborne points store negative speed; for example,
    // i ending at 40 ft/s rejects a j starting at 20 ft/s, since 40 > 20 + 15.
    if (fabsf(i->points[i->count - 1].speed) > fabsf(j->points[0].speed) + 15) return false;
    float d0 = ground_distance(P, &j->points[0]), d1 = ground_distance(P, &j->points[1]);
    (void)d1;
    // j's first point lies about one step beyond i's end, and j heads away.
    float from_end = hypotf(j->points[0].x - i->points[i->count - 1].x, j->points[0].z - i->points[i->count - 1].z);
    // The fallback applies only when j's start is not about one step from i's end: with l = 4, a
    // start 7 ft away is outside 1.5..6.5, so j still connects only if its first point is within
    // 2.5 ft of the extrapolated point.
    if (from_end < l - 2.5f || from_end > l + 2.5f) {
        if (d0 > 2.5f) return false;
    }
    // The distance from the extrapolated point to j's second point must differ from d0 by at most
    // 2 ft plus one step.
    return fabsf(ground_distance(P, &j->points[1]) - d0) <= 2 + l;
}

// Ground-plane segment crossing.
static bool segments_cross(const LinePoint* a, const LinePoint* b, const LinePoint* c, const LinePoint* d) {
    // The sign of the x/z cross product tells which side of the line p->q the point r lies on.
    auto side = [](const LinePoint* p, const LinePoint* q, const LinePoint* r) {
        return (q->x - p->x) * (r->z - p->z) - (q->z - p->z) * (r->x - p->x);
    };
    float s1 = side(a, b, c), s2 = side(a, b, d), s3 = side(c, d, a), s4 = side(c, d, b);
    // Each segment's ends must lie on opposite sides of the other segment; a zero product counts
    // with the negative side.
    return ((s1 > 0) != (s2 > 0)) && ((s3 > 0) != (s4 > 0));
}

// Every segment pair of the two lines is tested, so the cost grows with the product of their point
// counts.
static int crossings(const RobotLine* a, const RobotLine* b) {
    int n = 0;
    for (int i = 0; i + 1 < a->count; i++)
        for (int j = 0; j + 1 < b->count; j++)
            if (segments_cross(&a->points[i], &a->points[i + 1], &b->points[j], &b->points[j + 1])) n++;
    return n;
}

// --- chains and analysis ---------------------------------------------------------------

double chain_time(int s, int first, int depth, DriveMode mode) {
    if (robot_lines.count <= 0) return LINE_UNKNOWN_TIME;
    // These buffers are shared by every call, and each call overwrites them.
    static double best[LINE_SLOTS], next[LINE_SLOTS];
    // Walk backwards from the last set of the window.
    int last = s + depth - 1;
    // The sets are walked backwards like a shortest-path table: best[k] holds the cheapest chain
    // from line k of the set after t to the end of the window, and -1 marks an empty slot.
    for (int k = 0; k < LINE_SLOTS; k++) {
        const RobotLine* l = &robot_lines.sets[fold_set(last)].lines[k];
        best[k] = l->points ? line_expected_time(l, mode) : -1;
    }
    for (int t = last - 1; t >= s; t--) {
        const LineSet* set = &robot_lines.sets[fold_set(t)];
        const LineSet* after = &robot_lines.sets[fold_set(t + 1)];
        for (int k = 0; k < LINE_SLOTS; k++) {
            next[k] = -1;
            // In set s, only line `first` is priced; the other slots stay -1.
            if (t == s && k != first) continue;
            const RobotLine* l = &set->lines[k];
            if (!l->points) continue;
            double tail = -1;
            for (int m = 0; m < LINE_SLOTS; m++) {
                if (best[m] < 0 || !lines_connect(l, &after->lines[m])) continue;
                if (tail < 0 || best[m] < tail) tail = best[m];
            }
            // A line that connects to nothing still counts, with the worst
            // case ahead.
            if (tail < 0) tail = (double)LINE_UNKNOWN_TIME * (last - t);
            next[k] = line_expected_time(l, mode) + tail;
        }
        memcpy(best, next, sizeof best);
    }
    // With depth 1 the loop does not run, and the result is the line's own expected time.
    if (depth == 1) return robot_lines.sets[fold_set(s)].lines[first].points
                               ? line_expected_time(&robot_lines.sets[fold_set(s)].lines[first], mode)
                               : -1;
    return best[first];
}

void analyze_lines() {
    kapl_log("Analyzing lines\n");
    // Only first-lap sets (below E) are pruned, and at most one line per set per call.
    int E = robot_lines.first_counted;
    for (int s = 0; s < E && s < robot_lines.count; s++) {
        LineSet* set = &robot_lines.sets[s];
        int n = 0;
        for (RobotLine& l : set->lines) n += l.points != nullptr;
        // A set is pruned only when more than 43 of its 45 slots hold lines.
        if (n <= 43) continue;
        int worst = -1, most = -1;
        for (int i = 0; i < LINE_SLOTS; i++) {
            if (!set->lines[i].points) continue;
            // c counts the other lines this one crosses at least once, not the number of
            // crossings; ties keep the lower slot because the comparison is strict.
            int c = 0;
            for (int j = 0; j < LINE_SLOTS; j++)
                if (j != i && set->lines[j].points) c += crossings(&set->lines[i], &set->lines[j]) > 0;
            if (c > most) {
                most = c;
                worst = i;
            }
        }
        if (worst >= 0) free_line(&set->lines[worst]);
    }
    // Lap lengths: the fastest chain through a first lap and a normal lap.
    robot_lines.first_lap = robot_lines.normal_lap = 0;
    int K = robot_lines.normal_counted;
    for (int lap = 0; lap < 2; lap++) {
        // Lap 0 chains from set 0 through the E first-lap sets, and lap 1 chains from set E
        // through the K normal-lap sets.
        int from = lap == 0 ? 0 : E, depth = lap == 0 ? E : K;
        if (depth <= 0 || from >= robot_lines.count) continue;
        double best = -1;
        for (int k = 0; k < LINE_SLOTS; k++) {
            if (!robot_lines.sets[fold_set(from)].lines[k].points) continue;
            // Proven mode prices a line with fewer than five successes at LINE_UNKNOWN_TIME, so
            // unproven lines make a lap long.
            double t = chain_time(from, k, depth, DRIVE_PROVEN);
            if (t >= 0 && (best < 0 || t < best)) best = t;
        }
        // Tics become seconds; 0 means no chain was found.
        double seconds = best < 0 ? 0 : best / tics_per_second;
        if (lap == 0)
            robot_lines.first_lap = seconds;
        else
            robot_lines.normal_lap = seconds;
    }
    VERBOSE("First lap: %f\n", robot_lines.first_lap);
    VERBOSE("Normal lap: %f\n", robot_lines.normal_lap);
}
