#pragma once
// The record types of a setting, shared by the settings file, the menus and
// every module that registers keys of its own (the rider profile).
//
// A setting is a number (label, value, step, range), a choice (label, option
// texts, index), a text or a binding (label, key name or axis name with a
// range).  A SettingKey names one "key=value" line of a settings file and the
// record it reads into and writes from.

struct KaplAxis;

struct NumberSetting {
    const char* label;
    double value, step, minimum, maximum;
};

struct ChoiceSetting {
    const char* label;
    const char* const* options;
    int count;
    int index;
};

// A key binding or an analog axis binding.  key_code is resolved from key_name
// when inputs are opened; axis is the opened axis.  An axis maps to 0..1 by
// (raw - low) / (high - low); low above high inverts it.
struct Binding {
    const char* label;
    const char* key_name;  // pooled text, or nullptr
    int key_code;          // -1 until resolved
    const char* axis_name;  // pooled text, or nullptr
    KaplAxis* axis;
    float low, high;
};

// A text setting: a pooled string of at most max_length characters.  Longer
// values are cut to max_length, or ignored when reject_longer is set.
struct TextSetting {
    const char* value;
    int max_length;
    bool reject_longer;
};

enum SettingKind {
    SETTING_INT,       // int*, written "%d"; clamped to [lo, hi] when lo < hi
    SETTING_FLOAT,     // float*, written "%f"; clamped to [lo, hi] when lo < hi
    SETTING_NUMBER,    // NumberSetting*, written "%f", clamped to its range
    SETTING_CHOICE,    // ChoiceSetting*, written as the option text
    SETTING_TEXT,      // TextSetting*, written as is
    SETTING_BINDING,   // Binding*, written "(k)name" or "(low,high)axis"; unbound not written
    SETTING_READ_ONLY  // read through read_value only, never written
};

// One key of the file.  read_value, when set, replaces the kind's own reading;
// after_read runs after a value was taken (a preset derived from the value).
struct SettingKey {
    const char* key;
    SettingKind kind;
    void* record;
    double lo, hi;
    bool (*read_value)(const char* value);
    void (*after_read)();
};

// Choice helpers shared by the settings file, the menus and the profile.
int find_choice(const ChoiceSetting* c, const char* text);  // index or -1, case-sensitive
const char* choice_text(const ChoiceSetting* c);            // "" when out of range
