// Sound figures: what one engine voice costs to synthesise per second of
// sound (the generated data of each class, and the built-in preset), what the
// mixer costs per fragment with 16 of 160 voices heard, and how long a change
// of engine speed takes to reach the loudspeaker with the stream output's
// mix-ahead.
//
// The engine data comes from the product folder (run tools/mkdata first, as
// the build does).  Reading the figures: an engine voice's CPU time per
// iteration is one second of its sound, so 160 voices take 160 times that of
// each second of one core; the mixer runs 64 fragments per second.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "files/datafile.h"
#include "platform/audio.h"

static void use_product_data() {
    static bool done;
    if (done) return;
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    build_file_index();
    done = true;
}

static const KaplAudioDevice no_device = {"bench", nullptr, nullptr};

// One voice, one second of sound per iteration (100 frames of 441 samples),
// the speed sweeping 3000..9000 rpm, load changing.
static void BM_EngineVoiceSecond(benchmark::State& state) {
    use_product_data();
    static const char* const classes[] = {"450f", "250", "50", "none"};
    const char* cls = classes[state.range(0)];
    engine_sound_setup(0, strcmp(cls, "none") ? cls : nullptr, strcmp(cls, "none") ? nullptr : "plain");
    int frame = 0;
    for (auto _ : state) {
        for (int f = 0; f < 100; f++, frame++) {
            float rpm = 6000 + 3000 * sinf(frame * 0.01f);
            float torque = 10 * sinf(frame * 0.037f);
            engine_sound_synthesize(0, 441, rpm, torque);
        }
    }
    state.SetLabel(cls);
    state.SetItemsProcessed(state.iterations());  // voice-seconds of sound
}
BENCHMARK(BM_EngineVoiceSecond)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A fragment of 22050 / 64 stereo samples with 160 engine voices playing, 16
// of them heard (sound-channels 16), voices spread around the listener.
static void BM_MixerFragment(benchmark::State& state) {
    use_product_data();
    KaplAudio* audio = kapl_audio_begin(22050, 2, 16, 4096, &no_device, nullptr);
    audio_set_output(audio);
    const float zero[3] = {0, 0, 0}, right[3] = {1, 0, 0};
    audio_set_listener(zero, right);
    static const char* const classes[] = {"450f", "250f", "250", "125", "50"};
    for (int s = 0; s < 160; s++) {
        engine_sound_setup(s, classes[s % 5], nullptr);
        float at[3] = {(float)(s % 13) * 9 - 60, 0, -(float)(s / 13) * 7 - 2};
        engine_sound_update_slot(s, 5000 + 40.0f * s, 5, at, zero, 1);
    }
    std::vector<uint8_t> out(344 * 2);
    for (auto _ : state) kapl_audio_mix_u8(audio, out.data(), 344);
    state.SetItemsProcessed(state.iterations());  // fragments
    free_slot_voices();
    kapl_close_audio(audio);
    audio_set_output(nullptr);
}
BENCHMARK(BM_MixerFragment)->Unit(benchmark::kMicrosecond);

// From a throttle snap to the loudspeaker.  The game runs at 60 frames per
// second and 128 tics per second; the throttle snaps at some moment within a
// frame, the engine speed changes at the next tic (a free-revving engine
// gains 100 rpm in under 3 ms, well inside a tic), the next frame's audio
// update synthesises from it.  The stream output at 22050 Hz keeps
// `mixahead` fragments of 344 samples queued: fragment i is mixed when
// fragment i - mixahead has finished playing (checked every 15 ms) and is
// heard i fragments after the start; SDL's own device buffer of 512 samples
// comes on top.  Two runs, with and without the snap, give the first output
// sample that differs.  Reported: mean and worst over 16 snap moments, in ms.
static double snap_latency_ms(int mixahead_ms, double snap_at) {
    const int rate = 22050, fragment = rate / 64;
    const int ahead = kapl_mixahead_fragments(mixahead_ms);
    const double device_buffer = 512.0 / rate;
    std::vector<uint8_t> heard[2];
    for (int run = 0; run < 2; run++) {
        KaplAudio* audio = kapl_audio_begin(rate, 2, 16, 4096, &no_device, nullptr);
        audio_set_output(audio);
        const float zero[3] = {0, 0, 0}, right[3] = {1, 0, 0}, ahead_of[3] = {0, 0, -3};
        audio_set_listener(zero, right);
        audio_set_listener_velocity(zero);
        engine_sound_setup(0, "450f", nullptr);
        int next_fragment = 0;
        std::vector<uint8_t> out((size_t)fragment * 2);
        const double frame = 1.0 / 60, tic = 1.0 / 128;
        for (int f = 0; f * frame < snap_at + 1.0; f++) {
            double now = f * frame;
            // The audio thread mixes whatever is due by now.
            while (true) {
                double due = next_fragment < ahead ? 0 : (next_fragment - ahead + 1) * (double)fragment / rate;
                due = ceil(due / 0.015) * 0.015;  // the thread looks every 15 ms
                if (due > now) break;
                kapl_audio_mix_u8(audio, out.data(), fragment);
                heard[run].insert(heard[run].end(), out.begin(), out.end());
                next_fragment++;
            }
            // The engine speed as of the last tic before this frame.
            double last_tic = floor(now / tic) * tic;
            double snap_tic = ceil(snap_at / tic) * tic;
            float rpm = run == 1 && last_tic >= snap_tic ? 9000.0f : 3000.0f;
            engine_sound_update_slot(0, rpm, run == 1 && last_tic >= snap_tic ? 30.0f : 0.0f, ahead_of, zero, 1);
        }
        free_slot_voices();
        kapl_close_audio(audio);
        audio_set_output(nullptr);
    }
    size_t n = heard[0].size() < heard[1].size() ? heard[0].size() : heard[1].size();
    for (size_t i = 0; i < n; i++)
        if (heard[0][i] != heard[1][i]) return ((double)(i / 2) / rate + device_buffer - snap_at) * 1000;
    return -1;
}

static void BM_ThrottleToSpeaker(benchmark::State& state) {
    use_product_data();
    double mean = 0, worst = 0;
    for (auto _ : state) {
        mean = worst = 0;
        for (int k = 0; k < 16; k++) {
            double ms = snap_latency_ms((int)state.range(0), 1.0 + k * 0.00123);
            mean += ms / 16;
            worst = ms > worst ? ms : worst;
        }
    }
    state.counters["mean_ms"] = mean;
    state.counters["worst_ms"] = worst;
    state.SetLabel("mixahead ms = arg");
}
BENCHMARK(BM_ThrottleToSpeaker)->Arg(125)->Arg(50)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
