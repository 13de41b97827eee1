#pragma once
// The menu model: one screen of items with a selection cursor, driven by key
// codes and the mouse, with no window behind it.  The game fills a Menu with
// items each time it needs one (items point at the setting records they
// edit, so a change in a menu is a change of the setting itself), lays it
// out for the window, and hands it the keys and the cursor.  What a key asks
// of the game beyond editing a record comes back as a MenuAction the game
// acts on: open another menu, start a race, capture a binding.  Drawing is
// ui/menu_draw.h; the menus' contents are the game's (game/menus.h).
//
// Item kinds:
//   button   "enter", "keypad enter", space or a click inside activates it.
//   choice   "enter", "keypad enter", "right" or a click select the next
//            option, "left" the previous one (both wrap, and clear the
//            search text).  Printable characters extend a search text of
//            up to 255 characters and select the first option, from the
//            current one on, holding it (ignoring case); a character that
//            leaves no option matching is dropped again.  Tab goes to the
//            next option holding the search text, backspace clears it.  A
//            choice that opens a chooser is activated by "enter" or a click
//            instead of stepping.
//   number   a slider: "left" / "right" step within [minimum, maximum]; a
//            click or a drag inside the bar (widened by 15 pixels at both
//            ends) sets minimum + step * floor((max - min) * (x - x0) /
//            (x1 - x0) / step + 0.5), clamped.
//   text     an editable line: left, right, backspace, delete and printable
//            characters up to its capacity.
//   binding  activation asks the game to capture a key or an axis for it.
//   entry    one entry of a chooser page; activated like a button.  An
//            empty entry cannot be selected.
//   label    text only; never selected.
// Up and down move the selection by one selectable item, clamped at the
// ends; moving the mouse selects the item under the cursor.
#include "core/setting.h"

enum MenuItemKind { MI_BUTTON, MI_CHOICE, MI_NUMBER, MI_TEXT, MI_BINDING, MI_ENTRY, MI_LABEL };

enum {
    MENU_ITEMS = 64,
    MENU_SEARCH_MAX = 255,
    MENU_SLIDER_MARGIN = 15,   // pixels the slider takes beyond both ends of its bar
    MENU_NOTE = 48,
    CHOOSER_PAGE = 20
};

// A text field edited in place: the game owns the buffer.
struct MenuText {
    char* text;                 // capacity + 1 bytes, always terminated
    int capacity;
    int cursor;
};

struct MenuItem {
    int kind;                   // MenuItemKind
    const char* label;          // shown as is (the item does not own it)
    ChoiceSetting* choice;      // MI_CHOICE
    NumberSetting* number;      // MI_NUMBER
    MenuText* text;             // MI_TEXT
    Binding* binding;           // MI_BINDING
    int action, arg;            // what activation asks of the game
    bool opens_chooser;         // choice: activation asks instead of stepping
    bool disabled;              // drawn dimmed, never activated
    bool capturing;             // binding: "<<PRESS A KEY>>"
    int column;                 // 0 own row; 1 left, 2 right of a two-column block
    char note[MENU_NOTE];       // shown beside the value (workshop readings)
    // Placed by menu_layout, window pixels with y down.
    int rect[4];                // x0, y0, x1, y1 of the whole row
    int bar[4];                 // a number's slider bar
};

enum { MENU_TABLE_ROWS = 64, MENU_TABLE_COLUMNS = 10, MENU_CELL = 24, MENU_FOOTER = 8 };

// Rows of cells drawn on alternating bands (the player list, the series
// standings); a header row lies on a dark band.
struct MenuTable {
    int rows, columns;
    float width[MENU_TABLE_COLUMNS];    // in character widths
    char cell[MENU_TABLE_ROWS][MENU_TABLE_COLUMNS][MENU_CELL];
    bool header[MENU_TABLE_ROWS];
    bool player[MENU_TABLE_ROWS];       // the player's own row, in its colour
};

struct Menu {
    int id;
    const char* title;
    const char* heading;        // a line under the title, or nullptr
    float split;                // where a two-column block's columns meet (0.5)
    MenuItem items[MENU_ITEMS];
    int count;
    // Lines of text below the items (notices, driver info).
    const char* footer[MENU_FOOTER];
    int footer_count;
    // Centred near the bottom in larger text, faded by notice_alpha.
    const char* notice[2];
    int notice_count;
    float notice_alpha;
    MenuTable table;
};

// What the menu lives through between frames.
struct MenuState {
    int id;                     // -1 = no menu
    int selected;
    char search[MENU_SEARCH_MAX + 1];
    int cursor[2];              // the pointer, window pixels
};

// Codes of the named keys for the platform in use (-1 when unknown).
struct MenuKeys {
    int up, down, left, right, enter, keypad_enter, page_up, page_down, mouse_left;
};

enum MenuActionKind {
    MA_NONE,
    MA_ACTIVATE,     // a button, an entry or a chooser choice: item.action / item.arg
    MA_CHANGED,      // a choice, number or text took a new value
    MA_CAPTURE,      // a binding wants capture
    MA_KEY           // a key the item did not take (the game may: page up, "*")
};
struct MenuAction {
    int kind;        // MenuActionKind
    int item;        // index into the menu's items, -1 = none
    int code;        // the key
};

// Code 16: the mouse moved with the button held (drags sliders only).
enum { MENU_DRAG_CODE = 16 };

void menu_clear(Menu* m, int id, const char* title);
// Appends an item of a kind; nullptr when the menu is full.
MenuItem* menu_add(Menu* m, int kind, const char* label);
MenuItem* menu_button(Menu* m, const char* label, int action, int arg);
MenuItem* menu_choice(Menu* m, ChoiceSetting* c, const char* label);
MenuItem* menu_number(Menu* m, NumberSetting* n, const char* label);
MenuItem* menu_text(Menu* m, MenuText* t, const char* label);
MenuItem* menu_binding(Menu* m, Binding* b, const char* label);

// Opening a menu: the selection goes to the first selectable item from 0 on.
void menu_state_open(MenuState* s, const Menu* m, int id);
bool menu_item_selectable(const MenuItem* item);
// The selection kept inside the menu and on a selectable item.
void menu_settle_selection(MenuState* s, const Menu* m);

// Rows of about height / 32, the panel centred; columns 1 and 2 share rows.
void menu_layout(Menu* m, int width, int height);
// A pressed key (or MENU_DRAG_CODE) for the selected item.
MenuAction menu_key(Menu* m, MenuState* s, int code, const MenuKeys* keys);
// The pointer moved: selects the selectable item under it.
void menu_hover(const Menu* m, MenuState* s, int x, int y);
// The item whose row holds the point, -1 when none.
int menu_item_at(const Menu* m, int x, int y);

// The pieces, for the menus' own rules and tests.
// Value of a slider at pointer x over the bar x0..x1 (the rounding rule).
double slider_value(const NumberSetting* n, int x, int x0, int x1);
// Steps a choice by +1 or -1, wrapping.
void choice_step(ChoiceSetting* c, int direction);
// Search: the first option from `from` on (wrapping) holding `text`
// ignoring case; -1 when none.
int choice_search(const ChoiceSetting* c, const char* text, int from);
// Edits a text field with one key; true when the text changed.
bool text_field_key(MenuText* t, int code, int left, int right);
// The value column: a choice's option, a number, a text, a binding.
void menu_item_value(const MenuItem* item, char* out, int size);
// A number as the menus show it: as many decimals as its step needs.
void format_menu_number(const NumberSetting* n, char* out, int size);
// A binding as shown: its key name, or its axis name with "(Positive)" or
// "(Negative)" by whether high lies above low; "" when unbound.
void binding_text(const Binding* b, char* out, int size);

// A chooser: 20 entries a page over a list of labels.
struct Chooser {
    const char* title;
    const char* const* labels;
    int count;
    int page;
    int caller;      // the menu to go back to
    int caller_item; // and the item that opened the chooser there
    int target;      // what the game fills with the pick
};
int chooser_pages(int count);             // at least 1
void chooser_turn(Chooser* c, int direction);  // stays within 0 .. pages - 1
// The page whose entries hold index.
int chooser_page_of(int index);
