// Key routing without a window: which catcher takes which key in which
// state, and what the key did there; and the view taking a reset's choices.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "shipped_game.h"

#include "app/console.h"
#include "app/controls.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "game/keyrouter.h"
#include "game/mainloop.h"
#include "game/views.h"
#include "net/client.h"
#include "platform/keys.h"
#include "race/standings.h"
#include "session/reset.h"
#include "track/session.h"

namespace {

// The bindings at their defaults with their key codes, and the loop's keys.
void default_keys() {
    // Every setting goes back to its default first, so each test starts from the same bindings
    // whatever an earlier test changed.
    settings_defaults();
    for (int i = 0; i < BINDING_COUNT; i++) {
        Binding& b = settings.bindings[i];
        // A binding without a key name gets -1, which bound() returns and code_of() passes on, so
        // a case that relies on an unbound key fails at its ASSERT_GE instead of routing a
        // meaningless code.
        b.key_code = b.key_name ? kapl_key_code(b.key_name) : -1;
    }
    // Every byte of loop_keys is set to 0xff first, so only esc and enter, set just below, carry
    // real key codes in these tests.
    memset(&loop_keys, 0xff, sizeof loop_keys);
    loop_keys.esc = kapl_key_code("esc");
    loop_keys.enter = kapl_key_code("enter");
}

// Key code that default_keys() resolved for binding id; -1 when the binding has no key name.
int bound(int id) { return settings.bindings[id].key_code; }

// A starting situation for enter(), in table order: binding capture running, console open, menus
// open, the view, paused, and whether a track is loaded.
struct State {
    bool capture, console, menu;
    int view;
    bool paused, track;
};

// Expected state after route_key(): camera is 7 (set by enter) unless the key changed it, step and
// screenshot are the loop requests, and field is the console's typed text.
struct After {
    bool capture, console, menu, paused;
    int view;
    int camera;
    bool step, screenshot;
    const char* field;
};

// Keys the tables name without caring which physical key is bound; code_of() maps each to its code
// under the default bindings or the loop keys.
enum Key { ESC, CONSOLE_KEY, PAUSE, STEP, SCREENSHOT, TAB, DIGIT_0, LETTER_A };

// Falls back to -1 only for a value outside the enum; the bound keys also give -1 when unbound.
int code_of(Key k) {
    switch (k) {
    case ESC: return loop_keys.esc;
    case CONSOLE_KEY: return bound(BIND_CONSOLE);
    case PAUSE: return bound(BIND_PAUSE);
    case STEP: return bound(BIND_STEP);
    case SCREENSHOT: return bound(BIND_SCREENSHOT);
    case TAB: return '\t';
    case DIGIT_0: return '0';
    case LETTER_A: return 'a';
    }
    return -1;
}

class KeyRouter : public ::testing::Test {
protected:
    void SetUp() override { default_keys(); }
    // Undoes every global that enter() sets, so a test's last case leaves nothing behind for the
    // next test.
    void TearDown() override {
        // An esc press ends a running capture, as the first case of
        // FirstCatcherThatWantsTheKeyTakesIt shows.
        if (binding_capture_active()) capture_event(loop_keys.esc, true, loop_keys.esc, 0);
        console_reset();
        console.open = false;
        menu_open = false;
        loaded_track.loaded = false;
        key_requests = KeyRequests{};
        views_reset();
    }

    // A leftover capture is cancelled before anything else, so a new capture always starts fresh
    // and a non-capture state really has none running.
    void enter(const State& s) {
        if (binding_capture_active()) capture_event(loop_keys.esc, true, loop_keys.esc, 0);
        if (s.capture) {
            // Zero and null axes; the cases need only a capture running on BIND_DAB.
            const CaptureAxes none = {0, nullptr, nullptr, nullptr, nullptr};
            begin_binding_capture(&settings.bindings[BIND_DAB], &none, 0);
        }
        // Clears the typed field before the open flag is set, so console_text() starts empty in
        // every case.
        console_reset();
        console.open = s.console;
        menu_open = s.menu;
        // Resets the view state before the fields below are set, so the fields not set here start
        // from their reset values in every case.
        views_reset();
        view_state.view = s.view;
        view_state.paused = s.paused;
        // A camera no case starts with by default, so a changed camera is visible; only the
        // digit-0 case expects -1, the free camera.
        view_state.camera = 7;
        loaded_track.loaded = s.track;
        // Drops step, screenshot and seek requests that an earlier case made.
        key_requests = KeyRequests{};
    }
};

// Where two catchers could want a key, the table shows the winner: capture beats an open console,
// and the menus take keys such as the console key and tab before the game does.
TEST_F(KeyRouter, FirstCatcherThatWantsTheKeyTakesIt) {
    // Field order in each State: capture, console, menu, view, paused, track.
    const State idle = {false, false, false, VIEW_RIDER, false, true};
    // The console is open too, so these cases prove the capture comes before the console.
    const State capturing = {true, true, false, VIEW_RIDER, false, true};
    const State chatting = {false, true, false, VIEW_RIDER, false, true};
    const State in_menu = {false, false, true, VIEW_RIDER, false, true};
    // No track, and the no-track view: the console still opens but pause does nothing.
    const State no_track = {false, false, false, VIEW_NO_TRACK, false, false};
    const State paused = {false, false, false, VIEW_RIDER, true, true};
    const State editing = {false, false, false, VIEW_EDITOR, false, true};
    struct Case {
        const char* what;
        State state;
        Key key;
        bool pressed;
        const char* catcher;
        After after;
    } cases[] = {
        {"capture cancelled by esc", capturing, ESC, true, "capture",
         {false, true, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"capture takes a letter over the console", capturing, LETTER_A, true, "capture",
         {true, true, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"esc closes the console, not the menus", chatting, ESC, true, "console",
         {false, false, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"a letter is typed", chatting, LETTER_A, true, "console",
         {false, true, false, false, VIEW_RIDER, 7, false, false, "a"}},
        {"pause is typed, not pausing", chatting, PAUSE, true, "console",
         {false, true, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"a release leaves the console open", chatting, ESC, false, "console",
         {false, true, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"esc opens the menus", idle, ESC, true, "menus",
         {false, false, true, false, VIEW_RIDER, 7, false, false, ""}},
        {"esc closes the menus", in_menu, ESC, true, "menus",
         {false, false, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"the menus swallow the console key", in_menu, CONSOLE_KEY, true, "menus",
         {false, false, true, false, VIEW_RIDER, 7, false, false, ""}},
        {"the menus swallow a release", in_menu, PAUSE, false, "menus",
         {false, false, true, false, VIEW_RIDER, 7, false, false, ""}},
        {"the menus swallow tab", in_menu, TAB, true, "menus",
         {false, false, true, false, VIEW_RIDER, 7, false, false, ""}},
        {"the console key opens the console", idle, CONSOLE_KEY, true, "game",
         {false, true, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"the console opens without a track", no_track, CONSOLE_KEY, true, "game",
         {false, true, false, false, VIEW_NO_TRACK, 7, false, false, ""}},
        {"no pause without a track", no_track, PAUSE, true, "game",
         {false, false, false, false, VIEW_NO_TRACK, 7, false, false, ""}},
        {"pause", idle, PAUSE, true, "game", {false, false, false, true, VIEW_RIDER, 7, false, false, ""}},
        {"pause again", paused, PAUSE, true, "game", {false, false, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"step while paused", paused, STEP, true, "game",
         {false, false, false, true, VIEW_RIDER, 7, true, false, ""}},
        {"no step while running", idle, STEP, true, "game",
         {false, false, false, false, VIEW_RIDER, 7, false, false, ""}},
        {"tab", idle, TAB, true, "game", {false, false, false, false, VIEW_CHASE, 7, false, false, ""}},
        {"digit 0 is the free camera", idle, DIGIT_0, true, "game",
         {false, false, false, false, VIEW_RIDER, -1, false, false, ""}},
        {"screenshot", idle, SCREENSHOT, true, "game",
         {false, false, false, false, VIEW_RIDER, 7, false, true, ""}},
        {"no screenshot of the editor", editing, SCREENSHOT, true, "game",
         {false, false, false, false, VIEW_EDITOR, 7, false, false, ""}},
        {"the editor wants nothing yet", editing, TAB, true, "game",
         {false, false, false, false, VIEW_CHASE, 7, false, false, ""}},
    };
    for (const Case& c : cases) {
        // Tags any failure with the case's text.
        SCOPED_TRACE(c.what);
        enter(c.state);
        // A key with no code would make the case meaningless, so the case stops here.
        ASSERT_GE(code_of(c.key), 0);
        const KaplEvent e = {code_of(c.key), c.pressed, {}};
        // The chosen catcher is looked up first; route_key() must then hand the event to that same
        // catcher and return its index.
        int catcher = key_catcher_for(e);
        // Checked before the index is used on key_catchers.
        ASSERT_LT(catcher, (int)KEY_CATCHERS);
        EXPECT_STREQ(key_catchers[catcher].name, c.catcher);
        EXPECT_EQ(route_key(e), catcher);
        EXPECT_EQ(binding_capture_active(), c.after.capture);
        EXPECT_EQ(console.open, c.after.console);
        EXPECT_EQ(menu_open, c.after.menu);
        EXPECT_EQ(view_state.paused, c.after.paused);
        EXPECT_EQ(view_state.view, c.after.view);
        EXPECT_EQ(view_state.camera, c.after.camera);
        EXPECT_EQ(key_requests.step, c.after.step);
        EXPECT_EQ(key_requests.screenshot, c.after.screenshot);
        // The only case that types is the letter in the open console; every other case expects an
        // empty field.
        EXPECT_STREQ(console_text(), c.after.field);
    }
}

// The chat key types its own letter besides opening the line: that letter,
// and its repeats while the key is held, stay out of the field; what is
// typed after the release goes in, the same letter too.
TEST_F(KeyRouter, TheChatKeyDoesNotTypeItself) {
    // In these sequences 't' is the letter the console key types, so a 't' that arrives while that
    // key is down is dropped.
    const State idle = {false, false, false, VIEW_RIDER, false, true};
    // Trace of the first case: key down opens the console, 't' is dropped, key up, then 'h' and
    // 't' are typed, giving "ht".
    const int key = code_of(CONSOLE_KEY), esc = loop_keys.esc;
    struct Case {
        const char* what;
        // Events are routed in order and the state is not reset between them.
        std::vector<std::pair<int, bool>> events;   // code, pressed
        const char* field;
    } cases[] = {
        {"press, its letter, release, then a line", {{key, true}, {'t', true}, {key, false}, {'h', true}, {'t', true}},
         "ht"},
        {"held: the repeats too", {{key, true}, {'t', true}, {key, true}, {'t', true}, {key, false}, {'a', true}}, "a"},
        {"a key without a letter", {{key, true}, {key, false}, {'t', true}, {'o', true}}, "to"},
        {"esc while held, then typed after opening again",
         {{key, true}, {'t', true}, {esc, true}, {key, false}, {key, true}, {'t', true}, {key, false}, {'x', true}},
         "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enter(idle);
        // In the esc case, esc closes the console while the key is held; pressing the key again
        // reopens it, its 't' is dropped again, and only the 'x' typed after the release is kept.
        for (const auto& ev : c.events) route_key(KaplEvent{ev.first, ev.second, {}});
        // Every sequence ends with the console open, the esc case included.
        EXPECT_TRUE(console.open);
        EXPECT_STREQ(console_text(), c.field);
    }
}

// Previous and next rider walk the running order, clamped at its ends,
// and only for a spectator, a rider in spy mode or one warming up online;
// the pause key does nothing online.
TEST_F(KeyRouter, PreviousAndNextFollowTheRunningOrderAndPauseIsOffline) {
    // A non-null Bike pointer that marks slots as having a bike.
    static int stand_in;
    Bike* bike = reinterpret_cast<Bike*>(&stand_in);
    // The running order: 7 leads, then 2, 9 and 4.
    const int running[] = {7, 2, 9, 4};
    for (int s : running) race.slots[s].bike = bike;
    // Slot 12 has a bike but is outside the order, for the cases that start from a slot outside
    // the order.
    race.slots[12].bike = bike;   // riding, but not in the order
    // Kept so the global standings can be put back at the end of the test.
    Standings kept = standings;
    standings.running_count = 4;
    // One entry per slot, in the order of running[].
    for (int i = 0; i < 4; i++) standings.running[i] = OrderEntry{running[i], 4 - i, 100 * i};
    // A camera view, so the prev and next keys choose another rider to watch.
    const State idle = {false, false, false, VIEW_CAMERAS, false, true};
    struct Case {
        const char* what;
        int from;
        int key;       // BIND_PREV or BIND_NEXT
        bool riding, spy;
        int to;
    } cases[] = {
        {"next of the leader", 7, BIND_NEXT, false, false, 2},
        {"previous of the second", 2, BIND_PREV, false, false, 7},
        {"next of the last stays", 4, BIND_NEXT, false, false, 4},
        {"previous of the leader stays", 7, BIND_PREV, false, false, 7},
        {"a slot out of the order: next is the leader", 12, BIND_NEXT, false, false, 7},
        {"a slot out of the order: previous is the last", 12, BIND_PREV, false, false, 4},
        {"refused while riding", 2, BIND_NEXT, true, false, 2},
        {"spy mode may look", 2, BIND_NEXT, true, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enter(idle);
        // The rider viewed before the key, whether the player is riding, and spy mode, all set for
        // each case.
        view_state.viewed_slot = c.from;
        view_state.riding = c.riding;
        settings.spy = c.spy;
        route_key(KaplEvent{bound(c.key), true, {}});
        EXPECT_EQ(view_state.viewed_slot, c.to);
    }
    // Online, a rider the server has given no place yet (warm-up) may look.
    int sock = net.sock;
    net.sock = 0;   // a connection as net_connected() sees it; nothing is sent here
    // No start position from the server yet means warm-up, so a riding player may still look at
    // others.
    race.server = true;
    race.server_start_position = NO_START_POSITION;
    enter(idle);
    settings.spy = 0;
    view_state.viewed_slot = 2;
    view_state.riding = true;
    route_key(KaplEvent{bound(BIND_NEXT), true, {}});
    EXPECT_EQ(view_state.viewed_slot, 9) << "warm-up";
    race.server_start_position = 0;   // placed: riding again
    route_key(KaplEvent{bound(BIND_NEXT), true, {}});
    // Once placed, a riding player without spy mode is refused again, so the view stays at 9.
    EXPECT_EQ(view_state.viewed_slot, 9) << "placed";
    // The pause key does nothing while connected.
    route_key(KaplEvent{bound(BIND_PAUSE), true, {}});
    EXPECT_FALSE(view_state.paused);
    // Disconnected again, the same pause key pauses.
    net.sock = sock;
    race.server = false;
    route_key(KaplEvent{bound(BIND_PAUSE), true, {}});
    EXPECT_TRUE(view_state.paused);
    // Without a running order yet, slot order.
    standings.running_count = 0;
    // Slots with a bike are 2, 4, 7, 9 and 12, so next of 4 is 7 and previous of 4 is 2.
    EXPECT_EQ(other_rider(4, 1), 7);
    EXPECT_EQ(other_rider(4, -1), 2);
    // These globals are not covered by enter() or TearDown, so the test restores them itself.
    standings = kept;
    for (int s : running) race.slots[s].bike = nullptr;
    race.slots[12].bike = nullptr;
    settings.spy = 0;
}

// The rewind and skip keys ask the loop for a demo seek of one second.
TEST_F(KeyRouter, RewindAndSkipAskForASeek) {
    const State idle = {false, false, false, VIEW_CAMERAS, false, true};
    enter(idle);
    route_key(KaplEvent{bound(BIND_REWIND), true, {}});
    // Rewind asks for -1, one second back; skip asks for +1.
    EXPECT_EQ(key_requests.seek, -1);
    route_key(KaplEvent{bound(BIND_SKIP), true, {}});
    EXPECT_EQ(key_requests.seek, 1);
    // Cleared so the check below can see that a release asks for nothing.
    key_requests.seek = 0;
    route_key(KaplEvent{bound(BIND_SKIP), false, {}});
    EXPECT_EQ(key_requests.seek, 0);
}

// A new session hands the view its choices: the viewed rider, and a free
// camera 5 ft above that rider's bike; between resets the view keeps what
// the player chose.
TEST(ViewFollowsReset, FreeCameraStartsAboveTheViewedBike) {
    // Needs the shipped game data and a running headless race for reset_session().
    ASSERT_TRUE(open_shipped_game());
    default_keys();
    HeadlessRace plan = {"rabbithill", 3, 1, 0, 1, 7, false};
    ASSERT_TRUE(headless_start(&plan));
    // Reset view state; views_take_reset() then takes the viewed rider from the current session,
    // slot 0.
    views_reset();
    view_state.view = VIEW_RIDER;
    views_take_reset();
    EXPECT_EQ(view_state.viewed_slot, 0);
    view_state.viewed_slot = 2;   // the player looks at another rider

    // All slots code 0 except 4 and 6, which are robots.
    int codes[RIDER_SLOTS] = {0};
    codes[4] = codes[6] = SLOT_CODE_ROBOT;
    reset_session(codes, false, false, 0, 1, 1);
    // The reset chose slot 4 as the viewed rider, and that slot has a bike.
    ASSERT_EQ(race.viewed_slot, 4);
    ASSERT_NE(race.slots[4].bike, nullptr);
    // A new reset happened, so the view takes its slot 4 over the player's choice of 2.
    views_follow_reset();
    EXPECT_EQ(view_state.viewed_slot, 4);

    // Tab through to the track cameras, then "0" for the free camera.
    for (int i = 0; i < 4 && view_state.view != VIEW_CAMERAS; i++) route_key(KaplEvent{'\t', true, {}});
    ASSERT_EQ(view_state.view, VIEW_CAMERAS);
    route_key(KaplEvent{'0', true, {}});
    ASSERT_EQ(view_state.camera, -1);
    // One tic of the free camera with all controls at zero, so the only thing that moves it is
    // where it starts.
    const float still[CONTROL_CHANNELS] = {};
    free_camera_tic(still);
    double p[3];
    bike_position(race.slots[4].bike, p);
    EXPECT_NEAR(view_state.free_pos[0], p[0], 1e-3);
    // Only the second axis is offset, by 5 ft: straight above the bike.
    EXPECT_NEAR(view_state.free_pos[1], p[1] + 5, 1e-3);
    EXPECT_NEAR(view_state.free_pos[2], p[2], 1e-3);

    // No new reset: the player's choice stays.
    view_state.viewed_slot = 6;
    // No reset since the last follow, so the player's slot 6 stays.
    views_follow_reset();
    EXPECT_EQ(view_state.viewed_slot, 6);
    views_reset();
    headless_shutdown();
}

}  // namespace
