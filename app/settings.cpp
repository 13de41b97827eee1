/*
 * Holds the game's settings record and its defaults, the table that ties each settings-file key to
 * a field and a kind, and the reading and writing of the settings and rider-profile files through
 * that table. build_key_table fills own_keys once, in the order the file is written. Profile keys
 * come from register_profile_settings; find_setting searches them first, and they are written as
 * one block at profile_position. A "key=value" line is found through find_setting and stored by
 * apply_row according to the row's kind, clamped or cut where the record has limits, and
 * format_setting is the reverse. Graphics presets, binding text and the server-name history are
 * kept here too.
 */
#include "app/settings.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "app/launch.h"
#include "files/datafile.h"
#include "platform/log.h"

GameSettings settings;

const char* const DEFAULT_SERVER_NAME = "race.korvax.net";

// Choices are saved as their text and read back by matching it, while the preset table and
// derive_render_settings use the index, so the order of each array is part of its meaning.
static const char* const no_yes[] = {"No", "Yes"};
static const char* const skill_names[] = {"Novice", "Amateur", "Expert"};
static const char* const slot_names[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
// Index i stands for 32 << i pixels, which derive_render_settings relies on.
static const char* const dim_names[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
static const char* const compress_names[] = {"No", "Yes", "Always"};
static const char* const render_texture_names[] = {"Software", "Hardware/Copy", "Hardware/Direct",
                                                   "Shaders/Copy", "Shaders/Direct"};
static const char* const playback_names[] = {"Playback Only", "Race Against"};
// Until start-up hands over the real video mode list, the two entries every
// list starts with.
static const char* const basic_video_modes[] = {"Default Fullscreen", "Windowed"};

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

// Pooled copy of at most max characters of text.
static const char* intern_prefix(const char* text, int max) {
    // Text within the limit is interned directly; longer text is cut to max characters in a
    // temporary copy, so "abcdef" with a max of 3 interns "abc".
    if ((int)strlen(text) <= max) return intern_text(text);
    char* cut = (char*)qz_malloc((size_t)max + 1);
    memcpy(cut, text, (size_t)max);
    cut[max] = 0;
    const char* pooled = intern_text(cut);
    qz_free(cut);
    return pooled;
}

// ---------------------------------------------------------------------------
// Record set-up.

static NumberSetting number(const char* label, double value, double step, double lo, double hi) {
    NumberSetting n;
    n.label = label;
    n.value = value;
    n.step = step;
    n.minimum = lo;
    n.maximum = hi;
    return n;
}

static ChoiceSetting choice(const char* label, const char* const* options, int count, int index) {
    ChoiceSetting c;
    c.label = label;
    c.options = options;
    c.count = count;
    c.index = index;
    return c;
}

static TextSetting text_setting(const char* value, int max_length, bool reject_longer) {
    TextSetting t;
    t.value = intern_text(value);
    t.max_length = max_length;
    t.reject_longer = reject_longer;
    return t;
}

struct BindingDefault {
    const char* key;
    const char* label;
    const char* key_name;
};
static const BindingDefault binding_defaults[BINDING_COUNT] = {
    {"throttle_key", "Throttle", "x"},
    {"front_brake_key", "Front Brake", "c"},
    {"rear_brake_key", "Rear Brake", "v"},
    {"left_key", "Left", "left"},
    {"right_key", "Right", "right"},
    {"clutch_key", "Clutch", "z"},
    {"upshift_key", "Upshift", "up"},
    {"downshift_key", "Downshift", "down"},
    {"dab_key", "Sit/Dab", "right ctrl"},
    {"back_up_key", "Back up", "b"},
    {"lean_forward_key", "Lean Forward", "n"},
    {"lean_backward_key", "Lean Backward", "m"},
    {"pause_key", "Pause", "pause"},
    {"step_key", "Step", "."},
    {"rewind_key", "Rewind", "\\"},
    {"skip_key", "Skip", "/"},
    {"prev_key", "Previous Bike", "["},
    {"next_key", "Next Bike", "]"},
    {"console_key", "Chat", "t"},
    {"screenshot_key", "Screenshot", "s"},
};

// The generated key and label text lives in static buffers, because the key table and the
// ChoiceSetting labels keep pointers to it; keys look like "slot00" and labels like "Gate 1".
static char slot_keys[GATE_SLOTS][8];
static char slot_labels[GATE_SLOTS][12];
static char history_keys[SERVER_HISTORY][24];

// settings_defaults reads this list, so a list handed over before the defaults are set is kept.
static const char* const* video_mode_labels = basic_video_modes;
static int video_mode_count = COUNT(basic_video_modes);

// Retargets both the stored list and the live choice; an index past the end of the new list falls
// back to 0, the first entry.
void set_video_mode_options(const char* const* labels, int count) {
    video_mode_labels = labels;
    video_mode_count = count;
    settings.video_mode.options = labels;
    settings.video_mode.count = count;
    if (settings.video_mode.index >= count) settings.video_mode.index = 0;
}

void clear_binding(Binding* b) {
    b->key_name = nullptr;
    // -1 marks no key code; an unbound binding has neither name and the full 0..1 range.
    b->key_code = -1;
    b->axis_name = nullptr;
    b->axis = nullptr;
    b->low = 0;
    b->high = 1;
}

// Resets the settings record to its start values, and fills the generated slot and history key
// names that build_key_table needs.
void settings_defaults() {
    GameSettings& s = settings;
    s.draw_fps = 0;
    s.draw_time = 0;
    s.draw_ping = 1;
    s.draw_speed = 0;
    s.suspension_graph = 0;
    s.spy = 0;
    s.track = text_setting("rabbithill", 255, false);
    s.record = choice("Record Demo", no_yes, 2, 0);
    s.skill = choice("Robot Skill", skill_names, 3, 0);
    s.minutes = number("Minutes", 0, 1, 0, 60);
    s.laps = number("Laps", 5, 1, 0, 50);
    for (int i = 0; i < GATE_SLOTS; i++) {
        snprintf(slot_keys[i], sizeof slot_keys[i], "slot%02d", i);
        snprintf(slot_labels[i], sizeof slot_labels[i], "Gate %d", i + 1);
        // Gates are numbered from 1 and slots from 0: gate 20 (slot 19) is the human player, and
        // gates 18, 19 and 21 to 23 are robots.
        int gate = i + 1;
        int code = SLOT_CODE_EMPTY;
        if (gate == 20) code = SLOT_CODE_PLAYER;
        if (gate == 18 || gate == 19 || gate == 21 || gate == 22 || gate == 23) code = SLOT_CODE_ROBOT;
        s.slots[i] = choice(slot_labels[i], slot_names, COUNT(slot_names), code);
    }
    s.ghost_fade_distance = number("Ghost Fade Distance", 10, 1, 0, 40);
    s.time_trial_abort = choice("Backing Up Aborts Attempt", no_yes, 2, 1);
    s.video_mode = choice("Video Mode", video_mode_labels, video_mode_count, 0);
    s.server_name = text_setting(DEFAULT_SERVER_NAME, SERVER_NAME_MAX, false);
    for (int i = 0; i < SERVER_HISTORY; i++) {
        snprintf(history_keys[i], sizeof history_keys[i], "server_name_hist%02d", i);
        // History entries allow one character fewer than the server name, and they refuse longer
        // text rather than cut it; add_server_name stores a copy short enough to fit.
        s.server_history[i] = text_setting("", SERVER_NAME_MAX - 1, true);
    }
    s.ground_detail = number("Ground Geometric Detail", 70, 1, 0, 100);
    s.ground_texture_detail = number("Ground Texture Levels", 9, 1, 0, 10);
    s.ground_texture_dim = choice("Ground Texture Resolution", dim_names, COUNT(dim_names), 1);
    s.ground_mipmaps = choice("Enable Ground Mipmaps", no_yes, 2, 1);
    s.texture_compress = choice("Compress Textures", compress_names, COUNT(compress_names), 0);
    s.render_texture = choice("Terrain Rendering Method", render_texture_names, COUNT(render_texture_names), 0);
    s.use_shader = choice("Use Shader Programs", no_yes, 2, 1);
    s.model_detail = number("Model Geometric Detail", 50, 1, 0, 100);
    s.model_texture_detail = number("Model Texture Detail", 9, 1, 0, 10);
    s.roost_density = number("Roost Density", 1000, 10, 0, 1000);
    s.reshade_delay = number("Reshade Delay", 0, 1, 0, 20);
    s.terrain_resync_rate = number("Terrain Sync Rate", 0, 1, 0, 10);
    s.lens_flare = choice("Enable Lens Flares", no_yes, 2, 1);
    s.reflections = choice("Enable Reflections", no_yes, 2, 1);
    s.hide_rider = choice("Hide 1st Person Rider", no_yes, 2, 0);
    s.rigid_camera = choice("Rigid 3rd person camera", no_yes, 2, 0);
    s.fov = number("Field Of View", 110, 1, 10, 170);
    s.first_person_height = number("1st Person Height", 0, 0.03125, 0, 1);
    s.first_person_angle = number("1st Person Angle", 0, 1, 0, 40);
    s.first_person_gimbal = number("1st Person Gimbal", 0, 1, 0, 100);
    s.third_person_height = number("3rd Person Height", 5, 1, 0, 20);
    s.third_person_distance = number("3rd Person Distance", 10, 1, 5, 40);
    s.volume = number("Volume", 10, 1, 0, 10);
    s.comp_volume = number("Competitor Volume", 8, 1, 0, 10);
    s.playback_mode = choice("Playback Mode", playback_names, COUNT(playback_names), 0);
    s.billboard_optimize_lookahead = 8;
    s.message_lines = 5;
    s.demo_backups = 0;
    s.map_scale = 1;
    for (int i = 0; i < BINDING_COUNT; i++) {
        Binding* b = &s.bindings[i];
        clear_binding(b);
        b->label = binding_defaults[i].label;
        // Only the key name is set; key_code stays -1 from clear_binding.
        b->key_name = intern_text(binding_defaults[i].key_name);
    }
    // Preset 0 holds the same values as the graphics defaults above, so current_graphics_preset
    // reports preset 0 after a reset.
    apply_graphics_preset(0);
    set_message_lines(s.message_lines);
}

// ---------------------------------------------------------------------------
// Graphics presets: thirteen settings, four presets.

struct PresetRow {
    // A row points at exactly one of a number or a choice; values[p] is the value for preset p,
    // and for a choice it is the index.
    NumberSetting* number;
    ChoiceSetting* choice;
    double values[4];
};

// The table is rebuilt on every call because it holds addresses inside settings; the caller's
// buffer needs room for its 13 rows, and both callers give 16.
static int preset_rows(PresetRow* rows) {
    GameSettings& s = settings;
    PresetRow table[] = {
        {&s.ground_detail, nullptr, {70, 50, 70, 90}},
        {&s.ground_texture_detail, nullptr, {9, 7, 9, 10}},
        {nullptr, &s.ground_texture_dim, {1, 1, 2, 3}},
        {nullptr, &s.ground_mipmaps, {1, 1, 1, 1}},
        {nullptr, &s.texture_compress, {0, 1, 1, 0}},
        {nullptr, &s.render_texture, {0, 2, 4, 4}},
        {nullptr, &s.use_shader, {1, 0, 1, 1}},
        {&s.model_detail, nullptr, {50, 25, 50, 75}},
        {&s.model_texture_detail, nullptr, {9, 7, 9, 10}},
        {nullptr, &s.lens_flare, {1, 0, 1, 1}},
        {nullptr, &s.reflections, {1, 0, 1, 1}},
        {&s.roost_density, nullptr, {1000, 0, 1000, 1000}},
        {&s.terrain_resync_rate, nullptr, {0, 0, 4, 8}},
    };
    memcpy(rows, table, sizeof table);
    return COUNT(table);
}

void apply_graphics_preset(int preset) {
    // An out-of-range preset, such as -1 for "Custom", changes nothing.
    if (preset < 0 || preset > 3) return;
    PresetRow rows[16];
    int n = preset_rows(rows);
    for (int i = 0; i < n; i++) {
        if (rows[i].number) rows[i].number->value = rows[i].values[preset];
        else rows[i].choice->index = (int)rows[i].values[preset];
    }
}

int current_graphics_preset() {
    // Presets are tried from 3 down to 0, and the first whose 13 values all match wins; a single
    // edited value makes the result -1.
    static const int order[] = {3, 2, 1, 0};
    PresetRow rows[16];
    int n = preset_rows(rows);
    for (int preset : order) {
        bool same = true;
        for (int i = 0; i < n && same; i++) {
            // Number values must be equal, not just close: 70.000000 read from the file compares
            // equal to 70.
            if (rows[i].number) same = rows[i].number->value == rows[i].values[preset];
            else same = rows[i].choice->index == (int)rows[i].values[preset];
        }
        if (same) return preset;
    }
    return -1;
}

const char* graphics_preset_name(int preset) {
    static const char* const names[] = {"Compatibility", "High FPS", "Normal", "High Detail"};
    // -1, or any other out-of-range value, names the custom case.
    return preset >= 0 && preset < 4 ? names[preset] : "Custom";
}

// ---------------------------------------------------------------------------
// The key table, in file order.

static bool read_use_fbo(const char* value) {
    // A key with no field of its own that writes render_texture: "Yes" selects index 2 and "No"
    // index 1, and any other text leaves the index unchanged.
    if (!strcmp(value, "Yes")) settings.render_texture.index = 2;      // Hardware/Direct
    else if (!strcmp(value, "No")) settings.render_texture.index = 1;  // Hardware/Copy
    return true;
}

// Accepts and drops its key's value, so such a line is read without effect and never written back.
static bool ignore_value(const char*) { return true; }

// Fixed room for 256 rows, filled by add_key in file order.
static SettingKey own_keys[256];
static int own_count;
static int profile_position;  // the profile block is written before this row
// Set by register_profile_settings; until then profile_count is 0 and there are no profile keys.
static const SettingKey* profile_keys;
static int profile_count;

// lo and hi matter only for SETTING_INT and SETTING_FLOAT and only when lo < hi, so the default of
// 0, 0 means no clamp. A read_value, when given, replaces the kind's own parsing.
static void add_key(const char* key, SettingKind kind, void* record, double lo = 0, double hi = 0,
                    bool (*read_value)(const char*) = nullptr) {
    SettingKey& k = own_keys[own_count++];
    k.key = key;
    k.kind = kind;
    k.record = record;
    k.lo = lo;
    k.hi = hi;
    k.read_value = read_value;
    k.after_read = nullptr;
}

// Runs after a message_lines value is stored, so the new count reaches the message display at
// once.
static void hand_message_lines_down() { set_message_lines(settings.message_lines); }

static void build_key_table() {
    // Built once; own_count is nonzero afterwards, so later calls return here.
    if (own_count) return;
    if (!slot_keys[0][0]) settings_defaults();  // names of the generated keys
    GameSettings& s = settings;
    add_key("xres", SETTING_INT, &render_settings.xres);
    add_key("yres", SETTING_INT, &render_settings.yres);
    add_key("draw_fps", SETTING_INT, &s.draw_fps);
    add_key("draw_time", SETTING_INT, &s.draw_time);
    add_key("draw_ping", SETTING_INT, &s.draw_ping);
    add_key("draw_speed", SETTING_INT, &s.draw_speed);
    add_key("suspension_graph", SETTING_INT, &s.suspension_graph, 0, 1);
    add_key("spy", SETTING_INT, &s.spy);
    add_key("track", SETTING_TEXT, &s.track);
    add_key("record", SETTING_CHOICE, &s.record);
    add_key("skill", SETTING_CHOICE, &s.skill);
    add_key("minutes", SETTING_NUMBER, &s.minutes);
    add_key("laps", SETTING_NUMBER, &s.laps);
    for (int i = 0; i < GATE_SLOTS; i++) add_key(slot_keys[i], SETTING_CHOICE, &s.slots[i]);
    add_key("ghost_fade_distance", SETTING_NUMBER, &s.ghost_fade_distance);
    add_key("time_trial_abort", SETTING_CHOICE, &s.time_trial_abort);
    // The profile block is written here, between time_trial_abort and video_mode, so moving this
    // line moves that block within the file.
    profile_position = own_count;
    add_key("video_mode", SETTING_CHOICE, &s.video_mode);
    add_key("server_name", SETTING_TEXT, &s.server_name);
    for (int i = 0; i < SERVER_HISTORY; i++) add_key(history_keys[i], SETTING_TEXT, &s.server_history[i]);
    add_key("ground_detail", SETTING_NUMBER, &s.ground_detail);
    add_key("ground_texture_detail", SETTING_NUMBER, &s.ground_texture_detail);
    add_key("ground_texture_dim", SETTING_CHOICE, &s.ground_texture_dim);
    add_key("ground_mipmaps", SETTING_CHOICE, &s.ground_mipmaps);
    add_key("texture_compress", SETTING_CHOICE, &s.texture_compress);
    add_key("render_texture", SETTING_CHOICE, &s.render_texture);
    // Read-only rows have no record: read_value handles the line and format_setting declines the
    // row, so it is read but never written.
    add_key("use_fbo", SETTING_READ_ONLY, nullptr, 0, 0, read_use_fbo);
    add_key("ground_texture_distance", SETTING_READ_ONLY, nullptr, 0, 0, ignore_value);
    add_key("use_shader", SETTING_CHOICE, &s.use_shader);
    add_key("roost_density", SETTING_NUMBER, &s.roost_density);
    add_key("reshade_delay", SETTING_NUMBER, &s.reshade_delay);
    add_key("terrain_resync_rate", SETTING_NUMBER, &s.terrain_resync_rate);
    add_key("lens_flare", SETTING_CHOICE, &s.lens_flare);
    add_key("reflections", SETTING_CHOICE, &s.reflections);
    add_key("hide_rider", SETTING_CHOICE, &s.hide_rider);
    add_key("rigid_camera", SETTING_CHOICE, &s.rigid_camera);
    add_key("model_detail", SETTING_NUMBER, &s.model_detail);
    add_key("model_texture_detail", SETTING_NUMBER, &s.model_texture_detail);
    add_key("fov", SETTING_NUMBER, &s.fov);
    add_key("first_person_height", SETTING_NUMBER, &s.first_person_height);
    add_key("first_person_angle", SETTING_NUMBER, &s.first_person_angle);
    add_key("first_person_gimbal", SETTING_NUMBER, &s.first_person_gimbal);
    add_key("third_person_height", SETTING_NUMBER, &s.third_person_height);
    add_key("third_person_distance", SETTING_NUMBER, &s.third_person_distance);
    add_key("volume", SETTING_NUMBER, &s.volume);
    add_key("comp_volume", SETTING_NUMBER, &s.comp_volume);
    add_key("playback_mode", SETTING_CHOICE, &s.playback_mode);
    add_key("billboard_optimize_lookahead", SETTING_INT, &s.billboard_optimize_lookahead);
    add_key("message_lines", SETTING_INT, &s.message_lines);
    // Attaches the hook to the row just added, message_lines.
    own_keys[own_count - 1].after_read = hand_message_lines_down;
    add_key("demo_backups", SETTING_INT, &s.demo_backups);
    // map_scale is clamped when read: 20 becomes 8, and 0.01 becomes 0.125.
    add_key("map_scale", SETTING_FLOAT, &s.map_scale, 0.125, 8);
    // The binding keys come last, in the order of binding_defaults.
    for (int i = 0; i < BINDING_COUNT; i++) add_key(binding_defaults[i].key, SETTING_BINDING, &s.bindings[i]);
}

const SettingKey* settings_table(int* count) {
    build_key_table();
    *count = own_count;
    return own_keys;
}

// Only the pointer is kept, so the caller's table must stay alive for as long as settings are read
// or written.
void register_profile_settings(const SettingKey* keys, int count) {
    profile_keys = keys;
    profile_count = count;
}

static const SettingKey* find_in(const SettingKey* keys, int count, const char* key) {
    for (int i = 0; i < count; i++)
        if (!strcmp(keys[i].key, key)) return &keys[i];
    return nullptr;
}

const SettingKey* find_setting(const char* key) {
    build_key_table();
    // Profile keys are searched first, so a profile row sharing a key with an own row receives the
    // value.
    const SettingKey* row = find_in(profile_keys, profile_count, key);
    return row ? row : find_in(own_keys, own_count, key);
}

// ---------------------------------------------------------------------------
// Values.

static double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// "%lf" with the C library's rules; a NaN is no number.
static bool parse_number(const char* value, double* out) {
    double v;
    // A NaN is refused, but sscanf also accepts "inf"; clamping in apply_row then brings it to the
    // row's upper bound.
    if (sscanf(value, "%lf", &v) != 1 || isnan(v)) return false;
    *out = v;
    return true;
}

static bool apply_row(const SettingKey* row, const char* value) {
    // A custom reader replaces the whole kind-based parse, including its range checks.
    if (row->read_value) return row->read_value(value);
    switch (row->kind) {
    case SETTING_INT: {
        int v;
        if (sscanf(value, "%d", &v) != 1) return false;
        // Clamped only when a range was given: suspension_graph=5 stores 1, while draw_fps=5
        // stores 5.
        if (row->lo < row->hi) v = (int)clamp(v, row->lo, row->hi);
        *(int*)row->record = v;
        return true;
    }
    case SETTING_FLOAT: {
        double v;
        if (!parse_number(value, &v)) return false;
        if (row->lo < row->hi) v = clamp(v, row->lo, row->hi);
        *(float*)row->record = (float)v;
        return true;
    }
    case SETTING_NUMBER: {
        NumberSetting* n = (NumberSetting*)row->record;
        double v;
        if (!parse_number(value, &v)) return false;
        // Always clamped to the record's own range: laps=99 stores 50, and laps=-1 stores 0.
        n->value = clamp(v, n->minimum, n->maximum);
        return true;
    }
    case SETTING_CHOICE: {
        ChoiceSetting* c = (ChoiceSetting*)row->record;
        int i = find_choice(c, value);
        // An unknown choice text leaves the current index in place.
        if (i < 0) return false;
        c->index = i;
        return true;
    }
    case SETTING_TEXT: {
        TextSetting* t = (TextSetting*)row->record;
        // Past max_length a text is either refused and the old value kept (server history), or cut
        // to max_length characters (the track, at 255).
        if ((int)strlen(value) > t->max_length) {
            if (t->reject_longer) return false;
            t->value = intern_prefix(value, t->max_length);
        } else {
            t->value = intern_text(value);
        }
        return true;
    }
    case SETTING_BINDING:
        // Any text is accepted; parse_binding turns text in neither form into a key name or an
        // empty binding.
        parse_binding((Binding*)row->record, value);
        return true;
    case SETTING_READ_ONLY:
        // Reached only for read-only rows that have no reader.
        return false;
    }
    return false;
}

bool apply_setting(const char* key, const char* value) {
    const SettingKey* row = find_setting(key);
    if (!row) return false;
    // Returns true for any known key even when the value was refused, and false only for an
    // unknown key; the after_read hook runs only when the value was stored.
    if (apply_row(row, value) && row->after_read) row->after_read();
    return true;
}

bool format_setting(const SettingKey* row, char* buf, int size) {
    // An empty string is written first, so a kind that writes nothing still leaves a string.
    if (size <= 0) return false;
    buf[0] = 0;
    switch (row->kind) {
    case SETTING_INT: snprintf(buf, (size_t)size, "%d", *(int*)row->record); return true;
    // %f writes six decimals, e.g. map_scale 1 as "1.000000", which parse_number reads back.
    case SETTING_FLOAT: snprintf(buf, (size_t)size, "%f", *(float*)row->record); return true;
    case SETTING_NUMBER: snprintf(buf, (size_t)size, "%f", ((NumberSetting*)row->record)->value); return true;
    case SETTING_CHOICE: snprintf(buf, (size_t)size, "%s", choice_text((ChoiceSetting*)row->record)); return true;
    case SETTING_TEXT: {
        const char* v = ((TextSetting*)row->record)->value;
        snprintf(buf, (size_t)size, "%s", v ? v : "");
        return true;
    }
    case SETTING_BINDING:
        format_binding((const Binding*)row->record, buf, size);
        return true;
    // Read-only rows give false, which out_rows takes as "do not write".
    case SETTING_READ_ONLY: return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Bindings.

void parse_binding(Binding* b, const char* text) {
    // Clearing first means that each path below leaves either one name or nothing.
    clear_binding(b);
    while (isspace((unsigned char)*text)) text++;
    // "(k)name" is a key; "(k)" on its own leaves the binding empty.
    if (!strncmp(text, "(k)", 3)) {
        if (text[3]) b->key_name = intern_text(text + 3);
        return;
    }
    float low, high;
    int used = 0;
    // "(low,high)name" is an axis: "(0.062500,0.937500)name" binds it over 1/16..15/16. With no
    // name after the bracket, the binding stays empty.
    if (sscanf(text, "(%f,%f)%n", &low, &high, &used) == 2 && used > 0) {
        if (text[used]) {
            b->axis_name = intern_text(text + used);
            b->low = low;
            b->high = high;
        }
        return;
    }
    // Text in neither form, trimmed only at the front, is a bare key name; empty text leaves the
    // binding unbound.
    if (*text) b->key_name = intern_text(text);
}

void format_binding(const Binding* b, char* buf, int size) {
    if (size <= 0) return;
    // A key name takes precedence over an axis, and the output is in the form parse_binding reads.
    if (b->key_name) snprintf(buf, (size_t)size, "(k)%s", b->key_name);
    else if (b->axis_name) snprintf(buf, (size_t)size, "(%f,%f)%s", b->low, b->high, b->axis_name);
    else buf[0] = 0;
}

void write_binding(DataFile* f, const char* key, const Binding* b) {
    // The same text as format_binding with the key in front; an unbound binding still gets an
    // empty "key=" line.
    if (b->key_name) data_printf(f, "%s=(k)%s\n", key, b->key_name);
    else if (b->axis_name) data_printf(f, "%s=(%f,%f)%s\n", key, b->low, b->high, b->axis_name);
    else data_printf(f, "%s=\n", key);
}

// ---------------------------------------------------------------------------
// Server names.

void add_server_name(const char* name) {
    // The current server name keeps up to SERVER_NAME_MAX characters and the history copy one
    // fewer, matching the limit of the history rows.
    const char* pooled = intern_prefix(name, SERVER_NAME_MAX);
    settings.server_name.value = pooled;
    const char* entry = intern_prefix(name, SERVER_NAME_MAX - 1);
    TextSetting* h = settings.server_history;
    int found = SERVER_HISTORY - 1;  // without a repeat the oldest falls off
    for (int i = 0; i < SERVER_HISTORY; i++) {
        if (h[i].value && !strcmp(h[i].value, entry)) {
            found = i;
            break;
        }
    }
    // Moves entries 0..found-1 down one place and puts the name in front: with a history of a, b,
    // c, adding c gives c, a, b.
    for (int i = found; i > 0; i--) h[i].value = h[i - 1].value;
    h[0].value = entry;
}

// ---------------------------------------------------------------------------
// Reading and writing the file.

// Reads one line into line (SETTINGS_READ_MAX bytes); false at the end of the
// file.  *whole is false for a longer line, whose rest is skipped.
static bool read_line(DataFile* f, char* line, bool* whole) {
    int n = 0, c;
    *whole = true;
    while ((c = data_getc(f)) >= 0) {
        // Bytes past SETTINGS_READ_MAX - 1 are read and dropped up to the newline, so the next
        // call starts on the next line.
        if (n < SETTINGS_READ_MAX - 1)
            line[n++] = (char)c;
        else
            *whole = false;
        if (c == '\n') break;
    }
    line[n] = 0;
    // A last line without a newline still counts; the result is false only when nothing was read
    // before the end of the file.
    return n > 0 || c >= 0;
}

// Applies every "key=value" line of f; with profile_only, only the rider
// profile's keys.
static void read_setting_lines(DataFile* f, bool profile_only) {
    char* line = (char*)qz_malloc(SETTINGS_READ_MAX);
    bool whole;
    while (read_line(f, line, &whole)) {
        char* eq = strchr(line, '=');
        // Overlong lines and lines without '=' are skipped. The key ends at the first '=', so a
        // value may hold more '=' signs.
        if (!whole || !eq) continue;
        *eq = 0;
        char* value = eq + 1;
        size_t n = strlen(value);
        while (n && (value[n - 1] == '\r' || value[n - 1] == '\n')) value[--n] = 0;
        if (strchr(value, '\r')) continue;  // could never be written back as one line
        // In profile mode only keys in the registered profile table are applied, so a profile file
        // cannot change any other setting.
        if (profile_only && !find_in(profile_keys, profile_count, line)) continue;
        apply_setting(line, value);
    }
    qz_free(line);
}

bool read_settings() {
    build_key_table();
    // A missing file returns false and leaves every setting as it was.
    DataFile* f = data_open("@config", "rb");
    if (!f) return false;
    read_setting_lines(f, false);
    data_close(f);
    return true;
}

bool read_profile_file(const char* name) {
    build_key_table();
    // An empty name opens nothing and returns false.
    DataFile* f = name[0] ? data_open(name, "rb") : nullptr;
    if (!f) return false;
    read_setting_lines(f, true);
    data_close(f);
    return true;
}

// A growable text buffer that holds the whole file, so it can be saved in one call.
struct TextOut {
    char* text;
    int length, capacity;
};

static void out_line(TextOut* out, const char* key, const char* value) {
    // Room for the key, '=', the value and the newline, plus one byte for snprintf's terminator.
    int need = (int)(strlen(key) + strlen(value) + 2);
    if (out->length + need + 1 > out->capacity) {
        // Starts at 4096 bytes and doubles until the line fits, so snprintf below never cuts and
        // returns the exact length added.
        int cap = out->capacity ? out->capacity : 4096;
        while (out->length + need + 1 > cap) cap *= 2;
        out->text = (char*)qz_realloc(out->text, (size_t)cap);
        out->capacity = cap;
    }
    out->length += snprintf(out->text + out->length, (size_t)(out->capacity - out->length), "%s=%s\n", key, value);
}

// A setting that could not come back as it is (a line break in its value, or
// a line beyond SETTINGS_LINE_MAX) is left out, keeping its default on the
// next start, rather than being read back as something else.
static void out_rows(TextOut* out, const SettingKey* rows, int count) {
    // One static buffer serves every row; format_setting cuts a value to its size, and the length
    // check below drops any row whose line would reach SETTINGS_LINE_MAX.
    static char value[SETTINGS_LINE_MAX];
    for (int i = 0; i < count; i++) {
        if (!format_setting(&rows[i], value, sizeof value)) continue;
        size_t length = strlen(rows[i].key) + strlen(value) + 2;
        if (length >= SETTINGS_LINE_MAX || strpbrk(value, "\r\n")) {
            kapl_log("Setting %s is too long or holds a line break: not saved\n", rows[i].key);
            continue;
        }
        out_line(out, rows[i].key, value);
    }
}

// Saved whole or not at all (data_save_open): the old file stays on failure.
bool write_settings() {
    build_key_table();
    TextOut out = {nullptr, 0, 0};
    // Own rows before profile_position, then the profile rows, then the rest of the own rows,
    // which keeps the profile block where build_key_table placed it.
    out_rows(&out, own_keys, profile_position);
    out_rows(&out, profile_keys, profile_count);
    out_rows(&out, own_keys + profile_position, own_count - profile_position);

    bool ok = data_save_bytes("@config", out.text, out.length);
    qz_free(out.text);
    return ok;
}

bool write_profile_file(const char* name) {
    build_key_table();
    TextOut out = {nullptr, 0, 0};
    out_rows(&out, profile_keys, profile_count);
    // An empty name gives false without saving; a profile with no rows is saved as an empty file.
    bool ok = name[0] && data_save_bytes(name, out.text ? out.text : "", out.length);
    qz_free(out.text);
    return ok;
}
