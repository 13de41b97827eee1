#pragma once
// RIPEMD-160 digests (20 bytes; 40 lowercase hex digits where text is needed).
// Serves the game-data check, the stock-model check, the track digest and the
// password digest.
#include <stddef.h>
#include <stdint.h>

struct Digest {
    uint8_t bytes[20];
};

struct DigestState {
    alignas(8) unsigned char opaque[128];  // nettle's ripemd160_ctx
};

void digest_begin(DigestState* s);
void digest_add(DigestState* s, const void* data, size_t size);
Digest digest_end(DigestState* s);
Digest digest_of(const void* data, size_t size);
// Writes 40 hex digits and a terminating zero into hex (at least 41 bytes).
void digest_to_hex(const Digest& d, char* hex);
// Parses 40 hex digits (two at a time); false when the text is not one.
bool digest_from_hex(const char* hex, Digest* d);
bool digest_equal(const Digest& a, const Digest& b);
