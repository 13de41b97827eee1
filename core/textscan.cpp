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
