// libFuzzer harness for the console: each input line is typed into the field
// key by key (the bytes 1..6 stand for the editing keys) and submitted, and
// run once more as a whole line, offline.
#include <stddef.h>
#include <stdint.h>

#include "app/console.h"
#include "app/settings.h"
#include "core/messages.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_folders();
    settings_defaults();
    console_reset();
    const ConsoleKeys keys = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    char line[CONSOLE_LINE_MAX + 1];
    int n = 0;
    for (size_t i = 0; i < size && i < 8192; i++) {
        uint8_t b = data[i];
        if (b >= 1 && b <= 6) {
            console_key(1001 + b, &keys);   // history, scrolling, cursor
            continue;
        }
        if (b == '\n') {
            line[n] = 0;
            console_execute(line);
            console_key(keys.enter, &keys);
            n = 0;
            continue;
        }
        console_key(b, &keys);
        if (n < CONSOLE_LINE_MAX) line[n++] = (char)(b ? b : ' ');
    }
    line[n] = 0;
    console_execute(line);
    console_key(keys.enter, &keys);
    return 0;
}
