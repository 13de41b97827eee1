/*
 * Implements the cursor readers of textscan.h with strtol, strtof and two hand loops; each one
 * skips leading white space and moves s->at only when it succeeds.
 */
#include "core/textscan.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

bool scan_int(TextScan* s, int* out) {
    char* end;
    long v = strtol(s->at, &end, 10);
    if (end == s->at) return false;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    s->at = end;
    return true;
}

bool scan_float(TextScan* s, float* out) {
    char* end;
    float v = strtof(s->at, &end);
    if (end == s->at) return false;
    *out = v;
    s->at = end;
    return true;
}

bool scan_char(TextScan* s, char c) {
    const char* p = s->at;
    while (isspace((unsigned char)*p)) p++;
    if (*p != c) return false;
    s->at = p + 1;
    return true;
}

// With cap below 2 no character fits, so the call fails and the cursor stays put.
bool scan_word(TextScan* s, char* out, int cap) {
    const char* p = s->at;
    while (isspace((unsigned char)*p)) p++;
    int n = 0;
    while (n < cap - 1 && p[n] && !isspace((unsigned char)p[n])) {
        out[n] = p[n];
        n++;
    }
    if (n == 0) return false;
    out[n] = 0;
    s->at = p + n;
    return true;
}
