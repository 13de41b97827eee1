#pragma once
// Robot riders: their racing line sets, one set per counted lap gate, read
// from and written back to the track's lines file of the race's skill level,
// and the personality each robot drives with.
//
// So far this module keeps only the size of the line sets; reading,
// learning, writing and driving are still to be built, so a track loads
// without robot lines and robots have no driver.

enum { ROBOT_SKILLS = 3 };

// "lines_novice", "lines_amateur" or "lines_expert"; nullptr outside 0..2.
const char* lines_file_name(int skill);

// Makes room for `sets` line sets of at most `lines_per_set` lines each (the
// track load calls this once the gates are loaded).
void allocate_line_sets(int sets, int lines_per_set);
// The line sets the loaded gates call for: one per counted gate of the
// first and the normal lap (0 on a free-ride track).
int line_set_count();
// Drops the lines of every set; the sets stay (before a new session).
void clear_line_sets();
// Drops the sets themselves (track release).
void free_line_sets();

// Reads "@" + folder + "/" + lines_file_name(skill).  Not yet built: reads
// nothing and returns 0 lines.
int read_lines(const char* folder, int skill);
// Writes the learned lines back to the same file.  Not yet built: writes
// nothing and returns false.
bool write_lines(const char* folder, int skill);
// Prunes crowded sets and computes lap lengths.  Not yet built: does nothing.
void analyze_lines();
// Marks every line set as last used at `tic`.
void mark_line_sets_used(int tic);
// Gives the robot in `slot` its personality.  Not yet built: remembers the
// name only.
void set_personality(int slot, const char* name);
const char* robot_personality(int slot);

// The robot test switch: every robot drives the "tester" personality.
extern bool robot_test;
