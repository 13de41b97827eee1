// The software mixer: levels, the audible-channel limit, click avoidance,
// looping and stopping, resampling at creation, shared samples.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "platform/audio.h"

namespace {

const KaplAudioDevice no_device = {"test", nullptr, nullptr};

// An output without a device: a mixer at `rate` with `channels`.
struct Mixer : ::testing::Test {
    KaplAudio* audio = nullptr;
    void open(int rate, int channels, int audible = 16, int frames = 4096) {
        audio = kapl_audio_begin(rate, channels, audible, frames, &no_device, nullptr);
        ASSERT_TRUE(audio);
    }
    void TearDown() override {
        if (audio) kapl_close_audio(audio);
    }
    std::vector<int16_t> mix(int frames) {
        std::vector<int16_t> out((size_t)frames * (size_t)kapl_audio_channels(audio));
        kapl_audio_mix_s16(audio, out.data(), frames);
        return out;
    }
    KaplSound* sound(const std::vector<uint8_t>& samples, bool loop = true) {
        KaplSound* s = kapl_create_sound(audio, (int)samples.size(), samples.data(), 0);
        kapl_set_sound_loop(s, loop);
        return s;
    }
};

std::vector<uint8_t> constant(int count, int value) { return std::vector<uint8_t>((size_t)count, (uint8_t)value); }

std::vector<uint8_t> sine(int count, int period, int amplitude) {
    std::vector<uint8_t> v((size_t)count);
    for (int i = 0; i < count; i++) v[(size_t)i] = (uint8_t)(128 + lround(amplitude * sin(2 * M_PI * i / period)));
    return v;
}

}  // namespace

TEST(MixerRules, MixaheadFragments) {
    struct {
        int ms, fragments;
    } cases[] = {{125, 8}, {5000, 32}, {10, 1}, {0, 1}, {500, 32}, {250, 16}, {16, 1}, {32, 2}};
    for (auto c : cases) EXPECT_EQ(kapl_mixahead_fragments(c.ms), c.fragments) << c.ms << " ms";
}

TEST(MixerRules, LevelsFromVolumeAndPan) {
    struct {
        int volume, pan, left, right;
    } cases[] = {
        {32767, 0, 15, 15},        // full volume, centre
        {32767, 32767, 0, 31},     // hard right
        {32767, -32768, 31, 0},    // hard left (the mono pan)
        {0, 0, 0, 0},
        {16384, 0, 7, 8},          // floor((32767 * 16384) / 2^26) = 7, (16384 * 32768) / 2^26 = 8
        {32767, 16384, 7, 23},
        {1, -32768, 0, 0},
    };
    for (auto c : cases) {
        int l, r;
        kapl_sound_levels(c.volume, c.pan, &l, &r);
        EXPECT_EQ(l, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(r, c.right) << c.volume << " " << c.pan;
    }
}

TEST_F(Mixer, ByteAtLevelAddsItsShare) {
    // Mono: the pan is fixed hard left, so full volume mixes at level 31.
    open(22050, 1);
    KaplSound* s = sound(constant(100, 128 + 64));
    kapl_play_sound(s);
    std::vector<int16_t> out = mix(50);
    EXPECT_EQ(kapl_sound_used_level(s, 0), 31);
    for (int16_t v : out) ASSERT_EQ(v, 62 * 256);  // trunc(64 * 31 / 32) = 62
    // Two loud sounds clip at 127.
    KaplSound* t = sound(constant(100, 255));
    kapl_play_sound(t);
    out = mix(50);
    for (int16_t v : out) ASSERT_EQ(v, 127 * 256);
}

TEST_F(Mixer, StereoPanSplitsTheChannels) {
    open(22050, 2);
    KaplSound* s = sound(constant(64, 128 + 100));
    kapl_set_sound_pan(s, 32767);
    kapl_play_sound(s);
    std::vector<int16_t> out = mix(32);
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(out[(size_t)(2 * i)], 0);                // left silent
        ASSERT_EQ(out[(size_t)(2 * i + 1)], 96 * 256);     // right at 31: trunc(100 * 31 / 32)
    }
}

TEST_F(Mixer, OnlyTheLoudestAreHeardButAllAdvance) {
    open(22050, 1, 16);
    std::vector<KaplSound*> sounds;
    for (int i = 0; i < 20; i++) {
        KaplSound* s = sound(constant(10000, 129), false);
        // Levels 31 down to 12 (mono: level = volume / 1024): the last four
        // are the quietest.
        kapl_set_sound_volume(s, (31 - i) * 1024 + 512);
        kapl_play_sound(s);
        sounds.push_back(s);
    }
    mix(1000);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(kapl_sound_used_level(sounds[(size_t)i], 0), i < 16 ? 31 - i : 0) << i;
        EXPECT_EQ(kapl_sound_position(sounds[(size_t)i]), 1000) << i;
    }
    // The quietest of the heard ones stops: the next one takes its place.  A
    // constant never crosses the zero level, so the stop waits the longest
    // hold, 50 ms (1102 samples at 22050 Hz).
    kapl_stop_sound(sounds[15]);
    mix(1000);
    EXPECT_TRUE(kapl_sound_playing(sounds[15]));
    mix(1000);
    EXPECT_FALSE(kapl_sound_playing(sounds[15]));
    EXPECT_EQ(kapl_sound_position(sounds[15]), 0);
    mix(1000);
    EXPECT_EQ(kapl_sound_used_level(sounds[16], 0), 15);
    EXPECT_EQ(kapl_sound_position(sounds[19]), 4000);
}

TEST_F(Mixer, NonLoopingSoundStopsAtItsEndLoopingWraps) {
    open(22050, 1);
    KaplSound* once = sound(constant(300, 160), false);
    KaplSound* looped = sound(constant(300, 160), true);
    kapl_play_sound(once);
    kapl_play_sound(looped);
    mix(200);
    EXPECT_EQ(kapl_sound_position(once), 200);
    EXPECT_TRUE(kapl_sound_playing(once));
    mix(200);
    EXPECT_FALSE(kapl_sound_playing(once));
    EXPECT_EQ(kapl_sound_position(once), 0);
    EXPECT_EQ(kapl_sound_position(looped), 100);
    // At twice the output rate it steps two samples per output sample.
    kapl_set_sound_rate(looped, 44100);
    mix(100);
    EXPECT_EQ(kapl_sound_position(looped), 0);
}

TEST_F(Mixer, FractionalRateKeepsItsFraction) {
    open(22050, 1);
    KaplSound* half = sound(constant(100000, 140));
    KaplSound* third = sound(constant(100000, 140));
    kapl_set_sound_rate(half, 11025);
    kapl_set_sound_rate(third, 7350);  // the step is 2^31 / 3 rounded down
    kapl_play_sound(half);
    kapl_play_sound(third);
    for (int i = 0; i < 9; i++) mix(1001);
    EXPECT_EQ(kapl_sound_position(half), 4504);
    EXPECT_EQ(kapl_sound_position(third), 3002);
}

// Level steps, restarts and stops wait for the next zero crossing: the output
// never jumps more than the sound itself does from one sample to the next.
TEST_F(Mixer, ChangesWaitForAZeroCrossing) {
    // The sound is a sine of period 200 samples; the change comes at sample
    // 130, and the next crossing is at 200.  A restart there continues the
    // same wave from the start, so only the position shows it.
    struct Case {
        const char* what;
        void (*change)(KaplSound*);
        int position;   // after 530 samples
        bool heard;     // the output differs from the unchanged sound
    } cases[] = {
        {"volume to 0", [](KaplSound* s) { kapl_set_sound_volume(s, 0); }, 530, true},
        {"volume to a half", [](KaplSound* s) { kapl_set_sound_volume(s, 16384); }, 530, true},
        {"restart", [](KaplSound* s) { kapl_play_sound(s); }, 330, false},
        {"stop", [](KaplSound* s) { kapl_stop_sound(s); }, 0, true},
        {"pan", [](KaplSound* s) { kapl_set_sound_pan(s, 32767); }, 530, true},
    };
    const int period = 200, amplitude = 100;
    const std::vector<uint8_t> wave = sine(4 * period, period, amplitude);
    // The steepest step of the sine at level 31, in 16-bit units, with room
    // for the rounding of the samples.
    const double bound = (2 * M_PI * amplitude / period + 2) * 256;
    for (const Case& c : cases) {
        open(22050, 2);
        KaplSound* s = sound(wave);
        kapl_play_sound(s);
        std::vector<int16_t> out = mix(130);  // ends on the falling side, far from a crossing
        c.change(s);
        std::vector<int16_t> more = mix(400);
        out.insert(out.end(), more.begin(), more.end());
        double worst = 0;
        for (size_t i = 2; i < out.size(); i++) worst = fmax(worst, abs(out[i] - out[i - 2]));
        EXPECT_LE(worst, bound) << c.what;
        // The change did happen within the second block, at a crossing.
        int first_changed = -1;
        for (int i = 0; i < 400 && first_changed < 0; i++) {
            int plain = (wave[(size_t)((130 + i) % (4 * period))] - 128) * 15 / 32 * 256;
            if (more[(size_t)(2 * i)] != plain || more[(size_t)(2 * i + 1)] != plain) first_changed = i;
        }
        EXPECT_EQ(kapl_sound_position(s), c.position) << c.what;
        // The crossing sample is the zero level itself, the same at any
        // level, so the first different sample is the one after it.
        if (c.heard) EXPECT_EQ(first_changed, 200 - 130 + 1) << c.what;
        else EXPECT_EQ(first_changed, -1) << c.what;
        kapl_close_audio(audio);
        audio = nullptr;
    }
}

TEST_F(Mixer, CreateResamplesToTheOutputRate) {
    open(22050, 1);
    std::vector<uint8_t> ramp(441);
    for (int i = 0; i < 441; i++) ramp[(size_t)i] = (uint8_t)i;
    KaplSound* s = kapl_create_sound(audio, 441, ramp.data(), 44100);
    ASSERT_TRUE(s);
    EXPECT_EQ(kapl_sound_length(s), 220);  // 441 * 22050 / 44100
    // Nearest earlier sample: output sample i is input sample 2 i.
    kapl_set_sound_volume(s, 32767);
    kapl_play_sound(s);
    std::vector<int16_t> out = mix(100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[(size_t)i], ((2 * i & 255) - 128) * 31 / 32 * 256) << i;
}

TEST_F(Mixer, DuplicatesShareSamplesAndOutliveTheOriginal) {
    open(22050, 1);
    KaplSound* a = sound(constant(100, 128));
    KaplSound* b = kapl_duplicate_sound(a);
    EXPECT_FALSE(kapl_sound_playing(b));
    std::vector<uint8_t> loud = constant(100, 200);
    kapl_write_sound(a, 100, loud.data(), 0);
    kapl_free_sound(a);
    kapl_set_sound_loop(b, true);
    kapl_play_sound(b);
    std::vector<int16_t> out = mix(10);
    EXPECT_EQ(out[0], 72 * 31 / 32 * 256);
}

TEST_F(Mixer, WriteWrapsAtTheEnd) {
    open(22050, 1);
    KaplSound* s = sound(constant(10, 128));
    std::vector<uint8_t> data = {1, 2, 3, 4};
    kapl_write_sound(s, 4, data.data(), 8);
    kapl_set_sound_rate(s, 22050);
    kapl_play_sound(s);
    std::vector<int16_t> out = mix(10);
    EXPECT_EQ(out[8], (1 - 128) * 31 / 32 * 256);
    EXPECT_EQ(out[9], (2 - 128) * 31 / 32 * 256);
    EXPECT_EQ(out[0], (3 - 128) * 31 / 32 * 256);
    EXPECT_EQ(out[1], (4 - 128) * 31 / 32 * 256);
}

TEST(MixerOutputs, OneOutputAtATime) {
    KaplAudio* a = kapl_open_readback_audio(nullptr, 88320, 690);
    ASSERT_TRUE(a);
    EXPECT_EQ(kapl_audio_current(), a);
    EXPECT_FALSE(kapl_open_readback_audio(nullptr, 88320, 690));
    const int16_t* block = kapl_readback_block(a);
    ASSERT_TRUE(block);
    for (int i = 0; i < 690; i++) ASSERT_EQ(block[i], 0);
    kapl_close_audio(a);
    EXPECT_FALSE(kapl_audio_current());
    kapl_close_audio(nullptr);  // "Can't close audio, not open"
}
