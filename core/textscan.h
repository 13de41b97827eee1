#pragma once
// Numbers read one at a time from a text held in memory.  Each call costs
// only what it reads: sscanf measures the whole rest of the text on every
// call, which makes a long file quadratic to read (a few MiB of lines would
// take minutes).  On failure the cursor does not move.
struct TextScan {
    const char* at;
};

// White space, then a decimal integer ("%d"); values beyond int are clamped.
bool scan_int(TextScan* s, int* out);
// White space, then a number as "%f" reads it (including inf and nan:
// callers check what they need).
bool scan_float(TextScan* s, float* out);
// White space, then the character c.
bool scan_char(TextScan* s, char c);
// White space, then a word as "%Ns" reads it: up to cap - 1 characters that
// are not white space, always terminated.  A longer word is left part read.
bool scan_word(TextScan* s, char* out, int cap);
