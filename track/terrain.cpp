#include "track/terrain.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "files/images/png.h"
#include "files/images/texture.h"
#include "platform/log.h"
#include "track/decals.h"
#include "track/lighting.h"
#include "track/tiles.h"

Heightfield* heightfield = nullptr;

const Heightfield* current_heightfield() { return heightfield; }

// Levels above this would need gigabytes; a header asking for one is broken.
enum { MAX_LEVEL = 11 };

// --- queries -------------------------------------------------------------------

// On or beyond the edge (or not a number): coordinates are held to one cell
// outside, which leaves the result unchanged and keeps the conversion to int
// defined (a NaN fails the comparisons and lands on -1); then the sample
// indices are clamped, so the ground continues flat.
void hf_edge_cell(const Heightfield* hf, const float* h, float u, float v, HfCell* c) {
    const int n = hf->size;
    const float limit = (float)n;
    u = u > -1.0f ? u : -1.0f;
    u = u < limit ? u : limit;
    v = v > -1.0f ? v : -1.0f;
    v = v < limit ? v : limit;
    int i = (int)(u + 1.0f) - 1, j = (int)(v + 1.0f) - 1;
    c->fu = u - (float)i;
    c->fv = v - (float)j;
    c->odd = (i + j) & 1;
    const int last = n - 1;
    int i0 = i < 0 ? 0 : (i > last ? last : i);
    int i1 = i + 1 < 0 ? 0 : (i + 1 > last ? last : i + 1);
    int j0 = j < 0 ? 0 : (j > last ? last : j);
    int j1 = j + 1 < 0 ? 0 : (j + 1 > last ? last : j + 1);
    const float* r0 = h + (size_t)j0 * n;
    const float* r1 = h + (size_t)j1 * n;
    c->h00 = r0[i0];
    c->h10 = r0[i1];
    c->h01 = r1[i0];
    c->h11 = r1[i1];
}

// --- dirty blocks -----------------------------------------------------------------

static int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void hf_mark_dirty(Heightfield* hf, int i0, int j0, int i1, int j1) {
    if (!hf || !hf->dirty_blocks) return;
    const int last = hf->block_side - 1;
    int b0 = clamp_int(i0 < 0 ? 0 : i0 / TERRAIN_BLOCK, 0, last);
    int b1 = clamp_int((i1 + TERRAIN_BLOCK - 1) / TERRAIN_BLOCK, 0, last);
    int c0 = clamp_int(j0 < 0 ? 0 : j0 / TERRAIN_BLOCK, 0, last);
    int c1 = clamp_int((j1 + TERRAIN_BLOCK - 1) / TERRAIN_BLOCK, 0, last);
    for (int bz = c0; bz <= c1; bz++)
        for (int bx = b0; bx <= b1; bx++) {
            int bit = bz * hf->block_side + bx;
            hf->dirty_blocks[bit >> 5] |= 1u << (bit & 31);
        }
}

void mark_dirty(int i0, int j0, int i1, int j1) {
    hf_mark_dirty(heightfield, i0, j0, i1, j1);
}

bool hf_block_dirty(const Heightfield* hf, int bx, int bz) {
    if (bx < 0 || bz < 0 || bx >= hf->block_side || bz >= hf->block_side) return false;
    int bit = bz * hf->block_side + bx;
    return (hf->dirty_blocks[bit >> 5] >> (bit & 31)) & 1;
}

void hf_clear_block(Heightfield* hf, int bx, int bz) {
    if (bx < 0 || bz < 0 || bx >= hf->block_side || bz >= hf->block_side) return;
    int bit = bz * hf->block_side + bx;
    hf->dirty_blocks[bit >> 5] &= ~(1u << (bit & 31));
}

static int dirty_words(const Heightfield* hf) {
    return (hf->block_side * hf->block_side + 31) / 32;
}

// --- records ----------------------------------------------------------------------

// Allocates a heightfield of level n with every array in place and zeroed
// (heights 0, all lit, tile map all tile 0, no tiles yet).
static Heightfield* alloc_heightfield(int level, float cell) {
    Heightfield* hf = (Heightfield*)qz_calloc(1, sizeof(Heightfield));
    hf->level = level;
    hf->size = (1 << (level + 1)) + 1;
    hf->cell = cell;
    hf->inv_cell = 1.0f / cell;
    hf->width = cell * (float)(1 << (level + 1));
    hf->tile_cell = 2.0f * cell;
    size_t samples = (size_t)hf->size * (size_t)hf->size;
    hf->heights = (float*)qz_calloc(samples, sizeof(float));
    hf->loaded_heights = (float*)qz_calloc(samples, sizeof(float));
    hf->shadows = (uint8_t*)qz_calloc(samples, 1);
    hf->tile_side = 1 << level;
    hf->tile_shift = level;
    hf->tile_map = (uint8_t*)qz_calloc((size_t)hf->tile_side * hf->tile_side, 1);
    hf->block_side = (hf->size - 1) / TERRAIN_BLOCK;
    if (hf->block_side < 1) hf->block_side = 1;
    hf->dirty_blocks = (uint32_t*)qz_calloc((size_t)dirty_words(hf), sizeof(uint32_t));
    return hf;
}

void free_heightfield(Heightfield* hf) {
    if (!hf) return;
    free_decals(hf);
    free_tiles(hf);
    qz_free(hf->heights);
    qz_free(hf->loaded_heights);
    qz_free(hf->shadows);
    qz_free(hf->dirty_blocks);
    qz_free(hf);
}

void set_heightfield(Heightfield* hf) {
    if (heightfield && heightfield != hf) free_heightfield(heightfield);
    heightfield = hf;
}

void free_terrain() {
    set_heightfield(nullptr);
}

Heightfield* create_flat_heightfield(int level, float cell, float height) {
    if (level < 0 || level > MAX_LEVEL || !(cell > 0.0f) || !isfinite(cell)) return nullptr;
    Heightfield* hf = alloc_heightfield(level, cell);
    size_t samples = (size_t)hf->size * (size_t)hf->size;
    for (size_t k = 0; k < samples; k++) hf->heights[k] = hf->loaded_heights[k] = height;
    hf->min_height = hf->max_height = height;
    hf->tiles = (Tile*)qz_calloc(1, sizeof(Tile));
    tile_defaults(&hf->tiles[0]);
    erosion_default_limit(&hf->tiles[0].erosion);
    hf->tile_count = 1;
    compute_transition_codes(hf->tiles, 1);
    return hf;
}

// --- loading ------------------------------------------------------------------------

static void join(char* out, int size, const char* folder, const char* file) {
    snprintf(out, (size_t)size, "%s/%s", folder, file);
}

static float decode_height(float min_h, float diff, unsigned v) {
    return (float)((double)min_h + (double)diff * (double)v * (1.0 / 65535.0));
}

static void log_sample_digest(DigestState* ds) {
    Digest d = digest_end(ds);
    if (kapl_verbosity() < 2) return;
    char hex[41];
    digest_to_hex(d, hex);
    kapl_log("%s\n", hex);
}

// Samples stored after the ':' of terrain.hf.  Bytes past the end of the file
// count as 255, so missing samples become max_height.
static void read_inline_samples(Heightfield* hf, DataFile* f, DigestState* ds) {
    const int n = hf->size;
    const float diff = hf->max_height - hf->min_height;
    uint8_t* row = (uint8_t*)qz_malloc((size_t)n * 2);
    for (int j = 0; j < n; j++) {
        if ((j & 63) == 0) loading_tick("Loading heights");
        int got = data_read(f, row, n * 2);
        if (got < 0) got = 0;
        if (got < n * 2) memset(row + got, 255, (size_t)(n * 2 - got));
        digest_add(ds, row, (size_t)n * 2);
        float* h = hf->heights + (size_t)j * n;
        for (int i = 0; i < n; i++)
            h[i] = decode_height(hf->min_height, diff, row[2 * i] | (unsigned)row[2 * i + 1] << 8);
    }
    qz_free(row);
}

// Samples from terrain.png; a smaller picture repeats its last row and column,
// and a picture that cannot be read leaves every height at min_height.
static void read_png_samples(Heightfield* hf, const char* path, DigestState* ds) {
    const int n = hf->size;
    const float diff = hf->max_height - hf->min_height;
    Image im;
    bool ok = png_load(path, &im);
    if (ok) image_to_grey16(&im);
    if (ok && (im.width < 1 || im.height < 1 || im.bits != 16)) {
        image_free(&im);
        ok = false;
    }
    const uint16_t* px = ok ? (const uint16_t*)im.pixels : nullptr;
    uint8_t* row = (uint8_t*)qz_malloc((size_t)n * 2);
    for (int j = 0; j < n; j++) {
        if ((j & 63) == 0) loading_tick("Loading heights");
        float* h = hf->heights + (size_t)j * n;
        const uint16_t* src = px ? px + (size_t)(j < im.height ? j : im.height - 1) * im.width : nullptr;
        for (int i = 0; i < n; i++) {
            unsigned v = src ? src[i < im.width ? i : im.width - 1] : 0;
            row[2 * i] = (uint8_t)v;
            row[2 * i + 1] = (uint8_t)(v >> 8);
            h[i] = decode_height(hf->min_height, diff, v);
        }
        digest_add(ds, row, (size_t)n * 2);
    }
    qz_free(row);
    if (ok) image_free(&im);
}

// Reads terrain.hf (and terrain.png when needed) into a new heightfield, or
// returns nullptr after posting the reason.
static Heightfield* read_heights(const char* folder) {
    char path[1200];
    join(path, sizeof path, folder, "terrain.hf");
    DataFile* f = data_open(path, "rb");
    if (!f) {
        show_message("Can't open '%.950s'", path);
        return nullptr;
    }
    show_loading("Loading heights");
    int level = 0;
    float cell = 0, min_h = 0, max_h = 0;
    int got = data_scanf(f, "%d %f %f %f ", &level, &cell, &min_h, &max_h);
    // A level beyond MAX_LEVEL, a cell outside 1/256..1024 ft or heights
    // beyond a million feet would make the arrays impossible or the ground
    // queries and the stroke encoding lose all precision: such a header is
    // as bad as a missing value.
    if (got != 4 || level < 0 || level > MAX_LEVEL || !(cell >= 1.0f / 256.0f && cell <= 1024.0f) ||
        !(fabsf(min_h) <= 1e6f) || !(fabsf(max_h) <= 1e6f)) {
        show_message("Bad height field parameters");
        show_message("Error reading heights");
        data_close(f);
        return nullptr;
    }
    Heightfield* hf = alloc_heightfield(level, cell);
    hf->min_height = min_h;
    hf->max_height = max_h;
    DigestState ds;
    digest_begin(&ds);
    if (data_getc(f) == ':') {
        read_inline_samples(hf, f, &ds);
    } else {
        join(path, sizeof path, folder, "terrain.png");
        read_png_samples(hf, path, &ds);
    }
    data_close(f);
    log_sample_digest(&ds);
    memcpy(hf->loaded_heights, hf->heights, (size_t)hf->size * hf->size * sizeof(float));
    loading_done("Loading heights");
    return hf;
}

// Skips white space and '#' comments inside a PNM header.
static void pnm_skip(DataFile* f) {
    for (;;) {
        int c = data_getc(f);
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != -1) c = data_getc(f);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        if (c != -1) data_ungetc(f, c);
        return;
    }
}

static bool pnm_int(DataFile* f, int* v) {
    pnm_skip(f);
    int c = data_getc(f);
    if (c < '0' || c > '9') return false;
    long n = 0;
    while (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        if (n > 1 << 24) return false;
        c = data_getc(f);
    }
    if (c != -1) data_ungetc(f, c);
    *v = (int)n;
    return true;
}

// shadows.pgm: a binary (P5) or ASCII (P2) PGM of size x size.  Returns 1
// when loaded or missing (all lit), 0 on failure (after the message).
static int read_shadows(Heightfield* hf, const char* folder) {
    char path[1200];
    join(path, sizeof path, folder, "shadows.pgm");
    DataFile* f = data_open(path, "rb");
    if (!f) return 1;
    int w = 0, h = 0, maxval = 0;
    bool ok = data_getc(f) == 'P';
    const int kind = ok ? data_getc(f) : -1;
    const bool ascii = kind == '2';
    ok = ok && (kind == '5' || ascii) && pnm_int(f, &w) && pnm_int(f, &h) && pnm_int(f, &maxval) &&
         maxval >= 1 && maxval <= 65535;
    if (ok && !ascii) ok = data_getc(f) != -1;  // the single blank before the samples
    if (!ok) {
        data_close(f);
        show_message("Error reading shadows");
        return 0;
    }
    if (!image_size_ok(w, h) || w != hf->size || h != hf->size) {
        data_close(f);
        kapl_log("Bad shadow dimensions (%dx%d)\n", w, h);
        return 0;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    uint8_t* row = (uint8_t*)qz_malloc((size_t)w * bytes);
    for (int j = 0; j < h && ok; j++) {
        if (!ascii && data_read(f, row, w * bytes) != w * bytes) {
            ok = false;
            break;
        }
        uint8_t* out = hf->shadows + (size_t)j * w;
        for (int i = 0; i < w && ok; i++) {
            int sample = 0;
            if (ascii)
                ok = pnm_int(f, &sample) && sample <= maxval;
            unsigned v = ascii ? (unsigned)sample
                               : bytes == 2 ? ((unsigned)row[2 * i] << 8 | row[2 * i + 1]) : row[i];
            unsigned lit = maxval == 255 ? v : (v * 255u + (unsigned)maxval / 2) / (unsigned)maxval;
            if (lit > 255) lit = 255;
            out[i] = (uint8_t)(255 - lit);
        }
    }
    qz_free(row);
    data_close(f);
    if (!ok) {
        show_message("Error reading shadows");
        return 0;
    }
    return 1;
}

static bool file_openable(const char* path) {
    DataFile* f = data_open(path, "rb");
    if (!f) return false;
    data_close(f);
    return true;
}

// Tile table from tileinfo, else texturelist; 1 when loaded.
static int read_tile_table(Heightfield* hf, const char* folder) {
    char path[1200];
    join(path, sizeof path, folder, "tileinfo");
    if (file_openable(path)) return load_tileinfo(hf, path);
    join(path, sizeof path, folder, "texturelist");
    if (!file_openable(path)) {
        show_message("Can't open '%.950s'", path);
        return 0;
    }
    return load_texturelist(hf, path);
}

int load_terrain(const char* folder) {
    free_terrain();
    show_loading("Loading terrain");
    Heightfield* hf = read_heights(folder);
    if (!hf) return 0;
    loading_done("Loading terrain");

    show_loading("Loading shadows");
    if (!read_shadows(hf, folder)) {
        free_heightfield(hf);
        return 0;
    }
    loading_done("Loading shadows");

    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used before ground tiles loaded\n", texture_memory_used());
    show_loading("Loading tileinfo");
    if (!read_tile_table(hf, folder)) {
        free_heightfield(hf);
        return 0;
    }
    loading_done("Loading tileinfo");
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after ground tiles loaded\n", texture_memory_used());

    show_loading("Loading tilemap");
    char path[1200];
    join(path, sizeof path, folder, "tilemap");
    if (!load_tilemap(hf, path)) {
        show_message("Can't open '%.950s'", path);
        free_heightfield(hf);
        return 0;
    }
    loading_done("Loading tilemap");

    memset(hf->dirty_blocks, 0, (size_t)dirty_words(hf) * sizeof(uint32_t));
    hf->resync_cursor = 0;
    hf->server_race = false;
    hf->modified = 0;
    set_heightfield(hf);

    // Decals are optional: a missing file adds none.
    join(path, sizeof path, folder, "decals");
    load_decals(hf, path);
    return 1;
}

// --- shading and saving -----------------------------------------------------------------

static float sample(const Heightfield* hf, int i, int j) {
    int last = hf->size - 1;
    i = clamp_int(i, 0, last);
    j = clamp_int(j, 0, last);
    return hf->heights[(size_t)j * hf->size + i];
}

static void hf_shade_sample(const Heightfield* hf, int i, int j, uint8_t rgb[3]) {
    const float c2 = 2.0f * hf->cell;
    float dx = (sample(hf, i + 1, j) - sample(hf, i - 1, j)) * c2;
    float dz = (sample(hf, i, j + 1) - sample(hf, i, j - 1)) * c2;
    const float* sun = lighting.sun_vector;
    float s = (c2 * c2 * sun[1] - dx * sun[0] - dz * sun[2]) /
              sqrtf(c2 * c2 * c2 * c2 + dx * dx + dz * dz);
    s = fminf(fmaxf(s, 0.0f), 1.0f);
    int si = clamp_int(i, 0, hf->size - 1), sj = clamp_int(j, 0, hf->size - 1);
    s *= 1.0f - hf->shadows[(size_t)sj * hf->size + si] / 255.0f;
    for (int k = 0; k < 3; k++) {
        float v = (lighting.sun_color[k] * s + lighting.ambient[k]) * 0.5f * 255.0f;
        // Clamp before converting so out-of-range lighting never overflows.
        v = fminf(fmaxf(v, 0.0f), 255.0f);
        rgb[k] = (uint8_t)(int)v;
    }
}

void shade_sample(int i, int j, uint8_t rgb[3]) {
    if (!heightfield) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    hf_shade_sample(heightfield, i, j, rgb);
}

static void write_shading(const Heightfield* hf, DataFile* f) {
    const int n = hf->size;
    data_printf(f, "P6\n%d %d\n255\n", n, n);
    uint8_t* row = (uint8_t*)qz_malloc((size_t)n * 3);
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) hf_shade_sample(hf, i, j, row + 3 * i);
        data_write(f, row, n * 3);
    }
    qz_free(row);
}

// The files of a terrain save, in the order they are created.
enum { SAVE_HF, SAVE_PNG, SAVE_SHADING, SAVE_SHADINGX2, SAVE_TILEMAP, SAVE_DECALS, SAVE_FILES };
static const char* const saved_names[SAVE_FILES] = {"terrain.hf",    "terrain.png", "shading.ppm",
                                                    "shadingx2.ppm", "tilemap",     "decals"};
// The order they replace the old files: terrain.hf, whose header scales the
// samples of terrain.png, goes last.
static const int replace_order[SAVE_FILES] = {SAVE_TILEMAP,   SAVE_DECALS, SAVE_SHADING,
                                              SAVE_SHADINGX2, SAVE_PNG,    SAVE_HF};

// Every file is written to a temporary first and the old files are replaced
// only when all of them were written, so a kill or a full disk during a save
// leaves the track as it was.
int save_terrain(const char* folder) {
    Heightfield* hf = heightfield;
    if (!hf) return 0;
    const int n = hf->size;
    const size_t samples = (size_t)n * n;
    float lo = hf->heights[0], hi = hf->heights[0];
    for (size_t k = 1; k < samples; k++) {
        lo = fminf(lo, hf->heights[k]);
        hi = fmaxf(hi, hf->heights[k]);
    }
    hf->min_height = lo;
    hf->max_height = hi;

    DataFile* files[SAVE_FILES] = {};
    for (int k = 0; k < SAVE_FILES; k++) {
        if (k == SAVE_DECALS && hf->decal_count <= 0) continue;
        char path[1200];
        join(path, sizeof path, folder, saved_names[k]);
        files[k] = data_save_open(path);
        if (!files[k]) {
            show_message("Can't open '%s'", saved_names[k]);
            for (int i = 0; i < k; i++) data_close(files[i]);  // abandons the saves
            return 0;
        }
    }
    data_write(files[SAVE_TILEMAP], hf->tile_map, hf->tile_side * hf->tile_side);
    if (files[SAVE_DECALS]) write_decal_lines(hf, files[SAVE_DECALS]);
    write_shading(hf, files[SAVE_SHADING]);
    write_shading(hf, files[SAVE_SHADINGX2]);

    // A flat terrain has no range to scale by: every sample is then 0, which
    // reloads as min_height.
    const float range = hf->max_height - hf->min_height;
    const double scale = range > 0.0f ? 1.0 / (double)range : 0.0;
    uint16_t* px = (uint16_t*)qz_malloc(samples * sizeof(uint16_t));
    for (size_t k = 0; k < samples; k++) {
        double v = ((double)hf->heights[k] - hf->min_height) * scale * 65535.0 + 0.5;
        px[k] = (uint16_t)(v < 0.0 ? 0 : (v > 65535.0 ? 65535 : (int)v));
    }
    bool encoded = png_write(files[SAVE_PNG], n, n, 1, 16, px);
    qz_free(px);
    data_printf(files[SAVE_HF], "%d %f %f %f\n", hf->level, hf->cell, hf->min_height, hf->max_height);

    if (!encoded) {
        for (DataFile* f : files) data_close(f);
        show_message("Can't write 'terrain.png'");
        return 0;
    }
    // Null entries (no decals) are left out of the commit.
    DataFile* open_files[SAVE_FILES];
    int count = 0;
    for (int k : replace_order)
        if (files[k]) open_files[count++] = files[k];
    if (!data_save_commit_all(open_files, count)) {
        show_message("Can't save the terrain: the old files are kept");
        return 0;
    }
    hf->modified &= ~TERRAIN_UNSAVED;
    return 1;
}
