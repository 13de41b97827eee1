#pragma once
// The player's settings and the settings file "@config".
//
// A setting is a record that both the file and the menus use: a number (label,
// value, step, range), a choice (label, option texts, index) or a binding
// (label, key name or axis name with a range).  The file is a list of
// "key=value" lines; reading takes each line it knows and ignores the rest, and
// writing rewrites the whole file in a fixed order.  The rider profile keys
// belong to the bike setup module: it registers them as a table of setting keys
// with register_profile_settings(), and they are read and written with the rest
// (written as one block after "time_trial_abort").
//
// The record types are in core/setting.h.  Text values read from the file are
// interned in the string pool (core/strings.h), so a text setting always
// points at a pooled copy that lives until free_string_pool().

#include "core/setting.h"
#include "core/slots.h"
#include "core/strings.h"

struct DataFile;

// Bindings in file order; the first twelve drive the control table.
enum BindingId {
    BIND_THROTTLE, BIND_FRONT_BRAKE, BIND_REAR_BRAKE, BIND_LEFT, BIND_RIGHT, BIND_CLUTCH,
    BIND_UPSHIFT, BIND_DOWNSHIFT, BIND_DAB, BIND_BACK_UP, BIND_LEAN_FORWARD, BIND_LEAN_BACKWARD,
    BIND_PAUSE, BIND_STEP, BIND_REWIND, BIND_SKIP, BIND_PREV, BIND_NEXT, BIND_CONSOLE, BIND_SCREENSHOT,
    BINDING_COUNT
};
enum { FIRST_SPECIAL_BINDING = BIND_PAUSE };

enum { GATE_SLOTS = 40, SERVER_HISTORY = 16, SERVER_NAME_MAX = 127 };
// A gate slot's choice index is its slot code (core/slots.h), EMPTY .. ROBOT_250.
// The longest line of "@config", end included.  The writer leaves out a
// setting that would need a longer one (or whose value holds a line break);
// the reader skips lines that leave no room to write the value back in its
// longest form (SETTINGS_READ_MAX) and values holding a carriage return, so
// every setting read comes back as it was read, and nothing else.
enum { SETTINGS_LINE_MAX = 65536, SETTINGS_READ_MAX = SETTINGS_LINE_MAX - 512 };

// Every setting this module owns.  xres and yres live in render_settings.
struct GameSettings {
    int draw_fps, draw_time, draw_ping, draw_speed;
    int suspension_graph;    // the viewed bike's fork and shock graph (off)
    int spy;
    TextSetting track;
    ChoiceSetting record, skill;
    NumberSetting minutes, laps;
    ChoiceSetting slots[GATE_SLOTS];
    NumberSetting ghost_fade_distance;
    ChoiceSetting time_trial_abort;
    ChoiceSetting video_mode;
    TextSetting server_name;
    TextSetting server_history[SERVER_HISTORY];  // newest first
    NumberSetting ground_detail, ground_texture_detail;
    ChoiceSetting ground_texture_dim, ground_mipmaps, texture_compress, render_texture, use_shader;
    NumberSetting model_detail, model_texture_detail, roost_density, reshade_delay, terrain_resync_rate;
    ChoiceSetting lens_flare, reflections, hide_rider, rigid_camera;
    NumberSetting fov, first_person_height, first_person_angle, first_person_gimbal;
    NumberSetting third_person_height, third_person_distance, volume, comp_volume;
    ChoiceSetting playback_mode;
    int billboard_optimize_lookahead, message_lines, demo_backups;
    float map_scale;
    Binding bindings[BINDING_COUNT];
};
extern GameSettings settings;

extern const char* const DEFAULT_SERVER_NAME;

// Puts every setting at its default (graphics settings at preset 0).
void settings_defaults();
// Graphics presets 0 "Compatibility", 1 "High FPS", 2 "Normal", 3 "High Detail":
// apply one, or find the first of High Detail, Normal, High FPS, Compatibility
// whose values all match the current ones (-1 for custom).
void apply_graphics_preset(int preset);
int current_graphics_preset();
const char* graphics_preset_name(int preset);

// Reads "@config"; a missing file changes nothing.  False when it was missing.
bool read_settings();
// Rewrites "@config": the text goes to a new file first, which then replaces
// the old one, so a failed write leaves the old file in place.  False (with a
// log line) when nothing was written.  An unbound binding is written with an
// empty value ("throttle_key="), which reads back as unbound, so a binding the
// player cleared stays cleared.
bool write_settings();
// Applies one "key=value" pair as the reader does (profile keys first).  False
// when the key is not known.
bool apply_setting(const char* key, const char* value);
// The text the writer puts after "key=" ("" for an unbound binding); false for
// a key that is never written (read-only keys).
bool format_setting(const SettingKey* row, char* buf, int size);
const SettingKey* find_setting(const char* key);  // own keys and profile keys
// This module's own keys in file order (the profile block goes before
// "video_mode").
const SettingKey* settings_table(int* count);

// A setup file (the console's readsetup and writesetup): the rider profile
// lines alone.  Reading goes through the settings file's reader and takes
// only the profile keys (other lines are skipped, values are clamped as in
// "@config"); writing saves the profile block whole or not at all.  False
// when the file cannot be read or written.
bool read_profile_file(const char* name);
bool write_profile_file(const char* name);

// The rider profile block: the table must outlive the program's use of settings.
void register_profile_settings(const SettingKey* keys, int count);

// Binding text in both directions.  parse_binding() clears the binding first
// ("(k)name" key, "(low,high)axis" axis, anything else a key name; empty text
// leaves it unbound).  format_binding() gives the value text, "" when unbound.
void parse_binding(Binding* b, const char* text);
void format_binding(const Binding* b, char* buf, int size);
void write_binding(DataFile* f, const char* key, const Binding* b);
void clear_binding(Binding* b);

// Makes name the current server and the newest history entry (an older entry
// of the same name is removed; the oldest falls off).  Names longer than
// SERVER_NAME_MAX are cut.
void add_server_name(const char* name);

// The video mode choice lists the labels of the video mode list; start-up sets
// them before the file is read.  The list must outlive the setting.
void set_video_mode_options(const char* const* labels, int count);

