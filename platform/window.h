#pragma once
// The one window with its OpenGL context, and the input event pump.
//
// The game asks for a GL context with kapl_set_gl_request before creating the
// window; the options glmajor, glminor, gles and glcore override the request.
// With the option threaded, a message thread creates and owns the window; the
// window lock is taken by kapl_drawable_size and released by kapl_swap, so
// the window is not resized or switched during a frame.
//
// SIGINT and SIGTERM arrive as the close request (code 57005) once a window
// exists, so the game shuts down in order.
#include "platform/events.h"
#include "platform/modes.h"

struct KaplWindow;

enum { KAPL_FULLSCREEN_BIT = 512 };   // added to colour bits for full screen

// dialect: 0 compatibility profile, 1 core profile, 2 OpenGL ES.
void kapl_set_gl_request(int major, int minor, int dialect);

// Colour bits 32 mean 24 colour bits; add KAPL_FULLSCREEN_BIT for full screen
// (width or height 0: the desktop size).  Returns nullptr on failure (logged).
KaplWindow* kapl_create_window(const char* title, int width, int height, int color_bits, int alpha_bits,
                               int depth_bits, int stencil_bits, int accum_bits);
void kapl_destroy_window(KaplWindow* w);

// The drawable size, or false while the window is minimised or being changed.
// On success the window lock is held until kapl_swap.
bool kapl_drawable_size(KaplWindow* w, int* width, int* height);
// Presents the frame and releases the window lock; false when the window can
// no longer be drawn.
bool kapl_swap(KaplWindow* w);
// Full screen (a display mode chosen by kapl_choose_mode) or windowed with the
// given client size (0 x 0: the desktop size); applied on the window's thread.
void kapl_set_mode(KaplWindow* w, int width, int height, bool fullscreen);
// Whether the window still exists and can be drawn.
bool kapl_window_open(KaplWindow* w);
// The context version actually created, read from the context itself, and its
// dialect (0 compatibility, 1 core, 2 ES).
void kapl_gl_version(KaplWindow* w, int* major, int* minor, int* dialect);

void* kapl_gl_proc(const char* name);

// The display modes, desktop first, ending with (0, 0, 0).  Built on first use
// (it works before a window exists).
const KaplDisplayMode* kapl_display_modes();

// The oldest queued event; pumps system messages first.  False when none.
bool kapl_next_event(KaplWindow* w, KaplEvent* out);
// The same, taking the oldest event only when its time stamp is not later
// than (seconds, microseconds).
bool kapl_next_event_before(KaplWindow* w, int seconds, int microseconds, KaplEvent* out);

// Waits up to ms milliseconds for system input and takes what arrives, so it
// is stamped when it arrives; returns early once some came (ms 0: takes what
// is pending and returns).  With a message thread the input is taken there
// and this only sleeps.
void kapl_wait_input(KaplWindow* w, int ms);

// An SDL event time stamp as milliseconds of the layer clock.
long long kapl_sdl_stamp_ms(unsigned stamp);

// Converts an SDL scan code to a PC set-1 scan code (extended keys + 256);
// -1 for keys without one.
int kapl_pc_scan_of_sdl(int sdl_scancode);

// Whether a key notification becomes a key event.  The Alt keys, F10 and keys
// pressed while Alt is held belong to the desktop's window menu and give no
// event, so a binding to them never fires.  A release of any other key always
// passes, so a key held down while Alt is pressed is never left stuck.
bool kapl_key_reaches_game(int sdl_scancode, int sdl_mod, bool pressed);
