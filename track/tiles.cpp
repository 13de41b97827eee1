/*
 * Builds and queries the loaded track's table of surface types (tiles) and its map from ground
 * position to tile. A table comes either from a tileinfo file of keyword lines or from a simpler
 * texturelist file of optional numbers followed by a texture name. Both loaders first replace the
 * heightfield's table through clear_table, fill tiles in file order up to MAX_TILES, and only then
 * call compute_transition_codes, because a tile's code can name any other tile in the table.
 * load_tilemap clamps each map byte against the current tile_count, so the indices it keeps depend
 * on which table is already loaded. The lookups turn a world position into a map cell through
 * tile_cell and tile_shift.
 */
#include "track/tiles.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "track/terrain.h"

// fade_byte turns per-second fade rates into per-tic steps with this: 256 per second becomes 2 per
// tic.
static const float SECONDS_PER_TIC = 1.0f / 128.0f;
static const float PI = 3.14159265358979f;

// --- defaults ---------------------------------------------------------------------

void roost_defaults(RoostType* r) {
    // Fields not set below stay zero; fade[3] = -2 is what fade_byte makes of a file value of -256
    // per second.
    memset(r, 0, sizeof *r);
    r->kind = ROOST_DIRT;
    r->texture = texture_load("@roost.png");
    r->count = 10.0f;
    r->dig = 1.0f;
    r->slip_threshold = 4.0f;
    r->slow_angle = PI / 2;
    r->fast_angle = PI / 16;
    r->slow_speed = 0.0f;
    r->fast_speed = 64.0f;
    r->size = 0.25f;
    r->grow = 4.0f;
    r->drag = 0.5f;
    r->vscale = 1.0f;
    r->randomize = 15.0f;
    r->color[0] = r->color[1] = r->color[2] = r->color[3] = 255;
    r->fade[3] = -2;
}

static void erosion_defaults(ErosionBlock* e) {
    // limit_count stays 0 here, so that add_tile can tell whether the file gave any erode_limit
    // line.
    memset(e, 0, sizeof *e);
    e->erode_depth = 1.0f;
    e->erode_lower = 50.0f;
    e->erode_upper = 150.0f;
    e->erode_displacement = 2.0f;
    e->erode_radius = 4.0f;
    e->erode_inner_depth = 0.125f;
    e->erode_inner_radius = 2.0f;
    e->erode_min_slope = -0.5f;
    e->erode_max_slope = 0.5f;
    e->erode_off_speed = 10.0f;
    e->erode_on_speed = 15.0f;
    e->erode_slip_lower = 0.0f;
    e->erode_slip_upper = 5.0f;
    e->erode_slip_base_scale = 1.0f;
    e->erode_slip_scale = 1.5f;
    e->erode_downhill_scale = 0.0f;
    e->erode_project_to_ground = 1.0f;
    e->erode_lateral_scale = 1.0f;
    e->erode_front_scale = 1.0f;
    e->limit_count = 0;
}

// The limit a tile gets when its file gives none.
void erosion_default_limit(ErosionBlock* e) {
    // One limit: from depth 0, outer and inner factors both 1.
    e->limit_depth[0] = 0.0f;
    e->limit_outer[0] = 1.0f;
    e->limit_inner[0] = 1.0f;
    e->limit_count = 1;
}

void tile_defaults(Tile* t) {
    memset(t, 0, sizeof *t);
    // Only entry 0 of each curve is a live point (friction key 1, roll key 1); the rest keep the
    // value but carry TILE_FRICTION_UNUSED or key 0. Parsers overwrite entries from index 0
    // upward, so unwritten ones keep these defaults.
    for (int k = 0; k < TILE_CURVE_POINTS; k++) {
        t->friction[k].value = 1.0f;
        t->friction[k].key = k == 0 ? 1.0f : TILE_FRICTION_UNUSED;
        t->roll_resist[k].a = 5.0f;
        t->roll_resist[k].b = 15.0f;
        t->roll_resist[k].key = k == 0 ? 1.0f : 0.0f;
    }
    erosion_defaults(&t->erosion);
}

static void set_name(Tile* t, const char* text) {
    // snprintf truncates to the name buffer; a null text gives an empty name.
    snprintf(t->name, sizeof t->name, "%s", text ? text : "");
}

// --- table --------------------------------------------------------------------------

void free_tiles(Heightfield* hf) {
    // Frees each tile's texture_name string, then the table and the map, leaving the heightfield
    // with no table and no map.
    if (!hf) return;
    for (int i = 0; i < hf->tile_count; i++) qz_free(hf->tiles[i].texture_name);
    qz_free(hf->tiles);
    hf->tiles = nullptr;
    hf->tile_count = 0;
    qz_free(hf->tile_map);
    hf->tile_map = nullptr;
}

// Releases the tile table only (the map stays).
static void clear_table(Heightfield* hf) {
    for (int i = 0; i < hf->tile_count; i++) qz_free(hf->tiles[i].texture_name);
    qz_free(hf->tiles);
    // A zeroed table of MAX_TILES entries is allocated at once, so loaders index tiles[tile_count]
    // without growing it; their loops stop at MAX_TILES.
    hf->tiles = (Tile*)qz_calloc(MAX_TILES, sizeof(Tile));
    hf->tile_count = 0;
}

// Reads one line of any length into *line (without its CR/LF ending kept:
// the ending is left in place so that callers see it as the file has it).
// False at the end of the file with nothing read.
static bool read_line(DataFile* f, QzArray<char>* line) {
    line->count = 0;
    int c = data_getc(f);
    if (c == -1) return false;
    while (c != -1) {
        *qz_array_push(line) = (char)c;
        if (c == '\n') break;
        c = data_getc(f);
    }
    *qz_array_push(line) = 0;
    // The terminating zero is pushed and then excluded from count, so count is the characters
    // read, including a final '\n' when the line had one.
    line->count--;
    return true;
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

static bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// --- tileinfo -------------------------------------------------------------------------

struct TileParse {
    Tile pending;
    char* texture_text;
    bool name_given;
    int friction_count;
    int roll_count;
    int roost_count;
};

static void warn(const char* text) {
    show_message("tileinfo warning: %s\n", text);
}

static void pending_reset(TileParse* p) {
    // Needs texture_text to be null or owned: load_tileinfo zeroes the struct before its first
    // reset.
    qz_free(p->texture_text);
    tile_defaults(&p->pending);
    p->texture_text = nullptr;
    p->name_given = false;
    p->friction_count = p->roll_count = p->roost_count = 0;
}

static int cmp_friction(const void* a, const void* b) {
    float x = ((const FrictionPoint*)a)->key, y = ((const FrictionPoint*)b)->key;
    // Yields -1, 0 or 1 without subtracting floats, so large or tiny key differences cannot flip
    // or vanish.
    return (x > y) - (x < y);
}

static int cmp_roll(const void* a, const void* b) {
    float x = ((const RollResistPoint*)a)->key, y = ((const RollResistPoint*)b)->key;
    return (x > y) - (x < y);
}

// Sorts by key over the first n entries, keeping equal keys in file order.
static void sort_points(void* base, int n, size_t size, int (*cmp)(const void*, const void*)) {
    // Insertion sort that swaps only on strictly greater, so keys 3, 1, 1 become 1, 1, 3 with the
    // two 1s still in file order; tmp is sized for the larger of the two point types.
    uint8_t* p = (uint8_t*)base;
    uint8_t tmp[sizeof(RollResistPoint) > sizeof(FrictionPoint) ? sizeof(RollResistPoint)
                                                                 : sizeof(FrictionPoint)];
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && cmp(p + (j - 1) * size, p + j * size) > 0; j--) {
            memcpy(tmp, p + (j - 1) * size, size);
            memcpy(p + (j - 1) * size, p + j * size, size);
            memcpy(p + j * size, tmp, size);
        }
}

static void add_tile(Heightfield* hf, TileParse* p) {
    // load_tileinfo reads a line only while tile_count < MAX_TILES, and each line adds at most one
    // tile, so this slot always exists.
    Tile* t = &hf->tiles[hf->tile_count++];
    *t = p->pending;
    // A tile with no name line is named after its texture text.
    if (!p->name_given) set_name(t, p->texture_text);
    // The text's ownership passes to the tile; nulling it keeps pending_reset from freeing it.
    t->texture_name = p->texture_text;
    p->texture_text = nullptr;
    sort_points(t->friction, p->friction_count, sizeof(FrictionPoint), cmp_friction);
    sort_points(t->roll_resist, p->roll_count, sizeof(RollResistPoint), cmp_roll);
    // A tile whose file gave no erode_limit lines gets the single default limit.
    if (t->erosion.limit_count == 0) erosion_default_limit(&t->erosion);
    pending_reset(p);
}

// Every number of the file feeds physics, roost or erosion arithmetic (some
// of it ends up as an array index), so "inf", "nan" and values beyond the
// float range are bad numbers.
static bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!isfinite(v[i])) return false;
    return true;
}

// Reads a double; false when the text does not start with a number that a
// float can hold.
static bool read_number(const char* text, double* out) {
    // The float conversion rejects doubles the float range cannot hold: "1e300" scans, but (float)
    // makes it infinite.
    return sscanf(text, "%lf", out) == 1 && isfinite((float)*out);
}

static uint8_t colour_byte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return (uint8_t)(int)v;
}

static int8_t fade_byte(double per_second) {
    // Truncates toward zero, then clamps to -128..127: -300 per second is -2.34, stored as -2;
    // 20000 per second is 156.25, stored as 127.
    double v = per_second * SECONDS_PER_TIC;
    if (!(v > -128.0)) return -128;
    if (v > 127.0) return 127;
    return (int8_t)(int)v;
}

// kind decides how the value is stored: offset is used only for kind 0 and index only for kinds 1
// and 2.
struct RoostKey {
    const char* key;  // without "="
    int kind;         // 0 float field, 1 colour byte, 2 fade byte
    size_t offset;
    int index;
};

static const RoostKey roost_keys[] = {
    {"count", 0, offsetof(RoostType, count), 0},
    {"dig", 0, offsetof(RoostType, dig), 0},
    {"slip_threshold", 0, offsetof(RoostType, slip_threshold), 0},
    {"slow_angle", 0, offsetof(RoostType, slow_angle), 0},
    {"fast_angle", 0, offsetof(RoostType, fast_angle), 0},
    {"slow_speed", 0, offsetof(RoostType, slow_speed), 0},
    {"fast_speed", 0, offsetof(RoostType, fast_speed), 0},
    {"size", 0, offsetof(RoostType, size), 0},
    {"grow", 0, offsetof(RoostType, grow), 0},
    {"drag", 0, offsetof(RoostType, drag), 0},
    {"vscale", 0, offsetof(RoostType, vscale), 0},
    {"randomize", 0, offsetof(RoostType, randomize), 0},
    {"r", 1, 0, 0},
    {"g", 1, 0, 1},
    {"b", 1, 0, 2},
    {"a", 1, 0, 3},
    {"fade_r", 2, 0, 0},
    {"fade_g", 2, 0, 1},
    {"fade_b", 2, 0, 2},
    {"fade_a", 2, 0, 3},
};

static void roost_token(RoostType* r, const char* token) {
    // Only key=value tokens are looked up; a token without '=' falls through to the
    // unknown-parameter warning.
    const char* eq = strchr(token, '=');
    size_t klen = eq ? (size_t)(eq - token) : 0;
    if (eq) {
        const char* value = eq + 1;
        if (klen == 7 && strncmp(token, "texture", 7) == 0) {
            r->texture = texture_load(value);
            return;
        }
        // Any nonzero number makes the roost a splash; zero or a bad number leaves kind as it was.
        if (klen == 6 && strncmp(token, "splash", 6) == 0) {
            double v = 0;
            if (read_number(value, &v) && v != 0.0) r->kind = ROOST_SPLASH;
            return;
        }
        for (const RoostKey& k : roost_keys) {
            if (strlen(k.key) != klen || strncmp(token, k.key, klen) != 0) continue;
            double v;
            // A bad value leaves the field at its previous value and ends this token.
            if (!read_number(value, &v)) {
                show_message("tileinfo warning: bad %s\n", k.key);
                return;
            }
            if (k.kind == 0)
                *(float*)((char*)r + k.offset) = (float)v;
            else if (k.kind == 1)
                r->color[k.index] = colour_byte(v);
            else
                r->fade[k.index] = fade_byte(v);
            return;
        }
    }
    show_message("tileinfo warning: unknown roost parameter '%.40s'\n", token);
}

static bool is_roost_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\b';
}

static void parse_roost(TileParse* p, const char* value) {
    // Each roost line adds one roost type, starting from the defaults, at most ROOST_TYPES per
    // tile; later tokens override earlier ones.
    if (p->roost_count >= ROOST_TYPES) {
        warn("too many roost types");
        return;
    }
    RoostType* r = &p->pending.roost[p->roost_count++];
    roost_defaults(r);
    size_t n = strlen(value);
    // n + 1 bytes suffice because a token never holds more than the remaining characters.
    char* token = (char*)qz_malloc(n + 1);
    const char* s = value;
    for (;;) {
        while (*s && is_roost_separator(*s)) s++;
        if (!*s) break;
        size_t len = 0;
        bool quoted = false;
        while (*s && (quoted || !is_roost_separator(*s))) {
            // Quotes are dropped and keep separators inside the token: texture="a b.png" gives the
            // token texture=a b.png; an unclosed quote runs to the end of the value.
            if (*s == '"')
                quoted = !quoted;
            else
                token[len++] = *s;
            s++;
        }
        token[len] = 0;
        roost_token(r, token);
    }
    qz_free(token);
}

// The single-value erosion identifiers, in the order of the erosion block.
struct ErodeKey {
    const char* name;
    size_t offset;
};

// Stringizing the field makes the file identifier identical to the field name.
#define ERODE_KEY(f) {#f, offsetof(ErosionBlock, f)}
static const ErodeKey erode_keys[] = {
    ERODE_KEY(erode_depth),           ERODE_KEY(erode_lower),
    ERODE_KEY(erode_upper),           ERODE_KEY(erode_displacement),
    ERODE_KEY(erode_radius),          ERODE_KEY(erode_inner_depth),
    ERODE_KEY(erode_inner_radius),    ERODE_KEY(erode_min_slope),
    ERODE_KEY(erode_max_slope),       ERODE_KEY(erode_off_speed),
    ERODE_KEY(erode_on_speed),        ERODE_KEY(erode_slip_lower),
    ERODE_KEY(erode_slip_upper),      ERODE_KEY(erode_slip_base_scale),
    ERODE_KEY(erode_slip_scale),      ERODE_KEY(erode_downhill_scale),
    ERODE_KEY(erode_project_to_ground), ERODE_KEY(erode_lateral_scale),
    ERODE_KEY(erode_front_scale),
};
#undef ERODE_KEY

static void tileinfo_line(Heightfield* hf, TileParse* p, const char* id, const char* value) {
    Tile* t = &p->pending;
    if (strcmp(id, "addtile") == 0) {
        add_tile(hf, p);
    } else if (strcmp(id, "name") == 0) {
        set_name(t, value);
        p->name_given = true;
    } else if (strcmp(id, "texture") == 0) {
        // A repeated texture line replaces the held text, freeing the earlier copy.
        qz_free(p->texture_text);
        p->texture_text = qz_strdup(value);
        t->texture = texture_load(value);
    } else if (strcmp(id, "friction") == 0) {
        float v, key;
        if (sscanf(value, "%f %f", &v, &key) != 2 || !isfinite(v) || !isfinite(key)) {
            warn("bad friction parameters");
        } else if (p->friction_count >= TILE_CURVE_POINTS) {
            warn("too many friction points");
        } else {
            FrictionPoint* f = &t->friction[p->friction_count++];
            // Negative friction becomes 0 and keys are capped: "0.8 2000000" stores value 0.8 with
            // key 1048575.
            f->value = v > 0.0f ? v : 0.0f;
            f->key = key < 1048575.0f ? key : 1048575.0f;
        }
    } else if (strcmp(id, "slip_function") == 0) {
        int v;
        if (sscanf(value, "%d", &v) != 1) {
            warn("bad slip_function");
        } else {
            // An out-of-range value is still stored; only a warning is posted.
            t->slip_function = v;
            if (v < 0 || v > 2) warn("bad slip_function");
        }
    } else if (strcmp(id, "roll_resist") == 0) {
        float v[3];
        if (sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]) != 3 || !all_finite(v, 3)) {
            warn("bad roll_resist parameters");
        } else if (p->roll_count >= TILE_CURVE_POINTS) {
            warn("too many roll_resist points");
        } else {
            RollResistPoint* r = &t->roll_resist[p->roll_count++];
            r->a = v[0] > 0.0f ? v[0] : 0.0f;
            r->b = v[1] > 0.0f ? v[1] : 0.0f;
            // A key at or below the small positive floor, including zero or a negative key, is
            // raised to that floor.
            r->key = v[2] > 9.536743e-07f ? v[2] : 9.536743e-07f;
        }
    } else if (strcmp(id, "roost") == 0) {
        parse_roost(p, value);
    } else if (strcmp(id, "erode_limit") == 0) {
        ErosionBlock* e = &t->erosion;
        float v[3];
        if (sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]) != 3 || !all_finite(v, 3)) {
            warn("bad erode_limit");
        } else if (e->limit_count >= ERODE_LIMITS) {
            warn("too many erode limits");
        } else if (e->limit_count > 0 && !(v[0] > e->limit_depth[e->limit_count - 1])) {
            warn("erode_limit depth <= prev depth");
        } else {
            e->limit_depth[e->limit_count] = v[0];
            e->limit_outer[e->limit_count] = v[1];
            e->limit_inner[e->limit_count] = v[2];
            e->limit_count++;
        }
    } else {
        for (const ErodeKey& k : erode_keys) {
            if (strcmp(id, k.name) != 0) continue;
            float v;
            // A bad value keeps the field's previous value (the default unless set earlier).
            if (sscanf(value, "%f", &v) != 1 || !isfinite(v))
                show_message("tileinfo warning: bad %s\n", k.name);
            else
                *(float*)((char*)&t->erosion + k.offset) = v;
            return;
        }
        show_message("tileinfo warning: Unknown identifier '%.950s'\n", id);
    }
}

// Returns 0 with the table untouched when the file cannot be opened; otherwise always 1, however
// many lines were bad.
int load_tileinfo(Heightfield* hf, const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) {
        show_message("Error reading tileinfo");
        return 0;
    }
    clear_table(hf);
    TileParse p;
    memset(&p, 0, sizeof p);
    pending_reset(&p);
    QzArray<char> line;
    while (hf->tile_count < MAX_TILES && read_line(f, &line)) {
        loading_tick("Loading tileinfo");
        char* s = line.items;
        while (is_blank(*s) || is_line_end(*s)) s++;
        if (!*s) continue;
        char* id = s;
        while (*s && !is_blank(*s) && !is_line_end(*s)) s++;
        char* value;
        if (*s && is_line_end(*s)) {
            *s = 0;
            // The id ended directly at the line end, so the value is the empty string at that
            // spot.
            value = s;  // empty
        } else {
            if (*s) *s++ = 0;
            while (is_blank(*s)) s++;
            value = s;
            while (*s && !is_line_end(*s)) s++;
            *s = 0;
        }
        tileinfo_line(hf, &p, id, value);
    }
    // Settings after the last addtile line never become a tile; only the held texture text is
    // released.
    qz_free(p.texture_text);
    qz_array_free(&line);
    data_close(f);
    // Codes are computed only now, because a texture name can refer to tiles listed later in the
    // file.
    compute_transition_codes(hf->tiles, hf->tile_count);
    return 1;
}

// --- texturelist --------------------------------------------------------------------------

int load_texturelist(Heightfield* hf, const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) {
        show_message("Error reading textures");
        return 0;
    }
    clear_table(hf);
    QzArray<char> line;
    QzArray<char> path;
    while (hf->tile_count < MAX_TILES && read_line(f, &line)) {
        char* s = line.items;
        // Only the line ending is dropped: a last line without one keeps its
        // final character.
        int n = line.count;
        while (n > 0 && is_line_end(s[n - 1])) s[--n] = 0;
        while (*s == ' ' || *s == '\t') s++;
        if (!*s) continue;
        float mu = 1.0f, a = 5.0f, b = 15.0f;
        int used = 0;
        float v[3];
        // Numbers that are not finite keep the defaults (the texture name
        // still starts after them).
        if (sscanf(s, "%f %f %f %n", &v[0], &v[1], &v[2], &used) == 3 && used > 0) {
            s += used;
            if (all_finite(v, 3)) {
                mu = v[0];
                a = v[1];
                b = v[2];
            }
        }
        Tile* t = &hf->tiles[hf->tile_count++];
        tile_defaults(t);
        // Every curve entry gets the same values, while the keys stay as tile_defaults left them.
        for (int k = 0; k < TILE_CURVE_POINTS; k++) {
            t->friction[k].value = mu;
            t->roll_resist[k].a = a;
            t->roll_resist[k].b = b;
        }
        // Such a tile has one default roost type and the default erosion limit.
        roost_defaults(&t->roost[0]);
        erosion_default_limit(&t->erosion);
        path.count = 0;
        size_t len = strlen(s);
        // The buffer holds the '@', the name and its terminator.
        for (size_t k = 0; k < len + 2; k++) *qz_array_push(&path) = 0;
        path.items[0] = '@';
        memcpy(path.items + 1, s, len + 1);
        t->texture = texture_load(path.items);
        t->texture_name = qz_strdup(path.items);
        set_name(t, s);
    }
    qz_array_free(&line);
    qz_array_free(&path);
    data_close(f);
    compute_transition_codes(hf->tiles, hf->tile_count);
    return 1;
}

// --- tile map ------------------------------------------------------------------------------

int load_tilemap(Heightfield* hf, const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) return 0;
    const int cells = hf->tile_side * hf->tile_side;
    if (!hf->tile_map) hf->tile_map = (uint8_t*)qz_calloc((size_t)cells, 1);
    int got = data_read(f, hf->tile_map, cells);
    data_close(f);
    // A failed read counts as nothing read, so the whole map becomes tile 0; a short file
    // zero-fills the cells it did not reach.
    if (got < 0) got = 0;
    memset(hf->tile_map + got, 0, (size_t)(cells - got));
    const int last = hf->tile_count > 0 ? hf->tile_count - 1 : 0;
    // Bytes beyond the table are clamped to the last tile: with 3 tiles, a byte 7 becomes 2; with
    // no tiles, every byte becomes 0.
    for (int k = 0; k < got; k++)
        if (hf->tile_map[k] > last) hf->tile_map[k] = (uint8_t)last;
    return 1;
}

// --- transition codes -------------------------------------------------------------------

// The base name of a texture text: after its last '/', a leading '@' dropped.
static const char* base_name(const char* text) {
    // "@tex/grass-dirt.png" gives "grass-dirt.png"; "@grass.png" gives "grass.png".
    if (!text) return nullptr;
    const char* slash = strrchr(text, '/');
    const char* b = slash ? slash + 1 : text;
    if (*b == '@') b++;
    return b;
}

// The tile whose base name is `part` (len characters) followed by '.'.
static int tile_named(const Tile* tiles, int count, const char* part, size_t len) {
    for (int k = 0; k < count; k++) {
        const char* b = base_name(tiles[k].texture_name);
        // The base must be exactly `part` followed by '.', so "grass" matches "grass.png" but not
        // "grassy.png".
        if (b && strncmp(b, part, len) == 0 && b[len] == '.') return k;
    }
    return -1;
}

// Packs A's index in bits 16 and up, B's in bits 8 to 15 and a four-bit pattern below. A plain
// tile i gives i for both. With tiles 0 "grass.png" and 1 "dirt.png", "grass-dirt-0110.png" gives
// 0 << 16 | 1 << 8 | 6 = 262, and "grass-alt2.png" gives grass's own code, 0.
static int32_t transition_of(const Tile* tiles, int count, int i) {
    const int32_t own = (int32_t)(i << 16 | i << 8);
    const char* b = base_name(tiles[i].texture_name);
    if (!b) return own;
    const char* dash = strchr(b, '-');
    if (!dash) return own;
    const char* a_part = b;
    size_t a_len = (size_t)(dash - b);
    const char* second = dash + 1;
    // A-altD.ext: a variant of A.
    if (strncmp(second, "alt", 3) == 0 && second[3] >= '0' && second[3] <= '9' &&
        (second[4] == '.' || second[4] == 0)) {
        int a = tile_named(tiles, count, a_part, a_len);
        return a < 0 ? own : (int32_t)(a << 16 | a << 8);
    }
    size_t b_len = strcspn(second, "-.");
    int tb = tile_named(tiles, count, second, b_len);
    // A second part that names no tile ("rock-moss.png" with no moss tile) gives -256.
    if (tb < 0) return -256;
    // B names a tile but A does not: an ordinary name.
    int ta = tile_named(tiles, count, a_part, a_len);
    if (ta < 0) return own;
    int pattern = 0;
    if (second[b_len] == '-') {
        const char* third = second + b_len + 1;
        size_t t_len = strcspn(third, ".");
        // Only a third part of exactly four 0/1 digits sets a pattern; "-012x" or "-01" leave it
        // 0.
        if (t_len == 4) {
            for (int k = 0; k < 4; k++) {
                if (third[k] != '0' && third[k] != '1') {
                    pattern = 0;
                    break;
                }
                pattern = pattern * 2 + (third[k] - '0');
            }
        }
    }
    return (int32_t)(ta << 16 | tb << 8 | pattern);
}

void compute_transition_codes(Tile* tiles, int count) {
    for (int i = 0; i < count; i++) tiles[i].transition = transition_of(tiles, count, i);
}

// --- lookups ----------------------------------------------------------------------------

int hf_tile_at(const Heightfield* hf, float x, float z) {
    // Requires a tile map; tile_at and hf_surface_at check for one before calling. Example: cell 2
    // makes tile_cell 4, so x = 10 gives cx 2.5 and column 2, and x = -3 gives column 0; NaN also
    // gives 0, since fmaxf returns the other argument.
    const float last = (float)(hf->tile_side - 1);
    float cx = x / hf->tile_cell, cz = z / hf->tile_cell;
    // Clamped as floats first so that any input converts safely.
    cx = fminf(fmaxf(cx, 0.0f), last);
    cz = fminf(fmaxf(cz, 0.0f), last);
    int col = (int)cx, row = (int)cz;
    // row << tile_shift equals row * tile_side.
    return hf->tile_map[(row << hf->tile_shift) + col];
}

int tile_at(float x, float z) {
    // With no track or no tile map, every point is tile 0.
    return heightfield && heightfield->tile_map ? hf_tile_at(heightfield, x, z) : 0;
}

const Tile* hf_surface_at(const Heightfield* hf, float x, float z) {
    static Tile fallback;
    static bool fallback_ready = false;
    // Falls back to one shared default tile when there is no heightfield, no table, no map, or a
    // map index at or beyond tile_count.
    if (hf && hf->tile_count > 0 && hf->tile_map) {
        int t = hf_tile_at(hf, x, z);
        if (t < hf->tile_count) return &hf->tiles[t];
    }
    // Built once on first need; tile_defaults leaves limit_count 0, so the default limit is added
    // as add_tile would.
    if (!fallback_ready) {
        tile_defaults(&fallback);
        erosion_default_limit(&fallback.erosion);
        fallback_ready = true;
    }
    return &fallback;
}

// Against the current heightfield; hf_surface_at answers the fallback tile when no track is
// loaded.
const Tile* surface_at(float x, float z) {
    return hf_surface_at(heightfield, x, z);
}
