// Track scenery other than statues: the lighting file, the flaggers, file
// billboards and the map.
#include "track/scenery.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/loading.h"
#include "core/textscan.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/terrain.h"

// Texture id of the track's map.png; load_map leaves 0 when the file is absent, and free_scenery
// sets it back to 0.
int map_texture;

int track_map_texture() { return map_texture; }
// The same values free_flaggers restores; -1 marks the starter and lapboard billboards as not
// made.
Flaggers flaggers = {-1, {}, {}, 1, {}, -1, {}, {}, {}};

static bool finite3(const float v[3]) { return isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]); }

// " [ %f %f %f ] " into v when all three parse and are finite.
static bool read3(const char* value, float v[3]) {
    // Parsing into a temporary leaves v untouched on failure, so a malformed value keeps the
    // default or an earlier line's value.
    float t[3];
    if (sscanf(value, " [ %f %f %f ]", &t[0], &t[1], &t[2]) != 3 || !finite3(t)) return false;
    memcpy(v, t, sizeof t);
    return true;
}

// One line of the lighting file; false ends the reading.
static bool lighting_line(const char* id, const char* value, LensFlare* building) {
    // A value that fails to parse is skipped without a message and reading goes on; only an
    // unknown identifier returns false and ends the file.
    Lighting& l = lighting;
    static const char* const sky_keys[SKY_FACES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    for (int f = 0; f < SKY_FACES; f++)
        if (!strcmp(id, sky_keys[f])) {
            l.sky[f] = texture_load(value);
            return true;
        }
    // Shared scratch for fog (three colours and a density) and the single clip-plane number.
    float v[4];
    if (!strcmp(id, "sun_vector")) read3(value, l.sun_vector);
    else if (!strcmp(id, "sun_color")) read3(value, l.sun_color);
    else if (!strcmp(id, "ambient")) read3(value, l.ambient);
    else if (!strcmp(id, "global_ambient")) read3(value, l.global_ambient);
    else if (!strcmp(id, "sky_env")) l.sky_env = texture_load(value);
    else if (!strcmp(id, "fog")) {
        // All four numbers must parse and be finite with a density of 0 or more; otherwise the fog
        // stays as it was.
        if (sscanf(value, " [ %f %f %f ] %f", &v[0], &v[1], &v[2], &v[3]) == 4 && finite3(v) && isfinite(v[3]) &&
            v[3] >= 0) {
            memcpy(l.fog_color, v, sizeof l.fog_color);
            l.fog_density = v[3];
        }
    } else if (!strcmp(id, "dynamic_lighting")) {
        // If no integer parses, sscanf leaves the previous value in place.
        sscanf(value, "%d", &l.dynamic_lighting);
    } else if (!strcmp(id, "near_plane") || !strcmp(id, "far_plane")) {
        // The first letter tells near_plane from far_plane; both are clamped after the whole file
        // is read.
        if (sscanf(value, "%f", &v[0]) == 1 && isfinite(v[0])) (id[0] == 'n' ? l.near_plane : l.far_plane) = v[0];
    } else if (!strcmp(id, "flare_element")) {
        FlareElement e;
        char name[1024];
        // An element is kept only while the flare under construction has fewer than
        // FLARE_ELEMENTS, and its texture is loaded only once it is accepted.
        if (sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &e.factor[0], &e.factor[1], &e.color[0], &e.color[1],
                   &e.color[2], &e.size, name) == 7 &&
            building->element_count < FLARE_ELEMENTS && finite3(e.color) && isfinite(e.factor[0]) &&
            isfinite(e.factor[1]) && isfinite(e.size)) {
            e.texture = texture_load(name);
            building->elements[building->element_count++] = e;
        }
    } else if (!strcmp(id, "flare_point") || !strcmp(id, "flare_vector")) {
        // Elements gather in building until a flare_point or flare_vector line; id[6] is 'v' only
        // for "flare_vector". Example: three flare_element lines, then "flare_point [0 10 0]",
        // push one flare with three elements and at_infinity false.
        if (read3(value, building->source)) {
            building->at_infinity = id[6] == 'v';
            *qz_array_push(&l.flares) = *building;
        }
        // Cleared even when the point fails to parse, so the elements gathered for it are dropped
        // rather than joining the next flare.
        memset(building, 0, sizeof *building);
    } else {
        // The precision bound keeps an overlong identifier within the message.
        show_message("Error reading lighting: Unknown identifier '%.950s'\n", id);
        return false;
    }
    return true;
}

void load_lighting(const char* folder) {
    // Defaults are restored first, so nothing from the previous track survives; a missing file
    // returns before the clamps, the normalisation and the default sky textures below.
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
        // Leading blanks and trailing blanks and line ends are cut, empty lines skipped, and the
        // line split at its first blank into identifier and value.
        char* at = line;
        while (*at == ' ' || *at == '\t') at++;
        size_t n = strlen(at);
        while (n && (at[n - 1] == '\n' || at[n - 1] == '\r' || at[n - 1] == ' ' || at[n - 1] == '\t')) at[--n] = 0;
        if (!*at) continue;
        char* value = at;
        while (*value && *value != ' ' && *value != '\t') value++;
        // With no value, value stays on the terminating zero and the handler sees an empty string.
        if (*value) *value++ = 0;
        while (*value == ' ' || *value == '\t') value++;
        if (!lighting_line(at, value, &building)) break;
    }
    data_close(f);
    Lighting& l = lighting;
    // Near is held to [1/1024, 0.875] and far to [near, 1048576]. Example: near 0 becomes 1/1024;
    // with near 0.5, a far of 0.1 becomes 0.5.
    l.near_plane = l.near_plane < 1 / 1024.0f ? 1 / 1024.0f : l.near_plane > 0.875f ? 0.875f : l.near_plane;
    l.far_plane = l.far_plane < l.near_plane ? l.near_plane : l.far_plane > 1048576 ? 1048576 : l.far_plane;
    float len = sqrtf(l.sun_vector[0] * l.sun_vector[0] + l.sun_vector[1] * l.sun_vector[1] +
                      l.sun_vector[2] * l.sun_vector[2]);
    // A zero-length sun vector is left as it is rather than divided by zero.
    if (len > 0)
        for (float& c : l.sun_vector) c /= len;
    static const char* const defaults[SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                   "@sky-u.ppm"};
    // Faces the file did not name, or whose load gave 0, fall back to the shared sky pictures.
    for (int k = 0; k < SKY_FACES; k++)
        if (!l.sky[k]) l.sky[k] = texture_load(defaults[k]);
    if (!l.sky_env) l.sky_env = texture_load("@sky-env.ppm");
    loading_done("Loading lighting");
}

// --- flaggers ---------------------------------------------------------------------

// A finite number.
static bool number(TextScan* c, float* out) {
    float v;
    // Infinities and NaNs are refused, so positions and sizes taken from the flaggers file are
    // always finite.
    if (!scan_float(c, &v) || !isfinite(v)) return false;
    *out = v;
    return true;
}

static bool point(TextScan* c, float v[3]) {
    return scan_char(c, '[') && number(c, &v[0]) && number(c, &v[1]) && number(c, &v[2]) && scan_char(c, ']');
}

// n names; the billboard (x, height, z, size, aspect) is made with the first
// and every name becomes a texture.  False, and nothing made, when a name is
// missing.
static bool named_billboard(TextScan* c, const float at[3], float size, float aspect, int n, int* textures,
                            int* billboard) {
    // Sized for the larger texture set; every name is read before anything is created, so a short
    // list makes no billboard.
    char names[LAPBOARD_TEXTURES > STARTER_TEXTURES ? LAPBOARD_TEXTURES : STARTER_TEXTURES][1024];
    for (int i = 0; i < n; i++)
        if (!scan_word(c, names[i], sizeof names[i])) return false;
    *billboard = create_billboard(at[0], at[1], at[2], size, aspect, names[0]);
    for (int i = 0; i < n; i++) textures[i] = texture_load(names[i]);
    return true;
}

// Pictures waiting for their turn do not animate (each step of an animation
// is an upload); a picture starts when it is shown.
static void pause_waiting(const int* textures, int n) {
    // Entries equal to the first picture are skipped, since that one is on show from the start.
    for (int i = 1; i < n; i++)
        if (textures[i] != textures[0]) texture_pause_animation(textures[i]);
}

static void free_flaggers();

int parse_flaggers_text(const char* text) {
    // The starter entry holds points a and b, size, aspect, walk time and STARTER_TEXTURES names;
    // the lapboard entry holds point, size, aspect and LAPBOARD_TEXTURES names; each marshal holds
    // point, size, aspect, MARSHAL_GATES gate numbers and two names. The result counts the pieces
    // made, stopping at the first malformed entry: 0 when the starter fails, 1 when only the
    // starter parses.
    free_flaggers();
    Flaggers& fl = flaggers;
    TextScan c = {text};
    float a[3], b[3], size, aspect, walk;
    if (!point(&c, a) || !point(&c, b) || !number(&c, &size) || !number(&c, &aspect) || !number(&c, &walk) ||
        !named_billboard(&c, a, size, aspect, STARTER_TEXTURES, fl.starter_texture, &fl.starter))
        return 0;
    pause_waiting(fl.starter_texture, STARTER_TEXTURES);
    // a and b and the walk time are stored only after the starter billboard exists.
    memcpy(fl.a, a, sizeof a);
    memcpy(fl.b, b, sizeof b);
    fl.walk_time = walk;
    int made = 1;
    float at[3];
    if (!point(&c, at) || !number(&c, &size) || !number(&c, &aspect) ||
        !named_billboard(&c, at, size, aspect, LAPBOARD_TEXTURES, fl.lapboard_texture, &fl.lapboard))
        return made;
    pause_waiting(fl.lapboard_texture, LAPBOARD_TEXTURES);
    made++;
    for (;;) {
        loading_tick("Loading flaggers");
        Marshal m;
        if (!point(&c, at) || !number(&c, &size) || !number(&c, &aspect)) break;
        bool gates = true;
        for (int k = 0; k < MARSHAL_GATES && gates; k++) gates = scan_int(&c, &m.gate[k]);
        if (!gates || !named_billboard(&c, at, size, aspect, 2, m.texture, &m.billboard)) break;
        // A gate outside the track's checkpoints watches nothing.
        int last = track_gates.checkpoint_count - 1;
        for (int& g : m.gate) g = g < -1 ? -1 : g > last ? last : g;
        *qz_array_push(&fl.marshals) = m;
        made++;
    }
    return made;
}

int load_flaggers(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/flaggers", folder);
    char* text = file_to_string(name);
    // A missing file returns 0 without a loading_done call.
    if (!text) return 0;
    int made = parse_flaggers_text(text);
    qz_free(text);
    loading_done("Loading flaggers");
    return made;
}

// t is seconds since the session's tic 0. Example with walk_time 2: t = 5.2 gives 1, 7 gives 3, 8
// gives 4; with walk_time 0 the phase goes from 2 straight to 4 at 6 s.
int starter_phase(float t, float walk_time) {
    if (t < 5.1f) return 0;
    if (t < 5.4f) return 1;
    if (t < 6.0f) return 2;
    if (t < 6.0f + walk_time) return 3;
    return 4;
}

int lapboard_phase(const FlaggerRace* r) {
    long F = track_gates.first_lap_count, N = track_gates.normal_lap_count, p = r->leader_gates;
    // The lap whose finish the leader has passed or is heading to.
    long c = N == 0 || p < F - 1 ? 0 : (p - F + 1) / N + 1;
    long e = r->final_lap;
    // Only at the very gate that completes lap c, once the time limit has run out, the final lap
    // may drop to c + extra_laps. Example: final_lap 10, extra_laps 1, c = 4 gives e = 5 and so
    // phase 2.
    if (c >= 1 && p == F - 1 + (c - 1) * N && (long)r->tic >= (long)r->drop_tic + r->time_limit) {
        long more = c + r->extra_laps;
        e = more < e ? more : e;
    }
    if (c >= e) return 3;
    if (e == c + 1) return 2;
    if (c == r->half_race_lap) return 1;
    return 0;
}

// Shows picture `phase` of `textures` on billboard b; a change pauses the
// old picture's animation and starts the new one now.
static void show_phase(int b, const int* textures, int phase, int tic) {
    // An unchanged picture returns early, so calling this every tic leaves a running animation
    // alone.
    if (b < 0 || b >= billboards.count) return;
    int now = billboards.items[b].texture, next = textures[phase];
    if (now == next) return;
    texture_pause_animation(now);
    texture_restart_animation(next, tic);
    billboards.items[b].texture = next;
}

void update_flaggers(const FlaggerRace* r) {
    Flaggers& fl = flaggers;
    const TrackGates* g = &track_gates;
    int F = g->first_lap_count, N = g->normal_lap_count;
    // Without lap lists there is no race to signal and no billboard is touched.
    if (F + N <= 0) return;
    float t = r->tic * (float)seconds_per_tic;
    if (fl.starter >= 0 && fl.starter < billboards.count) {
        show_phase(fl.starter, fl.starter_texture, starter_phase(t, fl.walk_time), r->tic);
        // After his boards the starter walks from a to b.
        float k = fl.walk_time > 0 ? (t - 6.0f) / fl.walk_time : t >= 6.0f ? 1.0f : 0.0f;
        k = k < 0 ? 0 : k > 1 ? 1 : k;
        Billboard* b = &billboards.items[fl.starter];
        b->x = fl.a[0] + (fl.b[0] - fl.a[0]) * k;
        b->height = fl.a[1] + (fl.b[1] - fl.a[1]) * k;
        b->z = fl.a[2] + (fl.b[2] - fl.a[2]) * k;
        b->y = height_at(b->x, b->z) + b->height;
    }
    if (fl.lapboard >= 0) show_phase(fl.lapboard, fl.lapboard_texture, lapboard_phase(r), r->tic);
    // Marks are rebuilt from nothing each call, so a checkpoint stays marked only while some entry
    // of down_gates maps to it.
    memset(fl.down_mark, 0, sizeof fl.down_mark);
    for (int i = 0; i < r->down_count; i++) {
        int p = r->down_gates[i];
        // Folds progress into the first lap and one normal lap. Example with F = 10 and N = 8: p =
        // 27 gives 10 + 17 % 8 = 11.
        int index = p < 0 ? 0 : p < F ? p : N > 0 ? F + (p - F) % N : 0;
        int cp = sequence_checkpoint(index);
        if (cp >= 0 && cp < MAX_CHECKPOINTS) fl.down_mark[cp] = true;
    }
    for (int i = 0; i < fl.marshals.count; i++) {
        const Marshal& m = fl.marshals.items[i];
        if (m.billboard < 0 || m.billboard >= billboards.count) continue;
        bool marked = false;
        // A marshal shows its second picture while any of its gates is marked, its first
        // otherwise; gate -1 never marks.
        for (int gate : m.gate) marked = marked || (gate >= 0 && fl.down_mark[gate]);
        billboards.items[m.billboard].texture = m.texture[marked ? 1 : 0];
    }
}

static void free_flaggers() {
    // The marshal list is released before the struct is overwritten, which would otherwise lose
    // its storage.
    qz_array_free(&flaggers.marshals);
    flaggers = Flaggers{-1, {}, {}, 1, {}, -1, {}, {}, {}};
}

int load_billboards(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/billboards", folder);
    DataFile* f = data_open(name, "r");
    if (!f) return 0;
    int added = 0;
    // Reset only once the file opens, so a missing file leaves the flag from before.
    billboard_file_partial = false;
    for (;;) {
        loading_tick("Loading billboards");
        float x, height, z, size, aspect;
        char text[1024];
        // Each record is "[x height z] size aspect name"; reading stops at the first bad record,
        // and data_scanf's -1, taken as the end of the file, is the only stop that leaves the file
        // counted as whole.
        int got = data_scanf(f, " [ %f %f %f ] %f %f %1023s", &x, &height, &z, &size, &aspect, text);
        if (got != 6 || !isfinite(x) || !isfinite(height) || !isfinite(z) || !isfinite(size) || !isfinite(aspect)) {
            billboard_file_partial = got != -1;
            break;
        }
        create_billboard(x, height, z, size, aspect, text);
        added++;
    }
    data_close(f);
    loading_done("Loading billboards");
    return added;
}

bool billboard_file_partial;

bool write_billboards(const char* folder) {
    // Refused after a partial read, since rewriting would drop every record after the bad one.
    if (billboard_file_partial) {
        show_warning("Not saving 'billboards': the file did not read whole and saving would lose the rest");
        return false;
    }
    char name[1100];
    snprintf(name, sizeof name, "@%s/billboards", folder);
    DataFile* f = data_save_open(name);
    if (!f) {
        show_warning("Can't open 'billboards'");
        return false;
    }
    for (int k = first_file_billboard; k < billboards.count; k++) {
        const Billboard* b = &billboards.items[k];
        const char* texture = texture_name(b->texture);
        // The script's own billboards come back with the script at every load.
        if (!texture || !*texture || b->scripted) continue;
        // Writes height, not y, matching what load_billboards reads back.
        data_printf(f, "[%f %f %f] %f %f ", b->x, b->height, b->z, b->size, b->aspect);
        // White is written as the bare name; any other colour is prefixed, e.g. 255, 128, 0 writes
        // "#ff8000#" before the name.
        if (b->color[0] == 255 && b->color[1] == 255 && b->color[2] == 255)
            data_printf(f, "%s\n", texture);
        else
            data_printf(f, "#%02x%02x%02x#%s\n", b->color[0], b->color[1], b->color[2], texture);
    }
    return data_save_commit(f);
}

void load_map(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/map.png", folder);
    // Opened only to test that the file exists, so an absent map leaves map_texture 0 without a
    // texture load.
    DataFile* f = data_open(name, "rb");
    map_texture = 0;
    if (!f) return;
    data_close(f);
    map_texture = texture_load(name);
}

void free_scenery() {
    // Both resets leave the scenery as before any load.
    map_texture = 0;
    free_flaggers();
}
