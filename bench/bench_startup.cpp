// Start-up time to the first shown frame, and the CPU the idle title screen
// takes.  Runs the real game in its own virtual X server with an empty home
// folder; prints the figures.
//
// Usage: bench_startup [runs]
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Monotonic wall time, since start-up is measured in real seconds and not in CPU time.
static double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// True when any line read from the file contains text; a missing file gives false, so waiting on a
// log the game has not yet created simply keeps polling.
static bool file_has(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[8192];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = strstr(line, text) != nullptr;
    fclose(f);
    return found;
}

// Rereads the whole file every millisecond until text appears or timeout seconds pass.
static bool wait_for(const std::string& path, const char* text, double timeout) {
    double end = now_seconds() + timeout;
    while (now_seconds() < end) {
        if (file_has(path, text)) return true;
        usleep(1000);
    }
    return false;
}

// CPU ticks of a process (thread == 0) or of one of its threads.
static long cpu_ticks(pid_t pid, pid_t thread = 0) {
    // Returns -1 when the stat file cannot be read, for instance once the process has exited.
    char path[96];
    if (thread) snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)pid, (int)thread);
    else snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // The command name may itself hold spaces or parentheses, so the last ')' is the only
    // dependable end of it.
    const char* p = strrchr(buf, ')');  // fields after the command name
    if (!p) return -1;
    long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2) return -1;
    return utime + stime;
}

// In the child, stdout and stderr go to /dev/null so the game's and the X server's output does not
// mix with the figures; a failed execve exits with 127.
static pid_t spawn(char* const* argv, char* const* envp) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(argv[0], argv, envp);
        _exit(127);
    }
    return pid;
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    std::string game = std::string(KORVAX_PRODUCT_DIR) + "/korvax";
    char display[16];
    // A display number from 180 to 239 derived from the pid, so benches running side by side are
    // likely to get different displays.
    snprintf(display, sizeof display, ":%d", 180 + getpid() % 60);
    char xvfb[] = "/usr/bin/Xvfb";
    char screen[] = "-screen", zero[] = "0", geometry[] = "1280x1024x24", nolisten[] = "-nolisten", tcp[] = "tcp";
    char* xargv[] = {xvfb, display, screen, zero, geometry, nolisten, tcp, nullptr};
    extern char** environ;
    pid_t x = spawn(xargv, environ);
    std::string socket = std::string("/tmp/.X11-unix/X") + (display + 1);
    // Waits up to 5 s (500 polls of 10 ms) for the X server's socket, then 200 ms more before the
    // first game starts.
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; i++) usleep(10000);
    usleep(200000);

    double best = 1e9, total = 0;
    double cpu_percent = -1, main_thread_percent = -1;
    for (int run = 0; run < runs; run++) {
        // mkdtemp fills in the XXXXXX in place, giving every run a fresh empty home folder.
        char home[] = "/tmp/korvax-bench.XXXXXX";
        if (!mkdtemp(home)) return 1;
        std::string log = std::string(home) + "/Korvax/lastlog.txt";
        std::string env_home = std::string("XDG_DATA_HOME=") + home;
        std::string env_display = std::string("DISPLAY=") + display;
        // The game gets only these two variables, not the bench's own environment.
        char* envp[] = {&env_home[0], &env_display[0], nullptr};
        char* gargv[] = {&game[0], nullptr};
        double t0 = now_seconds();
        pid_t g = spawn(gargv, envp);
        bool shown = wait_for(log, "First frame shown", 20);
        double t = now_seconds() - t0;
        if (!shown) {
            fprintf(stderr, "run %d: no first frame\n", run);
        } else {
            best = t < best ? t : best;
            total += t;
            printf("run %d: first frame after %.3f s\n", run, t);
        }
        // Idle CPU is taken on the first run only, one second after the main loop starts, over a 5
        // s span.
        if (run == 0 && wait_for(log, "Entering main loop", 20)) {
            sleep(1);
            long hz = sysconf(_SC_CLK_TCK);
            // The main thread's task id equals the process id.
            long a = cpu_ticks(g), main_a = cpu_ticks(g, g);
            double s0 = now_seconds();
            sleep(5);
            long b = cpu_ticks(g), main_b = cpu_ticks(g, g);
            double span = now_seconds() - s0;
            // For example, 50 ticks over 5 s with 100 ticks a second give 50 * 100 / 100 / 5 = 10
            // % of one core.
            cpu_percent = (b - a) * 100.0 / hz / span;
            main_thread_percent = (main_b - main_a) * 100.0 / hz / span;
        }
        kill(g, SIGTERM);
        int status = 0;
        // The game has 15 s to exit on SIGTERM, checked every 10 ms, before it is killed.
        double deadline = now_seconds() + 15;
        while (waitpid(g, &status, WNOHANG) == 0) {
            if (now_seconds() > deadline) {
                fprintf(stderr, "run %d: the game did not close on SIGTERM\n", run);
                kill(g, SIGKILL);
                waitpid(g, &status, 0);
                break;
            }
            usleep(10000);
        }
        std::string cmd = std::string("rm -rf '") + home + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", home);
    }
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    // best is below 1e9 only when at least one run showed its first frame.
    if (best < 1e9) printf("start-up to first frame: best %.3f s, mean %.3f s over %d runs\n", best, total / runs, runs);
    if (cpu_percent >= 0)
        printf("idle title screen: %.1f %% of one core (5 s), of which the game thread %.1f %%; the rest is the "
               "GL driver's threads\n",
               cpu_percent, main_thread_percent);
    return 0;
}
