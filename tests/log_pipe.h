#pragma once
// The log lines written while a LogPipe lives.  They go through a pipe, not
// a file, so that a FullDisk limit in the same scope cannot stop them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/log.h"

struct LogPipe {
    int fds[2] = {-1, -1};
    bool had_env = false;
    std::string saved_env;

    LogPipe() {
        const char* v = getenv("KAPL_LOGFILE");
        had_env = v != nullptr;
        saved_env = v ? v : "";
        if (pipe2(fds, O_NONBLOCK) != 0) return;
        setenv("KAPL_LOGFILE", ("/proc/self/fd/" + std::to_string(fds[1])).c_str(), 1);
        kapl_log_restart();
    }
    ~LogPipe() {
        if (had_env)
            setenv("KAPL_LOGFILE", saved_env.c_str(), 1);
        else
            unsetenv("KAPL_LOGFILE");
        kapl_log_restart();
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // Everything logged since the last call.
    std::string text() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while (fds[0] >= 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        return out;
    }
};
