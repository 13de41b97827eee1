#pragma once
// Launch options and render settings: what the command line asks for, and the
// process-wide render settings record that the renderer, the texture manager
// and the model loader read.
//
// The command line is read through one table of options (name, kind, handler),
// tried in table order.  parse_command_line() returns LAUNCH_CONTINUE when
// start-up should go on, or the exit status the process ends with (errors are
// written to the given stream and give status 1; "--open-home" gives 0 and
// sets open_home, and the caller opens the folder before exiting).

#include <stdio.h>

// The render settings record.  Before the settings file is read it holds the
// initial values noted beside each field; derive_render_settings() then
// computes the graphics fields from the settings, and the command line may
// override them afterwards.
struct RenderSettings {
    int xres;                        // 640: windowed width (settings key "xres")
    int yres;                        // 480: windowed height (settings key "yres")
    int fugly;                       // 0: simplified drawing
    int no_vertex_arrays;            // 0
    int practice;                    // 0: sessions in practice mode
    int model_texture_reduction;     // 0: mip levels dropped from model textures
    int ground_texture_reduction;    // 0: mip levels dropped from ground textures
    int ground_texture_dim;          // 128: ground texture size in pixels
    int ground_mipmaps;              // 1
    int texture_compress;            // 1: 0 no, 1 yes, 2 always
    int reflections;                 // 1
    float detail;                    // 0.02: terrain geometric detail
    float max_detail_distance;       // 70
    float max_detail_fade_distance;  // 75
    float lod_bias;                  // 0
    float lod_scale;                 // 1
};
extern RenderSettings render_settings;

// The start-up options.  Fields named after the options they come from.
struct LaunchOptions {
    bool no_audio;                   // --nosound
    const char* record_audio_path;   // --record-audio (points into argv)
    bool record_video;               // --record-video: PPM frames on standard output
    float lock_fps;                  // --lock-fps: fixed offline frame rate, 0 = off
    bool warp;                       // --warp
    bool show_pause_banner;          // true; --hidden-pause clears it
    bool show_hud;                   // true; --hidden-hud clears it
    int color_bits;                  // 16
    int depth_bits;                  // 16
    bool gl_finish;                  // --glfinish: wait for the GPU before each swap
    float chase_center[3];           // (0, 2.52, 0.52) in the bike body frame
    int gl_major, gl_minor;          // 3.1
    int gl_dialect;                  // 1: 0 compatibility, 1 core, 2 ES
    const char* file_argument;       // the demo to play (points into argv)

    // Values handed on to the modules that use them.
    int robot_learning;              // 1; --learn / --nolearn
    int erosion_rate;                // 0: terrain erosion strength in 1/1024 units
    double fake_lag;                 // seconds of simulated network latency
    int fake_loss;                   // percent of simulated packet loss
    int rotate_lineup;               // starting-line rotation count
    bool editor;                     // --editor: the track editor view is reachable
    bool accurate_skip;              // demo skip and rewind replay every tic
    bool print_orientation;          // log the bike camera's orientation per frame
    int draw_render_stats;           // HUD render statistics switch
    const char* track;               // --track: start track name
    const char* connect;             // --connect: server address, prefix removed
    const char* password;            // --password
    bool open_home;                  // --open-home was given
};
extern LaunchOptions launch_options;

enum { LAUNCH_CONTINUE = -1 };

// Resets both records to the values they hold before the settings file.
void launch_defaults();
// Step 7 of start-up: graphics settings -> render settings.
void derive_render_settings();
// Reads argv[1..argc-1] into launch_options, render_settings and the settings
// the options name.  Messages go to err.  Returns LAUNCH_CONTINUE or an exit
// status.
int parse_command_line(int argc, char** argv, FILE* err);
// Drops the start track when a connect target was given.
void settle_launch_options();

// One row of the option table; exposed so the console help and tests can walk
// it.  A handler gets the option's value (nullptr when the option is the last
// token, or for flags) and returns LAUNCH_CONTINUE or an exit status.
enum LaunchOptionKind { OPTION_FLAG, OPTION_VALUE };
struct LaunchOption {
    const char* name;
    LaunchOptionKind kind;
    int (*handler)(const LaunchOption* row, const char* value, FILE* err);
};
const LaunchOption* launch_option_table(int* count);

// "--help": the usage line and one line per option (name, value, what it
// does) in table order.  The help rows name the options in the same order.
void print_launch_help(FILE* out);
int launch_help_rows();
const char* launch_help_name(int i);
