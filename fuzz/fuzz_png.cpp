// A PNG picture decoded by the file layer's PNG reader, then turned into the
// two forms the game uses (RGB/RGBA for textures, 16-bit grey for heights).
#include "files/images/png.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_put("p.png", data, size);
    Image im;
    if (!png_load("@p.png", &im)) return 0;
    if (im.width < 1 || im.height < 1 || !im.pixels) abort();
    Image copy = im;
    copy.text = nullptr;
    image_to_grey16(&copy);
    image_free(&copy);
    if (png_load("@p.png", &im)) {
        image_to_rgb(&im);
        image_free(&im);
    }
    return 0;
}
