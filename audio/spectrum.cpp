/*
 * A radix-2 FFT and two analyses built on it. fundamental_hz zero-pads the stretch, squares the
 * spectrum and transforms back to get the autocorrelation, normalises it per lag and picks the
 * period from it. spectrum_db applies a Hann window and turns the first half of the bins into
 * decibels. Each function allocates and frees its own work buffers, and every length handed to fft
 * must be a power of two.
 */
#include "audio/spectrum.h"

#include <math.h>

#include "core/alloc.h"

void fft(float* re, float* im, int n, bool inverse) {
    // Bit-reversal reordering: j is kept as the bit-reversed i by a reversed increment, and
    // swapping only when i < j exchanges each pair once.
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            float t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        // A negative angle gives the forward transform, a positive one the inverse.
        double angle = 2 * M_PI / len * (inverse ? 1 : -1);
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < len / 2; k++) {
                float wr = (float)cos(angle * k), wi = (float)sin(angle * k);
                float* ar = &re[i + k];
                float* ai = &im[i + k];
                float br = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
                float bi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
                re[i + k + len / 2] = *ar - br;
                im[i + k + len / 2] = *ai - bi;
                *ar += br;
                *ai += bi;
            }
        }
    }
    if (inverse)
        for (int i = 0; i < n; i++) {
            re[i] /= (float)n;
            im[i] /= (float)n;
        }
}

double fundamental_hz(const float* samples, int count, int rate, double min_hz, double max_hz) {
    // Example: rate 44100 with 50..1000 Hz gives max_lag 883 and min_lag 44.
    int max_lag = (int)(rate / min_hz) + 1, min_lag = (int)(rate / max_hz);
    if (min_lag < 1) min_lag = 1;
    // At least two periods of the longest lag are needed, and room for the neighbours used in
    // refining.
    if (count < 2 * max_lag || max_lag < min_lag + 2) return 0;
    int n = 1;
    while (n < 2 * count) n <<= 1;
    float* re = (float*)qz_calloc((size_t)n, sizeof(float));
    float* im = (float*)qz_calloc((size_t)n, sizeof(float));
    double mean = 0;
    for (int i = 0; i < count; i++) mean += samples[i];
    mean /= count;
    // The mean is removed so a DC offset does not raise every lag.
    for (int i = 0; i < count; i++) re[i] = (float)(samples[i] - mean);
    fft(re, im, n, false);
    for (int i = 0; i < n; i++) {
        re[i] = re[i] * re[i] + im[i] * im[i];
        im[i] = 0;
    }
    fft(re, im, n, true);
    double result = 0;
    // re[0] is the total energy; zero means a silent stretch and the result stays 0.
    if (re[0] > 0) {
        // Unbiased: each lag divided by the number of products it sums.
        double* r = (double*)qz_malloc(sizeof(double) * (size_t)(max_lag + 2));
        // r[0] becomes 1; the lags run to max_lag + 1 so a peak at max_lag still has a right
        // neighbour.
        for (int lag = 0; lag <= max_lag + 1; lag++) r[lag] = re[lag] / (double)(count - lag) / (re[0] / count);
        double best = -1;
        for (int lag = min_lag; lag <= max_lag; lag++)
            if (r[lag] > best) best = r[lag];
        // Taking the shortest lag near the best peak keeps a multiple of the period from winning;
        // starting at 2 gives every candidate a left neighbour at lag 1 or more.
        for (int lag = min_lag > 1 ? min_lag : 2; lag <= max_lag && best > 0; lag++) {
            if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            double den = a - 2 * b + c;
            // Vertex of the parabola through three points, used only when it curves downward: a =
            // 0.8, b = 1, c = 0.9 gives den = -0.3 and shift = 0.167.
            double shift = den < 0 ? 0.5 * (a - c) / den : 0;
            if (shift < -0.5) shift = -0.5;
            if (shift > 0.5) shift = 0.5;
            result = rate / (lag + shift);
            break;
        }
        qz_free(r);
    }
    qz_free(re);
    qz_free(im);
    return result;
}

void spectrum_db(const float* samples, int size, float* out_db) {
    float* re = (float*)qz_malloc(sizeof(float) * (size_t)size);
    float* im = (float*)qz_calloc((size_t)size, sizeof(float));
    double window_sum = 0;
    for (int i = 0; i < size; i++) {
        // Hann window; its sum is kept to undo the window's loss of amplitude.
        double w = 0.5 - 0.5 * cos(2 * M_PI * i / size);
        window_sum += w;
        re[i] = (float)(samples[i] * w);
    }
    fft(re, im, size, false);
    for (int k = 0; k < size / 2; k++) {
        // With the 2 / window_sum scaling a unit sine centred on a bin reads about 0 dB; the 1e-9
        // floor keeps log10 finite, about -180 dB for silence.
        double m = sqrt((double)re[k] * re[k] + (double)im[k] * im[k]) * 2 / window_sum;
        out_db[k] = (float)(20 * log10(m + 1e-9));
    }
    qz_free(re);
    qz_free(im);
}
