// The robot driver: personalities, picking lines, the path spliced from
// them, and the auto pilot that rides it.
#include "race/driver.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/tics.h"
#include "core/vecmath.h"
#include "core/random.h"
#include "bike/bike.h"
#include "bike/engine.h"
#include "bike/rider.h"
#include "platform/log.h"
#include "race/line_analysis.h"
#include "race/race.h"
#include "race/standings.h"
#include "track/session.h"
#include "track/terrain.h"
#include "track/tiles.h"

bool robot_test;

static const double dt = seconds_per_tic;

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// A per-tic trace of one robot's driving on standard error, for tuning:
// KORVAX_ROBOT_TRACE=<slot>.  Off unless the variable is set.
struct DriveTrace {
    char mode;   // 'N' normal, 'C' careful, 'P' pushed, 'S' start
    double s, v, target_lean, want_rate, hjump;
    bool bit;
};
static DriveTrace drive_trace;
static int trace_slot() {
    static int slot = -2;
    if (slot == -2) {
        const char* e = getenv("KORVAX_ROBOT_TRACE");
        slot = e && *e ? atoi(e) : -1;
    }
    return slot;
}

#define VERBOSE(...)                                       \
    do {                                                \
        if (robot_verbose) kapl_log(__VA_ARGS__);          \
    } while (0)

// --- personalities ------------------------------------------------------------------

struct Personality {
    const char* name;
    DriveMode mode, lead_mode;
    float lead_threshold;          // s
    float reaction_lo, reaction_hi;  // s
};
static const Personality personalities[] = {
    {"heron", DRIVE_PROVEN, DRIVE_PROVEN, 1, 0.2f, 0.4f},
    {"kestrel", DRIVE_EAGER, DRIVE_WARY, 10, 0.2f, 0.4f},
    {"osprey", DRIVE_WARY, DRIVE_PROVEN, 10, 0.0f, 0.1f},
    {"tester", DRIVE_EXPLORE, DRIVE_EXPLORE, 1, 0.2f, 0.4f},
};
enum { PERSONALITIES = sizeof personalities / sizeof personalities[0] };

// The driver's own state, kept with the bike.
struct Followed {
    int set;      // counted-gate number (not folded)
    int slot;     // line slot in its set
    int id;
    int start, end;   // the line's points in the path: [start, end)
};

struct RobotDriver {
    RobotPath path;
    int personality;
    float reaction;
    Followed followed[16];
    int followed_count;
    int segment_start;      // tic the current segment began
    float throttle_limit;
    int lean_bite_tic;
    float last_lean;
    bool have_lean;
    bool started;
    bool slowed;
};

static int slot_personality[RIDER_SLOTS];
// Each slot's driver, kept while the same bike stays in the slot.
static RobotDriver* drivers[RIDER_SLOTS];
static const Bike* driver_owner[RIDER_SLOTS];

void clear_robot_drivers() {
    for (int k = 0; k < RIDER_SLOTS; k++) {
        qz_free(drivers[k]);
        drivers[k] = nullptr;
        driver_owner[k] = nullptr;
    }
}

static RobotDriver* driver_of(int slot, bool create) {
    if (slot < 0 || slot >= RIDER_SLOTS) return nullptr;
    Bike* bike = race.slots[slot].bike;
    if (!bike) return nullptr;
    if (driver_owner[slot] != bike) {
        qz_free(drivers[slot]);
        drivers[slot] = nullptr;
        driver_owner[slot] = bike;
    }
    if (!drivers[slot] && create) {
        RobotDriver* d = (RobotDriver*)qz_calloc(1, sizeof(RobotDriver));
        d->personality = slot_personality[slot];
        const Personality* p = &personalities[d->personality];
        d->reaction = (float)(p->reaction_lo + (p->reaction_hi - p->reaction_lo) * qz_random_unit());
        d->path.last_advance = race.tic;
        d->segment_start = race.drop_tic;
        d->throttle_limit = 1;
        d->lean_bite_tic = -1000000;
        drivers[slot] = d;
        set_bike_auto_shift(bike, true);
    }
    return drivers[slot];
}

void set_personality(int slot, const char* name) {
    if (slot < 0 || slot >= RIDER_SLOTS) return;
    int found = -1;
    for (int i = 0; i < PERSONALITIES; i++)
        if (name && !strcmp(personalities[i].name, name)) found = i;
    if (found < 0) {
        kapl_log("auto pilot personality '%s' not found\n", name ? name : "");
        found = 0;
    }
    slot_personality[slot] = found;
    Bike* bike = race.slots[slot].bike;
    if (bike && driver_owner[slot] == bike && drivers[slot]) drivers[slot]->personality = found;
}

const char* robot_personality(int slot) {
    return slot >= 0 && slot < RIDER_SLOTS ? personalities[slot_personality[slot]].name : "";
}

// The driver the slot's bike has now, without touching a stale one.
static const RobotDriver* current_driver(int slot) {
    if (slot < 0 || slot >= RIDER_SLOTS) return nullptr;
    const Bike* bike = race.slots[slot].bike;
    return bike && driver_owner[slot] == bike ? drivers[slot] : nullptr;
}

const RobotPath* robot_path(int slot) {
    const RobotDriver* d = current_driver(slot);
    return d ? &d->path : nullptr;
}

bool followed_line(int slot, int set, int* line_slot, int* id) {
    RobotDriver* d = driver_of(slot, false);
    if (!d) return false;
    for (int i = 0; i < d->followed_count; i++) {
        const Followed* f = &d->followed[i];
        if (f->set != set) continue;
        *line_slot = f->slot;
        *id = f->id;
        return true;
    }
    return false;
}

// This robot's lead over the second rider at the last gate both passed, in
// seconds; 0 when it does not lead.
static double lead_seconds(int slot) {
    if (standings.running_count < 2 || standings.running[0].slot != slot) return 0;
    const OrderEntry* b = &standings.running[1];
    int g = b->gates - 1;
    if (g < 0) return 0;
    const RiderProgress* ra = &race_progress[slot];
    const RiderProgress* rb = &race_progress[b->slot];
    if (g >= ra->gate_tics.count || g >= rb->gate_tics.count) return 0;
    int ta = ra->gate_tics.items[g], tb = rb->gate_tics.items[g];
    if (ta < 0 || tb < 0) return 0;
    return (double)(tb - ta) / tics_per_second;
}

DriveMode personality_mode(int slot, bool leading_far) {
    const Personality* p = &personalities[slot_personality[slot < 0 || slot >= RIDER_SLOTS ? 0 : slot]];
    return leading_far ? p->lead_mode : p->mode;
}

// --- picking --------------------------------------------------------------------------

static void bike_ground(const Bike* bike, float out[3]) {
    double p[3];
    bike_position(bike, p);
    out[0] = (float)p[0];
    out[1] = (float)p[1];
    out[2] = (float)p[2];
}

int pick_line(int slot, int s) {
    if (robot_lines.count <= 0 || rider_finished(slot)) return -1;
    RobotDriver* d = driver_of(slot, true);
    if (!d) return -1;
    int fs = fold_set(s);
    if (fs < 0 || fs >= robot_lines.count) return -1;
    LineSet* set = &robot_lines.sets[fs];
    const Personality* per = &personalities[d->personality];
    bool far = lead_seconds(slot) > per->lead_threshold;
    DriveMode mode = far ? per->lead_mode : per->mode;
    int T = race.tic;

    // Chain scores: the best chain over the next 8 sets starting with each
    // line, relative to the best of them.
    double chain[LINE_SLOTS];
    double best = -1;
    for (int k = 0; k < LINE_SLOTS; k++) {
        chain[k] = set->lines[k].points ? chain_time(s, k, 8, mode) : -1;
        if (chain[k] > 0 && (best < 0 || chain[k] < best)) best = chain[k];
    }
    const RobotPath* path = &d->path;
    float at[3];
    bike_ground(race.slots[slot].bike, at);
    int chosen = -1;
    double chosen_total = -1;
    for (int k = 0; k < LINE_SLOTS; k++) {
        RobotLine* l = &set->lines[k];
        if (!l->points) continue;
        double score = chain[k] > 0 && best > 0 ? best / chain[k] : 0;
        if (mode != DRIVE_EXPLORE) {
            // Early in the race every line looks alike; the chain ranking
            // takes over between 40 s and 60 s of racing.
            double race_time = (T - race.drop_tic) * dt;
            double w = clampd((race_time - 40) / 20, 0, 1);
            score = (1 - w) * 1 + w * score;
        }
        if (s == 0) score = 0.2 * score + 0.8;
        double match;
        if (path->count < 3) {
            double g = hypot(l->points[0].x - at[0], l->points[0].z - at[2]);
            double m = clampd((100 - g) / 96, 0, 1);
            match = 10 * m * m * m;
        } else if (l->count < 2) {
            match = 0;
        } else {
            const LinePoint* e = &path->points[path->count - 1];
            const LinePoint* e0 = &path->points[path->count - 2];
            double step = hypot(e->x - e0->x, e->z - e0->z);
            double d1 = hypot(l->points[0].x - e->x, l->points[0].z - e->z);
            double d2 = hypot(l->points[1].x - e->x, l->points[1].z - e->z);
            double B = clampd((3 - fabs(d2 - d1 - step)) * 0.5, 0, 1) *
                       clampd((5 - fabs(step - d1)) * 0.2857143, 0, 1);
            double C = clampd((15 + fabs(l->points[0].speed) - fabs(e->speed)) * 0.2, 0, 1);
            match = B * B * B * C;
        }
        double recency = clampd((T - l->last_picked) * dt / 3, 0, 1);
        double total = recency * score + match;
        VERBOSE("auto pilot: picking %d score = %f match = %f last_picked = %f\n", k, score, match,
                (T - l->last_picked) * dt);
        if (total > chosen_total) {
            chosen_total = total;
            chosen = k;
        }
    }
    if (chosen < 0) return -1;
    if (chosen_total <= 0) {
        chosen = -1;
        for (int k = 0; k < LINE_SLOTS && chosen < 0; k++)
            if (set->lines[k].points) chosen = k;
    }
    const LinePoint* end = &set->lines[chosen].points[set->lines[chosen].count - 1];
    for (RobotLine& l : set->lines) {
        if (!l.points) continue;
        const LinePoint* e = &l.points[l.count - 1];
        if (hypotf(e->x - end->x, e->z - end->z) <= 3) l.last_picked = T;
    }
    set->lines[chosen].last_picked = T;
    return chosen;
}

// --- the path ----------------------------------------------------------------------

static void drop_path_front(RobotDriver* d, int n) {
    RobotPath* p = &d->path;
    if (n <= 0) return;
    if (n > p->count) n = p->count;
    memmove(p->points, p->points + n, sizeof(LinePoint) * (size_t)(p->count - n));
    p->count -= n;
    p->target -= n;
    if (p->target < 0) p->target = 0;
    int k = 0;
    for (int i = 0; i < d->followed_count; i++) {
        Followed f = d->followed[i];
        f.start -= n;
        f.end -= n;
        if (f.end <= 0 && i + 1 < d->followed_count) continue;   // long behind: forget
        d->followed[k++] = f;
    }
    d->followed_count = k;
}

static void hermite(const float p0[3], const float t0[3], const float p1[3], const float t1[3], float u,
                    float out[3]) {
    float u2 = u * u, u3 = u2 * u;
    float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    for (int i = 0; i < 3; i++) out[i] = h00 * p0[i] + h10 * t0[i] + h01 * p1[i] + h11 * t1[i];
}

// Splices line `k` of set s onto the path with a cubic bridge.
static void append_line(int slot, RobotDriver* d, int s, int k) {
    RobotPath* p = &d->path;
    const RobotLine* l = &robot_lines.sets[fold_set(s)].lines[k];
    Bike* bike = race.slots[slot].bike;
    bool empty = p->count == 0;
    float start[3], tangent[3], speed0;
    if (empty) {
        // The path starts with five copies of the line's first point, and
        // the bridge leaves from the bike along its velocity.
        for (int i = 0; i < 5; i++) p->points[i] = l->points[0];
        p->count = 5;
        bike_ground(bike, start);
        double v[3];
        bike_velocity(bike, v);
        for (int i = 0; i < 3; i++) tangent[i] = (float)v[i] * 7.5f;
        speed0 = 0;
    } else {
        int keep = p->count - 5 > 1 ? p->count - 5 : 1;
        if (keep > p->count) keep = p->count;
        const LinePoint* a = &p->points[keep - 1];
        const LinePoint* b = keep >= 2 ? &p->points[keep - 2] : a;
        start[0] = a->x;
        start[1] = a->y;
        start[2] = a->z;
        tangent[0] = a->x - b->x;
        tangent[1] = a->y - b->y;
        tangent[2] = a->z - b->z;
        speed0 = fabsf(a->speed);
        p->count = keep + 5;
        if (p->target >= p->count) p->target = p->count - 1;
    }
    int bridge_at = p->count - 5;
    float end[3] = {l->points[0].x, l->points[0].y, l->points[0].z}, end_t[3] = {0, 0, 0};
    if (l->count >= 2) {
        end_t[0] = l->points[1].x - l->points[0].x;
        end_t[1] = l->points[1].y - l->points[0].y;
        end_t[2] = l->points[1].z - l->points[0].z;
    }
    // Tangents scaled to the bridge's length so the curve stays calm.
    float chord = sqrtf((end[0] - start[0]) * (end[0] - start[0]) + (end[2] - start[2]) * (end[2] - start[2]));
    float tl = sqrtf(tangent[0] * tangent[0] + tangent[2] * tangent[2]);
    float el = sqrtf(end_t[0] * end_t[0] + end_t[2] * end_t[2]);
    for (int i = 0; i < 3; i++) {
        tangent[i] = tl > 1e-3f ? tangent[i] / tl * chord : 0;
        end_t[i] = el > 1e-3f ? end_t[i] / el * chord : 0;
    }
    float line_speed = fabsf(l->points[0].speed);
    for (int i = 0; i < 5; i++) {
        float u = (i + 1) / 6.0f, q[3];
        hermite(start, tangent, end, end_t, u, q);
        LinePoint* pt = &p->points[bridge_at + i];
        pt->x = q[0];
        pt->y = q[1];
        pt->z = q[2];
        float v = speed0 + (line_speed - speed0) * u;
        pt->speed = v < line_speed ? v : line_speed;
        pt->lean = 0;
    }
    int room = ROBOT_PATH_POINTS - p->count;
    int n = l->count < room ? l->count : room;
    memcpy(p->points + p->count, l->points, sizeof(LinePoint) * (size_t)n);
    if (d->followed_count == 16) {
        memmove(d->followed, d->followed + 1, sizeof(Followed) * 15);
        d->followed_count = 15;
    }
    d->followed[d->followed_count++] = {s, k, l->id, p->count, p->count + n};
    p->count += n;
    if (empty) {
        // The first line of the race: aim at the first point well clear of
        // the start, and give the start time before recovery counts.
        p->target = 0;
        for (int i = 0; i < p->count; i++)
            if (hypotf(p->points[i].x - start[0], p->points[i].z - start[2]) > 10) {
                p->target = i;
                break;
            }
        p->last_advance = race.drop_tic + 30 * tics_per_second;
    }
}

// Appends the next set's line when the path runs short.
static void extend_path(int slot, RobotDriver* d) {
    RobotPath* p = &d->path;
    for (int guard = 0; guard < 4 && p->count - p->target < 10; guard++) {
        int s = p->next_set;
        if (fold_set(s) < 0) return;
        int k = pick_line(slot, s);
        if (k < 0) return;
        if (p->count + robot_lines.sets[fold_set(s)].lines[k].count + 10 > ROBOT_PATH_POINTS) {
            drop_path_front(d, p->target > 5 ? p->target - 5 : 0);
            if (p->count + robot_lines.sets[fold_set(s)].lines[k].count + 10 > ROBOT_PATH_POINTS) return;
        }
        append_line(slot, d, s, k);
        p->next_set = s + 1;
    }
}

// --- reading the bike, and the controls ------------------------------------------

// The bike's heading frame on the ground: forward and right unit vectors.
struct Heading {
    double fx, fz;   // forward
    double rx, rz;   // right
};

static Heading heading_frame(const Bike* bike) {
    double R[12];
    bike_rotation(bike, R);
    // Body -z is forward.
    double fx = -R[2], fz = -R[10];
    double l = hypot(fx, fz);
    if (l < 1e-9) {
        fx = 0;
        fz = -1;
        l = 1;
    }
    Heading h = {fx / l, fz / l, -fz / l, fx / l};
    return h;
}

double lean_right(const Bike* bike) { return -bike_frame_roll(bike); }

bool wheel_down(const Bike* bike, int w) {
    ContactView c;
    bike_contact(bike, w, &c);
    return c.depth > 0;
}

// How fast the tyre's contact slides over the ground (0 off the ground).
static double wheel_slip_speed(const Bike* bike, int w) {
    if (!wheel_down(bike, w)) return 0;
    ContactView c;
    bike_contact(bike, w, &c);
    const double* v = c.velocity;
    return sqrt(v[0] * v[0] + v[2] * v[2]);
}

static double front_slip_speed(const Bike* bike) { return wheel_slip_speed(bike, 0); }

// The bike's velocity along its heading, ft/s.
static double forward_speed(const Bike* bike, const Heading& h) {
    double v[3];
    bike_velocity(bike, v);
    return v[0] * h.fx + v[2] * h.fz;
}

static void speed_controller(Bike* bike, double u, double v) {
    bool down = rider_down(bike);
    if (wheel_down(bike, 1)) {
        double throttle, brake = 0;
        if (u < v - 1)
            throttle = 1;
        else if (u < v)
            throttle = v - u;
        else {
            throttle = 0;
            brake = clampd(u - v, 0, 1);
        }
        set_throttle(bike, down ? 0 : (float)throttle);
        set_front_brake(bike, (float)brake);
        // Robots ride with anti-lock brakes: a rear wheel that slides lets
        // go of its brake (the front's is the bike's own).
        set_rear_brake(bike, wheel_slip_speed(bike, 1) > 2 ? 0.0f : (float)brake);
        double clutch = 1;
        if (bike_gear(bike) == 0) {
            double rpm = bike_engine_omega(bike) * ENGINE_RPM_PER_RAD_S;
            clutch = clampd((rpm - (bike_info(bike)->shift_down_rpm - 1000)) / 1000, 0, 1);
        }
        set_clutch(bike, (float)clutch);
        return;
    }
    set_clutch(bike, 1);
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    BodyPose front, rear, frame;
    bike_body_pose(bike, BODY_FRONT_WHEEL, &front);
    bike_body_pose(bike, BODY_REAR_WHEEL, &rear);
    bike_body_pose(bike, BODY_FRAME, &frame);
    const double* fw = front.position;
    const double* rw = rear.position;
    const double* w = frame.angular_velocity;
    double R[12];
    bike_rotation(bike, R);
    // Pitch rate about the bike's lateral axis: positive raises the nose.
    double pitch = w[0] * R[0] + w[1] * R[4] + w[2] * R[8];
    if ((fw[1] < rw[1] && pitch < 0) || pitch < -pi / 4) {
        set_throttle(bike, down ? 0 : 1);
        set_clutch(bike, 0.125f);
    } else {
        set_throttle(bike, 0);
        set_clutch(bike, 0.125f);
        if (fw[1] > rw[1] + 1 && pitch >= -pi / 8) {
            set_clutch(bike, 0);
            set_rear_brake(bike, 1);
        }
    }
}

static void no_path(Bike* bike) {
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    set_steer(bike, 0);
    set_sit(bike, rider_down(bike) ? 0 : 1);
}

// Steering that brings the roll rate to `target_rate` (lean right
// positive): on this bike a positive steer input rolls it to the right.
static double roll_steer(double target_rate, double rate) {
    double e = target_rate - rate;
    e = e > 0.125 ? e - 0.125 : e < -0.125 ? e + 0.125 : 0;
    return clampd(4 * e, -1, 1);
}

// Point i in the bike's frame: lateral (right) and forward distances.
static void to_bike(const Bike* bike, const Heading& h, const LinePoint* q, double* x, double* z) {
    double p[3];
    bike_position(bike, p);
    double dx = q->x - p[0], dz = q->z - p[2];
    *x = dx * h.rx + dz * h.rz;
    *z = dx * h.fx + dz * h.fz;
}

static double tile_max_lean(float x, float z) {
    const Tile* t = surface_at(x, z);
    double grip = t ? t->friction[0].value : 1;
    double a = atan(grip);
    return a < 67.5 * pi / 180 ? a : 67.5 * pi / 180;
}

// The share of the tile's lean a robot uses: the tyre model's peak grip
// leaves no room for the bumps of a real track.
static const double lean_margin = 0.75;

// Ground tilt across the bike at (x, z), right side down positive: the
// lean at which the bike stands square to the ground.
static double ground_tilt(const Heading& h, float x, float z) {
    float left = height_at(x - (float)h.rx, z - (float)h.rz), right = height_at(x + (float)h.rx, z + (float)h.rz);
    return atan(0.5 * (left - right));
}

static void push_towards(Bike* bike, const LinePoint* target) {
    BodyPose front;
    bike_body_pose(bike, BODY_FRONT_WHEEL, &front);
    const double* p = front.position;
    const double* v = front.linear_velocity;
    double dx = target->x - p[0], dz = target->z - p[2], l = hypot(dx, dz);
    double tx = l > 0 ? 5 * dx / l : 0, tz = l > 0 ? 5 * dz / l : 0;
    double ux = v[0] - tx, uz = v[2] - tz, u = hypot(ux, uz);
    if (u > 0.25) {
        double f = 2000 * fmin(u, 1.0) / u;
        double push[3] = {-f * ux, 0, -f * uz};
        add_bike_body_force(bike, BODY_FRONT_WHEEL, push);
    }
    double lift[3] = {0, 16 * bike_total_mass(bike), 0};
    add_bike_body_force(bike, BODY_FRAME, lift);
}

static double steering_rate(const Bike* bike) {
    double angle, rate;
    bike_steering(bike, &angle, &rate);
    return rate;
}

// The nearest other bike within `reach` ft ahead and `half_width` ft to
// either side, in this bike's frame (x right, z forward): its slot, or -1
// when there is none.
static int bike_ahead(int slot, const Bike* bike, const Heading& h, double reach, double half_width, double* x,
                      double* z) {
    double pos[3];
    bike_position(bike, pos);
    int found = -1;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        const Bike* o = race.slots[k].bike;
        if (k == slot || !o) continue;
        double op[3];
        bike_position(o, op);
        double dx = op[0] - pos[0], dz = op[2] - pos[2];
        double ahead = dx * h.fx + dz * h.fz, side = dx * h.rx + dz * h.rz;
        if (ahead <= 0 || ahead > reach || fabs(side) > half_width || (found >= 0 && ahead >= *z)) continue;
        *x = side;
        *z = ahead;
        found = k;
    }
    return found;
}

// --- careful riding ------------------------------------------------------------

// Slow and steady towards the target.  Below 10 ft/s the bars steer the
// bike like a car (on this bike a positive input turns it left at walking
// pace); above, the lean follows the target's side within a small limit.
static void careful_riding(int slot, Bike* bike, RobotDriver* d, const Heading& h, double speed, double lean,
                           double rate) {
    RobotPath* p = &d->path;
    if (speed < 5 && fabs(lean) > 0.35) {
        // Nearly down and nearly still: no drive, which would only spin the
        // bike round on its side; the rider sits, a foot down, and turns the
        // bars into the fall so the bike can be stood up and realigned.
        set_sit(bike, rider_down(bike) ? 0 : 1);
        set_throttle(bike, 0);
        set_clutch(bike, 0);
        set_front_brake(bike, 0);
        set_rear_brake(bike, 0);
        set_steer(bike, lean > 0 ? 1.0f : -1.0f);
        drive_trace = {'L', 0, 0, 0, 0, 0, false};
        return;
    }
    set_sit(bike, speed < 10 ? 1 : 0);
    double R = speed < 10 ? 1.0 / 6 : speed < 20 ? 1.0 / 6 + (0.5 - 1.0 / 6) * (speed - 10) / 10 : 0.5;
    // The aim is the target point itself: off the path after a fall, any
    // nearer path point would keep the bike circling round it.
    int aim = p->target;
    double x = 0, z = 0;
    to_bike(bike, h, &p->points[aim], &x, &z);
    double target;
    if (fabs(x) > z)
        target = x > 0 ? R : -R;
    else
        target = clampd(x * 0.5 / z, -R, R);
    bool jump = false;
    for (int i = p->target; i + 1 < p->count && i < p->target + 8; i++)
        if (p->points[i].speed < 0 && p->points[i + 1].speed < 0) jump = true;
    if (fabs(x) > 0.25 * fabs(z) || jump) p->careful = 3;
    // A bike close ahead (often the one this robot just tangled with) is
    // passed on the side away from it, slowly: two careful robots on one
    // line would otherwise push against each other for the rest of the race.
    double v = 15, bx, bz;
    if (bike_ahead(slot, bike, h, 12, 4, &bx, &bz) >= 0) {
        target = bx > 0 ? -R : R;
        v = 5;
        if (bz < 6 && speed < 1.5) {
            // Pressed against it (a fallen bike, say): the rider backs up,
            // turning the nose away from it.
            set_dab(bike, 1);
            set_throttle(bike, 0);
            set_steer(bike, bx > 0 ? -1.0f : 1.0f);
            drive_trace = {'B', (double)aim, 0, target, 0, 0, false};
            return;
        }
    }
    double steer = clampd(-2 * (rate - clampd(4 * (target - lean), -4, 4)), -1, 1);
    set_steer(bike, (float)steer);
    speed_controller(bike, speed, v);
    drive_trace = {'C', (double)aim, v, target, 0, 0, false};
}

// --- normal riding -------------------------------------------------------------

// Path position: a + h_b / (h_a + h_b), where a is the first point not
// behind the bike (searching back from the point before the target) and
// h_b, h_a the distances of points a - 1 and a behind and ahead.
static double path_position(const Bike* bike, const RobotPath* p, const Heading& h) {
    int a = p->target > 0 ? p->target - 1 : 0;
    double xa, za;
    to_bike(bike, h, &p->points[a], &xa, &za);
    while (za < 0 && a + 1 < p->count) {
        a++;
        to_bike(bike, h, &p->points[a], &xa, &za);
    }
    while (a > 0) {
        double xb, zb;
        to_bike(bike, h, &p->points[a - 1], &xb, &zb);
        if (zb < 0) break;
        a--;
        za = zb;
    }
    double s = a;
    if (a > 0) {
        double xb, zb;
        to_bike(bike, h, &p->points[a - 1], &xb, &zb);
        double hb = -zb, ha = za;
        if (ha + hb > 1e-6) s = a - 1 + hb / (ha + hb);
    }
    return s;
}

// Rider and suspension add to gravity in a turn.
static const double load_factor = 1.2;

// What normal riding works out for one tic, piece by piece.
struct Riding {
    double s;             // path position (see path_position)
    int l;                // the path point at or before s
    double v;             // speed wanted, ft/s
    double hjump;         // about how many s to the next jump (1000000: none near)
    double takeoff;       // the line's speed just before that jump, ft/s
    int jump_at;          // the jump's first airborne point, -1 for none
    double gain_factor;   // how hard the roll follows the lean wanted (0..1)
    double r;             // turn radius through the aim point, ft (right positive)
    double target;        // lean wanted, rad (right positive)
    bool bit;             // the ground's tilt or grip held the lean back
    double throttle;      // share of the speed controller's throttle let through
    double rate_limit;    // roll rate allowed, rad/s
};

// Where on its path the bike is, and the path's speed there.
static void place_on_path(const Bike* bike, const RobotPath* p, const Heading& h, Riding* w) {
    w->s = path_position(bike, p, h);
    int l = (int)floor(w->s);
    if (l >= p->count - 1) l = p->count - 2;
    if (l < 0) l = 0;
    double frac = clampd(w->s - l, 0, 1);
    w->l = l;
    w->v = fabs(p->points[l].speed) * (1 - frac) + fabs(p->points[l + 1].speed) * frac;
}

// The first jump within 20 points ahead (two airborne points in a row):
// how many seconds away it is and the speed the line takes off with.
static void find_jump(const Bike* bike, const RobotPath* p, double speed, Riding* w) {
    int l = w->l;
    w->hjump = 1000000;
    w->takeoff = 0;
    w->jump_at = -1;
    for (int j = l; j < l + 20 && j + 1 < p->count; j++)
        if (p->points[j].speed < 0 && p->points[j + 1].speed < 0) {
            w->jump_at = j;
            w->takeoff = fabs(p->points[j > l ? j - 1 : j].speed);
            double at[3];
            bike_position(bike, at);
            double dl = hypot(p->points[l].x - at[0], p->points[l].z - at[2]);
            w->hjump = dl / fmax(speed, 1) + 0.25 * (j - l);
            break;
        }
}

// Keeps a gap to the nearest rider ahead: 12 ft off the gate, 20 ft from
// 5 s to 20 s of racing, then closing slowly.  Inside the gap the robot
// rides up to a quarter slower than that rider; beyond it, it eases towards
// that rider's speed once braking to it at 5 ft/s/s would end inside the
// gap.
static void follow_rider_ahead(int slot, const Bike* bike, const Heading& h, double speed, int tic, Riding* w) {
    double t_race = fmin((tic - race.drop_tic) * dt, 100);
    double f = clampd((t_race - 3) / 2, 0, 1) * clampd((120 - t_race) / 100, 0, 1);
    double gapS = 8 * f + 12;
    double side, nearest, g = 0;
    int leader = bike_ahead(slot, bike, h, speed + 8, 4, &side, &nearest);
    if (leader >= 0) {
        double ov[3];
        bike_velocity(race.slots[leader].bike, ov);
        g = fmax(0.0, ov[0] * h.fx + ov[2] * h.fz);
        if (nearest < gapS) {
            w->v = fmin(w->v, g * (1 - f / 4));
        } else if (w->v > g) {
            double brake = (speed * speed - g * g) / (2 * 5);
            if (nearest - brake < gapS) w->v += (g - w->v) * clampd((gapS + brake - nearest) / 3, 0, 1);
        }
    }
}

// The path position to aim at: farther ahead on a straight and before the
// first gate, at the flight itself with a jump due within 2 s.  The steering
// gain and the roll rate allowed fall as the straight ahead grows.
static double aim_ahead(int slot, const Bike* bike, const RobotPath* p, const Heading& h, double lean, Riding* w) {
    double s = w->s;
    int l = w->l;
    bool before_first = race_progress[slot].passed == 0;
    int straight = 0;
    for (int i = l + 1; i < p->count && i < l + 6; i++) {
        double x, z;
        to_bike(bike, h, &p->points[i], &x, &z);
        if (z > 0 && fabs(x) < z / 8) straight++;
    }
    double aim_s = before_first ? s + 4 : (straight > 4 && fabs(lean) < pi / 8 ? s + 3 : s + 2);
    // With a jump due within 2 s the rider looks at the flight itself: the
    // approach straightens, and the bike leaves the lip upright.
    if (w->hjump < 2 && w->jump_at + 1 > aim_s) aim_s = w->jump_at + 1;
    int k_ahead = 0;
    for (int i = l + 1; i < p->count; i++) {
        double x, z;
        to_bike(bike, h, &p->points[i], &x, &z);
        if (z <= 0 || fabs(x) > z / 8) break;
        k_ahead++;
    }
    w->gain_factor = before_first ? 1 : clampd((20 - k_ahead) / 17.0, 0, 1);
    w->rate_limit = pi / load_factor * w->gain_factor;
    return aim_s;
}

// The radius of the arc from the bike through the aim point (right
// positive); the lean wanted is the one that balances that turn.
static void turn_towards(const Bike* bike, const RobotPath* p, const Heading& h, double speed, double aim_s,
                         Riding* w) {
    // The aim stays at least half a second (and 15 ft) ahead: closer aims
    // make the turn radius jump with every foot the bike is off its line.
    double reach = fmax(15.0, 0.5 * speed);
    LinePoint aim;
    double ax = 0, az = 0;
    for (int guard = 0; guard < 64; guard++) {
        int ai = (int)floor(aim_s);
        if (ai >= p->count - 1) ai = p->count - 2;
        double af = clampd(aim_s - ai, 0, 1);
        aim.x = p->points[ai].x * (float)(1 - af) + p->points[ai + 1].x * (float)af;
        aim.z = p->points[ai].z * (float)(1 - af) + p->points[ai + 1].z * (float)af;
        to_bike(bike, h, &aim, &ax, &az);
        if (ax * ax + az * az >= reach * reach || aim_s >= p->count - 1) break;
        aim_s += 0.25;
    }
    double r = az > 0 && fabs(ax) > 1e-6 ? (ax * ax + az * az) / (2 * ax) : (ax >= 0 ? 10 : -10);
    if (az <= 0) r = ax >= 0 ? 10 : -10;
    w->r = r;
    w->target = atan(speed * speed / (r * 32 * load_factor));
}

// Holds the lean within the share of the tile's grip a robot uses, about
// the ground's tilt across the bike at (x, z).  True when it had to.
static bool hold_to_ground(const Heading& h, float x, float z, double* target) {
    double tilt = ground_tilt(h, x, z), m = lean_margin * tile_max_lean(x, z);
    double lim = clampd(*target, tilt - m, tilt + m);
    if (lim == *target) return false;
    *target = lim;
    return true;
}

// Lean limits from the ground's tilt and grip over the next points and
// where the bike will be in a quarter second; a lean held back slows the
// bike to what the turn allows at that lean.
static void limit_lean(const Bike* bike, RobotDriver* d, const Heading& h, int tic, Riding* w) {
    const RobotPath* p = &d->path;
    bool bit = false;
    for (int i = w->l + 4; i >= w->l; i--) {
        if (i >= p->count) continue;
        const LinePoint* pt = &p->points[i];
        if (hold_to_ground(h, pt->x, pt->z, &w->target)) bit = true;
    }
    {
        double pos[3], vel[3];
        bike_position(bike, pos);
        bike_velocity(bike, vel);
        float x = (float)(pos[0] + vel[0] * 0.25), z = (float)(pos[2] + vel[2] * 0.25);
        if (hold_to_ground(h, x, z, &w->target)) bit = true;
    }
    w->bit = bit;
    if (bit) {
        d->lean_bite_tic = tic;
        w->v = fmin(w->v, sqrt(32 * load_factor * fabs(w->r) * tan(fabs(w->target))));
    }
}

// The throttle share: less while the front tyre slides, all of it below
// walking pace, where the bike is also kept upright (both fade in up to
// 10 ft/s).
static void throttle_share(const Bike* bike, double speed, Riding* w) {
    double e = wheel_down(bike, 0) ? clampd((16 - front_slip_speed(bike)) / 16, 0, 1) : 1;
    if (speed < 7.5) {
        e = 1;
        w->target = 0;
    } else if (speed < 10) {
        double k = (speed - 7.5) / 2.5;
        e = 1 + (e - 1) * k;
        w->target *= k;
    }
    w->throttle = e;
}

// Up to a jump due within 3 s: full throttle share, the line's take-off
// speed, the bike brought upright and its roll calmed.
static void approach_jump(const RobotPath* p, double speed, Riding* w) {
    if (w->hjump >= 3) return;
    double o = clampd((3 - w->hjump) / 2, 0, 1);
    w->throttle += (1 - w->throttle) * o;
    // No braking on the way up the face, but no more speed into the
    // jump than the line takes off with, either: a rider still fast
    // from the jump before slows down before the face.
    double want = fmax(fabs(p->points[w->l].speed) + 2, fmin(speed, w->takeoff + 4));
    w->v += (want - w->v) * o;
    double cap = pi / 2 - 1.3744469 * o;
    w->target = clampd(w->target, -cap, cap);
    w->rate_limit += (pi / 8 - w->rate_limit) * clampd((3 - w->hjump) / 3, 0, 1);
}

// Steers for the roll rate that brings the lean to the one wanted (twice
// the rate allowed when rolling back up); in the air, and as the front
// tyre slides, the bars only damp their own swing.  Returns the roll rate
// wanted.
static double steer_for_lean(Bike* bike, double lean, double rate, const Riding* w) {
    double gain = 4 * w->gain_factor;
    double want_rate = gain * (w->target - lean);
    double lim = (want_rate * lean < 0) ? 2 * w->rate_limit : w->rate_limit;
    want_rate = clampd(want_rate, -lim, lim);
    set_bike_lock_limits(bike, 1, 50, (float)((1 + 4 * fmin(fabs(want_rate) / pi, 1)) * pi / 180));
    double steer;
    double slip = front_slip_speed(bike);
    double ground = roll_steer(want_rate, rate);
    double air = clampd(-0.5 * steering_rate(bike), -2.0 / 3, 2.0 / 3);
    if (!wheel_down(bike, 0))
        steer = air;
    else
        steer = air + (ground - air) * clampd((12 - slip) / 8, 0, 1);
    set_steer(bike, (float)clampd(steer, -1, 1));
    return want_rate;
}

// The throttle limiter: the throttle share of what the speed controller
// asked for, dropping at most 1/32 a tic, and for an eighth of a second
// after the lean was held back, rising at most 1/32 a tic.
static void limit_throttle(Bike* bike, RobotDriver* d, double share, int tic) {
    double wanted = share * bike_controls(bike)->throttle;
    bool recent_bite = tic - d->lean_bite_tic < tics_per_second / 8;
    if (recent_bite) {
        if (wanted > d->throttle_limit + 1.0 / 32)
            wanted = d->throttle_limit + 1.0 / 32;
    } else if (wanted < d->throttle_limit - 1.0 / 32) {
        wanted = d->throttle_limit - 1.0 / 32;
    }
    d->throttle_limit = (float)wanted;
    set_throttle(bike, rider_down(bike) ? 0 : (float)wanted);
}

// Riding the path at the line's speed and lean.  Three seconds without
// passing a path point turn the robot careful.
static void normal_riding(int slot, Bike* bike, RobotDriver* d, const Heading& h, double speed, double lean,
                          double rate, int tic) {
    RobotPath* p = &d->path;
    if (tic - p->last_advance > 3 * tics_per_second) {
        p->careful = 3;
        return;
    }
    set_sit(bike, 0);
    Riding w;
    place_on_path(bike, p, h, &w);
    find_jump(bike, p, speed, &w);
    follow_rider_ahead(slot, bike, h, speed, tic, &w);
    double aim_s = aim_ahead(slot, bike, p, h, lean, &w);
    turn_towards(bike, p, h, speed, aim_s, &w);
    limit_lean(bike, d, h, tic, &w);
    throttle_share(bike, speed, &w);
    approach_jump(p, speed, &w);
    double want_rate = steer_for_lean(bike, lean, rate, &w);
    speed_controller(bike, speed, w.v);
    drive_trace = {'N', w.s, w.v, w.target, want_rate, w.hjump, w.bit};
    limit_throttle(bike, d, w.throttle, tic);
}

// --- the auto pilot ---------------------------------------------------------------

// Once the robot has finished it slows down along what is left of the
// path, to a quarter of the line's speed at its end.
static void slow_down_to_the_end(RobotPath* p) {
    int n = p->count - p->target;
    for (int i = 0; i < n; i++) {
        float scale = 1.0f - 0.75f * (n > 1 ? (float)i / (n - 1) : 1);
        p->points[p->target + i].speed *= scale;
    }
}

// Held at the gate until the launch.
static void wait_at_gate(Bike* bike, RobotPath* p, int tic) {
    hold_bike(bike);
    set_steer(bike, 0);
    set_sit(bike, 1);   // a foot down keeps the bike up
    // Now and then a blip of the throttle against the pulled clutch.
    set_throttle(bike, qz_random_unit() < 0.02 ? 0.5f : 0.1f);
    p->last_advance = tic;
}

// Passes the path points the bike has reached: up to 8 a tic within 60 ft
// (30 ft just after trouble), but not a point more than 4 ft off when the
// path there runs against the bike's heading.  Each point passed counts as
// progress and as one step back towards riding normally.
static void advance_target(const Bike* bike, const Heading& h, RobotPath* p, int tic) {
    double pos[3];
    bike_position(bike, pos);
    for (int guard = 0; guard < 8 && p->target < p->count; guard++) {
        const LinePoint* t = &p->points[p->target];
        double dx = t->x - pos[0], dz = t->z - pos[2];
        double dist = hypot(dx, dz);
        double capture = p->careful == 3 ? 30 : 60;
        if (dist > capture) break;
        if (dist > 4 && p->target > 0) {
            const LinePoint* prev = &p->points[p->target - 1];
            double sx = t->x - prev->x, sz = t->z - prev->z;
            if (hypot(sx, sz) > 1 && sx * h.fx + sz * h.fz < 0) break;
        }
        p->target++;
        p->last_advance = tic;
        if (p->careful > 0) p->careful--;
    }
}

// Long without progress the bike is pushed towards its target with the
// bars straightened and no drive.
static void push_back(Bike* bike, const RobotPath* p) {
    push_towards(bike, &p->points[p->target]);
    double angle, rate_s;
    bike_steering(bike, &angle, &rate_s);
    double st = -0.25 * (angle + rate_s);
    set_steer(bike, (float)clampd(st, -1, 1));
    set_sit(bike, 1);
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
}

static void print_trace(int slot, const Bike* bike, const RobotPath* p, double speed, double lean, double rate,
                        int tic) {
    double pos[3];
    bike_position(bike, pos);
    const BikeControls* c = bike_controls(bike);
    const DriveTrace* t = &drive_trace;
    fprintf(stderr,
            "%.3f %c pos %.1f %.1f %.1f u %.1f v %.1f s %.2f tgt %d/%d lean %.3f want %.3f rate %.2f wrate %.2f "
            "steer %.2f thr %.2f brk %.2f clu %.2f gear %d rpm %.0f slip %.1f air %d%d hj %.1f bit %d tpos %.1f %.1f gates %d down %d\n",
            (tic - race.drop_tic) * dt, t->mode, pos[0], pos[1], pos[2], speed, t->v, t->s, p->target, p->count,
            lean, t->target_lean, rate, t->want_rate, c->steer, c->throttle, c->front_brake, c->clutch,
            bike_gear(bike), bike_engine_omega(bike) * ENGINE_RPM_PER_RAD_S, front_slip_speed(bike), !wheel_down(bike, 0), !wheel_down(bike, 1),
            t->hjump > 100 ? -1.0 : t->hjump, t->bit, p->target < p->count ? p->points[p->target].x : 0.0f,
            p->target < p->count ? p->points[p->target].z : 0.0f, race_progress[slot].passed, rider_down(bike));
}

void auto_pilot(int slot, int tic) {
    Bike* bike = slot >= 0 && slot < RIDER_SLOTS ? race.slots[slot].bike : nullptr;
    if (!bike) return;
    RobotDriver* d = driver_of(slot, true);
    RobotPath* p = &d->path;
    int D = race.drop_tic;

    if (!d->started) {
        d->started = true;
        p->next_set = 0;
        extend_path(slot, d);
    }
    if (rider_finished(slot) && !d->slowed) {
        slow_down_to_the_end(p);
        d->slowed = true;
    }

    Heading h = heading_frame(bike);
    double speed = forward_speed(bike, h);
    double lean = lean_right(bike);
    double rate = d->have_lean ? (lean - d->last_lean) / dt : 0;
    d->last_lean = (float)lean;
    d->have_lean = true;

    // The launch comes after the robot's reaction time.
    int launch = D + (int)(d->reaction * tics_per_second);
    if (tic < launch) {
        wait_at_gate(bike, p, tic);
        return;
    }
    if (p->count == 0 || p->target >= p->count) {
        extend_path(slot, d);
        if (p->count == 0 || p->target >= p->count) {
            no_path(bike);
            return;
        }
    }

    advance_target(bike, h, p, tic);
    if (p->count - p->target < 10) extend_path(slot, d);
    if (p->target > 30) drop_path_front(d, p->target - 30);
    if (p->target >= p->count) {
        no_path(bike);
        return;
    }

    // Recovery: pushed back after 19 s without progress; after 40 s the
    // robot starts again, carefully, from some point of its path.
    int since = tic - p->last_advance;
    if (since > 40 * tics_per_second) {
        p->careful = 3;
        p->last_advance = tic;
        p->target = tic % p->count;
    } else if (since > 19 * tics_per_second) {
        push_back(bike, p);
        return;
    }

    set_dab(bike, 0);   // only backing up away from a bike uses it
    // A bike on its side, nearly still, is picked up at once rather than
    // after three seconds without progress.
    if (speed < 5 && fabs(lean) > 0.6 && !rider_down(bike)) p->careful = 3;

    // Ramp up the launch over a quarter second.
    double ramp = clampd((tic - launch) / 32.0, 0, 1);
    if (p->careful > 0)
        careful_riding(slot, bike, d, h, speed, lean, rate);
    else
        normal_riding(slot, bike, d, h, speed, lean, rate, tic);
    if (ramp < 1) {
        set_throttle(bike, (float)(bike_controls(bike)->throttle * ramp + (1 - ramp) * 0.2));
        set_clutch(bike, (float)(bike_controls(bike)->clutch * ramp));
    }
    if (slot == trace_slot()) print_trace(slot, bike, p, speed, lean, rate, tic);
}
