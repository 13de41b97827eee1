// Heightfield: the two point queries, dirty blocks, shading, loading every
// form of terrain.hf with its failures, the save/load round trip, and decals
// with their grid.
#include <math.h>

#include "app/launch.h"
#include "files/digest.h"
#include "files/images/png.h"
#include "files/images/texture.h"
#include "platform/log.h"
#include "full_disk.h"
#include "terrain_fixture.h"
#include "track/decals.h"
#include "track/lighting.h"
#include "track/tiles.h"

using namespace terrain_test;

namespace {

// A 5 x 5 grid, cell 2 ft, with the samples the query cases were worked out
// by hand from (all others 0).
Heightfield* query_grid() {
    // Level 1 gives a 5 x 5 grid (level 0 is 3 x 3 and level 2 is 9 x 9), so with 2 ft cells it
    // spans 8 ft on each axis. Every sample starts at height 0.
    Heightfield* hf = create_flat_heightfield(1, 2.0f, 0.0f);
    // Samples are stored row by row, with i along x and j along z, so set(1, 0, 4) puts 4 ft at x
    // = 2, z = 0.
    auto set = [hf](int i, int j, float h) { hf->heights[j * hf->size + i] = h; };
    set(0, 0, 0);
    set(1, 0, 4);
    set(2, 0, 6);
    set(0, 1, 2);
    set(1, 1, 8);
    set(2, 1, 1);
    set(4, 4, 9);
    // The caller owns the grid. One test hands it to set_heightfield and lets free_terrain release
    // it; the other frees it with free_heightfield.
    return hf;
}

// One query point with the height and normal expected there. The normals are not unit length: each
// is proportional to (-slope along x, 1, -slope along z) and scaled so that y is 4. For example,
// slopes of 2 and 2 give (-8, 4, -8).
struct QueryCase {
    const char* what;
    float x, z;
    float height;
    float normal[3];
};

TEST(TerrainQuery, HandComputedTriangles) {
    // Worked check of the first case: (1.5, 0.5) lies in cell (0,0) below its diagonal, on the
    // triangle of 0 at (0,0), 4 at (2,0) and 8 at (2,2). That plane rises 2 per foot in x and 2 in
    // z, so the height is 1.5*2 + 0.5*2 = 4. In odd cells the diagonal runs the other way, from
    // (4,0) to (2,2); at (3.5, 1.5) the far triangle holds 6, 8 and 1, which gives 4.0.
    const QueryCase cases[] = {
        {"even cell, triangle below the diagonal", 1.5f, 0.5f, 4.0f, {-8, 4, -8}},
        {"even cell, triangle above the diagonal", 0.5f, 1.5f, 3.0f, {-12, 4, -4}},
        {"odd cell, near triangle", 2.5f, 0.5f, 5.5f, {-4, 4, -8}},
        {"odd cell, far triangle", 3.5f, 1.5f, 4.0f, {14, 4, 10}},
        {"left of the grid continues the edge", -5.0f, 0.5f, 0.5f, {0, 4, -4}},
        {"beyond the far corner", 100.0f, 100.0f, 9.0f, {0, 4, 0}},
        {"far beyond and negative", -1e30f, -1e30f, 0.0f, {0, 4, 0}},
    };
    Heightfield* hf = query_grid();
    set_heightfield(hf);
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Points outside the grid clamp to its edge. At x = -5 the height follows the i = 0
        // column, which rises from 0 to 2 over z 0..2, so z = 0.5 gives 0.5 and the x slope is 0.
        // Both far cases land on corner samples, 9 and 0, with a level normal.
        EXPECT_NEAR(height_at(c.x, c.z), c.height, 1e-5f);
        float n[3];
        normal_at(c.x, c.z, n);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(n[k], c.normal[k], 1e-4f) << "component " << k;
        float m[3];
        // height_normal_at must agree with the two separate queries: it returns the same height
        // and writes the same normal.
        EXPECT_NEAR(height_normal_at(c.x, c.z, m), c.height, 1e-5f);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(m[k], c.normal[k], 1e-4f) << "component " << k;
    }
    // free_terrain releases the grid that set_heightfield took over.
    free_terrain();
}

TEST(TerrainQuery, DiagonalsAgreeFromBothSides) {
    Heightfield* hf = query_grid();
    // Even cell (0,0): diagonal from (0,0) to (2,2) ft; odd cell (1,0): from
    // (4,0) to (2,2) ft.  Exactly on it both triangles give the same height,
    // and just off it either side the surface is continuous.
    struct {
        float x, z, height;
        float side_x, side_z;  // a step across the diagonal
    } cases[] = {{1.0f, 1.0f, 4.0f, 0.001f, -0.001f}, {2.5f, 1.5f, 7.5f, 0.001f, 0.001f}};
    for (auto& c : cases) {
        EXPECT_NEAR(hf_height_at(hf, c.x, c.z), c.height, 1e-5f);
        float a = hf_height_at(hf, c.x + c.side_x, c.z + c.side_z);
        float b = hf_height_at(hf, c.x - c.side_x, c.z - c.side_z);
        // 0.01 ft allows for the slope over a 0.001 ft step; a jump between the two triangles
        // would show as much more.
        EXPECT_NEAR(a, c.height, 0.01f);
        EXPECT_NEAR(b, c.height, 0.01f);
    }
    free_heightfield(hf);
}

TEST(TerrainQuery, LevelZeroIsThreeByThree) {
    // Level 0 with 3 ft cells gives 3 samples a side, 6 ft of width and a single tile covering the
    // whole ground.
    Heightfield* hf = create_flat_heightfield(0, 3.0f, 5.0f);
    ASSERT_TRUE(hf);
    EXPECT_EQ(hf->size, 3);
    EXPECT_FLOAT_EQ(hf->width, 6.0f);
    EXPECT_FLOAT_EQ(hf->tile_cell, 6.0f);
    EXPECT_EQ(hf->tile_side, 1);
    // Sample (2, 2) is the far corner, at (6, 6) ft.
    hf->heights[2 * 3 + 2] = 11.0f;
    EXPECT_FLOAT_EQ(hf_height_at(hf, 1.0f, 1.0f), 5.0f);
    EXPECT_FLOAT_EQ(hf_height_at(hf, 6.0f, 6.0f), 11.0f);
    // Queries past the far edge clamp to that corner sample.
    EXPECT_FLOAT_EQ(hf_height_at(hf, 60.0f, 60.0f), 11.0f);
    free_heightfield(hf);
}

TEST(TerrainQuery, NoTerrainIsFlatGround) {
    // With no heightfield set, queries fall back to level ground at height 0 with an upward
    // normal.
    free_terrain();
    float n[3];
    normal_at(3, 4, n);
    EXPECT_EQ(height_at(3, 4), 0.0f);
    EXPECT_EQ(n[1], 1.0f);
}

TEST(TerrainDirty, MarkDirtyCoversClampedBlocks) {
    struct {
        const char* what;
        int i0, j0, i1, j1;
        std::vector<std::pair<int, int>> blocks;  // (bx, bz) expected set
    } cases[] = {
        {"entirely left of and above the grid", -300, -300, -200, -200, {{0, 0}}},
        {"a single sample", 0, 0, 0, 0, {{0, 0}}},
        {"rounds the far edge up", 130, 10, 140, 20, {{1, 0}, {2, 0}, {1, 1}, {2, 1}}},
        {"beyond the far edge", 600, 600, 700, 700, {{3, 3}}},
    };
    // Level 8 is 257 samples a side, split into 4 x 4 dirty blocks.
    Heightfield* hf = create_flat_heightfield(8, 2.0f, 0.0f);
    ASSERT_EQ(hf->block_side, 4);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every block is cleared first, so only the current case's marks are seen.
        for (int bz = 0; bz < 4; bz++)
            for (int bx = 0; bx < 4; bx++) hf_clear_block(hf, bx, bz);
        // Ranges outside the grid are clamped: one wholly before the grid dirties only block
        // (0,0), and one wholly past it dirties only (3,3). A range inside the grid may dirty
        // neighbouring blocks too, as the third case shows.
        hf_mark_dirty(hf, c.i0, c.j0, c.i1, c.j1);
        for (int bz = 0; bz < 4; bz++)
            for (int bx = 0; bx < 4; bx++) {
                bool want = false;
                // A block is expected dirty exactly when it appears in the case's list; every
                // other block must stay clean.
                for (auto& b : c.blocks) want |= b.first == bx && b.second == bz;
                EXPECT_EQ(hf_block_dirty(hf, bx, bz), want) << bx << "," << bz;
            }
    }
    free_heightfield(hf);
}

TEST(TerrainShade, SlopeSunAndShadow) {
    struct {
        const char* what;
        float sun[3];
        float ambient;
        bool slope;      // heights rise 1 ft per sample along x
        int i;
        uint8_t shadow;
        int expected;
    } cases[] = {
        {"flat under the default sun", {1, 1, 1}, 0.5f, false, 3, 0, 191},
        {"flat, overhead sun, no ambient", {0, 1, 0}, 0.0f, false, 3, 0, 127},
        {"fully shadowed keeps the ambient", {1, 1, 1}, 0.5f, false, 3, 255, 63},
        {"slope facing away from the sun", {1, 1, 1}, 0.5f, true, 3, 0, 63},
        {"slope facing the sun clamps to 1", {-1, 1, 0}, 0.5f, true, 3, 0, 191},
        {"edge sample uses the clamped neighbour", {0, 1, 0}, 0.5f, true, 0, 0, 177},
    };
    // lighting is global, so it is saved here and restored after all the cases.
    Lighting saved = lighting;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Level 1 with 1 ft cells gives 5 x 5 samples. The slope case sets each height to its
        // column index, so x rises 1 ft per sample.
        Heightfield* hf = create_flat_heightfield(1, 1.0f, 0.0f);
        if (c.slope)
            for (int j = 0; j < hf->size; j++)
                for (int i = 0; i < hf->size; i++) hf->heights[j * hf->size + i] = (float)i;
        // Only the shaded sample's own shadow byte, in row 2, is set; 255 means full shadow.
        hf->shadows[2 * hf->size + c.i] = c.shadow;
        set_heightfield(hf);
        // Defaults are reset before each case overrides the sun and ambient, so no other lighting
        // field carries over from a previous case.
        lighting_defaults(&lighting);
        memcpy(lighting.sun_vector, c.sun, sizeof c.sun);
        for (int k = 0; k < 3; k++) lighting.ambient[k] = c.ambient;
        uint8_t rgb[3];
        // The expected bytes fit 255 x (ambient + diffuse) / 2, truncated, with the diffuse
        // clamped to 0..1 and removed by full shadow. Ambient 0.5 alone gives 63, adding full sun
        // gives 191, and full sun with no ambient gives 127. The sun vector is used as given, so
        // (1, 1, 1) over flat ground counts as a diffuse of 1. At edge sample 0 the clamped
        // neighbour halves the slope to 0.5, so an overhead sun gives about 0.894, and 255 x 1.394
        // / 2 = 177.
        shade_sample(c.i, 2, rgb);
        for (int k = 0; k < 3; k++) EXPECT_EQ(rgb[k], c.expected);
        free_terrain();
    }
    lighting = saved;
}

// --- loading -------------------------------------------------------------------------

struct TerrainLoad : TerrainTest {
    // A complete level-0 track: inline samples, one texturelist tile, tilemap.
    void write_track(const std::vector<uint16_t>& samples) {
        // Level 0 with 1.5 ft cells and heights spanning 10 to 20 ft. The one tile listed in
        // texturelist is matched by the one-byte tilemap that level 0's single tile needs.
        write_text(at("terrain.hf"), inline_hf(0, 1.5f, 10.0f, 20.0f, samples));
        write_text(at("texturelist"), "dirt.png\n");
        write_text(at("tilemap"), std::string(1, '\0'));
    }
};

TEST_F(TerrainLoad, InlineSamplesUseTheStatedFormula) {
    std::vector<uint16_t> v = {0, 65535, 32768, 1, 2, 3, 60000, 12345, 7};
    write_track(v);
    // load_terrain returns 1 on success and 0 on failure.
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    Heightfield* hf = heightfield;
    ASSERT_TRUE(hf);
    EXPECT_EQ(hf->level, 0);
    EXPECT_EQ(hf->size, 3);
    EXPECT_FLOAT_EQ(hf->width, 3.0f);
    for (int k = 0; k < 9; k++) {
        // Each 16-bit sample maps linearly onto the header's range: 0 gives 10, 65535 gives 20 and
        // 32768 gives just over 15. The same values go into both heights and loaded_heights.
        float want = (float)(10.0 + (double)(20.0f - 10.0f) * v[k] * (1.0 / 65535));
        EXPECT_EQ(hf->heights[k], want) << k;
        EXPECT_EQ(hf->loaded_heights[k], want) << k;
    }
    EXPECT_EQ(hf->tile_count, 1);
    EXPECT_FALSE(hf->server_race);
}

TEST_F(TerrainLoad, ShortInlineFileReadsMissingBytesAs255) {
    // With a range of 0 to 65535, each height equals its raw sample, which makes the missing bytes
    // visible.
    std::string hf_text = inline_hf(0, 1.0f, 0.0f, 65535.0f, {100, 200, 300, 400});
    hf_text.push_back((char)0x34);  // the low byte of sample 4 only
    write_text(at("terrain.hf"), hf_text);
    write_text(at("texturelist"), "dirt.png\n");
    write_text(at("tilemap"), std::string(1, '\0'));
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    const float* h = heightfield->heights;
    EXPECT_FLOAT_EQ(h[3], 400.0f);
    // Samples are read low byte first. The missing high byte of sample 4 counts as 0xFF, giving
    // 0xFF34, and samples 5 to 8, wholly absent, read as 65535.
    EXPECT_FLOAT_EQ(h[4], (float)0xFF34);
    for (int k = 5; k < 9; k++) EXPECT_FLOAT_EQ(h[k], 65535.0f) << k;
}

TEST_F(TerrainLoad, PngSamplesRepeatTheLastRowAndColumn) {
    // A header with no samples after it sends the loader to terrain.png.
    write_text(at("terrain.hf"), "0 1.0 0.0 65535.0\n");
    write_text(at("texturelist"), "dirt.png\n");
    write_text(at("tilemap"), std::string(1, '\0'));
    uint16_t px[4] = {1, 2, 3, 4};  // 2 x 2 for a 3 x 3 grid
    ASSERT_TRUE(png_save(at("terrain.png").c_str(), 2, 2, 1, 16, px));
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    // The 2 x 2 picture fills the top-left of the 3 x 3 grid; column 2 copies column 1 and row 2
    // copies row 1.
    const float want[9] = {1, 2, 2, 3, 4, 4, 3, 4, 4};
    for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(heightfield->heights[k], want[k]) << k;
}

TEST_F(TerrainLoad, EightBitPngIsWidenedAndMissingPngIsFlat) {
    write_text(at("terrain.hf"), "0 1.0 -5.0 5.0\n");
    write_text(at("texturelist"), "dirt.png\n");
    write_text(at("tilemap"), std::string(1, '\0'));
    // Without terrain.png, every sample takes the header's minimum height.
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(heightfield->heights[k], -5.0f);
    // An 8-bit 255 reaches the maximum of 5 ft, so 8-bit samples are stretched over the full
    // 16-bit range.
    uint8_t px[9] = {255, 255, 255, 255, 255, 255, 255, 255, 0};
    ASSERT_TRUE(png_save(at("terrain.png").c_str(), 3, 3, 1, 8, px));
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    EXPECT_FLOAT_EQ(heightfield->heights[0], 5.0f);
    EXPECT_FLOAT_EQ(heightfield->heights[8], -5.0f);
}

TEST_F(TerrainLoad, ShadowsAreStoredInverted) {
    write_track({0, 0, 0, 0, 0, 0, 0, 0, 0});
    // P5 with a comment line. Each of the three forms stores the same nine values.
    std::string binary = "P5\n# baked\n3 3\n255\n";
    const char px[9] = {(char)255, 0, 10, 20, 30, 40, 50, 60, 70};
    binary.append(px, 9);
    std::string wide = "P5 3 3 65535\n";  // two bytes per sample, high byte first
    // Each sixteen-bit value is 257 times an 8-bit one (for example, 2570 = 10 x 257), so once
    // scaled down it matches the binary case.
    for (int v : {65535, 0, 2570, 5140, 7710, 10280, 12850, 15420, 17990}) {
        wide.push_back((char)(v >> 8));
        wide.push_back((char)(v & 255));
    }
    const struct {
        const char* what;
        std::string pgm;
    } cases[] = {
        {"binary", binary},
        {"sixteen-bit binary", wide},
        {"ascii with comments", "P2\n3 3\n255\n255 0 10\n# row two\n20 30 40\n50 60 70\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(at("shadows.pgm"), c.pgm);
        ASSERT_EQ(load_terrain(dir.c_str()), 1);
        // The stored shadow is 255 minus the file value: 255 becomes 0, 0 becomes 255 and 10
        // becomes 245.
        const uint8_t want[9] = {0, 255, 245, 235, 225, 215, 205, 195, 185};
        for (int k = 0; k < 9; k++) EXPECT_EQ(heightfield->shadows[k], want[k]) << k;
    }
}

TEST_F(TerrainLoad, FailuresReleaseEverythingAndSayWhy) {
    const std::vector<uint16_t> nine(9, 0);
    struct {
        const char* what;
        std::string hf;          // "" = no terrain.hf
        const char* texturelist; // nullptr = none
        const char* tileinfo;
        bool tilemap;
        std::string shadows;     // "" = none
        std::vector<std::string> messages;  // "*" is replaced by the folder
    } cases[] = {
        {"no terrain.hf", "", "a.png\n", nullptr, true, "", {"Can't open '*/terrain.hf'"}},
        {"header of three values", "0 1.0 2.0 x\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"size exponent out of reach", "40 1.0 0 1\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"cell of zero", "0 0.0 0 1\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"cell too small to query", "0 1e-7 0 1\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"cell of infinity", "0 inf 0 1\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"heights beyond a million feet", "0 1.0 -2e6 1\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"height not a number", "0 1.0 0 nan\n", "a.png\n", nullptr, true, "",
         {"Bad height field parameters", "Error reading heights"}},
        {"neither tileinfo nor texturelist", inline_hf(0, 1, 0, 1, nine), nullptr, nullptr, true,
         "", {"Can't open '*/texturelist'"}},
        {"no tilemap", inline_hf(0, 1, 0, 1, nine), "a.png\n", nullptr, false, "",
         {"Can't open '*/tilemap'"}},
        {"shadows of the wrong size", inline_hf(0, 1, 0, 1, nine), nullptr, "addtile\n", true,
         std::string("P5 2 2 255\n") + std::string(4, 'x'), {}},
        {"shadows that are not a PGM", inline_hf(0, 1, 0, 1, nine), "a.png\n", nullptr, true,
         "GIF89a", {"Error reading shadows"}},
        {"shadows cut short", inline_hf(0, 1, 0, 1, nine), "a.png\n", nullptr, true,
         "P5 3 3 255\nabc", {"Error reading shadows"}},
        {"ascii shadows cut short", inline_hf(0, 1, 0, 1, nine), "a.png\n", nullptr, true,
         "P2 3 3 255\n1 2 3 4 5 6 7 8", {"Error reading shadows"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own fresh folder, so files from earlier cases do not leak in.
        std::string d = scratch_folder();
        if (!c.hf.empty()) write_text(d + "/terrain.hf", c.hf);
        if (c.texturelist) write_text(d + "/texturelist", c.texturelist);
        // A tileinfo file stands in for texturelist. The wrong-size shadows case has only tileinfo
        // and still reaches the shadow check, while with neither file the load reports the missing
        // texturelist.
        if (c.tileinfo) write_text(d + "/tileinfo", c.tileinfo);
        if (c.tilemap) write_text(d + "/tilemap", std::string(1, '\0'));
        if (!c.shadows.empty()) write_text(d + "/shadows.pgm", c.shadows);
        // A loaded terrain must not survive a failed load.
        set_heightfield(create_flat_heightfield(0, 1, 0));
        // Messages from here on are collected so that the exact list can be compared.
        begin_messages();
        EXPECT_EQ(load_terrain(d.c_str()), 0);
        EXPECT_EQ(heightfield, nullptr);
        std::vector<std::string> want;
        // Header errors produce two messages: the bad parameters, then the failed height read. The
        // wrong-size shadows case fails with no message at all; the next test finds its reason in
        // the log instead.
        for (std::string m : c.messages) {
            size_t star = m.find('*');
            if (star != std::string::npos) m.replace(star, 1, d);
            want.push_back(m);
        }
        EXPECT_EQ(messages(), want);
    }
}

TEST_F(TerrainLoad, LogsTheSampleDigestAtVerboseTwoAndBadShadowSize) {
    std::vector<uint16_t> v = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    write_track(v);
    uint8_t bytes[18];
    // The digest covers the raw samples as stored in the file, two bytes each, low byte first.
    for (int k = 0; k < 9; k++) {
        bytes[2 * k] = (uint8_t)v[k];
        bytes[2 * k + 1] = (uint8_t)(v[k] >> 8);
    }
    // 40 hex digits plus the terminating zero.
    char hex[41];
    digest_to_hex(digest_of(bytes, sizeof bytes), hex);
    std::string log = at("log.txt");
    // Verbosity is global and is restored after the cases.
    int saved = kapl_verbosity();
    struct {
        int verbose;
        bool bad_shadows;
        bool digest_logged;
    } cases[] = {{2, false, true}, {1, false, false}, {2, true, true}};
    for (auto& c : cases) {
        // Once written, the bad shadows file stays for any later case, which is why that case
        // comes last.
        if (c.bad_shadows) write_text(at("shadows.pgm"), std::string("P5 2 2 255\n") + "abcd");
        kapl_set_verbosity(c.verbose);
        kapl_log_restart();
        kapl_log_configure((">" + log).c_str());
        // The digest is logged only at verbosity 2, and it still appears when the later shadow
        // check fails the load, so it is written before the shadows are read.
        EXPECT_EQ(load_terrain(dir.c_str()), c.bad_shadows ? 0 : 1);
        kapl_log_restart();
        std::string text = read_whole(log);
        EXPECT_EQ(text.find(std::string(hex) + "\n") != std::string::npos, c.digest_logged)
            << c.verbose;
        EXPECT_EQ(text.find("Bad shadow dimensions (2x2)\n") != std::string::npos, c.bad_shadows);
    }
    kapl_set_verbosity(saved);
}

// --- saving -------------------------------------------------------------------------

struct TerrainSave : TerrainTest {};

TEST_F(TerrainSave, RoundTripKeepsHeightsTilesAndWritesShading) {
    write_text(at("texturelist"), "a.png\nb.png\nc.png\n");
    // Level 2 with 1.5 ft cells gives 9 x 9 samples and a 4 x 4 tile map, hence the 16 tile bytes
    // copied below.
    Heightfield* hf = create_flat_heightfield(2, 1.5f, 0.0f);
    const int n = hf->size;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) hf->heights[j * n + i] = 3.0f * sinf(0.7f * i) + 0.25f * j - 4.0f;
    // Tiles cycle through the three textures listed in texturelist.
    for (int k = 0; k < hf->tile_side * hf->tile_side; k++) hf->tile_map[k] = (uint8_t)(k % 3);
    std::vector<float> before(hf->heights, hf->heights + n * n);
    std::vector<uint8_t> tiles(hf->tile_map, hf->tile_map + 16);
    set_heightfield(hf);
    // Saving sets min_height and max_height from the samples; the reload check below uses them to
    // size one 16-bit step.
    ASSERT_EQ(save_terrain(dir.c_str()), 1);
    float lo = heightfield->min_height, hi = heightfield->max_height;
    EXPECT_LT(lo, hi);

    // shading.ppm is a binary PPM with one RGB pixel per sample, and shadingx2.ppm holds the same
    // bytes.
    std::string head = "P6\n9 9\n255\n";
    std::string shading = read_whole(at("shading.ppm"));
    EXPECT_EQ(shading.size(), head.size() + 9 * 9 * 3);
    EXPECT_EQ(shading.substr(0, head.size()), head);
    EXPECT_EQ(read_whole(at("shadingx2.ppm")), shading);
    uint8_t rgb[3];
    shade_sample(4, 5, rgb);
    // Pixel (4, 5) sits at offset (5 x 9 + 4) x 3 after the header and must match a fresh
    // shade_sample.
    EXPECT_EQ(memcmp(shading.data() + head.size() + (5 * 9 + 4) * 3, rgb, 3), 0);

    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    EXPECT_EQ(heightfield->size, n);
    EXPECT_FLOAT_EQ(heightfield->cell, 1.5f);
    // Heights come back within one step of the 16-bit encoding over the saved range.
    float quantum = (hi - lo) / 65535.0f;
    for (int k = 0; k < n * n; k++) EXPECT_NEAR(heightfield->heights[k], before[k], quantum) << k;
    EXPECT_EQ(std::vector<uint8_t>(heightfield->tile_map, heightfield->tile_map + 16), tiles);
}

TEST_F(TerrainSave, FlatTerrainWritesZerosAndReloadsFlat) {
    write_text(at("texturelist"), "a.png\n");
    // A flat grid at 7.5 ft has a height range of zero.
    set_heightfield(create_flat_heightfield(1, 2.0f, 7.5f));
    ASSERT_EQ(save_terrain(dir.c_str()), 1);
    Image im;
    ASSERT_TRUE(png_load(at("terrain.png").c_str(), &im));
    ASSERT_EQ(im.bits, 16);
    ASSERT_EQ(im.width, 5);
    const uint16_t* px = (const uint16_t*)im.pixels;
    // With no range, every pixel is 0. The reload still restores 7.5 exactly, because each height
    // is the minimum plus a zero share of the range.
    for (int k = 0; k < 25; k++) EXPECT_EQ(px[k], 0) << k;
    image_free(&im);
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    for (int k = 0; k < 25; k++) EXPECT_EQ(heightfield->heights[k], 7.5f) << k;
}

// A save that runs out of disk space part way reports it and leaves every
// file of the track as the last good save wrote it.
TEST_F(TerrainSave, FullDiskKeepsTheOldFilesAndSaysSo) {
    write_text(at("texturelist"), "a.png\n");
    Heightfield* hf = create_flat_heightfield(3, 1.0f, 0.0f);  // 17 x 17 samples
    // Heights vary so that the saved pictures have real content.
    for (int k = 0; k < hf->size * hf->size; k++) hf->heights[k] = 0.1f * (float)(k % 17);
    set_heightfield(hf);
    ASSERT_EQ(save_terrain(dir.c_str()), 1);
    const char* const files[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap"};
    std::vector<std::string> saved;
    for (const char* f : files) saved.push_back(read_whole(at(f)));
    // shading.ppm holds 17 x 17 x 3 = 867 pixel bytes plus its header, well beyond the 300-byte
    // limit used below.
    ASSERT_GT(saved[2].size(), 800u);

    // The changed heights make the second save differ from the first, so any partly written file
    // would show.
    for (int k = 0; k < hf->size * hf->size; k++) hf->heights[k] += 5.0f * (float)(k % 3);
    begin_messages();
    {
        FullDisk disk(300);  // room for the header, not for the pictures
        EXPECT_EQ(save_terrain(dir.c_str()), 0);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"Can't save the terrain: the old files are kept"});
    for (size_t i = 0; i < saved.size(); i++) {
        EXPECT_EQ(read_whole(at(files[i])), saved[i]) << files[i];
        // No leftover '.new' file may remain beside any of the track's files.
        EXPECT_EQ(access((at(files[i]) + ".new").c_str(), F_OK), -1) << files[i];
    }
}

TEST_F(TerrainSave, UnwritableFolderStopsAtTheFirstFile) {
    set_heightfield(create_flat_heightfield(0, 1.0f, 0.0f));
    // A plain file named blocker makes blocker/track impossible to create or open.
    write_text(at("blocker"), "a file where a folder should be");
    std::string folder = at("blocker") + "/track";
    EXPECT_EQ(save_terrain(folder.c_str()), 0);
    // The save gives up at terrain.hf, its first file, and its message names only the file, not
    // the folder.
    EXPECT_EQ(messages(), std::vector<std::string>{"Can't open 'terrain.hf'"});
}

// --- decals -------------------------------------------------------------------------

struct TerrainDecals : TerrainTest {
    // A level-2 track, cell 4 ft (width 32, decal grid cells 4 ft), with
    // two textures on disk: logo.png with a normal map in PPM only, and
    // box.png with both maps.
    void SetUp() override {
        TerrainTest::SetUp();
        // Level 2 with 4 ft cells: 81 zero samples on a 9 x 9 grid, 32 ft wide, and 16 tilemap
        // bytes for the 4 x 4 tiles.
        write_text(at("terrain.hf"), inline_hf(2, 4.0f, 0.0f, 1.0f, std::vector<uint16_t>(81, 0)));
        write_text(at("texturelist"), "a.png\n");
        write_text(at("tilemap"), std::string(16, '\0'));
        // Each file holds only "x"; what is tested is which of these names exist.
        for (const char* f : {"logo.png", "logo_tnorm.ppm", "box.png", "box_tnorm.png",
                              "box_tspec.ppm"})
            write_text(at(f), "x");
    }
    // Copies the list of decal indices held in one decal grid cell.
    std::vector<int> cell(int cx, int cz) {
        int n = 0;
        const int* items = decal_grid_cell(cx, cz, &n);
        return std::vector<int>(items, items + n);
    }
};

TEST_F(TerrainDecals, LoadDropsMissingTexturesAndStopsAtAnIncompleteEntry) {
    std::string logo = at("logo.png"), box = at("box.png");
    write_text(at("decals"),
               "[ 6 6 ] 0 2 3 " + logo + "\n" +
               "[30\t1]1.5707964 2 1\n  " + box + "\n" +   // free white space
               "[ 10 10 ] 0 1 1 " + at("gone.png") + "\n" +  // no such texture: dropped
               "[ -50 100 ] 0.5 1 1 " + logo + "\n" +
               "[ 5 nan ] 0 1 1 " + logo + "\n" +           // not a number: reading stops
               "[ 20 20 ] 0 1 1 " + logo + "\n");
    // Reading carries on past the entry with a missing texture but ends at the unreadable one.
    // That leaves 3 decals: logo, box and the off-ground logo.
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    const Heightfield* hf = heightfield;
    ASSERT_EQ(hf->decal_count, 3);
    const Decal* d = hf->decals;
    EXPECT_EQ(d[0].x, 6.0f);
    EXPECT_EQ(d[0].z, 6.0f);
    EXPECT_EQ(d[0].size, 2.0f);
    EXPECT_EQ(d[0].aspect, 3.0f);
    EXPECT_STREQ(d[0].texture_name, logo.c_str());
    // Loading the same name again returns the same handle, so the decal holds the texture that was
    // loaded under its name.
    EXPECT_EQ(d[0].texture, texture_load(logo.c_str()));
    // logo has only a PPM normal map and no specular map, which leaves specular_map at 0. box
    // finds its normal map as a PNG and its specular map as a PPM.
    EXPECT_EQ(d[0].normal_map, texture_load(at("logo_tnorm.ppm").c_str()));
    EXPECT_EQ(d[0].specular_map, 0);
    EXPECT_NE(d[0].normal_map, 0);
    EXPECT_EQ(d[1].normal_map, texture_load(at("box_tnorm.png").c_str()));
    EXPECT_EQ(d[1].specular_map, texture_load(at("box_tspec.ppm").c_str()));
    EXPECT_NE(d[1].specular_map, 0);
    // An angle of 1.5707964, a quarter turn, is kept as its sine and cosine.
    EXPECT_NEAR(d[1].sin_a, 1.0f, 1e-6f);
    EXPECT_NEAR(d[1].cos_a, 0.0f, 1e-6f);
    EXPECT_EQ(d[2].x, -50.0f);

    // Decal 0 is 6 ft long across x and 2 ft wide: x 3..9, z 5..7.  Decal
    // 1 is turned a quarter: x 29..31, z 0..2.  Decal 2 lies off the
    // ground and falls into the nearest border cell.
    const std::vector<int> zero = {0}, one = {1}, two = {2}, none = {};
    // Grid cells are 4 ft, so decal 0 (x 3..9, z 5..7) falls in columns 0 to 2 of row 1, and decal
    // 1 (x 29..31, z 0..2) falls in cell (7, 0).
    EXPECT_EQ(cell(0, 1), zero);
    EXPECT_EQ(cell(1, 1), zero);
    EXPECT_EQ(cell(2, 1), zero);
    // Column 3 starts at x 12 and row 0 ends at z 4, so decal 0 reaches neither.
    EXPECT_EQ(cell(3, 1), none);
    EXPECT_EQ(cell(1, 0), none);
    EXPECT_EQ(cell(7, 0), one);
    // (-50, 100) clamps to column 0 and the last row, 7.
    EXPECT_EQ(cell(0, 7), two);
}

TEST_F(TerrainDecals, GridStaysAscendingAcrossRemoveAndAdd) {
    std::string logo = at("logo.png");
    // Decal 1 at (5, 5) is 1 ft square and lies only in cell (1, 1), which it shares with decal 0.
    write_text(at("decals"), "[6 6] 0 2 3 " + logo + "\n[5 5] 0 1 1 " + logo + "\n");
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    const std::vector<int> both = {0, 1}, second = {1}, none = {};
    EXPECT_EQ(cell(1, 1), both);
    // Removing decal 0 clears it from all three cells it was listed in.
    grid_remove_decal(0);
    EXPECT_EQ(cell(1, 1), second);
    EXPECT_EQ(cell(0, 1), none);
    // Re-adding keeps each cell's list ascending, so 0 goes back in before 1.
    grid_add_decal(0);
    grid_add_decal(0);  // already there: not listed twice
    EXPECT_EQ(cell(1, 1), both);
    // Freeing the terrain empties the grid as well.
    free_terrain();
    EXPECT_EQ(cell(1, 1), none);
}

TEST_F(TerrainDecals, SquaresGatherTheirDecalsOnceInPaintingOrder) {
    // Decal 0 (x 3..9, z 5..7) spans three grid cells; decal 1 (x 13..15,
    // z 13..15), decal 2 (x 1..31 along x, z 5.5..6.5) and decal 3 (the whole
    // ground) overlap many.  A square must list each decal under it once, in
    // index order, whatever cells it spans.
    std::string logo = at("logo.png");
    write_text(at("decals"), "[6 6] 0 2 3 " + logo + "\n[14 14] 0 2 1 " + logo + "\n[16 6] 0 1 30 " + logo +
                                 "\n[16 16] 0.7 40 1 " + logo + "\n");
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    struct Case {
        float x0, z0, size;
        std::vector<int> want;
    } cases[] = {
        {0, 0, 32, {0, 1, 2, 3}},  // the whole ground
        {4, 4, 4, {0, 2, 3}},      // one cell
        {2, 2, 14, {0, 1, 2, 3}},  // four cells, decals repeated in their lists
        {10, 4, 4, {2, 3}},        // decal 0 ends at x 9
        {24, 24, 8, {3}},
    };
    // got is reused across the cases, so each call must start its list afresh for the exact
    // comparisons to hold.
    QzArray<int> got;
    for (const Case& c : cases) {
        // Each square is given by its corner and side. In {10, 4, 4} the square covers x 10..14
        // and touches cell (2, 1), where decal 0 is listed. Decal 0 is still left out because it
        // ends at x 9, so decals are checked against their own box, not only against their cells.
        decals_in_square(c.x0, c.z0, c.size, &got);
        EXPECT_EQ(std::vector<int>(got.items, got.items + got.count), c.want) << c.x0 << "," << c.z0 << " " << c.size;
    }
    qz_array_free(&got);
}

TEST(DecalShape, CornersFillTheGridBoxWithTheLengthAlongTheAngle) {
    // Width 2, length 6: whatever the angle, the corners span exactly the
    // bounding box the grid lists the decal under; the picture's rows (t,
    // corner 0 to 1) run along (cos, sin) and its columns (s, corner 0 to 3)
    // along (sin, -cos), the frame the ground composer turns relief maps by.
    for (float angle : {0.0f, 0.5f, 1.5707964f, 2.5f, -1.0f}) {
        Decal d = {};
        // Width 2 (size) and length 6 (size x aspect), turned by angle about the centre (10, 20).
        d.x = 10, d.z = 20, d.size = 2, d.aspect = 3, d.angle = angle, d.sin_a = sinf(angle), d.cos_a = cosf(angle);
        float c[4][2];
        decal_corners(&d, c);
        // Half extents of the bounding box: at angle 0 they are 3 along x and 1 along z, and at a
        // quarter turn they swap.
        float ex = fabsf(d.cos_a) * 3 + fabsf(d.sin_a) * 1, ez = fabsf(d.cos_a) * 1 + fabsf(d.sin_a) * 3;
        float lo_x = 1e9f, hi_x = -1e9f, lo_z = 1e9f, hi_z = -1e9f;
        for (auto& p : c) {
            lo_x = fminf(lo_x, p[0]), hi_x = fmaxf(hi_x, p[0]), lo_z = fminf(lo_z, p[1]), hi_z = fmaxf(hi_z, p[1]);
        }
        EXPECT_NEAR(lo_x, 10 - ex, 1e-4f) << angle;
        EXPECT_NEAR(hi_x, 10 + ex, 1e-4f) << angle;
        EXPECT_NEAR(lo_z, 20 - ez, 1e-4f) << angle;
        EXPECT_NEAR(hi_z, 20 + ez, 1e-4f) << angle;
        // Corner 1 lies the full length 6 from corner 0 along (cos, sin); corner 3 lies the width
        // 2 from corner 0 along (sin, -cos).
        EXPECT_NEAR(c[1][0] - c[0][0], 6 * d.cos_a, 1e-4f) << angle;
        EXPECT_NEAR(c[1][1] - c[0][1], 6 * d.sin_a, 1e-4f) << angle;
        EXPECT_NEAR(c[3][0] - c[0][0], 2 * d.sin_a, 1e-4f) << angle;
        EXPECT_NEAR(c[3][1] - c[0][1], -2 * d.cos_a, 1e-4f) << angle;
    }
}

TEST_F(TerrainDecals, SaveWritesTheLinesAndReloadsThem) {
    std::string logo = at("logo.png"), box = at("box.png");
    write_text(at("decals"), "[ 6.5 7.25 ] -0.5 2 3 " + logo + "\n[1 2] 0 1 1 " + at("gone.png") +
                                 "\n[30 1] 1.5 2 0.5 " + box + "\n");
    // The middle entry names a missing texture, so only two decals are loaded.
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    std::string out = scratch_folder();
    write_text(out + "/texturelist", "a.png\n");
    // The output folder gets its own texturelist. The save writes each decal's numbers with six
    // decimals.
    ASSERT_EQ(save_terrain(out.c_str()), 1);
    // The decal whose texture is missing is not written back.
    EXPECT_EQ(read_whole(out + "/decals"),
              "[6.500000 7.250000] -0.500000 2.000000 3.000000 " + logo + "\n" +
              "[30.000000 1.000000] 1.500000 2.000000 0.500000 " + box + "\n");
    ASSERT_EQ(load_terrain(out.c_str()), 1);
    ASSERT_EQ(heightfield->decal_count, 2);
    // Values read back exactly as written, since -0.5 and 0.5 need no rounding at six decimals.
    EXPECT_EQ(heightfield->decals[0].angle, -0.5f);
    EXPECT_EQ(heightfield->decals[1].aspect, 0.5f);
    EXPECT_STREQ(heightfield->decals[1].texture_name, box.c_str());

    // Without decals no decals file is written.
    std::string bare = scratch_folder();
    // A level-0 flat grid has no decals.
    set_heightfield(create_flat_heightfield(0, 1.0f, 0.0f));
    ASSERT_EQ(save_terrain(bare.c_str()), 1);
    // read_whole gives an empty string for a file that is not there; the fopen check below tells a
    // missing file apart from an empty one.
    EXPECT_EQ(read_whole(bare + "/decals"), "");
    FILE* f = fopen((bare + "/decals").c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
}

TEST_F(TerrainDecals, UnwritableDecalsFileStopsTheSave) {
    std::string logo = at("logo.png");
    write_text(at("decals"), "[6 6] 0 2 3 " + logo + "\n");
    ASSERT_EQ(load_terrain(dir.c_str()), 1);
    std::string out = scratch_folder();
    // A folder where the decals file should go.
    std::string cmd = "mkdir '" + out + "/decals'";
    // A folder named decals cannot be opened as a file for writing.
    ASSERT_EQ(system(cmd.c_str()), 0);
    begin_messages();
    EXPECT_EQ(save_terrain(out.c_str()), 0);
    // The failure stops the whole save, and the message names the file only.
    EXPECT_EQ(messages(), std::vector<std::string>{"Can't open 'decals'"});
}

}  // namespace
