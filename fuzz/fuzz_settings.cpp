// The settings file "@config", with the rider profile block: read it, write
// it, read what was written and write again.  The two writes must be the same
// text, or some setting did not come back as it was saved.
#include "core/alloc.h"
#include "app/launch.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "fuzz/fuzz_files.h"

static void fresh_settings() {
    launch_defaults();
    settings_defaults();
    rider_profile_init();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFolders* dirs = fuzz_folders();
    fuzz_put_in(dirs->home, "config", data, size);
    fresh_settings();
    free_string_pool();
    fresh_settings();
    read_settings();
    if (!write_settings()) abort();
    char* first = fuzz_home_text("config");
    fresh_settings();
    read_settings();
    if (!write_settings()) abort();
    char* second = fuzz_home_text("config");
    if (!first || !second || strcmp(first, second) != 0) {
        fprintf(stderr, "settings changed between two saves:\n--- first\n%s\n--- second\n%s\n", first ? first : "",
                second ? second : "");
        abort();
    }
    free(first);
    free(second);
    return 0;
}
