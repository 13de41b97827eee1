// The rider profile and bike setup: the stability preset, the settings-file
// block (reading rules and the round trip), applying the setup to a bike
// (sprocket clamps, unit conversions, switches, dampers, the rider mass
// split), the standstill rule and its message, the factory setup, the
// identity line and the workshop readings.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "read_whole.h"
#include "app/launch.h"
#include "core/messages.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "core/vecmath.h"
#include "bike/models.h"
#include "bike/setup.h"
#include "bike_fixture.h"
#include "files/datafile.h"
#include "home_fixture.h"

namespace {

// The profile defaults, with the profile keys known to the settings file as
// start-up makes them.
void init_profile() {
    // Every profile row is reset to its default before the key table is registered, so a test sees
    // defaults even after another test changed them.
    rider_profile_init();
    int count;
    const SettingKey* keys = rider_profile_keys(&count);
    // Tests that use neither ProfileFile nor SetupBike unplug the table themselves at the end.
    register_profile_settings(keys, count);
}


// --- the stability preset -----------------------------------------------------

TEST(StabilityPreset, InterpolatesTheSixColumns) {
    // Each row gives the nine values apply_stability_preset must set at one stability. The end
    // rows show the clamp: 250 gives the 100 row and -30 the 0 row. Between listed points some
    // rows move in a straight line, e.g. roll_limit_factor goes 0, 2.5, 10 at stability 0, 10, 40.
    struct Case {
        double stability;
        // roll damping, roll limit angle, roll limit factor, steering damping,
        // direct steering, slow damping factor, landing falloff, landing
        // factor, restricted lock angle
        double want[9];
    } cases[] = {
        {0, {40, 90, 0, 45, 1, 1, 0, 1, 45}},
        {10, {45, 67.5, 2.5, 45, 1, 1, 0.0625, 1.25, 30}},
        {40, {60, 45, 10, 45, 1, 1.5, 0.25, 2, 10}},
        {50, {65, 45, 21, 45, 1, 1.75, 0.25, 2, 7.5}},
        {90, {77.5, 45, 32, 55, 0.5625, 2, 0.25, 2, 1.75}},
        {100, {80, 45, 32, 60, 0.125, 2, 0.25, 2, 1}},
        {250, {80, 45, 32, 60, 0.125, 2, 0.25, 2, 1}},   // beyond the table: the last column
        {-30, {40, 90, 0, 45, 1, 1, 0, 1, 45}},
    };
    init_profile();
    RiderProfile& p = rider_profile;
    for (const Case& c : cases) {
        // Each call overwrites all nine rows, so the cases do not depend on the order they run in.
        apply_stability_preset(c.stability);
        const NumberSetting* got[9] = {&p.roll_damping,    &p.roll_limit_angle,    &p.roll_limit_factor,
                                       &p.steering_damping, &p.direct_steering,     &p.slow_damping_factor,
                                       &p.land_damping_falloff, &p.land_damping_factor, &p.restricted_lock};
        for (int k = 0; k < 9; k++) EXPECT_NEAR(got[k]->value, c.want[k], 1e-6) << c.stability << " value " << k;
        // The flat rows stay put at any stability.
        EXPECT_EQ(p.leveling.value, 20);
        EXPECT_EQ(p.steering_strength.value, 75);
        EXPECT_EQ(p.max_steering_force.value, 400);
        EXPECT_EQ(p.slow_damping_speed.value, 40);
        EXPECT_EQ(p.land_damping_rampup.value, 0.0625);
        EXPECT_EQ(p.full_lock_speed.value, 10);
        EXPECT_EQ(p.restricted_lock_speed.value, 50);
    }
}

// --- the settings file --------------------------------------------------------

class ProfileFile : public FreshHome {
protected:
    // Each test gets a fresh home, defaults and the registered profile table; TearDown unplugs the
    // table before the folder goes.
    void SetUp() override {
        make_home("profile");
        launch_defaults();
        settings_defaults();
        init_profile();
    }
    void TearDown() override {
        register_profile_settings(nullptr, 0);
        remove_home();
    }
};

// Reading stability applies its preset at once, so file order decides the result. Here
// roll_damping=30 comes after stability=100 and overrides one row, while the other rows keep the
// 100 column's values.
TEST_F(ProfileFile, StabilityThenAdvancedKeyOverrides) {
    config("stability=100\nroll_damping=30\n");
    ASSERT_TRUE(read_settings());
    RiderProfile& p = rider_profile;
    EXPECT_EQ(p.roll_damping.value, 30);
    EXPECT_EQ(p.steering_damping.value, 60);    // the 100 column
    EXPECT_EQ(p.direct_steering.value, 0.125);
    EXPECT_EQ(p.roll_limit_factor.value, 32);
    EXPECT_EQ(p.restricted_lock.value, 1);

    // The other order: the preset wins over what came before it.
    init_profile();
    // Trace: roll_damping=30 is read first, then stability=0 writes the 0 column over it, giving
    // roll_damping 40 and restricted_lock 45.
    config("roll_damping=30\nstability=0\n");
    read_settings();
    EXPECT_EQ(p.roll_damping.value, 40);
    EXPECT_EQ(p.restricted_lock.value, 45);
}

TEST_F(ProfileFile, ReadingRules) {
    std::string long_texture(1500, 't');
    // One line per reading rule. The bare bike name selects the entry whose text adds a bracketed
    // suffix. max_dab_speed 100 clamps to 60, front_sprocket_adjustment -7 to -2, and
    // rider_mass_distribution 0.2 rises to 0.33. A non-number leaves leveling alone. Lower-case
    // "antilock" keeps the default, while "Antilock" matches. The name is cut to 63 characters and
    // the number to 3.
    config("bike=yz250f\n"
           "max_dab_speed=100\n"
           "leveling=abc\n"
           "front_sprocket_adjustment=-7\n"
           "rider_mass_distribution=0.2\n"
           "front_brake=antilock\n"
           "rear_brake=Antilock\n"
           "stop_wheelies=Front Only\n"
           "arcade=No\n"
           "name=" + std::string(70, 'n') + "\n"
           "number=12345\n"
           "head_texture=@helmet_red.png\n");
    ASSERT_TRUE(read_settings());
    RiderProfile& p = rider_profile;
    EXPECT_STREQ(choice_text(&p.bike), "yz250f(2008)");
    EXPECT_EQ(p.max_dab_speed.value, 60);
    EXPECT_EQ(p.leveling.value, 20);                 // not a number: unchanged
    EXPECT_EQ(p.front_sprocket_adjustment.value, -2);
    EXPECT_EQ(p.rider_mass_distribution.value, 0.33);
    EXPECT_STREQ(choice_text(&p.front_brake), "Antilock");  // lower case matched nothing
    EXPECT_STREQ(choice_text(&p.rear_brake), "Antilock");
    EXPECT_EQ(p.stop_wheelies.index, CHOICE_FRONT_ONLY);
    EXPECT_EQ(p.arcade.index, CHOICE_NO);
    EXPECT_EQ(strlen(p.name.value), 63u);
    EXPECT_STREQ(p.number.value, "123");
    // Texture names keep up to 1023 characters (a file line cannot carry
    // that many; the console can).
    EXPECT_TRUE(apply_setting("rider_texture", long_texture.c_str()));
    // The 1500 characters are cut to 1023 rather than refused, and apply_setting still returns
    // true.
    EXPECT_EQ(strlen(p.rider_texture.value), 1023u);
    EXPECT_STREQ(p.head_texture.value, "@helmet_red.png");

    // Unknown bike names leave the choice alone.
    config("bike=yz250f(2017)\nbike=hovercraft\n");
    read_settings();
    EXPECT_STREQ(choice_text(&p.bike), "yz250f(2017)");
}

// The 58 profile keys are written in table order, each as a whole line, after time_trial_abort and
// before video_mode.
TEST_F(ProfileFile, DefaultsAndWriteOrder) {
    ASSERT_TRUE(write_settings());
    std::string text = read_whole(home + "config");
    int count;
    const SettingKey* keys = rider_profile_keys(&count);
    ASSERT_EQ(count, 58);
    size_t at = text.find("time_trial_abort=");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < count; i++) {
        // The leading "\n" anchors the match at a line start, so "name=" cannot match inside
        // "server_name=".
        size_t next = text.find(std::string("\n") + keys[i].key + "=", at);
        ASSERT_NE(next, std::string::npos) << keys[i].key;
        EXPECT_GT(next, at) << keys[i].key;
        // Moving past the newline just found makes the next key be searched strictly later in the
        // text.
        at = next + 1;
    }
    EXPECT_LT(at, text.find("video_mode="));
    struct Line {
        const char* text;
    } defaults[] = {
        {"\nbike=yz250f(2017)\n"},         {"\nname=Joe Motocross\n"},      {"\nnumber=999\n"},
        {"\nstability=100.000000\n"},      {"\nroll_damping=60.000000\n"},  {"\nrestricted_lock=7.500000\n"},
        {"\narcade=Yes\n"},                {"\nfront_brake=Antilock\n"},    {"\nrear_brake=Normal\n"},
        {"\nstop_wheelies=Yes\n"},         {"\nsticky_dab=No\n"},           {"\nauto_clutch_rpms=5000.000000\n"},
        {"\nbrake_torque=500.000000\n"},   {"\nrear_brake_torque=250.000000\n"},
        {"\nshock_compression_adjustment=75.000000\n"},
        {"\nrider_mass_distribution=0.330000\n"}, {"\nrider_texture=\n"},
    };
    // Each expected default is wrapped in newlines, so it matches only a whole line.
    for (const Line& l : defaults) EXPECT_NE(text.find(l.text), std::string::npos) << l.text;
}

// Every profile key set away from its default survives a write and a read.
TEST_F(ProfileFile, RoundTrip) {
    int count;
    const SettingKey* keys = rider_profile_keys(&count);
    // Numbers go to a quarter of their range (a minimum of 0 and maximum of 100 give 25). Choices
    // go to the next index, wrapping from the last to 0. Texts take their own key name cut to the
    // row's maximum length, so a 3-character limit turns "number" into "num".
    for (int i = 0; i < count; i++) {
        const SettingKey& k = keys[i];
        switch (k.kind) {
        case SETTING_NUMBER: {
            NumberSetting* n = (NumberSetting*)k.record;
            n->value = n->minimum + (n->maximum - n->minimum) * 0.25;
            break;
        }
        case SETTING_CHOICE: {
            ChoiceSetting* c = (ChoiceSetting*)k.record;
            c->index = (c->index + 1) % c->count;
            break;
        }
        case SETTING_TEXT: {
            TextSetting* t = (TextSetting*)k.record;
            t->value = intern_text(std::string(k.key).substr(0, t->max_length).c_str());
            break;
        }
        default:
            // A row of any other kind fails the test, since this loop has no way to move it off
            // its default.
            ADD_FAILURE() << k.key;
        }
    }
    // Stability last read wins over the advanced values only if it comes
    // after them; it comes first, so the written advanced values survive.
    char want[64][1100];
    for (int i = 0; i < count; i++) ASSERT_TRUE(format_setting(&keys[i], want[i], sizeof want[i]));
    ASSERT_TRUE(write_settings());
    // Defaults are restored before the read, so every row must come from the file to match.
    init_profile();
    ASSERT_TRUE(read_settings());
    char got[1100];
    for (int i = 0; i < count; i++) {
        ASSERT_TRUE(format_setting(&keys[i], got, sizeof got));
        EXPECT_STREQ(got, want[i]) << keys[i].key;
    }
}

// --- applying the setup to a bike ---------------------------------------------

class SetupBike : public bike_test::BikeWorld {
protected:
    Bike* bike = nullptr;
    void SetUp() override {
        BikeWorld::SetUp();
        init_profile();
        // Cleared so the arcade choice alone decides; ConvertsUnitsAndSwitches sets it and resets
        // it at its end.
        arcade_disabled_by_server = false;
        // Clearing setup requests and messages and setting the clock to 100 give the standstill
        // test a known start.
        reset_setup_requests();
        clear_messages();
        set_message_lines(900);  // every message stays countable
        game_clock = 100;
        bike = create_bike(0, "cr125");
        ASSERT_NE(bike, nullptr);
    }
    void TearDown() override {
        register_profile_settings(nullptr, 0);
        clear_messages();
        BikeWorld::TearDown();
    }
};

TEST_F(SetupBike, SprocketAdjustmentsClampAndFloor) {
    struct Case {
        float table_front, table_rear;
        double front_adjust, rear_adjust;
        float front_teeth, rear_teeth;
    } cases[] = {
        {13, 52, 0, 0, 13, 52},
        {13, 52, -2, 0, 11, 52},
        {13, 52, 1, -2, 14, 50},
        {13, 52, -5, 9, 11, 54},      // outside the range: clamped to +-2
        {13, 52, 0.5, -0.5, 13, 51},  // fractions round down
        {4, 52, -2, 0, 3, 52},        // never fewer than 3 teeth
        {3, 4, -2, -2, 3, 3},
    };
    // The bike is pointed at a local copy of its model info, so each row can change the sprocket
    // table without touching the shared model; the test's last line points it back before the copy
    // goes out of scope.
    BikeInfo info = *bike->info;
    bike->info = &info;
    for (const Case& c : cases) {
        info.sprockets[0] = c.table_front;
        info.sprockets[1] = c.table_rear;
        rider_profile.front_sprocket_adjustment.value = c.front_adjust;
        rider_profile.rear_sprocket_adjustment.value = c.rear_adjust;
        // final_drive is rear teeth over front teeth after each adjustment is floored and clamped
        // to -2..+2, with each count kept at 3 or more. For example, -5 and 9 give 11 and 54, 0.5
        // and -0.5 give 13 and 51, and 4 minus 2 is raised to 3.
        apply_setup(bike);
        EXPECT_FLOAT_EQ(bike->engine.final_drive, c.rear_teeth / c.front_teeth)
            << c.table_front << " " << c.front_adjust << " / " << c.table_rear << " " << c.rear_adjust;
    }
    bike->info = bike_model(bike->model);
}

TEST_F(SetupBike, ConvertsUnitsAndSwitches) {
    RiderProfile& p = rider_profile;
    p.max_dab_speed.value = 60;
    p.roll_limit_angle.value = 90;
    p.restricted_lock.value = 7.5;
    p.auto_clutch_rpms.value = 3200;
    p.brake_torque.value = 410;
    p.rear_brake_torque.value = 120;
    p.front_brake.index = BRAKE_NORMAL;
    p.rear_brake.index = BRAKE_ANTILOCK;
    p.auto_shift.index = CHOICE_NO;
    p.auto_dab.index = CHOICE_NO;
    p.auto_align.index = CHOICE_YES;
    p.rider_yspring.value = 20;
    p.rider_zdamping.value = 100;
    // Trace: max_dab_speed 60 becomes 88, the feet per second of 60 mph. Angles turn from degrees
    // to radians, so 90 becomes pi/2. Rider spring and damping values are divided by 100, so 20
    // becomes 0.2 and 100 becomes 1.0.
    apply_setup(bike);
    const BikeSetup& s = bike->setup;
    EXPECT_NEAR(s.max_dab_speed, 88, 1e-4);
    EXPECT_NEAR(s.roll_limit_angle, pi / 2, 1e-6);
    EXPECT_NEAR(s.restricted_lock, 7.5 * pi / 180, 1e-6);
    EXPECT_EQ(bike->engine.auto_clutch_rpm, 3200);
    EXPECT_EQ(bike->chassis.front_brake_torque, 410);
    EXPECT_EQ(bike->chassis.rear_brake_torque, 120);
    EXPECT_FALSE(bike->chassis.front_antilock);
    EXPECT_TRUE(bike->chassis.rear_antilock);
    EXPECT_FALSE(bike->engine.auto_shift);
    EXPECT_FALSE(s.auto_dab);
    EXPECT_TRUE(s.auto_align);
    EXPECT_FLOAT_EQ(s.rider_yspring, 0.2f);
    EXPECT_FLOAT_EQ(s.rider_zdamping, 1.0f);
    EXPECT_FLOAT_EQ(s.rider_ydamping, 0.5f);

    // Values that slipped outside their ranges are clamped on the way in.
    p.max_dab_speed.value = 500;
    p.steering_strength.value = -20;
    p.rider_zspring.value = 300;
    apply_setup(bike);
    EXPECT_NEAR(bike->setup.max_dab_speed, 88, 1e-4);
    EXPECT_EQ(bike->setup.steering_strength, 0);
    EXPECT_EQ(bike->setup.rider_zspring, 1);

    // No sets neither flag, Yes sets both the engine power cut and stoppie prevention, and Front
    // Only sets stoppie prevention alone.
    struct Wheelies {
        int choice;
        int power_cut, stoppie;
    } wheelies[] = {{CHOICE_NO, 0, 0}, {CHOICE_YES, 1, 1}, {CHOICE_FRONT_ONLY, 0, 1}};
    for (const Wheelies& w : wheelies) {
        p.stop_wheelies.index = w.choice;
        apply_setup(bike);
        EXPECT_EQ(bike->engine.power_cut != 0, w.power_cut != 0) << w.choice;
        EXPECT_EQ(bike->chassis.stoppie_prevention != 0, w.stoppie != 0) << w.choice;
    }

    // Arcade is on only when the player chooses it and the server has not disabled it.
    struct Arcade {
        int choice;
        bool server_off, on;
    } arcade[] = {{CHOICE_YES, false, true}, {CHOICE_YES, true, false}, {CHOICE_NO, false, false}};
    for (const Arcade& a : arcade) {
        p.arcade.index = a.choice;
        arcade_disabled_by_server = a.server_off;
        apply_setup(bike);
        EXPECT_EQ(bike->setup.arcade, a.on) << a.choice << " " << a.server_off;
    }
    // Restored so later tests see arcade allowed.
    arcade_disabled_by_server = false;
}

// Every damper and spring row is set to the same clicks. High-speed damping scales the model value
// by 0.25, 1, 2 and 4 at 0, 50, 75 and 100 clicks, doubling every 25. Low-speed damping scales it
// by -1, 0, 0.5 and 1, a straight line through 0 at 50. Springs, preload and oil level move
// clicks/100 of the way across their ranges.
TEST_F(SetupBike, DamperAndSpringClicks) {
    const BikeInfo* info = bike->info;
    struct Case {
        double clicks;
        float high, low, fraction;
    } cases[] = {
        {0, 0.25f, -1, 0}, {50, 1, 0, 0.5f}, {75, 2, 0.5f, 0.75f}, {100, 4, 1, 1},
    };
    RiderProfile& p = rider_profile;
    for (const Case& c : cases) {
        NumberSetting* all[] = {&p.fork_compression_adjustment, &p.fork_slow_compression_adjustment,
                                &p.fork_rebound_adjustment, &p.fork_slow_rebound_adjustment,
                                &p.fork_spring_rate_adjustment, &p.fork_preload_adjustment,
                                &p.fork_oil_level_adjustment, &p.shock_compression_adjustment,
                                &p.shock_slow_compression_adjustment, &p.shock_rebound_adjustment,
                                &p.shock_slow_rebound_adjustment, &p.shock_spring_rate_adjustment,
                                &p.shock_preload_adjustment};
        for (NumberSetting* n : all) n->value = c.clicks;
        apply_setup(bike);
        const SuspensionUnit& f = bike->chassis.fork;
        const SuspensionUnit& s = bike->chassis.shock;
        SCOPED_TRACE(c.clicks);
        EXPECT_NEAR(f.cc, info->fork_damping[DAMP_COMPRESSION] * c.high, 1e-3);
        EXPECT_NEAR(f.lc, info->fork_damping[DAMP_SLOW_COMPRESSION] * c.low, 1e-3);
        EXPECT_NEAR(f.cr, info->fork_damping[DAMP_REBOUND] * c.high, 1e-3);
        EXPECT_NEAR(f.lr, info->fork_damping[DAMP_SLOW_REBOUND] * c.low, 1e-3);
        // At 50 clicks the fork rate is 322.5 + 537.6 × 0.5 = 591.3, and raising the oil level
        // shrinks the air length from 0.41667 toward 0.25.
        EXPECT_NEAR(f.k, 322.5 + (860.1 - 322.5) * c.fraction, 1e-2);
        EXPECT_NEAR(f.p, 0.0833 * c.fraction, 1e-6);
        EXPECT_NEAR(f.l, 0.41667 + (0.25 - 0.41667) * c.fraction, 1e-6);
        EXPECT_NEAR(s.cc, info->shock_damping[DAMP_COMPRESSION] * c.high, 1e-2);
        EXPECT_NEAR(s.lr, info->shock_damping[DAMP_SLOW_REBOUND] * c.low, 1e-2);
        EXPECT_NEAR(s.k, 1814.3 + (4502.2 - 1814.3) * c.fraction, 1e-1);
        EXPECT_NEAR(s.p, 0.3333 * c.fraction, 1e-6);
    }
}

// The share is clamped to 0.33..0.5, so 0.9 gives 0.5 and 0.1 gives 0.33. The rider body gets that
// share of the rider mass and the frame the rest, so the bike's total mass stays the same.
TEST_F(SetupBike, RiderMassDistributionKeepsTheTotal) {
    const BikeInfo* info = bike->info;
    float total = bike->total_mass;
    struct Case {
        double share, applied;
    } cases[] = {{0.5, 0.5}, {0.4, 0.4}, {0.33, 0.33}, {0.9, 0.5}, {0.1, 0.33}};
    for (const Case& c : cases) {
        rider_profile.rider_mass_distribution.value = c.share;
        apply_setup(bike);
        dMass frame, rider;
        dBodyGetMass(bike->bodies[BODY_FRAME], &frame);
        dBodyGetMass(bike->bodies[BODY_RIDER], &rider);
        EXPECT_NEAR(rider.mass, c.applied * info->rider_mass, 1e-5) << c.share;
        EXPECT_NEAR(frame.mass, info->frame_mass + (1 - c.applied) * info->rider_mass, 1e-5) << c.share;
        EXPECT_NEAR(bike->total_mass, total, 1e-4) << c.share;
    }
}

// --- the standstill rule --------------------------------------------------------

TEST_F(SetupBike, MechanicCannotKeepUpWhileRiding) {
    // request_setup_apply applies the setup only at a standstill. While moving it refuses, and it
    // shows the message only when the previous refusal was within 10 s: quiet at 100, shown at 105
    // (5 s later), shown at 114.9 (9.9 s), quiet at 130 (15.1 s).
    const char* refusal = "Settings not applied.  Mechanic can't keep up error.";
    rider_profile.brake_torque.value = 330;

    // Moving: refused, quietly the first time.
    dBodySetLinearVel(bike->bodies[BODY_FRAME], 0, 0, -20);
    game_clock = 100;
    EXPECT_FALSE(request_setup_apply(bike));
    EXPECT_EQ(shown_message_count(), 0);
    EXPECT_EQ(bike->chassis.front_brake_torque, 250);  // still the factory value

    // 5 s later, still moving: refused with the message.
    game_clock = 105;
    EXPECT_FALSE(request_setup_apply(bike));
    ASSERT_EQ(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(0), refusal);

    // Every refused attempt counts: 9.9 s after the last one, again.
    game_clock = 114.9;
    EXPECT_FALSE(request_setup_apply(bike));
    EXPECT_EQ(shown_message_count(), 2);

    // More than 10 s later: refused quietly.
    game_clock = 130;
    EXPECT_FALSE(request_setup_apply(bike));
    EXPECT_EQ(shown_message_count(), 2);

    // Just moving (0.125 ft/s is still a standstill): everything applies.
    dBodySetLinearVel(bike->bodies[BODY_FRAME], 0, 0.125, 0);
    game_clock = 131;
    EXPECT_TRUE(request_setup_apply(bike));
    EXPECT_EQ(bike->chassis.front_brake_torque, 330);
    EXPECT_EQ(shown_message_count(), 2);
}

// --- the factory setup ------------------------------------------------------------

TEST_F(SetupBike, FactorySetupUndoesThePlayerSetup) {
    RiderProfile& p = rider_profile;
    p.front_sprocket_adjustment.value = -2;
    p.auto_shift.index = CHOICE_YES;
    p.arcade.index = CHOICE_YES;
    p.fork_compression_adjustment.value = 100;
    p.shock_slow_rebound_adjustment.value = 0;
    p.max_dab_speed.value = 60;
    apply_setup(bike);
    // bike_factory_setup overwrites what apply_setup set. Its suspension values match the click
    // table: fork compression ×1 as at 50 clicks, shock compression ×2 as at 75, slow compression
    // 0, and the shock spring at the 50-click middle.
    bike_factory_setup(bike);

    const BikeInfo* info = bike->info;
    const BikeSetup& s = bike->setup;
    EXPECT_FLOAT_EQ(bike->engine.final_drive, 52.0f / 13);
    EXPECT_EQ(bike->engine.auto_clutch_rpm, 5000);
    EXPECT_FALSE(bike->engine.auto_shift);
    EXPECT_FALSE(bike->engine.power_cut);
    EXPECT_TRUE(bike->chassis.stoppie_prevention);
    EXPECT_TRUE(bike->chassis.front_antilock);
    EXPECT_FALSE(bike->chassis.rear_antilock);
    EXPECT_EQ(bike->chassis.front_brake_torque, 250);
    EXPECT_EQ(bike->chassis.rear_brake_torque, 250);
    EXPECT_NEAR(bike->chassis.fork.cc, info->fork_damping[DAMP_COMPRESSION], 1e-4);
    EXPECT_NEAR(bike->chassis.fork.lc, 0, 1e-6);
    EXPECT_NEAR(bike->chassis.fork.l, info->fork_air_length[0], 1e-6);  // oil fraction 0
    EXPECT_NEAR(bike->chassis.shock.cc, 2 * info->shock_damping[DAMP_COMPRESSION], 1e-3);
    EXPECT_NEAR(bike->chassis.shock.lc, 0, 1e-6);
    EXPECT_NEAR(bike->chassis.shock.lr, info->shock_damping[DAMP_SLOW_REBOUND], 1e-4);
    EXPECT_NEAR(bike->chassis.shock.k, (1814.3 + 4502.2) / 2, 1e-1);
    EXPECT_FALSE(s.arcade);
    EXPECT_FALSE(s.auto_dab);
    EXPECT_TRUE(s.auto_align);
    EXPECT_EQ(s.max_dab_speed, 30);
    EXPECT_NEAR(s.roll_limit_angle, pi / 4, 1e-6);
    EXPECT_NEAR(s.restricted_lock, 5 * pi / 180, 1e-6);
    EXPECT_EQ(s.slow_damping_speed, 0);
    EXPECT_EQ(s.slow_damping_factor, 1);
    EXPECT_EQ(s.rider_ydamping, 0.75f);
    EXPECT_EQ(s.rider_zspring, 0.5f);
}

// --- identity and workshop readings ------------------------------------------------

TEST(RiderIdentity, LongAndShortForms) {
    // rider_identity_line writes the bike text and four textures joined by '|', then the number
    // and the name on their own lines. If that long form and its terminator do not fit, it writes
    // the short form without textures. If even that does not fit, it cuts to size minus one
    // characters. It returns the length written.
    init_profile();
    RiderProfile& p = rider_profile;
    p.rider_texture.value = "@gear_blue.png";
    p.bike_texture.value = "@kx_green.png";
    p.wheel_texture.value = "@rims_black.png";
    p.head_texture.value = "@helmet_red.png";
    p.number.value = "7";
    p.name.value = "Sam";
    const char* full = "yz250f(2017)|@gear_blue.png|@kx_green.png|@rims_black.png|@helmet_red.png\n7\nSam";
    const char* brief = "yz250f(2017)\n7\nSam";
    char buf[256];
    struct Case {
        int size;
        const char* want;
    } cases[] = {
        {256, full},
        {(int)strlen(full) + 1, full},
        {(int)strlen(full), brief},   // one byte short of the long form
        {20, brief},
        {8, "yz250f("},               // not even the short form fits: cut
    };
    for (const Case& c : cases) {
        // Filling with 'x' makes a missing terminator show up in the string check.
        memset(buf, 'x', sizeof buf);
        int n = rider_identity_line(buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.size;
        EXPECT_EQ(n, (int)strlen(c.want)) << c.size;
    }
    register_profile_settings(nullptr, 0);
}

TEST(Workshop, ReadingsForTheProfileBike) {
    init_profile();
    RiderProfile& p = rider_profile;
    // find_choice returns the index of the matching bike text; the check below requires it to be
    // non-negative.
    p.bike.index = find_choice(&p.bike, "cr125");
    ASSERT_GE(p.bike.index, 0);
    struct Case {
        NumberSetting* setting;
        double clicks;
        const char* want;
    } cases[] = {
        {&p.fork_spring_rate_adjustment, 50, "0.440 kg/mm"},   // 591.3 lbf/ft per two legs
        {&p.fork_spring_rate_adjustment, 0, "0.240 kg/mm"},
        {&p.shock_spring_rate_adjustment, 100, "6.70 kg/mm"},
        {&p.fork_preload_adjustment, 50, "12.69 mm"},
        {&p.fork_oil_level_adjustment, 50, "101.60 mm"},       // air length
        {&p.fork_oil_level_adjustment, 100, "76.20 mm"},
        {&p.shock_preload_adjustment, 100, "101.59 mm"},
        {&p.front_sprocket_adjustment, -2, "11.00 teeth"},
        {&p.rear_sprocket_adjustment, 1, "53.00 teeth"},
    };
    char buf[64];
    for (const Case& c : cases) {
        c.setting->value = c.clicks;
        EXPECT_TRUE(setup_workshop_text(c.setting, buf, sizeof buf)) << c.want;
        EXPECT_STREQ(buf, c.want);
    }
    // A row with no workshop reading returns false and leaves an empty string.
    EXPECT_FALSE(setup_workshop_text(&p.leveling, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    register_profile_settings(nullptr, 0);
}

}  // namespace
