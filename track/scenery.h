#pragma once
// Track scenery other than statues: the lighting file, flaggers, the
// `billboards` file and the HUD map picture.
//
// Flaggers are not built yet.

// Reads "@" + folder + "/lighting" over the defaults; sky textures not given
// load from their default names.  An unknown identifier ends the reading
// with a message.
void load_lighting(const char* folder);
// Reads "@" + folder + "/flaggers"; so far adds nothing and returns 0.
int load_flaggers(const char* folder);
// Reads "@" + folder + "/billboards" ("[ x height z ] size aspect texture"
// until an entry does not parse); returns the number added.
int load_billboards(const char* folder);
// The HUD map texture of the loaded track ("map.png"), 0 = none.
extern int map_texture;
void load_map(const char* folder);
// Forgets flaggers and the map (track release).
void free_scenery();
