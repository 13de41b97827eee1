// korvax-lines: builds the robot lines of every installed track at every
// skill, for the game data.
//
//   korvax-lines --out ARCHIVE [--data DIR] [--centrelines DIR] [--laps N] [--robots N]
//
// For each track and skill: lines are seeded along the track's centre line
// (DIR/<track>.centreline, "x z" per line, when the track builder left one;
// else a curve through the checkpoints along their directions), with speeds
// the skill allows in each bend.  Then robots race laps on them with the
// real physics and driver: each segment a robot completes cleanly is offered
// as a new line (as ridden: its positions, speeds and leans), and every
// robot run scores the line it followed.  The learned sets are written as
// "<track>/lines_<skill>" into ARCHIVE.  The race seeds are fixed, so the
// same build gives the same bytes.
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
#include "app/headless.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "files/saf.h"
#include "race/race.h"
#include "race/robots.h"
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
};
static const SkillPace paces[ROBOT_SKILLS] = {
    {34, 10, 8, 8},     // novice
    {44, 14, 10, 12},   // amateur
    {56, 18, 12, 16},   // expert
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

// The sequence index of counted gate number c on the first lap or beyond.
static int counted_index(int c) {
    for (int a = 0; a < 100000; a++)
        if (counted_gate(a) && counted_before(a) == c) return a;
    return -1;
}

// A seed line along `fine` (a 2-ft walk of the centre line), shifted
// sideways by `offset` at its start and joining the centre line by
// `join` of its length.
static void seed_one(int s, int skill, const std::vector<Point2>& fine, Point2 offset, float join) {
    std::vector<Point2> path(fine);
    int n = (int)path.size();
    for (int i = 0; i < n; i++) {
        float u = n > 1 ? (float)i / (n - 1) : 1;
        float t = u >= join ? 0 : 1 - u / join;
        float w = t * t * (3 - 2 * t);
        path[i].x += offset.x * w;
        path[i].z += offset.z * w;
    }
    std::vector<float> speed, lean;
    pace_path(path, paces[skill], s == 0 ? 8.0f : paces[skill].top_speed, &speed, &lean);
    // Sampled every quarter second, as a rider's recording would be.
    std::vector<LinePoint> lp;
    float time = 0, next = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0) time += 2 / fmaxf(0.5f * (speed[i] + speed[i - 1]), 3);
        if (time + 1e-4f < next && i + 1 < n) continue;
        lp.push_back({path[i].x, height_at(path[i].x, path[i].z), path[i].z, speed[i], lean[i]});
        next += 0.25f;
    }
    int t = (int)(time * 128);
    offer_line(s, lp.data(), (int)lp.size(), t, t);
}

static void seed_lines(const std::vector<Point2>& line, int skill) {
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
        if (s == 0 && starts > 0) {
            // From every start position, joining the centre line before the
            // first gate.
            int step = starts > LINE_SLOTS ? (starts + LINE_SLOTS - 1) / LINE_SLOTS : 1;
            for (int i = 0; i < starts; i += step) {
                Point2 off = {track_gates.starts[i].x - line[ia].x, track_gates.starts[i].z - line[ia].z};
                seed_one(s, skill, fine, off, 0.8f);
            }
        } else {
            seed_one(s, skill, fine, {0, 0}, 1);
        }
        from_x = g->x;
        from_z = g->z;
    }
}

// Per robot: the segment being ridden, sampled every 32 tics.
struct Ride {
    std::vector<LinePoint> points;
    int passed;
    int crashes;
};

struct Builder {
    Ride rides[RIDER_SLOTS];
    int offered, kept;
};

static void on_tic(void* user) {
    Builder* b = (Builder*)user;
    int T = session.tic;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        Bike* bike = session.slots[k].bike;
        if (!bike || session.slots[k].kind != RIDER_ROBOT) continue;
        Ride* r = &b->rides[k];
        int p = race_progress[k].passed;
        if (p != r->passed) {
            int a = p - 1;
            bool clean = bike_crash_count(bike) == r->crashes && counted_gate(a) && r->points.size() >= 3 && a > 0 &&
                         race_progress[k].gate_tics.items[a] >= 0;
            if (clean) {
                int prev = -1;
                for (int i = a - 1; i >= 0 && prev < 0; i--)
                    if (counted_gate(i)) prev = race_progress[k].gate_tics.items[i];
                if (prev >= 0) {
                    int tb = race_progress[k].gate_tics.items[a] - prev;
                    int before = race_progress[k].gate_tics.items[a - 1];
                    int ta = before >= prev ? before - prev : tb;
                    b->offered++;
                    if (offer_line(counted_before(a), r->points.data(), (int)r->points.size(), ta, tb) >= 0) b->kept++;
                }
            }
            if (counted_gate(a)) {
                r->points.clear();
                r->crashes = bike_crash_count(bike);
            }
            r->passed = p;
        }
        if (T % 32 != 0 || T < session.drop_tic) continue;
        double pos[3];
        bike_position(bike, pos);
        float v = bike_speed(bike);
        ContactView front, rear;
        bike_contact(bike, 0, &front);
        bike_contact(bike, 1, &rear);
        bool down = front.depth > 0 || rear.depth > 0;
        r->points.push_back({(float)pos[0], (float)pos[1], (float)pos[2], down ? v : -v, -bike_frame_roll(bike)});
    }
}

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* centrelines = nullptr;
    int laps = 1, robots = 8;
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
    }
    if (!out) {
        fprintf(stderr, "usage: korvax-lines --out ARCHIVE [--data DIR] [--centrelines DIR] [--laps N] [--robots N]\n");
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
    for (int i = 0; i < track_list.folders.count; i++) tracks.push_back(track_list.folders.items[i]);
    for (const std::string& track : tracks) {
        for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
            HeadlessRace race = {track.c_str(), robots, laps, 0, skill, (uint32_t)(1000 + skill), false};
            if (!headless_start(&race)) return 1;
            if (robot_lines.count <= 0 || track_gates.normal_lap_count <= 0) break;
            std::vector<Point2> line = load_centreline(centrelines, track.c_str());
            if (line.size() < 8) line = checkpoint_curve();
            seed_lines(line, skill);
            Builder* b = new Builder();
            for (int k = 0; k < RIDER_SLOTS; k++) b->rides[k].passed = 0;
            bool done = headless_run((laps * 300 + 60) * 128, on_tic, b);
            char name[512];
            snprintf(name, sizeof name, "@%s/%s", track.c_str(), lines_file_name(skill));
            if (!write_lines_file(name)) return 1;
            printf("korvax-lines: %s %s: %s, %d of %d runs kept as lines, %.1f s\n", track.c_str(),
                   lines_file_name(skill), done ? "race complete" : "race cut short", b->kept, b->offered,
                   (double)(clock() - start) / CLOCKS_PER_SEC);
            delete b;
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
