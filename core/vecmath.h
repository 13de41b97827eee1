#pragma once
// Math helpers: pi, and small 3-vector helpers over doubles (the physics
// runs in double precision, so ODE's reals are doubles).  Vectors are plain
// arrays of three; results come first, as in ODE.
#include <math.h>

const double pi = 3.14159265358979323846;
const float pi_f = 3.14159265358979f;  // pi rounded to float, for float arithmetic

static inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static inline double len3(const double* a) { return sqrt(dot3(a, a)); }

static inline void sub3(double* out, const double* a, const double* b) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// out = a x b; out may alias a or b.
static inline void cross3(double* out, const double* a, const double* b) {
    double x = a[1] * b[2] - a[2] * b[1];
    double y = a[2] * b[0] - a[0] * b[2];
    double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

static inline void copy3(double* out, const float* in) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
