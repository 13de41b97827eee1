/*
 * Builds the setup-change report. Each of the forty rows pairs a rider profile key with its
 * one-character tag, and a parallel array keeps the value last reported for each row.
 * setup_report_reset() snapshots the current values. setup_report_due() runs at most once per 5 s
 * of game clock: it compares every row with its snapshot and, on any change, formats the tag
 * string and snapshots again.
 */
#include "app/setupreport.h"

#include <stdio.h>
#include <string.h>

#include "app/settings.h"

struct ReportRow {
    const char* key;
    char tag;
};

// Several rows share a tag character, so a report is read by position rather than by tag alone.
static const ReportRow rows[SETUP_REPORT_ROWS] = {
    {"leveling", 'l'}, {"roll_damping", 'd'}, {"roll_limit_angle", 'a'}, {"roll_limit_factor", 'x'},
    {"steering_damping", 'd'}, {"steering_strength", 's'}, {"max_steering_force", 'm'}, {"direct_steering", 'd'},
    {"slow_damping_speed", 's'}, {"slow_damping_factor", 'x'}, {"land_damping_rampup", 'r'},
    {"land_damping_falloff", 'l'}, {"land_damping_factor", 'x'}, {"full_lock_speed", 'l'},
    {"restricted_lock_speed", 's'}, {"restricted_lock", 'a'}, {"auto_clutch_rpms", 'c'}, {"brake_torque", 'f'},
    {"rear_brake_torque", 'r'}, {"max_dab_speed", 'd'}, {"front_sprocket_adjustment", 'g'},
    {"rear_sprocket_adjustment", 'g'}, {"fork_compression_adjustment", 'C'},
    {"fork_slow_compression_adjustment", 'c'}, {"fork_rebound_adjustment", 'R'},
    {"fork_slow_rebound_adjustment", 'r'}, {"fork_spring_rate_adjustment", 's'}, {"fork_preload_adjustment", 'p'},
    {"fork_oil_level_adjustment", 'l'}, {"shock_compression_adjustment", 'C'},
    {"shock_slow_compression_adjustment", 'c'}, {"shock_rebound_adjustment", 'R'},
    {"shock_slow_rebound_adjustment", 'r'}, {"shock_spring_rate_adjustment", 's'},
    {"shock_preload_adjustment", 'p'}, {"rider_yspring", 'y'}, {"rider_zspring", 'z'}, {"rider_ydamping", 'Y'},
    {"rider_zdamping", 'Z'}, {"rider_mass_distribution", 'm'},
};

static double last_reported[SETUP_REPORT_ROWS];
// Set far in the past so the first call passes the 5 s check whatever the clock reads.
static double last_report_time = -1e9;

// The value behind a key, or false when no number setting has that key.
static bool current_value(int i, double* out) {
    const SettingKey* k = find_setting(rows[i].key);
    if (!k || k->kind != SETTING_NUMBER) return false;
    *out = ((const NumberSetting*)k->record)->value;
    return true;
}

void setup_report_reset() {
    for (int i = 0; i < SETUP_REPORT_ROWS; i++) {
        double v = 0;
        // A failed lookup leaves v at 0, so a missing or non-number key is stored as 0.
        current_value(i, &v);
        last_reported[i] = v;
    }
}

bool setup_report_due(double game_clock, char* text, int size) {
    if (game_clock - last_report_time < 5) return false;
    // The time is taken before comparing, so a check that finds no change still blocks the next
    // one for 5 s.
    last_report_time = game_clock;
    char tags[SETUP_REPORT_ROWS + 1];
    bool any = false;
    for (int i = 0; i < SETUP_REPORT_ROWS; i++) {
        double v;
        // Thanks to short-circuiting, a key that cannot be found never counts as changed and v is
        // never read.
        bool changed = current_value(i, &v) && v != last_reported[i];
        tags[i] = changed ? rows[i].tag : '-';
        any = any || changed;
    }
    tags[SETUP_REPORT_ROWS] = 0;
    if (!any) return false;
    // The prefix is 20 characters, so the whole line needs size of at least 61 (20 plus 40 tags
    // plus the end); a smaller size makes snprintf cut it.
    snprintf(text, (size_t)size, "[SPAM] Setup change %s", tags);
    setup_report_reset();
    return true;
}
