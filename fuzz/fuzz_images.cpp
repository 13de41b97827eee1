// libFuzzer harness for the picture decoders: PNM, PGM, K6 and K7 headers
// and data, then the mipmap chain, the redundancy test and the custom-chain
// split on whatever decoded.
#include <stddef.h>
#include <stdint.h>

#include "core/alloc.h"
#include "files/images/mipmap.h"
#include "files/images/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PnmImage im;
    char error[64];
    size_t used;
    if (!pnm_decode(data, size, &im, &used, error, sizeof error)) return 0;
    if (used > size) __builtin_trap();
    // Keep the derived work small enough for the fuzzer's speed.
    if ((size_t)im.width * im.height <= 4096 && im.channels >= 3) {
        uint8_t* chain = mip_chain_from(im.pixels, im.width, im.height, im.channels, im.channels == 4);
        int w = pow2_floor(im.width), h = pow2_floor(im.height);
        uint8_t* top = resample_nearest(im.pixels, im.width, im.height, im.channels, w, h);
        uint8_t* pow2 = mip_chain_from(top, w, h, im.channels, false);
        redundant_levels(pow2, w, h, im.channels);
        uint8_t* custom;
        int h0;
        if (mip_custom_chain(im.pixels, im.width, im.height, im.channels, &custom, &h0)) qz_free(custom);
        qz_free(chain);
        qz_free(top);
        qz_free(pow2);
    }
    pnm_free(&im);
    return 0;
}
