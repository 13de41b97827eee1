#pragma once
// Control codes and their names.
//
// Every input the game can bind is one int control code:
//   0 .. 255                    typed characters (press only, with key repeat)
//   4096 + scan code (0..511)   physical keys by PC set-1 scan code; extended
//                               keys have 256 added
//   8192, 8193, 8194            mouse buttons left, middle, right
//   57005                       the window close request (press only)
//   device id + button (0..255) buttons of joysticks and gamepads; a device id
//                               is a multiple of 65536 below 2^31
// Names go both ways.  A name is resolved through the aliases first, then
// compared with the special names ("Close", "Mouse Left", ...), the system's
// scan-code names, the fixed key names, first exactly and then ignoring case
// with "_" and white space alike; "0x%x" gives a raw key; "Dev.key[3]" and
// "Dev button 3" give device buttons.
//
// Devices and the system's scan-code names are fed in by the window side; the
// module itself needs no window.

enum {
    KAPL_KEY_BASE = 4096,      // + scan code
    KAPL_KEY_COUNT = 512,
    KAPL_MOUSE_LEFT = 8192,
    KAPL_MOUSE_MIDDLE = 8193,
    KAPL_MOUSE_RIGHT = 8194,
    KAPL_CLOSE = 57005,
    KAPL_DEVICE_UNIT = 65536,  // device ids are multiples of this
    KAPL_MAX_DEVICE_BUTTONS = 256,
};

// Code of a name, or -1 when the name means nothing.
int kapl_key_code(const char* name);
// Name of a code into buf; returns buf ("" for a code that has no name).
const char* kapl_key_name(int code, char* buf, int size);

// The system's name for a PC set-1 scan code (0..511), or nullptr/"" for none.
typedef const char* (*KaplScanNameFn)(int scan);
void kapl_keys_set_system_names(KaplScanNameFn fn);   // nullptr: no system names

// Device directory.  kapl_device_add gives the device its id by the name-sum
// rule (bumped by 65536 while taken) and returns it; 0 when full.
int kapl_device_id_of_name(const char* name);          // the bare rule, no bumping
int kapl_device_add(const char* name, int axis_count, int button_count);
int kapl_device_find(const char* name);                // id, or 0 when unknown
const char* kapl_device_name(int id);                  // nullptr when unknown
void kapl_devices_clear();
