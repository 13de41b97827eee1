#pragma once
// The game's hand-over to the renderer between frames.
//
// The render settings (the settings file's graphics choices, the render
// settings derived from them and the command line's drawing options) are
// pushed into the drawing modules by apply_render_settings: once at the
// start of the main loop and again after anything changes one of them, so
// that a change shows from the next frame on.
//
// Once per frame, after the frame's tics, refresh_ground applies a ration of
// the queued ruts to the ground (while erosion is on) and hands the changed
// ground to the terrain renderer: 2^terrain_resync_rate dirty height blocks
// per frame, so at the default rate 0 one block each frame.

// Terrain detail and textures, lens flares, billboard batching, the sky
// box, the first-person orientation log, statue and model detail, the
// riders' reflections and ghost fade distance.
void apply_render_settings();

// The ground's per-frame update.  Queued ruts within 10 ft of the viewed
// rider wait (track/erosion.h).  Nothing without a loaded track.
void refresh_ground();
