// ".km" models: the versions of the format, bone influences, degenerate
// triangles, tangents, bad input, the level-of-detail choice and the
// "_lod" variant files, and the POV-Ray export.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <zlib.h>

#include <string>

#include "core/alloc.h"
#include "files/datafile.h"
#include "gfx/models.h"
#include "home_fixture.h"

namespace {

// A unit quad in the xz plane, u along x and v along z.
const char* quad_mesh =
    "4 2\n"
    "0 0 0  0 1 0  0 0\n"
    "1 0 0  0 1 0  1 0\n"
    "1 0 1  0 1 0  1 1\n"
    "0 0 1  0 1 0  0 1\n"
    "0 2 1\n0 3 2\n";

TEST(Km, ReadsEveryVersion) {
    struct Case {
        const char* what;
        std::string text;
        int meshes, triangles, bones;
        float shininess;
    } cases[] = {
        {"legacy single mesh", quad_mesh, 1, 2, 0, 32},
        {"KM1 with two meshes", std::string("KM1\n16 1 1 1 1 ") + quad_mesh + "-1 0.5 1 1 1 " + quad_mesh, 2, 2, 0, 16},
        {"KM2 with two bones", "KM2 2 skeleton\n8 1 1 1 1 3 1\n0 0 0 0 1 0 0 0 1 0\n1 0 0 0 1 0 1 0 0.5 0.5\n0 0 1 0 1 0 0 1 0 1\n0 1 2\n",
         1, 1, 2, 8},
        {"a second mesh that ends early is dropped", std::string("KM1\n4 1 1 1 1 ") + quad_mesh + "4 1 1 1 1 4 2 0 0", 1, 2, 0, 4},
    };
    for (const Case& c : cases) {
        Model* m = km_parse(c.text.c_str(), c.what);
        ASSERT_NE(m, nullptr) << c.what;
        int meshes = 0;
        for (Mesh* s = m->meshes; s; s = s->next) meshes++;
        EXPECT_EQ(meshes, c.meshes) << c.what;
        EXPECT_EQ(m->meshes->triangle_count, c.triangles) << c.what;
        EXPECT_EQ(m->meshes->bone_count, c.bones) << c.what;
        EXPECT_EQ(m->meshes->shininess, c.shininess) << c.what;
        model_free(m);
    }
    Model* two = km_parse((std::string("KM1\n16 1 1 1 1 ") + quad_mesh + "-1 0.5 1 1 1 " + quad_mesh).c_str(), "r");
    EXPECT_TRUE(two->has_reflections);
    EXPECT_EQ(two->meshes->next->reflectivity, 0.5f);
    EXPECT_EQ(two->meshes->reflectivity, 1.0f);  // k only counts for negative s
    model_free(two);
}

TEST(Km, RefusesBadInput) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"unknown version", std::string("KM3\n") + quad_mesh},
        {"bone count beyond the limit", "KM2 33 skel\n1 1 1 1 1 3 1\n"},
        {"NaN in the first mesh", "KM1\n1 1 1 1 1 3 1\n0 0 0 0 1 0 nan 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n"},
        {"infinite coordinate", "3 1\ninf 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n"},
        {"vertex count that the file cannot hold", "KM1\n1 1 1 1 1 2000000000 1\n0 0 0"},
        {"negative triangle count", "KM1\n1 1 1 1 1 3 -5\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(km_parse(c.text.c_str(), c.what), nullptr) << c.what;
}

TEST(Km, DropsDegenerateAndOutOfRangeTriangles) {
    std::string text = std::string("KM1\n1 1 1 1 1 4 5\n") +
                       "0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n1 0 1 0 1 0 1 1\n2 0 0 0 1 0 0 1\n"
                       "0 2 1\n"   // kept
                       "0 0 1\n"   // two equal indices
                       "0 1 3\n"   // collinear
                       "0 1 7\n"   // out of range
                       "-1 1 2\n";  // negative
    Model* m = km_parse(text.c_str(), "degenerate");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->meshes->triangle_count, 1);
    EXPECT_EQ(m->degenerate, 4);
    model_free(m);
}

TEST(Km, KeepsFourInfluencesPerVertex) {
    // Five bones: weights 0.5 0.3 0.1 0.05 0.05 keep the four largest.
    std::string text = "KM2 5 s\n1 1 1 1 1 3 1\n"
                       "0 0 0 0 1 0 0 0  0.5 0.3 0.1 0.05 0.05\n"
                       "1 0 0 0 1 0 1 0  0 0 0 0 0\n"
                       "0 0 1 0 1 0 0 1  0 0 0 0 2\n"
                       "0 1 2\n";
    Model* m = km_parse(text.c_str(), "weights");
    ASSERT_NE(m, nullptr);
    const Mesh* s = m->meshes;
    float sum = 0, largest = 0;
    for (int i = 0; i < 4; i++) {
        sum += s->weights[i];
        largest = fmaxf(largest, s->weights[i]);
    }
    EXPECT_NEAR(sum, 1, 1e-6);
    EXPECT_NEAR(largest, 0.5f / 0.95f, 1e-6);
    for (int i = 0; i < 4; i++) EXPECT_NE(s->bones[i], 4.0f);  // the last 0.05 lost to the first
    // No weight at all: a quarter each.
    for (int i = 0; i < 4; i++) EXPECT_EQ(s->weights[4 + i], 0.25f);
    // One weight: all of it, on bone 4.
    EXPECT_EQ(s->weights[8], 1.0f);
    EXPECT_EQ(s->bones[8], 4.0f);
    model_free(m);
}

TEST(Km, TangentsFollowTheTextureAndVIsFlipped) {
    Model* m = km_parse(quad_mesh, "quad");
    ASSERT_NE(m, nullptr);
    const Mesh* s = m->meshes;
    EXPECT_EQ(s->texcoords[1], 1.0f);  // v stored as 1 - 0
    EXPECT_EQ(s->texcoords[5], 0.0f);
    for (int v = 0; v < 4; v++) {
        EXPECT_NEAR(s->tangents[v * 3], 1, 1e-5) << v;
        EXPECT_NEAR(s->tangents[v * 3 + 2], 0, 1e-5) << v;
    }
    EXPECT_NEAR(m->du_max, 1, 1e-5);
    model_free(m);
}

TEST(Km, DetailVariantChoice) {
    // Scale and bias as the model-detail setting gives them.
    auto scale_for = [](float detail) {
        float b = fminf(fmaxf(100 - detail, 0), 100) * 0.02f;
        return b > 1 ? b * b * b : b;
    };
    auto bias_for = [](float detail) { return 50 - 50 * fminf(fmaxf((detail - 10) * 0.05f, 0), 1); };
    const float distances[2] = {8, 32};
    struct Case {
        float detail, distance;
        int variant;
    } cases[] = {
        {50, 7.9f, -1}, {50, 8, 0}, {50, 31, 0}, {50, 32, 1}, {50, 1000, 1},
        {100, 1000, -1},             // scale 0: the base model always
        {0, 0, 1},                   // bias 50: every variant within 50 ft of bias is taken at once
        {20, 2, 1},                  // scale 1.6^3, bias 25: 32 - 25 = 7 <= 2 * 4.096
        {20, 1, 0},                  // 7 > 4.096
    };
    for (auto& c : cases) {
        float s = scale_for(c.detail);
        EXPECT_EQ(choose_variant(distances, 2, c.distance * c.distance * s * s, bias_for(c.detail)), c.variant)
            << "detail " << c.detail << " at " << c.distance;
    }
}

class KmFiles : public FreshHome {
protected:
    void SetUp() override { make_home("km"); }
    void TearDown() override {
        models_purge(true);
        remove_home();
    }
    void game_file(const std::string& name, const std::string& text, bool gz) {
        std::string path = root + "/game/" + name;
        if (gz) {
            gzFile f = gzopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            gzwrite(f, text.data(), (unsigned)text.size());
            gzclose(f);
        } else {
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    }
};

TEST_F(KmFiles, VariantsFromTheFileIndex) {
    game_file("rock.km", std::string("KM1\n1 1 1 1 1 ") + quad_mesh, false);
    game_file("rock_lod5.km.gz", std::string("KM1\n2 1 1 1 1 ") + quad_mesh, true);
    game_file("rock_lod3.km", std::string("KM1\n3 1 1 1 1 ") + quad_mesh, false);
    files_shutdown();
    int h = load_model("@rock.km");
    ASSERT_GT(h, 0);
    const Model* m = model_of(h);
    ASSERT_EQ(m->variant_count, 2);
    EXPECT_EQ(m->variant_distance[0], 8.0f);
    EXPECT_EQ(m->variant_distance[1], 32.0f);
    EXPECT_EQ(m->variants[0]->meshes->shininess, 3.0f);
    EXPECT_EQ(m->variants[1]->meshes->shininess, 2.0f);
    EXPECT_EQ(load_model("@rock.km"), h);  // cached
    EXPECT_EQ(load_model("@missing.km"), 0);
    // The export writes mesh2 blocks.
    ASSERT_TRUE(model_export_pov(m, "@rock.pov"));
    char* pov = file_to_string("@rock.pov");
    ASSERT_NE(pov, nullptr);
    EXPECT_NE(strstr(pov, "mesh2 {\n\tvertex_vectors {\n\t\t4"), nullptr);
    EXPECT_NE(strstr(pov, "\tface_indices {\n\t\t2"), nullptr);
    EXPECT_NE(strstr(pov, "<0,2,1>"), nullptr);
    qz_free(pov);
}

// The variant follows the size on screen: at the player's own field of view
// it goes by distance as always; a zoomed camera shows the detail a nearer
// one would, a wide one the coarser variants sooner.
TEST_F(KmFiles, VariantFollowsTheSizeOnScreen) {
    game_file("rock.km", std::string("KM1\n1 1 1 1 1 ") + quad_mesh, false);
    game_file("rock_lod5.km", std::string("KM1\n2 1 1 1 1 ") + quad_mesh, false);
    game_file("rock_lod3.km", std::string("KM1\n3 1 1 1 1 ") + quad_mesh, false);
    files_shutdown();
    const Model* m = model_of(load_model("@rock.km"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->variant_count, 2);  // 8 ft (shininess 3) and 32 ft (2); the base is 1
    models_set_lod(1, 0);
    struct Case {
        float reference, fov, distance;
        float shininess;
    } cases[] = {
        {110, 110, 4, 1},  {110, 110, 20, 3}, {110, 110, 100, 2},   // the player's view: by distance
        {0, 10, 100, 2},   {110, 0, 100, 2},                       // no reference or no fov: by distance
        {110, 20, 100, 3},                                         // 100 ft at 20 deg looks like 12 ft
        {110, 8, 100, 1},  {110, 10, 20, 1},                       // a close-up: the full model
        {60, 110, 20, 2},                                          // wider than the player's: coarser
    };
    for (const Case& c : cases) {
        models_set_reference_fov(c.reference);
        const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -c.distance};
        models_set_view(eye, c.fov);
        EXPECT_EQ(model_for_view(m, at)->meshes->shininess, c.shininess)
            << c.distance << " ft at " << c.fov << " deg against " << c.reference;
    }
    const float origin[3] = {0, 0, 0};
    models_set_reference_fov(0);
    models_set_view(origin, 0);
}

}  // namespace
