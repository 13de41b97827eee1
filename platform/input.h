#pragma once
// Named input devices and their axes.
//
// Devices: "Mouse" (2 relative axes, 3 buttons), joysticks (2 or more
// absolute axes, named by the system's device name without spaces and ".",
// "#2", "#3" ... for repeats), gamepads "XInputGamepad0".."3" (6 axes: two
// sticks and two triggers; 16 buttons) and "cursor" (the pointer's window
// x and y in pixels).  Axis values are ints in which 32768 stands for 1.0.
// Axis names: "Dev.axis[n]" or "Dev axis n", or an alias such as "mouse-x".
// Joysticks are named "Joystick1", "Joystick2" ... after their position (the
// product name is logged beside it), so the "joystick-a-" and "joystick-b-"
// aliases reach the first two.  The mouse axes count motion since the axis
// was opened, 64 per pixel.
union SDL_Event;
struct KaplEventQueue;

struct KaplAxis;

// Opens an axis by name; nullptr when no such axis.  The first open of a
// device starts it.
KaplAxis* kapl_open_axis(const char* name);
int kapl_read_axis(KaplAxis* axis);
// The last close of a device stops it.
void kapl_close_axis(KaplAxis* axis);

// Every axis name of every device ("Dev.axis[n]"), for binding capture.
int kapl_axis_name_count();
const char* kapl_axis_name(int index);

// Window side: the roll call at window creation, the teardown at destruction,
// feeding system events, and polling devices that need it (gamepad buttons).
void kapl_input_open(KaplEventQueue* queue);
void kapl_input_close();
// Returns true when the event was an input-device event it consumed.
bool kapl_input_handle(const SDL_Event* e);
void kapl_input_poll();
