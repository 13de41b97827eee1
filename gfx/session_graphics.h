#pragma once
// What the renderer keeps from one session to the next.  A reset that loads
// a track starts a new generation of models (textures start theirs in the
// reset itself); once the reset has loaded everything, the statues ask again
// for the models and textures they draw, the riders' looks are dropped (they
// are rebuilt on their next draw), and models nobody asked for since are
// deleted, before the reset deletes the textures nobody asked for.

// Installs the two steps into the session reset (session/reset.h).
void install_session_graphics();
