// libFuzzer harness for the ride harness's command line: the input is split
// at NUL bytes and line ends into arguments, parsed, and on success the
// timeline is sampled across its span.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tools/ride/ride_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enum { MAX_ARGS = 96 };
    static char text[4096];
    if (size >= sizeof text) size = sizeof text - 1;
    memcpy(text, data, size);
    text[size] = 0;
    const char* argv[MAX_ARGS];
    int argc = 0;
    argv[argc++] = "korvax-ride";
    char* p = text;
    char* end = text + size;
    while (p < end && argc < MAX_ARGS) {
        char* q = p;
        while (q < end && *q && *q != '\n') q++;
        *q = 0;
        argv[argc++] = p;
        p = q + 1;
    }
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
