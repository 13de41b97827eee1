/*
 * Provides the SDL queued-stream output. open_stream initialises SDL audio, opens a device for
 * unsigned 8-bit samples, builds the common mixer through kapl_audio_begin, and starts
 * audio_thread. That thread mixes fragments of rate / 64 frames into a ring of 64 buffers and
 * queues them with SDL_QueueAudio. The StreamOutput record is the device state, reached through
 * stream_device's close hook. close_stream raises the atomic stop flag and joins the thread before
 * anything is freed.
 */
#include "platform/audio_device.h"

#include <SDL.h>
#include <atomic>
#include <new>

#include "core/alloc.h"
#include "platform/log.h"
#include "platform/options.h"

struct StreamOutput {
    SDL_AudioDeviceID device;
    SDL_Thread* thread;
    // Set by close_stream on the game thread and polled by the audio thread on each loop and each
    // wait.
    std::atomic<bool> stop;
    KaplAudio* audio;
    int frames;      // per fragment
    int bytes;       // per fragment
    int mixahead;    // fragments kept queued
    // A ring of 64 buffers of bytes each; a buffer is reused 64 fragments later.
    uint8_t* fragments;  // 64 fragments
};

// Polls every 15 ms, and after 67 polls (about 1 second) judges the queue stuck and clears it.
enum { CHECK_MS = 15, CHECKS_BEFORE_RESET = 67 };

static int audio_thread(void* arg) {
    StreamOutput* out = (StreamOutput*)arg;
    kapl_log("Audio thread begin\n");
    // written counts the fragments queued so far; the first mixahead fragments go out without
    // waiting.
    int written = 0, index = 0;
    while (!out->stop.load()) {
        // Once mixahead fragments are out, wait for the one written mixahead
        // steps ago to finish playing before mixing the next.
        if (written >= out->mixahead) {
            int checks = 0;
            while (!out->stop.load() &&
                   SDL_GetQueuedAudioSize(out->device) > (Uint32)((out->mixahead - 1) * out->bytes)) {
                SDL_Delay(CHECK_MS);
                if (++checks >= CHECKS_BEFORE_RESET) {
                    // Dropping everything queued lets the loop go on when the device has stopped
                    // draining.
                    SDL_ClearQueuedAudio(out->device);
                    kapl_log("Audio thread: Timeout on fragment %d\n", index);
                    checks = 0;
                }
            }
            if (out->stop.load()) break;
        }
        uint8_t* fragment = out->fragments + (size_t)index * (size_t)out->bytes;
        // Mixing takes the mixer lock, so sound changes land between fragments.
        kapl_audio_mix_u8(out->audio, fragment, out->frames);
        if (SDL_QueueAudio(out->device, fragment, (Uint32)out->bytes) != 0) kapl_log("Audio thread: Write error\n");
        index = (index + 1) % KAPL_AUDIO_FRAGMENTS;
        written++;
    }
    kapl_log("Audio thread end\n");
    return 0;
}

// Undoes open_stream in reverse order: device, SDL audio subsystem, buffers, then the record built
// with placement new.
static void release_stream(StreamOutput* out) {
    if (out->device) SDL_CloseAudioDevice(out->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    qz_free(out->fragments);
    out->~StreamOutput();
    qz_free(out);
}

static void close_stream(KaplAudio*, void* state) {
    StreamOutput* out = (StreamOutput*)state;
    out->stop.store(true);
    // The thread reads out and its buffers until it returns, so it must be joined before release.
    if (out->thread) SDL_WaitThread(out->thread, nullptr);
    release_stream(out);
}

static const KaplAudioDevice stream_device = {"waveout", close_stream, nullptr};

static KaplAudio* open_stream() {
    kapl_log("Opening SDL audio...\n");
    if (kapl_audio_current()) {
        kapl_log("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        kapl_log("Can't open SDL audio\n");
        return nullptr;
    }
    const char* name = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    int rate = kapl_option_int("sound-rate", 22050);
    if (rate < 4000) rate = 4000;
    if (rate > 192000) rate = 192000;
    SDL_AudioSpec want = {}, have = {};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;  // queued: the audio thread pushes fragments
    SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!device) {
        kapl_log("No audio device\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    kapl_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());
    StreamOutput* out = new (qz_calloc(1, sizeof(StreamOutput))) StreamOutput();
    out->device = device;
    // The device may grant fewer channels than asked for; fewer than 2 is mixed as mono.
    int channels = have.channels >= 2 ? 2 : 1;
    int audible = kapl_option_int("sound-channels", 16);
    int mixahead_ms = kapl_option_int("sound-mixahead", 125);
    // At 22050 Hz a fragment is 344 frames, so 64 fragments cover just under a second.
    out->frames = rate / KAPL_AUDIO_FRAGMENTS;
    out->bytes = out->frames * channels;
    out->mixahead = kapl_mixahead_fragments(mixahead_ms);
    out->fragments = (uint8_t*)qz_calloc(KAPL_AUDIO_FRAGMENTS, (size_t)out->bytes);
    // max_frames is exactly the fragment size that audio_thread mixes.
    KaplAudio* audio = kapl_audio_begin(rate, channels, audible, out->frames, &stream_device, out);
    if (!audio) {
        kapl_log("Can't open SDL audio\n");
        release_stream(out);
        return nullptr;
    }
    out->audio = audio;
    kapl_log("Waveout rate: %d\n", rate);
    kapl_log("Waveout channels: %d\n", audible);
    kapl_log("Waveout mixahead: %d\n", mixahead_ms);
    out->thread = SDL_CreateThread(audio_thread, "audio", out);
    if (!out->thread) {
        kapl_log("Can't create thread\n");
        // No thread is running yet, so the mixer can be abandoned without locking before the
        // stream is released.
        kapl_audio_abandon(audio);
        release_stream(out);
        return nullptr;
    }
    // The device is unpaused only once the thread exists to keep the queue fed.
    SDL_PauseAudioDevice(device, 0);
    kapl_log("Audio opened!\n");
    return audio;
}

KaplAudio* kapl_open_audio(KaplWindow*) {
    // No system per-sound mixer here: the `dsnd` kind is passed over.
    if (kapl_option_flag("waveout", true)) return open_stream();
    return nullptr;
}
