/*
 * Keeps the one shared ViewState and the rules that change it. views_reset sets the defaults, and
 * views_follow_reset picks up each session reset by comparing race.resets with resets_seen.
 * update_view_mode settles the mode at the start of a frame, and the *_tic functions steer the
 * chase orbit, the free camera and the automatic-camera toggle from the control channels.
 * chase_camera_eye reads the orbit fields when not riding, so chase_orbit_tic is what moves that
 * eye.
 */
#include "game/views.h"

#include <math.h>
#include <string.h>

#include "app/controls.h"
#include "app/ticclock.h"
#include "bike/bike.h"
#include "gfx/frame.h"
#include "track/session.h"
#include "track/terrain.h"

ViewState view_state;

void views_reset() {
    // Zeroing also sets resets_seen to 0, so the first views_follow_reset takes the current reset
    // whenever race.resets is not 0; camera -1 selects the free camera.
    memset(&view_state, 0, sizeof view_state);
    view_state.camera = -1;
    view_state.orbit_distance = 10;
    view_state.orbit_height = 5;
    view_state.free_fov = 110;
}

void views_take_reset() {
    view_state.viewed_slot = race.viewed_slot >= 0 ? race.viewed_slot : 0;
    memcpy(view_state.free_pos, race.free_camera_start, sizeof view_state.free_pos);
    // Without a bike in the slot the free camera keeps race.free_camera_start; the bike's double
    // position is narrowed to float.
    if (const Bike* bike = race.slots[view_state.viewed_slot].bike) {
        double p[3];
        bike_position(bike, p);
        view_state.free_pos[0] = (float)p[0];
        view_state.free_pos[1] = (float)p[1] + 5;
        view_state.free_pos[2] = (float)p[2];
    }
    view_state.resets_seen = race.resets;
}

void views_follow_reset() {
    if (race.resets != view_state.resets_seen) views_take_reset();
}

void update_view_mode(bool track_loaded, bool viewed_has_bike, bool viewed_local, bool spy) {
    ViewState& v = view_state;
    if (!track_loaded) {
        v.view = VIEW_NO_TRACK;
    } else {
        // Leaving the title screen picks the rider view for a bike and the track cameras
        // otherwise. A local rider is then forced back to the rider view from any mode but the
        // editor, the chase view, or the track cameras while spying; e.g. VIEW_CAMERAS with a
        // local bike and spy false becomes VIEW_RIDER.
        if (v.view == VIEW_NO_TRACK) v.view = viewed_has_bike ? VIEW_RIDER : VIEW_CAMERAS;
        if (!viewed_has_bike) v.view = VIEW_CAMERAS;
        else if (viewed_local && v.view != VIEW_EDITOR && v.view != VIEW_CHASE && !(spy && v.view == VIEW_CAMERAS))
            v.view = VIEW_RIDER;
    }
    // riding stays true in the editor and chase views; only spying on the track cameras, a missing
    // bike or track, or a remote rider turns it off.
    v.riding = track_loaded && viewed_has_bike && viewed_local && !(spy && v.view == VIEW_CAMERAS);
}

int next_view(int view, bool editor_enabled) {
    if (view == VIEW_RIDER) return editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    if (view == VIEW_EDITOR) return VIEW_CHASE;
    if (view == VIEW_CHASE) return VIEW_CAMERAS;
    return VIEW_RIDER;
}

int camera_for_digit(int digit, int camera_count) {
    // Example: digit 0 gives -1, the free camera; digit 5 with 3 cameras gives 2, the last one.
    return (digit < camera_count ? digit : camera_count) - 1;
}

void chase_orbit_tic(const float* ch) {
    ViewState& v = view_state;
    v.orbit_angle += ch[CH_STEER] * 0.006135923f;
    if (v.orbit_angle > (float)M_PI) v.orbit_angle -= 2 * (float)M_PI;
    if (v.orbit_angle < -(float)M_PI) v.orbit_angle += 2 * (float)M_PI;
    // The 0.25 floor is applied before pushing out, and pushing out only grows the distance, so
    // the floor holds; orbit_height has no limit here, chase_camera_eye keeps the eye 5 ft above
    // ground.
    if (ch[CH_THROTTLE] > 0.5f) v.orbit_distance -= 1.0f / 64;
    if (v.orbit_distance < 0.25f) v.orbit_distance = 0.25f;
    if (ch[CH_FRONT_BRAKE] > 0.5f) v.orbit_distance += 1.0f / 64;
    v.orbit_height += ch[CH_SHIFT] * (float)seconds_per_tic;
}

void auto_camera_tic(const float* ch) {
    bool high = ch[CH_DAB] > 0.5f;
    // Only the rising edge toggles: holding the channel high toggles once, since auto_was_high
    // stays true until it drops.
    if (high && !view_state.auto_was_high) view_state.auto_camera = !view_state.auto_camera;
    view_state.auto_was_high = high;
}

void free_camera_tic(const float* ch) {
    ViewState& v = view_state;
    // Each key adds 80 ft/s per second, the speed is clamped to +-100, then a drag of 60 ft/s per
    // second pulls it toward zero; holding one key thus gains 20 ft/s per second, and any speed
    // within one tic's drag snaps to 0.
    float accel = (float)(80 * seconds_per_tic);
    if (ch[CH_THROTTLE] > 0.5f) v.free_speed += accel;
    if (ch[CH_FRONT_BRAKE] > 0.5f) v.free_speed -= accel;
    if (v.free_speed > 100) v.free_speed = 100;
    if (v.free_speed < -100) v.free_speed = -100;
    float decay = (float)(60 * seconds_per_tic);
    if (v.free_speed > decay) v.free_speed -= decay;
    else if (v.free_speed < -decay) v.free_speed += decay;
    else v.free_speed = 0;
    // Along the view: (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    float step = v.free_speed * (float)seconds_per_tic;
    v.free_pos[0] += sinf(v.free_yaw) * cosf(v.free_pitch) * step;
    v.free_pos[1] += sinf(v.free_pitch) * step;
    v.free_pos[2] += cosf(v.free_yaw) * cosf(v.free_pitch) * step;
    // The move comes before the floor, so the camera can slide along the ground but never drops
    // below 2 ft over height_at.
    float floor_y = height_at(v.free_pos[0], v.free_pos[2]) + 2;
    if (v.free_pos[1] < floor_y) v.free_pos[1] = floor_y;
}

void free_camera_turn(float dx, float dy) {
    // A 1000-pixel sweep turns the camera about 170 degrees.
    const float per_pixel = 0.003f;
    ViewState& v = view_state;
    // Moving the cursor right lowers the yaw and moving it down lowers the pitch; wrap_angle keeps
    // the yaw within [-pi, pi].
    v.free_yaw = wrap_angle(v.free_yaw - dx * per_pixel);
    v.free_pitch -= dy * per_pixel;
    const float limit = (float)M_PI / 2;
    v.free_pitch = v.free_pitch > limit ? limit : v.free_pitch < -limit ? -limit : v.free_pitch;
}

void chase_camera_eye(const float c[3], const float forward[3], const float vel[3], bool riding, bool rigid,
                      float distance, float height, float eye[3]) {
    float dx, dz, above;
    if (riding) {
        dx = forward[0];
        dz = forward[2];
        float fl = sqrtf(dx * dx + dz * dz);
        // A forward axis with no horizontal part leaves dx and dz zero, so the eye sits straight
        // above the centre.
        if (fl > 0) {
            dx /= fl;
            dz /= fl;
        }
        float speed = sqrtf(vel[0] * vel[0] + vel[2] * vel[2]);
        if (!rigid && speed >= 10) {
            // Blend factor: speed 20 gives (20 - 10) * 0.05 = 0.5, halfway between body axis and
            // travel direction; 30 and above follow the velocity fully.
            float f = speed >= 30 ? 1.0f : (speed - 10) * 0.05f;
            float vx = vel[0] / speed, vz = vel[2] / speed;
            dx = dx + (vx - dx) * f;
            dz = dz + (vz - dz) * f;
            float l = sqrtf(dx * dx + dz * dz);
            if (l > 0) {
                dx /= l;
                dz /= l;
            }
        }
        // The camera sits behind: against the viewing direction.
        dx = -dx * distance;
        dz = -dz * distance;
        above = height;
    } else {
        dx = sinf(view_state.orbit_angle) * view_state.orbit_distance;
        dz = cosf(view_state.orbit_angle) * view_state.orbit_distance;
        above = view_state.orbit_height;
    }
    eye[0] = c[0] + dx;
    eye[2] = c[2] + dz;
    eye[1] = c[1] + above;
    // The ground check uses the terrain under the eye, not under the bike.
    float low = height_at(eye[0], eye[2]) + 5;
    if (eye[1] < low) eye[1] = low;
}
