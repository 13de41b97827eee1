// Track scenery other than statues: the lighting file, file billboards and
// the map (flaggers are still to be built).
#include "track/scenery.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/loading.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "track/billboards.h"
#include "track/lighting.h"
#include "track/terrain.h"

int map_texture;

static bool finite3(const float v[3]) { return isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]); }

// " [ %f %f %f ] " into v when all three parse and are finite.
static bool read3(const char* value, float v[3]) {
    float t[3];
    if (sscanf(value, " [ %f %f %f ]", &t[0], &t[1], &t[2]) != 3 || !finite3(t)) return false;
    memcpy(v, t, sizeof t);
    return true;
}

// One line of the lighting file; false ends the reading.
static bool lighting_line(const char* id, const char* value, LensFlare* building) {
    Lighting& l = lighting;
    static const char* const sky_keys[SKY_FACES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    for (int f = 0; f < SKY_FACES; f++)
        if (!strcmp(id, sky_keys[f])) {
            l.sky[f] = texture_load(value);
            return true;
        }
    float v[4];
    if (!strcmp(id, "sun_vector")) read3(value, l.sun_vector);
    else if (!strcmp(id, "sun_color")) read3(value, l.sun_color);
    else if (!strcmp(id, "ambient")) read3(value, l.ambient);
    else if (!strcmp(id, "global_ambient")) read3(value, l.global_ambient);
    else if (!strcmp(id, "sky_env")) l.sky_env = texture_load(value);
    else if (!strcmp(id, "fog")) {
        if (sscanf(value, " [ %f %f %f ] %f", &v[0], &v[1], &v[2], &v[3]) == 4 && finite3(v) && isfinite(v[3]) &&
            v[3] >= 0) {
            memcpy(l.fog_color, v, sizeof l.fog_color);
            l.fog_density = v[3];
        }
    } else if (!strcmp(id, "dynamic_lighting")) {
        sscanf(value, "%d", &l.dynamic_lighting);
    } else if (!strcmp(id, "near_plane") || !strcmp(id, "far_plane")) {
        if (sscanf(value, "%f", &v[0]) == 1 && isfinite(v[0])) (id[0] == 'n' ? l.near_plane : l.far_plane) = v[0];
    } else if (!strcmp(id, "flare_element")) {
        FlareElement e;
        char name[1024];
        if (sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &e.factor[0], &e.factor[1], &e.color[0], &e.color[1],
                   &e.color[2], &e.size, name) == 7 &&
            building->element_count < FLARE_ELEMENTS && finite3(e.color) && isfinite(e.factor[0]) &&
            isfinite(e.factor[1]) && isfinite(e.size)) {
            e.texture = texture_load(name);
            building->elements[building->element_count++] = e;
        }
    } else if (!strcmp(id, "flare_point") || !strcmp(id, "flare_vector")) {
        if (read3(value, building->source)) {
            building->at_infinity = id[6] == 'v';
            *qz_array_push(&l.flares) = *building;
        }
        memset(building, 0, sizeof *building);
    } else {
        show_message("Error reading lighting: Unknown identifier '%.950s'\n", id);
        return false;
    }
    return true;
}

void load_lighting(const char* folder) {
    lighting_defaults(&lighting);
    char name[1100];
    snprintf(name, sizeof name, "@%s/lighting", folder);
    DataFile* f = data_open(name, "r");
    if (!f) return;
    LensFlare building;
    memset(&building, 0, sizeof building);
    char line[1024];
    while (data_gets(f, line, sizeof line)) {
        loading_tick("Loading lighting");
        char* at = line;
        while (*at == ' ' || *at == '\t') at++;
        size_t n = strlen(at);
        while (n && (at[n - 1] == '\n' || at[n - 1] == '\r' || at[n - 1] == ' ' || at[n - 1] == '\t')) at[--n] = 0;
        if (!*at) continue;
        char* value = at;
        while (*value && *value != ' ' && *value != '\t') value++;
        if (*value) *value++ = 0;
        while (*value == ' ' || *value == '\t') value++;
        if (!lighting_line(at, value, &building)) break;
    }
    data_close(f);
    Lighting& l = lighting;
    l.near_plane = l.near_plane < 1 / 1024.0f ? 1 / 1024.0f : l.near_plane > 0.875f ? 0.875f : l.near_plane;
    l.far_plane = l.far_plane < l.near_plane ? l.near_plane : l.far_plane > 1048576 ? 1048576 : l.far_plane;
    float len = sqrtf(l.sun_vector[0] * l.sun_vector[0] + l.sun_vector[1] * l.sun_vector[1] +
                      l.sun_vector[2] * l.sun_vector[2]);
    if (len > 0)
        for (float& c : l.sun_vector) c /= len;
    static const char* const defaults[SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                   "@sky-u.ppm"};
    for (int k = 0; k < SKY_FACES; k++)
        if (!l.sky[k]) l.sky[k] = texture_load(defaults[k]);
    if (!l.sky_env) l.sky_env = texture_load("@sky-env.ppm");
    loading_done("Loading lighting");
}

int load_flaggers(const char* folder) { return 0; }

int load_billboards(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/billboards", folder);
    DataFile* f = data_open(name, "r");
    if (!f) return 0;
    int added = 0;
    for (;;) {
        loading_tick("Loading billboards");
        float x, height, z, size, aspect;
        char text[1024];
        if (data_scanf(f, " [ %f %f %f ] %f %f %1023s", &x, &height, &z, &size, &aspect, text) != 6) break;
        if (!isfinite(x) || !isfinite(height) || !isfinite(z) || !isfinite(size) || !isfinite(aspect)) break;
        create_billboard(x, height, z, size, aspect, text);
        added++;
    }
    data_close(f);
    loading_done("Loading billboards");
    return added;
}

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
