#pragma once
// The ride harness's command line: which track and bike, which setup, where
// the bike starts, the controls as constants or as a timeline of changes, how
// long to run, and which measurements to make.  Parsing never touches the
// simulation; every number that reaches it is checked finite and in range.

enum {
    RIDE_MAX_EVENTS = 64,
    RIDE_NAME_CHARS = 64,
    RIDE_PATH_CHARS = 512,
    RIDE_MAX_TICS = 128 * 3600  // one hour of simulated time
};

// The controls a timeline can set.
enum RideControl {
    RC_THROTTLE,
    RC_CLUTCH,
    RC_FRONT,
    RC_REAR,
    RC_STEER,
    RC_SIT,
    RC_DAB,
    RC_LEAN,
    RC_GEAR,   // 1-based gear to select
    RC_COUNT
};

// Control values from one moment on.  `set` has bit (1 << RideControl) for
// each control the event changes.
struct RideEvent {
    double at;        // seconds from the start
    unsigned set;
    float value[RC_COUNT];
};

enum RideSetupKind { SETUP_FACTORY, SETUP_PROFILE, SETUP_FILE };

struct RideOptions {
    char track[RIDE_NAME_CHARS];      // "flat" (a level runway) or a track folder name
    char surface[RIDE_NAME_CHARS];    // the runway's surface: dirt, hardpack, loam, grass
    char bike[RIDE_NAME_CHARS];
    bool bike_given;                  // --bike was on the command line
    int setup;                        // RideSetupKind
    char setup_file[RIDE_PATH_CHARS];
    int arcade;                       // 0 off, 1 on
    int tics;
    bool placed;                      // --place given
    float place_x, place_z, place_heading;
    bool heading_given;
    float drop;                       // ft above the ground, 0 = start on it
    float speed_mph;                  // initial speed along the heading
    int auto_shift;                   // 1 on, 0 off
    float follow_mph;                 // > 0: the checkpoint follower holds this speed
    int laps;                         // laps for the follower
    bool verbose;
    bool help;
    bool check;                       // exit status reports the scenario bands
    char scenario[RIDE_NAME_CHARS];   // "" none; a scenario name or "all"
    int event_count;                  // events[0] holds the constants (at 0)
    RideEvent events[RIDE_MAX_EVENTS];
};

// Fills the defaults: the flat runway on prepared dirt, the default bike,
// the factory setup, arcade off, ten seconds, clutch engaged, automatic
// shifting on, everything else at rest.
void ride_default_options(RideOptions* o);

// Parses argv[1..argc-1] into o (which it first resets to the defaults).
// Returns true on success; on failure writes a one-line reason to err.
bool parse_ride_args(int argc, const char* const* argv, RideOptions* o, char* err, int err_size);

// Control values in force at time t (seconds): every event at or before t
// applied in order.  Controls never set keep `base`.
void ride_controls_at(const RideOptions* o, double t, float out[RC_COUNT], unsigned* set);

// Name of a control as written on the command line ("throttle", ...).
const char* ride_control_name(int control);

// The --help text.
const char* ride_usage();
