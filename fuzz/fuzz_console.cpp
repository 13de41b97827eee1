// libFuzzer harness for the console: each input line is typed into the field
// key by key (the bytes 1..6 stand for the editing keys) and submitted, and
// run once more as a whole line, offline.  Whatever the lines, the settings
// the commands set stay in their ranges.
#include <stddef.h>
#include <stdint.h>

#include "app/console.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "replay/keycam.h"
#include "core/messages.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_folders();
    settings_defaults();
    rider_profile_init();
    int count;
    const SettingKey* profile = rider_profile_keys(&count);
    register_profile_settings(profile, count);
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
    if (!(settings.fov.value >= 10 && settings.fov.value <= 170)) abort();
    if (!(settings.map_scale >= 0.125f && settings.map_scale <= 8)) abort();
    if (settings.billboard_optimize_lookahead < 0 || settings.billboard_optimize_lookahead > 4096) abort();
    if (settings.message_lines < 0 || settings.message_lines > MESSAGE_RING) abort();
    for (int i = 1; i < keycam.count; i++)
        if (keycam.keys[i - 1].tic > keycam.keys[i].tic) abort();
    keycam_clear();
    return 0;
}
