// libFuzzer harness for the texture files read by name: the input is split at
// NUL bytes into up to five files of a private game-data folder (t/a, t/b,
// t/a.info, t/c, t/b.info), so LINK chains between them, animation sequences
// with inline or named pictures and ".info" side files are read as the game
// reads them; then the animations run and everything is purged.
#include <string.h>

#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"

static unsigned fake_create(const uint8_t*, int, int, int, int, int, size_t* bytes) {
    *bytes = 1;
    return 1;
}
static void fake_replace(unsigned, const uint8_t*, int, int, int, int) {}
static void fake_destroy(unsigned) {}
static const TextureUploader uploader = {fake_create, fake_replace, fake_destroy};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const files[] = {"t/a", "t/b", "t/a.info", "t/c", "t/b.info"};
    fuzz_folders();
    texture_set_uploader(&uploader);
    texture_set_options(0, 1, false);
    size_t at = 0;
    for (const char* f : files) {
        const uint8_t* nul = at < size ? (const uint8_t*)memchr(data + at, 0, size - at) : nullptr;
        size_t end = nul ? (size_t)(nul - data) : size;
        if (at <= size) fuzz_put(f, data + at, end - (at < end ? at : end));
        else fuzz_remove(f);
        at = end + 1;
    }
    int a = texture_load("@t/a");
    int c = texture_load("!@t/c");
    for (int tick = 0; tick < 8; tick++) texture_update_animations(tick * 5);
    const int ids[] = {a, c};
    for (int id : ids) {
        if (!id) continue;
        texture_info(id);
        int w, h;
        texture_size(id, &w, &h);
        texture_restart_animation(id, 3);
        if (texture_begin_custom_frame(id)) {
            texture_paste_custom_frame(id, 0, 0, 0, 1, 1, 0, 0);
            texture_end_custom_frame(id);
        }
        texture_pause_animation(id);
    }
    texture_new_generation();
    texture_purge(true);
    texture_shutdown();
    return 0;
}
