/*
 * Turns the server's command line into settings, driven by one table of options that serves both
 * the usage text and the parser. An option with a config key is rewritten as a "key value" line
 * and handed to parse_server_config, so it obeys exactly the config file's ranges. --config and
 * --bind have no key and are kept as pointers into argv. Every value is screened by value_fault
 * before it is used.
 */
#include "server/args.h"

#include <string.h>

struct ServerOption {
    const char* name;
    const char* meta;   // what the value is
    const char* key;    // config key, nullptr = kept in ServerArgs
    bool blanks;        // the value may hold blanks (inside it)
    const char* help;
};

// Usage lists the options in this order. If a name appeared twice, the parser would take the later
// row.
static const ServerOption options[] = {
    {"--config", "FILE", nullptr, false, "read \"key value\" lines first; the command line overrides them"},
    {"--port", "N", "port", false, "UDP port (default 19800)"},
    {"--password", "TEXT", "password", true, "riders must give the same password"},
    {"--max-riders", "N", "max_riders", false, "riders on the grid, 1..160 (default 40)"},
    {"--track", "FOLDER", "track", false, "adds a track of three laps to the rotation"},
    {"--bind", "ADDRESS", nullptr, false, "listen on this address only"},
    {"--robots", "N", "robots", false, "robots the server rides itself to fill the grid"},
    {"--robot-skill", "0..2", "robot_skill", false, "the robots' skill: novice, amateur, expert"},
};

void print_server_usage(FILE* out) {
    fprintf(out, "usage: korvax-server [options]\n");
    for (const ServerOption& o : options) {
        // Name and meta together, e.g. "--max-riders N", padded to 20 columns; a pair past 39
        // characters would be cut.
        char both[40];
        snprintf(both, sizeof both, "%s %s", o.name, o.meta);
        fprintf(out, "  %-20s %s\n", both, o.help);
    }
    fprintf(out, "  %-20s %s\n", "--help", "this text");
}

// Why a value cannot stand as its option's value, or nullptr.
static const char* value_fault(const ServerOption& o, const char* v) {
    size_t n = strlen(v);
    if (n == 0) return "is empty";
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = (unsigned char)v[i];
        if (ch < 32 || ch == 127) return "holds a control character";
        if (ch == '#') return "holds a \"#\"";
        // A blank is refused in an option without blanks, and in any option at the very start or
        // end, where the config parser's trimming would drop it.
        if (ch == ' ' && (!o.blanks || i == 0 || i == n - 1)) return "holds a blank";
    }
    return nullptr;
}

int parse_server_args(int argc, const char* const* argv, ServerConfig* cfg, ServerArgs* args, char* err,
                      int err_size) {
    memset(args, 0, sizeof *args);
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            args->help = true;
            return 0;
        }
        const ServerOption* o = nullptr;
        for (const ServerOption& row : options)
            if (!strcmp(a, row.name)) o = &row;
        if (!o) {
            snprintf(err, (size_t)err_size, "unknown option %.100s (--help lists them)", a);
            return 1;
        }
        if (i + 1 >= argc) {
            snprintf(err, (size_t)err_size, "%s needs a value", o->name);
            return 1;
        }
        const char* v = argv[++i];
        if (const char* why = value_fault(*o, v)) {
            snprintf(err, (size_t)err_size, "the value of %s %s", o->name, why);
            return 1;
        }
        // Only --config and --bind lack a key, so any other keyless row here is --bind.
        if (!o->key) {
            if (!strcmp(o->name, "--config")) args->config = v;
            else args->bind = v;
            continue;
        }
        char line[300];
        int n = snprintf(line, sizeof line, "%s %s", o->key, v);
        char why[128];
        // A line such as "max_riders 200" fails parse_server_config's range check of
        // 1..SERVER_RIDERS. A line that would be cut at 299 characters is refused rather than
        // parsed short.
        if (n >= (int)sizeof line || parse_server_config(line, n, cfg, why, sizeof why)) {
            snprintf(err, (size_t)err_size, "bad value for %s: %.100s", o->name, v);
            return 1;
        }
    }
    return SERVER_ARGS_RUN;
}
