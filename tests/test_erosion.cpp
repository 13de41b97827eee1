// Terrain deformation: stroke packets, the queue, stroke building from
// contacts, and applying queued points to the heights.
#include <math.h>

#include <vector>

#include "terrain_fixture.h"
#include "track/erosion.h"
#include "track/tiles.h"

using namespace terrain_test;

namespace {

const float kWidth = 1024.0f;

std::vector<StrokePoint> line_stroke(int n, float x0, float z0, float dx, float dz, float wobble) {
    std::vector<StrokePoint> s;
    for (int k = 0; k < n; k++) {
        float w = (k & 1) ? wobble : -wobble;
        s.push_back({x0 + dx * k, z0 + dz * k + w, sinf((float)k), cosf((float)k * 0.7f), k % 16 + 1});
    }
    return s;
}

TEST(ErosionPacket, RoundTripWithinQuantisation) {
    struct {
        const char* what;
        std::vector<StrokePoint> points;
    } cases[] = {
        {"one point", {{512.3f, 100.7f, 0.5f, -0.25f, 5}}},
        {"full stroke along x, every weight", line_stroke(64, 10.0f, 500.0f, 1.1f, 0.0f, 0.0f)},
        {"zigzag", line_stroke(40, 300.0f, 300.0f, 0.9f, -0.3f, 0.8f)},
        {"wide steps", line_stroke(30, 900.0f, 60.0f, -2.0f, 1.7f, 30.0f)},
        {"pushes at the ends of the range", {{1, 1, 1, -1, 16}, {2, 2, -1, 1, 16}, {3, 3, 0.999f, 0, 1}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        int n = (int)c.points.size();
        uint8_t packet[STROKE_PACKET_MAX];
        int length = encode_stroke(c.points.data(), n, kWidth, packet);
        EXPECT_EQ(length, 17 + 4 * (n - 1));
        StrokePoint out[STROKE_POINTS];
        ASSERT_EQ(decode_stroke(packet, length, kWidth, out), n);
        // A step byte resolves 1/255 of the step range (widened by 1/8 ft and
        // the 16-bit rounding of its ends); the error of every point stays
        // within half of that, however far along the stroke it is.
        float lo = 0, hi = 0;
        for (int k = 1; k < n; k++) {
            float sx = c.points[k].x - c.points[k - 1].x, sz = c.points[k].z - c.points[k - 1].z;
            float a = fminf(sx, sz), b = fmaxf(sx, sz);
            lo = k == 1 ? a : fminf(lo, a);
            hi = k == 1 ? b : fmaxf(hi, b);
        }
        float tol = n > 1 ? (hi - lo + 0.2f) / 255.0f * 0.5f + 1e-3f : 1e-3f;
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(out[k].x, c.points[k].x, tol) << k;
            EXPECT_NEAR(out[k].z, c.points[k].z, tol) << k;
            EXPECT_NEAR(out[k].push_x, c.points[k].push_x, 2.0f / 64 + 1e-6f) << k;
            EXPECT_NEAR(out[k].push_z, c.points[k].push_z, 2.0f / 64 + 1e-6f) << k;
            EXPECT_EQ(out[k].weight, c.points[k].weight) << k;
        }
    }
}

struct ErosionQueue : TerrainTest {
    void SetUp() override {
        TerrainTest::SetUp();
        set_heightfield(create_flat_heightfield(9, 1.0f, 0.0f));  // 1024 ft across
        reset_erosion();
        set_stroke_outbox(false);
    }
    void TearDown() override {
        reset_erosion();
        TerrainTest::TearDown();
    }
    int queue(const std::vector<StrokePoint>& s) {
        uint8_t packet[STROKE_PACKET_MAX];
        int length = encode_stroke(s.data(), (int)s.size(), heightfield->width, packet);
        queue_stroke(packet, length);
        return length;
    }
};

TEST_F(ErosionQueue, SeventeenBytesCarryOnePoint) {
    uint8_t packet[STROKE_PACKET_MAX];
    StrokePoint p = {20, 30, 0.5f, 0.5f, 3};
    ASSERT_EQ(encode_stroke(&p, 1, heightfield->width, packet), 17);
    for (int length = 17; length <= 20; length++) {
        reset_erosion();
        queue_stroke(packet, length);
        EXPECT_EQ(erosion_queue_count(), 1) << length;
    }
}

TEST_F(ErosionQueue, MalformedPacketsAreIgnored) {
    uint8_t good[STROKE_PACKET_MAX + 8] = {};
    std::vector<StrokePoint> s = line_stroke(64, 10, 10, 1, 1, 0);
    int length = encode_stroke(s.data(), 64, heightfield->width, good);
    uint8_t wrong_type[17];
    memcpy(wrong_type, good, 17);
    wrong_type[0] = 2;
    struct {
        const char* what;
        const uint8_t* packet;
        int length;
    } cases[] = {{"no packet", nullptr, 17},       {"empty", good, 0},
                 {"16 bytes", good, 16},           {"wrong type", wrong_type, 17},
                 {"negative length", good, -5},    {"longer than any stroke", good, length + 4}};
    for (auto& c : cases) {
        queue_stroke(c.packet, c.length);
        EXPECT_EQ(erosion_queue_count(), 0) << c.what;
    }
}

TEST_F(ErosionQueue, ArbitraryBytesNeverOverrunADecodedStroke) {
    uint32_t seed = 7;
    uint8_t packet[400];
    for (int round = 0; round < 3000; round++) {
        int length = (int)(seed % 400);
        for (int k = 0; k < length; k++) {
            seed = seed * 1664525u + 1013904223u;
            packet[k] = (uint8_t)(seed >> 24);
        }
        if (length > 0 && round % 2 == 0) packet[0] = 1;
        StrokePoint out[STROKE_POINTS];
        int n = decode_stroke(packet, length, heightfield->width, out);
        int expected = packet[0] == 1 && length >= 17 && length <= STROKE_PACKET_MAX
                           ? 1 + (length - 17) / 4 : 0;
        ASSERT_EQ(n, length > 0 ? expected : 0) << length;
        for (int k = 0; k < n; k++) ASSERT_TRUE(out[k].weight >= 1 && out[k].weight <= 16);
        seed = seed * 1664525u + 1013904223u;
    }
}

TEST_F(ErosionQueue, FullQueueDropsWithOneMessage) {
    std::vector<StrokePoint> s = line_stroke(64, 10, 10, 1, 1, 0);
    for (int k = 0; k < EROSION_QUEUE_SIZE / 64; k++) queue(s);
    EXPECT_EQ(erosion_queue_count(), EROSION_QUEUE_SIZE);
    EXPECT_EQ(count_messages("Erode queue full!"), 0);
    for (int k = 0; k < 3; k++) queue(s);
    EXPECT_EQ(erosion_queue_count(), EROSION_QUEUE_SIZE);
    EXPECT_EQ(count_messages("Erode queue full!"), 1);
    reset_erosion();
    EXPECT_EQ(erosion_queue_count(), 0);
}

TEST_F(ErosionQueue, StrengthZeroNeverChangesTheGround) {
    Heightfield* hf = heightfield;
    std::vector<float> before(hf->heights, hf->heights + hf->size * hf->size);
    std::vector<StrokePoint> s = line_stroke(64, 500, 500, 1, 0.5f, 0.2f);
    queue(s);
    for (int f = 0; f < 50; f++) EXPECT_EQ(apply_erosion(nullptr, 0.0f, f), 0);
    EXPECT_EQ(erosion_queue_count(), 64);
    for (const StrokePoint& p : s) erode_point(hf, &p, 0.0f);
    EXPECT_EQ(memcmp(before.data(), hf->heights, before.size() * sizeof(float)), 0);
    // The same strokes with strength do change it.
    // ... in a server race as well, where queued strokes are the only way
    // the ground changes.
    hf->server_race = true;
    for (int f = 0; f < 50; f++) apply_erosion(nullptr, 50.0f, f);
    EXPECT_EQ(erosion_queue_count(), 0);
    EXPECT_NE(memcmp(before.data(), hf->heights, before.size() * sizeof(float)), 0);
    EXPECT_TRUE(hf->server_race);
}

TEST_F(ErosionQueue, RationPerFrameGrowsWithTheQueue) {
    struct {
        int pending;
        int applied;
    } cases[] = {{3, 3}, {10, 4}, {600, 5}, {10000, 10000 / 512 + (10000 - 8192) / 64 + 4}};
    for (auto& c : cases) {
        reset_erosion();
        std::vector<StrokePoint> s = line_stroke(64, 100, 100, 0.5f, 0, 0);
        for (int left = c.pending; left > 0; left -= 64) {
            s.resize(left < 64 ? left : 64);
            queue(s);
        }
        ASSERT_EQ(erosion_queue_count(), c.pending);
        EXPECT_EQ(apply_erosion(nullptr, 1.0f, 0), c.applied) << c.pending;
        EXPECT_EQ(erosion_queue_count(), c.pending - c.applied);
    }
}

TEST_F(ErosionQueue, PointsNearTheBikeWait) {
    const float bike[3] = {100, 0, 100};
    queue({{109, 100, 1, 0, 4}});  // 9 ft away
    EXPECT_EQ(apply_erosion(bike, 1.0f, 1000), 0);
    EXPECT_EQ(apply_erosion(bike, 1.0f, 1255), 0);
    EXPECT_EQ(erosion_queue_count(), 1);
    EXPECT_EQ(apply_erosion(bike, 1.0f, 1257), 1);
    // A later point near the bike waits again: the deferral was cleared.
    queue({{100, 109, 1, 0, 4}});
    EXPECT_EQ(apply_erosion(bike, 1.0f, 1300), 0);
    // Points farther than 10 ft go at once.
    reset_erosion();
    queue({{111, 100, 1, 0, 4}});
    EXPECT_EQ(apply_erosion(bike, 1.0f, 0), 1);
    // With more than 8192 waiting, the bike is not waited for.
    reset_erosion();
    std::vector<StrokePoint> s(64, StrokePoint{100, 101, 1, 0, 1});
    for (int k = 0; k < 129; k++) queue(s);
    EXPECT_EQ(apply_erosion(bike, 1.0f, 0), 8256 / 512 + 64 / 64 + 4);
}

// --- applying one point ------------------------------------------------------------

double total_height(const Heightfield* hf) {
    double sum = 0;
    for (int k = 0; k < hf->size * hf->size; k++) sum += hf->heights[k];
    return sum;
}

float sample_at(const Heightfield* hf, float x, float z) {
    return hf->heights[(int)(z * hf->inv_cell) * hf->size + (int)(x * hf->inv_cell)];
}

struct ErodePoint : ::testing::Test {
    Heightfield* hf = nullptr;
    void SetUp() override { hf = create_flat_heightfield(5, 1.0f, 0.0f); }  // 64 ft
    void TearDown() override { free_heightfield(hf); }
};

TEST_F(ErodePoint, DigsAtThePointAndPilesAlongThePushConservingVolume) {
    StrokePoint p = {30, 30, 1, 0, 8};  // full push along +x: displaced 2 ft to -x
    double before = total_height(hf);
    erode_point(hf, &p, 100.0f);
    EXPECT_NEAR(total_height(hf), before, 1e-3);
    EXPECT_LT(sample_at(hf, 31, 30), 0.0f);  // dug on the push side
    EXPECT_GT(sample_at(hf, 25, 30), 0.0f);  // piled beyond the dig's reach
    EXPECT_EQ(hf->modified, 7);
    EXPECT_EQ(hf->change_count, 3);
    EXPECT_TRUE(hf_block_dirty(hf, 0, 0));
    EXPECT_LT(hf->min_height, 0.0f);
    EXPECT_GT(hf->max_height, 0.0f);
}

TEST_F(ErodePoint, EighthPushDigsAndDepositsInPlace) {
    StrokePoint p = {30, 30, 0.125f, 0, 4};
    double before = total_height(hf);
    erode_point(hf, &p, 100.0f);
    EXPECT_NEAR(total_height(hf), before, 1e-3);
    // Symmetric about the point: no displacement.
    EXPECT_NEAR(sample_at(hf, 28, 30), sample_at(hf, 32, 30), 1e-6f);
    EXPECT_NEAR(sample_at(hf, 30, 27), sample_at(hf, 30, 33), 1e-6f);
}

TEST_F(ErodePoint, EdgeOfTheGridAndServerRace) {
    // Both kernels reach outside the grid: those samples are skipped, and the
    // pile, normalised over the samples inside, still matches the dig.
    StrokePoint edge = {0.5f, 0.5f, -1, 0, 16};
    double before = total_height(hf);
    erode_point(hf, &edge, 100.0f);
    EXPECT_LT(sample_at(hf, 0, 0), 0.0f);
    EXPECT_NEAR(total_height(hf), before, 1e-3);

    Heightfield* other = create_flat_heightfield(5, 1.0f, 0.0f);
    other->server_race = true;
    StrokePoint p = {30, 30, 1, 0, 8};
    erode_point(other, &p, 100.0f);
    for (int k = 0; k < other->size * other->size; k++) ASSERT_EQ(other->heights[k], 0.0f);
    free_heightfield(other);
}

TEST_F(ErodePoint, DepthLimitsScaleTheDigs) {
    Tile* t = &hf->tiles[0];
    ErosionBlock* e = &t->erosion;
    const float depth[] = {0, 0.5f, 1.0f}, factor[] = {1, 0.5f, 0.3f};
    for (int k = 0; k < 3; k++) {
        e->limit_depth[k] = depth[k];
        e->limit_outer[k] = e->limit_inner[k] = factor[k];
    }
    e->limit_count = 3;
    // Change at the centre of an in-place point (push 1/8) at each depth
    // below the loaded surface, relative to the change at the surface.
    auto centre_change = [this](float d) {
        for (int k = 0; k < hf->size * hf->size; k++) hf->heights[k] = -d;
        StrokePoint p = {30, 30, 0.125f, 0, 4};
        erode_point(hf, &p, 100.0f);
        return sample_at(hf, 30, 30) + d;
    };
    float base = centre_change(0.0f);
    ASSERT_LT(base, 0.0f);
    struct {
        float depth, factor;
    } cases[] = {{-1.0f, 1.0f}, {0.25f, 0.75f}, {0.75f, 0.4f}, {1.0f, 0.3f}, {5.0f, 0.3f}};
    for (auto& c : cases) EXPECT_NEAR(centre_change(c.depth) / base, c.factor, 1e-3f) << c.depth;
}

// Radii and displacements far beyond the grid: a disk wider than the grid
// digs all of it (the kernel is nearly flat), and a pile far off the grid
// lands nowhere.
TEST_F(ErodePoint, RadiiBeyondTheGridReachAcrossIt) {
    ErosionBlock* e = &hf->tiles[0].erosion;
    e->erode_radius = 1e22f;
    e->erode_inner_radius = 0;
    e->erode_displacement = 1e30f;
    e->erode_max_slope = 1e30f;
    StrokePoint p = {30, 30, 1, 0, 8};
    erode_point(hf, &p, 100.0f);
    const float corner = sample_at(hf, 0, 0), centre = sample_at(hf, 30, 30);
    EXPECT_LT(corner, 0.0f);
    EXPECT_NEAR(corner, centre, 1e-6f);
    EXPECT_NEAR(sample_at(hf, hf->size - 1, hf->size - 1), centre, 1e-6f);
}

TEST_F(ErodePoint, SteepTargetIsLeftAlone) {
    // The pile point 2 ft away is 3 ft higher: beyond erode_max_slope (0.5) x 2.
    for (int j = 0; j < hf->size; j++)
        for (int i = 0; i < 29; i++) hf->heights[j * hf->size + i] = 3.0f;
    std::vector<float> before(hf->heights, hf->heights + hf->size * hf->size);
    StrokePoint p = {30, 30, 1, 0, 8};
    erode_point(hf, &p, 100.0f);
    EXPECT_EQ(memcmp(before.data(), hf->heights, before.size() * sizeof(float)), 0);
}

// --- building strokes from contacts ----------------------------------------------------

struct StrokeBuilding : ErosionQueue {
    Tile tile;
    StrokeBuilder b;
    std::vector<std::vector<uint8_t>> sent;
    void SetUp() override {
        ErosionQueue::SetUp();
        tile_defaults(&tile);
        erosion_default_limit(&tile.erosion);
        // Digging at any speed, so that a wheel spinning in place counts.
        tile.erosion.erode_off_speed = -1.0f;
        tile.erosion.erode_on_speed = 0.0f;
        stroke_builder_clear(&b);
    }
    void contact(float x, float z, float force, int tic) {
        ErodeContact c = {};
        c.point[0] = x;
        c.point[2] = z;
        c.depth = force > 0 ? 0.1f : 0.0f;
        c.force[0] = force;
        c.force[1] = 300.0f;  // along the normal: projected away
        c.slip[0] = 10.0f;
        erode_contact(&b, &c, &tile, false, tic);
    }
};

TEST_F(StrokeBuilding, SpinningInPlaceMakesPointsOfSixteen) {
    for (int t = 0; t < 40; t++) contact(200, 200, 100.0f, t);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.points[0].weight, 16);
    EXPECT_EQ(b.points[1].weight, 16);
    EXPECT_EQ(b.samples, 8);
    // Full push: the length is 1 after slip (x1.5) lifts 100 lbf past 150.
    EXPECT_NEAR(hypotf(b.points[0].push_x, b.points[0].push_z), 1.0f, 1e-5f);
    set_stroke_outbox(true);
    flush_stroke(&b);
    uint8_t packet[STROKE_PACKET_MAX];
    for (int n; (n = take_outbox_stroke(packet)) > 0;) sent.emplace_back(packet, packet + n);
    set_stroke_outbox(false);
    ASSERT_EQ(sent.size(), 1u);
    StrokePoint out[STROKE_POINTS];
    ASSERT_EQ(decode_stroke(sent[0].data(), (int)sent[0].size(), heightfield->width, out), 3);
    EXPECT_EQ(out[0].weight, 16);
    EXPECT_EQ(out[1].weight, 16);
    EXPECT_EQ(out[2].weight, 8);
    EXPECT_EQ(erosion_queue_count(), 0);  // the outbox took it
}

TEST_F(StrokeBuilding, WeakPushesAddNothingAndIdleStrokesAreSent) {
    contact(100, 100, 40.0f, 0);  // 40 x 1.5 = 60: above erode_lower (50)
    contact(100, 100, 30.0f, 1);  // 45: below it
    EXPECT_EQ(b.samples, 1);
    contact(102, 100, 40.0f, 2);  // 2 ft on: closes the first point
    EXPECT_EQ(b.count, 1);
    for (int t = 3; t <= 66; t++) contact(102, 100, 0.0f, t);
    EXPECT_EQ(erosion_queue_count(), 0);
    contact(102, 100, 0.0f, 67);  // more than 64 tics since the last point
    EXPECT_EQ(erosion_queue_count(), 2);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.samples, 0);
}

TEST_F(StrokeBuilding, WideSpreadStartsANewStroke) {
    const float xs[] = {0, 2, 4, 74, 76};
    for (int k = 0; k < 5; k++) contact(100 + xs[k], 300, 100.0f, k);
    // Steps 2, 2, then 70: the bounds would span 68 ft, so the first three
    // points went out as a stroke of their own.
    EXPECT_EQ(erosion_queue_count(), 3);
    EXPECT_EQ(b.count, 1);
    EXPECT_NEAR(b.points[0].x, 174.0f, 1e-4f);
    flush_stroke(&b);
    EXPECT_EQ(erosion_queue_count(), 5);
}

TEST_F(StrokeBuilding, TravelClosesPointsEveryFoot) {
    for (int k = 0; k < 40; k++) contact(300 + 0.25f * k, 300, 100.0f, k);
    // Four samples per foot: 9 full points and the tenth accumulating.
    EXPECT_EQ(b.count, 9);
    for (int k = 0; k < b.count; k++) EXPECT_EQ(b.points[k].weight, 4) << k;
    EXPECT_NEAR(b.points[1].x - b.points[0].x, 1.0f, 1e-4f);
}

}  // namespace
