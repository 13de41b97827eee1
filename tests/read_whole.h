#pragma once
// The whole contents of a file as a string; empty when it cannot be opened.
#include <stdio.h>

#include <string>

inline std::string read_whole(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}
