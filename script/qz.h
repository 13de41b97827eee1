#pragma once
// The `qz` object a track script sees: 61 native functions in six families
// (race and riders, ground and camera, statues and poses, billboards,
// sounds, textures) and the prelude written in script on top of them.
//
// Handles a script holds: statue and billboard indices count from the first
// statue or billboard of the track's own files (start-gate pieces, roost
// particles and flaggers are out of reach); sounds 0..255; pose sequences
// 0..1023; rider slots 0..159.  A handle out of range, an argument of the
// wrong type, a number that is not finite or an array too short gives the
// function's neutral result (0, -1 or ""), never an error.  Positions a
// script gives must lie within QZ_COORD_LIMIT ft of the origin.
//
// File names: a sound name without "@" is looked up in the track's folder;
// texture names are texture manager names as in the track's files.
#include "core/slots.h"

struct duk_hthread;

enum {
    QZ_FUNCTION_COUNT = 61,
    QZ_POSE_SEQUENCES = 1024,
    QZ_MAX_BONES = 32,
    QZ_POSE_MAX_FRAMES = 4096,
};
extern const float QZ_COORD_LIMIT;

// What the race shows the script, written by the race before every tic (the
// running order and each rider's progress live in race/, which the script
// host sits below).
struct ScriptRace {
    int running_count;
    int running_slot[RIDER_SLOTS];
    int running_gates[RIDER_SLOTS];   // sequence gates passed
    int running_tic[RIDER_SLOTS];     // tic of the last of them
    bool finished[RIDER_SLOTS];       // per slot: took the flag
    int passed[RIDER_SLOTS];          // per slot: sequence gates passed
    const int* gate_tics[RIDER_SLOTS];// per slot: tic of each sequence gate, -1 missed
    int gate_tic_count[RIDER_SLOTS];
};
extern ScriptRace script_race;

// Puts the qz object with every native function on the context's global
// object (inside a protected call of the host).
void qz_register(duk_hthread* ctx);
// The prelude's source text.
const char* qz_prelude();
// Names and argument counts of the native functions, in registration order.
const char* qz_function_name(int i);
int qz_function_args(int i);

// add_statue and add_billboard work only while the host loads a script.
void qz_set_loading(bool loading);
// Pose sequences: freed at every reset.  Their bytes count against the
// context's memory cap (script_memory_room, script/script.h).
void qz_free_pose_sequences();
long long qz_pose_sequence_bytes();

// The camera of the frame being drawn, for get_camera_location: eye
// position and its 3 x 3 orientation (rows: right, up, back).
void set_script_camera(const float position[3], const float matrix[9]);
