// A script's custom frames: each 28 bytes of input are one paste (a frame
// number and six placements as the script passes them, any float bits at
// all) into an RGBA animation of 16 x 8 and an RGB one of 4 x 4; then the
// frame is finished.  Pastes must stay inside the picture whatever the
// numbers, and a frame outside the sequence or a number that is not finite
// must be refused.
#include <math.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_files.h"
#include "files/images/texture.h"

static unsigned fake_create(const uint8_t*, int, int, int, int, int, size_t* bytes) {
    *bytes = 1;
    return 1;
}
static void fake_replace(unsigned, const uint8_t*, int, int, int, int) {}
static void fake_destroy(unsigned) {}
static const TextureUploader uploader = {fake_create, fake_replace, fake_destroy};

// Two pictures of w x h in the predictive format with `channels` bytes a
// texel (each byte is added to the prediction, so any bytes will do).
static std::string animation(const char* magic, int w, int h, int channels) {
    std::string s = "ANIM1 3 2 4 1\n1 0 1\n";
    for (int i = 0; i < 2; i++) {
        s += std::string(magic) + " " + std::to_string(w) + " " + std::to_string(h) + "\n";
        for (int k = 0; k < w * h * channels; k++) s += (char)(k * 37 + i * 101);
        s += "\n";
    }
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int ids[2];
    if (!ids[0]) {
        texture_set_uploader(&uploader);
        std::string a = animation("K7", 16, 8, 4), b = animation("K6", 4, 4, 3);
        fuzz_put("rgba.seq", a.data(), a.size());
        fuzz_put("rgb.seq", b.data(), b.size());
        ids[0] = texture_load("@rgba.seq");
        ids[1] = texture_load("@rgb.seq");
        if (!ids[0] || !ids[1]) abort();
    }
    for (int id : ids) {
        if (!texture_begin_custom_frame(id)) abort();
        for (size_t at = 0; at + 28 <= size; at += 28) {
            int frame;
            float f[6];
            memcpy(&frame, data + at, 4);
            memcpy(f, data + at + 4, sizeof f);
            bool finite = true;
            for (float v : f) finite = finite && isfinite(v);
            bool ok = texture_paste_custom_frame(id, frame, f[0], f[1], f[2], f[3], f[4], f[5]);
            if (ok != (finite && frame >= 0 && frame < 3)) abort();
        }
        if (!texture_end_custom_frame(id)) abort();
    }
    return 0;
}
