/*
 * Holds the one generator; qz_random_unit scales a raw 32-bit output by 2^-32 into [0, 1).
 */
#include "core/random.h"

static std::mt19937 generator;

std::mt19937& qz_rng() { return generator; }

void qz_seed_rng(uint32_t seed) { generator.seed(seed); }

uint32_t qz_random() { return (uint32_t)generator(); }

double qz_random_unit() { return generator() * (1.0 / 4294967296.0); }
