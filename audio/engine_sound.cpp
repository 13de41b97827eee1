/*
 * Synthesises each rider slot's engine sound by replaying recorded engine cycles as grains, mixed
 * with feedback from a tapped delay ring. A preset picked by engine class seeds a slot's
 * parameters. engine_sound_setup copies that preset and lets the first readable sound file among
 * the candidate names override parts of it, then gathers the active taps. Each frame, audio_update
 * calls engine_sound_update_slot. That call works out how many samples the voice is short of and
 * has synthesize fill the ring, which starts four weighted grains at every engine cycle and
 * converts the newest samples to bytes for the voice. Setup must come before the update for a
 * slot.
 */
#include "audio/engine_sound.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "audio/listener.h"
#include "audio/soundtable.h"
#include "audio/track_sounds.h"
#include "bike/bike.h"
#include "bike/engine.h"
#include "platform/audio.h"
#include "track/session.h"

// --- presets -------------------------------------------------------------------------

static EngineSoundParams presets[PRESET_COUNT];
// Presets are built lazily once; engine_preset and engine_sound_setup both call build_presets
// before reading them.
static bool presets_built;

// Holds pipe length, spread, gain, first tap and last tap in engine_set_pipe's argument order;
// engine_read_sound_file fills fields missing from a pipe line with these.
static const float DEFAULT_PIPE[5] = {5, 0.91820717f, -0.85f, 0, 15};

static void build_presets() {
    if (presets_built) return;
    struct {
        const SoundTable* table;
        float cycles, low, high, closed, open;
        float pipe[5];
    } rows[PRESET_COUNT] = {
        {builtin_four_stroke_table(), 0.5f, -2.5f, 2.5f, 0.5f, 1.0f, {5, 0.91820717f, -0.85f, 0, 15}},
        {builtin_two_stroke_table(), 1.0f, -3.5f, 3.5f, 0.75f, 1.0f, {1.75f, 0.3f, -0.75f, 0, 15}},
        {builtin_two_stroke_table(), 1.0f, -3.5f, 1.5f, 0.75f, 1.0f, {1.75f, 0.3f, -0.75f, 0, 15}},
    };
    // Each preset starts zeroed with one bias of 0 and one scale of 1, which leave rpm unchanged
    // in start_cycle. Every tap starts at delay 0 with zero gain before the row's pipe sets its
    // own taps.
    for (int i = 0; i < PRESET_COUNT; i++) {
        EngineSoundParams* p = &presets[i];
        memset(p, 0, sizeof *p);
        p->table = rows[i].table;
        p->cycles_per_revolution = rows[i].cycles;
        p->lowtorque = rows[i].low;
        p->hightorque = rows[i].high;
        p->minrpm = 1000;
        p->closed_level = rows[i].closed;
        p->open_level = rows[i].open;
        p->bias[0] = 0;
        p->bias_count = 1;
        p->scale[0] = 1;
        p->scale_count = 1;
        for (int t = 0; t < ENGINE_TAPS; t++) p->tap_offset[t] = ENGINE_RING;
        const float* a = rows[i].pipe;
        engine_set_pipe(p, a[0], a[1], a[2], (int)a[3], (int)a[4]);
    }
    presets_built = true;
}

// "50" picks the fifty preset and a name ending in 'f' (such as "250f") the four-stroke one. Any
// other name, the empty string included, gets two-stroke; null gets four-stroke.
int engine_preset_for_class(const char* c) {
    if (!c) return PRESET_FOUR_STROKE;
    if (!strcmp(c, "50")) return PRESET_FIFTY;
    size_t n = strlen(c);
    return n && c[n - 1] == 'f' ? PRESET_FOUR_STROKE : PRESET_TWO_STROKE;
}

EngineSoundParams engine_preset(int preset) {
    build_presets();
    // An out-of-range preset falls back to four-stroke; the caller receives a copy.
    if (preset < 0 || preset >= PRESET_COUNT) preset = PRESET_FOUR_STROKE;
    return presets[preset];
}

// --- the pipe ---------------------------------------------------------------------------

static void set_tap(EngineSoundParams* p, int tap, double feet, float gain) {
    double d = feet * ENGINE_SAMPLES_PER_FOOT;
    // Delays outside the ring (or not numbers) are held at its ends.
    int delay = d >= 0 ? (d < ENGINE_RING - 1 ? (int)d : ENGINE_RING - 1) : 0;
    // Stored as ENGINE_RING minus the delay, so adding the offset to a write index, masked to the
    // ring, lands delay samples behind it.
    p->tap_offset[tap] = ENGINE_RING - delay;
    // A non-finite gain becomes 0, which gather_taps then skips.
    p->tap_gain[tap] = isfinite(gain) ? gain : 0;
}

void engine_set_pipe(EngineSoundParams* p, float length, float spread, float gain, int first_tap, int last_tap) {
    // first is clamped into the tap range. A last_tap below first, or equal to it, puts the whole
    // length and gain on that single tap. Taps outside first..last keep their previous settings.
    int first = first_tap < 0 ? 0 : first_tap > ENGINE_TAPS - 1 ? ENGINE_TAPS - 1 : first_tap;
    float s = spread < length ? spread : length;
    if (first > last_tap) {
        set_tap(p, first, length, gain);
        return;
    }
    int last = last_tap < ENGINE_TAPS - 1 ? last_tap : ENGINE_TAPS - 1;
    int m = last - first;
    if (m == 0) {
        set_tap(p, first, length, gain);
        return;
    }
    // Tap k of m+1 sits (k²/m² + k)·s/(m+1) feet short of length and gets gain/(m+1). With first
    // 0, last 2, length 5 and spread 3, the taps fall at 5, 3.75 and 2 feet, each with a third of
    // the gain.
    for (int i = first; i <= last; i++) {
        int k = i - first;
        double km = (double)k / m;
        set_tap(p, i, (length - (km * km + k) * s / (m + 1)), gain / (float)(m + 1));
    }
}

int engine_tap_delay(const EngineSoundParams* p, int tap) { return ENGINE_RING - p->tap_offset[tap]; }

// --- engine sound files -------------------------------------------------------------------

// The first word after leading white space is `word`, followed by white space
// or the end; returns the text after it, or nullptr.
static const char* after_word(const char* line, const char* word) {
    while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n') line++;
    size_t n = strlen(word);
    if (strncmp(line, word, n)) return nullptr;
    char c = line[n];
    // The word must end there, so "biased" does not match "bias".
    if (c && c != ' ' && c != '\t' && c != '\r' && c != '\n') return nullptr;
    return line + n;
}

// Up to ENGINE_LIST_MAX numbers; the count of those read before the first that
// fails (a number that is not finite fails too).
static int read_list(const char* text, float* out) {
    int n = 0;
    while (n < ENGINE_LIST_MAX) {
        char* end;
        float v = strtof(text, &end);
        // Stops at the first unparsable or non-finite value; a count of 0 is repaired by
        // engine_read_sound_file.
        if (end == text || !isfinite(v)) break;
        out[n++] = v;
        text = end;
    }
    return n;
}

static void read_number(const char* line, const char* format, float* field) {
    float v;
    // The field is left as it was unless the line parses to a finite number.
    if (sscanf(line, format, &v) == 1 && isfinite(v)) *field = v;
}

void engine_read_sound_file(EngineSoundParams* p, DataFile* f) {
    // All gains are cleared first, so a file without a pipe line leaves every tap silent.
    for (int t = 0; t < ENGINE_TAPS; t++) p->tap_gain[t] = 0;
    char line[1026];
    while (data_gets(f, line, sizeof line)) {
        char* hash = strchr(line, '#');
        if (hash) *hash = 0;
        // Reset on every line, so each pipe line's omitted fields take DEFAULT_PIPE values, not
        // those of an earlier line.
        float pipe[3] = {DEFAULT_PIPE[0], DEFAULT_PIPE[1], DEFAULT_PIPE[2]};
        int taps[2] = {(int)DEFAULT_PIPE[3], (int)DEFAULT_PIPE[4]};
        const char* rest;
        // A pipe line needs at least its length; it is applied only if all three floats are
        // finite.
        if (sscanf(line, "pipe %f %f %f %d %d", &pipe[0], &pipe[1], &pipe[2], &taps[0], &taps[1]) >= 1) {
            if (isfinite(pipe[0]) && isfinite(pipe[1]) && isfinite(pipe[2]))
                engine_set_pipe(p, pipe[0], pipe[1], pipe[2], taps[0], taps[1]);
        } else if ((rest = after_word(line, "bias"))) {
            p->bias_count = read_list(rest, p->bias);
        } else if ((rest = after_word(line, "scale"))) {
            p->scale_count = read_list(rest, p->scale);
        } else if ((rest = after_word(line, "soundtable"))) {
            while (*rest == ' ' || *rest == '\t') rest++;
            char name[1026];
            // An unknown table name leaves the current table in place.
            snprintf(name, sizeof name, "%s", rest);
            size_t n = strlen(name);
            while (n && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r' || name[n - 1] == '\n'))
                name[--n] = 0;
            const SoundTable* t = find_sound_table(name);
            if (t) p->table = t;
        } else {
            // Each of the three keywords is tried; only a matching one changes its field, and
            // other lines are ignored.
            read_number(line, "minrpm %f", &p->minrpm);
            read_number(line, "lowtorque %f", &p->lowtorque);
            read_number(line, "hightorque %f", &p->hightorque);
        }
    }
    // An empty list falls back to a single neutral value, so start_cycle never takes a remainder
    // by zero.
    if (p->bias_count == 0) {
        p->bias[0] = 0;
        p->bias_count = 1;
    }
    if (p->scale_count == 0) {
        p->scale[0] = 1;
        p->scale_count = 1;
    }
}

// The directory part is kept, but cuts are made only in the last path component: first the
// extension, then each '-' suffix in turn. For example, "gfx/bike-red-2.png" yields
// "gfx/bike-red-2.braap", "gfx/bike-red.braap" and "gfx/bike.braap", then the class default. A
// name without '.' yields only the default.
int engine_sound_file_tries(const char* graphics_name, const char* engine_class, char (*names)[1024], int max) {
    int count = 0;
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", graphics_name ? graphics_name : "");
    char* part = strrchr(copy, '/');
    part = part ? part + 1 : copy;
    char* cut = strrchr(part, '.');
    // The tail is replaced in place; ".braap" always fits in what it replaces
    // or in the room left, so the copy is built with room to spare.
    while (cut && count < max) {
        *cut = 0;
        size_t n = (size_t)(cut - copy);
        // Needs room for ".braap" and its terminator, which together take 7 bytes.
        if (n + 7 > 1024) break;
        memcpy(names[count], copy, n);
        memcpy(names[count] + n, ".braap", 7);
        count++;
        cut = strrchr(part, '-');
    }
    // Only these classes have a default file; the first exact match is used.
    static const char* const classes[] = {"50", "125", "250f", "250", "450f"};
    for (const char* c : classes) {
        if (engine_class && !strcmp(engine_class, c) && count < max) {
            snprintf(names[count++], 1024, "@default%s.braap", c);
            break;
        }
    }
    return count;
}

// --- grains ----------------------------------------------------------------------------------

static float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // not-a-number gives 0

// The first key greater than `value`, giving lo and hi indices and the weight
// of hi (1 when lo = hi).
static void search_keys(const SoundTable* t, bool rows, float value, int* lo, int* hi, float* w_hi) {
    // Row keys are each row's first-cell rpm, and column keys are the first row's loads. For rpm
    // keys 1000, 3000 and 5000, a value of 2000 gives lo 0, hi 1 and weight 0.5. A value below
    // 1000 gives row 0, and 5000 or above gives row 2, each with weight 1.
    int n = rows ? t->rows : t->columns;
    int i = 0;
    while (i < n && !(value < (rows ? t->cells[i * t->columns].rpm : t->cells[i].load))) i++;
    if (i == 0) {
        *lo = *hi = 0;
    } else if (i == n) {
        *lo = *hi = n - 1;
    } else {
        *lo = i - 1;
        *hi = i;
    }
    if (*lo == *hi) {
        *w_hi = 1;
        return;
    }
    float k0 = rows ? t->cells[*lo * t->columns].rpm : t->cells[*lo].load;
    float k1 = rows ? t->cells[*hi * t->columns].rpm : t->cells[*hi].load;
    *w_hi = clamp01((value - k0) / (k1 - k0));
}

// Bilinear weights over the rpm pair and load pair, summing to 1. When both rows are the same,
// w_lo is 0, so that row is not counted twice. When both columns are the same, c is 1 and only
// cells 2 and 3 play.
GrainChoice engine_choose_grains(const SoundTable* t, float rpm, float u) {
    int r0, r1, c0, c1;
    float w_hi, c;
    search_keys(t, true, rpm, &r0, &r1, &w_hi);
    search_keys(t, false, u, &c0, &c1, &c);
    float w_lo = r0 == r1 ? 0 : 1 - w_hi;
    GrainChoice g;
    g.cell[0] = r0 * t->columns + c0;
    g.cell[1] = r1 * t->columns + c0;
    g.cell[2] = r0 * t->columns + c1;
    g.cell[3] = r1 * t->columns + c1;
    g.gain[0] = w_lo * (1 - c);
    g.gain[1] = w_hi * (1 - c);
    g.gain[2] = w_lo * c;
    g.gain[3] = w_hi * c;
    return g;
}

// --- the synthesiser ---------------------------------------------------------------------------

struct Grain {
    const SoundCell* cell;
    float gain;
    int64_t position;   // 10 fraction bits
    // Position change per output sample, in the same 10-fraction-bit units.
    int64_t increment;
    int recorded;       // the recorded cycle being played
};

// Per-slot state: its own copy of the parameters, a float ring of ENGINE_RING samples written at
// write, and the cycle phase that triggers start_cycle.
struct EngineSynth {
    KaplSound* voice;
    EngineSoundParams params;
    float* ring;        // ENGINE_RING
    int write;
    uint32_t phase;     // one engine cycle is 2^24
    uint32_t phase_step;
    float frequency;
    // Counts engine cycles and indexes the bias, scale and remap lists in turn.
    unsigned cycle;
    float previous_rpm;
    Grain grains[4];
    // The taps with a gain, gathered when the pipe changes, and the longest
    // block whose feedback is all older than the block.
    int tap_count;
    int tap_block;
    int tap_offset[ENGINE_TAPS];
    float tap_gain[ENGINE_TAPS];
};

// Caps a feedback block and sizes the buffer in synthesize.
enum { TAP_BLOCK = 512 };
static EngineSynth synths[RIDER_SLOTS];
// Shared by every slot; it is filled and handed to the voice within one synthesize call.
static uint8_t byte_block[ENGINE_MAX_BLOCK];
static const float MAX_RPM = 60000;  // keeps a wild bias or scale from running the phase away

// Keeps only taps with a gain, and tap_block becomes the shortest non-zero delay capped at
// TAP_BLOCK: delays of 300 and 900 give 300.
static void gather_taps(EngineSynth* e) {
    e->tap_count = 0;
    e->tap_block = TAP_BLOCK;
    for (int t = 0; t < ENGINE_TAPS; t++) {
        if (e->params.tap_gain[t] == 0) continue;
        int delay = ENGINE_RING - e->params.tap_offset[t];
        // A delay of 0 reads the value about to be replaced: old either way.
        if (delay > 0 && delay < e->tap_block) e->tap_block = delay;
        e->tap_offset[e->tap_count] = e->params.tap_offset[t];
        e->tap_gain[e->tap_count] = e->params.tap_gain[t];
        e->tap_count++;
    }
}

// f·2^24/ENGINE_RATE per sample, so the phase passes 2^24 once per engine cycle.
static uint32_t phase_step_for(float f) { return (uint32_t)lroundf(f * 16777216.0f / ENGINE_RATE); }

// A new engine cycle at `rpm` (bias and scale applied here) and load u.
static void start_cycle(EngineSynth* e, float rpm, float u) {
    const EngineSoundParams* p = &e->params;
    // The lists cycle with the cycle count, so biases {0, 50} alternate rpm+0 and rpm+50. The
    // negated comparisons below also send NaN to minrpm.
    rpm = (rpm + p->bias[e->cycle % (unsigned)p->bias_count]) * p->scale[e->cycle % (unsigned)p->scale_count];
    if (!(rpm >= p->minrpm)) rpm = p->minrpm;
    if (!(rpm <= MAX_RPM)) rpm = MAX_RPM;
    GrainChoice choice = engine_choose_grains(p->table, rpm, u);
    // Subtracts one cycle and keeps the overshoot, so cycle timing does not drift.
    e->phase -= 16777216u;
    e->cycle++;
    // At 6000 rpm with 0.5 cycles per revolution this gives 50 Hz, floored at 5 Hz.
    float f = p->cycles_per_revolution * rpm / 60;
    e->frequency = f > 5 ? f : 5;
    e->phase_step = phase_step_for(e->frequency);
    for (int g = 0; g < 4; g++) {
        Grain* grain = &e->grains[g];
        const SoundCell* cell = &p->table->cells[choice.cell[g]];
        // The cell's remap list, if any, picks which recorded cycle plays; otherwise recorded
        // cycles play in turn.
        unsigned j = cell->remap ? (unsigned)cell->remap[e->cycle % (unsigned)cell->remap_count] : e->cycle;
        float length = (float)cell->length / cell->cycles;
        grain->cell = cell;
        grain->gain = choice.gain[g];
        grain->recorded = (int)(j % (unsigned)cell->cycles);
        grain->position = (int64_t)((float)grain->recorded * length) * 1024;
        // Covers one recorded cycle in exactly one engine cycle of output, so the pitch follows
        // rpm.
        grain->increment = (int64_t)(length * e->frequency * 1024 / ENGINE_RATE);
    }
}

// r1 is the new rpm: each cycle start within the block takes an rpm interpolated from previous_rpm
// toward r1. u maps torque from lowtorque..hightorque to 0..1.
static void synthesize(EngineSynth* e, int n, float r1, float torque) {
    const EngineSoundParams* p = &e->params;
    float span = p->hightorque - p->lowtorque;
    float u = clamp01((torque - p->lowtorque) / span);
    float r0 = e->previous_rpm;
    float* ring = e->ring;
    int w = e->write;
    // The taps read values at least `block` samples old, so a block of that
    // many samples takes its whole feedback from before the block: one pass
    // per tap over contiguous memory, then the grains sample by sample.
    float feedback[TAP_BLOCK];
    for (int s = 0; s < n;) {
        int count = n - s < e->tap_block ? n - s : e->tap_block;
        memset(feedback, 0, sizeof(float) * (size_t)count);
        for (int t = 0; t < e->tap_count; t++) {
            // The ring masks require ENGINE_RING to be a power of two. A tap's read may wrap past
            // the ring's end, so it is split into a contiguous run and a run from index 0.
            int start = (w + e->tap_offset[t]) & (ENGINE_RING - 1);
            int first = ENGINE_RING - start < count ? ENGINE_RING - start : count;
            const float g = e->tap_gain[t];
            const float* from = ring + start;
            for (int i = 0; i < first; i++) feedback[i] += g * from[i];
            for (int i = first; i < count; i++) feedback[i] += g * ring[i - first];
        }
        // The grains over runs of samples between engine cycle starts.
        for (int i = 0; i < count;) {
            // Samples until the phase passes 2^24-1: from phase 0 with step 2^20, that is 16.
            uint32_t left_in_cycle = (16777215u - e->phase) / e->phase_step + 1;
            int run = (uint32_t)(count - i) < left_in_cycle ? count - i : (int)left_in_cycle;
            for (int g = 0; g < 4; g++) {
                Grain* grain = &e->grains[g];
                int64_t position = grain->position;
                const int64_t increment = grain->increment;
                if (grain->gain != 0) {
                    const float gain = grain->gain;
                    const float* samples = grain->cell->samples;
                    const int64_t end = (int64_t)grain->cell->length << 10;
                    // A grain adds nothing past its cell's samples; its position still moves by
                    // the whole run below.
                    for (int j = 0; j < run && position < end; j++, position += increment)
                        feedback[i + j] += gain * samples[position >> 10];
                }
                grain->position += increment * run;
            }
            for (int j = 0; j < run; j++) {
                float x = feedback[i + j];
                // Clipped to ±16 before storing, so feedback cannot grow without bound.
                ring[(w + j) & (ENGINE_RING - 1)] = x < -16 ? -16 : x > 16 ? 16 : x;
            }
            w = (w + run) & (ENGINE_RING - 1);
            i += run;
            s += run;
            e->phase += e->phase_step * (uint32_t)run;
            // The cycle starts after the last sample of the run, as the
            // per-sample rule has it: at sample s - 1 of the n.
            if (e->phase > 16777215u) start_cycle(e, r0 + ((float)(s - 1) / n) * (r1 - r0), u);
        }
    }
    e->write = w;
    e->previous_rpm = r1;
    // The n newest values become bytes for the voice.
    int start = (w - n) & (ENGINE_RING - 1);
    for (int s = 0; s < n; s++) {
        // (x + 1) * 127 rounded half away from zero, within 0..255.
        float v = (ring[(start + s) & (ENGINE_RING - 1)] + 1) * 127;
        byte_block[s] = (uint8_t)(v <= 0 ? 0 : v >= 255 ? 255 : (int)(v + 0.5f));
    }
    // The ring start index is passed as the voice's write position; the two buffers are both
    // ENGINE_RING long.
    if (e->voice) kapl_write_sound(e->voice, n, byte_block, start);
}

// --- the slots ------------------------------------------------------------------------------------

static bool valid_slot(int slot) { return slot >= 0 && slot < RIDER_SLOTS; }

void engine_sound_setup(int slot, const char* engine_class, const char* graphics_name) {
    if (!valid_slot(slot)) return;
    build_presets();
    EngineSynth* e = &synths[slot];
    // An earlier voice is freed. A new looping, silent voice at volume 0 is made only when an
    // audio output exists.
    if (e->voice) kapl_free_sound(e->voice);
    e->voice = nullptr;
    if (KaplAudio* out = audio_output()) {
        static uint8_t silence[ENGINE_RING];
        memset(silence, 128, sizeof silence);
        e->voice = kapl_create_sound(out, ENGINE_RING, silence, 0);
        kapl_set_sound_loop(e->voice, true);
        kapl_set_sound_volume(e->voice, 0);
        kapl_play_sound(e->voice);
    }
    // The ring is allocated once per slot and kept across setups, but zeroed each time.
    if (!e->ring) e->ring = (float*)qz_malloc(sizeof(float) * ENGINE_RING);
    memset(e->ring, 0, sizeof(float) * ENGINE_RING);
    e->write = 11025;
    e->phase = 0;
    e->cycle = 0;
    e->frequency = 10;
    e->phase_step = phase_step_for(e->frequency);
    e->previous_rpm = 1000;
    e->params = presets[engine_preset_for_class(engine_class)];

    char tries[8][1024];
    int count = engine_sound_file_tries(graphics_name, engine_class, tries, 8);
    // The first candidate that passes sound_data_name_ok and opens overrides the preset; later
    // candidates are not tried.
    for (int i = 0; i < count; i++) {
        DataFile* f = sound_data_name_ok(tries[i]) ? data_open(tries[i], "rb") : nullptr;
        if (!f) continue;
        engine_read_sound_file(&e->params, f);
        data_close(f);
        break;
    }
    // Taps are gathered after the file so its pipe counts. Grains start silent on cell 0 until the
    // first cycle start picks real ones.
    gather_taps(e);
    for (int g = 0; g < 4; g++) {
        Grain* grain = &e->grains[g];
        grain->cell = &e->params.table->cells[0];
        grain->gain = 0;
        grain->position = grain->increment = 0;
        grain->recorded = 0;
    }
}

void engine_sound_setup_bike(int slot, const Bike* bike, const char* graphics_name) {
    const BikeInfo* info = bike ? bike_info(bike) : nullptr;
    const char* cls = info ? info->engine_class : nullptr;
    // An empty or null graphics name falls back to the bike's texture file.
    const char* name = graphics_name && graphics_name[0] ? graphics_name
                       : info                            ? info->files[BIKE_FILE_BIKE_TEXTURE]
                                                         : nullptr;
    engine_sound_setup(slot, cls, name);
}

void engine_sound_set_pipe(int slot, float length, float spread, float gain, int first, int last) {
    if (!valid_slot(slot) || !synths[slot].ring) return;
    engine_set_pipe(&synths[slot].params, length, spread, gain, first, last);
    // Regathered so synthesis uses the new taps and block length; it is ignored before setup
    // because no ring exists yet.
    gather_taps(&synths[slot]);
}

const EngineSoundParams* engine_sound_params(int slot) {
    return valid_slot(slot) && synths[slot].ring ? &synths[slot].params : nullptr;
}

KaplSound* engine_sound_voice(int slot) { return valid_slot(slot) ? synths[slot].voice : nullptr; }
unsigned engine_sound_cycles(int slot) { return valid_slot(slot) ? synths[slot].cycle : 0; }
float engine_sound_frequency(int slot) { return valid_slot(slot) ? synths[slot].frequency : 0; }
int engine_sound_grain_cycle(int slot, int grain) {
    return valid_slot(slot) && grain >= 0 && grain < 4 ? synths[slot].grains[grain].recorded : -1;
}

int engine_sound_update_slot(int slot, float rpm, float torque, const float position[3], const float velocity[3],
                             float slot_volume) {
    if (!valid_slot(slot) || !synths[slot].voice) return 0;
    EngineSynth* e = &synths[slot];
    // A non-finite rpm becomes 0, which start_cycle then raises to minrpm.
    if (!isfinite(rpm)) rpm = 0;
    if (!isfinite(torque)) torque = 0;
    int p = kapl_sound_position(e->voice);
    // Fills from write up to the play position plus ENGINE_LEAD, modulo the ring, at most
    // ENGINE_MAX_BLOCK; when write is already there, n is 0.
    int n = (p + ENGINE_RING + ENGINE_LEAD - e->write) & (ENGINE_RING - 1);
    if (n > ENGINE_MAX_BLOCK) n = ENGINE_MAX_BLOCK;
    if (n > 0) synthesize(e, n, rpm, torque);
    place_voice(e->voice, position, velocity, slot_volume, false, 1, ENGINE_RATE);
    return n;
}

void engine_sound_synthesize(int slot, int n, float rpm, float torque) {
    // Needs only the ring, not a voice, so it runs without audio output.
    if (!valid_slot(slot) || !synths[slot].ring || n < 1) return;
    synthesize(&synths[slot], n < ENGINE_MAX_BLOCK ? n : ENGINE_MAX_BLOCK, rpm, torque);
}

const float* engine_sound_ring(int slot, int* write) {
    if (!valid_slot(slot) || !synths[slot].ring) return nullptr;
    *write = synths[slot].write;
    return synths[slot].ring;
}

// Rings and parameters stay, so ring and parameter queries still answer afterwards.
void free_slot_voices() {
    for (EngineSynth& e : synths) {
        if (e.voice) kapl_free_sound(e.voice);
        e.voice = nullptr;
    }
}

// --- the per-frame update -------------------------------------------------------------------------

float engine_slot_volume(const AudioFrame* f, int slot, bool shown) {
    if (!shown) return 0;
    // With volume 10 and factor 1, the viewed slot gets 1.0; other slots are scaled by
    // comp_volume·0.1 as well, so comp_volume 5 gives 0.5.
    if (slot == f->viewed_slot) return f->volume * 0.1f * f->factor;
    return f->comp_volume * 0.1f * f->volume * 0.1f * f->factor;
}

void audio_update(const AudioFrame* frame) {
    for (int slot = 0; slot < RIDER_SLOTS; slot++) {
        const Bike* bike = bike_in_slot(slot);
        if (!bike || !synths[slot].voice) continue;
        // A bike not in a race slot is still updated, at volume 0, so its synthesis keeps pace
        // with its voice.
        bool shown = race.slots[slot].bike != nullptr;
        float position[3], velocity[3];
        double x[3], v[3];
        bike_position(bike, x);
        bike_velocity(bike, v);
        for (int i = 0; i < 3; i++) {
            position[i] = (float)x[i];
            velocity[i] = (float)v[i];
        }
        engine_sound_update_slot(slot, engine_rpm(bike), engine_torque(bike), position, velocity,
                                 engine_slot_volume(frame, slot, shown));
    }
    update_track_sounds(frame->factor, frame->volume, frame->comp_volume);
}
