// libFuzzer harness for korvax-server's command line: the input is split at
// NUL bytes and line ends into arguments and read over the default config;
// whatever is accepted must leave a config within its ranges.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_args.h"
#include "server/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* argv[FUZZ_MAX_ARGS];
    int argc = fuzz_split_args(data, size, "korvax-server", argv);
    static ServerConfig cfg;
    server_config_defaults(&cfg);
    ServerArgs args;
    char err[200];
    if (parse_server_args(argc, argv, &cfg, &args, err, sizeof err) != SERVER_ARGS_RUN) return 0;
    if (cfg.port < 0 || cfg.port > 65535 || cfg.max_riders < 1 || cfg.max_riders > SERVER_RIDERS ||
        cfg.robots < 0 || cfg.robots > SERVER_RIDERS || cfg.robot_skill < 0 || cfg.robot_skill > 2 ||
        cfg.track_count < 0 || cfg.track_count > SERVER_TRACKS)
        __builtin_trap();
    for (int i = 0; i < cfg.track_count; i++)
        for (const char* c = cfg.tracks[i].folder; *c; c++)
            if ((unsigned char)*c < 32 || *c == ' ') __builtin_trap();
    for (const char* c = cfg.password; *c; c++)
        if ((unsigned char)*c < 32 || *c == '#') __builtin_trap();
    return 0;
}
