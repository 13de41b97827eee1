/*
 * Turns korvax-race's argv into one RaceArgs record. parse_race_args walks the options in a single
 * pass and checks each number against its range with parse_int. It accepts an output file only
 * when its folder exists. After the loop, a demo to play skips the race checks; otherwise a track
 * is required, along with laps or a time limit. race_usage is the help text.
 */
#include "tools/race/race_args.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

const char* const race_usage =
    "usage: korvax-race --track T --robots N --laps L [--minutes M]\n"
    "                   [--skill novice|amateur|expert] [--record FILE] [--seed S]\n"
    "                   [--results FILE]\n"
    "       korvax-race --play FILE [--results FILE]\n"
    "\n"
    "Runs a race of robot riders without a window, exactly as the game runs it,\n"
    "and prints the results (what the game writes to results.txt) on standard\n"
    "output.  The player's own results.txt and demos are never touched.\n"
    "  --track T     track folder name (as installed)\n"
    "  --robots N    robots on the grid, 1 to 160\n"
    "  --laps L      laps (after the time limit, with --minutes)\n"
    "  --minutes M   time limit in minutes; the race ends L laps after it\n"
    "  --skill S     robot skill: novice, amateur (default) or expert\n"
    "  --record FILE record the race as a demo into FILE\n"
    "  --results FILE write the results to FILE instead of standard output\n"
    "  --seed S      seed for the random numbers (default: the clock)\n"
    "  --play FILE   replay a demo and print the results it reaches\n"
    "  --trace SLOT  print the rider in SLOT every half second (standard error)\n"
    "  --costs       print where the time of a tic went (standard error)\n"
    "  --robot-stats print how each robot fared: race time, falls, careful\n"
    "                riding, longest stay within 10 ft (standard error)\n"
    "Progress (one line per lap of the leader), the messages the game would\n"
    "show and the warnings of its log go to standard error.\n";

// Accepts only a whole decimal string inside [lo, hi]; an empty string, trailing text such as
// "10x", or a value out of range fails and leaves *out untouched.
static bool parse_int(const char* s, int lo, int hi, int* out) {
    char* end;
    long v = strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

// The folder a file named on the command line would be written in exists.
static bool folder_exists(const char* file) {
    // A longer name is cut to 1023 characters before its folder is looked up.
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", file);
    char* slash = strrchr(folder, '/');
    // A bare name has no folder part and is written in the current folder, so it passes.
    if (!slash) return true;
    // For "/out.txt" the slash itself is kept, so the root "/" is checked instead of an empty
    // string.
    if (slash == folder) slash++;
    *slash = 0;
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

int parse_race_args(int argc, const char* const* argv, RaceArgs* out, char* err, int err_size) {
    // Defaults are set before the loop so any option left out keeps them; memset also clears
    // record, results, play and the flags.
    memset(out, 0, sizeof *out);
    out->plan = {nullptr, 10, 3, 0, 1, 0, false};
    out->trace = -1;
    HeadlessRace& plan = out->plan;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // An option that needs a value but comes last has v null, falls to the final else and is
        // reported as bad.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            out->help = true;
            // Parsing stops here, so options after --help are never checked.
            return 0;
        } else if (!strcmp(a, "--track") && v) {
            plan.track = v;
        } else if (!strcmp(a, "--robots") && v) {
            ok = parse_int(v, 1, 160, &plan.robots);
        } else if (!strcmp(a, "--laps") && v) {
            ok = parse_int(v, 0, 1000, &plan.laps);
        } else if (!strcmp(a, "--minutes") && v) {
            ok = parse_int(v, 0, 600, &plan.minutes);
        } else if (!strcmp(a, "--skill") && v) {
            // An unknown skill word gives -1, which makes ok false.
            plan.skill = !strcmp(v, "novice") ? 0 : !strcmp(v, "amateur") ? 1 : !strcmp(v, "expert") ? 2 : -1;
            ok = plan.skill >= 0;
        } else if ((!strcmp(a, "--record") || !strcmp(a, "--results")) && v) {
            if (!folder_exists(v)) {
                snprintf(err, (size_t)err_size, "bad option %.100s %.300s: its folder does not exist", a, v);
                return 2;
            }
            *(!strcmp(a, "--record") ? &out->record : &out->results) = v;
        } else if (!strcmp(a, "--seed") && v) {
            int seed = 0;
            // The upper limit is the largest int because parse_int writes an int; the value is
            // then stored unsigned.
            ok = parse_int(v, 0, 2147483647, &seed);
            plan.seed = (uint32_t)seed;
        } else if (!strcmp(a, "--trace") && v) {
            // Slots run 0 to 159, matching the 160 robots allowed at most.
            ok = parse_int(v, 0, 159, &out->trace);
        } else if (!strcmp(a, "--costs")) {
            out->costs = true;
            // The flags take no value, so continue skips the i++ that steps past one.
            continue;
        } else if (!strcmp(a, "--robot-stats")) {
            out->stats = true;
            continue;
        } else if (!strcmp(a, "--play") && v) {
            out->play = v;
        } else {
            ok = false;
            // The next argument was not consumed, so it is left out of the message.
            v = nullptr;
        }
        if (!ok) {
            snprintf(err, (size_t)err_size, "bad option %.100s%s%.100s", a, v ? " " : "", v ? v : "");
            return 2;
        }
        // Steps past the value this option consumed.
        i++;
    }
    // With --play, the track and lap checks below are skipped.
    if (out->play) return RACE_ARGS_RUN;
    if (!plan.track) {
        snprintf(err, (size_t)err_size, "a race needs --track (or --play a demo)");
        return 2;
    }
    // Zero laps is allowed only with a time limit, e.g. "--laps 0 --minutes 5" passes and "--laps
    // 0" alone fails.
    if (plan.laps == 0 && plan.minutes == 0) {
        snprintf(err, (size_t)err_size, "bad option --laps 0: a race of no laps needs --minutes");
        return 2;
    }
    return RACE_ARGS_RUN;
}
