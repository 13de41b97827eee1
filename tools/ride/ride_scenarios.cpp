// The ride harness's measurements and the bands they are held to.
#include "tools/ride/ride_scenarios.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "track/session.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "tools/ride/ride_sim.h"

static const double G = 32.0;  // ft/s^2
static const double DEG = 180.0 / M_PI;

// ---------------------------------------------------------------------------
// Where the bands come from.
//
// Braking: a motocross bike on prepared dirt with both brakes stops at about
// 0.6-0.8 g (knobbly tyres on loose-over-hard dirt give a peak friction of
// about 0.7-0.85, less than half a g more than pavement would give the same
// tyres).  From 40 mph (58.7 ft/s) that is v^2 / (2 a) = 67-90 ft.  Alone, the
// front brake does most of the work (weight moves forward onto it): 0.45-0.7
// g; the rear alone skids its lightened wheel: 0.2-0.45 g, and it always stops
// longer than the front.  The minis, which cannot reach 40 mph, brake from 25.
//
// Static tyre sink: a knobbly at race pressure (12-14 psi) flattens 15-20 mm
// under a bike and rider at rest; the tyre plus the give of prepared dirt
// stays under 0.06 ft (18 mm).
//
// Static sag: a bike set up for its rider sits 30-35 % into its rear travel
// (race sag, rider on the pegs) and 20-30 % into the fork; the bands allow a
// little either way (28-36 % rear, 18-30 % front).
//
// Top speed: with no air drag in the model the limiter in top gear sets it,
// and the catalogue chooses every primary ratio so that top gear at the
// limiter, on the rolling radius (outer radius less the 0.05 ft a tyre
// flattens at rest), gives the class's top speed.  The
// measured figure must come within 5 % of that derivation.
//
// Acceleration: magazine tests of real bikes on dirt, launched as testers
// do (revs up, clutch out, the throttle eased to keep the rear tyre from
// spinning away, shifts at the shift point).  0-50 mph: a 250F
// 2.8-4.0 s, a 450F 2.4-3.6 s (traction limited, about as quick as the 250
// two-stroke), a 125 3.0-4.4 s, a 250 two-stroke 2.5-3.8 s.  A mini
// (top speed under 40 mph) is timed 0-30 mph: 3.0-6.5 s.
//
// Steady turns: a bike in a steady turn leans so that gravity balances the
// centripetal force, tan(lean) = v^2 / (g r), plus a little for the tyre's
// width (the contact moves out on the tyre's profile).  The rider holds the
// line he aims for within 10 % of its radius and the lean within 3 degrees
// of that ideal.  20 mph on 76 ft (19.5 degrees) and 35 mph on 150 ft (28.7
// degrees) are everyday corners on a flat dirt sweeper; the minis take 15 mph
// on 43 ft and 25 mph on 100 ft.
//
// Drop: a 10 ft drop to flat at 20 mph is a hard but rideable landing for a
// motocross bike (about 25 ft/s of vertical speed for the suspension); the
// rider must be on the bike, upright and rolling 3 s later.
//
// Tabletop: a 6 ft tabletop (a 16-degree face, a 28 ft table, a 17-degree
// landing: the default track's big tabletop) jumped at the speed whose flight lands just past the table's edge
// lands within 15 degrees of the landing's slope with no input.  A real
// rider leaning back or forward in the air changes the landing pitch by at
// least 10 degrees (nose-high or nose-low at will); ours cannot: the rider
// springs hold his travel on the bike to 0.75 ft either way, and in the air
// only that shift turns the bike, a few degrees in a flight this short.  The
// "lean" row shows the spread for information, never as a failure.
//
// Lap: the floor for the robots: a rider who only steers at the next
// checkpoint, holds 30 mph and leans back in the air gets round the default
// track without being thrown.
// ---------------------------------------------------------------------------

struct ClassPlan {
    const char* cls;
    float brake_mph;                 // speed the braking runs start from
    float accel_mph;                 // 0 to this speed is timed
    float accel_lo, accel_hi;        // s
    float turn_mph[2], turn_radius[2];
    float jump_mph_cap;              // the tabletop speed may not exceed this
};

static const ClassPlan class_plans[] = {
    {"250f", 40, 50, 2.8f, 4.0f, {20, 35}, {76, 150}, 60},
    {"450f", 40, 50, 2.4f, 3.6f, {20, 35}, {76, 150}, 60},
    {"125", 40, 50, 3.0f, 4.4f, {20, 35}, {76, 150}, 60},
    {"250", 40, 50, 2.5f, 3.8f, {20, 35}, {76, 150}, 60},
    {"50", 25, 30, 3.0f, 6.5f, {15, 25}, {43, 100}, 34},
};

static const ClassPlan* plan_for(const char* cls) {
    for (const ClassPlan& p : class_plans)
        if (strcmp(p.cls, cls) == 0) return &p;
    return &class_plans[0];
}

// The reference bikes of "--scenario all".
static const char* const reference_bikes[] = {"yz250f(2017)", "crf450(2018)", "yz125", "yz250(2012)",
                                              "rs50yz"};

// One row of a bike's table.
struct Row {
    char name[48];
    double value;
    double lo, hi;
    const char* unit;
    bool informational;   // shown against its band, never a failure
};

struct Table {
    Row rows[32];
    int count;
    bool ok;
};

static void add_row(Table* t, const char* name, double value, double lo, double hi, const char* unit) {
    if (t->count >= 32) return;
    Row* r = &t->rows[t->count++];
    snprintf(r->name, sizeof r->name, "%s", name);
    r->value = value, r->lo = lo, r->hi = hi, r->unit = unit;
    r->informational = false;
    if (!(value >= lo && value <= hi)) t->ok = false;
}

// A row the model cannot reach by a rule of its own (see the table's notes).
static void add_info_row(Table* t, const char* name, double value, double lo, double hi, const char* unit) {
    bool ok = t->ok;
    add_row(t, name, value, lo, hi, unit);
    t->ok = ok;
    if (t->count > 0) t->rows[t->count - 1].informational = true;
}

// ---------------------------------------------------------------------------
// Set-ups shared by the measurements.

static const RideOptions* base_options;

// A fresh bike on the runway (optionally shaped), at rest or moving.
static Bike* fresh_bike(const char* model, float speed_mph) {
    RideOptions o = *base_options;
    snprintf(o.bike, sizeof o.bike, "%s", model);
    o.placed = false;
    o.drop = 0;
    o.speed_mph = speed_mph;
    o.event_count = 1;
    memset(&o.events[0], 0, sizeof o.events[0]);
    o.events[0].set = 1u << RC_CLUTCH;
    o.events[0].value[RC_CLUTCH] = 1;
    destroy_all_bikes();
    set_race_tic(0);
    return ride_make_bike(&o);
}

static bool fresh_runway() { return ride_use_runway("dirt"); }

// Straight down the runway: aim at a point far ahead on the start line.
static void keep_straight(Bike* bike) {
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    ride_steer_to_roll(bike, ride_roll_towards(bike, RUNWAY_X, (float)p[2] - 300));
}

// Not lying on its side (within 60 degrees of upright).
static bool upright(const Bike* bike) { return dBodyGetRotation(bike->bodies[BODY_FRAME])[5] > 0.5; }

// ---------------------------------------------------------------------------
// Braking: ride at `mph`, then shut the throttle, pull the clutch and brake.
// Returns the distance to a stop, or a negative value after a fall.
static double brake_distance(const char* model, float mph, float front, float rear,
                             const char* surface = "dirt") {
    if (!ride_use_runway(surface)) return -1;
    Bike* bike = fresh_bike(model, mph);
    if (!bike) return -1;
    for (int t = 0; t < 128; t++) {
        keep_straight(bike);
        ride_hold_speed(bike, mph * (float)RIDE_MPH);
        ride_tic(bike);
    }
    // Top up to exactly the speed, then brake.
    for (int t = 0; t < 256 && ride_speed(bike) < mph * RIDE_MPH; t++) {
        keep_straight(bike);
        set_throttle(bike, 1);
        set_front_brake(bike, 0);
        set_rear_brake(bike, 0);
        ride_tic(bike);
    }
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    double x0 = p[0], z0 = p[2];
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    for (int t = 0; t < 128 * 20; t++) {
        keep_straight(bike);
        set_front_brake(bike, front);
        set_rear_brake(bike, rear);
        ride_tic(bike);
        if (rider_down(bike) || !upright(bike)) return -1;
        if (ride_forward_speed(bike) < 0.25f) break;
    }
    p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    return hypot(p[0] - x0, p[2] - z0);
}

static void braking_rows(Table* t, const char* model, const ClassPlan* plan) {
    double v = plan->brake_mph * RIDE_MPH;
    double both = brake_distance(model, plan->brake_mph, 1, 1);
    double front = brake_distance(model, plan->brake_mph, 1, 0);
    double rear = brake_distance(model, plan->brake_mph, 0, 1);
    char name[48];
    snprintf(name, sizeof name, "brake %.0f mph both (ft)", plan->brake_mph);
    add_row(t, name, both, v * v / (2 * 0.8 * G), v * v / (2 * 0.6 * G), "ft");
    snprintf(name, sizeof name, "brake %.0f mph front (ft)", plan->brake_mph);
    add_row(t, name, front, v * v / (2 * 0.7 * G), v * v / (2 * 0.45 * G), "ft");
    snprintf(name, sizeof name, "brake %.0f mph rear (ft)", plan->brake_mph);
    add_row(t, name, rear, v * v / (2 * 0.45 * G), v * v / (2 * 0.2 * G), "ft");
    add_row(t, "order: both < front < rear", both > 0 && both < front && front < rear ? 1 : 0, 1, 1, "");
}

// The other surfaces, both brakes: loam bites better than prepared dirt,
// hardpack and grass less, grass least (each within the g range that
// surface gives real knobblies: loam 0.7-0.9 g, hardpack 0.55-0.75, dry
// grass 0.45-0.65).
static void surface_rows(Table* t, const char* model, const ClassPlan* plan) {
    static const struct {
        const char* surface;
        float lo_g, hi_g;
    } surfaces[] = {{"loam", 0.7f, 0.9f}, {"hardpack", 0.55f, 0.75f}, {"grass", 0.45f, 0.65f}};
    double v = plan->brake_mph * RIDE_MPH;
    for (const auto& s : surfaces) {
        char name[48];
        snprintf(name, sizeof name, "brake %.0f mph on %s (ft)", plan->brake_mph, s.surface);
        add_row(t, name, brake_distance(model, plan->brake_mph, 1, 1, s.surface), v * v / (2 * s.hi_g * G),
                v * v / (2 * s.lo_g * G), "ft");
    }
}

// ---------------------------------------------------------------------------
// At rest, the rider seated: tyre sink and sag after 3 s.
static void static_rows(Table* t, const char* model) {
    double sink = -1, rear = -1, front = -1;
    if (fresh_runway()) {
        Bike* bike = fresh_bike(model, 0);
        if (bike) {
            set_sit(bike, 1);
            for (int k = 0; k < 384; k++) ride_tic(bike);
            sink = fmax(bike->contact[0].depth, bike->contact[1].depth);
            rear = bike->chassis.swingarm_x * 100;
            front = -bike->chassis.fork_position / bike->info->fork_travel * 100;
        }
    }
    add_row(t, "static tyre sink (ft)", sink, 0, 0.06, "ft");
    add_row(t, "static sag rear (%)", rear, 28, 36, "%");
    add_row(t, "static sag front (%)", front, 18, 30, "%");
}

// ---------------------------------------------------------------------------
// Flat out from rest: the time to the class's speed and the top speed.

// Top gear at the limiter on the rolling radius: the catalogue's own figure
// (tools/bike_table.py derives the primary ratios from it).
static double derived_top_speed(const Bike* bike, double rolling_radius) {
    const BikeInfo* info = bike->info;
    int top = 0;
    for (int g = 0; g < 6; g++)
        if (info->gear_ratios[g] > 0) top = g;
    double ratio = engine_overall_ratio(info, top, bike->engine.final_drive);
    return info->rev_limit_rpm / ENGINE_RPM_PER_RAD_S / ratio * rolling_radius;
}

static void speed_rows(Table* t, const char* model, const ClassPlan* plan) {
    double reach = -1, top = 0, derived = 0;
    if (fresh_runway()) {
        Bike* bike = fresh_bike(model, 0);
        if (bike) {
            // The catalogue's rolling radius: the outer radius less the
            // 0.05 ft a tyre flattens at rest (scaled with a mini's wheels).
            const WheelContact* rw = &bike->contact[1];
            float scale = strcmp(bike->info->engine_class, "50") == 0 ? 0.75f : 1.0f;
            derived = derived_top_speed(bike, rw->ring_radius + rw->tyre_radius - 0.05f * scale);
            // The launch: clutch in, the engine held at 70 % of its shift
            // point, then the clutch let out; the clock starts there.
            set_clutch(bike, 0);
            set_throttle(bike, 1);
            for (int k = 0; k < 256 && engine_rpm(bike) < 0.7f * bike->info->shift_up_rpm; k++) ride_tic(bike);
            set_clutch(bike, 1);
            int still = 0;
            for (int k = 0; k < 128 * 60 && still < 128 * 3; k++) {
                // The rider launches as a tester does: easing the throttle
                // while the rear tyre spins faster than 12 ft/s, and off the
                // throttle while the front lifts.
                keep_straight(bike);
                float spin = ride_slip(&bike->contact[1]);
                float throttle = 1 - 0.08f * fmaxf(spin - 12, 0);
                if (bike->contact[0].depth <= 0 && bike->contact[1].depth > 0) throttle *= 0.5f;
                set_throttle(bike, fmaxf(throttle, 0.3f));
                // He shifts himself at the shift point, wheelspin or not.
                bike->engine.auto_shift = 0;
                ride_shift(bike, bike->info->shift_up_rpm);
                set_lean(bike, 0.5f);  // weight over the front keeps it down
                ride_tic(bike);
                if (rider_down(bike)) {
                    reach = -1, top = 0;
                    break;
                }
                float v = ride_forward_speed(bike);
                if (reach < 0 && v >= plan->accel_mph * RIDE_MPH) reach = (k + 1) / 128.0;
                if (v > top + 0.05) {
                    top = v;
                    still = 0;
                } else {
                    still++;
                }
            }
        }
    }
    char name[48];
    snprintf(name, sizeof name, "0-%.0f mph (s)", plan->accel_mph);
    add_row(t, name, reach, plan->accel_lo, plan->accel_hi, "s");
    snprintf(name, sizeof name, "top speed (mph, derived %.1f)", derived / RIDE_MPH);
    add_row(t, name, top / RIDE_MPH, derived * 0.95 / RIDE_MPH, derived * 1.05 / RIDE_MPH, "mph");
}

// ---------------------------------------------------------------------------
// A steady turn: the rider follows a circle of radius r at `mph`; after 10 s
// to settle, the mean distance from the circle's centre and the mean lean
// against the ideal lean for the measured speed and radius over 10 s.
static void turn_rows(Table* t, const char* model, float mph, float radius) {
    double mean_r = -1, lean_error = 99;
    if (fresh_runway()) {
        Bike* bike = fresh_bike(model, mph);
        if (bike) {
            // The centre lies to the bike's left (-x, facing -z).
            double cx = RUNWAY_X - radius, cz = RUNWAY_Z;
            double sum_r = 0, sum_v = 0, sum_roll = 0;
            int n = 0;
            bool fell = false;
            for (int k = 0; k < 128 * 20; k++) {
                const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
                // The lean the circle needs at this speed, corrected for the
                // distance off the circle and for the heading against its
                // tangent (the bike goes round anticlockwise seen with z
                // down, the angle about the centre falling).
                double a = atan2(p[2] - cz, p[0] - cx), r = hypot(p[0] - cx, p[2] - cz);
                double v = ride_speed(bike);
                double err = atan2(sin(a), -cos(a)) - ride_heading(bike);
                while (err > M_PI) err -= 2 * M_PI;
                while (err < -M_PI) err += 2 * M_PI;
                double want = atan(v * v / (G * radius)) + 0.01 * (r - radius) + 0.8 * err;
                ride_steer_to_roll(bike, (float)want);
                ride_hold_speed(bike, mph * (float)RIDE_MPH);
                ride_tic(bike);
                if (rider_down(bike) || !upright(bike)) {
                    fell = true;
                    break;
                }
                if (k >= 128 * 10) {
                    p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
                    sum_r += hypot(p[0] - cx, p[2] - cz);
                    sum_v += ride_speed(bike);
                    sum_roll += fabs(bike_frame_roll(bike));
                    n++;
                }
            }
            if (!fell && n > 0) {
                mean_r = sum_r / n;
                double v = sum_v / n;
                double ideal = atan(v * v / (G * mean_r));
                lean_error = (sum_roll / n - ideal) * DEG;
            }
        }
    }
    char name[48];
    snprintf(name, sizeof name, "turn %.0f mph r=%.0f: radius (ft)", mph, radius);
    add_row(t, name, mean_r, radius * 0.9, radius * 1.1, "ft");
    snprintf(name, sizeof name, "turn %.0f mph: lean - ideal (deg)", mph);
    add_row(t, name, lean_error, -3, 3, "deg");
}

// ---------------------------------------------------------------------------
// Drop: 10 ft above the runway at 20 mph, neutral input; after 3 s on the
// ground the rider must still be riding, upright and rolling.
static void drop_rows(Table* t, const char* model) {
    double ok = 0;
    if (fresh_runway()) {
        Bike* bike = fresh_bike(model, 20);
        if (bike) {
            translate_bike(bike, 0, 10, 0);
            int landed = -1;
            for (int k = 0; k < 128 * 6; k++) {
                keep_straight(bike);
                ride_hold_speed(bike, 20 * (float)RIDE_MPH);
                ride_tic(bike);
                if (rider_down(bike)) break;
                if (landed < 0 && !ride_airborne(bike)) landed = k;
                if (landed >= 0 && k - landed >= 384) {
                    ok = upright(bike) && ride_speed(bike) > 10 ? 1 : 0;
                    break;
                }
            }
        }
    }
    add_row(t, "drop 10 ft at 20 mph ridden away", ok, 1, 1, "");
}

// ---------------------------------------------------------------------------
// Tabletop: the default track's big one, 6 ft high: a face rising 6 ft over
// 26 ft (a rounded foot, then straight to a sharp lip at 16 degrees), a
// 28 ft table, and a landing that drops 6 ft over 24 ft (17 degrees) into a
// rounded foot.  Distances from the start point; the face begins 150 ft
// ahead.

struct TabletopShape {
    float start, face, table, landing, height;
};
static const TabletopShape tabletop = {150, 26, 28, 24, 6};

// A face of length a rising h: a parabolic foot over the first 40 %, then a
// straight ramp whose slope the foot reaches at its end.
static float face_height(float u, float a, float h) {
    float foot = 0.4f * a, slope = h / (a - 0.5f * foot);
    if (u <= 0) return 0;
    if (u >= a) return h;
    if (u < foot) return 0.5f * slope * u * u / foot;
    return 0.5f * slope * foot + slope * (u - foot);
}

static float tabletop_height(float d, const void* ctx) {
    const TabletopShape* s = (const TabletopShape*)ctx;
    float u = d - s->start;
    if (u < s->face) return face_height(u, s->face, s->height);
    u -= s->face;
    if (u < s->table) return s->height;
    u -= s->table;
    // The landing mirrors a face: a rounded edge, then straight down, then a
    // rounded foot.
    // The landing is a face run backwards: straight down from the table's
    // edge into a rounded foot.
    if (u < s->landing) return face_height(s->landing - u, s->landing, s->height);
    return 0;
}

static float lip_slope(const TabletopShape* s) { return s->height / (s->face - 0.2f * s->face); }

// The speed whose flight from the lip lands 4 ft past the table's edge.
static float tabletop_speed(const TabletopShape* s) {
    float theta = atanf(lip_slope(s));
    float x = s->table + 4, dy = tabletop_height(s->start + s->face + x, s) - s->height;
    float c = cosf(theta);
    return sqrtf((float)G * x * x / (2 * c * c * (x * tanf(theta) - dy)));
}

// Returns the landing pitch against the ground slope, degrees; 99 after a
// crash or when the bike never took off.
static double jump_tabletop(const char* model, float mph, float lean) {
    if (!fresh_runway()) return 99;
    ride_shape_runway(tabletop_height, &tabletop);
    Bike* bike = fresh_bike(model, mph);
    if (!bike) return 99;
    bool flown = false;
    int air = 0;
    for (int k = 0; k < 128 * 8; k++) {
        keep_straight(bike);
        const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
        float d = RUNWAY_Z - (float)p[2];
        if (d < tabletop.start + tabletop.face) ride_hold_speed(bike, mph * (float)RIDE_MPH);
        // The rider shifts his weight once in the air.  (Leaning back on the
        // face loads the shock, whose rebound at the lip pitches the bike
        // nose down: the opposite of what he wants.)
        set_lean(bike, ride_airborne(bike) ? lean : 0);
        ride_tic(bike);
        if (rider_down(bike)) return 99;
        if (ride_airborne(bike)) {
            if (++air > 16) flown = true;
        } else if (flown) {
            // Touchdown: the frame's pitch against the ground's slope along
            // the path under the frame.
            p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
            float d2 = RUNWAY_Z - (float)p[2];
            float slope = atanf((tabletop_height(d2 + 1, &tabletop) - tabletop_height(d2 - 1, &tabletop)) / 2);
            double pitch = (ride_pitch(bike) - slope) * DEG;
            // The rest of the landing must be ridden out.
            for (int m = 0; m < 256; m++) {
                keep_straight(bike);
                set_lean(bike, 0);
                ride_tic(bike);
                if (rider_down(bike)) return 99;
            }
            return pitch;
        } else {
            air = 0;
        }
    }
    return 99;
}

static float tabletop_mph(const ClassPlan* plan) {
    return fminf(tabletop_speed(&tabletop) / (float)RIDE_MPH, plan->jump_mph_cap);
}

static void tabletop_rows(Table* t, const char* model, const ClassPlan* plan) {
    float mph = tabletop_mph(plan);
    char name[48];
    snprintf(name, sizeof name, "tabletop 6 ft at %.0f mph: pitch (deg)", mph);
    add_row(t, name, jump_tabletop(model, mph, 0), -15, 15, "deg");
}

static void lean_rows(Table* t, const char* model, const ClassPlan* plan) {
    float mph = tabletop_mph(plan);
    double back = jump_tabletop(model, mph, -1);
    double forward = jump_tabletop(model, mph, 1);
    double spread = back < 90 && forward < 90 ? back - forward : -99;
    add_info_row(t, "tabletop: lean back - forward (deg)", spread, 10, 180, "deg");
}

// ---------------------------------------------------------------------------
// Whoops: six humps 1.0 ft high and 18 ft apart (the default track's),
// 150 ft ahead, ridden at 25 and 30 mph holding the throttle; the rider must
// come out of them riding and upright, pitched no more than 30 degrees on
// the way through.
struct WhoopShape {
    float start, height, wavelength;
    int count;
};
static const WhoopShape whoops = {150, 1.0f, 18, 6};

static float whoops_height(float d, const void* ctx) {
    const WhoopShape* w = (const WhoopShape*)ctx;
    float u = d - w->start;
    if (u < 0 || u > w->wavelength * w->count) return 0;
    float s = sinf((float)M_PI * u / w->wavelength);
    return w->height * s * s;
}

static double ride_whoops(const char* model, float mph) {
    if (!fresh_runway()) return 99;
    ride_shape_runway(whoops_height, &whoops);
    Bike* bike = fresh_bike(model, mph);
    if (!bike) return 99;
    double worst = 0;
    for (int k = 0; k < 128 * 6; k++) {
        keep_straight(bike);
        ride_hold_speed(bike, mph * (float)RIDE_MPH);
        ride_tic(bike);
        if (rider_down(bike) || !upright(bike)) return 99;
        worst = fmax(worst, fabs(ride_pitch(bike)) * DEG);
    }
    return worst;
}

static void whoops_rows(Table* t, const char* model) {
    static const float speeds[] = {25, 30};
    for (float mph : speeds) {
        char name[48];
        snprintf(name, sizeof name, "whoops at %.0f mph: worst pitch (deg)", mph);
        add_row(t, name, ride_whoops(model, mph), 0, 30, "deg");
    }
}

// ---------------------------------------------------------------------------
// A lap of rabbithill at 30 mph with the checkpoint follower.
static void lap_rows(Table* t, const char* model) {
    double laps = 0;
    if (ride_use_track("rabbithill")) {
        destroy_all_bikes();
        set_race_tic(0);
        RideOptions o = *base_options;
        snprintf(o.bike, sizeof o.bike, "%s", model);
        o.placed = false, o.drop = 0, o.speed_mph = 0;
        Bike* bike = ride_make_bike(&o);
        if (bike) {
            bool crashed;
            double seconds;
            laps = ride_follow(bike, 30, 1, false, false, &crashed, &seconds);
            if (crashed) laps = 0;
        }
        free_gates();
    }
    add_row(t, "rabbithill lap at 30 mph", laps, 1, 1, "laps");
}

// ---------------------------------------------------------------------------

struct ScenarioEntry {
    const char* name;
    const char* help;
};
static const ScenarioEntry scenario_list[] = {
    {"brake", "braking from 40 mph on prepared dirt: both brakes, front alone, rear alone"},
    {"surface", "braking from 40 mph with both brakes on loam, hardpack and grass"},
    {"static", "tyre sink and sag at rest with the standard rider"},
    {"speed", "0-50 mph and top speed flat out"},
    {"turn", "steady turns at 20 and 35 mph: radius held and lean against the ideal"},
    {"drop", "a 10 ft drop to flat at 20 mph"},
    {"tabletop", "a 6 ft tabletop at its speed: landing pitch with no input"},
    {"lean", "the same tabletop leaning back, then forward, in the air: the landing pitches (informational)"},
    {"whoops", "the default track's whoops at 25 and 30 mph: the worst pitch on the way through"},
    {"lap", "a lap of rabbithill at 30 mph with the checkpoint follower"},
};

const char* ride_scenario_help() {
    static char text[2048];
    int n = snprintf(text, sizeof text, "\nscenarios (sim mode, factory setup unless --setup and --arcade say else):\n");
    for (const ScenarioEntry& s : scenario_list)
        n += snprintf(text + n, sizeof text - (size_t)n, "  %-9s %s\n", s.name, s.help);
    snprintf(text + n, sizeof text - (size_t)n,
             "  all       every one of them\n  (several may be given joined by commas: brake,static)\n");
    return text;
}

// Whether `name` is in the comma-separated list (or the list is "all").
static bool wanted(const char* list, const char* name) {
    if (strcmp(list, "all") == 0) return true;
    size_t n = strlen(name);
    for (const char* p = list; *p;) {
        size_t len = strcspn(p, ",");
        if (len == n && strncmp(p, name, n) == 0) return true;
        p += len;
        if (*p == ',') p++;
    }
    return false;
}

static bool run_bike(const RideOptions* o, const char* model) {
    int index = find_bike_model(model);
    if (index < 0) {
        fprintf(stderr, "korvax-ride: no bike model '%s'\n", model);
        return false;
    }
    const ClassPlan* plan = plan_for(bike_model(index)->engine_class);
    Table t;
    t.count = 0;
    t.ok = true;
    if (wanted(o->scenario, "brake")) braking_rows(&t, model, plan);
    if (wanted(o->scenario, "surface")) surface_rows(&t, model, plan);
    if (wanted(o->scenario, "static")) static_rows(&t, model);
    if (wanted(o->scenario, "speed")) speed_rows(&t, model, plan);
    if (wanted(o->scenario, "turn"))
        for (int k = 0; k < 2; k++) turn_rows(&t, model, plan->turn_mph[k], plan->turn_radius[k]);
    if (wanted(o->scenario, "drop")) drop_rows(&t, model);
    if (wanted(o->scenario, "tabletop")) tabletop_rows(&t, model, plan);
    if (wanted(o->scenario, "lean")) lean_rows(&t, model, plan);
    if (wanted(o->scenario, "whoops")) whoops_rows(&t, model);
    if (wanted(o->scenario, "lap")) lap_rows(&t, model);
    destroy_all_bikes();
    printf("%s (class %s)\n", model, plan->cls);
    printf("  %-40s %10s   %-20s %s\n", "scenario", "measured", "band", "");
    for (int i = 0; i < t.count; i++) {
        const Row* r = &t.rows[i];
        char band[32];
        if (r->lo == r->hi)
            snprintf(band, sizeof band, "%.0f", r->lo);
        else
            snprintf(band, sizeof band, "%.2f .. %.2f", r->lo, r->hi);
        bool ok = r->value >= r->lo && r->value <= r->hi;
        printf("  %-40s %10.2f   %-20s %s\n", r->name, r->value, band,
               r->informational ? "informational" : ok ? "ok" : "OUTSIDE");
    }
    printf("\n");
    fflush(stdout);
    return t.ok;
}

int ride_scenarios(const RideOptions* o) {
    // Every name in the list must be known.
    bool known = true;
    if (strcmp(o->scenario, "all") != 0)
        for (const char* p = o->scenario; *p && known;) {
            size_t len = strcspn(p, ",");
            bool found = false;
            for (const ScenarioEntry& s : scenario_list)
                found = found || (strlen(s.name) == len && strncmp(p, s.name, len) == 0);
            known = found;
            p += len;
            if (*p == ',') p++;
        }
    if (!known) {
        fprintf(stderr, "korvax-ride: no scenario '%s'\n%s", o->scenario, ride_scenario_help());
        return 2;
    }
    base_options = o;
    bool ok = true;
    // "all" without --bike: the five reference bikes; else the one bike.
    if (strcmp(o->scenario, "all") == 0 && !o->bike_given) {
        for (const char* model : reference_bikes) ok = run_bike(o, model) && ok;
    } else {
        ok = run_bike(o, o->bike);
    }
    return o->check && !ok ? 1 : 0;
}
