/*
 * Turns texture info text into number-plate colours and pixels, and works out related texture file
 * names. Plate colours come from the info keys or default to a white background and black
 * foreground. make_plate_pixels fills a white square, hands it to render_number and then tints it
 * with mix_plate_colours. The name helpers derive a texture's stem (the name without its
 * extension) and its kit (the name up to the second dash). find_texture_maps uses them to look for
 * normal and specular maps, and graphics_choices lists the selectable textures under a prefix.
 */
#include "gfx/riderlook.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/messages.h"
#include "gfx/text.h"

// --- number plates ------------------------------------------------------------

// Reads "r,g,b" at s into 0..255 channels; false unless three finite numbers.
static bool parse_colour(const char* s, unsigned char out[3]) {
    float v[3];
    for (int i = 0; i < 3; i++) {
        while (*s == ' ' || *s == '\t') s++;
        char* end;
        double d = strtod(s, &end);
        if (end == s || !isfinite(d)) return false;
        // Each number is clamped to 0..1 and scaled at the end, so "0.5" becomes 127.5, which
        // lroundf makes 128.
        v[i] = (float)(d < 0 ? 0 : d > 1 ? 1 : d);
        s = end;
        while (*s == ' ' || *s == '\t') s++;
        if (i < 2) {
            if (*s != ',') return false;
            s++;
        }
    }
    for (int i = 0; i < 3; i++) out[i] = (unsigned char)lroundf(v[i] * 255);
    return true;
}

bool number_plate_colours(const char* info, const char* texture_name, unsigned char background[3],
                          unsigned char foreground[3]) {
    static const unsigned char white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    memcpy(background, white, 3);
    memcpy(foreground, black, 3);
    // With no info the defaults stand, and that counts as success.
    if (!info) return true;
    const struct {
        const char* key;
        unsigned char* out;
    } keys[2] = {{"[numberbackground:", background}, {"[numberforeground:", foreground}};
    bool ok = true;
    for (const auto& k : keys) {
        const char* at = strstr(info, k.key);
        if (!at) continue;
        unsigned char c[3];
        // Only the first occurrence of each key is read; a bad value keeps that colour's default
        // but still sets the warning.
        if (parse_colour(at + strlen(k.key), c)) memcpy(k.out, c, 3);
        else ok = false;
    }
    if (!ok) show_message("Warning: Bad number colour in '%.900s'", texture_name ? texture_name : "");
    return ok;
}

void mix_plate_colours(unsigned char* rgba, int count, const unsigned char background[3],
                       const unsigned char foreground[3]) {
    for (int i = 0; i < count; i++) {
        unsigned char* p = rgba + (size_t)i * 4;
        for (int k = 0; k < 3; k++) {
            int fg = foreground[k], bg = background[k];
            // The channel value picks a point between the two colours: 0 gives the foreground, 255
            // the background; with fg 0, bg 200 and p 128 the result is 0 + 200*128/255 = 100.
            p[k] = (unsigned char)(fg + (bg - fg) * p[k] / 255);
        }
    }
}

void make_plate_pixels(unsigned char* rgba, const char* number, const unsigned char background[3],
                       const unsigned char foreground[3]) {
    for (int i = 0; i < PLATE_SIZE * PLATE_SIZE; i++) {
        unsigned char* p = rgba + (size_t)i * 4;
        // Channels start at 255, so pixels that render_number leaves alone end up in the
        // background colour after mixing.
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
    }
    char text[PLATE_NUMBER_CHARS + 1];
    // A null number draws as empty, and longer numbers are cut to PLATE_NUMBER_CHARS.
    snprintf(text, sizeof text, "%s", number ? number : "");
    render_number(rgba, PLATE_SIZE, PLATE_SIZE, text);
    mix_plate_colours(rgba, PLATE_SIZE * PLATE_SIZE, background, foreground);
}

// --- names ---------------------------------------------------------------------

static const char* file_part(const char* name) {
    const char* slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

void texture_variant_name(const char* texture, const char* suffix, char* out, int size) {
    const char* base = file_part(texture);
    const char* dot = strrchr(base, '.');
    // The length is measured from the start of the full path, and only a dot in the file part
    // counts: "a.b/red.png" gives the stem "a.b/red".
    int stem = dot ? (int)(dot - texture) : (int)strlen(texture);
    snprintf(out, (size_t)size, "%.*s%s", stem, texture, suffix);
}

bool texture_kit_name(const char* texture, char* out, int size) {
    const char* base = file_part(texture);
    // "dir/kit-one-red.png" gives "dir/kit-one"; a file part with fewer than two dashes has no
    // kit.
    const char* first = strchr(base, '-');
    const char* second = first ? strchr(first + 1, '-') : nullptr;
    if (!second) return false;
    snprintf(out, (size_t)size, "%.*s", (int)(second - texture), texture);
    return true;
}

static bool find_map(const char* stem, const char* kind, bool (*exists)(const char* name), char* out, int size) {
    // The extensions are tried in this order; out keeps the first name that exists, or an empty
    // string.
    static const char* const exts[3] = {".seq", ".png", ".ppm"};
    for (const char* e : exts) {
        snprintf(out, (size_t)size, "%s%s%s", stem, kind, e);
        if (exists(out)) return true;
    }
    out[0] = 0;
    return false;
}

void find_texture_maps(const char* texture, const char* fallback, bool (*exists)(const char* name),
                       char* normal, char* specular, int size) {
    char stems[3][512];
    int n = 0;
    texture_variant_name(texture, "", stems[n++], (int)sizeof stems[0]);
    // The stems are tried in order (the texture, its kit, then the fallback's kit), and the first
    // one that has both maps wins.
    if (texture_kit_name(texture, stems[n], (int)sizeof stems[0])) n++;
    if (fallback && texture_kit_name(fallback, stems[n], (int)sizeof stems[0])) n++;
    for (int i = 0; i < n; i++) {
        bool a = find_map(stems[i], "_norm", exists, normal, size);
        bool b = find_map(stems[i], "_spec", exists, specular, size);
        if (a && b) return;
    }
    // No source has both: keep what the texture itself has.
    find_map(stems[0], "_norm", exists, normal, size);
    find_map(stems[0], "_spec", exists, specular, size);
}

const char* pick_group_texture(const char* chosen, const char* fallback,
                               bool (*usable)(const char* texture, const void* context), const void* context) {
    // Empty, null or fallback-equal choices skip the usable check; a non-empty chosen is compared
    // with fallback, so fallback must not be null then.
    if (!chosen || !chosen[0] || !strcmp(chosen, fallback)) return fallback;
    if (usable(chosen, context)) return chosen;
    show_message("Warning: Can't load %.900s", chosen);
    return fallback;
}

static bool ends_with(const char* s, const char* tail) {
    size_t a = strlen(s), b = strlen(tail);
    return a >= b && !strcmp(s + a - b, tail);
}

// When max is positive, slot 0 is always "default" with an empty path; after it come files under
// the prefix ending in .png or .png.scram, leaving out _norm and _spec maps, until max is reached.
int graphics_choices(const char* const* names, const char* prefix, GraphicsChoice* out, int max) {
    if (max <= 0) return 0;
    int n = 0;
    snprintf(out[n].path, sizeof out[n].path, "%s", "");
    snprintf(out[n].label, sizeof out[n].label, "%s", "default");
    n++;
    size_t plen = strlen(prefix);
    for (const char* const* p = names; p && *p && n < max; p++) {
        const char* base = file_part(*p);
        if (strncmp(base, prefix, plen)) continue;
        int cut;
        if (ends_with(base, ".png.scram")) {
            if (ends_with(base, "_norm.png.scram") || ends_with(base, "_spec.png.scram")) continue;
            cut = 10;
        } else if (ends_with(base, ".png")) {
            if (ends_with(base, "_norm.png") || ends_with(base, "_spec.png")) continue;
            cut = 4;
        } else {
            continue;
        }
        int full = (int)strlen(*p);
        // ".scram" (6 chars) is dropped from the path, and the label loses both the prefix and the
        // extension: with prefix "bike-", "art/bike-red.png.scram" gives "@art/bike-red.png" and
        // "red".
        snprintf(out[n].path, sizeof out[n].path, "@%.*s", full - (cut == 10 ? 6 : 0), *p);
        int label = (int)strlen(base) - (int)plen - cut;
        snprintf(out[n].label, sizeof out[n].label, "%.*s", label, base + plen);
        n++;
    }
    return n;
}
