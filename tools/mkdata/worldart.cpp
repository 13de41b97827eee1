// The world's art: the sky box and its environment map, the trackside
// models (hay bales, tuff blocks, banners, the officials' tower, safety
// fencing) with their lower-detail variants and textures, the start gate's
// distant variant, the crowd picture, and the placement of all of them
// along a track's line.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
static float smooth(float a, float b, float x) {
    float t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------
// Sky.  Every texel of a face is a direction; the colour follows the
// elevation (haze at the horizon, deep blue overhead), clouds lie on a plane
// above the ground so they continue across the faces, and the sun glows where
// the track's lighting puts it.

static void sky_direction_colour(const float d[3], float rgb[3]) {
    float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float x = d[0] / len, y = d[1] / len, z = d[2] / len;
    float e = asinf(fmaxf(-1, fminf(1, y))) / 1.5707963f;  // -1 .. 1
    float t = clamp01(e);
    rgb[0] = 0.74f - 0.50f * powf(t, 0.6f);
    rgb[1] = 0.84f - 0.36f * powf(t, 0.6f);
    rgb[2] = 0.96f - 0.12f * powf(t, 0.6f);
    if (e < 0) {  // below the horizon: hazy distant ground
        float g = smooth(0, 0.08f, -e);
        rgb[0] += (0.52f - rgb[0]) * g;
        rgb[1] += (0.60f - rgb[1]) * g;
        rgb[2] += (0.50f - rgb[2]) * g;
    }
    if (y > 0.02f) {
        float px = x / y * 3, pz = z / y * 3;
        float c = mk_fractal(px, pz, 100, 5, 0.5f, 0);
        float cover = smooth(0.05f, 0.45f, c) * smooth(0.02f, 0.25f, y);
        float shade = 0.93f - 0.12f * smooth(0.3f, 0.8f, c);
        for (int k = 0; k < 3; k++) rgb[k] += (shade - rgb[k]) * cover * 0.9f;
    }
    // Towards the sun of the tracks' lighting, normalised.
    const float sl = sqrtf(0.70f * 0.70f + 0.52f * 0.52f + 0.40f * 0.40f);
    const float sun[3] = {0.70f / sl, 0.52f / sl, 0.40f / sl};
    float s = fmaxf(0, x * sun[0] + y * sun[1] + z * sun[2]);
    // A disc of about 4 degrees: it stays white after the texture is
    // halved and filtered.
    float glow = powf(s, 400) * 1.2f + powf(s, 12) * 0.12f;
    for (int k = 0; k < 3; k++) rgb[k] += glow;
    if (s > 0.9975f)
        for (int k = 0; k < 3; k++) rgb[k] = 1;
}

bool mk_write_sky(const char* stage, const char* const faces[6], void (*colour)(const float d[3], float rgb[3])) {
    const int size = 256;
    uint8_t* px = (uint8_t*)qz_malloc(size * size * 3);
    bool ok = true;
    for (int f = 0; f < 6 && ok; f++) {
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                float u = (x + 0.5f) / size, v = (y + 0.5f) / size, a = 2 * u - 1, b = 1 - 2 * v;
                // The face layout the frame draws: picture top is up (the
                // up face's top is +z), u runs to the right seen from inside.
                float d[3];
                switch (f) {
                case 0: d[0] = a, d[1] = b, d[2] = -1; break;   // north
                case 1: d[0] = 1, d[1] = b, d[2] = a; break;    // east
                case 2: d[0] = -a, d[1] = b, d[2] = 1; break;   // south
                case 3: d[0] = -1, d[1] = b, d[2] = -a; break;  // west
                case 4: d[0] = a, d[1] = 1, d[2] = b; break;    // up
                default: {
                    // Angular map: straight up at the centre, straight down
                    // on the circle of radius 0.5.
                    float dx = u - 0.5f, dz = v - 0.5f, r = sqrtf(dx * dx + dz * dz);
                    float ang = fminf(r, 0.5f) * 6.2831853f;
                    float h = r > 0 ? sinf(ang) / r : 0;
                    d[0] = dx * h, d[1] = cosf(ang), d[2] = dz * h;
                    if (d[0] == 0 && d[2] == 0 && d[1] < 0) d[1] = -1;
                }
                }
                float rgb[3];
                colour(d, rgb);
                for (int k = 0; k < 3; k++) px[(y * size + x) * 3 + k] = (uint8_t)(clamp01(rgb[k]) * 255 + 0.5f);
            }
        char path[1024];
        ok = mk_write_pnm(mk_path(path, stage, faces[f]), size, size, 3, px);
    }
    qz_free(px);
    return ok;
}

static bool build_sky(const char* stage) {
    static const char* const faces[6] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm", "sky-env.ppm"};
    return mk_write_sky(stage, faces, sky_direction_colour);
}

// ---------------------------------------------------------------------------
// A small mesh builder for ".km" models.

struct WorldMesh {
    float material[5];  // shininess, reflectivity, r, g, b
    int vertices, triangles;
    float v[4096][8];
    int t[4096][3];
};

// r, g, b: the colour of the highlights (the texture gives the rest).
static WorldMesh* mesh_new(float shininess, float r, float g, float b) {
    WorldMesh* m = (WorldMesh*)qz_calloc(1, sizeof(WorldMesh));
    m->material[0] = shininess;
    m->material[1] = 1;
    m->material[2] = r, m->material[3] = g, m->material[4] = b;
    return m;
}

// v is measured from the picture's top; the file counts it from the bottom.
static int vertex(WorldMesh* m, const float p[3], const float n[3], float u, float v) {
    float* o = m->v[m->vertices];
    memcpy(o, p, 3 * sizeof(float));
    memcpy(o + 3, n, 3 * sizeof(float));
    o[6] = u, o[7] = 1 - v;
    return m->vertices++;
}

static void triangle(WorldMesh* m, int a, int b, int c) {
    m->t[m->triangles][0] = a, m->t[m->triangles][1] = b, m->t[m->triangles][2] = c;
    m->triangles++;
}

// A quad a b c d (counter-clockwise seen from the front) with its own
// normal, mapped onto the texture rectangle (u0, v0) - (u1, v1) (v0 the top).
static void quad(WorldMesh* m, const float a[3], const float b[3], const float c[3], const float d[3], float u0, float v0,
                 float u1, float v1) {
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float l = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& k : n) k /= l;
    int i0 = vertex(m, a, n, u0, v1), i1 = vertex(m, b, n, u1, v1), i2 = vertex(m, c, n, u1, v0), i3 = vertex(m, d, n, u0, v0);
    triangle(m, i0, i1, i2);
    triangle(m, i0, i2, i3);
}

// An axis-aligned box; the sides take (u0..u1, v0..v1), top and bottom too.
static void box(WorldMesh* m, float x0, float y0, float z0, float x1, float y1, float z1, float u0, float v0, float u1,
                float v1) {
    const float p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    quad(m, p[4], p[5], p[6], p[7], u0, v0, u1, v1);  // +z
    quad(m, p[1], p[0], p[3], p[2], u0, v0, u1, v1);  // -z
    quad(m, p[5], p[1], p[2], p[6], u0, v0, u1, v1);  // +x
    quad(m, p[0], p[4], p[7], p[3], u0, v0, u1, v1);  // -x
    quad(m, p[7], p[6], p[2], p[3], u0, v0, u1, v1);  // top
    quad(m, p[0], p[1], p[5], p[4], u0, v0, u1, v1);  // bottom
}

// An upright cylinder of `sides` facets from y0 to y1, smooth-shaded.
static void cylinder(WorldMesh* m, float cx, float cz, float r, float y0, float y1, int sides, float u0, float v0, float u1,
                     float v1) {
    int first = m->vertices;
    for (int s = 0; s <= sides; s++) {
        float a = s * 6.2831853f / sides, nx = sinf(a), nz = cosf(a);
        const float n[3] = {nx, 0, nz};
        const float lo[3] = {cx + r * nx, y0, cz + r * nz}, hi[3] = {cx + r * nx, y1, cz + r * nz};
        float u = u0 + (u1 - u0) * s / sides;
        vertex(m, lo, n, u, v1);
        vertex(m, hi, n, u, v0);
    }
    for (int s = 0; s < sides; s++) {
        int a = first + 2 * s;
        triangle(m, a, a + 2, a + 3);
        triangle(m, a, a + 3, a + 1);
    }
}

static bool write_km(const char* path, WorldMesh* const* meshes, int count) {
    FILE* f = mk_create(path);
    if (!f) return false;
    fprintf(f, "KM1\n");
    for (int i = 0; i < count; i++) {
        const WorldMesh* m = meshes[i];
        fprintf(f, "%g %g %g %g %g %d %d\n", m->material[0], m->material[1], m->material[2], m->material[3],
                m->material[4], m->vertices, m->triangles);
        for (int v = 0; v < m->vertices; v++)
            fprintf(f, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", m->v[v][0], m->v[v][1], m->v[v][2], m->v[v][3],
                    m->v[v][4], m->v[v][5], m->v[v][6], m->v[v][7]);
        for (int t = 0; t < m->triangles; t++) fprintf(f, "%d %d %d\n", m->t[t][0], m->t[t][1], m->t[t][2]);
    }
    return fclose(f) == 0;
}

static bool save_model(const char* stage, const char* name, WorldMesh** meshes, int count) {
    char path[1024];
    bool ok = write_km(mk_path(path, stage, name), meshes, count);
    for (int i = 0; i < count; i++) qz_free(meshes[i]);
    return ok;
}

// ---------------------------------------------------------------------------
// Trackside models.  Lengths in feet; each stands on y = 0 with its long side
// along x, facing +z.

// A rectangular straw bale, 4 x 1.5 x 2 ft, its edges rounded by chamfers;
// the distant variant is the plain box.
static bool build_bale(const char* stage) {
    WorldMesh* m = mesh_new(4, 0.05f, 0.05f, 0.05f);
    const float w = 2.0f, h = 1.5f, d = 1.0f, c = 0.18f;
    box(m, -w, c, -d + c, w, h - c, d - c, 0, 0.25f, 1, 0.75f);        // core
    box(m, -w + c, 0, -d + c, w - c, c, d - c, 0, 0.75f, 1, 1);        // bottom rim
    box(m, -w + c, h - c, -d + c, w - c, h, d - c, 0, 0, 1, 0.25f);    // top
    box(m, -w + c, c, d - c, w - c, h - c, d, 0, 0.25f, 1, 0.75f);     // front face
    box(m, -w + c, c, -d, w - c, h - c, -d + c, 0, 0.25f, 1, 0.75f);   // back face
    WorldMesh* meshes[1] = {m};
    WorldMesh* lod = mesh_new(4, 0.05f, 0.05f, 0.05f);
    box(lod, -w, 0, -d, w, h, d, 0, 0, 1, 1);
    WorldMesh* lods[1] = {lod};
    return save_model(stage, "scenery/haybale.km", meshes, 1) && save_model(stage, "scenery/haybale_lod5.km", lods, 1);
}

static bool write_straw(const char* stage) {
    const int w = 128, h = 64;
    MkCanvas c = mk_canvas(w, h, 0.56f, 0.46f, 0.25f, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            float fibre = mk_fractal(x / 10.0f, y / 1.5f, 410, 3, 0.5f, 0);
            float k = 0.85f + 0.25f * fibre + 0.1f * (mk_hash_unit(x, y, 411) - 0.5f);
            p[0] *= k, p[1] *= k * 0.98f, p[2] *= k * 0.9f;
            // Two strings of twine around the bale.
            if (abs(x - w / 4) < 2 || abs(x - 3 * w / 4) < 2) p[0] = 0.35f, p[1] = 0.22f, p[2] = 0.12f;
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "scenery/haybale.png"), 3);
    mk_canvas_free(&c);
    return ok;
}

// A water-filled plastic barrier ("tuff block"), 6 ft long, 2.5 ft tall,
// trapezoid in section, with two filler caps on top and the lugs that lock
// neighbours together at its ends.  From 32 ft the plain trapezoid stands in;
// from 128 ft its two slopes and top.
static void tuff_body(WorldMesh* m, bool ends) {
    const float L = 3, b = 0.9f, t = 0.45f, H = 2.5f;
    const float fb[3] = {-L, 0, b}, fb2[3] = {L, 0, b}, ft[3] = {L, H, t}, ft2[3] = {-L, H, t};
    quad(m, fb, fb2, ft, ft2, 0, 0, 1, 0.8f);  // front slope
    const float bb[3] = {L, 0, -b}, bb2[3] = {-L, 0, -b}, bt[3] = {-L, H, -t}, bt2[3] = {L, H, -t};
    quad(m, bb, bb2, bt, bt2, 0, 0, 1, 0.8f);  // back slope
    const float tp[4][3] = {{-L, H, t}, {L, H, t}, {L, H, -t}, {-L, H, -t}};
    quad(m, tp[0], tp[1], tp[2], tp[3], 0, 0.8f, 1, 1);
    if (!ends) return;
    const float e1[4][3] = {{L, 0, b}, {L, 0, -b}, {L, H, -t}, {L, H, t}};
    quad(m, e1[0], e1[1], e1[2], e1[3], 0, 0.8f, 0.2f, 1);
    const float e2[4][3] = {{-L, 0, -b}, {-L, 0, b}, {-L, H, t}, {-L, H, -t}};
    quad(m, e2[0], e2[1], e2[2], e2[3], 0, 0.8f, 0.2f, 1);
}

// Collision shapes of the solid trackside pieces: spheres filling the bale
// and the tuff block's trapezoid ("x y z radius friction stiffness damping").
static void write_sphere_row(FILE* f, int count, float x0, float step, float y, float radius, const char* surface) {
    for (int i = 0; i < count; i++) fprintf(f, "%g %g 0 %g %s\n", x0 + i * step, y, radius, surface);
}

static bool write_scenery_shapes(const char* stage) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, stage, "scenery/haybale.shp"));
    if (!f) return false;
    fprintf(f, "5\n");
    write_sphere_row(f, 5, -1.3f, 0.65f, 0.75f, 0.72f, "0.8 8000 400");   // straw gives
    if (fclose(f) != 0) return false;
    f = mk_create(mk_path(path, stage, "scenery/tuffblock.shp"));
    if (!f) return false;
    fprintf(f, "14\n");
    write_sphere_row(f, 7, -2.4f, 0.8f, 0.8f, 0.8f, "0.5 40000 300");     // the wide foot
    write_sphere_row(f, 7, -2.4f, 0.8f, 1.95f, 0.55f, "0.5 40000 300");   // the narrow top
    return fclose(f) == 0;
}

static bool build_tuffblock(const char* stage) {
    WorldMesh* m = mesh_new(24, 0.45f, 0.45f, 0.45f);
    tuff_body(m, true);
    const float caps[2] = {-1.6f, 1.6f};
    for (float x : caps) cylinder(m, x, 0, 0.22f, 2.5f, 2.62f, 8, 0, 0.8f, 0.2f, 1);
    box(m, 3.0f, 0.4f, -0.2f, 3.25f, 2.0f, 0.2f, 0, 0.8f, 0.2f, 1);    // the lug that hooks the next block
    box(m, -3.25f, 0.4f, -0.2f, -3.0f, 2.0f, 0.2f, 0, 0.8f, 0.2f, 1);  // and the one it hooks into
    WorldMesh* meshes[1] = {m};
    WorldMesh* near = mesh_new(24, 0.45f, 0.45f, 0.45f);
    tuff_body(near, true);
    WorldMesh* nears[1] = {near};
    WorldMesh* far = mesh_new(24, 0.45f, 0.45f, 0.45f);
    tuff_body(far, false);
    WorldMesh* fars[1] = {far};
    return save_model(stage, "scenery/tuffblock.km", meshes, 1) &&
           save_model(stage, "scenery/tuffblock_lod5.km", nears, 1) &&
           save_model(stage, "scenery/tuffblock_lod7.km", fars, 1);
}

static bool write_tuff_texture(const char* stage) {
    const int w = 256, h = 64;
    MkCanvas c = mk_canvas(w, h, 0.86f, 0.12f, 0.10f, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            bool band = y > h * 0.22f && y < h * 0.5f;
            if (band) p[0] = p[1] = p[2] = 0.92f;
            float k = 0.92f + 0.08f * mk_fractal(x / 6.0f, y / 6.0f, 420, 2, 0.5f, 0) - 0.1f * smooth(0.75f, 0.8f, (float)y / h);
            p[0] *= k, p[1] *= k, p[2] *= k;
        }
    int tw = mk_text_width("KORVAX", 3);
    mk_draw_text(&c, (w - tw) / 2, (int)(h * 0.24f), 3, "KORVAX", 0.1f, 0.1f, 0.12f, 1);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "scenery/tuffblock.png"), 3);
    mk_canvas_free(&c);
    return ok;
}

// A banner 12 ft wide and 3 ft tall on two poles, its lower edge 2 ft up.
static bool build_banner(const char* stage) {
    WorldMesh* m = mesh_new(8, 0.12f, 0.12f, 0.12f);
    const float W = 6, y0 = 2, y1 = 5;
    const float f[4][3] = {{-W, y0, 0.05f}, {W, y0, 0.05f}, {W, y1, 0.05f}, {-W, y1, 0.05f}};
    quad(m, f[0], f[1], f[2], f[3], 0, 0, 1, 0.75f);
    const float b[4][3] = {{W, y0, -0.05f}, {-W, y0, -0.05f}, {-W, y1, -0.05f}, {W, y1, -0.05f}};
    quad(m, b[0], b[1], b[2], b[3], 0, 0, 1, 0.75f);
    for (int side = -1; side <= 1; side += 2) cylinder(m, side * (W + 0.1f), 0, 0.1f, 0, y1 + 0.3f, 8, 0, 0.8f, 0.1f, 1);
    WorldMesh* meshes[1] = {m};
    WorldMesh* lod = mesh_new(8, 0.12f, 0.12f, 0.12f);
    quad(lod, f[0], f[1], f[2], f[3], 0, 0, 1, 0.75f);
    quad(lod, b[0], b[1], b[2], b[3], 0, 0, 1, 0.75f);
    for (int side = -1; side <= 1; side += 2)
        box(lod, side * (W + 0.1f) - 0.1f, 0, -0.1f, side * (W + 0.1f) + 0.1f, y1 + 0.3f, 0.1f, 0, 0.8f, 0.1f, 1);
    WorldMesh* lods[1] = {lod};
    return save_model(stage, "scenery/banner.km", meshes, 1) && save_model(stage, "scenery/banner_lod6.km", lods, 1);
}

bool mk_write_banner_texture(const char* stage, const char* name, const char* text, float r, float g, float b) {
    const int w = 512, h = 128;
    MkCanvas c = mk_canvas(w, h, r, g, b, 1);
    for (int y = 0; y < h * 3 / 4; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            if (y < 8 || y > h * 3 / 4 - 9) p[0] = p[1] = p[2] = 0.97f;
            float diag = fmodf(x * 0.5f + y, 64.0f);
            if (y >= 8 && y < h * 3 / 4 - 9 && x > w * 0.78f && diag < 12) p[0] = p[1] = p[2] = 0.97f;
        }
    // Lower quarter: the grey of the poles.
    for (int y = h * 3 / 4; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            p[0] = p[1] = p[2] = 0.55f + 0.1f * (float)x / w;
        }
    int scale = 8;
    while (scale > 2 && mk_text_width(text, scale) > w * 0.7f) scale--;
    int tw = mk_text_width(text, scale);
    mk_draw_text(&c, (int)(w * 0.39f) - tw / 2, 48 - scale * 7 / 2, scale, text, 0.98f, 0.98f, 0.98f, 1);
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, name), 3);
    mk_canvas_free(&c);
    return ok;
}

// The officials' tower: four legs with braces, a platform 10 ft up with a
// railing, and a roof.  Left half of the texture metal, right half wood.
static bool build_tower(const char* stage) {
    WorldMesh* m = mesh_new(16, 0.3f, 0.3f, 0.3f);
    const float s = 3.5f, P = 10, top = 17;
    for (int i = 0; i < 4; i++) {
        float x = (i & 1) ? s : -s, z = (i & 2) ? s : -s;
        box(m, x - 0.25f, 0, z - 0.25f, x + 0.25f, top, z + 0.25f, 0, 0, 0.45f, 1);
    }
    for (int side = 0; side < 4; side++)
        for (float y = 2.5f; y < P; y += 3.5f) {
            bool along_x = side < 2;
            float c = side % 2 ? s : -s;
            if (along_x) box(m, -s, y, c - 0.12f, s, y + 0.25f, c + 0.12f, 0, 0, 0.45f, 0.2f);
            else box(m, c - 0.12f, y, -s, c + 0.12f, y + 0.25f, s, 0, 0, 0.45f, 0.2f);
        }
    box(m, -s - 0.6f, P, -s - 0.6f, s + 0.6f, P + 0.5f, s + 0.6f, 0.55f, 0, 1, 0.5f);  // platform
    for (int side = 0; side < 4; side++) {
        float c = side % 2 ? s + 0.5f : -s - 0.5f;
        if (side < 2) box(m, -s - 0.6f, P + 2.8f, c - 0.1f, s + 0.6f, P + 3.2f, c + 0.1f, 0.55f, 0.5f, 1, 0.6f);
        else box(m, c - 0.1f, P + 2.8f, -s - 0.6f, c + 0.1f, P + 3.2f, s + 0.6f, 0.55f, 0.5f, 1, 0.6f);
    }
    // A low gable roof.
    const float r0 = -s - 1.2f, r1 = s + 1.2f, eave = top, ridge = top + 2.2f;
    const float a1[4][3] = {{r0, eave, r1}, {r1, eave, r1}, {r1, ridge, 0}, {r0, ridge, 0}};
    quad(m, a1[0], a1[1], a1[2], a1[3], 0.55f, 0.6f, 1, 1);
    const float a2[4][3] = {{r1, eave, r0}, {r0, eave, r0}, {r0, ridge, 0}, {r1, ridge, 0}};
    quad(m, a2[0], a2[1], a2[2], a2[3], 0.55f, 0.6f, 1, 1);
    WorldMesh* meshes[1] = {m};
    WorldMesh* lod = mesh_new(16, 0.3f, 0.3f, 0.3f);
    box(lod, -s, 0, -s, s, P + 3.2f, s, 0, 0, 0.45f, 1);
    quad(lod, a1[0], a1[1], a1[2], a1[3], 0.55f, 0.6f, 1, 1);
    quad(lod, a2[0], a2[1], a2[2], a2[3], 0.55f, 0.6f, 1, 1);
    WorldMesh* lods[1] = {lod};
    return save_model(stage, "scenery/tower.km", meshes, 1) && save_model(stage, "scenery/tower_lod7.km", lods, 1);
}

static bool write_tower_texture(const char* stage) {
    const int w = 256, h = 256;
    MkCanvas c = mk_canvas(w, h, 0.6f, 0.62f, 0.64f, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            if (x < w * 0.5f) {  // galvanised steel
                float k = 0.9f + 0.12f * mk_fractal(x / 3.0f, y / 24.0f, 430, 2, 0.5f, 0);
                p[0] = 0.62f * k, p[1] = 0.64f * k, p[2] = 0.66f * k;
            } else if (y < h * 0.6f) {  // planks
                int plank = y / 12;
                float grain = mk_fractal(x / 18.0f, y / 2.0f + plank * 7, 431, 3, 0.5f, 0);
                float k = 0.8f + 0.2f * grain - (y % 12 == 0 ? 0.35f : 0);
                p[0] = 0.55f * k, p[1] = 0.40f * k, p[2] = 0.24f * k;
            } else {  // roof sheet, red with ridges
                float k = 0.85f + 0.15f * (x % 10 < 2);
                p[0] = 0.62f * k, p[1] = 0.14f * k, p[2] = 0.12f * k;
            }
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "scenery/tower.png"), 3);
    mk_canvas_free(&c);
    return ok;
}

// Orange safety fencing on posts: 8 ft panels, 4 ft tall; the mesh's holes
// are transparent so the lit program drops them.  From 32 ft the panel alone
// stands in: its picture carries the post.
static void fence_panel(WorldMesh* m) {
    const float W = 4, H = 4;
    const float f[4][3] = {{-W, 0, 0.02f}, {W, 0, 0.02f}, {W, H, 0.02f}, {-W, H, 0.02f}};
    quad(m, f[0], f[1], f[2], f[3], 0, 0, 0.9f, 1);
    const float b[4][3] = {{W, 0, -0.02f}, {-W, 0, -0.02f}, {-W, H, -0.02f}, {W, H, -0.02f}};
    quad(m, b[0], b[1], b[2], b[3], 0, 0, 0.9f, 1);
}

static bool build_fence(const char* stage) {
    WorldMesh* m = mesh_new(4, 0.1f, 0.1f, 0.1f);
    fence_panel(m);
    cylinder(m, -4, 0, 0.08f, 0, 4.4f, 6, 0.92f, 0, 1, 1);
    WorldMesh* meshes[1] = {m};
    WorldMesh* far = mesh_new(4, 0.1f, 0.1f, 0.1f);
    fence_panel(far);
    WorldMesh* fars[1] = {far};
    return save_model(stage, "scenery/fence.km", meshes, 1) && save_model(stage, "scenery/fence_lod5.km", fars, 1);
}

static bool write_fence_texture(const char* stage) {
    const int w = 256, h = 128;
    MkCanvas c = mk_canvas(w, h, 1.0f, 0.45f, 0.05f, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float* p = c.px + ((size_t)y * w + x) * 4;
            if (x >= w * 0.9f) {  // post: dark green steel
                p[0] = 0.15f, p[1] = 0.25f, p[2] = 0.15f, p[3] = 1;
                continue;
            }
            // Diamond mesh: strands along both diagonals, solid top and
            // bottom bands.
            int a = (x + y) % 12, b = (x - y + 1200) % 12;
            bool strand = a < 3 || b < 3 || y < 5 || y >= h - 5;
            p[3] = strand ? 1 : 0;
            float k = 0.9f + 0.1f * mk_hash_unit(x, y, 440);
            p[0] *= k, p[1] *= k;
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "scenery/fence.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

// The start gate seen from afar: one upright plate.
static bool build_startgate_lod(const char* stage) {
    WorldMesh* m = mesh_new(16, 1, 1, 1);
    const float f[4][3] = {{-1.5f, 0, 0}, {1.5f, 0, 0}, {1.5f, 0.1f, -1.5f}, {-1.5f, 0.1f, -1.5f}};
    quad(m, f[0], f[1], f[2], f[3], 0, 0, 1, 1);
    WorldMesh* meshes[1] = {m};
    return save_model(stage, "startgate_lod6.km", meshes, 1);
}

// Spectators: a row of people in bright shirts with caps, 512 x 128, alpha.
struct Person {
    float x, base, w, h;
};

static bool inside_person(float x, float y, const void* arg) {
    const Person* p = (const Person*)arg;
    float head_r = p->w * 0.22f, head_y = p->base - p->h + head_r;
    float dx = x - p->x, dy = y - head_y;
    if (dx * dx + dy * dy < head_r * head_r) return true;
    float top = head_y + head_r * 0.9f;
    if (y < top || y > p->base) return false;
    float t = (y - top) / (p->base - top);
    float half = p->w * (0.5f - 0.12f * t);
    return fabsf(dx) < half;
}

static bool write_crowd(const char* stage) {
    const int w = 512, h = 128;
    MkCanvas c = mk_canvas(w, h, 0.3f, 0.3f, 0.3f, 0);
    static const float shirts[8][3] = {{0.85f, 0.1f, 0.1f}, {0.1f, 0.3f, 0.8f}, {0.95f, 0.8f, 0.1f}, {0.1f, 0.6f, 0.2f},
                                       {0.95f, 0.95f, 0.95f}, {0.2f, 0.2f, 0.22f}, {0.9f, 0.45f, 0.1f}, {0.5f, 0.2f, 0.6f}};
    for (int row = 0; row < 2; row++)
        for (int i = 0; i < 14; i++) {
            Person p;
            p.w = 26 + 8 * mk_hash_unit(i, row, 450);
            p.h = (row ? 100 : 88) + 18 * mk_hash_unit(i, row, 451);
            p.x = 18 + i * 35.0f + (row ? 17 : 0) + 6 * mk_hash_unit(i, row, 452);
            p.base = row ? (float)h : h - 4.0f;
            if (p.h > h - 2) p.h = h - 2.0f;
            const float* s = shirts[mk_hash(i, row, 453) % 8];
            float shade = row ? 1.0f : 0.75f;
            mk_fill_shape(&c, (int)(p.x - p.w), (int)(p.base - p.h - 2), (int)(p.x + p.w), (int)p.base, inside_person, &p,
                          s[0] * shade, s[1] * shade, s[2] * shade, 1);
            // Face and cap.
            float head_r = p.w * 0.22f, head_y = p.base - p.h + head_r;
            Person face = {p.x, head_y + head_r, p.w * 0.42f, head_r * 2};
            mk_fill_shape(&c, (int)(p.x - head_r - 1), (int)(head_y - head_r - 1), (int)(p.x + head_r + 1),
                          (int)(head_y + head_r + 1), inside_person, &face, 0.85f * shade, 0.68f * shade, 0.55f * shade, 1);
            mk_fill_segment(&c, p.x - head_r, head_y - head_r * 0.6f, p.x + head_r * 1.4f, head_y - head_r * 0.6f,
                            head_r * 0.35f, s[2] * shade, s[0] * shade, s[1] * shade, 1);
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, "scenery/crowd.png"), 4);
    mk_canvas_free(&c);
    return ok;
}

// Lens-flare elements: a soft glow, a thin ring and a hexagon, white with
// the shape in alpha (the flare tints them).
static bool write_flare(const char* stage, const char* name, int kind) {
    const int n = 64;
    MkCanvas c = mk_canvas(n, n, 1, 1, 1, 0);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1, r = sqrtf(dx * dx + dy * dy);
            float a;
            if (kind == 0) {
                a = powf(clamp01(1 - r), 2.5f);
            } else if (kind == 1) {
                a = clamp01(1 - fabsf(r - 0.8f) / 0.08f) * 0.8f;
            } else {
                float hex = fmaxf(fabsf(dy) * 0.866f + fabsf(dx) * 0.5f, fabsf(dx));  // hexagon distance
                a = (1 - smooth(0.72f, 0.8f, hex)) * (0.35f + 0.25f * r);
            }
            c.px[((size_t)y * n + x) * 4 + 3] = a;
        }
    char path[1024];
    bool ok = mk_canvas_save(&c, mk_path(path, stage, name), 4);
    mk_canvas_free(&c);
    return ok;
}

bool build_world_art(const char* stage) {
    return build_sky(stage) && build_bale(stage) && write_straw(stage) && build_tuffblock(stage) &&
           write_scenery_shapes(stage) &&
           write_tuff_texture(stage) && build_banner(stage) &&
           mk_write_banner_texture(stage, "scenery/banner-korvax.png", "KORVAX", 0.08f, 0.25f, 0.62f) &&
           mk_write_banner_texture(stage, "scenery/banner-rabbit.png", "RABBIT HILL", 0.1f, 0.5f, 0.2f) &&
           build_tower(stage) && write_tower_texture(stage) && build_fence(stage) && write_fence_texture(stage) &&
           build_startgate_lod(stage) && write_crowd(stage) && write_flare(stage, "scenery/flare-glow.png", 0) &&
           write_flare(stage, "scenery/flare-ring.png", 1) && write_flare(stage, "scenery/flare-hex.png", 2);
}

// ---------------------------------------------------------------------------
// Placement along a track line.

static float heading_along(float tx, float tz) { return atan2f(-tz, tx); }

bool write_trackside(const char* folder, const MkTrackLine* l) {
    char path[1024];
    FILE* st = mk_create(mk_path(path, folder, "statues"));
    if (!st) return false;
    FILE* bb = fopen(mk_path(path, folder, "billboards"), "a");
    if (!bb) {
        fclose(st);
        return false;
    }
    auto inside = [&](float x, float z) { return x > 8 && z > 8 && x < l->width - 8 && z < l->width - 8; };
    // Clear of every part of the track by `margin` feet.
    auto clear_of_track = [&](float x, float z, float margin) {
        for (int m = 0; m < l->n; m += 3)
            if (hypotf(l->x[m] - x, l->z[m] - z) < l->half_width[m] + margin) return false;
        return true;
    };
    auto place = [&](int k, float side, float offset, float height, const char* model, const char* texture,
                     float margin, const char* shape = "null") {
        float nx = -l->tz[k] * side, nz = l->tx[k] * side;
        float x = l->x[k] + nx * offset, z = l->z[k] + nz * offset;
        if (!inside(x, z) || !clear_of_track(x, z, margin)) return false;
        float a = heading_along(l->tx[k], l->tz[k]);
        if (side > 0) a += 3.14159265f;  // face the track from either side
        if (a > 3.14159265f) a -= 6.2831853f;
        fprintf(st, "[%f %f %f] %f %s %s %s\n", x, height, z, a, model, texture, shape);
        return true;
    };
    int step = l->n / 240 > 1 ? l->n / 240 : 1;
    // Bales on the outside of every turn, tuff blocks on the inside.
    for (int k = 0; k < l->n; k += step) {
        float c = l->curvature[k];
        if (fabsf(c) < 0.006f) continue;
        float outside = c > 0 ? -1.0f : 1.0f;
        place(k, outside, l->half_width[k] + 2.5f, 0, "@scenery/haybale.km", "@scenery/haybale.png", 1.5f,
              "@scenery/haybale.shp");
        if (fabsf(c) > 0.012f && (k / step) % 2 == 0)
            place(k, -outside, l->half_width[k] + 3.5f, 0, "@scenery/tuffblock.km", "@scenery/tuffblock.png", 2.5f,
                  "@scenery/tuffblock.shp");
    }
    // Banners every 120 ft on the outside of the straights, alternating.
    int every = (int)(120 / l->ds);
    for (int k = 0, i = 0; k < l->n; k += every, i++) {
        if (fabsf(l->curvature[k]) > 0.004f) continue;
        float side = i % 2 ? 1.0f : -1.0f;
        place(k, side, l->half_width[k] + 8, 0, "@scenery/banner.km",
              i % 3 ? l->banners[0] : l->banners[1], 5);
    }
    // By the start: the tower, and fencing with the crowd behind it along the
    // start straight.
    int g = l->gate_sample;
    place(g, 1, l->half_width[g] + 26, 0, "@scenery/tower.km", "@scenery/tower.png", 18);
    for (int d = -30; d <= 300; d += 8) {
        int k = ((g + (int)(d / l->ds)) % l->n + l->n) % l->n;
        float side = -1;
        float off = l->half_width[k] + 14;
        if (!place(k, side, off, 0, "@scenery/fence.km", "@scenery/fence.png", 10)) continue;
        float nx = -l->tz[k] * side, nz = l->tx[k] * side;
        if (d % 16 == 0)
            fprintf(bb, "[%f %f %f] %f %f @scenery/crowd.png\n", l->x[k] + nx * (off + 4), 0.0, l->z[k] + nz * (off + 4),
                    5.6, 4.0);
    }
    bool ok = fclose(st) == 0;
    ok = fclose(bb) == 0 && ok;
    // The sun's lens flare, added to the track's lighting.
    FILE* li = fopen(mk_path(path, folder, "lighting"), "a");
    if (!li) return false;
    fprintf(li,
            "flare_element [ 1 0 ] [ 1 0.95 0.85 ] 0.5 @scenery/flare-glow.png\n"
            "flare_element [ 0.55 0 ] [ 0.45 0.65 1 ] 0.14 @scenery/flare-hex.png\n"
            "flare_element [ 0.3 0 ] [ 0.9 0.6 0.3 ] 0.07 @scenery/flare-ring.png\n"
            "flare_element [ -0.25 0 ] [ 0.4 0.9 0.5 ] 0.22 @scenery/flare-ring.png\n"
            "flare_element [ -0.6 0 ] [ 0.6 0.5 1 ] 0.11 @scenery/flare-hex.png\n"
            "flare_vector [ %.2f %.2f %.2f ]\n",
            l->sun[0], l->sun[1], l->sun[2]);
    return fclose(li) == 0 && ok;
}
