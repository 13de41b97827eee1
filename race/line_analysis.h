#pragma once
// Track analysis over the robots' line sets (race/lines.h): which line of
// the next set continues a line, the best chained time through the sets
// ahead, and what the track loader does once the lines are read (prune
// crowded first-lap sets, compute the lap lengths).
#include "race/lines.h"

// Whether line j (of the next set) continues line i: j's first point lies
// about one step beyond i's end (or near where i would go next), j runs on
// from there, and it starts no more than 15 ft/s slower than i ends.
bool lines_connect(const RobotLine* i, const RobotLine* j);
// The best chained expected time (tics) from set s on for `depth` sets,
// starting with line `first` of set s, priced in `mode`.  Unknown lines
// cost LINE_UNKNOWN_TIME; a line that connects to nothing counts with the
// worst case ahead.  -1 when line `first` is empty.
double chain_time(int s, int first, int depth, DriveMode mode);
// Prunes crowded first-lap sets (over 43 lines: the line crossing the most
// others goes) and computes the lap lengths (robot_lines.first_lap and
// normal_lap).
void analyze_lines();
