// The stadium's and the sand track's scripts and the sounds they play.
//
// Each venue gets a `frills.js` that makes the place feel alive and a
// `nofrills.js` with only what racing needs (nothing: the scenery stands as
// the track files place it).  The scripts speak only the qz interface.
// Sounds are raw files of 16-bit little-endian samples at 22050 Hz (the game
// keeps the high byte); every one loops without a click.
#include <math.h>
#include <stdio.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

// Samples per second of every sound written here; frills.js asks the game to play each sound at
// 22050 too (set_sound_freq), so the two numbers must stay equal.
enum { SOUND_RATE = 22050 };

// Clamps each sample to -1..1, scales it by 32767 and rounds it, then stores the low byte before
// the high byte. For example 0.5 becomes 16384, stored as 0x00 0x40, and -1 becomes -32767, stored
// as 0x01 0x80. The file holds count * 2 bytes, and the buffer is freed whether or not the write
// succeeds.
static bool write_raw_sound(const char* folder, const char* name, const float* samples, int count) {
    uint8_t* bytes = (uint8_t*)qz_malloc((size_t)count * 2);
    for (int i = 0; i < count; i++) {
        float v = samples[i] < -1 ? -1 : samples[i] > 1 ? 1 : samples[i];
        int s = (int)lrintf(v * 32767);
        bytes[2 * i] = (uint8_t)(s & 255);
        bytes[2 * i + 1] = (uint8_t)((s >> 8) & 255);
    }
    char path[1024];
    bool ok = mk_write_file(mk_path(path, folder, name), bytes, (size_t)count * 2);
    qz_free(bytes);
    return ok;
}

// Noise through a band-pass (two one-pole filters), shaped by an envelope;
// the last quarter second fades into the first so the sound loops.
struct Band {
    // Edges of the pass band in Hz: high_hz sets the low-pass filter's cutoff and low_hz sets the
    // cutoff of the filter whose output is subtracted.
    float low_hz, high_hz;
    float gain;
    // Picks the noise stream, and the envelopes also use it as a phase offset, so bands with
    // different seeds neither sound nor swell alike.
    int seed;
};

// Each coefficient is 1 - exp(-2π f / rate). For 900 Hz: 2π·900/22050 ≈ 0.256, exp(-0.256) ≈
// 0.774, so a ≈ 0.226. lp follows the noise and hp follows lp, so lp - hp keeps roughly what lies
// between low_hz and high_hz.
static void add_band(float* out, int count, const Band* b, float (*envelope)(float t, int seed)) {
    float a_low = 1 - expf(-2 * 3.14159265f * b->high_hz / SOUND_RATE);
    float a_high = 1 - expf(-2 * 3.14159265f * b->low_hz / SOUND_RATE);
    float lp = 0, hp = 0;
    // Run the filters through the sound twice so the second pass starts
    // from the state the first ended in: the loop joins without a step.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < count; i++) {
            // The noise depends only on i, the seed and the constant, so both passes feed the
            // filters identical input. That is why the state at the end of the first pass is the
            // right state for the start of the second.
            float n = mk_hash_unit(i, b->seed, 4100) * 2 - 1;
            lp += a_low * (n - lp);
            hp += a_high * (lp - hp);
            // Only the second pass writes, and it adds rather than assigns, so the bands sum in a
            // buffer that must start zeroed. For the loop to be seamless, the envelope must also
            // agree at t = 0 and at the sound's end.
            if (pass) out[i] += (lp - hp) * b->gain * envelope((float)i / SOUND_RATE, b->seed);
        }
}

// The crowd's murmur: many voices, a slow swell.
static float murmur_envelope(float t, int seed) { return 0.8f + 0.2f * sinf(t * 2 * 3.14159265f / 4 + seed); }
// The roar: a swell over three seconds, ragged with shouts.
static float roar_envelope(float t, int seed) {
    // The swell is 0 at t = 0, 1 at 1.5 s and 0 again at 3 s. The roar sound lasts exactly 3 s, so
    // it starts and ends silent.
    float swell = sinf(fminf(t / 3.0f, 1.0f) * 3.14159265f);
    float shouts = 0.7f + 0.3f * mk_noise(t * 6, (float)seed, 4200, 0);
    return swell * shouts;
}
// Surf: a wave breaking every 6 seconds, hissing out.
static float surf_envelope(float t, int seed) {
    // Fraction of the way through a 6 s cycle, shifted by seed·0.7 s. Seeds 11, 12 and 13 shift by
    // 7.7, 8.4 and 9.1 s, which is 1.7, 2.4 and 3.1 s after fmod, so the bands break at different
    // moments. The envelope rises over the first 0.15 s, then decays to about 0.31 at mid-cycle.
    // The 12 s surf sound holds two whole cycles, so its ends match.
    float phase = fmodf(t + seed * 0.7f, 6.0f) / 6.0f;
    return 0.25f + 0.75f * expf(-phase * 5) * fminf(phase * 40, 1.0f);
}

static bool write_noise_sound(const char* folder, const char* name, float seconds, const Band* bands, int band_count,
                              float (*envelope)(float, int)) {
    // Truncates to whole samples: 4 s gives 88200. calloc zeroes the buffer, which add_band needs
    // because it accumulates.
    int count = (int)(seconds * SOUND_RATE);
    float* s = (float*)qz_calloc((size_t)count, sizeof(float));
    for (int k = 0; k < band_count; k++) add_band(s, count, &bands[k], envelope);
    bool ok = write_raw_sound(folder, name, s, count);
    qz_free(s);
    return ok;
}

// Stops at the first failure and returns false; files already written stay on disk. With
// lamp_count 0 the script gets an empty lamps array and makes no glows.
bool write_stadium_scripts(const char* folder, const float (*lamps)[3], int lamp_count) {
    // Each row is low Hz, high Hz, gain, seed. The murmur's 4 s length matches the 4 s period of
    // murmur_envelope, so the loop joins.
    static const Band murmur[] = {{250, 900, 1.6f, 1}, {600, 2200, 0.9f, 2}, {120, 400, 0.8f, 3}};
    static const Band roar[] = {{300, 1400, 2.4f, 4}, {900, 3500, 1.4f, 5}, {150, 500, 1.2f, 6}};
    if (!write_noise_sound(folder, "crowd.raw", 4, murmur, 3, murmur_envelope) ||
        !write_noise_sound(folder, "roar.raw", 3, roar, 3, roar_envelope))
        return false;
    char path[1024];
    if (!mk_write_text(mk_path(path, folder, "nofrills.js"),
                       "// Korvax Supercross Stadium without frills: racing needs no script here;\n"
                       "// the floodlights, banners and crowd stand as the track files place them.\n"))
        return false;
    // Written with stdio rather than mk_write_text because the lamp list varies from call to call.
    FILE* f = mk_create(mk_path(path, folder, "frills.js"));
    if (!f) return false;
    fprintf(f,
            "// Korvax Supercross Stadium with frills: the floodlights glow over the\n"
            "// floor and put on a light show, and the crowd jumps to its feet with a\n"
            "// roar, when the gate drops and when the winner takes the flag.  Between,\n"
            "// the crowd murmurs and the lamps burn steady.\n"
            "\n"
            "// Lamp banks: x, height above the ground, z.\n"
            "var lamps = [\n");
    // Every entry but the last gets a trailing comma, so the JavaScript array literal stays valid.
    for (int i = 0; i < lamp_count; i++)
        fprintf(f, "    [%.1f, %.1f, %.1f]%s\n", lamps[i][0], lamps[i][1], lamps[i][2], i + 1 < lamp_count ? "," : "");
    // Passed as an argument to "%s" because the script contains % operators that fprintf would
    // otherwise read as conversions. In the script, the dropped and finished flags let the gate
    // drop and the win each start a show only once, for 6 and 12 s. The showing flag holds the
    // previous frame's state, so on the first frame after a show the glows and crowd are reset
    // once. The seconds < 1 branch sets the steady glow at the start.
    fprintf(f, "%s",
            "];\n"
            "var GLOW = 34;\n"
            "var glows = [];\n"
            "for (var i = 0; i < lamps.length; i++)\n"
            "    glows.push(qz.add_billboard(lamps[i][0], lamps[i][1] - GLOW / 2, lamps[i][2], GLOW, 1.6,\n"
            "                                \"#fff2d0#@scenery/flare-glow.png\"));\n"
            "\n"
            "var crowd = [];\n"
            "for (var b = qz.find_billboard(\"@scenery/crowd.png\", 0); b >= 0; b = qz.find_billboard(\"@scenery/crowd.png\", b + 1))\n"
            "    crowd.push(b);\n"
            "\n"
            "// The crowd's sounds come from the middle of the stands.\n"
            "var murmur = qz.add_sound(\"@stadium/crowd.raw\");\n"
            "var roar = qz.add_sound(\"@stadium/roar.raw\");\n"
            "function place_sound(s, volume) {\n"
            "    qz.set_sound_freq(s, 22050);\n"
            "    qz.set_sound_pos(s, 256, 30, 256);\n"
            "    qz.set_sound_vol(s, volume);\n"
            "}\n"
            "if (murmur >= 0) {\n"
            "    place_sound(murmur, 3);\n"
            "    qz.set_sound_loop(murmur, 1);\n"
            "    qz.start_sound(murmur);\n"
            "}\n"
            "if (roar >= 0) place_sound(roar, 8);\n"
            "\n"
            "var show_from = -1, show_length = 0, showing = false;\n"
            "var dropped = false, finished = false;\n"
            "var colours = [[1, 0.15, 0.1], [0.15, 0.35, 1], [1, 0.8, 0.1], [1, 1, 1]];\n"
            "\n"
            "function start_show(seconds, length) {\n"
            "    show_from = seconds;\n"
            "    show_length = length;\n"
            "    if (roar >= 0) {\n"
            "        qz.stop_sound(roar);\n"
            "        qz.start_sound(roar);\n"
            "    }\n"
            "}\n"
            "\n"
            "qz.tic_handler = function (seconds) {\n"
            "    if (!dropped && qz.get_gate_drop_time() >= 0) {\n"
            "        dropped = true;\n"
            "        start_show(seconds, 6);\n"
            "    }\n"
            "    // The winner: the leader has ridden every lap (lap races only).\n"
            "    var laps = qz.get_finish_laps();\n"
            "    if (dropped && !finished && laps > 0 && qz.get_running_count() > 0 &&\n"
            "        qz.index_to_lap(qz.get_running_order_position(0)) >= laps) {\n"
            "        finished = true;\n"
            "        start_show(seconds, 12);\n"
            "    }\n"
            "};\n"
            "\n"
            "// A glow of the given size, centred on its lamp bank.\n"
            "function set_glow(i, size) {\n"
            "    qz.size_billboard(glows[i], size);\n"
            "    qz.move_billboard(glows[i], lamps[i][0], lamps[i][1] - size / 2, lamps[i][2]);\n"
            "}\n"
            "\n"
            "qz.frame_handler = function (seconds) {\n"
            "    var t = seconds - show_from;\n"
            "    var on = show_from >= 0 && t >= 0 && t < show_length;\n"
            "    for (var i = 0; i < glows.length; i++) {\n"
            "        if (glows[i] < 0) continue;\n"
            "        if (on) {\n"
            "            // Colours chase round the rim, each bank pulsing in turn.\n"
            "            var c = colours[(i + Math.floor(t * 4)) % colours.length];\n"
            "            var pulse = 0.5 + 0.5 * Math.sin(t * 10 - i * 0.8);\n"
            "            qz.color_billboard(glows[i], c[0], c[1], c[2], 0.6 + 0.4 * pulse);\n"
            "            set_glow(i, GLOW * (1 + 0.8 * pulse));\n"
            "        } else if (showing || seconds < 1) {\n"
            "            qz.color_billboard(glows[i], 1, 0.95, 0.82, 0.6);\n"
            "            set_glow(i, GLOW);\n"
            "        }\n"
            "    }\n"
            "    // The crowd on its feet, bouncing, and a wave of lights (phones and\n"
            "    // glow sticks in the show's colours) running round the stands.\n"
            "    if (on || showing) {\n"
            "        for (var k = 0; k < crowd.length; k++) {\n"
            "            var up = on ? 0.1 * (1 + k % 3) * Math.abs(Math.sin(t * 7 + k)) : 0;\n"
            "            qz.size_billboard(crowd[k], 5.6 * (1 + up));\n"
            "            var wave = on ? Math.max(0, Math.sin(k * 0.05 - t * 3)) : 0;\n"
            "            var w = colours[Math.floor(k / 40) % colours.length];\n"
            "            qz.color_billboard(crowd[k], 1 - wave * (1 - w[0]), 1 - wave * (1 - w[1]), 1 - wave * (1 - w[2]), 1);\n"
            "        }\n"
            "        if (murmur >= 0) qz.set_sound_vol(murmur, on ? 5 : 3);\n"
            "    }\n"
            "    showing = on;\n"
            "};\n");
    // fclose flushes the buffered text, so its result also reports write errors from the fprintf
    // calls above.
    return fclose(f) == 0;
}

bool write_sandtrack_scripts(const char* folder, float surf_x, float surf_z) {
    // Each row is low Hz, high Hz, gain, seed. The deep 40..200 Hz band gives the surf its rumble.
    static const Band surf[] = {{80, 600, 2.0f, 11}, {400, 2600, 1.0f, 12}, {40, 200, 1.2f, 13}};
    // 12 s is two surf_envelope cycles, so the loop joins on the same phase it started on.
    if (!write_noise_sound(folder, "surf.raw", 12, surf, 3, surf_envelope)) return false;
    char path[1024];
    if (!mk_write_text(mk_path(path, folder, "nofrills.js"),
                       "// Dune Sand Track without frills: racing needs no script here; the flags\n"
                       "// stand still and the sea is quiet.\n"))
        return false;
    // mk_write_text formats its text printf-style here: the two %.1f conversions take surf_x and
    // surf_z as the sound's position. Any % added to this script must be written as %%. In the
    // script, each flag runs 0.35 s behind the one before it. gust ranges from 0.1 to 1, so the
    // flapping speeds up from 6.5 to 11 radians per second, the size swings by at most 3.5 %, and
    // the shade stays between 0.78 and 1.
    return mk_write_text(mk_path(path, folder, "frills.js"),
                         "// Dune Sand Track with frills: the flags on the dunes fly in the sea wind,\n"
                         "// which gusts, so no two flags flap together; and the surf rolls in on the\n"
                         "// beach.\n"
                         "\n"
                         "var flags = [];\n"
                         "for (var n = 0; n < 4; n++) {\n"
                         "    var name = \"@sandtrack/flag-\" + n + \".png\";\n"
                         "    for (var b = qz.find_billboard(name, 0); b >= 0; b = qz.find_billboard(name, b + 1))\n"
                         "        flags.push(b);\n"
                         "}\n"
                         "\n"
                         "var surf = qz.add_sound(\"@sandtrack/surf.raw\");\n"
                         "if (surf >= 0) {\n"
                         "    qz.set_sound_freq(surf, 22050);\n"
                         "    qz.set_sound_pos(surf, %.1f, 2, %.1f);\n"
                         "    qz.set_sound_vol(surf, 6);\n"
                         "    qz.set_sound_loop(surf, 1);\n"
                         "    qz.start_sound(surf);\n"
                         "}\n"
                         "\n"
                         "var FLAG = 16;\n"
                         "qz.frame_handler = function (seconds) {\n"
                         "    // Two slow swells make the gusts; each flag catches them a little later\n"
                         "    // than the one upwind of it.\n"
                         "    for (var i = 0; i < flags.length; i++) {\n"
                         "        var s = seconds - i * 0.35;\n"
                         "        var gust = 0.55 + 0.45 * Math.sin(s * 0.41) * Math.sin(s * 0.17 + 1.3);\n"
                         "        var flap = Math.sin(s * (6 + 5 * gust) + i * 1.7);\n"
                         "        qz.size_billboard(flags[i], FLAG * (1 + 0.035 * gust * flap));\n"
                         "        var shade = 0.78 + 0.22 * (0.5 + 0.5 * flap);\n"
                         "        qz.color_billboard(flags[i], shade, shade, shade, 1);\n"
                         "    }\n"
                         "};\n",
                         surf_x, surf_z);
}
