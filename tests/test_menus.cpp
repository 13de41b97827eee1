// The menus without a window: the item kinds' rules (sliders, choices with
// search, text fields, bindings), selection and choosers, and the game's
// menus built over the real settings (presets, the line-up rotation, the
// series table, the quit screen).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/controls.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "core/messages.h"
#include "core/tics.h"
#include "game/keyrouter.h"
#include "game/mainloop.h"
#include "game/menus.h"
#include "game/views.h"
#include "gfx/qzgl.h"
#include "net/client.h"
#include "race/series.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"
#include "ui/series_screen.h"

namespace {

// Key codes for the tests: any distinct values outside the characters.
const MenuKeys keys = {4096 + 72, 4096 + 80, 4096 + 75, 4096 + 77, 4096 + 28, 4096 + 284, 4096 + 329, 4096 + 337, 8192};

Menu* fresh_menu() {
    static Menu m;
    menu_clear(&m, 1, "Test");
    return &m;
}

TEST(MenuSlider, RoundingClampAndTheMargins) {
    NumberSetting volume = {"Volume", 5, 1, 0, 10};
    NumberSetting fine = {"Fine", 0.5, 0.25, 0, 1};
    const struct {
        NumberSetting* n;
        int x;
        double value;
    } cases[] = {
        {&volume, 100, 0},  {&volume, 85, 0},   {&volume, 300, 10}, {&volume, 315, 10},  {&volume, 200, 5},
        {&volume, 109, 0},  {&volume, 110, 1},  {&volume, 189, 4},  {&fine, 100, 0},     {&fine, 124, 0.0},
        {&fine, 125, 0.25}, {&fine, 250, 0.75}, {&fine, 1000, 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(slider_value(c.n, c.x, 100, 300), c.value) << c.n->label << " x " << c.x;
    // A degenerate bar or range keeps the value.
    EXPECT_DOUBLE_EQ(slider_value(&volume, 150, 100, 100), 5);
}

// The Volume slider dragged through the real key path: to its left end, and
// 15 pixels beyond it, both give 0; 16 pixels beyond is outside the slider.
TEST(MenuSlider, DragToTheLeftEndAndBeyond) {
    NumberSetting volume = {"Volume", 7, 1, 0, 10};
    Menu* m = fresh_menu();
    menu_number(m, &volume, nullptr);
    menu_layout(m, 1280, 720);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    const MenuItem& it = m->items[0];
    int y = (it.rect[1] + it.rect[3]) / 2;
    const struct {
        int dx;
        double value;
        int kind;
    } drags[] = {{0, 0, MA_CHANGED}, {-15, 0, MA_NONE}, {-16, 3, MA_NONE}};
    for (const auto& d : drags) {
        volume.value = d.dx == -16 ? 3 : 7;
        s.cursor[0] = it.bar[0] + d.dx;
        s.cursor[1] = y;
        MenuAction a = menu_key(m, &s, MENU_DRAG_CODE, &keys);
        EXPECT_DOUBLE_EQ(volume.value, d.dx == -16 ? 3 : 0) << d.dx;
        if (d.dx == 0) EXPECT_EQ(a.kind, MA_CHANGED);
    }
    volume.value = 7;
    s.cursor[0] = it.bar[0] - 15;
    EXPECT_EQ(menu_key(m, &s, MENU_DRAG_CODE, &keys).kind, MA_CHANGED);
    EXPECT_DOUBLE_EQ(volume.value, 0);
    // Keys step within the range.
    volume.value = 10;
    menu_key(m, &s, keys.right, &keys);
    EXPECT_DOUBLE_EQ(volume.value, 10);
    menu_key(m, &s, keys.left, &keys);
    EXPECT_DOUBLE_EQ(volume.value, 9);
}

TEST(MenuChoice, StepsWrapAndSearchIgnoringCase) {
    static const char* const bikes[] = {"cr125", "YZ250", "kx450f", "yz125", "rm250"};
    ChoiceSetting bike = {"Bike", bikes, 5, 2};
    Menu* m = fresh_menu();
    menu_choice(m, &bike, nullptr);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    const struct {
        int code;
        int index;
        const char* search;
    } steps[] = {
        {keys.right, 3, ""}, {keys.right, 4, ""}, {keys.enter, 0, ""}, {keys.left, 4, ""},  // wrap both ways
        {'y', 1, "y"},       {'z', 1, "yz"},      {'q', 1, "yz"},      // no "yzq": the q is dropped
        {'\t', 3, "yz"},     {'\t', 1, "yz"},     {8, 1, ""},          // Tab to the next holder; backspace clears
        {'2', 1, "2"},       {'5', 1, "25"},      {keys.right, 2, ""},  // stepping clears the search
    };
    for (const auto& st : steps) {
        menu_key(m, &s, st.code, &keys);
        EXPECT_EQ(bike.index, st.index) << "after code " << st.code;
        EXPECT_STREQ(s.search, st.search) << "after code " << st.code;
    }
    // The search starts from the current option: from "kx450f", "yz" finds "yz125".
    s.search[0] = 0;
    bike.index = 2;
    menu_key(m, &s, 'y', &keys);
    menu_key(m, &s, 'z', &keys);
    EXPECT_EQ(bike.index, 3);
}

// "yz" typed on the real "Bike" choice picks the first model, from the
// current one on, whose name holds "yz".
TEST(MenuChoice, YzOnTheBikeChoice) {
    rider_profile_init();
    ChoiceSetting& bike = rider_profile.bike;
    int from = bike.index;
    Menu* m = fresh_menu();
    menu_choice(m, &bike, nullptr);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    menu_key(m, &s, 'y', &keys);
    menu_key(m, &s, 'z', &keys);
    int expect = -1;
    for (int k = 0; k < bike.count && expect < 0; k++) {
        int i = (from + k) % bike.count;
        std::string name = bike.options[i];
        for (auto& ch : name) ch = (char)tolower(ch);
        if (name.find("yz") != std::string::npos) expect = i;
    }
    ASSERT_GE(expect, 0);
    EXPECT_EQ(bike.index, expect);
    EXPECT_NE(strstr(bike.options[bike.index], "yz"), nullptr);
}

TEST(MenuSelection, UpDownClampAndSkipWhatCannotBeSelected) {
    Menu* m = fresh_menu();
    menu_button(m, "A", 0, 0);
    menu_add(m, MI_LABEL, "a label");
    menu_add(m, MI_ENTRY, "");  // an empty chooser entry
    menu_button(m, "B", 0, 0);
    menu_button(m, "C", 0, 0);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    EXPECT_EQ(s.selected, 0);
    const struct {
        int code, selected;
    } moves[] = {{keys.up, 0}, {keys.down, 3}, {keys.down, 4}, {keys.down, 4}, {keys.up, 3}, {keys.up, 0}};
    for (const auto& mv : moves) {
        menu_key(m, &s, mv.code, &keys);
        EXPECT_EQ(s.selected, mv.selected);
    }
    // Opening resets the selection; a menu starting with a label opens on
    // its first selectable item.
    s.selected = 4;
    menu_state_open(&s, m, 2);
    EXPECT_EQ(s.selected, 0);
    Menu* l = fresh_menu();
    menu_add(l, MI_LABEL, "only text");
    menu_button(l, "Go", 0, 0);
    menu_state_open(&s, l, 3);
    EXPECT_EQ(s.selected, 1);
}

TEST(MenuSelection, HoverAndClickActOnTheItemUnderThePointer) {
    Menu* m = fresh_menu();
    menu_button(m, "A", 7, 1);
    menu_button(m, "B", 7, 2);
    menu_layout(m, 640, 480);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    const int* r = m->items[1].rect;
    menu_hover(m, &s, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    EXPECT_EQ(s.selected, 1);
    menu_hover(m, &s, 0, 0);  // nothing there: the selection stays
    EXPECT_EQ(s.selected, 1);
    s.cursor[0] = (m->items[0].rect[0] + m->items[0].rect[2]) / 2;
    s.cursor[1] = m->items[0].rect[1] + 1;
    MenuAction a = menu_key(m, &s, keys.mouse_left, &keys);
    EXPECT_EQ(a.kind, MA_ACTIVATE);
    EXPECT_EQ(a.item, 0);
    s.cursor[1] = 0;  // a click outside every item does nothing
    EXPECT_EQ(menu_key(m, &s, keys.mouse_left, &keys).kind, MA_NONE);
    EXPECT_EQ(menu_key(m, &s, ' ', &keys).kind, MA_ACTIVATE);
}

TEST(MenuText, EditingKeysWithinTheCapacity) {
    char buf[6] = "";
    MenuText t = {buf, 5, 0};
    const struct {
        int code;
        const char* text;
        int cursor;
    } steps[] = {{'a', "a", 1}, {'b', "ab", 2}, {keys.left, "ab", 1}, {'x', "axb", 2}, {8, "ab", 1},
                 {127, "a", 1}, {127, "a", 1},  {'1', "a1", 2},       {'2', "a12", 3}, {'3', "a123", 4},
                 {'4', "a1234", 5}, {'5', "a1234", 5}, {keys.right, "a1234", 5}, {0xe9, "a1234", 5}};
    for (const auto& st : steps) {
        text_field_key(&t, st.code, keys.left, keys.right);
        EXPECT_STREQ(buf, st.text);
        EXPECT_EQ(t.cursor, st.cursor);
    }
}

TEST(MenuBinding, ShownAsKeyOrAxisWithItsDirection) {
    Binding key = {"Throttle", "up", -1, nullptr, nullptr, 0, 1};
    Binding pos = {"Steer", nullptr, -1, "Joystick1.axis[0]", nullptr, 0.1f, 0.9f};
    Binding neg = {"Steer", nullptr, -1, "Joystick1.axis[0]", nullptr, 0.9f, 0.1f};
    Binding none = {"Dab", nullptr, -1, nullptr, nullptr, 0, 1};
    char out[64];
    binding_text(&key, out, sizeof out);
    EXPECT_STREQ(out, "up");
    binding_text(&pos, out, sizeof out);
    EXPECT_STREQ(out, "Joystick1.axis[0] (Positive)");
    binding_text(&neg, out, sizeof out);
    EXPECT_STREQ(out, "Joystick1.axis[0] (Negative)");
    binding_text(&none, out, sizeof out);
    EXPECT_STREQ(out, "");
    MenuItem it = {};
    it.kind = MI_BINDING;
    it.binding = &key;
    it.capturing = true;
    menu_item_value(&it, out, sizeof out);
    EXPECT_STREQ(out, "<<PRESS A KEY>>");
}

TEST(MenuChooser, PagesOfTwentyAndTheirEnds) {
    const struct {
        int count, pages;
    } sizes[] = {{0, 1}, {1, 1}, {20, 1}, {21, 2}, {45, 3}, {1000, 50}};
    for (const auto& c : sizes) EXPECT_EQ(chooser_pages(c.count), c.pages) << c.count;
    Chooser c = {"Choose Track", nullptr, 45, 0, 1, 2, 0};
    const struct {
        int direction, page;
    } turns[] = {{-1, 0}, {1, 1}, {1, 2}, {1, 2}, {-1, 1}};
    for (const auto& t : turns) {
        chooser_turn(&c, t.direction);
        EXPECT_EQ(c.page, t.page);
    }
    EXPECT_EQ(chooser_page_of(44), 2);
    EXPECT_EQ(chooser_page_of(19), 0);
}

TEST(MenuDraw, LongLabelsAreCut) {
    std::string long_name(1000, 'x');
    char out[MENU_LABEL_CHARS + 8];
    menu_clip_label(long_name.c_str(), MENU_LABEL_CHARS, out, sizeof out);
    EXPECT_EQ(strlen(out), (size_t)MENU_LABEL_CHARS);
    EXPECT_STREQ(out + MENU_LABEL_CHARS - 3, "...");
    menu_clip_label("short", MENU_LABEL_CHARS, out, sizeof out);
    EXPECT_STREQ(out, "short");
}

// --- the game's menus over the real settings -----------------------------------------------

class GameMenus : public ::testing::Test {
protected:
    void SetUp() override {
        settings_defaults();
        rider_profile_init();
        loop_keys = {};
        loop_keys.up = keys.up, loop_keys.down = keys.down, loop_keys.left = keys.left, loop_keys.right = keys.right;
        loop_keys.enter = keys.enter, loop_keys.esc = 4096 + 1, loop_keys.cursor_left = keys.mouse_left;
        loop_keys.page_up = keys.page_up, loop_keys.page_down = keys.page_down;
        view_state = ViewState{};
        view_state.viewed_slot = -1;
    }
    void TearDown() override { open_menu(MENU_NONE); }

    // Opens a menu and selects the item with this label; its index.
    int select(int menu, const char* label) {
        open_menu(menu);
        static Menu m;
        build_current_menu(&m);
        for (int i = 0; i < m.count; i++)
            if (!strcmp(m.items[i].label, label)) {
                while (menu_state()->selected < i) press(loop_keys.down);
                return i;
            }
        ADD_FAILURE() << "no item " << label;
        return -1;
    }
    void press(int code) {
        menus_begin_frame();
        menu_press(code);
    }
    std::string status() {
        char line[64];
        graphics_status_line(line, sizeof line);
        return line;
    }
};

TEST_F(GameMenus, PresetStatusAndTheHighFpsButton) {
    apply_graphics_preset(2);
    EXPECT_EQ(status(), "Current Settings: Normal");
    settings.roost_density.value = 990;
    EXPECT_EQ(status(), "Current Settings: Custom");
    select(MENU_GRAPHICS, "Use High FPS Settings");
    press(loop_keys.enter);
    EXPECT_EQ(settings.ground_texture_detail.value, 7);
    EXPECT_EQ(settings.model_texture_detail.value, 7);
    EXPECT_EQ(status(), "Current Settings: High FPS");
    // The roost density slider in Advanced Graphics Setup: one step left.
    select(MENU_ADVANCED_GRAPHICS, "Roost Density");
    press(loop_keys.right);
    EXPECT_EQ(settings.roost_density.value, 10);
    EXPECT_EQ(status(), "Current Settings: Custom");
}

TEST_F(GameMenus, MainMenuOrderAndOpeningResetsTheSelection) {
    static const char* const order[] = {"New Race",   "Playback Race",        "Points Series",
                                        "Time Trial", "Multiplayer",          "Bike Setup",
                                        "Graphics/Sound Setup", "Customize Controls", "Quit"};
    open_menu(MENU_MAIN);
    static Menu m;
    build_current_menu(&m);
    ASSERT_EQ(m.count, 9);
    for (int i = 0; i < 9; i++) EXPECT_STREQ(m.items[i].label, order[i]);
    select(MENU_MAIN, "Bike Setup");
    press(loop_keys.enter);
    EXPECT_EQ(current_menu(), MENU_BIKE_SETUP);
    EXPECT_EQ(menu_state()->selected, 0);
    // A second key in the same frame is dropped: the menu changed.
    menu_press(loop_keys.down);
    EXPECT_EQ(menu_state()->selected, 0);
}

TEST_F(GameMenus, QuitScreenEscReturnsAnyOtherKeyQuits) {
    KaplEvent esc = {loop_keys.esc, true, {}};
    KaplEvent other = {'x', true, {}};
    KaplEvent released = {'x', false, {}};
    const struct {
        const KaplEvent* e;
        bool quit, menu;
    } cases[] = {{&esc, false, false}, {&other, true, true}, {&released, false, true}};
    for (const auto& c : cases) {
        view_state.quit = false;
        open_menu(MENU_QUIT);
        menus_begin_frame();
        route_key(*c.e);
        EXPECT_EQ(view_state.quit, c.quit) << c.e->code << " " << c.e->pressed;
        EXPECT_EQ(menu_open, c.menu);
    }
    // Esc with no menu opens the main menu.
    open_menu(MENU_NONE);
    route_key(esc);
    EXPECT_EQ(current_menu(), MENU_MAIN);
}

TEST_F(GameMenus, LineupRotationPushesGatesAlong) {
    for (int i = 0; i < GATE_SLOTS; i++) settings.slots[i].index = SLOT_CODE_EMPTY;
    settings.slots[0].index = SLOT_CODE_PLAYER;
    settings.slots[1].index = SLOT_CODE_ROBOT;
    settings.slots[39].index = SLOT_CODE_ROBOT_125;
    int codes[160];
    lineup_from_gates(codes);
    EXPECT_EQ(codes[0], SLOT_CODE_PLAYER);
    EXPECT_EQ(codes[39], SLOT_CODE_ROBOT_125);
    for (int i = 40; i < 160; i++) EXPECT_EQ(codes[i], SLOT_CODE_EMPTY);
    rotate_lineup_into_gates(codes, 2);
    EXPECT_EQ(settings.slots[0].index, SLOT_CODE_EMPTY);  // the table's last entries, empty
    EXPECT_EQ(settings.slots[1].index, SLOT_CODE_EMPTY);
    EXPECT_EQ(settings.slots[2].index, SLOT_CODE_PLAYER);
    EXPECT_EQ(settings.slots[3].index, SLOT_CODE_ROBOT);
    for (int i = 4; i < GATE_SLOTS; i++) EXPECT_EQ(settings.slots[i].index, SLOT_CODE_EMPTY) << i;  // gate 40 fell out
    lineup_from_gates(codes);
    rotate_lineup_into_gates(codes, 0);
    EXPECT_EQ(settings.slots[2].index, SLOT_CODE_PLAYER);
}

TEST_F(GameMenus, StabilityStarJumpsAndWholeStepsReloadDefaults) {
    apply_stability_preset(49);
    double expected = rider_profile.leveling.value;
    rider_profile.stability.value = 50;
    apply_stability_preset(50);
    rider_profile.leveling.value = expected + 7;  // tuned by hand
    ASSERT_GE(select(MENU_BIKE_SETUP, "Stability"), 0);
    press(loop_keys.left);
    EXPECT_EQ(rider_profile.stability.value, 49);
    EXPECT_EQ(rider_profile.leveling.value, expected);  // the defaults of 49 again
    press('*');
    EXPECT_EQ(current_menu(), MENU_STABILITY);
}

// A series of two entrants: two events of which the second ends a round,
// then a single-event round.
TEST(SeriesScreen, RoundCellsAndOrder) {
    static int numbers[2] = {21, 33};
    static int r0[3], r1[3], r2[3], k0[3], k1[3], k2[3];
    static SeriesEvent events[3];
    static Series s;
    memset(&s, 0, sizeof s);
    snprintf(s.title, sizeof s.title, "Cup");
    s.entrants = 2;
    s.numbers = numbers;
    s.event_count = 3;
    s.events = events;
    int* results[3] = {r0, r1, r2};
    int* ranks[3] = {k0, k1, k2};
    for (int e = 0; e < 3; e++) {
        memset(&events[e], 0, sizeof events[e]);
        snprintf(events[e].title, sizeof events[e].title, "Event %d", e + 1);
        for (int p = 0; p < SERIES_POINTS; p++) events[e].moto_points[p] = p < 3 ? 3 - p : 0;
        events[e].results = results[e];
        events[e].round_ranks = ranks[e];
    }
    events[1].round_points[0] = 25, events[1].round_points[1] = 22, events[1].round_points[2] = 20;
    events[2].round_points[0] = 25, events[2].round_points[1] = 22, events[2].round_points[2] = 20;
    static int totals[3];
    s.totals = totals;
    // Event 1: the player wins, 21 second, 33 third.
    r0[0] = 1, r0[1] = 2, r0[2] = 0;
    s.completed = 1;
    score_series(&s);
    MenuTable* t = new MenuTable;
    series_table(&s, t);
    char heading[1100];
    series_heading(&s, heading, sizeof heading);
    EXPECT_STREQ(heading, "Next Event: Event 2");
    ASSERT_EQ(t->columns, 4);
    EXPECT_STREQ(t->cell[0][2], "Rd 1");
    EXPECT_STREQ(t->cell[0][3], "Rd 2");
    // No round done: totals equal, order by index; the first moto shows.
    EXPECT_STREQ(t->cell[1][0], "21");
    EXPECT_STREQ(t->cell[1][2], "- (2-)");
    EXPECT_STREQ(t->cell[3][0], "999");
    EXPECT_TRUE(t->player[3]);
    // Event 2: 33 wins, 21 second, the player third: moto points 2+2=4 for
    // 21, 1+3=4 for 33, 3+1=4 for the player: the last moto decides.
    r1[0] = 1, r1[1] = 0, r1[2] = 2;
    s.completed = 2;
    score_series(&s);
    series_table(&s, t);
    EXPECT_STREQ(t->cell[1][0], "33");
    EXPECT_STREQ(t->cell[1][1], "25");
    EXPECT_STREQ(t->cell[1][2], "25 (3-1)");
    EXPECT_STREQ(t->cell[2][0], "21");
    EXPECT_STREQ(t->cell[2][2], "22 (2-2)");
    EXPECT_STREQ(t->cell[3][2], "20 (1-3)");
    r2[0] = 0, r2[1] = 1, r2[2] = 2;
    s.completed = 3;
    score_series(&s);
    series_table(&s, t);
    EXPECT_STREQ(t->cell[1][3], "25 (1)");
    series_heading(&s, heading, sizeof heading);
    EXPECT_STREQ(heading, "Cup Final Standings");
    delete t;
}

}  // namespace

namespace {

int no_axis_read(KaplAxis*) { return 0; }

// The Enter that activates a binding types a carriage return after its key
// event: capture must wait for the key the player presses next.
TEST_F(GameMenus, CaptureIgnoresTheActivatingKeysCharacter) {
    Binding b = {};
    clear_binding(&b);
    b.label = "Throttle";
    const CaptureAxes none = {0, nullptr, nullptr, no_axis_read, nullptr};
    begin_binding_capture(&b, &none, game_clock);
    KaplEvent typed = {'\r', true, {}};
    EXPECT_EQ(route_key(typed), CATCH_CAPTURE);
    capture_tic(game_clock + 1);
    EXPECT_TRUE(binding_capture_active());
    KaplEvent w = {4096 + 0x11, true, {}};  // the W key
    route_key(w);
    capture_tic(game_clock + 2);
    ASSERT_FALSE(binding_capture_active());
    EXPECT_EQ(b.key_code, 4096 + 0x11);
}

}  // namespace

namespace {

// Every change in the setup menus marks the rider info for the server;
// graphics changes do not.
TEST_F(GameMenus, SetupChangesMarkTheRiderInfo) {
    const struct {
        int menu;
        const char* item;
        int key;
        bool marked;
    } cases[] = {
        {MENU_SUSPENSION, "Fork Spring Rate", 0, true},
        {MENU_STABILITY, "Roll Damping", 0, true},
        {MENU_BIKE_SETUP, "Arcade Physics", 0, true},
        {MENU_ADVANCED_GRAPHICS, "Model Geometric Detail", 0, false},
    };
    for (const auto& c : cases) {
        net.rider_info_changed = false;
        ASSERT_GE(select(c.menu, c.item), 0);
        press(loop_keys.left);
        EXPECT_EQ(net.rider_info_changed, c.marked) << c.item;
    }
}

// Lists as the menus meet them: thousands of entries, names of 1000
// characters and bytes beyond ASCII.  Searching, paging, laying out and
// drawing (the GL layer without a context) stay within their buffers.
TEST(MenuBadInput, HugeListsLongNamesAndOddBytes) {
    static std::string names[3000];
    static const char* labels[3000];
    for (int i = 0; i < 3000; i++) {
        names[i] = std::string(i % 3 ? 1000 : 5, (char)(i % 2 ? 'a' : 0xe9));
        if (i == 2999) names[i] = "last \xff\xfe track";
        labels[i] = names[i].c_str();
    }
    ChoiceSetting c = {"Track", labels, 3000, 0};
    Menu* m = fresh_menu();
    menu_choice(m, &c, nullptr);
    for (int i = 0; i < 3000 && m->count < MENU_ITEMS; i++) menu_add(m, MI_ENTRY, labels[i]);
    EXPECT_EQ(m->count, MENU_ITEMS);
    EXPECT_EQ(menu_add(m, MI_ENTRY, "one more"), nullptr);
    MenuState s = {};
    menu_state_open(&s, m, 1);
    for (int i = 0; i < 400; i++) menu_key(m, &s, 'a', &keys);  // the search stops at 255 characters
    EXPECT_EQ(strlen(s.search), (size_t)MENU_SEARCH_MAX);
    s.search[0] = 0;
    menu_key(m, &s, 0xff, &keys);
    EXPECT_EQ(c.index, 2999);
    Chooser ch = {"Choose Track", labels, 3000, 0, 1, 2, 0};
    for (int i = 0; i < 200; i++) chooser_turn(&ch, 1);
    EXPECT_EQ(ch.page, 149);
    qzgl_init_headless();
    draw_menu(m, &s, 640, 480, menu_palette(true));
    draw_menu(m, &s, 2560, 1440, menu_palette(false));
    // An empty list: only the navigation items.
    Menu* empty = fresh_menu();
    ChoiceSetting none = {"Track", nullptr, 0, 0};
    menu_choice(empty, &none, nullptr);
    menu_key(empty, &s, keys.right, &keys);
    menu_key(empty, &s, 'x', &keys);
    EXPECT_EQ(none.index, 0);
    char value[64];
    menu_item_value(&empty->items[0], value, sizeof value);
    EXPECT_STREQ(value, "");
}

}  // namespace

namespace {

// Series files that did not load are listed under the Points Series list
// with their reasons, never dropped unsaid; more than the footer holds end
// in a line that counts the rest.
TEST_F(GameMenus, RefusedSeriesFilesAreShownUnderTheList) {
    struct Case {
        int files;
        std::vector<std::string> footer;
    } cases[] = {
        {0, {"No points series installed"}},
        {1, {"No points series installed", "Not loaded: missing00.series: can't be read"}},
        {12,
         {"No points series installed", "Not loaded: missing00.series: can't be read",
          "Not loaded: missing01.series: can't be read", "Not loaded: missing02.series: can't be read",
          "Not loaded: missing03.series: can't be read", "Not loaded: missing04.series: can't be read",
          "Not loaded: missing05.series: can't be read", "... and 6 more series files not loaded"}},
    };
    for (const Case& c : cases) {
        free_series_list();
        testing::internal::CaptureStderr();
        for (int i = 0; i < c.files; i++) {
            char name[32];
            snprintf(name, sizeof name, "missing%02d.series", i);
            EXPECT_FALSE(load_series(name));
        }
        std::string said = testing::internal::GetCapturedStderr();
        if (c.files) {
            EXPECT_NE(said.find("missing00.series not loaded: can't be read"), std::string::npos) << said;
        }
        open_menu(MENU_SERIES_LIST);
        static Menu m;
        build_current_menu(&m);
        std::vector<std::string> footer(m.footer, m.footer + m.footer_count);
        EXPECT_EQ(footer, c.footer) << c.files << " files";
    }
    free_series_list();
}

// "Colour-Blind Palette" in Graphics/Sound Setup turns the map's leader
// from green to orange and the menus' highlight from orange to blue.
TEST_F(GameMenus, ColourBlindPaletteForMapAndMenus) {
    hud_set_colour_blind(false);
    float c[3];
    map_marker_colour(false, true, c);
    EXPECT_GT(c[1], c[0]);  // green
    ASSERT_GE(select(MENU_GRAPHICS, "Colour-Blind Palette"), 0);
    press(loop_keys.right);
    EXPECT_EQ(settings.colour_blind.index, 1);
    map_marker_colour(false, true, c);
    EXPECT_GT(c[0], c[1]);  // orange
    EXPECT_LT(c[2], 0.1f);
    const MenuPalette* p = menu_palette(true);
    EXPECT_GT(p->highlight[2], p->highlight[0]);  // a blue highlight
    map_marker_colour(true, true, c);             // finished stays dark grey
    EXPECT_FLOAT_EQ(c[0], 0.25f);
    press(loop_keys.left);
    map_marker_colour(false, true, c);
    EXPECT_GT(c[1], c[0]);
}

}  // namespace

namespace {

int pad_raw;
int read_pad(KaplAxis*) { return pad_raw; }

// The gamepad is each control's second source, mapped by default and
// listed in Customize Controls beside the keys.
TEST_F(GameMenus, GamepadBindingsByDefaultAndBesideTheKeys) {
    const Binding& throttle = settings.pad_bindings[BIND_THROTTLE];
    ASSERT_NE(throttle.axis_name, nullptr);
    EXPECT_STREQ(throttle.axis_name, "XInputGamepad0.axis[5]");
    ASSERT_NE(settings.pad_bindings[BIND_LEFT].axis_name, nullptr);
    char text[64];
    binding_text(&settings.pad_bindings[BIND_LEFT], text, sizeof text);
    EXPECT_STREQ(text, "XInputGamepad0.axis[0] (Negative)");
    // The trigger half pressed gives half throttle; the key as well gives all.
    static int axis_stand_in;
    settings.pad_bindings[BIND_THROTTLE].axis = (KaplAxis*)&axis_stand_in;
    pad_raw = (int)(32768 * 0.55);
    release_all_controls();
    sum_control_channels(read_pad);
    EXPECT_NEAR(control_channels[CH_THROTTLE], 0.5f, 1e-3);
    settings.bindings[BIND_THROTTLE].key_code = 4096 + 0x2D;
    controls_key_event(4096 + 0x2D, true);
    sum_control_channels(read_pad);
    EXPECT_FLOAT_EQ(control_channels[CH_THROTTLE], 1);
    controls_key_event(4096 + 0x2D, false);
    settings.pad_bindings[BIND_THROTTLE].axis = nullptr;
    release_all_controls();
    // Customize Controls: the twenty keys, then the twelve pad bindings in
    // the second column.
    open_menu(MENU_CONTROLS);
    static Menu m;
    build_current_menu(&m);
    ASSERT_EQ(m.count, 3 + BINDING_COUNT + PAD_BINDINGS);  // with the two column heads
    EXPECT_STREQ(m.items[3].label, "Throttle");
    EXPECT_EQ(m.items[3].binding, &settings.bindings[BIND_THROTTLE]);
    EXPECT_EQ(m.items[3 + BINDING_COUNT].binding, &settings.pad_bindings[BIND_THROTTLE]);
    EXPECT_EQ(m.items[3 + BINDING_COUNT].column, 2);
    // The pad binding survives the settings file's text both ways.
    char value[128];
    format_binding(&settings.pad_bindings[BIND_REAR_BRAKE], value, sizeof value);
    EXPECT_STREQ(value, "(k)XInputGamepad0.key[1]");
    ASSERT_TRUE(apply_setting("rear_brake_pad", "(k)XInputGamepad0.key[7]"));
    EXPECT_STREQ(settings.pad_bindings[BIND_REAR_BRAKE].key_name, "XInputGamepad0.key[7]");
    EXPECT_STREQ(settings.pad_bindings[BIND_REAR_BRAKE].label, "Rear Brake (Pad)");
}

}  // namespace
