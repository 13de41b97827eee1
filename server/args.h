#pragma once
// The race server's command line.  Options that are config keys are read as
// the config file's lines would be, so both share one set of ranges; the
// others land in ServerArgs.  Option values come from whoever starts the
// server: a value that could read as more than its own key (control
// characters, a "#" comment, blanks where none belong) is refused.
#include <stdio.h>

#include "server/server.h"

struct ServerArgs {
    const char* config;   // --config FILE (points into argv), nullptr = none
    const char* bind;     // --bind ADDRESS (points into argv), nullptr = every address
    bool help;            // --help
};

enum { SERVER_ARGS_RUN = -1 };

// Reads argv[1..argc-1]: config keys into cfg, the rest into args.  Returns
// SERVER_ARGS_RUN, 0 for --help (args->help set) or 1 with the message in
// err.  --config is only noted: the caller reads the file into cfg first and
// then applies the command line over it.
int parse_server_args(int argc, const char* const* argv, ServerConfig* cfg, ServerArgs* args, char* err,
                      int err_size);
// The usage text: a line per option.
void print_server_usage(FILE* out);
