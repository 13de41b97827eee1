#pragma once
// Small 3-vector helpers over ODE's reals, shared by the bike modules.
// Vectors are plain arrays of three; results come first, as in ODE.
#include <math.h>
#include <ode/ode.h>

static inline dReal dot3(const dReal* a, const dReal* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static inline dReal len3(const dReal* a) { return sqrt(dot3(a, a)); }

static inline void sub3(dReal* out, const dReal* a, const dReal* b) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// out = a x b; out may alias a or b.
static inline void cross3(dReal* out, const dReal* a, const dReal* b) {
    dReal x = a[1] * b[2] - a[2] * b[1];
    dReal y = a[2] * b[0] - a[0] * b[2];
    dReal z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

static inline void copy3(dReal* out, const float* in) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
