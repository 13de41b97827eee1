#pragma once
// Spectra of recorded sound: a radix-2 FFT, the fundamental of a stretch of
// periodic sound, and the magnitude columns of a spectrogram.  Used by the
// sound tools and the sound tests to look at what the mixer produced; the
// game itself never calls it.

// In-place complex FFT of n values (n a power of two); inverse when `inverse`
// (scaled by 1/n).
void fft(float* re, float* im, int n, bool inverse);

// The fundamental in Hz of samples at `rate`, searched between min_hz and
// max_hz: the autocorrelation (computed through the FFT) taken at the
// shortest lag whose peak is within 10 % of the strongest one, refined
// between its neighbours.  0 when the stretch is silent or too short.
double fundamental_hz(const float* samples, int count, int rate, double min_hz, double max_hz);

// Magnitude in decibels (relative to full scale 1.0) of `size` samples from
// `samples` under a Hann window: size / 2 bins, bin k at k * rate / size Hz.
void spectrum_db(const float* samples, int size, float* out_db);
