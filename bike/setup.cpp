// The rider profile and the bike setup: defaults, the settings file block,
// the stability preset, applying the setup to a bike, the factory setup, the
// standstill rule, the identity line and the workshop readings.
#include "bike/setup.h"
#include "bike/bike_internal.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/messages.h"
#include "core/tics.h"
#include "bike/bike.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike/tyres.h"

// The one rider profile that profile_defaults fills, the settings keys point into, and
// apply_setup, profile_bike_model and the workshop readings read.
RiderProfile rider_profile;
// When set, apply_setup turns arcade physics off whatever the Arcade Physics choice says.
bool arcade_disabled_by_server;

static const double degrees_to_radians = 3.14159265358979323846 / 180;
// 5280 feet per 3600 seconds, so the default Max Dab Speed of 60 MPH becomes 88 ft/s in
// apply_setup.
static const double mph_to_feet_per_second = 1.4666666666666666;

static const char* const no_yes[] = {"No", "Yes"};
static const char* const brake_modes[] = {"Normal", "Antilock"};
static const char* const wheelie_modes[] = {"No", "Yes", "Front Only"};
// Filled by profile_defaults from bike_menu_name; the Bike choice keeps a pointer to this array
// rather than a copy, so it must stay alive and filled while the profile is used.
static const char* bike_names[BIKE_MODEL_COUNT];

// The texture choices hold data names of up to 1023 characters.
enum { PROFILE_NAME_MAX = 63, PROFILE_NUMBER_MAX = 3, PROFILE_TEXTURE_MAX = 1023 };

// ---------------------------------------------------------------------------
// Defaults.

static void number(NumberSetting* n, const char* label, double value, double step, double lo,
                   double hi) {
    *n = NumberSetting{label, value, step, lo, hi};
}

// The options pointer is stored as given, which is why every option list handed in here is a
// static array.
static void choice(ChoiceSetting* c, const char* label, const char* const* options, int count,
                   int index) {
    *c = ChoiceSetting{label, options, count, index};
}

// Stores the value pointer and the length limit; the literals passed by profile_defaults live for
// the whole program.
static void text(TextSetting* t, const char* value, int max_length) {
    *t = TextSetting{value, max_length, false};
}

// Resets every setting to its default. The derived stability values are written directly here, not
// through apply_stability_preset, so they match the preset only where the numbers happen to agree.
static void profile_defaults() {
    RiderProfile& p = rider_profile;
    // The names are filled before the Bike choice is built on this array. The default index is the
    // last name equal to default_bike_model(), or 0 if no name matches.
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) bike_names[i] = bike_menu_name(i);
    int model = 0;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++)
        if (!strcmp(bike_names[i], default_bike_model())) model = i;
    choice(&p.bike, "Bike", bike_names, BIKE_MODEL_COUNT, model);
    text(&p.name, "Joe Motocross", PROFILE_NAME_MAX);
    text(&p.number, "999", PROFILE_NUMBER_MAX);
    text(&p.rider_texture, "", PROFILE_TEXTURE_MAX);
    text(&p.head_texture, "", PROFILE_TEXTURE_MAX);
    text(&p.bike_texture, "", PROFILE_TEXTURE_MAX);
    text(&p.wheel_texture, "", PROFILE_TEXTURE_MAX);
    // Arguments after the label are value, step, minimum and maximum; value_of later clamps into
    // the last two.
    number(&p.stability, "Stability", 100, 1, 0, 100);

    number(&p.leveling, "Leveling", 20, 1, 0, 100);
    number(&p.roll_damping, "Roll Damping", 60, 1, 0, 100);
    number(&p.roll_limit_angle, "Roll Limit Angle", 45, 1, 0, 180);
    number(&p.roll_limit_factor, "Roll Limit Factor", 10, 1, 0, 64);
    number(&p.steering_damping, "Steering Damping", 45, 1, 0, 100);
    number(&p.steering_strength, "Steering Strength", 75, 1, 0, 100);
    number(&p.max_steering_force, "Max Steering Force", 400, 5, 0, 1000);
    number(&p.direct_steering, "Direct Steering", 1, 0.125, 0, 1);
    number(&p.slow_damping_speed, "Slow Damping Speed", 40, 1, 0, 100);
    number(&p.slow_damping_factor, "Slow Damping Factor", 2, 0.25, 1, 10);
    // Steps of 1/128, from 0 to one half.
    number(&p.land_damping_rampup, "Landing Damping Ramp Up", 0.0625, 0.0078125, 0, 0.5);
    number(&p.land_damping_falloff, "Landing Damping Falloff", 0.25, 0.0625, 0, 0.5);
    number(&p.land_damping_factor, "Landing Damping Factor", 2, 0.25, 1, 3);
    number(&p.full_lock_speed, "Full Lock Speed", 10, 1, 1, 100);
    number(&p.restricted_lock_speed, "Restricted Lock Speed", 50, 1, 1, 100);
    number(&p.restricted_lock, "Restricted Lock Angle", 7.5, 0.125, 0, 45);

    choice(&p.arcade, "Arcade Physics", no_yes, 2, CHOICE_YES);
    choice(&p.front_brake, "Front Brake", brake_modes, 2, BRAKE_ANTILOCK);
    choice(&p.rear_brake, "Rear Brake", brake_modes, 2, BRAKE_NORMAL);
    choice(&p.stop_wheelies, "Stop Wheelies", wheelie_modes, 3, CHOICE_YES);
    choice(&p.auto_shift, "Automatic Shifting", no_yes, 2, CHOICE_YES);
    choice(&p.auto_dab, "Dab When Stopped", no_yes, 2, CHOICE_YES);
    choice(&p.auto_align, "Realign After Fall", no_yes, 2, CHOICE_YES);
    choice(&p.sticky_dab, "Sticky Sit/Dab", no_yes, 2, CHOICE_NO);
    choice(&p.reverse_steering, "Reversed Steering", no_yes, 2, CHOICE_YES);
    choice(&p.lean_indicator, "Lean Indicator", no_yes, 2, CHOICE_YES);

    number(&p.auto_clutch_rpms, "Auto Clutch RPMs", 5000, 100, 0, 5000);
    number(&p.brake_torque, "Braking Torque (Front)", 500, 10, 0, 500);
    number(&p.rear_brake_torque, "Braking Torque (Rear)", 250, 10, 0, 500);
    // Kept in MPH for the menu; apply_setup converts to ft/s.
    number(&p.max_dab_speed, "Max Dab Speed (MPH)", 60, 1, 5, 60);
    // Teeth added to the model's own sprockets, from -2 to 2; both the final drive and the
    // workshop text use base plus this value.
    number(&p.front_sprocket_adjustment, "Countershaft Sprocket", 0, 1, -2, 2);
    number(&p.rear_sprocket_adjustment, "Rear Sprocket", 0, 1, -2, 2);

    number(&p.fork_compression_adjustment, "Fork High Speed Compression Damping", 50, 1, 0, 100);
    number(&p.fork_slow_compression_adjustment, "Fork Low Speed Compression Damping", 50, 1, 0, 100);
    number(&p.fork_rebound_adjustment, "Fork High Speed Rebound Damping", 50, 1, 0, 100);
    number(&p.fork_slow_rebound_adjustment, "Fork Low Speed Rebound Damping", 50, 1, 0, 100);
    number(&p.fork_spring_rate_adjustment, "Fork Spring Rate", 50, 1, 0, 100);
    number(&p.fork_preload_adjustment, "Fork Preload", 50, 1, 0, 100);
    number(&p.fork_oil_level_adjustment, "Fork Oil Level", 50, 1, 0, 100);
    number(&p.shock_compression_adjustment, "Shock High Speed Compression Damping", 75, 1, 0, 100);
    number(&p.shock_slow_compression_adjustment, "Shock Low Speed Compression Damping", 50, 1, 0, 100);
    number(&p.shock_rebound_adjustment, "Shock High Speed Rebound Damping", 75, 1, 0, 100);
    number(&p.shock_slow_rebound_adjustment, "Shock Low Speed Rebound Damping", 50, 1, 0, 100);
    number(&p.shock_spring_rate_adjustment, "Shock Spring Rate", 50, 1, 0, 100);
    number(&p.shock_preload_adjustment, "Shock Preload", 50, 1, 0, 100);

    number(&p.rider_yspring, "Rider Vertical Spring", 50, 1, 0, 100);
    number(&p.rider_ydamping, "Rider Vertical Damping", 50, 1, 0, 100);
    number(&p.rider_zspring, "Rider Forward Spring", 50, 1, 0, 100);
    number(&p.rider_zdamping, "Rider Forward Damping", 50, 1, 0, 100);
    // Passed to set_bike_rider_mass_distribution by apply_setup, clamped to 0.33 to 0.5.
    number(&p.rider_mass_distribution, "Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5);
}

// Matches by address, so only the six text settings of rider_profile have a label; any other
// pointer gives nullptr.
const char* profile_text_label(const TextSetting* t) {
    const RiderProfile& p = rider_profile;
    const struct {
        const TextSetting* setting;
        const char* label;
    } labels[] = {{&p.name, "Name"},
                  {&p.number, "Number"},
                  {&p.rider_texture, "Riding Gear"},
                  {&p.head_texture, "Helmet"},
                  {&p.bike_texture, "Bike Graphics"},
                  {&p.wheel_texture, "Wheel Graphics"}};
    for (const auto& l : labels)
        if (l.setting == t) return l.label;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The settings file block.

// The bike key also takes the older single-year names.
static bool read_bike(const char* value) {
    // Older names are mapped first; an unknown name returns false and leaves the current bike
    // index unchanged.
    int i = find_choice(&rider_profile.bike, bike_model_rename(value));
    if (i < 0) return false;
    rider_profile.bike.index = i;
    return true;
}

// After the stability key is read, all derived steering and damping values are recomputed from it.
static void stability_read() { apply_stability_preset(rider_profile.stability.value); }

// Room for 64 keys; build_profile_keys registers 58, and key() does no bounds check, so new keys
// must keep the total within 64.
static SettingKey profile_keys[64];
static int profile_key_count;

static void key(const char* name, SettingKind kind, void* record,
                bool (*read_value)(const char*) = nullptr, void (*after_read)() = nullptr) {
    profile_keys[profile_key_count++] = SettingKey{name, kind, record, 0, 0, read_value, after_read};
}

static void build_profile_keys() {
    // A nonzero count means the table is already built, so rider_profile_init and
    // rider_profile_keys can both call this without adding duplicate keys.
    if (profile_key_count) return;
    RiderProfile& p = rider_profile;
    key("bike", SETTING_CHOICE, &p.bike, read_bike);
    key("name", SETTING_TEXT, &p.name);
    key("number", SETTING_TEXT, &p.number);
    key("rider_texture", SETTING_TEXT, &p.rider_texture);
    key("head_texture", SETTING_TEXT, &p.head_texture);
    key("bike_texture", SETTING_TEXT, &p.bike_texture);
    key("wheel_texture", SETTING_TEXT, &p.wheel_texture);
    key("stability", SETTING_NUMBER, &p.stability, nullptr, stability_read);
    key("leveling", SETTING_NUMBER, &p.leveling);
    key("roll_damping", SETTING_NUMBER, &p.roll_damping);
    key("roll_limit_angle", SETTING_NUMBER, &p.roll_limit_angle);
    key("roll_limit_factor", SETTING_NUMBER, &p.roll_limit_factor);
    key("steering_damping", SETTING_NUMBER, &p.steering_damping);
    key("steering_strength", SETTING_NUMBER, &p.steering_strength);
    key("max_steering_force", SETTING_NUMBER, &p.max_steering_force);
    key("direct_steering", SETTING_NUMBER, &p.direct_steering);
    key("slow_damping_speed", SETTING_NUMBER, &p.slow_damping_speed);
    key("slow_damping_factor", SETTING_NUMBER, &p.slow_damping_factor);
    key("land_damping_rampup", SETTING_NUMBER, &p.land_damping_rampup);
    key("land_damping_falloff", SETTING_NUMBER, &p.land_damping_falloff);
    key("land_damping_factor", SETTING_NUMBER, &p.land_damping_factor);
    key("full_lock_speed", SETTING_NUMBER, &p.full_lock_speed);
    key("restricted_lock_speed", SETTING_NUMBER, &p.restricted_lock_speed);
    key("restricted_lock", SETTING_NUMBER, &p.restricted_lock);
    key("arcade", SETTING_CHOICE, &p.arcade);
    key("front_brake", SETTING_CHOICE, &p.front_brake);
    key("rear_brake", SETTING_CHOICE, &p.rear_brake);
    key("stop_wheelies", SETTING_CHOICE, &p.stop_wheelies);
    key("auto_shift", SETTING_CHOICE, &p.auto_shift);
    key("auto_dab", SETTING_CHOICE, &p.auto_dab);
    key("auto_align", SETTING_CHOICE, &p.auto_align);
    key("sticky_dab", SETTING_CHOICE, &p.sticky_dab);
    key("reverse_steering", SETTING_CHOICE, &p.reverse_steering);
    key("lean_indicator", SETTING_CHOICE, &p.lean_indicator);
    key("auto_clutch_rpms", SETTING_NUMBER, &p.auto_clutch_rpms);
    key("brake_torque", SETTING_NUMBER, &p.brake_torque);
    key("rear_brake_torque", SETTING_NUMBER, &p.rear_brake_torque);
    key("max_dab_speed", SETTING_NUMBER, &p.max_dab_speed);
    key("front_sprocket_adjustment", SETTING_NUMBER, &p.front_sprocket_adjustment);
    key("rear_sprocket_adjustment", SETTING_NUMBER, &p.rear_sprocket_adjustment);
    key("fork_compression_adjustment", SETTING_NUMBER, &p.fork_compression_adjustment);
    key("fork_slow_compression_adjustment", SETTING_NUMBER, &p.fork_slow_compression_adjustment);
    key("fork_rebound_adjustment", SETTING_NUMBER, &p.fork_rebound_adjustment);
    key("fork_slow_rebound_adjustment", SETTING_NUMBER, &p.fork_slow_rebound_adjustment);
    key("fork_spring_rate_adjustment", SETTING_NUMBER, &p.fork_spring_rate_adjustment);
    key("fork_preload_adjustment", SETTING_NUMBER, &p.fork_preload_adjustment);
    key("fork_oil_level_adjustment", SETTING_NUMBER, &p.fork_oil_level_adjustment);
    key("shock_compression_adjustment", SETTING_NUMBER, &p.shock_compression_adjustment);
    key("shock_slow_compression_adjustment", SETTING_NUMBER, &p.shock_slow_compression_adjustment);
    key("shock_rebound_adjustment", SETTING_NUMBER, &p.shock_rebound_adjustment);
    key("shock_slow_rebound_adjustment", SETTING_NUMBER, &p.shock_slow_rebound_adjustment);
    key("shock_spring_rate_adjustment", SETTING_NUMBER, &p.shock_spring_rate_adjustment);
    key("shock_preload_adjustment", SETTING_NUMBER, &p.shock_preload_adjustment);
    key("rider_yspring", SETTING_NUMBER, &p.rider_yspring);
    key("rider_ydamping", SETTING_NUMBER, &p.rider_ydamping);
    key("rider_zspring", SETTING_NUMBER, &p.rider_zspring);
    key("rider_zdamping", SETTING_NUMBER, &p.rider_zdamping);
    key("rider_mass_distribution", SETTING_NUMBER, &p.rider_mass_distribution);
}

// Builds the table on first use, so a caller does not need rider_profile_init first. Each key
// stores the address of its setting in rider_profile.
const SettingKey* rider_profile_keys(int* count) {
    build_profile_keys();
    *count = profile_key_count;
    return profile_keys;
}

// Defaults come first; the key table only stores addresses, so a settings file read later
// overwrites these defaults through it.
void rider_profile_init() {
    profile_defaults();
    build_profile_keys();
}

// ---------------------------------------------------------------------------
// The stability preset.

// One row per derived value, at stability 0, 20, 40, 60, 80 and 100.
struct PresetRow {
    // A member pointer lets one loop write the matching field of rider_profile for each row.
    NumberSetting RiderProfile::*setting;
    float at[6];
};

// Columns are stability 0, 20, 40, 60, 80 and 100; values in between are interpolated linearly by
// apply_stability_preset.
static const PresetRow stability_preset[] = {
    {&RiderProfile::leveling, {20, 20, 20, 20, 20, 20}},
    {&RiderProfile::roll_damping, {40, 50, 60, 70, 75, 80}},
    {&RiderProfile::roll_limit_angle, {90, 45, 45, 45, 45, 45}},
    {&RiderProfile::roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&RiderProfile::steering_damping, {45, 45, 45, 45, 50, 60}},
    {&RiderProfile::steering_strength, {75, 75, 75, 75, 75, 75}},
    {&RiderProfile::direct_steering, {1, 1, 1, 1, 1, 0.125f}},
    {&RiderProfile::max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&RiderProfile::slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&RiderProfile::slow_damping_factor, {1, 1, 1.5f, 2, 2, 2}},
    {&RiderProfile::land_damping_rampup, {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f}},
    {&RiderProfile::land_damping_falloff, {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {&RiderProfile::land_damping_factor, {1, 1.5f, 2, 2, 2, 2}},
    {&RiderProfile::full_lock_speed, {10, 10, 10, 10, 10, 10}},
    {&RiderProfile::restricted_lock_speed, {50, 50, 50, 50, 50, 50}},
    {&RiderProfile::restricted_lock, {45, 15, 10, 5, 2.5f, 1}},
};

static double clampd(double v, double lo, double hi) {
    // A comparison with NaN is false, so NaN takes the lower bound.
    if (!(v >= lo)) return lo;  // NaN falls to the bottom
    return v > hi ? hi : v;
}

// Maps stability 0–100 onto the six columns. For example, 50 gives s = 2.5, i = 2 and f = 0.5, so
// restricted_lock becomes 10 + (5 − 10) × 0.5 = 7.5 and roll_damping 65. Values are written
// without clamping; value_of clamps them when applied.
void apply_stability_preset(double stability) {
    double s = clampd(stability * 0.05, 0, 5);
    int i = (int)floor(s);
    // At stability 100, s = 5; capping i at 4 keeps at[i + 1] inside the six columns, and f = 1
    // then selects the last column.
    if (i > 4) i = 4;
    double f = s - i;
    for (const PresetRow& row : stability_preset) {
        NumberSetting& n = rider_profile.*row.setting;
        n.value = row.at[i] + (row.at[i + 1] - row.at[i]) * f;
    }
}

// ---------------------------------------------------------------------------
// Applying the setup.

static float value_of(const NumberSetting& n) { return (float)clampd(n.value, n.minimum, n.maximum); }
// Only the index is checked, so any choice whose index equals CHOICE_YES counts as yes.
static bool is_yes(const ChoiceSetting& c) { return c.index == CHOICE_YES; }

// High-speed damping factor 2^(v/25 - 2): 0.25 at 0 clicks, 1 at 50, 4 at 100.
static float high_speed_factor(const NumberSetting& n) {
    // No clamp here; for example, 75 clicks gives 2^(3 − 2) = 2.
    return (float)pow(2.0, n.value / 25 - 2);
}
// Low-speed offset factor v/50 - 1: -1 at 0 clicks, 0 at 50, 1 at 100.
static float low_speed_factor(const NumberSetting& n) { return (float)(n.value / 50 - 1); }
// Unclamped, unlike unit: 150 would give 1.5.
static float fraction(const NumberSetting& n) { return (float)(n.value / 100); }
// Clamped into [0, 1], so 50 gives 0.5 and 150 gives 1.
static float unit(const NumberSetting& n) { return (float)clampd(n.value / 100, 0, 1); }

// Copies the profile into the bike's setup, engine and chassis. Numbers are clamped to their menu
// ranges by value_of, and angles are converted to radians, so the default Roll Limit Angle of 45
// becomes about 0.785.
void apply_setup(Bike* bike) {
    const RiderProfile& p = rider_profile;
    const BikeInfo* info = bike->info;
    BikeSetup* s = &bike->setup;

    s->leveling = value_of(p.leveling);
    s->roll_damping = value_of(p.roll_damping);
    s->roll_limit_angle = (float)(value_of(p.roll_limit_angle) * degrees_to_radians);
    s->roll_limit_factor = value_of(p.roll_limit_factor);
    s->steering_damping = value_of(p.steering_damping);
    s->steering_strength = value_of(p.steering_strength);
    s->max_steering_force = value_of(p.max_steering_force);
    s->direct_steering = value_of(p.direct_steering);
    s->slow_damping_speed = value_of(p.slow_damping_speed);
    s->slow_damping_factor = value_of(p.slow_damping_factor);
    s->land_damping_rampup = value_of(p.land_damping_rampup);
    s->land_damping_falloff = value_of(p.land_damping_falloff);
    s->land_damping_factor = value_of(p.land_damping_factor);
    s->full_lock_speed = value_of(p.full_lock_speed);
    s->restricted_lock_speed = value_of(p.restricted_lock_speed);
    s->restricted_lock = (float)(value_of(p.restricted_lock) * degrees_to_radians);
    s->max_dab_speed = (float)(value_of(p.max_dab_speed) * mph_to_feet_per_second);

    // Arcade is on only when the rider chose it and the server has not disabled it.
    s->arcade = is_yes(p.arcade) && !arcade_disabled_by_server;
    bike->chassis.front_antilock = p.front_brake.index == BRAKE_ANTILOCK;
    bike->chassis.rear_antilock = p.rear_brake.index == BRAKE_ANTILOCK;
    // Front Only keeps stoppie prevention but leaves the power cut off; only Yes turns on both.
    bike->engine.power_cut = p.stop_wheelies.index == CHOICE_YES;
    bike->chassis.stoppie_prevention =
        p.stop_wheelies.index == CHOICE_YES || p.stop_wheelies.index == CHOICE_FRONT_ONLY;
    bike->engine.auto_shift = is_yes(p.auto_shift);
    s->auto_dab = is_yes(p.auto_dab);
    s->auto_align = is_yes(p.auto_align);

    bike->engine.auto_clutch_rpm = value_of(p.auto_clutch_rpms);
    bike->chassis.front_brake_torque = value_of(p.brake_torque);
    bike->chassis.rear_brake_torque = value_of(p.rear_brake_torque);
    // The sprocket adjustments are passed as raw values, not through value_of.
    bike->engine.final_drive =
        engine_final_drive(info->sprockets[0], info->sprockets[1],
                           (float)p.front_sprocket_adjustment.value, (float)p.rear_sprocket_adjustment.value);

    // The unit setup clamps every factor and fraction to its bounds.
    SuspensionAdjust fork = {high_speed_factor(p.fork_compression_adjustment),
                             low_speed_factor(p.fork_slow_compression_adjustment),
                             high_speed_factor(p.fork_rebound_adjustment),
                             low_speed_factor(p.fork_slow_rebound_adjustment),
                             fraction(p.fork_spring_rate_adjustment),
                             fraction(p.fork_preload_adjustment),
                             fraction(p.fork_oil_level_adjustment)};
    // The shock gets oil level 0 and a null air length, which is passed to its unit setup below.
    SuspensionAdjust shock = {high_speed_factor(p.shock_compression_adjustment),
                              low_speed_factor(p.shock_slow_compression_adjustment),
                              high_speed_factor(p.shock_rebound_adjustment),
                              low_speed_factor(p.shock_slow_rebound_adjustment),
                              fraction(p.shock_spring_rate_adjustment),
                              fraction(p.shock_preload_adjustment),
                              0};
    // Bike model values supply the base ranges; the adjust factors computed above shape them.
    suspension_unit_setup(&bike->chassis.fork, info->fork_damping, info->fork_spring_rate,
                          info->fork_preload, info->fork_air_length, &fork);
    suspension_unit_setup(&bike->chassis.shock, info->shock_damping, info->shock_spring_rate,
                          info->shock_preload, nullptr, &shock);

    // These four are unit fractions: 50 clicks gives a spring or damping value of 0.5.
    s->rider_yspring = unit(p.rider_yspring);
    s->rider_ydamping = unit(p.rider_ydamping);
    s->rider_zspring = unit(p.rider_zspring);
    s->rider_zdamping = unit(p.rider_zdamping);
    // Mass distribution goes through its setter instead of being stored in the setup.
    set_bike_rider_mass_distribution(bike, value_of(p.rider_mass_distribution));
}

// Game-clock time of the last attempt refused because the bike moved.
static double last_refused_attempt;
// False until the first refusal after a reset, so the first refused attempt is never timed against
// a stale clock.
static bool refused_before;

// Forgets earlier refusals, so the next refused attempt stays silent.
void reset_setup_requests() { refused_before = false; }

// Applies the setup only while the bike moves at 0.125 ft/s or less. A refused attempt shows the
// message only if the previous refusal came within 10 game-clock units, and each refusal resets
// that time. Attempts at 0, 5 and 20 show the message only for the second one.
bool request_setup_apply(Bike* bike) {
    if (bike_speed(bike) > 0.125f) {
        double now = game_clock;
        if (refused_before && now - last_refused_attempt < 10)
            show_message("Settings not applied.  Mechanic can't keep up error.");
        last_refused_attempt = now;
        refused_before = true;
        return false;
    }
    apply_setup(bike);
    return true;
}

// Fixed values that ignore rider_profile. Unlike the profile defaults, slow_damping_speed is 0 and
// max_dab_speed is 30 ft/s. restricted_lock is 5 degrees in radians, matching the radian angles
// apply_setup produces.
void bike_factory_setup(Bike* bike) {
    engine_factory_setup(&bike->engine, bike->info);  // table sprockets, 5000 rpm, no shifting or cut
    suspension_factory_setup(bike);                    // dampers, springs, brakes, anti-lock
    BikeSetup* s = &bike->setup;
    s->leveling = 20;
    s->roll_damping = 60;
    s->roll_limit_angle = (float)(45 * degrees_to_radians);
    s->roll_limit_factor = 10;
    s->steering_damping = 45;
    s->steering_strength = 75;
    s->max_steering_force = 400;
    s->direct_steering = 1;
    s->slow_damping_speed = 0;
    s->slow_damping_factor = 1;
    s->land_damping_rampup = 0.0625f;
    s->land_damping_falloff = 0.25f;
    s->land_damping_factor = 2;
    s->full_lock_speed = 10;
    s->restricted_lock_speed = 50;
    // 5 × π / 180 ≈ 0.0872665.
    s->restricted_lock = 0.0872665f;
    s->max_dab_speed = 30;
    s->rider_yspring = 0.5f;
    s->rider_zspring = 0.5f;
    s->rider_ydamping = 0.75f;
    s->rider_zdamping = 0.75f;
    s->arcade = false;
    s->auto_dab = false;
    s->auto_align = true;
}

// ---------------------------------------------------------------------------
// Identity and workshop readings.

static const char* text_of(const TextSetting& t) { return t.value ? t.value : ""; }

// Returns 0 when there is no buffer. The full form packs bike and textures with '|' and puts
// number and name on their own lines. If it does not fit, the short form (bike, number, name) is
// written; if that is also cut, the length is capped at size − 1, the part snprintf actually
// stored.
int rider_identity_line(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const RiderProfile& p = rider_profile;
    const char* bike = choice_text(&p.bike);
    int n = snprintf(buf, (size_t)size, "%s|%s|%s|%s|%s\n%s\n%s", bike, text_of(p.rider_texture),
                     text_of(p.bike_texture), text_of(p.wheel_texture), text_of(p.head_texture),
                     text_of(p.number), text_of(p.name));
    // snprintf returns the length it wanted, so n < size means nothing was cut.
    if (n >= 0 && n < size) return n;
    // For example, with size 16, bike "X", number "999" and name "Joe Motocross", the short form
    // needs 19 characters, so 15 are returned.
    n = snprintf(buf, (size_t)size, "%s\n%s\n%s", bike, text_of(p.number), text_of(p.name));
    if (n < 0) n = 0;
    return n < size ? n : size - 1;
}

// Resolves the model from the menu name the Bike choice currently shows.
int profile_bike_model() { return resolve_bike_model(choice_text(&rider_profile.bike)); }

// Clamps f to [0, 1], then interpolates; for example, a range {10, 20} with f = 0.5 gives 15.
static float between(const float range[2], float f) {
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    return range[0] + (range[1] - range[0]) * f;
}

// Writes a workshop reading for the sprocket, spring rate, preload and oil level settings, using
// the range of the profile's chosen bike model. Any other setting, including null, returns false.
bool setup_workshop_text(const NumberSetting* n, char* buf, int size) {
    if (!buf || size <= 0) return false;
    // Starts empty, so a false return leaves an empty string.
    buf[0] = 0;
    const RiderProfile& p = rider_profile;
    const BikeInfo* info = bike_model(profile_bike_model());
    // Feet to millimetres, so 0.01 ft reads as 3.05 mm.
    const double feet_to_mm = 304.8;
    float f = n ? fraction(*n) : 0;
    if (n == &p.fork_spring_rate_adjustment)
        snprintf(buf, (size_t)size, "%.3f kg/mm", between(info->fork_spring_rate, f) * 0.0007440819724087572);
    else if (n == &p.shock_spring_rate_adjustment)
        snprintf(buf, (size_t)size, "%.2f kg/mm", between(info->shock_spring_rate, f) * 0.0014881639448175144);
    else if (n == &p.fork_preload_adjustment)
        snprintf(buf, (size_t)size, "%.2f mm", between(info->fork_preload, f) * feet_to_mm);
    else if (n == &p.fork_oil_level_adjustment)
        snprintf(buf, (size_t)size, "%.2f mm", between(info->fork_air_length, f) * feet_to_mm);
    else if (n == &p.shock_preload_adjustment)
        snprintf(buf, (size_t)size, "%.2f mm", between(info->shock_preload, f) * feet_to_mm);
    else if (n == &p.front_sprocket_adjustment)
        snprintf(buf, (size_t)size, "%.2f teeth", info->sprockets[0] + n->value);
    else if (n == &p.rear_sprocket_adjustment)
        snprintf(buf, (size_t)size, "%.2f teeth", info->sprockets[1] + n->value);
    else
        return false;
    // Sprocket readings add the raw adjustment to the model's teeth, so 13 and −1 print as "12.00
    // teeth".
    return true;
}
