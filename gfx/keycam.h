#pragma once
// Camera keyframes and their playback: a list of keys in ascending tic
// order, read from and saved to "@keycam/" files, added from the free camera,
// and played back as the view while keycam mode is on.  The console's key
// commands and the main loop's camera views use these; the curve between
// keys is keycam_view (gfx/frame.h).
//
// A key file holds one key per line: "x y z qw qx qy qz fov tic", the
// position, the rotation quaternion (the camera's axes in the world), the
// field of view in degrees and the tic.
#include "gfx/frame.h"

enum { KEYCAM_MAX_KEYS = 65536 };

struct KeycamList {
    CameraKey* keys;
    int count, capacity;
    bool mode;  // keycam mode: the keys are the view
};
extern KeycamList keycam;

void keycam_clear();
// Inserts after the last key whose tic is not later.  False when the list is
// full.
bool keycam_insert(const CameraKey* key);
// Replaces the keys with those of a key file's text.  Reading stops at the
// first line that does not hold nine numbers, or holds a non-finite one, a
// field of view outside 0..180 or a zero rotation; the keys before it stay
// and the result is false.  Blank lines are skipped.
bool keycam_parse(const char* text);
// "@keycam/" + name: "Camera keys updated", or "Error reading camera keys"
// when the file cannot be read or a line is bad.
bool keycam_read(const char* name);
// "Camera keys saved" or "Error saving camera keys"; written whole or not at
// all.
bool keycam_write(const char* name);
// The rotation of the free camera at yaw and pitch (looking along
// (sin yaw cos pitch, sin pitch, cos yaw cos pitch), level x axis).
void keycam_rotation(float yaw, float pitch, float q[4]);
// A key from the free camera at the tic: "Keyframe added".
void keycam_add_free_camera(const float position[3], float yaw, float pitch, float fov, int tic);
// "Keycam mode ON" / "Keycam mode OFF".
void keycam_toggle();
// The keyed camera at the tic when keycam mode is on and there are keys
// (eye, axes and field of view; the rest of cam is left alone); false
// otherwise.
bool keycam_camera(int tic, FrameCamera* cam);
