// Robot riders: line-set bookkeeping (the driver itself is still to come).
#include "race/robots.h"

#include <string.h>

#include "track/gates.h"

static int set_count;
static int set_capacity_lines;
static int last_used_tic;
// Room for 160 slots of 31 characters each; the last byte of each slot is never written, so the
// zero it starts with ends every stored name.
static char personalities[160][32];
bool robot_test;

const char* lines_file_name(int skill) {
    static const char* const names[ROBOT_SKILLS] = {"lines_novice", "lines_amateur",
                                                    "lines_expert"};
    return skill >= 0 && skill < ROBOT_SKILLS ? names[skill] : nullptr;
}

void allocate_line_sets(int sets, int lines_per_set) {
    // A zero or negative set count is stored as 0; lines_per_set is stored unchecked.
    set_count = sets > 0 ? sets : 0;
    set_capacity_lines = lines_per_set;
}

// One set per counted gate: 3 counted first-lap gates and 5 counted normal-lap gates give 8 sets.
int line_set_count() { return track_gates.counted_first + track_gates.counted_normal; }
void clear_line_sets() {}
void free_line_sets() { set_count = 0; }
int read_lines(const char* folder, int skill) { return 0; }
bool write_lines(const char* folder, int skill) { return false; }
void analyze_lines() {}
void mark_line_sets_used(int tic) { last_used_tic = tic; }

void set_personality(int slot, const char* name) {
    if (slot < 0 || slot >= 160) return;
    // A null name stores the empty string, and a name longer than 31 characters is cut to 31.
    strncpy(personalities[slot], name ? name : "", sizeof personalities[slot] - 1);
}

// Outside 0..159 this returns the empty string rather than nullptr.
const char* robot_personality(int slot) {
    return slot >= 0 && slot < 160 ? personalities[slot] : "";
}
