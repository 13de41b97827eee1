/*
 * Builds the two built-in tables on demand, reads table files and the raw sample files their cells
 * name, and keeps both until freed. find_sound_table is the entry: it searches a newest-first list
 * by name, then read_sound_table parses header and keys and read_cell reads each cell, getting its
 * samples through sample_file's cache. Cells point into the cache rather than owning samples:
 * free_sound_table frees only remap lists, cells and name, while free_sound_tables also releases
 * the cache, after which no cell of any table read here may be used.
 */
#include "audio/soundtable.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"

// --- built-in tables ---------------------------------------------------------------

enum { BUILTIN_CYCLE = 1024 };

static SoundTable builtin_tables[2];
static float builtin_samples[2][2][BUILTIN_CYCLE];  // table, load column, sample
static SoundCell builtin_cells[2][2];
// Guards the generation so every call after the first returns the same static tables.
static bool builtins_built;

static float four_stroke_wave(float x) {
    // x runs 0..1 over one cycle: a rectified sine of 1.5 periods, centred and halved, plus in the
    // first quarter two periods of a faster sine whose amplitude falls linearly from 1 to 0.
    float v = 0.5f * (fabsf(sinf(3.0f * (float)M_PI * x + 0.5246f)) - 0.5f);
    if (x < 0.25f) v += (1 - 4 * x) * sinf(16.0f * (float)M_PI * x);
    return v;
}

// One period of a sine in the first quarter of the cycle, fading linearly to 0 by x = 0.25, and
// silence for the rest.
static float two_stroke_wave(float x) { return x < 0.25f ? (1 - 4 * x) * sinf(8.0f * (float)M_PI * x) : 0.0f; }

static void build_builtins() {
    if (builtins_built) return;
    static const char* const names[2] = {"default_four_stroke", "default_two_stroke"};
    // Levelled like the tables the data builder records for the classes of
    // each kind: no offset (ten engines' offsets add up in the mix) and
    // peaks below theirs (0.54..0.62), so that a pack of bikes on the
    // built-in sound stays below the mixer's limit as theirs does.
    static const float peak_level[2] = {0.55f, 0.45f};
    for (int t = 0; t < 2; t++) {
        float* full = builtin_samples[t][1];
        double mean = 0;
        for (int i = 0; i < BUILTIN_CYCLE; i++) {
            // Dividing by 1023 puts the last sample at x = 1 exactly.
            float x = (float)i / (BUILTIN_CYCLE - 1);
            full[i] = t == 0 ? four_stroke_wave(x) : two_stroke_wave(x);
            mean += full[i];
        }
        mean /= BUILTIN_CYCLE;
        float peak = 0;
        for (int i = 0; i < BUILTIN_CYCLE; i++) {
            // Removing the mean and then scaling by peak_level / peak makes the full-load cycle
            // peak at exactly 0.55 (four-stroke) or 0.45 (two-stroke).
            full[i] -= (float)mean;
            peak = fmaxf(peak, fabsf(full[i]));
        }
        for (int i = 0; i < BUILTIN_CYCLE; i++) {
            full[i] *= peak_level[t] / peak;
            // The load-0 column is the same cycle at a quarter of the amplitude, about 12 dB
            // quieter.
            builtin_samples[t][0][i] = full[i] * 0.25f;
        }
        for (int c = 0; c < 2; c++) {
            SoundCell* cell = &builtin_cells[t][c];
            cell->samples = builtin_samples[t][c];
            cell->length = BUILTIN_CYCLE;
            cell->cycles = 1;
            cell->rpm = 0;
            cell->load = (float)c;
        }
        // The cast only fits the struct's char* field; these tables live in static storage and
        // must never reach free_sound_table.
        builtin_tables[t].name = (char*)names[t];
        builtin_tables[t].rows = 1;
        builtin_tables[t].columns = 2;
        builtin_tables[t].cells = builtin_cells[t];
    }
    builtins_built = true;
}

const SoundTable* builtin_four_stroke_table() {
    build_builtins();
    return &builtin_tables[0];
}

const SoundTable* builtin_two_stroke_table() {
    build_builtins();
    return &builtin_tables[1];
}

// --- the sample cache ------------------------------------------------------------------

struct CachedSamples {
    char* name;
    float* samples;
    int count;
};
static QzArray<CachedSamples> sample_cache;
// Running total over every cached file, checked against SOUND_CACHE_MAX_SAMPLES before each new
// file is added.
static long cached_samples;

long sound_cache_samples() { return cached_samples; }

bool sound_data_name_ok(const char* name) {
    if (!name || name[0] != '@' || !name[1] || name[1] == '/') return false;
    for (const char* p = name + 1; *p; p++) {
        // A component starts right after '@' or '/', so "@a/../b" and "@.." are refused while
        // "@a/..b" and "@a..b" pass.
        bool at_start = p == name + 1 || p[-1] == '/';
        if (at_start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) return false;
    }
    return true;
}

// The samples of a sample file, from the cache or read now.  nullptr when the
// file is missing, empty, too long or the cache is full.
static const CachedSamples* sample_file(const char* name) {
    // The cache is searched before the name is checked; a hit shares the one entry among every
    // cell that names the file.
    for (int i = 0; i < sample_cache.count; i++)
        if (!strcmp(sample_cache.items[i].name, name)) return &sample_cache.items[i];
    if (!sound_data_name_ok(name)) return nullptr;
    DataFile* f = data_open(name, "rb");
    if (!f) return nullptr;
    // Read one sample past the limit to see whether the file is too long.
    const int limit_bytes = SOUND_SAMPLE_MAX * 2;
    QzArray<uint8_t> bytes;
    bool too_long = false;
    for (;;) {
        uint8_t chunk[8192];
        int n = data_read(f, chunk, sizeof chunk);
        if (n <= 0) break;
        if (bytes.count + n > limit_bytes) {
            too_long = true;
            break;
        }
        if (bytes.capacity < bytes.count + n) {
            int cap = bytes.capacity ? bytes.capacity : 16;
            while (cap < bytes.count + n) cap *= 2;
            bytes.items = (uint8_t*)qz_realloc(bytes.items, (size_t)cap);
            bytes.capacity = cap;
        }
        memcpy(bytes.items + bytes.count, chunk, (size_t)n);
        bytes.count += n;
    }
    data_close(f);
    // Integer division drops an odd trailing byte.
    int count = bytes.count / 2;
    // Failures cache nothing, so a later request for the same name reads the file again.
    if (too_long || count < 1 || cached_samples + count > SOUND_CACHE_MAX_SAMPLES) {
        qz_array_free(&bytes);
        return nullptr;
    }
    float* samples = (float*)qz_malloc(sizeof(float) * (size_t)count);
    for (int i = 0; i < count; i++) {
        // Assembled little-endian; the int16_t cast supplies the sign, and dividing by 32768 maps
        // -32768 to -1.0 and 32767 to just under 1.
        int16_t v = (int16_t)(bytes.items[2 * i] | bytes.items[2 * i + 1] << 8);
        samples[i] = v / 32768.0f;
    }
    qz_array_free(&bytes);
    CachedSamples* c = qz_array_push(&sample_cache);
    c->name = qz_strdup(name);
    c->samples = samples;
    c->count = count;
    cached_samples += count;
    return c;
}

// --- table files -------------------------------------------------------------------------

void free_sound_table(SoundTable* t) {
    if (!t) return;
    // Remap lists belong to the cells; the samples belong to the cache and are left alone.
    for (int i = 0; t->cells && i < t->rows * t->columns; i++) qz_free(t->cells[i].remap);
    qz_free(t->cells);
    qz_free(t->name);
    qz_free(t);
}

static bool read_key(DataFile* f, float* key) {
    // Non-finite keys and keys of magnitude 1e9 or more are rejected.
    return data_scanf(f, "%f", key) == 1 && isfinite(*key) && fabsf(*key) < 1e9f;
}

// Reads one cell's remap list, W and sample file.  False on an error, with
// the cell's message shown.
static bool read_cell(DataFile* f, int row, int column, SoundCell* cell) {
    QzArray<int> remap;
    for (;;) {
        int v;
        // -1 is accepted even at the limit, so a list holds at most SOUND_REMAP_MAX entries plus
        // its terminator.
        if (data_scanf(f, "%d", &v) != 1 || (remap.count >= SOUND_REMAP_MAX && v != -1)) {
            show_message("(%d, %d) Bad remap entry", row, column);
            qz_array_free(&remap);
            return false;
        }
        if (v == -1) break;
        *qz_array_push(&remap) = v;
    }
    float cycles;
    char file[1024];
    // W is scanned as a float, checked to lie in 1..SOUND_CYCLES_MAX and then truncated: 2.7 gives
    // W = 2.
    bool ok = data_scanf(f, "%f %1023s", &cycles, file) == 2;
    // Empty name for the message below when the scan failed.
    if (!ok) file[0] = 0;
    const CachedSamples* samples = nullptr;
    if (ok && isfinite(cycles) && cycles >= 1 && cycles <= SOUND_CYCLES_MAX) samples = sample_file(file);
    if (!samples) {
        show_message("(%d, %d) Error reading '%.512s'", row, column, file);
        qz_array_free(&remap);
        return false;
    }
    cell->samples = samples->samples;
    cell->length = samples->count;
    cell->cycles = (int)cycles;
    cell->remap_count = remap.count;
    // The remap array passes to the cell; an empty list is freed and stored as nullptr.
    cell->remap = remap.count ? remap.items : nullptr;
    if (!cell->remap) qz_array_free(&remap);
    for (int i = 0; i < cell->remap_count; i++) {
        // C's % keeps the sign of the dividend, so with W = 4 an entry 9 becomes 1 and -3 becomes
        // -3 + 4 = 1.
        int r = cell->remap[i] % cell->cycles;
        cell->remap[i] = r < 0 ? r + cell->cycles : r;
    }
    return true;
}

SoundTable* read_sound_table(DataFile* f, const char* name) {
    int rows = 0, columns = 0;
    SoundTable* t = nullptr;
    float* row_keys = nullptr;
    bool ok = f && data_scanf(f, " SOUNDTABLE %d %d", &rows, &columns) == 2 && rows >= 1 && columns >= 1 &&
              rows <= SOUND_TABLE_MAX_CELLS && columns <= SOUND_TABLE_MAX_CELLS / rows;
    if (ok) {
        t = (SoundTable*)qz_calloc(1, sizeof(SoundTable));
        t->name = qz_strdup(name);
        t->rows = rows;
        t->columns = columns;
        t->cells = (SoundCell*)qz_calloc((size_t)(rows * columns), sizeof(SoundCell));
        row_keys = (float*)qz_malloc(sizeof(float) * (size_t)(rows + columns));
        // Keys ascend (equal neighbours are allowed): the search relies on it.
        for (int i = 0; ok && i < rows + columns; i++) {
            ok = read_key(f, &row_keys[i]);
            // The rpm keys and the load keys are each checked for order on their own: the first
            // load key (i == rows) is not compared with the last rpm key.
            if (ok && i != 0 && i != rows) ok = row_keys[i] >= row_keys[i - 1];
        }
    }
    if (!ok) {
        show_message("Error reading '%.512s'", name);
        qz_free(row_keys);
        free_sound_table(t);
        return nullptr;
    }
    // Cells are read in row order, and the first failing cell discards the whole table.
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            SoundCell* cell = &t->cells[r * columns + c];
            if (!read_cell(f, r, c, cell)) {
                show_message("Error reading '%.512s'", name);
                qz_free(row_keys);
                free_sound_table(t);
                return nullptr;
            }
            cell->rpm = row_keys[r];
            cell->load = row_keys[rows + c];
        }
    }
    qz_free(row_keys);
    return t;
}

// --- the loaded-table list ------------------------------------------------------------------

static QzArray<SoundTable*> loaded_tables;  // newest first

const SoundTable* find_sound_table(const char* name) {
    for (int i = 0; i < loaded_tables.count; i++)
        if (!strcmp(loaded_tables.items[i]->name, name)) return loaded_tables.items[i];
    // An unacceptable name shows the same message as a missing file.
    DataFile* f = sound_data_name_ok(name) ? data_open(name, "rb") : nullptr;
    SoundTable* t = nullptr;
    if (!f) {
        show_message("Error reading '%.512s'", name);
    } else {
        t = read_sound_table(f, name);
        data_close(f);
    }
    // Failures are not remembered, so every call with an unreadable name tries again and shows its
    // messages again.
    if (!t) return nullptr;
    qz_array_push(&loaded_tables);
    // After the push, every pointer shifts up one place so the new table goes to the front.
    memmove(&loaded_tables.items[1], &loaded_tables.items[0], sizeof(SoundTable*) * (size_t)(loaded_tables.count - 1));
    loaded_tables.items[0] = t;
    return t;
}

void free_sound_tables() {
    for (int i = 0; i < loaded_tables.count; i++) free_sound_table(loaded_tables.items[i]);
    qz_array_free(&loaded_tables);
    // The sample cache is freed after the tables whose cells point into it; the built-in tables
    // are untouched.
    for (int i = 0; i < sample_cache.count; i++) {
        qz_free(sample_cache.items[i].name);
        qz_free(sample_cache.items[i].samples);
    }
    qz_array_free(&sample_cache);
    cached_samples = 0;
}
