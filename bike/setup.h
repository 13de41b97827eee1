#pragma once
// The rider profile and the bike setup.
//
// The profile is the rider's identity (bike model, name, plate number,
// graphics choices) and every setup value the setup menus show: steering and
// stability aids, switches, brakes, gearing, fork and shock adjusters and the
// rider springs.  Each value is a setting record (core/setting.h), so the same
// record serves the menus and the settings file, where the profile is one
// block of keys.  Numbers are kept in menu units (degrees, mph, 0..100
// adjuster clicks); applying the setup converts them into the Bike's fields.
//
// Only the local rider's bike gets the profile's setup; every other bike keeps
// the factory setup it was built with.  While the bike moves the mechanic
// cannot work: an apply is refused and the menu values wait for the next one.
#include "core/setting.h"

struct Bike;

struct RiderProfile {
    ChoiceSetting bike;  // the 80 model names in "Bike" menu order
    TextSetting name, number;
    TextSetting rider_texture, head_texture, bike_texture, wheel_texture;
    NumberSetting stability;  // drives the preset of the sixteen values below

    // Steering and stability aids (angles in degrees).
    NumberSetting leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    NumberSetting steering_damping, steering_strength, max_steering_force, direct_steering;
    NumberSetting slow_damping_speed, slow_damping_factor;
    NumberSetting land_damping_rampup, land_damping_falloff, land_damping_factor;
    NumberSetting full_lock_speed, restricted_lock_speed, restricted_lock;

    ChoiceSetting arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab;
    ChoiceSetting auto_align, sticky_dab, reverse_steering, lean_indicator;

    NumberSetting auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed;
    NumberSetting front_sprocket_adjustment, rear_sprocket_adjustment;

    // Adjusters, 0..100 clicks.
    NumberSetting fork_compression_adjustment, fork_slow_compression_adjustment;
    NumberSetting fork_rebound_adjustment, fork_slow_rebound_adjustment;
    NumberSetting fork_spring_rate_adjustment, fork_preload_adjustment, fork_oil_level_adjustment;
    NumberSetting shock_compression_adjustment, shock_slow_compression_adjustment;
    NumberSetting shock_rebound_adjustment, shock_slow_rebound_adjustment;
    NumberSetting shock_spring_rate_adjustment, shock_preload_adjustment;

    NumberSetting rider_yspring, rider_ydamping, rider_zspring, rider_zdamping;
    NumberSetting rider_mass_distribution;
};
extern RiderProfile rider_profile;

// Choice indices shared by the switches.
enum { CHOICE_NO, CHOICE_YES, CHOICE_FRONT_ONLY };   // "No", "Yes" ("Front Only": stop_wheelies)
enum { BRAKE_NORMAL, BRAKE_ANTILOCK };

// Menu label of one of the profile's text settings ("Name", "Number",
// "Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics"), nullptr for
// any other record.  Text settings carry no label of their own.
const char* profile_text_label(const TextSetting* setting);

// Puts every profile value at its default.  Run before the settings file is
// read.
void rider_profile_init();
// The profile's keys in file order; start-up hands them to the settings
// file (reader and writer) as its profile block.
const SettingKey* rider_profile_keys(int* count);

// Derives the sixteen steering and stability values from the "Stability"
// value: a six-point table over 0, 20 ... 100, interpolated linearly.  Runs
// when the stability key is read and whenever the menu changes it.
void apply_stability_preset(double stability);

// Set by the network layer while the connected server forbids arcade physics.
extern bool arcade_disabled_by_server;

// Converts every profile value into the bike: steering and stability values
// (degrees to radians, mph to ft/s), arcade, anti-lock, stop-wheelies,
// automatic shifting, dab and realign switches, auto-clutch speed, brake
// torques, final drive, fork and shock coefficients, rider springs and the
// rider mass split.  Each value is clamped to its range on the way.
void apply_setup(Bike* bike);

// The standstill rule: applies the setup only while the bike moves at
// 0.125 ft/s or slower and returns whether it did.  A refused attempt within
// 10 s of the previous refused one shows "Settings not applied.  Mechanic
// can't keep up error."  Times are game_clock.
bool request_setup_apply(Bike* bike);
// Forgets the time of the last refused attempt.
void reset_setup_requests();

// The setup of a newly built bike before any player setup (robots, remote and
// demo bikes keep it): table sprockets, middle springs and preload, fixed
// damping factors, stock steering aids, brakes 250/250 with front anti-lock,
// stoppie prevention without power cut, realign after fall, no automatic
// shifting, no dab when stopped, no arcade, dab speed 30 ft/s.
void bike_factory_setup(Bike* bike);

// "bike|riding gear|bike graphics|wheel graphics|helmet\nnumber\nname", or
// "bike\nnumber\nname" when the long form does not fit in size bytes.  Demo
// headers and the network hello carry it.  Returns the length written.
int rider_identity_line(char* buf, int size);

// The workshop reading of a setting for the profile's bike model: fork spring
// rate per leg "%.3f kg/mm", shock spring rate "%.2f kg/mm", fork preload,
// fork air length (for the oil level) and shock preload "%.2f mm", sprockets
// "%.2f teeth".  False (and an empty buffer) for settings shown as plain
// numbers.
bool setup_workshop_text(const NumberSetting* setting, char* buf, int size);

// Index of the profile's bike model in the catalogue (fallback rules of
// bike/models.h for a name that is not there).
int profile_bike_model();
