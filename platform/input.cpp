/*
 * Takes the roll call of input devices when the window opens: the mouse, each SDL joystick or game
 * controller, and the pointer cursor, each registered under a unique name in the device directory
 * and listed here with its axis names. Axis handles hold a device index and the roll call's
 * serial, so a handle from an earlier roll call reads 0. The window thread feeds SDL events to
 * kapl_input_handle, which adds mouse motion atomically and queues joystick button changes as the
 * device id plus the button number. kapl_input_poll compares gamepad buttons with the last poll
 * and queues the changes. kapl_input_open must come before any axis is opened.
 */
#include "platform/input.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/options.h"
#include "platform/window.h"

// Indexes both kind_names and axis_readers, so the order of these kinds must match theirs.
enum DeviceKind { DEV_MOUSE, DEV_JOYSTICK, DEV_GAMEPAD, DEV_CURSOR, DEV_KIND_COUNT };

enum {
    MAX_AXES = 100,
    MAX_BUTTONS = 500,
    GAMEPAD_AXES = 6,
    GAMEPAD_BUTTONS = 16,
    MAX_GAMEPADS = 4,
    MOUSE_UNITS_PER_PIXEL = 64,
};

// A device of the current roll call; the same name and id are also held in the device directory
// through kapl_device_add.
struct Device {
    char name[128];
    int id;
    int kind;
    int axis_count, button_count;
    int open_count;
    SDL_Joystick* joystick;        // joysticks
    SDL_GameController* pad;       // gamepads
    SDL_JoystickID instance;       // SDL instance id of either
    int adjust_ms;                 // time stamp adjustment of device stamps
    int mouse[2];                  // mouse motion (atomic; the window thread adds)
    int cursor[2];                 // pointer position (atomic)
    unsigned pad_buttons;          // last polled gamepad buttons
};

struct KaplAxis {
    int device;     // index into devices
    int axis;
    int serial;     // roll call the handle belongs to
};

static QzArray<Device> devices;
static QzArray<char*> axis_names;
static KaplEventQueue* event_queue;
static int roll_call_serial;
static Uint32 sdl_subsystems;     // what this module initialised

static const char* kind_names[DEV_KIND_COUNT] = {"mouse", "joystick", "gamepad", "cursor"};

// ---------------------------------------------------------------------------
// Axis readers, one per device kind.

static int clamp_stick(int v) { return v < -32767 ? -32767 : v; }

static int read_mouse(Device* d, int axis) { return __atomic_load_n(&d->mouse[axis], __ATOMIC_RELAXED); }

// SDL axes run from -32768 to 32767; clamp_stick lifts the lowest value to -32767 so both
// directions span the same range.
static int read_joystick(Device* d, int axis) { return clamp_stick(SDL_JoystickGetAxis(d->joystick, axis)); }

// Gamepad axis n reads this table's entry n: 0 and 1 are the left stick, 2 and 3 the right stick,
// 4 and 5 the triggers.
static const SDL_GameControllerAxis pad_axes[GAMEPAD_AXES] = {
    SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

static int read_gamepad(Device* d, int axis) { return clamp_stick(SDL_GameControllerGetAxis(d->pad, pad_axes[axis])); }

static int read_cursor(Device* d, int axis) { return __atomic_load_n(&d->cursor[axis], __ATOMIC_RELAXED); }

typedef int (*AxisReadFn)(Device* d, int axis);
// Chosen by Device::kind in kapl_read_axis.
static const AxisReadFn axis_readers[DEV_KIND_COUNT] = {read_mouse, read_joystick, read_gamepad, read_cursor};

// ---------------------------------------------------------------------------
// Roll call

static Device* add_device(const char* name, int kind, int axes, int buttons) {
    char unique[128];
    snprintf(unique, sizeof unique, "%s", name);
    // A taken name gets "#2", "#3" and so on, so a second "Mouse" becomes "Mouse#2"; the base is
    // cut to 100 characters so the suffix still fits.
    for (int n = 2; kapl_device_find(unique); n++) snprintf(unique, sizeof unique, "%.100s#%d", name, n);
    int id = kapl_device_add(unique, axes, buttons);
    // kapl_device_add returns 0 when every id is in use; the device is then left out and no axis
    // names are added for it.
    if (!id) {
        kapl_log("No device id left for %s\n", unique);
        return nullptr;
    }
    Device* d = qz_array_push(&devices);
    snprintf(d->name, sizeof d->name, "%s", unique);
    d->id = id;
    d->kind = kind;
    d->axis_count = axes;
    d->button_count = buttons;
    // -1 stands for the mouse and cursor, which have no SDL instance; the joystick and gamepad
    // adders set the real one.
    d->instance = -1;
    // Axis names are appended in roll-call order; gamepads use the "Dev axis n" form, other
    // devices "Dev.axis[n]", and kapl_open_axis accepts both.
    for (int a = 0; a < axes; a++) {
        char text[160];
        if (kind == DEV_GAMEPAD)
            snprintf(text, sizeof text, "%s axis %d", d->name, a);
        else
            snprintf(text, sizeof text, "%s.axis[%d]", d->name, a);
        *qz_array_push(&axis_names) = qz_strdup(text);
    }
    kapl_log("Found %s \"%s\" (id %d): %d axes, %d buttons\n", kind_names[kind], d->name, id, axes, buttons);
    return d;
}

// Instance name without spaces and ".", as device names are written.
static void squeeze_name(const char* in, char* out, int size) {
    // Keeps at most size - 1 characters, dropping spaces and dots, so "Joystick 1" becomes
    // "Joystick1".
    int n = 0;
    for (; *in && n < size - 1; in++)
        if (*in != ' ' && *in != '.') out[n++] = *in;
    out[n] = 0;
}

static void add_joystick(int index, int number) {
    SDL_Joystick* js = SDL_JoystickOpen(index);
    if (!js) {
        kapl_log("Can't open joystick %d: %s\n", index, SDL_GetError());
        return;
    }
    char instance[64], name[64];
    snprintf(instance, sizeof instance, "Joystick %d", number);
    const char* product = SDL_JoystickName(js);
    kapl_log("%s (%s)\n", instance, product ? product : "");
    int axes = SDL_JoystickNumAxes(js), buttons = SDL_JoystickNumButtons(js);
    // SDL reports a negative count when it can't read the device.
    if (axes < 0 || buttons < 0) {
        kapl_log("Can't read the controls of %s: %s\n", instance, SDL_GetError());
        SDL_JoystickClose(js);
        return;
    }
    kapl_log("%d axes, %d keys\n", axes, buttons);
    squeeze_name(instance, name, sizeof name);
    // Axes and buttons past the limits are dropped after logging the name of the first one left
    // out.
    if (axes > MAX_AXES) {
        kapl_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s.axis[%d]\"\n", name,
                 MAX_AXES);
        axes = MAX_AXES;
    }
    if (buttons > MAX_BUTTONS) {
        kapl_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s.key[%d]\"\n",
                 name, MAX_BUTTONS);
        buttons = MAX_BUTTONS;
    }
    for (int a = 0; a < axes; a++) kapl_log("axis %d is %s\n", a, "absolute");
    // When the device can't be added the SDL handle is closed here, since no Device holds it.
    Device* d = add_device(name, DEV_JOYSTICK, axes, buttons);
    if (!d) {
        SDL_JoystickClose(js);
        return;
    }
    d->joystick = js;
    // The instance id links later SDL joystick events to this device.
    d->instance = SDL_JoystickInstanceID(js);
}

static void add_gamepad(int index, int number) {
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (!pad) {
        kapl_log("Can't open game controller %d: %s\n", index, SDL_GetError());
        return;
    }
    char name[64];
    // Gamepads are named by their position among opened gamepads, starting at 0, whatever the
    // product is.
    snprintf(name, sizeof name, "XInputGamepad%d", number);
    const char* product = SDL_GameControllerName(pad);
    kapl_log("%s (%s)\n", name, product ? product : "");
    Device* d = add_device(name, DEV_GAMEPAD, GAMEPAD_AXES, GAMEPAD_BUTTONS);
    if (!d) {
        SDL_GameControllerClose(pad);
        return;
    }
    d->pad = pad;
    d->instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
}

void kapl_input_open(KaplEventQueue* queue) {
    // Closing first makes a repeated open start from an empty roll call.
    kapl_input_close();
    event_queue = queue;
    // A new serial makes every axis handle from earlier roll calls read 0.
    roll_call_serial++;
    add_device("Mouse", DEV_MOUSE, 2, 3);

    bool sticks = kapl_option_flag("dinput", true);
    bool pads = kapl_option_flag("xinput", true);
    // Every SDL joystick is a joystick or a game controller, so the sticks-only
    // restriction holds by itself.
    kapl_option_flag("dinputsticksonly", true);
    if (!sticks) kapl_log("SDL joystick input disabled\n");
    if (!pads) kapl_log("SDL game controller input disabled\n");
    // Only subsystems that started are remembered, so kapl_input_close quits just those; a failed
    // start turns both kinds off and no SDL device is counted.
    Uint32 want = (sticks ? SDL_INIT_JOYSTICK : 0) | (pads ? SDL_INIT_GAMECONTROLLER : 0);
    if (want && SDL_InitSubSystem(want) == 0) {
        sdl_subsystems = want;
    } else if (want) {
        kapl_log("Can't start SDL joystick input: %s\n", SDL_GetError());
        sticks = pads = false;
    }
    int count = sticks || pads ? SDL_NumJoysticks() : 0;
    int stick_number = 0, pad_number = 0;
    // With xinput on, the first four game controllers become gamepads and later ones are ignored;
    // with xinput off and dinput on, every controller is opened as a plain joystick. Joysticks are
    // numbered from 1, gamepads from 0.
    for (int i = 0; i < count; i++) {
        bool is_pad = SDL_IsGameController(i);
        if (is_pad && pads && pad_number < MAX_GAMEPADS) {
            add_gamepad(i, pad_number++);
        } else if (sticks) {
            if (is_pad && pads) {
                kapl_log("Ignoring game controller device\n");
                continue;
            }
            add_joystick(i, ++stick_number);
        }
    }
    add_device("cursor", DEV_CURSOR, 2, 0);

    // Fixed alias names for the mouse, the first two joysticks and the cursor; kapl_open_axis and
    // kapl_key_code resolve them before parsing.
    kapl_alias("mouse-x", "Mouse.axis[0]");
    kapl_alias("mouse-y", "Mouse.axis[1]");
    kapl_alias("mouse-left", "Mouse.key[0]");
    kapl_alias("mouse-right", "Mouse.key[1]");
    kapl_alias("mouse-middle", "Mouse.key[2]");
    const char* letters[2] = {"a", "b"};
    // For j = 0 this maps joystick-a-x to Joystick1.axis[0] through joystick-a-2 to
    // Joystick1.key[1]; j = 1 does the same for Joystick2.
    for (int j = 0; j < 2; j++) {
        char alias[32], name[32];
        const char* parts[4][2] = {{"x", "axis[0]"}, {"y", "axis[1]"}, {"1", "key[0]"}, {"2", "key[1]"}};
        for (auto& p : parts) {
            snprintf(alias, sizeof alias, "joystick-%s-%s", letters[j], p[0]);
            snprintf(name, sizeof name, "Joystick%d.%s", j + 1, p[1]);
            kapl_alias(alias, name);
        }
    }
    kapl_alias("cursor-x", "cursor.axis[0]");
    kapl_alias("cursor-y", "cursor.axis[1]");
}

void kapl_input_close() {
    for (int i = 0; i < devices.count; i++) {
        Device* d = &devices.items[i];
        // Only joysticks and gamepads hold SDL handles to close.
        if (d->kind != DEV_JOYSTICK && d->kind != DEV_GAMEPAD) continue;
        kapl_log("Killing %s\n", d->name);
        if (d->adjust_ms > 0) kapl_log("Timestamp adjustment was %d\n", d->adjust_ms);
        if (d->joystick) SDL_JoystickClose(d->joystick);
        if (d->pad) SDL_GameControllerClose(d->pad);
    }
    qz_array_free(&devices);
    for (int i = 0; i < axis_names.count; i++) qz_free(axis_names.items[i]);
    qz_array_free(&axis_names);
    if (sdl_subsystems) SDL_QuitSubSystem(sdl_subsystems);
    sdl_subsystems = 0;
    event_queue = nullptr;
}

// ---------------------------------------------------------------------------
// Axes

KaplAxis* kapl_open_axis(const char* name) {
    if (!name) return nullptr;
    // After the alias is resolved the name must match one of the two axis forms in full, which the
    // %n count reaching the terminator checks.
    name = kapl_resolve(name);
    char device[64];
    int axis, used = 0;
    // The device part is everything before the first ".", up to 63 characters.
    bool parsed = sscanf(name, "%63[^.].axis[%d]%n", device, &axis, &used) == 2 && used > 0 && !name[used];
    if (!parsed) {
        used = 0;
        // In this form the device part ends at the first space, so only device names without
        // spaces match it.
        parsed = sscanf(name, "%63s axis %d%n", device, &axis, &used) == 2 && used > 0 && !name[used];
    }
    if (!parsed) return nullptr;
    for (int i = 0; i < devices.count; i++) {
        Device* d = &devices.items[i];
        if (strcmp(d->name, device) != 0) continue;
        if (axis < 0 || axis >= d->axis_count) return nullptr;
        // Only the first open of the mouse zeroes its motion, so later opens share the running
        // count.
        if (d->open_count++ == 0 && d->kind == DEV_MOUSE) {
            // Starting the mouse: motion counts from here.
            __atomic_store_n(&d->mouse[0], 0, __ATOMIC_RELAXED);
            __atomic_store_n(&d->mouse[1], 0, __ATOMIC_RELAXED);
        }
        // The caller owns the handle and frees it with kapl_close_axis.
        KaplAxis* h = (KaplAxis*)qz_malloc(sizeof(KaplAxis));
        h->device = i;
        h->axis = axis;
        h->serial = roll_call_serial;
        return h;
    }
    return nullptr;
}

static Device* axis_device(KaplAxis* h) {
    // A null handle, one from an earlier roll call or one past the device list gets no device, so
    // reads give 0.
    if (!h || h->serial != roll_call_serial || h->device >= devices.count) return nullptr;
    return &devices.items[h->device];
}

int kapl_read_axis(KaplAxis* h) {
    Device* d = axis_device(h);
    return d ? axis_readers[d->kind](d, h->axis) : 0;
}

void kapl_close_axis(KaplAxis* h) {
    if (!h) return;
    Device* d = axis_device(h);
    // A stale handle is still freed but leaves open counts alone.
    if (d && d->open_count > 0) d->open_count--;
    qz_free(h);
}

int kapl_axis_name_count() { return axis_names.count; }

const char* kapl_axis_name(int index) {
    return index >= 0 && index < axis_names.count ? axis_names.items[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Events

static Device* device_of_kind(int kind) {
    // Returns the first device of the kind; the roll call adds one mouse and one cursor.
    for (int i = 0; i < devices.count; i++)
        if (devices.items[i].kind == kind) return &devices.items[i];
    return nullptr;
}

static Device* device_of_instance(SDL_JoystickID instance, int kind) {
    for (int i = 0; i < devices.count; i++)
        if (devices.items[i].instance == instance && devices.items[i].kind == kind) return &devices.items[i];
    return nullptr;
}

static void push_button(Device* d, int button, bool pressed, KaplTime t) {
    // The code is the device id plus the button; with no queue, or a button outside the device's
    // count or KAPL_MAX_DEVICE_BUTTONS, nothing is queued.
    if (event_queue && button >= 0 && button < d->button_count && button < KAPL_MAX_DEVICE_BUTTONS)
        kapl_queue_push(event_queue, d->id + button, pressed, t);
}

bool kapl_input_handle(const SDL_Event* e) {
    switch (e->type) {
    case SDL_MOUSEMOTION: {
        Device* m = device_of_kind(DEV_MOUSE);
        if (m) {
            // Relative motion is added at 64 units per pixel, while the cursor takes the absolute
            // window position in pixels.
            __atomic_add_fetch(&m->mouse[0], e->motion.xrel * MOUSE_UNITS_PER_PIXEL, __ATOMIC_RELAXED);
            __atomic_add_fetch(&m->mouse[1], e->motion.yrel * MOUSE_UNITS_PER_PIXEL, __ATOMIC_RELAXED);
        }
        Device* c = device_of_kind(DEV_CURSOR);
        if (c) {
            __atomic_store_n(&c->cursor[0], e->motion.x, __ATOMIC_RELAXED);
            __atomic_store_n(&c->cursor[1], e->motion.y, __ATOMIC_RELAXED);
        }
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Device button order: left, right, middle.
        int button = e->button.button == SDL_BUTTON_LEFT    ? 0
                     : e->button.button == SDL_BUTTON_RIGHT  ? 1
                     : e->button.button == SDL_BUTTON_MIDDLE ? 2
                                                             : -1;
        Device* m = device_of_kind(DEV_MOUSE);
        if (m && button >= 0) {
            KaplTime now = kapl_now();
            // A fresh zero adjustment for each click: mouse stamps carry no running adjustment
            // between events and are only held back to now.
            int adjust = 0;
            push_button(m, button, e->type == SDL_MOUSEBUTTONDOWN,
                        kapl_adjust_stamp(&adjust, kapl_sdl_stamp_ms(e->button.timestamp), now));
        }
        return false;   // the window also queues the mouse-button codes
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        Device* d = device_of_instance(e->jbutton.which, DEV_JOYSTICK);
        if (d) {
            // Joystick stamps use the device's running adjustment, which only grows, so once one
            // stamp runs ahead of the clock every later stamp is pulled back by that much.
            KaplTime t = kapl_adjust_stamp(&d->adjust_ms, kapl_sdl_stamp_ms(e->jbutton.timestamp), kapl_now());
            push_button(d, e->jbutton.button, e->type == SDL_JOYBUTTONDOWN, t);
        }
        return true;
    }
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBALLMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return true;   // axes are read on demand; gamepad buttons are polled
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED:
        return true;   // devices are taken at window creation only
    }
    // Any other event is left to the window.
    return false;
}

void kapl_input_poll() {
    KaplTime now = kapl_now();
    for (int i = 0; i < devices.count; i++) {
        Device* d = &devices.items[i];
        if (d->kind != DEV_GAMEPAD || !d->pad) continue;
        // Builds a mask of the 16 buttons held now; a last mask of 0b0101 and a new one of 0b0110
        // give changed 0b0011, so button 0 is queued as released and button 1 as pressed, both
        // stamped with this poll's time.
        unsigned state = 0;
        for (int b = 0; b < GAMEPAD_BUTTONS; b++)
            if (SDL_GameControllerGetButton(d->pad, (SDL_GameControllerButton)b)) state |= 1u << b;
        unsigned changed = state ^ d->pad_buttons;
        d->pad_buttons = state;
        for (int b = 0; b < GAMEPAD_BUTTONS; b++)
            if (changed & (1u << b)) push_button(d, b, (state >> b) & 1, now);
    }
}
