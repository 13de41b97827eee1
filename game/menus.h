#pragma once
// The game's menus: what each menu holds (its items bound to the settings,
// the rider profile and the lists built at start-up) and what their actions
// do (start a race, a replay, a time trial or a series event, capture a
// binding, switch the video mode, connect to a server).  The model that
// edits the items is ui/menu.h; the main loop and the key router hand this
// module the keys and the pointer and draw it after the HUD.
//
// menu_open (game/mainloop.h) says whether a menu is up; this module keeps
// which one.  Whoever sets menu_open gets the main menu.
struct Menu;
struct MenuState;

enum MenuId {
    MENU_NONE = -1,
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_CHOOSER = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES_LIST = 4,
    MENU_SERIES = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CONSOLE = 16,
    MENU_QUIT = 18
};

// Run-long set-up: the graphics choice lists and the track choice (after
// the file index, the track list and the settings exist).  menus_shutdown
// frees them.
void menus_start();
void menus_shutdown();

// The open menu (MENU_NONE when closed) and opening one (the selection goes
// to its first item; MENU_NONE closes the menus).
int current_menu();
void open_menu(int id);
const MenuState* menu_state();

// Fills m with the items of the open menu as they stand now.
void build_current_menu(Menu* m);

// A pressed key for the open menu (esc is the router's).  Keys after the
// open menu changed within the same frame are dropped.
void menu_press(int code);
// The pointer at (x, y) window pixels; held: the button is down (drags
// sliders), else the item under it is selected.
void menu_pointer(int x, int y, bool held);
// The pointer's place alone (it did not move): where a click lands.
void menu_cursor_at(int x, int y);
// Once a frame, before its events.
void menus_begin_frame();

// Draws the open menu over the frame (and the console view while the
// console is open).
void draw_menus(int width, int height);

// The pieces the menus' rules are made of, for tests.
// Gate choices -> 160 slot codes; the rotation of the line-up by n
// (entry i goes to (i + n) mod 160) written back into the gate choices.
void lineup_from_gates(int codes[160]);
void rotate_lineup_into_gates(const int codes[160], int n);
// "Current Settings: " and the preset name, or "Custom".
void graphics_status_line(char* out, int size);
// Rebuilds the bike graphics choice list for the profile's bike model.
void rebuild_bike_graphics_list();
// The setup-apply rule after a change in menus 7 to 9.
void setup_changed();
