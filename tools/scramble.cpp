// scramble IN OUT: writes IN scrambled (or, given a scrambled file, plain) to
// OUT, with the keystream the file layer uses for ".scram" data.
#include <stdio.h>

#include "files/datafile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: scramble IN OUT\n");
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        fprintf(stderr, "scramble: can't read %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "scramble: can't write %s\n", argv[2]);
        fclose(in);
        return 1;
    }
    uint32_t state = SCRAMBLE_KEY;
    unsigned char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        scramble_bytes(&state, buf, (int)n);
        if (fwrite(buf, 1, n, out) != n) ok = false;
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "scramble: failed writing %s\n", argv[2]);
        remove(argv[2]);
        return 1;
    }
    return 0;
}
