// The ride harness's command line.
#include "tools/ride/ride_args.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Indexed by the RC_ control numbers. The same names serve as option names (--throttle) and as
// keys of --at assignments, so renaming an entry changes the command line.
static const char* const control_names[RC_COUNT] = {"throttle", "clutch", "front", "rear", "steer",
                                                    "sit",      "dab",    "lean",  "gear"};
// Ranges of the controls, as the bike's setters take them (the gear 1-based).
static const float control_lo[RC_COUNT] = {0, 0, 0, 0, -1, 0, 0, -1, 1};
// parse_assignment bounds each value with control_lo and control_hi: gear takes whole numbers 1 to
// 6, steer and lean -1 to 1, and the rest 0 to 1.
static const float control_hi[RC_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 6};

// An index outside 0..RC_COUNT-1 gives an empty string instead of reading past the table.
const char* ride_control_name(int control) {
    return control >= 0 && control < RC_COUNT ? control_names[control] : "";
}

// Clears every field first, so options not set here start at zero, false or empty.
void ride_default_options(RideOptions* o) {
    memset(o, 0, sizeof *o);
    strcpy(o->track, "flat");
    strcpy(o->surface, "dirt");
    strcpy(o->bike, "yz250f(2017)");
    o->setup = SETUP_FACTORY;
    o->arcade = 0;
    o->tics = 1280;
    o->auto_shift = 1;
    o->laps = 1;
    // events[0] is the event at time 0 that holds the controls given by single-value options. It
    // starts with the clutch at 1, and a later --clutch overwrites that value.
    o->event_count = 1;
    o->events[0].at = 0;
    o->events[0].set = 1u << RC_CLUTCH;
    o->events[0].value[RC_CLUTCH] = 1;
}

// Always returns false, so callers can return it directly. The argument is quoted and cut to 80
// characters, and a null one prints as empty quotes; with no room in err, nothing is written.
static bool fail(char* err, int size, const char* what, const char* arg) {
    if (size > 0) snprintf(err, (size_t)size, "%s: '%.80s'", what, arg ? arg : "");
    return false;
}

// A whole-string number within [lo, hi].
static bool parse_number(const char* s, double lo, double hi, double* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    double v = strtod(s, &end);
    // end == s catches text with no number, *end catches trailing text such as "5mph", and
    // isfinite rejects the inf and nan that strtod accepts (a NaN would pass both range tests).
    if (end == s || *end != 0 || !isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

static bool copy_name(char* dst, int size, const char* src) {
    size_t n = strlen(src);
    // Rejects an empty name and any name that would not fit with its terminator, so size-1
    // characters is the longest accepted.
    if (n == 0 || n >= (size_t)size) return false;
    memcpy(dst, src, n + 1);
    return true;
}

// The length must match too, so "gea" and "gears" match nothing. The name need not end at len,
// which lets parse_assignment pass the text before '='.
static int control_index(const char* name, size_t len) {
    for (int c = 0; c < RC_COUNT; c++)
        if (strlen(control_names[c]) == len && strncmp(control_names[c], name, len) == 0) return c;
    return -1;
}

// "key=value" for one control into an event.
static bool parse_assignment(const char* s, RideEvent* e) {
    const char* eq = strchr(s, '=');
    if (!eq) return false;
    // The key is the text before the first '='; e.g. "steer=-0.5" names steer, and -0.5 lies in
    // [-1, 1].
    int c = control_index(s, (size_t)(eq - s));
    double v;
    if (c < 0 || !parse_number(eq + 1, control_lo[c], control_hi[c], &v)) return false;
    // The gear must be whole, so "gear=2.5" fails even though it lies within 1 to 6.
    if (c == RC_GEAR && v != floor(v)) return false;
    // Marks the control in the event's mask; a repeated key in one event overwrites the earlier
    // value.
    e->set |= 1u << c;
    e->value[c] = (float)v;
    return true;
}

// "x,z" or "x,z,heading" (heading in degrees).
static bool parse_place(const char* s, RideOptions* o) {
    char buf[128];
    // Longer text fails outright, because the parts are split in a 128-byte copy.
    if (strlen(s) >= sizeof buf) return false;
    strcpy(buf, s);
    char* parts[4];
    int n = 0;
    // Splits on commas into at most four parts. A fourth part only detects too many fields:
    // "1,2,3,4" gives n=4 and fails.
    for (char* p = buf; n < 4;) {
        parts[n++] = p;
        char* comma = strchr(p, ',');
        if (!comma) break;
        *comma = 0;
        p = comma + 1;
    }
    if (n < 2 || n > 3) return false;
    double x, z, h = 0;
    if (!parse_number(parts[0], -100000, 100000, &x) || !parse_number(parts[1], -100000, 100000, &z))
        return false;
    // Without a heading, h stays 0 and heading_given is false, so callers can tell 0 given from
    // none given.
    if (n == 3 && !parse_number(parts[2], -3600, 3600, &h)) return false;
    o->placed = true;
    o->place_x = (float)x;
    o->place_z = (float)z;
    o->heading_given = n == 3;
    // Degrees become radians; e.g. 90 gives about 1.571.
    o->place_heading = (float)(h * M_PI / 180);
    return true;
}

static bool parse_on_off(const char* s, int* out) {
    // Only the exact words on and off are accepted, setting *out to 1 or 0.
    if (strcmp(s, "on") == 0) return *out = 1, true;
    if (strcmp(s, "off") == 0) return *out = 0, true;
    return false;
}

// The options of one value: the controls and the named ones below.
static bool takes_value(const char* a) {
    // Lists each non-control option that consumes the next argument. An option missing here is
    // reported as unknown even if parse_ride_args has a branch for it.
    static const char* const names[] = {"--track", "--surface", "--bike",  "--setup",  "--arcade", "--auto-shift", "--tics",
                                        "--place", "--drop",    "--speed", "--follow", "--laps",   "--scenario"};
    // a + 2 skips the leading dashes, so "--gear" is found through the control table; callers pass
    // only text beginning with "--".
    if (control_index(a + 2, strlen(a + 2)) >= 0) return true;
    for (const char* n : names)
        if (!strcmp(a, n)) return true;
    return false;
}

// Starts from the defaults and reads argv[1..argc-1] in order. Later options overwrite earlier
// ones, except --at, which appends an event each time. On the first bad argument it returns false
// with a one-line message in err.
bool parse_ride_args(int argc, const char* const* argv, RideOptions* o, char* err, int err_size) {
    ride_default_options(o);
    // err is emptied so that a caller sees an empty message after success.
    if (err_size > 0) err[0] = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!a) return fail(err, err_size, "missing argument", "");
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        double num;
        // Options without a value.
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            o->help = true;
            // Only the flag is set and parsing goes on, so a bad option after --help still fails.
            continue;
        }
        if (strcmp(a, "--verbose") == 0) {
            o->verbose = true;
            continue;
        }
        if (strcmp(a, "--check") == 0) {
            o->check = true;
            continue;
        }
        if (strcmp(a, "--at") == 0) {
            // Times run from 0 up to the longest ride in seconds: RIDE_MAX_TICS at 128 tics per
            // second.
            if (!v || !parse_number(v, 0, RIDE_MAX_TICS / 128.0, &num))
                return fail(err, err_size, "--at needs a time in seconds", v);
            // events[0] counts toward RIDE_MAX_EVENTS, so one fewer --at fits.
            if (o->event_count >= RIDE_MAX_EVENTS) return fail(err, err_size, "too many --at events", v);
            RideEvent* e = &o->events[o->event_count++];
            memset(e, 0, sizeof *e);
            e->at = num;
            i++;
            // Takes the following arguments as assignments up to the next "--" word or the end;
            // e.g. "--at 2 throttle=1 clutch=0" sets two controls from 2 s.
            while (i + 1 < argc && argv[i + 1] && strncmp(argv[i + 1], "--", 2) != 0) {
                if (!parse_assignment(argv[i + 1], e))
                    return fail(err, err_size, "bad control setting (name=value in range)", argv[i + 1]);
                i++;
            }
            // Every event must change at least one control.
            if (e->set == 0) return fail(err, err_size, "--at sets no control", v);
            continue;
        }
        // Options with one value.
        if (strncmp(a, "--", 2) != 0) return fail(err, err_size, "unexpected argument", a);
        if (!takes_value(a)) return fail(err, err_size, "unknown option", a);
        // Checked after the name, so an unknown option is reported as unknown even when it comes
        // last.
        if (!v) return fail(err, err_size, "missing value for", a);
        i++;
        int c = control_index(a + 2, strlen(a + 2));
        if (c >= 0) {
            char assignment[96];
            // A control option is rewritten as name=value and parsed like an --at assignment into
            // events[0], so it holds from time 0; the value is cut to 60 characters.
            snprintf(assignment, sizeof assignment, "%s=%.60s", control_names[c], v);
            if (!parse_assignment(assignment, &o->events[0]))
                return fail(err, err_size, "control value out of range", v);
        } else if (strcmp(a, "--track") == 0) {
            // Slashes and dots are refused, so a track name stays a single folder name.
            if (!copy_name(o->track, sizeof o->track, v) || strchr(v, '/') || strchr(v, '.'))
                return fail(err, err_size, "bad track name", v);
        } else if (strcmp(a, "--surface") == 0) {
            if (strcmp(v, "dirt") && strcmp(v, "hardpack") && strcmp(v, "loam") && strcmp(v, "grass"))
                return fail(err, err_size, "surface is dirt, hardpack, loam or grass", v);
            strcpy(o->surface, v);
        } else if (strcmp(a, "--bike") == 0) {
            if (!copy_name(o->bike, sizeof o->bike, v)) return fail(err, err_size, "bad bike name", v);
            o->bike_given = true;
        } else if (strcmp(a, "--setup") == 0) {
            if (strcmp(v, "factory") == 0) {
                o->setup = SETUP_FACTORY;
            } else if (strcmp(v, "profile") == 0) {
                o->setup = SETUP_PROFILE;
            } else {
                // Any other word is taken as the name of a setup file.
                if (!copy_name(o->setup_file, sizeof o->setup_file, v))
                    return fail(err, err_size, "bad setup file name", v);
                o->setup = SETUP_FILE;
            }
        } else if (strcmp(a, "--arcade") == 0) {
            if (!parse_on_off(v, &o->arcade)) return fail(err, err_size, "--arcade is on or off", v);
        } else if (strcmp(a, "--auto-shift") == 0) {
            if (!parse_on_off(v, &o->auto_shift)) return fail(err, err_size, "--auto-shift is on or off", v);
        } else if (strcmp(a, "--tics") == 0) {
            // The number must be whole, so "--tics 1.5" fails.
            if (!parse_number(v, 1, RIDE_MAX_TICS, &num) || num != floor(num))
                return fail(err, err_size, "--tics needs a whole number of tics", v);
            o->tics = (int)num;
        } else if (strcmp(a, "--place") == 0) {
            if (!parse_place(v, o)) return fail(err, err_size, "--place needs x,z or x,z,heading", v);
        } else if (strcmp(a, "--drop") == 0) {
            if (!parse_number(v, 0, 200, &num)) return fail(err, err_size, "--drop needs 0..200 ft", v);
            o->drop = (float)num;
        } else if (strcmp(a, "--speed") == 0) {
            if (!parse_number(v, 0, 150, &num)) return fail(err, err_size, "--speed needs 0..150 mph", v);
            o->speed_mph = (float)num;
        } else if (strcmp(a, "--follow") == 0) {
            if (!parse_number(v, 1, 100, &num)) return fail(err, err_size, "--follow needs 1..100 mph", v);
            o->follow_mph = (float)num;
        } else if (strcmp(a, "--laps") == 0) {
            // "--laps 2.5" fails because it is not whole.
            if (!parse_number(v, 1, 20, &num) || num != floor(num))
                return fail(err, err_size, "--laps needs 1..20", v);
            o->laps = (int)num;
        } else if (strcmp(a, "--scenario") == 0) {
            // The names are kept as one string with their commas.
            if (!copy_name(o->scenario, sizeof o->scenario, v)) return fail(err, err_size, "bad scenario name", v);
        } else {
            return fail(err, err_size, "unknown option", a);
        }
    }
    // Events apply in time order; a stable insertion sort keeps the command
    // line's order among equal times (the constants stay first).
    for (int i = 2; i < o->event_count; i++)
        for (int j = i; j > 1 && o->events[j - 1].at > o->events[j].at; j--) {
            // j never goes below 1, so events[0] stays first. E.g. --at events at 3, 1, 1 become
            // 1, 1, 3, with the two at 1 s still in command-line order.
            RideEvent t = o->events[j];
            o->events[j] = o->events[j - 1];
            o->events[j - 1] = t;
        }
    return true;
}

// Applies the events due by time t, including any exactly at t. Each event overwrites only the
// controls in its mask, so a control keeps its last value and one never set reads 0. It relies on
// time order, stopping at the first later event. With the defaults alone, set ends as just the
// clutch bit.
void ride_controls_at(const RideOptions* o, double t, float out[RC_COUNT], unsigned* set) {
    unsigned s = 0;
    for (int c = 0; c < RC_COUNT; c++) out[c] = 0;
    for (int i = 0; i < o->event_count; i++) {
        const RideEvent* e = &o->events[i];
        if (e->at > t) break;
        for (int c = 0; c < RC_COUNT; c++)
            if (e->set & (1u << c)) out[c] = e->value[c];
        s |= e->set;
    }
    // set may be null when the caller needs only the values.
    if (set) *set = s;
}

// Returns one fixed string.
const char* ride_usage() {
    return "usage: korvax-ride [options]\n"
           "Rides one bike without a window and prints one line per simulated second:\n"
           "  t x y z speed_mph gear (1 = first) rpm down (1 while the rider is thrown)\n"
           "\n"
           "  --track NAME          flat (a level runway, the default) or a track folder, e.g. rabbithill\n"
           "  --surface S           the runway's surface: dirt (default), hardpack, loam, grass\n"
           "  --bike NAME           bike model (default yz250f(2017))\n"
           "  --setup WHICH         factory (default), profile (the rider profile in @config) or a\n"
           "                        setup FILE of key=value lines\n"
           "  --arcade on|off       arcade physics (default off)\n"
           "  --auto-shift on|off   automatic shifting (default on)\n"
           "  --tics N              tics to simulate, 128 per second (default 1280)\n"
           "  --place X,Z[,HEADING] start point in feet, heading in degrees (0 faces -z);\n"
           "                        default: the track's first start position, or the runway's end\n"
           "  --drop HEIGHT         start HEIGHT feet above the ground\n"
           "  --speed MPH           start moving at MPH along the heading\n"
           "  --throttle V --clutch V --front V --rear V --steer V --sit V --dab V --lean V\n"
           "                        controls held from the start (clutch 1 unless given)\n"
           "  --gear N              select gear N at the start\n"
           "  --at T NAME=V ...     from T seconds on, set the named controls (as above, gear too)\n"
           "  --follow MPH          ride along the track's checkpoints at MPH: steer towards the\n"
           "                        next checkpoint, throttle to hold the speed, lean back in the air\n"
           "  --laps N              laps for --follow (default 1)\n"
           "  --verbose             add tyre depth, slip speed and suspension travel to each line\n"
           "  --scenario NAMES      run measurements and print a table; NAMES is one or more\n"
           "                        scenario names (--help lists them) joined by commas, or all:\n"
           "                        then the table covers a 250F, a 450F, a 125, a 250\n"
           "                        two-stroke and a mini unless --bike is given\n"
           "  --check               exit with status 1 when a scenario falls outside its band\n"
           "  --help                this text\n";
}
