#pragma once
// Audio output and the software mixer.
//
// One audio output is open at a time.  Whatever kind it is (the SDL stream fed
// from an audio thread, see platform/audio_device.h, or the readback output
// that plays nothing and hands mixed blocks to the game for --record-audio),
// the game sees the same sound objects and operations, so it never knows which
// one is open.
//
// A sound object holds 8-bit unsigned samples (128 is the zero level) at the
// output rate, shared between duplicates with a use count, and its playback
// state: position (whole samples plus a 31-bit fraction), rate in Hz, volume
// 0..32767, pan -32768..32767, loop and play flags.  Its left and right mix
// levels 0..31 follow from volume and pan.
//
// The mixer works in integers.  Each mixed block, the loudest `sound-channels`
// sounds per channel are heard and every other playing sound only advances.
// A sound whose level changes keeps the old level until its next crossing of
// the zero level, so level steps, restarts and stops never click.  There is no
// interpolation: a sound played at another rate steps through its samples.
//
// Every sound operation takes the mixer lock, which the audio thread holds
// while it mixes one fragment, so a sound never changes in the middle of one.
// All operations except the mixing itself belong to the game thread.
#include <stdint.h>

struct KaplWindow;
struct KaplAudio;  // the open output
struct KaplSound;  // one sound object

enum {
    KAPL_AUDIO_FRAGMENTS = 64,  // the stream output is cut into this many fragments
    KAPL_AUDIO_LEVELS = 32,     // mix levels 0..31
    KAPL_AUDIO_MAX_CHANNELS = 2
};

// --- outputs ---------------------------------------------------------------

// The readback output: no sound is played; every kapl_readback_block mixes the
// next `block` samples of 16-bit signed mono at `rate`.  Logs "Opening readback
// audio...".  None when an output is open already ("Audio already open") or the
// arguments are out of range.
KaplAudio* kapl_open_readback_audio(KaplWindow* window, int rate, int block);
// Closes any output: "Closing audio", or "Can't close audio, not open" for
// none.  Sounds still alive are freed with it.
void kapl_close_audio(KaplAudio* audio);
// Once per frame from the main loop; nothing for threaded outputs.
void kapl_audio_service(KaplAudio* audio);
// The readback output's next block (mixing it now); nullptr for other outputs.
const int16_t* kapl_readback_block(KaplAudio* audio);

int kapl_audio_rate(const KaplAudio* audio);
int kapl_audio_channels(const KaplAudio* audio);  // 1 mono, 2 stereo
// The open output, or none.
KaplAudio* kapl_audio_current();

// --- sound objects -----------------------------------------------------------

// count samples (8-bit unsigned) at `rate` Hz, or 0 when they are at the output
// rate already; other rates are resampled now to the output rate by taking the
// nearest earlier sample.  Playback rate = output rate, volume 32767, pan 0
// (stereo) or -32768 (mono), not looping, not playing.  None for no output or
// a count below 1.
KaplSound* kapl_create_sound(KaplAudio* audio, int count, const uint8_t* samples, int rate);
// A new sound sharing the samples of `sound`, not playing.
KaplSound* kapl_duplicate_sound(KaplSound* sound);
void kapl_free_sound(KaplSound* sound);
// Plays from the start; a playing sound restarts (after its next zero crossing).
void kapl_play_sound(KaplSound* sound);
// The sound ends in the next mix.
void kapl_stop_sound(KaplSound* sound);
void kapl_set_sound_rate(KaplSound* sound, int hz);          // at least 1
void kapl_set_sound_volume(KaplSound* sound, int volume);    // clamped to 0..32767
void kapl_set_sound_pan(KaplSound* sound, int pan);          // clamped; ignored in mono
void kapl_set_sound_loop(KaplSound* sound, bool loop);
// The sample index being played, or 0 when the sound is not playing.
int kapl_sound_position(KaplSound* sound);
// Copies count samples into the sound's buffer from `offset`, wrapping at its
// end (streaming into a looping sound).  Counts beyond the buffer are cut.
void kapl_write_sound(KaplSound* sound, int count, const uint8_t* samples, int offset);
bool kapl_sound_playing(KaplSound* sound);
// The sample count of the sound's buffer.
int kapl_sound_length(KaplSound* sound);

// --- the mixer's rules, exposed for tests --------------------------------------

// Fragments queued ahead for `sound-mixahead` milliseconds: ms * 64 / 1000,
// within 1..32.
int kapl_mixahead_fragments(int milliseconds);
// Mix levels from volume and pan: left = floor((32767 - pan) * volume / 2^26),
// right = floor(volume * (pan + 32768) / 2^26).
void kapl_sound_levels(int volume, int pan, int* left, int* right);
// The levels (0..31) a sound mixed with in its last fragment, per channel.
int kapl_sound_used_level(KaplSound* sound, int channel);

// --- for the output modules ----------------------------------------------------

// What an output kind does beyond the common mixer.  `state` is the output's
// own record.
struct KaplAudioDevice {
    const char* kind;                       // for the log
    void (*close)(KaplAudio* audio, void* state);   // stops the thread, closes the device
    void (*service)(KaplAudio* audio, void* state); // per frame, may be nullptr
};

// Makes the common part of an output: the mixer at `rate` with `channels` (1 or
// 2), `audible` sounds heard per channel, room to mix `max_frames` per call.
// None when an output is open already ("Audio already open").
KaplAudio* kapl_audio_begin(int rate, int channels, int audible, int max_frames, const KaplAudioDevice* device,
                            void* state);
// Releases what kapl_audio_begin made without the close log lines (an output
// that failed to open after it).
void kapl_audio_abandon(KaplAudio* audio);
// Mixes `frames` frames under the mixer lock into 8-bit unsigned samples,
// channels interleaved.  Called by the audio thread.
void kapl_audio_mix_u8(KaplAudio* audio, uint8_t* out, int frames);
// The same into 16-bit signed samples (value * 256).
void kapl_audio_mix_s16(KaplAudio* audio, int16_t* out, int frames);
