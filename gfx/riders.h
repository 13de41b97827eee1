#pragma once
// Drawing the bikes and their riders: each occupied slot's look (its
// textures with normal and specular maps, its part models, its number plate
// picture) is built when the slot's bike, number or graphics change, and the
// frame draws every bike part at its body's pose, the rider skinned on nine
// bones, the helmet, the plates and the reflections.  The race is read
// through its const accessors.

// The part of the world a camera sees: four side planes through the eye,
// the eye's plane and the far plane, each an inward normal n and offset d
// (n . p + d >= 0 inside).
struct ViewVolume {
    float planes[6][4];
};
// The volume of a camera at `eye` with axes (rows: right, up, back), the
// view's half-extents hw, hh at unit distance, and its far plane.
void view_volume(const float eye[3], const float axes[9], float hw, float hh, float far_plane, ViewVolume* out);
// True when the sphere reaches into the volume (or may: the test is
// conservative at the volume's corners).
bool sphere_in_view(const ViewVolume* v, const float centre[3], float radius);

// The frame's riders, called twice per frame: after the terrain for the
// riders drawn solid (ghosts false), and after the billboards for the
// ghosts faded by their alpha (ghosts true).  Every occupied slot is drawn
// with draw type 0, target_slot with target_draw_type (see draw_rider).
// With a view, solid riders wholly outside it are left out: their parts
// would all be clipped away after the GPU had shaded every vertex.
void draw_riders(int target_slot, int target_draw_type, bool ghosts, const ViewVolume* view);
// The reflections setting (reflection meshes are drawn only with it on)
// and the ghost fade distance F in feet.
void rider_draw_options(bool reflections, float ghost_fade_distance);
// Forgets every look and frees the plate pictures (session end, shutdown).
void free_rider_looks();
// Draws one slot: type 0 normal, 1 first person with the rider hidden, 2
// first person with the rider shown; alpha below 1 draws a ghost.  The
// modelview must hold the camera's view.
void draw_rider(int slot, int type, float alpha);
// Rider pose solves of the last frame and their total time, microseconds
// (the benchmark reads them).
extern int rider_pose_count;
extern double rider_pose_micros;

// How solid a slot is drawn this frame: 0 not at all, 1 in the riders'
// pass, between the two in the ghosts' pass.  A history-driven rider whose
// states are stale is hidden; offline, while a local rider rides, a
// history-driven rider (a demo or time-trial ghost) fades out as the local
// rider comes near (ghost_alpha of the distance between their frames).
float rider_alpha(int slot);
// clamp((d - F/2) / (F - F/2), 0, 1); 1 when F is not positive.
float ghost_alpha(float distance, float fade_distance);
// True for a history-driven rider with no recorded state within a second
// (128 tics) of the display tic b; such riders are left off the view and
// the map.
bool rider_states_stale(int slot, int b);
