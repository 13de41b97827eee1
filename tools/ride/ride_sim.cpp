// The ride harness's world, tic loop, readings and simple riders.
#include "tools/ride/ride_sim.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app/settings.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "files/datafile.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/terrain.h"
#include "track/tiles.h"

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

bool ride_init() {
    build_file_index();
    create_bike_world();
    set_race_tic(0);
    rider_race = RiderRaceInfo();
    settings_defaults();
    rider_profile_init();  // the setup keys, read from @config or a setup file
    int profile_count = 0;
    const SettingKey* profile = rider_profile_keys(&profile_count);
    register_profile_settings(profile, profile_count);
    return true;
}

// The default tracks' tiles begin with one plain tile per surface, in this
// order, named after it.
static const char* const surface_keys[] = {"dirt", "hardpack", "loam", "grass"};
static const char* const surface_labels[] = {"Prepared dirt", "Hardpack", "Loam", "Grass"};

int ride_surface_tile(const char* surface) {
    for (int s = 0; s < 4; s++)
        if (strcmp(surface, surface_keys[s]) == 0) return s;
    return -1;
}

// The four plain surface tiles, read once from the default track.
static Tile surface_tiles[4];
static bool surface_tiles_read;

static bool read_surface_tiles() {
    if (surface_tiles_read) return true;
    if (!load_terrain("@rabbithill")) {
        fprintf(stderr, "korvax-ride: can't read the default tracks' surfaces (is the game data built?)\n");
        return false;
    }
    for (int s = 0; s < 4; s++) {
        int found = -1;
        for (int t = 0; t < heightfield->tile_count && found < 0; t++)
            if (strcmp(heightfield->tiles[t].name, surface_labels[s]) == 0) found = t;
        if (found < 0) {
            fprintf(stderr, "korvax-ride: no '%s' tile in rabbithill\n", surface_labels[s]);
            return false;
        }
        surface_tiles[s] = heightfield->tiles[found];
        surface_tiles[s].texture_name = nullptr;  // owned by the track's table
    }
    set_heightfield(nullptr);
    surface_tiles_read = true;
    return true;
}

bool ride_use_runway(const char* surface) {
    int s = ride_surface_tile(surface);
    if (s < 0 || !read_surface_tiles()) return false;
    Heightfield* hf = create_flat_heightfield(9, 4.0f, 0.0f);
    if (!hf) return false;
    hf->tiles[0] = surface_tiles[s];
    set_heightfield(hf);
    free_gates();
    return true;
}

void ride_shape_runway(float (*height)(float d, const void* ctx), const void* ctx) {
    Heightfield* hf = heightfield;
    if (!hf) return;
    for (int j = 0; j < hf->size; j++) {
        float h = height(RUNWAY_Z - (float)j * hf->cell, ctx);
        for (int i = 0; i < hf->size; i++) {
            size_t at = (size_t)j * hf->size + i;
            hf->heights[at] = hf->loaded_heights[at] = h;
        }
    }
}

bool ride_use_track(const char* name) {
    char folder[RIDE_NAME_CHARS + 2];
    snprintf(folder, sizeof folder, "@%s", name);
    if (!load_terrain(folder)) {
        fprintf(stderr, "korvax-ride: can't load track '%s'\n", name);
        return false;
    }
    load_gates(name);
    return true;
}

// A setup file: key=value lines as the settings file holds them.
static bool read_setup_file(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "korvax-ride: can't read setup file '%s'\n", path);
        return false;
    }
    char line[1200];
    while (fgets(line, sizeof line, f)) {
        size_t n = strcspn(line, "\r\n");
        line[n] = 0;
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        if (!apply_setting(line, eq + 1)) fprintf(stderr, "korvax-ride: unknown setup key '%.60s'\n", line);
    }
    fclose(f);
    return true;
}

void ride_set_speed(Bike* bike, float speed) {
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    dReal fwd[3] = {-r[2], -r[6], -r[10]}, axle[3] = {r[0], r[4], r[8]};
    for (int b = 0; b < BODY_COUNT; b++)
        dBodySetLinearVel(bike->bodies[b], fwd[0] * speed, fwd[1] * speed, fwd[2] * speed);
    for (int w = 0; w < 2; w++) {
        const WheelContact* wc = &bike->contact[w];
        dReal spin = -speed / (wc->ring_radius + wc->tyre_radius);
        dBodySetAngularVel(wc->wheel, axle[0] * spin, axle[1] * spin, axle[2] * spin);
    }
    // The engine turns with the rear wheel, the drivetrain untwisted.
    const WheelContact* rear = &bike->contact[1];
    float wheel_rate = speed / (rear->ring_radius + rear->tyre_radius);
    bike->engine.omega = wheel_rate * engine_overall_ratio(bike->info, bike->engine.gear, bike->engine.final_drive);
    bike->engine.theta = (float)dJointGetHingeAngle(bike->joints[JOINT_REAR_AXLE]);
}

static void reset_riders();

Bike* ride_make_bike(const RideOptions* o) {
    if (find_bike_model(o->bike) < 0) {
        fprintf(stderr, "korvax-ride: no bike model '%s'\n", o->bike);
        return nullptr;
    }
    Bike* bike = create_bike(0, o->bike);
    if (!bike) return nullptr;
    if (o->setup == SETUP_PROFILE) {
        read_settings();
        apply_setup(bike);
    } else if (o->setup == SETUP_FILE) {
        if (!read_setup_file(o->setup_file)) return nullptr;
        apply_setup(bike);
    }
    bike->setup.arcade = o->arcade != 0;
    bike->engine.auto_shift = o->auto_shift;
    float x = RUNWAY_X, z = RUNWAY_Z, heading = 0;
    if (o->placed) {
        x = o->place_x, z = o->place_z;
        if (o->heading_given) heading = o->place_heading;
    } else if (track_gates.start_count > 0) {
        x = track_gates.starts[0].x, z = track_gates.starts[0].z, heading = track_gates.starts[0].heading;
    }
    place_bike(bike, x, z, heading);
    if (o->drop > 0) translate_bike(bike, 0, o->drop, 0);
    if (o->speed_mph > 0) {
        // A gear that suits the speed, so the engine neither races nor stalls.
        if (o->auto_shift) {
            const BikeInfo* info = bike->info;
            const WheelContact* rear = &bike->contact[1];
            float wheel_rate = o->speed_mph * (float)RIDE_MPH / (rear->ring_radius + rear->tyre_radius);
            int g = 0;
            while (g < 5 && info->gear_ratios[g + 1] > 0 &&
                   wheel_rate * engine_overall_ratio(info, g, bike->engine.final_drive) * ENGINE_RPM_PER_RAD_S >
                       info->shift_up_rpm * 0.8f)
                g++;
            engine_set_gear(bike, g);
        }
        ride_set_speed(bike, o->speed_mph * (float)RIDE_MPH);
    }
    int gear = 0;
    ride_apply_controls(bike, o->events[0].value, o->events[0].set, &gear);
    reset_riders();
    return bike;
}

void ride_apply_controls(Bike* bike, const float v[RC_COUNT], unsigned set, int* gear) {
    if (set & (1u << RC_THROTTLE)) set_throttle(bike, v[RC_THROTTLE]);
    if (set & (1u << RC_CLUTCH)) set_clutch(bike, v[RC_CLUTCH]);
    if (set & (1u << RC_FRONT)) set_front_brake(bike, v[RC_FRONT]);
    if (set & (1u << RC_REAR)) set_rear_brake(bike, v[RC_REAR]);
    if (set & (1u << RC_STEER)) set_steer(bike, v[RC_STEER]);
    if (set & (1u << RC_SIT)) set_sit(bike, v[RC_SIT]);
    if (set & (1u << RC_DAB)) set_dab(bike, v[RC_DAB]);
    if (set & (1u << RC_LEAN)) set_lean(bike, v[RC_LEAN]);
    if ((set & (1u << RC_GEAR)) && (int)v[RC_GEAR] != *gear) {
        *gear = (int)v[RC_GEAR];
        engine_set_gear(bike, *gear - 1);
    }
}

void ride_tic(Bike* bike) {
    bike_contact_pass(bike);
    step_bike_world();
    update_bike(bike, race.tic);
    set_race_tic(race.tic + 1);
}

float ride_speed(const Bike* bike) { return bike_speed(bike); }

float ride_forward_speed(const Bike* bike) {
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BODY_FRAME]);
    return (float)-(v[0] * r[2] + v[1] * r[6] + v[2] * r[10]);
}

float ride_pitch(const Bike* bike) {
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    return asinf(clampf((float)-r[6], -1, 1));
}

float ride_heading(const Bike* bike) {
    const dReal* r = dBodyGetRotation(bike->bodies[BODY_FRAME]);
    return atan2f((float)-r[2], (float)-r[10]);
}

bool ride_airborne(const Bike* bike) { return bike->contact[0].depth <= 0 && bike->contact[1].depth <= 0; }

float ride_slip(const WheelContact* wc) {
    if (wc->depth <= 0) return 0;
    return (float)sqrt(wc->velocity[0] * wc->velocity[0] + wc->velocity[1] * wc->velocity[1] +
                       wc->velocity[2] * wc->velocity[2]);
}

void ride_print_line(const Bike* bike, double t, bool verbose) {
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    printf("t=%.2f x=%.2f y=%.2f z=%.2f speed_mph=%.2f gear=%d rpm=%.0f down=%d", t, p[0], p[1], p[2],
           ride_speed(bike) / RIDE_MPH, bike->engine.gear + 1, engine_rpm(bike), rider_down(bike) ? 1 : 0);
    if (verbose) {
        const ChassisState* c = &bike->chassis;
        printf(" front_depth=%.3f rear_depth=%.3f front_slip=%.2f rear_slip=%.2f fork_travel=%.3f "
               "swingarm_travel=%.3f roll_deg=%.1f pitch_deg=%.1f",
               bike->contact[0].depth, bike->contact[1].depth, ride_slip(&bike->contact[0]),
               ride_slip(&bike->contact[1]), -c->fork_position / bike->info->fork_travel, c->swingarm_x,
               bike_frame_roll(bike) * 180 / M_PI, ride_pitch(bike) * 180 / M_PI);
    }
    printf("\n");
}

// --- Simple riders -----------------------------------------------------------

// Roll convention of the steering: a positive steer input leans the bike
// towards negative frame roll, and a bike leaning to positive roll turns
// towards increasing heading (ride_heading).
static const float STEER_SIGN = 1.0f;
static const float TURN_SIGN = 1.0f;

static float last_roll, last_target;
// Heading error beyond which the simple riders turn tightly at low speed.
static const float TIGHT_TURN = (float)M_PI / 3;
static int last_roll_tic = -2;

void ride_steer_to_roll(Bike* bike, float roll_target) {
    float roll = bike_frame_roll(bike);
    bool running = last_roll_tic == race.tic - 1;
    float rate = running ? (roll - last_roll) / (float)seconds_per_tic : 0;
    // A rider leans no further than the ground's grip holds (with a margin),
    // and eases into a lean: the target moves at most 1.5 rad/s.
    const Tile* tile = heightfield && heightfield->tile_count > 0
                           ? &heightfield->tiles[tile_at((float)bike->contact[0].point[0], (float)bike->contact[0].point[2])]
                           : nullptr;
    float grip = tile ? tile->friction[0].value : 1.0f;
    float most = atanf(0.85f * grip);
    roll_target = clampf(roll_target, -most, most);
    float step = 1.5f * (float)seconds_per_tic;
    if (running) roll_target = clampf(roll_target, last_target - step, last_target + step);
    else roll_target = clampf(roll_target, -step, step);
    last_target = roll_target;
    last_roll = roll;
    last_roll_tic = race.tic;
    float s = STEER_SIGN * (8.0f * (roll - roll_target) + 2.0f * rate);
    set_steer(bike, clampf(s, -1, 1));
}

float ride_roll_towards(const Bike* bike, float x, float z) {
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    float dx = x - (float)p[0], dz = z - (float)p[2];
    float dist = sqrtf(dx * dx + dz * dz);
    float want = atan2f(dx, dz), err = want - ride_heading(bike);
    while (err > (float)M_PI) err -= 2 * (float)M_PI;
    while (err < -(float)M_PI) err += 2 * (float)M_PI;
    // Pure pursuit: the arc through the target point has curvature
    // 2 sin(err) / dist; its lean is atan(v^2 k / g).
    float v = fmaxf(ride_speed(bike), 5.0f);
    // A target well off the nose is turned to on the spot: a tight turn of
    // 20 ft at walking pace (follow_speed slows for it).
    float k = fabsf(err) > TIGHT_TURN ? (err > 0 ? 1 : -1) / 20.0f : 2 * sinf(err) / fmaxf(dist, 10.0f);
    float roll = atanf(v * v * k / 32.0f);
    return clampf(TURN_SIGN * roll, -0.8f, 0.8f);
}

static float speed_integral;

// Forgets the simple riders' memory (last roll and lean target, the speed
// error integral) for a new bike.
static void reset_riders() {
    last_roll_tic = -2;
    last_target = 0;
    speed_integral = 0;
}

void ride_hold_speed(Bike* bike, float speed) {
    float e = speed - ride_speed(bike);
    speed_integral = clampf(speed_integral + e * (float)seconds_per_tic, -4, 4);
    float u = 0.15f * e + 0.1f * speed_integral;
    set_throttle(bike, clampf(u, 0, 1));
    // Little front brake while leaned over: the front tyre needs its grip
    // for the turn.
    float brake = clampf(-0.1f * (e + 2), 0, 1);
    float lean = fabsf(bike_frame_roll(bike));
    set_front_brake(bike, brake * clampf(1 - lean / 0.35f, 0, 1));
    set_rear_brake(bike, brake * 0.5f);
}

// The checkpoint follower rides the polyline through the checkpoint centres
// in lap order: it steers at a point `look` feet ahead along the line (so it
// rounds each checkpoint inside its circle rather than overshooting), holds
// the cruising speed, and slows for each bend to the speed that the arc
// through its lookahead allows at the lean the ground's grip holds, braking
// for it at 0.4 g.

// How far ahead the follower looks at a speed (ft/s): about 1.2 s.
static float follow_look(float speed) { return clampf(1.2f * speed, 25, 60); }

// Lean in the air: back (-1), unless the nose is more than 10 degrees above
// the slope of the ground 20 ft ahead, then forward in proportion.
static float air_lean(const Bike* bike) {
    const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    float h = ride_heading(bike), fx = sinf(h), fz = cosf(h);
    float x = (float)p[0] + 20 * fx, z = (float)p[2] + 20 * fz;
    float slope = atanf((height_at(x + 2 * fx, z + 2 * fz) - height_at(x - 2 * fx, z - 2 * fz)) / 4);
    float high = ride_pitch(bike) - slope - 0.175f;
    return high > 0 ? clampf(4 * high, 0, 1) : -1.0f;
}

// Centre of the checkpoint at lap sequence position p.
static void line_point(int p, float out[2]) {
    const Checkpoint* c = &track_gates.checkpoints[sequence_checkpoint(p)];
    out[0] = c->x, out[1] = c->z;
}

// Point `ahead` feet along the line from (x, z), which lies near the
// segment from `from` to sequence position p.
static void look_ahead(const float from[2], int p, float x, float z, float ahead, float out[2]) {
    float a[2] = {from[0], from[1]}, b[2];
    line_point(p, b);
    float dx = b[0] - a[0], dz = b[1] - a[1], len = sqrtf(dx * dx + dz * dz);
    float t = len > 1e-3f ? clampf(((x - a[0]) * dx + (z - a[1]) * dz) / (len * len), 0, 1) : 1;
    float left = ahead + t * len;
    for (int k = 0; k < 8; k++) {
        if (left <= len || len < 1e-3f) {
            float u = len > 1e-3f ? left / len : 0;
            out[0] = a[0] + dx * u, out[1] = a[1] + dz * u;
            return;
        }
        left -= len;
        a[0] = b[0], a[1] = b[1];
        line_point(p + k + 1, b);
        dx = b[0] - a[0], dz = b[1] - a[1], len = sqrtf(dx * dx + dz * dz);
    }
    out[0] = b[0], out[1] = b[1];
}

// The speed allowed now: the bends at the next two checkpoints, each taken
// on the arc the lookahead makes of it, braked for at 0.4 g.
static float follow_speed(const Bike* bike, float cruise, const float from[2], int p) {
    const dReal* pos = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    float a[2] = {from[0], from[1]}, b[2], c[2];
    float dist = 0, here[2] = {(float)pos[0], (float)pos[2]};
    float v = cruise;
    for (int k = 0; k < 2; k++) {
        line_point(p + k, b);
        line_point(p + k + 1, c);
        float ux = b[0] - a[0], uz = b[1] - a[1], wx = c[0] - b[0], wz = c[1] - b[1];
        float lu = sqrtf(ux * ux + uz * uz), lw = sqrtf(wx * wx + wz * wz);
        dist += k == 0 ? hypotf(b[0] - here[0], b[1] - here[1]) : lu;
        if (lu > 1e-3f && lw > 1e-3f) {
            float turn = acosf(clampf((ux * wx + uz * wz) / (lu * lw), -1, 1));
            float radius = follow_look(cruise) / fmaxf(2 * sinf(0.5f * turn), 1e-3f);
            // Not below 14 mph: slower than that the bike wallows.
            float bend = fmaxf(sqrtf(32.0f * 0.5f * radius), 20.0f);
            v = fminf(v, sqrtf(bend * bend + 2 * 0.4f * 32.0f * fmaxf(dist - follow_look(bend), 0.0f)));
        }
        a[0] = b[0], a[1] = b[1];
    }
    return v;
}

void ride_shift(Bike* bike, float up_rpm) {
    const BikeInfo* info = bike->info;
    int g = bike->engine.gear, request = 0;
    // Not in the air, where the unloaded engine races.
    if (bike->engine.last_shift == 0 && bike->contact[1].depth > 0 && engine_rpm(bike) >= up_rpm && g < 5 &&
        info->gear_ratios[g + 1] > 0)
        request = 1;
    set_shift(bike, request);
}

int ride_follow(Bike* bike, float mph, int laps, bool print, bool verbose, bool* crashed, double* seconds) {
    *crashed = false;
    *seconds = 0;
    if (track_gates.checkpoint_count <= 0 || track_gates.first_lap_count <= 0) {
        fprintf(stderr, "korvax-ride: the track has no checkpoints to follow\n");
        return 0;
    }
    set_clutch(bike, 1);
    set_sit(bike, 0);
    if (print && verbose)
        for (int c = 0; c < track_gates.checkpoint_count; c++)
            printf("checkpoint %d x=%.1f z=%.1f radius=%.1f\n", c, track_gates.checkpoints[c].x,
                   track_gates.checkpoints[c].z, track_gates.checkpoints[c].radius);
    int progress = 0, done = 0, fallen = 0, missed = 0, flight = 0;
    const dReal* start = dBodyGetPosition(bike->bodies[BODY_FRAME]);
    float from[2] = {(float)start[0], (float)start[2]};
    // Generous time: each lap at half the speed asked for.
    float lap_length = 0;
    for (int p = 0; p < track_gates.normal_lap_count + 1; p++) {
        float a[2], b[2];
        line_point(p, a);
        line_point(p + 1, b);
        lap_length += hypotf(b[0] - a[0], b[1] - a[1]);
    }
    float cruise = mph * (float)RIDE_MPH;
    int limit = (int)((lap_length * laps + 500) / (cruise * 0.5f) * 128);
    for (int t = 0; t < limit && done < laps; t++) {
        const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
        float x = (float)p[0], z = (float)p[2], at[2];
        line_point(progress, at);
        // Passed, or gone by outside the circle (a miss: the lap won't count).
        float along = 0;
        {
            float dx = at[0] - from[0], dz = at[1] - from[1], len2 = dx * dx + dz * dz;
            along = len2 > 1e-6f ? ((x - from[0]) * dx + (z - from[1]) * dz) / len2 : 1;
        }
        bool passed = passed_checkpoint(sequence_checkpoint(progress), x, z);
        if (passed || along > 1.2f) {
            if (!passed) missed++;
            if (completes_lap(progress) && missed == 0) done++;
            if (print && verbose)
                printf("%s checkpoint %d at t=%.2f\n", passed ? "passed" : "missed", sequence_checkpoint(progress),
                       (t + 1) / 128.0);
            from[0] = at[0], from[1] = at[1];
            progress++;
        }
        float look = follow_look(ride_speed(bike)), target[2];
        look_ahead(from, progress, x, z, look, target);
        // In the air the bars stay straight (turning them would roll the
        // bike), and once a flight is a real jump (a quarter second; not the
        // skim over a whoop) the rider leans back, or forward if the bike
        // is already nose-high against the ground ahead.
        bool air = ride_airborne(bike);
        flight = air ? flight + 1 : 0;
        ride_steer_to_roll(bike, ride_roll_towards(bike, target[0], target[1]));
        if (air) set_steer(bike, 0);
        ride_hold_speed(bike, follow_speed(bike, cruise, from, progress));
        // Automatic shifting waits for a loaded, gripping rear tyre; on the
        // limiter the rider shifts up himself.
        ride_shift(bike, bike->info->rev_limit_rpm - 250);
        set_lean(bike, flight > 32 ? air_lean(bike) : 0.0f);
        ride_tic(bike);
        // Thrown, or the bike down on its side for a second.
        fallen = dBodyGetRotation(bike->bodies[BODY_FRAME])[5] < 0.3 ? fallen + 1 : 0;
        if (rider_down(bike) || fallen > 128) {
            *crashed = true;
            if (print) ride_print_line(bike, (t + 1) / 128.0, verbose);
            break;
        }
        if (print && (t + 1) % 128 == 0) ride_print_line(bike, (t + 1) / 128.0, verbose);
        *seconds = (t + 1) / 128.0;
    }
    return done;
}
