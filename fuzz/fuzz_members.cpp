// One stored file read through each stage of the file layer: as a plain file,
// gzip-compressed (".gz"), scrambled (".scram") and both (".gz.scram").  The
// first byte picks the stage; the rest is the file.  Reading goes through
// lines, characters and formatted input as the loaders use them.
#include "fuzz/fuzz_files.h"

static const char* const stored_names[4] = {"m", "m.gz", "m.scram", "m.gz.scram"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_folders();
    int variant = data[0] & 3;
    for (int v = 0; v < 4; v++) fuzz_remove(stored_names[v]);
    fuzz_put(stored_names[variant], data + 1, size - 1);
    DataFile* f = data_open("@m", "rb");
    if (!f) return 0;
    char line[256];
    int mode = data[0] >> 2;
    for (int steps = 0; steps < 100000; steps++) {
        if (mode & 1) {
            if (!data_gets(f, line, sizeof line)) break;
        } else if (mode & 2) {
            float x;
            int n;
            char word[64];
            if (data_scanf(f, " %f %63s %d", &x, word, &n) <= 0 && data_getc(f) < 0) break;
        } else {
            data_skip_comments(f);
            if (data_read_int(f) == -2147483647 - 1 && data_getc(f) < 0) break;
        }
    }
    data_close(f);
    return 0;
}
