// Camera key files ("@keycam/" + name, written by players and shared): the
// input is read as a key file, the keys are saved and read back.  Saved keys
// are printed rounded, so a key at the edge of a range may drop out on the
// second reading, but a second reading never finds more keys.
#include "fuzz/fuzz_files.h"
#include "replay/keycam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_folders();
    fuzz_put("keycam/input", data, size);
    keycam_read("input");
    int first = keycam.count;
    for (int i = 1; i < keycam.count; i++)
        if (keycam.keys[i - 1].tic > keycam.keys[i].tic) abort();
    keycam_write("again");
    keycam_read("again");
    if (keycam.count > first) abort();
    keycam_clear();
    return 0;
}
