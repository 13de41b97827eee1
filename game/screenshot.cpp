#include "game/screenshot.h"

#include <stdio.h>
#include <stdlib.h>

#include "core/messages.h"
#include "files/datafile.h"
#include "files/images/png.h"
#include "gfx/qzgl.h"

static int next_number = -1;

int first_screenshot_number(const char* const* names) {
    int highest = -1;
    for (; names && *names; names++) {
        unsigned n;
        if (sscanf(*names, "screenshot%u", &n) == 1 && (int)n > highest && n < 100000000u) highest = (int)n;
    }
    return highest + 1;
}

// Pixels of the whole window as RGB rows, bottom row first; nullptr when the
// buffer cannot be had.
static unsigned char* read_back(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    unsigned char* pixels = (unsigned char*)malloc((size_t)width * (size_t)height * 3);
    if (!pixels) return nullptr;
    qzglPixelStorei(QZGL_PACK_ALIGNMENT, 1);
    qzglReadPixels(0, 0, width, height, QZGL_RGB, QZGL_UNSIGNED_BYTE, pixels);
    return pixels;
}

void save_screenshot(int width, int height) {
    if (next_number < 0) next_number = first_screenshot_number(build_file_index());
    // The read-back buffer is not a program data structure: a failed
    // allocation just skips the screenshot instead of ending the game.
    unsigned char* pixels = read_back(width, height);
    if (!pixels) return;
    char name[64];
    snprintf(name, sizeof name, "@screenshot%03d.png", next_number);
    if (png_save_bottom_up(name, width, height, 3, 8, pixels)) show_message("Saved \"screenshot%03d.png\"", next_number);
    else show_message("Can't save \"screenshot%03d.png\"", next_number);
    next_number++;
    free(pixels);
}

void write_video_frame(int width, int height) {
    unsigned char* pixels = read_back(width, height);
    if (!pixels) return;
    printf("P6\n%d %d\n255\n", width, height);
    size_t row = (size_t)width * 3;
    for (int y = height - 1; y >= 0; y--) fwrite(pixels + row * (size_t)y, 1, row, stdout);
    fflush(stdout);
    free(pixels);
}
