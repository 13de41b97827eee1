// korvax_mkdata --out <product folder> --header <digest header>
//
// Builds the default game data into the product folder and writes the header
// with the game-data digest (first MiB of "zzzz.saf") and the stock-model
// digest (the seven stock shapes, concatenated).  The header is only rewritten
// when its text changes, so an unchanged data set does not relink the game.
#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "files/digest.h"
#include "files/images/png.h"
#include "files/saf.h"
#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

// ---------------------------------------------------------------------------
// Writers

const char* mk_path(char* buf, const char* folder, const char* name) {
    size_t n = strlen(folder);
    // When the joined path does not fit in 1024 bytes, the message on stderr is the only sign: buf
    // keeps the truncated text and is still returned, so callers go on with it.
    if (snprintf(buf, 1024, "%s%s%s", folder, (n && folder[n - 1] == '/') ? "" : "/", name) >= 1024)
        fprintf(stderr, "mkdata: path too long: %s/%s\n", folder, name);
    return buf;
}

static bool make_folders_for(const char* path) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", path);
    // The scan starts one byte in so the leading "/" of an absolute path is not taken as an empty
    // folder name; each later "/" is cut briefly to make that prefix, and the last component, with
    // no "/" after it, is never made a folder.
    for (char* p = buf + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        // EEXIST is accepted so folders left by earlier files or runs pass.
        if (mkdir(buf, 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "mkdata: can't create folder %s: %s\n", buf, strerror(errno));
            return false;
        }
        *p = '/';
    }
    return true;
}

FILE* mk_create(const char* path) {
    if (!make_folders_for(path)) return nullptr;
    FILE* f = fopen(path, "wb");
    if (!f) fprintf(stderr, "mkdata: can't write %s: %s\n", path, strerror(errno));
    return f;
}

static bool close_written(FILE* f, const char* path) {
    // ferror catches a failure in any earlier buffered write, and fclose can still fail while
    // flushing what is left; either one makes the result false and gives one message.
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "mkdata: error writing %s\n", path);
    return ok;
}

bool mk_write_file(const char* path, const void* data, size_t size) {
    FILE* f = mk_create(path);
    if (!f) return false;
    // With size 0 the write is skipped, so an empty file can be made from a null data pointer.
    if (size && fwrite(data, 1, size, f) != size) {
        fclose(f);
        fprintf(stderr, "mkdata: error writing %s\n", path);
        return false;
    }
    return close_written(f, path);
}

bool mk_write_text(const char* path, const char* format, ...) {
    FILE* f = mk_create(path);
    if (!f) return false;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    return close_written(f, path);
}

bool mk_write_pnm(const char* path, int width, int height, int channels, const uint8_t* pixels) {
    FILE* f = mk_create(path);
    if (!f) return false;
    // One channel gives a "P5" header and anything else "P6", both with maxval 255; the pixels
    // follow as given, width * height * channels bytes.
    fprintf(f, "%s\n%d %d\n255\n", channels == 1 ? "P5" : "P6", width, height);
    fwrite(pixels, 1, (size_t)width * height * channels, f);
    return close_written(f, path);
}

bool mk_write_png(const char* path, int width, int height, int channels, const uint8_t* pixels) {
    // png_save opens the path itself, so only the folders are made here.
    if (!make_folders_for(path)) return false;
    if (png_save(path, width, height, channels, 8, pixels)) return true;
    fprintf(stderr, "mkdata: error writing %s\n", path);
    return false;
}

// ---------------------------------------------------------------------------
// Staging folders

static bool remove_tree(const char* path) {
    struct stat st;
    // lstat removes a symbolic link itself instead of following it; a path that does not exist
    // counts as removed, so clearing a stage that was never built succeeds.
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
    DIR* d = opendir(path);
    if (!d) return false;
    bool ok = true;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char child[1024];
        // The call comes before "&& ok" so every child is still tried after one fails.
        ok = remove_tree(mk_path(child, path, e->d_name)) && ok;
    }
    closedir(d);
    // The folder is removed only after it is closed and emptied; a failure in any child makes the
    // whole result false.
    return rmdir(path) == 0 && ok;
}

// Every file under folder, as names relative to it, sorted bytewise so the
// member order (and therefore the archive's bytes) never depends on the order
// in which the file system lists a folder.
typedef QzArray<char*> FileList;

static void list_free(FileList* l) {
    for (int i = 0; i < l->count; i++) qz_free(l->items[i]);
    qz_array_free(l);
}

static void list_files(const char* root, const char* rel, FileList* out) {
    char dir[1024];
    // An empty rel means the root itself; child names are built without a leading "/".
    if (*rel)
        mk_path(dir, root, rel);
    else
        snprintf(dir, sizeof dir, "%s", root);
    DIR* d = opendir(dir);
    // A folder that cannot be opened adds nothing and gives no message.
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char child_rel[1024], child[1024];
        if (*rel)
            mk_path(child_rel, rel, e->d_name);
        else
            snprintf(child_rel, sizeof child_rel, "%s", e->d_name);
        struct stat st;
        // stat follows symbolic links, so a linked folder is walked; entries that fail stat or are
        // neither folders nor regular files are skipped.
        if (stat(mk_path(child, root, child_rel), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            list_files(root, child_rel, out);
        else if (S_ISREG(st.st_mode))
            *qz_array_push(out) = qz_strdup(child_rel);
    }
    closedir(d);
}

// qsort passes pointers to the elements, which are themselves char*, hence the double indirection.
static int compare_names(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

// ---------------------------------------------------------------------------
// Archives

// Packs every file under folder into the archive at path, members named by
// their path below folder.  The archive is written beside its final name and
// renamed into place, so a game started during the build never sees half an
// archive.
static bool pack_folder(const char* folder, const char* path) {
    FileList files;
    list_files(folder, "", &files);
    qsort(files.items, (size_t)files.count, sizeof(char*), compare_names);
    // One slot more than there are files, left null by calloc, so the allocation is never
    // zero-sized.
    char** sources = (char**)qz_calloc((size_t)files.count + 1, sizeof(char*));
    for (int i = 0; i < files.count; i++) {
        char src[1024];
        sources[i] = qz_strdup(mk_path(src, folder, files.items[i]));
    }
    char temp[1024];
    snprintf(temp, sizeof temp, "%s.tmp", path);
    // An empty folder counts as a failure; the rename runs only after the whole archive is
    // written, and on any failure the temporary file is removed while an archive already at path
    // stays untouched.
    bool ok = files.count > 0 && write_saf_archive(temp, files.items, sources, files.count) && rename(temp, path) == 0;
    if (!ok) {
        fprintf(stderr, "mkdata: can't pack %s into %s\n", folder, path);
        unlink(temp);
    }
    for (int i = 0; i < files.count; i++) qz_free(sources[i]);
    qz_free(sources);
    list_free(&files);
    return ok;
}

// ---------------------------------------------------------------------------
// Digests and the header

static bool digest_file_prefix(const char* path, long limit, Digest* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    DigestState s;
    digest_begin(&s);
    char buf[4096];
    long left = limit;
    size_t n;
    // Each read takes at most 4096 bytes and never more than is left; with the limit of 1048576 a
    // longer file is digested over 256 full reads, and a shorter file is digested whole.
    while (left > 0 && (n = fread(buf, 1, (size_t)(left < (long)sizeof buf ? left : (long)sizeof buf), f)) > 0) {
        digest_add(&s, buf, n);
        left -= (long)n;
    }
    fclose(f);
    *out = digest_end(&s);
    return true;
}

static const char* const stock_shapes[7] = {
    "generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp", "generic_swingarm.shp",
    "front_wheel.shp",   "rear_wheel.shp",         "generic_rider.shp",
};

// One digest over the seven stock shapes in order; a missing file adds nothing.
static Digest stock_model_digest(const char* folder) {
    DigestState s;
    digest_begin(&s);
    // The digest runs over the files in the order of stock_shapes, so the same bytes in another
    // order give another digest.
    for (const char* name : stock_shapes) {
        char path[1024];
        FILE* f = fopen(mk_path(path, folder, name), "rb");
        if (!f) continue;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) digest_add(&s, buf, n);
        fclose(f);
    }
    return digest_end(&s);
}

static bool write_header_if_changed(const char* path, const char* text) {
    FILE* f = fopen(path, "rb");
    if (f) {
        char old[1024];
        // At most 1023 bytes are read and terminated, enough for the header text, which is built
        // in 512 bytes.
        size_t n = fread(old, 1, sizeof old - 1, f);
        fclose(f);
        old[n] = 0;
        // When the text is unchanged the file is left alone, so its time stamp does not change and
        // nothing that includes it rebuilds.
        if (!strcmp(old, text)) return true;
    }
    return mk_write_file(path, text, strlen(text));
}

// ---------------------------------------------------------------------------

static double now_seconds() {
    struct timespec t;
    // The monotonic clock keeps step timings unaffected by changes to the wall clock.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* header = nullptr;
    // Options are read in pairs; the first unknown option stops the scan, a repeated option keeps
    // its last value, and an odd argument left at the end is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!strcmp(argv[i], "--header"))
            header = argv[i + 1];
        else
            break;
    }
    if (!out || !header) {
        fprintf(stderr, "usage: korvax_mkdata --out <product folder> --header <digest header>\n");
        return 1;
    }
    double start = now_seconds();

    // The staging area lives beside the header, in the build tree.
    char stage_root[1024];
    // The header's folder is reused: "build/gen/digest.h" gives "build/gen/mkdata-stage", and a
    // header with no "/" gives "mkdata-stage" in the current folder.
    snprintf(stage_root, sizeof stage_root, "%s", header);
    char* slash = strrchr(stage_root, '/');
    if (slash)
        snprintf(slash + 1, sizeof stage_root - (size_t)(slash + 1 - stage_root), "mkdata-stage");
    else
        snprintf(stage_root, sizeof stage_root, "mkdata-stage");
    // The stage is cleared first because pack_folder takes every file under a folder, so files
    // left from an earlier run would end up in the archives.
    if (!remove_tree(stage_root)) {
        fprintf(stderr, "mkdata: can't clear %s\n", stage_root);
        return 1;
    }
    char game_stage[1024], rabbithill_stage[1024], flatland_stage[1024], stadium_stage[1024], sand_stage[1024];
    mk_path(game_stage, stage_root, "zzzz");
    mk_path(rabbithill_stage, stage_root, "rabbithill");
    mk_path(flatland_stage, stage_root, "flatland");
    mk_path(stadium_stage, stage_root, "stadium");
    mk_path(sand_stage, stage_root, "sandtrack");

    const struct {
        const char* what;
        const char* stage;
        bool (*build)(const char* stage);
    } steps[] = {
        {"textures", game_stage, build_textures},
        {"ground wear", game_stage, build_ground_wear},
        {"fonts", game_stage, build_fonts},
        {"start gate", game_stage, build_startgate},
        {"world art", game_stage, build_world_art},
        {"flaggers", game_stage, build_flagger_art},
        {"bike shapes", game_stage, build_bike_shapes},
        {"engine sounds", game_stage, build_engine_sounds},
        {"bike models", game_stage, build_bike_models},
        {"rider models", game_stage, build_rider_models},
        {"paint", game_stage, build_paint},
        {"rabbithill", rabbithill_stage, build_rabbithill},
        {"flatland", flatland_stage, build_flatland},
        {"stadium", stadium_stage, build_stadium},
        {"sand track", sand_stage, build_sandtrack},
        {"points series", game_stage, build_series},
    };
    // Steps run in table order and the first failure ends the run with status 1 before anything is
    // packed.
    for (const auto& step : steps) {
        double t = now_seconds();
        if (!step.build(step.stage)) {
            fprintf(stderr, "mkdata: building %s failed\n", step.what);
            return 1;
        }
        printf("mkdata: %s %.2f s\n", step.what, now_seconds() - t);
    }

    char archive[1024];
    const struct {
        const char* stage;
        const char* name;
    } archives[] = {
        {game_stage, "zzzz.saf"},
        {rabbithill_stage, "rabbithill.saf"},
        {flatland_stage, "flatland.saf"},
        {stadium_stage, "stadium.saf"},
        {sand_stage, "sandtrack.saf"},
    };
    // Packing stops at the first archive that fails; archives already renamed into the product
    // folder stay there.
    for (const auto& a : archives)
        if (!pack_folder(a.stage, mk_path(archive, out, a.name))) return 1;

    // The model digest is taken from the staged game folder, where build_bike_shapes wrote the
    // stock shapes, while the data digest is read back from the packed "zzzz.saf" in the product
    // folder.
    Digest data_digest, model_digest = stock_model_digest(game_stage);
    if (!digest_file_prefix(mk_path(archive, out, "zzzz.saf"), 1048576, &data_digest)) {
        fprintf(stderr, "mkdata: can't read back %s\n", archive);
        return 1;
    }
    char data_hex[41], model_hex[41], text[512];
    digest_to_hex(data_digest, data_hex);
    digest_to_hex(model_digest, model_hex);
    snprintf(text, sizeof text,
             "#pragma once\n"
             "// Written by korvax_mkdata: the digests of the data set built with this game.\n"
             "#define KORVAX_GAME_DATA_DIGEST \"%s\"\n"
             "#define KORVAX_STOCK_MODEL_DIGEST \"%s\"\n",
             data_hex, model_hex);
    // The header is written last, so it only names digests once every archive is in place.
    if (!write_header_if_changed(header, text)) return 1;
    printf("mkdata: game data %s, stock models %s, %.2f s\n", data_hex, model_hex, now_seconds() - start);
    return 0;
}
