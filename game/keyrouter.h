#pragma once
// Where a key goes.  Every key event is offered to the catchers in a fixed
// order (binding capture, the console, the menus, the editor, the game) and
// goes to the first one that wants it; the others never see it.
//
//   capture  while a binding is being captured: every event (Esc cancels);
//            typed characters are dropped (their key came first).
//   console  while the chat line is open: every event; Esc closes it, other
//            pressed keys edit the line, released keys are dropped, and so
//            are the characters typed before the key that opened it is
//            released (that key's own letter).
//   menus    Esc pressed opens the main menu and closes any menu; while
//            one is open every other event is swallowed and pressed keys
//            go to it (game/menus.h).
//   editor   in the editor view, every event but Tab: the editor's keys
//            (editor/editor.h); what it leaves goes on to the game.
//   game     everything left: the console binding opens the chat line; with
//            a track view, the pause (offline), step, Tab, rewind and skip,
//            previous and next rider (in the running order), screenshot and
//            camera digit keys.
//
// Window events that are not keys (closing the window) and the held values
// of the control bindings are the main loop's, before routing.
#include "platform/events.h"

enum KeyCatcherId { CATCH_CAPTURE, CATCH_CONSOLE, CATCH_MENUS, CATCH_EDITOR, CATCH_GAME, KEY_CATCHERS };

struct KeyCatcher {
    const char* name;
    bool (*wants)(const KaplEvent& e);   // reads the state it depends on
    void (*key)(const KaplEvent& e);     // acts on a key it wanted
};
// The catchers in routing order, indexed by KeyCatcherId.
extern const KeyCatcher key_catchers[KEY_CATCHERS];

// What the game's keys ask of the main loop beyond the view state; the main
// loop takes the requests and clears them.
struct KeyRequests {
    bool step;         // run one tic now (the step key while paused with a track)
    bool screenshot;   // save the next frame once it is drawn
    int seek;          // seconds to seek the demo by (rewind -1, skip +1), 0 = none
};
extern KeyRequests key_requests;

// The catcher the event goes to (KEY_CATCHERS never happens: the game
// wants everything).
int key_catcher_for(const KaplEvent& e);
// Hands the event to that catcher; returns its id.
int route_key(const KaplEvent& e);

// The rider `direction` (-1 previous, +1 next) places from `slot` in the
// running order, clamped at its ends; slot order while there is no running
// order yet.  A slot that is not in the order moves to its first (next) or
// last (previous) rider.  Only slots with a bike count.
int other_rider(int slot, int direction);
