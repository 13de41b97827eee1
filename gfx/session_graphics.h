#pragma once
// What the renderer keeps from one session to the next.  The session reset
// (session/reset.h) marks what happened; the game hands it here once per
// frame, before drawing.  A reset that loaded a track starts a new
// generation of models (textures start theirs in the reset itself); once a
// reset has loaded everything, the statues ask again for the models and
// textures they draw, the riders' looks are dropped (they are rebuilt on
// their next draw), models nobody asked for since are deleted, and then the
// textures nobody asked for.

// Takes the texture purge over from the reset (next_session.renderer_purges);
// before the first reset.
void session_graphics_start();
// Acts on what the resets since the last call left (renderer_due) and
// clears it.
void follow_session_graphics();
