// Setup files ("@setups/" + name, written by players and shared): the input
// is read as a setup, the profile is saved and read back, and saved again.
// The two saves must be the same text, and reading a setup never touches a
// setting outside the rider profile.
#include "app/launch.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "core/alloc.h"
#include "fuzz/fuzz_files.h"

static void fresh_settings() {
    launch_defaults();
    settings_defaults();
    rider_profile_init();
    int count;
    const SettingKey* keys = rider_profile_keys(&count);
    register_profile_settings(keys, count);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFolders* dirs = fuzz_folders();
    char folder[400];
    snprintf(folder, sizeof folder, "%ssetups/", dirs->home);
    make_folders(folder);
    fuzz_put_in(folder, "input", data, size);
    fresh_settings();
    free_string_pool();
    fresh_settings();
    double fov = settings.fov.value;
    int lines = settings.message_lines;
    if (!read_profile_file("@setups/input")) abort();
    if (settings.fov.value != fov || settings.message_lines != lines) abort();
    if (!write_profile_file("@setups/first")) abort();
    fresh_settings();
    if (!read_profile_file("@setups/first") || !write_profile_file("@setups/second")) abort();
    char* first = fuzz_home_text("setups/first");
    char* second = fuzz_home_text("setups/second");
    if (!first || !second || strcmp(first, second) != 0) {
        fprintf(stderr, "setup changed between two saves:\n--- first\n%s\n--- second\n%s\n", first ? first : "",
                second ? second : "");
        abort();
    }
    free(first);
    free(second);
    return 0;
}
