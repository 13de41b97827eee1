#pragma once
// What server tests share: a track loader that needs no game data (the digest
// of the folder name stands for the track's digest) and a one-track config on
// a free port.
#include <string.h>

#include "files/digest.h"
#include "server/server.h"

inline bool fake_track(const char* folder, uint8_t digest[20], float* size) {
    Digest d = digest_of(folder, strlen(folder));
    memcpy(digest, d.bytes, 20);
    *size = 1024;
    return true;
}

inline ServerConfig loopback_config(double lineup, double gate, double results, int laps) {
    ServerConfig cfg;
    server_config_defaults(&cfg);
    cfg.port = 0;
    cfg.lineup_seconds = lineup;
    cfg.gate_seconds = gate;
    cfg.results_seconds = results;
    cfg.track_count = 1;
    strcpy(cfg.tracks[0].folder, "flatland");
    cfg.tracks[0].laps = laps;
    return cfg;
}
