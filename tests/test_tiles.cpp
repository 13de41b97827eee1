// Tiles: tileinfo parsing with its warnings, sorting and limits, texturelist,
// the tile map and tile_at, transition codes, and roost particles.
#include <math.h>

#include "core/random.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "terrain_fixture.h"
#include "track/billboards.h"
#include "track/erosion.h"
#include "track/roost.h"
#include "track/tiles.h"

using namespace terrain_test;

namespace {

// Each test gets a fresh flat heightfield to load tile files into, freed in TearDown before the
// base fixture's own teardown runs.
struct TileFiles : TerrainTest {
    Heightfield* hf = nullptr;
    void SetUp() override {
        TerrainTest::SetUp();
        hf = create_flat_heightfield(2, 1.0f, 0.0f);
    }
    void TearDown() override {
        free_heightfield(hf);
        TerrainTest::TearDown();
    }
    // Writes the text to the fixture's tileinfo path and loads it; since the ASSERT sits in a
    // helper, a failed load ends only this helper and the calling test goes on with its remaining
    // checks.
    void tileinfo(const std::string& text) {
        write_text(at("tileinfo"), text);
        ASSERT_EQ(load_tileinfo(hf, at("tileinfo").c_str()), 1);
    }
};

TEST_F(TileFiles, TileinfoWarnsSortsAndLimits) {
    // The "friction 0.5" line lacks a key, "roll_resist x" and "erode_limit 2" lack numbers, and
    // the erode_depth line after the last addtile yields neither a third tile nor a warning.
    tileinfo(
        "  name   Packed dirt\r\n"
        "texture @tracks/t/dirt.png\n"
        "friction 0.9 30\n"
        "friction -2 10\n"
        "friction 1.1 2000000\n"
        "friction 0.5\n"
        "\n"
        "roll_resist 1 2 0\n"
        "roll_resist -1 4 50\n"
        "roll_resist x\n"
        "slip_function 7\n"
        "erode_limit 0.5 0.8 0.6\n"
        "erode_limit 0.2 0.1 0.1\n"
        "erode_limit 1.0 0.25 0.5\n"
        "erode_limit 2\n"
        "erode_depth 0.75\n"
        "erode_radius wide\n"
        "frobnicate 12\n"
        "addtile\n"
        "texture @grass.png\n"
        "slip_function two\n"
        "addtile\n"
        "erode_depth 9\n");
    // A tile is counted only when an addtile line ends it, so the two addtile lines give exactly
    // two tiles.
    ASSERT_EQ(hf->tile_count, 2);
    // One warning per rejected line, in file order; "friction -2 10" and "friction 1.1 2000000"
    // are out of range but only clamped, so they add no warning.
    std::vector<std::string> want = {
        "tileinfo warning: bad friction parameters\n",
        "tileinfo warning: bad roll_resist parameters\n",
        "tileinfo warning: bad slip_function\n",
        "tileinfo warning: erode_limit depth <= prev depth\n",
        "tileinfo warning: bad erode_limit\n",
        "tileinfo warning: bad erode_radius\n",
        "tileinfo warning: Unknown identifier 'frobnicate'\n",
        "tileinfo warning: bad slip_function\n",
    };
    EXPECT_EQ(messages(), want);

    // The leading spaces, the run of spaces after the keyword and the trailing CR are all gone
    // from the name.
    const Tile& a = hf->tiles[0];
    EXPECT_STREQ(a.name, "Packed dirt");
    EXPECT_STREQ(a.texture_name, "@tracks/t/dirt.png");
    // The loader stores the handle texture_load gives for the same name.
    EXPECT_EQ(a.texture, texture_load("@tracks/t/dirt.png"));
    // Given pairs sorted by key, clamped; the rest keep the defaults.
    const float fv[] = {0.0f, 0.9f, 1.1f, 1.0f}, fk[] = {10, 30, 1048575, TILE_FRICTION_UNUSED};
    // Traced: -2 clamps to 0 and 2000000 clamps to 1048575, then the three pairs sort by key into
    // 10, 30, 1048575; the fourth point keeps value 1.0 and the unused key.
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(a.friction[k].value, fv[k]) << k;
        EXPECT_FLOAT_EQ(a.friction[k].key, fk[k]) << k;
    }
    // The zero key of "roll_resist 1 2 0" is raised to 9.536743e-07, so that point sorts ahead of
    // the key-50 one.
    EXPECT_FLOAT_EQ(a.roll_resist[0].key, 9.536743e-07f);
    EXPECT_FLOAT_EQ(a.roll_resist[0].a, 1.0f);
    // "roll_resist -1 4 50" has its first number clamped from -1 to 0.
    EXPECT_FLOAT_EQ(a.roll_resist[1].a, 0.0f);
    EXPECT_FLOAT_EQ(a.roll_resist[1].key, 50.0f);
    // The third point was never given and keeps the defaults, a = 5 with key 0.
    EXPECT_FLOAT_EQ(a.roll_resist[2].a, 5.0f);
    EXPECT_FLOAT_EQ(a.roll_resist[2].key, 0.0f);
    EXPECT_EQ(a.slip_function, 7);  // kept, though warned about
    // Of the three complete erode_limit lines the middle one (depth 0.2 after 0.5) is dropped,
    // leaving depths 0.5 and 1.0; the given limits replace the single default one.
    EXPECT_EQ(a.erosion.limit_count, 2);
    EXPECT_FLOAT_EQ(a.erosion.limit_depth[1], 1.0f);
    EXPECT_FLOAT_EQ(a.erosion.limit_outer[1], 0.25f);
    EXPECT_FLOAT_EQ(a.erosion.erode_depth, 0.75f);
    // "erode_radius wide" is rejected, so the radius keeps 4.0.
    EXPECT_FLOAT_EQ(a.erosion.erode_radius, 4.0f);

    // Nothing carries over into the next tile.
    const Tile& b = hf->tiles[1];
    // With no name line, the tile's name is taken from its texture name.
    EXPECT_STREQ(b.name, "@grass.png");
    // "slip_function two" is rejected, leaving the default 0.
    EXPECT_EQ(b.slip_function, 0);
    EXPECT_FLOAT_EQ(b.friction[0].value, 1.0f);
    EXPECT_FLOAT_EQ(b.friction[0].key, 1.0f);
    // The default erosion block is one limit with outer factor 1 and an erode depth of 1.
    EXPECT_EQ(b.erosion.limit_count, 1);
    EXPECT_FLOAT_EQ(b.erosion.limit_outer[0], 1.0f);
    EXPECT_FLOAT_EQ(b.erosion.erode_depth, 1.0f);
}

// Numbers that are not finite (or overflow a float) are bad numbers: each
// line warns and leaves the tile as a tile without it.
TEST_F(TileFiles, NonFiniteNumbersAreBadNumbers) {
    // A tile with one default roost type is the reference: each case must leave every field it
    // touched equal to this copy.
    tileinfo("roost\naddtile\n");
    // A copy, because each later load replaces hf->tiles.
    const Tile plain = hf->tiles[0];
    struct Case {
        const char* line;
        const char* warning;
    } cases[] = {
        {"friction inf 10", "bad friction parameters"},
        {"friction 0.5 nan", "bad friction parameters"},
        {"roll_resist 1 -inf 4", "bad roll_resist parameters"},
        {"erode_limit nan 0.5 0.5", "bad erode_limit"},
        {"erode_limit 1 inf 0.5", "bad erode_limit"},
        {"erode_depth infinity", "bad erode_depth"},
        {"erode_radius 1e39", "bad erode_radius"},
        {"roost count=nan", "bad count"},
        {"roost size=-1e39", "bad size"},
    };
    for (const Case& c : cases) {
        // Clears the captured messages so each case sees only its own warning.
        begin_messages();
        // A roost line makes one roost type in both tiles.
        bool roost = strncmp(c.line, "roost", 5) == 0;
        tileinfo(std::string(c.line) + (roost ? "" : "\nroost") + "\naddtile\n");
        // Each load replaces the tile table rather than adding to it, so exactly one tile remains.
        ASSERT_EQ(hf->tile_count, 1);
        EXPECT_EQ(messages(), std::vector<std::string>{"tileinfo warning: " + std::string(c.warning) + "\n"})
            << c.line;
        const Tile& t = hf->tiles[0];
        // Byte comparison of the whole curve tables and erosion block: any stored infinity or NaN,
        // or any overwritten default, shows up as a difference.
        EXPECT_EQ(memcmp(t.friction, plain.friction, sizeof t.friction), 0) << c.line;
        EXPECT_EQ(memcmp(t.roll_resist, plain.roll_resist, sizeof t.roll_resist), 0) << c.line;
        EXPECT_EQ(memcmp(&t.erosion, &plain.erosion, sizeof t.erosion), 0) << c.line;
        // For the roost only count and size are compared, the two fields the roost cases give bad
        // values.
        EXPECT_EQ(t.roost[0].count, plain.roost[0].count) << c.line;
        EXPECT_EQ(t.roost[0].size, plain.roost[0].size) << c.line;
    }

    // In texturelist lines a non-finite number in the leading triple discards all three, so even
    // the valid 0.5 friction of the grass line does not survive.
    write_text(at("texturelist"), "inf 5 15 dirt.png\n0.5 nan 2 grass.png\n");
    ASSERT_EQ(load_texturelist(hf, at("texturelist").c_str()), 1);
    ASSERT_EQ(hf->tile_count, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_FLOAT_EQ(hf->tiles[i].friction[0].value, 1.0f) << i;
        // Both tiles end with the default friction 1 and roll_resist a of 5.
        EXPECT_FLOAT_EQ(hf->tiles[i].roll_resist[0].a, 5.0f) << i;
    }
    // The bare file name gets an "@" prefix.
    EXPECT_STREQ(hf->tiles[0].texture_name, "@dirt.png");
    EXPECT_STREQ(hf->tiles[1].texture_name, "@grass.png");
}

// Depth limits of minus and plus infinity made the limit position NaN, which
// indexed the limit table at INT_MIN as soon as a wheel dug on the tile.
TEST_F(TileFiles, InfiniteErodeLimitsCannotIndexOutsideTheTable) {
    // Each line holds an infinite depth; whatever the loader keeps of them, digging must stay
    // inside the limit table.
    tileinfo("erode_limit -inf 1 1\nerode_limit inf 1 1\naddtile\n");
    ASSERT_EQ(hf->tile_count, 1);
    StrokePoint p = {3.0f, 3.0f, 0.5f, 0.0f, 4};
    // This first dig on the loaded tile has no check of its own; it must simply complete.
    erode_point(hf, &p, 100.0f);
    // The same limits put into the table directly still dig with finite
    // factors.
    ErosionBlock* e = &hf->tiles[0].erosion;
    // The second dig skips the parser's checks by writing infinite depths straight into a
    // two-limit table.
    e->limit_depth[0] = -INFINITY;
    e->limit_depth[1] = INFINITY;
    e->limit_outer[1] = e->limit_inner[1] = 0.5f;
    e->limit_count = 2;
    erode_point(hf, &p, 100.0f);
    // Every height stays finite, and the height at (3, 3) ends below zero, so the dig did take
    // effect.
    for (int k = 0; k < hf->size * hf->size; k++) ASSERT_TRUE(std::isfinite(hf->heights[k])) << k;
    EXPECT_LT(hf_height_at(hf, 3.0f, 3.0f), 0.0f);
}

// Each section has one entry past its limit: nine friction, roll_resist and erode_limit lines
// against eight slots, five roost lines against four types. Roll keys start at 1 and erode depths
// rise by 1, so apart from the count every line is valid, and each section gives a single warning.
TEST_F(TileFiles, TooManyEntriesWarnOnce) {
    std::string text;
    for (int k = 0; k < 9; k++) text += "friction 1 " + std::to_string(k) + "\n";
    for (int k = 0; k < 9; k++) text += "roll_resist 1 1 " + std::to_string(k + 1) + "\n";
    for (int k = 0; k < 9; k++) text += "erode_limit " + std::to_string(k) + " 1 1\n";
    for (int k = 0; k < 5; k++) text += "roost count=1\n";
    text += "name " + std::string(60, 'n') + "\naddtile\n";
    tileinfo(text);
    std::vector<std::string> want = {
        "tileinfo warning: too many friction points\n",
        "tileinfo warning: too many roll_resist points\n",
        "tileinfo warning: too many erode limits\n",
        "tileinfo warning: too many roost types\n",
    };
    EXPECT_EQ(messages(), want);
    // The first eight entries are kept and the ninth dropped, as friction[7] holding key 7 also
    // shows.
    EXPECT_EQ(hf->tiles[0].erosion.limit_count, 8);
    // A 60-character name is cut to 47 characters without any warning.
    EXPECT_EQ(strlen(hf->tiles[0].name), 47u);
    EXPECT_FLOAT_EQ(hf->tiles[0].friction[7].key, 7.0f);
}

TEST_F(TileFiles, EmptyAndOverfullTables) {
    // Fields with no addtile after them make no tile.
    tileinfo("name nothing added\nfriction 1 1\n");
    EXPECT_EQ(hf->tile_count, 0);
    std::string text;
    for (int k = 0; k < 300; k++) text += "addtile\n";
    // 300 addtile lines stop at a table of 256 tiles.
    tileinfo(text);
    EXPECT_EQ(hf->tile_count, 256);
}

TEST_F(TileFiles, RoostLines) {
    // Roost lines are key=value pairs; a double-quoted value may contain spaces.
    tileinfo(
        "roost count=2.5 texture=\"@mud spray.png\" fade_a=-256 r=300 g=12.9 size=0.5 splash=0\n"
        "roost splash=1 count=abc colour=red\n"
        "addtile\n");
    // A bad value or an unknown key warns but does not drop the roost type: the second line still
    // becomes roost[1].
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "tileinfo warning: bad count\n",
                              "tileinfo warning: unknown roost parameter 'colour=red'\n"}));
    const RoostType& r = hf->tiles[0].roost[0];
    // splash=0 gives a dirt roost and splash=1 a splash one.
    EXPECT_EQ(r.kind, ROOST_DIRT);
    EXPECT_FLOAT_EQ(r.count, 2.5f);
    EXPECT_EQ(r.texture, texture_load("@mud spray.png"));
    // fade_a=-256 is stored as -2 in fade[3]; the fades not given stay 0.
    EXPECT_EQ(r.fade[3], -2);
    EXPECT_EQ(r.fade[0], 0);
    // r=300 clamps to 255 and g=12.9 truncates to 12.
    EXPECT_EQ(r.color[0], 255);
    EXPECT_EQ(r.color[1], 12);
    EXPECT_FLOAT_EQ(r.size, 0.5f);
    // No line sets slip_threshold, so it holds the default 4.
    EXPECT_FLOAT_EQ(r.slip_threshold, 4.0f);
    const RoostType& s = hf->tiles[0].roost[1];
    EXPECT_EQ(s.kind, ROOST_SPLASH);
    // count=abc is rejected, so the count keeps its default 10, and the texture is the default
    // @roost.png.
    EXPECT_FLOAT_EQ(s.count, 10.0f);
    EXPECT_EQ(s.texture, texture_load("@roost.png"));
    // Unused roost slots read ROOST_NONE.
    EXPECT_EQ(hf->tiles[0].roost[2].kind, ROOST_NONE);
}

TEST_F(TileFiles, Texturelist) {
    // The last line has no line end and keeps its final character.
    write_text(at("texturelist"), "0.8 3 9 dirt.png\r\n\n  grass.png\nmud.png");
    ASSERT_EQ(load_texturelist(hf, at("texturelist").c_str()), 1);
    ASSERT_EQ(hf->tile_count, 3);
    struct {
        const char* texture;
        float mu, a, b;
    } want[] = {{"@dirt.png", 0.8f, 3, 9}, {"@grass.png", 1, 5, 15}, {"@mud.png", 1, 5, 15}};
    for (int i = 0; i < 3; i++) {
        const Tile& t = hf->tiles[i];
        SCOPED_TRACE(want[i].texture);
        EXPECT_STREQ(t.texture_name, want[i].texture);
        EXPECT_EQ(t.texture, texture_load(want[i].texture));
        // The triple's values go into every curve point, yet only the first point has a key in
        // use.
        for (int k = 0; k < TILE_CURVE_POINTS; k++) {
            EXPECT_FLOAT_EQ(t.friction[k].value, want[i].mu);
            EXPECT_FLOAT_EQ(t.roll_resist[k].b, want[i].b);
        }
        EXPECT_FLOAT_EQ(t.friction[1].key, TILE_FRICTION_UNUSED);
        // Texturelist tiles get one default dirt roost type and one erosion limit.
        EXPECT_EQ(t.roost[0].kind, ROOST_DIRT);
        EXPECT_EQ(t.roost[1].kind, ROOST_NONE);
        EXPECT_EQ(t.erosion.limit_count, 1);
    }
    // A missing file returns 0 and leaves a single error message, which unlike the tileinfo
    // warnings has no trailing newline.
    EXPECT_EQ(load_texturelist(hf, at("missing").c_str()), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Error reading textures"});
}

TEST_F(TileFiles, TransitionCodes) {
    // Textures named A-B-pattern refer to other tiles by name; names match without the "@" or any
    // directory, so tile 0 is "dirt" and tile 1 is "grass".
    tileinfo(
        "texture @dirt.png\naddtile\n"
        "texture tracks/x/grass.png\naddtile\n"
        "texture @dirt-grass-1010.png\naddtile\n"
        "texture @grass-dirt.png\naddtile\n"
        "texture @dirt-alt2.png\naddtile\n"
        "texture @dirt-mud-0001.png\naddtile\n"
        "texture @dirt-grass-10x1.png\naddtile\n"
        "name bare\naddtile\n"
        "texture @rocks.jpg\naddtile\n"
        "texture @sand-dirt-1100.png\naddtile\n");
    // Code layout: A's index from bit 16 up, B's in bits 8 to 15, the pattern in the low byte.
    auto code = [](int a, int b, int pattern) { return (int32_t)(a << 16 | b << 8 | pattern); };
    // The last one: B names a tile but no tile is called "sand", so the name
    // is an ordinary one.
    const int32_t want[] = {code(0, 0, 0), code(1, 1, 0), code(0, 1, 10), code(1, 0, 0),
                            code(0, 0, 0), -256,          code(0, 1, 0),  code(7, 7, 0),
                            code(8, 8, 0), code(9, 9, 0)};
    // Traced: an ordinary tile i gets code(i, i, 0); the digits 1010 give pattern 10, while a
    // missing pattern or one with a non-binary digit gives 0; @dirt-alt2.png shares tile 0's code,
    // and @dirt-mud-0001.png, whose B names no tile, gets -256.
    ASSERT_EQ(hf->tile_count, 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(hf->tiles[i].transition, want[i]) << i;
}

TEST_F(TileFiles, TilemapShortFileAndClamping) {
    // Three tiles, so valid tile indices run from 0 to 2.
    write_text(at("texturelist"), "a.png\nb.png\nc.png\n");
    ASSERT_EQ(load_texturelist(hf, at("texturelist").c_str()), 1);
    // Pre-filling with 9 shows that bytes past the end of a short map file are reset to 0 rather
    // than left alone.
    memset(hf->tile_map, 9, 16);
    write_text(at("tilemap"), std::string("\x01\x02\x07\x00\x02", 5));
    ASSERT_EQ(load_tilemap(hf, at("tilemap").c_str()), 1);
    // The 7 clamps to the last tile, 2, and the rest is zero.
    const uint8_t want[16] = {1, 2, 2, 0, 2};
    EXPECT_EQ(memcmp(hf->tile_map, want, 16), 0);
    // A missing map file returns 0.
    EXPECT_EQ(load_tilemap(hf, at("none").c_str()), 0);

    // tile_at: cells of 2 ft (tile_cell), truncated and clamped.
    struct {
        float x, z;
        int tile;
    } cases[] = {{0.5f, 0.5f, 1}, {2.0f, 0.0f, 2}, {-30.0f, 0.1f, 1}, {4.1f, -1.0f, 2},
                 {100.0f, 0.0f, 0}, {0.0f, 2.5f, 2}, {NAN, NAN, 1}};
    // The map is read as rows of 4 cells, index z·4 + x: (4.1, -1) truncates to x 2 and clamps z
    // to 0, giving cell 2 (the clamped 7); (0, 2.5) is row 1, cell 4; (100, 0) clamps to cell 3;
    // NaN lands on cell 0.
    for (auto& c : cases) EXPECT_EQ(hf_tile_at(hf, c.x, c.z), c.tile) << c.x << "," << c.z;
}

// --- roost particles ----------------------------------------------------------------

struct RoostPool : ::testing::Test {
    // Shared by the roost tests and reset to the roost defaults in each SetUp.
    RoostType type;
    void SetUp() override {
        // Billboards and roost are global; freeing them first drops whatever earlier tests left
        // before the roost slots are reserved again.
        free_billboards();
        free_roost();
        reserve_roost_billboards();
        roost_defaults(&type);
        // Installed as the global terrain, released by free_terrain in TearDown.
        set_heightfield(create_flat_heightfield(3, 1.0f, 0.0f));
    }
    void TearDown() override {
        // The roost is freed before the billboards its particles occupy.
        free_roost();
        free_billboards();
        free_terrain();
    }
};

TEST_F(RoostPool, ReservesTheFirstBillboardsHidden) {
    // Reserving takes exactly ROOST_PARTICLES billboards from index 0, so the next ordinary
    // billboard gets index ROOST_PARTICLES.
    ASSERT_EQ(billboards.count, ROOST_PARTICLES);
    EXPECT_EQ(add_billboard(), ROOST_PARTICLES);
    for (int k = 0; k < ROOST_PARTICLES; k++) ASSERT_FALSE(billboards.items[k].visible) << k;
}

TEST_F(RoostPool, UpdateMovesFadesAndFreesBelowGround) {
    type.drag = 0.5f;
    type.grow = 4.0f;
    type.size = 0.25f;
    type.fade[3] = -2;
    type.color[3] = 1;
    type.fade[0] = 3;
    type.color[0] = 254;
    type.fade[1] = -4;
    type.color[1] = 10;
    type.color[2] = 77;
    const float pos[3] = {4, 1, 4}, vel[3] = {8, 16, -8};
    // With free slots emit returns 1, and the first particle takes billboard 0.
    ASSERT_EQ(emit_roost(pos, vel, &type), 1);
    const Billboard& b = billboards.items[0];
    EXPECT_TRUE(b.visible);
    EXPECT_FLOAT_EQ(b.size, 0.25f);
    // Traced at dt = 1/128: x moves 8/128 to 4.0625 and y 16/128 to 1.125, so the first move uses
    // the emitted velocity with no drag; size grows 4/128 to 0.28125.
    update_roost();
    const float dt = 1.0f / 128;
    EXPECT_FLOAT_EQ(b.x, 4 + 8 * dt);
    EXPECT_FLOAT_EQ(b.y, 1 + 16 * dt);
    EXPECT_FLOAT_EQ(b.size, 0.25f + 4 * dt);
    EXPECT_EQ(b.color[3], 0);  // 1 - 2 clamps at 0
    EXPECT_EQ(b.color[0], 255);  // 254 + 3 clamps at 255
    // Green 10 falls by 4 to 6; blue has no fade and stays 77.
    EXPECT_EQ(b.color[1], 6);
    EXPECT_EQ(b.color[2], 77);
    // After about a second it has fallen through the ground and is free again.
    for (int t = 0; t < 160 && roost_live_count() > 0; t++) update_roost();
    EXPECT_EQ(roost_live_count(), 0);
    EXPECT_FALSE(b.visible);
}

// The mean colour of a picture, weighted by its alpha (0..1 per channel).
void mean_colour(const char* name, double out[3]) {
    int w = 0, h = 0, ch = 0;
    const uint8_t* px = image_cache_get(name, &w, &h, &ch);
    // Preset to -1 so that if the ASSERT below ends this helper early, the caller holds an
    // impossible colour rather than garbage.
    out[0] = out[1] = out[2] = -1;
    ASSERT_TRUE(px) << name;
    double sum[3] = {0, 0, 0}, weight = 0;
    for (int i = 0; i < w * h; i++) {
        // Pictures without an alpha channel weigh every pixel as 1.
        double a = ch == 4 ? px[i * ch + 3] / 255.0 : 1;
        for (int k = 0; k < 3; k++) sum[k] += a * px[i * ch + k] / 255.0;
        weight += a;
    }
    for (int k = 0; k < 3; k++) out[k] = sum[k] / weight;
}

// The roost of the shipped ground, thrown by a spinning rear wheel: dirt
// clods in the ground's colour that rise a few feet and are back on the
// ground within two seconds, not tall growing blobs that read as smoke.
TEST_F(RoostPool, ShippedGroundThrowsDirtClods) {
    // The shipped files are found by pointing QZ_HOME at the product directory and rebuilding the
    // file index, after shutting down whatever earlier tests opened.
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    files_shutdown();
    build_file_index();
    Heightfield* ground = create_flat_heightfield(2, 1.0f, 0.0f);
    ASSERT_EQ(load_tileinfo(ground, "@rabbithill/tileinfo"), 1);
    // Only the first four tiles of the shipped tileinfo are checked, and each must have a dirt
    // roost first.
    ASSERT_GE(ground->tile_count, 4);
    const float dt = 1.0f / 128;
    // The tyre material at the contact runs backwards at the spin speed
    // while the bike rides forwards at 30 ft/s.
    for (float spin : {45.0f, 80.0f}) {
        for (int i = 0; i < 4; i++) {
            const Tile* tile = &ground->tiles[i];
            SCOPED_TRACE(std::string(tile->name) + " at " + std::to_string((int)spin) + " ft/s");
            const RoostType* r = &tile->roost[0];
            ASSERT_EQ(r->kind, ROOST_DIRT);
            reset_roost();
            // A fixed seed makes each run throw the same particles.
            qz_seed_rng(7);
            RoostContact c = {};
            // Contact at x = z = 4, the wheel moving at 30 ft/s in -z, slip, contact and spray
            // velocities all at the spin speed in +z, and the axle along x.
            c.point[0] = c.point[2] = 4;
            c.wheel_velocity[2] = -30;
            c.slip[2] = c.velocity[2] = c.spray_velocity[2] = spin;
            c.axis[0] = 1;
            float top = 0, biggest = 0;
            int emitted = 0;
            for (int t = 0; t < 64; t++) {
                int before = roost_live_count();
                // 64 tics of throwing at most 10 particles each; the count is what
                // emit_contact_roost added in that tic, read before update_roost can free any.
                emit_contact_roost(tile, &c, 10, 2 * 3.14159265f, t);
                emitted += roost_live_count() - before;
                update_roost();
            }
            ASSERT_GT(emitted, 100);
            int t = 0;
            // After the last throw, up to 10 s of tics until every particle is gone; height and
            // size are sampled only in this phase, and t counts its tics.
            for (; roost_live_count() > 0 && t < 10 * 128; t++) {
                for (int k = 0; k < ROOST_PARTICLES; k++) {
                    const Billboard& b = billboards.items[k];
                    if (!b.visible) continue;
                    top = fmaxf(top, b.y);
                    biggest = fmaxf(biggest, b.size);
                }
                update_roost();
            }
            printf("%s, spin %.0f ft/s: highest %.1f ft, largest %.2f ft, all down %.2f s after the last\n", tile->name,
                   spin, top, biggest, t * dt);
            EXPECT_GT(top, 0.5f);
            EXPECT_LT(top, 6.0f);
            EXPECT_LT(biggest, 0.75f);
            // All down within 2 s of the last throw, which is 256 tics.
            EXPECT_LE(t * dt, 2.0f);
            // As drawn: the particle colour times the picture's.
            double clod[3], soil[3];
            mean_colour(texture_name(r->texture), clod);
            mean_colour(texture_name(tile->texture), soil);
            // The drawn colour is the particle colour times the picture's alpha-weighted mean, and
            // it must match the ground texture's mean within 0.08 in each channel.
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(clod[k] * r->color[k] / 255, soil[k], 0.08) << "channel " << k;
        }
    }
    free_heightfield(ground);
    files_shutdown();
}

TEST_F(RoostPool, PoolRunsOutAndResetFreesAll) {
    const float pos[3] = {4, 5, 4}, vel[3] = {0, 1, 0};
    // Every emit succeeds until ROOST_PARTICLES particles are live; the next returns 0 while the
    // pool is full, and reset_roost makes room again at once.
    for (int k = 0; k < ROOST_PARTICLES; k++) ASSERT_EQ(emit_roost(pos, vel, &type), 1);
    EXPECT_EQ(emit_roost(pos, vel, &type), 0);
    reset_roost();
    EXPECT_EQ(roost_live_count(), 0);
    EXPECT_EQ(emit_roost(pos, vel, &type), 1);
}

TEST_F(RoostPool, FractionalCountEmitsTwoOrThree) {
    Tile tile;
    tile_defaults(&tile);
    roost_defaults(&tile.roost[0]);
    // A count of 2.5 with a threshold of 1 ft/s: each contact should throw 2 or 3 particles.
    tile.roost[0].count = 2.5f;
    tile.roost[0].slip_threshold = 1.0f;
    RoostContact c = {};
    // A slip of 5 ft/s against 20 ft/s of wheel travel, well above the threshold.
    c.point[1] = 1;
    c.slip[0] = -5;            // against the travel
    c.wheel_velocity[0] = 20;
    c.spray_velocity[0] = -20;
    qz_seed_rng(12345);
    int counts[4] = {0, 0, 0, 0};
    // 400 contacts from a fixed seed; each count must be 2 or 3, and each must occur more than 150
    // times, so the fraction acts as a chance near one half.
    for (int t = 0; t < 400; t++) {
        reset_roost();
        emit_contact_roost(&tile, &c, 10, 6.3f, t);
        int n = roost_live_count();
        ASSERT_TRUE(n == 2 || n == 3) << n;
        counts[n]++;
    }
    EXPECT_GT(counts[3], 150);
    EXPECT_GT(counts[2], 150);
    // The caller's maximum caps the count, and too little slip throws nothing.
    reset_roost();
    // A maximum of 1 caps the 2.5 count to a single particle.
    emit_contact_roost(&tile, &c, 1, 6.3f, 0);
    EXPECT_EQ(roost_live_count(), 1);
    reset_roost();
    // 0.5 ft/s of slip is under the 1 ft/s threshold.
    c.slip[0] = -0.5f;
    emit_contact_roost(&tile, &c, 10, 6.3f, 0);
    EXPECT_EQ(roost_live_count(), 0);
}

}  // namespace
