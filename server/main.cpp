// korvax-server: the dedicated race server.  No window; it loads the tracks of
// its rotation from the same game data as the game.
//
//   korvax-server [--config FILE] [--port N] [--password TEXT] [--max-riders N]
//                 [--track FOLDER] [--bind ADDRESS] [--robots N] [--robot-skill 0..2]
//   korvax-server --help
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "bike/bike.h"
#include "files/datafile.h"
#include "platform/process.h"
#include "server/args.h"
#include "server/server.h"
#include "server/sim.h"
#include "session/reset.h"
#include "track/session.h"

static volatile sig_atomic_t stop_requested;
static void on_signal(int) { stop_requested = 1; }

static void log_to_stdout(const char* line) {
    time_t t = time(nullptr);
    tm utc;
    gmtime_r(&t, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    printf("%s %s\n", stamp, line);
    fflush(stdout);
}

static double steady_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static bool read_config(const char* path, ServerConfig* cfg) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "korvax-server: can't open %s\n", path);
        return false;
    }
    static char text[65536];
    size_t n = fread(text, 1, sizeof text, f);
    fclose(f);
    char err[128];
    if (parse_server_config(text, (int)n, cfg, err, sizeof err)) {
        fprintf(stderr, "korvax-server: %s\n", err);
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    kapl_ignore_file_size_signal();
    ServerConfig cfg;
    server_config_defaults(&cfg);
    ServerArgs args;
    char err[200];
    int status = parse_server_args(argc, argv, &cfg, &args, err, sizeof err);
    if (args.help) {
        print_server_usage(stdout);
        return 0;
    }
    if (status != SERVER_ARGS_RUN) {
        fprintf(stderr, "korvax-server: %s\n", err);
        return status;
    }
    // The config file first, so the command line overrides it.
    if (args.config) {
        server_config_defaults(&cfg);
        if (!read_config(args.config, &cfg)) return 1;
        parse_server_args(argc, argv, &cfg, &args, err, sizeof err);
    }
    uint32_t bind_host = 0;
    if (args.bind) {
        NetAddress addr;
        if (!net_resolve(args.bind, 1, &addr)) {
            fprintf(stderr, "korvax-server: can't resolve %s\n", args.bind);
            return 1;
        }
        bind_host = addr.host;
    }
    if (cfg.track_count == 0) server_config_add_track(&cfg, "flatland", 3);

    // The game data lives beside the program unless QZ_HOME says otherwise.
    if (!getenv("QZ_HOME")) {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            if (char* slash = strrchr(exe, '/')) *slash = 0;
            setenv("QZ_HOME", exe, 1);
        }
    }
    build_file_index();
    create_bike_world();
    if (!find_tracks()) {
        fprintf(stderr, "korvax-server: no tracks in the game data\n");
        return 1;
    }
    // Every track of the rotation must load: a server racing on nothing is
    // refused at the start, not found out by its riders.
    for (int i = 0; i < cfg.track_count; i++) {
        uint8_t digest[20];
        float size;
        if (!sim_load_track(cfg.tracks[i].folder, digest, &size)) {
            fprintf(stderr, "korvax-server: can't load the track '%s'\n", cfg.tracks[i].folder);
            close_session();
            return 1;
        }
    }
    server_set_log(log_to_stdout);
    server_set_track_loader(sim_load_track);
    server_set_robots(&sim_robots);
    if (!server_start(&cfg, bind_host)) return 1;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!stop_requested) {
        server_poll(steady_seconds());
        server_wait(1.0 / 256);
    }
    log_to_stdout("server stopped");
    server_free();
    close_session();
    return 0;
}
