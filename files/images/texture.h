#pragma once
// The texture manager's front door.  Every texture of the game is asked for by
// name here; equal names share one id.  Ids are positive and stable for the
// life of the process (0 means none).  For now a texture is only named: no
// image is read and nothing is uploaded until the renderer takes over loading
// and upload behind these same calls, so the records that hold ids (tiles,
// roost types, billboards) already hold what they will hold later.

// The id for `name` (an @-name or path), registering it on first use; 0 for a
// null or empty name.
int texture_load(const char* name);
// The name registered under `id`, or nullptr for 0 or an unknown id.
const char* texture_name(int id);
// Bytes of texture memory in use (verbose load logs); 0 while nothing is
// uploaded.
unsigned long texture_memory_used();
// Forgets every name (ids start again at 1).
void texture_shutdown();
