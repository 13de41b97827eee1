/*
 * Runs the software mixer that every audio output shares. kapl_audio_begin makes the single
 * current KaplAudio; sound objects are then created, changed and freed under its mutex, and
 * kapl_audio_mix_u8 or kapl_audio_mix_s16 take the same mutex to mix one block. In each block,
 * mix_block clears the integer accumulators, choose_audible marks which sounds each channel hears,
 * and mix_sound adds every playing sound through level_table, keeping a changed level until the
 * sample's sign flips. Duplicates share one KaplSoundData through its use count. The readback
 * output drives the same mixer with a mono block that the game pulls.
 */
#include "platform/audio.h"

#include <mutex>
#include <new>
#include <string.h>

#include "core/alloc.h"
#include "platform/log.h"
#include "platform/options.h"

// Sample bytes shared by a sound and its duplicates; uses counts the KaplSound objects that point
// here, and the last free_sound_locked releases both allocations.
struct KaplSoundData {
    uint8_t* samples;
    int count;
    int uses;
};

// The position advances rate / output rate samples per output frame in 31-bit fixed point, so a
// sound played at the output rate steps exactly one sample per frame.
struct KaplSound {
    KaplAudio* audio;
    KaplSoundData* data;
    uint32_t position;   // whole samples
    uint32_t fraction;   // 31-bit fraction of a sample
    int rate;            // Hz
    int volume, pan;
    // restart and stop are requests set under the lock by the game thread; mix_sound clears them
    // once it has carried them out at a zero crossing.
    bool loop, playing, restart, stop;
    int level[KAPL_AUDIO_MAX_CHANNELS];       // from volume and pan
    int used_level[KAPL_AUDIO_MAX_CHANNELS];  // what the last fragment mixed with
    int held;                                 // samples held at the old level so far
};

// audible caps how many sounds each channel hears; max_frames bounds accum and every mix call.
struct KaplAudio {
    int rate, channels, audible, max_frames;
    // Guards the sounds array and every KaplSound field; a mix holds it for its whole block.
    std::mutex lock;
    QzArray<KaplSound*> sounds;  // in creation order: the order within a level
    uint8_t* heard;              // per sound, bit c: heard on channel c (room for sounds.capacity)
    int heard_capacity;
    int* accum;                  // max_frames * channels
    int16_t* block;              // readback block, or nullptr
    int block_frames;
    const KaplAudioDevice* device;
    void* state;
};

// The single open output. kapl_audio_begin refuses a second one, and kapl_audio_abandon clears
// this.
static KaplAudio* current;
// One whole sample in the fraction: frac is kept below this value, and each carry moves into
// position through >> 31.
static const uint32_t FRACTION_ONE = 0x80000000u;

// value[L][b] = trunc((b - 128) * L / 32): what byte b adds at level L.
static int16_t level_table[KAPL_AUDIO_LEVELS][256];
static bool level_table_built;

// Division truncates toward zero, so at level 31 byte 0 gives -124 and byte 255 gives 123, while
// level 0 is all zeros. The table is filled only once.
static void build_level_table() {
    if (level_table_built) return;
    for (int level = 0; level < KAPL_AUDIO_LEVELS; level++)
        for (int b = 0; b < 256; b++) level_table[level][b] = (int16_t)((b - 128) * level / 32);
    level_table_built = true;
}

// --- pure rules ----------------------------------------------------------------

int kapl_mixahead_fragments(int milliseconds) {
    // For example, 125 ms gives 125 * 64 / 1000 = 8 fragments, and 10 ms gives 0, which is raised
    // to 1.
    long n = (long)milliseconds * KAPL_AUDIO_FRAGMENTS / 1000;
    return n < 1 ? 1 : n > 32 ? 32 : (int)n;
}

// At full volume and pan 0 both sides get 15; pan 32767 gives 0 and 31, and pan -32768 gives 31
// and 0.
void kapl_sound_levels(int volume, int pan, int* left, int* right) {
    *left = (int)(((int64_t)(32767 - pan) * volume) >> 26);
    *right = (int)(((int64_t)volume * (pan + 32768)) >> 26);
}

// Fills only channels 0 and 1; with mono output only channel 0 is mixed.
static void derive_levels(KaplSound* s) {
    kapl_sound_levels(s->volume, s->pan, &s->level[0], &s->level[1]);
}

// --- outputs -------------------------------------------------------------------

KaplAudio* kapl_audio_current() { return current; }
int kapl_audio_rate(const KaplAudio* audio) { return audio ? audio->rate : 0; }
int kapl_audio_channels(const KaplAudio* audio) { return audio ? audio->channels : 0; }

// Placement new on zeroed memory runs the constructors of the mutex and the array, and
// kapl_audio_abandon mirrors this with the destructor. A negative audible becomes 0, which leaves
// every sound silent but still advancing.
KaplAudio* kapl_audio_begin(int rate, int channels, int audible, int max_frames, const KaplAudioDevice* device,
                            void* state) {
    if (current) {
        kapl_log("Audio already open\n");
        return nullptr;
    }
    if (rate < 1 || channels < 1 || channels > KAPL_AUDIO_MAX_CHANNELS || max_frames < 1) return nullptr;
    build_level_table();
    KaplAudio* a = new (qz_calloc(1, sizeof(KaplAudio))) KaplAudio();
    a->rate = rate;
    a->channels = channels;
    a->audible = audible < 0 ? 0 : audible;
    a->max_frames = max_frames;
    a->accum = (int*)qz_calloc((size_t)max_frames * (size_t)channels, sizeof(int));
    a->device = device;
    a->state = state;
    current = a;
    return a;
}

static void free_sound_locked(KaplSound* s);

// Freeing from the end means the search always finds the sound at the last index, so nothing has
// to move. No lock is taken, so nothing may still be mixing when this runs.
void kapl_audio_abandon(KaplAudio* audio) {
    if (!audio) return;
    while (audio->sounds.count) free_sound_locked(audio->sounds.items[audio->sounds.count - 1]);
    qz_array_free(&audio->sounds);
    qz_free(audio->accum);
    qz_free(audio->heard);
    qz_free(audio->block);
    if (current == audio) current = nullptr;
    audio->~KaplAudio();
    qz_free(audio);
}

// The output's own close runs first, which stops any mixing thread, and only then is the common
// part freed.
void kapl_close_audio(KaplAudio* audio) {
    if (!audio || audio != current) {
        kapl_log("Can't close audio, not open\n");
        return;
    }
    kapl_log("Closing audio\n");
    if (audio->device && audio->device->close) audio->device->close(audio, audio->state);
    kapl_audio_abandon(audio);
}

void kapl_audio_service(KaplAudio* audio) {
    if (audio && audio->device && audio->device->service) audio->device->service(audio, audio->state);
}

// No close or service hook is set: nothing mixes on its own, and the game mixes by calling
// kapl_readback_block.
static const KaplAudioDevice readback_device = {"readback", nullptr, nullptr};

KaplAudio* kapl_open_readback_audio(KaplWindow*, int rate, int block) {
    kapl_log("Opening readback audio...\n");
    if (block < 1 || block > 1 << 20) return nullptr;
    // Mono output, so sounds made on it get pan -32768 and their full level on channel 0.
    KaplAudio* a = kapl_audio_begin(rate, 1, kapl_option_int("sound-channels", 16), block, &readback_device, nullptr);
    if (!a) return nullptr;
    a->block = (int16_t*)qz_calloc((size_t)block, sizeof(int16_t));
    a->block_frames = block;
    kapl_log("Audio opened!\n");
    return a;
}

// --- mixing ----------------------------------------------------------------------

// Advances the position over `frames` output samples without reading them.
static void skip_frames(KaplSound* s, uint64_t step, int frames) {
    // Does in one step what the mix loop does frame by frame. For example, step 2^30 (an 11025 Hz
    // sound at 22050 Hz) over 100 frames moves 50 samples. Past the end a non-looping sound stops,
    // and a looping one wraps by modulo.
    uint64_t total = (uint64_t)s->fraction + step * (uint64_t)frames;
    uint64_t pos = s->position + (total >> 31);
    s->fraction = (uint32_t)(total & (FRACTION_ONE - 1));
    if (pos >= (uint64_t)s->data->count) {
        if (!s->loop) {
            s->playing = false;
            return;
        }
        pos %= (uint64_t)s->data->count;
    }
    s->position = (uint32_t)pos;
}

// Mixes one sound over the block: `level` is what it should sound at now.
static void mix_sound(KaplAudio* a, KaplSound* s, const int level[KAPL_AUDIO_MAX_CHANNELS], int frames) {
    const int channels = a->channels;
    // With a sound at 44100 Hz and output at 22050 Hz, step is 2^32, which is two samples per
    // frame.
    const uint64_t step = ((uint64_t)(uint32_t)s->rate << 31) / (uint64_t)a->rate;
    bool level_change = false, any_used = false;
    for (int c = 0; c < channels; c++) {
        level_change |= level[c] != s->used_level[c];
        any_used |= s->used_level[c] != 0;
    }
    // Holding: the old levels stay until the next crossing of the zero level.
    bool hold = any_used && (level_change || s->restart || s->stop);
    if (!hold) {
        // With no hold, a pending stop or restart takes effect at the start of the block.
        if (s->stop) {
            s->playing = false;
            return;
        }
        if (s->restart) {
            s->position = 0;
            s->fraction = 0;
            s->restart = false;
        }
        bool silent = true;
        for (int c = 0; c < channels; c++) silent &= level[c] == 0;
        // A sound heard on no channel is not read; it only advances. Setting used_level to 0 means
        // a later level change needs no hold.
        if (silent) {
            for (int c = 0; c < channels; c++) s->used_level[c] = 0;
            skip_frames(s, step, frames);
            return;
        }
    }
    const uint8_t* data = s->data->samples;
    const uint32_t count = (uint32_t)s->data->count;
    const int16_t* table[KAPL_AUDIO_MAX_CHANNELS];
    // While holding, the tables use the previous block's levels; the new ones are swapped in at
    // the crossing.
    for (int c = 0; c < channels; c++) table[c] = level_table[hold ? s->used_level[c] : level[c]];
    // The sign bit of the current sample; the hold ends at the first sample on the other side of
    // 128.
    const int reference = data[s->position] & 0x80;
    // A sound that never crosses (a constant level) changes after 50 ms anyway.
    const int hold_limit = a->rate / 20;
    int* out = a->accum;
    uint32_t pos = s->position, frac = s->fraction;
    for (int i = 0; i < frames; i++) {
        int b = data[pos];
        // held++ runs only while holding and only when the sign has not flipped, so it counts
        // frames spent in the hold.
        if (hold && ((b & 0x80) != reference || s->held++ >= hold_limit)) {
            hold = false;
            s->held = 0;
            // A stop breaks before this frame is added, so this sound contributes nothing to the
            // rest of the block.
            if (s->stop) {
                s->playing = false;
                break;
            }
            // A restart jumps to sample 0 and mixes that byte at the new level in this same frame.
            if (s->restart) {
                pos = 0;
                frac = 0;
                s->restart = false;
                b = data[0];
            }
            for (int c = 0; c < channels; c++) table[c] = level_table[level[c]];
        }
        // Interleaved accumulators: frame i of channel c sits at index i * channels + c.
        for (int c = 0; c < channels; c++) out[i * channels + c] += table[c][b];
        uint64_t next = (uint64_t)frac + step;
        frac = (uint32_t)(next & (FRACTION_ONE - 1));
        uint64_t p = pos + (next >> 31);
        // A non-looping sound stops after its last sample. A looping one wraps, and the modulo
        // also covers a step longer than the whole sound.
        if (p >= count) {
            if (!s->loop) {
                s->playing = false;
                break;
            }
            p %= count;
        }
        pos = (uint32_t)p;
    }
    s->position = pos;
    s->fraction = frac;
    // A block that ends mid-hold keeps the old used_level, so the hold resumes in the next block.
    if (!hold)
        for (int c = 0; c < channels; c++) s->used_level[c] = level[c];
}

// Which sounds are heard on a channel: going from level 31 down, the first
// `audible` playing sounds in creation order within a level.
static void choose_audible(KaplAudio* a, int channel, uint8_t* heard) {
    // Level 0 is never chosen. For example, with audible 2 and sounds at levels 31, 20 and 31 in
    // creation order, both 31s are heard and the 20 is not.
    int left = a->audible;
    for (int level = KAPL_AUDIO_LEVELS - 1; level >= 1 && left > 0; level--)
        for (int i = 0; i < a->sounds.count && left > 0; i++) {
            KaplSound* s = a->sounds.items[i];
            if (s->playing && s->level[channel] == level) {
                heard[i] |= (uint8_t)(1 << channel);
                left--;
            }
        }
}

// Mixes `frames` into the accumulators, with the lock held.
static void mix_block(KaplAudio* a, int frames) {
    memset(a->accum, 0, sizeof(int) * (size_t)frames * (size_t)a->channels);
    uint8_t* flags = a->heard;
    // heard stays null until the first sound is created, which is why the count is checked first.
    if (a->sounds.count) memset(flags, 0, (size_t)a->sounds.count);
    for (int c = 0; c < a->channels; c++) choose_audible(a, c, flags);
    for (int i = 0; i < a->sounds.count; i++) {
        KaplSound* s = a->sounds.items[i];
        if (!s->playing) continue;
        // An unchosen channel gets level 0, so mix_sound holds the old level to the next crossing
        // instead of cutting the sound off.
        int level[KAPL_AUDIO_MAX_CHANNELS] = {0, 0};
        for (int c = 0; c < a->channels; c++) level[c] = (flags[i] >> c) & 1 ? s->level[c] : 0;
        mix_sound(a, s, level, frames);
        // A sound that ended anywhere in this block is reset, so the next kapl_play_sound starts
        // at sample 0 with no pending request.
        if (!s->playing) {
            s->restart = s->stop = false;
            s->held = 0;
            for (int c = 0; c < KAPL_AUDIO_MAX_CHANNELS; c++) s->used_level[c] = 0;
            s->position = s->fraction = 0;
        }
    }
}

static inline int clamp_sample(int v) { return v < -127 ? -127 : v > 127 ? 127 : v; }

void kapl_audio_mix_u8(KaplAudio* a, uint8_t* out, int frames) {
    // accum holds only max_frames frames, so a longer request is cut to that length.
    if (frames > a->max_frames) frames = a->max_frames;
    std::lock_guard<std::mutex> guard(a->lock);
    mix_block(a, frames);
    for (int i = 0; i < frames * a->channels; i++) out[i] = (uint8_t)(clamp_sample(a->accum[i]) + 128);
}

void kapl_audio_mix_s16(KaplAudio* a, int16_t* out, int frames) {
    if (frames > a->max_frames) frames = a->max_frames;
    std::lock_guard<std::mutex> guard(a->lock);
    mix_block(a, frames);
    for (int i = 0; i < frames * a->channels; i++) out[i] = (int16_t)(clamp_sample(a->accum[i]) * 256);
}

// Each call mixes the next block into the same buffer and overwrites the last one.
const int16_t* kapl_readback_block(KaplAudio* a) {
    if (!a || !a->block) return nullptr;
    kapl_audio_mix_s16(a, a->block, a->block_frames);
    return a->block;
}

// --- sound objects --------------------------------------------------------------------

static KaplSound* new_sound(KaplAudio* a, KaplSoundData* data) {
    // Runs with the lock held. Zeroed memory makes the sound start stopped, not looping, at
    // position 0.
    KaplSound* s = (KaplSound*)qz_calloc(1, sizeof(KaplSound));
    s->audio = a;
    s->data = data;
    data->uses++;
    s->rate = a->rate;
    s->volume = 32767;
    // Pan -32768 puts the whole level on channel 0 (31 at full volume), where pan 0 would give
    // only 15.
    s->pan = a->channels == 1 ? -32768 : 0;
    derive_levels(s);
    *qz_array_push(&a->sounds) = s;
    // heard grows with the array's capacity, so mix_block can flag any sound index.
    if (a->sounds.capacity != a->heard_capacity) {
        a->heard = (uint8_t*)qz_realloc(a->heard, (size_t)a->sounds.capacity);
        a->heard_capacity = a->sounds.capacity;
    }
    return s;
}

KaplSound* kapl_create_sound(KaplAudio* a, int count, const uint8_t* samples, int rate) {
    if (!a || count < 1) return nullptr;
    int64_t n = count;
    // Resamples by length. For example, 100 samples at 11025 Hz become 200 at 22050 Hz, each
    // copied from index i * rate / output rate, so every source sample appears twice.
    if (rate > 0 && rate != a->rate) n = (int64_t)count * a->rate / rate;
    if (n < 1) n = 1;
    if (n > 1 << 28) return nullptr;
    KaplSoundData* d = (KaplSoundData*)qz_calloc(1, sizeof(KaplSoundData));
    d->count = (int)n;
    d->samples = (uint8_t*)qz_malloc((size_t)n);
    if (n == count) {
        memcpy(d->samples, samples, (size_t)n);
    } else {
        for (int64_t i = 0; i < n; i++) d->samples[i] = samples[i * rate / a->rate];
    }
    // The copy is made before locking; only linking the sound into the array happens under the
    // lock.
    std::lock_guard<std::mutex> guard(a->lock);
    return new_sound(a, d);
}

KaplSound* kapl_duplicate_sound(KaplSound* s) {
    if (!s) return nullptr;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    return new_sound(s->audio, s->data);
}

static void free_sound_locked(KaplSound* s) {
    KaplAudio* a = s->audio;
    for (int i = 0; i < a->sounds.count; i++) {
        if (a->sounds.items[i] != s) continue;
        // memmove keeps the rest in creation order, which choose_audible uses to break ties within
        // a level.
        memmove(&a->sounds.items[i], &a->sounds.items[i + 1], sizeof(KaplSound*) * (size_t)(a->sounds.count - i - 1));
        a->sounds.count--;
        break;
    }
    if (--s->data->uses == 0) {
        qz_free(s->data->samples);
        qz_free(s->data);
    }
    qz_free(s);
}

void kapl_free_sound(KaplSound* s) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    free_sound_locked(s);
}

// On a playing sound this only requests a restart. On a stopped sound it starts at 0 with
// used_level 0, so the first block needs no hold.
void kapl_play_sound(KaplSound* s) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    s->stop = false;
    if (s->playing) {
        s->restart = true;
        return;
    }
    s->playing = true;
    s->restart = false;
    s->position = s->fraction = 0;
    for (int c = 0; c < KAPL_AUDIO_MAX_CHANNELS; c++) s->used_level[c] = 0;
}

void kapl_stop_sound(KaplSound* s) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    // Only a playing sound gets the request; mix_sound ends it at its next crossing, or at once
    // when nothing was audible.
    if (s->playing) s->stop = true;
}

void kapl_set_sound_rate(KaplSound* s, int hz) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    s->rate = hz < 1 ? 1 : hz;
}

void kapl_set_sound_volume(KaplSound* s, int volume) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    s->volume = volume < 0 ? 0 : volume > 32767 ? 32767 : volume;
    derive_levels(s);
}

void kapl_set_sound_pan(KaplSound* s, int pan) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    // In mono, pan stays at -32768 so channel 0 keeps the full level.
    if (s->audio->channels == 1) return;
    s->pan = pan < -32768 ? -32768 : pan > 32767 ? 32767 : pan;
    derive_levels(s);
}

void kapl_set_sound_loop(KaplSound* s, bool loop) {
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    s->loop = loop;
}

int kapl_sound_position(KaplSound* s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    return s->playing ? (int)s->position : 0;
}

bool kapl_sound_playing(KaplSound* s) {
    if (!s) return false;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    return s->playing;
}

// No lock is taken: count is set at creation and never changes.
int kapl_sound_length(KaplSound* s) { return s ? s->data->count : 0; }

int kapl_sound_used_level(KaplSound* s, int channel) {
    if (!s || channel < 0 || channel >= KAPL_AUDIO_MAX_CHANNELS) return 0;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    return s->used_level[channel];
}

// The offset wraps both ways. With 1000 samples, offset -10 becomes 990, and a count of 30 writes
// 10 samples at 990..999 and 20 at 0..19.
void kapl_write_sound(KaplSound* s, int count, const uint8_t* samples, int offset) {
    if (!s || count < 1 || !samples) return;
    std::lock_guard<std::mutex> guard(s->audio->lock);
    KaplSoundData* d = s->data;
    // Capping count at the buffer length means one write never laps itself.
    if (count > d->count) count = d->count;
    offset %= d->count;
    if (offset < 0) offset += d->count;
    int first = d->count - offset < count ? d->count - offset : count;
    memcpy(d->samples + offset, samples, (size_t)first);
    if (count > first) memcpy(d->samples, samples + first, (size_t)(count - first));
}
