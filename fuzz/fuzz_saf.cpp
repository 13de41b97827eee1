// A ".saf" archive as found on the search path: the index is built from it and
// every member it lists is opened by name and read to the end, through the
// gzip and descrambling stages when its name asks for them.
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_put("fuzz.saf", data, size);
    files_shutdown();
    const char* const* names = build_file_index();
    char buf[4096];
    for (int i = 0; names[i]; i++) {
        char name[1200];
        snprintf(name, sizeof name, "@%s", names[i]);
        describe_index_entry(i, buf, sizeof buf);
        DataFile* f = data_open(name, "rb");
        if (!f) continue;
        while (data_read(f, buf, sizeof buf) > 0) {
        }
        data_seek(f, 0);
        data_close(f);
    }
    files_shutdown();
    return 0;
}
