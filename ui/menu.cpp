/*
 * Implements the menu model: items appended into a fixed array of the Menu, a selection kept on
 * selectable items, rows placed in window pixels, key codes and clicks turned into edits of the
 * setting records plus a MenuAction for the game, and chooser paging. A Menu is rebuilt with
 * menu_clear and the menu_add helpers, and menu_layout must run before menu_item_at, menu_hover or
 * a click or drag, because these read each item's rect and bar. The MenuState carries the
 * selection, the pointer and the choice search text between frames; menu_key settles the
 * selection, handles up and down, then dispatches on the selected item's kind.
 */
#include "ui/menu.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

// --- building -----------------------------------------------------------------------

void menu_clear(Menu* m, int id, const char* title) {
    // Items are not wiped, only count is reset, so old entries are ignored; a null heading makes
    // menu_layout start the items one row higher.
    m->id = id;
    m->title = title;
    m->count = 0;
    m->heading = nullptr;
    m->split = 0.5f;
    m->footer_count = 0;
    m->notice_count = 0;
    m->notice_alpha = 0;
    m->table.rows = m->table.columns = 0;
}

MenuItem* menu_add(Menu* m, int kind, const char* label) {
    // Every helper checks for this nullptr before filling its fields, so adding to a full menu of
    // MENU_ITEMS items is a no-op.
    if (m->count >= MENU_ITEMS) return nullptr;
    MenuItem* it = &m->items[m->count++];
    // Zeroing leaves column 0, disabled and capturing false, and all setting pointers null unless
    // a helper sets one.
    memset(it, 0, sizeof *it);
    it->kind = kind;
    // The label is never null, so menu_item_selectable can read label[0] safely.
    it->label = label ? label : "";
    return it;
}

MenuItem* menu_button(Menu* m, const char* label, int action, int arg) {
    MenuItem* it = menu_add(m, MI_BUTTON, label);
    if (it) it->action = action, it->arg = arg;
    return it;
}

MenuItem* menu_choice(Menu* m, ChoiceSetting* c, const char* label) {
    // A null label falls back to the setting's own label, so c must be non-null in that case.
    MenuItem* it = menu_add(m, MI_CHOICE, label ? label : c->label);
    if (it) it->choice = c;
    return it;
}

MenuItem* menu_number(Menu* m, NumberSetting* n, const char* label) {
    MenuItem* it = menu_add(m, MI_NUMBER, label ? label : n->label);
    if (it) it->number = n;
    return it;
}

MenuItem* menu_text(Menu* m, MenuText* t, const char* label) {
    MenuItem* it = menu_add(m, MI_TEXT, label);
    if (it) it->text = t;
    return it;
}

MenuItem* menu_binding(Menu* m, Binding* b, const char* label) {
    MenuItem* it = menu_add(m, MI_BINDING, label ? label : b->label);
    if (it) it->binding = b;
    return it;
}

// --- selection ----------------------------------------------------------------------

bool menu_item_selectable(const MenuItem* item) {
    if (item->kind == MI_LABEL) return false;
    if (item->kind == MI_ENTRY && !item->label[0]) return false;
    return true;
}

void menu_settle_selection(MenuState* s, const Menu* m) {
    // Clamps into 0 .. count - 1; with count 0 this gives -1, then 0, and the early return below
    // keeps it there.
    if (s->selected >= m->count) s->selected = m->count - 1;
    if (s->selected < 0) s->selected = 0;
    if (m->count == 0 || menu_item_selectable(&m->items[s->selected])) return;
    // Searches forward first, then backward; when no item is selectable the clamped index stays.
    for (int i = s->selected + 1; i < m->count; i++)
        if (menu_item_selectable(&m->items[i])) {
            s->selected = i;
            return;
        }
    for (int i = s->selected - 1; i >= 0; i--)
        if (menu_item_selectable(&m->items[i])) {
            s->selected = i;
            return;
        }
}

void menu_state_open(MenuState* s, const Menu* m, int id) {
    s->id = id;
    s->selected = 0;
    s->search[0] = 0;
    if (m) menu_settle_selection(s, m);
}

static void select_item(MenuState* s, int i) {
    // The choice search belongs to one item, so it starts over on any other item.
    if (i != s->selected) s->search[0] = 0;  // keys now go to another item
    s->selected = i;
}

static void move_selection(const Menu* m, MenuState* s, int direction) {
    // Stops at the ends without wrapping; with nothing selectable in that direction the selection
    // stays.
    for (int i = s->selected + direction; i >= 0 && i < m->count; i += direction)
        if (menu_item_selectable(&m->items[i])) {
            select_item(s, i);
            return;
        }
}

// --- layout -------------------------------------------------------------------------

void menu_layout(Menu* m, int width, int height) {
    // Rows are height / 32 pixels but at least 12: a 720-high window gives 22, a 300-high one
    // gives 12.
    int row = height / 32 > 12 ? height / 32 : 12;
    int panel_w = width * 9 / 10;
    // With width 1920 and row 22, 1728 is capped to 880, so x0 = 520.
    if (panel_w > row * 40) panel_w = row * 40;
    // A split outside 0.2 .. 0.8 falls back to the middle.
    float split = m->split > 0.2f && m->split < 0.8f ? m->split : 0.5f;
    int x0 = (width - panel_w) / 2, x1 = x0 + panel_w, mid = x0 + (int)(panel_w * split);
    int y = row * (m->heading ? 4 : 3);  // below the title and its heading
    int block_top = -1, left_y = 0, right_y = 0;
    for (int i = 0; i < m->count; i++) {
        MenuItem* it = &m->items[i];
        int c = it->column;
        if (c == 0) {
            // A full-width row after a two-column block goes below the taller of its columns.
            if (block_top >= 0) y = left_y > right_y ? left_y : right_y;
            block_top = -1;
            it->rect[0] = x0, it->rect[2] = x1, it->rect[1] = y, it->rect[3] = y + row;
            y += row;
        } else {
            // The first column item of a block starts both columns at the current y.
            if (block_top < 0) block_top = left_y = right_y = y;
            int* cy = c == 1 ? &left_y : &right_y;
            // The columns keep a gap of one row, half a row on each side of mid.
            it->rect[0] = c == 1 ? x0 : mid + row / 2;
            it->rect[2] = c == 1 ? mid - row / 2 : x1;
            it->rect[1] = *cy, it->rect[3] = *cy + row;
            *cy += row;
        }
        // A slider's bar fills the value half of its row, inset.
        int vx = it->rect[0] + (it->rect[2] - it->rect[0]) * 11 / 20;
        it->bar[0] = vx;
        // The bar ends six rows short of the row's right edge but stays at least one row wide; for
        // rect 520..1400 and row 22 it runs 1004..1268.
        it->bar[2] = it->rect[2] - row * 6;
        if (it->bar[2] < vx + row) it->bar[2] = vx + row;
        it->bar[1] = it->rect[1] + row / 4;
        it->bar[3] = it->rect[3] - row / 4;
    }
}

int menu_item_at(const Menu* m, int x, int y) {
    // Returns the first item in order whose rect holds the point.
    for (int i = 0; i < m->count; i++) {
        const int* r = m->items[i].rect;
        if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3]) return i;
    }
    return -1;
}

void menu_hover(const Menu* m, MenuState* s, int x, int y) {
    int i = menu_item_at(m, x, y);
    if (i >= 0 && menu_item_selectable(&m->items[i])) select_item(s, i);
}

// --- the rules of the kinds -------------------------------------------------------------

double slider_value(const NumberSetting* n, int x, int x0, int x1) {
    double span = n->maximum - n->minimum;
    // The !(x > 0) tests also reject NaN; the current value is then returned unchanged.
    if (x1 <= x0 || !(n->step > 0) || !(span > 0)) return n->value;
    // Rounds to the nearest step: min 0, max 10, step 0.5, bar 100..300, x 160 gives 10 * 60 / 200
    // / 0.5 = 6, so 3.0; the clamp catches a pointer beyond the bar.
    double v = n->minimum + n->step * floor(span * (x - x0) / (double)(x1 - x0) / n->step + 0.5);
    return v < n->minimum ? n->minimum : v > n->maximum ? n->maximum : v;
}

void choice_step(ChoiceSetting* c, int direction) {
    if (c->count <= 0) return;
    // The remainder keeps the sign of the sum: count 5, index 0, direction -1 gives -1, fixed to
    // 4.
    int i = (c->index + direction) % c->count;
    c->index = i < 0 ? i + c->count : i;
}

static bool holds_ignoring_case(const char* text, const char* part) {
    if (!text) return false;
    size_t n = strlen(part);
    for (const char* p = text; *p; p++)
        if (!strncasecmp(p, part, n)) return true;
    // An empty part matches any non-null text: the loop returns at the first character, and an
    // empty text reaches this line.
    return !*part;
}

int choice_search(const ChoiceSetting* c, const char* text, int from) {
    if (c->count <= 0) return -1;
    // Scanning from `from` and wrapping visits each option once.
    if (from < 0 || from >= c->count) from = 0;
    for (int k = 0; k < c->count; k++) {
        int i = (from + k) % c->count;
        if (holds_ignoring_case(c->options[i], text)) return i;
    }
    return -1;
}

bool text_field_key(MenuText* t, int code, int left, int right) {
    int len = (int)strlen(t->text);
    // The cursor is clamped before use, so a stale cursor after the game changed the text is
    // repaired here.
    if (t->cursor > len) t->cursor = len;
    if (t->cursor < 0) t->cursor = 0;
    // The code >= 0 tests keep an unknown key (-1) from matching a left or right of -1.
    if (code == left && code >= 0) {
        if (t->cursor > 0) t->cursor--;
        return false;
    }
    if (code == right && code >= 0) {
        if (t->cursor < len) t->cursor++;
        return false;
    }
    if (code == 8) {  // backspace
        if (t->cursor == 0) return false;
        // Moves the tail including its terminator one place left.
        memmove(t->text + t->cursor - 1, t->text + t->cursor, (size_t)(len - t->cursor + 1));
        t->cursor--;
        return true;
    }
    if (code == 127) {  // delete
        if (t->cursor >= len) return false;
        memmove(t->text + t->cursor, t->text + t->cursor + 1, (size_t)(len - t->cursor));
        return true;
    }
    // len < capacity leaves room for the terminator in the capacity + 1 byte buffer; the moved
    // tail includes it.
    if (code >= 32 && code < 256 && code != 127 && len < t->capacity) {
        memmove(t->text + t->cursor + 1, t->text + t->cursor, (size_t)(len - t->cursor + 1));
        t->text[t->cursor++] = (char)code;
        return true;
    }
    return false;
}

void format_menu_number(const NumberSetting* n, char* out, int size) {
    int decimals = 0;
    // Multiplies the step by 10 until it is whole, at most 4 times: step 0.25 becomes 2.5, then
    // 25, so 2 decimals; a step of 0 or less gives none.
    for (double step = n->step; decimals < 4 && step > 0 && fabs(step - floor(step + 1e-9)) > 1e-9; step *= 10)
        decimals++;
    snprintf(out, (size_t)size, "%.*f", decimals, n->value);
}

void binding_text(const Binding* b, char* out, int size) {
    // A key name takes precedence over an axis name.
    if (b->key_name) snprintf(out, (size_t)size, "%s", b->key_name);
    else if (b->axis_name) snprintf(out, (size_t)size, "%s %s", b->axis_name, b->high > b->low ? "(Positive)" : "(Negative)");
    else snprintf(out, (size_t)size, "%s", "");
}

void menu_item_value(const MenuItem* it, char* out, int size) {
    // Buttons, entries and labels leave the value empty.
    out[0] = 0;
    switch (it->kind) {
    case MI_CHOICE: snprintf(out, (size_t)size, "%s", choice_text(it->choice)); break;
    case MI_NUMBER: format_menu_number(it->number, out, size); break;
    case MI_TEXT: snprintf(out, (size_t)size, "%s", it->text->text); break;
    case MI_BINDING:
        if (it->capturing) snprintf(out, (size_t)size, "%s", "<<PRESS A KEY>>");
        else binding_text(it->binding, out, size);
        break;
    default: break;
    }
}

// --- keys ---------------------------------------------------------------------------------

static bool is_activate(int code, const MenuKeys* k) {
    // code >= 0 keeps an unknown key from matching an enter code of -1.
    return code >= 0 && (code == k->enter || code == k->keypad_enter);
}

static bool inside(const int r[4], int x, int y, int margin) {
    // The margin widens the area only sideways.
    return x >= r[0] - margin && x < r[2] + margin && y >= r[1] && y < r[3];
}

// Printable characters extend the search; one that leaves nothing matching
// is dropped again.
static bool choice_typed(ChoiceSetting* c, char* search, int code) {
    size_t n = strlen(search);
    // The buffer holds MENU_SEARCH_MAX characters plus the terminator; further characters are
    // ignored.
    if (n >= MENU_SEARCH_MAX) return false;
    search[n] = (char)code;
    search[n + 1] = 0;
    // Searching from the current option keeps it while it still matches, so the action reports a
    // change only when another option is picked.
    int i = choice_search(c, search, c->index);
    if (i < 0) {
        search[n] = 0;
        return false;
    }
    bool moved = i != c->index;
    c->index = i;
    return moved;
}

static MenuAction choice_key(MenuItem* it, MenuState* s, int code, const MenuKeys* k, bool clicked) {
    MenuAction a = {MA_NONE, s->selected, code};
    ChoiceSetting* c = it->choice;
    bool activate = is_activate(code, k) || clicked;
    // Only activation goes to the game; left and right still step the option.
    if (activate && it->opens_chooser) {
        a.kind = MA_ACTIVATE;
    } else if (activate || code == k->right || code == k->left) {
        // Activation and right both step forward.
        choice_step(c, code == k->left ? -1 : 1);
        s->search[0] = 0;
        a.kind = MA_CHANGED;
    } else if (code == '\t') {
        // Starting after the current option makes repeated tabs cycle through all matches.
        int from = c->count > 0 ? (c->index + 1) % c->count : 0;
        int i = choice_search(c, s->search, from);
        if (i >= 0 && i != c->index) c->index = i, a.kind = MA_CHANGED;
    } else if (code == 8) {
        s->search[0] = 0;
    } else if (code >= 32 && code < 256 && code != 127) {
        if (choice_typed(c, s->search, code)) a.kind = MA_CHANGED;
    } else {
        a.kind = MA_KEY;
    }
    return a;
}

MenuAction menu_key(Menu* m, MenuState* s, int code, const MenuKeys* k) {
    // The item stays -1 until a selection is known.
    MenuAction a = {MA_NONE, -1, code};
    bool click = code >= 0 && code == k->mouse_left;
    if (click) {
        // A click acts on the item under the pointer, which it selects.
        int i = menu_item_at(m, s->cursor[0], s->cursor[1]);
        // A click on no item or an unselectable one changes nothing.
        if (i < 0 || !menu_item_selectable(&m->items[i])) return a;
        select_item(s, i);
    }
    menu_settle_selection(s, m);
    if (m->count == 0) return a;
    a.item = s->selected;
    MenuItem* it = &m->items[s->selected];
    // A drag affects only sliders.
    if (code == MENU_DRAG_CODE && it->kind != MI_NUMBER) return a;
    if (!click && code != MENU_DRAG_CODE && (code == k->up || code == k->down) && code >= 0 && it->kind != MI_TEXT) {
        move_selection(m, s, code == k->up ? -1 : 1);
        a.item = s->selected;
        return a;
    }
    // A disabled item can still be selected and passed over but yields MA_NONE.
    if (it->disabled) return a;
    switch (it->kind) {
    case MI_BUTTON:
    case MI_ENTRY:
        if (click || is_activate(code, k) || code == ' ') a.kind = MA_ACTIVATE;
        else a.kind = MA_KEY;
        break;
    case MI_CHOICE: return choice_key(it, s, code, k, click);
    case MI_NUMBER: {
        NumberSetting* n = it->number;
        double v = n->value;
        if (click || code == MENU_DRAG_CODE) {
            // The hit area spans the bar horizontally, widened by the margin, and the whole row
            // vertically.
            const int slider[4] = {it->bar[0], it->rect[1], it->bar[2], it->rect[3]};
            if (!inside(slider, s->cursor[0], s->cursor[1], MENU_SLIDER_MARGIN)) return a;
            v = slider_value(n, s->cursor[0], it->bar[0], it->bar[2]);
        } else if (code == k->left || code == k->right) {
            v += code == k->left ? -n->step : n->step;
            v = v < n->minimum ? n->minimum : v > n->maximum ? n->maximum : v;
        } else {
            a.kind = MA_KEY;
            break;
        }
        // MA_CHANGED only when the value moves, so stepping past an end yields MA_NONE.
        if (v != n->value) n->value = v, a.kind = MA_CHANGED;
        break;
    }
    case MI_TEXT:
        if (code == k->up || code == k->down) {
            move_selection(m, s, code == k->up ? -1 : 1);
            a.item = s->selected;
        } else if (text_field_key(it->text, code, k->left, k->right)) {
            a.kind = MA_CHANGED;
        } else if (!click && !(code >= 32 && code < 256) && code != 8 && code != k->left && code != k->right) {
            a.kind = MA_KEY;
        }
        break;
    case MI_BINDING:
        if (click || is_activate(code, k)) a.kind = MA_CAPTURE;
        else a.kind = MA_KEY;
        break;
    default: break;
    }
    return a;
}

// --- choosers --------------------------------------------------------------------------------

int chooser_pages(int count) { return count > 0 ? (count + CHOOSER_PAGE - 1) / CHOOSER_PAGE : 1; }

void chooser_turn(Chooser* c, int direction) {
    int p = c->page + direction, last = chooser_pages(c->count) - 1;
    c->page = p < 0 ? 0 : p > last ? last : p;
}

// Index 45 is on page 2; a negative index gives page 0.
int chooser_page_of(int index) { return index > 0 ? index / CHOOSER_PAGE : 0; }
