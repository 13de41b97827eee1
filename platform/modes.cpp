/*
 * Keeps the display-mode list that the window side fills. Begin clears it and stores the desktop
 * mode, and each offer adds a new mode with a usable depth. The list always ends in a (0, 0, 0)
 * entry, so kapl_choose_mode can walk it without a count, and kapl_modes_count leaves that mark
 * out.
 */
#include "platform/modes.h"

#include "core/alloc.h"
#include "platform/log.h"

static QzArray<KaplDisplayMode> modes;   // kept with a (0, 0, 0) end mark

static void put_end_mark() {
    KaplDisplayMode* end = qz_array_push(&modes);
    end->width = end->height = end->depth = 0;
}

void kapl_modes_clear() { qz_array_free(&modes); }

void kapl_modes_begin(int width, int height, int depth, int refresh) {
    kapl_modes_clear();
    kapl_log("Registry mode is %dx%dx%d@%dhz\n", width, height, depth, refresh);
    KaplDisplayMode* m = qz_array_push(&modes);
    m->width = width;
    m->height = height;
    m->depth = depth;
    put_end_mark();
}

bool kapl_modes_offer(int width, int height, int depth, int refresh) {
    // A mode repeats only when width, height and depth all match; refresh is not compared, so
    // 1920x1080x32 at 60 Hz and at 144 Hz is listed once.
    bool usable = depth == 15 || depth == 16 || depth == 24 || depth == 32;
    int n = kapl_modes_count();
    for (int i = 0; usable && i < n; i++) {
        const KaplDisplayMode& m = modes.items[i];
        if (m.width == width && m.height == height && m.depth == depth) usable = false;
    }
    kapl_log("Found mode %dx%dx%d@%dhz%s\n", width, height, depth, refresh, usable ? "" : " (ignored)");
    // Before any begin the list is empty and has no end mark to overwrite, so nothing is listed.
    if (!usable || !modes.count) return false;
    // Overwrite the end mark, then put it back.
    KaplDisplayMode* m = &modes.items[modes.count - 1];
    m->width = width;
    m->height = height;
    m->depth = depth;
    put_end_mark();
    return true;
}

const KaplDisplayMode* kapl_modes_list() { return modes.count ? modes.items : nullptr; }

int kapl_modes_count() { return modes.count ? modes.count - 1 : 0; }

KaplDisplayMode kapl_choose_mode(const KaplDisplayMode* list, int width, int height) {
    KaplDisplayMode desktop = {640, 480, 32};
    if (list && list[0].width > 0) desktop = list[0];
    if (!list || width <= 0 || height <= 0) return desktop;
    const KaplDisplayMode* best = nullptr;
    for (const KaplDisplayMode* m = list; m->width || m->height || m->depth; m++) {
        if (m->width < width || m->height < height) continue;
        // The strict comparison keeps the first of two equally small fits.
        if (!best || m->width + m->height < best->width + best->height) best = m;
    }
    return best ? *best : desktop;
}
