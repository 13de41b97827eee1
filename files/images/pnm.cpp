/*
 * Decodes PPM, PGM and the predictive K6/K7 formats from a buffer in memory. A Cursor walks the
 * bytes: header numbers are read after skipping white space and comments, then samples are read as
 * ASCII numbers, raw bytes or bytes added to a prediction from earlier pixels. Sizes and the bytes
 * that remain are checked before the pixel buffer is allocated, so a failed header leaves nothing
 * allocated.
 */
#include "files/images/pnm.h"

#include <stdio.h>
#include <string.h>

#include "core/alloc.h"

// The helpers keep at at most size, so size - at cannot wrap.
struct Cursor {
    const uint8_t* data;
    size_t size, at;
};

static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space and "#" comment lines before a number.
static void skip_space_and_comments(Cursor* c) {
    // A comment is skipped up to its newline, and the next pass skips that newline as white space.
    while (c->at < c->size) {
        uint8_t ch = c->data[c->at];
        if (is_space(ch)) {
            c->at++;
        } else if (ch == '#') {
            while (c->at < c->size && c->data[c->at] != '\n') c->at++;
        } else {
            break;
        }
    }
}

// A decimal number of at most 9 digits; -1 when there is none.
static int read_number(Cursor* c) {
    // At most 9 digits keeps the value below 10^9, which fits an int. A tenth digit gives -1, as
    // does a missing number.
    skip_space_and_comments(c);
    int digits = 0;
    long v = 0;
    while (c->at < c->size && c->data[c->at] >= '0' && c->data[c->at] <= '9') {
        if (++digits > 9) return -1;
        v = v * 10 + (c->data[c->at++] - '0');
    }
    return digits ? (int)v : -1;
}

// Writes the reason when a buffer is given, and returns false so that callers can return its
// result.
static bool fail(char* error, int size, const char* why) {
    if (error && size > 0) snprintf(error, (size_t)size, "%s", why);
    return false;
}

// Uses only samples that come earlier in raster order and are already decoded in px. For example,
// left 200, above 100 and above-left 50 give 250; left 10, above 10 and above-left 200 give -180,
// which clamps to 0.
static uint8_t predict(const uint8_t* px, int x, int y, int w, int ch, int k) {
    if (x == 0 && y == 0) return 0;
    const uint8_t* here = px + ((size_t)y * w + x) * ch + k;
    size_t row = (size_t)w * ch;
    if (x == 0) return here[-(ptrdiff_t)row];
    if (y == 0) return here[-ch];
    int p = here[-ch] + here[-(ptrdiff_t)row] - here[-(ptrdiff_t)row - ch];
    return (uint8_t)(p < 0 ? 0 : p > 255 ? 255 : p);
}

bool pnm_decode(const uint8_t* data, size_t size, PnmImage* out, size_t* used, char* error, int error_size) {
    memset(out, 0, sizeof *out);
    if (used) *used = 0;
    Cursor c = {data, size, 0};
    skip_space_and_comments(&c);
    // Leading white space and comments are skipped first, and the magic needs two bytes.
    if (c.at + 2 > size || (data[c.at] != 'P' && data[c.at] != 'K')) return fail(error, error_size, "Not a PNM picture");
    char kind = (char)data[c.at], digit = (char)data[c.at + 1];
    c.at += 2;
    int channels;
    bool ascii = false, predictive = kind == 'K';
    if (kind == 'P' && (digit == '6' || digit == '3')) {
        channels = 3;
        ascii = digit == '3';
    } else if (kind == 'P' && (digit == '5' || digit == '2')) {
        channels = 1;
        ascii = digit == '2';
    } else if (kind == 'K' && digit == '6') {
        channels = 3;
    } else if (kind == 'K' && digit == '7') {
        channels = 4;
    } else {
        return fail(error, error_size, "Not a PNM picture");
    }
    const char* dims = channels == 1 ? "Can't get PGM dimensions" : "Can't get PPM dimensions";
    int w = read_number(&c), h = read_number(&c);
    // K formats carry no maxval and always use 255.
    int maxval = predictive ? 255 : read_number(&c);
    // The product is taken in size_t. Sides of up to 32768 are allowed, but 32768 x 32768 = 2^30
    // pixels exceeds PNM_MAX_PIXELS and is refused.
    if (w < 1 || h < 1 || w > PNM_MAX_SIDE || h > PNM_MAX_SIDE || (size_t)w * (size_t)h > PNM_MAX_PIXELS)
        return fail(error, error_size, dims);
    if (maxval < 1 || maxval > 255) return fail(error, error_size, "Bad maximum value");
    if (!ascii) {
        if (c.at >= size) return fail(error, error_size, "Short data");
        // Binary samples start exactly one byte after the last header number.
        c.at++;  // the one separator byte
    }
    size_t samples = (size_t)w * (size_t)h * (size_t)channels;
    // Every sample needs at least one byte (two with ASCII separators), so a
    // header that claims more than the file holds is refused before any
    // allocation.
    if (samples > size - c.at) return fail(error, error_size, "Short data");
    uint8_t* px = (uint8_t*)qz_malloc(samples);
    if (ascii) {
        for (size_t i = 0; i < samples; i++) {
            int v = read_number(&c);
            if (v < 0 || v > maxval) {
                qz_free(px);
                return fail(error, error_size, "Bad sample");
            }
            // A maxval below 255 is scaled up: with maxval 15, 15 becomes 255 and 7 becomes 7 *
            // 255 / 15 = 119.
            px[i] = (uint8_t)(maxval == 255 ? v : v * 255 / maxval);
        }
    } else if (predictive) {
        const uint8_t* src = data + c.at;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < channels; k++) {
                    size_t i = ((size_t)y * w + x) * channels + k;
                    // The cast makes the addition wrap modulo 256. The prediction reads px entries
                    // already written by earlier iterations.
                    px[i] = (uint8_t)(src[i] + predict(px, x, y, w, channels, k));
                }
        c.at += samples;
    } else {
        const uint8_t* src = data + c.at;
        for (size_t i = 0; i < samples; i++) px[i] = (uint8_t)(maxval == 255 ? src[i] : src[i] * 255 / maxval);
        c.at += samples;
    }
    out->width = w;
    out->height = h;
    out->channels = channels;
    out->pixels = px;
    // For ASCII input, the bytes consumed end just after the last sample's digits.
    if (used) *used = c.at;
    return true;
}

// Only the pixels are freed; width, height and channels keep their values.
void pnm_free(PnmImage* im) {
    qz_free(im->pixels);
    im->pixels = nullptr;
}

