/*
 * Computes RIPEMD-160 digests with nettle, keeping nettle's context inside the opaque DigestState;
 * digest_begin, any number of digest_add calls and digest_end run in that order, and digest_of
 * does all three for one buffer.
 */
#include "files/digest.h"

#include <nettle/ripemd160.h>
#include <stdio.h>
#include <string.h>

// Fails the build if nettle's context would not fit the opaque buffer.
static_assert(sizeof(ripemd160_ctx) <= sizeof(DigestState::opaque), "DigestState too small");

void digest_begin(DigestState* s) { ripemd160_init((ripemd160_ctx*)s->opaque); }

void digest_add(DigestState* s, const void* data, size_t size) {
    ripemd160_update((ripemd160_ctx*)s->opaque, size, (const uint8_t*)data);
}

Digest digest_end(DigestState* s) {
    Digest d;
    ripemd160_digest((ripemd160_ctx*)s->opaque, sizeof d.bytes, d.bytes);
    return d;
}

Digest digest_of(const void* data, size_t size) {
    DigestState s;
    digest_begin(&s);
    digest_add(&s, data, size);
    return digest_end(&s);
}

void digest_to_hex(const Digest& d, char* hex) {
    // Each snprintf of size 3 writes two digits and a zero that the next pair overwrites, so only
    // hex[40] ends the text.
    for (int i = 0; i < 20; i++) snprintf(hex + 2 * i, 3, "%02x", d.bytes[i]);
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A NUL or any non-hex character fails at once, so short text is not read past its end; bytes
// converted before a failure are already in d.
bool digest_from_hex(const char* hex, Digest* d) {
    for (int i = 0; i < 20; i++) {
        int hi = hex_value(hex[2 * i]);
        if (hi < 0) return false;
        int lo = hex_value(hex[2 * i + 1]);
        if (lo < 0) return false;
        d->bytes[i] = (uint8_t)(hi * 16 + lo);
    }
    return true;
}

bool digest_equal(const Digest& a, const Digest& b) { return memcmp(a.bytes, b.bytes, 20) == 0; }
