/*
 * A fixed table of positioned one-shot or looping sounds read from data files as 8-bit voices,
 * addressed by the index add_track_sound returns. The setters only store the values;
 * update_track_sounds applies frequency, volume, position and velocity to every voice through
 * place_voice once per frame. Each setter returns 0 for an index outside 0..count-1 and 1
 * otherwise. Adding needs an open audio output, and free_track_sounds frees every voice and makes
 * all earlier indexes invalid.
 */
#include "audio/track_sounds.h"

#include <math.h>
#include <string.h>

#include "core/alloc.h"
#include "audio/listener.h"
#include "audio/soundtable.h"
#include "files/datafile.h"
#include "platform/audio.h"

struct TrackSound {
    KaplSound* voice;
    char* file;
    float position[3];
    float velocity[3];
    float frequency;
    float volume;
};

static TrackSound sounds[TRACK_SOUND_MAX];
static int sound_count;

enum { TRACK_SOUND_MAX_BYTES = 1 << 24 };

// The file's 16-bit samples reduced to 8-bit unsigned (high byte + 128).
static uint8_t* read_sound_file(const char* file, int* count) {
    DataFile* f = sound_data_name_ok(file) ? data_open(file, "rb") : nullptr;
    if (!f) return nullptr;
    QzArray<uint8_t> out;
    uint8_t chunk[8192];
    int n, carry = -1;
    // The size limit is checked once per chunk, so output may pass TRACK_SOUND_MAX_BYTES / 2 by at
    // most one chunk's samples.
    while ((n = data_read(f, chunk, sizeof chunk)) > 0 && out.count < TRACK_SOUND_MAX_BYTES / 2) {
        for (int i = 0; i < n; i++) {
            // carry holds the low byte across chunk boundaries; only the high byte is kept, and
            // adding 128 makes it unsigned: 0x80 becomes 0, 0x00 becomes 128. An odd last byte is
            // dropped.
            if (carry < 0) {
                carry = chunk[i];
                continue;
            }
            *qz_array_push(&out) = (uint8_t)(chunk[i] + 128);
            carry = -1;
        }
    }
    data_close(f);
    *count = out.count;
    // An empty file yields nullptr, so adding it fails.
    if (!out.count) qz_array_free(&out);
    return out.items;
}

int add_track_sound(const char* file) {
    KaplAudio* out = audio_output();
    if (!out || !file || sound_count >= TRACK_SOUND_MAX) return -1;
    KaplSound* voice = nullptr;
    for (int i = 0; i < sound_count && !voice; i++)
        if (!strcmp(sounds[i].file, file)) voice = kapl_duplicate_sound(sounds[i].voice);
    if (!voice) {
        int count = 0;
        uint8_t* samples = read_sound_file(file, &count);
        if (!samples) return -1;
        voice = kapl_create_sound(out, count, samples, 0);
        qz_free(samples);
        if (!voice) return -1;
    }
    // A new sound does not loop and stays silent until set up and updated.
    kapl_set_sound_loop(voice, false);
    kapl_set_sound_volume(voice, 0);
    TrackSound* s = &sounds[sound_count];
    // Zeroed, so frequency starts at 0, which voice_rate raises to 100 Hz until a frequency is
    // set.
    memset(s, 0, sizeof *s);
    s->voice = voice;
    s->file = qz_strdup(file);
    return sound_count++;
}

static TrackSound* sound_at(int index) { return index >= 0 && index < sound_count ? &sounds[index] : nullptr; }

int start_track_sound(int index) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    kapl_play_sound(s->voice);
    return 1;
}

int stop_track_sound(int index) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    kapl_stop_sound(s->voice);
    return 1;
}

int set_track_sound_loop(int index, bool loop) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    kapl_set_sound_loop(s->voice, loop);
    return 1;
}

int set_track_sound_frequency(int index, float hz) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    // A non-finite value is stored as 0.
    s->frequency = isfinite(hz) ? hz : 0;
    return 1;
}

int set_track_sound_volume(int index, float volume) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    s->volume = isfinite(volume) ? volume : 0;
    return 1;
}

static void set_vector(float out[3], const float in[3]) {
    // Each component is checked on its own; a non-finite one becomes 0.
    for (int i = 0; i < 3; i++) out[i] = isfinite(in[i]) ? in[i] : 0;
}

int set_track_sound_position(int index, const float position[3]) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    set_vector(s->position, position);
    return 1;
}

int set_track_sound_velocity(int index, const float velocity[3]) {
    TrackSound* s = sound_at(index);
    if (!s) return 0;
    set_vector(s->velocity, velocity);
    return 1;
}

int track_sound_count() { return sound_count; }

KaplSound* track_sound_voice(int index) {
    TrackSound* s = sound_at(index);
    return s ? s->voice : nullptr;
}

void free_track_sounds() {
    for (int i = 0; i < sound_count; i++) {
        kapl_free_sound(sounds[i].voice);
        qz_free(sounds[i].file);
    }
    // The next add starts again at index 0.
    memset(sounds, 0, sizeof sounds);
    sound_count = 0;
}

void update_track_sounds(float factor, float volume_setting, float comp_volume_setting) {
    // Example: volume 10, comp_volume 5 and factor 1 give after = 0.5.
    float after = volume_setting * 0.1f * factor * comp_volume_setting * 0.1f;
    for (int i = 0; i < sound_count; i++) {
        TrackSound* s = &sounds[i];
        // The returned Doppler factor is not needed here.
        place_voice(s->voice, s->position, s->velocity, s->volume, true, after, s->frequency);
    }
}
