// Triangle meshes for the models the builder writes, and the ".km" text
// writer.  Shapes are built from a few solids (tubes along paths, ellipsoids,
// tori, boxes, extruded outlines); every vertex carries a texture coordinate
// inside the rectangle its solid was given, so a model paints from swatches
// and decals of one texture.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "tools/mkdata/mkdata.h"

void mk_mesh_init(MkMesh* m, float shininess, float reflectivity, float r, float g, float b) {
    *m = MkMesh();
    m->shininess = shininess;
    m->reflectivity = reflectivity;
    m->colour[0] = r, m->colour[1] = g, m->colour[2] = b;
    for (int i = 0; i < MK_BONES; i++) m->weights[i] = 0;
    m->weights[0] = 1;
}

void mk_mesh_free(MkMesh* m) {
    qz_array_free(&m->verts);
    qz_array_free(&m->tris);
}

void mk_mesh_bone(MkMesh* m, int bone) {
    for (int i = 0; i < MK_BONES; i++) m->weights[i] = 0;
    if (bone >= 0 && bone < MK_BONES) m->weights[bone] = 1;
}

void mk_mesh_blend(MkMesh* m, int a, int b, float share_b) {
    for (int i = 0; i < MK_BONES; i++) m->weights[i] = 0;
    m->weights[a] += 1 - share_b;
    m->weights[b] += share_b;
}

static void normalise(float* v) {
    float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 1e-9f) v[0] /= l, v[1] /= l, v[2] /= l;
}
static void cross(float* o, const float* a, const float* b) {
    float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    o[0] = x, o[1] = y, o[2] = z;
}

int mk_vertex(MkMesh* m, const float p[3], const float n[3], float u, float v) {
    MkVertex* x = qz_array_push(&m->verts);
    float nn[3] = {n[0], n[1], n[2]};
    normalise(nn);
    for (int k = 0; k < 3; k++) x->p[k] = p[k], x->n[k] = nn[k];
    x->uv[0] = u, x->uv[1] = v;
    memcpy(x->w, m->weights, sizeof x->w);
    return m->verts.count - 1;
}

void mk_triangle(MkMesh* m, int a, int b, int c) {
    int* t = qz_array_push(&m->tris)->v;
    t[0] = a, t[1] = b, t[2] = c;
}

// The quad a b / c d (a next to b, c below a, d below b) as two triangles;
// `flip` turns them to face the other way.
static void quad_triangles(MkMesh* m, int a, int b, int c, int d, bool flip) {
    if (flip) {
        mk_triangle(m, a, c, b);
        mk_triangle(m, b, c, d);
    } else {
        mk_triangle(m, a, b, c);
        mk_triangle(m, b, d, c);
    }
}

// Every cell of a grid of vertices laid down row after row from `base`,
// (across + 1) to a row and (down + 1) rows.
static void grid_triangles(MkMesh* m, int base, int across, int down, bool flip) {
    int row = across + 1;
    for (int j = 0; j < down; j++)
        for (int i = 0; i < across; i++) {
            int a = base + j * row + i;
            quad_triangles(m, a, a + 1, a + row, a + row + 1, flip);
        }
}

// Texture coordinate inside a rectangle of the picture given in pixels of a
// picture of size 1 (fractions, top-left origin).  The file's v runs upwards.
static float rect_u(const MkRect* r, float s) { return r->u0 + (r->u1 - r->u0) * s; }
static float rect_v(const MkRect* r, float t) { return 1 - (r->v0 + (r->v1 - r->v0) * t); }

// Two unit vectors perpendicular to d (and to each other).
static void perpendiculars(const float d[3], float a[3], float b[3]) {
    float ref[3] = {1, 0, 0};
    if (fabsf(d[0]) > 0.8f) ref[0] = 0, ref[1] = 1;
    cross(a, d, ref);
    normalise(a);
    cross(b, d, a);
    normalise(b);
}

void mk_path_tube(MkMesh* m, const float (*points)[3], const float* radii, int count, int sides, const MkRect* uv,
                  bool caps) {
    if (count < 2) return;
    int base = m->verts.count;
    float prev_a[3] = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        float d[3];
        const float* p0 = points[i > 0 ? i - 1 : 0];
        const float* p1 = points[i < count - 1 ? i + 1 : count - 1];
        for (int k = 0; k < 3; k++) d[k] = p1[k] - p0[k];
        normalise(d);
        float a[3], b[3];
        if (i == 0) {
            perpendiculars(d, a, b);
        } else {
            // Carry the previous ring's axis along so the tube does not twist.
            float dot = prev_a[0] * d[0] + prev_a[1] * d[1] + prev_a[2] * d[2];
            for (int k = 0; k < 3; k++) a[k] = prev_a[k] - d[k] * dot;
            normalise(a);
            cross(b, d, a);
        }
        memcpy(prev_a, a, sizeof a);
        for (int s = 0; s <= sides; s++) {
            float ang = 2 * (float)M_PI * s / sides;
            float n[3], p[3];
            for (int k = 0; k < 3; k++) {
                n[k] = a[k] * cosf(ang) + b[k] * sinf(ang);
                p[k] = points[i][k] + n[k] * radii[i];
            }
            mk_vertex(m, p, n, rect_u(uv, (float)s / sides), rect_v(uv, (float)i / (count - 1)));
        }
    }
    grid_triangles(m, base, sides, count - 1, false);
    if (!caps) return;
    for (int end = 0; end < 2; end++) {
        int i = end ? count - 1 : 0;
        float d[3];
        const float* p0 = points[end ? count - 2 : 1];
        for (int k = 0; k < 3; k++) d[k] = end ? points[i][k] - p0[k] : points[i][k] - p0[k];
        normalise(d);
        int centre = mk_vertex(m, points[i], d, rect_u(uv, 0.5f), rect_v(uv, end ? 1.0f : 0.0f));
        int first = m->verts.count;
        for (int s = 0; s <= sides; s++) {
            // Copied first: making a vertex may move the array.
            MkVertex rv = m->verts.items[base + i * (sides + 1) + s];
            mk_vertex(m, rv.p, d, rv.uv[0], rv.uv[1]);
        }
        for (int s = 0; s < sides; s++) {
            if (end) mk_triangle(m, centre, first + s, first + s + 1);
            else mk_triangle(m, centre, first + s + 1, first + s);
        }
    }
}

void mk_tube(MkMesh* m, const float a[3], const float b[3], float ra, float rb, int sides, const MkRect* uv,
             bool caps) {
    float pts[2][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
    float radii[2] = {ra, rb};
    mk_path_tube(m, pts, radii, 2, sides, uv, caps);
}

void mk_ellipsoid(MkMesh* m, const float c[3], const float axes[3][3], const float radii[3], int segments,
                  int rings, const MkRect* uv) {
    int base = m->verts.count;
    for (int j = 0; j <= rings; j++) {
        float th = (float)M_PI * j / rings;  // from +axis 1 (top) to -axis 1
        for (int i = 0; i <= segments; i++) {
            float ph = 2 * (float)M_PI * i / segments;
            float local[3] = {sinf(th) * cosf(ph), cosf(th), sinf(th) * sinf(ph)};
            float p[3], n[3];
            for (int k = 0; k < 3; k++) {
                p[k] = c[k];
                n[k] = 0;
                for (int q = 0; q < 3; q++) {
                    p[k] += axes[q][k] * local[q] * radii[q];
                    n[k] += axes[q][k] * local[q] / radii[q];
                }
            }
            mk_vertex(m, p, n, rect_u(uv, (float)i / segments), rect_v(uv, (float)j / rings));
        }
    }
    grid_triangles(m, base, segments, rings, false);
}

void mk_sphere(MkMesh* m, const float c[3], float r, int segments, int rings, const MkRect* uv) {
    static const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float radii[3] = {r, r, r};
    mk_ellipsoid(m, c, axes, radii, segments, rings, uv);
}

void mk_torus_x(MkMesh* m, const float c[3], float R, float rx, float ry, int segments, int sides, const MkRect* uv) {
    mk_torus_arc_x(m, c, R, rx, ry, 0, 2 * (float)M_PI, segments, sides, uv);
}

void mk_torus_arc_x(MkMesh* m, const float c[3], float R, float rx, float ry, float a0, float a1, int segments,
                    int sides, const MkRect* uv) {
    int base = m->verts.count;
    for (int i = 0; i <= segments; i++) {
        float a = a0 + (a1 - a0) * i / segments;
        float radial[3] = {0, cosf(a), sinf(a)};
        for (int s = 0; s <= sides; s++) {
            float b = 2 * (float)M_PI * s / sides;
            float along = cosf(b), side = sinf(b);
            float p[3], n[3];
            for (int k = 0; k < 3; k++) p[k] = c[k] + radial[k] * (R + ry * along);
            p[0] += rx * side;
            for (int k = 0; k < 3; k++) n[k] = radial[k] * along / ry;
            n[0] = side / rx;
            mk_vertex(m, p, n, rect_u(uv, (float)i / segments), rect_v(uv, (float)s / sides));
        }
    }
    grid_triangles(m, base, sides, segments, true);
}

void mk_box(MkMesh* m, const float lo[3], const float hi[3], const MkRect* uv) {
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    static const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int f = 0; f < 6; f++) {
        int idx[4];
        for (int k = 0; k < 4; k++) {
            int c = faces[f][k];
            float p[3] = {(c & 4) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 1) ? hi[2] : lo[2]};
            static const float corner_uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            idx[k] = mk_vertex(m, p, normals[f], rect_u(uv, corner_uv[k][0]), rect_v(uv, corner_uv[k][1]));
        }
        mk_triangle(m, idx[0], idx[1], idx[2]);
        mk_triangle(m, idx[0], idx[2], idx[3]);
    }
}

// Signed area of a polygon of (z, y) points: positive when it runs
// counter-clockwise with z to the right and y up.
static float outline_area(const float (*pts)[2], int n) {
    float a = 0;
    for (int i = 0; i < n; i++) {
        const float* p = pts[i];
        const float* q = pts[(i + 1) % n];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

void mk_extrude_x(MkMesh* m, const float (*outline)[2], int n, float x0, float x1, const MkRect* side_uv,
                  const MkRect* edge_uv, float z_min, float z_max, float y_min, float y_max) {
    // The outline is given as (z, y) points of a convex shape; the side faces
    // are fans and take their picture from side_uv by position.
    bool ccw = outline_area(outline, n) > 0;
    for (int side = 0; side < 2; side++) {
        float x = side ? x1 : x0;
        float nrm[3] = {side ? 1.0f : -1.0f, 0, 0};
        int first = m->verts.count;
        for (int i = 0; i < n; i++) {
            float p[3] = {x, outline[i][1], outline[i][0]};
            float s = (outline[i][0] - z_min) / (z_max - z_min), t = (y_max - outline[i][1]) / (y_max - y_min);
            // The right side mirrors the picture so lettering reads from the
            // front on both sides.
            if (side) s = 1 - s;
            mk_vertex(m, p, nrm, rect_u(side_uv, s), rect_v(side_uv, t));
        }
        for (int i = 1; i + 1 < n; i++) {
            // Counter-clockwise seen from outside: (z, y) ccw appears clockwise
            // from +x, since +z points to the viewer's left there.
            bool flip = (side == 1) == ccw;
            if (flip) mk_triangle(m, first, first + i + 1, first + i);
            else mk_triangle(m, first, first + i, first + i + 1);
        }
    }
    float total = 0;
    for (int i = 0; i < n; i++) {
        const float* p = outline[i];
        const float* q = outline[(i + 1) % n];
        total += hypotf(q[0] - p[0], q[1] - p[1]);
    }
    float run = 0;
    for (int i = 0; i < n; i++) {
        const float* p = outline[i];
        const float* q = outline[(i + 1) % n];
        float dz = q[0] - p[0], dy = q[1] - p[1];
        float nrm[3] = {0, -dz, dy};  // outward for a counter-clockwise (z, y) outline
        if (!ccw) nrm[1] = dz, nrm[2] = -dy;
        float len = hypotf(dz, dy);
        float s0 = run / total, s1 = (run + len) / total;
        run += len;
        float a0[3] = {x0, p[1], p[0]}, a1[3] = {x1, p[1], p[0]}, b0[3] = {x0, q[1], q[0]}, b1[3] = {x1, q[1], q[0]};
        int i0 = mk_vertex(m, a0, nrm, rect_u(edge_uv, s0), rect_v(edge_uv, 0));
        int i1 = mk_vertex(m, a1, nrm, rect_u(edge_uv, s0), rect_v(edge_uv, 1));
        int i2 = mk_vertex(m, b0, nrm, rect_u(edge_uv, s1), rect_v(edge_uv, 0));
        int i3 = mk_vertex(m, b1, nrm, rect_u(edge_uv, s1), rect_v(edge_uv, 1));
        quad_triangles(m, i0, i1, i2, i3, !ccw);
    }
}

void mk_quad(MkMesh* m, const float a[3], const float b[3], const float c[3], const float d[3], const MkRect* uv) {
    // a, b, c, d counter-clockwise seen from the front; a at the picture's
    // top-left, b top-right, c bottom-right, d bottom-left.
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]}, n[3];
    cross(n, e2, e1);
    int i0 = mk_vertex(m, a, n, rect_u(uv, 0), rect_v(uv, 0));
    int i1 = mk_vertex(m, b, n, rect_u(uv, 1), rect_v(uv, 0));
    int i2 = mk_vertex(m, c, n, rect_u(uv, 1), rect_v(uv, 1));
    int i3 = mk_vertex(m, d, n, rect_u(uv, 0), rect_v(uv, 1));
    mk_triangle(m, i0, i3, i2);
    mk_triangle(m, i0, i2, i1);
}

void mk_mesh_transform(MkMesh* m, int first_vertex, const float rot[3][3], const float offset[3]) {
    for (int i = first_vertex; i < m->verts.count; i++) {
        MkVertex* v = &m->verts.items[i];
        float p[3], n[3];
        for (int k = 0; k < 3; k++) {
            p[k] = offset[k];
            n[k] = 0;
            for (int q = 0; q < 3; q++) p[k] += rot[k][q] * v->p[q], n[k] += rot[k][q] * v->n[q];
        }
        memcpy(v->p, p, sizeof p);
        memcpy(v->n, n, sizeof n);
    }
}

void mk_mesh_shine(MkMesh* shine, const MkMesh* m, int first_vertex, float grow) {
    if (!shine) return;
    int base = shine->verts.count;
    for (int i = first_vertex; i < m->verts.count; i++) {
        MkVertex v = m->verts.items[i];
        for (int k = 0; k < 3; k++) v.p[k] += v.n[k] * grow;
        *qz_array_push(&shine->verts) = v;
    }
    for (int i = 0; i < m->tris.count; i++) {
        const int* t = m->tris.items[i].v;
        if (t[0] < first_vertex || t[1] < first_vertex || t[2] < first_vertex) continue;
        mk_triangle(shine, t[0] - first_vertex + base, t[1] - first_vertex + base, t[2] - first_vertex + base);
    }
}

bool mk_write_km(const char* path, const MkMesh* meshes, int count, int bones) {
    FILE* f = mk_create(path);
    if (!f) return false;
    if (bones > 0) fprintf(f, "KM2 %d rider\n", bones);
    else fprintf(f, "KM1\n");
    for (int i = 0; i < count; i++) {
        const MkMesh* m = &meshes[i];
        if (m->verts.count == 0) continue;
        fprintf(f, "%g %g %g %g %g %d %d\n", m->shininess, m->reflectivity, m->colour[0], m->colour[1], m->colour[2],
                m->verts.count, m->tris.count);
        for (int k = 0; k < m->verts.count; k++) {
            const MkVertex* v = &m->verts.items[k];
            fprintf(f, "%.4f %.4f %.4f %.3f %.3f %.3f %.4f %.4f", v->p[0], v->p[1], v->p[2], v->n[0], v->n[1], v->n[2],
                    v->uv[0], v->uv[1]);
            for (int b = 0; b < bones; b++) fprintf(f, " %g", v->w[b]);
            fputc('\n', f);
        }
        for (int k = 0; k < m->tris.count; k++) {
            const int* t = m->tris.items[k].v;
            fprintf(f, "%d %d %d\n", t[0], t[1], t[2]);
        }
    }
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "mkdata: error writing %s\n", path);
    return ok;
}
