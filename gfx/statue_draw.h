#pragma once
// Drawing the track's statues (start-gate pieces, trackside models): lit
// with their colour, normal and specular maps, then the reflection pass.
// Models and textures named by the statue records are resolved here on
// first use and remembered per statue.
struct FrameCamera;

// Draws every statue with a model and a texture (the frame calls it after
// the riders).
void draw_statues(const FrameCamera* cam);
// Forgets the resolved models and textures (a new track).
void statue_draw_reset();
// Forgets them and resolves every statue of the track at once (a session
// reset: the models and textures it will draw are asked for again).
void statue_draw_prepare();
// Model detail settings the drawer reads: statues beyond 20 * detail^2 ft
// are skipped when detail <= 10; reflections on or off.
void statue_draw_options(float model_detail, bool reflections);
