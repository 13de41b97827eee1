/*
 * Translates between control names and codes: special codes, key codes of KAPL_KEY_BASE plus a
 * scan code, and device button codes of a device id plus a button number. Names are sought among
 * the special names, then the system's scan-code names when a provider is set, then the fixed
 * table, first exactly and then loosely. The device directory hands out ids from a hash of the
 * device name, stepping past taken ones, and maps ids back to names for printing.
 */
#include "platform/keys.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "platform/options.h"

struct FixedKey {
    const char* name;
    int scan;
};

// The game's own key names by PC set-1 scan code; extended keys have 256 added.
// (On the keyboard N is 0x31 and M is 0x32.)
static const FixedKey fixed_keys[] = {
    {"Esc", 0x01},
    {"0", 0x0B}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05},
    {"5", 0x06}, {"6", 0x07}, {"7", 0x08}, {"8", 0x09}, {"9", 0x0A},
    {"A", 0x1E}, {"B", 0x30}, {"C", 0x2E}, {"D", 0x20}, {"E", 0x12}, {"F", 0x21}, {"G", 0x22},
    {"H", 0x23}, {"I", 0x17}, {"J", 0x24}, {"K", 0x25}, {"L", 0x26}, {"M", 0x32}, {"N", 0x31},
    {"O", 0x18}, {"P", 0x19}, {"Q", 0x10}, {"R", 0x13}, {"S", 0x1F}, {"T", 0x14}, {"U", 0x16},
    {"V", 0x2F}, {"W", 0x11}, {"X", 0x2D}, {"Y", 0x15}, {"Z", 0x2C},
    {"-", 0x0C}, {"=", 0x0D}, {"[", 0x1A}, {"]", 0x1B}, {";", 0x27}, {"'", 0x28}, {"`", 0x29},
    {"\\", 0x2B}, {",", 0x33}, {".", 0x34}, {"/", 0x35},
    {"Backspace", 0x0E}, {"Tab", 0x0F}, {"Enter", 0x1C}, {"Left Ctrl", 0x1D},
    {"Left Shift", 0x2A}, {"Right Shift", 0x36}, {"Space", 0x39}, {" ", 0x39},
    {"Caps Lock", 0x3A}, {"Right Ctrl", 0x11D},
    {"Insert", 0x152}, {"Delete", 0x153}, {"Home", 0x147}, {"End", 0x14F},
    {"Page Up", 0x149}, {"Page Down", 0x151},
    {"Up", 0x148}, {"Down", 0x150}, {"Left", 0x14B}, {"Right", 0x14D},
    {"F1", 0x3B}, {"F2", 0x3C}, {"F3", 0x3D}, {"F4", 0x3E}, {"F5", 0x3F}, {"F6", 0x40},
    {"F7", 0x41}, {"F8", 0x42}, {"F9", 0x43}, {"F10", 0x44}, {"F11", 0x57}, {"F12", 0x58},
    {"Pause", 0x45}, {"Num Lock", 0x145},
    {"Keypad /", 0x135}, {"Keypad *", 0x37}, {"Keypad -", 0x4A},
    {"Keypad 7", 0x47}, {"Keypad 8", 0x48}, {"Keypad 9", 0x49}, {"Keypad +", 0x4E},
    {"Keypad 4", 0x4B}, {"Keypad 5", 0x4C}, {"Keypad 6", 0x4D},
    {"Keypad 1", 0x4F}, {"Keypad 2", 0x50}, {"Keypad 3", 0x51}, {"Keypad Enter", 0x11C},
    {"Keypad 0", 0x52}, {"Keypad .", 0x53},
};

// These codes are used as they stand, without KAPL_KEY_BASE added.
static const FixedKey special_names[] = {
    {"Close", KAPL_CLOSE},
    {"Mouse Left", KAPL_MOUSE_LEFT},
    {"Mouse Middle", KAPL_MOUSE_MIDDLE},
    {"Mouse Right", KAPL_MOUSE_RIGHT},
};

static KaplScanNameFn system_name_fn;

void kapl_keys_set_system_names(KaplScanNameFn fn) { system_name_fn = fn; }

static const char* system_name(int scan) {
    if (!system_name_fn) return nullptr;
    const char* n = system_name_fn(scan);
    // An empty system name counts as none, so the fixed table supplies the name.
    return n && n[0] ? n : nullptr;
}

// The loose comparison: case ignored, "_" and white space alike.
static int loose_char(unsigned char c) {
    // This makes "page_up", "PAGE UP" and "Page Up" compare equal.
    if (c == '_' || isspace(c)) return ' ';
    return tolower(c);
}

static bool loose_equal(const char* a, const char* b) {
    for (;; a++, b++) {
        if (loose_char((unsigned char)*a) != loose_char((unsigned char)*b)) return false;
        // Reaching a's terminator here means b ended too, since only the terminator maps to 0.
        if (!*a) return true;
    }
}

typedef bool (*NameCompareFn)(const char* a, const char* b);

static bool exact_equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

// One pass over the special, system and fixed names with one comparison.
static int find_named_code(const char* name, NameCompareFn same) {
    for (const FixedKey& k : special_names)
        if (same(name, k.name)) return k.scan;
    // System names come before the fixed table, so they win where both name the same text.
    for (int scan = 0; scan < KAPL_KEY_COUNT; scan++) {
        const char* n = system_name(scan);
        if (n && same(name, n)) return KAPL_KEY_BASE + scan;
    }
    for (const FixedKey& k : fixed_keys)
        if (same(name, k.name)) return KAPL_KEY_BASE + k.scan;
    return -1;
}

// ---------------------------------------------------------------------------
// Device directory

struct DeviceEntry {
    char* name;
    int id;
    int axis_count;
    int button_count;
};

static QzArray<DeviceEntry> devices;

int kapl_device_id_of_name(const char* name) {
    // Example: "AB" gives even = 65 and odd = 66, so the id is (66 * 256 + 65) * 65536 =
    // 1111556096; every id from here has its low 16 bits zero.
    unsigned even = 0, odd = 0;
    for (int i = 0; name[i]; i++) {
        if (i % 2 == 0)
            even = (even + (unsigned char)name[i]) & 0xFFFF;
        else
            odd = (odd + (unsigned char)name[i]) & 0xFF;
    }
    return (int)(((odd * 256 + even) * 65536u) & 0x7FFFFFFFu);
}

static bool id_taken(int id) {
    // Id 0 would make button codes collide with typed characters.
    if (id == 0) return true;
    for (int i = 0; i < devices.count; i++)
        if (devices.items[i].id == id) return true;
    return false;
}

int kapl_device_add(const char* name, int axis_count, int button_count) {
    int id = kapl_device_id_of_name(name);
    for (int tries = 0; id_taken(id); tries++) {
        // After 32768 steps it gives up and returns 0, which callers take as no id.
        if (tries >= 32768) return 0;   // every id in use
        // Steps to the next candidate id, wrapping within 31 bits.
        id = (int)(((unsigned)id + KAPL_DEVICE_UNIT) & 0x7FFFFFFFu);
    }
    DeviceEntry* d = qz_array_push(&devices);
    d->name = qz_strdup(name);
    d->id = id;
    d->axis_count = axis_count;
    d->button_count = button_count;
    return id;
}

int kapl_device_find(const char* name) {
    for (int i = 0; i < devices.count; i++)
        if (strcmp(devices.items[i].name, name) == 0) return devices.items[i].id;
    return 0;
}

const char* kapl_device_name(int id) {
    for (int i = 0; i < devices.count; i++)
        if (devices.items[i].id == id) return devices.items[i].name;
    return nullptr;
}

void kapl_devices_clear() {
    for (int i = 0; i < devices.count; i++) qz_free(devices.items[i].name);
    qz_array_free(&devices);
}

// ---------------------------------------------------------------------------

int kapl_key_code(const char* name) {
    if (!name) return -1;
    name = kapl_resolve(name);
    int code = find_named_code(name, exact_equal);
    // The exact pass covers all names before the loose one, so an exact match anywhere beats a
    // loose match earlier in the order.
    if (code < 0) code = find_named_code(name, loose_equal);
    if (code >= 0) return code;

    unsigned value;
    int used = 0;
    // A hex scan code such as "0x1E" gives KAPL_KEY_BASE + 0x1E; values of KAPL_KEY_COUNT or more
    // fall through to the device forms.
    if (sscanf(name, "0x%x%n", &value, &used) == 1 && name[used] == 0 && value < KAPL_KEY_COUNT)
        return KAPL_KEY_BASE + (int)value;

    char device[64];
    int button;
    used = 0;
    bool parsed = sscanf(name, "%63[^.].key[%d]%n", device, &button, &used) == 2 && used > 0 &&
                  name[used] == 0;
    if (!parsed) {
        used = 0;
        parsed = sscanf(name, "%63s button %d%n", device, &button, &used) == 2 && used > 0 && name[used] == 0;
    }
    // Button names resolve only for a device in the directory, since kapl_device_find returns 0
    // for unknown names.
    if (parsed && button >= 0 && button < KAPL_MAX_DEVICE_BUTTONS) {
        int id = kapl_device_find(device);
        if (id) return id + button;
    }
    return -1;
}

const char* kapl_key_name(int code, char* buf, int size) {
    // buf is left untouched when size is 0 or less, and stays empty when no name is found for the
    // code.
    if (size <= 0) return buf;
    buf[0] = 0;
    for (const FixedKey& k : special_names) {
        if (k.scan == code) {
            snprintf(buf, (size_t)size, "%s", k.name);
            return buf;
        }
    }
    if (code >= KAPL_KEY_BASE && code < KAPL_KEY_BASE + KAPL_KEY_COUNT) {
        int scan = code - KAPL_KEY_BASE;
        const char* n = system_name(scan);
        // The fixed table is searched only when the system gives no name; with neither, the scan
        // code is written in hex.
        for (int i = 0; !n && i < (int)(sizeof fixed_keys / sizeof fixed_keys[0]); i++)
            if (fixed_keys[i].scan == scan) n = fixed_keys[i].name;
        if (n)
            snprintf(buf, (size_t)size, "%s", n);
        else
            snprintf(buf, (size_t)size, "0x%x", scan);
        return buf;
    }
    if (code >= KAPL_DEVICE_UNIT) {
        // The bits below KAPL_DEVICE_UNIT are the button and the rest the device id; an unknown id
        // leaves buf empty.
        const char* dev = kapl_device_name(code & ~(KAPL_DEVICE_UNIT - 1));
        int button = code & (KAPL_DEVICE_UNIT - 1);
        if (dev && button < KAPL_MAX_DEVICE_BUTTONS) snprintf(buf, (size_t)size, "%.1000s button %d", dev, button);
    }
    return buf;
}
