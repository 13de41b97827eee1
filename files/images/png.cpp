/*
 * Reads and writes PNG pictures through the DataFile layer with libpng, whose error handler is
 * turned into a longjmp back to the setjmp in decode or encode. png_load checks the signature and
 * creates the read structures, then decode sets transforms so samples come out at 8 bits (or
 * 16-bit grey), checks size and layout, and fills the Image. After decode returns, png_load frees
 * the row pointers and libpng structures on both paths and clears the Image when decoding failed.
 * Writing runs save, then write_png, then encode, and save commits the DataFile only when encoding
 * succeeded. image_to_rgb and image_to_grey16 convert a loaded Image in place.
 */
#include "files/images/png.h"

#include <png.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "platform/log.h"

// libpng reports errors by longjmp; nothing with a destructor lives in the
// functions that set the jump point.

static void read_from_data(png_structp png, png_bytep out, size_t count) {
    // A short read becomes png_error, which reaches quiet_error and jumps back to decode's setjmp,
    // so a truncated file ends as "Bad PNG data".
    DataFile* f = (DataFile*)png_get_io_ptr(png);
    if (data_read(f, out, (int)count) != (int)count) png_error(png, "truncated");
}

// A failed write jumps back to encode's setjmp the same way, and encode then returns false.
static void write_to_data(png_structp png, png_bytep in, size_t count) {
    DataFile* f = (DataFile*)png_get_io_ptr(png);
    if (data_write(f, in, (int)count) != (int)count) png_error(png, "write failed");
}

static void flush_data(png_structp png) { data_flush((DataFile*)png_get_io_ptr(png)); }

// libpng requires an error handler not to return, so quiet_error jumps to the point set by
// setjmp(png_jmpbuf(png)); warnings are dropped.
static void quiet_warning(png_structp, png_const_charp) {}
static void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Joins the text chunks as "key text\n" lines, and returns nullptr when there are none. The size
// allows, per chunk, key and text plus a space and a newline, plus 1 for the terminator: key "k"
// with text "vv" needs 1 + 1 + 2 + 2 = 6 bytes for "k vv\n". A chunk with no text is written with
// an empty text.
static char* gather_text(png_structp png, png_infop info) {
    png_textp text;
    int count = 0;
    png_get_text(png, info, &text, &count);
    if (count <= 0) return nullptr;
    size_t size = 1;
    for (int i = 0; i < count; i++) size += strlen(text[i].key) + strlen(text[i].text ? text[i].text : "") + 2;
    char* out = (char*)qz_malloc(size);
    out[0] = 0;
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        // Each write is bounded by the bytes still free, and only a positive count moves the write
        // position.
        int n = snprintf(out + at, size - at, "%s %s\n", text[i].key, text[i].text ? text[i].text : "");
        if (n > 0) at += (size_t)n;
    }
    return out;
}

// Decodes from an open handle; the caller closes it.  The pixel buffer and
// row pointers are reached through out and rows so that they survive a
// longjmp and can be freed.
static bool say(char* why, int size, const char* format, ...) {
    // Fills why only when a buffer is given, and returns false so that callers can write "return
    // say(...)".
    if (!why || size <= 0) return false;
    va_list ap;
    va_start(ap, format);
    vsnprintf(why, (size_t)size, format, ap);
    va_end(ap);
    return false;
}

// Every libpng error raised after this point comes back here with a nonzero setjmp result.
// Allocations are stored through out and rows before libpng may jump, so png_load can still free
// them.
static bool decode(DataFile* f, png_structp png, png_infop info, Image* out, png_bytep** rows, char* why,
                   int why_size) {
    if (setjmp(png_jmpbuf(png))) return say(why, why_size, "Bad PNG data");
    png_set_read_fn(png, f, read_from_data);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    // Decided before the transforms are set: only 16-bit grey without tRNS keeps 16 bits. With
    // tRNS the grey gains an alpha channel and is stripped to 8 bits like any other 16-bit
    // picture.
    bool grey16 = depth == 16 && type == PNG_COLOR_TYPE_GRAY && !png_get_valid(png, info, PNG_INFO_tRNS);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) {
        if (grey16)
            png_set_swap(png);  // big-endian in the file, host order in memory
        else
            png_set_strip_16(png);
    }
    // Makes png_read_image return the full deinterlaced picture for interlaced files.
    png_set_interlace_handling(png);
    // After this call, channels and rowbytes describe the transformed output rather than the file.
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    int bits = grey16 ? 16 : 8;
    // The size check comes before any pixel allocation, so an oversized header allocates nothing.
    if (!image_size_ok(w, h))
        return say(why, why_size, "Picture too large (%lu x %lu, at most %d a side and %lld pixels)",
                   (unsigned long)w, (unsigned long)h, (int)IMAGE_MAX_SIDE, IMAGE_MAX_PIXELS);
    size_t row_bytes = png_get_rowbytes(png, info);
    // Checks that the transforms produced the tightly packed layout the Image promises. For
    // example, a 100-pixel-wide RGBA row at 8 bits must take 400 bytes.
    if (channels < 1 || channels > 4 || row_bytes != (size_t)w * (size_t)channels * (size_t)bits / 8)
        return say(why, why_size, "Unusable PNG pixel layout");
    out->width = (int)w;
    out->height = (int)h;
    out->channels = channels;
    out->bits = bits;
    // pixels is stored in out before png_read_image, so a jump during the read leaves it where
    // image_free in png_load finds it.
    out->pixels = (unsigned char*)qz_malloc(row_bytes * h);
    *rows = (png_bytep*)qz_malloc(sizeof(png_bytep) * h);
    for (png_uint_32 y = 0; y < h; y++) (*rows)[y] = out->pixels + row_bytes * y;
    png_read_image(png, *rows);
    // Reads the chunks that follow the image data, so text chunks placed after it are gathered
    // too.
    png_read_end(png, info);
    out->text = gather_text(png, info);
    return true;
}

// The arithmetic is in long long so that width * height cannot overflow. For example, 8192 x 8192
// is exactly 2^26 and passes, while 16384 x 16384 is 2^28 and is refused.
bool image_size_ok(long long width, long long height) {
    return width >= 1 && height >= 1 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
           width * height <= IMAGE_MAX_PIXELS;
}

bool png_load(const char* name, Image* out, char* why, int why_size) {
    // The Image is cleared first so that image_free on a failure path frees only what decode set.
    memset(out, 0, sizeof *out);
    DataFile* f = data_open(name, "rb");
    if (!f) return say(why, why_size, "Can't open file");
    unsigned char sig[8];
    // These 8 bytes are consumed here, and png_set_sig_bytes(png, 8) below tells libpng to skip
    // them.
    if (data_read(f, sig, 8) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        data_close(f);
        return say(why, why_size, "Not a PNG");
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    // The info structure is created only when the read structure exists, so a single null check
    // covers both failures.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        data_close(f);
        return say(why, why_size, "Out of memory");
    }
    png_set_sig_bytes(png, 8);
    png_bytep* rows = nullptr;
    bool ok = decode(f, png, info, out, &rows, why, why_size);
    // rows stays nullptr until decode allocates it. It is freed here whether decode succeeded or
    // jumped out.
    qz_free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    data_close(f);
    if (!ok) image_free(out);
    return ok;
}

void image_free(Image* im) {
    qz_free(im->pixels);
    qz_free(im->text);
    im->pixels = nullptr;
    im->text = nullptr;
    im->width = im->height = im->channels = im->bits = 0;
}

// An 8-bit picture with 3 or 4 channels is left as it is. One channel (8 or 16 bits) becomes RGB
// and grey+alpha becomes RGBA, each grey value copied to all three colours.
void image_to_rgb(Image* im) {
    if (!im->pixels) return;
    size_t n = (size_t)im->width * (size_t)im->height;
    int ch = im->channels;
    if (im->bits == 8 && ch >= 3) return;
    int out_ch = ch == 2 ? 4 : 3;
    unsigned char* out = (unsigned char*)qz_malloc((size_t)n * out_ch);
    for (size_t i = 0; i < n; i++) {
        // A 16-bit grey sample keeps its high byte.
        int grey = im->bits == 16 ? ((const uint16_t*)im->pixels)[i] >> 8 : im->pixels[i * ch];
        unsigned char* o = out + (size_t)i * out_ch;
        o[0] = o[1] = o[2] = (unsigned char)grey;
        if (out_ch == 4) o[3] = im->pixels[i * ch + 1];
    }
    qz_free(im->pixels);
    im->pixels = out;
    im->channels = out_ch;
    im->bits = 8;
}

// Takes the first channel of each pixel. Multiplying by 257 repeats the byte, so 0x80 becomes
// 0x8080.
void image_to_grey16(Image* im) {
    if (!im->pixels || im->bits == 16) return;
    size_t n = (size_t)im->width * (size_t)im->height;
    uint16_t* out = (uint16_t*)qz_malloc(n * 2);
    for (size_t i = 0; i < n; i++) out[i] = (uint16_t)(im->pixels[i * im->channels] * 257);
    qz_free(im->pixels);
    im->pixels = (unsigned char*)out;
    im->channels = 1;
    im->bits = 16;
}

static bool encode(DataFile* f, png_structp png, png_infop info, int width, int height, int channels, int bits,
                   const unsigned char* pixels, bool bottom_up, png_bytep* rows) {
    // Any libpng error, including a failed write, returns false here.
    if (setjmp(png_jmpbuf(png))) return false;
    // Indexed by channel count. Entry 0 is not used because write_png refuses 0 channels.
    static const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, f, write_to_data, flush_data);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, bits, types[channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bits == 16) png_set_swap(png);  // host order in memory, big-endian in the file
    size_t row_bytes = (size_t)width * channels * bits / 8;
    // For a bottom-up buffer, file row y comes from buffer row height - 1 - y, so the last buffer
    // row is written first.
    for (int y = 0; y < height; y++)
        rows[y] = (png_bytep)(pixels + row_bytes * (size_t)(bottom_up ? height - 1 - y : y));
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

static bool write_png(DataFile* f, int width, int height, int channels, int bits, const void* pixels,
                      bool bottom_up) {
    // 16 bits is accepted only with a single channel, matching the grey-only layout png_load
    // produces.
    if (!f || width <= 0 || height <= 0 || !pixels || channels < 1 || channels > 4 ||
        !(bits == 8 || (bits == 16 && channels == 1)))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        // The row table is allocated outside encode so that it is freed even after a longjmp out
        // of encode.
        png_bytep* rows = (png_bytep*)qz_malloc(sizeof(png_bytep) * (size_t)height);
        ok = encode(f, png, info, width, height, channels, bits, (const unsigned char*)pixels, bottom_up, rows);
        qz_free(rows);
    }
    // The write structures are destroyed on every path, including when the info structure could
    // not be created.
    png_destroy_write_struct(&png, &info);
    return ok;
}

static bool save(const char* name, int width, int height, int channels, int bits, const void* pixels,
                 bool bottom_up) {
    DataFile* f = data_save_open(name);
    if (!write_png(f, width, height, channels, bits, pixels, bottom_up)) {
        data_close(f);  // abandons the save: the old file stays
        kapl_log("Can't write %.900s\n", name);
        return false;
    }
    // On success the save's result is whatever data_save_commit returns.
    return data_save_commit(f);
}

bool png_write(DataFile* f, int width, int height, int channels, int bits, const void* pixels) {
    return write_png(f, width, height, channels, bits, pixels, false);
}

bool png_save(const char* name, int width, int height, int channels, int bits, const void* pixels) {
    return save(name, width, height, channels, bits, pixels, false);
}

bool png_save_bottom_up(const char* name, int width, int height, int channels, int bits, const void* pixels) {
    return save(name, width, height, channels, bits, pixels, true);
}
