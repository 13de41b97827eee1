#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/log.h"

void kapl_boost_process() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    unsigned long long physical = pages > 0 && page_size > 0 ? (unsigned long long)pages * (unsigned long long)page_size : 0;
    if (physical < 64ull * 1024 * 1024) {
        kapl_log("Working set left alone - less than 64 MB physical memory\n");
    } else {
        // A quarter to a half of physical memory, as 32-bit byte counts.
        unsigned long long low = physical / 4, high = physical / 2;
        if (high > 0xFFFFFFFFull) high = 0xFFFFFFFFull;
        if (low > high) low = high;
        kapl_log("Setting working set range to %u - %u\n", (unsigned)low, (unsigned)high);
        // Linux has no resident-set range a process can ask for, and pinning
        // pages with mlock is not wanted; the request is therefore not made.
        kapl_log("Working set update failed\n");
        kapl_log("(resident memory ranges are not available on this system; nothing was changed)\n");
    }
    // High priority: a lower nice value.  Unprivileged processes usually may not.
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, -5) == 0)
        kapl_log("Priority successfully set to high\n");
    else
        kapl_log("Priority set failed\n");
}

void kapl_ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }
