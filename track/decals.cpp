/*
 * Stores decals in a growing array inside the heightfield and keeps a static 8 x 8 grid of index
 * lists over the terrain, so the ground composer can find the decals over one square. The loader
 * parses the decals file, appends each decal through add_decal and then rebuilds the grid for that
 * heightfield. The editor-facing grid calls work on the current heightfield one index at a time.
 * grid_owner records which heightfield the grid describes, and decals_in_square returns nothing
 * unless it is the current one. Hiding decals empties every query and marks the whole ground
 * dirty.
 */
#include "track/decals.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/textscan.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "track/terrain.h"

// The grid lists, and the heightfield they were built for.
static QzArray<int> grid[DECAL_GRID * DECAL_GRID];
// The heightfield the grid was last built for or added to; decals_in_square returns an empty list
// when it is not the current one, and free_decals resets it to null.
static const Heightfield* grid_owner;

// A texture that exists: the texture manager only names textures, so a
// missing file is caught here before it is registered.
static int load_existing_texture(const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) return 0;
    data_close(f);
    return texture_load(name);
}

// The name up to its last '.' followed by `suffix` + ".png", else + ".ppm".
static int load_side_map(const char* name, const char* suffix) {
    const char* dot = strrchr(name, '.');
    size_t stem = dot ? (size_t)(dot - name) : strlen(name);
    // Room for the stem, the suffix, four characters of extension and the terminator; ".ppm" is as
    // long as ".png", so one buffer serves both tries.
    size_t n = stem + strlen(suffix) + 5;
    char* side = (char*)qz_malloc(n);
    snprintf(side, n, "%.*s%s.png", (int)stem, name, suffix);
    int id = load_existing_texture(side);
    if (!id) {
        snprintf(side, n, "%.*s%s.ppm", (int)stem, name, suffix);
        id = load_existing_texture(side);
    }
    qz_free(side);
    return id;
}

int add_decal(Heightfield* hf, float x, float z, float angle, float size, float aspect,
              const char* texture) {
    if (!hf || !texture) return -1;
    int id = load_existing_texture(texture);
    if (!id) return -1;
    // Grows by one slot per call; when the allocation fails it returns -1 and the count is left as
    // it was.
    Decal* grown = (Decal*)qz_realloc(hf->decals, (size_t)(hf->decal_count + 1) * sizeof(Decal));
    if (!grown) return -1;
    hf->decals = grown;
    Decal* d = &hf->decals[hf->decal_count];
    d->texture = id;
    // Side maps are optional: for "logo.png" it tries "logo_tnorm.png", then "logo_tnorm.ppm", and
    // keeps 0 when neither exists.
    d->normal_map = load_side_map(texture, "_tnorm");
    d->specular_map = load_side_map(texture, "_tspec");
    d->x = x;
    d->z = z;
    d->angle = angle;
    d->size = size;
    d->aspect = aspect;
    d->sin_a = sinf(angle);
    d->cos_a = cosf(angle);
    d->texture_name = qz_strdup(texture);
    // The index returned is the old count; grid insertion is left to the caller.
    return hf->decal_count++;
}

void decal_corners(const Decal* d, float corners[4][2]) {
    // hl is half the length (size * aspect), hw half the width (size).
    const float hl = d->size * d->aspect * 0.5f, hw = d->size * 0.5f;
    const float lx = d->cos_a * hl, lz = d->sin_a * hl;   // half the length
    const float sx = d->sin_a * hw, sz = -d->cos_a * hw;  // half the width, along s
    // Corner k takes signs (s, t): 0 is (-, -), 1 is (-, +), 2 is (+, +), 3 is (+, -). Example:
    // angle 0, size 2, aspect 3 at the origin gives lx = 3 and sz = -1, so corner 0 is (-3, 1).
    const float s_sign[4] = {-1, -1, 1, 1}, t_sign[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 4; k++) {
        corners[k][0] = d->x + s_sign[k] * sx + t_sign[k] * lx;
        corners[k][1] = d->z + s_sign[k] * sz + t_sign[k] * lz;
    }
}

// --- grid ---------------------------------------------------------------------------

static void clear_grid() {
    // Only the counts are reset; each list keeps its storage for the next rebuild.
    for (QzArray<int>& list : grid) list.count = 0;
}

// Grid cell of a coordinate, held to 0..7 (as a float first, so that any
// value converts safely).
static int cell_of(float c, float width) {
    // Example: width 4096 gives 512 ft cells, so c = 1300 maps to floor(2.54) = 2; negatives and
    // NaN go to 0 and anything past the far edge to 7.
    float f = floorf(c * (float)DECAL_GRID / width);
    f = f > 0.0f ? f : 0.0f;
    f = f < (float)(DECAL_GRID - 1) ? f : (float)(DECAL_GRID - 1);
    return (int)f;
}

// The cells under decal d's bounding box.
static void decal_cells(const Heightfield* hf, const Decal* d, int* cx0, int* cz0, int* cx1,
                        int* cz1) {
    // Half extents of the rotated rectangle's axis-aligned box: the length projects by |cos| onto
    // x and |sin| onto z, the width the other way round.
    const float w = d->size, l = d->size * d->aspect;
    const float c = fabsf(d->cos_a), s = fabsf(d->sin_a);
    const float ex = c * l * 0.5f + s * w * 0.5f;
    const float ez = c * w * 0.5f + s * l * 0.5f;
    *cx0 = cell_of(d->x - ex, hf->width);
    *cx1 = cell_of(d->x + ex, hf->width);
    *cz0 = cell_of(d->z - ez, hf->width);
    *cz1 = cell_of(d->z + ez, hf->width);
}

static void insert_sorted(QzArray<int>* list, int index) {
    // Linear scan to the first entry not below index; an equal entry there means it is already
    // listed, which keeps each list free of duplicates.
    int k = 0;
    while (k < list->count && list->items[k] < index) k++;
    if (k < list->count && list->items[k] == index) return;
    // The push adds one slot at the end, then the tail is moved up by one to open slot k.
    qz_array_push(list);
    memmove(list->items + k + 1, list->items + k, (size_t)(list->count - 1 - k) * sizeof(int));
    list->items[k] = index;
}

// Stops at the first match: lists hold no duplicates, so there is no second one.
static void remove_index(QzArray<int>* list, int index) {
    for (int k = 0; k < list->count; k++)
        if (list->items[k] == index) {
            memmove(list->items + k, list->items + k + 1, (size_t)(list->count - 1 - k) * sizeof(int));
            list->count--;
            return;
        }
}

// Marks hf as the grid's owner and inserts the index into every cell under the decal's bounding
// box; lists already in the grid are not cleared here.
static void hf_grid_add(const Heightfield* hf, int index) {
    if (!hf || index < 0 || index >= hf->decal_count) return;
    grid_owner = hf;
    int x0, z0, x1, z1;
    decal_cells(hf, &hf->decals[index], &x0, &z0, &x1, &z1);
    for (int cz = z0; cz <= z1; cz++)
        for (int cx = x0; cx <= x1; cx++) insert_sorted(&grid[cz * DECAL_GRID + cx], index);
}

static void hf_rebuild_grid(const Heightfield* hf) {
    clear_grid();
    grid_owner = hf;
    if (!hf) return;
    for (int i = 0; i < hf->decal_count; i++) hf_grid_add(hf, i);
}

void grid_add_decal(int index) {
    hf_grid_add(heightfield, index);
}

// Uses the decal's current box, so this must run before the decal is moved or resized, or the
// cells it leaves keep the index.
void grid_remove_decal(int index) {
    const Heightfield* hf = heightfield;
    if (!hf || index < 0 || index >= hf->decal_count) return;
    int x0, z0, x1, z1;
    decal_cells(hf, &hf->decals[index], &x0, &z0, &x1, &z1);
    for (int cz = z0; cz <= z1; cz++)
        for (int cx = x0; cx <= x1; cx++) remove_index(&grid[cz * DECAL_GRID + cx], index);
}

void rebuild_decal_grid() {
    hf_rebuild_grid(heightfield);
}

// A cell outside 0..7 reports zero entries and null rather than reading past the grid.
const int* decal_grid_cell(int cx, int cz, int* count) {
    if (cx < 0 || cz < 0 || cx >= DECAL_GRID || cz >= DECAL_GRID) {
        *count = 0;
        return nullptr;
    }
    const QzArray<int>& list = grid[cz * DECAL_GRID + cx];
    *count = list.count;
    return list.items;
}

static bool hidden;

// Marks the whole heightfield dirty, so every ground texture is painted again with or without
// decals.
void set_decals_hidden(bool on) {
    hidden = on;
    if (heightfield) hf_mark_dirty(heightfield, 0, 0, heightfield->size - 1, heightfield->size - 1);
}

bool decals_hidden() { return hidden; }

void decals_in_square(float x0, float z0, float size, QzArray<int>* out) {
    out->count = 0;
    const Heightfield* hf = heightfield;
    // Empty when there is no terrain, when the grid belongs to another heightfield, or while
    // decals are hidden.
    if (!hf || grid_owner != hf || hidden) return;
    const int cx0 = cell_of(x0, hf->width), cx1 = cell_of(x0 + size, hf->width);
    const int cz0 = cell_of(z0, hf->width), cz1 = cell_of(z0 + size, hf->width);
    // Merge the cells' ascending lists, dropping repeats.
    const QzArray<int>* lists[DECAL_GRID * DECAL_GRID];
    // One list per cell under the square, at most all 64.
    int at[DECAL_GRID * DECAL_GRID], n = 0;
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++) {
            lists[n] = &grid[cz * DECAL_GRID + cx];
            at[n++] = 0;
        }
    // k-way merge: each pass moves every list past values already emitted (<= last) and then takes
    // the smallest head, so a decal listed in four cells comes out once. Example: lists {2, 5} and
    // {3, 5} give 2, 3, 5.
    for (int last = -1;;) {
        int best = -1;
        for (int k = 0; k < n; k++) {
            while (at[k] < lists[k]->count && lists[k]->items[at[k]] <= last) at[k]++;
            if (at[k] < lists[k]->count && (best < 0 || lists[k]->items[at[k]] < lists[best]->items[at[best]]))
                best = k;
        }
        if (best < 0) break;
        last = lists[best]->items[at[best]];
        // Grid entries at or past decal_count are passed over instead of read.
        if (last >= hf->decal_count) continue;
        const Decal* d = &hf->decals[last];
        const float w = d->size, l = d->size * d->aspect, c = fabsf(d->cos_a), s = fabsf(d->sin_a);
        const float ex = c * l * 0.5f + s * w * 0.5f, ez = c * w * 0.5f + s * l * 0.5f;
        // Cells are coarse, so this exact box test drops decals whose cell overlaps the square but
        // whose box does not.
        if (d->x + ex < x0 || d->x - ex > x0 + size || d->z + ez < z0 || d->z - ez > z0 + size) continue;
        *qz_array_push(out) = last;
    }
}

// --- file ---------------------------------------------------------------------------

int load_decals(Heightfield* hf, const char* name) {
    if (!hf) return 0;
    char* text = file_to_string(name);
    if (!text) return 0;
    char* texture = (char*)qz_malloc(1024);
    int added = 0;
    const char* pos = text;
    for (;;) {
        // Called once per entry so the loading display keeps moving during long files.
        loading_tick("Loading decals");
        float x, z, angle, size, aspect;
        // An entry with a number that is not finite ends the file like one
        // that does not parse: positions index the decal grid.
        TextScan s = {pos};
        if (!scan_char(&s, '[') || !scan_float(&s, &x) || !scan_float(&s, &z) || !scan_char(&s, ']') ||
            !scan_float(&s, &angle) || !scan_float(&s, &size) || !scan_float(&s, &aspect) ||
            !scan_word(&s, texture, 1024) || !isfinite(x) || !isfinite(z) || !isfinite(angle) ||
            !isfinite(size) || !isfinite(aspect))
            break;
        // pos advances only after a full parse; an entry that fails leaves it in place and the
        // loop ends there.
        pos = s.at;
        // A decal whose texture cannot be loaded is skipped, but reading goes on with the next
        // entry.
        if (add_decal(hf, x, z, angle, size, aspect, texture) >= 0) added++;
    }
    qz_free(texture);
    qz_free(text);
    loading_done("Loading decals");
    // The grid is rebuilt from every decal of hf, including any that were there before this file.
    hf_rebuild_grid(hf);
    return added;
}

void write_decal_lines(const Heightfield* hf, DataFile* f) {
    for (int i = 0; hf && i < hf->decal_count; i++) {
        const Decal* d = &hf->decals[i];
        // %f writes six decimals, so values are rounded to 1e-6 when read back; the name goes out
        // as it was read in.
        data_printf(f, "[%f %f] %f %f %f %s\n", d->x, d->z, d->angle, d->size, d->aspect,
                    d->texture_name);
    }
}

bool write_decals(const Heightfield* hf, const char* name) {
    DataFile* f = data_save_open(name);
    if (!f) return false;
    write_decal_lines(hf, f);
    return data_save_commit(f);
}

void free_decals(Heightfield* hf) {
    if (!hf) return;
    // Each name is its own copy from qz_strdup, so the names are freed before the array that
    // points to them.
    for (int i = 0; i < hf->decal_count; i++) qz_free(hf->decals[i].texture_name);
    qz_free(hf->decals);
    hf->decals = nullptr;
    hf->decal_count = 0;
    // The grid is cleared only when it describes this heightfield, so freeing another terrain
    // leaves the current grid alone.
    if (grid_owner == hf) {
        clear_grid();
        grid_owner = nullptr;
    }
}
