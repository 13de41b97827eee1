#pragma once
// A full disk for one scope: while a FullDisk lives, no file of this process
// can grow past the given size; writes beyond it fail (EFBIG) as they would
// on a full disk, instead of raising SIGXFSZ.
#include <signal.h>
#include <sys/resource.h>

struct FullDisk {
    struct rlimit before;
    void (*handler_before)(int);

    explicit FullDisk(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        handler_before = signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = before;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, handler_before);
    }
};
