// The command line: every option's effect, messages and exit status, and the
// render settings derived from the graphics settings.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/settings.h"
#include "platform/log.h"
#include "track/roost.h"

namespace {

// Exit status from parse_command_line and everything it wrote to its error stream.
struct ParseResult {
    int status;
    std::string err;
};

// Parses a command line given as one string of space-separated tokens.
ParseResult parse(const char* line) {
    // Both option sets go back to their defaults, so each line parses from a fresh state and the
    // checks can compare with defaults.
    launch_defaults();
    settings_defaults();
    // Static, because parsed options such as the track keep pointers into these strings, and the
    // checks read them after parse() returns; they stay valid until the next call.
    static std::vector<std::string> tokens;  // argv points into these
    tokens.clear();
    // argv[0], the program name, which the parser does not treat as an option.
    tokens.push_back("korvax");
    std::string t;
    // Splits on single spaces; runs of spaces produce no empty tokens, and "" yields only argv[0].
    for (const char* p = line;; p++) {
        if (*p == ' ' || !*p) {
            if (!t.empty()) tokens.push_back(t);
            t.clear();
            if (!*p) break;
        } else {
            t += *p;
        }
    }
    std::vector<char*> argv;
    // &s[0] gives the writable char* that argv needs.
    for (std::string& s : tokens) argv.push_back(&s[0]);
    char* buf = nullptr;
    size_t len = 0;
    // Everything the parser prints to err lands in buf; fclose() flushes it and sets buf and len.
    FILE* err = open_memstream(&buf, &len);
    int status = parse_command_line((int)argv.size(), argv.data(), err);
    fclose(err);
    // The null check keeps a missing buffer from being read as a string.
    ParseResult r{status, buf ? buf : ""};
    free(buf);
    return r;
}

// One row of the option table; check is null for rows that fail, since only the message and status
// matter there.
struct OptionCase {
    const char* line;
    int status;
    const char* err;
    std::function<bool()> check;  // the effect, checked when status continues
};

// Short aliases so the check lambdas stay on one line; they read the globals after each parse().
const LaunchOptions& o = launch_options;
const RenderSettings& r = render_settings;

// Rows where parsing stops: "--width 800 --open-home --height 100" exits with 0 at --open-home, so
// --height is never read and yres keeps its default of 480.
TEST(Launch, OptionTable) {
    // Worked values: --erode 1.5 gives 1536 (1.5 × 1024) and 500 is capped at 100 × 1024 = 102400;
    // --fake-lag is in ms, 250 → 0.25 and 5000 capped at 1; texture detail clamps to 0..4, roost
    // frequency to 0..1000, fake loss to 100, and lod scale to 1e-6..1e6.
    const OptionCase cases[] = {
        {"", LAUNCH_CONTINUE, "", [] { return !o.no_audio && o.gl_dialect == 1 && o.color_bits == 16; }},
        {"--fugly --novertexarrays", LAUNCH_CONTINUE, "", [] { return r.fugly == 1 && r.no_vertex_arrays == 1; }},
        {"--nosound --nommx", LAUNCH_CONTINUE, "", [] { return o.no_audio; }},
        {"--nolearn", LAUNCH_CONTINUE, "", [] { return o.robot_learning == 0; }},
        {"--nolearn --learn", LAUNCH_CONTINUE, "", [] { return o.robot_learning == 1; }},
        {"--debug", LAUNCH_CONTINUE, "", [] { return kapl_verbosity() == 1; }},
        {"--super-debug", LAUNCH_CONTINUE, "", [] { return kapl_verbosity() == 2; }},
        {"--practice --warp --editor --accurate-skip", LAUNCH_CONTINUE, "",
         [] { return r.practice == 1 && o.warp && o.editor && o.accurate_skip; }},
        {"--texture-detail 9", LAUNCH_CONTINUE, "",
         [] { return r.ground_texture_reduction == 4 && r.model_texture_reduction == 4; }},
        {"--texture-detail -3", LAUNCH_CONTINUE, "",
         [] { return r.ground_texture_reduction == 0 && r.model_texture_reduction == 0; }},
        {"--texture-detail x", 1, "Bad arg for --texture-detail\n", nullptr},
        {"--texture-detail", 1, "Bad arg for --texture-detail\n", nullptr},
        {"--ground-texture-detail 2", LAUNCH_CONTINUE, "",
         [] { return r.ground_texture_reduction == 2 && r.model_texture_reduction == 0; }},
        {"--ground-texture-detail q", 1, "Bad arg for --ground-texture-detail\n", nullptr},
        {"--roostfrequency 5000", LAUNCH_CONTINUE, "", [] { return roost_frequency == 1000; }},
        {"--roostfrequency -5", LAUNCH_CONTINUE, "", [] { return roost_frequency == 0; }},
        {"--roostfrequency no", 1, "Bad arg for --roostfrequency\n", nullptr},
        {"--erode 1.5", LAUNCH_CONTINUE, "", [] { return o.erosion_rate == 1536; }},
        {"--erode 500", LAUNCH_CONTINUE, "", [] { return o.erosion_rate == 102400; }},
        {"--erode nan", 1, "Bad arg for --erode\n", nullptr},
        {"--erode", 1, "Bad arg for --erode\n", nullptr},
        {"--detail 0.5", LAUNCH_CONTINUE, "", [] { return r.detail == 0.5f; }},
        {"--detail ?", 1, "Bad arg for --detail\n", nullptr},
        {"--max-detail-distance 100", LAUNCH_CONTINUE, "",
         [] { return r.max_detail_distance == 100 && r.max_detail_fade_distance == 105; }},
        {"--max-detail-distance z", 1, "Bad arg for --max-detail-distance\n", nullptr},
        {"--lod-scale 0", LAUNCH_CONTINUE, "", [] { return r.lod_scale == 1e-6f; }},
        {"--lod-scale 1e9", LAUNCH_CONTINUE, "", [] { return r.lod_scale == 1e6f; }},
        {"--lod-scale a", 1, "Bad arg for --lod-scale\n", nullptr},
        {"--lod-bias -2.5", LAUNCH_CONTINUE, "", [] { return r.lod_bias == -2.5f; }},
        {"--lod-bias b", 1, "Bad arg for --lod-bias\n", nullptr},
        {"--lock-fps 30", LAUNCH_CONTINUE, "", [] { return o.lock_fps == 30; }},
        {"--lock-fps", 1, "Bad arg for --lock-fps\n", nullptr},
        {"--fake-lag 250", LAUNCH_CONTINUE, "", [] { return o.fake_lag == 0.25; }},
        {"--fake-lag 5000", LAUNCH_CONTINUE, "", [] { return o.fake_lag == 1; }},
        {"--fake-lag x", 1, "Bad arg for --fake-lag\n", nullptr},
        {"--fake-loss 150", LAUNCH_CONTINUE, "", [] { return o.fake_loss == 100; }},
        {"--fake-loss x", 1, "Bad arg for --fake-loss\n", nullptr},
        {"--record-audio out.pcm --record-video", LAUNCH_CONTINUE, "",
         [] { return o.record_audio_path && !strcmp(o.record_audio_path, "out.pcm") && o.record_video; }},
        {"--rotate-lineup 3", LAUNCH_CONTINUE, "", [] { return o.rotate_lineup == 3; }},
        {"--rotate-lineup x", LAUNCH_CONTINUE, "", [] { return o.rotate_lineup == 0; }},
        {"--hidden-pause --hidden-hud", LAUNCH_CONTINUE, "", [] { return !o.show_pause_banner && !o.show_hud; }},
        {"--bikes 4", LAUNCH_CONTINUE, "--bikes doesn't do anything anymore\n",
         [] { return !o.file_argument; }},
        {"--width 1024", LAUNCH_CONTINUE, "", [] { return r.xres == 1024; }},
        {"--width=1024", LAUNCH_CONTINUE, "", [] { return r.xres == 1024; }},
        {"--height=wide", LAUNCH_CONTINUE, "", [] { return r.yres == 480; }},
        {"--depth 32 --zdepth x", LAUNCH_CONTINUE, "", [] { return o.color_bits == 32 && o.depth_bits == 0; }},
        {"--draw-fps 1 --draw-time 1 --draw-ping x --draw-speed 1 --draw-render-stats 1", LAUNCH_CONTINUE, "",
         [] {
             // --draw-ping x gives 0, not an error; like --rotate-lineup and --zdepth, these
             // options take a bad number as 0.
             return settings.draw_fps == 1 && settings.draw_time == 1 && settings.draw_ping == 0 &&
                    settings.draw_speed == 1 && o.draw_render_stats == 1;
         }},
        {"--track flatland --password pw", LAUNCH_CONTINUE, "",
         [] { return !strcmp(o.track, "flatland") && !strcmp(o.password, "pw"); }},
        {"--connect velmora:host.example:19800", LAUNCH_CONTINUE, "",
         [] {
             // The "velmora:" prefix is dropped, and what remains becomes the server name and the
             // first history entry; a plain host:port (next row) is kept whole.
             return !strcmp(o.connect, "host.example:19800") &&
                    !strcmp(settings.server_name.value, "host.example:19800") &&
                    !strcmp(settings.server_history[0].value, "host.example:19800");
         }},
        {"--connect host.example:19800", LAUNCH_CONTINUE, "",
         [] { return !strcmp(o.connect, "host.example:19800"); }},
        {"--chase-center 1,2,3", LAUNCH_CONTINUE, "",
         [] { return o.chase_center[0] == 1 && o.chase_center[1] == 2 && o.chase_center[2] == 3; }},
        {"--chase-center 1,2", 1, "Bad arg for --chase-center\n", nullptr},
        {"--glfinish --print-orientation", LAUNCH_CONTINUE, "", [] { return o.gl_finish && o.print_orientation; }},
        {"--glversion 4.6", LAUNCH_CONTINUE, "",
         [] { return o.gl_major == 4 && o.gl_minor == 6 && o.gl_dialect == 0; }},
        {"--glversion 3.2es", LAUNCH_CONTINUE, "",
         [] { return o.gl_major == 3 && o.gl_minor == 2 && o.gl_dialect == 2; }},
        {"--glversion=3.3core", LAUNCH_CONTINUE, "", [] { return o.gl_dialect == 1; }},
        {"--glversion 3.3compatibility", LAUNCH_CONTINUE, "", [] { return o.gl_dialect == 0; }},
        {"--glversion 3", 1, "bad arg for --glversion\n", nullptr},
        {"--glversion 3.3gles", 1,
         "unknown OpenGL dialect for --glversion (must be 'compatibility', 'core' or 'es')\n", nullptr},
        {"--glversion 3.3compatibilityXX", 1,
         "unknown OpenGL dialect for --glversion (must be 'compatibility', 'core' or 'es')\n", nullptr},
        {"demo.qzdemo", LAUNCH_CONTINUE, "", [] { return !strcmp(o.file_argument, "demo.qzdemo"); }},
        {"-- --odd-name", LAUNCH_CONTINUE, "", [] { return !strcmp(o.file_argument, "--odd-name"); }},
        {"a.qzdemo b.qzdemo", 1, "Too many files!\n", nullptr},
        {"a.qzdemo -- -b", 1, "Too many files!\n", nullptr},
        {"--frobnicate", 1, "bad option '--frobnicate'\n", nullptr},
        {"-x", 1, "bad option '-x'\n", nullptr},
        {"--warp=1", 1, "bad option '--warp=1'\n", nullptr},
        {"--width 800 --open-home --height 100", 0, "", [] { return o.open_home && r.yres == 480; }},
        // An option's value is the next token even when it looks like an option.
        {"--lod-bias --warp", 1, "Bad arg for --lod-bias\n", nullptr},
        {"--track --warp", LAUNCH_CONTINUE, "", [] { return !strcmp(o.track, "--warp") && !o.warp; }},
    };
    for (const OptionCase& c : cases) {
        ParseResult res = parse(c.line);
        // Status and message are compared for every row; the effect only when a check is given.
        EXPECT_EQ(res.status, c.status) << c.line;
        EXPECT_EQ(res.err, c.err) << c.line;
        if (c.check) {
            EXPECT_TRUE(c.check()) << c.line;
        }
    }
}

// A number that is not finite never reaches the frame pacing or the
// drawing, however it is spelled.
TEST(Launch, NumbersMustBeFinite) {
    // 1e39 is beyond float range and 1e999 beyond double range, so these overflow to infinity, the
    // same as the inf spellings that are spelled out.
    const char* const lines[] = {
        "--lock-fps 1e39", "--lock-fps inf", "--detail -inf", "--fake-lag infinity",
        "--lod-scale INF", "--max-detail-distance 1e999", "--lod-bias -1e39",
    };
    for (const char* line : lines) {
        ParseResult res = parse(line);
        EXPECT_EQ(res.status, 1) << line;
        // The option name is everything before the first space, so the expected message is built
        // from each line itself.
        std::string name(line, strchr(line, ' '));
        EXPECT_EQ(res.err, "Bad arg for " + name + "\n") << line;
    }
}

TEST(Launch, ConnectDropsTrack) {
    ASSERT_EQ(parse("--track flatland --connect velmora:h").status, LAUNCH_CONTINUE);
    // With a connection given, settling drops the track, and the connect value keeps only "h"
    // after its prefix.
    settle_launch_options();
    EXPECT_EQ(launch_options.track, nullptr);
    EXPECT_STREQ(launch_options.connect, "h");
    // parse() resets the defaults, so this run has no connect and the track survives settling.
    ASSERT_EQ(parse("--track flatland").status, LAUNCH_CONTINUE);
    settle_launch_options();
    EXPECT_STREQ(launch_options.track, "flatland");
}

TEST(Launch, RenderSettingsFromGraphicsSettings) {
    // Derivations traced by the rows: detail is 0.125 / ground detail (70 → 0.125/70); reduction
    // is 10 minus texture detail; the ground texture size is 32 shifted left by dim_index; lod
    // scale is b = (100 − model detail) × 0.02, cubed when above 1; the bias is 50 − 50 ×
    // clamp((model detail − 10) × 0.05, 0, 1).
    struct Case {
        double ground_detail, ground_texture_detail;
        int dim_index;
        double model_detail, model_texture_detail, roost;
        float detail;
        int ground_reduction, dim;
        float lod_scale, lod_bias;
        int model_reduction;
    } cases[] = {
        // Preset 0: ground 70, texture levels 9, 64x64, model 50, model texture 9.
        {70, 9, 1, 50, 9, 1000, 0.125f / 70, 1, 64, 1.0f, 50 - 50 * 1.0f, 1},
        // Model detail 0: b = 2, cubed to 8; bias stays 50.
        {100, 10, 5, 0, 10, 0, 0.00125f, 0, 1024, 8.0f, 50, 0},
        // Model detail 20: b = 1.6 -> 4.096; bias 50 - 50 * 0.5.
        {50, 0, 0, 20, 0, 10, 0.0025f, 10, 32, 4.096f, 25, 10},
        // Model detail 100: b = 0; bias 0.
        {1, 10, 2, 100, 10, 990, 0.125f, 0, 128, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        launch_defaults();
        settings_defaults();
        settings.ground_detail.value = c.ground_detail;
        settings.ground_texture_detail.value = c.ground_texture_detail;
        settings.ground_texture_dim.index = c.dim_index;
        settings.model_detail.value = c.model_detail;
        settings.model_texture_detail.value = c.model_texture_detail;
        settings.roost_density.value = c.roost;
        // Both are fixed and must come through unchanged.
        settings.texture_compress.index = 2;
        settings.reflections.index = 0;
        derive_render_settings();
        EXPECT_FLOAT_EQ(render_settings.detail, c.detail) << c.model_detail;
        EXPECT_EQ(render_settings.ground_texture_reduction, c.ground_reduction);
        EXPECT_EQ(render_settings.ground_texture_dim, c.dim);
        EXPECT_NEAR(render_settings.lod_scale, c.lod_scale, 1e-5) << c.model_detail;
        EXPECT_FLOAT_EQ(render_settings.lod_bias, c.lod_bias) << c.model_detail;
        EXPECT_EQ(render_settings.model_texture_reduction, c.model_reduction);
        EXPECT_EQ(render_settings.texture_compress, 2);
        EXPECT_EQ(render_settings.reflections, 0);
        // The roost density, truncated to int, becomes roost_frequency.
        EXPECT_EQ(roost_frequency, (int)c.roost);
    }
}

}  // namespace

// "--help" ends start-up with status 0, and every option of the table has
// its help line, in the table's order.
TEST(Launch, HelpNamesEveryOption) {
    int count;
    // Count comes back through the pointer; the help rows must match the table one for one.
    const LaunchOption* rows = launch_option_table(&count);
    ASSERT_EQ(launch_help_rows(), count);
    // Same names in the same order as the table.
    for (int i = 0; i < count; i++) EXPECT_STREQ(launch_help_name(i), rows[i].name);
    char* text = nullptr;
    size_t size = 0;
    // Help text collected in memory; fclose() sets text and size.
    FILE* out = open_memstream(&text, &size);
    print_launch_help(out);
    fclose(out);
    // Each option name appears somewhere in the printed help.
    for (int i = 0; i < count; i++) EXPECT_NE(strstr(text, rows[i].name), nullptr) << rows[i].name;
    free(text);
}
