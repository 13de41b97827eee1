// Image decoding and the texture manager: PNM and the predictive formats,
// mipmap chains, the detail and redundancy reductions, name rules, LINK files
// and bad input, with an uploader that records what would reach the GPU.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "files/images/mipmap.h"
#include "files/images/png.h"
#include "files/images/pnm.h"
#include "files/images/texture.h"
#include "home_fixture.h"
#include "log_pipe.h"

namespace {

// Arguments of one create call on the fake uploader; the tests read the size, level count and
// flags to see what would have reached the GPU.
struct Upload {
    int width, height, channels, levels, flags;
};
// Every create call in the current test, in call order; SetUp clears it and some tests clear it
// again before the load they check.
std::vector<Upload> uploads;

// Records the call and reports only the top level's size, w * h * ch, as the bytes used; a 4x4 RGB
// picture counts 48, so two of them give the 96 that the purge test expects. The returned name is
// the new count, so names start at 1 and are never 0.
unsigned fake_create(const uint8_t*, int w, int h, int ch, int levels, int flags, size_t* bytes) {
    uploads.push_back({w, h, ch, levels, flags});
    *bytes = (size_t)w * h * ch;
    return (unsigned)uploads.size();
}
// What one replace call received, so a test can compare the uploaded top level with the pixels it
// built.
struct Replace {
    unsigned gpu;
    std::vector<uint8_t> top;   // the top level as uploaded
    int levels;
};
std::vector<Replace> replaces;
// Copies just the first w * h * ch bytes of the chain, which is the top level; the smaller levels
// are counted through levels but not kept.
void fake_replace(unsigned gpu, const uint8_t* chain, int w, int h, int ch, int levels) {
    replaces.push_back({gpu, std::vector<uint8_t>(chain, chain + (size_t)w * h * ch), levels});
}
// The fake holds no GPU resources, so there is nothing to release.
void fake_destroy(unsigned) {}
// Handed to texture_set_uploader; the initialiser order is create, replace, destroy.
const TextureUploader fake = {fake_create, fake_replace, fake_destroy};

// Textures fixture: each test gets its own home folder, a texture manager with no textures, the
// recording uploader and default options.
class Textures : public FreshHome {
protected:
    // Shuts the manager down before installing the fake, so no texture from an earlier test is
    // reused. The options start at reduction 1 and compression on, which is what the size and
    // compression tests take as the defaults.
    void SetUp() override {
        make_home("textures");
        texture_shutdown();
        texture_set_uploader(&fake);
        texture_set_options(1, 1, false);
        uploads.clear();
        replaces.clear();
    }
    // Shuts down while the fake is still installed, and only then removes it and the home folder.
    void TearDown() override {
        texture_shutdown();
        texture_set_uploader(nullptr);
        remove_home();
    }
    // ASSERT_NE inside a void helper only returns from the helper; the calling test carries on.
    void write(const std::string& name, const std::string& bytes) {
        FILE* f = fopen((home + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // A PPM of w x h; flat, or with a pattern that no level can predict.
    void ppm(const std::string& name, int w, int h, bool flat) {
        // Binary PPM header with maxval 255, followed by w * h * 3 sample bytes.
        std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) s += flat ? (char)90 : (char)(((unsigned)(x * 2654435761u) ^ (unsigned)(y * 40503u + c * 977u)) >> 13);
        write(name, s);
    }
};

// Each case decodes bytes from memory and checks the size, the channel count and every sample.
// ASCII samples are scaled to 255 by maxval: with maxval 15, 15 becomes 255 and 5 becomes 85. In
// the 2x2 K6 case the last pixel is 1 + (14 + 11 - 10) = 16 in its first channel.
TEST(Pnm, DecodesEveryFormat) {
    struct Case {
        const char* what;
        std::string bytes;
        int w, h, channels;
        std::vector<int> pixels;
    } cases[] = {
        {"binary PPM with a comment", std::string("P6\n# made by hand\n1 1\n255\n") + "\x0a\x14\x1e", 1, 1, 3, {10, 20, 30}},
        {"ASCII PPM scaled by maxval", "P3 1 1 15\n15 0 5", 1, 1, 3, {255, 0, 85}},
        {"binary PGM", std::string("P5 2 1 255\n") + "\x01\x02", 2, 1, 1, {1, 2}},
        {"ASCII PGM", "P2 2 1 255 7 8", 2, 1, 1, {7, 8}},
        {"K6 of one pixel is its first three bytes", std::string("K6 1 1\n") + "\x05\x06\x07", 1, 1, 3, {5, 6, 7}},
        // 2x2: first pixel 10, right adds to left, below adds to above, the
        // last adds to clamp(left + above - above-left).
        {"K6 predicts from its neighbours", std::string("K6 2 2\n") + std::string("\x0a\x0a\x0a\x01\x02\x03\x04\x04\x04\x01\x01\x01", 12),
         2, 2, 3, {10, 10, 10, 11, 12, 13, 14, 14, 14, 16, 17, 18}},
        {"K7 carries alpha", std::string("K7 1 1\n") + "\x01\x02\x03\xff", 1, 1, 4, {1, 2, 3, 255}},
    };
    // The fourth argument is passed as nullptr. The error text is printed only when a decode
    // fails.
    for (const Case& c : cases) {
        PnmImage im;
        char error[64];
        ASSERT_TRUE(pnm_decode((const uint8_t*)c.bytes.data(), c.bytes.size(), &im, nullptr, error, sizeof error))
            << c.what << ": " << error;
        EXPECT_EQ(im.width, c.w) << c.what;
        EXPECT_EQ(im.height, c.h) << c.what;
        EXPECT_EQ(im.channels, c.channels) << c.what;
        // Samples are widened to int so that a mismatch prints numbers rather than raw characters.
        std::vector<int> got(im.pixels, im.pixels + c.w * c.h * c.channels);
        EXPECT_EQ(got, c.pixels) << c.what;
        // Each decoded image is freed before the next case reuses im.
        pnm_free(&im);
    }
}

// Every case must fail with exactly this error text and leave no pixel buffer. The 30000 x 30000
// header has valid sides but about 9e8 pixels, so it is refused on the total. The K7 case needs
// 1024 bytes and gets two.
TEST(Pnm, RefusesLyingHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"no dimensions", "P6\n", "Can't get PPM dimensions"},
        {"PGM without dimensions", "P5 x", "Can't get PGM dimensions"},
        {"huge dimensions", "P6 100000 100000 255\n", "Can't get PPM dimensions"},
        {"too many pixels in all", "P6 30000 30000 255\n", "Can't get PPM dimensions"},
        {"short data", "P6 4 4 255\nabc", "Short data"},
        {"K7 stream that overruns", "K7 16 16\n\x01\x02", "Short data"},
        {"zero maxval", "P6 1 1 0\nabc", "Bad maximum value"},
        {"ASCII sample beyond maxval", "P2 1 1 10 11", "Bad sample"},
        {"ASCII sample missing", "P3 1 1 255 1 2 x", "Bad sample"},
        {"unknown magic", "P4 1 1\n", "Not a PNM picture"},
    };
    for (const Case& c : cases) {
        PnmImage im;
        // Starts empty, so a decoder that fails without writing a message fails the string check
        // rather than reading garbage.
        char error[64] = "";
        EXPECT_FALSE(pnm_decode((const uint8_t*)c.bytes.data(), c.bytes.size(), &im, nullptr, error, sizeof error))
            << c.what;
        EXPECT_STREQ(error, c.error) << c.what;
        // im is not initialised here, so a null pointer means the decoder itself cleared it on
        // failure.
        EXPECT_EQ(im.pixels, nullptr) << c.what;
    }
}

// The chain is level 0 followed by each smaller level, so the 1x1 level starts after the 16 bytes
// of the 2x2 RGBA level. Red is weighted by alpha: only the opaque texel counts, so it stays 255.
// Mean alpha is 255 / 4 = 63.75, which is stored as 63.
TEST(Mipmaps, BoxFilterWithAlphaWeighting) {
    // 2x2 RGBA: an opaque red texel and three transparent green ones average
    // to red (alpha-weighted) with the mean alpha; with max alpha, 255.
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
    for (bool max_alpha : {false, true}) {
        uint8_t* chain = mip_chain_from(rgba, 2, 2, 4, max_alpha);
        const uint8_t* top = chain + 16;
        EXPECT_EQ(top[0], 255);
        EXPECT_EQ(top[1], 0);
        EXPECT_EQ(top[3], max_alpha ? 255 : 63);
        qz_free(chain);
    }
    // All transparent: the plain mean.  RGB rounds down.  A side of 1
    // averages pairs.
    const uint8_t clear[16] = {100, 0, 0, 0, 201, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // With every alpha 0 there is nothing to weight by, so red is (100 + 201) / 4 = 75.25, stored
    // as 75.
    uint8_t* chain = mip_chain_from(clear, 2, 2, 4, false);
    EXPECT_EQ(chain[16], 75);
    qz_free(chain);
    // The 1x2 column reduces to one texel from its two: (10 + 13) / 2 = 11.5 gives 11. The chain
    // holds 6 + 3 = 9 bytes.
    const uint8_t column[6] = {10, 20, 30, 13, 20, 30};  // 1 x 2 RGB
    chain = mip_chain_from(column, 1, 2, 3, false);
    EXPECT_EQ(chain[6], 11);
    EXPECT_EQ(mip_chain_size(1, 2, 3), 9u);
    qz_free(chain);
}

// The detail cases fit dropping the smaller of R and the number of halvings that keep the shorter
// side at least 128: 512x256 with R = 5 drops 1, and 256x64 drops none. pow2_floor gives the
// largest power of two not above v.
TEST(Mipmaps, DetailAndSizeRules) {
    struct Case {
        int w, h, reduction, dropped;
    } detail[] = {{1024, 1024, 3, 3}, {512, 256, 5, 1}, {512, 512, 1, 1}, {128, 128, 1, 0},
                  {512, 512, 0, 0},   {256, 64, 4, 0},  {4096, 4096, 10, 5}};
    for (auto& c : detail)
        EXPECT_EQ(detail_levels_dropped(c.w, c.h, c.reduction), c.dropped) << c.w << "x" << c.h << " R=" << c.reduction;
    struct Pow {
        int v, p;
    } pows[] = {{300, 256}, {200, 128}, {256, 256}, {1, 1}, {3, 2}, {1023, 512}};
    for (auto& c : pows) EXPECT_EQ(pow2_floor(c.v), c.p) << c.v;
}

// The 512x512 chain goes 512, 256, 128, 64, 32, 16, so dropping 5 levels stops exactly at 16x16.
TEST(Mipmaps, RedundantLevelsStopAtDetail) {
    // Flat: every level predicts the one above down to 16x16.
    std::vector<uint8_t> flat(512 * 512 * 3, 77);
    uint8_t* chain = mip_chain_from(flat.data(), 512, 512, 3, false);
    EXPECT_EQ(redundant_levels(chain, 512, 512, 3), 5);
    qz_free(chain);
    // A checkerboard: nothing can be dropped.
    std::vector<uint8_t> check(64 * 64 * 3);
    // i % 64 is x and i / 64 is y; texels where x + y is odd are white.
    for (int i = 0; i < 64 * 64; i++) check[i * 3] = check[i * 3 + 1] = check[i * 3 + 2] = ((i % 64 + i / 64) & 1) * 255;
    chain = mip_chain_from(check.data(), 64, 64, 3, false);
    EXPECT_EQ(redundant_levels(chain, 64, 64, 3), 0);
    qz_free(chain);
    // A smooth ramp: upsampling reproduces it within 4.
    std::vector<uint8_t> ramp(64 * 64 * 3);
    // Each row ramps from 0 to 63 across x, and every row is the same.
    for (int i = 0; i < 64 * 64; i++) ramp[i * 3] = ramp[i * 3 + 1] = ramp[i * 3 + 2] = (uint8_t)(i % 64);
    chain = mip_chain_from(ramp.data(), 64, 64, 3, false);
    EXPECT_GE(redundant_levels(chain, 64, 64, 3), 1);
    qz_free(chain);
    // Small pictures keep every level.
    std::vector<uint8_t> small(16 * 16 * 3, 5);
    // A 16x16 picture is already at the limit, so nothing is redundant.
    chain = mip_chain_from(small.data(), 16, 16, 3, false);
    EXPECT_EQ(redundant_levels(chain, 16, 16, 3), 0);
    qz_free(chain);
}

// The top 4x4 becomes level 0. Byte 48 is the first texel of level 1, the source pixel at (0, 4),
// which is 40. Texel 19 is level 1's (1, 1), taken from (1, 5), which is 51. Texel 20 is level 2,
// taken from (2, 4), which is 42. A height of 5 has no room for this layout and is refused.
TEST(Mipmaps, CustomChainAndPaste) {
    // 4 wide, 6 high: level 0 the top 4x4, level 1 2x2 at (0, 4), level 2
    // 1x1 at (2, 4).
    std::vector<uint8_t> px(4 * 6 * 3);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 4; x++) px[(y * 4 + x) * 3] = (uint8_t)(y * 10 + x);
    uint8_t* chain;
    int h0;
    ASSERT_TRUE(mip_custom_chain(px.data(), 4, 6, 3, &chain, &h0));
    EXPECT_EQ(h0, 4);
    EXPECT_EQ(chain[16 * 3], 40);
    EXPECT_EQ(chain[(16 + 3) * 3], 51);
    EXPECT_EQ(chain[20 * 3], 42);
    qz_free(chain);
    EXPECT_FALSE(mip_custom_chain(px.data(), 4, 5, 3, &chain, &h0));
    // Compositing rules for one texel.
    struct Case {
        // In the last case both alphas are 128: out alpha is 128 + 128 * 127 / 255 = 191, and red
        // is 255 * 128 / 191.75, about 170.
        uint8_t src[4], dst[4], out[4];
    } cases[] = {
        {{9, 9, 9, 0}, {1, 2, 3, 200}, {1, 2, 3, 200}},      // transparent source keeps
        {{9, 9, 9, 0}, {1, 2, 3, 0}, {9, 9, 9, 0}},          // unless the destination is empty
        {{9, 8, 7, 255}, {1, 2, 3, 100}, {9, 8, 7, 255}},    // opaque source copies
        {{255, 0, 0, 51}, {0, 0, 255, 255}, {51, 0, 204, 255}},
        {{255, 0, 0, 128}, {0, 0, 255, 128}, {170, 0, 84, 191}},
    };
    for (auto& c : cases) {
        uint8_t d[4];
        memcpy(d, c.dst, 4);
        composite_texel(c.src, d);
        for (int k = 0; k < 4; k++) EXPECT_EQ(d[k], c.out[k]) << k;
    }
}

// Each case writes a picture, sets the detail reduction and loads it; exactly one upload must
// follow. Sides fall to powers of two, so 300x200 becomes 256x128. Reduction does not go below
// 128. A flat picture loses its redundant levels. The level count must match a full chain for the
// uploaded size.
TEST_F(Textures, SizesFollowTheRules) {
    struct Case {
        const char* name;
        int w, h;
        bool flat;
        int reduction;
        int up_w, up_h;
    } cases[] = {
        {"a.ppm", 300, 200, false, 0, 256, 128},  // resampled to powers of two
        {"b.ppm", 512, 512, false, 1, 256, 256},  // halved once by the default detail
        {"c.ppm", 128, 128, false, 1, 128, 128},  // not below 128
        {"d.ppm", 512, 512, false, 0, 512, 512},  // R = 0 keeps the size
        {"e.ppm", 512, 512, true, 0, 16, 16},     // flat: reduced to 16x16
    };
    for (const Case& c : cases) {
        ppm(c.name, c.w, c.h, c.flat);
        texture_set_options(c.reduction, 1, false);
        uploads.clear();
        // Every name the tests load carries the "@" prefix, followed by a file name under the home
        // folder.
        int id = texture_load((std::string("@") + c.name).c_str());
        ASSERT_GT(id, 0) << c.name;
        ASSERT_EQ(uploads.size(), 1u) << c.name;
        EXPECT_EQ(uploads[0].width, c.up_w) << c.name;
        EXPECT_EQ(uploads[0].height, c.up_h) << c.name;
        EXPECT_EQ(uploads[0].levels, mip_level_count(c.up_w, c.up_h)) << c.name;
    }
    // "!" is never reduced, and a second request reuses the texture.
    texture_set_options(3, 1, false);
    ppm("f.ppm", 512, 512, false);
    uploads.clear();
    int id = texture_load("!@f.ppm");
    EXPECT_EQ(uploads[0].width, 512);
    EXPECT_EQ(texture_load("!@f.ppm"), id);
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_STREQ(texture_name(id), "@f.ppm");
}

// The suffixes -repeat, -hrepeat and -vrepeat set both wrap flags, S only and T only; any other
// name gets no flags.
TEST_F(Textures, WrapAndCompressionFromNameAndInfo) {
    struct Case {
        const char* name;
        int flags;
    } cases[] = {{"g-repeat.ppm", TEXTURE_REPEAT_S | TEXTURE_REPEAT_T},
                 {"g-hrepeat.ppm", TEXTURE_REPEAT_S},
                 {"g-vrepeat.ppm", TEXTURE_REPEAT_T},
                 {"g.ppm", 0}};
    for (auto& c : cases) EXPECT_EQ(texture_wrap_flags(c.name), c.flags) << c.name;
    // A PNG with "[compress]" in its side file compresses under "Yes".
    uint8_t px[4 * 4 * 3] = {};
    // A black 4x4 8-bit RGB PNG. Its ".info" side file asks for compression, and texture_info
    // returns that text.
    ASSERT_TRUE(png_save((home + "h.png").c_str(), 4, 4, 3, 8, px));
    write("h.png.info", "[compress]\n");
    ASSERT_GT(texture_load("@h.png"), 0);
    EXPECT_TRUE(uploads.back().flags & TEXTURE_COMPRESS);
    EXPECT_NE(strstr(texture_info(texture_load("@h.png")), "[compress]"), nullptr);
    // Compression is switched off, and a new file is used so that the texture already loaded for
    // h.png is not simply returned.
    texture_set_options(1, 0, false);
    ASSERT_TRUE(png_save((home + "i.png").c_str(), 4, 4, 3, 8, px));
    write("i.png.info", "[compress]\n");
    ASSERT_GT(texture_load("@i.png"), 0);
    EXPECT_FALSE(uploads.back().flags & TEXTURE_COMPRESS);
}

// A LINK file resolves to its target's id. A link to itself, or a pair of links that point at each
// other, resolves to the id of colors/white.png. Each bad file returns 0 without stopping the
// loads after it.
TEST_F(Textures, LinksAndFailures) {
    ppm("target.ppm", 4, 4, false);
    write("white.ppm", "P6 1 1 255\n\xff\xff\xff");
    // colors/white.png: a real white picture.
    uint8_t white[3] = {255, 255, 255};
    make_folders((home + "colors/").c_str());
    ASSERT_TRUE(png_save((home + "colors/white.png").c_str(), 1, 1, 3, 8, white));
    write("link.ppm", "LINK @target.ppm\n");
    write("self.ppm", "LINK @self.ppm");
    write("loop-a.ppm", "LINK @loop-b.ppm");
    write("loop-b.ppm", "LINK @loop-a.ppm");
    int target = texture_load("@target.ppm");
    EXPECT_EQ(texture_load("@link.ppm"), target);
    int w = texture_load("@colors/white.png");
    EXPECT_EQ(texture_load("@self.ppm"), w);
    EXPECT_EQ(texture_load("@loop-a.ppm"), w);
    // Bad files fail their own load only.
    struct Bad {
        const char* name;
        std::string bytes;
    } bad[] = {{"huge.ppm", "P6 40000 40000 255\n"},
               {"short.ppm", "P6 64 64 255\nabc"},
               {"garbage.png", "\x89PNG\r\n\x1a\nnot really"},
               {"unknown.ppm", "GIF89a"}};
    for (auto& b : bad) {
        write(b.name, b.bytes);
        EXPECT_EQ(texture_load((std::string("@") + b.name).c_str()), 0) << b.name;
    }
    EXPECT_EQ(texture_load("@missing.png"), 0);
}

// A PNG that claims a size: its signature, the IHDR chunk and the head of
// an IDAT chunk, where the reading of its pixels would begin.
std::string png_head(uint32_t w, uint32_t h) {
    // Appends v as four bytes, most significant first, as PNG stores integers.
    auto be32 = [](std::string* s, uint32_t v) {
        for (int k = 3; k >= 0; k--) *s += (char)(v >> (8 * k));
    };
    // Wraps a chunk: its length, which does not count the 4 type bytes, then the type and data,
    // then the CRC-32 of both (reflected polynomial, starting from all ones, inverted at the end).
    auto chunk = [&](std::string* out, const std::string& type_and_data) {
        uint32_t crc = 0xffffffffu;
        for (unsigned char c : type_and_data) {
            crc ^= c;
            for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
        be32(out, (uint32_t)type_and_data.size() - 4);
        *out += type_and_data;
        be32(out, ~crc);
    };
    std::string ihdr = "IHDR";
    be32(&ihdr, w);
    be32(&ihdr, h);
    // Bit depth 8, colour type 2, then compression, filter and interlace all 0.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);   // 8-bit RGB
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(&out, ihdr);
    // An IDAT chunk with no data: the header states the size, but there is nothing to decode.
    chunk(&out, "IDAT");
    return out;
}

// A picture that fails says why, once: the name then fails without being
// read again (the HUD asks for its pictures every frame) until the next
// reset forgets the failures.  A LINK back to itself falls back to white
// and says so once.
TEST_F(Textures, FailuresSayWhyOnceUntilTheNextReset) {
    // White is loaded first so its id can be compared with the fallback of a LINK cycle.
    uint8_t white[3] = {255, 255, 255};
    make_folders((home + "colors/").c_str());
    ASSERT_TRUE(png_save((home + "colors/white.png").c_str(), 1, 1, 3, 8, white));
    int w = texture_load("@colors/white.png");
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
        bool to_white;   // falls back to white rather than failing
    } cases[] = {
        {"huge.png", png_head(20000, 20000), "Warning: Picture too large (20000 x 20000", false},
        {"wide.png", png_head(16385, 4), "Warning: Picture too large (16385 x 4", false},
        {"garbage.png", "\x89PNG\r\n\x1a\nnot really", "Warning: Bad PNG data in '@garbage.png'", false},
        {"short.ppm", "P6 64 64 255\nabc", "Warning: Short data in '@short.ppm'", false},
        {"unknown.ppm", "GIF89a", "Warning: Unknown picture format in '@unknown.ppm'", false},
        {"self.ppm", "LINK @self.ppm", "Warning: LINK cycle through '@self.ppm'", true},
    };
    // Counts each occurrence of what, including overlapping ones, since each search restarts one
    // character after the last match.
    auto count = [](const std::string& log, const std::string& what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        std::string name = std::string("@") + c.name;
        LogPipe log;
        // Three loads stand for three frames. Each must give the same result, but the reason must
        // appear only once.
        for (int frame = 0; frame < 3; frame++) EXPECT_EQ(texture_load(name.c_str()), c.to_white ? w : 0);
        std::string said = log.text();
        EXPECT_EQ(count(said, c.why), 1) << said;
        // The LINK cycle case has already resolved to white, so it has no failure to forget.
        if (c.to_white) continue;
        // After the failures are forgotten, the file is read again, and the text read from the log
        // must still hold the reason exactly once.
        texture_forget_failures();
        for (int frame = 0; frame < 3; frame++) EXPECT_EQ(texture_load(name.c_str()), 0);
        said = log.text();
        EXPECT_EQ(count(said, c.why), 1) << "read again only once after the reset: " << said;
    }
}

// A texture loaded before the first generation stays through purge(false). keep is asked for again
// in the newest generation, so it survives; drop is not, so it goes. That leaves two 48-byte
// textures, 96 bytes. purge(true) removes everything, the permanent texture too, and brings the
// memory count to 0.
TEST_F(Textures, PurgeKeepsWhatTheSessionAskedFor) {
    ppm("keep.ppm", 4, 4, false);
    ppm("drop.ppm", 4, 4, false);
    ppm("start.ppm", 4, 4, false);
    // Loaded before the first session: permanent, even when asked for again.
    int start = texture_load("@start.ppm");
    texture_new_generation();
    EXPECT_EQ(texture_load("@start.ppm"), start);
    int keep = texture_load("@keep.ppm");
    int drop = texture_load("@drop.ppm");
    texture_new_generation();
    EXPECT_EQ(texture_load("@keep.ppm"), keep);
    texture_purge(false);
    EXPECT_NE(texture_name(keep), nullptr);
    EXPECT_EQ(texture_name(drop), nullptr);
    EXPECT_NE(texture_name(start), nullptr);
    EXPECT_EQ(texture_memory_used(), 2u * 4 * 4 * 3);
    texture_purge(true);
    EXPECT_EQ(texture_name(start), nullptr);
    EXPECT_EQ(texture_memory_used(), 0u);
}

// px[3] is the red of the second pixel, 4. After the file is deleted, the same pointer comes back,
// so the pixels were decoded once and kept by name. A missing file and a LINK file both give null
// and add nothing, which leaves two entries. After a new generation asks only for px, purge(false)
// drops old and purge(true) empties the cache.
TEST_F(Textures, ImageCacheKeepsPixelsByNameUntilPurged) {
    write("px.ppm", std::string("P6 2 1 255\n") + "\x01\x02\x03\x04\x05\x06");
    write("old.ppm", std::string("P6 1 1 255\n") + "\x09\x09\x09");
    write("link.png", "LINK @px.ppm");
    texture_new_generation();
    int w, h, ch;
    const uint8_t* px = image_cache_get("@px.ppm", &w, &h, &ch);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(ch, 3);
    EXPECT_EQ(px[3], 4);
    ASSERT_NE(image_cache_get("@old.ppm", &w, &h, &ch), nullptr);
    // Decoded once: the file may go, the pixels stay.
    remove((home + "px.ppm").c_str());
    EXPECT_EQ(image_cache_get("@px.ppm", &w, &h, &ch), px);
    EXPECT_EQ(image_cache_get("@missing.ppm", &w, &h, &ch), nullptr);
    EXPECT_EQ(image_cache_get("@link.png", &w, &h, &ch), nullptr);
    EXPECT_EQ(image_cache_count(), 2);
    // The next session asks for px only: old goes with the purge.
    texture_new_generation();
    EXPECT_EQ(image_cache_get("@px.ppm", &w, &h, &ch), px);
    texture_purge(false);
    EXPECT_EQ(image_cache_count(), 1);
    EXPECT_EQ(image_cache_get("@px.ppm", &w, &h, &ch), px);
    texture_purge(true);
    EXPECT_EQ(image_cache_count(), 0);
}

// A K7 stream of the given RGBA texels (the encoder of the predictive format).
std::string k7(int w, int h, const std::vector<uint8_t>& px) {
    // The header has only the size, with no maxval. Each byte is the sample minus its prediction,
    // modulo 256. The first texel is predicted by 0, the first column by the texel above, the
    // first row by the texel to the left, and the rest by clamp(left + above - above-left).
    std::string s = "K7 " + std::to_string(w) + " " + std::to_string(h) + "\n";
    auto at = [&](int x, int y, int c) { return (int)px[((size_t)y * w + x) * 4 + c]; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                int p = x == 0 && y == 0 ? 0 : x == 0 ? at(x, y - 1, c) : y == 0 ? at(x - 1, y, c)
                        : std::min(255, std::max(0, at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c)));
                s += (char)(uint8_t)(at(x, y, c) - p);
            }
    return s;
}

TEST_F(Textures, CustomFramesPasteFromTheAnimation) {
    // 4 x 4 pictures.  A: texel (x, y) = (40x + 1, 40y + 1, 7) with alpha
    // 255, 0, 128, 51 by row; B: (50x, 50y, 200) opaque.  The sequence
    // shows B first: frame 0 is B, frame 1 is A.
    const uint8_t alpha[4] = {255, 0, 128, 51};
    std::vector<uint8_t> a, b;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            a.insert(a.end(), {(uint8_t)(40 * x + 1), (uint8_t)(40 * y + 1), 7, alpha[y]});
            b.insert(b.end(), {(uint8_t)(50 * x), (uint8_t)(50 * y), 200, 255});
        }
    write("custom.seq", "ANIM1 2 2 10 1\n1 0\n" + k7(4, 4, a) + "\n" + k7(4, 4, b));
    write("still.ppm", std::string("P6 1 1 255\n") + "\x01\x02\x03");
    int id = texture_load("@custom.seq");
    ASSERT_GT(id, 0);
    auto A = [&](int x, int y) { return std::vector<uint8_t>(a.begin() + (y * 4 + x) * 4, a.begin() + (y * 4 + x) * 4 + 4); };
    auto B = [&](int x, int y) { return std::vector<uint8_t>(b.begin() + (y * 4 + x) * 4, b.begin() + (y * 4 + x) * 4 + 4); };
    const std::vector<uint8_t> clear = {0, 0, 0, 0};
    struct Paste {
        int frame;
        float sx, sy, dx, dy, w, h;
    };
    struct Check {
        int x, y;
        std::vector<uint8_t> texel;
    };
    struct Case {
        const char* what;
        std::vector<Paste> pastes;
        std::vector<Check> checks;
    } cases[] = {
        {"a whole frame onto the cleared picture is copied, transparent texels too",
         {{1, 0, 0, 0, 0, 1, 1}},
         {{2, 1, A(2, 1)}, {1, 2, A(1, 2)}, {3, 3, A(3, 3)}}},
        {"positions fall to the texel holding them, sizes to the nearest texel",
         {{1, 0.49f, 0.25f, 0.5f, 0, 0.3f, 0.2f}},
         {{2, 0, A(1, 1)}, {3, 0, clear}, {2, 1, clear}, {1, 0, clear}}},
        {"clipped at both ends",
         {{1, 0, 0, 0.75f, -0.25f, 1, 1}},
         {{3, 0, A(0, 1)}, {3, 2, A(0, 3)}, {2, 0, clear}, {3, 3, clear}}},
        {"source clipped at its start",
         {{0, -0.5f, 0, 0, 0, 1, 0.25f}},
         {{2, 0, B(0, 0)}, {3, 0, B(1, 0)}, {0, 0, clear}}},
        {"alpha over an opaque picture",
         {{0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 1, 1}},
         {{1, 0, A(1, 0)}, {1, 1, B(1, 1)}, {1, 2, {45, 90, 103, 255}}, {2, 3, {96, 144, 161, 255}}}},
        {"alpha over a half transparent picture",
         {{1, 0, 0.5f, 0, 0.5f, 1, 0.25f}, {1, 0, 0.5f, 0, 0.5f, 1, 0.25f}},
         {{1, 2, {41, 81, 7, 191}}}},
    };
    // Each case begins a new frame, so it starts from the cleared picture. Its size must stay 4 x
    // 4 RGBA, 64 bytes.
    for (const Case& c : cases) {
        ASSERT_TRUE(texture_begin_custom_frame(id)) << c.what;
        for (const Paste& p : c.pastes)
            EXPECT_TRUE(texture_paste_custom_frame(id, p.frame, p.sx, p.sy, p.dx, p.dy, p.w, p.h)) << c.what;
        int w, h, ch;
        const uint8_t* px = texture_custom_frame_pixels(id, &w, &h, &ch);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(w * h * ch, 64);
        for (const Check& k : c.checks) {
            std::vector<uint8_t> got(px + (k.y * 4 + k.x) * 4, px + (k.y * 4 + k.x) * 4 + 4);
            EXPECT_EQ(got, k.texel) << c.what << " at " << k.x << "," << k.y;
        }
    }
    // End builds the levels and replaces the picture shown with it.
    replaces.clear();
    ASSERT_TRUE(texture_end_custom_frame(id));
    ASSERT_EQ(replaces.size(), 1u);
    EXPECT_EQ(replaces[0].gpu, texture_gpu_name(id));
    EXPECT_EQ(replaces[0].levels, 3);
    int w, h, ch;
    const uint8_t* px = texture_custom_frame_pixels(id, &w, &h, &ch);
    EXPECT_EQ(replaces[0].top, std::vector<uint8_t>(px, px + 64));
    // Refusals.
    int still = texture_load("@still.ppm");
    ASSERT_GT(still, 0);
    EXPECT_FALSE(texture_begin_custom_frame(still));
    EXPECT_FALSE(texture_begin_custom_frame(0));
    EXPECT_FALSE(texture_paste_custom_frame(id, 2, 0, 0, 0, 0, 1, 1));
    EXPECT_FALSE(texture_paste_custom_frame(id, -1, 0, 0, 0, 0, 1, 1));
    EXPECT_FALSE(texture_paste_custom_frame(id, 0, NAN, 0, 0, 0, 1, 1));
    EXPECT_TRUE(texture_paste_custom_frame(id, 0, 0, 0, 1e30f, -1e30f, 1e30f, 1e30f));
    // Loading the animation again returns the same id. After purge(true) removes it, that id takes
    // neither a paste nor an end.
    int fresh = texture_load("@custom.seq");
    EXPECT_EQ(fresh, id);
    texture_purge(true);
    EXPECT_FALSE(texture_paste_custom_frame(id, 0, 0, 0, 0, 0, 1, 1));
    EXPECT_FALSE(texture_end_custom_frame(id));
}

// The mismatch file fails because its second image is 2x1 while its first is 1x1. The short file's
// sequence ends before all its entries are read.
TEST_F(Textures, AnimationsStepThroughTheirSequence) {
    // Two inline K6 images of 1x1, sequence 0 1 1 0, 2 ticks per frame.
    std::string seq = "ANIM1 4 2 2 1\n0 1 1 0\nK6 1 1\n" + std::string("\x01\x01\x01", 3) + "\nK6 1 1\n" +
                      std::string("\x09\x09\x09", 3);
    write("anim.seq", seq);
    int id = texture_load("@anim.seq");
    ASSERT_GT(id, 0);
    write("mismatch.seq", "ANIM1 1 2 1 0\n0\nK6 1 1\n\x01\x01\x01\nK6 2 1\n\x01\x01\x01\x01\x01\x01");
    EXPECT_EQ(texture_load("@mismatch.seq"), 0);
    write("short.seq", "ANIM1 3 1 1 0\n0 0");
    EXPECT_EQ(texture_load("@short.seq"), 0);
}

}  // namespace
