// The start-gate piece every start position gets unless its track names
// another: model "startgate.km", texture "startgate.ppm", collision shape
// "startgate.shp".
//
// The game turns a piece about its own x axis (the hinge, at the piece's
// origin) by 33.75 degrees when the gate is up and shows the model's own pose
// when it is down.  That turn lifts the piece's -z side (the side away from
// the rider), so the piece is modelled as a plate lying flat ahead of the
// hinge: down, bikes roll over it; up, it stands as a barrier rising a foot
// in front of the front wheel.
#include <stdio.h>
#include <stdlib.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

static const float half_width = 1.45f;  // gate positions are 3.2 ft apart
static const float depth = 1.8f;        // hinge to the plate's far edge
static const float thickness = 0.08f;

// A box from (x0, y0, z0) to (x1, y1, z1) as six faces of two triangles,
// each face with its own normal; the top face carries the whole picture.
static bool write_model(const char* path) {
    const float x0 = -half_width, x1 = half_width, y0 = 0, y1 = thickness, z0 = -depth, z1 = 0;
    struct Face {
        float n[3];
        float corners[4][3];
    } faces[6] = {
        {{0, 1, 0}, {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}},
        {{0, -1, 0}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},
        {{0, 0, 1}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}},
        {{0, 0, -1}, {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}},
        {{1, 0, 0}, {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}},
        {{-1, 0, 0}, {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}},
    };
    static const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    FILE* f = mk_create(path);
    if (!f) return false;
    fprintf(f, "KM1\n16 1 1 1 1 24 12\n");
    for (const Face& face : faces)
        for (int k = 0; k < 4; k++) {
            const float* p = face.corners[k];
            // The sides take a sliver of the picture's edge.
            float u = face.n[1] > 0 ? uv[k][0] : 0.02f, v = face.n[1] > 0 ? uv[k][1] : 0.02f;
            fprintf(f, "%g %g %g %g %g %g %g %g\n", p[0], p[1], p[2], face.n[0], face.n[1], face.n[2], u, v);
        }
    for (int i = 0; i < 6; i++) fprintf(f, "%d %d %d\n%d %d %d\n", 4 * i, 4 * i + 1, 4 * i + 2, 4 * i, 4 * i + 2, 4 * i + 3);
    return fclose(f) == 0;
}

// Spheres along the plate: five across, three deep, low enough to roll over.
static bool write_shape(const char* path) {
    FILE* f = mk_create(path);
    if (!f) return false;
    const int across = 5, deep = 3;
    const float radius = 0.2f;
    fprintf(f, "%d\n", across * deep);
    for (int j = 0; j < deep; j++)
        for (int i = 0; i < across; i++) {
            float x = -half_width + radius + i * (2 * (half_width - radius) / (across - 1));
            float z = -radius - j * ((depth - 2 * radius) / (deep - 1));
            fprintf(f, "%g %g %g %g 0.6 20000 300\n", x, radius * 0.5f, z, radius);
        }
    return fclose(f) == 0;
}

// Yellow and black chevrons pointing the way, with a white border.
static bool write_texture(const char* path) {
    const int w = 128, h = 64;
    uint8_t* px = (uint8_t*)qz_malloc(w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = px + (y * w + x) * 3;
            bool border = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
            int stripe = ((x + (y < h / 2 ? y : h - 1 - y)) / 12) & 1;
            if (border)
                p[0] = p[1] = p[2] = 235;
            else if (stripe)
                p[0] = 245, p[1] = 200, p[2] = 20;
            else
                p[0] = p[1] = p[2] = 25;
        }
    bool ok = mk_write_pnm(path, w, h, 3, px);
    qz_free(px);
    return ok;
}

bool build_startgate(const char* stage) {
    char path[1024];
    return write_model(mk_path(path, stage, "startgate.km")) && write_shape(mk_path(path, stage, "startgate.shp")) &&
           write_texture(mk_path(path, stage, "startgate.ppm"));
}
