// Deterministic gradient noise for the generated pictures and terrain.
#include <math.h>

#include "tools/mkdata/mkdata.h"

// Multiplies each coordinate by its own odd constant and XORs them, then runs shift-xor and
// multiply rounds so that neighbouring lattice points get unrelated bits.
uint32_t mk_hash(int x, int y, int seed) {
    uint32_t h = (uint32_t)x * 0x8da6b343u ^ (uint32_t)y * 0xd8163841u ^ (uint32_t)seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1): the largest
// hash gives 16777215 / 16777216.
float mk_hash_unit(int x, int y, int seed) { return (float)(mk_hash(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

static int wrap(int i, int period) {
    // A period of zero or less turns wrapping off; C's % can give negatives, so wrap(-1, 4) yields
    // -1 + 4 = 3.
    if (period <= 0) return i;
    i %= period;
    return i < 0 ? i + period : i;
}

// Gradient at a lattice point: one of 16 evenly spaced unit directions.
static float gradient_dot(int ix, int iy, int seed, float dx, float dy) {
    static float table[16][2];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 16; i++) {
            table[i][0] = (float)cos(i * (2.0 * M_PI / 16));
            table[i][1] = (float)sin(i * (2.0 * M_PI / 16));
        }
        ready = true;
    }
    // The low four hash bits pick one of the sixteen directions.
    const float* g = table[mk_hash(ix, iy, seed) & 15];
    return g[0] * dx + g[1] * dy;
}

static float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

float mk_noise(float x, float y, int seed, int period) {
    float fx = floorf(x), fy = floorf(y);
    int ix = (int)fx, iy = (int)fy;
    float dx = x - fx, dy = y - fy;
    // Only the lattice indices wrap, so the noise tiles every period cells.
    int x0 = wrap(ix, period), x1 = wrap(ix + 1, period);
    int y0 = wrap(iy, period), y1 = wrap(iy + 1, period);
    float n00 = gradient_dot(x0, y0, seed, dx, dy);
    float n10 = gradient_dot(x1, y0, seed, dx - 1, dy);
    float n01 = gradient_dot(x0, y1, seed, dx, dy - 1);
    float n11 = gradient_dot(x1, y1, seed, dx - 1, dy - 1);
    float u = fade(dx), v = fade(dy);
    float a = n00 + (n10 - n00) * u;
    float b = n01 + (n11 - n01) * u;
    return (a + (b - a) * v) * 1.41421356f;
}

float mk_fractal(float x, float y, int seed, int octaves, float gain, int period) {
    float sum = 0, amplitude = 1, norm = 0;
    for (int o = 0; o < octaves; o++) {
        sum += amplitude * mk_noise(x, y, seed + o * 1013, period);
        norm += amplitude;
        amplitude *= gain;
        x *= 2;
        y *= 2;
        // Doubling the period with the frequency keeps every octave tiling at the same span.
        if (period > 0) period *= 2;
    }
    // Dividing by the amplitude sum keeps the range of one octave; with gain 0.5 and three
    // octaves, norm is 1.75. At least one octave is required.
    return sum / norm;
}
