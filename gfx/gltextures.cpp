/*
 * Implements the texture manager's GPU callbacks. create builds a GL texture from a tightly packed
 * mip chain: it sets wrap and filter from the flags, may let the driver compress it, and reports
 * the bytes it uses. replace rewrites the levels of an existing texture in place, and destroy
 * deletes it. install_texture_uploader hands the three callbacks to the texture manager as one
 * table. texture_gl and bind_texture_id turn texture ids into GL names, falling back to the white
 * texture.
 */
#include "gfx/gltextures.h"

#include "files/images/mipmap.h"
#include "files/images/texture.h"

// The chain holds level after level with no padding, each level halving both sides down to 1. For
// example, 8x2 RGB is 48 bytes at level 0, then 12 for 4x1, 6 for 2x1 and 3 for 1x1.
static void upload_levels(const uint8_t* chain, int w, int h, int channels, int levels, int internal_format) {
    QzGLenum format = channels == 4 ? QZGL_RGBA : QZGL_RGB;
    // RGB rows of odd width are not multiples of 4 bytes, so the default alignment of 4 would read
    // the rows skewed.
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);
    const uint8_t* level = chain;
    for (int l = 0; l < levels; l++) {
        qzglTexImage2D(QZGL_TEXTURE_2D, l, internal_format, w, h, format, QZGL_UNSIGNED_BYTE, level);
        level += (size_t)w * h * channels;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

static unsigned create(const uint8_t* chain, int w, int h, int channels, int levels, int flags, size_t* bytes) {
    QzGLuint t = 0;
    qzglGenTextures(1, &t);
    // A zero name tells the texture manager the texture could not be created.
    if (!t) return 0;
    qzglBindTextureNow(QZGL_TEXTURE_2D, t);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_S, flags & TEXTURE_REPEAT_S ? QZGL_REPEAT : QZGL_CLAMP_TO_EDGE);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_T, flags & TEXTURE_REPEAT_T ? QZGL_REPEAT : QZGL_CLAMP_TO_EDGE);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MAG_FILTER, QZGL_LINEAR);
    bool mipmaps = !(flags & TEXTURE_NO_MIPMAPS);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MIN_FILTER, mipmaps ? QZGL_LINEAR_MIPMAP_LINEAR : QZGL_LINEAR);
    if (!mipmaps) levels = 1;
    // Capping the top level at the last uploaded one keeps the texture complete under mipmap
    // filtering when the chain stops early or holds only level 0.
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MAX_LEVEL, levels - 1);
    int major, minor;
    bool es;
    qzgl_version(&major, &minor, &es);
    // Compression is asked for only on desktop GL 2 or later, never on ES.
    bool compress = (flags & TEXTURE_COMPRESS) && major > 1 && !es;
    int internal = compress ? (channels == 4 ? QZGL_COMPRESSED_RGBA : QZGL_COMPRESSED_RGB)
                            : (channels == 4 ? QZGL_RGBA8 : QZGL_RGB8);
    upload_levels(chain, w, h, channels, levels, internal);
    size_t total = 0;
    if (compress) {
        int lw = w, lh = h;
        for (int l = 0; l < levels; l++) {
            int size = 0;
            qzglGetTexLevelParameteriv(QZGL_TEXTURE_2D, l, QZGL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
            // Uses the driver's compressed size when it reports one, and otherwise counts the
            // level as uncompressed.
            total += size > 0 ? (size_t)size : (size_t)lw * lh * channels;
            lw = lw > 1 ? lw / 2 : 1;
            lh = lh > 1 ? lh / 2 : 1;
        }
    } else {
        for (int l = 0; l < levels; l++) total += mip_level_size(w, h, channels, l);
    }
    *bytes = total;
    // Unbinding afterwards leaves no texture bound from this upload on the active unit.
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
    return t;
}

static void replace(unsigned name, const uint8_t* chain, int w, int h, int channels, int levels) {
    qzglBindTextureNow(QZGL_TEXTURE_2D, name);
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);
    QzGLenum format = channels == 4 ? QZGL_RGBA : QZGL_RGB;
    const uint8_t* level = chain;
    for (int l = 0; l < levels; l++) {
        // TexSubImage writes into storage that already exists, so w, h, channels and levels must
        // match what create made.
        qzglTexSubImage2D(QZGL_TEXTURE_2D, l, 0, 0, w, h, format, QZGL_UNSIGNED_BYTE, level);
        level += (size_t)w * h * channels;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
}

static void destroy(unsigned name) {
    QzGLuint t = name;
    qzglDeleteTextures(1, &t);
}

void install_texture_uploader() {
    // The table is static, so the pointer handed to the texture manager stays valid for the whole
    // run.
    static const TextureUploader table = {create, replace, destroy};
    texture_set_uploader(&table);
}

QzGLuint texture_gl(int id) {
    unsigned t = texture_gpu_name(id);
    // Id 0 and textures without a GPU name both resolve to the white texture.
    return t ? t : qzgl_white_texture();
}

void bind_texture_id(int id) { qzglBindTexture(QZGL_TEXTURE_2D, texture_gl(id)); }
