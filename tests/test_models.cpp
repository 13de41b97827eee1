// The bike model catalogue: order and classes, the "Bike" menu order, lookup
// with its fallback message, the renamed older names, and per-class sanity of
// every record (masses, torque curves, rev limits, gearing, springs, geometry
// families) so that a typo in the table shows up.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "app/settings.h"
#include "bike/models.h"
#include "bike/bike_internal.h"

namespace {

// --- order and classes --------------------------------------------------------

TEST(ModelCatalogue, OrderAndClasses) {
    // Each block pairs one engine class with the names that follow each other in the catalogue
    // under it. Walking the blocks in order gives the expected index of every model, so the table
    // below must list the models in catalogue order.
    struct Block {
        const char* cls;
        std::vector<std::string> names;
    };
    // These year lists are shared by the four makers whose 250f and 450f families use the same
    // years. Their sizes, 7 and 5, are the counts passed to years() below.
    const char* years_250f[] = {"2007", "2008", "2009", "2013", "2016", "2017", "2018"};
    const char* years_450f[] = {"2011", "2013", "2016", "2017", "2018"};
    // Builds "family(year)" names from a year list. For example, years("crf250", years_250f, 7)
    // gives "crf250(2007)" through "crf250(2018)", in the list's order.
    auto years = [](const char* family, const char* const* list, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++) out.push_back(std::string(family) + "(" + list[i] + ")");
        return out;
    };
    // The order matters, not only the membership. 350sxf appears in two classes: its 2011 model is
    // 450f, and its 2013 and 2017 models are 250f. yz250f_se(2006) sits between the 2007 and 2008
    // yz250f.
    std::vector<Block> blocks = {
        {"125", {"cr125"}},
        {"250f", years("crf250", years_250f, 7)},
        {"250", {"cr250(2007)"}},
        {"450f", years("crf450", years_450f, 5)},
        {"125", {"kx125"}},
        {"250f", years("kx250f", years_250f, 7)},
        {"250", {"kx250(2006)"}},
        {"450f", years("kx450f", years_450f, 5)},
        {"125", {"rm125"}},
        {"250f", years("rmz250", years_250f, 7)},
        {"250", {"rm250(2008)"}},
        {"450f", years("rmz450", years_450f, 5)},
        {"125", {"yz125"}},
        {"250f", {"yz250f(2007)", "yz250f_se(2006)", "yz250f(2008)", "yz250f(2009)", "yz250f(2013)",
                  "yz250f(2016)", "yz250f(2017)", "yz250f(2018)"}},
        {"250", {"yz250(2012)"}},
        {"450f", years("yz450f", years_450f, 5)},
        {"125", {"125sx"}},
        {"250f", {"250sxf(2009)", "250sxf(2013)", "250sxf(2016)", "250sxf(2017)", "250sxf(2018)"}},
        {"250", {"250sx(2012)"}},
        {"450f", {"350sxf(2011)"}},
        {"250f", {"350sxf(2013)", "350sxf(2017)"}},
        {"450f", years("450sxf", years_450f, 5)},
        {"250f", {"fc250(2017)", "fc250(2018)"}},
        {"450f", {"fc450(2017)", "fc450(2018)"}},
        {"50", {"rs50cr", "rs50kx", "rs50rm", "rs50yz"}},
    };
    // index walks the flattened table. Each name must sit at that index, carry its block's class,
    // and be found by find_bike_model at that same index, so the catalogue order and exact lookup
    // agree.
    int index = 0;
    for (const Block& b : blocks) {
        for (const std::string& name : b.names) {
            const BikeInfo* info = bike_model(index);
            ASSERT_NE(info, nullptr) << index;
            EXPECT_EQ(info->name, name) << "index " << index;
            EXPECT_STREQ(info->engine_class, b.cls) << name;
            EXPECT_EQ(find_bike_model(name.c_str()), index) << name;
            index++;
        }
    }
    // The total checks the table is complete. The cr, kx and rm blocks hold 1+7+1+5 = 14 names
    // each (42). The yz blocks hold 15 (57), the sx blocks 15 (72), the fc blocks 4 (76), and the
    // rs50 block 4 (80).
    EXPECT_EQ(index, 80);
    EXPECT_EQ(bike_model_count(), 80);
    // Both ends out of range give null: one past the last index, and negative indices.
    EXPECT_EQ(bike_model(80), nullptr);
    EXPECT_EQ(bike_model(-1), nullptr);
}

// --- the "Bike" menu ----------------------------------------------------------

int year_of(const std::string& name) {
    // Parses the digits after the first '(' with atoi. For example, "crf250(2013)" gives 2013. A
    // name without a year, such as "kx125", gives 0.
    size_t p = name.find('(');
    return p == std::string::npos ? 0 : atoi(name.c_str() + p + 1);
}
// When there is no '(', find returns npos and substr keeps the whole name, so "rs50yz" stays
// "rs50yz".
std::string family_of(const std::string& name) { return name.substr(0, name.find('(')); }

// Rebuilds the menu order from the rule and compares it with the module's.
TEST(ModelCatalogue, MenuOrderFollowsTheRule) {
    // Starts from catalogue order. Names are unique, so the comparator's final a < b decides every
    // tie and the result does not depend on this starting order.
    std::vector<std::string> names;
    for (int i = 0; i < bike_model_count(); i++) names.push_back(bike_model(i)->name);
    // Ranks families for the menu. Any family containing "450" comes first, then 350sxf, then the
    // two-stroke 250s, then the four-stroke 250s, then yz250f_se, then the 125s, then the rest
    // (the rs50 minis). The two-stroke check and the yz250f_se check must come before the generic
    // "250" test, or cr250 and yz250f_se would fall into group 3.
    auto group = [](const std::string& n) {
        std::string f = family_of(n);
        if (f.find("450") != std::string::npos) return 0;
        if (f == "350sxf") return 1;
        if (f == "250sx" || f == "cr250" || f == "kx250" || f == "rm250" || f == "yz250") return 2;
        if (n == "yz250f_se(2006)") return 4;
        if (f.find("250") != std::string::npos) return 3;
        if (f.find("125") != std::string::npos) return 5;
        return 6;
    };
    std::vector<std::string> expected = names;
    // Lower groups come first. Within groups 0, 1 and 3, newer years come first and names break
    // ties. Other groups sort by name alone. For example, among the 2018 450s, "450sxf(2018)"
    // sorts before "crf450(2018)" because '4' is below any letter, which is why it is the first
    // menu entry.
    std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
        int ga = group(a), gb = group(b);
        if (ga != gb) return ga < gb;
        if (ga == 0 || ga == 1 || ga == 3) {
            if (year_of(a) != year_of(b)) return year_of(a) > year_of(b);
        }
        return a < b;
    });
    // bike_menu_name returns a C string. EXPECT_EQ against a std::string compares text, not
    // pointers.
    for (int i = 0; i < bike_model_count(); i++) {
        ASSERT_NE(bike_menu_name(i), nullptr) << i;
        EXPECT_EQ(bike_menu_name(i), expected[i]) << "menu position " << i;
    }
    // Out-of-range menu positions return null on both sides, just like bike_model.
    EXPECT_EQ(bike_menu_name(80), nullptr);
    EXPECT_EQ(bike_menu_name(-1), nullptr);
    EXPECT_STREQ(bike_menu_name(0), "450sxf(2018)");
    EXPECT_STREQ(bike_menu_name(79), "rs50yz");
}

// --- lookup ---------------------------------------------------------------------

TEST(ModelLookup, ExactFallbackAndMessage) {
    // Resolution either finds an exact name and shows nothing, or falls back to another model and
    // shows exactly one message naming both. "KX125" shows that matching is case-sensitive. The
    // last three cases all end on kx250f(2007), whether or not the asked name contains "250".
    settings_defaults();  // message lines shown
    struct Case {
        const char* asked;
        const char* got;
        bool message;
    } cases[] = {
        {"kx125", "kx125", false},
        {"yz250f(2017)", "yz250f(2017)", false},
        {"rs50yz", "rs50yz", false},
        {"KX125", "cr125", true},           // case matters; contains "125"
        {"super125(1999)", "cr125", true},
        {"yz250f", "kx250f(2007)", true},   // not an exact name; first "250f"
        {"madeup", "kx250f(2007)", true},
        {"", "kx250f(2007)", true},
    };
    // Each case clears the message list first, so the count checks see only this lookup's message.
    for (const Case& c : cases) {
        clear_messages();
        int i = resolve_bike_model(c.asked);
        ASSERT_GE(i, 0) << c.asked;
        EXPECT_STREQ(bike_model(i)->name, c.got) << c.asked;
        if (c.message) {
            ASSERT_EQ(shown_message_count(), 1) << c.asked;
            // The expected text cuts both names with %.20s, like the message itself. 128 bytes
            // hold the fixed words plus two 20-character names.
            char expect[128];
            snprintf(expect, sizeof expect, "bike info for '%.20s' not found using '%.20s' instead",
                     c.asked, c.got);
            EXPECT_STREQ(shown_message(0), expect);
        } else {
            EXPECT_EQ(shown_message_count(), 0) << c.asked;
        }
    }
    // Long names are cut to 20 characters in the message.
    clear_messages();
    // This name contains "125", so it falls back to cr125. Cut to 20 characters it shows as
    // "a-very-long-model-na".
    resolve_bike_model("a-very-long-model-name-indeed-125");
    ASSERT_EQ(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(0), "bike info for 'a-very-long-model-na' not found using 'cr125' instead");
    clear_messages();
    // find_bike_model has no fallback. It returns -1 for a non-exact name and for null, while the
    // default model must be found.
    EXPECT_EQ(find_bike_model("yz250f"), -1);
    EXPECT_EQ(find_bike_model(nullptr), -1);
    EXPECT_GE(find_bike_model(default_bike_model()), 0);
}

// Bare 250f family names map to their 2008 model. Names that already carry a year, bare names of
// other families such as crf450, and different-case names pass through unchanged.
TEST(ModelLookup, OlderNamesMapTo2008) {
    struct Case {
        const char* old_name;
        const char* now;
    } cases[] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"}, {"yz250f(2017)", "yz250f(2017)"}, {"crf450", "crf450"},
        {"YZ250F", "YZ250F"},
    };
    for (const Case& c : cases) EXPECT_STREQ(bike_model_rename(c.old_name), c.now) << c.old_name;
}

// --- per-class sanity -----------------------------------------------------------

struct ClassBand {
    // One row of inclusive lo/hi limits per engine class. Every pair is checked with GE and LE in
    // EveryModelWithinItsClass.
    const char* cls;
    float frame_lo, frame_hi;      // frame mass, slugs
    float peak_lo, peak_hi;        // open-throttle peak torque, lbf ft
    float peak_rpm_lo, peak_rpm_hi;
    float limit_lo, limit_hi;      // rev limit rpm
    float mph_lo, mph_hi;          // top gear at the rev limit
    // The "soft" limits apply to index 0 of each spring-rate pair. Index 1 is only checked as a
    // multiple of index 0.
    float fork_soft_lo, fork_soft_hi, shock_soft_lo, shock_soft_hi;
    // The gear count is the number of leading positive ratios, so a 6..6 band requires all six
    // slots to be filled.
    int gears_lo, gears_hi;
};

// There is one row per class named in the catalogue. band_of returns null for any other class, and
// that fails the assert in the sanity test.
const ClassBand bands[] = {
    {"125", 3.4f, 3.9f, 13, 18, 9000, 11500, 12000, 13500, 58, 72, 290, 360, 1600, 2100, 5, 6},
    {"250", 3.7f, 4.2f, 26, 33, 7000, 9000, 9000, 10500, 62, 78, 300, 380, 1800, 2400, 5, 5},
    {"250f", 3.9f, 4.4f, 17, 29, 9000, 11000, 12500, 14500, 58, 72, 300, 380, 2000, 2600, 5, 5},
    {"450f", 4.1f, 4.8f, 25, 38, 6500, 9500, 10500, 13500, 64, 80, 320, 400, 2100, 2700, 5, 5},
    {"50", 1.1f, 1.6f, 2.5f, 4.5f, 8000, 11000, 11000, 13000, 30, 45, 200, 280, 1100, 1500, 6, 6},
};

// Linear search by strcmp over the five rows. It returns a pointer into the static table, or null
// if no row matches.
const ClassBand* band_of(const char* cls) {
    for (const ClassBand& b : bands)
        if (!strcmp(b.cls, cls)) return &b;
    return nullptr;
}

TEST(ModelSanity, EveryModelWithinItsClass) {
    std::set<std::string> seen;
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeInfo* m = bike_model(i);
        // strnlen caps the read at BIKE_NAME_CHARS. The next check then requires the name to end
        // before that cap, leaving room for its terminator.
        std::string name(m->name, strnlen(m->name, BIKE_NAME_CHARS));
        SCOPED_TRACE(name);
        ASSERT_LT(name.size(), (size_t)BIKE_NAME_CHARS);
        // insert's second member is false when the name is already in the set, which flags
        // duplicate names.
        EXPECT_TRUE(seen.insert(name).second) << "name used twice";
        const ClassBand* b = band_of(m->engine_class);
        ASSERT_NE(b, nullptr) << m->engine_class;

        EXPECT_GE(m->frame_mass, b->frame_lo);
        EXPECT_LE(m->frame_mass, b->frame_hi);

        // Peak of the open-throttle curve and where it sits.
        int peak_i = 0;
        // The torque curves are sampled every 500 rpm, so index k is k * 500 rpm. The strict >
        // keeps the first of equal maxima. For example, cr125 peaks at index 20, which is 10000
        // rpm.
        for (int k = 1; k < BIKE_TORQUE_POINTS; k++)
            if (m->open_torque[k] > m->open_torque[peak_i]) peak_i = k;
        float peak_rpm = peak_i * 500.0f;
        EXPECT_GE(m->open_torque[peak_i], b->peak_lo);
        EXPECT_LE(m->open_torque[peak_i], b->peak_hi);
        EXPECT_GE(peak_rpm, b->peak_rpm_lo);
        EXPECT_LE(peak_rpm, b->peak_rpm_hi);

        // The curve is the limiter: it pulls up to the rev limit and stops
        // within 500 rpm past it; beyond, friction only grows.
        EXPECT_GE(m->rev_limit_rpm, b->limit_lo);
        EXPECT_LE(m->rev_limit_rpm, b->limit_hi);
        EXPECT_GT(m->rev_limit_rpm, peak_rpm);
        // limit_i is the sample at or just below the rev limit. For example, a limit of 12500
        // gives 25. The sample before it (12000 rpm) must still pull, and the one after (13000
        // rpm) must be zero or below.
        int limit_i = (int)(m->rev_limit_rpm / 500);
        EXPECT_GT(m->open_torque[limit_i - 1], 0.0f);
        EXPECT_LE(m->open_torque[limit_i + 1], 0.0f);
        // From just past the limit to the curve's end, each sample must be no higher than the one
        // before it, and none may be positive.
        for (int k = limit_i + 1; k + 1 < BIKE_TORQUE_POINTS; k++) {
            EXPECT_LE(m->open_torque[k + 1], m->open_torque[k]) << "past the limit at " << k * 500;
            EXPECT_LE(m->open_torque[k], 0.0f);
        }
        // Engine braking: a push below idle, zero near idle, then more
        // braking the faster the engine turns, never more than full throttle.
        EXPECT_GT(m->closed_torque[0], 0.0f);
        // zero_i is the first sample that is not positive, and it must fall at 1000–2000 rpm
        // (index 2 to 4). For example, cr125's zero at index 3 is 1500 rpm. If every sample were
        // positive, zero_i would reach BIKE_TORQUE_POINTS and fail the upper bound.
        int zero_i = 0;
        while (zero_i < BIKE_TORQUE_POINTS && m->closed_torque[zero_i] > 0) zero_i++;
        EXPECT_GE(zero_i * 500, 1000);
        EXPECT_LE(zero_i * 500, 2000);
        for (int k = zero_i; k + 1 < BIKE_TORQUE_POINTS; k++)
            EXPECT_LT(m->closed_torque[k + 1], m->closed_torque[k]) << "closed at " << k * 500;
        for (int k = 0; k < BIKE_TORQUE_POINTS; k++)
            EXPECT_LE(m->closed_torque[k], m->open_torque[k]) << "at " << k * 500;

        // Gearbox: existing gears first, each taller than the one before.
        int gears = 0;
        while (gears < BIKE_GEARS && m->gear_ratios[gears] > 0) gears++;
        // Slots past the last gear must be zero or negative. For example, cr125's gear_ratios[5]
        // of -1 marks a five-speed box.
        for (int k = gears; k < BIKE_GEARS; k++) EXPECT_LE(m->gear_ratios[k], 0.0f);
        EXPECT_GE(gears, b->gears_lo);
        EXPECT_LE(gears, b->gears_hi);
        // Ratios must strictly fall from gear to gear. A lower ratio is a taller gear.
        for (int k = 1; k < gears; k++) EXPECT_LT(m->gear_ratios[k], m->gear_ratios[k - 1]);
        EXPECT_GE(m->primary_ratio, 2.5f);
        EXPECT_LE(m->primary_ratio, 4.2f);
        EXPECT_GE(m->sprockets[0], 11);
        EXPECT_LE(m->sprockets[0], 15);
        EXPECT_GE(m->sprockets[1], 44);
        EXPECT_LE(m->sprockets[1], 56);

        // Top gear at the rev limit.
        float overall = m->gear_ratios[gears - 1] * m->primary_ratio * m->sprockets[1] / m->sprockets[0];
        float outer = m->rear_wheel.ring_radius + m->rear_wheel.tyre_radius;
        // Engine rpm over the reduction gives wheel rpm, then /60 gives rev/s, × 2π × outer radius
        // gives ft/s, and × 3600/5280 gives mph. For example, a top ratio of 1.0 with primary
        // 3.35294 and 13/50 sprockets gives a reduction of 12.896. At 12000 rpm with a 1.0 ft
        // radius, that is 930.5 wheel rpm, 97.4 ft/s, or about 66.4 mph.
        float mph = m->rev_limit_rpm / overall / 60 * 2 * 3.14159265f * outer * 3600 / 5280;
        EXPECT_GE(mph, b->mph_lo);
        EXPECT_LE(mph, b->mph_hi);

        // Automatic shifting must not hunt: an up-shift lands above the
        // down-shift point and below the up-shift point.
        EXPECT_LT(m->shift_down_rpm, m->shift_up_rpm);
        EXPECT_LE(m->shift_up_rpm, m->rev_limit_rpm);
        for (int k = 0; k + 1 < gears; k++) {
            // An up-shift drops engine speed by the next ratio over the current one. For example,
            // at yz250f(2017)'s 12500 rpm up-shift point, a 0.7 step lands at 8750, above its 8000
            // down-shift point. A 0.6 step would land at 7500 and trigger an immediate down-shift.
            float after = m->shift_up_rpm * m->gear_ratios[k + 1] / m->gear_ratios[k];
            EXPECT_GT(after, m->shift_down_rpm) << "up-shift from gear index " << k;
        }

        // Springs and dampers.
        EXPECT_GE(m->fork_spring_rate[0], b->fork_soft_lo);
        EXPECT_LE(m->fork_spring_rate[0], b->fork_soft_hi);
        EXPECT_GE(m->shock_spring_rate[0], b->shock_soft_lo);
        EXPECT_LE(m->shock_spring_rate[0], b->shock_soft_hi);
        // The span is the stiff rate over the soft rate. For example, yz250f(2017) has 873.56 /
        // 335.98 ≈ 2.60 for the fork and 4905.37 / 2217.5 ≈ 2.21 for the shock, both inside the
        // allowed bands.
        float fork_span = m->fork_spring_rate[1] / m->fork_spring_rate[0];
        float shock_span = m->shock_spring_rate[1] / m->shock_spring_rate[0];
        EXPECT_GT(fork_span, 2.0f);
        EXPECT_LT(fork_span, 3.5f);
        EXPECT_GT(shock_span, 2.0f);
        EXPECT_LT(shock_span, 3.0f);
        // All four damping values of each end must be positive.
        for (int k = 0; k < 4; k++) {
            EXPECT_GT(m->fork_damping[k], 0.0f);
            EXPECT_GT(m->shock_damping[k], 0.0f);
        }
        // Index 0 of each preload pair must be below index 1.
        EXPECT_LT(m->fork_preload[0], m->fork_preload[1]);
        EXPECT_LT(m->shock_preload[0], m->shock_preload[1]);
        EXPECT_GT(m->fork_air_length[0], m->fork_air_length[1]);  // more oil, less air

        // Masses of the other parts.
        EXPECT_GT(m->fork_mass, 0.1f);
        EXPECT_LT(m->fork_mass, 1.0f);
        EXPECT_GT(m->swingarm_side_mass, 0.05f);
        EXPECT_LT(m->swingarm_side_mass, 0.7f);
        EXPECT_GT(m->engine_inertia, 0.001f);
        EXPECT_LT(m->engine_inertia, 0.01f);
        // Every model, minis included, carries the same rider mass.
        EXPECT_FLOAT_EQ(m->rider_mass, 4.6875f);  // the standard rider
    }
}

// Heavier four-strokes pull harder and weigh more, model against model of the
// same maker and year.
TEST(ModelSanity, ClassesDifferAsRealOnesDo) {
    // Each pair is the same maker and year, smaller engine first. The bigger one must have over 30
    // % more peak torque and a heavier frame.
    struct Pair {
        const char* small;
        const char* big;
    } pairs[] = {
        {"crf250(2017)", "crf450(2017)"}, {"kx250f(2013)", "kx450f(2013)"},
        {"rmz250(2016)", "rmz450(2016)"}, {"yz250f(2018)", "yz450f(2018)"},
        {"250sxf(2017)", "450sxf(2017)"}, {"fc250(2018)", "fc450(2018)"},
        {"cr125", "cr250(2007)"},         {"rs50kx", "kx125"},
    };
    // Takes the maximum over the first 50 open-throttle samples, which is the whole curve if it
    // has 50 points, as the use of index 49 in GivenValues suggests.
    auto peak = [](const BikeInfo* m) { return *std::max_element(m->open_torque, m->open_torque + 50); };
    for (const Pair& p : pairs) {
        const BikeInfo* a = bike_model(find_bike_model(p.small));
        const BikeInfo* b = bike_model(find_bike_model(p.big));
        ASSERT_TRUE(a && b) << p.small << " " << p.big;
        EXPECT_GT(peak(b), peak(a) * 1.3f) << p.big;
        EXPECT_GT(b->frame_mass, a->frame_mass) << p.big;
    }
    // A two-stroke's band is narrower than a four-stroke's: the share of the
    // rev range above 80 % of peak torque.
    auto band = [&](const char* name) {
        const BikeInfo* m = bike_model(find_bike_model(name));
        float pk = peak(m);
        int n = 0;
        for (int k = 0; k * 500 <= m->rev_limit_rpm; k++)
            if (m->open_torque[k] >= 0.8f * pk) n++;
        return n * 500 / m->rev_limit_rpm;
    };
    EXPECT_LT(band("cr125"), band("crf250(2017)"));
    EXPECT_LT(band("yz250(2012)"), band("yz450f(2017)"));
}

// Every full-size model shares one geometry, so that the stock collision
// shapes and the rider pose fit them all (the smaller minis have their own).
TEST(ModelSanity, SharedGeometry) {
    // yz250f(2017) is the reference every full-size model is compared with.
    const BikeInfo* ref = bike_model(find_bike_model("yz250f(2017)"));
    // Flattens the geometry in a fixed order. Nine 3-vectors fill values 0–26 and ten scalars fill
    // 27–36, so 27/28 are the front ring and tyre radius and 30/31 the rear ones. Seven linkage
    // values come next, then the pose. The result is 44 + BIKE_POSE_FLOATS values, which must fit
    // the 128-float buffers.
    auto geometry = [](const BikeInfo* m, float* out) {
        const float* parts[] = {m->front_wheel.position, m->rear_wheel.position, m->frame_position,
                                m->frame_box, m->fork_upper_position, m->swingarm_position,
                                m->swingarm_pivot, m->fork_lower_position, m->rider_position};
        int n = 0;
        for (const float* p : parts)
            for (int k = 0; k < 3; k++) out[n++] = p[k];
        const float more[] = {m->front_wheel.ring_radius, m->front_wheel.tyre_radius,
                              m->front_wheel.tyre_mass,   m->rear_wheel.ring_radius,
                              m->rear_wheel.tyre_radius,  m->rear_wheel.tyre_mass,
                              m->fork_tube_spacing,       m->fork_length,
                              m->fork_travel,             m->swingarm_side_mass};
        for (float v : more) out[n++] = v;
        for (int k = 0; k < 7; k++) out[n++] = m->rear_linkage[k];
        for (int k = 0; k < BIKE_POSE_FLOATS; k++) out[n++] = m->pose[k];
        return n;
    };
    float want[128], got[128];
    int n = geometry(ref, want);
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeInfo* m = bike_model(i);
        SCOPED_TRACE(m->name);
        // strcmp is non-zero for every class except "50". The minis skip the geometry and
        // shape-file checks but still get the frame-model name check below.
        if (strcmp(m->engine_class, "50")) {
            geometry(m, got);
            // The cr125 keeps its fat tyre sections (ring and section radius
            // of each wheel, values 27, 28, 30 and 31).
            bool cr125 = strcmp(m->name, "cr125") == 0;
            for (int k = 0; k < n; k++) {
                // Value 29, the front tyre mass, is still compared for cr125. Only the four radii
                // are exempt.
                if (cr125 && (k == 27 || k == 28 || k == 30 || k == 31)) continue;
                EXPECT_FLOAT_EQ(got[k], want[k]) << "value " << k;
            }
            // The collision-shape files must be the very ones named by the reference.
            for (int f : {BIKE_FILE_FRAME_SHAPE, BIKE_FILE_FORK_UPPER_SHAPE, BIKE_FILE_FORK_LOWER_SHAPE,
                          BIKE_FILE_SWINGARM_SHAPE, BIKE_FILE_FRONT_WHEEL_SHAPE,
                          BIKE_FILE_REAR_WHEEL_SHAPE, BIKE_FILE_RIDER_SHAPE})
                EXPECT_STREQ(m->files[f], ref->files[f]) << "file " << f;
        }
        // Graphics are the model family's own.
        std::string family = std::string(m->name).substr(0, std::string(m->name).find('('));
        if (!strncmp(m->name, "rs50", 4)) family = "rs50";
        if (family == "yz250f_se") family = "yz250f";
        EXPECT_EQ(std::string(m->files[BIKE_FILE_FRAME_MODEL]), "@" + family + "_frame.km");
    }
}

// The values given for a few models, and the minis' drivetrain.
TEST(ModelSanity, GivenValues) {
    // These compare exact table values, which EXPECT_FLOAT_EQ allows to differ by at most 4 ULPs.
    const BikeInfo* yz = bike_model(find_bike_model("yz250f(2017)"));
    ASSERT_NE(yz, nullptr);
    EXPECT_FLOAT_EQ(yz->frame_mass, 4.24f);
    EXPECT_FLOAT_EQ(yz->fork_mass, 0.70312f);
    EXPECT_FLOAT_EQ(yz->fork_spring_rate[0], 335.98f);
    EXPECT_FLOAT_EQ(yz->fork_spring_rate[1], 873.56f);
    EXPECT_FLOAT_EQ(yz->shock_spring_rate[0], 2217.5f);
    EXPECT_FLOAT_EQ(yz->shock_spring_rate[1], 4905.37f);
    EXPECT_FLOAT_EQ(yz->primary_ratio, 3.35294f);
    EXPECT_FLOAT_EQ(yz->sprockets[0], 13);
    EXPECT_FLOAT_EQ(yz->sprockets[1], 50);
    EXPECT_FLOAT_EQ(yz->shift_down_rpm, 8000);
    EXPECT_FLOAT_EQ(yz->shift_up_rpm, 12500);

    // Index 0 is cr125, as the order test fixes.
    const BikeInfo* cr = bike_model(0);
    EXPECT_FLOAT_EQ(cr->open_torque[20], 15.97f);   // peak at 10000 rpm
    EXPECT_FLOAT_EQ(cr->open_torque[25], 2.1f);     // 12500
    EXPECT_FLOAT_EQ(cr->open_torque[26], 0);
    EXPECT_FLOAT_EQ(cr->open_torque[27], 0);
    EXPECT_FLOAT_EQ(cr->closed_torque[3], 0);       // idle at 1500
    // Index 49 is the last sample, at 24500 rpm, where engine braking is strongest.
    EXPECT_FLOAT_EQ(cr->closed_torque[49], -23);
    EXPECT_FLOAT_EQ(cr->gear_ratios[5], -1);

    // All four minis share one drivetrain and have a sixth gear, which fits the 50 class's 6..6
    // gear band.
    for (const char* name : {"rs50cr", "rs50kx", "rs50rm", "rs50yz"}) {
        const BikeInfo* m = bike_model(find_bike_model(name));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_FLOAT_EQ(m->engine_inertia, 0.00119f) << name;
        EXPECT_FLOAT_EQ(m->drivetrain_stiffness, 1200) << name;
        EXPECT_FLOAT_EQ(m->drivetrain_damping, 1) << name;
        EXPECT_FLOAT_EQ(m->sprockets[0], 12) << name;
        EXPECT_FLOAT_EQ(m->sprockets[1], 55) << name;
        EXPECT_GT(m->gear_ratios[5], 0) << name;
    }
}

}  // namespace

// --- every model rides ------------------------------------------------------------

#include "runway_fixture.h"

namespace runway_test {

// Each model from rest at full throttle with automatic shifting and the
// wheelie cut that the default setup has, on flat dirt: it stays upright, the
// engine never overruns its limiter and it gets going as its class should.
TEST_F(Runway, EveryModelRidesOnTheFlat) {
    // Speed bands after the full 6 s run, by class. A class missing here would skip the speed
    // checks.
    struct Speed {
        const char* cls;
        double mph_lo, mph_hi;  // after 6 s
    } speeds[] = {{"125", 40, 70}, {"250", 45, 78}, {"250f", 40, 70}, {"450f", 45, 80}, {"50", 18, 42}};
    for (int i = 0; i < bike_model_count(); i++) {
        const BikeInfo* info = bike_model(i);
        SCOPED_TRACE(info->name);
        // Each model is created fresh by name and assigned to the fixture's bike, which tic() and
        // the probes read.
        bike = create_bike(0, info->name);
        ASSERT_NE(bike, nullptr);
        place_bike(bike, 1024, 1950, 0);
        bike->engine.auto_shift = 1;
        bike->engine.power_cut = 1;
        set_clutch(bike, 1);
        set_throttle(bike, 1);
        double time_to_30 = -1, top_rpm = 0;
        bool fell = false;
        // 6 * 128 tics are 6 s at the 128 tics per second that t / 128.0 assumes. The loop stops
        // at the first tic the bike is not upright.
        for (int t = 0; t < 6 * 128 && !fell; t++) {
            tic();
            if (!upright()) fell = true;
            top_rpm = fmax(top_rpm, engine_rpm(bike));
            // This records the first tic at which 30 mph is reached. It stays -1 if 30 mph is
            // never reached, and prints as -1.00.
            if (time_to_30 < 0 && speed() >= 30 * kMph) time_to_30 = t / 128.0;
        }
        EXPECT_FALSE(fell);
        ASSERT_TRUE(isfinite(speed()));
        // The engine may overshoot the limiter by up to 1000 rpm, which is two samples of the
        // torque curve.
        EXPECT_LT(top_rpm, info->rev_limit_rpm + 1000);
        for (const Speed& s : speeds) {
            if (strcmp(s.cls, info->engine_class)) continue;
            EXPECT_GE(speed(), s.mph_lo * kMph);
            EXPECT_LE(speed(), s.mph_hi * kMph);
        }
        // Prints one line per model so the test log doubles as a table of launch times and speeds.
        printf("%-16s %-4s 0-30 mph %.2f s, %.1f mph after 6 s, top %.0f rpm\n", info->name,
               info->engine_class, time_to_30, speed() / kMph, top_rpm);
    }
}

}  // namespace runway_test
