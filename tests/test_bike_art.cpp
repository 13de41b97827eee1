// The bike and rider models shipped with the game: every catalogue model
// finds its parts, the wheels are drawn at the simulated size, the forks and
// swingarm reach the axles, the rider model's bones cover it, and every part
// has its distant variants.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bike/models.h"
#include "core/alloc.h"
#include "files/datafile.h"
#include "gfx/models.h"
#include "track/session.h"

namespace {

// The vertices of a ".km" model as we write them (positions and, for
// skinned models, the weight sums).
struct KmShape {
    int bones = 0;
    std::vector<float> xyz;
    std::vector<float> weight_sums;
    std::vector<float> shine_xyz;  // vertices of the reflection meshes (shininess -1)
    bool lit_after_shine = false;   // a lit mesh following a reflection mesh
};

// Numbers are read with strtof: sscanf measures the whole remaining text on
// every call.
bool next_number(const char** p, float* out) {
    char* end;
    *out = strtof(*p, &end);
    if (end == *p) return false;
    *p = end;
    return true;
}

bool read_km(const char* name, KmShape* out) {
    char* text = file_to_string(name);
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\n') p++;
    bool ok = true;
    if (!strncmp(p, "KM2", 3)) {
        p += 3;
        float bones;
        ok = next_number(&p, &bones);
        out->bones = (int)bones;
        while (*p == ' ') p++;
        while (*p && *p != ' ' && *p != '\n') p++;  // skeleton name
    } else if (!strncmp(p, "KM1", 3)) {
        p += 3;
    } else {
        ok = false;
    }
    float h[7];
    while (ok) {
        int got = 0;
        while (got < 7 && next_number(&p, &h[got])) got++;
        if (got < 7) break;
        int v = (int)h[5], t = (int)h[6];
        bool shine = h[0] == -1;
        if (!shine && !out->shine_xyz.empty()) out->lit_after_shine = true;
        for (int i = 0; i < v && ok; i++) {
            float f[8];
            for (int c = 0; c < 8 && ok; c++) ok = next_number(&p, &f[c]);
            std::vector<float>* into = shine ? &out->shine_xyz : &out->xyz;
            into->insert(into->end(), f, f + 3);
            float sum = 0, w;
            for (int c = 0; c < out->bones && ok; c++) {
                ok = next_number(&p, &w);
                sum += w;
            }
            out->weight_sums.push_back(sum);
        }
        for (int i = 0; i < 3 * t && ok; i++) {
            float index;
            ok = next_number(&p, &index) && index >= 0 && index < v;
        }
    }
    qz_free(text);
    return ok && !out->xyz.empty();
}

// A model file and its distant variants, nearest first.
std::vector<std::string> with_variants(const char* file) {
    std::string stem(file, strlen(file) - 3);  // ".km"
    return {file, stem + "_lod4.km", stem + "_lod5.km", stem + "_lod6.km"};
}

class BikeArt : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        files_shutdown();
        build_file_index();
    }
    void TearDown() override { files_shutdown(); }
};

TEST_F(BikeArt, EveryModelDrawsWithItsOwnGeometry) {
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeInfo* m = bike_model(i);
        SCOPED_TRACE(m->name);
        const WheelSpec* wheels[2] = {&m->front_wheel, &m->rear_wheel};
        const int wheel_files[2] = {BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_REAR_WHEEL_MODEL};
        // At every distance: the tyre's outer radius, and the wheel centred
        // on its axle (the model's origin, which is drawn at the wheel
        // body), so the drawn wheelbase is the simulated one.
        for (int w = 0; w < 2; w++)
            for (const std::string& file : with_variants(m->files[wheel_files[w]])) {
                KmShape shape;
                ASSERT_TRUE(read_km(file.c_str(), &shape)) << file;
                float outer = 0, front = 0, back = 0;
                for (size_t v = 0; v < shape.xyz.size(); v += 3) {
                    outer = fmaxf(outer, hypotf(shape.xyz[v + 1], shape.xyz[v + 2]));
                    front = fminf(front, shape.xyz[v + 2]);
                    back = fmaxf(back, shape.xyz[v + 2]);
                }
                float want = wheels[w]->ring_radius + wheels[w]->tyre_radius;
                EXPECT_NEAR(outer, want, 0.02f * want) << file;
                EXPECT_NEAR(front + back, 0, 0.02f * want) << file;
            }
        // The swingarm reaches back to the rear axle (its sprocket a little
        // past it, the bare arm to it) and the fork sliders down to the
        // front one, at every distance.
        float wheelbase = m->rear_wheel.position[2] - m->front_wheel.position[2];
        std::vector<std::string> arms = with_variants(m->files[BIKE_FILE_SWINGARM_MODEL]),
                                 sliders = with_variants(m->files[BIKE_FILE_FORK_LOWER_MODEL]);
        for (size_t d = 0; d < arms.size(); d++) {
            KmShape arm, slider;
            ASSERT_TRUE(read_km(arms[d].c_str(), &arm)) << arms[d];
            ASSERT_TRUE(read_km(sliders[d].c_str(), &slider)) << sliders[d];
            float arm_back = -1e9f, slider_low = 1e9f;
            for (size_t v = 0; v < arm.xyz.size(); v += 3)
                arm_back = fmaxf(arm_back, arm.xyz[v + 2] + m->swingarm_position[2]);
            for (size_t v = 0; v < slider.xyz.size(); v += 3)
                slider_low = fminf(slider_low, slider.xyz[v + 1] + m->fork_lower_position[1]);
            EXPECT_GT(arm_back, m->rear_wheel.position[2]) << arms[d];
            EXPECT_LT(arm_back, m->rear_wheel.position[2] + 0.1f * wheelbase) << arms[d];
            EXPECT_NEAR(slider_low, m->front_wheel.position[1], 0.04f * wheelbase) << sliders[d];
        }
        // Every drawn part and its distant variants are in the data.
        for (int f : {BIKE_FILE_FRAME_MODEL, BIKE_FILE_FORK_UPPER_MODEL, BIKE_FILE_FORK_LOWER_MODEL,
                      BIKE_FILE_SWINGARM_MODEL, BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_REAR_WHEEL_MODEL,
                      BIKE_FILE_SIDE_PLATES_MODEL, BIKE_FILE_FRONT_PLATE_MODEL, BIKE_FILE_HEAD_MODEL,
                      BIKE_FILE_RIDER_MODEL, BIKE_FILE_RIDER_FP_MODEL, BIKE_FILE_RIDER_PLATE_MODEL,
                      BIKE_FILE_BIKE_TEXTURE, BIKE_FILE_WHEEL_TEXTURE, BIKE_FILE_HEAD_TEXTURE,
                      BIKE_FILE_RIDER_TEXTURE})
            EXPECT_TRUE(data_exists(m->files[f])) << m->files[f];
        for (int f : {BIKE_FILE_FRAME_MODEL, BIKE_FILE_FORK_UPPER_MODEL, BIKE_FILE_SIDE_PLATES_MODEL,
                      BIKE_FILE_FRONT_PLATE_MODEL, BIKE_FILE_HEAD_MODEL, BIKE_FILE_RIDER_MODEL})
            for (const std::string& file : with_variants(m->files[f]))
                EXPECT_TRUE(data_exists(file.c_str())) << file;
        // The graphics come with a dark variant and number colours.
        std::string tex = m->files[BIKE_FILE_BIKE_TEXTURE];
        EXPECT_TRUE(data_exists((tex.substr(0, tex.size() - 4) + "-alt.png").c_str())) << tex;
        EXPECT_TRUE(data_exists((tex + ".info").c_str())) << tex;
    }
}

// Polished metal (exhaust, bars, stanchions, rims and discs) and the
// helmet's lacquer come as reflection meshes after the painted ones, lying
// just over the surface they cover.
TEST_F(BikeArt, PolishedPartsHaveReflectionMeshes) {
    auto nearest = [](const KmShape& s, const float* p) {
        float best = 1e9f;
        for (size_t v = 0; v < s.xyz.size(); v += 3)
            best = fminf(best, hypotf(hypotf(s.xyz[v] - p[0], s.xyz[v + 1] - p[1]), s.xyz[v + 2] - p[2]));
        return best;
    };
    std::vector<std::string> names = {"@rider_head.km", "@rider_head_lod4.km"};
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeInfo* m = bike_model(i);
        for (int f : {BIKE_FILE_FRAME_MODEL, BIKE_FILE_FORK_UPPER_MODEL, BIKE_FILE_FORK_LOWER_MODEL,
                      BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_REAR_WHEEL_MODEL})
            names.push_back(m->files[f]);
    }
    for (size_t i = 0; i < names.size(); i++) {
        if (std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i) continue;
        KmShape shape;
        ASSERT_TRUE(read_km(names[i].c_str(), &shape)) << names[i];
        EXPECT_FALSE(shape.shine_xyz.empty()) << names[i];
        EXPECT_FALSE(shape.lit_after_shine) << names[i];
        // Every few gloss vertices: within 0.02 ft of the painted surface.
        for (size_t v = 0; v < shape.shine_xyz.size(); v += 3 * 17)
            ASSERT_LT(nearest(shape, &shape.shine_xyz[v]), 0.02f) << names[i] << " vertex " << v / 3;
    }
    // The plates and the rider's kit are not polished.
    KmShape plate;
    ASSERT_TRUE(read_km("@rider_body.km", &plate));
    EXPECT_TRUE(plate.shine_xyz.empty());
}

// The robots ride in their own kits, helmets, bike graphics and rims: a
// skin missing from the data would put them all in the default look.
TEST_F(BikeArt, EveryRobotSkinIsInTheData) {
    for (const RobotRider& r : robot_roster) {
        for (const char* skin : {r.body_skin, r.head_skin, r.bike_skin, r.wheel_skin}) {
            if (skin[0]) {
                EXPECT_TRUE(data_exists(skin)) << r.number << " " << skin;
            }
        }
    }
}

TEST_F(BikeArt, RiderModelIsSkinnedOnNineBones) {
    for (const char* name : {"@rider_body.km", "@rider_body_fp.km", "@rider_plate.km"}) {
        KmShape shape;
        ASSERT_TRUE(read_km(name, &shape)) << name;
        EXPECT_EQ(shape.bones, 9) << name;
        for (float sum : shape.weight_sums) ASSERT_NEAR(sum, 1, 1e-4) << name;
    }
    // The rider stands about as tall as a rider: boots to the top of the neck
    // some five and a half feet.
    KmShape body;
    ASSERT_TRUE(read_km("@rider_body.km", &body));
    float lo = 1e9f, hi = -1e9f;
    for (size_t v = 0; v < body.xyz.size(); v += 3) lo = fminf(lo, body.xyz[v + 1]), hi = fmaxf(hi, body.xyz[v + 1]);
    EXPECT_GT(hi - lo, 4.8f);
    EXPECT_LT(hi - lo, 6.2f);
}

// The trackside models, a bike's parts and the rider: every one has distant
// variants, each lighter than the one before it and the same size as the
// model.
struct Extent {
    int triangles = 0;
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
};

Extent extent_of(const Model* m) {
    Extent e;
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next) {
        e.triangles += mesh->triangle_count;
        for (int v = 0; v < mesh->vertex_count; v++)
            for (int k = 0; k < 3; k++) {
                e.lo[k] = fminf(e.lo[k], mesh->positions[v * 3 + k]);
                e.hi[k] = fmaxf(e.hi[k], mesh->positions[v * 3 + k]);
            }
    }
    return e;
}

TEST_F(BikeArt, DistantVariantsGetLighterAndKeepTheirSize) {
    const struct {
        const char* name;
        int variants;
    } models[] = {
        {"@scenery/haybale.km", 1}, {"@scenery/tuffblock.km", 2}, {"@scenery/banner.km", 1},
        {"@scenery/tower.km", 1},   {"@scenery/fence.km", 1},     {"@startgate.km", 1},
        {"@cr125_frame.km", 3},     {"@cr125_fork_upper.km", 3},  {"@cr125_fork_lower.km", 3},
        {"@cr125_swingarm.km", 3},  {"@front_wheel.km", 3},       {"@rear_wheel.km", 3},
        {"@rider_body.km", 3},      {"@rider_head.km", 3},
    };
    for (const auto& c : models) {
        SCOPED_TRACE(c.name);
        const Model* m = model_of(load_model(c.name));
        ASSERT_NE(m, nullptr);
        EXPECT_GE(m->variant_count, c.variants);
        Extent base = extent_of(m);
        int previous = base.triangles;
        for (int i = 0; i < m->variant_count; i++) {
            Extent v = extent_of(m->variants[i]);
            EXPECT_LT(v.triangles, previous) << "variant " << i;
            previous = v.triangles;
            // A stand-in as tall and as long as the model (within a tenth of
            // the model's largest side), not sticking out of it.
            float side = 0;
            for (int k = 0; k < 3; k++) side = fmaxf(side, base.hi[k] - base.lo[k]);
            for (int k : {0, 1}) {
                EXPECT_GE(v.lo[k], base.lo[k] - 0.1f * side) << "variant " << i << " axis " << k;
                EXPECT_LE(v.hi[k], base.hi[k] + 0.1f * side) << "variant " << i << " axis " << k;
                EXPECT_GE(v.hi[k] - v.lo[k], 0.8f * (base.hi[k] - base.lo[k])) << "variant " << i << " axis " << k;
            }
        }
    }
}

}  // namespace
