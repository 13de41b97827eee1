#include "files/datafile.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include "core/alloc.h"
#include "files/digest.h"
#include "platform/log.h"
#include "platform/paths.h"

// ---------------------------------------------------------------------------
// Search path

enum { MAX_SEARCH_FOLDERS = 2 };

static char* search_folders[MAX_SEARCH_FOLDERS + 1];
static int search_folder_count;
static bool search_path_built;

// Every backslash becomes "/", runs of "/" become one.
static void normalise_path(char* path) {
    char* out = path;
    for (const char* in = path; *in; in++) {
        char c = *in == '\\' ? '/' : *in;
        if (c == '/' && out > path && out[-1] == '/') continue;
        *out++ = c;
    }
    *out = 0;
}

static void add_search_folder(const char* a, const char* b) {
    size_t n = strlen(a) + strlen(b) + 2;
    char* folder = (char*)qz_malloc(n);
    snprintf(folder, n, "%s%s/", a, b);
    normalise_path(folder);
    search_folders[search_folder_count++] = folder;
}

static void build_search_path() {
    if (search_path_built) return;
    search_path_built = true;
    search_folder_count = 0;
    char buf[4096];
    if (kapl_app_data_folder(buf, sizeof buf) && buf[0]) add_search_folder(buf, "/Korvax");
    const char* qz_home = getenv("QZ_HOME");
    if (qz_home && *qz_home)
        add_search_folder(qz_home, "");
    else if (kapl_exe_folder(buf, sizeof buf) && buf[0])
        add_search_folder(buf, "");
    search_folders[search_folder_count] = nullptr;
}

const char* search_folder(int index) {
    build_search_path();
    if (index < 0 || index >= search_folder_count) return nullptr;
    return search_folders[index];
}

const char* home_folder() { return search_folder(0); }

void make_folders(const char* path) {
    char buf[4096];
    size_t n = strlen(path);
    if (n >= sizeof buf) return;
    memcpy(buf, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/') continue;
        buf[i] = 0;
        mkdir(buf, 0755);  // an existing folder is fine
        buf[i] = '/';
    }
}

bool find_game_data(const char* expected_digest_hex) {
    const char* home = home_folder();
    if (home) {
        make_folders(home);
        char target[4200];
        snprintf(target, sizeof target, ">%slastlog.txt", home);
        kapl_log_configure(target);
    }
    Digest expected;
    if (!expected_digest_hex || !digest_from_hex(expected_digest_hex, &expected)) return false;
    for (int i = 0; search_folder(i); i++) {
        char path[4096];
        snprintf(path, sizeof path, "%szzzz.saf", search_folder(i));
        FILE* fp = fopen(path, "rb");
        if (!fp) continue;
        DigestState ds;
        digest_begin(&ds);
        unsigned char piece[256];
        size_t total = 0, got;
        while (total < 1048576 && (got = fread(piece, 1, sizeof piece, fp)) > 0) {
            digest_add(&ds, piece, got);
            total += got;
        }
        fclose(fp);
        Digest d = digest_end(&ds);
        if (digest_equal(d, expected)) return true;
    }
    return false;
}

bool open_home_in_browser() {
    const char* home = home_folder();
    if (!home) return false;
    make_folders(home);
    return kapl_open_folder(home);
}

// ---------------------------------------------------------------------------
// Scrambling

void scramble_bytes(uint32_t* state, void* data, int count) {
    uint32_t x = *state;
    unsigned char* p = (unsigned char*)data;
    for (int i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] ^= (unsigned char)(x >> 24);
    }
    *state = x;
}

// ---------------------------------------------------------------------------
// Handles

enum { GZ_INPUT_SIZE = 16384, READ_BUFFER_SIZE = 4096 };

struct DataFile {
    FILE* fp;
    bool writing;
    int write_error;    // errno of the first failed write of this handle, 0 = none
    char* save_target;  // saves: the file the temporary replaces on commit
    char* save_temp;    // saves: the temporary being written
    int base;        // file offset of the first byte (archive members)
    int raw_limit;   // bytes that may be taken from the file after base
    int raw_used;    // bytes taken from the file so far
    int pushed;      // pushed-back character, -1 = none
    bool scrambled;
    uint32_t scramble_state;
    bool gzip;
    bool gzip_end;    // the compressed stream has ended (or failed)
    bool source_end;  // no more compressed input
    z_stream zs;
    unsigned char* gz_input;  // GZ_INPUT_SIZE bytes of compressed input
    // Bytes produced (plain, unscrambled or inflated) and not yet consumed.
    unsigned char* next;
    int avail;
    unsigned char buf[READ_BUFFER_SIZE];
};

static const int NO_LIMIT = 2147483647;

// Reads from the file, never past the member's end, unscrambling as it goes.
static int raw_read(DataFile* f, void* dst, int count) {
    int room = f->raw_limit - f->raw_used;
    if (count > room) count = room;
    if (count <= 0) return 0;
    int got = (int)fread(dst, 1, (size_t)count, f->fp);
    if (got <= 0) return 0;
    f->raw_used += got;
    if (f->scrambled) scramble_bytes(&f->scramble_state, dst, got);
    return got;
}

// Parses the gzip member header at the start of the data and sets up raw
// inflate for what follows.  The header must lie within the first buffer.
static bool start_gzip(DataFile* f) {
    f->gz_input = (unsigned char*)qz_malloc(GZ_INPUT_SIZE);
    int n = raw_read(f, f->gz_input, GZ_INPUT_SIZE);
    const unsigned char* h = f->gz_input;
    if (n < 10 || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || h[3] >= 0x20) return false;
    int flags = h[3];
    int at = 10;  // magic, method, flags, 4-byte time, extra flags, OS
    if (flags & 0x04) {
        if (at + 2 > n) return false;
        at += 2 + (h[at] | h[at + 1] << 8);
    }
    for (int bit = 0x08; bit <= 0x10; bit <<= 1) {  // name, then comment
        if (!(flags & bit)) continue;
        while (at < n && h[at]) at++;
        if (at >= n) return false;
        at++;
    }
    if (flags & 0x02) at += 2;
    if (at > n) return false;
    memset(&f->zs, 0, sizeof f->zs);
    if (inflateInit2(&f->zs, -15) != Z_OK) return false;
    f->gzip = true;
    f->zs.next_in = f->gz_input + at;
    f->zs.avail_in = (uInt)(n - at);
    return true;
}

static int gzip_fill(DataFile* f) {
    if (f->gzip_end) return 0;
    f->zs.next_out = f->buf;
    f->zs.avail_out = sizeof f->buf;
    for (;;) {
        if (f->zs.avail_in == 0 && !f->source_end) {
            int n = raw_read(f, f->gz_input, GZ_INPUT_SIZE);
            if (n <= 0) f->source_end = true;
            f->zs.next_in = f->gz_input;
            f->zs.avail_in = (uInt)(n > 0 ? n : 0);
        }
        int r = inflate(&f->zs, Z_NO_FLUSH);
        int produced = (int)(sizeof f->buf - f->zs.avail_out);
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) {
            f->gzip_end = true;
            return produced;
        }
        if (produced > 0) return produced;
        if (r == Z_BUF_ERROR && f->source_end && f->zs.avail_in == 0) {
            f->gzip_end = true;  // truncated stream
            return 0;
        }
    }
}

// Refills the read buffer; false at the end of the data.
static bool fill(DataFile* f) {
    int n = f->gzip ? gzip_fill(f) : raw_read(f, f->buf, sizeof f->buf);
    f->next = f->buf;
    f->avail = n > 0 ? n : 0;
    return f->avail > 0;
}

static DataFile* new_handle(FILE* fp, bool writing) {
    DataFile* f = (DataFile*)qz_calloc(1, sizeof(DataFile));
    f->fp = fp;
    f->writing = writing;
    f->raw_limit = NO_LIMIT;
    f->pushed = -1;
    return f;
}

// Starts the descrambling and gzip stages; closes the handle on failure.
static DataFile* start_stages(DataFile* f, bool gzip, bool scrambled) {
    if (scrambled) {
        f->scrambled = true;
        f->scramble_state = SCRAMBLE_KEY;
    }
    if (gzip && !start_gzip(f)) {
        data_close(f);
        return nullptr;
    }
    return f;
}

static void free_handle(DataFile* f) {
    if (f->gzip) inflateEnd(&f->zs);
    qz_free(f->gz_input);
    qz_free(f->save_target);
    qz_free(f->save_temp);
    qz_free(f);
}

void data_close(DataFile* f) {
    if (!f) return;
    if (f->fp) fclose(f->fp);
    if (f->save_temp) remove(f->save_temp);  // a save never committed
    free_handle(f);
}

static bool is_write_mode(const char* mode) { return !strchr(mode, 'r') || strchr(mode, '+'); }

// Opens one operating-system file for reading as the given variant.
static DataFile* open_variant(const char* path, const char* mode, bool gzip, bool scrambled) {
    FILE* fp = fopen(path, mode);
    if (!fp) return nullptr;
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        fclose(fp);
        return nullptr;
    }
    return start_stages(new_handle(fp, false), gzip, scrambled);
}

static const char* const variant_suffix[4] = {"", ".gz", ".scram", ".gz.scram"};
static bool variant_gzip(int v) { return v == 1 || v == 3; }
static bool variant_scrambled(int v) { return v >= 2; }

static DataFile* open_path(const char* path, const char* mode) {
    if (is_write_mode(mode)) {
        if (strlen(path) < 1024) make_folders(path);
        FILE* fp = fopen(path, mode);
        return fp ? new_handle(fp, true) : nullptr;
    }
    size_t n = strlen(path);
    for (int v = 0; v < 4; v++) {
        char buf[1024];
        if (v > 0) {
            size_t s = strlen(variant_suffix[v]);
            if (n + s > 1022) continue;
            memcpy(buf, path, n);
            memcpy(buf + n, variant_suffix[v], s + 1);
        }
        DataFile* f = open_variant(v ? buf : path, mode, variant_gzip(v), variant_scrambled(v));
        if (f) return f;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Letter case of direct opens: the search folders behave like a
// case-insensitive file system.  When the exact path does not exist, each
// component is looked up in its folder ignoring case.

static bool is_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds in folder dir an entry equal to name + one of the variant suffixes
// (only the plain name when variants is false), ignoring case; writes the
// entry's name and returns the variant number, or -1.
static int find_entry_ignoring_case(const char* dir, const char* name, bool variants, bool want_folder,
                                    char* found, size_t found_size) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    int best = -1;
    size_t nlen = strlen(name);
    while (struct dirent* e = readdir(d)) {
        if (strncasecmp(e->d_name, name, nlen) != 0) continue;
        int last = variants ? 3 : 0;
        for (int v = 0; v <= last; v++) {
            if (best >= 0 && v >= best) break;
            if (strcasecmp(e->d_name + nlen, variant_suffix[v]) != 0) continue;
            char full[4096];
            snprintf(full, sizeof full, "%s/%s", dir, e->d_name);
            if (want_folder != is_folder(full)) continue;
            best = v;
            snprintf(found, found_size, "%s", e->d_name);
        }
    }
    closedir(d);
    return best;
}

// Rewrites path (folder + relative part starting at rel) to the spelling on
// disk.  Returns the variant of the last component found (0 when only the
// plain name was searched), or -1 when some component has no match; with
// keep_missing_last the last component stays as given when it is missing.
static int resolve_case(char* path, size_t path_size, size_t rel, bool variants, bool keep_missing_last) {
    size_t start = rel;
    for (;;) {
        char* slash = strchr(path + start, '/');
        bool last = slash == nullptr;
        if (!last) *slash = 0;
        char name[1024];
        snprintf(name, sizeof name, "%s", path + start);
        path[start ? start - 1 : 0] = 0;
        char dir[4096];
        snprintf(dir, sizeof dir, "%s", start ? path : "/");
        path[start ? start - 1 : 0] = '/';
        if (last) {
            char found[1024];
            int v = find_entry_ignoring_case(dir, name, variants, false, found, sizeof found);
            if (v < 0) return keep_missing_last ? 0 : -1;
            if (start + strlen(found) + 1 > path_size) return -1;
            strcpy(path + start, found);
            return v;
        }
        *slash = '/';
        size_t len = (size_t)(slash - (path + start));
        char head[4096];
        snprintf(head, sizeof head, "%.*s", (int)(start + len), path);
        if (!is_folder(head)) {
            char found[1024];
            if (find_entry_ignoring_case(dir, name, false, true, found, sizeof found) < 0 ||
                strlen(found) != len)
                return -1;
            memcpy(path + start, found, len);  // same length: only the case differs
        }
        start += len + 1;
    }
}

// Opens a relative name inside one search folder.
static DataFile* open_in_folder(const char* folder, const char* rel, const char* mode) {
    char path[1024];
    snprintf(path, 512, "%s%s", folder, rel);  // the folder-plus-name text is cut at 511 characters
    size_t folder_len = strlen(folder);
    if (folder_len >= strlen(path)) return nullptr;
    if (is_write_mode(mode)) {
        resolve_case(path, sizeof path, folder_len, false, true);
        return open_path(path, mode);
    }
    DataFile* f = open_path(path, mode);
    if (f) return f;
    int v = resolve_case(path, sizeof path, folder_len, true, false);
    if (v < 0) return nullptr;
    return open_variant(path, mode, variant_gzip(v), variant_scrambled(v));
}

// ---------------------------------------------------------------------------
// File index

struct IndexEntry {
    char* owned;       // the text this entry allocated (freed with the index)
    const char* path;  // operating-system file to open
    const char* name;  // lookup name, compared ignoring case
    int offset;
    int size;
    int priority;
};

static QzArray<IndexEntry> file_index;
static const char** file_list;
static bool index_built;

static unsigned char lower_table[256];

static void init_lower_table() {
    for (int i = 0; i < 256; i++) lower_table[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i + 32 : i);
}

static int compare_names(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (;; x++, y++) {
        int d = lower_table[*x] - lower_table[*y];
        if (d || !*x) return d;
    }
}

static int compare_entries(const IndexEntry* a, const IndexEntry* b) {
    int d = compare_names(a->name, b->name);
    if (d) return d;
    return a->priority < b->priority ? -1 : a->priority > b->priority;
}

static void sift_down(IndexEntry* e, int root, int count) {
    for (;;) {
        int child = root * 2 + 1;
        if (child >= count) return;
        if (child + 1 < count && compare_entries(&e[child], &e[child + 1]) < 0) child++;
        if (compare_entries(&e[root], &e[child]) >= 0) return;
        IndexEntry t = e[root];
        e[root] = e[child];
        e[child] = t;
        root = child;
    }
}

static void heap_sort(IndexEntry* e, int count) {
    for (int i = count / 2 - 1; i >= 0; i--) sift_down(e, i, count);
    for (int end = count - 1; end > 0; end--) {
        IndexEntry t = e[0];
        e[0] = e[end];
        e[end] = t;
        sift_down(e, 0, end);
    }
}

// Sorts the entries appended after the first `sorted` ones (which are in
// order already) and merges the two runs: the same order as sorting all.
static void sort_appended(int sorted) {
    IndexEntry* e = file_index.items;
    int count = file_index.count;
    if (count == sorted) return;
    heap_sort(e + sorted, count - sorted);
    IndexEntry* merged = (IndexEntry*)qz_malloc(sizeof(IndexEntry) * (size_t)count);
    int a = 0, b = sorted, out = 0;
    while (a < sorted && b < count) merged[out++] = compare_entries(&e[b], &e[a]) < 0 ? e[b++] : e[a++];
    while (a < sorted) merged[out++] = e[a++];
    while (b < count) merged[out++] = e[b++];
    memcpy(e, merged, sizeof(IndexEntry) * (size_t)count);
    qz_free(merged);
}

// The folders being walked, innermost first: a folder reached again through a
// symbolic link is not walked a second time (a link cycle would never end).
struct WalkedFolder {
    dev_t dev;
    ino_t ino;
    const WalkedFolder* outer;
};

// Walks a folder recursively; path holds the folder (ending in "/") and has
// room for 4096 bytes.  Deeper paths than that are skipped.
static void index_folder(char* path, size_t len, size_t root_len, int priority, const WalkedFolder* outer) {
    DIR* d = opendir(path);
    if (!d) return;
    int dfd = dirfd(d);
    struct stat self;
    if (fstat(dfd, &self) != 0) {
        closedir(d);
        return;
    }
    for (const WalkedFolder* w = outer; w; w = w->outer) {
        if (w->dev == self.st_dev && w->ino == self.st_ino) {
            closedir(d);
            return;
        }
    }
    WalkedFolder here = {self.st_dev, self.st_ino, outer};
    while (struct dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        size_t nlen = strlen(n);
        if (len + nlen + 2 >= 4096) continue;
        bool folder;
        long long size = 0;
        if (e->d_type == DT_DIR) {
            folder = true;
        } else {
            struct stat st;
            if (fstatat(dfd, n, &st, 0) != 0) continue;
            folder = S_ISDIR(st.st_mode);
            size = st.st_size;
        }
        memcpy(path + len, n, nlen + 1);
        if (folder) {
            path[len + nlen] = '/';
            path[len + nlen + 1] = 0;
            index_folder(path, len + nlen + 1, root_len, priority, &here);
        } else {
            IndexEntry* entry = qz_array_push(&file_index);
            entry->owned = qz_strdup(path);
            entry->path = entry->owned;
            entry->name = entry->owned + root_len;
            entry->size = size > NO_LIMIT ? NO_LIMIT : (int)size;
            entry->priority = priority;
        }
        path[len] = 0;
    }
    closedir(d);
}

struct ArchiveMember {
    char* name;
    int size;
};

// Reads one header line (at most 1023 bytes with its "\n") and returns its
// length; -1 when the line is too long, holds a NUL byte (names and lengths
// are measured as text) or the file ends before its "\n".
static int read_header_line(FILE* fp, char* line) {
    int n = 0;
    for (;;) {
        int c = getc_unlocked(fp);
        if (c == EOF || c == 0) return -1;
        line[n++] = (char)c;
        if (c == '\n') break;
        if (n >= 1023) return -1;
    }
    line[n] = 0;
    return n;
}

static void free_members(QzArray<ArchiveMember>* members) {
    for (int i = 0; i < members->count; i++) qz_free(members->items[i].name);
    qz_array_free(members);
}

// Adds the members of one archive to the index; a malformed header adds none,
// and so does an archive shorter than its header says (a partial download),
// which is logged.
static void index_archive(const char* path, int priority) {
    FILE* fp = fopen(path, "rb");
    if (!fp) return;
    struct stat st;
    long long file_size = fstat(fileno(fp), &st) == 0 ? (long long)st.st_size : -1;
    QzArray<ArchiveMember> members;
    long long header_len = 0;
    bool valid = false;
    char line[1024];
    int n;
    while ((n = read_header_line(fp, line)) > 0) {
        header_len += n;
        if (strcmp(line, "-\n") == 0) {
            valid = true;
            break;
        }
        char* end;
        errno = 0;
        long size = strtol(line, &end, 10);
        // Sizes must be readable and fit the member sizes and offsets kept in
        // ints; a negative size would misplace every later member.
        if (end == line || errno == ERANGE || size < 0 || size > NO_LIMIT || *end == '\n') break;
        char* name = end + 1;
        line[n - 1] = 0;  // the "\n"
        normalise_path(name);
        if (!*name) break;
        ArchiveMember* m = qz_array_push(&members);
        m->name = qz_strdup(name);
        m->size = (int)size;
    }
    fclose(fp);
    long long offset = header_len;
    for (int i = 0; valid && i < members.count; i++) {
        if (offset > NO_LIMIT) valid = false;
        offset += members.items[i].size;
    }
    if (valid && offset > file_size) {
        kapl_log("Warning: archive %.900s is cut short (%lld of %lld bytes)\n", path, file_size, offset);
        valid = false;
    }
    if (!valid) {
        free_members(&members);
        return;
    }
    offset = header_len;
    for (int i = 0; i < members.count; i++) {
        IndexEntry* e = qz_array_push(&file_index);
        e->owned = members.items[i].name;  // the entry takes the name over
        e->path = path;
        e->name = e->owned;
        e->offset = (int)offset;
        e->size = members.items[i].size;
        e->priority = priority;
        offset += e->size;
    }
    qz_array_free(&members);
}

static bool ends_with_saf(const char* name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".saf") == 0;
}

const char* const* build_file_index() {
    if (index_built) return file_list;
    init_lower_table();
    int folders = 0;
    while (search_folder(folders)) folders++;
    kapl_log("Listing directories\n");
    for (int i = 0; i < folders; i++) {
        char path[4096];
        snprintf(path, sizeof path, "%s", search_folder(i));
        size_t len = strlen(path);
        index_folder(path, len, len, i, nullptr);
    }
    heap_sort(file_index.items, file_index.count);
    kapl_log("Listing archives\n");
    int loose = file_index.count;
    int priority = folders;
    for (int i = 0; i < loose; i++) {
        // The array may move while members are appended: copy what is needed.
        const char* name = file_index.items[i].name;
        if (ends_with_saf(name)) index_archive(file_index.items[i].path, priority++);
    }
    sort_appended(loose);
    kapl_log("Creating file list\n");
    file_list = (const char**)qz_malloc(sizeof(char*) * (size_t)(file_index.count + 1));
    int kept = 0;
    for (int i = 0; i < file_index.count; i++) {
        const char* name = file_index.items[i].name;
        if (kept == 0 || compare_names(file_list[kept - 1], name) != 0) file_list[kept++] = name;
    }
    file_list[kept] = nullptr;
    index_built = true;
    kapl_log("File index complete\n");
    return file_list;
}

int file_index_size() { return file_index.count; }

void describe_index_entry(int index, char* buf, int size) {
    if (size <= 0) return;
    buf[0] = 0;
    if (index < 0 || index >= file_index.count) return;
    const IndexEntry* e = &file_index.items[index];
    // Each part gets half of the room so that both stay visible.
    int part = (size - 5) / 2;
    if (part < 0) part = 0;
    snprintf(buf, (size_t)size, "%.*s -> %.*s", part, e->name, part, e->path);
}

// The entry with the lowest priority among those named name (any case).
static const IndexEntry* find_entry(const char* name) {
    if (!index_built) return nullptr;
    int lo = 0, hi = file_index.count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (compare_names(file_index.items[mid].name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < file_index.count && compare_names(file_index.items[lo].name, name) == 0) return &file_index.items[lo];
    return nullptr;
}

bool data_exists(const char* name) {
    if (!name) return false;
    if (name[0] == '@') name++;
    return find_entry(name) != nullptr;
}

static DataFile* open_indexed(const char* rel, const char* mode) {
    const IndexEntry* best = nullptr;
    int best_variant = 0;
    for (int v = 0; v < 4; v++) {
        char name[1200];
        snprintf(name, sizeof name, "%s%s", rel, variant_suffix[v]);
        const IndexEntry* e = find_entry(name);
        if (e && (!best || e->priority < best->priority)) {
            best = e;
            best_variant = v;
        }
    }
    if (!best) return nullptr;
    FILE* fp = fopen(best->path, "rb");
    if (!fp) return nullptr;
    if (fseek(fp, best->offset, SEEK_SET) != 0) {
        fclose(fp);
        return nullptr;
    }
    DataFile* f = new_handle(fp, false);
    f->base = best->offset;
    f->raw_limit = best->size;
    return start_stages(f, variant_gzip(best_variant), variant_scrambled(best_variant));
}

bool data_name_inside(const char* rel) {
    if (!rel || rel[0] == '/' || rel[0] == '\\') return false;
    for (const char* p = rel; *p;) {
        size_t n = strcspn(p, "/\\");
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        p += n;
        if (*p) p++;
    }
    return true;
}

DataFile* data_open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    if (name[0] != '@') return open_path(name, mode);
    const char* rel = name + 1;
    if (!data_name_inside(rel)) return nullptr;
    // Writes go to the home folder only: a file written into the game data
    // folder would stand in for the shipped one for every user.
    if (is_write_mode(mode)) return home_folder() ? open_in_folder(home_folder(), rel, mode) : nullptr;
    for (int i = 0; search_folder(i); i++) {
        DataFile* f = open_in_folder(search_folder(i), rel, mode);
        if (f) return f;
    }
    return open_indexed(rel, mode);
}

void files_shutdown() {
    for (int i = 0; i < file_index.count; i++) qz_free(file_index.items[i].owned);
    qz_array_free(&file_index);
    qz_free(file_list);
    file_list = nullptr;
    index_built = false;
    for (int i = 0; i < search_folder_count; i++) qz_free(search_folders[i]);
    search_folder_count = 0;
    search_folders[0] = nullptr;
    search_path_built = false;
}

// ---------------------------------------------------------------------------
// Reading

int data_getc(DataFile* f) {
    if (f->pushed >= 0) {
        int c = f->pushed;
        f->pushed = -1;
        return c;
    }
    if (f->avail == 0 && !fill(f)) return -1;
    f->avail--;
    return *f->next++;
}

int data_peek(DataFile* f) {
    int c = data_getc(f);
    if (c >= 0) f->pushed = c;
    return c;
}

void data_ungetc(DataFile* f, int c) { f->pushed = c >= 0 ? (c & 255) : -1; }

static bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int data_skip_space(DataFile* f) {
    int count = 0;
    for (;;) {
        int c = data_getc(f);
        if (c < 0) return -1;
        if (!is_space(c)) {
            data_ungetc(f, c);
            return count;
        }
        count++;
    }
}

char* data_gets(DataFile* f, char* buf, int size) {
    if (size <= 1) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = data_getc(f);
        if (c < 0) break;
        buf[n++] = (char)c;
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n ? buf : nullptr;
}

int data_read(DataFile* f, void* buf, int count) {
    unsigned char* out = (unsigned char*)buf;
    int done = 0;
    if (count > 0 && f->pushed >= 0) {
        out[done++] = (unsigned char)f->pushed;
        f->pushed = -1;
    }
    while (done < count) {
        if (f->avail == 0) {
            // Large plain reads go straight into the caller's buffer.
            if (!f->gzip && count - done >= (int)sizeof f->buf) {
                int n = raw_read(f, out + done, count - done);
                if (n <= 0) break;
                done += n;
                continue;
            }
            if (!fill(f)) break;
        }
        int n = f->avail < count - done ? f->avail : count - done;
        memcpy(out + done, f->next, (size_t)n);
        f->next += n;
        f->avail -= n;
        done += n;
    }
    return done;
}

bool data_seek(DataFile* f, int offset) {
    if (f->gzip || f->scrambled) return false;
    if (offset < 0 || offset >= f->raw_limit) return false;
    if (fseek(f->fp, (long)f->base + offset, SEEK_SET) != 0) return false;
    f->raw_used = offset;
    f->avail = 0;
    f->pushed = -1;
    return true;
}

bool data_is_scrambled(DataFile* f) { return f->scrambled; }

void data_skip_comments(DataFile* f) {
    // White space and whole lines that start with "#" (an empty "#" line too);
    // the "\n" that ends a comment is white space for the next round.
    for (;;) {
        if (data_skip_space(f) < 0) return;
        if (data_peek(f) != '#') return;
        int c;
        while ((c = data_getc(f)) >= 0 && c != '\n') {}
        if (c < 0) return;
    }
}

int data_read_int(DataFile* f) {
    int v;
    if (data_scanf(f, "%d", &v) != 1) return INT_MIN;
    return v;
}

char* file_to_string(const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) return nullptr;
    const int cap = 16777216;
    char* text = (char*)qz_malloc((size_t)cap);
    int n = data_read(f, text, cap);
    data_close(f);
    if (n >= cap) {
        kapl_log("File %s too long for file_to_string\n", name);
        qz_free(text);
        return nullptr;
    }
    text[n] = 0;
    return (char*)qz_realloc(text, (size_t)n + 1);
}

// ---------------------------------------------------------------------------
// Writing

// Every writer remembers a failure, so that a save can refuse to replace its
// target with a file that lost some of its data.
static void write_failed(DataFile* f) {
    if (!f->write_error) f->write_error = errno ? errno : EIO;
}

static int wrote(DataFile* f, bool ok, int result) {
    if (!ok) write_failed(f);
    return ok ? result : -1;
}

int data_putc(DataFile* f, int c) {
    if (!f->writing) return -1;
    return wrote(f, fputc(c, f->fp) != EOF, c & 255);
}

int data_puts(DataFile* f, const char* s) {
    if (!f->writing) return -1;
    return wrote(f, fputs(s, f->fp) != EOF, 0);
}

int data_write(DataFile* f, const void* buf, int count) {
    if (!f->writing || count <= 0) return 0;
    int n = (int)fwrite(buf, 1, (size_t)count, f->fp);
    if (n != count) write_failed(f);
    return n;
}

int data_printf(DataFile* f, const char* format, ...) {
    if (!f->writing) return -1;
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(f->fp, format, ap);
    va_end(ap);
    return wrote(f, n >= 0, n);
}

void data_flush(DataFile* f) {
    if (f->writing && fflush(f->fp) != 0) write_failed(f);
}

// ---------------------------------------------------------------------------
// Saving

// Opens target + ".new" for writing; the handle remembers both names.  A
// folder in the target's place could never be replaced: that fails here.
static DataFile* open_save(const char* target) {
    struct stat st;
    if (stat(target, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    char temp[1100];
    if (snprintf(temp, sizeof temp, "%s.new", target) >= (int)sizeof temp) return nullptr;
    if (strlen(temp) < 1024) make_folders(temp);
    FILE* fp = fopen(temp, "wb");
    if (!fp) return nullptr;
    DataFile* f = new_handle(fp, true);
    f->save_target = qz_strdup(target);
    f->save_temp = qz_strdup(temp);
    return f;
}

DataFile* data_save_open(const char* name) {
    if (!name) return nullptr;
    if (name[0] != '@') return open_save(name);
    const char* rel = name + 1;
    if (!data_name_inside(rel)) return nullptr;
    // The home folder only, as for any write.
    const char* folder = home_folder();
    if (!folder) return nullptr;
    char path[1024];
    snprintf(path, 512, "%s%s", folder, rel);  // cut like every data name
    size_t folder_len = strlen(folder);
    if (folder_len >= strlen(path)) return nullptr;
    resolve_case(path, sizeof path, folder_len, false, true);
    return open_save(path);
}

bool home_writable(char* why, int size) {
    const char* home = home_folder();
    if (!home) {
        snprintf(why, (size_t)size, "no home folder");
        return false;
    }
    make_folders(home);
    char probe[4200];
    snprintf(probe, sizeof probe, "%s.writable-XXXXXX", home);
    int fd = mkstemp(probe);
    if (fd < 0) {
        snprintf(why, (size_t)size, "%s", strerror(errno));
        return false;
    }
    close(fd);
    remove(probe);
    why[0] = 0;
    return true;
}

// Removes "*.new" files below path (which ends in "/"); links are not
// followed, so nothing outside the folder is touched.
static int remove_new_files(char* path, size_t len, size_t cap, int depth) {
    DIR* dir = opendir(path);
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        size_t n = strlen(name);
        if (len + n + 2 > cap) continue;
        memcpy(path + len, name, n + 1);
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && depth < 16) {
            path[len + n] = '/';
            path[len + n + 1] = 0;
            removed += remove_new_files(path, len + n + 1, cap, depth + 1);
        } else if (S_ISREG(st.st_mode) && n > 4 && !strcmp(name + n - 4, ".new") && remove(path) == 0) {
            kapl_log("Removed %.900s, left by a save that did not finish\n", path);
            removed++;
        }
        path[len] = 0;
    }
    closedir(dir);
    return removed;
}

int remove_stale_saves() {
    const char* home = home_folder();
    if (!home) return 0;
    char path[4096];
    snprintf(path, sizeof path, "%s", home);
    return remove_new_files(path, strlen(path), sizeof path, 0);
}

// Flushes the temporary to the disk and closes it; false (logged, temporary
// removed) when any of its data may be missing.
static bool finish_save(DataFile* f) {
    data_flush(f);
    if (fsync(fileno(f->fp)) != 0) write_failed(f);
    if (fclose(f->fp) != 0) write_failed(f);
    f->fp = nullptr;
    if (!f->write_error) return true;
    kapl_log("Can't write %.900s: %s\n", f->save_target, strerror(f->write_error));
    remove(f->save_temp);
    return false;
}

static bool rename_save(DataFile* f) {
    if (rename(f->save_temp, f->save_target) == 0) return true;
    kapl_log("Can't write %.900s: %s\n", f->save_target, strerror(errno));
    remove(f->save_temp);
    return false;
}

bool data_save_commit(DataFile* f) {
    return data_save_commit_all(&f, 1);
}

bool data_save_commit_all(DataFile* const* files, int count) {
    bool ok = true;
    for (int i = 0; i < count; i++) {
        DataFile* f = files[i];
        if (!f || !f->save_temp || !f->fp || !finish_save(f)) ok = false;
    }
    for (int i = 0; i < count; i++) {
        DataFile* f = files[i];
        if (!f) continue;
        if (f->save_temp && !f->fp) {
            if (ok) {
                if (!rename_save(f)) ok = false;
            } else {
                remove(f->save_temp);
            }
            qz_free(f->save_temp);
            f->save_temp = nullptr;
        }
        data_close(f);
    }
    return ok;
}

bool data_save_bytes(const char* name, const void* bytes, int count) {
    DataFile* f = data_save_open(name);
    if (!f) {
        kapl_log("Can't write %.900s: %s\n", name, strerror(errno));
        return false;
    }
    data_write(f, bytes, count);
    return data_save_commit(f);
}

bool data_save_copy(const char* from, const char* to) {
    DataFile* in = data_open(from, "rb");
    if (!in) {
        kapl_log("Can't read %.900s\n", from);
        return false;
    }
    DataFile* out = data_save_open(to);
    if (!out) {
        kapl_log("Can't write %.900s: %s\n", to, strerror(errno));
        data_close(in);
        return false;
    }
    char buf[8192];
    int n;
    while ((n = data_read(in, buf, sizeof buf)) > 0) data_write(out, buf, n);
    data_close(in);
    return data_save_commit(out);
}

// The operating-system path of a name for renaming: data names live in the
// home folder, spelled as on disk when a file of that name exists in any case.
static bool rename_path(const char* name, char* path, size_t size) {
    if (name[0] != '@') {
        snprintf(path, size, "%s", name);
        return true;
    }
    const char* home = home_folder();
    if (!home || !data_name_inside(name + 1)) return false;
    snprintf(path, size, "%s%s", home, name + 1);
    resolve_case(path, size, strlen(home), false, true);
    return true;
}

bool data_rename(const char* from, const char* to) {
    char a[1024], b[1024];
    if (!from || !to || !rename_path(from, a, sizeof a) || !rename_path(to, b, sizeof b)) return false;
    // rename() replaces the target in one step; removing it first would lose
    // it whenever the rename then fails.
    return rename(a, b) == 0;
}

bool data_same_file(DataFile* f, const char* name) {
    char path[1024];
    if (!f || !f->fp || f->base != 0 || !name || !rename_path(name, path, sizeof path)) return false;
    struct stat open_file, named;
    if (fstat(fileno(f->fp), &open_file) != 0 || stat(path, &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// ---------------------------------------------------------------------------
// Formatted reading: the C library's scanf, over a handle.  Only one character
// can be pushed back, exactly as for a C stream, so a field that turns out
// malformed after several characters leaves them consumed, as scanf does.

struct Scanner {
    DataFile* f;
    int consumed;  // characters taken, for "%n"
};

static int scan_get(Scanner* s) {
    int c = data_getc(s->f);
    if (c >= 0) s->consumed++;
    return c;
}

static void scan_unget(Scanner* s, int c) {
    if (c < 0) return;
    data_ungetc(s->f, c);
    s->consumed--;
}

// The text of one numeric field, handed to the C library's conversion.
struct FieldText {
    char small[256];
    char* text;
    int len, cap;
};

static void field_begin(FieldText* t) {
    t->text = t->small;
    t->len = 0;
    t->cap = (int)sizeof t->small;
    t->text[0] = 0;
}

static void field_add(FieldText* t, int c) {
    if (t->len + 2 > t->cap) {
        int cap = t->cap * 2;
        char* grown = (char*)qz_malloc((size_t)cap);
        memcpy(grown, t->text, (size_t)t->len);
        if (t->text != t->small) qz_free(t->text);
        t->text = grown;
        t->cap = cap;
    }
    t->text[t->len++] = (char)c;
    t->text[t->len] = 0;
}

static void field_end(FieldText* t) {
    if (t->text != t->small) qz_free(t->text);
}

static int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads an integer field of at most width characters in base (0: from the
// prefix); the digits (with sign, without "0x") go to t and *base is fixed.
static bool scan_integer(Scanner* s, int* base, long width, FieldText* t) {
    bool digits = false;
    int c = scan_get(s);
    if (c == '+' || c == '-') {
        field_add(t, c);
        if (--width == 0) return false;
        c = scan_get(s);
    }
    if (c == '0' && (*base == 0 || *base == 16)) {
        field_add(t, c);
        digits = true;
        if (--width == 0) {
            if (*base == 0) *base = 8;
            return true;
        }
        c = scan_get(s);
        if (c == 'x' || c == 'X') {
            *base = 16;
            if (--width == 0) return true;
            c = scan_get(s);
        } else if (*base == 0) {
            *base = 8;
        }
    }
    if (*base == 0) *base = 10;
    for (;;) {
        if (c < 0 || digit_value(c) >= *base) {
            scan_unget(s, c);
            break;
        }
        field_add(t, c);
        digits = true;
        if (--width == 0) break;
        c = scan_get(s);
    }
    return digits;
}

// Matches the rest of a word such as "inf" ignoring case; c is its first letter.
static bool scan_word(Scanner* s, FieldText* t, const char* word, long* width, int* c) {
    for (const char* w = word; *w; w++) {
        if (*c < 0 || (*c | 32) != *w) return false;
        field_add(t, *c);
        if (--*width == 0) {
            *c = w[1] ? -2 : -3;  // width ran out: -3 when the word was complete
            return w[1] == 0;
        }
        *c = scan_get(s);
    }
    return true;
}

// Reads a floating-point field: decimal with optional exponent, hexadecimal
// ("0x", "p" exponent), "inf", "infinity" or "nan".
static bool scan_float(Scanner* s, long width, FieldText* t) {
    int c = scan_get(s);
    if (c == '+' || c == '-') {
        field_add(t, c);
        if (--width == 0) return false;
        c = scan_get(s);
    }
    if (c == 'i' || c == 'I' || c == 'n' || c == 'N') {
        bool inf = (c | 32) == 'i';
        if (!scan_word(s, t, inf ? "inf" : "nan", &width, &c)) return false;
        if (c == -3) return true;
        if (inf && (c == 'i' || c == 'I')) {
            if (!scan_word(s, t, "inity", &width, &c)) return false;
            if (c == -3) return true;
        }
        scan_unget(s, c);
        return true;
    }
    bool hex = false, digits = false;
    if (c == '0') {
        field_add(t, c);
        digits = true;
        if (--width == 0) return true;
        c = scan_get(s);
        if (c == 'x' || c == 'X') {
            field_add(t, c);
            hex = true;
            if (--width == 0) return true;
            c = scan_get(s);
        }
    }
    int base = hex ? 16 : 10;
    bool point = false;
    for (;;) {
        if (c >= 0 && digit_value(c) < base) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        field_add(t, c);
        if (--width == 0) return digits;
        c = scan_get(s);
    }
    if (!digits) {
        scan_unget(s, c);
        return false;
    }
    int e = hex ? 'p' : 'e';
    if (c >= 0 && (c | 32) == e) {
        field_add(t, c);
        if (--width == 0) return true;
        c = scan_get(s);
        if (c == '+' || c == '-') {
            field_add(t, c);
            if (--width == 0) return true;
            c = scan_get(s);
        }
        while (c >= '0' && c <= '9') {
            field_add(t, c);
            if (--width == 0) return true;
            c = scan_get(s);
        }
    }
    scan_unget(s, c);
    return true;
}

enum ScanSize { SZ_NONE, SZ_HH, SZ_H, SZ_L, SZ_LL, SZ_J, SZ_Z, SZ_T };

static void store_signed(va_list* ap, int size, long long v) {
    switch (size) {
    case SZ_HH: *va_arg(*ap, signed char*) = (signed char)v; break;
    case SZ_H: *va_arg(*ap, short*) = (short)v; break;
    case SZ_L: *va_arg(*ap, long*) = (long)v; break;
    case SZ_LL: *va_arg(*ap, long long*) = v; break;
    case SZ_J: *va_arg(*ap, intmax_t*) = (intmax_t)v; break;
    case SZ_Z: *va_arg(*ap, ssize_t*) = (ssize_t)v; break;
    case SZ_T: *va_arg(*ap, ptrdiff_t*) = (ptrdiff_t)v; break;
    default: *va_arg(*ap, int*) = (int)v; break;
    }
}

static void store_unsigned(va_list* ap, int size, unsigned long long v) {
    switch (size) {
    case SZ_HH: *va_arg(*ap, unsigned char*) = (unsigned char)v; break;
    case SZ_H: *va_arg(*ap, unsigned short*) = (unsigned short)v; break;
    case SZ_L: *va_arg(*ap, unsigned long*) = (unsigned long)v; break;
    case SZ_LL: *va_arg(*ap, unsigned long long*) = v; break;
    case SZ_J: *va_arg(*ap, uintmax_t*) = (uintmax_t)v; break;
    case SZ_Z: *va_arg(*ap, size_t*) = (size_t)v; break;
    case SZ_T: *va_arg(*ap, ptrdiff_t*) = (ptrdiff_t)v; break;
    default: *va_arg(*ap, unsigned*) = (unsigned)v; break;
    }
}

// Parses the scan set after "%[" into in_set; returns the format position
// after the closing "]", or nullptr when there is none.
static const char* parse_scan_set(const char* p, bool* in_set) {
    bool negate = *p == '^';
    if (negate) p++;
    bool set[256] = {};
    const char* first = p;
    for (;; p++) {
        unsigned char c = (unsigned char)*p;
        if (!c) return nullptr;
        if (c == ']' && p != first) break;
        unsigned char hi = (unsigned char)p[2];
        if (p[1] == '-' && hi && hi != ']' && hi >= c) {
            for (int x = c; x <= hi; x++) set[x] = true;
            p += 2;
        } else {
            set[c] = true;
        }
    }
    for (int i = 0; i < 256; i++) in_set[i] = set[i] != negate;
    return p + 1;
}

static int data_vscanf(DataFile* f, const char* format, va_list ap_in) {
    va_list ap;
    va_copy(ap, ap_in);
    Scanner s = {f, 0};
    int done = 0;
    bool input_failure = false;
    const char* p = format;
    while (*p) {
        unsigned char fc = (unsigned char)*p;
        if (is_space(fc)) {
            int c;
            while ((c = scan_get(&s)) >= 0 && is_space(c)) {}
            scan_unget(&s, c);
            while (is_space((unsigned char)*p)) p++;
            continue;
        }
        if (fc != '%' || p[1] == '%') {
            if (fc == '%') {  // "%%" skips white space, then matches "%"
                int c;
                while ((c = scan_get(&s)) >= 0 && is_space(c)) {}
                scan_unget(&s, c);
                p++;
            }
            int c = scan_get(&s);
            if (c < 0) {
                input_failure = true;
                break;
            }
            if (c != (unsigned char)*p) {
                scan_unget(&s, c);
                break;
            }
            p++;
            continue;
        }
        p++;
        bool suppress = *p == '*';
        if (suppress) p++;
        long width = 0;
        while (*p >= '0' && *p <= '9') {
            if (width < 100000000) width = width * 10 + (*p - '0');
            p++;
        }
        int size = SZ_NONE;
        bool long_double = false;
        for (;; p++) {
            if (*p == 'h') {
                size = size == SZ_H ? SZ_HH : SZ_H;
            } else if (*p == 'l') {
                size = size == SZ_L ? SZ_LL : SZ_L;
                if (size == SZ_LL) long_double = true;
            } else if (*p == 'q' || *p == 'L') {
                size = SZ_LL;
                long_double = true;
            } else if (*p == 'j') {
                size = SZ_J;
            } else if (*p == 'z') {
                size = SZ_Z;
            } else if (*p == 't') {
                size = SZ_T;
            } else {
                break;
            }
        }
        char conv = *p++;
        if (!conv) break;
        if (conv == 'n') {
            if (!suppress) store_signed(&ap, size, s.consumed);
            continue;
        }
        if (conv != 'c' && conv != '[') {
            int c;
            while ((c = scan_get(&s)) >= 0 && is_space(c)) {}
            if (c < 0) {
                input_failure = true;
                break;
            }
            scan_unget(&s, c);
        }
        bool matched = true;
        switch (conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
            FieldText t;
            field_begin(&t);
            matched = scan_integer(&s, &base, width > 0 ? width : 999999, &t);
            if (matched && !suppress) {
                if (conv == 'p') {
                    *va_arg(ap, void**) = (void*)(uintptr_t)strtoull(t.text, nullptr, base);
                } else if (conv == 'd' || conv == 'i') {
                    store_signed(&ap, size, strtoll(t.text, nullptr, base));
                } else {
                    store_unsigned(&ap, size, strtoull(t.text, nullptr, base));
                }
                done++;
            }
            field_end(&t);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            FieldText t;
            field_begin(&t);
            matched = scan_float(&s, width > 0 ? width : 999999, &t);
            if (matched && !suppress) {
                if (long_double)
                    *va_arg(ap, long double*) = strtold(t.text, nullptr);
                else if (size == SZ_L)
                    *va_arg(ap, double*) = strtod(t.text, nullptr);
                else
                    *va_arg(ap, float*) = strtof(t.text, nullptr);
                done++;
            }
            field_end(&t);
            break;
        }
        case 's': {
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long left = width > 0 ? width : -1;
            int c;
            while (left != 0 && (c = scan_get(&s)) >= 0) {
                if (is_space(c)) {
                    scan_unget(&s, c);
                    break;
                }
                if (out) *out++ = (char)c;
                if (left > 0) left--;
            }
            if (out) {
                *out = 0;
                done++;
            }
            break;
        }
        case 'c': {
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long left = width > 0 ? width : 1;
            int c = scan_get(&s);
            if (c < 0) {
                input_failure = true;
                break;
            }
            for (;;) {
                if (out) *out++ = (char)c;
                if (--left == 0) break;
                if ((c = scan_get(&s)) < 0) break;
            }
            if (out) done++;
            break;
        }
        case '[': {
            bool in_set[256];
            const char* after = parse_scan_set(p, in_set);
            if (!after) {
                matched = false;
                break;
            }
            p = after;
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long left = width > 0 ? width : -1;
            int c = scan_get(&s);
            if (c < 0) {
                input_failure = true;
                break;
            }
            int taken = 0;
            while (c >= 0 && in_set[c]) {
                if (out) *out++ = (char)c;
                taken++;
                if (left > 0 && --left == 0) break;
                c = scan_get(&s);
            }
            if (left != 0) scan_unget(&s, c);
            if (!taken) {
                matched = false;
                break;
            }
            if (out) {
                *out = 0;
                done++;
            }
            break;
        }
        default:
            matched = false;
            break;
        }
        if (input_failure || !matched) break;
    }
    va_end(ap);
    if (input_failure && done == 0) return -1;
    return done;
}

int data_scanf(DataFile* f, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = data_vscanf(f, format, ap);
    va_end(ap);
    return n;
}
