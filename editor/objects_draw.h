#pragma once
// The overlays of the editor's object, tile and decal tools (editor/objects.h),
// drawn through the GL layer.  Each draws in world coordinates with the
// matrices the editor view has set up (the top-down orthographic view), as
// lines and small circles lying on the ground; the caller turns the depth
// test off first.  Selected things are highlighted.
struct ObjectTools;
struct Heightfield;
struct DecalParams;

// Every gate as the half disc on its forward side with small circles at its
// centre and its handle; `pick` sizes the circles.
void draw_gate_overlay(const ObjectTools* t, float pick);
// A circle of the pick radius about every file billboard (and later ones).
void draw_billboard_overlay(const ObjectTools* t, float pick);
// Every statue's position and direction handle; with `collidable` the
// spheres of each statue's collision shape as circles of their radius.
void draw_statue_overlay(const ObjectTools* t, float pick, bool collidable);
// Statue meshes as wire frames ("Show Wireframe", in every mode).
void draw_statue_wireframes();
// Every candidate decal's outline with its centre and direction handle; the
// selected one and its group highlighted.
void draw_decal_overlay(const ObjectTools* t, const Heightfield* hf, float pick, const DecalParams* p);
// Tile J's texture as a square with corners (x0, y0) and (x1, y1) in the
// current projection's units (the tool bar's preview).
void draw_tile_preview(const Heightfield* hf, int tile, float x0, float y0, float x1, float y1);
