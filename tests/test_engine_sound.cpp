// Engine sound: presets and the pipe, engine sound and table files, the grain
// choice, and what the synthesiser and mixer produce together through the
// readback output (deterministic PCM at 88320 Hz, 690 samples per tic).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "audio/soundtable.h"
#include "audio/spectrum.h"
#include "audio/track_sounds.h"
#include "home_fixture.h"
#include "platform/audio.h"

namespace {

const char* const TWO_STROKE_CLASS = "cr80";  // no class default file: the plain preset

// The most recent message line.
std::string last_message(int back = 0) {
    int n = shown_message_count();
    return n > back ? shown_message(n - 1 - back) : "";
}

// Empty message lines and a still listener at the origin facing -z (right
// is +x).
void quiet_listener() {
    set_message_lines(5);
    clear_messages();
    const float zero[3] = {0, 0, 0}, right[3] = {1, 0, 0};
    audio_set_listener(zero, right);
    audio_set_listener_velocity(zero);
}

// Every voice, table and the output gone.
void close_sound(KaplAudio* audio) {
    free_slot_voices();
    free_sound_tables();
    if (audio) kapl_close_audio(audio);
    audio_set_output(nullptr);
}

// Fresh data folders, the message lines, a readback output on demand and the
// listener.
struct EngineSound : FreshHome {
    KaplAudio* audio = nullptr;
    void SetUp() override {
        make_home("engine-sound");
        quiet_listener();
    }
    void TearDown() override {
        close_sound(audio);
        remove_home();
    }
    void open_readback() {
        audio = kapl_open_readback_audio(nullptr, 88320, 690);
        ASSERT_TRUE(audio);
        audio_set_output(audio);
    }
    void write_file(const std::string& name, const std::string& data) {
        std::string path = root + "/game/" + name;
        make_folders(path.c_str());
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    // Raw 16-bit samples of a constant value.
    void write_samples(const std::string& name, int count, int16_t value) {
        std::string data;
        for (int i = 0; i < count; i++) {
            data += (char)(value & 255);
            data += (char)((value >> 8) & 255);
        }
        write_file(name, data);
    }
    // Tics of the engine at rpm(t) with full load: one update per tic, then
    // the tic's readback block.  Returns the PCM as floats.
    std::vector<float> run(int tics, float (*rpm)(double), const float position[3], const float velocity[3],
                           int slot = 0) {
        std::vector<float> out;
        for (int t = 0; t < tics; t++) {
            engine_sound_update_slot(slot, rpm(t / 128.0), 100, position, velocity, 1);
            const int16_t* block = kapl_readback_block(audio);
            for (int i = 0; i < 690; i++) out.push_back(block[i] / 32768.0f);
        }
        return out;
    }
};

const float origin[3] = {0, 0, 0};
const float near_ahead[3] = {0, 0, -1};

// Ten bikes of the given classes in a row at the gate, 3.2 ft apart, heard
// by a spectator 60 ft down the track and 35 ft to the side (as
// race_start_audio hears a start), full throttle with each engine's speed
// swinging 1500 rpm either way about 8500..12550 rpm: 1.5 s of the mix,
// after half a second to settle.
std::vector<float> pack(KaplAudio* audio, const char* const classes[10]) {
    for (int s = 0; s < 10; s++) engine_sound_setup(s, classes[s], "@no-such-bike.png");
    const float still[3] = {0, 0, 0};
    std::vector<float> out;
    for (int t = 0; t < 256; t++) {
        for (int s = 0; s < 10; s++) {
            const float at[3] = {35 + 3.2f * (s - 4.5f), 0, -60};
            // Each rider works the throttle at a pace of his own.
            float rpm = 8500 + 450 * s + 1500 * sinf(2 * (float)M_PI * t / 128.0f * (0.7f + 0.13f * s));
            engine_sound_update_slot(s, rpm, 100, at, still, 1);
        }
        const int16_t* block = kapl_readback_block(audio);
        if (t >= 64)
            for (int i = 0; i < 690; i++) out.push_back(block[i] / 32768.0f);
    }
    return out;
}

// The share of samples at the mixer's limit (it clamps its sums to 8 bits
// and writes them times 256).
double clipped_share(const std::vector<float>& pcm) {
    size_t n = 0;
    for (float v : pcm) n += fabsf(v) >= 127 * 256 / 32768.0f;
    return pcm.empty() ? 0 : (double)n / pcm.size();
}

}  // namespace

// --- pure computations -----------------------------------------------------------

TEST(EnginePresets, PipeTapsFromThePresetArguments) {
    struct {
        int preset;
        int delays[16];
        float gain;
    } cases[] = {
        {PRESET_FOUR_STROKE,
         {386, 382, 377, 373, 368, 363, 359, 354, 349, 345, 340, 335, 330, 325, 320, 315},
         -0.053125f},
        {PRESET_TWO_STROKE, {135, 133, 132, 130, 129, 127, 126, 124, 123, 121, 120, 118, 116, 115, 113, 112}, -0.046875f},
        {PRESET_FIFTY, {135, 133, 132, 130, 129, 127, 126, 124, 123, 121, 120, 118, 116, 115, 113, 112}, -0.046875f},
    };
    for (auto& c : cases) {
        EngineSoundParams p = engine_preset(c.preset);
        for (int t = 0; t < 16; t++) {
            EXPECT_EQ(engine_tap_delay(&p, t), c.delays[t]) << "preset " << c.preset << " tap " << t;
            EXPECT_FLOAT_EQ(p.tap_gain[t], c.gain);
        }
    }
    EXPECT_FLOAT_EQ(engine_preset(PRESET_FIFTY).hightorque, 1.5f);
    EXPECT_FLOAT_EQ(engine_preset(PRESET_FOUR_STROKE).cycles_per_revolution, 0.5f);
    EXPECT_STREQ(engine_preset(PRESET_TWO_STROKE).table->name, "default_two_stroke");
}

TEST(EnginePresets, PresetByClass) {
    struct {
        const char* cls;
        int preset;
    } cases[] = {{"450f", PRESET_FOUR_STROKE}, {"250f", PRESET_FOUR_STROKE}, {nullptr, PRESET_FOUR_STROKE},
                 {"125", PRESET_TWO_STROKE},   {"250", PRESET_TWO_STROKE},   {"50", PRESET_FIFTY},
                 {"500", PRESET_TWO_STROKE}};
    for (auto c : cases) EXPECT_EQ(engine_preset_for_class(c.cls), c.preset) << (c.cls ? c.cls : "none");
}

TEST(EnginePipe, SinglesSpreadsAndClamps) {
    struct {
        float length, spread, gain;
        int first, last;
        int tap, delay;
        float tap_gain;
    } cases[] = {
        {4, 1, -0.5f, 3, 3, 3, 309, -0.5f},       // one tap alone
        {4, 1, -0.5f, 9, 2, 9, 309, -0.5f},       // first > last: that tap alone
        {4, 1, -0.5f, -5, -7, 0, 309, -0.5f},     // first clamped to 0
        {2, 5, -0.8f, 0, 15, 15, 0, -0.05f},      // spread at most the length: the last tap at 0 ft
        {2, 5, -0.8f, 0, 15, 0, 154, -0.05f},
        {3, 1, 0.4f, 14, 40, 15, 154, 0.2f},      // last clamped to 15: two taps
        {1e9f, 0, 1, 0, 0, 0, 32767, 1},          // delays held inside the ring
        {-3, 0, 1, 0, 0, 0, 0, 1},
    };
    for (auto& c : cases) {
        EngineSoundParams p = engine_preset(PRESET_FOUR_STROKE);
        engine_set_pipe(&p, c.length, c.spread, c.gain, c.first, c.last);
        EXPECT_EQ(engine_tap_delay(&p, c.tap), c.delay) << c.length << " " << c.spread << " tap " << c.tap;
        EXPECT_FLOAT_EQ(p.tap_gain[c.tap], c.tap_gain) << c.length << " tap " << c.tap;
    }
    // Taps outside first..last keep their values.
    EngineSoundParams p = engine_preset(PRESET_FOUR_STROKE);
    engine_set_pipe(&p, 4, 1, -0.5f, 3, 3);
    EXPECT_EQ(engine_tap_delay(&p, 2), 377);
    EXPECT_EQ(engine_tap_delay(&p, 4), 368);
}

namespace {
// A table of 3 rows (rpm 2000, 6000, 10000) by 2 columns (load 0, 1) or one
// column, built in memory.
struct MemoryTable {
    float samples[4] = {0, 0, 0, 0};
    SoundCell cells[6];
    SoundTable table;
    MemoryTable(int columns) {
        const float rpms[3] = {2000, 6000, 10000};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < columns; c++) {
                SoundCell& cell = cells[r * columns + c];
                cell = SoundCell{samples, 4, 1, nullptr, 0, rpms[r], (float)c};
            }
        table = SoundTable{(char*)"memory", 3, columns, cells};
    }
};
}  // namespace

TEST(EngineGrains, BilinearWeightsAtTheEdges) {
    MemoryTable two(2), one(1);
    struct {
        const SoundTable* table;
        float rpm, u;
        int cells[4];
        float gains[4];
    } cases[] = {
        // Between rows 0 and 1 (t = 0.25), between the columns (c = 0.5).
        {&two.table, 3000, 0.5f, {0, 2, 1, 3}, {0.375f, 0.125f, 0.375f, 0.125f}},
        // Below the first key: row 0 alone, carried by the "hi" grains.
        {&two.table, 500, 0, {0, 0, 1, 1}, {0, 1, 0, 0}},
        // Above the last key: the last row; a load above 1: the last column.
        {&two.table, 20000, 3, {5, 5, 5, 5}, {0, 0, 0, 1}},
        // Exactly on a key: the row above it starts.
        {&two.table, 6000, 0, {2, 4, 3, 5}, {1, 0, 0, 0}},
        // One column: everything on the column-hi grains (c = 1).
        {&one.table, 8000, 0.3f, {1, 2, 1, 2}, {0, 0, 0.5f, 0.5f}},
        {&one.table, 100, 0.3f, {0, 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (auto& c : cases) {
        GrainChoice g = engine_choose_grains(c.table, c.rpm, c.u);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(g.cell[i], c.cells[i]) << c.rpm << " " << c.u << " grain " << i;
            EXPECT_FLOAT_EQ(g.gain[i], c.gains[i]) << c.rpm << " " << c.u << " grain " << i;
        }
    }
}

TEST(EngineVoice, DopplerDistanceAndPan) {
    const float still[3] = {0, 0, 0}, right[3] = {1, 0, 0};
    const float c = 1140.63f;
    struct {
        float X[3], V[3], U[3];
        float factor;
    } doppler[] = {
        {{0, 0, -100}, {0, 0, 0.1f * c}, {0, 0, 0}, 1 / 0.9f},   // coming at a tenth of the speed of sound
        {{0, 0, -100}, {0, 0, -0.1f * c}, {0, 0, 0}, 1 / 1.1f},  // going away
        {{0, 0, -100}, {0, 0, 0}, {0, 0, -0.1f * c}, 1.1f},      // listener moving towards it
        {{0, 0, -100}, {50, 0, 0}, {0, 0, 0}, 1},                // crossing: no shift
        {{0, 0, 0.01f}, {0, 0, 500}, {0, 0, 0}, 1},              // within 1/32 ft
        {{0, 0, -100}, {0, 0, 0.95f * c}, {0, 0, 0}, 0.125f},    // a > 8 b
    };
    for (auto& d : doppler) EXPECT_NEAR(doppler_factor(d.X, d.V, still, d.U), d.factor, 1e-4) << d.V[2];

    struct {
        float distance, attenuation;
    } fade[] = {{0, 1}, {1, 1}, {49, 2}, {97, 3}, {0.5f, 1}};
    for (auto f : fade) EXPECT_FLOAT_EQ(distance_attenuation(f.distance), f.attenuation) << f.distance;

    struct {
        float X[3];
        int pan;
    } pans[] = {{{5, 0, 0}, 32767}, {{-5, 0, 0}, -32767}, {{0, 0, -5}, 0}, {{0, 0, 5}, 0},
                {{0.01f, 0, 0}, 0}, {{3, 0, -3}, 23169}};
    for (auto& p : pans) EXPECT_EQ(voice_pan(p.X, still, right), p.pan) << p.X[0] << " " << p.X[2];

    struct {
        float loudness;
        int volume;
    } volumes[] = {{1, 32767}, {0.5f, 16383}, {2, 32767}, {-1, 0}, {0, 0}, {NAN, 0}};
    for (auto v : volumes) EXPECT_EQ(voice_volume(v.loudness), v.volume) << v.loudness;

    struct {
        float doppler;
        int rate;
    } rates[] = {{1, 44100}, {0.002f, 100}, {30, 1000000}, {1 / 0.9f, 49000}, {NAN, 100}};
    for (auto r : rates) EXPECT_EQ(voice_rate(r.doppler, 44100), r.rate) << r.doppler;
}

TEST(EngineVoice, SlotVolumes) {
    AudioFrame frame = {1, 10, 8, 3};
    EXPECT_FLOAT_EQ(engine_slot_volume(&frame, 3, true), 1);
    EXPECT_FLOAT_EQ(engine_slot_volume(&frame, 4, true), 0.8f);
    EXPECT_FLOAT_EQ(engine_slot_volume(&frame, 3, false), 0);
    frame.factor = 0.25f;
    frame.volume = 6;
    EXPECT_FLOAT_EQ(engine_slot_volume(&frame, 3, true), 0.15f);
    EXPECT_FLOAT_EQ(engine_slot_volume(&frame, 9, true), 0.12f);
}

TEST(EngineFiles, FileNamesTried) {
    struct {
        const char* graphics;
        const char* cls;
        std::vector<std::string> tries;
    } cases[] = {
        {"@kx125-blue.png", "125", {"@kx125-blue.braap", "@kx125.braap", "@default125.braap"}},
        {"bikes/my-red-bike.png", "250", {"bikes/my-red-bike.braap", "bikes/my-red.braap", "bikes/my.braap",
                                          "@default250.braap"}},
        {"some.dir/noext", "450f", {"@default450f.braap"}},
        {"@yz250f.png", "250f", {"@yz250f.braap", "@default250f.braap"}},
        {"@pw50.png", "50", {"@pw50.braap", "@default50.braap"}},
        {"@odd.png", "500", {"@odd.braap"}},
        {nullptr, nullptr, {}},
    };
    for (auto& c : cases) {
        char names[8][1024];
        int n = engine_sound_file_tries(c.graphics, c.cls, names, 8);
        ASSERT_EQ(n, (int)c.tries.size()) << (c.graphics ? c.graphics : "none");
        for (int i = 0; i < n; i++) EXPECT_EQ(names[i], c.tries[(size_t)i]);
    }
}

// --- files ----------------------------------------------------------------------------

TEST_F(EngineSound, SoundFileSetsTheEngine) {
    write_samples("engines/a.raw", 600, 1000);
    write_file("engines/t.table", "SOUNDTABLE 2 1\n1000 9000\n0\n5 7 -1 3 @engines/a.raw\n-1 1 @engines/a.raw\n");
    write_file("kx125.braap",
               "# a comment line\n"
               "pipe 4 1 -0.5 3 3   # one tap\n"
               "minrpm 1500\nlowtorque -4\nhightorque 6\n"
               "bias 0 300 x 5\n"
               "scale\n"
               "  soundtable   @engines/t.table  \n"
               "something else\n");
    engine_sound_setup(5, "125", "@kx125-blue.png");
    const EngineSoundParams* p = engine_sound_params(5);
    ASSERT_TRUE(p);
    for (int t = 0; t < 16; t++) EXPECT_FLOAT_EQ(p->tap_gain[t], t == 3 ? -0.5f : 0) << t;
    EXPECT_EQ(engine_tap_delay(p, 3), 309);
    EXPECT_FLOAT_EQ(p->minrpm, 1500);
    EXPECT_FLOAT_EQ(p->lowtorque, -4);
    EXPECT_FLOAT_EQ(p->hightorque, 6);
    ASSERT_EQ(p->bias_count, 2);
    EXPECT_FLOAT_EQ(p->bias[1], 300);
    ASSERT_EQ(p->scale_count, 1);  // an empty list becomes {1}
    EXPECT_FLOAT_EQ(p->scale[0], 1);
    ASSERT_TRUE(p->table);
    EXPECT_STREQ(p->table->name, "@engines/t.table");
    ASSERT_EQ(p->table->rows, 2);
    const SoundCell& cell = p->table->cells[0];
    EXPECT_EQ(cell.length, 600);
    EXPECT_EQ(cell.cycles, 3);
    ASSERT_EQ(cell.remap_count, 2);
    EXPECT_EQ(cell.remap[0], 2);  // 5 mod 3
    EXPECT_EQ(cell.remap[1], 1);  // 7 mod 3
    EXPECT_FLOAT_EQ(p->table->cells[1].rpm, 9000);
    EXPECT_NEAR(cell.samples[0], 1000 / 32768.0f, 1e-7);
    // A second slot naming the same table shares it.
    write_file("other.braap", "soundtable @engines/t.table\n");
    engine_sound_setup(6, "125", "@other.png");
    EXPECT_EQ(engine_sound_params(6)->table, p->table);
}

TEST_F(EngineSound, BrokenTablesKeepThePreset) {
    write_samples("s.raw", 100, 5);
    write_file("empty.raw", "");
    write_file("odd.raw", "x");
    struct {
        const char* text;
        std::vector<std::string> messages;  // newest last
    } cases[] = {
        {"garbage", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 0 1\n0\n", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 1 0\n0\n", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 100000 100000\n", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 nan\n-1 1 @s.raw\n", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 2 1\n5000 1000\n0\n-1 1 @s.raw\n-1 1 @s.raw\n", {"Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n4 x -1 1 @s.raw\n", {"(0, 0) Bad remap entry", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 2\n0 0 1\n-1 1 @s.raw\n-1 1 @missing.raw\n",
         {"(0, 1) Error reading '@missing.raw'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1 1 @empty.raw\n", {"(0, 0) Error reading '@empty.raw'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1 1 @odd.raw\n", {"(0, 0) Error reading '@odd.raw'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1 0 @s.raw\n", {"(0, 0) Error reading '@s.raw'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1 1 /etc/passwd\n", {"(0, 0) Error reading '/etc/passwd'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1 1 @../s.raw\n", {"(0, 0) Error reading '@../s.raw'", "Error reading '@t.table'"}},
        {"SOUNDTABLE 1 1\n0 0\n-1\n", {"(0, 0) Error reading ''", "Error reading '@t.table'"}},
    };
    for (auto& c : cases) {
        free_sound_tables();
        clear_messages();
        write_file("t.table", c.text);
        write_file("x.braap", "soundtable @t.table\n");
        engine_sound_setup(0, TWO_STROKE_CLASS, "@x.png");
        EXPECT_EQ(engine_sound_params(0)->table, builtin_two_stroke_table()) << c.text;
        ASSERT_GE(shown_message_count(), (int)c.messages.size()) << c.text;
        for (size_t i = 0; i < c.messages.size(); i++)
            EXPECT_EQ(last_message((int)(c.messages.size() - 1 - i)), c.messages[i]) << c.text;
    }
    // A table file that is not there at all.
    clear_messages();
    write_file("x.braap", "soundtable @nothere.table\n");
    engine_sound_setup(0, TWO_STROKE_CLASS, "@x.png");
    EXPECT_EQ(last_message(), "Error reading '@nothere.table'");
}

TEST_F(EngineSound, HugeSampleFileIsRefused) {
    std::string big((size_t)SOUND_SAMPLE_MAX * 2 + 2, '\0');
    write_file("big.raw", big);
    write_file("t.table", "SOUNDTABLE 1 1\n0 0\n-1 1 @big.raw\n");
    EXPECT_FALSE(find_sound_table("@t.table"));
    EXPECT_EQ(last_message(1), "(0, 0) Error reading '@big.raw'");
    EXPECT_EQ(sound_cache_samples(), 0);
}

// --- the synthesiser's cycle rules ------------------------------------------------------------

namespace {
// Synthesises one sample at a time until the next engine cycle starts.
void next_cycle(int slot, float rpm) {
    unsigned start = engine_sound_cycles(slot);
    for (int i = 0; i < 44100 && engine_sound_cycles(slot) == start; i++) engine_sound_synthesize(slot, 1, rpm, 0);
}
}  // namespace

TEST_F(EngineSound, CyclesFollowSpeedBiasAndRemap) {
    // Constant speed: max(cycles per revolution * max(r, minrpm) / 60, 5) Hz.
    struct {
        const char* cls;
        float rpm, hz;
    } speeds[] = {{"450f", 12000, 100}, {"450f", 500, 1000 * 0.5f / 60}, {TWO_STROKE_CLASS, 9000, 150},
                  {"50", 0, 1000.0f / 60}};
    for (auto s : speeds) {
        engine_sound_setup(0, s.cls, nullptr);
        engine_sound_synthesize(0, 8820, s.rpm, 0);  // settle from the start frequency
        unsigned before = engine_sound_cycles(0);
        for (int i = 0; i < 10; i++) engine_sound_synthesize(0, 4410, s.rpm, 0);
        EXPECT_NEAR((float)(engine_sound_cycles(0) - before), s.hz, 1.01f) << s.cls << " " << s.rpm;
        EXPECT_NEAR(engine_sound_frequency(0), s.hz, 1e-3) << s.cls << " " << s.rpm;
    }

    // Bias {0, 300} alternates from one cycle to the next, starting with +0.
    write_samples("s.raw", 300, 100);
    write_file("t.table", "SOUNDTABLE 1 1\n0 0\n5 7 -1 3 @s.raw\n");
    write_file("u.table", "SOUNDTABLE 1 1\n0 0\n-1 3 @s.raw\n");
    write_file("a.braap", "bias 0 300\nsoundtable @t.table\n");
    write_file("b.braap", "soundtable @u.table\n");
    engine_sound_setup(0, "450f", "@a.png");
    const float expect_hz[4] = {6000 * 0.5f / 60, 6300 * 0.5f / 60, 6000 * 0.5f / 60, 6300 * 0.5f / 60};
    const int remapped[4] = {1, 2, 1, 2};
    for (int i = 0; i < 4; i++) {
        next_cycle(0, 6000);
        EXPECT_NEAR(engine_sound_frequency(0), expect_hz[i], 1e-3) << "cycle " << i;
        EXPECT_EQ(engine_sound_grain_cycle(0, 3), remapped[i]) << "cycle " << i;
    }
    // Without a remap list the counter picks the recorded cycle.
    engine_sound_setup(0, "450f", "@b.png");
    const int plain[4] = {1, 2, 0, 1};
    for (int i = 0; i < 4; i++) {
        next_cycle(0, 6000);
        EXPECT_EQ(engine_sound_grain_cycle(0, 3), plain[i]) << "cycle " << i;
    }
}

TEST_F(EngineSound, RingIsClampedAndBytesRounded) {
    // A table of full-scale samples with a pipe that feeds back hard: the ring
    // saturates at +-16 and the voice bytes at 0 and 255.
    write_samples("loud.raw", 64, 32767);
    write_file("t.table", "SOUNDTABLE 1 1\n0 0\n-1 1 @loud.raw\n");
    write_file("x.braap", "pipe 0.1 0 2 0 0\nsoundtable @t.table\n");
    engine_sound_setup(0, "450f", "@x.png");
    for (int i = 0; i < 20; i++) engine_sound_synthesize(0, 4410, 6000, 100);
    int w;
    const float* ring = engine_sound_ring(0, &w);
    float top = 0;
    for (int i = 0; i < ENGINE_RING; i++) top = fmaxf(top, fabsf(ring[i]));
    EXPECT_FLOAT_EQ(top, 16);
}

// --- through the readback output --------------------------------------------------------------

namespace {
float steady_rpm;
float steady(double) { return steady_rpm; }
// Idle to the limiter: 1500 rpm rising to 12000 over 3 s.
float rev_up(double t) { return (float)(1500 + 3500 * (t < 3 ? t : 3)); }
// The same through the gears' worth of steps: 1500 rpm more every 0.5 s.
float rev_steps(double t) { return (float)(1500 + 1500 * (t < 3.5 ? floor(t / 0.5) : 7)); }
}  // namespace

TEST_F(EngineSound, FundamentalFollowsRpm) {
    open_readback();
    struct {
        const char* cls;
        float cycles_per_revolution;
        float rpm;
    } cases[] = {
        {"450f", 0.5f, 2000}, {"450f", 0.5f, 6000}, {"450f", 0.5f, 12000},
        {TWO_STROKE_CLASS, 1, 2500}, {TWO_STROKE_CLASS, 1, 8000}, {TWO_STROKE_CLASS, 1, 13000},
        {"50", 1, 11000},
    };
    for (auto& c : cases) {
        engine_sound_setup(0, c.cls, nullptr);
        steady_rpm = c.rpm;
        std::vector<float> pcm = run(192, steady, near_ahead, origin);
        // The last second.
        double f = fundamental_hz(pcm.data() + pcm.size() - 88320, 88320, 88320, 5, 400);
        double expect = c.rpm * c.cycles_per_revolution / 60;
        EXPECT_NEAR(f, expect, expect * 0.005) << c.cls << " at " << c.rpm;
    }
}

TEST_F(EngineSound, RevvingToTheLimiterRaisesThePitch) {
    open_readback();
    engine_sound_setup(0, "450f", nullptr);
    std::vector<float> pcm = run(128 * 4, rev_steps, near_ahead, origin);
    // What is heard trails the engine by the lead the synthesiser keeps
    // ahead of the play position (4410 samples at 44100 Hz: 0.1 s), and the
    // engine cycle running when the speed changes (up to 80 ms at 1500 rpm)
    // finishes at the old speed, so each step is measured from 0.25 s after
    // it to its end.
    const int window = (int)(0.25 * 88320);
    for (int step = 0; step < 8; step++) {
        int start = (int)((step * 0.5 + 0.25) * 88320);
        double f = fundamental_hz(pcm.data() + start, window, 88320, 10, 400);
        double expect = rev_steps(step * 0.5) * 0.5 / 60;
        EXPECT_NEAR(f, expect, expect * 0.005) << "at " << rev_steps(step * 0.5) << " rpm";
    }
}

// The recording is sample-exact: the same engine run twice, with other
// engines set up and run in between, gives the same PCM.
TEST_F(EngineSound, SameRunSamePcm) {
    open_readback();
    engine_sound_setup(0, "450f", nullptr);
    std::vector<float> first = run(128, rev_steps, near_ahead, origin);
    engine_sound_setup(0, TWO_STROKE_CLASS, nullptr);
    engine_sound_setup(1, "50", nullptr);
    run(64, rev_up, near_ahead, origin, 1);
    engine_sound_setup(0, "450f", nullptr);
    engine_sound_setup(1, "50", nullptr);  // the other voice silent again
    std::vector<float> second = run(128, rev_steps, near_ahead, origin);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
}

TEST_F(EngineSound, DopplerShiftsThePitchByTheFactor) {
    open_readback();
    const float c = 1140.63f;
    const float at[3] = {0, 0, -100};
    struct {
        float velocity[3];
        double factor;
    } cases[] = {{{0, 0, 0.1f * c}, 1 / 0.9}, {{0, 0, -0.1f * c}, 1 / 1.1}, {{0, 0, 0.2f * c}, 1 / 0.8}};
    steady_rpm = 6000;
    engine_sound_setup(0, "450f", nullptr);
    std::vector<float> still = run(192, steady, at, origin);
    double f0 = fundamental_hz(still.data() + still.size() - 88320, 88320, 88320, 5, 400);
    ASSERT_NEAR(f0, 50, 0.25);
    for (auto& k : cases) {
        engine_sound_setup(0, "450f", nullptr);
        std::vector<float> moving = run(192, steady, at, k.velocity);
        double f = fundamental_hz(moving.data() + moving.size() - 88320, 88320, 88320, 5, 400);
        // The voice rate is whole hertz, so the ratio is good to 1/44100.
        EXPECT_NEAR(f / f0, k.factor, 0.003) << k.velocity[2];
    }
}

TEST_F(EngineSound, PanAndDistanceSetTheLevels) {
    const KaplAudioDevice no_device = {"test", nullptr, nullptr};
    audio = kapl_audio_begin(22050, 2, 16, 4096, &no_device, nullptr);
    ASSERT_TRUE(audio);
    audio_set_output(audio);
    struct {
        float at[3];
        float slot_volume;
        int left, right;
    } cases[] = {
        {{1, 0, 0}, 1, 0, 31},        // straight to the right, 1 ft
        {{-1, 0, 0}, 1, 31, 0},       // straight to the left
        {{0, 0, -1}, 1, 15, 15},      // ahead, 1 ft: full volume at centre
        {{0, 0, -49}, 1, 7, 7},       // 49 ft: half volume
        {{0, 0, 49}, 0.8f, 6, 6},     // behind, 49 ft, another rider at comp_volume 8
        {{0, 0, -1}, 0, 0, 0},        // not shown
    };
    std::vector<uint8_t> out(4096 * 2);
    for (auto& c : cases) {
        engine_sound_setup(0, "450f", nullptr);
        engine_sound_update_slot(0, 6000, 0, c.at, origin, c.slot_volume);
        kapl_audio_mix_u8(audio, out.data(), 344);
        KaplSound* v = engine_sound_voice(0);
        EXPECT_EQ(kapl_sound_used_level(v, 0), c.left) << c.at[0] << " " << c.at[2];
        EXPECT_EQ(kapl_sound_used_level(v, 1), c.right) << c.at[0] << " " << c.at[2];
    }
}

namespace {
// A bike passing the listener: 60 ft/s along x, 10 ft in front of it.
void passing(double t, float at[3], float velocity[3]) {
    at[0] = (float)(-120 + 60 * t);
    at[1] = 0;
    at[2] = -10;
    velocity[0] = 60;
    velocity[1] = velocity[2] = 0;
}
}  // namespace

// Sound changes between blocks (speed, Doppler, volume and pan of a passing
// bike, one update per frame) never make a step at a block edge larger than
// the steepest step the engine makes inside a block.
TEST_F(EngineSound, NoClicksAtBlockEdges) {
    open_readback();
    engine_sound_setup(0, TWO_STROKE_CLASS, nullptr);
    std::vector<float> pcm;
    for (int t = 0; t < 128 * 4; t++) {
        float at[3], velocity[3];
        passing(t / 128.0, at, velocity);
        if (t % 2 == 0) engine_sound_update_slot(0, rev_up(t / 128.0), 100, at, velocity, 1);
        const int16_t* block = kapl_readback_block(audio);
        pcm.insert(pcm.end(), block, block + 690);
    }
    double inside = 0, edge = 0;
    for (size_t i = 1; i < pcm.size(); i++) {
        double step = fabs(pcm[i] - pcm[i - 1]);
        if (i % 690 == 0) edge = fmax(edge, step);
        else inside = fmax(inside, step);
    }
    EXPECT_GT(inside, 0.01);  // the engine is heard at all
    EXPECT_LE(edge, inside);
}

// --- the engine sounds the data builder makes ------------------------------------------------

namespace {

// The product folder's game data, a readback output, the listener 3 ft from
// the bike.
struct GeneratedEngines : ::testing::Test {
    KaplAudio* audio = nullptr;
    void SetUp() override {
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        files_shutdown();
        build_file_index();
        quiet_listener();
        audio = kapl_open_readback_audio(nullptr, 88320, 690);
        ASSERT_TRUE(audio);
        audio_set_output(audio);
    }
    void TearDown() override {
        close_sound(audio);
        files_shutdown();
    }
    // One second at a steady speed and load (0..1 of the class's range)
    // after half a second to settle.
    std::vector<float> steady(const char* cls, float rpm, float load) {
        engine_sound_setup(0, cls, "@no-such-bike.png");
        const EngineSoundParams* p = engine_sound_params(0);
        float torque = p->lowtorque + load * (p->hightorque - p->lowtorque);
        const float at[3] = {0, 0, -3}, still[3] = {0, 0, 0};
        std::vector<float> pcm;
        for (int t = 0; t < 192; t++) {
            engine_sound_update_slot(0, rpm, torque, at, still, 1);
            const int16_t* block = kapl_readback_block(audio);
            if (t >= 64)
                for (int i = 0; i < 690; i++) pcm.push_back(block[i] / 32768.0f);
        }
        return pcm;
    }
};

// Spectral centroid in Hz of the averaged spectrum between 20 Hz and 8 kHz.
double centroid(const std::vector<float>& pcm) {
    const int size = 8192;
    std::vector<float> db(size / 2);
    std::vector<double> power(size / 2, 0);
    for (size_t at = 0; at + size <= pcm.size(); at += size / 2) {
        spectrum_db(&pcm[at], size, db.data());
        for (int k = 0; k < size / 2; k++) power[(size_t)k] += pow(10, db[(size_t)k] / 10);
    }
    double sum = 0, weighted = 0;
    for (int k = 0; k < size / 2; k++) {
        double hz = (double)k * 88320 / size;
        if (hz < 20 || hz > 8000) continue;
        sum += power[(size_t)k];
        weighted += power[(size_t)k] * hz;
    }
    return weighted / sum;
}

}  // namespace

TEST_F(GeneratedEngines, EveryClassLoadsFollowsRpmAndStaysInRange) {
    struct {
        const char* cls;
        float cycles_per_revolution;
    } classes[] = {{"450f", 0.5f}, {"250f", 0.5f}, {"250", 1}, {"125", 1}, {"50", 1}};
    for (auto& c : classes) {
        for (float rpm : {2500.0f, 6000.0f, 9500.0f}) {
            for (float load : {0.0f, 1.0f}) {
                std::vector<float> pcm = steady(c.cls, rpm, load);
                std::string table = engine_sound_params(0)->table->name;
                EXPECT_EQ(table, std::string("@engines/") + c.cls + ".table");
                // Pulling, the engine fires on every cycle, though not quite
                // evenly (the bias list jitters single cycles by up to 120
                // rpm, a few percent near idle); on a closed throttle a
                // two-stroke misses, which is its sound.
                double f = fundamental_hz(pcm.data(), (int)pcm.size(), 88320, 10, 400);
                double expect = rpm * c.cycles_per_revolution / 60;
                if (load > 0) {
                    EXPECT_NEAR(f, expect, expect * 0.05) << c.cls << " " << rpm << " rpm, load " << load;
                }
                int clipped = 0;
                double energy = 0;
                for (float v : pcm) {
                    clipped += fabsf(v) >= 127 * 256 / 32768.0f;
                    energy += v * v;
                }
                EXPECT_LT(clipped, (int)pcm.size() / 1000) << c.cls << " " << rpm << " " << load;
                EXPECT_GT(sqrt(energy / pcm.size()), load > 0 ? 0.01 : 0.002) << c.cls << " " << rpm << " " << load;
            }
        }
    }
    EXPECT_EQ(shown_message_count(), 0) << last_message();
}

// The built-in engine sound (a class without a sound table of its own) is
// levelled like the generated classes of its kind: one engine close by, at
// full load over its speeds, peaks and carries energy no higher than theirs;
// and a pack of generated engines stays below the mixer's limit.
TEST_F(GeneratedEngines, BuiltInSoundIsLevelledLikeTheClasses) {
    struct {
        const char* builtin;   // a class with no sound file
        const char* classes[2];
    } kinds[] = {{"150f", {"450f", "250f"}}, {"cr80", {"250", "125"}}};
    auto level = [&](const char* cls, double* peak, double* rms) {
        *peak = *rms = 0;
        double energy = 0;
        size_t n = 0;
        for (float rpm : {4000.0f, 7000.0f, 10000.0f}) {
            std::vector<float> pcm = steady(cls, rpm, 1);
            for (float v : pcm) *peak = fmax(*peak, fabs(v)), energy += v * v;
            n += pcm.size();
        }
        *rms = sqrt(energy / n);
    };
    for (auto& k : kinds) {
        double peak, rms;
        level(k.builtin, &peak, &rms);
        ASSERT_EQ(engine_sound_params(0)->table->rows, 1) << k.builtin << " plays the built-in table";
        double most_peak = 0, most_rms = 0;
        for (const char* cls : k.classes) {
            double p, r;
            level(cls, &p, &r);
            most_peak = fmax(most_peak, p);
            most_rms = fmax(most_rms, r);
        }
        printf("built-in %s: peak %.3f, rms %.3f; generated up to peak %.3f, rms %.3f\n", k.builtin, peak, rms,
               most_peak, most_rms);
        EXPECT_LE(peak, most_peak * 1.05) << k.builtin;
        EXPECT_LE(rms, most_rms * 1.05) << k.builtin;
        EXPECT_GE(rms, most_rms * 0.5) << k.builtin << " is still heard";
    }
}

// A pack on the built-in engine sound stays below the mixer's limit as a
// pack of the generated classes of its kind does (it clipped 1.2 to 1.9 %
// of the samples when it played at full scale).
TEST_F(GeneratedEngines, BuiltInSoundDoesNotClipInAPack) {
    struct {
        const char* what;
        const char* builtin;
        const char* generated[2];
    } kinds[] = {{"four-strokes", "150f", {"450f", "250f"}}, {"two-strokes", "cr80", {"250", "125"}}};
    for (auto& k : kinds) {
        const char* builtin[10];
        const char* generated[10];
        for (int s = 0; s < 10; s++) builtin[s] = k.builtin, generated[s] = k.generated[s % 2];
        double ours = clipped_share(pack(audio, builtin));
        ASSERT_EQ(engine_sound_params(0)->table->rows, 1) << "the built-in table";
        double theirs = clipped_share(pack(audio, generated));
        printf("%s: built-in %.4f %%, generated %.4f %% of the samples at the limit\n", k.what, 100 * ours,
               100 * theirs);
        EXPECT_LE(ours, theirs + 0.0002) << k.what;
    }
}

// The three characters: at the same speed and full load a 450 four-stroke
// fires half as often as a two-stroke and is the darkest; the 250 two-stroke
// sits between it and the 50, the brightest; each differs from the plain
// built-in sound of its kind.
TEST_F(GeneratedEngines, ClassesSoundDifferent) {
    double c450 = centroid(steady("450f", 6000, 1));
    double c250 = centroid(steady("250", 6000, 1));
    double c50 = centroid(steady("50", 6000, 1));
    double plain4 = centroid(steady("four", 6000, 1));
    EXPECT_LT(c450 * 1.2, c250) << c450 << " " << c250;
    EXPECT_LT(c250 * 1.2, c50) << c250 << " " << c50;
    EXPECT_GT(fabs(c450 - plain4), 0.2 * plain4) << c450 << " " << plain4;
    printf("spectral centroids at 6000 rpm, full load: 450f %.0f Hz, 250 %.0f Hz, 50 %.0f Hz, built-in four-stroke %.0f Hz\n",
           c450, c250, c50, plain4);
}

// --- track sounds -------------------------------------------------------------------------------

TEST_F(EngineSound, TrackSoundsShareFilesAndPlayPlaced) {
    EXPECT_EQ(add_track_sound("@beep.raw"), -1);  // no output yet
    const KaplAudioDevice no_device = {"test", nullptr, nullptr};
    audio = kapl_audio_begin(22050, 1, 16, 4096, &no_device, nullptr);
    audio_set_output(audio);
    // Two 16-bit samples: high bytes 0x40 and 0x80 become 8-bit 192 and 0.
    write_file("beep.raw", std::string("\x00\x40\xff\x80", 4));
    write_file("empty.raw", "");
    EXPECT_EQ(add_track_sound("@missing.raw"), -1);
    EXPECT_EQ(add_track_sound("@empty.raw"), -1);
    EXPECT_EQ(add_track_sound("/etc/passwd"), -1);
    ASSERT_EQ(add_track_sound("@beep.raw"), 0);
    ASSERT_EQ(add_track_sound("@beep.raw"), 1);  // shares the first one's samples
    for (int i = 2; i < TRACK_SOUND_MAX; i++) ASSERT_EQ(add_track_sound("@beep.raw"), i);
    EXPECT_EQ(add_track_sound("@beep.raw"), -1);
    EXPECT_EQ(track_sound_count(), TRACK_SOUND_MAX);

    const float at[3] = {0, 0, -1}, still[3] = {0, 0, 0};
    struct {
        int (*call)(int);
        const char* what;
    } by_index[] = {{start_track_sound, "start"}, {stop_track_sound, "stop"}};
    for (auto& c : by_index) {
        EXPECT_EQ(c.call(-1), 0) << c.what;
        EXPECT_EQ(c.call(TRACK_SOUND_MAX), 0) << c.what;
    }
    EXPECT_EQ(set_track_sound_volume(256, 1), 0);
    EXPECT_EQ(set_track_sound_position(-1, at), 0);

    // Sound 0 at 1 ft, volume 1, at the output rate.  Loudness 1 * volume 10
    // * comp_volume 8 gives 0.8: volume 26213, mono level 25; it alternates
    // 192 and 0.
    EXPECT_EQ(set_track_sound_position(0, at), 1);
    EXPECT_EQ(set_track_sound_velocity(0, still), 1);
    EXPECT_EQ(set_track_sound_volume(0, 1), 1);
    EXPECT_EQ(set_track_sound_loop(0, true), 1);
    EXPECT_EQ(set_track_sound_frequency(0, 22050), 1);
    EXPECT_EQ(start_track_sound(0), 1);
    update_track_sounds(1, 10, 8);
    std::vector<int16_t> out(2206);
    kapl_audio_mix_s16(audio, out.data(), 8);
    EXPECT_EQ(out[0], 64 * 25 / 32 * 256);
    EXPECT_EQ(out[1], -128 * 25 / 32 * 256);

    // A sound whose frequency was never set plays at 100 Hz; set, at that
    // rate times the Doppler factor (1 here).
    free_track_sounds();
    write_samples("long.raw", 1000, 5000);
    ASSERT_EQ(add_track_sound("@long.raw"), 0);
    set_track_sound_position(0, at);
    set_track_sound_volume(0, 1);
    start_track_sound(0);
    update_track_sounds(1, 10, 8);
    KaplSound* voice = track_sound_voice(0);
    // The step is 100 / 22050 with its 31-bit fraction cut, so one sample
    // more than 2205 reaches position 10.
    kapl_audio_mix_s16(audio, out.data(), 2206);
    EXPECT_EQ(kapl_sound_position(voice), 10);
    set_track_sound_frequency(0, 44100);
    update_track_sounds(1, 10, 8);
    kapl_audio_mix_s16(audio, out.data(), 100);
    EXPECT_EQ(kapl_sound_position(voice), 210);
    free_track_sounds();
    EXPECT_EQ(track_sound_count(), 0);
    EXPECT_EQ(start_track_sound(0), 0);
}
