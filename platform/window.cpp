/*
 * Opens the game's SDL window with a GL context and turns SDL events into control codes on the
 * window's event queue. Without the threaded option the window is made on the calling thread, and
 * the game's own event and wait calls pump SDL. With it, a message thread creates the window,
 * hands the context back and pumps every 5 ms until the close flag is set. kapl_set_mode only
 * posts a request that the pumping thread applies. The window lock, held by the game from
 * kapl_drawable_size to kapl_swap, keeps a threaded mode change out of a frame.
 */
#include "platform/window.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/options.h"

// Hybrid-graphics drivers look for these to pick the fast GPU.
extern "C" {
__attribute__((visibility("default"))) int NvOptimusEnablement = 1;
__attribute__((visibility("default"))) int AmdPowerXpressRequestHighPerformance = 1;
}

// One window: what was asked for, what the display gave, the event queue, and the locks shared by
// the game thread and the message thread.
struct KaplWindow {
    SDL_Window* sdl;
    SDL_GLContext gl;
    char title[256];
    int width, height;              // requested client size
    // As asked at creation; color_bits no longer carries the full-screen bit.
    int color_bits, alpha_bits, depth_bits, stencil_bits;
    bool fullscreen;
    // Fixed at creation from the "threaded" option; it decides whether a message thread exists and
    // whether storing the client size takes the lock.
    bool threaded;
    // Asked for at creation, then replaced by what the made context reports; dialect 0 is
    // compatibility, 1 core and 2 ES.
    int gl_major, gl_minor, gl_dialect;

    int client_width, client_height;   // under the window lock when threaded
    // Set and cleared by window events; while set, kapl_drawable_size gives no frame.
    bool minimized;
    bool dead;                         // can no longer be drawn

    KaplEventQueue queue;
    pthread_mutex_t window_lock;
    // Lets kapl_drawable_size take the lock once per frame, and lets kapl_swap and
    // kapl_destroy_window release only a lock that is held.
    bool lock_held;                    // by the game thread, drawable size .. swap

    // A set-mode request waiting for the window's thread.
    pthread_mutex_t mode_lock;
    // Only the latest request counts: a second kapl_set_mode before a pump applies the first
    // overwrites it.
    bool mode_pending;
    int mode_width, mode_height;
    bool mode_fullscreen;

    // The message thread.
    pthread_t thread;
    // Tells kapl_destroy_window whether there is a thread to join.
    bool thread_started;
    // Read by the message thread once per round, so it ends within about one 5 ms wait after this
    // is set.
    volatile bool close_flag;
    pthread_mutex_t start_lock;
    pthread_cond_t start_cond;
    int start_state;                   // 0 waiting, 1 ready, -1 failed
};

// Defaults for windows made later, GL 3.1 core; the glmajor, glminor, gles and glcore options
// override them for each window.
static int request_major = 3, request_minor = 1, request_dialect = 1;
// The fullscreen and threaded options are read once, on the first creation, and kept for later
// windows.
static bool first_creation_done;
static bool options_fullscreen, options_threaded;
static bool video_started;
static long long sdl_offset_ms;        // layer clock ms minus SDL ticks
// Set only by the signal handler; pump reads and clears it.
static volatile sig_atomic_t close_signal;
// The handlers in place before install_signals, put back by kapl_destroy_window.
static struct sigaction old_sigint, old_sigterm;

// Only windows created afterwards use the new request; an open window keeps its context.
void kapl_set_gl_request(int major, int minor, int dialect) {
    request_major = major;
    request_minor = minor;
    request_dialect = dialect;
}

// ---------------------------------------------------------------------------
// SDL scan codes to PC set-1 scan codes (extended keys + 256)

struct ScanPair {
    SDL_Scancode sdl;
    int pc;
};

// Values from 0x100 up are the extended keys. 0x2B appears twice, so backslash and the non-US hash
// key give one control code.
static const ScanPair scan_pairs[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C}, {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
    {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_LEFT, 0x14B}, {SDL_SCANCODE_RIGHT, 0x14D}, {SDL_SCANCODE_END, 0x14F},
    {SDL_SCANCODE_DOWN, 0x150}, {SDL_SCANCODE_PAGEDOWN, 0x151}, {SDL_SCANCODE_INSERT, 0x152},
    {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_LGUI, 0x15B}, {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_APPLICATION, 0x15D},
};

// A linear search over the pairs. -1 means the SDL code has no PC code, and a key event with it
// then pushes no key code.
int kapl_pc_scan_of_sdl(int sdl_scancode) {
    for (const ScanPair& p : scan_pairs)
        if (p.sdl == sdl_scancode) return p.pc;
    return -1;
}

// SDL's own key names by PC scan code (the first pair for a code names it),
// kept in a table because name lookups try every scan code.
static const char* scan_names[KAPL_KEY_COUNT];

// Called once video starts. A code that is already set is kept, so the first pair for a PC code
// gives its name: 0x2B is named after backslash.
static void build_scan_names() {
    for (const ScanPair& p : scan_pairs)
        if (!scan_names[p.pc]) scan_names[p.pc] = SDL_GetScancodeName(p.sdl);
}

// Codes out of range or with no pair give nullptr, which counts as no system name.
static const char* sdl_scan_name(int pc) { return pc >= 0 && pc < KAPL_KEY_COUNT ? scan_names[pc] : nullptr; }

// ---------------------------------------------------------------------------

long long kapl_sdl_stamp_ms(unsigned stamp) { return (long long)stamp + sdl_offset_ms; }

// A stamp from SDL as layer time, never later than now.
static KaplTime sdl_time(Uint32 stamp) {
    int adjust = 0;
    return kapl_adjust_stamp(&adjust, kapl_sdl_stamp_ms(stamp), kapl_now());
}

// Starts SDL video once; later calls return true at once until stop_video.
static bool start_video() {
    if (video_started) return true;
    // Our own SIGINT/SIGTERM handlers turn signals into the close request.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        kapl_log("Can't start SDL video: %s\n", SDL_GetError());
        kapl_error("no display could be opened");
        return false;
    }
    // Without a display SDL falls back to drawing off screen: a game nobody
    // sees, running flat out.  Only asked for by name is that a window.
    const char* driver = SDL_GetCurrentVideoDriver();
    // An offscreen or dummy driver is refused unless SDL_VIDEODRIVER names exactly that driver, so
    // a run without a display must ask for it.
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) &&
        !(asked && !strcmp(asked, driver))) {
        kapl_log("SDL video driver \"%s\": no display\n", driver);
        kapl_error("no display (DISPLAY and WAYLAND_DISPLAY name none)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    KaplTime now = kapl_now();
    // Offset from SDL ticks to the layer clock. With the clock at 100.250 s and SDL at 2000 ms the
    // offset is 98250, so a stamp of 2500 maps to 100750 ms.
    sdl_offset_ms = (long long)now.seconds * 1000 + now.microseconds / 1000 - (long long)SDL_GetTicks();
    build_scan_names();
    // From here on, key names can use SDL's names for the scan codes.
    kapl_keys_set_system_names(sdl_scan_name);
    video_started = true;
    return true;
}

static void stop_video() {
    if (!video_started) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
}

// The list is built once and cached until kapl_modes_clear. When video can't start, it holds only
// a 640x480x32 desktop entry.
const KaplDisplayMode* kapl_display_modes() {
    if (kapl_modes_list()) return kapl_modes_list();
    SDL_DisplayMode dm;
    if (start_video() && SDL_GetDesktopDisplayMode(0, &dm) == 0)
        kapl_modes_begin(dm.w, dm.h, SDL_BITSPERPIXEL(dm.format), dm.refresh_rate);
    else
        kapl_modes_begin(640, 480, 32, 60);
    // Without video no further modes are offered.
    int n = video_started ? SDL_GetNumDisplayModes(0) : 0;
    for (int i = 0; i < n; i++)
        if (SDL_GetDisplayMode(0, i, &dm) == 0)
            kapl_modes_offer(dm.w, dm.h, SDL_BITSPERPIXEL(dm.format), dm.refresh_rate);
    return kapl_modes_list();
}

// Only the size counts: a chosen mode the size of the desktop uses desktop full screen rather than
// a mode switch.
static bool is_desktop(KaplDisplayMode m) {
    const KaplDisplayMode* list = kapl_display_modes();
    return m.width == list[0].width && m.height == list[0].height;
}

// ---------------------------------------------------------------------------
// Signals

static void on_close_signal(int) { close_signal = 1; }

// SA_RESTART lets interrupted system calls go on, so SIGINT or SIGTERM only sets the flag that the
// next pump turns into a close press.
static void install_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_close_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_sigint);
    sigaction(SIGTERM, &sa, &old_sigterm);
}

static void restore_signals() {
    sigaction(SIGINT, &old_sigint, nullptr);
    sigaction(SIGTERM, &old_sigterm, nullptr);
}

// ---------------------------------------------------------------------------
// Window-thread work: events, sizes and mode changes

static void store_client_size(KaplWindow* w, int width, int height) {
    // Without the thread only the game thread stores and reads the size, so the lock is skipped.
    if (w->threaded) pthread_mutex_lock(&w->window_lock);
    w->client_width = width;
    w->client_height = height;
    if (w->threaded) pthread_mutex_unlock(&w->window_lock);
    kapl_log("WM_SIZE message %dx%d\n", width, height);
}

static void push(KaplWindow* w, int code, bool pressed, KaplTime t) { kapl_queue_push(&w->queue, code, pressed, t); }

// The Alt keys and F10 never reach the game, and no key pressed while Alt is down does. Releases
// pass even with Alt down, so a key pressed earlier is not left down.
bool kapl_key_reaches_game(int sdl_scancode, int sdl_mod, bool pressed) {
    if (sdl_scancode == SDL_SCANCODE_LALT || sdl_scancode == SDL_SCANCODE_RALT || sdl_scancode == SDL_SCANCODE_F10)
        return false;
    return !pressed || !(sdl_mod & KMOD_ALT);
}

// Keys that type a control character besides their key code.
static int control_char_of(SDL_Scancode sc) {
    // Backspace gives 8, Tab 9, both Enter keys 13 and Escape 27; they are pushed after the key
    // code, on a press only.
    switch (sc) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    default: return -1;
    }
}

// Queues typed text: code points 1..255 only.
static void push_text(KaplWindow* w, const char* utf8, KaplTime t) {
    const unsigned char* s = (const unsigned char*)utf8;
    while (*s) {
        unsigned cp;
        int len;
        // A two-byte sequence gives code points up to 0x7FF, of which only 0x80..0xFF are pushed:
        // C3 A9 gives (3 << 6) | 41 = 233.
        if (s[0] < 0x80) {
            cp = s[0];
            len = 1;
        } else if ((s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
            cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
            len = 2;
        } else {
            // Longer sequences are beyond 255; skip the lead and its continuations.
            len = 1;
            while ((s[len] & 0xC0) == 0x80) len++;
            // Any value of 256 or more marks the character as dropped.
            cp = 0x10000;
        }
        // Text characters are queued as presses only, with no release.
        if (cp < 256) push(w, (int)cp, true, t);
        s += len;
    }
}

static void handle_event(KaplWindow* w, const SDL_Event* e) {
    // Every event also goes to kapl_input_handle, whatever the switch below does with it.
    kapl_input_handle(e);
    switch (e->type) {
    case SDL_QUIT:
        // Both SDL's quit event and the window's close request become a press of KAPL_CLOSE.
        push(w, KAPL_CLOSE, true, sdl_time(e->quit.timestamp));
        break;
    case SDL_WINDOWEVENT:
        switch (e->window.event) {
        case SDL_WINDOWEVENT_CLOSE: push(w, KAPL_CLOSE, true, sdl_time(e->window.timestamp)); break;
        // The new size in data1 and data2 becomes the client size the game draws at.
        case SDL_WINDOWEVENT_SIZE_CHANGED: store_client_size(w, e->window.data1, e->window.data2); break;
        case SDL_WINDOWEVENT_MINIMIZED: w->minimized = true; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN: w->minimized = false; break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!kapl_key_reaches_game(e->key.keysym.scancode, e->key.keysym.mod, e->type == SDL_KEYDOWN)) break;
        KaplTime t = sdl_time(e->key.timestamp);
        // A key gives its key code on press and release, plus its control character on press; a
        // key with no PC code can still give the character.
        int pc = kapl_pc_scan_of_sdl(e->key.keysym.scancode);
        bool down = e->type == SDL_KEYDOWN;
        if (pc >= 0) push(w, KAPL_KEY_BASE + pc, down, t);
        int ch = control_char_of(e->key.keysym.scancode);
        if (down && ch >= 0) push(w, ch, true, t);
        break;
    }
    case SDL_TEXTINPUT:
        push_text(w, e->text.text, sdl_time(e->text.timestamp));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Buttons other than left, middle and right give no code.
        int code = e->button.button == SDL_BUTTON_LEFT     ? KAPL_MOUSE_LEFT
                   : e->button.button == SDL_BUTTON_MIDDLE ? KAPL_MOUSE_MIDDLE
                   : e->button.button == SDL_BUTTON_RIGHT  ? KAPL_MOUSE_RIGHT
                                                           : -1;
        if (code >= 0) push(w, code, e->type == SDL_MOUSEBUTTONDOWN, sdl_time(e->button.timestamp));
        break;
    }
    }
}

// Full screen takes the smallest listed mode at least as large as asked. A desktop-sized choice
// uses desktop full screen. Any other size first leaves full screen, then sets the display mode,
// then enters exclusive full screen with it.
static void apply_mode(KaplWindow* w, int width, int height, bool fullscreen) {
    if (fullscreen) {
        KaplDisplayMode m = kapl_choose_mode(kapl_display_modes(), width, height);
        if (is_desktop(m)) {
            SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_DisplayMode dm;
            memset(&dm, 0, sizeof dm);
            dm.w = m.width;
            dm.h = m.height;
            SDL_SetWindowFullscreen(w->sdl, 0);
            SDL_SetWindowDisplayMode(w->sdl, &dm);
            SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN);
        }
    } else {
        SDL_SetWindowFullscreen(w->sdl, 0);
        // A size of 0 or less in either direction means the desktop size.
        if (width <= 0 || height <= 0) {
            const KaplDisplayMode* list = kapl_display_modes();
            width = list[0].width;
            height = list[0].height;
        }
        SDL_SetWindowSize(w->sdl, width, height);
    }
    w->fullscreen = fullscreen;
}

// Applies a waiting set-mode request; the caller may change the window.
static void apply_pending_mode(KaplWindow* w) {
    // The request is copied and cleared under mode_lock and applied outside it, so kapl_set_mode
    // never waits on SDL's mode change.
    pthread_mutex_lock(&w->mode_lock);
    bool pending = w->mode_pending;
    int width = w->mode_width, height = w->mode_height;
    bool fullscreen = w->mode_fullscreen;
    w->mode_pending = false;
    pthread_mutex_unlock(&w->mode_lock);
    if (pending) apply_mode(w, width, height, fullscreen);
}

// One round of system messages on the window's thread.
static void pump(KaplWindow* w, int wait_ms) {
    SDL_Event e;
    // Waits up to wait_ms for the first event only, then drains what is queued without waiting.
    if (wait_ms > 0 && SDL_WaitEventTimeout(&e, wait_ms)) handle_event(w, &e);
    while (SDL_PollEvent(&e)) handle_event(w, &e);
    // Checked every round, so a signal becomes one close press stamped with the current time.
    if (close_signal) {
        close_signal = 0;
        push(w, KAPL_CLOSE, true, kapl_now());
    }
    pthread_mutex_lock(&w->mode_lock);
    bool pending = w->mode_pending;
    pthread_mutex_unlock(&w->mode_lock);
    if (!pending) return;
    // The window lock is taken only for a change, so a frame in progress
    // does not hold up the event stamps.
    if (w->threaded) {
        // The message thread waits here until the game releases the window lock at kapl_swap, so a
        // mode change never lands inside a frame.
        pthread_mutex_lock(&w->window_lock);
        apply_pending_mode(w);
        pthread_mutex_unlock(&w->window_lock);
    } else if (!w->lock_held) {
        // Without the thread, a pump that runs while the game holds the lock leaves the request to
        // a later pump.
        apply_pending_mode(w);
    }
}

// ---------------------------------------------------------------------------
// Creation

static const char* profile_name(int dialect) {
    return dialect == 2 ? "ES" : dialect == 1 ? "core" : "compatibility";
}

static void set_context_attributes(int major, int minor, int dialect) {
    int mask = dialect == 2   ? SDL_GL_CONTEXT_PROFILE_ES
               : dialect == 1 ? SDL_GL_CONTEXT_PROFILE_CORE
                              : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, mask);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
}

static void set_pixel_attributes(KaplWindow* w) {
    // 32 colour bits mean 24 for colour, 8 per channel. 16 gives 5, 6 and 5. Other values split
    // evenly, so 15 gives 5 each.
    int bits = w->color_bits == 32 ? 24 : w->color_bits;
    int red = bits >= 24 ? 8 : bits == 16 ? 5 : bits / 3;
    int green = bits >= 24 ? 8 : bits == 16 ? 6 : bits / 3;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, w->alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, w->depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, w->stencil_bits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Creates the SDL window and the GL context on the calling thread; the
// context is left current there.
static bool create_on_this_thread(KaplWindow* w) {
    if (!start_video()) {
        kapl_log("Can't create window!\n");
        return false;
    }
    kapl_log("Display scaling disabled with SDL_WINDOW_ALLOW_HIGHDPI\n");
    set_pixel_attributes(w);
    set_context_attributes(w->gl_major, w->gl_minor, w->gl_dialect);

    // High DPI is allowed, so the drawable may hold more pixels than the window size in points.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    int width = w->width, height = w->height;
    const KaplDisplayMode* list = kapl_display_modes();
    // In full screen the window takes the chosen mode's size; w->width and w->height keep the
    // request.
    if (w->fullscreen) {
        KaplDisplayMode m = kapl_choose_mode(list, width, height);
        width = m.width;
        height = m.height;
        flags |= is_desktop(m) ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN;
    } else {
        if (width <= 0 || height <= 0) {
            width = list[0].width;
            height = list[0].height;
        }
        // Only a window may be resized by the user; the new size comes back as a size-change
        // event.
        flags |= SDL_WINDOW_RESIZABLE;
    }
    w->sdl = SDL_CreateWindow(w->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    // A failed ES request falls back to core or compatibility, chosen by the glcore option whose
    // default follows the global request, and tries once more.
    if (!w->sdl && w->gl_dialect == 2) {
        kapl_log("Can't create OpenGL ES context: %s\n", SDL_GetError());
        w->gl_dialect = kapl_option_flag("glcore", request_dialect == 1) ? 1 : 0;
        set_context_attributes(w->gl_major, w->gl_minor, w->gl_dialect);
        w->sdl = SDL_CreateWindow(w->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    }
    if (!w->sdl) {
        kapl_log("Can't create window!\n");
        kapl_log("SDL: %s\n", SDL_GetError());
        return false;
    }

    kapl_log("Choosing pixel format\n");
    kapl_log("Setting pixel format %d\n", (int)SDL_GetWindowPixelFormat(w->sdl));
    kapl_log("Creating OpenGL context\n");
    kapl_log("Requesting OpenGL %d.%d %s profile context\n", w->gl_major, w->gl_minor, profile_name(w->gl_dialect));
    w->gl = SDL_GL_CreateContext(w->sdl);
    // The same fallback for the context, for when the window was made but the ES context was
    // refused.
    if (!w->gl && w->gl_dialect == 2) {
        kapl_log("Can't create OpenGL ES context: %s\n", SDL_GetError());
        w->gl_dialect = kapl_option_flag("glcore", request_dialect == 1) ? 1 : 0;
        set_context_attributes(w->gl_major, w->gl_minor, w->gl_dialect);
        kapl_log("Requesting OpenGL %d.%d %s profile context\n", w->gl_major, w->gl_minor,
                 profile_name(w->gl_dialect));
        w->gl = SDL_GL_CreateContext(w->sdl);
    }
    // The window goes too, so a failure leaves nothing half made.
    if (!w->gl) {
        kapl_log("Couldn't create OpenGL context with attributes\n");
        kapl_log("SDL: %s\n", SDL_GetError());
        SDL_DestroyWindow(w->sdl);
        w->sdl = nullptr;
        return false;
    }
    // The drawable size, not the window size, becomes the client size; with high DPI it can exceed
    // the requested width and height.
    int drawable_w = width, drawable_h = height;
    SDL_GL_GetDrawableSize(w->sdl, &drawable_w, &drawable_h);
    store_client_size(w, drawable_w, drawable_h);
    SDL_DisableScreenSaver();
    // Text input stays on for the life of the window, so typed characters arrive as text events.
    SDL_StartTextInput();
    SDL_RaiseWindow(w->sdl);
    return true;
}

// Creates the window on this thread and reports the result through start_state to the creator
// waiting on start_cond. After success it pumps with 5 ms waits until close_flag is set.
static void* message_thread(void* arg) {
    KaplWindow* w = (KaplWindow*)arg;
    bool ok = create_on_this_thread(w);
    if (ok) {
        kapl_input_open(&w->queue);
        // The game thread draws; it makes the context current there.
        SDL_GL_MakeCurrent(w->sdl, nullptr);
    }
    pthread_mutex_lock(&w->start_lock);
    w->start_state = ok ? 1 : -1;
    pthread_cond_signal(&w->start_cond);
    pthread_mutex_unlock(&w->start_lock);
    // On failure the thread ends at once; the creator sees -1 and cleans up.
    if (!ok) return nullptr;
    while (!w->close_flag) pump(w, 5);
    return nullptr;
}

// Frees the queue, the locks and the block only; the SDL window and context must already be gone.
static void free_window(KaplWindow* w) {
    kapl_queue_destroy(&w->queue);
    pthread_mutex_destroy(&w->window_lock);
    pthread_mutex_destroy(&w->mode_lock);
    pthread_mutex_destroy(&w->start_lock);
    pthread_cond_destroy(&w->start_cond);
    qz_free(w);
}

// The version of the context actually made, from its version string
// ("4.5 (Core Profile) Mesa ..." or "OpenGL ES 3.2 ...").
static void read_context_version(KaplWindow* w) {
    typedef const unsigned char* (*GetStringFn)(unsigned);
    GetStringFn get_string = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
    const char* version = get_string ? (const char*)get_string(0x1F02 /* GL_VERSION */) : nullptr;
    if (!version) return;
    const char* es = strstr(version, "OpenGL ES");
    if (es) {
        // After "OpenGL ES" any non-digits are skipped, so "OpenGL ES 3.2 Mesa" reads 3.2 and the
        // dialect becomes ES, whatever was asked.
        version = es + 9;
        while (*version && (*version < '0' || *version > '9')) version++;
        w->gl_dialect = 2;
    }
    int major, minor;
    // A version that does not parse keeps the requested numbers.
    if (sscanf(version, "%d.%d", &major, &minor) == 2) {
        w->gl_major = major;
        w->gl_minor = minor;
    }
}

KaplWindow* kapl_create_window(const char* title, int width, int height, int color_bits, int alpha_bits,
                               int depth_bits, int stencil_bits, int accum_bits) {
    KaplWindow* w = (KaplWindow*)qz_calloc(1, sizeof(KaplWindow));
    snprintf(w->title, sizeof w->title, "%s", title ? title : "");
    w->width = width;
    w->height = height;
    // The full-screen request travels in the colour bits and is split off before the pixel
    // attributes use them.
    w->fullscreen = (color_bits & KAPL_FULLSCREEN_BIT) != 0;
    w->color_bits = color_bits & ~KAPL_FULLSCREEN_BIT;
    w->alpha_bits = alpha_bits;
    w->depth_bits = depth_bits;
    w->stencil_bits = stencil_bits;
    (void)accum_bits;   // no accumulation buffer is used
    kapl_queue_init(&w->queue);
    pthread_mutex_init(&w->window_lock, nullptr);
    pthread_mutex_init(&w->mode_lock, nullptr);
    pthread_mutex_init(&w->start_lock, nullptr);
    pthread_cond_init(&w->start_cond, nullptr);

    // Builds the mode list, starting video if needed, before the window is made.
    kapl_display_modes();
    if (!first_creation_done) {
        first_creation_done = true;
        options_fullscreen = kapl_option_flag("fullscreen", false);
        options_threaded = kapl_option_flag("threaded", false);
        kapl_log("Options:\n");
        kapl_log("%10s [%s]\n", "threaded:", options_threaded ? "on" : "off");
    }
    // The fullscreen option can only turn full screen on; it never forces a window.
    if (options_fullscreen) w->fullscreen = true;
    w->threaded = options_threaded;
    bool gles = kapl_option_flag("gles", request_dialect == 2);
    bool glcore = kapl_option_flag("glcore", request_dialect == 1);
    w->gl_major = kapl_option_int("glmajor", request_major);
    w->gl_minor = kapl_option_int("glminor", request_minor);
    // gles wins when both gles and glcore are on.
    w->gl_dialect = gles ? 2 : glcore ? 1 : 0;

    kapl_log("Creating window\n");
    bool ok;
    if (w->threaded) {
        kapl_log("Starting message processing thread\n");
        if (pthread_create(&w->thread, nullptr, message_thread, w) != 0) {
            kapl_log("Can't create thread!\n");
            free_window(w);
            return nullptr;
        }
        w->thread_started = true;
        // The loop waits until the thread reports 1 or -1 and rechecks after every wakeup.
        pthread_mutex_lock(&w->start_lock);
        while (w->start_state == 0) pthread_cond_wait(&w->start_cond, &w->start_lock);
        ok = w->start_state > 0;
        pthread_mutex_unlock(&w->start_lock);
        // The thread released the context, so it is made current here, on the thread that draws.
        if (ok && SDL_GL_MakeCurrent(w->sdl, w->gl) != 0) {
            kapl_log("Couldn't create OpenGL context\n");
            kapl_log("SDL: %s\n", SDL_GetError());
            ok = false;
        }
        // The thread is stopped and joined before the window and context it made are destroyed.
        // Input, aliases and devices that it may have set up are cleared as well.
        if (!ok) {
            w->close_flag = true;
            pthread_join(w->thread, nullptr);
            if (w->gl) SDL_GL_DeleteContext(w->gl);
            if (w->sdl) SDL_DestroyWindow(w->sdl);
            kapl_input_close();
            kapl_clear_aliases();
            kapl_devices_clear();
        }
    } else {
        ok = create_on_this_thread(w);
        if (ok) kapl_input_open(&w->queue);
    }
    if (!ok) {
        free_window(w);
        return nullptr;
    }
    // In both paths the context is current on this thread here, so glGetString can answer.
    read_context_version(w);
    // The cursor aliases let "cursor-left" and its kin resolve to the mouse buttons.
    kapl_alias("cursor-left", "Mouse Left");
    kapl_alias("cursor-middle", "Mouse Middle");
    kapl_alias("cursor-right", "Mouse Right");
    // A signal caught before this window existed is dropped.
    close_signal = 0;
    install_signals();
    return w;
}

void kapl_destroy_window(KaplWindow* w) {
    if (!w) return;
    // A frame left open gives up the window lock first, or the message thread could block on it in
    // a mode change and never see the close flag.
    if (w->lock_held) {
        w->lock_held = false;
        pthread_mutex_unlock(&w->window_lock);
    }
    // The context is released from this thread before the thread join and before the window and
    // context are destroyed.
    if (w->gl) SDL_GL_MakeCurrent(w->sdl, nullptr);
    if (w->thread_started) {
        kapl_log("Setting close flag\n");
        w->close_flag = true;
        pthread_join(w->thread, nullptr);
        kapl_log("Message processing thread done\n");
    }
    kapl_log("Closing input devices\n");
    kapl_input_close();
    kapl_log("Destroying window\n");
    SDL_DestroyWindow(w->sdl);
    kapl_log("Window shutdown complete\n");
    kapl_log("Deleting OpenGL context\n");
    SDL_GL_DeleteContext(w->gl);
    // Global state from creation is undone here: signals, aliases, devices, screen saver, SDL
    // video and the cached mode list. A later window therefore reads the modes afresh; the options
    // read on first creation stay.
    restore_signals();
    kapl_clear_aliases();
    kapl_devices_clear();
    SDL_EnableScreenSaver();
    stop_video();
    kapl_modes_clear();
    free_window(w);
}

// ---------------------------------------------------------------------------

bool kapl_drawable_size(KaplWindow* w, int* width, int* height) {
    // No frame while minimized or unusable. Otherwise the lock is taken once and kept until
    // kapl_swap, which keeps the message thread's mode changes out of the frame.
    if (!w || w->dead || w->minimized) return false;
    if (!w->lock_held) {
        pthread_mutex_lock(&w->window_lock);
        w->lock_held = true;
    }
    // An empty client size gives no frame, so the lock is given back here at once.
    if (w->client_width <= 0 || w->client_height <= 0) {
        w->lock_held = false;
        pthread_mutex_unlock(&w->window_lock);
        return false;
    }
    *width = w->client_width;
    *height = w->client_height;
    return true;
}

// Swaps, then ends the frame by releasing the lock taken in kapl_drawable_size.
bool kapl_swap(KaplWindow* w) {
    if (!w || w->dead) return false;
    SDL_GL_SwapWindow(w->sdl);
    if (w->lock_held) {
        w->lock_held = false;
        pthread_mutex_unlock(&w->window_lock);
    }
    return !w->dead;
}

// Only records the request; whichever thread pumps applies it on its next round.
void kapl_set_mode(KaplWindow* w, int width, int height, bool fullscreen) {
    if (!w) return;
    pthread_mutex_lock(&w->mode_lock);
    w->mode_pending = true;
    w->mode_width = width;
    w->mode_height = height;
    w->mode_fullscreen = fullscreen;
    pthread_mutex_unlock(&w->mode_lock);
}

bool kapl_window_open(KaplWindow* w) { return w && w->sdl && !w->dead; }

void kapl_gl_version(KaplWindow* w, int* major, int* minor, int* dialect) {
    *major = w ? w->gl_major : 0;
    *minor = w ? w->gl_minor : 0;
    *dialect = w ? w->gl_dialect : 0;
}

void* kapl_gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

// With the thread, the message thread pumps by itself, so the game only yields; otherwise it runs
// one pump without waiting.
static void let_window_work(KaplWindow* w) {
    if (w->threaded)
        sched_yield();
    else
        pump(w, 0);
}

void kapl_wait_input(KaplWindow* w, int ms) {
    // A negative wait does nothing. With the thread or no window it is a plain sleep: 1500 ms
    // becomes 1 s and 500000 µs.
    if (ms < 0) return;
    if (!w || w->threaded)
        kapl_sleep(ms / 1000, ms % 1000 * 1000);
    else
        pump(w, ms);
}

// The queue is tried first; only when it is empty are the input devices polled and the queue tried
// again.
bool kapl_next_event(KaplWindow* w, KaplEvent* out) {
    if (!w) return false;
    let_window_work(w);
    if (kapl_queue_pop(&w->queue, out)) return true;
    kapl_input_poll();
    return kapl_queue_pop(&w->queue, out);
}

// The same, but events later than the limit stay queued for a later call.
bool kapl_next_event_before(KaplWindow* w, int seconds, int microseconds, KaplEvent* out) {
    if (!w) return false;
    KaplTime limit = {seconds, microseconds};
    let_window_work(w);
    if (kapl_queue_pop_before(&w->queue, limit, out)) return true;
    kapl_input_poll();
    return kapl_queue_pop_before(&w->queue, limit, out);
}
