// The server's config file.
#include <string.h>

#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 64 KiB are skipped, which also keeps the (int) cast below in range.
    if (size > 65536) return 0;
    ServerConfig cfg;
    server_config_defaults(&cfg);
    char err[128];
    parse_server_config((const char*)data, (int)size, &cfg, err, sizeof err);
    // The parse result is ignored: accepted or not, the config must stay within these limits.
    if (cfg.track_count < 0 || cfg.track_count > SERVER_TRACKS || cfg.max_riders < 1 || cfg.max_riders > SERVER_RIDERS)
        __builtin_trap();
    // Each folder name must end inside its own buffer.
    for (int i = 0; i < cfg.track_count; i++)
        if (strlen(cfg.tracks[i].folder) >= sizeof cfg.tracks[i].folder) __builtin_trap();
    return 0;
}
