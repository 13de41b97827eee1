// A points series entered from the menus on the shipped game: the Points
// Series list, the series screen, "Enter Next Event"; both motos of the
// first round raced headless (the test rides the player's bike with the
// auto pilot), then the standings file holds both results and the series
// screen the round's points.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shipped_game.h"

#include "app/launch.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "game/mainloop.h"
#include "game/menus.h"
#include "game/startup.h"
#include "game/views.h"
#include "bike/bike.h"
#include "core/tics.h"
#include "race/race.h"
#include <math.h>
#include "race/driver.h"
#include "race/series.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "core/messages.h"
#include "session/reset.h"
#include "track/session.h"
#include "ui/menu.h"

namespace {

class SeriesFromMenus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
        ASSERT_TRUE(load_series("spring.series"));
        rider_profile_init();
        loop_keys = {};
        loop_keys.up = 4096 + 72, loop_keys.down = 4096 + 80, loop_keys.enter = 4096 + 28;
        loop_keys.left = 4096 + 75, loop_keys.right = 4096 + 77;
        next_session.fixed_seed = 7;
        menus_start();
    }
    void TearDown() override {
        open_menu(MENU_NONE);
        menus_shutdown();
        free_series_list();
        headless_shutdown();
    }
    // Selects the item with this label in the open menu and presses enter.
    void choose(const char* label) {
        static Menu m;
        build_current_menu(&m);
        int at = -1;
        for (int i = 0; i < m.count; i++)
            if (!strcmp(m.items[i].label, label)) at = i;
        ASSERT_GE(at, 0) << label;
        for (int guard = 0; menu_state()->selected != at && guard < 64; guard++) {
            menus_begin_frame();
            menu_press(menu_state()->selected < at ? loop_keys.down : loop_keys.up);
        }
        menus_begin_frame();
        menu_press(loop_keys.enter);
    }
    // Races the session to its final results, the player on the auto pilot.
    void race_to_the_end() {
        int player = -1;
        for (int s = 0; s < RIDER_SLOTS; s++)
            if (race.slots[s].bike && race.slots[s].kind == RIDER_LOCAL) player = s;
        ASSERT_GE(player, 0);
        bool over = false;
        for (int t = 0; t < 128 * 60 * 12 && !over; t++) {
            auto_pilot(player, race.tic);
            over = headless_step();
        }
        ASSERT_TRUE(standings.final);
    }
};

TEST_F(SeriesFromMenus, EnteredRacedAndScored) {
    const Series* s = series_list.items[series_list.count - 1];
    ASSERT_STREQ(s->title, "Korvax Spring Series");
    open_menu(MENU_SERIES_LIST);
    choose(s->title);
    ASSERT_EQ(current_menu(), MENU_SERIES);
    static Menu screen;
    build_current_menu(&screen);
    EXPECT_STREQ(screen.heading, "Next Event: Rabbit Hill Moto 1");

    for (int moto = 0; moto < 2; moto++) {
        open_menu(MENU_SERIES);
        choose("Enter Next Event");
        EXPECT_EQ(current_menu(), MENU_NONE);  // starting an event closes the menus
        EXPECT_EQ(series_list.entered, series_list.count - 1);
        EXPECT_EQ(series_list.event, moto);
        EXPECT_STREQ(loaded_track.folder, "rabbithill");
        // The grid: the nine entrants and the player.
        int riders = 0;
        for (int k = 0; k < RIDER_SLOTS; k++) riders += race.slots[k].bike != nullptr;
        EXPECT_EQ(riders, s->entrants + 1);
        race_to_the_end();
        EXPECT_EQ(s->completed, moto + 1);
        EXPECT_EQ(series_list.entered, -1);
    }
    // The standings file: one line per moto, ten positions each.
    std::string path = std::string(home_folder()) + "/spring.series_standings";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int n = 0, p;
        while (words >> p) {
            EXPECT_GE(p, 1);
            EXPECT_LE(p, s->entrants + 1);
            n++;
        }
        EXPECT_EQ(n, s->entrants + 1);
        lines++;
    }
    EXPECT_EQ(lines, 2);
    // The series screen shows the round: the leader's cell holds 25 points
    // with both motos' positions.
    open_menu(MENU_SERIES);
    build_current_menu(&screen);
    EXPECT_STREQ(screen.heading, "Next Event: Flatland Sprint");
    ASSERT_GE(screen.table.rows, s->entrants + 2);
    EXPECT_STREQ(screen.table.cell[0][2], "Rd 1");
    EXPECT_STREQ(screen.table.cell[1][1], "25");
    EXPECT_EQ(strncmp(screen.table.cell[1][2], "25 (", 4), 0) << screen.table.cell[1][2];
    EXPECT_NE(strchr(screen.table.cell[1][2], '-'), nullptr);
    // Entering again while entered does nothing; Reset Points forgets the
    // results in memory.
    choose("Reset Points");
    EXPECT_EQ(s->completed, 0);
}

}  // namespace

namespace {

// New Race's Start: the line-up from the gates, the laps, the menus closed,
// then the gates moved on by --rotate-lineup; Time Trial's Start: a practice
// with the player alone.
TEST_F(SeriesFromMenus, NewRaceAndTimeTrialStart) {
    for (int i = 0; i < GATE_SLOTS; i++) settings.slots[i].index = SLOT_CODE_EMPTY;
    settings.slots[0].index = SLOT_CODE_PLAYER;
    for (int i = 1; i <= 3; i++) settings.slots[i].index = SLOT_CODE_ROBOT;
    settings.laps.value = 2;
    settings.minutes.value = 0;
    launch_options.rotate_lineup = 1;
    select_track("flatland");
    open_menu(MENU_NEW_RACE);
    choose("Start");
    EXPECT_EQ(current_menu(), MENU_NONE);
    int riders = 0, robots = 0;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        riders += race.slots[k].bike != nullptr;
        robots += race.slots[k].bike && race.slots[k].kind == RIDER_ROBOT;
    }
    EXPECT_EQ(riders, 4);
    EXPECT_EQ(robots, 3);
    EXPECT_EQ(race.laps, 2);
    EXPECT_FALSE(race.practice);
    EXPECT_EQ(settings.slots[0].index, SLOT_CODE_EMPTY);
    EXPECT_EQ(settings.slots[1].index, SLOT_CODE_PLAYER);
    launch_options.rotate_lineup = 0;

    open_menu(MENU_TIME_TRIAL);
    choose("Start");
    EXPECT_EQ(current_menu(), MENU_NONE);
    riders = 0;
    for (int k = 0; k < RIDER_SLOTS; k++) riders += race.slots[k].bike != nullptr;
    EXPECT_EQ(riders, 1);
    EXPECT_TRUE(race.practice);
}

}  // namespace

namespace {

// Playback Race over the demo list: "Race Against" with recording on, on
// the demo that recording would write, plays it without recording and says
// why, once; the player races the demo's riders.
TEST_F(SeriesFromMenus, RaceAgainstTheDefaultDemoDoesNotRecordOverIt) {
    HeadlessRace plan = {"flatland", 2, 3, 0, 1, 11, true};
    ASSERT_TRUE(headless_start(&plan));
    for (int i = 0; i < 128 * 3 && !headless_step(); i++) {
    }
    finish_demo_recording();
    const char* const names[] = {"demos/default.qzdemo", nullptr};
    build_demo_list(names);
    settings.playback_mode.index = 1;  // Race Against
    settings.record.index = 1;
    set_message_lines(50);
    clear_messages();
    open_menu(MENU_PLAYBACK);
    choose("default");
    EXPECT_EQ(current_menu(), MENU_NONE);
    EXPECT_TRUE(demo_playing());
    EXPECT_FALSE(demo_recording());
    int said = 0, local = 0;
    for (int i = 0; i < shown_message_count(); i++)
        said += !strcmp(shown_message(i), "Can't record and play from same file - recording disabled");
    EXPECT_EQ(said, 1);
    for (int k = 0; k < RIDER_SLOTS; k++) local += race.slots[k].bike && race.slots[k].kind == RIDER_LOCAL;
    EXPECT_EQ(local, 1);
    close_demo_playback();
    free_demo_list();
}

}  // namespace

namespace {

// The setup-apply rule from the menus: standing still a change reaches the
// bike at once; while it moves the second refused change within 10 s says
// the mechanic can't keep up.
TEST_F(SeriesFromMenus, SetupChangesWhileMovingTalkToTheMechanic) {
    select_track("flatland");
    open_menu(MENU_TIME_TRIAL);
    choose("Start");
    int player = -1;
    for (int s = 0; s < RIDER_SLOTS; s++)
        if (race.slots[s].bike && race.slots[s].kind == RIDER_LOCAL) player = s;
    ASSERT_GE(player, 0);
    view_state.viewed_slot = player;
    reset_setup_requests();
    set_message_lines(50);
    clear_messages();
    const char* mechanic = "Settings not applied.  Mechanic can't keep up error.";
    auto said = [&] {
        int n = 0;
        for (int i = 0; i < shown_message_count(); i++) n += strstr(shown_message(i), mechanic) != nullptr;
        return n;
    };
    open_menu(MENU_SUSPENSION);
    choose("Fork Spring Rate");  // enter on a slider does nothing
    menus_begin_frame();
    menu_press(loop_keys.right);
    EXPECT_EQ(said(), 0);  // standing: applied
    for (int t = 0; t < 128 * 4; t++) {
        auto_pilot(player, race.tic);
        run_tic();
    }
    double v[3];
    bike_velocity(race.slots[player].bike, v);
    ASSERT_GT(sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0);
    game_clock = 100;
    menus_begin_frame();
    menu_press(loop_keys.right);
    EXPECT_EQ(said(), 0);  // the first refusal is silent
    game_clock = 105;
    menus_begin_frame();
    menu_press(loop_keys.right);
    EXPECT_EQ(said(), 1);
    EXPECT_EQ(rider_profile.fork_spring_rate_adjustment.value, 53);  // the setting keeps the new value
    game_clock = 0;
}

}  // namespace
