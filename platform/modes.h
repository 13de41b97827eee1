#pragma once
// Display modes and the full-screen mode choice.  The window side feeds the
// modes the display offers; this module keeps the list and picks from it.

struct KaplDisplayMode {
    int width, height, depth;   // depth in bits per pixel
};

// Starts a new list with the desktop mode (logged as "Registry mode is ...").
void kapl_modes_begin(int width, int height, int depth, int refresh);
// Offers one mode; depths other than 15, 16, 24, 32 and repeats are left out
// (" (ignored)" in the log).  Returns whether it was listed.
bool kapl_modes_offer(int width, int height, int depth, int refresh);
// The list, desktop first, ending with (0, 0, 0); nullptr before begin.
const KaplDisplayMode* kapl_modes_list();
int kapl_modes_count();
void kapl_modes_clear();
// The full-screen mode for a requested size: the listed mode at least that
// large with the smallest width + height (first on ties); the desktop mode when
// none fits or either size is 0; 640 x 480 when there is no desktop mode.
KaplDisplayMode kapl_choose_mode(const KaplDisplayMode* list, int width, int height);
