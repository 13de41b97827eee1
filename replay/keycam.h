#pragma once
// Camera keyframes: a list of keys in ascending tic order, read from and
// saved to "@keycam/" files, added from the free camera and trimmed by the
// console, and played back as the view while keycam mode is on (the curve
// between keys and the view are the renderer's: keycam_view in gfx/frame.h,
// keycam_camera in gfx/keycam.h).  Window-free, so the console and the
// tools reach it.
//
// A key file holds one key per line: "x y z qw qx qy qz fov tic", the
// position, the rotation quaternion (the camera's axes in the world), the
// field of view in degrees and the tic.

// Position, rotation quaternion (w, x, y, z: the camera's axes in the
// world), field of view and tic.
struct CameraKey {
    float position[3];
    float rotation[4];
    float fov;
    int tic;
};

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
// when the file cannot be read or a line is bad.  The list is emptied
// before the first line is read, so a missing file leaves no keys.
bool keycam_read(const char* name);
// "Camera keys saved" or "Error saving camera keys"; written whole or not at
// all.
bool keycam_write(const char* name);
// The rotation of the free camera at yaw and pitch (looking along
// (sin yaw cos pitch, sin pitch, cos yaw cos pitch), level x axis).
void keycam_rotation(float yaw, float pitch, float q[4]);
// A key from the free camera at the tic: "Keyframe added".
void keycam_add_free_camera(const float position[3], float yaw, float pitch, float fov, int tic);
// Deletes the first key after the tic (the last key when none is after it);
// with fewer than two keys, every key.  "Keyframe deleted".
void keycam_delete_after(int tic);
// One message line per key: "pos = { %.2f, %.2f, %.2f }, rot = { %.2f,
// %.2f, %.2f, %.2f }, time = %.2f" (the tic in seconds).
void keycam_list();
// "Keycam mode ON" / "Keycam mode OFF".
void keycam_toggle();
