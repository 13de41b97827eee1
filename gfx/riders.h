#pragma once
// Drawing the bikes and their riders: each occupied slot's look (its
// textures with normal and specular maps, its part models, its number plate
// picture) is built when the slot's bike, number or graphics change, and the
// frame's rider drawer draws every bike part at its body's pose, the rider
// skinned on nine bones, the helmet, the plates and the reflections.

// Installs the drawer into the frame renderer.
void install_rider_drawer();
// The reflections setting (reflection meshes are drawn only with it on).
void rider_draw_options(bool reflections);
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
