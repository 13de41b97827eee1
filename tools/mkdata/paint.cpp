// The paint of bikes and riders.
//
// Bike graphics ("<texture>.png", 256 x 256, one per model family, the name
// the catalogue gives): decals for the radiator shrouds, the rear side panels,
// the seat and the fenders over the top 160 rows, then a row of swatches the
// models take flat colours from (plastic, second colour, frame, seat,
// engine, metal, rubber, fork).  Every family has its maker's colours, a
// "-alt" variant in a dark scheme, "-alt1" and "-alt2" team looks,
// and ".info" side files with the number plate colours.  The wheels share
// "wheels.png" or its "-alt1"/"-alt2" rims; riders wear "rider_body.png" or
// one of its kits and "rider_head.png" or a helmet kit.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tools/mkdata/mkdata.h"

struct Colour {
    float r, g, b;
};

// Where the models find their paint (fractions of the picture).
MkRect mk_bike_swatch(int swatch) {
    float x0 = swatch * 32 + 6, x1 = x0 + 20;
    return MkRect{x0 / 256, 166.0f / 256, x1 / 256, 186.0f / 256};
}

MkRect mk_bike_decal(int decal) {
    static const MkRect decals[MK_DECALS] = {
        {2.0f / 256, 2.0f / 256, 126.0f / 256, 94.0f / 256},     // shroud
        {130.0f / 256, 2.0f / 256, 254.0f / 256, 94.0f / 256},   // side panel
        {2.0f / 256, 98.0f / 256, 126.0f / 256, 158.0f / 256},   // seat
        {130.0f / 256, 98.0f / 256, 254.0f / 256, 158.0f / 256}, // fender
        {4.0f / 256, 196.0f / 256, 252.0f / 256, 252.0f / 256},  // tank
    };
    return decals[decal];
}

static void fill_rect(MkCanvas* c, int x0, int y0, int x1, int y1, Colour k, float a = 1) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) mk_blend(c, x, y, k.r, k.g, k.b, a);
}

static Colour shade(Colour k, float f) { return Colour{k.r * f, k.g * f, k.b * f}; }

// A band across a rectangle from (ax, ay) to (bx, by), clipped to it.
static void band(MkCanvas* c, int x0, int y0, int x1, int y1, float ax, float ay, float bx, float by, float width,
                 Colour k) {
    MkCanvas sub = mk_canvas(x1 - x0, y1 - y0, 0, 0, 0, 0);
    mk_fill_segment(&sub, ax - x0, ay - y0, bx - x0, by - y0, width, k.r, k.g, k.b, 1);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const float* p = sub.px + ((size_t)(y - y0) * sub.width + (x - x0)) * 4;
            mk_blend(c, x, y, p[0], p[1], p[2], p[3]);
        }
    mk_canvas_free(&sub);
}

struct Scheme {
    Colour main, second, frame, seat_stripe, fork;
    Colour plate_bg, plate_fg;
};

struct Maker {
    const char* prefix;   // family names starting with it
    Scheme normal, alt;
};

static const Colour white = {0.95f, 0.95f, 0.95f}, black = {0.06f, 0.06f, 0.07f}, silver = {0.72f, 0.73f, 0.75f},
                    gold = {0.85f, 0.65f, 0.2f}, dark = {0.16f, 0.16f, 0.18f};

static const Maker makers[] = {
    {"cr", {{0.82f, 0.05f, 0.05f}, white, {0.85f, 0.1f, 0.1f}, {0.82f, 0.05f, 0.05f}, gold, {1, 1, 1}, {0, 0, 0}},
     {black, {0.82f, 0.05f, 0.05f}, dark, {0.82f, 0.05f, 0.05f}, gold, {0, 0, 0}, {1, 1, 1}}},
    {"kx", {{0.38f, 0.78f, 0.08f}, black, silver, {0.38f, 0.78f, 0.08f}, gold, {1, 1, 1}, {0, 0, 0}},
     {white, {0.38f, 0.78f, 0.08f}, {0.38f, 0.78f, 0.08f}, {0.38f, 0.78f, 0.08f}, gold, {0.38f, 0.78f, 0.08f}, {1, 1, 1}}},
    {"rm", {{0.98f, 0.82f, 0.04f}, {0.06f, 0.18f, 0.62f}, silver, {0.06f, 0.18f, 0.62f}, gold, {0.98f, 0.84f, 0.1f}, {0, 0, 0}},
     {{0.06f, 0.18f, 0.62f}, {0.98f, 0.82f, 0.04f}, {0.06f, 0.18f, 0.62f}, {0.98f, 0.82f, 0.04f}, silver, {0, 0, 0}, {1, 0.85f, 0.1f}}},
    {"yz", {{0.06f, 0.2f, 0.72f}, white, {0.12f, 0.24f, 0.62f}, white, gold, {1, 1, 1}, {0.05f, 0.15f, 0.6f}},
     {dark, {0.06f, 0.2f, 0.72f}, dark, {0.06f, 0.2f, 0.72f}, silver, {0.05f, 0.15f, 0.6f}, {1, 1, 1}}},
    {"fc", {white, {0.06f, 0.12f, 0.38f}, {0.1f, 0.2f, 0.55f}, {0.95f, 0.8f, 0.1f}, gold, {1, 1, 1}, {0.06f, 0.12f, 0.38f}},
     {{0.06f, 0.12f, 0.38f}, {0.95f, 0.8f, 0.1f}, white, white, silver, {0, 0, 0}, {1, 1, 1}}},
    // KTM last: its families end in "sx"/"sxf" rather than starting alike.
    {"", {{1.0f, 0.42f, 0.0f}, black, {1.0f, 0.45f, 0.05f}, black, gold, {1, 1, 1}, {0, 0, 0}},
     {black, {1.0f, 0.42f, 0.0f}, {1.0f, 0.45f, 0.05f}, {1.0f, 0.42f, 0.0f}, gold, {1.0f, 0.42f, 0.0f}, {0, 0, 0}}},
};

static const Maker* maker_of(const char* texture) {
    const char* name = texture;
    if (!strncmp(name, "rs50", 4)) name += 4;  // rs50cr, rs50kx ...: the mini in its maker's colours
    for (const Maker& m : makers)
        if (*m.prefix && !strncmp(name, m.prefix, strlen(m.prefix))) return &m;
    return &makers[sizeof makers / sizeof makers[0] - 1];
}

// The bike graphics of one scheme, with the lettering of the family.
static bool paint_bike(const char* stage, const char* file, const char* lettering, const Scheme* s) {
    MkCanvas c = mk_canvas(256, 256, s->main.r, s->main.g, s->main.b, 1);
    // Shroud: maker colour, a sweeping band of the second colour and the
    // family name.
    band(&c, 0, 0, 128, 96, -10, 90, 140, 20, 11, s->second);
    band(&c, 0, 0, 128, 96, -10, 104, 140, 34, 3, s->frame);
    int scale = mk_text_width(lettering, 3) > 120 ? 2 : 3, w = mk_text_width(lettering, scale);
    mk_draw_text(&c, 64 - w / 2 + 1, 62, scale, lettering, 0, 0, 0, 0.5f);
    mk_draw_text(&c, 64 - w / 2, 61, scale, lettering, s->second.r, s->second.g, s->second.b, 1);
    // Side panel: two stripes running back.
    band(&c, 128, 0, 256, 96, 128, 70, 256, 40, 8, s->second);
    band(&c, 128, 0, 256, 96, 128, 84, 256, 54, 3, s->seat_stripe);
    // Seat: grippy black with a stripe down the middle.
    fill_rect(&c, 0, 96, 128, 160, black);
    for (int y = 96; y < 160; y += 4) fill_rect(&c, 0, y, 128, y + 1, Colour{0.12f, 0.12f, 0.13f});
    fill_rect(&c, 0, 122, 128, 134, s->seat_stripe);
    // Fender: clean plastic with a thin pinstripe.
    fill_rect(&c, 128, 96, 256, 160, s->main);
    fill_rect(&c, 128, 150, 256, 153, s->second);
    // Swatches.
    const Colour swatches[MK_SWATCHES] = {s->main, s->second, s->frame, black, dark, silver, {0.03f, 0.03f, 0.03f}, s->fork};
    for (int i = 0; i < MK_SWATCHES; i++) fill_rect(&c, i * 32, 160, i * 32 + 32, 192, swatches[i]);
    // Tank: maker colour, darker towards the bottom.
    for (int y = 192; y < 256; y++) fill_rect(&c, 0, y, 256, y + 1, shade(s->main, 1 - (y - 192) / 256.0f));
    char path[1024], info[1040];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, file), 3);
    mk_canvas_free(&c);
    snprintf(info, sizeof info, "%s.info", path);
    return ok && mk_write_text(info, "[numberbackground:%.3f,%.3f,%.3f]\n[numberforeground:%.3f,%.3f,%.3f]\n",
                               s->plate_bg.r, s->plate_bg.g, s->plate_bg.b, s->plate_fg.r, s->plate_fg.g,
                               s->plate_fg.b);
}

// A team look: plastic of one base colour (white or black; the other when
// the maker's own colour is that light or dark) with the maker's colour as
// the stripes and on the plates.
static Scheme team_scheme(const Scheme& n, bool white_base) {
    float light = 0.3f * n.main.r + 0.59f * n.main.g + 0.11f * n.main.b;
    if (light > 0.8f) white_base = false;
    if (light < 0.1f) white_base = true;
    Colour ink = light > 0.5f ? black : white;
    return Scheme{white_base ? white : black, n.main, n.frame, n.main, n.fork, n.main, ink};
}

bool mk_paint_bike_family(const char* stage, const char* texture, const char* lettering) {
    const Maker* m = maker_of(texture);
    Scheme dark_team = team_scheme(m->normal, false), white_team = team_scheme(m->normal, true);
    // The maker's colours, the dark scheme, and two team looks.
    const struct {
        const char* suffix;
        const Scheme* scheme;
    } looks[] = {{"", &m->normal}, {"-alt", &m->alt}, {"-alt1", &dark_team}, {"-alt2", &white_team}};
    for (const auto& l : looks) {
        char file[256];
        snprintf(file, sizeof file, "%s%s.png", texture, l.suffix);
        if (!paint_bike(stage, file, lettering, l.scheme)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Wheels: knobbly tread, sidewall, and swatches for rim, hub, spokes and the
// brake disc.

MkRect mk_wheel_region(int region) {
    static const MkRect regions[MK_WHEEL_REGIONS] = {
        {0, 0, 1, 0.5f},                                          // tread
        {4.0f / 128, 68.0f / 128, 28.0f / 128, 92.0f / 128},      // sidewall rubber
        {36.0f / 128, 68.0f / 128, 60.0f / 128, 92.0f / 128},     // rim
        {68.0f / 128, 68.0f / 128, 92.0f / 128, 92.0f / 128},     // hub
        {100.0f / 128, 68.0f / 128, 124.0f / 128, 92.0f / 128},   // spokes
        {4.0f / 128, 100.0f / 128, 28.0f / 128, 124.0f / 128},    // brake disc
    };
    return regions[region];
}

static bool paint_wheels(const char* stage, const char* file, Colour rim_colour, Colour hub_colour) {
    MkCanvas c = mk_canvas(128, 128, 0.05f, 0.05f, 0.05f, 1);
    // Tread: staggered knobs across the tyre (u runs around, v across).
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            int row = x / 8, col = (y + (row & 1) * 5) / 10;
            bool knob = (x % 8) < 5 && ((y + (row & 1) * 5) % 10) < 6 && col < 7;
            float v = knob ? 0.16f : 0.04f;
            float* p = c.px + ((size_t)y * 128 + x) * 4;
            p[0] = p[1] = p[2] = v;
        }
    const struct {
        int region;
        Colour k;
    } fills[] = {{1, {0.07f, 0.07f, 0.07f}}, {2, rim_colour}, {3, hub_colour},
                 {4, {0.8f, 0.8f, 0.82f}},    {5, {0.55f, 0.56f, 0.58f}}};
    for (const auto& f : fills) {
        MkRect r = mk_wheel_region(f.region);
        fill_rect(&c, (int)(r.u0 * 128) - 4, (int)(r.v0 * 128) - 4, (int)(r.u1 * 128) + 4, (int)(r.v1 * 128) + 4, f.k);
    }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, file), 3);
    mk_canvas_free(&c);
    return ok;
}

// ---------------------------------------------------------------------------
// Rider kits: jersey, pants, boots, gloves; helmets.

MkRect mk_rider_region(int region) {
    static const MkRect regions[MK_RIDER_REGIONS] = {
        {0, 0, 0.5f, 0.5f},          // jersey body
        {0.5f, 0, 1, 0.25f},         // sleeves
        {0.5f, 0.25f, 1, 0.5f},      // gloves
        {0, 0.5f, 0.5f, 1},          // pants
        {0.5f, 0.5f, 1, 1},          // boots
    };
    return regions[region];
}

struct Kit {
    const char* file;
    Colour jersey, accent, pants, boots;
};

static bool paint_kit(const char* stage, const Kit* k) {
    const int S = 256;
    MkCanvas c = mk_canvas(S, S, k->jersey.r, k->jersey.g, k->jersey.b, 1);
    // Jersey: body colour with an accent yoke over the shoulders (the top
    // of the picture wraps the top of the chest) and a band round the waist.
    fill_rect(&c, 0, 0, 128, 30, k->accent);
    fill_rect(&c, 0, 100, 128, 112, k->accent);
    // Sleeves: body colour, accent along the arm's top half.
    fill_rect(&c, 128, 0, 256, 64, k->jersey);
    fill_rect(&c, 128, 0, 192, 64, k->accent);
    // Gloves.
    fill_rect(&c, 128, 64, 256, 128, shade(k->accent, 0.8f));
    for (int x = 128; x < 256; x += 16) fill_rect(&c, x, 64, x + 3, 128, black);
    // Pants: kit colour with accent knee panels and stitching.
    fill_rect(&c, 0, 128, 128, 256, k->pants);
    fill_rect(&c, 0, 200, 128, 232, k->accent);
    for (int x = 8; x < 128; x += 30) fill_rect(&c, x, 128, x + 2, 256, shade(k->pants, 0.7f));
    // Boots: boot colour with black buckles.
    fill_rect(&c, 128, 128, 256, 256, k->boots);
    for (int y = 140; y < 256; y += 28) fill_rect(&c, 128, y, 256, y + 6, black);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, k->file), 3);
    mk_canvas_free(&c);
    return ok;
}

MkRect mk_helmet_region(int region) {
    static const MkRect regions[MK_HELMET_REGIONS] = {
        {0, 0, 1, 0.75f},                 // shell
        {0.02f, 0.8f, 0.23f, 0.98f},      // goggle lens
        {0.27f, 0.8f, 0.48f, 0.98f},      // goggle frame and strap
        {0.52f, 0.8f, 0.73f, 0.98f},      // visor underside
    };
    return regions[region];
}

struct HelmetKit {
    const char* file;
    Colour shell, stripe, visor;
};

static bool paint_helmet(const char* stage, const HelmetKit* k) {
    const int S = 128;
    MkCanvas c = mk_canvas(S, S, k->shell.r, k->shell.g, k->shell.b, 1);
    // The shell picture wraps around the helmet (u) from crown to rim (v):
    // a stripe over the top and flashes along the sides.
    fill_rect(&c, 0, 0, S, 10, k->stripe);
    for (int x = 0; x < S; x += 32) band(&c, 0, 0, S, 96, (float)x, 90, x + 24.0f, 30, 5, k->stripe);
    fill_rect(&c, 0, 88, S, 96, black);
    fill_rect(&c, 0, 96, 32, 128, Colour{0.15f, 0.22f, 0.3f});   // lens
    fill_rect(&c, 32, 96, 64, 128, black);                         // goggle frame
    fill_rect(&c, 64, 96, 96, 128, k->visor);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, k->file), 3);
    mk_canvas_free(&c);
    return ok;
}

bool build_paint(const char* stage) {
    static const Kit kits[] = {
        {"rider_body.png", white, {0.82f, 0.06f, 0.06f}, {0.2f, 0.2f, 0.22f}, white},
        {"rider_body-blue.png", {0.08f, 0.22f, 0.75f}, white, {0.08f, 0.12f, 0.35f}, {0.08f, 0.22f, 0.75f}},
        {"rider_body-green.png", {0.35f, 0.75f, 0.1f}, black, black, white},
        {"rider_body-orange.png", {1, 0.45f, 0.05f}, black, {0.95f, 0.95f, 0.95f}, {1, 0.45f, 0.05f}},
        {"rider_body-yellow.png", {0.98f, 0.85f, 0.1f}, {0.06f, 0.18f, 0.62f}, {0.06f, 0.18f, 0.62f}, white},
        {"rider_body-black.png", black, {0.75f, 0.75f, 0.78f}, black, black},
        // The robots' kits.
        {"rider_body-alt1.png", {0.82f, 0.06f, 0.06f}, black, black, {0.82f, 0.06f, 0.06f}},
        {"rider_body-alt2.png", {0.45f, 0.12f, 0.62f}, white, {0.16f, 0.16f, 0.18f}, white},
        {"rider_body-alt3.png", {0.05f, 0.55f, 0.6f}, {0.98f, 0.85f, 0.1f}, white, {0.05f, 0.55f, 0.6f}},
    };
    static const HelmetKit helmets[] = {
        {"rider_head.png", white, {0.82f, 0.06f, 0.06f}, {0.82f, 0.06f, 0.06f}},
        {"rider_head-blue.png", {0.08f, 0.22f, 0.75f}, white, white},
        {"rider_head-green.png", {0.35f, 0.75f, 0.1f}, black, black},
        {"rider_head-orange.png", {1, 0.45f, 0.05f}, black, black},
        {"rider_head-black.png", black, {0.9f, 0.75f, 0.1f}, {0.9f, 0.75f, 0.1f}},
        {"rider_head-alt1.png", {0.82f, 0.06f, 0.06f}, white, black},
        {"rider_head-alt2.png", {0.45f, 0.12f, 0.62f}, {0.98f, 0.85f, 0.1f}, white},
        {"rider_head-alt3.png", white, {0.05f, 0.55f, 0.6f}, {0.05f, 0.55f, 0.6f}},
    };
    for (const Kit& k : kits)
        if (!paint_kit(stage, &k)) return false;
    for (const HelmetKit& h : helmets)
        if (!paint_helmet(stage, &h)) return false;
    // Black rims, gold anodised ones and blue ones with black hubs.
    return paint_wheels(stage, "wheels.png", Colour{0.1f, 0.1f, 0.11f}, Colour{0.75f, 0.76f, 0.78f}) &&
           paint_wheels(stage, "wheels-alt1.png", gold, Colour{0.75f, 0.76f, 0.78f}) &&
           paint_wheels(stage, "wheels-alt2.png", Colour{0.1f, 0.22f, 0.7f}, black);
}
