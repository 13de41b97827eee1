#pragma once
// The engine voice of every rider slot, synthesised at 44100 samples per
// second from the engine's speed and load.
//
// A granular sampler with an exhaust-pipe resonator: once per engine firing
// cycle four grains start, each one recorded engine cycle taken from a sound
// table (audio/soundtable.h) indexed by engine speed (rows) and load
// (columns), weighted bilinearly; their sum runs through a 16-tap feedback
// delay line whose taps stand for sound running up and down the exhaust pipe.
// The result streams into a looping 8-bit voice, always written 4410 samples
// (0.1 s) ahead of where the mixer plays, at most 8820 per frame; the mixer
// plays it Doppler-shifted, faded with distance and panned (audio/listener.h).
//
// The character of an engine: one of three presets by bike class, changed by
// an engine sound file ".braap" found from the bike's graphics name:
//   pipe length spread gain first last   (defaults 5 0.91820717 -0.85 0 15)
//   minrpm N / lowtorque N / hightorque N
//   bias n1 n2 ...    rpm added cycle by cycle (up to 100)
//   scale n1 n2 ...   factor applied cycle by cycle (up to 100)
//   soundtable @name  a table file (audio/soundtable.h)
// Everything from "#" on is a comment; other lines are ignored.
#include "files/datafile.h"

struct Bike;
struct KaplSound;
struct SoundTable;

enum {
    ENGINE_TAPS = 16,
    ENGINE_LIST_MAX = 100,    // bias and scale entries
    ENGINE_RING = 32768,      // delay line and voice length, samples
    ENGINE_RATE = 44100,      // synthesis rate
    ENGINE_LEAD = 4410,       // samples written ahead of the play position
    ENGINE_MAX_BLOCK = 8820   // samples made per slot per frame at most
};

// Samples of delay per foot of pipe: there and back at 1140.63 ft/s.
#define ENGINE_SAMPLES_PER_FOOT 77.32568794162944

struct EngineSoundParams {
    const SoundTable* table;
    float cycles_per_revolution;
    float lowtorque, hightorque;   // engine torque mapped to load 0 and load 1
    float minrpm;
    int tap_offset[ENGINE_TAPS];   // ENGINE_RING - delay in samples
    float tap_gain[ENGINE_TAPS];
    float bias[ENGINE_LIST_MAX];
    int bias_count;                // at least 1 once set up
    float scale[ENGINE_LIST_MAX];
    int scale_count;
    // Level with the throttle closed and open.  Kept with each preset; the
    // voice's loudness does not follow it (the load columns of the tables
    // already make a closed throttle quieter).
    float closed_level, open_level;
};

enum EnginePreset { PRESET_FOUR_STROKE, PRESET_TWO_STROKE, PRESET_FIFTY, PRESET_COUNT };

// The preset of a bike class: "50" fifty, a class ending in "f" (or none)
// four-stroke, any other two-stroke.
int engine_preset_for_class(const char* engine_class);
// A copy of a preset (building the built-in tables on first use).
EngineSoundParams engine_preset(int preset);

// Pipe of `length` feet with the taps spread over `spread` feet (at most the
// length), gain shared by taps first..last.  Taps outside keep their values.
void engine_set_pipe(EngineSoundParams* p, float length, float spread, float gain, int first, int last);
// Tap delay in samples (tests).
int engine_tap_delay(const EngineSoundParams* p, int tap);

// Reads an engine sound file into p.  Tap gains are zeroed first.  A missing or
// broken table leaves the table as it was (messages shown).
void engine_read_sound_file(EngineSoundParams* p, DataFile* f);

// The engine sound files tried for a graphics name, in order, ending with the
// class default ("@default50.braap", "@default125.braap", "@default250.braap",
// "@default250f.braap", "@default450f.braap"; none for other classes).
// Writes up to `max` names of 1024 bytes; returns the count.
int engine_sound_file_tries(const char* graphics_name, const char* engine_class, char (*names)[1024], int max);

// The grains a cycle starts for speed `rpm` and load `u`: cells (row lo, col
// lo), (hi, lo), (lo, hi), (hi, hi) with their gains.
struct GrainChoice {
    int cell[4];    // index into the table's cells
    float gain[4];
};
GrainChoice engine_choose_grains(const SoundTable* table, float rpm, float u);

// --- the slots ---------------------------------------------------------------------

// Sets up the slot's synthesiser for a bike of `engine_class` (nullptr: no
// bike, the four-stroke preset) whose graphics name is `graphics_name`.
// A voice the slot had is freed first.  Without audio output the slot has no
// voice (and nothing is synthesised for it).
void engine_sound_setup(int slot, const char* engine_class, const char* graphics_name);
// Set up for a bike: its class and its graphics name, or `graphics_name` when
// given (the rider's choice).
void engine_sound_setup_bike(int slot, const Bike* bike, const char* graphics_name);
// The console's pipe command on a slot.
void engine_sound_set_pipe(int slot, float length, float spread, float gain, int first, int last);
// The slot's parameters (tests and the console); nullptr outside 0..159.
const EngineSoundParams* engine_sound_params(int slot);
KaplSound* engine_sound_voice(int slot);

// One frame of one slot: synthesise up to the lead ahead of the voice, then
// place the voice (Doppler, distance, pan) at `slot_volume`.  Nothing without
// a voice.  Returns the number of samples made.
int engine_sound_update_slot(int slot, float rpm, float torque, const float position[3], const float velocity[3],
                             float slot_volume);
// Synthesises n samples (at most 8820) into the slot's delay line and, with
// a voice, into the voice, without placing it (tests and benchmarks).
void engine_sound_synthesize(int slot, int n, float rpm, float torque);
// The slot's delay line (ENGINE_RING floats) and its write position (tests).
const float* engine_sound_ring(int slot, int* write);
// Engine cycles started so far and the current cycle frequency (tests).
unsigned engine_sound_cycles(int slot);
float engine_sound_frequency(int slot);
// Recorded cycle each grain plays in the current engine cycle (tests).
int engine_sound_grain_cycle(int slot, int grain);

// Destroys the voices of every slot (with the session's bikes).
void free_slot_voices();

// --- the per-frame update ----------------------------------------------------------

struct AudioFrame {
    float factor;          // 0..1 from the main loop
    float volume;          // setting `volume` 0..10
    float comp_volume;     // setting `comp_volume` 0..10
    int viewed_slot;
};
// The slot volume: 0 when not shown; volume * 0.1 * factor for the viewed slot;
// comp_volume * 0.1 * volume * 0.1 * factor for others.
float engine_slot_volume(const AudioFrame* frame, int slot, bool shown);
// Once per displayed frame: every slot with a bike and a voice, then the track
// sounds.  A rider is shown while the race has it in its slot (race.slots).
void audio_update(const AudioFrame* frame);
