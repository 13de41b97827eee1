/*
 * Draws a menu and the console view in window pixels, with y growing down from the top. draw_menu
 * stores the window size in win_w and win_h, which every helper below reads. It then lets
 * menu_layout place the items and derives a row height and the panel's extent from the laid-out
 * rects. All quads are drawn in one batch before any text, so the text lands on its panel,
 * highlight and bands. The text helpers convert pixels into line units of the text space opened
 * last by text_space_px, so each one must follow the text_space_px call that sizes it.
 */
#include "ui/menu_draw.h"

#include <stdio.h>
#include <string.h>

#include "core/messages.h"
#include "gfx/qzgl.h"
#include "gfx/text.h"
#include "ui/menu.h"

// Initialisers follow MenuPalette's field order: panel and highlight take four values including
// alpha, and every other field takes three.
static const MenuPalette normal_palette = {
    {0.03f, 0.05f, 0.08f, 0.80f}, {1.0f, 0.78f, 0.25f}, {0.95f, 0.95f, 0.95f}, {0.45f, 0.45f, 0.5f},
    {0.90f, 0.42f, 0.08f, 0.90f}, {0.70f, 0.88f, 1.0f}, {0.22f, 0.24f, 0.30f}, {0.35f, 0.72f, 0.98f},
    {0.60f, 0.95f, 0.60f},        {0.75f, 0.75f, 1.0f},
};
// Okabe and Ito's colours: blue and orange, sky blue, yellow; no red
// against green.
static const MenuPalette colour_blind_palette = {
    {0.02f, 0.03f, 0.06f, 0.82f}, {0.94f, 0.89f, 0.26f}, {1.0f, 1.0f, 1.0f},   {0.5f, 0.5f, 0.5f},
    {0.0f, 0.45f, 0.70f, 0.95f},  {0.90f, 0.62f, 0.0f},  {0.25f, 0.25f, 0.28f}, {0.90f, 0.62f, 0.0f},
    {0.34f, 0.71f, 0.91f},        {0.94f, 0.89f, 0.26f},
};

// The result points at file-static data, so it stays valid for the whole run and is never freed.
const MenuPalette* menu_palette(bool colour_blind) { return colour_blind ? &colour_blind_palette : &normal_palette; }

// Copies text into out, which snprintf truncates to size bytes. Text longer than max_chars keeps
// max_chars - 3 characters plus "...", so "Difficulty" (10) with max_chars 8 becomes "Diffi...". A
// limit under 4 leaves no room for the dots, so the text is then copied whole.
void menu_clip_label(const char* text, int max_chars, char* out, int size) {
    int n = (int)strlen(text);
    if (n <= max_chars || max_chars < 4) {
        snprintf(out, (size_t)size, "%s", text);
        return;
    }
    snprintf(out, (size_t)size, "%.*s...", max_chars - 3, text);
}

// --- pixel drawing, y down from the top of the window ---------------------------------------

static int win_w, win_h;

// Maps the window in pixels and binds the white texture, so each quad shows its vertex colour. It
// then opens a QUADS batch, which the caller must close with qzglEnd before drawing any text.
static void pixel_space() {
    flat_overlay(0, (float)win_w, (float)win_h, 0);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
    qzglBegin(QZGL_QUADS);
}

// Emits one rectangle's corners inside an open QUADS batch; rgb needs three floats, and alpha is
// passed separately.
static void quad(float x0, float y0, float x1, float y1, const float* rgb, float a) {
    qzglColor4f(rgb[0], rgb[1], rgb[2], a);
    qzglVertex2f(x0, y0);
    qzglVertex2f(x1, y0);
    qzglVertex2f(x1, y1);
    qzglVertex2f(x0, y1);
}

// Text whose line is `size` pixels high, its top at y (pixels from the top).
static float text_px;  // pixels per line of the text space set up last

// Opens a text space of win_h / size lines, so one line is size pixels high; with win_h 720 and
// size 20 that gives 36 lines. text_px keeps the size for the conversions below.
static void text_space_px(float size) {
    text_px = size;
    text_begin(win_w, win_h, win_h / size);
}

static void text_at(float x, float y, const float* rgb, float a, const char* text) {
    text_set_pen(x / text_px, (win_h - y) / text_px - 1);
    text_draw_shadowed(&text_font, rgb[0], rgb[1], rgb[2], a, text);
}

// The right edge goes to text_draw_right in line units, and alpha is fixed at 1; the pen only
// carries the line.
static void text_right(float x, float y, const float* rgb, const char* text) {
    text_set_pen(0, (win_h - y) / text_px - 1);
    text_draw_right(&text_font, x / text_px, rgb[0], rgb[1], rgb[2], 1, text);
}

static void text_centre(float x0, float x1, float y, const float* rgb, float a, const char* text) {
    text_set_pen(0, (win_h - y) / text_px - 1);
    text_draw_centred(&text_font, x0 / text_px, x1 / text_px, true, rgb[0], rgb[1], rgb[2], a, text);
}

// --- the menu ----------------------------------------------------------------------------

static float row_height(const Menu* m) {
    // The loop returns on its first pass, so the first item's rect height is the row height. With
    // no items it falls back to win_h / 32 in integers, at least 12: win_h 300 gives 9, so 12 is
    // used.
    for (int i = 0; i < m->count; i++) return (float)(m->items[i].rect[3] - m->items[i].rect[1]);
    return win_h / 32 > 12 ? (float)(win_h / 32) : 12.0f;
}

// The panel's extent: the items, the table and the footer.
static void panel_extent(const Menu* m, float row, float* x0, float* x1, float* bottom) {
    // The panel is 90% of the window wide, capped at 40 rows, and centred. Its bottom is the lower
    // of three rows or the lowest item, plus a 0.3-row gap, 0.8 row per table row and per footer
    // line, and a half-row margin. With row 20, lowest item at 300 and 5 table rows, that is 300 +
    // 6 + 80 + 10 = 396.
    float w = win_w * 0.9f;
    if (w > row * 40) w = row * 40;
    *x0 = (win_w - w) / 2, *x1 = *x0 + w;
    float y = row * 3;
    for (int i = 0; i < m->count; i++)
        if (m->items[i].rect[3] > y) y = (float)m->items[i].rect[3];
    y += row * 0.3f;
    y += m->table.rows * row * 0.8f;
    y += m->footer_count * row * 0.8f;
    *bottom = y + row * 0.5f;
}

static void draw_rects(const Menu* m, const MenuState* s, const MenuPalette* p, float row, float px0, float px1,
                       float bottom) {
    pixel_space();
    // The panel reaches half a row beyond the extent on each side and starts 0.6 row from the top.
    quad(px0 - row * 0.5f, row * 0.6f, px1 + row * 0.5f, bottom, p->panel, p->panel[3]);
    // A rule under the title.
    quad(px0, row * 2.35f, px1, row * 2.35f + 2, p->title, 0.8f);
    for (int i = 0; i < m->count; i++) {
        const MenuItem* it = &m->items[i];
        // The highlight appears only when the selected item is selectable, and it is inset one
        // pixel top and bottom.
        if (i == s->selected && menu_item_selectable(it))
            quad((float)it->rect[0], (float)it->rect[1] + 1, (float)it->rect[2], (float)it->rect[3] - 1, p->highlight,
                 p->highlight[3]);
        if (it->kind == MI_NUMBER) {
            const NumberSetting* n = it->number;
            float span = (float)(n->maximum - n->minimum);
            // The slider's fill fraction is (value - minimum) / span, clamped to 0..1, and a span
            // of zero or less gives 0. Minimum 0, maximum 200 and value 50 give 0.25.
            float f = span > 0 ? (float)((n->value - n->minimum) / span) : 0;
            f = f < 0 ? 0 : f > 1 ? 1 : f;
            float x0 = (float)it->bar[0], x1 = (float)it->bar[2], y0 = (float)it->bar[1], y1 = (float)it->bar[3];
            quad(x0, y0, x1, y1, p->bar, 1);
            quad(x0, y0, x0 + (x1 - x0) * f, y1, p->fill, it->disabled ? 0.4f : 1);
            float knob = row * 0.18f;
            // The knob is 0.36 row wide, centred on the end of the fill, and extends 2 pixels
            // above and below the bar.
            quad(x0 + (x1 - x0) * f - knob, y0 - 2, x0 + (x1 - x0) * f + knob, y1 + 2, p->text, 1);
        }
    }
    // The table's bands: the header dark, every second row light.
    float y = bottom - row * 0.5f - m->footer_count * row * 0.8f - m->table.rows * row * 0.8f;
    // y starts where panel_extent reserved the table: the bottom, less its margin, the footer and
    // the table rows.
    for (int r = 0; r < m->table.rows; r++) {
        static const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
        // Header rows get a half-opaque black band, other even-numbered rows a faint white one,
        // and odd rows none.
        if (m->table.header[r]) quad(px0, y, px1, y + row * 0.8f, black, 0.5f);
        else if (r % 2 == 0) quad(px0, y, px1, y + row * 0.8f, white, 0.25f * 0.5f);
        y += row * 0.8f;
    }
    qzglEnd();
}

static void draw_texts(const Menu* m, const MenuState* s, const MenuPalette* p, float row, float px0, float px1,
                       float bottom) {
    char value[1100], clipped[MENU_LABEL_CHARS + 8];
    // Three text spaces are used in turn: 1.6 rows per line for the title, 0.78 for the heading
    // and items, and 0.7 for the table and footer.
    text_space_px(row * 1.6f);
    menu_clip_label(m->title ? m->title : "", MENU_LABEL_CHARS, clipped, sizeof clipped);
    text_centre(px0, px1, row * 0.7f, p->title, 1, clipped);
    text_space_px(row * 0.78f);
    if (m->heading) {
        menu_clip_label(m->heading, 90, value, sizeof value);
        text_centre(px0, px1, row * 2.75f, p->value, 1, value);
    }
    for (int i = 0; i < m->count; i++) {
        const MenuItem* it = &m->items[i];
        float x0 = (float)it->rect[0], x1 = (float)it->rect[2], y = it->rect[1] + row * 0.11f;
        const float* colour = it->disabled ? p->disabled : p->text;
        if (it->kind == MI_LABEL) colour = p->value;
        // A half-width row has room for about 48 glyphs: 14 of label, the
        // rest for the value.
        int chars = it->column ? 48 : MENU_LABEL_CHARS;
        // A half-width label item may use all 48 glyphs, and any other half-width item gets 14.
        // Full-width items split 60 glyphs in half, except numbers, whose label gets 36 because
        // their value sits left of the bar.
        int label_chars = it->column ? (it->kind == MI_LABEL ? chars : 14) : it->kind == MI_NUMBER ? chars / 2 + 6 : chars / 2;
        int value_chars = it->column ? 34 : chars / 2;
        menu_item_value(it, value, sizeof value);
        // Text fields count as having a value even when empty, so they keep the label-and-value
        // layout.
        bool has_value = value[0] || it->kind == MI_TEXT;
        // Full-width buttons, entries and labels that have no value are centred on their row.
        if (!has_value && (it->kind == MI_BUTTON || it->kind == MI_ENTRY || it->kind == MI_LABEL) && !it->column) {
            menu_clip_label(it->label, chars, clipped, sizeof clipped);
            text_centre(x0, x1, y, colour, 1, clipped);
            continue;
        }
        menu_clip_label(it->label, label_chars, clipped, sizeof clipped);
        text_at(x0 + row * 0.4f, y, colour, 1, clipped);
        if (it->kind == MI_NUMBER) {
            // A slider's value sits right-aligned before its bar, and any note after it.
            text_right((float)it->bar[0] - row * 0.3f, y, p->value, value);
            if (it->note[0]) text_at((float)it->bar[2] + row * 0.3f, y, p->note, 1, it->note);
            continue;
        }
        if (it->kind == MI_TEXT && i == s->selected) {
            size_t n = strlen(value);
            // The underscore cursor is added only when the buffer has room for it and the
            // terminator.
            if (n + 1 < sizeof value) value[n] = '_', value[n + 1] = 0;  // the field has the keys
        }
        menu_clip_label(value, value_chars, clipped, sizeof clipped);
        // With a choice selected and a search typed, up to 40 characters of the search are shown
        // in brackets before the value.
        if (it->kind == MI_CHOICE && i == s->selected && s->search[0]) {
            char with_search[MENU_LABEL_CHARS + 300];
            snprintf(with_search, sizeof with_search, "[%.40s] %s", s->search, clipped);
            text_right(x1 - row * 0.4f, y, p->note, with_search);
        } else {
            // A binding that is waiting for a key is shown in the title colour.
            text_right(x1 - row * 0.4f, y, it->kind == MI_BINDING && it->capturing ? p->title : p->value, clipped);
        }
    }
    // The table, columns laid out in character widths.
    float y = bottom - row * 0.5f - m->footer_count * row * 0.8f - m->table.rows * row * 0.8f;
    text_space_px(row * 0.7f);
    float total = 0;
    for (int c = 0; c < m->table.columns; c++) total += m->table.width[c];
    // One width unit is the panel's inner width, less one row, divided by the total width but by
    // at least 40. Widths 3, 3, 6 and 6 total 18, so 40 is used and narrow tables do not stretch.
    float unit = (px1 - px0 - row) / (total > 40 ? total : 40);
    for (int r = 0; r < m->table.rows; r++) {
        float x = px0 + row * 0.5f;
        for (int c = 0; c < m->table.columns; c++) {
            // Only the first cell of the player's row takes the player colour.
            const float* colour = m->table.player[r] && c == 0 ? p->player : p->text;
            text_at(x, y + row * 0.05f, colour, 1, m->table.cell[r][c]);
            x += m->table.width[c] * unit;
        }
        y += row * 0.8f;
    }
    for (int i = 0; i < m->footer_count; i++) {
        menu_clip_label(m->footer[i], 110, value, sizeof value);
        // The footer uses the value colour when the palette's disabled red channel is above zero,
        // and the text colour otherwise.
        text_centre(px0, px1, y, p->disabled[0] > 0 ? p->value : p->text, 1, value);
        y += row * 0.8f;
    }
}

void draw_menu(Menu* m, const MenuState* s, int width, int height, const MenuPalette* palette) {
    // Sizes below 1 are raised to 1, so the divisions by win_h stay finite. menu_layout must run
    // before row_height and panel_extent, because both read the rects it sets.
    win_w = width > 1 ? width : 1;
    win_h = height > 1 ? height : 1;
    menu_layout(m, win_w, win_h);
    float row = row_height(m), x0, x1, bottom;
    panel_extent(m, row, &x0, &x1, &bottom);
    draw_rects(m, s, palette, row, x0, x1, bottom);
    draw_texts(m, s, palette, row, x0, x1, bottom);
    if (m->notice_count > 0 && m->notice_alpha > 0) {
        text_begin(win_w, win_h, 40);
        float w = text_half_width() / text_line_height() * 2;
        for (int i = 0; i < m->notice_count; i++) {
            text_set_pen(0, 3.0f - i);
            text_draw_centred(&text_font, 0, w, true, 1, 1, 1, m->notice_alpha, m->notice[i]);
        }
    }
}

void draw_console_view(const char* line, int scroll, int width, int height) {
    win_w = width > 1 ? width : 1;
    win_h = height > 1 ? height : 1;
    pixel_space();
    static const float black[3] = {0, 0, 0};
    // Darkens the top 52/53 of the window and leaves the bottom line for the console line.
    quad(0, 0, (float)win_w, (float)win_h * 52 / 53, black, 0.6f);
    qzglEnd();
    text_begin(win_w, win_h, 53);
    float y = 52;
    for (int i = CONSOLE_VIEW_LINES - 1; i >= 0; i--) {
        text_set_pen(0.5f, y - (CONSOLE_VIEW_LINES - 1 - i));
        const char* text = (scroll > 0 && i == CONSOLE_VIEW_LINES - 1) ? "^    ^    ^    ^    ^" : message_history(i + scroll);
        text_draw_shadowed(&text_font, 0.75f, 0.75f, 0.75f, 1, text);
    }
    text_set_pen(0.5f, 1);
    text_draw_shadowed(&text_font, 1, 1, 1, 1, line ? line : "");
}
