#pragma once
// The height tools' overlays on the editor's top-down map: every gradient
// as a line with a cross at its start and two small circles at each end, the
// selected gradient's circle of its length about the start, the Gradient
// Edit graph of the selected profile (height lines, the sampled curve, the
// points), and the Snap block's outline.
//
// The overlays are built as plain line segments in world (x, z) first, so
// that they can be checked without a window; draw_height_overlays sends them
// through qzgl under whatever top-down projection the editor has set.
#include <stdint.h>

#include "core/alloc.h"

struct HeightTools;  // editor/heights.h
struct Heightfield;  // track/terrain.h

struct OverlayLine {
    float x0, z0, x1, z1;
    uint8_t rgba[4];
};

struct HeightOverlayInput {
    int mode;        // the editor's mode; only 4 to 10 have overlays
    float x, z;      // the cursor on the map (the Snap block holds it)
    float pick;      // P: the cross's arm is 4P, the end circles' radii P and P/2
    float strength;  // S, for the Snap block
};

// Appends the overlay segments of the mode to out (cleared first).
void height_overlay_lines(const HeightTools* t, const Heightfield* hf, const HeightOverlayInput* in,
                          QzArray<OverlayLine>* out);

// Draws them as GL lines at height y (above the ground the editor shows),
// with the unlit program and the depth test off (left off).
void draw_height_overlays(const HeightTools* t, const Heightfield* hf, const HeightOverlayInput* in, float y);
