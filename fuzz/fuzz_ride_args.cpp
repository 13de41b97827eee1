// libFuzzer harness for the ride harness's command line: the input is split
// at NUL bytes and line ends into arguments, parsed, and on success the
// timeline is sampled across its span.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_args.h"
#include "tools/ride/ride_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* argv[FUZZ_MAX_ARGS];
    int argc = fuzz_split_args(data, size, "korvax-ride", argv);
    static RideOptions options;
    char err[256];
    if (parse_ride_args(argc, argv, &options, err, sizeof err)) {
        float value[RC_COUNT];
        unsigned set;
        for (int i = 0; i < options.event_count; i++) ride_controls_at(&options, options.events[i].at, value, &set);
        ride_controls_at(&options, 1e9, value, &set);
    }
    return 0;
}
