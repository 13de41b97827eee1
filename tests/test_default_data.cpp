// The shipped data set, read back through the game's own loaders: the
// archives in the product folder must pass the start-up checks, both default
// tracks must load completely, and the data builder must be deterministic.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <math.h>

#include <string>

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "data_digests.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "files/images/png.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "terrain_fixture.h"

namespace {

using terrain_test::read_whole;
using terrain_test::scratch_folder;

// The product folder is the game data folder; the home folder is an empty
// scratch folder so nothing there can shadow the shipped files.
class DefaultData : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        setenv("XDG_DATA_HOME", scratch_folder().c_str(), 1);
        files_shutdown();
        // Shapes cached by earlier fixtures came from other data folders.
        free_bike_shape_cache();
        build_file_index();
    }
    void TearDown() override {
        free_gates();
        free_terrain();
        files_shutdown();
    }
};

// Corner surfaces of a tile from its transition code, in the order
// (-x,-z), (+x,-z), (-x,+z), (+x,+z).
void tile_corners(const Tile& t, int out[4]) {
    int a = (t.transition >> 16) & 255, b = (t.transition >> 8) & 255, pattern = t.transition & 15;
    for (int k = 0; k < 4; k++) out[k] = (pattern & (8 >> k)) ? b : a;
}

TEST_F(DefaultData, StartUpChecksPass) {
    EXPECT_TRUE(find_game_data(KORVAX_GAME_DATA_DIGEST));

    // The stock-model digest the game computes over the seven shapes as it
    // finds them must be the one the build names.
    static const char* const shapes[7] = {"@generic_frame.shp", "@generic_fork_upper.shp",
                                          "@generic_fork_lower.shp", "@generic_swingarm.shp",
                                          "@front_wheel.shp", "@rear_wheel.shp", "@generic_rider.shp"};
    DigestState s;
    digest_begin(&s);
    for (const char* name : shapes) {
        DataFile* f = data_open(name, "rb");
        EXPECT_TRUE(f) << name;
        if (!f) continue;
        char buf[4096];
        int n;
        while ((n = data_read(f, buf, sizeof buf)) > 0) digest_add(&s, buf, (size_t)n);
        data_close(f);
    }
    char hex[41];
    digest_to_hex(digest_end(&s), hex);
    EXPECT_STREQ(hex, KORVAX_STOCK_MODEL_DIGEST);
}

TEST_F(DefaultData, GameWidePicturesDecode) {
    static const struct {
        const char* name;
        int width, height;
    } pictures[] = {
        {"@tach.png", 256, 256},          {"@shifter.png", 256, 256},   {"@pitboard.png", 256, 256},
        {"@title.png", 1024, 512},        {"@roost.png", 64, 64},       {"@font.png", 4096, 64},
        {"@numbers.png", 1024, 128},      {"@numbers-condensed.png", 512, 128},
        {"@colors/white.png", 8, 8},      {"@ground/dirt.png", 128, 128},
        {"@ground/loam-grass-1001.png", 128, 128},
    };
    for (const auto& p : pictures) {
        Image im;
        ASSERT_TRUE(png_load(p.name, &im)) << p.name;
        EXPECT_EQ(im.width, p.width) << p.name;
        EXPECT_EQ(im.height, p.height) << p.name;
        image_free(&im);
    }
    for (const char* sky : {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm", "@sky-env.ppm"})
        EXPECT_TRUE(data_exists(sky)) << sky;
}

TEST_F(DefaultData, StartGatePiecesFitTheirPositions) {
    // Neighbouring gate positions are 3.2 ft apart: a piece may not reach into
    // the next one, and lying down it must be low enough to ride over.
    const BikeShape* shape = load_bike_shape("@startgate.shp");
    ASSERT_TRUE(shape);
    ASSERT_GT(shape->count, 0);
    for (int i = 0; i < shape->count; i++) {
        const ShapeSphere& s = shape->spheres[i];
        EXPECT_LE(fabsf(s.centre[0]) + s.radius, 1.6f) << "sphere " << i;
        EXPECT_LE(s.centre[1] + s.radius, 0.5f) << "sphere " << i;
    }
    EXPECT_TRUE(data_exists("@startgate.km"));
    EXPECT_TRUE(data_exists("@startgate.ppm"));
}

TEST_F(DefaultData, FontGridsHoldEveryCharacter) {
    // Cells are found from the grid colour of the top-left pixel along the
    // first row and column; each font needs at least one cell per character.
    static const struct {
        const char* name;
        int characters;
    } fonts[] = {{"@font.png", 94}, {"@numbers.png", 10}, {"@numbers-condensed.png", 10}};
    for (const auto& f : fonts) {
        Image im;
        ASSERT_TRUE(png_load(f.name, &im)) << f.name;
        ASSERT_EQ(im.channels, 4) << f.name;
        const unsigned char* grid = im.pixels;
        auto is_grid = [&](int x, int y) {
            return memcmp(im.pixels + ((size_t)y * im.width + x) * 4, grid, 4) == 0;
        };
        int columns = -1, rows = -1;
        for (int x = 0; x < im.width; x++) columns += is_grid(x, 0);
        for (int y = 0; y < im.height; y++) rows += is_grid(0, y);
        EXPECT_GE(columns * rows, f.characters) << f.name;
        EXPECT_TRUE(is_grid(im.width - 1, 0) && is_grid(0, im.height - 1)) << f.name << ": open trailing cells";
        image_free(&im);
    }
}

TEST_F(DefaultData, TrackListNamesBothTracks) {
    ASSERT_EQ(find_tracks(), 1);
    int found = 0;
    for (int i = 0; i < track_list.folders.count; i++) {
        std::string folder = track_list.folders.items[i], name = track_list.names.items[i];
        if (folder == "rabbithill") {
            found++;
            EXPECT_EQ(name, "Rabbit Hill");
        }
        if (folder == "flatland") {
            found++;
            EXPECT_EQ(name, "Flatland");
        }
    }
    EXPECT_EQ(found, 2);
    free_track_list();
}

struct TrackCase {
    const char* folder;
    int level;
    int min_gate_positions;
    int min_checkpoints, max_checkpoints;
    int base_surfaces;  // leading run of plain surface tiles
    bool shadows;
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.folder; }

class DefaultTrack : public DefaultData, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(DefaultTrack, TerrainAndTilesLoad) {
    const TrackCase& c = GetParam();
    std::string at = std::string("@") + c.folder;
    terrain_test::begin_messages();
    ASSERT_EQ(load_terrain(at.c_str()), 1);
    for (const std::string& m : terrain_test::messages()) ADD_FAILURE() << "loading posted: " << m;
    const Heightfield* hf = heightfield;
    EXPECT_EQ(hf->level, c.level);
    EXPECT_EQ(hf->size, (1 << (c.level + 1)) + 1);

    // Every tile's texture is shipped, and every transition name resolves.
    ASSERT_GE(hf->tile_count, c.base_surfaces);
    for (int i = 0; i < hf->tile_count; i++) {
        const Tile& t = hf->tiles[i];
        ASSERT_TRUE(t.texture_name) << i;
        EXPECT_TRUE(data_exists(t.texture_name)) << t.texture_name;
        EXPECT_NE(t.transition, -256) << t.texture_name;
        if (i < c.base_surfaces) {
            EXPECT_EQ(t.transition, (i << 16) | (i << 8)) << t.texture_name;
        }
    }

    // Neighbouring cells agree on the surface of every corner they share, so
    // the ground has no seams between tiles.
    int side = hf->tile_side, seams = 0;
    for (int b = 0; b < side; b++)
        for (int a = 0; a < side; a++) {
            int here[4], right[4], below[4];
            tile_corners(hf->tiles[hf->tile_map[b * side + a]], here);
            if (a + 1 < side) {
                tile_corners(hf->tiles[hf->tile_map[b * side + a + 1]], right);
                seams += here[1] != right[0] || here[3] != right[2];
            }
            if (b + 1 < side) {
                tile_corners(hf->tiles[hf->tile_map[(b + 1) * side + a]], below);
                seams += here[2] != below[0] || here[3] != below[1];
            }
        }
    EXPECT_EQ(seams, 0);

    int shadowed = 0;
    for (int k = 0; k < hf->size * hf->size; k++) shadowed += hf->shadows[k] > 128;
    if (c.shadows) {
        EXPECT_GT(shadowed, 0);
        EXPECT_LT(shadowed, hf->size * hf->size / 10);
    } else {
        EXPECT_EQ(shadowed, 0);
    }

    Image map;
    ASSERT_TRUE(png_load((at + "/map.png").c_str(), &map));
    EXPECT_EQ(map.width, map.height);
    image_free(&map);
}

TEST_P(DefaultTrack, GatesCheckpointsAndCamerasLoad) {
    const TrackCase& c = GetParam();
    std::string at = std::string("@") + c.folder;
    ASSERT_EQ(load_terrain(at.c_str()), 1);
    terrain_test::begin_messages();
    load_gates(c.folder);
    EXPECT_GE(load_cameras(c.folder), 1);
    for (const std::string& m : terrain_test::messages()) ADD_FAILURE() << "loading posted: " << m;
    const TrackGates& g = track_gates;
    EXPECT_GE(g.start_count, c.min_gate_positions);
    EXPECT_GE(g.checkpoint_count, c.min_checkpoints);
    EXPECT_LE(g.checkpoint_count, c.max_checkpoints);
    EXPECT_EQ(g.counted_first, g.checkpoint_count);
    EXPECT_EQ(g.counted_normal, g.checkpoint_count);

    // Riders line up on level ground, facing the first checkpoint, on the
    // track surface rather than the grass.
    const Checkpoint& first = g.checkpoints[g.first_lap[0]];
    for (int p = 0; p < g.start_count; p++) {
        const StartPosition& s = g.starts[p];
        float n[3];
        normal_at(s.x, s.z, n);
        EXPECT_GT(n[1] / sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 0.995f) << "position " << p;
        EXPECT_NEAR(height_at(s.x, s.z), 0.0f, 0.25f) << "position " << p;
        float fx = -sinf(s.heading), fz = -cosf(s.heading);
        EXPECT_GT(fx * (first.x - s.x) + fz * (first.z - s.z), 0) << "position " << p;
        const Tile& t = heightfield->tiles[tile_at(s.x, s.z)];
        EXPECT_EQ(strstr(t.texture_name, "grass"), nullptr) << "position " << p << " on " << t.texture_name;
    }
    // Checkpoint centres lie on the track, spaced along the lap.
    for (int q = 0; q < g.checkpoint_count; q++) {
        const Checkpoint& k = g.checkpoints[q];
        const Tile& t = heightfield->tiles[tile_at(k.x, k.z)];
        EXPECT_EQ(strstr(t.texture_name, "grass"), nullptr) << "checkpoint " << q;
        const Checkpoint& prev = g.checkpoints[(q + g.checkpoint_count - 1) % g.checkpoint_count];
        float gap = hypotf(k.x - prev.x, k.z - prev.z);
        EXPECT_GT(gap, 40) << "checkpoint " << q;
        EXPECT_LT(gap, 400) << "checkpoint " << q;
        EXPECT_GE(k.radius, 15) << "checkpoint " << q;
    }

    for (int q = 0; q < g.checkpoint_count; q++) EXPECT_GE(g.camera_for_gate[q], 0) << "checkpoint " << q;
}

INSTANTIATE_TEST_SUITE_P(Tracks, DefaultTrack,
                         ::testing::Values(TrackCase{"rabbithill", 8, 20, 15, 30, 4, true},
                                           TrackCase{"flatland", 7, 1, 3, 256, 1, false}),
                         [](const ::testing::TestParamInfo<TrackCase>& info) {
                             return std::string(info.param.folder);
                         });

TEST_F(DefaultData, RabbitHillSurfacesDiffer) {
    ASSERT_EQ(load_terrain("@rabbithill"), 1);
    // The four plain surfaces grip and erode differently from each other.
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++) {
            const Tile& ta = heightfield->tiles[a];
            const Tile& tb = heightfield->tiles[b];
            EXPECT_NE(ta.friction[0].value, tb.friction[0].value) << ta.name << " / " << tb.name;
            EXPECT_NE(ta.erosion.erode_depth, tb.erosion.erode_depth) << ta.name << " / " << tb.name;
        }
}

TEST_F(DefaultData, RabbitHillTreesStandOnGrass) {
    ASSERT_EQ(load_terrain("@rabbithill"), 1);
    char* text = file_to_string("@rabbithill/billboards");
    ASSERT_TRUE(text);
    // Entries as the scenery loader reads them: "[ x height z ] size aspect texture".
    int count = 0, used = 0;
    float x, h, z, size, aspect;
    char texture[1024];
    for (const char* at = text; sscanf(at, " [ %f %f %f ] %f %f %1023s %n", &x, &h, &z, &size, &aspect, texture,
                                       &used) == 6;
         at += used, count++) {
        const Tile& t = heightfield->tiles[tile_at(x, z)];
        EXPECT_NE(strstr(t.texture_name, "grass"), nullptr) << "tree " << count << " at " << x << ", " << z;
        EXPECT_TRUE(data_exists(texture)) << texture;
        EXPECT_GT(size, 10);
    }
    EXPECT_GT(count, 50);
    qz_free(text);
}

// A billboard's quad is filled in full: the tree pictures hold no clear
// band above the tree or at both sides, and keep a power-of-two size (the
// texture loader would halve other sizes).  Their billboards stand as tall
// as the picture's proportions say.
TEST_F(DefaultData, TreePicturesHoldNoClearMargin) {
    for (const char* name : {"@scenery/pine.png", "@scenery/broadleaf.png"}) {
        Image im;
        ASSERT_TRUE(png_load(name, &im)) << name;
        ASSERT_EQ(im.channels, 4) << name;
        EXPECT_EQ(im.width, 128) << name;
        EXPECT_EQ(im.height, 256) << name;
        auto alpha = [&](int x, int y) { return im.pixels[((size_t)y * im.width + x) * 4 + 3]; };
        bool top = false, sides = false;
        for (int x = 0; x < im.width; x++) top |= alpha(x, 0) > 0;
        for (int y = 0; y < im.height; y++) sides |= alpha(0, y) > 0 || alpha(im.width - 1, y) > 0;
        EXPECT_TRUE(top) << name;
        EXPECT_TRUE(sides) << name;
        image_free(&im);
    }
    char* text = file_to_string("@rabbithill/billboards");
    ASSERT_TRUE(text);
    float x, h, z, size, aspect;
    char texture[1024];
    int used = 0, trees = 0;
    for (const char* at = text; sscanf(at, " [ %f %f %f ] %f %f %1023s %n", &x, &h, &z, &size, &aspect, texture,
                                       &used) == 6;
         at += used, trees++)
        EXPECT_GT(aspect, 0.5f) << texture;  // narrower than the untrimmed canvas's 1:2 would be a squeezed tree
    EXPECT_GT(trees, 50);
    qz_free(text);
}

// Building the data again gives the same bytes, and an unchanged header is
// left untouched so the game is not relinked.
TEST(DefaultDataBuilder, RebuildIsIdentical) {
    std::string out = scratch_folder();
    std::string header = out + "/generated/data_digests.h";
    mkdir((out + "/generated").c_str(), 0755);
    std::string shipped_header = std::string(KORVAX_TOOLS_DIR) + "/generated/data_digests.h";
    std::string old_text = read_whole(shipped_header);
    ASSERT_FALSE(old_text.empty());
    FILE* f = fopen(header.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(old_text.data(), 1, old_text.size(), f);
    fclose(f);
    struct stat before;
    ASSERT_EQ(stat(header.c_str(), &before), 0);
    sleep(1);

    std::string cmd = std::string(KORVAX_TOOLS_DIR) + "/korvax_mkdata --out '" + out + "' --header '" + header +
                      "' > /dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (const char* archive : {"zzzz.saf", "rabbithill.saf", "flatland.saf"}) {
        std::string a = read_whole(out + "/" + archive), b = read_whole(std::string(KORVAX_PRODUCT_DIR) + "/" + archive);
        EXPECT_FALSE(a.empty()) << archive;
        EXPECT_TRUE(a == b) << archive << " differs between builds";
    }
    struct stat after;
    ASSERT_EQ(stat(header.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(read_whole(header), old_text);
    std::string rm = "rm -rf '" + out + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
