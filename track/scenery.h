#pragma once
// Track scenery other than statues: the lighting file, the flaggers, the
// `billboards` file and the HUD map picture.
//
// Flaggers are the track officials, each one billboard whose picture
// follows the race: the starter shows his boards before the gate drops and
// then walks off the start straight, the lap-board flagger shows the half
// race, last lap and chequered boards as the leader comes round, and corner
// marshals wave their flags while a fallen rider lies ahead of them.
#include <stdint.h>

#include "core/alloc.h"
#include "track/gates.h"

// Reads "@" + folder + "/lighting" over the defaults; sky textures not given
// load from their default names.  An unknown identifier ends the reading
// with a message.
void load_lighting(const char* folder);
enum {
    STARTER_TEXTURES = 5,
    LAPBOARD_TEXTURES = 4,
    MARSHAL_GATES = 4
};

struct Marshal {
    int billboard;
    int texture[2];              // calm, waving
    int gate[MARSHAL_GATES];     // checkpoints watched, -1 = unused
};

struct Flaggers {
    // The starter walks from a to b (x, height above ground, z) once his
    // boards are shown.
    int starter;                 // billboard index, -1 = none
    float a[3], b[3];
    float walk_time;             // seconds
    int starter_texture[STARTER_TEXTURES];
    int lapboard;                // billboard index, -1 = none
    int lapboard_texture[LAPBOARD_TEXTURES];
    QzArray<Marshal> marshals;
    // Per checkpoint: a fallen rider is heading to it (rebuilt every frame).
    bool down_mark[MAX_CHECKPOINTS];
};
extern Flaggers flaggers;

// Reads "@" + folder + "/flaggers" (optional), creating the flaggers'
// billboards in this order: starter, lap-board flagger, marshals.  Each
// part is read whole or not at all, and a part that is missing or broken
// ends the reading.  Returns the number of flaggers made.
int load_flaggers(const char* folder);
// The same over a file's text (the file reader and the fuzzer).
int parse_flaggers_text(const char* text);

// What the race looks like this frame, gathered by the renderer.
struct FlaggerRace {
    int tic;                     // T, the race clock
    int drop_tic;                // D
    int time_limit;              // E, 0 for a race by laps
    int extra_laps;              // X
    int half_race_lap;           // H
    int final_lap;               // Lf
    int leader_gates;            // sequence gates the leader has passed
    const int* down_gates;       // gates passed by each rider who is down
    int down_count;
};
// The starter's picture (0..4) at t seconds into the race.
int starter_phase(float t, float walk_time);
// The lap board's picture (0 plain, 1 half race, 2 last lap, 3 race over),
// with F and N taken from the loaded timing gates.
int lapboard_phase(const FlaggerRace* race);
// Sets the flaggers' pictures and the starter's place for this frame (does
// nothing on a track without a lap structure).  A starter or lap board
// picture that changes pauses the old picture's animation and starts the
// new one at the current tic.
void update_flaggers(const FlaggerRace* race);
// Reads "@" + folder + "/billboards" ("[ x height z ] size aspect texture"
// until an entry does not parse); returns the number added.
int load_billboards(const char* folder);
// Saves the billboards from the first file billboard on as "@" + folder +
// "/billboards", skipping those whose texture has no name and those the
// track script added (it adds them again at every load); "#rrggbb#" before
// the name unless the tint is white (alpha is not kept).  Whole or not at all; refused (said on screen) when the file was
// not read whole.
bool write_billboards(const char* folder);
// The last `billboards` file stopped at an entry that did not parse.
extern bool billboard_file_partial;
// The HUD map texture of the loaded track ("map.png"), 0 = none.
extern int map_texture;
int track_map_texture();
void load_map(const char* folder);
// Forgets the flaggers and the map (track release).
void free_scenery();
