#pragma once
// Track folders and the session record.
//
// A track is a folder holding "terrain.hf" (or a compressed or scrambled
// variant) somewhere on the search path.  This module owns the list of
// installed tracks with their display names, the records of a session (the
// loaded track, the race with its clock and 160 rider slots, and what the
// next reset does), the robot roster, and the pieces of a reset that choose riders and
// start positions.  The reset itself (session/reset.h) sits on top of the
// simulation and fills these records.
#include <stdint.h>

#include "core/alloc.h"
#include "core/slots.h"
#include "files/digest.h"

struct Bike;

enum {
    ROSTER_SIZE = 80,
    NO_START_POSITION = 160   // a server's "no gate position" (warm-up)
};

enum RiderKind {
    RIDER_LOCAL = 0,
    RIDER_REMOTE = 1,   // remote or replayed
    RIDER_ROBOT = 2
};

// One robot of the fixed roster.  Skins are @-names; "" = the default.
struct RobotRider {
    const char* number;        // "20" .. "99"
    const char* personality;
    const char* bike;
    const char* body_skin;
    const char* head_skin;
    const char* bike_skin;
    const char* wheel_skin;
};
extern const RobotRider robot_roster[ROSTER_SIZE];

struct RiderSlot {
    int code;                  // the code this slot was reset with
    int kind;                  // RiderKind of an occupied slot
    Bike* bike;                // nullptr = nobody
    int roster_row;            // the robot's roster row, -1 for others
    char number[8];            // rider number as shown
    char name[32];             // rider name as shown
    char model[32];            // bike model name the bike was built from
    const char* skins[4];      // body, head, bike, wheel (@-names or "")
};

// The track that is loaded (lives from one track load to the next; a reset
// that chooses the same folder keeps it).
struct LoadedTrack {
    char folder[512];          // empty when none is loaded
    char display_name[512];
    bool loaded;
    Digest digest;
    int lines_skill;           // the skill whose robot lines are in use, -1 = none
    unsigned loads;            // counts track loads: state kept per track (the
                               // editor's) knows a new load from it
};
extern LoadedTrack loaded_track;

// The race (lives from one reset to the next): the clock, the rules and the
// 160 rider slots.  The clock moves only through set_race_tic and a slot's
// bike changes only through assign_slot_bike.
struct RaceState {
    RiderSlot slots[RIDER_SLOTS];
    int viewed_slot;           // the slot the reset chose to be viewed first
    int tic;                   // the race clock: tics since the reset
    int drop_tic;              // gate drop D
    int gate_warning_tics;     // start-gate warning time
    int time_limit;            // E in tics, 0 for a race by laps
    int laps;                  // X
    int half_race_lap;         // H
    int final_lap;             // Lf
    int skill;                 // 0 novice, 1 amateur, 2 expert
    bool practice;
    bool server;               // a race run by a server
    int server_drop_tic;       // the server's drop tic (server races)
    int server_start_position; // the server's position for the local player
    int roster_order[ROSTER_SIZE];
    int roster_next;           // the current roster row's place in roster_order
    float free_camera_start[3];// 5 ft above the viewed bike at the reset
    unsigned resets;           // counts resets: a viewer that saw another number
                               // knows a new session began
};
extern RaceState race;

// What the next reset does (lives for the whole run): the track chosen in
// the menus, a forced reload and a fixed random seed.
struct NextSession {
    char track[512];           // the chosen track folder
    bool force_reload;         // reload the track even when it is the same
    uint32_t fixed_seed;       // nonzero: each reset seeds the random numbers with
                               // it instead of the clock (headless races, tests)
    bool renderer_purges;      // a renderer deletes the unused textures after each
                               // reset, once it asked again for what it draws
                               // (session/reset.h); otherwise the reset does
};
extern NextSession next_session;

// Read-only views of the records, for the code that only shows them (the
// renderer and the HUD).
const LoadedTrack* loaded_track_view();
const RaceState* race_view();
// Slot k, nullptr outside 0..RIDER_SLOTS-1.
const RiderSlot* rider_slot(int k);

// Sets the race clock (the tic advancing by one, a seek, a server's clock).
void set_race_tic(int tic);
// Puts `bike` (nullptr = nobody) in slot k; the slot keeps its other fields.
void assign_slot_bike(int k, Bike* bike);

// The installed tracks, sorted by display name (case-insensitive).
struct TrackList {
    QzArray<char*> folders;   // folder paths, without "@"
    QzArray<char*> names;     // display names, same order
};
extern TrackList track_list;

// Builds the track list from the file index; 1 when a track exists, else 0.
int find_tracks();
void free_track_list();
// The display name of a folder: its track-list name, else the folder itself.
const char* track_display_name(const char* folder);
// The display name a `desc` file's text gives: its first line.
void desc_display_name(const char* text, char* out, int size);

// Chooses the track the next reset loads (the menu's choice).
void select_track(const char* folder);

// --- the pieces of a reset, exposed for the reset, the race code and tests ---

// Shuffles 0..79 with the process random generator (already seeded).
void shuffle_roster(int order[ROSTER_SIZE]);
// Keeps only the first player code, and turns an all-empty line-up outside
// demo playback into one robot in slot 0.
void settle_slot_codes(int codes[RIDER_SLOTS], bool demo_playing);
// The first slot with a nonzero code, replaced by the first player slot;
// -1 when every code is 0.
int choose_viewed_slot(const int codes[RIDER_SLOTS]);
// Moves every entry of a lineup (one slot code per start position, the 40
// gates first) n places on: the entry at i goes to (i + n) mod 160.
void rotate_lineup(int codes[RIDER_SLOTS], int n);
// The roster row for a robot slot code (2, 3, 4 or 1000 + N), taken at the
// current place of the shuffled roster, which then moves on.
int take_roster_row(int code);
// Start position index p on the loaded track: ground point and heading.
void start_position(int p, float* x, float* z, float* heading);
// The position index of slot k (server sessions skip the local player's).
int start_position_index(int slot);
