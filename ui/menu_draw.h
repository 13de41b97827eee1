#pragma once
// Drawing a menu over the view: a dark panel, the title, the items with the
// selection highlight, values, sliders and workshop notes, the table on its
// bands, the footer and the centred notice; and the console view (the
// message history with the console line).  Positions come from menu_layout
// (ui/menu.h); text is drawn in the game's fonts (gfx/text.h).
struct Menu;
struct MenuState;

// The menu colours: the normal set, or one told apart without red and
// green (blue highlight, orange marks).
struct MenuPalette {
    float panel[4], title[3], text[3], disabled[3], highlight[4], value[3], bar[3], fill[3], note[3], player[3];
};
const MenuPalette* menu_palette(bool colour_blind);

// Lays the menu out for the window and draws it.
void draw_menu(Menu* m, const MenuState* s, int width, int height, const MenuPalette* palette);

// The console menu: the 50 most recent message lines in grey at text size
// 53, `scroll` lines back (a row of "^    ^    ^    ^    ^" on top while
// scrolled), then the console line.
enum { CONSOLE_VIEW_LINES = 50 };
void draw_console_view(const char* line, int scroll, int width, int height);

// Glyphs a label may take before it is cut with "..." (names of any length
// stay on their row).
enum { MENU_LABEL_CHARS = 60 };
void menu_clip_label(const char* text, int max_chars, char* out, int size);
