#pragma once
// Track scenery other than statues: the lighting file, flaggers, the
// `billboards` file and the HUD map picture.
//
// Not yet built apart from the map: the lighting keeps its defaults, and no
// flaggers or file billboards are added so far.

// Reads "@" + folder + "/lighting"; so far the defaults stay.
void load_lighting(const char* folder);
// Reads "@" + folder + "/flaggers"; so far adds nothing and returns 0.
int load_flaggers(const char* folder);
// Reads "@" + folder + "/billboards"; so far adds nothing and returns 0.
int load_billboards(const char* folder);
// The HUD map texture of the loaded track ("map.png"), 0 = none.
extern int map_texture;
void load_map(const char* folder);
// Forgets flaggers and the map (track release).
void free_scenery();
