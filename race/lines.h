#pragma once
// The robots' line sets and the lines file.
//
// Robots ride recorded lines: for every segment that ends at a counted
// checkpoint the track keeps a set of up to 45 lines, each a list of points
// (position, speed, lean) a rider passed through, with statistics of how
// robots fared on it.  Sets are numbered by counted gate: the counted
// first-lap gates first, then the counted normal-lap gates; set s at or
// beyond the first-lap count E stands for set (s - E) mod K + E on every
// lap, K being the counted normal-lap gates.
//
// This module owns the sets (robot_lines), what a line is expected to cost
// in each drive mode, the lines file, and the offering of a new candidate
// line to a set.
//
// Lines are kept per track and skill in "lines_novice", "lines_amateur" and
// "lines_expert" in the track folder:
//   "ct03 %d\n"                       number of sets
//   per set "%d\n"                    number of lines written for it
//   per line "%d %d %d %d %d %d %d %d %d\n"
//        point count, time A, time B, successes, best A, best B, sum A,
//        sum B, failures (times in tics)
//   per point "[%f %f %f] %f %f\n"    x, y, z, speed (negative airborne), lean
// A file whose set count differs from the track's is ignored.

enum {
    ROBOT_SKILLS = 3,
    LINE_SLOTS = 45,
    LINE_MAX_POINTS = 4096,          // longer lines are dropped when read
    LINE_UNKNOWN_TIME = 1000000
};

struct LinePoint {
    float x, y, z;
    float speed;   // ft/s, negative when neither wheel touched the ground
    float lean;    // rad
};

struct RobotLine {
    LinePoint* points;   // nullptr: empty slot
    int count;
    int time_a, time_b;  // timings of the run that created the line
    int successes;
    int best_a, best_b;  // LINE_UNKNOWN_TIME = none
    int sum_a, sum_b;
    int failures;
    int last_picked;     // tic
    int id;
};

struct LineSet {
    RobotLine lines[LINE_SLOTS];
};

struct RobotLines {
    LineSet* sets;
    int count;           // sets
    int first_counted;   // E
    int normal_counted;  // K
    bool loaded;         // lines came from a file (they are written back)
    int next_id;
    double first_lap, normal_lap;   // fastest chained laps, seconds (logged)
};
extern RobotLines robot_lines;

// How a robot prices a line when it picks one.  Each personality drives in
// one mode, and in another while it leads by far.
enum DriveMode {
    // Mean time A of a line that succeeded 5 times, plus 5 s times its
    // failure share.
    DRIVE_PROVEN,
    // As proven, with failures weighing a seventh more.
    DRIVE_WARY,
    // One success is enough, but failures weigh four times (at most the
    // whole 5 s).
    DRIVE_EAGER,
    // The least tried lines first, whatever their times: lines are learned
    // by trying them.
    DRIVE_EXPLORE,
    DRIVE_MODES
};

// Verbose driver and line logging (the program's debug level).
extern int robot_verbose;

// "lines_novice", "lines_amateur" or "lines_expert"; nullptr outside 0..2.
const char* lines_file_name(int skill);

// Makes room for `sets` empty line sets (the track loader calls this with
// line_set_count() once the gates are loaded).  lines_per_set is always 45.
void allocate_line_sets(int sets, int lines_per_set);
// The number of sets the loaded gates call for: counted first-lap gates
// plus counted normal-lap gates.
int line_set_count();
// Empties every set; the sets stay (before a new session).
void clear_line_sets();
// Drops the sets themselves (track release).
void free_line_sets();
// Empties one slot of a set.
void free_line(RobotLine* line);
// The set a counted-gate number stands for (laps fold onto the normal lap).
int fold_set(int s);
// The counted-gate number of sequence index a (how many counted gates come
// before it), and whether a itself is counted.
int counted_before(int a);
bool counted_gate(int a);
// Marks every line as last picked at `tic`.
void mark_line_sets_used(int tic);

// Keeps successes and failures below 65536 and the sums at most 100000000
// by halving (at most 17 times), then clamps.
void limit_line_statistics(RobotLine* line);
// Expected time of a line in tics in a drive mode; LINE_UNKNOWN_TIME when
// unknown.
int line_expected_time(const RobotLine* line, DriveMode mode);

// Reads "@" + folder + "/" + lines_file_name(skill).  Returns the number of
// lines stored, -1 when the file is missing or ignored.
int read_lines(const char* folder, int skill);
// Parses lines-file text into the sets.  Returns the number of lines stored,
// or -1 when the text is ignored (bad header, set count mismatch).  Parsing
// stops at the first item that does not read; what was read stays.
int parse_lines_text(const char* text);
// Writes the sets back to the same file (only when lines were loaded);
// written to a temporary name first.
bool write_lines(const char* folder, int skill);
// Writes the sets to any data name regardless of where they came from.
bool write_lines_file(const char* name);

// Offers a recorded segment as a candidate line of set s: a duplicate is
// rejected, else it takes an empty slot or the worst line's slot unless
// that line is still expected to be faster than 5/4 of the candidate's
// time B.  Returns the slot taken, or -1.
int offer_line(int s, const LinePoint* points, int count, int time_a, int time_b);
