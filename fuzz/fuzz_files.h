#pragma once
// What the harnesses share: a private game-data folder and home folder (under
// /dev/shm when it can be written, else /tmp), made on the first input and
// removed at exit, and a way to put an input there as a file so that the real
// file layer opens it exactly as it opens game data.
#include <ftw.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/datafile.h"

struct FuzzFolders {
    char root[256];
    char game[300];  // the game data folder, ending in "/"
    char home[300];  // the home folder ("@" names are written here), ending in "/"
};

inline FuzzFolders fuzz_dirs;

inline int fuzz_remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

inline void fuzz_remove_root() { nftw(fuzz_dirs.root, fuzz_remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Sets QZ_HOME and XDG_DATA_HOME to the private folders on the first call.
inline const FuzzFolders* fuzz_folders() {
    if (fuzz_dirs.root[0]) return &fuzz_dirs;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(fuzz_dirs.root, sizeof fuzz_dirs.root, "%s/korvax-fuzz-XXXXXX", base);
    if (!mkdtemp(fuzz_dirs.root)) abort();
    snprintf(fuzz_dirs.game, sizeof fuzz_dirs.game, "%s/game/", fuzz_dirs.root);
    snprintf(fuzz_dirs.home, sizeof fuzz_dirs.home, "%s/xdg/Korvax/", fuzz_dirs.root);
    make_folders(fuzz_dirs.game);
    make_folders(fuzz_dirs.home);
    char xdg[300];
    snprintf(xdg, sizeof xdg, "%s/xdg", fuzz_dirs.root);
    setenv("XDG_DATA_HOME", xdg, 1);
    fuzz_dirs.game[strlen(fuzz_dirs.game) - 1] = 0;
    setenv("QZ_HOME", fuzz_dirs.game, 1);
    strcat(fuzz_dirs.game, "/");
    files_shutdown();
    atexit(fuzz_remove_root);
    return &fuzz_dirs;
}

// Writes bytes as the file rel inside folder (a FuzzFolders path), making
// missing folders.
inline void fuzz_put_in(const char* folder, const char* rel, const void* data, size_t size) {
    char path[1024];
    snprintf(path, sizeof path, "%s%s", folder, rel);
    make_folders(path);
    FILE* f = fopen(path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// The same inside the game data folder ("@" + rel opens it).
inline void fuzz_put(const char* rel, const void* data, size_t size) {
    fuzz_put_in(fuzz_folders()->game, rel, data, size);
}

inline void fuzz_put_text(const char* rel, const char* text) { fuzz_put(rel, text, strlen(text)); }

// The files of a small flat track "@t" (a level-3 heightfield at 10 ft, one
// dirt texture, a plain tile map), for harnesses whose input is read over a
// loaded track.
inline void fuzz_put_flat_track() {
    fuzz_put_text("t/terrain.hf", "3 4.0 0.0 10.0\n");
    fuzz_put_text("t/texturelist", "dirt.png\n");
    static const uint8_t tiles[64] = {0};
    fuzz_put("t/tilemap", tiles, sizeof tiles);
}

// The whole file rel of the home folder as a NUL-terminated string (free
// it), nullptr when it cannot be read.
inline char* fuzz_home_text(const char* rel) {
    char path[1024];
    snprintf(path, sizeof path, "%s%s", fuzz_folders()->home, rel);
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* text = (char*)malloc((size_t)n + 1);
    if (!text || fread(text, 1, (size_t)n, f) != (size_t)n) abort();
    text[n] = 0;
    fclose(f);
    return text;
}

inline void fuzz_remove(const char* rel) {
    char path[1024];
    snprintf(path, sizeof path, "%s%s", fuzz_folders()->game, rel);
    remove(path);
}
