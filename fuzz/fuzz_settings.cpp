// The settings file "@config", with the rider profile block: read it, write
// it, read what was written and write again.  The two writes must be the same
// text, or some setting did not come back as it was saved.
#include "core/alloc.h"
#include "app/launch.h"
#include "app/settings.h"
#include "bike/setup.h"
#include "fuzz/fuzz_files.h"

static char* saved_text() {
    char path[1024];
    snprintf(path, sizeof path, "%sconfig", fuzz_folders()->home);
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* text = (char*)qz_malloc((size_t)n + 1);
    if (fread(text, 1, (size_t)n, f) != (size_t)n) abort();
    text[n] = 0;
    fclose(f);
    return text;
}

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
    char* first = saved_text();
    fresh_settings();
    read_settings();
    if (!write_settings()) abort();
    char* second = saved_text();
    if (!first || !second || strcmp(first, second) != 0) {
        fprintf(stderr, "settings changed between two saves:\n--- first\n%s\n--- second\n%s\n", first ? first : "",
                second ? second : "");
        abort();
    }
    qz_free(first);
    qz_free(second);
    return 0;
}
