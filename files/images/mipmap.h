#pragma once
// Mipmap chains and the preparation of a picture for upload.  A chain is one
// buffer: level 0 first, each next level half the width and half the height
// (at least 1), down to 1x1; 3 (RGB) or 4 (RGBA) channels of 8 bits.
#include <stddef.h>
#include <stdint.h>

int mip_level_count(int width, int height);
// Bytes of level `level` and of the whole chain.
size_t mip_level_size(int width, int height, int channels, int level);
size_t mip_chain_size(int width, int height, int channels);
// Start of a level inside a chain.
uint8_t* mip_level(uint8_t* chain, int width, int height, int channels, int level);

// Fills levels 1.. of a chain whose level 0 is in place: 2x2 boxes, RGB the
// mean rounded down; with alpha, the alpha is the mean (or with max_alpha the
// maximum) and each colour the alpha-weighted mean (the plain mean when the
// alphas sum to 0 or 1020); a side of 1 averages pairs.
void mip_build(uint8_t* chain, int width, int height, int channels, bool max_alpha);
// A new chain (qz_malloc) from level-0 pixels.
uint8_t* mip_chain_from(const uint8_t* pixels, int width, int height, int channels, bool max_alpha);

// The largest power of two at most v (v >= 1).
int pow2_floor(int v);
// Nearest-sample resampling to new_w x new_h (source column x * w / W).
uint8_t* resample_nearest(const uint8_t* pixels, int w, int h, int channels, int new_w, int new_h);

// Levels the texture-detail setting drops: with reduction r >= 1 and both
// sides above 128, the top level goes r times or until a side reaches 128.
int detail_levels_dropped(int width, int height, int reduction);
// Levels that add no detail: the next level upsampled bilinearly ((3 near +
// far) >> 2, rows then columns) matches the top level within 4 on every
// channel; the count stops after dropping a level of both sides at most 33.
// Pictures of at most 16x16 keep every level.
int redundant_levels(const uint8_t* chain, int width, int height, int channels);
// The bilinear upsampling used by redundant_levels: coarse (w/2 x h/2, or
// the same side where it is 1) to w x h.
void upsample_level(const uint8_t* coarse, int w, int h, int channels, uint8_t* out);

// A picture that holds its own mipmap chain: level 0 the top two thirds,
// level 1 below it at the left, smaller levels down a column to its right.
// False when the height is not 3/2 of the level-0 height.
bool mip_custom_chain(const uint8_t* pixels, int width, int height, int channels, uint8_t** chain,
                      int* level0_height);

// Pastes a rectangle of src (sw x sh) into dst (dw x dh), both of `channels`;
// positions in texels, clipped to both pictures.  RGB copies; RGBA composites
// with the source alpha over the destination alpha.
void paste_pixels(const uint8_t* src, int sw, int sh, int sx, int sy, uint8_t* dst, int dw, int dh, int dx, int dy,
                  int w, int h, int channels);
// One RGBA texel composited: source (s, a) over destination (d, b).
void composite_texel(const uint8_t* src, uint8_t* dst);
