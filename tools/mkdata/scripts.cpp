// Track scripts and their sounds.  Rabbit Hill gets a nofrills.js with what
// racing needs (the start tower's light and horn) and a frills.js that makes
// the place feel alive: a crowd by the tower that cheers each time a rider
// crosses the line, a waving chequered flag over the finish, the tower's
// light going from red to green at the gate drop, a commentator's line on
// the leader's last lap and at the flag, and the cheer passed on to the
// other riders' scripts online.
//
// The scripts know where the tower stands from the statues file written
// before them; the crowd is placed beside it.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

static const int sound_rate = 22050;

// 16-bit signed little-endian samples, as the game's track sounds read them.
static bool write_raw(const char* path, const float* samples, int count) {
    FILE* f = mk_create(path);
    if (!f) return false;
    for (int i = 0; i < count; i++) {
        float v = samples[i] < -1 ? -1 : samples[i] > 1 ? 1 : samples[i];
        int16_t s = (int16_t)lrintf(v * 32000);
        uint8_t b[2] = {(uint8_t)(s & 0xff), (uint8_t)((uint16_t)s >> 8)};
        fwrite(b, 1, 2, f);
    }
    return fclose(f) == 0;
}

// A crowd's cheer: noise through a few resonances ("ah"), swelling and
// dying over 1.6 s, with a rough amplitude flutter of many voices.
static bool write_cheer(const char* path) {
    int n = (int)(1.6f * sound_rate);
    float* s = (float*)qz_malloc(sizeof(float) * (size_t)n);
    uint32_t seed = 12345;
    float lp1 = 0, lp2 = 0, band = 0;
    for (int i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        float white = (float)(seed >> 8) / 8388608.0f - 1;
        lp1 += 0.25f * (white - lp1);
        lp2 += 0.05f * (lp1 - lp2);
        band = lp1 - lp2;
        float t = (float)i / sound_rate;
        float envelope = fminf(t / 0.25f, 1) * expf(-fmaxf(t - 0.4f, 0) * 2.2f);
        float flutter = 0.8f + 0.2f * sinf(t * 37) * sinf(t * 11);
        s[i] = 2.6f * band * envelope * flutter;
    }
    bool ok = write_raw(path, s, n);
    qz_free(s);
    return ok;
}

// An air horn: two detuned reedy tones for 0.9 s.
static bool write_horn(const char* path) {
    int n = (int)(0.9f * sound_rate);
    float* s = (float*)qz_malloc(sizeof(float) * (size_t)n);
    for (int i = 0; i < n; i++) {
        float t = (float)i / sound_rate;
        float a = fmodf(t * 415, 1) * 2 - 1, b = fmodf(t * 523, 1) * 2 - 1;
        float envelope = fminf(t / 0.03f, 1) * fminf((0.9f - t) / 0.1f, 1);
        s[i] = 0.35f * (a + b) * envelope;
    }
    bool ok = write_raw(path, s, n);
    qz_free(s);
    return ok;
}

// The tower's statue line: position and heading; false without one.
static bool find_tower(const char* folder, float* x, float* z, float* heading) {
    char path[1024];
    FILE* f = fopen(mk_path(path, folder, "statues"), "r");
    if (!f) return false;
    char line[2048], model[1024];
    bool found = false;
    float y;
    while (!found && fgets(line, sizeof line, f))
        found = sscanf(line, "[%f %f %f] %f %1023s", x, &y, z, heading, model) == 5 &&
                !strcmp(model, "@scenery/tower.km");
    fclose(f);
    return found;
}

// The start light and horn, shared by both scripts.
static const char start_light[] = R"js(
// The start tower's light: red until the gate drops, green for ten seconds
// after, then dark; the horn sounds at the drop.
var light = qz.add_billboard(tower[0], 26, tower[1], 3, 1, '#ffffff#@scenery/flare-glow.png');
var horn = qz.add_sound('horn.raw');
qz.set_sound_freq(horn, 22050);
qz.set_sound_vol(horn, 3);
qz.set_sound_pos(horn, tower[0], qz.get_elevation(tower[0], tower[1]) + 20, tower[1]);
var dropped = false;
function start_light(seconds) {
    var drop = qz.get_gate_drop_time();
    if (drop < 0) {
        qz.color_billboard(light, 1, 0.1, 0.05, 1);
        dropped = false;
        return;
    }
    if (!dropped) {
        dropped = true;
        qz.start_sound(horn);
    }
    var on = seconds - drop < 10;
    qz.color_billboard(light, 0.1, 1, 0.2, on ? 1 : 0);
}
)js";

static const char nofrills_body[] = R"js(
qz.tic_handler = function (seconds) { start_light(seconds); };
)js";

static const char frills_body[] = R"js(
// The crowd: pictures beside the tower that jump and flash when they cheer.
var crowd = [];
for (var i = 0; i < crowd_spots.length; i++) {
    var c = crowd_spots[i];
    crowd.push({index: qz.add_billboard(c[0], 0, c[1], 7, 1.6, '@scenery/crowd.png'), x: c[0], z: c[1], phase: i * 1.7});
}
var cheer = qz.add_sound('cheer.raw');
qz.set_sound_freq(cheer, 22050);
qz.set_sound_vol(cheer, 2.5);
qz.set_sound_pos(cheer, tower[0], qz.get_elevation(tower[0], tower[1]) + 4, tower[1]);
var cheer_until = -1;
function start_cheer(seconds) {
    if (cheer_until < seconds) qz.start_sound(cheer);
    cheer_until = seconds + 2;
}
function animate_crowd(seconds) {
    var loud = cheer_until > seconds;
    for (var i = 0; i < crowd.length; i++) {
        var c = crowd[i];
        var jump = loud ? Math.abs(Math.sin(seconds * 9 + c.phase)) * 1.2 : 0;
        qz.move_billboard(c.index, c.x, jump, c.z);
        var glow = loud ? 1 : 0.85;
        qz.color_billboard(c.index, glow, glow, glow, 1);
    }
}

// A chequered flag over the finish, waving: the flag's own picture pasted in
// strips that ride a travelling wave.
var flag_texture = qz.read_texture('@flaggers/lapboard-chequered.seq');
var flag = qz.add_billboard(flag_spot[0], 14, flag_spot[1], 5, 1.4, '@flaggers/lapboard-chequered.seq');
function wave_flag(seconds) {
    if (!qz.begin_custom_frame(flag_texture)) return;
    var strips = 16;
    for (var i = 0; i < strips; i++) {
        var dy = 0.06 * Math.sin(seconds * 5 - i * 0.5) * (i / strips);
        qz.paste_custom_frame(flag_texture, 0, i / strips, 0, i / strips, 0.08 + dy, 1 / strips, 0.84);
    }
    qz.end_custom_frame(flag_texture);
}

// The commentator and the cheer follow every rider's laps.
var laps_seen = [];
var last_lap_said = false, flag_said = false;
function follow_laps(seconds) {
    var order = qz.get_running_order();
    for (var i = 0; i < order.length; i++) {
        var slot = order[i].slot;
        var laps = qz.index_to_lap(qz.get_timing_position(slot) - 1);
        if (laps_seen[slot] === undefined) laps_seen[slot] = laps;
        if (laps > laps_seen[slot]) {
            laps_seen[slot] = laps;
            start_cheer(seconds);
            if (slot == qz.get_player_slot()) qz.broadcast_script_message('cheer');
        }
    }
    if (!order.length) return;
    var leader = order[0].slot;
    var laps = laps_seen[leader];
    var total = qz.get_finish_laps();
    var who = '#' + qz.get_rider_number(leader) + ' ' + qz.get_rider_name(leader);
    if (total > 1 && laps == total - 1 && !last_lap_said) {
        last_lap_said = true;
        qz.message('Commentator: last lap for the leader, ' + who + '!');
    }
    if (total > 0 && laps >= total && !flag_said) {
        flag_said = true;
        qz.message('Commentator: ' + who + ' takes the chequered flag!');
    }
}

qz.tic_handler = function (seconds) {
    start_light(seconds);
    follow_laps(seconds);
};
qz.frame_handler = function (seconds) {
    animate_crowd(seconds);
    wave_flag(seconds);
};
// Another rider's script cheered: our crowd joins in.
qz.script_message_handler = function (text) {
    if (text.indexOf('cheer') >= 0) start_cheer(qz.seconds);
};
)js";

bool write_track_scripts(const char* folder) {
    float x, z, heading;
    if (!find_tower(folder, &x, &z, &heading)) {
        fprintf(stderr, "mkdata: no tower in %s/statues for the track scripts\n", folder);
        return false;
    }
    // The tower faces the track: along it runs (cos(h - pi), -sin(h - pi)),
    // away from it the normal.
    float tx = cosf(heading - 3.14159265f), tz = -sinf(heading - 3.14159265f);
    float nx = -tz, nz = tx;
    char place[1024];
    int n = snprintf(place, sizeof place, "var tower = [%.2f, %.2f];\nvar flag_spot = [%.2f, %.2f];\nvar crowd_spots = [",
                     x, z, x - nx * 14, z - nz * 14);
    const float along[6] = {-34, -26, -18, 14, 22, 30};
    for (int i = 0; i < 6; i++)
        n += snprintf(place + n, sizeof place - (size_t)n, "%s[%.2f, %.2f]", i ? ", " : "", x + tx * along[i] + nx * 2,
                      z + tz * along[i] + nz * 2);
    snprintf(place + n, sizeof place - (size_t)n, "];\n");
    char path[1024];
    return mk_write_text(mk_path(path, folder, "nofrills.js"), "%s%s%s", place, start_light, nofrills_body) &&
           mk_write_text(mk_path(path, folder, "frills.js"), "%s%s%s", place, start_light, frills_body) &&
           write_cheer(mk_path(path, folder, "cheer.raw")) && write_horn(mk_path(path, folder, "horn.raw"));
}
