// libFuzzer harness for the game's command line (korvax): the input is split
// at NUL bytes and line ends into arguments and read through the launch
// option table, then the launch options are settled as start-up does.
#include <math.h>
#include <stdio.h>

#include "app/launch.h"
#include "app/settings.h"
#include "fuzz_args.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "w");
    fuzz_folders();
    const char* argv[FUZZ_MAX_ARGS];
    int argc = fuzz_split_args(data, size, "korvax", argv);
    settings_defaults();
    launch_defaults();
    if (parse_command_line(argc, (char**)argv, sink) != LAUNCH_CONTINUE) return 0;
    settle_launch_options();
    const LaunchOptions& o = launch_options;
    if (!isfinite(o.lock_fps) || !isfinite(o.fake_lag) || o.fake_loss < 0 || o.fake_loss > 100) __builtin_trap();
    return 0;
}
