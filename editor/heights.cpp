/*
 * Holds the height tools: brushes that reshape the heightfield relative to the heights at the last
 * commit (base), the Snap tool, and the gradients, which are lines on the ground with a height
 * profile along them. The gradient modes place and shape the gradients, read them from the ground,
 * and load and save them as edinfo lines. height_press, height_hold and height_release are the
 * editor's entry points. height_hold dispatches to snap_block on every sixteenth tic, to the
 * placement or edit drag, or to apply_brush for every other mode. Brushes always read base and
 * write hf->heights, so holding moves samples towards targets computed from base rather than
 * stacking changes. Gradient edits only mark the track modified and unsaved; height changes also
 * mark it uncommitted and return "Update needed!".
 */
#include "editor/heights.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/textscan.h"
#include "files/datafile.h"
#include "track/terrain.h"

static const char* const UPDATE_NEEDED = "Update needed!";

// -1 in selected and selected_point means nothing is selected.
void height_tools_init(HeightTools* t) {
    *t = HeightTools{};
    t->selected = -1;
    t->selected_point = -1;
}

static void free_gradient(Gradient* g) {
    qz_array_free(&g->points);
    qz_array_free(&g->types);
}

// Frees each gradient's two arrays, then the list, and leaves the tools as freshly initialised.
void height_tools_free(HeightTools* t) {
    for (int i = 0; i < t->gradients.count; i++) free_gradient(&t->gradients.items[i]);
    qz_array_free(&t->gradients);
    height_tools_init(t);
}

Gradient* selected_gradient(const HeightTools* t) {
    if (t->selected < 0 || t->selected >= t->gradients.count) return nullptr;
    return &t->gradients.items[t->selected];
}

// Gradient edits change what edinfo will hold, not the heights: the track
// counts as modified and unsaved, but no undo level is due.
static void mark_gradients_changed(Heightfield* hf) {
    if (hf) hf->modified |= TERRAIN_MODIFIED | TERRAIN_UNSAVED;
}

// --- profiles -------------------------------------------------------------------

float gradient_length(const Gradient* g) {
    const float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
    return sqrtf(dx * dx + dz * dz);
}

// At most two points, all at height 0. An empty profile also counts as flat.
bool gradient_is_flat(const Gradient* g) {
    if (g->points.count > 2) return false;
    for (int k = 0; k < g->points.count; k++)
        if (g->points.items[k].height != 0.0f) return false;
    return true;
}

static void push_point(Gradient* g, float distance, float height, int type) {
    ProfilePoint* p = qz_array_push(&g->points);
    p->distance = distance;
    p->height = height;
    *qz_array_push(&g->types) = (uint8_t)type;
}

// Removes `count` points from k on.
static void remove_points(Gradient* g, int k, int count) {
    const int n = g->points.count;
    memmove(&g->points.items[k], &g->points.items[k + count], sizeof(ProfilePoint) * (size_t)(n - k - count));
    memmove(&g->types.items[k], &g->types.items[k + count], (size_t)(n - k - count));
    g->points.count -= count;
    g->types.count -= count;
}

// Grows both arrays by one through push_point, then shifts the entries from k up by one. k may
// equal the old count, which appends.
static void insert_point(Gradient* g, int k, float distance, float height, int type) {
    push_point(g, 0.0f, 0.0f, 0);
    const int n = g->points.count;
    memmove(&g->points.items[k + 1], &g->points.items[k], sizeof(ProfilePoint) * (size_t)(n - 1 - k));
    memmove(&g->types.items[k + 1], &g->types.items[k], (size_t)(n - 1 - k));
    g->points.items[k].distance = distance;
    g->points.items[k].height = height;
    g->types.items[k] = (uint8_t)type;
}

// Slope of the segment from point k to k + 1; a segment of no length
// (possible in a hand-written edinfo) counts as level.
static float segment_slope(const Gradient* g, int k) {
    const ProfilePoint& a = g->points.items[k];
    const ProfilePoint& b = g->points.items[k + 1];
    const float run = b.distance - a.distance;
    return run != 0.0f ? (b.height - a.height) / run : 0.0f;
}

// The slope at point k. An end point takes the slope of its one segment. An interior point after a
// Line segment takes that segment's slope; between two Curve segments, the mean of both; after a
// Curve and before a Line, the Line's slope. Example: heights 0, 2, 2 at distances 0, 1, 2, both
// Curve: point 1 gets (2 + 0) / 2 = 1.
float profile_slope(const Gradient* g, int k) {
    const int n = g->points.count;
    if (n < 2 || k < 0 || k >= n) return 0.0f;
    if (k == 0) return segment_slope(g, 0);
    if (k == n - 1) return segment_slope(g, n - 2);
    if (g->types.items[k - 1] != SEGMENT_CURVE) return segment_slope(g, k - 1);
    if (g->types.items[k] == SEGMENT_CURVE) return (segment_slope(g, k - 1) + segment_slope(g, k)) * 0.5f;
    return segment_slope(g, k);
}

// The height is constant beyond both ends. Line segments interpolate linearly. Curve segments use
// a cubic Hermite with end tangents from profile_slope scaled by the run. Example: a Curve from 0
// to 4 with both tangents 0 gives 3 - 1 = 2 at a = 0.5. A Line gives 2 as well.
float profile_height(const Gradient* g, float s) {
    const int n = g->points.count;
    if (n == 0) return 0.0f;
    const ProfilePoint* p = g->points.items;
    if (n == 1) return p[0].height;
    if (s < p[0].distance) return p[0].height;
    if (s >= p[n - 1].distance) return p[n - 1].height;
    for (int k = 0; k + 1 < n; k++) {
        // The half-open test skips segments of no length, so run is never zero below.
        if (!(p[k].distance <= s && s < p[k + 1].distance)) continue;
        const float run = p[k + 1].distance - p[k].distance;
        const float a = (s - p[k].distance) / run;
        const float delta = p[k + 1].height - p[k].height;
        if (g->types.items[k] != SEGMENT_CURVE) return p[k].height + a * delta;
        const float m = profile_slope(g, k) * run;
        const float nn = profile_slope(g, k + 1) * run;
        return p[k].height + m * a + (3.0f * delta - 2.0f * m - nn) * a * a + (m + nn - 2.0f * delta) * a * a * a;
    }
    // Points out of order (a hand-edited file): no segment holds s.
    return p[n - 1].height;
}

// Unit direction of a gradient; false for one of no length.
static bool gradient_direction(const Gradient* g, float* ux, float* uz) {
    const float len = gradient_length(g);
    // The negated test also rejects a length that is not a number.
    if (!(len > 0.0f)) return false;
    *ux = (g->end_x - g->start_x) / len;
    *uz = (g->end_z - g->start_z) / len;
    return true;
}

// s is the distance along the line from the start, found by projection, so the side a point lies
// on does not matter. Example: start (0, 0), end (10, 0), point (4, 7) gives s = 4. A gradient of
// no length reads its profile at s = 0.
float linear_gradient_height(const HeightTools* t, float x, float z) {
    const Gradient* g = selected_gradient(t);
    if (!g || g->points.count == 0) return 0.0f;
    float ux, uz;
    float s = 0.0f;
    if (gradient_direction(g, &ux, &uz)) s = (x - g->start_x) * ux + (z - g->start_z) * uz;
    return profile_height(g, s);
}

// The distance from the start, except behind the start, where the part along the direction is
// removed and only the sideways distance counts. Example: start (0, 0), end (10, 0), point (-3,
// 4): along is -3, a becomes 0, s = 4 instead of 5.
float radial_gradient_height(const HeightTools* t, float x, float z) {
    const Gradient* g = selected_gradient(t);
    if (!g || g->points.count == 0) return 0.0f;
    float a = x - g->start_x, b = z - g->start_z;
    float ux, uz;
    if (gradient_direction(g, &ux, &uz)) {
        const float along = a * ux + b * uz;
        if (along < 0.0f) {
            a -= along * ux;
            b -= along * uz;
        }
    }
    return profile_height(g, sqrtf(a * a + b * b));
}

// --- brushes ------------------------------------------------------------------------

// The sample rectangle within R of a segment, clamped to the grid; false
// when it misses the grid.
static bool brush_rect(const Heightfield* hf, const Brush* b, int* i0, int* j0, int* i1, int* j1) {
    const float lo_x = fminf(b->x0, b->x1) - b->radius, hi_x = fmaxf(b->x0, b->x1) + b->radius;
    const float lo_z = fminf(b->z0, b->z1) - b->radius, hi_z = fmaxf(b->z0, b->z1) + b->radius;
    const float last = (float)(hf->size - 1);
    const float a = fmaxf(floorf(lo_x * hf->inv_cell), 0.0f), c = fminf(ceilf(hi_x * hf->inv_cell), last);
    const float d = fmaxf(floorf(lo_z * hf->inv_cell), 0.0f), e = fminf(ceilf(hi_z * hf->inv_cell), last);
    if (!(a <= c && d <= e)) return false;
    *i0 = (int)a;
    *i1 = (int)c;
    *j0 = (int)d;
    *j1 = (int)e;
    return true;
}

// Distance from (px, pz) to the segment.
static float segment_distance(const Brush* b, float px, float pz) {
    const float sx = b->x1 - b->x0, sz = b->z1 - b->z0;
    const float len2 = sx * sx + sz * sz;
    float a = 0.0f;
    if (len2 > 0.0f) a = fminf(fmaxf(((px - b->x0) * sx + (pz - b->z0) * sz) / len2, 0.0f), 1.0f);
    const float dx = px - (b->x0 + a * sx), dz = pz - (b->z0 + a * sz);
    return sqrtf(dx * dx + dz * dz);
}

// The surface of the base heights at a world point, interpolated on the cell's triangle. The
// slopes that hf_triangle also returns are not used here.
static float base_surface_at(const Heightfield* hf, const float* base, float x, float z) {
    HfCell c;
    hf_cell(hf, base, x, z, &c);
    float du, dv;
    return hf_triangle(c, &du, &dv);
}

static int clamp_index(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// Smooth: the disc mean of the base heights around each sample of a row.
// Per disc row the column sum is kept running while the sample moves along
// the row (add the column entering on the right, drop the one leaving on
// the left), in double so that the running sum does not drift.
struct DiscMean {
    // v is the disc radius in samples, half holds each disc row's half width, and count is the
    // number of samples in the disc.
    int v;
    int* half;      // h[k + v - 1] for -v < k < v
    double* sums;   // the running sum of each disc row
    double count;
};

// Rows -v + 1..v - 1 get half width floor(sqrt(v^2 - k^2)). Example: v = 2 gives rows -1, 0, 1
// half widths 1, 2, 1, so 3 + 5 + 3 = 11 samples. Rows -v and v are left out.
static void disc_begin(DiscMean* m, int v) {
    m->v = v;
    m->half = (int*)qz_malloc(sizeof(int) * (size_t)(2 * v - 1));
    m->sums = (double*)qz_malloc(sizeof(double) * (size_t)(2 * v - 1));
    m->count = 0.0;
    for (int k = -v + 1; k < v; k++) {
        const int h = (int)floor(sqrt((double)v * v - (double)k * k));
        m->half[k + v - 1] = h;
        m->count += 2 * h + 1;
    }
}

static void disc_end(DiscMean* m) {
    qz_free(m->half);
    qz_free(m->sums);
}

// Indices are clamped, so disc samples off the grid repeat the edge heights.
static float base_sample(const Heightfield* hf, const float* base, int i, int j) {
    const int n = hf->size;
    return base[(size_t)clamp_index(j, n) * n + (size_t)clamp_index(i, n)];
}

// Sums for the disc centred on (i, j), each row from scratch.
static void disc_row_start(DiscMean* m, const Heightfield* hf, const float* base, int i, int j) {
    for (int k = -m->v + 1; k < m->v; k++) {
        const int h = m->half[k + m->v - 1];
        double s = 0.0;
        for (int c = i - h; c <= i + h; c++) s += base_sample(hf, base, c, j + k);
        m->sums[k + m->v - 1] = s;
    }
}

// Moves the disc from (i - 1, j) to (i, j).
static void disc_step(DiscMean* m, const Heightfield* hf, const float* base, int i, int j) {
    for (int k = -m->v + 1; k < m->v; k++) {
        const int h = m->half[k + m->v - 1];
        m->sums[k + m->v - 1] += (double)base_sample(hf, base, i + h, j + k) - base_sample(hf, base, i - 1 - h, j + k);
    }
}

static float disc_mean(const DiscMean* m) {
    double s = 0.0;
    for (int k = 0; k < 2 * m->v - 1; k++) s += m->sums[k];
    return (float)(s / m->count);
}

// Pulls the anchor along behind the cursor on a 1 ft leash.
static void smudge_follow(HeightTools* t, float x, float z) {
    const float dx = t->smudge_x - x, dz = t->smudge_z - z;
    const float d = sqrtf(dx * dx + dz * dz);
    if (!(d >= 1.0f)) return;
    t->smudge_x = x + dx / d;
    t->smudge_z = z + dz / d;
}

void smudge_press(HeightTools* t, float x, float z) {
    t->smudge_x = x;
    t->smudge_z = z;
}

// Keeps min_height and max_height covering every written height. The map's camera height and depth
// range in editor_draw come from them.
static void widen_range(Heightfield* hf, float h) {
    if (h < hf->min_height) hf->min_height = h;
    if (h > hf->max_height) hf->max_height = h;
}

static bool finite_brush(const Brush* b) {
    return isfinite(b->x0) && isfinite(b->z0) && isfinite(b->x1) && isfinite(b->z1) && isfinite(b->radius) &&
           isfinite(b->inner) && isfinite(b->strength);
}

// Returns nullptr and changes nothing for Snap, a mode outside the brush range, or a brush with a
// value that is not finite. Otherwise it returns "Update needed!", even when no sample moved, and
// sets modified to exactly modified, unsaved and uncommitted.
const char* apply_brush(HeightTools* t, Heightfield* hf, const float* base, const Brush* b) {
    const int mode = b->mode;
    if (mode < HEIGHT_RAISE || mode > HEIGHT_RADIAL_ADD || mode == HEIGHT_SNAP) return nullptr;
    if (!finite_brush(b)) return nullptr;
    const float R = b->radius, F = b->inner, S = b->strength, c = hf->cell;
    // With the rectangle missing the grid, inside is false and no row runs.
    int i0 = 0, j0 = 0, i1 = -1, j1 = -1;
    const bool inside = brush_rect(hf, b, &i0, &j0, &i1, &j1);

    // The smudge direction points from the cursor towards the anchor trailing on its leash. It
    // stays zero when they coincide, and then every smudge sample reads the cursor's own point.
    float ex = 0.0f, ez = 0.0f;  // smudge: from the cursor towards the anchor
    if (mode == HEIGHT_SMUDGE) {
        smudge_follow(t, b->x1, b->z1);
        const float dx = t->smudge_x - b->x1, dz = t->smudge_z - b->z1;
        const float d = sqrtf(dx * dx + dz * dz);
        if (d > 0.0f) {
            ex = dx / d;
            ez = dz / d;
        }
    }
    DiscMean disc = {};
    if (mode == HEIGHT_SMOOTH) {
        // The disc radius in samples is the strength clamped to 1..1024 and truncated.
        const float v = fminf(fmaxf(S, 1.0f), 1024.0f);
        disc_begin(&disc, (int)v);
    }
    const int n = hf->size;
    // For the gradient modes with S below 1, each hold moves a sample by the fraction S of its
    // change, up to the target. Example: S = 0.25 and KM = 8 move it 2 ft per hold. With S of 1 or
    // more it jumps straight to the target.
    const float step = S < 1.0f ? S : 1.0f;
    for (int j = j0; inside && j <= j1; j++) {
        // -2 never equals i - 1 for any column (i0 >= 0), so each row, and each run broken by a
        // sample outside R, starts its disc sums from scratch.
        int disc_at = -2;  // the column the running disc sums are centred on
        for (int i = i0; i <= i1; i++) {
            const float px = (float)i * c, pz = (float)j * c;
            const float d = segment_distance(b, px, pz);
            if (!(d < R)) continue;
            float K = 1.0f;
            // K is 1 inside F and falls as 1 - 3t^2 + 2t^3 from F to R. Example: halfway between
            // them, t = 0.5 gives K = 0.5. When R <= F, K stays 1.
            if (!(d < F)) {
                const float tt = R > F ? (d - F) / (R - F) : 0.0f;
                K = 1.0f - 3.0f * tt * tt + 2.0f * tt * tt * tt;
            }
            const size_t at = (size_t)j * n + i;
            // L is the height at the last commit and Q the current one. Every mode measures its
            // change from L.
            const float L = base[at], Q = hf->heights[at];
            float M = 0.0f;
            switch (mode) {
            case HEIGHT_RAISE: M = S; break;
            case HEIGHT_LOWER: M = -S; break;
            case HEIGHT_SMOOTH:
                if (disc_at == i - 1) disc_step(&disc, hf, base, i, j);
                else disc_row_start(&disc, hf, base, i, j);
                disc_at = i;
                M = disc_mean(&disc) - L;
                break;
            case HEIGHT_SMUDGE: {
                double sum = 0.0;
                int count = 0;
                // Averages the base surface at half-cell steps from the sample towards the anchor,
                // over S cells. Example: S = 2 takes k = 0..3, reading at 0, 0.5, 1 and 1.5 cells.
                for (int k = 0; (float)k * c * 0.5f < S * c; k++) {
                    const float tt = (float)k * c * 0.5f;
                    sum += base_surface_at(hf, base, px + tt * ex, pz + tt * ez);
                    count++;
                }
                M = count ? (float)(sum / count) - L : 0.0f;
                break;
            }
            case HEIGHT_LINEAR_PAINT: M = linear_gradient_height(t, px, pz) - L; break;
            case HEIGHT_LINEAR_ADD: M = linear_gradient_height(t, px, pz); break;
            case HEIGHT_RADIAL_PAINT: M = radial_gradient_height(t, px, pz) - L; break;
            case HEIGHT_RADIAL_ADD: M = radial_gradient_height(t, px, pz); break;
            }
            const float KM = K * M;
            // A sample already moved from base at least this far, in either direction, is left
            // alone. Example: Raise with S = 2 and K = 0.5 wants +1, so a sample already 1.5 ft
            // below base stays. The same holds for a KM that is not a number.
            if (!(fabsf(KM) > fabsf(Q - L))) continue;
            float value;
            // Raise, Lower, Smooth and Smudge, which come first in the enum, set the sample to the
            // target directly.
            if (mode <= HEIGHT_SMUDGE) {
                value = L + KM;
            } else {
                const float target = L + KM;
                value = Q + KM * step;
                if (KM > 0.0f ? value > target : value < target) value = target;
            }
            // The submode clamps against base: "Raise Only" never goes below L and "Lower Only"
            // never above it.
            if (b->submode == SUBMODE_RAISE_ONLY) value = fmaxf(value, L);
            else if (b->submode == SUBMODE_LOWER_ONLY) value = fminf(value, L);
            hf->heights[at] = value;
            widen_range(hf, value);
        }
    }
    if (mode == HEIGHT_SMOOTH) disc_end(&disc);
    hf->modified = TERRAIN_MODIFIED | TERRAIN_UNSAVED | TERRAIN_UNCOMMITTED;
    // Only a rectangle that touched the grid is marked dirty, but change_count grows on every
    // call.
    if (inside) hf_mark_dirty(hf, i0, j0, i1, j1);
    hf->change_count++;
    return UPDATE_NEEDED;
}

// --- Snap ----------------------------------------------------------------------------

int snap_grid(float cell, float strength) {
    if (!(cell < strength)) return 1;
    int g = 2;
    // The grid never needs to be wider than the terrain: 2^30 samples stops
    // a strength that is not a number or infinite.
    while ((float)g * cell < strength && g < (1 << 30)) g *= 2;
    return g;
}

// The aligned block holding the cursor's sample, in samples: (bi, bj) its
// first corner, g its side in cells.  False when the cursor is not a number.
static bool snap_origin(const Heightfield* hf, float x, float z, float strength, int* bi, int* bj, int* g) {
    const float u = floorf(x * hf->inv_cell), v = floorf(z * hf->inv_cell);
    const float limit = (float)(hf->size + 1);
    if (!(fabsf(u) < limit && fabsf(v) < limit)) return false;  // far off the grid, or NaN
    *g = snap_grid(hf->cell, strength);
    // Floor division by g. Example: i = -3, g = 4 gives -((3 + 3) / 4) * 4 = -4, the block from -4
    // to 0.
    const int i = (int)u, j = (int)v;
    // Floor division, so that blocks left of the grid stay aligned.
    *bi = (i >= 0 ? i / *g : -((-i + *g - 1) / *g)) * *g;
    *bj = (j >= 0 ? j / *g : -((-j + *g - 1) / *g)) * *g;
    return true;
}

// The block spans bi..bi + g on both axes, both edges included, so neighbouring blocks share their
// boundary samples. The result is clamped to the grid. Null outputs are skipped.
bool snap_block_rect(const Heightfield* hf, float x, float z, float strength, int* i0, int* j0, int* i1,
                     int* j1) {
    int bi, bj, g;
    if (!snap_origin(hf, x, z, strength, &bi, &bj, &g)) return false;
    const long last = hf->size - 1;
    const long a = bi < 0 ? 0 : bi, b = bj < 0 ? 0 : bj;
    const long c = (long)bi + g > last ? last : (long)bi + g, d = (long)bj + g > last ? last : (long)bj + g;
    if (a > c || b > d) return false;
    if (i0) *i0 = (int)a;
    if (j0) *j0 = (int)b;
    if (i1) *i1 = (int)c;
    if (j1) *j1 = (int)d;
    return true;
}

// Every sample of the block is replaced with the two-triangle surface through the base heights at
// the block's four corners. Corners off the grid read the clamped edge samples. odd is the block's
// checkerboard parity, exact because bi and bj are multiples of g.
const char* snap_block(Heightfield* hf, const float* base, float x, float z, float strength) {
    int bi, bj, g, i0, j0, i1, j1;
    if (!snap_origin(hf, x, z, strength, &bi, &bj, &g)) return nullptr;
    if (!snap_block_rect(hf, x, z, strength, &i0, &j0, &i1, &j1)) return nullptr;
    const int n = hf->size;
    HfCell corners;
    corners.h00 = base_sample(hf, base, bi, bj);
    corners.h10 = base_sample(hf, base, bi + g, bj);
    corners.h01 = base_sample(hf, base, bi, bj + g);
    corners.h11 = base_sample(hf, base, bi + g, bj + g);
    corners.odd = ((bi / g) + (bj / g)) & 1;
    for (int j = j0; j <= j1; j++) {
        for (int i = i0; i <= i1; i++) {
            corners.fu = (float)(i - bi) / (float)g;
            corners.fv = (float)(j - bj) / (float)g;
            float du, dv;
            const float h = hf_triangle(corners, &du, &dv);
            hf->heights[(size_t)j * n + i] = h;
            widen_range(hf, h);
        }
    }
    hf->modified = TERRAIN_MODIFIED | TERRAIN_UNSAVED | TERRAIN_UNCOMMITTED;
    hf_mark_dirty(hf, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
    hf->change_count++;
    return UPDATE_NEEDED;
}

// --- the gradient buttons ---------------------------------------------------------------

static void set_flat_profile(Gradient* g) {
    g->points.count = 0;
    g->types.count = 0;
    push_point(g, 0.0f, 0.0f, SEGMENT_LINE);
    push_point(g, gradient_length(g), 0.0f, SEGMENT_LINE);
}

// Appends a gradient with the given ends and an empty profile, selected.
// Nullptr when the list is full.
static Gradient* append_gradient(HeightTools* t, float x0, float z0, float x1, float z1) {
    if (t->gradients.count >= EDINFO_MAX_GRADIENTS) return nullptr;
    Gradient* g = qz_array_push(&t->gradients);
    g->start_x = x0;
    g->start_z = z0;
    g->end_x = x1;
    g->end_z = z1;
    t->selected = t->gradients.count - 1;
    t->selected_point = -1;
    t->handle = 0;
    return g;
}

// A new gradient runs 50 ft along +x from the given point, with a flat profile. Nothing happens
// when the list is full.
void new_gradient(HeightTools* t, Heightfield* hf, float cx, float cz) {
    Gradient* g = append_gradient(t, cx, cz, cx + 50.0f, cz);
    if (!g) return;
    set_flat_profile(g);
    mark_gradients_changed(hf);
}

// The copy is offset 10 ft by (dz, -dx) / len. Example: a gradient along +x moves 10 ft towards
// -z, up the screen. Only a missing selection returns a message; a full list and a success both
// return nullptr.
const char* copy_gradient(HeightTools* t, Heightfield* hf) {
    const Gradient* from = selected_gradient(t);
    if (!from) return "No gradient selected";
    const float dx = from->end_x - from->start_x, dz = from->end_z - from->start_z;
    const float len = gradient_length(from);
    // A gradient of no length has no side: it moves along +x.
    const float ox = len > 0.0f ? 10.0f * dz / len : 10.0f;
    const float oz = len > 0.0f ? -10.0f * dx / len : 0.0f;
    const int source = t->selected;
    Gradient* g = append_gradient(t, from->start_x + ox, from->start_z + oz, from->end_x + ox, from->end_z + oz);
    if (!g) return nullptr;
    from = &t->gradients.items[source];  // the push may have moved the list
    for (int k = 0; k < from->points.count; k++)
        push_point(g, from->points.items[k].distance, from->points.items[k].height, from->types.items[k]);
    mark_gradients_changed(hf);
    return nullptr;
}

void flatten_gradient(HeightTools* t, Heightfield* hf) {
    Gradient* g = selected_gradient(t);
    if (!g) return;
    set_flat_profile(g);
    t->selected_point = -1;
    mark_gradients_changed(hf);
}

// Straight runs, scanned from the end backwards: three or more segments
// of one slope spanning at least 2 sqrt 2 cells become one Line segment.
static void merge_straight_runs(Gradient* g, float cell) {
    // Slopes closer than 1/8192 count as the same. Example with cell 1: distances 0..4 and heights
    // 0, 1, 2, 3, 3. Segment 3 is alone. Segments 0..2 span 3 >= 2.83, so points 1 and 2 go and
    // segment 0 becomes a Line. last >= 2 stops once fewer than three segments remain.
    const float same = 1.0f / 8192.0f;
    const float span = 2.0f * sqrtf(2.0f) * cell;
    int last = g->points.count - 2;  // the segment the next run ends with
    while (last >= 2) {
        const float slope = segment_slope(g, last);
        int first = last;
        while (first > 0 && fabsf(segment_slope(g, first - 1) - slope) < same) first--;
        const ProfilePoint* p = g->points.items;
        if (last - first + 1 >= 3 && p[last + 1].distance - p[first].distance >= span) {
            remove_points(g, first + 1, last - first);
            g->types.items[first] = SEGMENT_LINE;
        }
        last = first - 1;
    }
}

// Drops each interior point between two Curve segments that lies within
// tol of the straight line through its neighbours, from the second-to-last
// point down to the second.  Going down, a point's lower neighbour is still
// the one before it and its upper one the nearest point kept above it; a
// dropped point's segment type is that of the point before it, which stays
// (both are Curve), so the types need no change.  The list is compacted
// once at the end, however many points go.
static void drop_near_points(Gradient* g, float tol) {
    const int n = g->points.count;
    if (n < 3) return;
    ProfilePoint* p = g->points.items;
    uint8_t* type = g->types.items;
    // The first and last points are never tested, so they always stay. next tracks the nearest
    // point kept above k.
    uint8_t* dropped = (uint8_t*)qz_calloc((size_t)n, 1);
    int next = n - 1;
    for (int k = n - 2; k >= 1; k--) {
        if (type[k - 1] == SEGMENT_CURVE && type[k] == SEGMENT_CURVE) {
            const ProfilePoint &a = p[k - 1], &b = p[next];
            const float run = b.distance - a.distance;
            const float line =
                run != 0.0f ? a.height + (b.height - a.height) * (p[k].distance - a.distance) / run : a.height;
            if (fabsf(p[k].height - line) < tol) {
                dropped[k] = 1;
                continue;
            }
        }
        next = k;
    }
    int kept = 0;
    for (int k = 0; k < n; k++) {
        if (dropped[k]) continue;
        p[kept] = p[k];
        type[kept] = type[k];
        kept++;
    }
    g->points.count = g->types.count = kept;
    qz_free(dropped);
}

// Samples the base surface along the line, all as Curve points, then merges straight runs and
// drops near points at the tolerances 1/128, 1/64 and so on up to 1/4, six passes in all. Example:
// length 10, cell 2 gives distances 0, 2, 4, 6, 8, then 10. A gradient of no length gets only its
// end point.
void set_gradient_from_terrain(HeightTools* t, Heightfield* hf, const float* base) {
    Gradient* g = selected_gradient(t);
    if (!g || !hf) return;
    const float len = gradient_length(g);
    float ux = 0.0f, uz = 0.0f;
    gradient_direction(g, &ux, &uz);
    // One sample per cell; a line many times the terrain's width (a
    // hand-made edinfo) is read at a wider step, never more than the list's
    // limit of points.
    float step = hf->cell;
    // At most EDINFO_MAX_POINTS - 2 steps fit inside the length, so the list stays within its
    // limit even with the end point added.
    if (len / step > (float)(EDINFO_MAX_POINTS - 2)) step = len / (float)(EDINFO_MAX_POINTS - 2);
    g->points.count = 0;
    g->types.count = 0;
    for (int k = 0; (float)k * step < len; k++) {
        const float d = (float)k * step;
        push_point(g, d, base_surface_at(hf, base, g->start_x + ux * d, g->start_z + uz * d), SEGMENT_CURVE);
    }
    push_point(g, len, base_surface_at(hf, base, g->end_x, g->end_z), SEGMENT_CURVE);
    merge_straight_runs(g, hf->cell);
    for (float tol = 1.0f / 128.0f; tol <= 0.25f; tol *= 2.0f) drop_near_points(g, tol);
    t->selected_point = -1;
    mark_gradients_changed(hf);
}

// The type at point k belongs to the segment from k to k + 1. Every value other than Curve becomes
// Line.
void set_segment_type(HeightTools* t, int type) {
    Gradient* g = selected_gradient(t);
    if (!g || t->selected_point < 0 || t->selected_point >= g->types.count) return;
    g->types.items[t->selected_point] = (uint8_t)(type == SEGMENT_CURVE ? SEGMENT_CURVE : SEGMENT_LINE);
}

int selected_segment_type(const HeightTools* t) {
    const Gradient* g = selected_gradient(t);
    if (!g || t->selected_point < 0 || t->selected_point >= g->types.count) return -1;
    return g->types.items[t->selected_point];
}

// --- Gradient Placement ---------------------------------------------------------------------

static bool within(float x, float z, float px, float pz, float pick) {
    const float dx = x - px, dz = z - pz;
    return dx * dx + dz * dz <= pick * pick;
}

// The selected gradient's start takes priority over its end. Otherwise a press on any gradient's
// end selects it, the last one in the list winning, and leaves handle 0 so the same press drags
// nothing.
void placement_press(HeightTools* t, float x, float z, float pick) {
    t->handle = 0;
    const Gradient* g = selected_gradient(t);
    if (!g) return;
    if (within(x, z, g->start_x, g->start_z, pick)) {
        t->handle = 1;
        return;
    }
    if (within(x, z, g->end_x, g->end_z, pick)) {
        t->handle = 2;
        return;
    }
    for (int k = 0; k < t->gradients.count; k++) {
        const Gradient& o = t->gradients.items[k];
        if (within(x, z, o.start_x, o.start_z, pick) || within(x, z, o.end_x, o.end_z, pick)) {
            t->selected = k;
            t->selected_point = -1;
        }
    }
}

// Shaped: more than two points, or a first or second point off the ground.
static bool gradient_is_shaped(const Gradient* g) {
    // Any point off height 0 counts, not only the first two.
    if (g->points.count > 2) return true;
    for (int k = 0; k < g->points.count; k++)
        if (g->points.items[k].height != 0.0f) return true;
    return false;
}

// Dragging the start moves the whole shaped gradient, or only the start of an unshaped one.
// Dragging the end of an unshaped gradient sets it freely, and placement_release then refits the
// flat profile to the new length. A shaped gradient only turns, with a pointer on the start
// changing nothing.
void placement_drag(HeightTools* t, Heightfield* hf, float x, float z) {
    Gradient* g = selected_gradient(t);
    if (!g || t->handle == 0 || !isfinite(x) || !isfinite(z)) return;
    const bool shaped = gradient_is_shaped(g);
    if (t->handle == 1) {
        if (shaped) {
            g->end_x += x - g->start_x;
            g->end_z += z - g->start_z;
        }
        g->start_x = x;
        g->start_z = z;
    } else if (!shaped) {
        g->end_x = x;
        g->end_z = z;
    } else {
        // Turned about the start, at the length the profile reaches.
        const float dx = x - g->start_x, dz = z - g->start_z;
        const float d = sqrtf(dx * dx + dz * dz);
        if (d > 0.0f) {
            const float reach = g->points.items[g->points.count - 1].distance;
            g->end_x = g->start_x + dx / d * reach;
            g->end_z = g->start_z + dz / d * reach;
        }
    }
    mark_gradients_changed(hf);
}

void placement_release(HeightTools* t) {
    Gradient* g = selected_gradient(t);
    if (g && gradient_is_flat(g)) set_flat_profile(g);
    t->handle = 0;
}

// --- Gradient Edit -----------------------------------------------------------------------------

void gradient_edit_press(HeightTools* t, float x, float z, float pick) {
    Gradient* g = selected_gradient(t);
    if (!g) return;
    for (int k = 0; k < g->points.count; k++) {
        const ProfilePoint& p = g->points.items[k];
        if (within(x, z, g->start_x + p.distance, g->start_z - p.height, pick)) {
            t->selected_point = k;
            return;
        }
    }
    t->selected_point = -1;
    const float d = x - g->start_x;
    for (int k = 0; k + 1 < g->points.count; k++) {
        if (g->points.items[k].distance < d && d < g->points.items[k + 1].distance) {
            if (g->points.count >= EDINFO_MAX_POINTS) return;
            insert_point(g, k + 1, d, g->start_z - z, g->types.items[k]);
            t->selected_point = k + 1;
            return;
        }
    }
}

// Example: granularity 0.5 turns 3.3 into 3.5. A granularity of 0 leaves the value as it is.
static float round_to(float v, float granularity) {
    if (granularity == 0.0f) return v;
    return roundf(v / granularity) * granularity;
}

// The end points keep their distance and take only the new height. An interior point dragged onto
// or past a neighbour's distance is removed and deselected.
void gradient_edit_drag(HeightTools* t, Heightfield* hf, float x, float z, float granularity) {
    Gradient* g = selected_gradient(t);
    const int k = t->selected_point;
    if (!g || k < 0 || k >= g->points.count || !isfinite(x) || !isfinite(z)) return;
    const float d = round_to(x - g->start_x, granularity);
    const float h = round_to(g->start_z - z, granularity);
    ProfilePoint* p = g->points.items;
    if (k == 0 || k == g->points.count - 1) {
        p[k].height = h;
    } else if (d <= p[k - 1].distance || d >= p[k + 1].distance) {
        remove_points(g, k, 1);
        t->selected_point = -1;
    } else {
        p[k].distance = d;
        p[k].height = h;
    }
    mark_gradients_changed(hf);
}

// --- the editor's entry points ---------------------------------------------------------------

void height_press(HeightTools* t, const HeightInput* in) {
    switch (in->mode) {
    case HEIGHT_SMUDGE: smudge_press(t, in->x, in->z); break;
    case HEIGHT_PLACEMENT: placement_press(t, in->x, in->z, in->pick); break;
    case HEIGHT_GRADIENT_EDIT: gradient_edit_press(t, in->x, in->z, in->pick); break;
    default: break;
    }
}

const char* height_hold(HeightTools* t, Heightfield* hf, const float* base, const HeightInput* in) {
    switch (in->mode) {
    // Snap works only on tics that are a multiple of 16, tic 0 included, so holding snaps once
    // every sixteen tics.
    case HEIGHT_SNAP: return in->tic % 16 == 0 ? snap_block(hf, base, in->x, in->z, in->strength) : nullptr;
    case HEIGHT_PLACEMENT: placement_drag(t, hf, in->x, in->z); return nullptr;
    case HEIGHT_GRADIENT_EDIT: gradient_edit_drag(t, hf, in->x, in->z, in->granularity); return nullptr;
    default: {
        // The brush runs along the segment from (from_x, from_z) to the pointer.
        const Brush b = {in->mode, in->from_x, in->from_z, in->x, in->z, in->radius, in->inner, in->strength, in->submode};
        return apply_brush(t, hf, base, &b);
    }
    }
}

void height_release(HeightTools* t, const HeightInput* in) {
    if (in->mode == HEIGHT_PLACEMENT) placement_release(t);
}

// Gradient Placement gives one line with the length. Gradient Edit with a point selected gives its
// slope and height. Anything else, or no gradient, gives 0.
int height_tool_lines(const HeightTools* t, int mode, char lines[2][64]) {
    const Gradient* g = selected_gradient(t);
    if (!g) return 0;
    if (mode == HEIGHT_PLACEMENT) {
        snprintf(lines[0], 64, "Length: %.2f", gradient_length(g));
        return 1;
    }
    const int k = t->selected_point;
    if (mode != HEIGHT_GRADIENT_EDIT || k < 0 || k >= g->points.count) return 0;
    snprintf(lines[0], 64, "Slope: %.3f", profile_slope(g, k));
    snprintf(lines[1], 64, "Height: %.2f", g->points.items[k].height);
    return 2;
}

// --- edinfo ------------------------------------------------------------------------------------

enum { EDINFO_LINE = 1000 };

// Every number read from edinfo must be finite and within EDINFO_MAX_VALUE.
static bool usable(float v) { return isfinite(v) && fabsf(v) <= (float)EDINFO_MAX_VALUE; }

// The first word must be exactly `word` and be followed by white space.
static bool starts_with_word(TextScan* s, const char* word) {
    const size_t n = strlen(word);
    if (strncmp(s->at, word, n) != 0) return false;
    const char next = s->at[n];
    if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '\v' && next != '\f') return false;
    s->at += n;
    return true;
}

// One line; returns 1 when it started a gradient.
static int read_edinfo_line(HeightTools* t, const char* line) {
    TextScan s = {line};
    while (*s.at == ' ' || *s.at == '\t' || *s.at == '\r' || *s.at == '\v' || *s.at == '\f') s.at++;
    if (starts_with_word(&s, "add_gradient")) {
        float v[4];
        for (float& f : v)
            if (!scan_float(&s, &f) || !usable(f)) return 0;
        return append_gradient(t, v[0], v[1], v[2], v[3]) ? 1 : 0;
    }
    if (starts_with_word(&s, "add_point")) {
        int type;
        float d, h;
        if (!scan_int(&s, &type) || !scan_float(&s, &d) || !scan_float(&s, &h)) return 0;
        if (!usable(d) || !usable(h) || t->gradients.count == 0) return 0;
        Gradient* g = &t->gradients.items[t->gradients.count - 1];
        if (g->points.count < EDINFO_MAX_POINTS) push_point(g, d, h, type == 1 ? SEGMENT_CURVE : SEGMENT_LINE);
    }
    return 0;
}

// Appends to the gradients t already holds and returns how many it added. A file that cannot be
// opened adds none.
int load_edinfo(HeightTools* t, const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/edinfo", folder);
    DataFile* f = data_open(name, "r");
    if (!f) return 0;
    int made = 0;
    char line[EDINFO_LINE + 2];
    bool overlong = false;  // inside a line longer than the buffer: skip to its end
    while (data_gets(f, line, sizeof line)) {
        const size_t n = strlen(line);
        const bool ended = n > 0 && line[n - 1] == '\n';
        // A chunk that fills the buffer (1001 characters) without a newline belongs to an overlong
        // line. It and every chunk up to that line's newline are skipped. A shorter last line
        // without a newline is still read.
        if (!ended && n + 1 == sizeof line) {
            overlong = true;
            continue;
        }
        if (overlong) {
            overlong = !ended;
            continue;
        }
        made += read_edinfo_line(t, line);
    }
    data_close(f);
    return made;
}

// Writes the lines the reader understands, stopping at the first failed write. The type goes out
// as its byte value, which the reader takes as Curve only when it is 1.
bool write_edinfo(const HeightTools* t, DataFile* f) {
    bool ok = true;
    for (int i = 0; i < t->gradients.count && ok; i++) {
        const Gradient& g = t->gradients.items[i];
        ok = data_printf(f, "add_gradient %f %f %f %f\n", g.start_x, g.start_z, g.end_x, g.end_z) >= 0;
        for (int k = 0; k < g.points.count && ok; k++)
            ok = data_printf(f, "add_point %d %f %f\n", g.types.items[k], g.points.items[k].distance,
                             g.points.items[k].height) >= 0;
    }
    return ok;
}
