#pragma once
// What the command-line harnesses share: the input split at NUL bytes and
// line ends into arguments after the program's name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum { FUZZ_MAX_ARGS = 96 };

// Fills argv (FUZZ_MAX_ARGS entries) from the input; returns argc.  The
// arguments point into a static copy of the input.
inline int fuzz_split_args(const uint8_t* data, size_t size, const char* program, const char** argv) {
    static char text[4096];
    if (size >= sizeof text) size = sizeof text - 1;
    memcpy(text, data, size);
    text[size] = 0;
    int argc = 0;
    argv[argc++] = program;
    char* p = text;
    char* end = text + size;
    while (p < end && argc < FUZZ_MAX_ARGS) {
        char* q = p;
        while (q < end && *q && *q != '\n') q++;
        *q = 0;
        argv[argc++] = p;
        p = q + 1;
    }
    return argc;
}
