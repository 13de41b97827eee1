// The editor's object tools without a window: tile painting and its
// transition tiles, the Tile slider's range, AI switch points, billboard
// painting and deleting, statue duplicate, delete and interpolate, and the
// decal list (levels, deleting the selection, the group's moves).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "core/vecmath.h"
#include "editor/objects.h"
#include "editor/objects_draw.h"
#include "gfx/qzgl.h"
#include "gfx/shaders.h"
#include "files/images/texture.h"
#include "race/lines.h"
#include "track/billboards.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/shapes.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track/tiles.h"

namespace {

// A flat ground 128 ft wide (1 ft cells, 64 x 64 tile cells of 2 ft) that is
// the current heightfield, with nothing on it and nothing selected.
class EditorObjects : public ::testing::Test {
protected:
    Heightfield* hf = nullptr;
    ObjectTools tools = {};

    void SetUp() override {
        hf = create_flat_heightfield(6, 1.0f, 0.0f);
        set_heightfield(hf);
        objects_reset(&tools);
    }
    void TearDown() override {
        objects_free(&tools);
        free_statues();
        free_billboards();
        free_gates();
        free_line_sets();
        set_heightfield(nullptr);
    }

    // Replaces the tile table by tiles with these texture names.
    void tiles(const std::vector<std::string>& names) {
        for (int k = 0; k < hf->tile_count; k++) qz_free(hf->tiles[k].texture_name);
        hf->tiles = (Tile*)qz_realloc(hf->tiles, names.size() * sizeof(Tile));
        for (size_t k = 0; k < names.size(); k++) {
            tile_defaults(&hf->tiles[k]);
            snprintf(hf->tiles[k].name, sizeof hf->tiles[k].name, "%s", names[k].c_str());
            hf->tiles[k].texture_name = qz_strdup(names[k].c_str());
        }
        hf->tile_count = (int)names.size();
        compute_transition_codes(hf->tiles, hf->tile_count);
        memset(hf->tile_map, 0, (size_t)(hf->tile_side * hf->tile_side));
    }
    int tile_named(const std::string& name) {
        for (int k = 0; k < hf->tile_count; k++)
            if (name == hf->tiles[k].texture_name) return k;
        return -1;
    }
    std::string cell(int a, int b) { return hf->tiles[hf->tile_map[b * hf->tile_side + a]].texture_name; }
    // Paints tile `name` over the centres of cells (a0, b) .. (a1, b).
    void paint(const std::string& name, int a0, int a1, int b) {
        paint_tiles(hf, 2.0f * a0 + 1, 2.0f * b + 1, 2.0f * a1 + 1, 2.0f * b + 1, 0.5f, tile_named(name));
    }

    // Appends a decal with a made-up texture id (names are what decide).
    int decal(float x, float z, float angle, int texture, float size = 1.0f) {
        hf->decals = (Decal*)qz_realloc(hf->decals, (size_t)(hf->decal_count + 1) * sizeof(Decal));
        char name[32];
        snprintf(name, sizeof name, "decal%d.png", texture);
        hf->decals[hf->decal_count] = Decal{texture, 0, 0, x, z, angle, size, 1, sinf(angle), cosf(angle),
                                            qz_strdup(name)};
        return hf->decal_count++;
    }
    std::vector<int> decal_textures() {
        std::vector<int> out;
        for (int k = 0; k < hf->decal_count; k++) out.push_back(hf->decals[k].texture);
        return out;
    }
};

std::vector<std::string> dirt_grass_transitions() {
    std::vector<std::string> names = {"dirt.png", "grass.png"};
    for (int pattern = 1; pattern < 15; pattern++) {
        char name[40];
        snprintf(name, sizeof name, "dirt-grass-%d%d%d%d.png", pattern >> 3 & 1, pattern >> 2 & 1,
                 pattern >> 1 & 1, pattern & 1);
        names.push_back(name);
    }
    return names;
}

TEST_F(EditorObjects, GrassPaintedIntoDirtRetilesTheNeighboursWithTransitions) {
    struct Want {
        int a, b;
        const char* tile;
    };
    struct Case {
        const char* what;
        int a0, a1;  // painted cells (a0..a1, 3)
        std::vector<Want> want;
    } cases[] = {
        {"one cell",
         3,
         3,
         {{3, 3, "grass.png"},
          {2, 2, "dirt-grass-0001.png"},
          {3, 2, "dirt-grass-0011.png"},
          {4, 2, "dirt-grass-0010.png"},
          {2, 3, "dirt-grass-0101.png"},
          {4, 3, "dirt-grass-1010.png"},
          {2, 4, "dirt-grass-0100.png"},
          {3, 4, "dirt-grass-1100.png"},
          {4, 4, "dirt-grass-1000.png"},
          {1, 3, "dirt.png"},
          {5, 5, "dirt.png"}}},
        // The second cell adds its corners to the first one's neighbours
        // and paints over the transition the first left in it.
        {"two cells in a stroke",
         3,
         4,
         {{3, 3, "grass.png"},
          {4, 3, "grass.png"},
          {2, 2, "dirt-grass-0001.png"},
          {3, 2, "dirt-grass-0011.png"},
          {4, 2, "dirt-grass-0011.png"},
          {5, 2, "dirt-grass-0010.png"},
          {5, 3, "dirt-grass-1010.png"},
          {3, 4, "dirt-grass-1100.png"},
          {4, 4, "dirt-grass-1100.png"},
          {5, 4, "dirt-grass-1000.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tiles(dirt_grass_transitions());
        paint("grass.png", c.a0, c.a1, 3);
        for (const Want& w : c.want) EXPECT_EQ(cell(w.a, w.b), w.tile) << w.a << "," << w.b;
        EXPECT_EQ(hf->modified, 7);
    }
    // Without transition tiles the neighbours stay dirt.
    tiles({"dirt.png", "grass.png"});
    paint("grass.png", 3, 3, 3);
    for (int b = 2; b <= 4; b++)
        for (int a = 2; a <= 4; a++) EXPECT_EQ(cell(a, b), a == 3 && b == 3 ? "grass.png" : "dirt.png");
}

TEST_F(EditorObjects, PaintingAtTheMapEdgeLeavesCellsOutsideAlone) {
    tiles(dirt_grass_transitions());
    paint("grass.png", 0, 0, 0);
    EXPECT_EQ(cell(0, 0), "grass.png");
    EXPECT_EQ(cell(1, 0), "dirt-grass-1010.png");
    EXPECT_EQ(cell(0, 1), "dirt-grass-1100.png");
    EXPECT_EQ(cell(1, 1), "dirt-grass-1000.png");
}

TEST_F(EditorObjects, PaintingPicksAltVariantsAtRandom) {
    tiles({"dirt.png", "grass.png", "grass-alt1.png", "grass-alt2.png"});
    qz_seed_rng(7);
    // The 8 x 8 cells in the corner: each one of the three grass pictures.
    paint_tiles(hf, 0, 8, 16, 8, 12, tile_named("grass.png"));
    int seen[4] = {};
    for (int b = 0; b < 8; b++)
        for (int a = 0; a < 8; a++) seen[hf->tile_map[b * hf->tile_side + a]]++;
    EXPECT_EQ(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[3], 0);
}

TEST_F(EditorObjects, SetTileCornersNeedsATileWithExactlyTheWantedCorners) {
    tiles({"dirt.png", "grass.png", "dirt-grass-0011.png"});
    // (+x,+z) alone has no tile: the cell keeps dirt.
    set_tile_corners(hf, 2, 2, tile_named("grass.png"), 1);
    EXPECT_EQ(cell(2, 2), "dirt.png");
    // Both +z corners have one; all four make it grass.
    set_tile_corners(hf, 2, 2, tile_named("grass.png"), 3);
    EXPECT_EQ(cell(2, 2), "dirt-grass-0011.png");
    set_tile_corners(hf, 2, 2, tile_named("grass.png"), 12);
    EXPECT_EQ(cell(2, 2), "grass.png");
}

TEST_F(EditorObjects, TileSliderMaximumIsTheLeadingRunOfBaseTiles) {
    struct Case {
        std::vector<std::string> names;
        int maximum;
    } cases[] = {
        {{"dirt.png", "grass.png", "dirt-grass-0001.png", "mud.png"}, 1},
        {{"dirt.png", "dirt-alt1.png", "grass.png"}, 0},
        {{"dirt-grass-0011.png", "dirt.png", "grass.png"}, 0},
        {{"a.png", "b.png", "c.png"}, 2},
        {{"dirt.png", "grass.png", "grass-dirt.png", "sand.png"}, 1},
    };
    for (const Case& c : cases) {
        tiles(c.names);
        EXPECT_EQ(tile_slider_maximum(hf), c.maximum) << c.names[0] << " ... " << c.names.back();
    }
}

TEST_F(EditorObjects, ClearingASwitchPointFlagsEveryUseOfTheGate) {
    parse_gates_text(
        "checkpoints:\n"
        "10 [10 0 10] [0 0 1]\n10 [40 0 10] [0 0 1]\n10 [40 0 40] [0 0 1]\n10 [10 0 40] [0 0 1]\n"
        "firstlap:\n0 1 2 3\n"
        "normallap:\n1 2 1 3 0\n");
    ASSERT_EQ(track_gates.checkpoint_count, 4);
    struct Step {
        void (*act)(const ObjectTools*);
        const char* text;
        int counted_first, counted_normal;
    } steps[] = {
        {nullptr, "Switch Point: Yes", 4, 5},
        {clear_ai_switch_point, "Switch Point: No", 3, 3},
        {set_ai_switch_point, "Switch Point: Yes", 4, 5},
    };
    gate_press(&tools, 40, 10, 1);
    ASSERT_EQ(tools.gate, 1);
    EXPECT_EQ(tools.gate_handle, HANDLE_POSITION);
    for (const Step& s : steps) {
        if (s.act) s.act(&tools);
        EXPECT_STREQ(gate_switch_text(&tools), s.text);
        EXPECT_EQ(track_gates.counted_first, s.counted_first);
        EXPECT_EQ(track_gates.counted_normal, s.counted_normal);
    }
    clear_ai_switch_point(&tools);
    const int flagged = 1 + GATE_NOT_COUNTED;
    EXPECT_EQ(std::vector<int>(track_gates.normal_lap, track_gates.normal_lap + 5),
              (std::vector<int>{flagged, 2, flagged, 3, 0}));
    // One list flagged and the other plain is mixed.
    track_gates.first_lap[1] = 1;
    EXPECT_STREQ(gate_switch_text(&tools), "Switch Point: Mixed");
    track_gates.first_lap_count = track_gates.normal_lap_count = 0;
    EXPECT_STREQ(gate_switch_text(&tools), "Gate not referenced");
}

TEST_F(EditorObjects, GatePressFindsCentreHandleOrHalfDisc) {
    parse_gates_text("checkpoints:\n10 [20 0 20] [0 0 2]\n10 [60 0 20] [1 0 0]\n"
                     "firstlap:\n0 1 0\nnormallap:\n1 0 1\n");
    ASSERT_EQ(track_gates.checkpoint_count, 2);
    struct Case {
        float x, z;
        int gate, handle;
    } cases[] = {
        {20.5f, 20, 0, HANDLE_POSITION},
        {20, 30.5f, 0, HANDLE_DIRECTION},  // centre + unit direction * radius
        {24, 26, 0, HANDLE_NONE},          // inside the forward half disc
        {24, 14, -1, HANDLE_NONE},         // behind it
        {65, 25, 1, HANDLE_NONE},
    };
    for (const Case& c : cases) {
        gate_press(&tools, c.x, c.z, 1);
        EXPECT_EQ(tools.gate, c.gate) << c.x << "," << c.z;
        EXPECT_EQ(tools.gate_handle, c.handle) << c.x << "," << c.z;
    }
    // The direction handle points the gate and sets its radius.
    gate_press(&tools, 20, 30, 1);
    gate_hold(&tools, 26, 28);
    const Checkpoint& g = track_gates.checkpoints[0];
    EXPECT_FLOAT_EQ(g.radius, 10);
    EXPECT_FLOAT_EQ(g.nx, 6);
    EXPECT_FLOAT_EQ(g.nz, 8);
}

// Billboards: a flagger before the track's own, which start with a sign.
class EditorBillboards : public EditorObjects {
protected:
    void SetUp() override {
        EditorObjects::SetUp();
        create_billboard(90, 0, 90, 6, 1, "flagger.png");
        first_file_billboard = billboards.count;
        create_billboard(4, 2.5f, 4, 2, 1.5f, "#ff0000#sign.png");
    }
};

TEST_F(EditorBillboards, DraggedCopiesStandOneWidthApart) {
    float height = 0;
    ASSERT_TRUE(billboard_press(&tools, 4.2f, 4, 0.5f, &height));
    EXPECT_EQ(tools.billboard, 1);
    EXPECT_FLOAT_EQ(height, 2.5f);
    EXPECT_FALSE(billboard_press(&tools, 10, 20, 0.5f, &height));
    for (float x = 10; x <= 20.01f; x += 0.25f) billboard_hold(&tools, x, 20, 1.0f);
    // The sign is 2 x 1.5 = 3 ft wide: copies at 10, 13, 16 and 19.
    std::vector<float> xs;
    for (int k = 2; k < billboards.count; k++) {
        const Billboard& b = billboards.items[k];
        xs.push_back(b.x);
        EXPECT_FLOAT_EQ(b.z, 20);
        EXPECT_FLOAT_EQ(b.height, 2.5f);
        EXPECT_FLOAT_EQ(b.size * b.aspect, 3);
        EXPECT_EQ(b.texture, billboards.items[1].texture);
        EXPECT_EQ(b.color[0], 255);
        EXPECT_EQ(b.color[1], 0);
    }
    EXPECT_EQ(xs, (std::vector<float>{10, 13, 16, 19}));
    EXPECT_EQ(tools.placed_billboard, billboards.count - 1);
    EXPECT_STREQ(billboard_text(&tools), "sign.png");
    EXPECT_EQ(hf->modified, 7);
}

TEST_F(EditorBillboards, DeleteTakesOnlyTheTracksOwn) {
    EXPECT_FALSE(billboard_delete(&tools, 90, 90, 0.5f));
    EXPECT_EQ(billboards.count, 2);
    float height;
    billboard_press(&tools, 4, 4, 0.5f, &height);
    EXPECT_TRUE(billboard_delete(&tools, 4, 4, 0.5f));
    EXPECT_EQ(billboards.count, 1);
    EXPECT_EQ(tools.billboard, -1);
    EXPECT_STREQ(billboard_text(&tools), "[none]");
    EXPECT_STREQ(texture_name(billboards.items[0].texture), "flagger.png");
}

// Statues: two start-gate pieces, then the track's file statues, then one a
// script added.
class EditorStatues : public EditorObjects {
protected:
    void SetUp() override {
        EditorObjects::SetUp();
        create_statue(2, 0, 2, 0, "gate.km", nullptr, nullptr);
        create_statue(4, 0, 2, 0, "gate.km", nullptr, nullptr);
        track_statues.first_file_statue = track_statues.statues.count;
    }
    std::vector<float> xs() {
        std::vector<float> out;
        for (int k = 0; k < track_statues.statues.count; k++) out.push_back(track_statues.statues.items[k].x);
        return out;
    }
};

TEST_F(EditorStatues, InterpolateSpreadsTheStatuesBetweenTheSelectedAndTheLast) {
    struct Case {
        const char* what;
        int selected;
        const char* other_texture;  // the texture of the statue at index 4, or null
        const char* message;
        std::vector<float> xs;
    } cases[] = {
        {"from the first file statue", 2, nullptr, nullptr, {2, 4, 10, 13, 16, 19, 22}},
        {"second to last: nothing to do", 5, nullptr, nullptr, {2, 4, 10, 11, 17, 20, 22}},
        {"a different texture", 2, "rust.png", "Bad match for interpolate!", {2, 4, 10, 11, 17, 20, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        free_statues();
        create_statue(2, 0, 2, 0, "gate.km", nullptr, nullptr);
        create_statue(4, 0, 2, 0, "gate.km", nullptr, nullptr);
        track_statues.first_file_statue = 2;
        const float start[] = {10, 11, 17, 20, 22};
        for (int k = 0; k < 5; k++)
            create_statue(start[k], 1.5f, 30, 0.5f, "cone.km", k == 2 ? c.other_texture : nullptr, nullptr);
        tools.statue = c.selected;
        const char* message = statue_interpolate(&tools);
        EXPECT_EQ(message ? std::string(message) : "", c.message ? c.message : "");
        EXPECT_EQ(xs(), c.xs);
        for (int k = 2; k < 7; k++) {
            EXPECT_FLOAT_EQ(track_statues.statues.items[k].z, 30);
            EXPECT_FLOAT_EQ(track_statues.statues.items[k].height, 1.5f);
            EXPECT_FLOAT_EQ(track_statues.statues.items[k].heading, 0.5f);
        }
    }
}

TEST_F(EditorStatues, DuplicateAndDeleteKeepTheGatePiecesAndFileStatuesInPlace) {
    create_statue(20, 1, 20, 0.25f, "tree.km", "bark.png", nullptr);
    create_statue(30, 0, 20, 0, "hay.km", nullptr, nullptr);
    // The script's statue comes after the file's.
    create_statue(40, 0, 20, 0, "flag.km", nullptr, nullptr);
    statue_press(&tools, 20, 20, 0.5f);
    ASSERT_EQ(tools.statue, 2);
    const char* message;
    ASSERT_TRUE(statue_key(&tools, 'd', 50, 60, 0.5f, &message));
    ASSERT_EQ(track_statues.statues.count, 6);
    const Statue& copy = track_statues.statues.items[5];
    EXPECT_STREQ(copy.model_name, "tree.km");
    EXPECT_STREQ(copy.texture_name, "bark.png");
    EXPECT_EQ(copy.shape_name, nullptr);
    EXPECT_FLOAT_EQ(copy.height, 1);
    EXPECT_FLOAT_EQ(copy.heading, 0.25f);
    EXPECT_FLOAT_EQ(copy.x, 50);
    EXPECT_FLOAT_EQ(copy.z, 60);
    // Gate pieces are never deleted, wherever the cursor is.
    EXPECT_FALSE(statue_delete(&tools, 2, 2, 0.5f));
    EXPECT_EQ(track_statues.statues.count, 6);
    // Deleting the selected file statue moves the rest down and clears
    // the selection; the file's statues still start after the gate.
    EXPECT_TRUE(statue_key(&tools, 'x', 20, 20, 0.5f, &message));
    EXPECT_EQ(tools.statue, -1);
    EXPECT_EQ(track_statues.first_file_statue, 2);
    EXPECT_EQ(xs(), (std::vector<float>{2, 4, 30, 40, 50}));
    EXPECT_STREQ(track_statues.statues.items[3].model_name, "flag.km");
    EXPECT_EQ(hf->modified, 7);
}

TEST_F(EditorStatues, DirectionHandleTurnsAndKeepsUprightStatuesUpright) {
    const float pick = 0.5f;  // handles lie 4 ft behind
    create_statue(20, 0, 20, 0, "cone.km", nullptr, nullptr);
    create_statue(40, 0, 20, -2 * pi_f - 1, "pole.km", nullptr, nullptr);
    struct Case {
        int statue;
        float hx, hz;       // its handle
        float cx, cz;       // dragged to
        float heading;
    } cases[] = {
        {2, 20, 16, 16, 20, pi_f / 2},
        {3, 40 + 4 * sinf(1), 20 - 4 * cosf(2 * pi_f + 1), 40, 24, -pi_f - 4 * pi_f},
    };
    for (const Case& c : cases) {
        statue_press(&tools, c.hx, c.hz, pick);
        ASSERT_EQ(tools.statue, c.statue);
        ASSERT_EQ(tools.statue_handle, HANDLE_DIRECTION);
        statue_hold(&tools, c.cx, c.cz);
        EXPECT_NEAR(track_statues.statues.items[c.statue].heading, c.heading, 1e-5);
    }
}

TEST_F(EditorStatues, SnapToGradientTakesTheNearerOfLineAndCircle) {
    create_statue(30, 0, 12, 1, "cone.km", nullptr, nullptr);
    tools.statue = 2;
    // The gradient runs from (10, 10) along +x; profile points at 0, 15, 40.
    const float points[] = {0, 15, 40};
    ASSERT_TRUE(statue_snap_to_gradient(&tools, 10, 10, 50, 10, points, 3));
    const Statue& s = track_statues.statues.items[2];
    // 2 ft off the line, about 20 ft along: the line is nearer than 15.
    EXPECT_FLOAT_EQ(s.x, 30);
    EXPECT_FLOAT_EQ(s.z, 10);
    EXPECT_NEAR(s.heading, atan2f(-20, 0), 1e-6);
    // 1 ft from the 15 ft circle, 9 ft off the line: onto the circle.
    track_statues.statues.items[2].x = 10;
    track_statues.statues.items[2].z = 26;
    ASSERT_TRUE(statue_snap_to_gradient(&tools, 10, 10, 50, 10, points, 3));
    EXPECT_NEAR(s.x, 10, 1e-5);
    EXPECT_NEAR(s.z, 25, 1e-5);
    EXPECT_NEAR(s.heading, atan2f(-15, 0), 1e-6);
}

TEST_F(EditorObjects, DeletingTheSelectedDecalSelectsTheLastWithItsTexture) {
    const int A = 11, B = 12;
    decal(10, 10, 0, A);
    decal(20, 10, 0, B);
    decal(30, 10, 0, A);
    const int sel = decal(40, 10, 0, A);
    decal(50, 10, 0, B);
    rebuild_decal_grid();
    const DecalParams p = {0.75f, ORIENT_FLOW, LEVEL_OVER_CURRENT, false};
    decal_press(&tools, hf, 40, 10.2f, 0.5f, &p);
    ASSERT_EQ(tools.decal, sel);
    group_decals(&tools, hf, 50, 10, 0, 0.5f, false, &p);
    ASSERT_EQ(tools.group.count, 1);
    EXPECT_TRUE(decal_key(&tools, hf, 'x', 40, 10, 0.5f, 8, &p));
    EXPECT_EQ(decal_textures(), (std::vector<int>{A, B, A, B}));
    EXPECT_EQ(tools.decal, 2);
    EXPECT_EQ(tools.group.count, 0);
    // Deleting another decal keeps the selection on the same decal.
    EXPECT_TRUE(decal_key(&tools, hf, 127, 10, 10, 0.5f, 8, &p));
    EXPECT_EQ(tools.decal, 1);
    EXPECT_FLOAT_EQ(hf->decals[tools.decal].x, 30);
    // The grid lists the decals that are left, by their new indices (its
    // cells are 16 ft wide).
    int count;
    const int* cell = decal_grid_cell(1, 0, &count);
    EXPECT_EQ(std::vector<int>(cell, cell + count), (std::vector<int>{0, 1}));
    cell = decal_grid_cell(3, 0, &count);
    EXPECT_EQ(std::vector<int>(cell, cell + count), (std::vector<int>{2}));
    decal_grid_cell(2, 0, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(EditorObjects, DuplicatedDecalGoesWhereTheLevelSays) {
    const int A = 11, B = 12, C = 13;
    struct Case {
        int level;
        std::vector<int> textures;  // after the copy, which is C
        int copy;
    } cases[] = {
        {LEVEL_TOP, {B, A, A, A, B, C}, 5},
        {LEVEL_UNDER_CURRENT, {B, C, A, A, A, B}, 1},
        {LEVEL_OVER_CURRENT, {B, A, A, A, C, B}, 4},
        {LEVEL_BOTTOM, {C, B, A, A, A, B}, 0},
    };
    for (const Case& c : cases) {
        free_decals(hf);
        decal(10, 10, 0, B);
        decal(20, 10, 0, A);
        const int sel = decal(30, 10, 0, A);
        decal(40, 10, 0, A);
        decal(50, 10, 0, B);
        rebuild_decal_grid();
        objects_reset(&tools);
        tools.decal = sel;
        const DecalParams p = {1, ORIENT_COPY, c.level, false};
        const int copy = duplicate_decal(&tools, hf, 60, 60, false, &p);
        ASSERT_EQ(copy, c.copy) << c.level;
        EXPECT_EQ(tools.decal, copy);
        // The copy is marked so the order shows where it went.
        hf->decals[copy].texture = C;
        EXPECT_EQ(decal_textures(), c.textures) << c.level;
        EXPECT_FLOAT_EQ(hf->decals[copy].x, 60);
        EXPECT_FLOAT_EQ(hf->decals[copy].z, 60);
    }
}

TEST_F(EditorObjects, GroupSpreadsGathersAndTurnsWithTheSelectedDecal) {
    const int A = 11;
    const int sel = decal(50, 50, 0, A, 2);
    decal(50, 52, 0, A);
    decal(47, 46, 1, A);
    rebuild_decal_grid();
    const DecalParams p = {1, ORIENT_FLOW, LEVEL_TOP, false};
    decal_press(&tools, hf, 50, 50, 0.5f, &p);
    ASSERT_EQ(tools.decal, sel);
    ASSERT_TRUE(decal_key(&tools, hf, 'M', 50, 50, 0.5f, 8, &p));
    ASSERT_EQ(tools.group.count, 2);
    struct Step {
        int key;
        float scale;  // of the offsets from the selected decal
    } steps[] = {{'}', 1.0666667f}, {'}', 1.0666667f * 1.0666667f}, {'{', 1.0666667f * 1.0666667f * 0.9375f}};
    for (const Step& s : steps) {
        decal_key(&tools, hf, s.key, 0, 0, 0.5f, 8, &p);
        EXPECT_NEAR(hf->decals[1].z - 50, 2 * s.scale, 1e-4);
        EXPECT_NEAR(hf->decals[2].x - 50, -3 * s.scale, 1e-4);
        EXPECT_NEAR(hf->decals[2].z - 50, -4 * s.scale, 1e-4);
        EXPECT_FLOAT_EQ(hf->decals[0].x, 50);
        EXPECT_FLOAT_EQ(hf->decals[1].size, 1);
        EXPECT_FLOAT_EQ(hf->decals[0].size, 2);
    }
    // Turning the selected decal a quarter turn by its handle carries the
    // decal ahead of it round to its new front.
    const float r = 2 * 1.0666667f * 1.0666667f * 0.9375f;
    decal_press(&tools, hf, 50, 46, 0.5f, &p);  // the handle, 8P behind
    ASSERT_EQ(tools.decal_handle, HANDLE_DIRECTION);
    ASSERT_EQ(tools.group.count, 2);
    decal_hold(&tools, hf, 46, 50, &p);
    EXPECT_NEAR(hf->decals[0].angle, pi_f / 2, 1e-6);
    EXPECT_NEAR(hf->decals[1].x, 50 + r, 1e-4);
    EXPECT_NEAR(hf->decals[1].z, 50, 1e-4);
    EXPECT_NEAR(hf->decals[1].angle, pi_f / 2, 1e-6);
    EXPECT_NEAR(hf->decals[2].angle, 1 + pi_f / 2, 1e-6);
    // And moving it carries the group along.
    decal_press(&tools, hf, 50, 50, 0.5f, &p);
    decal_hold(&tools, hf, 55, 49, &p);
    EXPECT_NEAR(hf->decals[1].x, 55 + r, 1e-4);
    EXPECT_NEAR(hf->decals[1].z, 49, 1e-4);
}

TEST_F(EditorObjects, PaintingDecalsChainsThemAStepApart) {
    const int A = 11;
    decal(20, 20, 0, A, 2);
    rebuild_decal_grid();
    // "Flow" points each copy back at the one before it.
    const DecalParams p = {0.75f, ORIENT_FLOW, LEVEL_TOP, false};
    tools.decal = 0;
    for (float x = 21; x <= 26.01f; x += 0.25f) decal_hold(&tools, hf, x, 20, &p);
    // A step is size 2 x spacing 0.75: copies once the cursor is beyond it.
    ASSERT_EQ(hf->decal_count, 4);
    const float want[] = {20, 21.75f, 23.5f, 25.25f};
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(hf->decals[k].x, want[k]);
    for (int k = 1; k < 4; k++) EXPECT_NEAR(hf->decals[k].angle, -pi_f / 2, 1e-6);
    EXPECT_EQ(tools.decal, 3);
    // 'd' puts one more a step on towards the cursor.
    decal_key(&tools, hf, 'd', 40, 20, 0.5f, 8, &p);
    EXPECT_FLOAT_EQ(hf->decals[4].x, 26.75f);
}

// The overlays, traced without a GPU: the loops and circles they draw, as
// ground points (x, z) with their colours.
struct Loop {
    int primitive;
    std::vector<float> x, z, green;
};
std::vector<Loop> loops;

void trace_loop(int kind, int primitive, int first, int count, const uint16_t*, const float* v) {
    if (kind != 7) return;
    Loop l{primitive, {}, {}, {}};
    for (int i = first; i < first + count; i++) {
        l.x.push_back(v[i * 12]);
        l.z.push_back(v[i * 12 + 2]);
        l.green.push_back(v[i * 12 + 9]);
    }
    loops.push_back(l);
}

class EditorOverlays : public EditorObjects {
protected:
    void SetUp() override {
        EditorObjects::SetUp();
        qzgl_init_headless();
        qzgl_set_draw_trace(trace_loop);
        qzgl_use_program(PROGRAM_UNLIT);
        loops.clear();
    }
    void TearDown() override {
        qzgl_set_draw_trace(nullptr);
        qzgl_shutdown();
        EditorObjects::TearDown();
    }
};

TEST_F(EditorOverlays, GateHalfDiscLiesOnItsForwardSide) {
    parse_gates_text("checkpoints:\n6 [40 0 40] [3 0 -4]\n10 [80 0 40] [1 0 0]\n"
                     "firstlap:\n0 1 0\nnormallap:\n1 0 1\n");
    ASSERT_EQ(track_gates.checkpoint_count, 2);
    tools.gate = 1;
    draw_gate_overlay(&tools, 0.5f);
    qzgl_replay();
    // Per gate: the half disc, then the circles at its centre and handle.
    ASSERT_EQ(loops.size(), 6u);
    const Loop& disc = loops[0];
    float tip = 0;
    for (size_t i = 0; i < disc.x.size(); i++) {
        const float dx = disc.x[i] - 40, dz = disc.z[i] - 40;
        EXPECT_LE(sqrtf(dx * dx + dz * dz), 6.001f);
        EXPECT_GE(dx * 0.6f - dz * 0.8f, -0.001f) << "behind the gate";
        tip = fmaxf(tip, dx * 0.6f - dz * 0.8f);
    }
    EXPECT_NEAR(tip, 6, 0.001f);
    // The handle's circle is centred on centre + unit direction * radius.
    const Loop& handle = loops[2];
    float mx = 0, mz = 0;
    for (size_t i = 0; i < handle.x.size(); i++) mx += handle.x[i], mz += handle.z[i];
    EXPECT_NEAR(mx / handle.x.size(), 40 + 3.6f, 0.01f);
    EXPECT_NEAR(mz / handle.z.size(), 40 - 4.8f, 0.01f);
    // The selected gate stands out.
    EXPECT_NE(loops[0].green.back(), loops[3].green.back());
}

TEST_F(EditorOverlays, CollidableSpheresTurnWithTheStatue) {
    static ShapeSphere sphere = {{1, 0, 0}, 0.75f, 1, 1, 1};
    static BikeShape shape = {nullptr, "test", 1, &sphere, 1.75f};
    const int k = create_statue(30, 0, 30, pi_f / 2, nullptr, nullptr, nullptr);
    track_statues.statues.items[k].shape = &shape;
    draw_statue_overlay(&tools, 0.5f, true);
    qzgl_replay();
    // The statue's circle, its handle's line and circle, then the sphere.
    ASSERT_EQ(loops.size(), 4u);
    const Loop& s = loops[3];
    float mx = 0, mz = 0;
    for (size_t i = 0; i < s.x.size(); i++) mx += s.x[i], mz += s.z[i];
    mx /= s.x.size();
    mz /= s.z.size();
    // Heading pi/2 turns the statue's x axis to -z.
    EXPECT_NEAR(mx, 30, 0.01f);
    EXPECT_NEAR(mz, 29, 0.01f);
    EXPECT_NEAR(hypotf(s.x[0] - mx, s.z[0] - mz), 0.75f, 0.001f);
}

}  // namespace
