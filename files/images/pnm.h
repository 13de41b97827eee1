#pragma once
// The plain picture formats, decoded from bytes in memory: binary and ASCII
// PPM ("P6", "P3") and PGM ("P5", "P2"), and the predictive formats "K6"
// (RGB) and "K7" (RGBA).  Rows top first, 8 bits per channel.
//
// Headers are "magic width height [maxval]" as decimal numbers with white
// space and "#" comment lines between them, then one separator byte.  PNM
// samples are scaled by 255 / maxval when maxval is not 255.  K6 and K7 carry
// no maxval; each pixel's bytes are added (modulo 256) to a prediction: 0 for
// the first pixel, the pixel above in the first column, the pixel to the left
// in the first row, else clamp(left + above - above-left, 0, 255) per channel.
#include <stddef.h>
#include <stdint.h>

enum {
    PNM_MAX_SIDE = 32768,        // wider or taller pictures are refused
    PNM_MAX_PIXELS = 1 << 26,    // and so are pictures of more pixels
};

struct PnmImage {
    int width, height;
    int channels;      // 1 (PGM), 3 (PPM, K6) or 4 (K7)
    uint8_t* pixels;   // width * height * channels bytes (qz_free)
};

// Decodes one picture at the start of data.  False with a reason in error
// ("Can't get PPM dimensions", "Can't get PGM dimensions", "Short data", ...)
// and nothing allocated when the header lies or the data ends early.
// *used receives the bytes consumed (for pictures inside other files).
bool pnm_decode(const uint8_t* data, size_t size, PnmImage* out, size_t* used, char* error, int error_size);
void pnm_free(PnmImage* im);

