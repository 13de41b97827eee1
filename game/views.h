#pragma once
// View modes and the cameras the main loop drives: the rider view, the
// editor, the chase camera that orbits a bike, the track cameras with the
// free-flying camera, and the title screen when no track is loaded.  The
// view follows the session: each reset chooses the rider viewed first and
// where the free camera starts (track/session.h), and the view takes both
// when it sees a reset it has not seen.  The cameras keep above the loaded
// terrain (track/terrain.h; flat ground at 0 without one).

enum {
    VIEW_RIDER = 0,
    VIEW_EDITOR = 2,
    VIEW_CHASE = 3,
    VIEW_CAMERAS = 4,
    VIEW_NO_TRACK = 5
};

struct ViewState {
    int view;
    bool paused, riding, quit;
    int viewed_slot;
    int camera;              // track camera index, -1 = the free camera
    bool auto_camera;        // follow the camera assigned to the rider's place
    bool auto_was_high;      // channel 6 above 0.5 on the previous tic
    float orbit_angle;       // chase camera when not riding: radians
    float orbit_distance;    // 10
    float orbit_height;      // 5
    float free_pos[3];
    float free_yaw, free_pitch, free_fov;   // looking along (sin yaw cos pitch, sin pitch, cos yaw cos pitch)
    float free_yaw_rate, free_pitch_rate;   // rad/s, turned as a track camera is aimed
    float free_speed;        // -100..100 ft/s along the view direction
    unsigned resets_seen;    // race.resets when the view last took the reset's choices
};
extern ViewState view_state;

void views_reset();
// Takes the reset's choices: the viewed slot (race.viewed_slot; slot 0 when
// the reset chose none) and the free camera's position, 5 ft above the
// viewed bike (race.free_camera_start when that slot has none).
void views_take_reset();
// Once per frame and tic: views_take_reset when race.resets moved since the
// view last took a reset.
void views_follow_reset();
// Start of a frame: the view that the track and the viewed slot allow.
// viewed_local: the viewed rider is controlled on this machine.
void update_view_mode(bool track_loaded, bool viewed_has_bike, bool viewed_local, bool spy);
// Tab: 0 -> 2 (editor enabled) or 3, 2 -> 3, 3 -> 4, anything else -> 0.
int next_view(int view, bool editor_enabled);
// Digit keys: min(camera count, digit) - 1, so "0" is the free camera.
int camera_for_digit(int digit, int camera_count);

// Per tic in the chase view when not riding: channel 0 turns the orbit,
// channels 1 and 2 pull it in and push it out, channel 4 raises it.
void chase_orbit_tic(const float* channels);
// Per tic with the free camera: channels 1 and 2 speed it up and down; it
// flies along its view and keeps 2 ft above the ground.  Turning is the
// track cameras' aiming (aim_camera) on the free camera's angles.
void free_camera_tic(const float* channels);
// The mouse turns the free camera: dx, dy pixels of cursor motion, right
// and down positive; the pitch stays within +-pi/2.
void free_camera_turn(float dx, float dy);
// Automatic camera choice toggles when channel 6 rises through 0.5.
void auto_camera_tic(const float* channels);

// The chase camera's eye for a bike.  center: the chase point in the world;
// forward: the body's forward axis; velocity: the body's velocity.  When
// riding, the view runs along the body axis blended toward the horizontal
// velocity between speeds 10 and 30 (unless rigid), the eye sits distance
// behind and height above; otherwise the orbit decides.  The eye stays at
// least 5 ft above the ground under it.
void chase_camera_eye(const float center[3], const float forward[3], const float velocity[3], bool riding,
                      bool rigid, float distance, float height, float eye[3]);
