// The terrain renderer's quadtree: error bounds computed in budgeted slices,
// the viewer windows, and a selection that leaves no cracks.
#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <utility>
#include <vector>

#include "gfx/terrain_render.h"
#include "track/terrain.h"

namespace {

// A bumpy heightfield of level m with a fixed pattern of hills and a pit.
Heightfield* bumpy(int m) {
    Heightfield* hf = create_flat_heightfield(m, 2.0f, 0.0f);
    for (int j = 0; j < hf->size; j++)
        for (int i = 0; i < hf->size; i++)
            hf->heights[j * hf->size + i] =
                6 * sinf(i * 0.21f) * cosf(j * 0.13f) + ((i * 7919 + j * 104729) % 17) * 0.05f + (i == 40 && j == 41 ? -9 : 0);
    hf->min_height = -20;
    hf->max_height = 20;
    return hf;
}

TEST(TerrainQuadtree, NodeIndicesAreLevelOrder) {
    struct Case {
        int k, x, z, index;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 1, 4}, {2, 0, 0, 5}, {2, 3, 3, 20}, {3, 0, 0, 21}};
    for (auto& c : cases) EXPECT_EQ(quadtree_index(c.k, c.x, c.z), c.index) << c.k << "," << c.x << "," << c.z;
}

TEST(TerrainQuadtree, WindowClampsAtTheEdges) {
    // Nodes of side 2^shift among count per side; the window is 4 wide.
    struct Case {
        int v, shift, count, origin;
    } cases[] = {
        {0, 3, 16, 0},     // at the corner the window clamps, it does not shrink
        {127, 3, 16, 12},  // the far corner
        {64, 3, 16, 6},    // centred: ((64 - 4) >> 3) - 1
        {70, 3, 16, 7},
        {5, 1, 4, 0},      // as many nodes as the window
    };
    for (auto& c : cases) EXPECT_EQ(clip_window_origin(c.v, c.shift, c.count), c.origin) << c.v;
}

// Invalid clipmap tiles are composed nearest the viewer first (one a frame
// per level), so the ground in front of the camera sharpens first.
TEST(TerrainQuadtree, TilesNearestTheViewerAreComposedFirst) {
    bool all[16], none[16], ends[16];
    for (int k = 0; k < 16; k++) all[k] = true, none[k] = false, ends[k] = k == 0 || k == 15;
    struct Case {
        int ox, oz, shift, vi, vj;
        const bool* todo;
        int tile;
    } cases[] = {
        {0, 0, 1, 4, 4, all, 10},    // in the middle of the window: not the first row's first tile
        {0, 0, 1, 0, 0, all, 0},     // at the corner
        {0, 0, 1, 7, 1, all, 3},     // along the first row's far end
        {0, 0, 1, 7, 7, ends, 15},   // of the two left, the near one
        {0, 0, 1, 0, 0, ends, 0},
        {6, 6, 3, 70, 70, all, 10},  // a window away from the origin, bigger tiles
        {0, 0, 1, 4, 4, none, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearest_tile_to_compose(c.ox, c.oz, c.shift, c.vi, c.vj, c.todo), c.tile)
            << c.vi << "," << c.vj << " in the window at " << c.ox << "," << c.oz;
    // Frame after frame the composed tiles come no nearer than the last.
    bool todo[16];
    for (int k = 0; k < 16; k++) todo[k] = true;
    double last = 0;
    for (int frame = 0; frame < 16; frame++) {
        int k = nearest_tile_to_compose(0, 0, 2, 5, 10, todo);
        ASSERT_GE(k, 0);
        double d = hypot((k % 4 + 0.5) * 4 - 5.5, (k / 4 + 0.5) * 4 - 10.5);
        EXPECT_GE(d, last - 1e-9) << "frame " << frame;
        last = d;
        todo[k] = false;
    }
    EXPECT_EQ(nearest_tile_to_compose(0, 0, 2, 5, 10, todo), -1);
}

// A new track's base blocks, 8 to a row of 128 grid cells each: the block
// under the viewer first, however far along the row it is, then its
// neighbours, and the rows are not mixed up with the columns.
TEST(TerrainQuadtree, BaseBlocksNearestTheViewerAreComposedFirst) {
    bool all[64], right_half[64];
    for (int k = 0; k < 64; k++) all[k] = true, right_half[k] = k % 8 >= 4;
    struct Case {
        int vi, vj;
        const bool* todo;
        int block;
    } cases[] = {
        {0, 0, all, 0},
        {1000, 10, all, 7},       // the first row's last block
        {10, 1000, all, 56},      // the last row's first
        {300, 650, all, 42},      // row 5, column 2
        {300, 650, right_half, 44},  // its own block done: the nearest of the rest
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearest_to_compose(0, 0, 8, 64, 7, c.vi, c.vj, c.todo), c.block) << c.vi << "," << c.vj;
}

TEST(TerrainQuadtree, SlicedErrorPassMatchesTheWholeOneWithinItsBudget) {
    Heightfield* hf = bumpy(6);
    TerrainQuadtree whole, sliced;
    quadtree_init(&whole, hf, 0.01f);
    quadtree_init(&sliced, hf, 0.01f);
    long total = quadtree_error_pass(&whole, hf, -1);
    EXPECT_EQ(whole.passes_done, 1);
    int calls = 0;
    long most = 0;
    while (sliced.passes_done == 0 && calls < 100000) {
        long spent = quadtree_error_pass(&sliced, hf, 8000);
        most = spent > most ? spent : most;
        calls++;
    }
    EXPECT_EQ(sliced.passes_done, 1);
    EXPECT_GT(calls, 1);
    // A call stops at the first row that reaches the budget.
    EXPECT_LE(most, 8000 + hf->size + 10);
    EXPECT_EQ(sliced.pass_work, total);
    for (int i = 0; i < whole.node_count; i++) ASSERT_EQ(whole.active[i], sliced.active[i]) << i;
    // Values never shrink from a node to its parent.
    for (int k = 1; k <= whole.M; k++)
        for (int z = 0; z < (1 << k); z++)
            for (int x = 0; x < (1 << k); x++)
                ASSERT_GE(whole.active[quadtree_index(k - 1, x / 2, z / 2)], whole.active[quadtree_index(k, x, z)]);
    // Nothing changed: no new pass.  A change restarts it.
    EXPECT_EQ(quadtree_error_pass(&whole, hf, 8000), 0);
    hf->change_count++;
    EXPECT_GT(quadtree_error_pass(&whole, hf, 8000), 0);
    EXPECT_TRUE(whole.pass_running);
    quadtree_free(&whole);
    quadtree_free(&sliced);
    free_heightfield(hf);
}

TEST(TerrainQuadtree, NodeErrorMeasuresTheFineGridAgainstTheCoarseTriangles) {
    Heightfield* hf = create_flat_heightfield(3, 1.0f, 0.0f);
    EXPECT_EQ(quadtree_node_error(hf, 3, 0, 0, 0), 0.0f);
    hf->heights[5 * hf->size + 6] = 2.5f;  // one raised sample
    EXPECT_FLOAT_EQ(quadtree_node_error(hf, 3, 0, 0, 0), 2.5f);
    EXPECT_FLOAT_EQ(quadtree_node_error(hf, 3, 1, 0, 0), 2.5f);
    EXPECT_EQ(quadtree_node_error(hf, 3, 1, 1, 1), 0.0f);
    // A node that does not hold the sample.
    EXPECT_EQ(quadtree_node_error(hf, 3, 2, 3, 2), 0.0f);
    free_heightfield(hf);
}

struct Mesh {
    std::map<std::pair<long, long>, int> edges;  // undirected edge -> uses
    int triangles = 0;
    int size = 0;
};

long key(int i, int j, int size) { return (long)j * size + i; }

void collect(void* user, int, int, int, const int* ij, int triangles) {
    Mesh* m = (Mesh*)user;
    for (int t = 0; t < triangles; t++) {
        const int* v = ij + t * 6;
        for (int e = 0; e < 3; e++) {
            long a = key(v[e * 2], v[e * 2 + 1], m->size), b = key(v[(e + 1) % 3 * 2], v[(e + 1) % 3 * 2 + 1], m->size);
            m->edges[{a < b ? a : b, a < b ? b : a}]++;
        }
        m->triangles++;
    }
}

bool on_border(long k, int size) {
    int i = (int)(k % size), j = (int)(k / size);
    return i == 0 || j == 0 || i == size - 1 || j == size - 1;
}

TEST(TerrainQuadtree, SelectionHasNoCracksFromAnyViewpoint) {
    Heightfield* hf = bumpy(7);
    TerrainQuadtree q;
    for (float tau : {0.5f, 0.05f, 0.005f}) {
        quadtree_init(&q, hf, tau);
        quadtree_error_pass(&q, hf, -1);
        const float eyes[][3] = {{1, 30, 1}, {256, 10, 256}, {510, 5, 100}, {300, 40, 20}};
        for (auto& eye : eyes) {
            quadtree_select(&q, hf, eye);
            Mesh m;
            m.size = hf->size;
            int tris = quadtree_emit(&q, hf, eye, nullptr, collect, &m);
            ASSERT_EQ(tris, m.triangles);
            // Every edge inside the track is shared by exactly two
            // triangles: a T-junction would leave a long edge used once.
            for (auto& e : m.edges) {
                bool border = on_border(e.first.first, m.size) && on_border(e.first.second, m.size) &&
                              (e.first.first % m.size == e.first.second % m.size ||
                               e.first.first / m.size == e.first.second / m.size);
                ASSERT_EQ(e.second, border ? 1 : 2) << "tau " << tau << " eye " << eye[0] << "," << eye[2];
            }
        }
        quadtree_free(&q);
    }
    free_heightfield(hf);
}

TEST(TerrainQuadtree, DetailFollowsTheViewerAndTheTolerance) {
    Heightfield* hf = bumpy(7);
    TerrainQuadtree coarse, fine;
    quadtree_init(&coarse, hf, 1.0f);
    quadtree_init(&fine, hf, 0.01f);
    quadtree_error_pass(&coarse, hf, -1);
    quadtree_error_pass(&fine, hf, -1);
    const float eye[3] = {256, 10, 256};
    Mesh a, b;
    a.size = b.size = hf->size;
    quadtree_select(&coarse, hf, eye);
    quadtree_select(&fine, hf, eye);
    int ta = quadtree_emit(&coarse, hf, eye, nullptr, collect, &a);
    int tb = quadtree_emit(&fine, hf, eye, nullptr, collect, &b);
    EXPECT_LT(ta, tb);
    // Looking away along -x from the east edge culls most of the track.
    const float edge[3] = {500, 10, 256}, view[3] = {1, 0, 0};
    Mesh c;
    c.size = hf->size;
    EXPECT_LT(quadtree_emit(&fine, hf, edge, view, collect, &c), tb / 2);
    quadtree_free(&coarse);
    quadtree_free(&fine);
    free_heightfield(hf);
}

}  // namespace
