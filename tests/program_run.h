#pragma once
// Runs one of our programs from the product folder as a user would, with a
// private home folder, and keeps its exit status and both output streams.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "read_whole.h"

struct ProgramRun {
    int status;   // exit status; 124 when it ran past the time limit
    std::string out, err;
};

// `args` is pasted into a shell command line as written; `xdg` is the
// XDG_DATA_HOME the program runs with ("" = a fresh one).
inline ProgramRun run_program(const std::string& program, const std::string& args, int seconds = 60,
                              const std::string& xdg = "") {
    char dir[] = "/tmp/korvax-program-XXXXXX";
    ProgramRun r = {-1, "", ""};
    if (!mkdtemp(dir)) return r;
    std::string d = dir;
    std::string cmd = "cd " + d + " && XDG_DATA_HOME=" + (xdg.empty() ? d + "/home" : xdg) + " timeout " + std::to_string(seconds) + " " +
                      KORVAX_PRODUCT_DIR "/" + program + " " + args + " >" + d + "/out 2>" + d + "/err";
    int raw = system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_whole(d + "/out");
    r.err = read_whole(d + "/err");
    std::string clean = "rm -rf " + d;
    if (system(clean.c_str()) != 0) r.status = -1;
    return r;
}
