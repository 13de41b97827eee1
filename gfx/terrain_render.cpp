#include "gfx/terrain_render.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "files/images/texture.h"
#include "gfx/gltextures.h"
#include "gfx/qzgl.h"
#include "platform/log.h"
#include "track/decals.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/tiles.h"

TerrainRenderStats terrain_stats;

// --- the quadtree ------------------------------------------------------------------------

int quadtree_index(int k, int x, int z) { return (int)(((1L << (2 * k)) - 1) / 3) + (z << k) + x; }

void quadtree_init(TerrainQuadtree* q, const Heightfield* hf, float tau) {
    memset(q, 0, sizeof *q);
    q->M = hf->level;
    q->tau = tau > 0 ? tau : 1e-6f;
    q->L = hf->width;
    q->node_count = quadtree_index(q->M + 1, 0, 0);
    q->active = (float*)qz_calloc((size_t)q->node_count, sizeof(float));
    q->work = (float*)qz_calloc((size_t)q->node_count, sizeof(float));
    q->split = (uint8_t*)qz_calloc((size_t)q->node_count, 1);
    q->pass_change = hf->change_count - 1;  // the first call starts a pass
}

void quadtree_free(TerrainQuadtree* q) {
    qz_free(q->active);
    qz_free(q->work);
    qz_free(q->split);
    memset(q, 0, sizeof *q);
}

static float sample(const Heightfield* hf, int i, int j) { return hf->heights[(size_t)j * hf->size + i]; }

// The coarse height of grid point (i, j) on node (k, x, z)'s two triangles.
static float coarse_height(const Heightfield* hf, int M, int k, int x, int z, int i, int j) {
    int side = 2 << (M - k), i0 = x * side, j0 = z * side;
    HfCell c;
    c.h00 = sample(hf, i0, j0);
    c.h10 = sample(hf, i0 + side, j0);
    c.h01 = sample(hf, i0, j0 + side);
    c.h11 = sample(hf, i0 + side, j0 + side);
    c.fu = (float)(i - i0) / side;
    c.fv = (float)(j - j0) / side;
    c.odd = (x + z) & 1;
    float du, dv;
    return hf_triangle(c, &du, &dv);
}

static float row_error(const Heightfield* hf, int M, int k, int x, int z, int row) {
    int side = 2 << (M - k), i0 = x * side, j = z * side + row;
    float e = 0;
    for (int i = i0; i <= i0 + side; i++) {
        float d = fabsf(sample(hf, i, j) - coarse_height(hf, M, k, x, z, i, j));
        if (d > e) e = d;
    }
    return e;
}

float quadtree_node_error(const Heightfield* hf, int M, int k, int x, int z) {
    int side = 2 << (M - k);
    float e = 0;
    for (int r = 0; r <= side; r++) {
        float d = row_error(hf, M, k, x, z, r);
        if (d > e) e = d;
    }
    return e;
}

// The node's final value from its own error and the finished level below.
static float node_value(const TerrainQuadtree* q, int k, int x, int z, float e) {
    float r = q->L * 0.7071067811865476f * ldexpf(1.0f, -k);
    float g = (e / q->tau + r) * (e / q->tau + r);
    if (k >= q->M) return g;
    int n = 2 << k;  // nodes per side at level k + 1
    for (int b = 0; b < 2; b++)
        for (int a = 0; a < 2; a++) {
            float c = q->work[quadtree_index(k + 1, 2 * x + a, 2 * z + b)];
            if (c > g) g = c;
        }
    const int ring[8][2] = {{2 * x, 2 * z - 1},     {2 * x + 1, 2 * z - 1}, {2 * x, 2 * z + 2},
                            {2 * x + 1, 2 * z + 2}, {2 * x - 1, 2 * z},     {2 * x - 1, 2 * z + 1},
                            {2 * x + 2, 2 * z},     {2 * x + 2, 2 * z + 1}};
    float V = 0;
    for (auto& p : ring)
        if (p[0] >= 0 && p[1] >= 0 && p[0] < n && p[1] < n) {
            float v = q->work[quadtree_index(k + 1, p[0], p[1])];
            if (v > V) V = v;
        }
    float d = q->L * 1.5826829301659018f * ldexpf(1.0f, -(k + 1));
    float ringv = (sqrtf(V) + d) * (sqrtf(V) + d);
    return ringv > g ? ringv : g;
}

long quadtree_error_pass(TerrainQuadtree* q, const Heightfield* hf, long budget) {
    if (!q->pass_running) {
        if (hf->change_count == q->pass_change) return 0;
        q->pass_running = true;
        q->pass_level = q->M;
        q->pass_node = q->pass_row = 0;
        q->pass_max = 0;
        q->pass_change = hf->change_count;
        q->pass_work = 0;
    } else if (hf->change_count != q->pass_change) {
        q->pass_level = q->M;  // the ground changed under the pass: again
        q->pass_node = q->pass_row = 0;
        q->pass_max = 0;
        q->pass_change = hf->change_count;
    }
    long spent = 0;
    while (q->pass_running && (budget < 0 || spent < budget)) {
        int k = q->pass_level, count = 1 << k, side = 2 << (q->M - k);
        int x = q->pass_node % count, z = q->pass_node / count;
        float e = row_error(hf, q->M, k, x, z, q->pass_row);
        if (e > q->pass_max) q->pass_max = e;
        spent += side + 1;
        if (++q->pass_row <= side) continue;
        spent += 10;
        q->work[quadtree_index(k, x, z)] = node_value(q, k, x, z, q->pass_max);
        q->pass_row = 0;
        q->pass_max = 0;
        if (++q->pass_node < count * count) continue;
        q->pass_node = 0;
        if (--q->pass_level >= 0) continue;
        float* t = q->active;
        q->active = q->work;
        q->work = t;
        q->pass_running = false;
        q->passes_done++;
    }
    q->pass_work += spent;
    return spent;
}

int clip_window_origin(int v, int shift, int count) {
    int o = ((v - (1 << (shift - 1))) >> shift) - 1;
    int hi = count - 4 > 0 ? count - 4 : 0;
    return o < 0 ? 0 : o > hi ? hi : o;
}

static void refine(TerrainQuadtree* q, const float eye[3], float cell, int k, int x, int z) {
    if (k >= q->M) return;
    int idx = quadtree_index(k, x, z);
    int h = 1 << (q->M - k);
    float cx = (float)((2 * x + 1) * h) * cell - eye[0], cz = (float)((2 * z + 1) * h) * cell - eye[2];
    if (!q->split[idx] && q->active[idx] > cx * cx + cz * cz) q->split[idx] = 1;
    if (!q->split[idx]) return;
    for (int b = 0; b < 2; b++)
        for (int a = 0; a < 2; a++) refine(q, eye, cell, k + 1, 2 * x + a, 2 * z + b);
}

void quadtree_select(TerrainQuadtree* q, const Heightfield* hf, const float eye[3]) {
    const int M = q->M;
    memset(q->split, 0, (size_t)q->node_count);
    // Forced: every node down to level M - 6 (base-block sized nodes).
    if (M >= 6) {
        int forced = quadtree_index(M - 5, 0, 0) + 1;
        memset(q->split, 1, (size_t)forced);
    }
    // The windows about the viewer.
    int vi = (int)floorf(eye[0] * hf->inv_cell), vj = (int)floorf(eye[2] * hf->inv_cell);
    int last = hf->size - 1;
    vi = vi < 0 ? 0 : vi > last ? last : vi;
    vj = vj < 0 ? 0 : vj > last ? last : vj;
    for (int k = M - 1; k >= 1; k--) {
        int count = 1 << k, shift = M - k + 1;
        int ox = clip_window_origin(vi, shift, count), oz = clip_window_origin(vj, shift, count);
        for (int z = oz; z < oz + 4 && z < count; z++)
            for (int x = ox; x < ox + 4 && x < count; x++) q->split[quadtree_index(k, x, z)] = 1;
    }
    refine(q, eye, hf->cell, 0, 0, 0);
    // Keep drawn neighbours within one level: a split node's parent and the
    // parents of its four edge neighbours split too.
    for (int k = M - 1; k >= 1; k--) {
        int count = 1 << k;
        for (int z = 0; z < count; z++)
            for (int x = 0; x < count; x++) {
                if (!q->split[quadtree_index(k, x, z)]) continue;
                const int nb[5][2] = {{x, z}, {x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}};
                for (auto& n : nb)
                    if (n[0] >= 0 && n[1] >= 0 && n[0] < count && n[1] < count)
                        q->split[quadtree_index(k - 1, n[0] >> 1, n[1] >> 1)] = 1;
            }
    }
    q->split[0] = 1;
}

struct EmitState {
    const TerrainQuadtree* q;
    const Heightfield* hf;
    const float* eye;
    const float* view;
    QuadtreeFan fan;
    void* user;
    int triangles;
};

static bool neighbour_split(const TerrainQuadtree* q, int k, int x, int z) {
    int count = 1 << k;
    if (x < 0 || z < 0 || x >= count || z >= count) return true;  // outside the track
    return q->split[quadtree_index(k, x, z)] != 0;
}

static void emit_fan(EmitState* s, int k, int x, int z) {
    const TerrainQuadtree* q = s->q;
    int h = 1 << (q->M - k), ci = (2 * x + 1) * h, cj = (2 * z + 1) * h;
    // Perimeter N, NW, W, SW, S, SE, E, NE; mid-edges only next to split
    // (or missing) neighbours.
    int p[8][2];
    int n = 0;
    auto add = [&](int i, int j) {
        p[n][0] = i;
        p[n][1] = j;
        n++;
    };
    if (neighbour_split(q, k, x, z - 1)) add(ci, cj - h);
    add(ci - h, cj - h);
    if (neighbour_split(q, k, x - 1, z)) add(ci - h, cj);
    add(ci - h, cj + h);
    if (neighbour_split(q, k, x, z + 1)) add(ci, cj + h);
    add(ci + h, cj + h);
    if (neighbour_split(q, k, x + 1, z)) add(ci + h, cj);
    add(ci + h, cj - h);
    int ij[8 * 6];
    for (int t = 0; t < n; t++) {
        int* v = ij + t * 6;
        v[0] = ci;
        v[1] = cj;
        v[2] = p[t][0];
        v[3] = p[t][1];
        v[4] = p[(t + 1) % n][0];
        v[5] = p[(t + 1) % n][1];
    }
    s->fan(s->user, k, x, z, ij, n);
    s->triangles += n;
}

static bool behind(const EmitState* s, int k, int x, int z) {
    if (!s->view) return false;
    const Heightfield* hf = s->hf;
    float side = (float)(2 << (s->q->M - k)) * hf->cell;
    float x0 = x * side, z0 = z * side;
    float fx = s->view[0] > 0 ? x0 + side : x0, fz = s->view[2] > 0 ? z0 + side : z0;
    float fy = s->view[1] > 0 ? hf->max_height : hf->min_height;
    return (fx - s->eye[0]) * s->view[0] + (fy - s->eye[1]) * s->view[1] + (fz - s->eye[2]) * s->view[2] < 0;
}

static void walk(EmitState* s, int k, int x, int z) {
    if (behind(s, k, x, z)) return;
    const TerrainQuadtree* q = s->q;
    if (k >= q->M || !q->split[quadtree_index(k, x, z)]) {
        emit_fan(s, k, x, z);
        return;
    }
    // Nearest child first: the quadrant of the node that holds the eye.
    int h = 1 << (q->M - k);
    float cx = (float)((2 * x + 1) * h) * s->hf->cell, cz = (float)((2 * z + 1) * h) * s->hf->cell;
    int ea = s->eye[0] >= cx ? 1 : 0, eb = s->eye[2] >= cz ? 1 : 0;
    const int order[4][2] = {{ea, eb}, {1 - ea, eb}, {ea, 1 - eb}, {1 - ea, 1 - eb}};
    for (auto& o : order) walk(s, k + 1, 2 * x + o[0], 2 * z + o[1]);
}

int quadtree_emit(const TerrainQuadtree* q, const Heightfield* hf, const float eye[3], const float view[3],
                  QuadtreeFan fan, void* user) {
    EmitState s = {q, hf, eye, view, fan, user, 0};
    walk(&s, 0, 0, 0);
    return s.triangles;
}

// --- GL state ---------------------------------------------------------------------------

enum { CLIP_LEVELS = 6, CLIP_TILES = 16, VERTEX_LIMIT = 16384, VERTEX_FLUSH = 16380 };
// A new track's base blocks are composed BLOCKS_PER_FRAME a frame, nearest
// the viewer first; until its block is done, ground far off shows the
// coarse set: the whole track composed once, without decals, from
// COARSE_SAMPLES tile-map cells per side.
enum { BLOCKS_PER_FRAME = 1, COARSE_SAMPLES = 128 };

struct TexSet {
    QzGLuint tex[3];  // colour, normal composite, specular
    int stamp;        // dirty stamp, 0 = clean; base blocks -1 = never composed
    bool valid;
    bool shiny;       // a specular decal went into it: drawn with the highlight
    int tx, tz;       // the tile held (clipmap), -1 = none
};

struct TerrainRender {
    const Heightfield* hf;
    TerrainQuadtree q;
    QzGLuint heights, shadows, vbo, vao, fbo;
    int heights_dim;
    TexSet clip[CLIP_LEVELS][CLIP_TILES];
    int origin[CLIP_LEVELS][2];
    TexSet* blocks;
    int block_side;    // base blocks per side
    TexSet coarse;     // the whole track, coarse; valid once composed
    int change_counter;
    QzArray<float>* lists;  // per texture set: x, y, z, u, v per vertex
    int list_count;
    int dim;
};

static TerrainRender state;
static bool built;
static TerrainOptions options = {0.125f / 50, 1, 128, true};
static float view_eye[3], view_dir[3] = {0, 0, -1};

void terrain_set_options(const TerrainOptions* o) {
    bool same = o->tau == options.tau && o->first_clip_level == options.first_clip_level &&
                o->texture_dim == options.texture_dim && o->mipmaps == options.mipmaps;
    options = *o;
    if (!same) terrain_render_free();  // built again with them on the next refresh or draw
}

void terrain_set_view(const float eye[3], const float view[3]) {
    memcpy(view_eye, eye, sizeof view_eye);
    memcpy(view_dir, view, sizeof view_dir);
}

static void free_set(TexSet* s) {
    qzglDeleteTextures(3, s->tex);
    memset(s, 0, sizeof *s);
}

void terrain_render_free() {
    if (!built) return;
    quadtree_free(&state.q);
    qzglDeleteTextures(1, &state.heights);
    qzglDeleteTextures(1, &state.shadows);
    qzglDeleteBuffers(1, &state.vbo);
    qzglDeleteVertexArrays(1, &state.vao);
    qzglDeleteFramebuffers(1, &state.fbo);
    for (int l = 0; l < CLIP_LEVELS; l++)
        for (int t = 0; t < CLIP_TILES; t++) free_set(&state.clip[l][t]);
    for (int b = 0; b < state.block_side * state.block_side; b++) free_set(&state.blocks[b]);
    qz_free(state.blocks);
    free_set(&state.coarse);
    for (int i = 0; i < state.list_count; i++) qz_array_free(&state.lists[i]);
    qz_free(state.lists);
    if (heightfield && heightfield->render == &state) heightfield->render = nullptr;
    memset(&state, 0, sizeof state);
    built = false;
}

// Composed textures are sampled three times for every ground pixel.  On a
// CPU rasteriser a trilinear sample costs nearly twice a bilinear one, and
// the ground's cost is a fifth lower with the nearest mipmap level; the
// clipmap already keeps the texel size on screen about even, so the level
// seams do not show.  A GPU filters trilinearly.
static void texture_params(bool mipmaps, bool repeat) {
    int mip_filter = qzgl_software_renderer() ? QZGL_LINEAR_MIPMAP_NEAREST : QZGL_LINEAR_MIPMAP_LINEAR;
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_S, repeat ? QZGL_REPEAT : QZGL_CLAMP_TO_EDGE);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_T, repeat ? QZGL_REPEAT : QZGL_CLAMP_TO_EDGE);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MAG_FILTER, QZGL_LINEAR);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MIN_FILTER, mipmaps ? mip_filter : QZGL_LINEAR);
}

// A texture to compose into: storage only, as no set is drawn before it is
// composed (filling and uploading pictures for a new track's few hundred
// sets cost more than composing its first blocks).
static QzGLuint composed_texture(int dim) {
    QzGLuint t;
    qzglGenTextures(1, &t);
    qzglBindTextureNow(QZGL_TEXTURE_2D, t);
    texture_params(options.mipmaps, false);
    qzglTexImage2D(QZGL_TEXTURE_2D, 0, QZGL_RGBA8, dim, dim, QZGL_RGBA, QZGL_UNSIGNED_BYTE, nullptr);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
    return t;
}

static void upload_height_block(const Heightfield* hf, int x0, int z0, int w, int h) {
    qzglBindTextureNow(QZGL_TEXTURE_2D, state.heights);
    qzglPixelStorei(QZGL_UNPACK_ROW_LENGTH, hf->size);
    qzglTexSubImage2D(QZGL_TEXTURE_2D, 0, x0, z0, w, h, QZGL_RED, QZGL_FLOAT,
                      hf->heights + (size_t)z0 * hf->size + x0);
    qzglPixelStorei(QZGL_UNPACK_ROW_LENGTH, 0);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
}

static bool build(Heightfield* hf) {
    terrain_render_free();
    memset(&state, 0, sizeof state);
    state.hf = hf;
    hf->render = &state;
    built = true;
    quadtree_init(&state.q, hf, options.tau);
    quadtree_error_pass(&state.q, hf, -1);
    int dim = hf->size - 1;
    state.heights_dim = dim;
    qzglGenTextures(1, &state.heights);
    qzglBindTextureNow(QZGL_TEXTURE_2D, state.heights);
    texture_params(false, false);
    qzglTexImage2D(QZGL_TEXTURE_2D, 0, QZGL_R32F, dim, dim, QZGL_RED, QZGL_FLOAT, nullptr);
    upload_height_block(hf, 0, 0, dim, dim);
    // Everything is uploaded: no block is waiting any more.
    for (int bz = 0; bz < hf->block_side; bz++)
        for (int bx = 0; bx < hf->block_side; bx++) hf_clear_block(hf, bx, bz);
    // Shadows: 0 lit .. 255 shadowed, one byte per sample.
    uint8_t* sh = (uint8_t*)qz_calloc((size_t)dim * dim, 1);
    if (hf->shadows)
        for (int j = 0; j < dim; j++) memcpy(sh + (size_t)j * dim, hf->shadows + (size_t)j * hf->size, (size_t)dim);
    qzglGenTextures(1, &state.shadows);
    qzglBindTextureNow(QZGL_TEXTURE_2D, state.shadows);
    texture_params(true, false);
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);
    qzglTexImage2D(QZGL_TEXTURE_2D, 0, QZGL_R8, dim, dim, QZGL_RED, QZGL_UNSIGNED_BYTE, sh);
    qzglGenerateMipmap(QZGL_TEXTURE_2D);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
    qz_free(sh);

    qzglGenVertexArrays(1, &state.vao);
    qzglGenBuffers(1, &state.vbo);
    qzglBindVertexArray(state.vao);
    qzglBindBuffer(QZGL_ARRAY_BUFFER, state.vbo);
    qzglBufferData(QZGL_ARRAY_BUFFER, VERTEX_LIMIT * 20, nullptr, QZGL_STREAM_DRAW);
    qzglEnableVertexAttribArray(ATTR_POSITION);
    qzglVertexAttribPointer(ATTR_POSITION, 3, QZGL_FLOAT, false, 20, 0);
    qzglEnableVertexAttribArray(ATTR_TEXCOORD);
    qzglVertexAttribPointer(ATTR_TEXCOORD, 2, QZGL_FLOAT, false, 20, 12);
    qzglBindVertexArray(0);
    qzglGenFramebuffers(1, &state.fbo);

    state.dim = options.texture_dim;
    for (int l = 0; l < CLIP_LEVELS; l++)
        for (int t = 0; t < CLIP_TILES; t++) {
            TexSet& s = state.clip[l][t];
            if (l >= options.first_clip_level && l <= hf->level - 2)
                for (int p = 0; p < 3; p++) s.tex[p] = composed_texture(state.dim);
            s.tx = s.tz = -1;
        }
    state.block_side = hf->level >= 6 ? 1 << (hf->level - 6) : 1;
    int nb = state.block_side * state.block_side;
    state.blocks = (TexSet*)qz_calloc((size_t)nb, sizeof(TexSet));
    for (int b = 0; b < nb; b++) {
        for (int p = 0; p < 3; p++) state.blocks[b].tex[p] = composed_texture(state.dim);
        state.blocks[b].stamp = -1;
    }
    for (int p = 0; p < 3; p++) state.coarse.tex[p] = composed_texture(state.dim);
    // One list per clipmap tile and base block, and the coarse set's last.
    state.list_count = CLIP_LEVELS * CLIP_TILES + nb + 1;
    state.lists = (QzArray<float>*)qz_calloc((size_t)state.list_count, sizeof(QzArray<float>));
    return true;
}

static Heightfield* current() {
    Heightfield* hf = heightfield;
    if (!hf || !qzgl_ready()) return nullptr;
    if (hf->render != &state || state.hf != hf) build(hf);
    return hf;
}

// --- composition --------------------------------------------------------------------

static void quad(float x0, float z0, float x1, float z1, float s0, float t0, float s1, float t1) {
    qzglTexCoord2f(s0, t0);
    qzglVertex3f(x0, z0, 0);
    qzglTexCoord2f(s0, t1);
    qzglVertex3f(x0, z1, 0);
    qzglTexCoord2f(s1, t1);
    qzglVertex3f(x1, z1, 0);
    qzglTexCoord2f(s1, t0);
    qzglVertex3f(x1, z0, 0);
}

// Decals overlapping the square, in index order, drawn with the texture that
// `which` picks (0 colour, 1 normal map, 2 specular map).
static void draw_decals(const Heightfield* hf, float x0, float z0, float size, int which) {
    static QzArray<int> under;
    decals_in_square(x0, z0, size, &under);
    for (int k = 0; k < under.count; k++) {
        const Decal& d = hf->decals[under.items[k]];
        int tex = which == 0 ? d.texture : which == 1 ? d.normal_map : d.specular_map;
        if (!tex) continue;
        terrain_stats.decals++;
        float c[4][2];
        decal_corners(&d, c);
        static const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        bind_texture_id(tex);
        qzglBegin(QZGL_QUADS);
        for (int v = 0; v < 4; v++) {
            qzglTexCoord2f(st[v][0], st[v][1]);
            qzglVertex3f(c[v][0], c[v][1], 0);
        }
        qzglEnd();
    }
}

static bool any_specular_decal(const Heightfield* hf, float x0, float z0, float size) {
    static QzArray<int> under;
    decals_in_square(x0, z0, size, &under);
    for (int k = 0; k < under.count; k++)
        if (hf->decals[under.items[k]].specular_map) return true;
    return false;
}

static bool attach(QzGLuint tex) {
    qzglFramebufferTexture2D(QZGL_FRAMEBUFFER, QZGL_COLOR_ATTACHMENT0, QZGL_TEXTURE_2D, tex, 0);
    QzGLenum status = qzglCheckFramebufferStatus(QZGL_FRAMEBUFFER);
    if (status != QZGL_FRAMEBUFFER_COMPLETE) {
        kapl_log("Framebuffer error %x\n", status);
        return false;
    }
    return true;
}

static void finish_pass(QzGLuint tex) {
    if (!options.mipmaps) return;
    qzglBindTextureNow(QZGL_TEXTURE_2D, tex);
    qzglGenerateMipmap(QZGL_TEXTURE_2D);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
}

// The texture of tile-map cell (x, z)'s tile, 0 = none.
static int cell_texture(const Heightfield* hf, int x, int z) {
    int t = hf->tile_map[((size_t)z << hf->tile_shift) + x];
    return t < hf->tile_count ? hf->tiles[t].texture : 0;
}

// Composes the square of n x n tile-map cells from cell (cx, cz), the
// colour from every step-th cell each way (the cell's tile over the step x
// step square), with the decals or without them.
static void compose(const Heightfield* hf, TexSet* set, int cx, int cz, int n, int step = 1, bool decals = true) {
    terrain_stats.composed_tiles++;
    float tc = hf->tile_cell, x0 = cx * tc, z0 = cz * tc, size = n * tc;
    qzglBindFramebuffer(QZGL_FRAMEBUFFER, state.fbo);
    qzglViewport(0, 0, state.dim, state.dim);
    qzglDisable(QZGL_DEPTH_TEST);
    qzglDepthMask(false);
    qzglDisable(QZGL_CULL_FACE);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPushMatrix();
    qzglLoadIdentity();
    qzglOrtho(x0, x0 + size, z0, z0 + size, -100, 100);
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPushMatrix();
    qzglLoadIdentity();
    qzglColor4f(1, 1, 1, 1);
    qzglActiveTexture(QZGL_TEXTURE0);

    // Colour: every cell with its tile's texture, then the colour decals.
    if (attach(set->tex[0])) {
        qzgl_use_program(PROGRAM_UNLIT);
        qzglDisable(QZGL_BLEND);
        // A bind and a draw per tile texture, however the tiles interleave
        // (a draw per change of tile cost a CPU rasteriser more than the
        // pixels); the quads do not overlap, so their order changes nothing.
        static QzArray<int> kinds;
        kinds.count = 0;
        for (int z = cz; z < cz + n; z += step)
            for (int x = cx; x < cx + n; x += step) {
                int tex = cell_texture(hf, x, z), k = 0;
                while (k < kinds.count && kinds.items[k] != tex) k++;
                if (k == kinds.count) *qz_array_push(&kinds) = tex;
            }
        for (int k = 0; k < kinds.count; k++) {
            int tex = kinds.items[k];
            bind_texture_id(tex);
            qzglBegin(QZGL_QUADS);
            for (int z = cz; z < cz + n; z += step)
                for (int x = cx, run; x < cx + n; x += run) {
                    run = step;
                    if (cell_texture(hf, x, z) != tex) continue;
                    // Sparse samples of one tile along a row make one quad:
                    // the tile's picture squeezed into a texel's height
                    // reads as its average colour however long the quad.
                    while (step > 1 && x + run < cx + n && cell_texture(hf, x + run, z) == tex) run += step;
                    quad(x * tc, z * tc, (x + run) * tc, (z + step) * tc, 0.0625f, 0.0625f, 0.9375f, 0.9375f);
                }
            qzglEnd();
        }
        qzglEnable(QZGL_BLEND);
        qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
        if (decals) draw_decals(hf, x0, z0, size, 0);
        finish_pass(set->tex[0]);
    }
    // Normal composite: the flat normal with the baked shadows, then the
    // normal-map decals.
    if (attach(set->tex[1])) {
        qzgl_use_program(PROGRAM_TERRAIN_NORMALS);
        // The ground's slope comes from the heights, baked in here.
        qzgl_set_spacing(hf->cell);
        qzgl_set_heights_dim_inv(1.0f / state.heights_dim);
        qzglActiveTexture(QZGL_TEXTURE0 + 3);
        qzglBindTexture(QZGL_TEXTURE_2D, state.heights);
        qzglDisable(QZGL_BLEND);
        qzglActiveTexture(QZGL_TEXTURE0 + 1);
        qzglBindTexture(QZGL_TEXTURE_2D, state.shadows);
        qzglMatrixMode(QZGL_TEXTURE);
        qzglPushMatrix();
        qzglLoadIdentity();
        qzglScalef(1 / hf->width, 1 / hf->width, 1);
        qzglMatrixMode(QZGL_MODELVIEW);
        qzglActiveTexture(QZGL_TEXTURE0);
        qzglBindTexture(QZGL_TEXTURE_2D, qzgl_flat_normal_texture());
        qzglBegin(QZGL_QUADS);
        quad(x0, z0, x0 + size, z0 + size, 0, 0, 1, 1);
        qzglEnd();
        qzglEnable(QZGL_BLEND);
        if (decals) draw_decals(hf, x0, z0, size, 1);
        qzglActiveTexture(QZGL_TEXTURE0 + 3);
        qzglBindTexture(QZGL_TEXTURE_2D, 0);
        qzglActiveTexture(QZGL_TEXTURE0 + 1);
        qzglMatrixMode(QZGL_TEXTURE);
        qzglPopMatrix();
        qzglBindTexture(QZGL_TEXTURE_2D, 0);
        qzglMatrixMode(QZGL_MODELVIEW);
        qzglActiveTexture(QZGL_TEXTURE0);
        finish_pass(set->tex[1]);
    }
    // Specular: no intensity and the highest exponent, then the specular
    // decals.  Without a specular decal the set is drawn matte, which never
    // reads this texture: the pass and its mipmaps are skipped.
    set->shiny = decals && any_specular_decal(hf, x0, z0, size);
    if (set->shiny && attach(set->tex[2])) {
        qzgl_use_program(PROGRAM_UNLIT);
        qzglDisable(QZGL_BLEND);
        qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture());
        qzglColor4f(0, 1, 1, 1);
        qzglBegin(QZGL_QUADS);
        quad(x0, z0, x0 + size, z0 + size, 0, 0, 1, 1);
        qzglEnd();
        qzglColor4f(1, 1, 1, 1);
        qzglEnable(QZGL_BLEND);
        draw_decals(hf, x0, z0, size, 2);
        finish_pass(set->tex[2]);
    }
    qzglDisable(QZGL_BLEND);
    qzglMatrixMode(QZGL_PROJECTION);
    qzglPopMatrix();
    qzglMatrixMode(QZGL_MODELVIEW);
    qzglPopMatrix();
    qzglBindFramebuffer(QZGL_FRAMEBUFFER, 0);
    qzglEnable(QZGL_DEPTH_TEST);
    qzglDepthMask(true);
    qzglEnable(QZGL_CULL_FACE);
    qzgl_use_program(PROGRAM_UNLIT);
}

static int clip_levels_top(const Heightfield* hf) { return hf->level - 2 < 5 ? hf->level - 2 : 5; }

static int viewer_grid(float v, const Heightfield* hf) {
    int g = (int)floorf(v * hf->inv_cell);
    return g < 0 ? 0 : g > hf->size - 1 ? hf->size - 1 : g;
}

// Marks the tiles and blocks over grid block (bx, bz) of TERRAIN_BLOCK samples.
static void stamp_dirty(const Heightfield* hf, int bx, int bz) {
    int c0x = bx * TERRAIN_BLOCK / 2, c0z = bz * TERRAIN_BLOCK / 2, n = TERRAIN_BLOCK / 2;  // tile cells
    for (int l = options.first_clip_level; l <= clip_levels_top(hf); l++)
        for (int t = 0; t < CLIP_TILES; t++) {
            TexSet& s = state.clip[l][t];
            if (s.tx < 0 || s.stamp) continue;
            int side = 1 << l, x0 = s.tx * side, z0 = s.tz * side;
            if (x0 < c0x + n && x0 + side > c0x && z0 < c0z + n && z0 + side > c0z) s.stamp = state.change_counter;
        }
    for (int b = 0; b < state.block_side * state.block_side; b++) {
        TexSet& s = state.blocks[b];
        int x0 = (b % state.block_side) * 64, z0 = (b / state.block_side) * 64;
        if (s.stamp == 0 && x0 < c0x + n && x0 + 64 > c0x && z0 < c0z + n && z0 + 64 > c0z)
            s.stamp = state.change_counter;
    }
}

void terrain_refresh(int blocks, long error_budget) {
    Heightfield* hf = current();
    if (!hf) return;
    terrain_stats.error_work = quadtree_error_pass(&state.q, hf, error_budget);
    terrain_stats.height_blocks = 0;
    int B = hf->block_side, total = B * B, start = hf->resync_cursor;
    for (int n = 0; n < total && (blocks < 0 || terrain_stats.height_blocks < blocks); n++) {
        int b = (start + n) % total, bx = b % B, bz = b / B;
        if (!hf_block_dirty(hf, bx, bz)) continue;
        int x0 = bx * TERRAIN_BLOCK, z0 = bz * TERRAIN_BLOCK;
        int w = x0 + TERRAIN_BLOCK > state.heights_dim ? state.heights_dim - x0 : TERRAIN_BLOCK;
        int h = z0 + TERRAIN_BLOCK > state.heights_dim ? state.heights_dim - z0 : TERRAIN_BLOCK;
        if (w > 0 && h > 0) upload_height_block(hf, x0, z0, w, h);
        stamp_dirty(hf, bx, bz);
        hf_clear_block(hf, bx, bz);
        hf->resync_cursor = (b + 1) % total;
        terrain_stats.height_blocks++;
    }
}

int nearest_to_compose(int ox, int oz, int columns, int count, int shift, int vi, int vj, const bool* todo) {
    int best = -1;
    long long best_d2 = 0;
    for (int k = 0; k < count; k++) {
        if (!todo[k]) continue;
        // Twice the centre, against twice the middle of the viewer's cell.
        long long dx = ((2LL * (ox + k % columns) + 1) << shift) - (2LL * vi + 1);
        long long dz = ((2LL * (oz + k / columns) + 1) << shift) - (2LL * vj + 1);
        long long d2 = dx * dx + dz * dz;
        if (best < 0 || d2 < best_d2) best = k, best_d2 = d2;
    }
    return best;
}

int nearest_tile_to_compose(int ox, int oz, int shift, int vi, int vj, const bool todo[16]) {
    return nearest_to_compose(ox, oz, 4, 16, shift, vi, vj, todo);
}

// Side of a base block in tile-map cells.
static int block_cells(const Heightfield* hf) { return hf->level >= 6 ? 64 : hf->tile_side; }

// The coarse set first, then up to BLOCKS_PER_FRAME base blocks never
// composed, nearest the viewer at grid (vi, vj) first.
static void compose_new_blocks(const Heightfield* hf, int vi, int vj) {
    if (!state.coarse.valid) {
        int step = hf->tile_side > COARSE_SAMPLES ? hf->tile_side / COARSE_SAMPLES : 1;
        // Without the decals: over the whole track they cost four times
        // a block, for ground that shows only until its block is done.
        compose(hf, &state.coarse, 0, 0, hf->tile_side, step, false);
        state.coarse.valid = true;
    }
    int nb = state.block_side * state.block_side, bn = block_cells(hf), shift = 0;
    while ((1 << shift) < 2 * bn) shift++;  // a block spans 2^shift grid cells
    static QzArray<bool> todo;
    todo.count = 0;
    for (int b = 0; b < nb; b++) *qz_array_push(&todo) = state.blocks[b].stamp == -1;
    for (int n = 0; n < BLOCKS_PER_FRAME; n++) {
        int b = nearest_to_compose(0, 0, state.block_side, nb, shift, vi, vj, todo.items);
        if (b < 0) break;
        TexSet& s = state.blocks[b];
        compose(hf, &s, (b % state.block_side) * bn, (b / state.block_side) * bn, bn);
        s.stamp = 0;
        s.valid = true;
        todo.items[b] = false;
    }
    terrain_stats.blocks_pending = 0;
    for (int b = 0; b < nb; b++) terrain_stats.blocks_pending += todo.items[b];
}

void terrain_update_textures() {
    Heightfield* hf = current();
    if (!hf) return;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    terrain_stats.composed_tiles = 0;
    terrain_stats.decals = 0;
    state.change_counter++;
    int vi = viewer_grid(view_eye[0], hf), vj = viewer_grid(view_eye[2], hf);
    int top = clip_levels_top(hf);
    for (int l = top; l >= options.first_clip_level; l--) {
        int count = 1 << (hf->level - l);
        int ox = clip_window_origin(vi, l + 1, count), oz = clip_window_origin(vj, l + 1, count);
        state.origin[l][0] = ox;
        state.origin[l][1] = oz;
        for (int tz = oz; tz < oz + 4; tz++)
            for (int tx = ox; tx < ox + 4; tx++) {
                TexSet& s = state.clip[l][(tz & 3) * 4 + (tx & 3)];
                if (s.tx != tx || s.tz != tz) {
                    s.tx = tx;
                    s.tz = tz;
                    s.valid = false;
                    s.stamp = 0;
                }
            }
    }
    compose_new_blocks(hf, vi, vj);
    for (int l = top; l >= options.first_clip_level; l--) {
        int ox = state.origin[l][0], oz = state.origin[l][1];
        bool todo[16];
        for (int k = 0; k < 16; k++) todo[k] = !state.clip[l][((oz + k / 4) & 3) * 4 + ((ox + k % 4) & 3)].valid;
        int k = nearest_tile_to_compose(ox, oz, l + 1, vi, vj, todo);
        if (k < 0) continue;
        int tx = ox + k % 4, tz = oz + k / 4;
        TexSet& s = state.clip[l][(tz & 3) * 4 + (tx & 3)];
        compose(hf, &s, tx << l, tz << l, 1 << l);
        s.valid = true;
        s.stamp = 0;
    }
    // The oldest dirty tile or block.
    TexSet* oldest = nullptr;
    int ox = 0, oz = 0, on = 0;
    for (int l = options.first_clip_level; l <= top; l++)
        for (int t = 0; t < CLIP_TILES; t++) {
            TexSet& s = state.clip[l][t];
            if (s.stamp > 0 && s.valid && (!oldest || s.stamp < oldest->stamp)) {
                oldest = &s;
                ox = s.tx << l;
                oz = s.tz << l;
                on = 1 << l;
            }
        }
    for (int b = 0; b < state.block_side * state.block_side; b++) {
        TexSet& s = state.blocks[b];
        if (s.stamp > 0 && (!oldest || s.stamp < oldest->stamp)) {
            oldest = &s;
            ox = (b % state.block_side) * 64;
            oz = (b / state.block_side) * 64;
            on = 64;
        }
    }
    terrain_stats.texture_age = oldest ? state.change_counter - oldest->stamp : 0;
    if (oldest) {
        compose(hf, oldest, ox, oz, on);
        oldest->stamp = 0;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    terrain_stats.compose_ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
}

// --- drawing ---------------------------------------------------------------------------

struct FanUser {
    const Heightfield* hf;
};

// The texture set of node (k, x, z): its list index and the square (in
// tile-map cells) the set covers.
static int texture_set(const Heightfield* hf, int k, int x, int z, int* sx, int* sz, int* sn) {
    int h = 1 << (hf->level - k);  // node side in tile cells
    int cx = x * h, cz = z * h;
    int t = hf->level - k;
    if (t < options.first_clip_level) t = options.first_clip_level;
    for (int l = t; l <= clip_levels_top(hf); l++) {
        int tx = cx >> l, tz = cz >> l;
        if (tx < state.origin[l][0] || tx >= state.origin[l][0] + 4 || tz < state.origin[l][1] ||
            tz >= state.origin[l][1] + 4)
            continue;
        const TexSet& s = state.clip[l][(tz & 3) * 4 + (tx & 3)];
        if (s.tx != tx || s.tz != tz || !s.valid || !s.tex[0]) continue;
        *sx = tx << l;
        *sz = tz << l;
        *sn = 1 << l;
        return l * CLIP_TILES + (tz & 3) * 4 + (tx & 3);
    }
    int bn = block_cells(hf);
    int bx = cx / bn, bz = cz / bn;
    if (!state.blocks[bz * state.block_side + bx].valid) {
        *sx = *sz = 0;
        *sn = hf->tile_side;
        return state.list_count - 1;
    }
    *sx = bx * bn;
    *sz = bz * bn;
    *sn = bn;
    return CLIP_LEVELS * CLIP_TILES + bz * state.block_side + bx;
}

static void fan_to_lists(void* user, int k, int x, int z, const int* ij, int triangles) {
    const Heightfield* hf = ((FanUser*)user)->hf;
    int sx, sz, sn;
    int set = texture_set(hf, k, x, z, &sx, &sz, &sn);
    QzArray<float>& list = state.lists[set];
    float inv = 1.0f / (sn * hf->tile_cell), ox = sx * hf->tile_cell, oz = sz * hf->tile_cell;
    for (int v = 0; v < triangles * 3; v++) {
        int i = ij[v * 2], j = ij[v * 2 + 1];
        float px = i * hf->cell, pz = j * hf->cell;
        float* f;
        for (int c = 0; c < 5; c++) f = qz_array_push(&list);
        f -= 4;
        f[0] = px;
        f[1] = sample(hf, i, j);
        f[2] = pz;
        f[3] = (px - ox) * inv;
        f[4] = (pz - oz) * inv;
    }
}

static const TexSet* set_of(int index) {
    if (index < CLIP_LEVELS * CLIP_TILES) return &state.clip[index / CLIP_TILES][index % CLIP_TILES];
    if (index == state.list_count - 1) return &state.coarse;
    return &state.blocks[index - CLIP_LEVELS * CLIP_TILES];
}

// The ground program with the lighting's colours, the stream bound.
static void start_ground_program(int program) {
    qzgl_use_program(program);
    qzgl_set_ambient(lighting.ambient[0], lighting.ambient[1], lighting.ambient[2], 1);
    qzgl_set_diffuse(lighting.sun_color[0], lighting.sun_color[1], lighting.sun_color[2]);
    if (program == PROGRAM_TERRAIN)
        qzgl_set_specular_color(lighting.sun_color[0], lighting.sun_color[1], lighting.sun_color[2]);
    qzglBindVertexArray(state.vao);
    qzglBindBuffer(QZGL_ARRAY_BUFFER, state.vbo);
}

void terrain_draw() {
    Heightfield* hf = current();
    if (!hf) return;
    quadtree_select(&state.q, hf, view_eye);
    for (int i = 0; i < state.list_count; i++) state.lists[i].count = 0;
    FanUser user = {hf};
    terrain_stats.triangles = quadtree_emit(&state.q, hf, view_eye, view_dir, fan_to_lists, &user);
    terrain_stats.draw_calls = 0;
    terrain_stats.shiny_triangles = 0;
    terrain_stats.coarse_triangles = state.lists[state.list_count - 1].count / 15;

    // In the lists' order, finest clipmap level first, so that the near
    // ground hides what lies behind it before that is shaded; the program
    // changes where the shine does.
    int program = 0;
    for (int i = 0; i < state.list_count; i++) {
        const QzArray<float>& list = state.lists[i];
        int vertices = list.count / 5;
        if (!vertices) continue;
        const TexSet* s = set_of(i);
        int wanted = s->shiny ? PROGRAM_TERRAIN : PROGRAM_TERRAIN_MATTE;
        if (wanted != program) {
            start_ground_program(wanted);
            program = wanted;
        }
        if (s->shiny) terrain_stats.shiny_triangles += vertices / 3;
        int units = s->shiny ? 3 : 2;
        for (int u = units - 1; u >= 0; u--) {
            qzglActiveTexture(QZGL_TEXTURE0 + u);
            qzglBindTexture(QZGL_TEXTURE_2D, s->tex[u]);
        }
        for (int first = 0; first < vertices; first += VERTEX_FLUSH) {
            int n = vertices - first < VERTEX_FLUSH ? vertices - first : VERTEX_FLUSH;
            qzglBufferData(QZGL_ARRAY_BUFFER, VERTEX_LIMIT * 20, nullptr, QZGL_STREAM_DRAW);
            qzglBufferSubData(QZGL_ARRAY_BUFFER, 0, (ptrdiff_t)n * 20, list.items + (size_t)first * 5);
            qzglDrawArrays(QZGL_TRIANGLES, 0, n);
            terrain_stats.draw_calls++;
        }
    }
    qzglBindVertexArray(0);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzgl_use_program(PROGRAM_UNLIT);
}
