#pragma once
// Sound tables: the recordings the engine synthesiser plays from.
//
// A table is R rows by C columns of cells (both at least 1), in row order.  A
// cell holds recorded engine sound (floats, nominally -1..1): L samples making
// W whole engine cycles (each L / W samples long), an optional remap list that
// says which recorded cycle to play on each firing (entries already reduced
// modulo W), and the rpm key of its row and the load key of its column.  Rows
// ascend in rpm, columns in load; the synthesiser's search relies on it.
//
// Two tables are built in ("default_four_stroke", "default_two_stroke"): one
// row at rpm 0, columns at load 0 and 1, each cell one 1024-sample cycle.
// Tables read from files are kept until exit in a list searched by exact name;
// the sample files they name are kept in a cache keyed by file name.  The
// built-in tables are not in the list.
//
// Table file: white-space separated tokens.
//   SOUNDTABLE R C
//   R rpm keys, then C load keys
//   then per cell, in row order: remap integers ending with -1 (the list may be
//   empty), W, and the sample file name (at most 1023 characters).
// A sample file is raw 16-bit signed little-endian mono; an odd last byte is
// ignored.  Sample files must be game data names ("@..." without ".."
// components): a table is data and never names arbitrary system paths.
//
// Everything here runs on the main thread.
#include "files/datafile.h"

enum {
    SOUND_TABLE_MAX_CELLS = 1024,          // R * C
    SOUND_SAMPLE_MAX = 1 << 21,            // samples in one sample file
    SOUND_CACHE_MAX_SAMPLES = 1 << 25,     // samples in all cached files together
    SOUND_REMAP_MAX = 4096,                // entries in one cell's remap list
    SOUND_CYCLES_MAX = 65536               // W
};

struct SoundCell {
    const float* samples;   // owned by the sample cache
    int length;             // L
    int cycles;             // W >= 1
    int* remap;             // nullptr or remap_count entries in 0..W-1
    int remap_count;
    float rpm;              // key of the row
    float load;             // key of the column
};

struct SoundTable {
    char* name;
    int rows, columns;
    SoundCell* cells;       // rows * columns, row order
};

// The built-in tables, built on the first call.
const SoundTable* builtin_four_stroke_table();
const SoundTable* builtin_two_stroke_table();

// The loaded table of this exact name, loading it when it is not in the list
// yet (added at the front when it loads).  nullptr when it cannot be read; the
// messages go to the message lines.
const SoundTable* find_sound_table(const char* name);

// Reads a table from an open file; `name` is used for the messages and the
// table's name.  nullptr on any error (with its messages).  The table is not
// added to the list: free it with free_sound_table.  (find_sound_table uses
// it; fuzzing and tests call it directly.)
SoundTable* read_sound_table(DataFile* f, const char* name);
void free_sound_table(SoundTable* table);

// True for a "@..." data name without a ".." component.
bool sound_data_name_ok(const char* name);

// Forgets every loaded table and cached sample file (tests, exit).
void free_sound_tables();
// Samples held by the cache (tests).
long sound_cache_samples();
