// spectrogram IN.raw OUT.png [RATE [MAX_HZ]]
//
// Draws the spectrogram of raw 16-bit signed little-endian mono audio (what
// --record-audio writes, 88320 Hz unless RATE says otherwise) as a PNG: time
// runs left to right, frequency bottom to top on a logarithmic scale from
// 20 Hz to MAX_HZ (8000 unless given), level from black through blue, red
// and yellow to white over 80 dB.  Grey lines mark 50, 100, 200, 500, 1000,
// 2000 and 5000 Hz; ticks along the bottom mark every second, taller every
// five.
#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "audio/spectrum.h"
#include "files/images/png.h"

static void colour(float t, uint8_t* rgb) {
    // black, blue, red, yellow, white
    static const float stops[5][3] = {{0, 0, 0}, {0.1f, 0.1f, 0.7f}, {0.85f, 0.1f, 0.2f}, {1, 0.85f, 0.1f}, {1, 1, 1}};
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float x = t * 4;
    int i = x >= 4 ? 3 : (int)x;
    float f = x - i;
    for (int c = 0; c < 3; c++) rgb[c] = (uint8_t)lroundf(255 * (stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spectrogram IN.raw OUT.png [RATE [MAX_HZ]]\n");
        return 1;
    }
    int rate = argc > 3 ? atoi(argv[3]) : 88320;
    double max_hz = argc > 4 ? atof(argv[4]) : 8000;
    FILE* f = fopen(argv[1], "rb");
    if (!f || rate < 1000) {
        fprintf(stderr, "spectrogram: can't read %s\n", argv[1]);
        return 1;
    }
    std::vector<float> samples;
    unsigned char b[2];
    while (fread(b, 1, 2, f) == 2) samples.push_back((int16_t)(b[0] | b[1] << 8) / 32768.0f);
    fclose(f);
    // About 20 ms per column; a window of about 93 ms (4096 samples at the
    // recording rate) resolves a 15 Hz thump from its neighbours.
    int size = 1;
    while (size < rate / 11) size <<= 1;
    int hop = rate / 50;
    int columns = samples.size() > (size_t)size ? (int)((samples.size() - size) / hop) + 1 : 0;
    const int height = 480;
    if (columns < 1) {
        fprintf(stderr, "spectrogram: %s is too short\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> image((size_t)columns * height * 3);
    std::vector<float> db((size_t)size / 2);
    const double lo = log(20.0), hi = log(max_hz);
    for (int x = 0; x < columns; x++) {
        spectrum_db(&samples[(size_t)x * hop], size, db.data());
        for (int y = 0; y < height; y++) {
            double hz = exp(lo + (hi - lo) * (height - 1 - y) / (height - 1));
            double bin = hz * size / rate;
            int k = (int)bin;
            double frac = bin - k;
            float level = k + 1 < size / 2 ? (float)(db[(size_t)k] * (1 - frac) + db[(size_t)k + 1] * frac) : -120;
            colour((level + 80) / 80, &image[((size_t)y * columns + x) * 3]);
        }
    }
    static const double marks[] = {50, 100, 200, 500, 1000, 2000, 5000};
    for (double hz : marks) {
        if (hz >= max_hz) continue;
        int y = (int)lround((height - 1) * (1 - (log(hz) - lo) / (hi - lo)));
        for (int x = 0; x < columns; x += 2) {
            uint8_t* p = &image[((size_t)y * columns + x) * 3];
            p[0] = p[1] = p[2] = 128;
        }
    }
    for (int s = 0; s * 50 < columns; s++) {
        int x = s * 50, tall = s % 5 == 0 ? 16 : 8;
        for (int y = height - tall; y < height; y++) {
            uint8_t* p = &image[((size_t)y * columns + x) * 3];
            p[0] = p[1] = p[2] = 255;
        }
    }
    if (!png_save(argv[2], columns, height, 3, 8, image.data())) {
        fprintf(stderr, "spectrogram: can't write %s\n", argv[2]);
        return 1;
    }
    printf("%s: %d columns of %.0f ms, %.1f s\n", argv[2], columns, 1000.0 * hop / rate, (double)samples.size() / rate);
    return 0;
}
