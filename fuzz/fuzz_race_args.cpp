// libFuzzer harness for korvax-race's command line: the input is split at NUL
// bytes and line ends into arguments; whatever is accepted must be a race
// within the ranges the headless runner takes, and a file to write must be
// one of the arguments.
#include "fuzz_args.h"
#include "tools/race/race_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* argv[FUZZ_MAX_ARGS];
    int argc = fuzz_split_args(data, size, "korvax-race", argv);
    RaceArgs args;
    char err[300];
    if (parse_race_args(argc, argv, &args, err, sizeof err) != RACE_ARGS_RUN) return 0;
    const HeadlessRace& p = args.plan;
    if (!args.play && (!p.track || p.robots < 1 || p.robots > 160 || p.laps < 0 || p.minutes < 0 ||
                       (p.laps == 0 && p.minutes == 0) || p.skill < 0 || p.skill > 2))
        __builtin_trap();
    if (args.trace < -1 || args.trace > 159) __builtin_trap();
    const char* files[2] = {args.record, args.results};
    for (const char* file : files) {
        bool given = !file;
        for (int i = 1; i < argc && !given; i++) given = file == argv[i];
        if (!given) __builtin_trap();
    }
    return 0;
}
