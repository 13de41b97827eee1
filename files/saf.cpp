/*
 * Writes an archive made of a header of "size name" lines, ended by a "-" line, followed by each
 * member's bytes in the same order. Every source is checked with stat before the target is opened,
 * so an unreadable file, an unstorable name or a total above 2147483647 bytes fails without
 * touching the target. The output goes through a save handle that is committed only after every
 * member has copied fully.
 */
#include "files/saf.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "platform/log.h"

// A header line holds at most 1023 bytes with its "\n"; readers reject longer
// ones, so such a name cannot be stored.
static bool storable_name(const char* name, long long size) {
    if (!name[0] || strchr(name, '\n')) return false;
    char line[1100];
    // snprintf returns the length it would have needed, so a name too long for the buffer still
    // gives n above 1023 and is refused.
    int n = snprintf(line, sizeof line, "%lld %s\n", size, name);
    return n > 0 && n <= 1023;
}

static bool copy_member(DataFile* out, const char* source, long long size) {
    FILE* in = fopen(source, "rb");
    if (!in) return false;
    char buf[65536];
    long long left = size;
    // A short read or write stops the loop with left above zero, for example when a file shrank
    // after stat, and the member then counts as failed.
    while (left > 0) {
        size_t want = left < (long long)sizeof buf ? (size_t)left : sizeof buf;
        size_t got = fread(buf, 1, want, in);
        if (got == 0 || data_write(out, buf, (int)got) != (int)got) break;
        left -= (long long)got;
    }
    fclose(in);
    return left == 0;
}

bool write_saf_archive(const char* path, const char* const* member_names, const char* const* source_paths,
                       int count) {
    // Allocates at least one element, so an empty member list still gets a buffer.
    long long* sizes = (long long*)qz_calloc((size_t)(count > 0 ? count : 1), sizeof(long long));
    long long total = 0;
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (stat(source_paths[i], &st) != 0 || !S_ISREG(st.st_mode)) {
            kapl_log("Can't read \"%.900s\" for archive %.900s\n", source_paths[i], path);
            qz_free(sizes);
            return false;
        }
        sizes[i] = st.st_size;
        total += st.st_size;
        // The total is checked after each member is added, so the sizes of all members together
        // stay within 31 bits.
        if (!storable_name(member_names[i], sizes[i]) || total > 2147483647LL) {
            kapl_log("Can't store \"%.900s\" in archive %.900s\n", member_names[i], path);
            qz_free(sizes);
            return false;
        }
    }
    DataFile* out = data_save_open(path);
    if (!out) {
        kapl_log("Can't write archive %.900s\n", path);
        qz_free(sizes);
        return false;
    }
    bool ok = true;
    // The header records the sizes from stat, so each copy below must deliver exactly that many
    // bytes.
    for (int i = 0; i < count && ok; i++) ok = data_printf(out, "%lld %s\n", sizes[i], member_names[i]) > 0;
    ok = ok && data_puts(out, "-\n") >= 0;
    for (int i = 0; i < count && ok; i++) {
        ok = copy_member(out, source_paths[i], sizes[i]);
        if (!ok) kapl_log("Can't read \"%.900s\" for archive %.900s\n", source_paths[i], path);
    }
    qz_free(sizes);
    if (!ok) {
        data_close(out);  // abandons the save: no partial archive is left
        return false;
    }
    return data_save_commit(out);
}
