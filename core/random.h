#pragma once
// The process-wide MT19937 generator.  It is reseeded from the current time in
// seconds at every session reset and serves the robot roster shuffle, the
// gate-drop delay, roost counts and jitter.
#include <stdint.h>

#include <random>

std::mt19937& qz_rng();
void qz_seed_rng(uint32_t seed);
uint32_t qz_random();            // the next raw 32-bit output
double qz_random_unit();         // uniform in [0, 1)
