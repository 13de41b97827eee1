/*
 * Builds, handles and draws the game's menus from one long-lived state record, run. The items of
 * the open menu are never stored: they are rebuilt into the shared scratch Menu whenever a key,
 * pointer move or draw needs them. menus_start fills the graphics lists, the track choice and the
 * text fields from the profile and settings before any menu opens, and menus_shutdown frees those
 * lists. Each frame, menus_begin_frame records the open menu. menu_press and menu_pointer then
 * turn input into actions, value changes, binding captures or chooser openings, and the keys that
 * follow a menu switch in the same frame are dropped. draw_menus records the window size, so later
 * clicks are laid out against the menu as it was last drawn.
 */
#include "game/menus.h"

#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "app/console.h"
#include "app/controls.h"
#include "app/launch.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "bike/bikeinfo.h"
#include "bike/models.h"
#include "bike/setup.h"
#include "core/alloc.h"
#include "core/messages.h"
#include "core/strings.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "track/terrain.h"
#include "game/mainloop.h"
#include "game/rendering.h"
#include "game/startup.h"
#include "game/views.h"
#include "gfx/qzgl.h"
#include "gfx/riderlook.h"
#include "net/client.h"
#include "net/discovery.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/series.h"
#include "replay/demo.h"
#include "session/netgame.h"
#include "session/reset.h"
#include "session/series_event.h"
#include "track/session.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"
#include "ui/series_screen.h"

// What activating a button or an entry does.
enum MenuActionId {
    ACT_NONE,
    ACT_OPEN,            // arg: the menu
    ACT_START_RACE,
    ACT_START_TIME_TRIAL,
    ACT_CHOOSER,         // arg: what the chooser fills (ChooserTarget)
    ACT_CHOOSER_CANCEL,
    ACT_PAGE,            // arg: -1 or +1 on the open list
    ACT_PICK,            // arg: the chooser's index
    ACT_DEMO,            // arg: the demo list index
    ACT_SERIES,          // arg: the series list index
    ACT_SERIES_ENTER,
    ACT_SERIES_PRACTICE,
    ACT_SERIES_RESET,
    ACT_PRESET,          // arg: the graphics preset
    ACT_SWITCH_MODE,
    ACT_CONNECT,
    ACT_DISCONNECT,
    ACT_RESTART,
    ACT_FOUND            // arg: a server found on the local network
};

// What a chooser fills.
enum ChooserTarget { PICK_TRACK, PICK_BIKE, PICK_GEAR, PICK_HELMET, PICK_BIKE_GRAPHICS, PICK_WHEELS };

// --- run-long state ---------------------------------------------------------------------

// One list of graphics choices with the choice setting the menu steps.
struct GraphicsList {
    // Every choice graphics_choices found for the list's prefix. labels and choice.options point
    // into these entries, so entries must not grow once labels is built.
    QzArray<GraphicsChoice> entries;
    // One label pointer per entry, allocated by fill_graphics_list and freed on the next refill or
    // at shutdown. choice.options aliases this array.
    const char** labels;
    ChoiceSetting choice;
    TextSetting* setting;   // the profile's @-name
};
// Indices into MenusRun::graphics. PICK_GEAR to PICK_WHEELS follow the same order, so subtracting
// PICK_GEAR maps a chooser target onto its list: PICK_BIKE_GRAPHICS minus PICK_GEAR is 2, which is
// BIKE_LIST.
enum { GEAR_LIST, HELMET_LIST, BIKE_LIST, WHEEL_LIST, GRAPHICS_LISTS };

// Everything the menus keep between frames. There is one instance, and menus_start sets most of
// it.
struct MenusRun {
    MenuState state;
    // Set to -2 when the menu changes within a frame. It then no longer matches the open menu, so
    // menu_press ignores the rest of that frame's keys.
    int frame_menu;              // the menu open when the frame's events began
    Chooser chooser;
    // The pages shown of the Playback and Points Series lists. ACT_PAGE turns them through a
    // temporary Chooser.
    int demo_page, series_page;
    GraphicsList graphics[GRAPHICS_LISTS];
    ChoiceSetting track_choice;
    // Edit buffers for the three text fields. Each field's capacity is one less than its buffer so
    // the terminator always fits.
    char name[64], number[8], server[SERVER_NAME_MAX + 1];
    MenuText name_field, number_field, server_field;
    int history_at;              // server history entry shown, -1 = the typed text
    int capture_item;            // binding being captured, -1 = none
    // Compared with the floored stability value after a change. A different whole part applies the
    // stability preset.
    double stability_whole;      // the whole part the stability defaults were taken at
    // The axes opened for a binding capture, with their names at the same index. start_capture
    // stops at 256 so it never writes past these arrays.
    KaplAxis* capture_axes[256];
    const char* capture_names[256];
    // Stays 0 until the first draw. While it is 0, menu_press skips layout and menu_pointer
    // returns early.
    int drawn_size[2];           // the window the menu was last drawn in
    bool hidden;                 // a fixed view for reference pictures: the view alone
};
// Only state.id is set here; everything else is zero until menus_start runs.
static MenusRun run = {{MENU_NONE}};

static const char* const notice_lines[2] = {"Although this software depicts real objects and places, it is not",
                                            "endorsed by or affiliated with any of the subjects depicted."};

// Rebuilt from loop_keys on every call, so key codes looked up after startup are picked up. The
// static copy keeps the returned pointer valid after the call.
static const MenuKeys* menu_keys() {
    static MenuKeys k;
    k = {loop_keys.up, loop_keys.down, loop_keys.left, loop_keys.right, loop_keys.enter,
         loop_keys.keypad_enter, loop_keys.page_up, loop_keys.page_down, loop_keys.cursor_left};
    return &k;
}

// --- graphics choice lists ----------------------------------------------------------------

static const char* const* file_names() {
    // Used when build_file_index gives nothing, so callers still get a list that holds only a
    // null.
    static const char* const none[] = {nullptr};
    const char* const* names = build_file_index();
    return names ? names : none;
}

// Refills g from the file index. It frees the old entries and labels, collects the choices that
// match the prefix into a temporary array, and copies them into entries. It then points one label
// at each entry and selects the entry whose path the profile stores.
static void fill_graphics_list(GraphicsList* g, const char* prefix) {
    // Every name of the index may qualify; count first so nothing is cut.
    int most = file_index_size() + 1;
    qz_array_free(&g->entries);
    qz_free(g->labels);
    g->entries = QzArray<GraphicsChoice>{};
    GraphicsChoice* all = (GraphicsChoice*)qz_malloc(sizeof(GraphicsChoice) * (size_t)most);
    int n = graphics_choices(file_names(), prefix, all, most);
    for (int i = 0; i < n; i++) *qz_array_push(&g->entries) = all[i];
    qz_free(all);
    // At least one slot is allocated, so labels is a real allocation even when nothing matches.
    g->labels = (const char**)qz_malloc(sizeof(char*) * (size_t)(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) g->labels[i] = g->entries.items[i].label;
    g->choice.options = g->labels;
    g->choice.count = n;
    // Re-select the stored choice; a name that is not listed shows "default".
    g->choice.index = 0;
    for (int i = 1; i < n; i++)
        if (g->setting->value && !strcmp(g->setting->value, g->entries.items[i].path)) g->choice.index = i;
}

// The bike model's graphics prefix: its default texture's file name up to
// and with the first "-" ("yz250f-" of "@bikes/yz250f-blue.png").
static void bike_graphics_prefix(char* out, int size) {
    // With no info for the profile's model the prefix stays empty.
    const BikeInfo* info = bike_model(profile_bike_model());
    out[0] = 0;
    if (!info) return;
    const char* file = info->files[BIKE_FILE_BIKE_TEXTURE];
    const char* base = strrchr(file, '/');
    // The base is what follows the last '/', or what follows a leading '@' when there is no slash.
    // For "@cr-x.png" the base is "cr-x.png", so the prefix is "cr-".
    base = base ? base + 1 : (file[0] == '@' ? file + 1 : file);
    const char* dash = strchr(base, '-');
    // With no '-' in the base, the whole base name, extension included, becomes the prefix.
    int n = dash ? (int)(dash - base) + 1 : (int)strlen(base);
    snprintf(out, (size_t)size, "%.*s", n, base);
}

// The bike graphics list depends on the model's texture name, so it must be rebuilt whenever the
// bike model changes.
void rebuild_bike_graphics_list() {
    char prefix[80];
    bike_graphics_prefix(prefix, sizeof prefix);
    fill_graphics_list(&run.graphics[BIKE_LIST], prefix);
}

static void copy_text(char* out, int size, const char* text) { snprintf(out, (size_t)size, "%s", text ? text : ""); }

static void open_requested_menu(int id);

// Reads the rider profile, the settings, the track list and the next session's track. The values
// they hold at this call are what the menus start with.
void menus_start() {
    static const char* const labels[GRAPHICS_LISTS] = {"Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics"};
    TextSetting* settings_of[GRAPHICS_LISTS] = {&rider_profile.rider_texture, &rider_profile.head_texture,
                                                &rider_profile.bike_texture, &rider_profile.wheel_texture};
    // The bike list's prefix is left empty here because rebuild_bike_graphics_list derives it from
    // the model.
    static const char* const prefixes[GRAPHICS_LISTS] = {"rider_body-", "rider_head-", "", "wheels-"};
    for (int i = 0; i < GRAPHICS_LISTS; i++) {
        run.graphics[i].choice.label = labels[i];
        run.graphics[i].setting = settings_of[i];
        if (i == BIKE_LIST) rebuild_bike_graphics_list();
        else fill_graphics_list(&run.graphics[i], prefixes[i]);
    }
    run.track_choice.label = "Track";
    // The option labels share the track list's names array rather than copying it. The selected
    // index comes from matching folders, which use the same indexing as names. The last match
    // wins, and no match gives 0.
    run.track_choice.options = (const char* const*)track_list.names.items;
    run.track_choice.count = track_list.names.count;
    run.track_choice.index = 0;
    for (int i = 0; i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], next_session.track)) run.track_choice.index = i;
    // Each field gets its buffer, a capacity that leaves room for the terminator, and a cursor
    // starting at 0.
    run.name_field = {run.name, (int)sizeof run.name - 1, 0};
    run.number_field = {run.number, (int)sizeof run.number - 1, 0};
    run.server_field = {run.server, SERVER_NAME_MAX, 0};
    // A profile length limit tighter than the buffer lowers the capacity. A limit of 0, or one
    // that is not smaller, keeps the buffer's capacity.
    if (rider_profile.name.max_length > 0 && rider_profile.name.max_length < run.name_field.capacity)
        run.name_field.capacity = rider_profile.name.max_length;
    if (rider_profile.number.max_length > 0 && rider_profile.number.max_length < run.number_field.capacity)
        run.number_field.capacity = rider_profile.number.max_length;
    copy_text(run.name, sizeof run.name, rider_profile.name.value);
    copy_text(run.number, sizeof run.number, rider_profile.number.value);
    copy_text(run.server, sizeof run.server, settings.server_name.value);
    run.history_at = -1;
    run.capture_item = -1;
    // Starts the stability tracking at the profile's current whole part, so the first edit does
    // not apply a preset unless it crosses a whole number.
    run.stability_whole = floor(rider_profile.stability.value);
    run.state.id = MENU_NONE;
    hud_set_colour_blind(settings.colour_blind.index == CHOICE_YES);
    // A menu to open at once (KORVAX_MENU=id, for reference pictures).  A
    // fixed view (KORVAX_VIEW) without one shows the view alone, the race
    // still held behind the closed-looking menu as the pictures expect.
    const char* request = getenv("KORVAX_MENU");
    // hidden is set only when a fixed view is requested with no menu request. Any open_menu call
    // clears it again.
    run.hidden = getenv("KORVAX_VIEW") && !(request && *request);
    if (request && *request) open_requested_menu(atoi(request));
}

// Frees the graphics lists and clears the choices that pointed into them. Unlike menus_start, it
// leaves the text fields and the track choice alone.
void menus_shutdown() {
    for (auto& g : run.graphics) {
        qz_array_free(&g.entries);
        qz_free(g.labels);
        g.labels = nullptr;
        g.choice.options = nullptr;
        g.choice.count = 0;
    }
}

// --- opening and closing ---------------------------------------------------------------------

static Menu scratch;  // the menu being handled or drawn (big: not on the stack)

// Brings run.state.id in line with menu_open. A closed menu means MENU_NONE, and an open menu with
// no id means the main menu, so a menu_open set elsewhere lands on the main menu.
int current_menu() {
    if (!menu_open) run.state.id = MENU_NONE;
    else if (run.state.id == MENU_NONE) run.state.id = MENU_MAIN;
    return run.state.id;
}

static void follow_discovery(int id);

// Resets the selection and the search text, then starts or ends the local server search. For a
// real menu it builds the menu into scratch, so menu_state_open can settle the state against its
// items. Opening MENU_NONE closes the menus and returns before any build.
void open_menu(int id) {
    menu_open = id != MENU_NONE;
    run.hidden = false;
    run.state.id = id;
    run.state.selected = 0;
    run.state.search[0] = 0;
    kapl_log("Menu %d open\n", id);
    follow_discovery(id);
    if (id == MENU_NONE) return;
    build_current_menu(&scratch);
    menu_state_open(&run.state, &scratch, id);
}

const MenuState* menu_state() { return &run.state; }

// Records the calling menu and item so back_from_chooser can return there. The chooser opens on
// the page that holds the current choice.
static void open_chooser(const char* title, const ChoiceSetting* c, int target) {
    run.chooser.title = title;
    run.chooser.labels = c->options;
    run.chooser.count = c->count;
    run.chooser.page = chooser_page_of(c->index);
    run.chooser.caller = run.state.id;
    run.chooser.caller_item = run.state.selected;
    run.chooser.target = target;
    open_menu(MENU_CHOOSER);
}

// KORVAX_MENU: 2 is the track chooser of New Race, 16 the console view.
static void open_requested_menu(int id) {
    // The console is shown over the game instead of being opened as a menu.
    if (id == MENU_CONSOLE) {
        console.open = true;
        return;
    }
    // A chooser needs a caller to return to, so New Race is opened first and becomes the track
    // chooser's caller.
    open_menu(id == MENU_CHOOSER ? MENU_NEW_RACE : id);
    if (id == MENU_CHOOSER) open_chooser("Choose Track", &run.track_choice, PICK_TRACK);
}

// --- the menus' contents -----------------------------------------------------------------------

static void paged_entries(Menu* m, int page, int count, const char* (*label_of)(int), int action,
                          bool only_existing_pages) {
    // Shows one page of up to CHOOSER_PAGE entries starting at page * CHOOSER_PAGE, and each entry
    // carries its list index as arg. With only_existing_pages, the Prev and Next buttons appear
    // only when such a page exists. For 3 pages, page 0 shows only Next and page 2 only Prev;
    // otherwise both buttons always appear.
    int pages = chooser_pages(count);
    if (!only_existing_pages || page > 0) menu_button(m, "Prev Page", ACT_PAGE, -1);
    for (int j = 0; j < CHOOSER_PAGE; j++) {
        int i = page * CHOOSER_PAGE + j;
        if (i >= count) break;
        MenuItem* it = menu_add(m, MI_ENTRY, label_of(i));
        if (it) it->action = action, it->arg = i;
    }
    if (!only_existing_pages || page < pages - 1) menu_button(m, "Next Page", ACT_PAGE, 1);
}

// A null label is shown as empty text.
static const char* chooser_label(int i) { return run.chooser.labels[i] ? run.chooser.labels[i] : ""; }
static const char* demo_label(int i) { return demo_entry(i)->display; }
static const char* series_label(int i) { return series_list.items[i]->title; }

static void build_main(Menu* m) {
    menu_clear(m, MENU_MAIN, "Korvax");
    static const struct {
        const char* label;
        int menu;
    } rows[] = {{"New Race", MENU_NEW_RACE},         {"Playback Race", MENU_PLAYBACK},
                {"Points Series", MENU_SERIES_LIST}, {"Time Trial", MENU_TIME_TRIAL},
                {"Multiplayer", MENU_MULTIPLAYER},   {"Bike Setup", MENU_BIKE_SETUP},
                {"Graphics/Sound Setup", MENU_GRAPHICS}, {"Customize Controls", MENU_CONTROLS},
                {"Quit", MENU_QUIT}};
    for (const auto& r : rows) menu_button(m, r.label, ACT_OPEN, r.menu);
    // The notice during the first 10 s, fading out in the 10th.
    if (game_clock < 10) {
        m->notice[0] = notice_lines[0];
        m->notice[1] = notice_lines[1];
        m->notice_count = 2;
        // Between 9 s and 10 s the alpha falls linearly: at 9.25 s it is 0.75.
        m->notice_alpha = game_clock < 9 ? 1.0f : (float)(10 - game_clock);
    }
}

static void build_new_race(Menu* m) {
    menu_clear(m, MENU_NEW_RACE, "New Race");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    menu_button(m, "Start", ACT_START_RACE, 0);
    MenuItem* track = menu_choice(m, &run.track_choice, "Track");
    // Activating this row opens a chooser instead of stepping the value, and arg names what the
    // chooser fills.
    if (track) track->opens_chooser = true, track->arg = PICK_TRACK;
    menu_choice(m, &settings.record, nullptr);
    menu_choice(m, &settings.skill, nullptr);
    menu_number(m, &settings.minutes, nullptr);
    menu_number(m, &settings.laps, nullptr);
    // The first half of the gate slots go in column 1 and the rest in column 2. If GATE_SLOTS were
    // 8, slots 0 to 3 would be on the left and 4 to 7 on the right.
    for (int i = 0; i < GATE_SLOTS; i++) {
        MenuItem* it = menu_choice(m, &settings.slots[i], nullptr);
        if (it) it->column = i < GATE_SLOTS / 2 ? 1 : 2;
    }
}

static void build_chooser(Menu* m) {
    menu_clear(m, MENU_CHOOSER, run.chooser.title);
    menu_button(m, "Cancel", ACT_CHOOSER_CANCEL, 0);
    paged_entries(m, run.chooser.page, run.chooser.count, chooser_label, ACT_PICK, false);
}

static void build_playback(Menu* m) {
    menu_clear(m, MENU_PLAYBACK, "Playback Race");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    menu_choice(m, &settings.playback_mode, nullptr);
    paged_entries(m, run.demo_page, demo_count(), demo_label, ACT_DEMO, false);
    // The empty-list line goes in the footer only when no demo exists.
    if (demo_count() == 0) m->footer[m->footer_count++] = "No demos recorded yet";
}

// The series files that did not load, each with its reason, under the
// list; past the footer's room one line counts the rest.
static void series_refusal_lines(Menu* m) {
    // Static, so the footer pointers stay valid after this returns. Each line is stored at the
    // index of the footer row it fills.
    static char lines[MENU_FOOTER][SERIES_WHY + 200];
    int room = MENU_FOOTER - m->footer_count, n = series_list.refused_count;
    for (int i = 0; i < n && room > 0; i++, room--) {
        char* line = lines[m->footer_count];
        // On the last free footer row, if refusals remain beyond it, that row counts them instead.
        // With 2 free rows and 5 refusals, the first row names refusal 0 and the second reads "...
        // and 4 more".
        if (room == 1 && i < n - 1) snprintf(line, sizeof lines[0], "... and %d more series files not loaded", n - i);
        else snprintf(line, sizeof lines[0], "Not loaded: %.120s: %s", series_list.refused[i].file, series_list.refused[i].why);
        m->footer[m->footer_count++] = line;
    }
}

static void build_series_list(Menu* m) {
    menu_clear(m, MENU_SERIES_LIST, "Points Series");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    paged_entries(m, run.series_page, series_list.count, series_label, ACT_SERIES, true);
    if (series_list.count == 0) m->footer[m->footer_count++] = "No points series installed";
    series_refusal_lines(m);
}

// The buttons are added before the index check, so a selection that is out of range still shows
// them, enabled, with no heading or table.
static void build_series(Menu* m) {
    int i = series_list.selected;
    menu_clear(m, MENU_SERIES, "Points Series");
    menu_button(m, "Back to Points Series List", ACT_OPEN, MENU_SERIES_LIST);
    MenuItem* enter = menu_button(m, "Enter Next Event", ACT_SERIES_ENTER, 0);
    MenuItem* practice = menu_button(m, "Practice Next Event", ACT_SERIES_PRACTICE, 0);
    menu_button(m, "Reset Points", ACT_SERIES_RESET, 0);
    if (i < 0 || i >= series_list.count) return;
    // Nothing to start once every event is done; entering once is enough.
    const Series* s = series_list.items[i];
    if (enter) enter->disabled = s->completed >= s->event_count || series_list.entered == i;
    if (practice) practice->disabled = s->completed >= s->event_count;
    // Static, because m->heading keeps the pointer after this returns.
    static char heading[1100];
    series_heading(series_list.items[i], heading, sizeof heading);
    m->heading = heading;
    // The menu title is replaced by the series' own title.
    m->title = series_list.items[i]->title;
    series_table(series_list.items[i], &m->table);
}

static void build_time_trial(Menu* m) {
    menu_clear(m, MENU_TIME_TRIAL, "Time Trial");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    menu_button(m, "Start", ACT_START_TIME_TRIAL, 0);
    MenuItem* track = menu_choice(m, &run.track_choice, "Track");
    if (track) track->opens_chooser = true, track->arg = PICK_TRACK;
    menu_number(m, &settings.ghost_fade_distance, nullptr);
    menu_choice(m, &settings.time_trial_abort, nullptr);
}

static void build_bike_setup(Menu* m) {
    RiderProfile& p = rider_profile;
    menu_clear(m, MENU_BIKE_SETUP, "Bike Setup");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    menu_button(m, "Suspension and Gearing", ACT_OPEN, MENU_SUSPENSION);
    menu_button(m, "Advanced Stability Setup", ACT_OPEN, MENU_STABILITY);
    MenuItem* bike = menu_choice(m, &p.bike, "Bike");
    // Activating the Bike row opens the bike chooser. A pick rebuilds the bike graphics list
    // through chooser_picked.
    if (bike) bike->opens_chooser = true, bike->arg = PICK_BIKE;
    menu_text(m, &run.name_field, "Name");
    menu_text(m, &run.number_field, "Number");
    static const int picks[GRAPHICS_LISTS] = {PICK_GEAR, PICK_HELMET, PICK_BIKE_GRAPHICS, PICK_WHEELS};
    for (int i = 0; i < GRAPHICS_LISTS; i++) {
        // Each graphics list appears as a choice that opens its chooser, with the target in the
        // same order as the lists.
        MenuItem* it = menu_choice(m, &run.graphics[i].choice, nullptr);
        if (it) it->opens_chooser = true, it->arg = picks[i];
    }
    NumberSetting* numbers[] = {&p.stability, &p.auto_clutch_rpms, &p.brake_torque, &p.rear_brake_torque,
                                &p.max_dab_speed};
    for (NumberSetting* n : numbers) menu_number(m, n, nullptr);
    ChoiceSetting* choices[] = {&p.arcade,   &p.front_brake, &p.rear_brake,       &p.stop_wheelies,
                                &p.auto_shift, &p.auto_dab, &p.sticky_dab,        &p.auto_align,
                                &p.reverse_steering, &p.lean_indicator};
    for (ChoiceSetting* c : choices) menu_choice(m, c, nullptr);
}

static void build_suspension(Menu* m) {
    RiderProfile& p = rider_profile;
    menu_clear(m, MENU_SUSPENSION, "Suspension and Gearing");
    menu_button(m, "Back to Bike Setup Menu", ACT_OPEN, MENU_BIKE_SETUP);
    NumberSetting* numbers[] = {
        &p.fork_compression_adjustment,  &p.fork_slow_compression_adjustment, &p.fork_rebound_adjustment,
        &p.fork_slow_rebound_adjustment, &p.fork_spring_rate_adjustment,      &p.fork_preload_adjustment,
        &p.fork_oil_level_adjustment,    &p.shock_compression_adjustment,     &p.shock_slow_compression_adjustment,
        &p.shock_rebound_adjustment,     &p.shock_slow_rebound_adjustment,    &p.shock_spring_rate_adjustment,
        &p.shock_preload_adjustment,     &p.front_sprocket_adjustment,        &p.rear_sprocket_adjustment,
        &p.rider_yspring,                &p.rider_ydamping,                   &p.rider_zspring,
        &p.rider_zdamping,               &p.rider_mass_distribution};
    for (NumberSetting* n : numbers) {
        MenuItem* it = menu_number(m, n, nullptr);
        // Each adjustment row gets a note in its own buffer from setup_workshop_text.
        if (it) setup_workshop_text(n, it->note, sizeof it->note);
    }
}

static void build_stability(Menu* m) {
    RiderProfile& p = rider_profile;
    menu_clear(m, MENU_STABILITY, "Advanced Stability Setup");
    menu_button(m, "Back to Bike Setup Menu", ACT_OPEN, MENU_BIKE_SETUP);
    NumberSetting* numbers[] = {&p.leveling,          &p.roll_damping,          &p.roll_limit_angle,
                                &p.roll_limit_factor, &p.steering_damping,      &p.steering_strength,
                                &p.max_steering_force, &p.direct_steering,      &p.slow_damping_speed,
                                &p.slow_damping_factor, &p.land_damping_rampup, &p.land_damping_falloff,
                                &p.land_damping_factor, &p.full_lock_speed,     &p.restricted_lock_speed,
                                &p.restricted_lock};
    for (NumberSetting* n : numbers) menu_number(m, n, nullptr);
}

static void build_controls(Menu* m) {
    menu_clear(m, MENU_CONTROLS, "Customize Controls");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    // The label column takes 42% of the width.
    m->split = 0.42f;  // the gamepad's axis names are the longer values
    MenuItem* keys = menu_add(m, MI_LABEL, "Keyboard and Mouse");
    if (keys) keys->column = 1;
    MenuItem* pad = menu_add(m, MI_LABEL, "Gamepad");
    if (pad) pad->column = 2;
    // Indices below BINDING_COUNT are keyboard bindings and the rest are gamepad bindings. A
    // gamepad row takes its label from the keyboard binding at the same offset.
    for (int i = 0; i < BINDING_COUNT + PAD_BINDINGS; i++) {
        bool on_pad = i >= BINDING_COUNT;
        Binding* b = on_pad ? &settings.pad_bindings[i - BINDING_COUNT] : &settings.bindings[i];
        // Under "Gamepad" a control goes by its own name.
        MenuItem* it = menu_binding(m, b, on_pad ? settings.bindings[i - BINDING_COUNT].label : nullptr);
        if (!it) continue;
        // The item just added sits at m->count - 1. It shows as capturing only while a capture
        // runs and that item is the one whose capture started, since capture_item is an index into
        // this same rebuilt list.
        it->capturing = binding_capture_active() && run.capture_item == m->count - 1;
        it->column = i < BINDING_COUNT ? 1 : 2;  // the keys, and beside them the gamepad
    }
}

// A preset index below 0 means the current settings match no preset, which shows as "Custom".
void graphics_status_line(char* out, int size) {
    int preset = current_graphics_preset();
    snprintf(out, (size_t)size, "Current Settings: %s", preset >= 0 ? graphics_preset_name(preset) : "Custom");
}

static void build_graphics(Menu* m) {
    menu_clear(m, MENU_GRAPHICS, "Graphics/Sound Setup");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    menu_button(m, "Advanced Graphics Setup", ACT_OPEN, MENU_ADVANCED_GRAPHICS);
    // Static, because the label item keeps the pointer.
    static char status[64];
    graphics_status_line(status, sizeof status);
    menu_add(m, MI_LABEL, status);
    // The arg numbers 0 to 3 go straight to apply_graphics_preset.
    menu_button(m, "Use Compatibility Settings", ACT_PRESET, 0);
    menu_button(m, "Use High FPS Settings", ACT_PRESET, 1);
    menu_button(m, "Use Normal Settings", ACT_PRESET, 2);
    menu_button(m, "Use High Detail Settings", ACT_PRESET, 3);
    menu_choice(m, &settings.video_mode, nullptr);
    menu_button(m, "Switch To Selected Mode Now", ACT_SWITCH_MODE, 0);
    menu_choice(m, &settings.hide_rider, nullptr);
    menu_choice(m, &settings.rigid_camera, nullptr);
    NumberSetting* numbers[] = {&settings.fov, &settings.first_person_height, &settings.first_person_angle,
                                &settings.first_person_gimbal, &settings.third_person_height,
                                &settings.third_person_distance, &settings.volume, &settings.comp_volume};
    for (NumberSetting* n : numbers) menu_number(m, n, nullptr);
    menu_choice(m, &settings.colour_blind, nullptr);
    static char driver[512];
    // Before the GL context is ready, all three driver fields are empty.
    snprintf(driver, sizeof driver, "Driver info: %s %s %s", qzgl_ready() ? qzglGetString(QZGL_VENDOR) : "",
             qzgl_ready() ? qzglGetString(QZGL_RENDERER) : "", qzgl_ready() ? qzglGetString(QZGL_VERSION) : "");
    m->footer[m->footer_count++] = "Some settings will not take effect until next restart";
    m->footer[m->footer_count++] = driver;
}

static void build_advanced_graphics(Menu* m) {
    menu_clear(m, MENU_ADVANCED_GRAPHICS, "Advanced Graphics Setup");
    menu_button(m, "Back to Graphics/Sound Menu", ACT_OPEN, MENU_GRAPHICS);
    menu_number(m, &settings.ground_detail, nullptr);
    menu_number(m, &settings.ground_texture_detail, nullptr);
    menu_choice(m, &settings.ground_texture_dim, nullptr);
    menu_choice(m, &settings.ground_mipmaps, nullptr);
    menu_choice(m, &settings.texture_compress, nullptr);
    menu_number(m, &settings.model_detail, nullptr);
    menu_number(m, &settings.model_texture_detail, nullptr);
    menu_number(m, &settings.roost_density, nullptr);
    menu_number(m, &settings.terrain_resync_rate, nullptr);
    menu_choice(m, &settings.lens_flare, nullptr);
    menu_choice(m, &settings.reflections, nullptr);
}

// The players of the server race: slot, ping, number, bike, name.
static void player_table(MenuTable* t) {
    // The five columns' header texts and relative widths. Row 0 of the table is the header.
    static const char* const heads[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
    static const float widths[5] = {3, 4, 3, 8, 12};
    t->columns = 5;
    for (int c = 0; c < 5; c++) {
        t->width[c] = widths[c];
        copy_text(t->cell[0][c], MENU_CELL, heads[c]);
    }
    t->header[0] = true;
    t->player[0] = false;
    t->rows = 1;
    // Lists only slots that have a bike and are not robots, up to the table's row limit. The local
    // rider's ping comes from own_lag, and every other rider's from the lag of their slot.
    for (int s = 0; s < RIDER_SLOTS && t->rows < MENU_TABLE_ROWS; s++) {
        const RiderSlot* slot = rider_slot(s);
        if (!slot->bike || slot->kind == RIDER_ROBOT) continue;
        int r = t->rows++;
        snprintf(t->cell[r][0], MENU_CELL, "%d", s);
        snprintf(t->cell[r][1], MENU_CELL, "%d", slot->kind == RIDER_LOCAL ? net.own_lag : net.lag[s]);
        copy_text(t->cell[r][2], MENU_CELL, slot->number);
        copy_text(t->cell[r][3], MENU_CELL, slot->model);
        copy_text(t->cell[r][4], MENU_CELL, slot->name);
        t->header[r] = false;
        t->player[r] = slot->kind == RIDER_LOCAL;
    }
}

static void build_multiplayer(Menu* m) {
    menu_clear(m, MENU_MULTIPLAYER, "Multiplayer");
    menu_button(m, "Back to Main Menu", ACT_OPEN, MENU_MAIN);
    if (net_connected()) menu_button(m, "Disconnect", ACT_DISCONNECT, 0);
    else menu_button(m, "Connect", ACT_CONNECT, 0);
    menu_button(m, "Request Restart", ACT_RESTART, 0);
    menu_text(m, &run.server_field, "Server");
    // The player table appears only when connected and in the same net state the restart request
    // checks.
    if (net_connected() && net.state == 11) player_table(&m->table);
    // The servers that answered the search on the local network.
    discovery_poll();
    // One static buffer per possible server, so the entry labels outlive the build.
    static char found[DISCOVERY_SERVERS][200];
    if (discovery_count() > 0) menu_add(m, MI_LABEL, "Servers on the local network:");
    for (int i = 0; i < discovery_count(); i++) {
        const DiscoveryReply& r = discovery_server(i)->info;
        snprintf(found[i], sizeof found[i], "%s - %s (%d/%d riders)%s", r.name, r.track[0] ? r.track : "no track",
                 r.riders, r.max_riders, r.password ? " - password" : "");
        MenuItem* it = menu_add(m, MI_ENTRY, found[i]);
        if (it) it->action = ACT_FOUND, it->arg = i;
    }
}

// The Multiplayer menu searches the local network while it is open.
static void follow_discovery(int id) {
    // Called by every open_menu. Any menu other than Multiplayer ends the search, and opening
    // Multiplayer starts one unless a search is already running.
    if (id != MENU_MULTIPLAYER) {
        discovery_end();
        return;
    }
    if (discovery_running()) return;
    // The default port, the ports of the servers played on and the one in
    // the server field: servers run on other ports are found as well.
    const char* names[SERVER_HISTORY + 1];
    // The names come from the server history plus the typed server field. discovery_ports turns
    // them into at most DISCOVERY_PORTS ports, with NET_DEFAULT_PORT as the fallback.
    for (int i = 0; i < SERVER_HISTORY; i++) names[i] = settings.server_history[i].value;
    names[SERVER_HISTORY] = run.server;
    int ports[DISCOVERY_PORTS];
    int n = discovery_ports(names, SERVER_HISTORY + 1, NET_DEFAULT_PORT, ports, DISCOVERY_PORTS);
    char err[NET_ERROR_TEXT];
    // Asks on the all-ones broadcast address with a value mixed from the clock in milliseconds. A
    // failure only warns, and the menu stays usable.
    if (!discovery_begin(0xffffffffu, ports, n, (uint32_t)(game_clock * 1000) ^ 0x4b565851u, err))
        show_warning("Can't look for servers on the local network: %s\n", err);
}

// A port typed into the server field is asked too, once.
static void ask_typed_port() {
    char err[NET_ERROR_TEXT];
    // A port of 0 or below is skipped, as is any port while no search is running. The error text
    // from discovery_ask is not shown.
    int port = net_name_port(run.server, NET_DEFAULT_PORT);
    if (port > 0 && discovery_running()) discovery_ask(port, err);
}

// With the editor, unsaved edits blink a warning: shown in the second half
// of every half second.
static void build_quit(Menu* m) {
    menu_clear(m, MENU_QUIT, "Korvax");
    m->footer[m->footer_count++] = "Press any key to exit or ESC to keep playing";
    const Heightfield* hf = current_heightfield();
    // The warning appears only with the editor and unsaved terrain, and only in the later half of
    // each half second. At 3.3 s the fmod value is 0.3, so the warning shows; at 3.1 s it is 0.1,
    // so it is hidden.
    if (launch_options.editor && hf && (hf->modified & TERRAIN_UNSAVED) && fmod(game_clock, 0.5) >= 0.25) {
        m->notice[m->notice_count++] = "Track has been modified since last save!  Think about it!!!";
        m->notice_alpha = 1;
    }
}

// Dispatches on current_menu(), so it also brings the state in line with menu_open. Any id without
// its own builder, MENU_NONE included, builds the main menu.
void build_current_menu(Menu* m) {
    switch (current_menu()) {
    case MENU_NEW_RACE: build_new_race(m); break;
    case MENU_CHOOSER: build_chooser(m); break;
    case MENU_PLAYBACK: build_playback(m); break;
    case MENU_SERIES_LIST: build_series_list(m); break;
    case MENU_SERIES: build_series(m); break;
    case MENU_TIME_TRIAL: build_time_trial(m); break;
    case MENU_BIKE_SETUP: build_bike_setup(m); break;
    case MENU_SUSPENSION: build_suspension(m); break;
    case MENU_STABILITY: build_stability(m); break;
    case MENU_CONTROLS: build_controls(m); break;
    case MENU_GRAPHICS: build_graphics(m); break;
    case MENU_ADVANCED_GRAPHICS: build_advanced_graphics(m); break;
    case MENU_MULTIPLAYER: build_multiplayer(m); break;
    case MENU_QUIT: build_quit(m); break;
    default: build_main(m); break;
    }
}

// --- starting sessions ------------------------------------------------------------------------

static int race_tics() { return (int)(settings.minutes.value * 60 / seconds_per_tic); }

// The gate slots take the chosen slot codes, and every slot beyond the gates is empty.
void lineup_from_gates(int codes[RIDER_SLOTS]) {
    for (int i = 0; i < RIDER_SLOTS; i++) codes[i] = i < GATE_SLOTS ? settings.slots[i].index : SLOT_CODE_EMPTY;
}

// rotate_lineup rotates a copy by n, with a negative n treated as 0. The first GATE_SLOTS codes
// are written back to the gate settings, so the next race menu shows the rotated lineup.
void rotate_lineup_into_gates(const int codes[RIDER_SLOTS], int n) {
    int rotated[RIDER_SLOTS];
    memcpy(rotated, codes, sizeof rotated);
    rotate_lineup(rotated, n < 0 ? 0 : n);
    for (int i = 0; i < GATE_SLOTS; i++) settings.slots[i].index = rotated[i];
}

static void leave_server() {
    if (net_connected()) stop_network();
}

// The lineup is read from the gates before the reset, and the gates are rotated only afterwards
// with the same codes. A race started from the menu always leaves any server first.
static void start_race() {
    int codes[RIDER_SLOTS];
    lineup_from_gates(codes);
    open_menu(MENU_NONE);
    leave_server();
    reset_session(codes, false, settings.record.index == CHOICE_YES, race_tics(), (int)settings.laps.value,
                  settings.skill.index);
    rotate_lineup_into_gates(codes, launch_options.rotate_lineup);
}

static void start_time_trial() {
    open_menu(MENU_NONE);
    leave_server();
    // A time trial has no lineup codes, and it passes 0 for both the race tics and the laps.
    reset_session(nullptr, false, settings.record.index == CHOICE_YES, 0, 0, settings.skill.index);
}

// A demo of the list: played, or raced against with "Race Against".
static void start_playback(int index) {
    const DemoEntry* d = demo_entry(index);
    if (!d) return;
    char name[1100];
    // The demo entry's file is named with a leading '@'.
    snprintf(name, sizeof name, "@%s", d->file);
    open_menu(MENU_NONE);
    leave_server();
    // The menus are already closed here, so a demo that fails to load leaves the game with no menu
    // open.
    if (!select_demo(name)) return;  // said by the demo reader
    // The session is set to the demo's track, when the demo names one, before the reset.
    if (demo_track()) select_track(demo_track());
    // Racing against a demo may record; the reset refuses (and says so)
    // to record into the file being played, under whatever name.
    bool race_against = settings.playback_mode.index == 1;
    // Only Race Against can record, and only when recording is switched on.
    bool record = race_against && settings.record.index == CHOICE_YES;
    int codes[RIDER_SLOTS] = {0};
    playback_slot_codes(race_against, codes);
    reset_session(codes, true, record, race_tics(), (int)settings.laps.value, settings.skill.index);
}

// --- actions -------------------------------------------------------------------------------

// Where a pick of the chooser goes.
static void chooser_picked(int index) {
    // Picks out of range are ignored. Any target after PICK_BIKE is a graphics list, found at t -
    // PICK_GEAR.
    int t = run.chooser.target;
    if (t == PICK_TRACK) {
        if (index >= 0 && index < track_list.folders.count) {
            run.track_choice.index = index;
            select_track(track_list.folders.items[index]);
        }
    } else if (t == PICK_BIKE) {
        if (index >= 0 && index < rider_profile.bike.count) {
            rider_profile.bike.index = index;
            // The bike graphics list follows the model's texture name, so a new bike rebuilds it
            // before the setup is applied.
            rebuild_bike_graphics_list();
            setup_changed();
        }
    } else {
        GraphicsList* g = &run.graphics[t - PICK_GEAR];
        if (index >= 0 && index < g->choice.count) {
            g->choice.index = index;
            // The profile keeps an interned copy of the chosen path.
            g->setting->value = intern_text(g->entries.items[index].path);
            setup_changed();
        }
    }
}

// Mode index 1 is windowed at the render settings' resolution, and every other mode is fullscreen
// at the mode's size. video_mode_index changes only when both a mode and a window exist.
static void switch_video_mode() {
    int i = settings.video_mode.index;
    const VideoMode* mode = video_mode(i);
    if (!mode || !game_window) return;
    if (i == 1) kapl_set_mode(game_window, render_settings.xres, render_settings.yres, false);
    else kapl_set_mode(game_window, mode->width, mode->height, true);
    video_mode_index = i;
}

static void connect_to_server() {
    // An empty server field does nothing.
    if (!run.server[0]) return;
    add_server_name(run.server);
    open_menu(MENU_NONE);
    // The typed name goes into the history, the menus close, and the network starts with
    // settings.server_name plus the launch options' password and lag and loss settings.
    const NetStart start = {settings.server_name.value, launch_options.password, launch_options.fake_lag,
                            launch_options.fake_loss, stock_models};
    start_network(&start);
}

static void disconnect_from_server() {
    if (!net_connected()) return;
    // In net state 0 the connection closes at once. In any other state it moves to the leaving
    // state instead.
    if (net.state == 0) {
        net_close();
        show_message("Disconnected");
    } else {
        net.state = 15;  // the leaving state says goodbye to the server
    }
}

// Back in the calling menu, on the item that opened the chooser.
static void back_from_chooser() {
    // open_menu resets the selection, so the caller's item is restored afterwards and then settled
    // against the rebuilt menu.
    open_menu(run.chooser.caller);
    run.state.selected = run.chooser.caller_item;
    build_current_menu(&scratch);
    menu_settle_selection(&run.state, &scratch);
}

static void activate(const MenuItem* it) {
    int a = it->action, arg = it->arg;
    // Null when the selected series index is out of range.
    Series* series =
        series_list.selected >= 0 && series_list.selected < series_list.count ? series_list.items[series_list.selected] : nullptr;
    switch (a) {
    case ACT_OPEN:
        if (arg == MENU_QUIT) run.frame_menu = -2;  // the rest of this frame's keys are dropped
        open_menu(arg);
        break;
    case ACT_START_RACE: start_race(); break;
    case ACT_START_TIME_TRIAL: start_time_trial(); break;
    case ACT_CHOOSER_CANCEL: back_from_chooser(); break;
    case ACT_PAGE:
        if (run.state.id == MENU_CHOOSER) chooser_turn(&run.chooser, arg);
        else if (run.state.id == MENU_PLAYBACK) {
            // A temporary chooser turns the page, so demo and series pages follow the same paging
            // rules as the chooser.
            Chooser c = {nullptr, nullptr, demo_count(), run.demo_page, 0, 0, 0};
            chooser_turn(&c, arg);
            run.demo_page = c.page;
        } else if (run.state.id == MENU_SERIES_LIST) {
            Chooser c = {nullptr, nullptr, series_list.count, run.series_page, 0, 0, 0};
            chooser_turn(&c, arg);
            run.series_page = c.page;
        }
        break;
    case ACT_PICK:
        chooser_picked(arg);
        back_from_chooser();
        break;
    case ACT_DEMO: start_playback(arg); break;
    case ACT_SERIES:
        series_list.selected = arg;
        open_menu(MENU_SERIES);
        break;
    case ACT_SERIES_ENTER:
    case ACT_SERIES_PRACTICE:
        // Entering or practising does nothing once every event is done, and entering does nothing
        // for the series already entered, matching the disabled buttons.
        if (!series || series->completed >= series->event_count) break;
        if (a == ACT_SERIES_ENTER && series_list.entered == series_list.selected) break;
        open_menu(MENU_NONE);
        start_series_event(series_list.selected, a == ACT_SERIES_ENTER, settings.record.index == CHOICE_YES);
        break;
    case ACT_SERIES_RESET:
        if (series) reset_series_points(series_list.selected);
        break;
    case ACT_PRESET:
        // After the preset, the render settings are derived and applied, the same two steps
        // changed() runs in the graphics menus.
        apply_graphics_preset(arg);
        derive_render_settings();
        apply_render_settings();
        break;
    case ACT_SWITCH_MODE: switch_video_mode(); break;
    case ACT_CONNECT: connect_to_server(); break;
    case ACT_DISCONNECT: disconnect_from_server(); break;
    case ACT_FOUND:
        if (const FoundServer* f = discovery_server(arg)) {
            // A found server fills the server field with its address and puts the cursor at the
            // end. The history walk starts over from the typed text.
            copy_text(run.server, sizeof run.server, f->address);
            run.server_field.cursor = (int)strlen(run.server);
            run.history_at = -1;
        }
        break;
    case ACT_RESTART:
        // The restart is requested only when connected in that state, but the menus close either
        // way.
        if (net_connected() && net.state == 11) net_request_restart();
        open_menu(MENU_NONE);
        break;
    default: break;
    }
}

// Tells the network the rider's info changed. The setup is applied to the viewed bike only when
// that slot has a bike ridden locally.
void setup_changed() {
    net_rider_info_changed();
    int s = view_state.viewed_slot;
    const RiderSlot* slot = rider_slot(s);
    if (slot && slot->bike && slot->kind == RIDER_LOCAL) request_setup_apply(slot->bike);
}

static bool is_setup_menu(int id) { return id == MENU_BIKE_SETUP || id == MENU_SUSPENSION || id == MENU_STABILITY; }

// Runs after an item's value changed. Most checks compare the item's setting pointer, so only the
// matching side effect runs; the setup and render updates follow the open menu instead.
static void changed(const MenuItem* it) {
    int id = run.state.id;
    if (it->choice == &rider_profile.bike) rebuild_bike_graphics_list();
    for (auto& g : run.graphics)
        if (it->choice == &g.choice) g.setting->value = intern_text(g.entries.items[g.choice.index].path);
    // The index is checked against the folder count before selecting the track.
    if (it->choice == &run.track_choice && run.track_choice.index < track_list.folders.count)
        select_track(track_list.folders.items[run.track_choice.index]);
    // Only crossing a whole number applies the preset. Going from 2.4 to 2.9 keeps the fine
    // settings, while 2.9 to 3.1 applies the preset for 3.1. menu_press and menu_pointer refresh
    // stability_whole just before the key, so only the crossing caused by that key counts.
    if (it->number == &rider_profile.stability && floor(rider_profile.stability.value) != run.stability_whole) {
        run.stability_whole = floor(rider_profile.stability.value);
        apply_stability_preset(rider_profile.stability.value);
    }
    if (it->text == &run.name_field) rider_profile.name.value = intern_text(run.name);
    if (it->text == &run.number_field) rider_profile.number.value = intern_text(run.number);
    if (it->text == &run.server_field) {
        // Typing returns the history walk to the typed text and asks any port now typed.
        run.history_at = -1;
        ask_typed_port();
    }
    if (is_setup_menu(id)) setup_changed();
    if (it->choice == &settings.colour_blind) hud_set_colour_blind(settings.colour_blind.index == CHOICE_YES);
    if (id == MENU_GRAPHICS || id == MENU_ADVANCED_GRAPHICS) {
        derive_render_settings();
        apply_render_settings();
    }
}

// Page up / page down in the server field walk the history.
static void server_history_key(int code) {
    // Page up moves from the typed text (-1) to older entries. It skips entry 0 when that equals
    // the field, stops at the last entry, and does nothing at an empty entry. With history_at at
    // -1 and entry 0 equal to the field, page up shows entry 1.
    int at = run.history_at;
    if (code == loop_keys.page_up) {
        at++;
        if (at == 0 && settings.server_history[0].value && !strcmp(settings.server_history[0].value, run.server))
            at = 1;
        if (at >= SERVER_HISTORY) at = SERVER_HISTORY - 1;
        if (!settings.server_history[at].value || !settings.server_history[at].value[0]) return;
    } else {
        // Page down at entry 0 or on the typed text does nothing. It never returns to the text
        // that was typed.
        if (at <= 0) return;
        at--;
    }
    run.history_at = at;
    copy_text(run.server, sizeof run.server, settings.server_history[at].value);
    run.server_field.cursor = (int)strlen(run.server);
}

// Capture of a binding: every axis of every device is watched.
static void start_capture(int item, Binding* b) {
    // Static, because the capture keeps the pointer after this returns.
    static CaptureAxes axes;
    int n = 0;
    if (kapl_verbosity()) kapl_log("Watching pots\n");
    // Axes that fail to open are skipped, and the count stops at the arrays' 256 slots.
    for (int i = 0; i < kapl_axis_name_count() && n < 256; i++) {
        const char* name = kapl_axis_name(i);
        KaplAxis* a = kapl_open_axis(name);
        if (kapl_verbosity()) kapl_log("\t%s %s\n", name, a ? "Ok" : "Failed");
        if (!a) continue;
        run.capture_names[n] = name;
        run.capture_axes[n++] = a;
    }
    // Hands the capture the opened axes and their names, together with the functions to read and
    // close them.
    axes = {n, run.capture_names, run.capture_axes, kapl_read_axis, kapl_close_axis};
    run.capture_item = item;
    begin_binding_capture(b, &axes, game_clock);
}

void menu_press(int code) {
    int id = current_menu();
    if (id == MENU_NONE) return;
    if (run.frame_menu != id) return;  // the menu changed within this frame
    // On the quit menu, any key that reaches here ends the game.
    if (id == MENU_QUIT) {
        view_state.quit = true;
        return;
    }
    build_current_menu(&scratch);
    // Clicks land on the items where they were last drawn.
    if (run.drawn_size[0] > 0) menu_layout(&scratch, run.drawn_size[0], run.drawn_size[1]);
    run.stability_whole = floor(rider_profile.stability.value);
    MenuAction a = menu_key(&scratch, &run.state, code, menu_keys());
    if (a.item < 0) return;
    const MenuItem* it = &scratch.items[a.item];
    switch (a.kind) {
    case MA_ACTIVATE:
        if (it->opens_chooser) {
            char title[64];
            snprintf(title, sizeof title, "Choose %s", it->label);
            static char titles[8][64];
            // Titles are kept per target in static storage because the chooser keeps only the
            // pointer. arg is a ChooserTarget, which is below 8.
            copy_text(titles[it->arg], sizeof titles[it->arg], title);
            open_chooser(titles[it->arg], it->choice, it->arg);
        } else {
            activate(it);
        }
        break;
    case MA_CHANGED: changed(it); break;
    case MA_CAPTURE: start_capture(a.item, it->binding); break;
    case MA_KEY:
        // Page up and page down in the server field walk the server history.
        if (it->text == &run.server_field && (code == loop_keys.page_up || code == loop_keys.page_down))
            server_history_key(code);
        // '*' on the stability row opens Advanced Stability Setup.
        if (code == '*' && it->number == &rider_profile.stability) open_menu(MENU_STABILITY);
        break;
    default: break;
    }
    // A key that switched menus marks the frame, so the rest of this frame's keys are dropped.
    if (run.state.id != id && run.frame_menu == id) run.frame_menu = -2;
}

// Call before the frame's events. It also clears the capture item once the capture has ended.
void menus_begin_frame() {
    run.frame_menu = current_menu();
    if (!binding_capture_active()) run.capture_item = -1;
}

void menu_cursor_at(int x, int y) {
    run.state.cursor[0] = x;
    run.state.cursor[1] = y;
}

// Moves before the first draw only update the cursor. A held move acts as a drag key at the
// cursor, while a free move hovers over items unless a binding capture is running.
void menu_pointer(int x, int y, bool held) {
    if (current_menu() == MENU_NONE) return;
    run.state.cursor[0] = x;
    run.state.cursor[1] = y;
    if (run.drawn_size[0] <= 0) return;
    build_current_menu(&scratch);
    menu_layout(&scratch, run.drawn_size[0], run.drawn_size[1]);
    if (held) {
        run.stability_whole = floor(rider_profile.stability.value);
        MenuAction a = menu_key(&scratch, &run.state, MENU_DRAG_CODE, menu_keys());
        if (a.kind == MA_CHANGED) changed(&scratch.items[a.item]);
    } else if (!binding_capture_active()) {
        menu_hover(&scratch, &run.state, x, y);
    }
}

// The window size is recorded even when nothing is drawn. The console view comes before any menu,
// and hidden or closed menus draw nothing.
void draw_menus(int width, int height) {
    const MenuPalette* palette = menu_palette(settings.colour_blind.index == CHOICE_YES);
    run.drawn_size[0] = width;
    run.drawn_size[1] = height;
    if (console.open) {
        char line[CONSOLE_LINE_MAX + 2];
        snprintf(line, sizeof line, ">%s", console_text());
        draw_console_view(line, console.scroll, width, height);
        return;
    }
    if (current_menu() == MENU_NONE || run.hidden) return;
    build_current_menu(&scratch);
    draw_menu(&scratch, &run.state, width, height, palette);
}
