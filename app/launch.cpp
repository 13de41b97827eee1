/*
 * Sets up the two process-wide records, render_settings and launch_options, in three stages.
 * launch_defaults() puts in the start values, derive_render_settings() turns the graphics settings
 * into render fields, and parse_command_line() then overrides both from argv. Each token is
 * matched against option_table, and the row's handler reads the value, stores it in one of the
 * records (or in the settings or the roost frequency) and returns LAUNCH_CONTINUE or an exit
 * status. option_help runs parallel to option_table and feeds the usage text. Strings that the
 * options store point into argv, so argv must outlive the records.
 */
#include "app/launch.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "app/settings.h"
#include "platform/log.h"
#include "track/roost.h"

RenderSettings render_settings;
LaunchOptions launch_options;

// Assigns every RenderSettings field, the roost frequency and the log verbosity. It then zeroes
// LaunchOptions as a whole, so a LaunchOptions field not set after the memset starts at zero,
// false or null.
void launch_defaults() {
    RenderSettings& r = render_settings;
    r.xres = 640;
    r.yres = 480;
    r.fugly = 0;
    r.no_vertex_arrays = 0;
    roost_frequency = 1000;
    kapl_set_verbosity(0);
    r.practice = 0;
    r.model_texture_reduction = 0;
    r.ground_texture_reduction = 0;
    r.ground_texture_dim = 128;
    r.ground_mipmaps = 1;
    r.texture_compress = 1;
    r.reflections = 1;
    r.detail = 0.02f;
    r.max_detail_distance = 70;
    r.max_detail_fade_distance = 75;
    r.lod_bias = 0;
    r.lod_scale = 1;

    LaunchOptions& o = launch_options;
    memset(&o, 0, sizeof o);
    o.show_pause_banner = true;
    o.show_hud = true;
    o.color_bits = 16;
    o.depth_bits = 16;
    o.chase_center[0] = 0;
    o.chase_center[1] = 2.52f;
    o.chase_center[2] = 0.52f;
    o.gl_major = 3;
    o.gl_minor = 1;
    o.gl_dialect = 1;
    o.robot_learning = 1;
}

// Clamp that maps a NaN to the low end, so no NaN reaches an integer cast.
static double clampd(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Each graphics setting maps to its render field; options given on the command line afterwards,
// such as --detail or --lod-scale, still override these.
void derive_render_settings() {
    RenderSettings& r = render_settings;
    const GameSettings& s = settings;
    // Detail is inversely proportional to the ground detail setting: 70 gives 0.125 / 70 ≈
    // 0.00179, and a higher setting gives a smaller value.
    r.detail = (float)(0.125 / s.ground_detail.value);
    // Texture levels count down to mip levels dropped: 9 levels gives a reduction of 1, 10 gives
    // 0, and settings outside 0..10 are clamped first.
    r.ground_texture_reduction = (int)clampd(10 - s.ground_texture_detail.value, 0, 10);
    // The choice index is a power of two over 32 pixels: index 1 gives 64 and index 5 gives 1024,
    // in step with dim_names.
    r.ground_texture_dim = 32 << s.ground_texture_dim.index;
    // b runs from 0 to 2 as model detail falls from 100 to 0, and past 1 it is cubed so that low
    // detail drops faster: 50 gives 1, 25 gives 1.5³ = 3.375 and 75 gives 0.5.
    double b = clampd(100 - s.model_detail.value, 0, 100) * 0.02;
    if (b > 1) b = b * b * b;
    r.lod_scale = (float)b;
    // The bias is 50 at detail 10 or below and falls linearly to 0 at detail 30: detail 20 gives
    // 50 - 50 * 0.5 = 25, and detail 50 gives 0.
    r.lod_bias = (float)(50 - 50 * clampd((s.model_detail.value - 10) * 0.05, 0, 1));
    r.model_texture_reduction = (int)clampd(10 - s.model_texture_detail.value, 0, 10);
    r.texture_compress = s.texture_compress.index;
    r.reflections = s.reflections.index;
    // Copied as it is; the setting's range of 0..1000 is the same as the clamp that
    // --roostfrequency applies.
    roost_frequency = (int)s.roost_density.value;
}

// Runs after the whole command line, so a --connect drops any --track whichever of the two came
// first.
void settle_launch_options() {
    if (launch_options.connect) launch_options.track = nullptr;
}

// ---------------------------------------------------------------------------
// Value readers.  Each returns false when the value is missing or does not
// parse; the caller then reports "Bad arg for <option>".

static bool int_arg(const char* value, int* out) { return value && sscanf(value, "%d", out) == 1; }

// Parses through a float, so a handler gets at most float precision even though it receives a
// double.
static bool float_arg(const char* value, double* out) {
    float f;
    // Infinities too: "inf" and values past the float range read as one.
    if (!value || sscanf(value, "%f", &f) != 1 || !isfinite(f)) return false;
    *out = f;
    return true;
}

// Returns 1, which parse_command_line passes back as the process exit status.
static int bad_arg(const LaunchOption* row, FILE* err) {
    fprintf(err, "Bad arg for %s\n", row->name);
    return 1;
}

// ---------------------------------------------------------------------------
// Handlers.

static int opt_flag(const LaunchOption* row, const char*, FILE*) {
    LaunchOptions& o = launch_options;
    RenderSettings& r = render_settings;
    // row->name + 2 skips the leading dashes, so each branch compares the bare name; a flag row
    // with no branch here only continues.
    const char* n = row->name + 2;
    if (!strcmp(n, "fugly")) r.fugly = 1;
    else if (!strcmp(n, "nosound")) o.no_audio = true;
    else if (!strcmp(n, "novertexarrays")) r.no_vertex_arrays = 1;
    else if (!strcmp(n, "learn")) o.robot_learning = 1;
    else if (!strcmp(n, "nolearn")) o.robot_learning = 0;
    else if (!strcmp(n, "debug")) kapl_set_verbosity(1);
    else if (!strcmp(n, "super-debug")) kapl_set_verbosity(2);
    else if (!strcmp(n, "practice")) r.practice = 1;
    else if (!strcmp(n, "warp")) o.warp = true;
    else if (!strcmp(n, "record-video")) o.record_video = true;
    else if (!strcmp(n, "editor")) o.editor = true;
    else if (!strcmp(n, "hidden-pause")) o.show_pause_banner = false;
    else if (!strcmp(n, "hidden-hud")) o.show_hud = false;
    else if (!strcmp(n, "accurate-skip")) o.accurate_skip = true;
    else if (!strcmp(n, "glfinish")) o.gl_finish = true;
    else if (!strcmp(n, "print-orientation")) o.print_orientation = true;
    // "--nommx" is accepted and does nothing.
    return LAUNCH_CONTINUE;
}

static int opt_texture_detail(const LaunchOption* row, const char* value, FILE* err) {
    int v;
    if (!int_arg(value, &v)) return bad_arg(row, err);
    // The command line caps the reduction at 4, unlike the settings path: --texture-detail 7 drops
    // 4 levels.
    int reduction = (int)clampd(v, 0, 4);
    render_settings.ground_texture_reduction = reduction;
    // --texture-detail sets both the model and the ground reductions; --ground-texture-detail
    // reaches only the ground field.
    if (!strcmp(row->name, "--texture-detail")) render_settings.model_texture_reduction = reduction;
    return LAUNCH_CONTINUE;
}

static int opt_roost_frequency(const LaunchOption* row, const char* value, FILE* err) {
    int v;
    if (!int_arg(value, &v)) return bad_arg(row, err);
    // Out-of-range counts are clamped: 5000 gives 1000, and -3 gives 0.
    roost_frequency = (int)clampd(v, 0, 1000);
    return LAUNCH_CONTINUE;
}

static int opt_fake_loss(const LaunchOption* row, const char* value, FILE* err) {
    int v;
    if (!int_arg(value, &v)) return bad_arg(row, err);
    // A percent outside 0..100 is clamped: 150 stores 100.
    launch_options.fake_loss = (int)clampd(v, 0, 100);
    return LAUNCH_CONTINUE;
}

static int opt_float(const LaunchOption* row, const char* value, FILE* err) {
    double v;
    if (!float_arg(value, &v)) return bad_arg(row, err);
    const char* n = row->name + 2;
    LaunchOptions& o = launch_options;
    RenderSettings& r = render_settings;
    if (!strcmp(n, "erode")) {
        // The rate becomes a fixed-point value in 1/1024 units: --erode 2.5 gives 2560, and
        // anything above 100 gives 102400.
        o.erosion_rate = (int)floor(clampd(v, 0, 100) * 1024);
    } else if (!strcmp(n, "detail")) {
        r.detail = (float)v;
    } else if (!strcmp(n, "max-detail-distance")) {
        // The fade distance always stays 5 beyond the full-detail distance, as in the defaults of
        // 70 and 75.
        r.max_detail_distance = (float)v;
        r.max_detail_fade_distance = (float)(v + 5);
    } else if (!strcmp(n, "lod-scale")) {
        // Kept strictly positive: 0 or a negative scale becomes 1e-6.
        r.lod_scale = (float)clampd(v, 1e-6, 1e6);
    } else if (!strcmp(n, "lod-bias")) {
        r.lod_bias = (float)v;
    } else if (!strcmp(n, "lock-fps")) {
        o.lock_fps = (float)v;
    } else if (!strcmp(n, "fake-lag")) {
        // The option is in milliseconds and the field in seconds, capped at one second: 250 gives
        // 0.25, and 5000 gives 1.
        o.fake_lag = clampd(v / 1000, 0, 1);
    }
    return LAUNCH_CONTINUE;
}

static int opt_record_audio(const LaunchOption*, const char* value, FILE*) {
    // A missing value leaves recording off; the stored pointer is the argv string itself.
    if (value) launch_options.record_audio_path = value;
    return LAUNCH_CONTINUE;
}

static int opt_rotate_lineup(const LaunchOption*, const char* value, FILE*) {
    int v;
    // A value that does not parse, or is negative, is ignored without a message.
    if (int_arg(value, &v) && v >= 0) launch_options.rotate_lineup = v;
    return LAUNCH_CONTINUE;
}

static int opt_bikes(const LaunchOption*, const char*, FILE* err) {
    // Being a valued row, --bikes still consumes its value, so the next token is not taken as the
    // file argument.
    fprintf(err, "--bikes doesn't do anything anymore\n");
    return LAUNCH_CONTINUE;
}

static int opt_size(const LaunchOption* row, const char* value, FILE*) {
    int v;
    // A bad --width or --height is ignored without a message, and the previous size stays.
    if (!int_arg(value, &v)) return LAUNCH_CONTINUE;
    // Any row other than --width is taken as the height.
    if (!strcmp(row->name, "--width")) render_settings.xres = v;
    else render_settings.yres = v;
    return LAUNCH_CONTINUE;
}

// Decimal, with anything that is not a number read as 0.
static int opt_decimal(const LaunchOption* row, const char* value, FILE*) {
    if (!value) return LAUNCH_CONTINUE;
    // The draw_* fields go straight into settings, which write_settings saves, so such a value
    // outlives the run whenever the settings are written.
    int v = atoi(value);
    const char* n = row->name + 2;
    if (!strcmp(n, "depth")) launch_options.color_bits = v;
    else if (!strcmp(n, "zdepth")) launch_options.depth_bits = v;
    else if (!strcmp(n, "draw-fps")) settings.draw_fps = v;
    else if (!strcmp(n, "draw-time")) settings.draw_time = v;
    else if (!strcmp(n, "draw-ping")) settings.draw_ping = v;
    else if (!strcmp(n, "draw-speed")) settings.draw_speed = v;
    else if (!strcmp(n, "draw-render-stats")) launch_options.draw_render_stats = v;
    return LAUNCH_CONTINUE;
}

static int opt_text(const LaunchOption* row, const char* value, FILE*) {
    if (!value) return LAUNCH_CONTINUE;
    // Only the two rows that use this handler are tested; the stored pointer points into argv.
    if (!strcmp(row->name, "--track")) launch_options.track = value;
    else if (!strcmp(row->name, "--password")) launch_options.password = value;
    return LAUNCH_CONTINUE;
}

static int opt_connect(const LaunchOption*, const char* value, FILE*) {
    if (!value) return LAUNCH_CONTINUE;
    // A scheme prefix is dropped before the address is stored, so both forms connect the same way.
    if (!strncmp(value, "velmora:", 8)) value += 8;
    launch_options.connect = value;
    // Also makes the address the current server name and moves it to the front of the server
    // history in the settings.
    add_server_name(value);
    return LAUNCH_CONTINUE;
}

static int opt_chase_center(const LaunchOption* row, const char* value, FILE* err) {
    float c[3];
    // All three comma-separated numbers are needed. Because c is copied only after a full parse, a
    // failed parse leaves the previous centre whole.
    if (!value || sscanf(value, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return bad_arg(row, err);
    memcpy(launch_options.chase_center, c, sizeof c);
    return LAUNCH_CONTINUE;
}

static int opt_open_home(const LaunchOption*, const char*, FILE*) {
    launch_options.open_home = true;
    // Status 0 stops parse_command_line at once, so any options after --open-home are not read.
    return 0;
}

static int opt_glversion(const LaunchOption*, const char* value, FILE* err) {
    int major, minor, used = 0;
    // %n is reached only after both numbers, so used is the offset of the dialect suffix: 3 for
    // "3.3core".
    if (!value || sscanf(value, "%d.%d%n", &major, &minor, &used) != 2) {
        fprintf(err, "bad arg for --glversion\n");
        return 1;
    }
    char word[16];
    // The suffix is copied into 16 bytes; a longer one is cut and then fails to match.
    snprintf(word, sizeof word, "%s", value + used);
    static const char* const dialects[] = {"compatibility", "core", "es"};
    // No suffix means compatibility (0), although launch_defaults starts at core (1). A suffix
    // must equal a dialect name exactly, so "3.3core" gives 1 and "3.3 core" is an error.
    int dialect = word[0] ? -1 : 0;
    for (int i = 0; i < 3 && dialect < 0; i++)
        if (!strcmp(word, dialects[i])) dialect = i;
    if (dialect < 0) {
        fprintf(err, "unknown OpenGL dialect for --glversion (must be 'compatibility', 'core' or 'es')\n");
        return 1;
    }
    launch_options.gl_major = major;
    launch_options.gl_minor = minor;
    launch_options.gl_dialect = dialect;
    return LAUNCH_CONTINUE;
}

static int opt_help(const LaunchOption*, const char*, FILE*) {
    // Help goes to standard output rather than err, and status 0 ends the process after it.
    print_launch_help(stdout);
    return 0;
}

// option_help must list the same names in the same order; a handler shared by several rows tells
// them apart by name.
static const LaunchOption option_table[] = {
    {"--fugly", OPTION_FLAG, opt_flag},
    {"--nosound", OPTION_FLAG, opt_flag},
    {"--novertexarrays", OPTION_FLAG, opt_flag},
    {"--learn", OPTION_FLAG, opt_flag},
    {"--nolearn", OPTION_FLAG, opt_flag},
    {"--nommx", OPTION_FLAG, opt_flag},
    {"--debug", OPTION_FLAG, opt_flag},
    {"--super-debug", OPTION_FLAG, opt_flag},
    {"--practice", OPTION_FLAG, opt_flag},
    {"--warp", OPTION_FLAG, opt_flag},
    {"--texture-detail", OPTION_VALUE, opt_texture_detail},
    {"--ground-texture-detail", OPTION_VALUE, opt_texture_detail},
    {"--roostfrequency", OPTION_VALUE, opt_roost_frequency},
    {"--erode", OPTION_VALUE, opt_float},
    {"--detail", OPTION_VALUE, opt_float},
    {"--max-detail-distance", OPTION_VALUE, opt_float},
    {"--lod-scale", OPTION_VALUE, opt_float},
    {"--lod-bias", OPTION_VALUE, opt_float},
    {"--lock-fps", OPTION_VALUE, opt_float},
    {"--fake-lag", OPTION_VALUE, opt_float},
    {"--fake-loss", OPTION_VALUE, opt_fake_loss},
    {"--record-audio", OPTION_VALUE, opt_record_audio},
    {"--record-video", OPTION_FLAG, opt_flag},
    {"--rotate-lineup", OPTION_VALUE, opt_rotate_lineup},
    {"--editor", OPTION_FLAG, opt_flag},
    {"--hidden-pause", OPTION_FLAG, opt_flag},
    {"--hidden-hud", OPTION_FLAG, opt_flag},
    {"--bikes", OPTION_VALUE, opt_bikes},
    {"--width", OPTION_VALUE, opt_size},
    {"--height", OPTION_VALUE, opt_size},
    {"--depth", OPTION_VALUE, opt_decimal},
    {"--zdepth", OPTION_VALUE, opt_decimal},
    {"--draw-fps", OPTION_VALUE, opt_decimal},
    {"--draw-time", OPTION_VALUE, opt_decimal},
    {"--draw-ping", OPTION_VALUE, opt_decimal},
    {"--draw-speed", OPTION_VALUE, opt_decimal},
    {"--draw-render-stats", OPTION_VALUE, opt_decimal},
    {"--accurate-skip", OPTION_FLAG, opt_flag},
    {"--track", OPTION_VALUE, opt_text},
    {"--connect", OPTION_VALUE, opt_connect},
    {"--password", OPTION_VALUE, opt_text},
    {"--chase-center", OPTION_VALUE, opt_chase_center},
    {"--open-home", OPTION_FLAG, opt_open_home},
    {"--glfinish", OPTION_FLAG, opt_flag},
    {"--glversion", OPTION_VALUE, opt_glversion},
    {"--print-orientation", OPTION_FLAG, opt_flag},
    {"--help", OPTION_FLAG, opt_help},
};

// One line of help per option, in table order.
static const struct {
    const char* name;
    const char* value;
    const char* text;
} option_help[] = {
    {"--fugly", "", "simplified drawing"},
    {"--nosound", "", "no sound at all"},
    {"--novertexarrays", "", "draw without vertex arrays"},
    {"--learn", "", "robots learn their lines (the default)"},
    {"--nolearn", "", "robots keep their lines as they are"},
    {"--nommx", "", "accepted, does nothing"},
    {"--debug", "", "more in the log (lastlog.txt)"},
    {"--super-debug", "", "even more in the log"},
    {"--practice", "", "sessions are practice"},
    {"--warp", "", "run the race as fast as possible, again and again"},
    {"--texture-detail", "N", "drop N (0..4) mip levels of every texture"},
    {"--ground-texture-detail", "N", "drop N (0..4) mip levels of the ground textures"},
    {"--roostfrequency", "N", "roost particles, 0..1000"},
    {"--erode", "X", "terrain erosion rate, 0..100"},
    {"--detail", "X", "terrain geometric detail"},
    {"--max-detail-distance", "X", "distance of full terrain detail, feet"},
    {"--lod-scale", "X", "model detail scale"},
    {"--lod-bias", "X", "model detail bias"},
    {"--lock-fps", "X", "a fixed frame rate for offline play"},
    {"--fake-lag", "MS", "simulated network latency"},
    {"--fake-loss", "PERCENT", "simulated packet loss"},
    {"--record-audio", "FILE", "write the sound to FILE instead of playing it"},
    {"--record-video", "", "write every frame to standard output as PPM"},
    {"--rotate-lineup", "N", "move the gate choices N places on after each race"},
    {"--editor", "", "the track editor view is reachable with Tab"},
    {"--hidden-pause", "", "no \"Paused\" banner"},
    {"--hidden-hud", "", "no HUD"},
    {"--bikes", "X", "does nothing any more"},
    {"--width", "N", "window width"},
    {"--height", "N", "window height"},
    {"--depth", "N", "colour bits"},
    {"--zdepth", "N", "depth-buffer bits"},
    {"--draw-fps", "0|1", "frames per second on the HUD"},
    {"--draw-time", "0|1", "race time on the HUD"},
    {"--draw-ping", "0|1", "ping on the HUD"},
    {"--draw-speed", "0|1", "speed on the HUD"},
    {"--draw-render-stats", "0|1", "render statistics on the HUD"},
    {"--accurate-skip", "", "demo skip and rewind replay every tic"},
    {"--track", "NAME", "start on this track folder (rabbithill, flatland ...)"},
    {"--connect", "ADDRESS", "join the race server at ADDRESS[:PORT]"},
    {"--password", "TEXT", "the server's password"},
    {"--chase-center", "X,Y,Z", "the point the chase camera orbits"},
    {"--open-home", "", "open the home folder (settings, demos) and exit"},
    {"--glfinish", "", "wait for the GPU before every frame is shown"},
    {"--glversion", "M.N[core|es]", "the OpenGL context to ask for"},
    {"--print-orientation", "", "log the camera's orientation every frame"},
    {"--help", "", "this list"},
};

void print_launch_help(FILE* out) {
    fprintf(out, "Usage: korvax [OPTION]... [DEMO]\n"
                 "A motocross racing simulator.  Without options the main menu opens on the last track;\n"
                 "DEMO (a .qzdemo file) is played at start.  An option's value may follow it or be\n"
                 "joined with \"=\" (--width=1024).\n\n");
    for (const auto& h : option_help) {
        char left[64];
        // A valueless option prints its name alone, and the others add a space and the value hint,
        // e.g. "--width N"; the 64-byte buffer cuts longer pairs.
        snprintf(left, sizeof left, "%s%s%s", h.name, h.value[0] ? " " : "", h.value);
        // %-34s pads the name column so the descriptions line up.
        fprintf(out, "  %-34s %s\n", left, h.text);
    }
    fprintf(out, "\nKeys: Esc opens and closes the menus; the controls are set in Customize Controls.\n");
}

// Lets tests compare the help rows against launch_option_table entry by entry.
int launch_help_rows() { return (int)(sizeof option_help / sizeof option_help[0]); }
// An out-of-range index gives nullptr instead of reading past the table.
const char* launch_help_name(int i) { return i >= 0 && i < launch_help_rows() ? option_help[i].name : nullptr; }

const LaunchOption* launch_option_table(int* count) {
    *count = (int)(sizeof option_table / sizeof option_table[0]);
    return option_table;
}

// A token matches a flag row only exactly; a valued row also as "name=value".
static const LaunchOption* match_option(const char* token, const char** inline_value) {
    *inline_value = nullptr;
    // The whole row name must begin the token and be followed by its end or by "=". So "--detailx"
    // matches no row, and "--warp=1" is a bad option because flags take no inline value.
    for (const LaunchOption& row : option_table) {
        size_t n = strlen(row.name);
        if (strncmp(token, row.name, n)) continue;
        if (!token[n]) return &row;
        if (row.kind == OPTION_VALUE && token[n] == '=') {
            *inline_value = token + n + 1;
            return &row;
        }
    }
    return nullptr;
}

int parse_command_line(int argc, char** argv, FILE* err) {
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        const char* token = argv[i];
        // A token that does not start with '-', or any token after "--", is the one file argument;
        // a second such token is an error.
        if (options_ended || token[0] != '-') {
            if (launch_options.file_argument) {
                fprintf(err, "Too many files!\n");
                return 1;
            }
            launch_options.file_argument = token;
            continue;
        }
        if (!strcmp(token, "--")) {
            options_ended = true;
            continue;
        }
        const char* value;
        const LaunchOption* row = match_option(token, &value);
        if (!row) {
            fprintf(err, "bad option '%s'\n", token);
            return 1;
        }
        // A valued option without "=" takes the next token whatever it is, so "--track --warp"
        // sets the track to "--warp". As the last token it gets nullptr, which every handler must
        // accept.
        if (row->kind == OPTION_VALUE && !value) value = i + 1 < argc ? argv[++i] : nullptr;
        int status = row->handler(row, value, err);
        // Any status other than LAUNCH_CONTINUE stops parsing at once: 1 for errors, 0 for --help
        // and --open-home.
        if (status != LAUNCH_CONTINUE) return status;
    }
    return LAUNCH_CONTINUE;
}
