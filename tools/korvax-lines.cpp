// korvax-lines: builds the robot lines of every installed track at every
// skill, for the game data.
//
//   korvax-lines --out ARCHIVE [--data DIR] [--centrelines DIR] [--laps N] [--robots N] [--rounds N]
//                [--track NAME]
//
// For each track and skill: lines are seeded along the track's centre line
// (DIR/<track>.centreline, "x z" per line, when the track builder left one;
// else a curve through the checkpoints along their directions), with the
// speeds the skill allows in each bend and at each jump (the lip speed whose
// landing the skill dares, found by flying the bike's parabola over the
// ground; the flight is marked airborne).  Then robots race trial laps on
// them with the real physics and driver, N rounds (3): every set where a
// robot falls or has to ride carefully is slowed down for the next round.
// The final sets are written as "<track>/lines_<skill>" into ARCHIVE.  The
// race seeds are fixed, so the same build gives the same bytes.  With
// --track only that track's lines are learned (to try a track's shape
// without waiting for the others); the build learns every track.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "files/saf.h"
#include "race/race.h"
#include "race/driver.h"
#include "race/learning.h"
#include "race/lines.h"
#include "race/standings.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/terrain.h"

struct Point2 {
    float x, z;
};

// How fast each skill takes bends and straights.
struct SkillPace {
    float top_speed;     // ft/s
    float lateral;       // ft/s^2 the skill dares in a bend
    float braking;       // ft/s^2
    float accelerating;  // ft/s^2
    float landing;       // ft/s into the ground the skill dares at touch-down
};
static const SkillPace paces[ROBOT_SKILLS] = {
    {34, 10, 8, 8, 8},      // novice
    {44, 14, 10, 12, 11},   // amateur
    {52, 17, 12, 15, 13},   // expert
};

static std::vector<Point2> load_centreline(const char* dir, const char* track) {
    std::vector<Point2> line;
    if (!dir) return line;
    std::string path = std::string(dir) + "/" + track + ".centreline";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return line;
    Point2 p;
    while (fscanf(f, "%f %f", &p.x, &p.z) == 2) line.push_back(p);
    fclose(f);
    return line;
}

// A closed curve through the counted checkpoints along their directions.
static std::vector<Point2> checkpoint_curve() {
    std::vector<Point2> line;
    const TrackGates* g = &track_gates;
    int N = g->normal_lap_count;
    for (int i = 0; i < N; i++) {
        const Checkpoint* a = &g->checkpoints[sequence_checkpoint(g->first_lap_count + i)];
        const Checkpoint* b = &g->checkpoints[sequence_checkpoint(g->first_lap_count + (i + 1) % N)];
        float chord = hypotf(b->x - a->x, b->z - a->z);
        for (int k = 0; k < 32; k++) {
            float u = k / 32.0f, u2 = u * u, u3 = u2 * u;
            float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
            line.push_back({h00 * a->x + h10 * a->nx * chord + h01 * b->x + h11 * b->nx * chord,
                            h00 * a->z + h10 * a->nz * chord + h01 * b->z + h11 * b->nz * chord});
        }
    }
    return line;
}

static int nearest_sample(const std::vector<Point2>& line, float x, float z) {
    int best = 0;
    float bd = 1e30f;
    for (int i = 0; i < (int)line.size(); i++) {
        float d = (line[i].x - x) * (line[i].x - x) + (line[i].z - z) * (line[i].z - z);
        if (d < bd) {
            bd = d;
            best = i;
        }
    }
    return best;
}

// Samples of the closed line from index a forward to index b, resampled
// every `step` feet.
static std::vector<Point2> walk(const std::vector<Point2>& line, int a, int b, float step) {
    std::vector<Point2> out;
    int n = (int)line.size();
    out.push_back(line[a]);
    float carry = 0;
    for (int i = a; i != b; i = (i + 1) % n) {
        Point2 p = line[i], q = line[(i + 1) % n];
        float len = hypotf(q.x - p.x, q.z - p.z);
        float t = step - carry;
        while (t <= len) {
            out.push_back({p.x + (q.x - p.x) * t / len, p.z + (q.z - p.z) * t / len});
            t += step;
        }
        carry = len - (t - step);
        if (out.size() > 20000) break;
    }
    if (out.size() < 3) out.push_back(line[b]);
    return out;
}

// Speeds along a path for a skill: limited in bends, reached by
// accelerating and braking at the skill's rates.
static void pace_path(const std::vector<Point2>& p, const SkillPace& pace, float entry, std::vector<float>* speed,
                      std::vector<float>* lean) {
    int n = (int)p.size();
    speed->assign(n, pace.top_speed);
    lean->assign(n, 0);
    // Curvature over about 10 ft either side keeps the sampling noise out.
    const int w = 5;
    for (int i = 1; i + 1 < n; i++) {
        int i0 = i - w < 0 ? 0 : i - w, i1 = i + w >= n ? n - 1 : i + w;
        float ax = p[i].x - p[i0].x, az = p[i].z - p[i0].z;
        float bx = p[i1].x - p[i].x, bz = p[i1].z - p[i].z;
        float la = hypotf(ax, az), lb = hypotf(bx, bz);
        if (la < 1e-3f || lb < 1e-3f) continue;
        float cross = ax * bz - az * bx, dot = ax * bx + az * bz;
        float turn = atan2f(cross, dot);
        float k = turn / (0.5f * (la + lb));   // curvature, left positive seen from above
        float v = fabsf(k) > 1e-5f ? sqrtf(pace.lateral / fabsf(k)) : pace.top_speed;
        (*speed)[i] = fminf(pace.top_speed, v);
        (*lean)[i] = -atanf((*speed)[i] * (*speed)[i] * k / 32);
    }
    (*speed)[0] = fminf((*speed)[0], entry);
    for (int i = 1; i < n; i++) {
        float d = hypotf(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
        (*speed)[i] = fminf((*speed)[i], sqrtf((*speed)[i - 1] * (*speed)[i - 1] + 2 * pace.accelerating * d));
    }
    for (int i = n - 2; i >= 0; i--) {
        float d = hypotf(p[i + 1].x - p[i].x, p[i + 1].z - p[i].z);
        (*speed)[i] = fminf((*speed)[i], sqrtf((*speed)[i + 1] * (*speed)[i + 1] + 2 * pace.braking * d));
    }
}

// A flight off point i of a path at speed v: the bike leaves along the
// ground's slope there and follows a parabola until it meets the ground.
struct Flight {
    bool flies;     // rose more than half a foot over the ground
    int land;       // first point at or below the parabola
    float impact;   // speed into the ground at touch-down, ft/s
};

static Flight fly(const std::vector<float>& h, const std::vector<float>& at, int i, float v) {
    Flight f = {false, i, 0};
    int n = (int)h.size(), i0 = i >= 2 ? i - 2 : 0;
    float run = at[i] - at[i0];
    if (run < 1e-3f || v < 1) return f;
    float slope = (h[i] - h[i0]) / run, c = 1 / sqrtf(1 + slope * slope);
    float vx = v * c, vy = v * slope * c;
    for (int j = i + 1; j < n && at[j] - at[i] < 250; j++) {
        float t = (at[j] - at[i]) / vx;
        float y = h[i] + vy * t - 16 * t * t;
        if (y - h[j] > 0.5f) f.flies = true;
        if (y > h[j]) continue;
        if (!f.flies) return f;
        f.land = j;
        int a = j > 0 ? j - 1 : j, b = j + 1 < n ? j + 1 : j;
        float ground = at[b] > at[a] ? (h[b] - h[a]) / (at[b] - at[a]) : 0;
        // Speed along the ground's normal: (vx, vy) against (-ground, 1).
        float vyl = vy - 32 * t;
        f.impact = fmaxf(0, -(vyl - vx * ground) / sqrtf(1 + ground * ground));
        return f;
    }
    f.flies = false;   // never came down within reach: not a jump to plan
    return f;
}

// A wall ahead of point i: within `reach` ft the ground rises steeper than
// 40 degrees by more than a foot and a half in a few feet, the face of a
// double or a step-up that no bike rolls up.
static bool wall_ahead(const std::vector<float>& h, const std::vector<float>& at, int i, float reach) {
    int n = (int)h.size();
    for (int j = i; j + 1 < n && at[j] - at[i] < reach; j++) {
        float run = at[j + 1] - at[j];
        if (run < 1e-3f || (h[j + 1] - h[j]) / run < 0.85f) continue;
        float rise = 0;
        for (int k = j + 1; k < n && at[k] - at[j] < 5; k++) rise = fmaxf(rise, h[k] - h[j]);
        if (rise > 1.5f) return true;
    }
    return false;
}

// Whether a lip can be taken at speed v: a flight whose landing the skill
// dares, or a roll with no wall in the way.
static bool lip_speed_ok(const std::vector<float>& h, const std::vector<float>& at, int i, float v, float dare) {
    Flight f = fly(h, at, i, v);
    if (f.flies) return f.impact <= dare;
    return !wall_ahead(h, at, i, 30);
}

// The acceleration a rider counts on in the run-up to a jump it must
// clear, ft/s^2.
static const float run_up_acceleration = 12;

// Finds the jumps along a paced path: at every lip the speed is cut until
// the landing is one the skill dares, the points of the flight are marked
// airborne, and the braking before each lip is worked out again.  A double
// or a step-up whose face cannot be rolled up is jumped at the slowest
// speed that lands beyond it: `floor` gets that speed at the lip and over
// the flight, and the run-up speeds that reach it.
static void pace_jumps(const std::vector<Point2>& p, const SkillPace& pace, std::vector<float>* speed,
                       std::vector<bool>* air, std::vector<float>* floor) {
    int n = (int)p.size();
    std::vector<float> h(n), at(n, 0);
    for (int i = 0; i < n; i++) {
        h[i] = height_at(p[i].x, p[i].z);
        if (i > 0) at[i] = at[i - 1] + hypotf(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
    }
    air->assign(n, false);
    floor->assign(n, 0);
    for (int i = 1; i < n; i++) {
        float v = (*speed)[i];
        Flight f = fly(h, at, i, v);
        // The fastest speed not above the plan whose landing the skill
        // dares.
        while (f.flies && f.impact > pace.landing && v > 6) {
            v -= 1;
            f = fly(h, at, i, v);
        }
        float must = 0;
        if (!lip_speed_ok(h, at, i, v, pace.landing)) {
            // Nothing at or below the plan gets over: the slowest faster
            // speed that does, up to a third over the skill's top speed.
            for (float w = (*speed)[i] + 1; w <= pace.top_speed * 4 / 3; w += 1) {
                Flight g = fly(h, at, i, w);
                if (g.flies && g.impact <= pace.landing) {
                    must = v = w;
                    break;
                }
            }
        }
        (*speed)[i] = v;
        if (must > 0) {
            (*floor)[i] = must;
            for (int j = i - 1; j >= 0 && must * must > 2 * run_up_acceleration * (at[i] - at[j]); j--)
                (*floor)[j] = fmaxf((*floor)[j], sqrtf(must * must - 2 * run_up_acceleration * (at[i] - at[j])));
        }
        // A rider often comes to a lip faster than planned (landing from
        // the jump before, say): the flight is marked for a third more
        // speed, so the driver straightens up for every lip it may leave.
        Flight marked = fly(h, at, i, fmaxf(v, fminf(pace.top_speed, v * 4 / 3)));
        if (!marked.flies) continue;
        for (int j = i + 1; j < marked.land; j++) {
            (*air)[j] = true;
            (*speed)[j] = fminf((*speed)[j], v);
            if (must > 0) (*floor)[j] = must;
        }
        i = marked.land;
    }
    // No speed is gained in the air, and none lost: after a landing the
    // bike accelerates from its landing speed, and over whoops and doubles
    // the slowing for the bend after them is done before them.
    for (int i = 1; i < n; i++) {
        float d = (*air)[i] ? 0 : at[i] - at[i - 1];
        (*speed)[i] = fminf((*speed)[i], sqrtf((*speed)[i - 1] * (*speed)[i - 1] + 2 * pace.accelerating * d));
    }
    for (int i = n - 2; i >= 0; i--) {
        float d = (*air)[i] || (*air)[i + 1] ? 0 : at[i + 1] - at[i];
        (*speed)[i] = fminf((*speed)[i], sqrtf((*speed)[i + 1] * (*speed)[i + 1] + 2 * pace.braking * d));
    }
}

// The sequence index of counted gate number c on the first lap or beyond.
static int counted_index(int c) {
    for (int a = 0; a < 100000; a++)
        if (counted_gate(a) && counted_before(a) == c) return a;
    return -1;
}

// A seed line along `fine` (a 2-ft walk of the centre line), shifted
// sideways by `offset` at its start and joining the centre line by
// `join` of its length.  The line is paced with the centre line around
// it: `behind` leads up to its start (the speeds a rider brings into the
// segment, a landing say) and `ahead` continues past its end (bends and
// jumps just beyond the gate), so the sets meet at the same speeds.
static void seed_one(int s, int skill, const std::vector<Point2>& behind, const std::vector<Point2>& fine,
                     const std::vector<Point2>& ahead, Point2 offset, float join, float scale) {
    std::vector<Point2> path(behind.begin(), behind.empty() ? behind.end() : behind.end() - 1);
    int first = (int)path.size(), n = (int)fine.size();
    for (int i = 0; i < n; i++) {
        float u = n > 1 ? (float)i / (n - 1) : 1;
        float t = u >= join ? 0 : 1 - u / join;
        float w = t * t * (3 - 2 * t);
        path.push_back({fine[i].x + offset.x * w, fine[i].z + offset.z * w});
    }
    for (size_t i = 1; i < ahead.size(); i++) path.push_back(ahead[i]);
    std::vector<float> speed, lean, floor;
    pace_path(path, paces[skill], s == 0 ? 8.0f : paces[skill].top_speed, &speed, &lean);
    std::vector<bool> air;
    pace_jumps(path, paces[skill], &speed, &air, &floor);
    path.erase(path.begin(), path.begin() + first);
    speed.erase(speed.begin(), speed.begin() + first);
    lean.erase(lean.begin(), lean.begin() + first);
    floor.erase(floor.begin(), floor.begin() + first);
    air.erase(air.begin(), air.begin() + first);
    // Where robots got into trouble the line is slower, but never too slow
    // to clear a jump that must be cleared.
    for (int i = 0; i < n; i++) speed[i] = fmaxf(speed[i] * scale, floor[i]);
    // Sampled every quarter second, as a rider's recording would be.
    std::vector<LinePoint> lp;
    float time = 0, next = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0) time += 2 / fmaxf(0.5f * (speed[i] + speed[i - 1]), 3);
        // Every flight keeps its first and last airborne points, so the
        // driver sees each jump coming however short it is.
        bool edge = air[i] && (!air[i - 1 >= 0 ? i - 1 : 0] || i + 1 >= n || !air[i + 1]);
        if (time + 1e-4f < next && i + 1 < n && !edge) continue;
        lp.push_back({path[i].x, height_at(path[i].x, path[i].z), path[i].z, air[i] ? -speed[i] : speed[i], lean[i]});
        next = time + 0.25f;
    }
    int t = (int)(time * 128);
    offer_line(s, lp.data(), (int)lp.size(), t, t);
}

// The sample about `feet` ft from i along the closed centre line, stepping
// by `dir` (1 forward, -1 back) and stopping short of sample `stop`.
static int along(const std::vector<Point2>& line, int i, int dir, float feet, int stop) {
    int L = (int)line.size();
    for (float d = 0; d < feet && (i + dir + L) % L != stop;) {
        int k = (i + dir + L) % L;
        d += hypotf(line[k].x - line[i].x, line[k].z - line[i].z);
        i = k;
    }
    return i;
}

static void seed_lines(const std::vector<Point2>& line, int skill, const std::vector<float>& scale) {
    clear_line_sets();
    float sx = 0, sz = 0;
    int starts = track_gates.start_count;
    for (int i = 0; i < starts; i++) {
        sx += track_gates.starts[i].x / starts;
        sz += track_gates.starts[i].z / starts;
    }
    float from_x = sx, from_z = sz;
    for (int s = 0; s < robot_lines.count; s++) {
        int a = counted_index(s);
        if (a < 0) break;
        const Checkpoint* g = &track_gates.checkpoints[sequence_checkpoint(a)];
        int ia = nearest_sample(line, from_x, from_z), ib = nearest_sample(line, g->x, g->z);
        std::vector<Point2> fine = walk(line, ia, ib, 2);
        // The 150 ft of centre line before the segment (none from the
        // start) and after it.
        int ie = along(line, ib, 1, 150, ia), ibehind = s > 0 ? along(line, ia, -1, 150, ib) : ia;
        std::vector<Point2> behind;
        if (ibehind != ia) behind = walk(line, ibehind, ia, 2);
        std::vector<Point2> ahead = walk(line, ib, ie, 2);
        if (s == 0 && starts > 0) {
            // From every start position, joining the centre line before the
            // first gate.
            int step = starts > LINE_SLOTS ? (starts + LINE_SLOTS - 1) / LINE_SLOTS : 1;
            for (int i = 0; i < starts; i += step) {
                Point2 off = {track_gates.starts[i].x - line[ia].x, track_gates.starts[i].z - line[ia].z};
                seed_one(s, skill, behind, fine, ahead, off, 0.8f, scale[s]);
            }
        } else {
            seed_one(s, skill, behind, fine, ahead, {0, 0}, 1, scale[s]);
        }
        from_x = g->x;
        from_z = g->z;
    }
}

// The segment a set covers, as the checkpoints at its two ends (-1 for the
// start).  A first-lap set and a normal-lap set over the same stretch of
// track are one segment: a trial race of one lap tries the first, and what
// it finds holds for every later lap too.
static std::vector<int> segment_of_sets() {
    std::vector<int> segment(robot_lines.count, -1);
    std::vector<std::pair<int, int>> seen;
    for (int s = 0; s < robot_lines.count; s++) {
        int a = counted_index(s), before = s > 0 ? counted_index(s - 1) : -1;
        std::pair<int, int> ends = {before < 0 ? -1 : sequence_checkpoint(before), a < 0 ? -1 : sequence_checkpoint(a)};
        int k = 0;
        while (k < (int)seen.size() && seen[k] != ends) k++;
        if (k == (int)seen.size()) seen.push_back(ends);
        segment[s] = k;
    }
    return segment;
}

// A trial race: where robots fall or have to ride carefully, the lines
// ask too much of them.  Trouble is counted against the set being ridden.
struct Trial {
    int crashes[RIDER_SLOTS];
    bool careful[RIDER_SLOTS];
    std::vector<int> trouble;   // per set
};

static void on_tic(void* user) {
    Trial* t = (Trial*)user;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        Bike* bike = race.slots[k].bike;
        if (!bike || race.slots[k].kind != RIDER_ROBOT || rider_finished(k)) continue;
        int set = fold_set(counted_before(race_progress[k].passed));
        if (set < 0 || set >= (int)t->trouble.size()) continue;
        const RobotPath* path = robot_path(k);
        bool careful = path && path->careful > 0;
        if (bike_crash_count(bike) != t->crashes[k] || (careful && !t->careful[k])) t->trouble[set]++;
        t->crashes[k] = bike_crash_count(bike);
        t->careful[k] = careful;
    }
}

// Robots still out when the trial ends are in trouble where they are.
static void count_unfinished(Trial* t) {
    for (int k = 0; k < RIDER_SLOTS; k++) {
        if (!race.slots[k].bike || race.slots[k].kind != RIDER_ROBOT || rider_finished(k)) continue;
        int set = fold_set(counted_before(race_progress[k].passed));
        if (set >= 0 && set < (int)t->trouble.size()) t->trouble[set] += 4;
    }
}

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* centrelines = nullptr;
    const char* only = nullptr;
    int laps = 1, robots = 8, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!strcmp(argv[i], "--data"))
            setenv("QZ_HOME", argv[i + 1], 1);
        else if (!strcmp(argv[i], "--centrelines"))
            centrelines = argv[i + 1];
        else if (!strcmp(argv[i], "--laps"))
            laps = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--robots"))
            robots = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--rounds"))
            rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--track"))
            only = argv[i + 1];
    }
    if (!out) {
        fprintf(stderr,
                "usage: korvax-lines --out ARCHIVE [--data DIR] [--centrelines DIR] [--laps N] [--robots N] "
                "[--rounds N] [--track NAME]\n");
        return 2;
    }
    // A private home folder: nothing a player learned may leak in.
    std::string home = std::string(out) + ".home";
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (!headless_init()) return 1;
    robot_learning = true;
    clock_t start = clock();

    std::vector<std::string> names, sources;
    std::vector<std::string> tracks;
    for (int i = 0; i < track_list.folders.count; i++)
        if (!only || !strcmp(only, track_list.folders.items[i])) tracks.push_back(track_list.folders.items[i]);
    for (const std::string& track : tracks) {
        for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
            HeadlessRace plan = {track.c_str(), robots, laps, 0, skill, (uint32_t)(1000 + skill), false};
            if (!headless_start(&plan)) return 1;
            if (robot_lines.count <= 0 || track_gates.normal_lap_count <= 0) break;
            std::vector<Point2> line = load_centreline(centrelines, track.c_str());
            if (line.size() < 8) line = checkpoint_curve();
            // Trial races on the seeded lines: each set where robots got
            // into trouble is slowed down, the set before it a little too,
            // and the lines are seeded again at the new pace.
            std::vector<int> segment = segment_of_sets();
            int segments = 0;
            for (int g : segment) segments = g + 1 > segments ? g + 1 : segments;
            std::vector<float> pace(segments, 1.0f), scale(robot_lines.count, 1.0f);
            int trouble = 0;
            bool done = true;
            for (int round = 0; round < rounds; round++) {
                if (round > 0 && !headless_start(&plan)) return 1;
                seed_lines(line, skill, scale);
                Trial* t = new Trial();
                t->trouble.assign(robot_lines.count, 0);
                bool over = false;
                for (int i = 0; i < (laps * 300 + 60) * 128 && !over; i++) {
                    over = headless_step();
                    on_tic(t);
                }
                done = standings.final;
                count_unfinished(t);
                trouble = 0;
                std::vector<int> hit(segments, 0);
                for (int s = 0; s < robot_lines.count; s++) {
                    trouble += t->trouble[s];
                    hit[segment[s]] += t->trouble[s];
                }
                std::vector<float> next(pace);
                for (int s = 0; s < robot_lines.count; s++) {
                    if (hit[segment[s]] == 0) continue;
                    int g = segment[s], before = segment[s > 0 ? s - 1 : robot_lines.count - 1];
                    next[g] = fminf(next[g], fmaxf(0.5f, pace[g] * 0.85f));
                    if (before != g) next[before] = fminf(next[before], fmaxf(0.5f, pace[before] * 0.93f));
                }
                pace = next;
                for (int s = 0; s < robot_lines.count; s++) scale[s] = pace[segment[s]];
                delete t;
            }
            seed_lines(line, skill, scale);
            char name[512];
            snprintf(name, sizeof name, "@%s/%s", track.c_str(), lines_file_name(skill));
            if (!write_lines_file(name)) return 1;
            printf("korvax-lines: %s %s: %d trial races, the last %s with %d troubles, %.1f s\n", track.c_str(),
                   lines_file_name(skill), rounds, done ? "complete" : "cut short", trouble,
                   (double)(clock() - start) / CLOCKS_PER_SEC);
            names.push_back(track + "/" + lines_file_name(skill));
            sources.push_back(home + "/Korvax/" + track + "/" + lines_file_name(skill));
        }
    }
    // Nothing is written back at the next reset.
    clear_line_sets();
    headless_shutdown();
    std::vector<const char*> n, s;
    for (size_t i = 0; i < names.size(); i++) {
        n.push_back(names[i].c_str());
        s.push_back(sources[i].c_str());
    }
    if (!write_saf_archive(out, n.data(), s.data(), (int)n.size())) return 1;
    std::filesystem::remove_all(home, ec);
    return 0;
}
