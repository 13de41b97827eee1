#pragma once
// Timing gates, the start gate and trackside cameras of the loaded track.
//
// `timing_gates` says where riders line up behind the start gate, which
// circular checkpoints a lap passes through and in which order, and how the
// first lap differs from the following ones.  `cameras` places fixed
// trackside cameras and says which checkpoint hands the broadcast view to
// which camera.  The race rules built on these (lap counting, false starts,
// cutting) live with the race referee.
#include "core/alloc.h"

enum {
    MAX_START_POSITIONS = 160,
    MAX_CHECKPOINTS = 256,
    MAX_LAP_ENTRIES = 256,
    GATE_NOT_COUNTED = 100000,   // lap-list entry + this: passed, not counted
    LINES_PER_SET = 45
};

// One rider's place behind the gate; its gate piece is a statue.
struct StartPosition {
    float x, y, z;
    float heading;               // radians, within [-pi, pi]
    int statue;                  // index of the gate piece in the statue list
};

// The raise level of one gate piece (1 up, 0 down) and its falling speed.
struct GatePiece {
    float raise;
    float speed;
};

struct Checkpoint {
    float radius;
    float x, y, z;               // centre
    float nx, ny, nz;            // forward direction
    float weight;                // race bookkeeping, reset to 1 per session
    int counter;                 // race bookkeeping, reset to 0 per session
};

struct Camera {
    float x, y, z;               // y is the ground height plus the given height
    float yaw, pitch;            // aimed by the camera code at run time
    float yaw_rate, pitch_rate;  // radians per second
    float fov;                   // degrees
    float autofovsize;
};

struct TrackGates {
    StartPosition starts[MAX_START_POSITIONS];
    GatePiece pieces[MAX_START_POSITIONS];
    int start_count;
    Checkpoint checkpoints[MAX_CHECKPOINTS];
    int checkpoint_count;        // 0 = free riding, no laps
    int first_lap[MAX_LAP_ENTRIES];
    int first_lap_count;         // F
    int normal_lap[MAX_LAP_ENTRIES];
    int normal_lap_count;        // N
    int counted_first;           // entries below GATE_NOT_COUNTED
    int counted_normal;
    QzArray<Camera> cameras;
    int camera_for_gate[MAX_CHECKPOINTS];  // -1 = no change
};

extern TrackGates track_gates;

// Parses "@" + folder + "/timing_gates".  A missing file leaves no start
// positions and no checkpoints; a malformed section ends parsing and keeps
// what was read.  Adds a gate-piece statue per start position and allocates
// the robot line sets when the timing data is accepted.
void load_gates(const char* folder);
// Writes "@" + folder + "/timing_gates" back; false (and a message) when the
// file cannot be created.
bool save_gates(const char* folder);
// Parses "@" + folder + "/cameras"; returns the number of cameras.
int load_cameras(const char* folder);
// Writes "@" + folder + "/cameras" so that load_cameras on the same ground
// gives back the same cameras and gate table; the old file stays whole on
// any failure (false, and a message).  A camera with a number that is not
// finite is not written at all: nothing is saved.
bool save_cameras(const char* folder);
// The parsers behind the two loaders, over a file's whole text.
void parse_gates_text(const char* text);
void parse_cameras_text(const char* text);
// Forgets start positions, checkpoints, lap lists and cameras.
void free_gates();

// True when ground point (x, z) lies within checkpoint's radius and on its
// forward side.  Height plays no part.  False for an index out of range.
bool passed_checkpoint(int checkpoint, float x, float z);

// A rider's progress p counts sequence gates from the start of the race:
// 0..F-1 walk the first-lap list, then the normal-lap list repeats.
// The lap-list entry at sequence position p (may carry GATE_NOT_COUNTED),
// -1 when the track has no lap structure or p < 0.
int sequence_entry(int p);
// The checkpoint index at sequence position p, without the flag; -1 as above.
int sequence_checkpoint(int p);
// Whether the race has a lap structure to judge (checkpoints and a first
// lap list).
bool race_has_sequence();
// Laps completed after passing p gates.
int laps_after(int p);
// True when sequence position p is the gate that completes a lap.
bool completes_lap(int p);

// Puts every gate piece up (called at each session reset).
void raise_start_gate();
// Advances the gate pieces by one tic at tic `tic`; the gate drops at
// drop_tic + delay and the pieces settle for 10 s after that.
void animate_start_gate(int tic, int drop_tic, int delay);
