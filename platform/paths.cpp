#include "platform/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.h"

// Copies path into buf without trailing "/" (the root stays "/").
static bool put_path(char* buf, int size, const char* path) {
    int n = snprintf(buf, (size_t)size, "%s", path);
    if (n <= 0 || n >= size) return false;
    while (n > 1 && buf[n - 1] == '/') buf[--n] = 0;
    return true;
}

bool kapl_app_data_folder(char* buf, int size) {
    // A relative XDG_DATA_HOME is invalid and ignored, as the desktop does.
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return put_path(buf, size, xdg);
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
        struct passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home) return false;
    char path[4096];
    int len = (int)strlen(home);
    while (len > 1 && home[len - 1] == '/') len--;
    int n = snprintf(path, sizeof path, "%.*s/.local/share", len, home);
    if (n <= 0 || n >= (int)sizeof path) return false;
    return put_path(buf, size, path);
}

bool kapl_exe_folder(char* buf, int size) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || n >= (ssize_t)sizeof path - 1) return false;
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (!slash) return false;
    if (slash == path)
        slash[1] = 0;
    else
        *slash = 0;
    return put_path(buf, size, path);
}

bool kapl_open_folder(const char* folder) {
    // "./" keeps a relative name that starts with "-" from being read as an option.
    char arg[4096];
    snprintf(arg, sizeof arg, "%s%s", folder[0] == '-' ? "./" : "", folder);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child exits at once so the browser is never our zombie.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            char* argv[] = {(char*)"xdg-open", arg, nullptr};
            execvp(argv[0], argv);
            int err = errno;
            ssize_t w = write(report[1], &err, sizeof err);
            (void)w;
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int err = 0;
    // The pipe closes without data when execvp succeeded.
    ssize_t got = read(report[0], &err, sizeof err);
    close(report[0]);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
    if (!ok) kapl_log("Can't start xdg-open for \"%.1000s\": %s\n", folder, got > 0 ? strerror(err) : "fork failed");
    return ok;
}
