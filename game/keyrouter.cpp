#include "game/keyrouter.h"

#include "app/console.h"
#include "app/controls.h"
#include "app/launch.h"
#include "app/settings.h"
#include "core/tics.h"
#include "editor/editor.h"
#include "game/mainloop.h"
#include "game/menus.h"
#include "game/views.h"
#include "net/client.h"
#include "race/race.h"
#include "race/standings.h"
#include "track/gates.h"
#include "track/session.h"

KeyRequests key_requests;

static bool pressed_esc(const KaplEvent& e) { return e.pressed && e.code == loop_keys.esc; }

static bool binding_pressed(int id, const KaplEvent& e) {
    const Binding& b = settings.bindings[id];
    return e.pressed && b.key_name && b.key_code >= 0 && b.key_code == e.code;
}

// --- binding capture ------------------------------------------------------------------

static bool capture_wants(const KaplEvent&) { return binding_capture_active(); }

// A typed character follows the press of its key, which capture already
// took; the character of the key that started capture (the Enter that
// activated the binding) must not end it.
static void capture_key(const KaplEvent& e) {
    if (e.code >= 0 && e.code < 256) return;
    capture_event(e.code, e.pressed, loop_keys.esc, game_clock);
}

// --- the console --------------------------------------------------------------------

static bool console_wants(const KaplEvent&) { return console.open; }

// The key that opened the console while it is still held, else -1.  The
// press of a letter key also types its letter (and repeats it while held):
// those characters are the key's own, not the start of the line.
static int console_opener = -1;

static void console_typed(const KaplEvent& e) {
    const ConsoleKeys keys = {loop_keys.enter, loop_keys.keypad_enter, loop_keys.up, loop_keys.down,
                              loop_keys.page_up, loop_keys.page_down, loop_keys.left, loop_keys.right};
    if (console_opener >= 0 && !e.pressed && e.code == console_opener) console_opener = -1;
    if (pressed_esc(e)) console.open = false;
    else if (console_opener >= 0 && e.pressed && e.code >= 32 && e.code < 256) return;
    else if (e.pressed) console_key(e.code, &keys);
}

// --- the menus --------------------------------------------------------------------------

static bool menus_want(const KaplEvent& e) { return menu_open || pressed_esc(e); }

// Esc opens the main menu and closes any menu; other pressed keys go to the
// open menu (which drops them after the open menu changed in this frame:
// one press never acts on two menus).
static void menus_key(const KaplEvent& e) {
    if (pressed_esc(e)) open_menu(menu_open ? MENU_NONE : MENU_MAIN);
    else if (e.pressed) menu_press(e.code);
}

// --- the editor -------------------------------------------------------------------------

// While the editor view is shown the editor sees every key but Tab first;
// what it leaves goes on to the game.
static bool editor_wants(const KaplEvent& e) {
    return view_state.view == VIEW_EDITOR && editor.ready && e.code != '\t';
}

static void game_key(const KaplEvent& e);

static void editor_takes_key(const KaplEvent& e) {
    if (!editor_key(e.code, e.pressed)) game_key(e);
}

// --- the game ---------------------------------------------------------------------------

static bool game_wants(const KaplEvent&) { return true; }

int other_rider(int slot, int direction) {
    const Standings* st = standings_view();
    int order[RIDER_SLOTS], n = 0;
    for (int i = 0; i < st->running_count; i++)
        if (race.slots[st->running[i].slot].bike) order[n++] = st->running[i].slot;
    if (n == 0)
        for (int k = 0; k < RIDER_SLOTS; k++)
            if (race.slots[k].bike) order[n++] = k;
    if (n == 0) return slot;
    int at = -1;
    for (int i = 0; i < n; i++)
        if (order[i] == slot) at = i;
    if (at < 0) return order[direction > 0 ? 0 : n - 1];
    at += direction;
    return order[at < 0 ? 0 : at >= n ? n - 1 : at];
}

// Looking at other riders is for spectators: while riding, only in spy mode
// or while warming up online (no place in the race yet).
static bool may_look_around() {
    return !view_state.riding || settings.spy || (net_connected() && local_in_warmup());
}

static void game_key(const KaplEvent& e) {
    if (binding_pressed(BIND_CONSOLE, e)) {
        console.open = true;
        console_opener = e.code;
        return;
    }
    if (view_state.view == VIEW_NO_TRACK) return;
    if (binding_pressed(BIND_PAUSE, e) && !net_connected()) view_state.paused = !view_state.paused;
    if (binding_pressed(BIND_STEP, e) && view_state.paused && loaded_track.loaded) key_requests.step = true;
    if (e.pressed && e.code == '\t') view_state.view = next_view(view_state.view, launch_options.editor);
    if (binding_pressed(BIND_REWIND, e)) key_requests.seek = -1;
    if (binding_pressed(BIND_SKIP, e)) key_requests.seek = 1;
    if (binding_pressed(BIND_PREV, e) && may_look_around())
        view_state.viewed_slot = other_rider(view_state.viewed_slot, -1);
    if (binding_pressed(BIND_NEXT, e) && may_look_around())
        view_state.viewed_slot = other_rider(view_state.viewed_slot, 1);
    // Taken from the next frame, after it is drawn and before it is shown.
    if (binding_pressed(BIND_SCREENSHOT, e) && view_state.view != VIEW_EDITOR) key_requests.screenshot = true;
    if (e.pressed && e.code >= '0' && e.code <= '9')
        view_state.camera = camera_for_digit(e.code - '0', track_gates.cameras.count);
}

// --- routing ------------------------------------------------------------------------------

const KeyCatcher key_catchers[KEY_CATCHERS] = {
    {"capture", capture_wants, capture_key},
    {"console", console_wants, console_typed},
    {"menus", menus_want, menus_key},
    {"editor", editor_wants, editor_takes_key},
    {"game", game_wants, game_key},
};

int key_catcher_for(const KaplEvent& e) {
    int c = 0;
    while (c < KEY_CATCHERS && !key_catchers[c].wants(e)) c++;
    return c;
}

int route_key(const KaplEvent& e) {
    int c = key_catcher_for(e);
    if (c < KEY_CATCHERS) key_catchers[c].key(e);
    return c;
}
