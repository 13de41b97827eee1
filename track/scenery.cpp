// Track scenery other than statues (lighting, flaggers and file billboards
// are still to be built).
#include "track/scenery.h"

#include <stdio.h>

#include "files/datafile.h"
#include "files/images/texture.h"
#include "track/lighting.h"

int map_texture;

void load_lighting(const char* folder) { lighting_defaults(&lighting); }
int load_flaggers(const char* folder) { return 0; }
int load_billboards(const char* folder) { return 0; }

void load_map(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/map.png", folder);
    DataFile* f = data_open(name, "rb");
    map_texture = 0;
    if (!f) return;
    data_close(f);
    map_texture = texture_load(name);
}

void free_scenery() { map_texture = 0; }
