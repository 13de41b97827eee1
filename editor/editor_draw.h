#pragma once
// Drawing the editor view: the track seen from straight above through an
// orthographic projection centred on the editor's view centre and V wide,
// the statues (as wire frames with "Show Wireframe"), the current mode's
// overlays, the brush outline at the pointer in the brush modes, and the
// tool bar along the left edge with its lines and the message.  Reads the
// editor's state (editor/editor.h); changes nothing in it.

// Draws the whole view into a window of width x height pixels; the game
// calls it instead of the race view while the editor view is shown.
void editor_draw(int width, int height);

// Flat drawing in world coordinates over the map (x across, z down), for
// the modes' overlays: lines and circles in the given colour.
void editor_line(float x0, float z0, float x1, float z1, const float rgb[3]);
void editor_circle(float x, float z, float radius, const float rgb[3]);
