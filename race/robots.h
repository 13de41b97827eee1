#pragma once
// Robot riders.
//
// Robots ride recorded lines: for every segment that ends at a counted
// checkpoint the track keeps a set of up to 45 lines, each a list of points
// (position, speed, lean) a rider passed through, with statistics of how
// robots fared on it.  Sets are numbered by counted gate: the counted
// first-lap gates first, then the counted normal-lap gates; set s at or
// beyond the first-lap count E stands for set (s - E) mod K + E on every
// lap, K being the counted normal-lap gates.
//
// A robot picks one line per set ahead of it (weighing expected time,
// how well the line continues its path and how recently it was picked),
// splices it onto its path and steers and throttles along the path through
// the same controls a player uses.  Every segment a human rider completes
// offline becomes a candidate line; every segment a robot completes on its
// line counts as a success or a failure of that line.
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
#include <stdint.h>

#include "core/slots.h"

struct Bike;

enum {
    ROBOT_SKILLS = 3,
    LINE_SLOTS = 45,
    LINE_MAX_POINTS = 4096,          // longer lines are dropped when read
    ROBOT_PATH_POINTS = 512,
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
// The set a counted-gate number stands for (laps fold onto the normal lap).
int fold_set(int s);
// The counted-gate number of sequence index a (how many counted gates come
// before it), and whether a itself is counted.
int counted_before(int a);
bool counted_gate(int a);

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

// Keeps successes and failures below 65536 and the sums at most 100000000
// by halving (at most 17 times), then clamps.
void limit_line_statistics(RobotLine* line);
// Expected time of a line in tics by pick mode 0..3; LINE_UNKNOWN_TIME when
// unknown.
int line_expected_time(const RobotLine* line, int mode);
// Whether line j (of the next set) continues line i.
bool lines_connect(const RobotLine* i, const RobotLine* j);
// Prunes crowded first-lap sets and computes the lap lengths.
void analyze_lines();
// Marks every line as last picked at `tic`.
void mark_line_sets_used(int tic);

// Personalities: "heron", "kestrel", "osprey", "tester".  An unknown name
// logs "auto pilot personality '%s' not found" and gives heron.
void set_personality(int slot, const char* name);
const char* robot_personality(int slot);
int personality_mode(int slot, bool leading_far);

// Picks a line of set s for the robot in `slot`: its slot index in the set,
// -1 when the set has no line or the robot has finished.
int pick_line(int slot, int s);

// The robot driver for one tic (before the bike update): follows its path,
// picks and splices lines, starts, recovers, and writes the controls.
void auto_pilot(int slot, int tic);

// Learning, called by the progress code: every 32nd tic for every rider
// (human riders' segments are recorded), and when a rider registers
// sequence gate a.
void learn_sample(int slot, int tic);
void learn_segment(int slot, int a);

// Offers a recorded segment as a candidate line of set s: a duplicate is
// rejected, else it takes an empty slot or the worst line's slot unless
// that line is still expected to be faster than 5/4 of the candidate's
// time B.  Returns the slot taken, or -1.
int offer_line(int s, const LinePoint* points, int count, int time_a, int time_b);

// The robot test switch: every robot drives the "tester" personality.
extern bool robot_test;
// Offline races learn lines (the "--learn"/"--nolearn" option; on by
// default).
extern bool robot_learning;
// Verbose driver and line logging (the program's debug level).
extern int robot_verbose;
// Forgets every robot's driver state (each session reset).
void clear_robot_drivers();

// A robot's driver state, for tests and tools.
struct RobotPath {
    LinePoint points[ROBOT_PATH_POINTS];
    int count;
    int target;          // index of the point being aimed at
    int last_advance;    // tic
    int careful;         // 0 normal, 1..3 careful
    int next_set;        // counted-gate number of the next set to pick
};
// nullptr when the slot holds no robot driver yet.
const RobotPath* robot_path(int slot);

// How the robots of a race fare, tic by tic, for the tools and tests that
// judge the driving.  A robot "stays" while it keeps within `radius` ft of
// where it was when it last moved farther; the longest stay after the gate
// drop is kept (with where it happened).  Finished robots are not watched.
struct RobotWatch {
    double radius;   // ft
    struct {
        double anchor[2];
        int since;            // tic the current stay began
        int longest;          // tics
        double where[2];      // centre of the longest stay
        int careful;          // tics ridden carefully (slow, after trouble)
        int pushed;           // tics pushed back towards the line
        int thrown;           // riders thrown off
        int laid_down;        // bikes that came to rest on their side
        bool lying;
    } robots[RIDER_SLOTS];
};
// Call after every tic of the race, with the same watch from the drop on
// (radius set, the rest zeroed).
void watch_robots(RobotWatch* w);
