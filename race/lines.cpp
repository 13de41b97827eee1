// The robots' line sets: the sets themselves, line statistics, the lines
// file and the offering of candidate lines.
#include "race/lines.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/textscan.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "track/gates.h"
#include "track/session.h"

// As a global, it starts zeroed: no sets, count 0, not loaded, and ids from 0.
RobotLines robot_lines;
int robot_verbose;

// Used only to turn tic counts into seconds in the verbose eviction log.
static const double dt = seconds_per_tic;

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

#define VERBOSE(...)                                       \
    do {                                                \
        if (robot_verbose) kapl_log(__VA_ARGS__);          \
    } while (0)

// --- sets ---------------------------------------------------------------------------

const char* lines_file_name(int skill) {
    static const char* const names[ROBOT_SKILLS] = {"lines_novice", "lines_amateur",
                                                    "lines_expert"};
    // Any skill outside 0..2 has no file name, so reading and writing fail early.
    return skill >= 0 && skill < ROBOT_SKILLS ? names[skill] : nullptr;
}

void free_line(RobotLine* l) {
    qz_free(l->points);
    // Zeroing the whole line sets points to nullptr, which marks the slot empty, and it also
    // clears the statistics and the id.
    memset(l, 0, sizeof *l);
}

void clear_line_sets() {
    for (int s = 0; s < robot_lines.count; s++)
        for (RobotLine& l : robot_lines.sets[s].lines) free_line(&l);
    // Clearing loaded keeps write_lines from writing until lines are read again or a candidate is
    // offered.
    robot_lines.loaded = false;
}

void free_line_sets() {
    clear_line_sets();
    qz_free(robot_lines.sets);
    robot_lines.sets = nullptr;
    robot_lines.count = 0;
}

void allocate_line_sets(int sets, int lines_per_set) {
    (void)lines_per_set;   // always LINE_SLOTS
    free_line_sets();
    // A non-positive count leaves no sets and a count of 0.
    if (sets <= 0) return;
    robot_lines.sets = (LineSet*)qz_calloc((size_t)sets, sizeof(LineSet));
    robot_lines.count = sets;
    // E and K are copied here; fold_set uses these copies, not the live gate counts.
    robot_lines.first_counted = track_gates.counted_first;
    robot_lines.normal_counted = track_gates.counted_normal;
}

int line_set_count() { return track_gates.counted_first + track_gates.counted_normal; }

int fold_set(int s) {
    // For example, with E=3 and K=5: s=2 gives 2, s=9 gives (6 % 5) + 3 = 4, a negative s gives
    // -1, and with K=0 any s >= E also gives -1.
    int E = robot_lines.first_counted, K = robot_lines.normal_counted;
    if (s < 0) return -1;
    if (s < E) return s;
    if (K <= 0) return -1;
    return (s - E) % K + E;
}

bool counted_gate(int a) {
    int e = sequence_entry(a);
    // An index with no sequence entry (negative) is not counted.
    return e >= 0 && e < GATE_NOT_COUNTED;
}

int counted_before(int a) {
    const TrackGates* g = &track_gates;
    int F = g->first_lap_count, N = g->normal_lap_count;
    if (a <= 0) return 0;
    // Within the first lap, it counts the counted entries before a; beyond it, it adds
    // counted_first, then counted_normal for each whole normal lap, then the counted entries of
    // the partial lap.
    if (a <= F) {
        int n = 0;
        for (int i = 0; i < a; i++) n += g->first_lap[i] < GATE_NOT_COUNTED;
        return n;
    }
    int n = g->counted_first;
    if (N <= 0) return n;
    int rest = a - F;
    // For example, F=4, N=3, counted_first=2, counted_normal=2 and a=11 give rest 7: 2 + 2*2 = 6,
    // plus the counted entries among normal_lap[0..0].
    n += rest / N * g->counted_normal;
    for (int i = 0; i < rest % N; i++) n += g->normal_lap[i] < GATE_NOT_COUNTED;
    return n;
}

void mark_line_sets_used(int tic) {
    for (int s = 0; s < robot_lines.count; s++)
        for (RobotLine& l : robot_lines.sets[s].lines) l.last_picked = tic;
}

// --- statistics ------------------------------------------------------------------------

void limit_line_statistics(RobotLine* l) {
    // All four values are halved together, which keeps the failure share and the mean times
    // roughly as they were.
    for (int i = 0; i < 17; i++) {
        bool over = l->successes >= 65536 || l->failures >= 65536 || l->sum_a > 100000000 ||
                    l->sum_b > 100000000;
        if (!over) break;
        l->successes /= 2;
        l->failures /= 2;
        l->sum_a /= 2;
        l->sum_b /= 2;
    }
    // The clamps also turn negative values into 0.
    l->successes = (int)clampd(l->successes, 0, 65535);
    l->failures = (int)clampd(l->failures, 0, 65535);
    l->sum_a = (int)clampd(l->sum_a, 0, 100000000);
    l->sum_b = (int)clampd(l->sum_b, 0, 100000000);
}

// A line's mean time A once it has `need` successes, plus 5 s times its
// failure share weighed by `weight` (at most the whole 5 s).
static int proven_time(const RobotLine* l, int need, double weight) {
    int s = l->successes, f = l->failures;
    double share = s + f > 0 ? (double)f / (s + f) : 0;
    // For example, s=8, f=2 and sum_a=800 give a share of 0.2; with weight 1 the cost is 100 tics
    // plus a fifth of 5 s in tics.
    if (s < need) return LINE_UNKNOWN_TIME;
    // The clamp caps the penalty at 5 s; with eager's weight 4, the cap is reached once a quarter
    // of the runs failed.
    return (int)(clampd(share * weight, 0, 1) * 5 * tics_per_second + (double)l->sum_a / s);
}

// The fewer runs a line has had (a failure counts as four), the cheaper it
// looks; a line failing more than four times as often as it succeeds is
// priced out.
static int exploring_time(const RobotLine* l) {
    int s = l->successes, f = l->failures;
    // More than five runs with failures over four times the successes price the line out.
    if (s + f > 5 && s * 4 < f) return 100000;
    int bits = 0;
    // bits is the bit length of s + 4f: 0 runs cost 0, s=1 costs 5000, and s=3 with f=1 (value 7,
    // 3 bits) costs 7000, so untried lines are picked first.
    for (unsigned v = (unsigned)(s + 4 * f); v; v >>= 1) bits++;
    return bits * 1000 + (bits > 0 ? 4000 : 0);
}

int line_expected_time(const RobotLine* l, DriveMode mode) {
    if (!l->points) return LINE_UNKNOWN_TIME;
    switch (mode) {
    case DRIVE_PROVEN: return proven_time(l, 5, 1);
    case DRIVE_WARY: return proven_time(l, 5, 1.1428572);
    case DRIVE_EAGER: return proven_time(l, 1, 4);
    // The default covers DRIVE_EXPLORE and any other mode value.
    default: return exploring_time(l);
    }
}

// --- the lines file ---------------------------------------------------------------------

// " [ %f %f %f ] %f %f": a point the robots can steer to and ride at, or
// false (the cursor may have moved).
static bool scan_point(TextScan* s, LinePoint* p) {
    if (!scan_char(s, '[') || !scan_float(s, &p->x) || !scan_float(s, &p->y) || !scan_float(s, &p->z) ||
        !scan_char(s, ']') || !scan_float(s, &p->speed) || !scan_float(s, &p->lean))
        return false;
    // The checks reject NaN, infinities and out-of-range values, so such a point stops the reading
    // of its line.
    return isfinite(p->x) && isfinite(p->y) && isfinite(p->z) && isfinite(p->speed) &&
           isfinite(p->lean) && fabsf(p->x) < 1e6f && fabsf(p->y) < 1e6f && fabsf(p->z) < 1e6f &&
           fabsf(p->speed) < 1e4f && fabsf(p->lean) < 10;
}

int parse_lines_text(const char* text) {
    if (!text) return -1;
    TextScan s = {text};
    int sets = 0, n = 0;
    // %n gives the number of characters the header took, so the cursor moves past it.
    if (sscanf(s.at, " ct03 %d%n", &sets, &n) != 1) return -1;
    s.at += n;
    // On a mismatch the current sets are left untouched, because the clearing happens only after
    // this check.
    if (sets != robot_lines.count) {
        kapl_log("Lines file has %d sets, the track %d: ignored\n", sets, robot_lines.count);
        return -1;
    }
    clear_line_sets();
    int stored = 0;
    // One scratch buffer serves every line; points past LINE_MAX_POINTS are counted but not
    // stored, so an over-long line is read through and then skipped.
    LinePoint* buf = (LinePoint*)qz_malloc(sizeof(LinePoint) * LINE_MAX_POINTS);
    for (int si = 0; si < sets; si++) {
        int count;
        // A missing or negative line count ends the reading; the sets read before it stay.
        if (!scan_int(&s, &count) || count < 0) break;
        int kept = 0;
        bool ok = true;
        for (int li = 0; li < count && ok; li++) {
            int v[9];
            // The nine integers come in file order: point count, A, B, successes, best A, best B,
            // sum A, sum B, failures.
            for (int k = 0; k < 9 && ok; k++) ok = scan_int(&s, &v[k]);
            if (!ok) break;
            int points = v[0];
            if (points < 0) {
                ok = false;
                break;
            }
            int got = 0;
            for (int p = 0; p < points; p++) {
                LinePoint pt;
                const char* before = s.at;
                if (!scan_point(&s, &pt)) {
                    // The cursor goes back to the start of the bad point.
                    s.at = before;
                    break;
                }
                if (got < LINE_MAX_POINTS) buf[got] = pt;
                got++;
            }
            if (got < points) {
                ok = false;   // a line with missing points ends the reading
                break;
            }
            // Lines past 45 in a set, empty lines and over-long lines are consumed but not stored,
            // and the stored lines fill the slots from 0 up.
            if (kept >= LINE_SLOTS || points == 0 || points > LINE_MAX_POINTS) continue;
            RobotLine* l = &robot_lines.sets[si].lines[kept++];
            l->points = (LinePoint*)qz_malloc(sizeof(LinePoint) * (size_t)points);
            memcpy(l->points, buf, sizeof(LinePoint) * (size_t)points);
            l->count = points;
            l->time_a = v[1];
            l->time_b = v[2];
            // Negative counts and sums read as 0; times and best times are taken as they stand.
            l->successes = v[3] < 0 ? 0 : v[3];
            l->best_a = v[4];
            l->best_b = v[5];
            l->sum_a = v[6] < 0 ? 0 : v[6];
            l->sum_b = v[7] < 0 ? 0 : v[7];
            l->failures = v[8] < 0 ? 0 : v[8];
            // Ids come fresh from next_id, so ids remembered from earlier sets no longer match.
            l->id = robot_lines.next_id++;
            limit_line_statistics(l);
            stored++;
        }
        VERBOSE("%d: %d\n", si, kept);
        if (!ok) break;
    }
    qz_free(buf);
    // Set even when the reading stopped early, so a later write_lines writes back what was kept.
    robot_lines.loaded = true;
    return stored;
}

int read_lines(const char* folder, int skill) {
    // Clearing first means a missing or ignored file leaves every set empty.
    clear_line_sets();
    const char* file = lines_file_name(skill);
    if (!folder || !file || robot_lines.count <= 0) return -1;
    char name[1100];
    // snprintf truncates an over-long name to the buffer.
    snprintf(name, sizeof name, "@%s/%s", folder, file);
    char* text = file_to_string(name);
    if (!text) return -1;
    int n = parse_lines_text(text);
    qz_free(text);
    return n;
}

bool write_lines_file(const char* name) {
    DataFile* f = data_save_open(name);
    if (!f) {
        kapl_log("Can't write %s\n", name);
        return false;
    }
    // data_printf reports an error with a negative result, and any error stops further writing.
    bool ok = data_printf(f, "ct03 %d\n", robot_lines.count) >= 0;
    for (int si = 0; si < robot_lines.count && ok; si++) {
        const LineSet* set = &robot_lines.sets[si];
        int n = 0;
        // The count written here must equal the lines written after it, since the reader uses it
        // to know how many lines to read.
        for (const RobotLine& l : set->lines) n += l.points != nullptr;
        ok = data_printf(f, "%d\n", n) >= 0;
        for (const RobotLine& l : set->lines) {
            if (!l.points || !ok) continue;
            ok = data_printf(f, "%d %d %d %d %d %d %d %d %d\n", l.count, l.time_a, l.time_b, l.successes,
                             l.best_a, l.best_b, l.sum_a, l.sum_b, l.failures) >= 0;
            for (int p = 0; p < l.count && ok; p++) {
                const LinePoint* q = &l.points[p];
                ok = data_printf(f, "[%f %f %f] %f %f\n", q->x, q->y, q->z, q->speed, q->lean) >= 0;
            }
        }
    }
    // A write error is remembered by the handle: the commit then keeps the
    // old file.
    if (!ok || !data_save_commit(f)) {
        // data_save_commit is reached only when every print succeeded; otherwise the handle is
        // closed here.
        if (!ok) data_close(f);
        kapl_log("Can't write %s\n", name);
        return false;
    }
    return true;
}

bool write_lines(const char* folder, int skill) {
    const char* file = lines_file_name(skill);
    // Only sets that came from a file or gained an offered line, with a non-empty folder, are
    // written.
    if (!folder || !*folder || !file || !robot_lines.loaded || robot_lines.count <= 0) return false;
    char name[1100];
    snprintf(name, sizeof name, "@%s/%s", folder, file);
    return write_lines_file(name);
}

// --- offering a candidate ------------------------------------------------------------

// The victim's expected time when a candidate wants its slot.
static double victim_time(const RobotLine* l) {
    // Proven lines cost their failure share of 5 s plus mean time B; for example, s=3, f=1 and
    // sum_b=600 give 200 tics plus a quarter of 5 s.
    if (l->successes > 0)
        return (double)l->failures * 5 * tics_per_second / (l->successes + l->failures) +
               (double)l->sum_b / l->successes;
    // An untried line costs 5/4 of its recorded time A, plus 5 s if it has any failures.
    if (l->failures > 0) return l->time_a * 1.25 + 5 * tics_per_second;
    return l->time_a * 1.25;
}

// Offers a recorded segment as a new line of set s (folded).  Returns the
// slot it took, or -1.
int offer_line(int s, const LinePoint* points, int count, int time_a, int time_b) {
    int fs = fold_set(s);
    if (fs < 0 || fs >= robot_lines.count || count <= 0) {
        VERBOSE("auto pilot: %d canceled\n", s);
        return -1;
    }
    LineSet* set = &robot_lines.sets[fs];
    // A duplicate has the same point count and every point within 1/16 in x, y, z and speed; lean
    // is not compared.
    for (RobotLine& l : set->lines) {
        if (!l.points || l.count != count) continue;
        bool same = true;
        for (int i = 0; i < count && same; i++) {
            const LinePoint *a = &l.points[i], *b = &points[i];
            same = fabsf(a->x - b->x) <= 1.0f / 16 && fabsf(a->y - b->y) <= 1.0f / 16 &&
                   fabsf(a->z - b->z) <= 1.0f / 16 && fabsf(a->speed - b->speed) <= 0.0625f;
        }
        if (same) {
            VERBOSE("auto pilot: %d rejected (duplicate)\n", s);
            return -1;
        }
    }
    int victim = -1;
    double worst = -1;
    for (int i = 0; i < LINE_SLOTS; i++) {
        // The first empty slot wins at once; otherwise the line with the highest victim time goes,
        // and ties keep the lower slot.
        if (!set->lines[i].points) {
            victim = i;
            worst = 1e18;
            break;
        }
        double t = victim_time(&set->lines[i]);
        if (t > worst) {
            worst = t;
            victim = i;
        }
    }
    RobotLine* v = &set->lines[victim];
    // For example, a candidate with time_b = 400 tics is rejected when the worst line still costs
    // under 500.
    if (v->points && worst < time_b * 1.25) {
        VERBOSE("auto pilot: %d rejected (too slow)\n", s);
        return -1;
    }
    if (v->points)
        VERBOSE("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", victim,
                v->time_a * dt, v->time_b * dt, v->successes, v->failures,
                v->successes ? v->sum_a * dt / v->successes : 0.0,
                v->successes ? v->sum_b * dt / v->successes : 0.0, time_a * dt, time_b * dt);
    free_line(v);
    v->points = (LinePoint*)qz_malloc(sizeof(LinePoint) * (size_t)count);
    memcpy(v->points, points, sizeof(LinePoint) * (size_t)count);
    v->count = count;
    v->time_a = time_a;
    v->time_b = time_b;
    // free_line has already zeroed the counts and sums; best times start as none.
    v->best_a = v->best_b = LINE_UNKNOWN_TIME;
    v->id = robot_lines.next_id++;
    v->last_picked = race.tic;
    // Marking the sets loaded lets the learned line be written back by write_lines.
    robot_lines.loaded = true;
    return victim;
}
