/*
 * Keeps the table of loaded textures, where a texture id is its record's index plus one. A name is
 * resolved through LINK records and then looked up among the records; if it is not there, the file
 * is read, decoded, turned into a power-of-two mipmap chain, reduced and handed to the uploader.
 * ANIM1 files become Animation entries whose level chains texture_update_animations swaps into the
 * texture, and custom frames are assembled in a scratch chain. A separate cache keeps decoded
 * pixels that are never uploaded. Each record and cached image remembers the generation in which
 * it was last asked for, and purges delete entries from older generations while generation 0
 * stays.
 */
#include "files/images/texture.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "files/images/mipmap.h"
#include "files/images/png.h"
#include "files/images/pnm.h"
#include "platform/log.h"

// A deleted record stays in the array with a zeroed body, so the ids of the other records do not
// change.
struct TextureRecord {
    char* name;          // nullptr once deleted
    unsigned gpu;        // GPU name, 0 = none
    int generation;      // 0 = permanent
    size_t memory;
    char* info;
    int width, height;
};

// Maps a name whose file held LINK to the name it now stands for.
struct LinkRecord {
    char* name;
    char* target;
    bool reading;   // its target is being loaded: a name met again now is a cycle
};

// images holds one chain per distinct picture, at the reduced size; sequence maps each frame to an
// index into images.
struct Animation {
    int texture;
    int frames;          // sequence length
    int image_count;
    int current;         // image uploaded now
    int ticks_per_frame;
    bool loop, paused;
    int start_tick;
    int width, height, channels, levels;
    uint8_t** images;    // image_count chains
    int* sequence;       // frames image indices
    uint8_t* scratch;    // custom frame chain, made on first use
};

struct CachedImage {
    char* name;          // nullptr once deleted
    int width, height, channels;
    uint8_t* pixels;
    int generation;      // 0 = permanent
};

// texture ids are positions in this array plus one.
static QzArray<TextureRecord> records;
static QzArray<LinkRecord> links;
static QzArray<Animation> animations;
static QzArray<CachedImage> images;
// Names that failed to load since the last reset: asked for again (the HUD
// asks every frame) they fail at once, without reading or logging again.
static QzArray<char*> failed;
// While this is null, texture_load only hands out ids for names, and nothing is read.
static const TextureUploader* uploader;
// Textures loaded before the first session (generation 0) are permanent.
static int generation = 0;
static int reduction_setting = 1;
static int compress_setting = 1;
static bool verbose;
static unsigned long memory_used;

// A data file may be at most 256 MiB. Animation chains are halved while they hold more than
// ANIM_MAX_TEXELS, but never below ANIM_MIN_TEXELS.
enum { MAX_FILE_BYTES = 1 << 28, ANIM_MAX_TEXELS = 65536, ANIM_MIN_TEXELS = 16384 };

void texture_set_uploader(const TextureUploader* u) { uploader = u; }

void texture_set_options(int reduction, int compress, bool v) {
    // reduction is clamped to 0..10, so -3 becomes 0 and 12 becomes 10.
    reduction_setting = reduction < 0 ? 0 : reduction > 10 ? 10 : reduction;
    compress_setting = compress;
    verbose = v;
}

int texture_wrap_flags(const char* name) {
    // "-hrepeat." and "-vrepeat." do not contain "-repeat.", so each suffix selects only its own
    // flags.
    if (strstr(name, "-repeat.")) return TEXTURE_REPEAT_S | TEXTURE_REPEAT_T;
    if (strstr(name, "-hrepeat.")) return TEXTURE_REPEAT_S;
    if (strstr(name, "-vrepeat.")) return TEXTURE_REPEAT_T;
    return 0;
}

// --- preparation ----------------------------------------------------------------------

void prepare_texture(uint8_t* chain, int w, int h, int channels, int reduction, bool max_alpha, const char* name,
                     PreparedTexture* out) {
    // Not a power of two: resample the top level and rebuild the chain.
    int pw = pow2_floor(w), ph = pow2_floor(h);
    // Takes ownership of chain: it is either freed here or returned, moved, in out->chain. For
    // example, 300x200 becomes 256x128 by nearest sampling, and the chain is rebuilt from that
    // picture.
    if (pw != w || ph != h) {
        uint8_t* top = resample_nearest(chain, w, h, channels, pw, ph);
        qz_free(chain);
        chain = mip_chain_from(top, pw, ph, channels, max_alpha);
        qz_free(top);
        w = pw;
        h = ph;
    }
    out->start_width = w;
    out->start_height = h;
    int levels = mip_level_count(w, h);
    int skip = detail_levels_dropped(w, h, reduction);
    // The dropped levels are applied by plain halving, which is sufficient because
    // detail_levels_dropped drops levels only while both sides exceed 128.
    for (int i = 0; i < skip; i++) {
        w /= 2;
        h /= 2;
    }
    int first = skip;
    const uint8_t* top = mip_level(chain, out->start_width, out->start_height, channels, first);
    // Levels are contiguous, so the chain from level first onward is itself a valid chain of size
    // w x h.
    int redundant = redundant_levels(top, w, h, channels);
    for (int i = 0; i < redundant; i++) {
        // A side that has reached 1 stays at 1 while the other keeps halving.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    first += redundant;
    out->reduced = redundant > 0;
    if (redundant > 0 && verbose)
        kapl_log("%.64s reduced to %dx%d (originally %dx%d)\n", name, w, h, out->start_width, out->start_height);
    if (first > 0) {
        // Keep the chain from the first kept level on.
        size_t offset = (size_t)(mip_level(chain, out->start_width, out->start_height, channels, first) - chain);
        // keep is measured with the final w and h, which are the sizes of level first. The levels
        // are moved to the front so that the returned chain starts at the top level kept. For
        // example, 512x512 with one level dropped and none redundant keeps 9 of its 10 levels,
        // starting at 256x256.
        size_t keep = mip_chain_size(w, h, channels);
        memmove(chain, chain + offset, keep);
    }
    out->chain = chain;
    out->width = w;
    out->height = h;
    out->levels = levels - first;
    out->channels = channels;
}

// --- records --------------------------------------------------------------------------

static TextureRecord* record(int id) {
    // Returns nullptr for an id out of range or for a deleted record.
    if (id < 1 || id > records.count || !records.items[id - 1].name) return nullptr;
    return &records.items[id - 1];
}

// The new id is the count after the push. The record starts in the current generation, so records
// added during generation 0 are permanent.
static int add_record(const char* name) {
    TextureRecord* r = qz_array_push(&records);
    r->name = qz_strdup(name);
    r->generation = generation;
    return records.count;
}

// An exact match is preferred. A match that differs only in letter case sets case_only so the
// caller can warn.
static int find_record(const char* name, bool* case_only) {
    *case_only = false;
    for (int i = 0; i < records.count; i++)
        if (records.items[i].name && strcmp(records.items[i].name, name) == 0) return i + 1;
    for (int i = 0; i < records.count; i++)
        if (records.items[i].name && strcasecmp(records.items[i].name, name) == 0) {
            *case_only = true;
            return i + 1;
        }
    return 0;
}

static LinkRecord* find_link(const char* name) {
    for (int i = 0; i < links.count; i++)
        if (strcmp(links.items[i].name, name) == 0) return &links.items[i];
    return nullptr;
}

// An existing link keeps its reading flag, and only its target is replaced.
static void set_link(const char* name, const char* target) {
    LinkRecord* l = find_link(name);
    if (!l) {
        l = qz_array_push(&links);
        l->name = qz_strdup(name);
        l->target = nullptr;
        l->reading = false;
    }
    qz_free(l->target);
    l->target = qz_strdup(target);
}

// --- decoding ---------------------------------------------------------------------------

// The first white-space-delimited word (up to 15 characters) and where the
// rest starts.
static void first_word(const uint8_t* data, size_t size, char word[16], size_t* rest) {
    size_t at = 0;
    while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) at++;
    int n = 0;
    while (at < size && n < 15 && data[at] > ' ') word[n++] = (char)data[at++];
    word[n] = 0;
    *rest = at;
}

// Joins the PNG text chunks with the contents of the file named name plus ".info", chunks first.
// Returns nullptr when both are empty or missing.
static char* side_info(const char* name, const char* chunks) {
    char side[1100];
    snprintf(side, sizeof side, "%s.info", name);
    char* file = file_to_string(side);
    size_t a = chunks ? strlen(chunks) : 0, b = file ? strlen(file) : 0;
    if (!a && !b) {
        qz_free(file);
        return nullptr;
    }
    char* info = (char*)qz_malloc(a + b + 1);
    if (a) memcpy(info, chunks, a);
    if (b) memcpy(info + a, file, b);
    info[a + b] = 0;
    qz_free(file);
    return info;
}

// Decodes a picture (not LINK or ANIM1) into 8-bit RGB or RGBA.
static bool decode_picture(const char* name, const uint8_t* data, size_t size, const char* word, int* w, int* h,
                           int* channels, uint8_t** pixels, char** info) {
    *info = nullptr;
    // Any first word starting with P or K is handed to the PNM decoder. That decoder may still
    // refuse it.
    if (word[0] == 'P' || word[0] == 'K') {
        PnmImage im;
        char error[128];
        if (!pnm_decode(data, size, &im, nullptr, error, sizeof error)) {
            kapl_log("Warning: %s in '%.900s'\n", error, name);
            return false;
        }
        if (im.channels == 1) {
            uint8_t* rgb = (uint8_t*)qz_malloc((size_t)im.width * im.height * 3);
            // One-channel PGM is widened to RGB so that every picture leaves this function with 3
            // or 4 channels.
            for (size_t i = 0; i < (size_t)im.width * im.height; i++) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = im.pixels[i];
            qz_free(im.pixels);
            im.pixels = rgb;
            im.channels = 3;
        }
        *w = im.width;
        *h = im.height;
        *channels = im.channels;
        *pixels = im.pixels;
        return true;
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // PNG data is recognised by its signature, but png_load then reads the file again by its name.
    if (size < 8 || memcmp(data, signature, 8) != 0) {
        kapl_log("Warning: Unknown picture format in '%.900s'\n", name);
        return false;
    }
    Image im;
    char why[128];
    if (!png_load(name, &im, why, sizeof why)) {
        kapl_log("Warning: %s in '%.900s'\n", why, name);
        return false;
    }
    // image_to_rgb makes the PNG 8-bit with 3 or 4 channels. info is built only on this PNG path.
    image_to_rgb(&im);
    *w = im.width;
    *h = im.height;
    *channels = im.channels;
    *pixels = im.pixels;
    *info = side_info(name, im.text);
    qz_free(im.text);
    return true;
}

static unsigned upload(PreparedTexture* p, int flags, size_t* bytes) {
    *bytes = 0;
    // With no uploader the GPU name is 0 and nothing is counted in bytes.
    if (!uploader) return 0;
    return uploader->create(p->chain, p->width, p->height, p->channels, p->levels, flags, bytes);
}

static int finish_load(const char* name, uint8_t* pixels, int w, int h, int channels, char* info, int reduction) {
    // Takes ownership of pixels and info, and info ends up in the record. The [mip_max_alpha] tag
    // makes mip_build use the maximum alpha when it averages.
    bool max_alpha = info && strstr(info, "[mip_max_alpha]");
    uint8_t* chain = nullptr;
    if (info && strstr(info, "[mip_custom]")) {
        int h0;
        // If the custom chain has the wrong height, the whole picture is used as level 0 and the
        // chain is built from it.
        if (!mip_custom_chain(pixels, w, h, channels, &chain, &h0)) {
            kapl_log("Warning: Invalid height for custom MIP map in '%.950s'\n", name);
        } else {
            // From here on, h is the height of level 0, not of the whole picture.
            h = h0;
        }
    }
    if (!chain) chain = mip_chain_from(pixels, w, h, channels, max_alpha);
    qz_free(pixels);
    PreparedTexture p;
    prepare_texture(chain, w, h, channels, reduction, max_alpha, name, &p);
    int flags = texture_wrap_flags(name);
    // Compression setting 2 always compresses, setting 1 compresses only when the info asks with
    // [compress], and any other value never does.
    if (compress_setting == 2 || (compress_setting == 1 && info && strstr(info, "[compress]")))
        flags |= TEXTURE_COMPRESS;
    size_t bytes;
    unsigned gpu = upload(&p, flags, &bytes);
    // The chain is freed as soon as create returns.
    qz_free(p.chain);
    // x & (x - 1) is nonzero only when x is not a power of two. Sides that came through
    // prepare_texture are powers of two.
    if ((p.width & (p.width - 1)) || (p.height & (p.height - 1)))
        kapl_log("Warning: Non power of 2 texture '%.950s'\n", name);
    // A record is added even when the upload gave no GPU name, so the name still gets an id.
    int id = add_record(name);
    TextureRecord* r = record(id);
    r->gpu = gpu;
    r->memory = bytes;
    r->info = info;
    r->width = p.width;
    r->height = p.height;
    memory_used += bytes;
    return id;
}

static int load_animation(const char* name, const uint8_t* data, size_t size, size_t at);

static int load_named(const char* name, int reduction, int depth);

static int load_file(const char* name, int reduction, int depth) {
    size_t size;
    uint8_t* data = read_data_file(name, MAX_FILE_BYTES, &size);
    if (!data) {
        if (verbose) kapl_log("Can't open texture \"%.900s\"\n", name);
        return 0;
    }
    char word[16];
    size_t rest;
    first_word(data, size, word, &rest);
    int id = 0;
    if (strcmp(word, "LINK") == 0) {
        // A cycle ends on white: the link points there until the target is
        // known.
        char target[1024];
        // Only the first 1023 bytes after the word are used as the target, and they are trimmed of
        // white space at both ends.
        size_t n = size - rest < 1023 ? size - rest : 1023;
        memcpy(target, data + rest, n);
        target[n] = 0;
        char* t = target;
        while (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r') t++;
        size_t len = strlen(t);
        while (len && (t[len - 1] == ' ' || t[len - 1] == '\t' || t[len - 1] == '\n' || t[len - 1] == '\r')) t[--len] = 0;
        // Until the target loads, the link points at white. A cycle that comes back to this name
        // therefore resolves to white instead of reading the file again.
        set_link(name, "@colors/white.png");
        qz_free(data);
        // Beyond 32 nested links the chain is abandoned and white is loaded in its place.
        if (depth > 32) {
            kapl_log("Warning: LINK chain too long at '%.900s'\n", name);
            return load_named("@colors/white.png", reduction, depth + 1);
        }
        // reading marks the link as in progress, so that load_named can report a cycle through it.
        find_link(name)->reading = true;
        id = load_named(t, reduction, depth + 1);
        find_link(name)->reading = false;
        // After a successful load the link points at the record's own name, so later lookups go
        // straight to that record.
        if (id) set_link(name, texture_name(id));
        return id;
    }
    if (strcmp(word, "ANIM1") == 0) {
        id = load_animation(name, data, size, rest);
        qz_free(data);
        return id;
    }
    int w, h, channels;
    uint8_t* pixels;
    char* info;
    if (decode_picture(name, data, size, word, &w, &h, &channels, &pixels, &info))
        id = finish_load(name, pixels, w, h, channels, info, reduction);
    qz_free(data);
    return id;
}

static int load_named(const char* name, int reduction, int depth) {
    // A hard stop on recursion, above the depth at which LINK chains switch to white.
    if (depth > 40) return 0;
    if (LinkRecord* l = find_link(name)) {
        if (l->reading) kapl_log("Warning: LINK cycle through '%.900s'\n", name);
        // The link's target replaces the name before the record lookup.
        name = l->target;
    }
    bool case_only;
    int id = find_record(name, &case_only);
    if (id) {
        if (case_only) kapl_log("Warning: case mismatch on '%.900s'\n", name);
        TextureRecord* r = record(id);
        // Asking again moves the record into the current generation so that a purge keeps it; a
        // permanent record (generation 0) stays 0.
        if (r->generation) r->generation = generation;
        return id;
    }
    return load_file(name, reduction, depth);
}

int texture_load(const char* name) {
    if (!name || !name[0]) return 0;
    int reduction = reduction_setting;
    // A leading '!' loads the texture without the detail reduction. A bare "!" gives 0.
    if (name[0] == '!') {
        reduction = 0;
        name++;
        if (!name[0]) return 0;
    }
    if (!uploader) {
        // Names only: nothing is read or uploaded.
        bool case_only;
        int id = find_record(name, &case_only);
        // In names-only mode an existing id is returned with its generation refreshed; otherwise a
        // new record without pixels is added.
        if (id && records.items[id - 1].generation) records.items[id - 1].generation = generation;
        return id ? id : add_record(name);
    }
    // Names are compared here without the '!'. A name that failed before returns 0 until the
    // failures are forgotten.
    for (int i = 0; i < failed.count; i++)
        if (!strcmp(failed.items[i], name)) return 0;
    int id = load_named(name, reduction, 0);
    if (!id) *qz_array_push(&failed) = qz_strdup(name);
    return id;
}

void texture_forget_failures() {
    // Frees the stored names and the list; the next session starts with none.
    for (int i = 0; i < failed.count; i++) qz_free(failed.items[i]);
    qz_array_free(&failed);
}

const char* texture_name(int id) {
    TextureRecord* r = record(id);
    return r ? r->name : nullptr;
}

const char* texture_info(int id) {
    TextureRecord* r = record(id);
    // Gives "" instead of nullptr for missing records and records without info.
    return r && r->info ? r->info : "";
}

unsigned texture_gpu_name(int id) {
    TextureRecord* r = record(id);
    return r ? r->gpu : 0;
}

void texture_size(int id, int* w, int* h) {
    TextureRecord* r = record(id);
    *w = r ? r->width : 0;
    *h = r ? r->height : 0;
}

unsigned long texture_memory_used() { return memory_used; }

// --- plain readers -------------------------------------------------------------------

static bool fail(char* error, int size, const char* why) {
    if (error && size > 0) snprintf(error, (size_t)size, "%s", why);
    return false;
}

uint8_t* read_data_file(const char* name, size_t max_bytes, size_t* size) {
    *size = 0;
    DataFile* f = data_open(name, "rb");
    if (!f) return nullptr;
    // The buffer starts at 64 KiB and doubles, capped at max_bytes. A buffer already full at
    // max_bytes makes the read fail with nullptr, so only files shorter than max_bytes load.
    size_t cap = 65536, n = 0;
    uint8_t* buf = (uint8_t*)qz_malloc(cap);
    for (;;) {
        if (n == cap) {
            if (cap >= max_bytes) {
                qz_free(buf);
                data_close(f);
                return nullptr;
            }
            cap = cap * 2 > max_bytes ? max_bytes : cap * 2;
            buf = (uint8_t*)qz_realloc(buf, cap);
        }
        // Each read asks for at most 1 GiB, so the count fits the int that data_read takes.
        size_t want = cap - n > (1u << 30) ? (1u << 30) : cap - n;
        int got = data_read(f, buf + n, (int)want);
        if (got <= 0) break;
        n += (size_t)got;
    }
    data_close(f);
    *size = n;
    return buf;
}

static bool read_file_as(const char* name, int channels, PnmImage* out, char* error, int error_size) {
    size_t size;
    uint8_t* data = read_data_file(name, (size_t)1 << 28, &size);
    if (!data) return fail(error, error_size, "Can't open file");
    bool ok = pnm_decode(data, size, out, nullptr, error, error_size);
    qz_free(data);
    // A missing channel takes channel 0, so grey becomes RGB by copying the grey, and RGB read as
    // grey keeps only red.
    if (!ok || out->channels == channels) return ok;
    size_t pixels = (size_t)out->width * out->height;
    uint8_t* px = (uint8_t*)qz_malloc(pixels * channels);
    for (size_t i = 0; i < pixels; i++)
        for (int k = 0; k < channels; k++)
            px[i * channels + k] = out->pixels[i * out->channels + (k < out->channels ? k : 0)];
    qz_free(out->pixels);
    out->pixels = px;
    out->channels = channels;
    return true;
}

bool read_rgb_file(const char* name, PnmImage* out, char* error, int error_size) {
    return read_file_as(name, 3, out, error, error_size);
}

bool read_grey_file(const char* name, PnmImage* out, char* error, int error_size) {
    return read_file_as(name, 1, out, error, error_size);
}

// --- animations -------------------------------------------------------------------------

static void free_animation(Animation* a) {
    qz_free(a->scratch);
    for (int i = 0; i < a->image_count; i++) qz_free(a->images[i]);
    qz_free(a->images);
    qz_free(a->sequence);
    // Zeroing sets texture to 0, which makes texture_update_animations and animation_of pass over
    // the entry.
    memset(a, 0, sizeof *a);
}

static bool anim_fail(Animation* a, const char* why, int frame) {
    // A frame number of 0 or above is logged in place of why.
    if (frame >= 0) kapl_log("Error reading .seq frame %d\n", frame);
    else kapl_log("%s\n", why);
    free_animation(a);
    return false;
}

// Reads decimal numbers from the text part of a .seq file.
static bool anim_number(const uint8_t* data, size_t size, size_t* at, int* out) {
    while (*at < size && (data[*at] == ' ' || data[*at] == '\t' || data[*at] == '\n' || data[*at] == '\r')) (*at)++;
    int digits = 0, sign = 1;
    long v = 0;
    if (*at < size && data[*at] == '-') {
        sign = -1;
        (*at)++;
    }
    while (*at < size && data[*at] >= '0' && data[*at] <= '9' && digits < 9) {
        v = v * 10 + (data[(*at)++] - '0');
        digits++;
    }
    *out = (int)(v * sign);
    return digits > 0;
}

// The layout after ANIM1 is: frame count, image count, ticks per frame and loop flag; then one
// image index per frame; then each image as a "PNG path" line or an inline K6/K7 picture. Every
// image must match the first in size and channels.
static int load_animation(const char* name, const uint8_t* data, size_t size, size_t at) {
    Animation a = {};
    int q, p, tpf, loop;
    // Limits are 1..100000 frames, 1..4096 images and at least one tick per frame.
    if (!anim_number(data, size, &at, &q) || !anim_number(data, size, &at, &p) || !anim_number(data, size, &at, &tpf) ||
        !anim_number(data, size, &at, &loop) || q < 1 || p < 1 || q > 100000 || p > 4096 || tpf < 1) {
        anim_fail(&a, "EOF while reading .seq", -1);
        return 0;
    }
    a.frames = q;
    a.ticks_per_frame = tpf;
    a.loop = loop != 0;
    a.sequence = (int*)qz_calloc((size_t)q, sizeof(int));
    a.images = (uint8_t**)qz_calloc((size_t)p, sizeof(uint8_t*));
    for (int i = 0; i < q; i++) {
        if (!anim_number(data, size, &at, &a.sequence[i]) || a.sequence[i] < 0 || a.sequence[i] >= p) {
            anim_fail(&a, "EOF while reading .seq", -1);
            return 0;
        }
    }
    for (int i = 0; i < p; i++) {
        char word[16];
        size_t rest;
        first_word(data + at, size - at, word, &rest);
        int w, h, ch;
        uint8_t* px = nullptr;
        if (strcmp(word, "PNG") == 0) {
            at += rest;
            char file[1024];
            int n = 0;
            while (at < size && (data[at] == ' ' || data[at] == '\t')) at++;
            while (at < size && data[at] != '\n' && data[at] != '\r' && n < 1023) file[n++] = (char)data[at++];
            file[n] = 0;
            Image im;
            if (!png_load(file, &im)) {
                kapl_log("Can't read %.900s\n", file);
                anim_fail(&a, "", -2);
                return 0;
            }
            image_to_rgb(&im);
            qz_free(im.text);
            w = im.width;
            h = im.height;
            ch = im.channels;
            px = im.pixels;
        } else {
            // Inline K6/K7: skip to the magic.
            while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) at++;
            PnmImage im;
            size_t used;
            char error[64];
            // Inline pictures must start with K; plain PPM and PGM are refused here.
            if (word[0] != 'K' || !pnm_decode(data + at, size - at, &im, &used, error, sizeof error)) {
                anim_fail(&a, "", i);
                return 0;
            }
            at += used;
            w = im.width;
            h = im.height;
            ch = im.channels;
            px = im.pixels;
        }
        // The first image sets the size and channel count that the others must match.
        if (i > 0 && (w != a.width || h != a.height)) {
            qz_free(px);
            anim_fail(&a, "Width/height mismatch reading .seq", -1);
            return 0;
        }
        if (i > 0 && ch != a.channels) {
            qz_free(px);
            anim_fail(&a, "Depth mismatch reading .seq", -1);
            return 0;
        }
        a.width = w;
        a.height = h;
        a.channels = ch;
        a.images[a.image_count++] = px;
    }
    // Each image: a power-of-two chain, halved down to at most 65536 texels.
    int pw = pow2_floor(a.width), ph = pow2_floor(a.height), skip = 0;
    // For example, 1024x1024 halves twice: 512x512 is 262144 texels, which is still above 65536,
    // and 256x256 (65536) is not above it. A 1024x64 picture is already 65536 texels and is kept
    // whole.
    while ((long)(pw >> skip) * (ph >> skip) > ANIM_MAX_TEXELS && (long)(pw >> (skip + 1)) * (ph >> (skip + 1)) >= ANIM_MIN_TEXELS)
        skip++;
    int fw = pw >> skip, fh = ph >> skip;
    for (int i = 0; i < a.image_count; i++) {
        uint8_t* top = resample_nearest(a.images[i], a.width, a.height, a.channels, pw, ph);
        uint8_t* chain = mip_chain_from(top, pw, ph, a.channels, false);
        qz_free(top);
        qz_free(a.images[i]);
        if (skip) {
            size_t off = (size_t)(mip_level(chain, pw, ph, a.channels, skip) - chain);
            // The kept levels are moved to the front, so each stored chain starts at fw x fh.
            memmove(chain, chain + off, mip_chain_size(fw, fh, a.channels));
        }
        a.images[i] = chain;
    }
    a.width = fw;
    a.height = fh;
    a.levels = mip_level_count(fw, fh);
    size_t bytes = 0;
    // The texture is created with the chain of the first frame's image, and current records that
    // image.
    unsigned gpu = uploader ? uploader->create(a.images[a.sequence[0]], fw, fh, a.channels, a.levels,
                                               texture_wrap_flags(name), &bytes)
                            : 0;
    int id = add_record(name);
    TextureRecord* r = record(id);
    r->gpu = gpu;
    r->memory = bytes;
    r->width = fw;
    r->height = fh;
    memory_used += bytes;
    a.texture = id;
    a.current = a.sequence[0];
    *qz_array_push(&animations) = a;
    return id;
}

void texture_update_animations(int tick) {
    for (int i = 0; i < animations.count; i++) {
        Animation& a = animations.items[i];
        if (a.paused || !a.texture) continue;
        // Elapsed ticks before the start count as 0. With 5 ticks per frame and 4 frames, tick 23
        // is frame 4: it wraps to 0 when looping, and is held at the last frame (3) otherwise.
        int t = tick - a.start_tick;
        int frame = (t > 0 ? t : 0) / a.ticks_per_frame;
        frame = a.loop ? frame % a.frames : (frame >= a.frames ? a.frames - 1 : frame);
        int image = a.sequence[frame];
        // The chain is re-sent only when the image actually changes, not on every frame.
        if (image == a.current) continue;
        a.current = image;
        TextureRecord* r = record(a.texture);
        if (r && uploader && uploader->replace)
            uploader->replace(r->gpu, a.images[image], a.width, a.height, a.channels, a.levels);
    }
}

static Animation* animation_of(int id) {
    for (int i = 0; i < animations.count; i++)
        if (animations.items[i].texture == id) return &animations.items[i];
    return nullptr;
}

void texture_restart_animation(int id, int tick) {
    if (Animation* a = animation_of(id)) {
        // Restarting resets the timing base and also clears any pause.
        a->start_tick = tick;
        a->paused = false;
    }
}

void texture_pause_animation(int id) {
    if (Animation* a = animation_of(id)) a->paused = true;
}

// --- custom frames ------------------------------------------------------------------

bool texture_begin_custom_frame(int id) {
    Animation* a = animation_of(id);
    if (!a) return false;
    // The scratch chain is allocated once per animation and cleared on each begin, so every custom
    // frame starts from zero.
    size_t bytes = mip_chain_size(a->width, a->height, a->channels);
    if (!a->scratch) a->scratch = (uint8_t*)qz_malloc(bytes);
    memset(a->scratch, 0, bytes);
    return true;
}

// round(f * size - 0.5) with halves going up: the texel holding the edge.
// Numbers far outside the picture are held where they clip to nothing.
static int texel_at(float f, int size) {
    // Uses floor(f * size), which equals round(f * size - 0.5) with halves rounding up. The clamp
    // to plus or minus 4 * size keeps huge values within int range. For example, 0.5 of 64 gives
    // 32.
    float v = f * (float)size;
    v = v < -4.0f * size ? -4.0f * size : v > 4.0f * size ? 4.0f * size : v;
    return (int)floorf(v);
}

static int texel_count(float f, int size) {
    // Rounds to the nearest texel count: 0.3 of 64 is 19.2, plus 0.5 floors to 19. Negative counts
    // become 0.
    float v = f * (float)size + 0.5f;
    v = v < 0 ? 0 : v > 4.0f * size ? 4.0f * size : v;
    return (int)floorf(v);
}

bool texture_paste_custom_frame(int id, int frame, float sx, float sy, float dx, float dy, float w, float h) {
    Animation* a = animation_of(id);
    if (!a || !a->scratch || frame < 0 || frame >= a->frames) return false;
    // Non-finite values are refused before any float-to-int conversion.
    if (!isfinite(sx) || !isfinite(sy) || !isfinite(dx) || !isfinite(dy) || !isfinite(w) || !isfinite(h))
        return false;
    // The source is level 0 of the image shown at the given frame; the result lands in level 0 of
    // the scratch chain.
    const uint8_t* src = a->images[a->sequence[frame]];
    paste_pixels(src, a->width, a->height, texel_at(sx, a->width), texel_at(sy, a->height), a->scratch, a->width,
                 a->height, texel_at(dx, a->width), texel_at(dy, a->height), texel_count(w, a->width),
                 texel_count(h, a->height), a->channels);
    return true;
}

bool texture_end_custom_frame(int id) {
    Animation* a = animation_of(id);
    if (!a || !a->scratch) return false;
    // Builds the smaller levels from the pasted level 0, then sends the whole chain to the
    // texture.
    mip_build(a->scratch, a->width, a->height, a->channels, false);
    TextureRecord* r = record(a->texture);
    if (r && uploader && uploader->replace)
        uploader->replace(r->gpu, a->scratch, a->width, a->height, a->channels, a->levels);
    return true;
}

const uint8_t* texture_custom_frame_pixels(int id, int* w, int* h, int* channels) {
    Animation* a = animation_of(id);
    // Returns nullptr until a custom frame has been begun.
    if (!a || !a->scratch) return nullptr;
    *w = a->width;
    *h = a->height;
    *channels = a->channels;
    return a->scratch;
}

// --- image cache ----------------------------------------------------------------------

const uint8_t* image_cache_get(const char* name, int* w, int* h, int* channels) {
    // Looks up an exact name first and refreshes the entry's generation. The returned pixels
    // belong to the cache and are freed when a purge deletes the entry.
    if (!name || !name[0]) return nullptr;
    for (int i = 0; i < images.count; i++) {
        CachedImage& im = images.items[i];
        if (!im.name || strcmp(im.name, name) != 0) continue;
        if (im.generation) im.generation = generation;
        *w = im.width;
        *h = im.height;
        *channels = im.channels;
        return im.pixels;
    }
    size_t size;
    uint8_t* data = read_data_file(name, MAX_FILE_BYTES, &size);
    if (!data) return nullptr;
    char word[16];
    size_t rest;
    first_word(data, size, word, &rest);
    CachedImage im = {};
    char* info = nullptr;
    // LINK and ANIM1 files are refused, and any info text is discarded.
    bool ok = strcmp(word, "LINK") != 0 && strcmp(word, "ANIM1") != 0 &&
              decode_picture(name, data, size, word, &im.width, &im.height, &im.channels, &im.pixels, &info);
    qz_free(data);
    qz_free(info);
    if (!ok) return nullptr;
    im.name = qz_strdup(name);
    im.generation = generation;
    *qz_array_push(&images) = im;
    *w = im.width;
    *h = im.height;
    *channels = im.channels;
    return im.pixels;
}

int image_cache_count() {
    int n = 0;
    // Deleted entries keep their slot, so only entries with a name are counted.
    for (int i = 0; i < images.count; i++) n += images.items[i].name != nullptr;
    return n;
}

// A purge deletes what was not asked for since the last new generation
// (generation 0 is permanent), or everything.
static bool purged(int asked_in, bool all) { return all || (asked_in != 0 && asked_in != generation); }

static void purge_images(bool all) {
    for (int i = 0; i < images.count; i++) {
        CachedImage& im = images.items[i];
        if (!im.name || !purged(im.generation, all)) continue;
        if (verbose) kapl_log("deleting image %.900s\n", im.name);
        qz_free(im.name);
        qz_free(im.pixels);
        // The emptied slot remains, and lookups skip it because its name is nullptr.
        im = CachedImage{};
    }
    // Only a full purge releases the array itself.
    if (all) qz_array_free(&images);
}

// --- lifetime ---------------------------------------------------------------------------

void texture_new_generation() {
    // Starting a generation also clears the failed-names list, so names that failed get another
    // try.
    generation++;
    texture_forget_failures();
}

static void delete_record(int id) {
    TextureRecord* r = record(id);
    if (!r) return;
    if (verbose) kapl_log("deleting tid %d (%.900s)\n", id, r->name);
    if (r->gpu && uploader) uploader->destroy(r->gpu);
    // The subtraction is clamped so that the counter never drops below 0.
    memory_used -= r->memory < memory_used ? r->memory : memory_used;
    qz_free(r->name);
    qz_free(r->info);
    // Zeroing the name makes record() return nullptr for this id from now on.
    memset(r, 0, sizeof *r);
    // Any animation tied to the id is freed with it.
    for (int i = 0; i < animations.count; i++)
        if (animations.items[i].texture == id) {
            if (verbose) kapl_log("deleting anim %d for tid %d\n", i, id);
            free_animation(&animations.items[i]);
        }
}

void texture_purge(bool all) {
    for (int i = 0; i < records.count; i++) {
        TextureRecord& r = records.items[i];
        if (!r.name) continue;
        if (purged(r.generation, all)) delete_record(i + 1);
    }
    purge_images(all);
}

void texture_shutdown() {
    // A full purge first releases every record and image; then the animations, links, record array
    // and failed list are freed and the counters reset, so loading can begin again in generation
    // 0.
    texture_purge(true);
    for (int i = 0; i < animations.count; i++) free_animation(&animations.items[i]);
    qz_array_free(&animations);
    for (int i = 0; i < links.count; i++) {
        qz_free(links.items[i].name);
        qz_free(links.items[i].target);
    }
    qz_array_free(&links);
    qz_array_free(&records);
    texture_forget_failures();
    memory_used = 0;
    generation = 0;
}
