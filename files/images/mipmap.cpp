/*
 * Builds and reads mipmap chains: every level of a picture stored back to back in one buffer,
 * largest first, each side halved until 1×1. mip_chain_size gives the buffer size and mip_level a
 * level's offset; mip_build fills levels 1 onwards from level 0 by box filtering, while
 * mip_custom_chain cuts the levels out of a hand-laid atlas. redundant_levels measures how many
 * top levels an upsample of the next level reproduces, and the rest resize and alpha-composite
 * 8-bit texels.
 */
#include "files/images/mipmap.h"

#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"

// Never below 1, so 8×2 goes 8×2, 4×1, 2×1, 1×1: four levels, as mip_level_count counts.
static int half(int v) { return v > 1 ? v / 2 : 1; }

int mip_level_count(int w, int h) {
    int n = 1;
    while (w > 1 || h > 1) {
        w = half(w);
        h = half(h);
        n++;
    }
    return n;
}

size_t mip_level_size(int w, int h, int channels, int level) {
    for (int i = 0; i < level; i++) {
        w = half(w);
        h = half(h);
    }
    return (size_t)w * (size_t)h * (size_t)channels;
}

size_t mip_chain_size(int w, int h, int channels) {
    size_t total = 0;
    for (;;) {
        total += (size_t)w * h * channels;
        if (w == 1 && h == 1) return total;
        w = half(w);
        h = half(h);
    }
}

// The offset of level l is the sum of the sizes of the levels before it.
uint8_t* mip_level(uint8_t* chain, int w, int h, int channels, int level) {
    size_t at = 0;
    for (int i = 0; i < level; i++) {
        at += (size_t)w * h * channels;
        w = half(w);
        h = half(h);
    }
    return chain + at;
}

// One level from the one above it.
static void reduce(const uint8_t* src, int w, int h, int channels, bool max_alpha, uint8_t* dst) {
    // An odd side longer than 1 drops its last row or column (5 wide gives 2, from texels 0 to 3);
    // a side of 1 stays 1 and only two texels are averaged.
    int nw = half(w), nh = half(h);
    for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++) {
            // The two or four source texels.
            const uint8_t* p[4];
            int n = 0;
            int x0 = w > 1 ? 2 * x : x, y0 = h > 1 ? 2 * y : y;
            int xs = w > 1 ? 2 : 1, ys = h > 1 ? 2 : 1;
            for (int j = 0; j < ys; j++)
                for (int i = 0; i < xs; i++) p[n++] = src + ((size_t)(y0 + j) * w + x0 + i) * channels;
            uint8_t* o = dst + ((size_t)y * nw + x) * channels;
            if (channels == 4) {
                int sa = 0, ma = 0;
                for (int k = 0; k < n; k++) {
                    sa += p[k][3];
                    if (p[k][3] > ma) ma = p[k][3];
                }
                // With every alpha 0 or every alpha 255 colours are plainly averaged; otherwise
                // each is weighted by its alpha, and sa is then above zero. Alphas 255, 255, 0, 0
                // give the two opaque colours' mean and alpha 127, or 255 with max_alpha.
                bool plain = n == 4 ? (sa == 0 || sa == 1020) : (sa == 0 || sa == 510);
                for (int c = 0; c < 3; c++) {
                    int s = 0;
                    if (plain) {
                        for (int k = 0; k < n; k++) s += p[k][c];
                        o[c] = (uint8_t)(s / n);
                    } else {
                        for (int k = 0; k < n; k++) s += p[k][c] * p[k][3];
                        o[c] = (uint8_t)(s / sa);
                    }
                }
                o[3] = (uint8_t)(max_alpha ? ma : sa / n);
            } else {
                for (int c = 0; c < channels; c++) {
                    int s = 0;
                    for (int k = 0; k < n; k++) s += p[k][c];
                    o[c] = (uint8_t)(s / n);
                }
            }
        }
}

// Fills levels 1 onwards in place, each from the one above; chain must hold mip_chain_size bytes.
void mip_build(uint8_t* chain, int w, int h, int channels, bool max_alpha) {
    uint8_t* level = chain;
    while (w > 1 || h > 1) {
        uint8_t* next = level + (size_t)w * h * channels;
        reduce(level, w, h, channels, max_alpha, next);
        level = next;
        w = half(w);
        h = half(h);
    }
}

uint8_t* mip_chain_from(const uint8_t* pixels, int w, int h, int channels, bool max_alpha) {
    uint8_t* chain = (uint8_t*)qz_malloc(mip_chain_size(w, h, channels));
    memcpy(chain, pixels, (size_t)w * h * channels);
    mip_build(chain, w, h, channels, max_alpha);
    return chain;
}

// Largest power of two not above v, and 1 below 2: 100 gives 64.
int pow2_floor(int v) {
    int p = 1;
    while (p <= v / 2) p *= 2;
    return p;
}

uint8_t* resample_nearest(const uint8_t* px, int w, int h, int channels, int nw, int nh) {
    uint8_t* out = (uint8_t*)qz_malloc((size_t)nw * nh * channels);
    for (int y = 0; y < nh; y++) {
        // The product is taken in long long so large sides cannot overflow int.
        int sy = (int)((long long)y * h / nh);
        for (int x = 0; x < nw; x++) {
            int sx = (int)((long long)x * w / nw);
            memcpy(out + ((size_t)y * nw + x) * channels, px + ((size_t)sy * w + sx) * channels, (size_t)channels);
        }
    }
    return out;
}

// Halves up to reduction times while both sides exceed 128: 512×256 with reduction 3 drops one
// level.
int detail_levels_dropped(int w, int h, int reduction) {
    int dropped = 0;
    while (dropped < reduction && w > 128 && h > 128) {
        w /= 2;
        h /= 2;
        dropped++;
    }
    return dropped;
}

// Along one line of n fine samples from n/2 coarse ones (stride in texels).
static void upsample_line(const int* coarse, int cn, int n, int channels, int* out) {
    for (int x = 0; x < n; x++) {
        // Each fine sample is 3/4 of its own coarse sample and 1/4 of the neighbour on its side,
        // clamped at the ends: x = 2 uses 1 and 0, x = 3 uses 1 and 2. A line that did not shrink
        // is copied.
        int near = cn == n ? x : x >> 1;
        int far = cn == n ? x : (x & 1) ? near + 1 : near - 1;
        if (far < 0) far = 0;
        if (far >= cn) far = cn - 1;
        for (int c = 0; c < channels; c++)
            out[x * channels + c] = (3 * coarse[near * channels + c] + coarse[far * channels + c]) >> 2;
    }
}

void upsample_level(const uint8_t* coarse, int w, int h, int channels, uint8_t* out) {
    int cw = half(w), ch = half(h);
    // Rows first: ch rows of w; then columns.
    int* rows = (int*)qz_malloc(sizeof(int) * (size_t)w * ch * channels);
    int* line = (int*)qz_malloc(sizeof(int) * (size_t)(w > h ? w : h) * channels);
    int* col = (int*)qz_malloc(sizeof(int) * (size_t)(w > h ? w : h) * channels);
    for (int y = 0; y < ch; y++) {
        for (int i = 0; i < cw * channels; i++) line[i] = coarse[(size_t)y * cw * channels + i];
        upsample_line(line, cw, w, channels, rows + (size_t)y * w * channels);
    }
    for (int x = 0; x < w; x++) {
        for (int y = 0; y < ch; y++)
            for (int c = 0; c < channels; c++) line[y * channels + c] = rows[((size_t)y * w + x) * channels + c];
        upsample_line(line, ch, h, channels, col);
        for (int y = 0; y < h; y++)
            for (int c = 0; c < channels; c++) out[((size_t)y * w + x) * channels + c] = (uint8_t)col[y * channels + c];
    }
    qz_free(rows);
    qz_free(line);
    qz_free(col);
}

// Counts the largest levels whose every channel lies within 4 of the next level upsampled,
// stopping at the first mismatch or after dropping a level of at most 33×33; pictures up to 16×16
// keep all. A 64×64 chain whose 32×32 and 16×16 levels match reports 2.
int redundant_levels(const uint8_t* chain, int w, int h, int channels) {
    if (w <= 16 && h <= 16) return 0;
    int dropped = 0;
    const uint8_t* level = chain;
    uint8_t* up = (uint8_t*)qz_malloc((size_t)w * h * channels);
    while (w > 1 || h > 1) {
        size_t n = (size_t)w * h * channels;
        const uint8_t* next = level + n;
        upsample_level(next, w, h, channels, up);
        bool same = true;
        for (size_t i = 0; i < n && same; i++) same = abs((int)up[i] - (int)level[i]) <= 4;
        if (!same) break;
        dropped++;
        bool small = w <= 33 && h <= 33;
        level = next;
        w = half(w);
        h = half(h);
        if (small) break;
    }
    qz_free(up);
    return dropped;
}

bool mip_custom_chain(const uint8_t* px, int width, int height, int channels, uint8_t** chain, int* h0_out) {
    *chain = nullptr;
    // The atlas is 3/2 as tall as level 0: level 0 fills the top two thirds, smaller levels the
    // strip below. On failure *chain is null and *h0_out untouched.
    if (height % 3 != 0 || height < 3) return false;
    int h0 = height * 2 / 3, w0 = width;
    if (h0 * 3 != height * 2 || w0 < 1) return false;
    size_t total = mip_chain_size(w0, h0, channels);
    uint8_t* out = (uint8_t*)qz_malloc(total);
    int levels = mip_level_count(w0, h0);
    int x = 0, y = 0, lw = w0, lh = h0, prev_w = 0;
    // Level 1 starts at the strip's left, level 2 to its right, and later levels stack down that
    // column, moving right and back to the strip's top when one would pass the bottom. A 64×96
    // atlas puts 32×32 at (0,64), 16×16 at (32,64), then 8×8 to 1×1 at x = 32, y = 80, 88, 92, 94.
    for (int l = 0; l < levels; l++) {
        if (l == 1) {
            x = 0;
            y = h0;
        } else if (l == 2) {
            x = prev_w;
            y = h0;
        } else if (l > 2 && y + lh > height) {
            x += prev_w;
            y = h0;
        }
        uint8_t* dst = mip_level(out, w0, h0, channels, l);
        for (int r = 0; r < lh; r++)
            for (int c = 0; c < lw; c++) {
                // Texels outside the picture repeat its last row or column.
                int sx = x + c < width ? x + c : width - 1, sy = y + r < height ? y + r : height - 1;
                memcpy(dst + ((size_t)r * lw + c) * channels, px + ((size_t)sy * width + sx) * channels,
                       (size_t)channels);
            }
        if (l >= 1) y += lh;
        prev_w = lw;
        lw = half(lw);
        lh = half(lh);
    }
    *chain = out;
    *h0_out = h0;
    return true;
}

// Puts straight-alpha RGBA s over d. A transparent s leaves a visible d; an opaque s or empty d
// copies s. Over an opaque d colours mix by a; otherwise alpha becomes a + b(255 − a)/255, so a =
// b = 128 gives 191, and colours are weighted by each texel's share.
void composite_texel(const uint8_t* s, uint8_t* d) {
    int a = s[3], b = d[3];
    if (a == 0 && b != 0) return;
    if (a == 0 || a == 255 || b == 0) {
        memcpy(d, s, 4);
        return;
    }
    if (b == 255) {
        for (int c = 0; c < 3; c++) d[c] = (uint8_t)((s[c] * a + d[c] * (255 - a)) / 255);
        d[3] = 255;
        return;
    }
    int n = b * (255 - a) + 255 * a;
    for (int c = 0; c < 3; c++) d[c] = (uint8_t)((s[c] * a * 255 + d[c] * b * (255 - a)) / n);
    d[3] = (uint8_t)(a + b * (255 - a) / 255);
}

void paste_pixels(const uint8_t* src, int sw, int sh, int sx, int sy, uint8_t* dst, int dw, int dh, int dx, int dy,
                  int w, int h, int channels) {
    // Clip against both pictures.
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    if (dx < 0) { w += dx; sx -= dx; dx = 0; }
    if (dy < 0) { h += dy; sy -= dy; dy = 0; }
    if (sx + w > sw) w = sw - sx;
    if (sy + h > sh) h = sh - sy;
    if (dx + w > dw) w = dw - dx;
    if (dy + h > dh) h = dh - dy;
    if (w <= 0 || h <= 0) return;
    for (int r = 0; r < h; r++) {
        const uint8_t* s = src + ((size_t)(sy + r) * sw + sx) * channels;
        uint8_t* d = dst + ((size_t)(dy + r) * dw + dx) * channels;
        // Only four-channel pictures are composited; others are copied row by row.
        if (channels != 4) {
            memcpy(d, s, (size_t)w * channels);
            continue;
        }
        for (int c = 0; c < w; c++) composite_texel(s + c * 4, d + c * 4);
    }
}
