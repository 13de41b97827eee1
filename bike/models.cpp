// The bike model catalogue: 80 BikeInfo records in a fixed order, the order
// the "Bike" menu shows them in, and the lookup by name.
//
// How the numbers were derived (the build writes the records from the
// per-model figures in tools/bike_table.py into bike_models_table.inc):
// - The full-size models share one geometry (wheels, frame box, steering
//   head, fork, swingarm, rider position), so the stock "generic_" collision
//   shapes and the rider pose fit all of them.  The "rs50" minis are that
//   geometry at 0.75 in every length (wheelbase, wheels, frame, fork travel)
//   with their own "rs50_" shapes shrunk the same way, and grips and pegs
//   moved in with the bars and frame.  Their wheels keep the full-size tyre
//   and hub masses: the 50 class's drivetrain damping (1 against 0.75) is
//   stepped explicitly against the rear wheel's inertia about its axle, and
//   with 0.8 of these masses a mini already falls into a first-gear limit
//   cycle instead of pulling away.
// - Frame masses follow the wet weights of the real machines: about 3.6 slugs
//   for a 125, 4.0 for a 250 two-stroke, 4.1-4.25 for a 250 four-stroke, 4.3-4.6
//   for a 450, 1.3 for a mini; fuel injection and electric starters added
//   weight over the years, the Austrian bikes are the lightest.
// - Spring rates scale the cr125's by (frame + rider mass) / (3.65375 +
//   4.6875), and each class's shock by its own factor on top, so that with
//   the middle spring and preload every bike sits about a third into its rear
//   travel and a fifth into its fork with the standard rider (race sag);
//   damping scales with the square root of that ratio.
// - Tyres: a 21-inch front and 19-inch rear with the section radius of a
//   knobbly's carcass (0.11 ft), which flattens about 0.05 ft at rest; the
//   cr125 keeps the fat 0.3333 ft section and the preloads it was first given.
// - Gear ratios follow the steps of the real gearboxes and sprockets are the
//   real ones; each primary ratio is then chosen so that top gear at the rev
//   limit, on the rear tyre's rolling radius (outer radius less the 0.05 ft it
//   flattens at rest), gives the class's top speed (125 64 mph, 250 70, 250f 63, 350 67,
//   450f 73, mini 38).
// - Open-throttle torque is a monotone cubic through a class shape: two-strokes
//   idle at a third of their peak and climb steeply into a narrow band, then
//   fall away; four-strokes start higher, hold a broad plateau and stop hard at
//   the limiter.  The curve crosses zero at the rev limit (four-strokes) or
//   250 rpm past it (two-strokes), stays at zero one more sample and then
//   turns into friction.  Peaks: 125 15-17 lbf ft near 10500 rpm, 250 29-31
//   near 8000, 250f 18.5-21 near 10000, 350 27-28 at 9000, 450f 34-36.6 near
//   7500, mini 3.2-3.5 at 9500.  Closed-throttle torque pushes a little below
//   idle, is zero at idle and then brakes linearly plus a quadratic share for
//   the four-strokes.
// - Shift points: up-shift a little below the rev limit, down-shift low enough
//   that an up-shift never lands below it.
// - The cr125's torque curves, the yz250f(2017)'s springs, primary ratio and
//   shift points, and the minis' drivetrain (inertia 0.00119, stiffness 1200,
//   damping 1, six gears, sprockets 12 and 55) are fixed values.
#include "bike/models.h"
#include "bike/bike_internal.h"

#include <string.h>

#include "core/messages.h"

// Collision shapes and graphics of a model family (its own frame, fork,
// swingarm and plate models, its bike texture; shared wheels and rider).
#define BIKE_FILES(family, texture)                                                    \
    {                                                                                       \
        "@" family "_frame.km", "@generic_frame.shp", "@" texture ".png",                   \
            "@" family "_fork_upper.km", "@generic_fork_upper.shp", "@" family "_fork_lower.km", \
            "@generic_fork_lower.shp", "@" family "_swingarm.km", "@generic_swingarm.shp",  \
            "@front_wheel.km", "@front_wheel.shp", "@rear_wheel.km", "@rear_wheel.shp",     \
            "@wheels.png", "@rider_head.km", "@rider_head.png", "@rider_body.km",           \
            "@rider_body_fp.km", "@generic_rider.shp", "@rider_body.png",                   \
            "@" family "_side_plates.km", "@" family "_front_plate.km", "@rider_plate.km"   \
    }
// A mini's own collision shapes and wheels; other graphics as for the full-size bikes.
#define MINI_FILES(family, texture)                                                    \
    {                                                                                       \
        "@" family "_frame.km", "@" family "_frame.shp", "@" texture ".png",                \
            "@" family "_fork_upper.km", "@" family "_fork_upper.shp", "@" family "_fork_lower.km", \
            "@" family "_fork_lower.shp", "@" family "_swingarm.km", "@" family "_swingarm.shp", \
            "@" family "_front_wheel.km", "@" family "_front_wheel.shp", "@" family "_rear_wheel.km", \
            "@" family "_rear_wheel.shp", "@wheels.png", "@rider_head.km", "@rider_head.png", \
            "@rider_body.km", "@rider_body_fp.km", "@generic_rider.shp", "@rider_body.png", \
            "@" family "_side_plates.km", "@" family "_front_plate.km", "@rider_plate.km"   \
    }
// Rider pose: head, shoulders and hips on the rider body; grips on the
// steering head; pegs on the frame; arm and leg segment lengths; then the
// bind-pose centres of the nine bones.  The rider's own points, limbs and
// bones are the standard rider's on every bike.
#define RIDER_OWN_POINTS                                                    \
    0, 1.5f, -0.5f,                   /* head pivot */                      \
        -0.6f, 0.8f, -0.6f,           /* left shoulder */                   \
        0.6f, 0.8f, -0.6f,            /* right shoulder */                  \
        -0.4f, -0.6f, 0.3f,           /* left hip */                        \
        0.4f, -0.6f, 0.3f             /* right hip */
// The bone centres are the joints of the rider model's stance: standing
// straight with the arms out sideways, the torso rising from between the hips
// (0, -0.6, 0.3) by the hip-to-shoulder distance of the points above
// (1.6643 ft, so the shoulders sit at y 1.0643), elbows an upper arm out from
// the shoulders, knees a thigh below the hips.
#define RIDER_LIMBS_AND_BONES                                               \
    1.0f, 1.05f,                      /* upper arm, forearm */              \
        1.4f, 1.45f,                  /* thigh, shin */                     \
        -1.6f, 1.0643f, 0.3f,         /* left forearm (elbow) */            \
        1.6f, 1.0643f, 0.3f,          /* right forearm */                   \
        -0.6f, 1.0643f, 0.3f,         /* left upper arm (shoulder) */       \
        0.6f, 1.0643f, 0.3f,          /* right upper arm */                 \
        -0.4f, -2.0f, 0.3f,           /* left shin (knee) */                \
        0.4f, -2.0f, 0.3f,            /* right shin */                      \
        -0.4f, -0.6f, 0.3f,           /* left thigh (hip) */                \
        0.4f, -0.6f, 0.3f,            /* right thigh */                     \
        0, -0.6f, 0.3f                /* torso (between the hips) */
// On a full-size bike.
#define GENERIC_POSE                                                        \
    {                                                                       \
        RIDER_OWN_POINTS,                                                   \
            -1.1f, 0.65f, 0.3f,       /* left grip */                       \
            1.1f, 0.65f, 0.3f,        /* right grip */                      \
            -0.6f, -0.4f, 0.4f,       /* left peg */                        \
            0.6f, -0.4f, 0.4f,        /* right peg */                       \
            RIDER_LIMBS_AND_BONES                                           \
    }
// On a mini the grips and pegs (on its bars and frame) are at 0.75.
#define MINI_POSE                                                           \
    {                                                                       \
        RIDER_OWN_POINTS,                                                   \
            -0.825f, 0.4875f, 0.225f, /* left grip */                       \
            0.825f, 0.4875f, 0.225f,  /* right grip */                      \
            -0.45f, -0.3f, 0.3f,      /* left peg */                        \
            0.45f, -0.3f, 0.3f,       /* right peg */                       \
            RIDER_LIMBS_AND_BONES                                           \
    }
// The geometry every full-size model shares.  Wheels: centre, ring radius, tyre radius,
// tyre mass, hub radius, hub mass.
// Wheels: position, ring radius R, tyre section radius r, tyre mass, hub
// radius, hub mass.  A 21-inch front and a 19-inch rear knobbly; the section
// radius is the carcass flank's, so the tyre flattens about 0.05 ft at rest.
#define SHARED_WHEELS                                                          \
    {{0, 1.09f, 1.11f}, 1.0567f, 0.11f, 0.40625f, 0.5f, 0.15625f},           \
    {                                                                        \
        {0, 1.04f, 6.0f}, 0.9733f, 0.11f, 0.46875f, 0.5f, 0.3125f            \
    }
// The cr125 keeps its fat-section tyres and the preloads it was built with.
#define CR125_WHEELS                                                           \
    {{0, 1.09f, 1.11f}, 0.8333f, 0.3333f, 0.40625f, 0.5f, 0.15625f},         \
    {                                                                        \
        {0, 1.04f, 6.0f}, 0.75f, 0.3333f, 0.46875f, 0.5f, 0.3125f            \
    }
#define CR125_FORK_PRELOAD_AIR {0, 0.0833f}, {0.41667f, 0.25f}
#define CR125_SHOCK_PRELOAD {0, 0.3333f}
#define SHARED_FRAME_AT {0, 1.98f, 3.6f}
#define SHARED_FRAME_BOX {0.8333f, 1.6667f, 1.6667f}
// Steering head, swingarm, swingarm pivot, lower fork; fork tube spacing and
// fork length.
#define SHARED_CHASSIS \
    {0, 2.9f, 2.16f}, {0, 1.34f, 4.99f}, {0, 1.6f, 4.08f}, {0, 1.77f, 1.59f}, 0.8333f, 3.0f
// Fork preload range and air length at lowest and highest oil level.  The
// middle of the preload range is no preload: with the middle spring rate a
// bike then sits about 21 % into its fork with the standard rider aboard.
#define SHARED_FORK_PRELOAD_AIR {-0.04f, 0.04f}, {0.41667f, 0.25f}
#define SHARED_FORK_TRAVEL 1.0f
// Shock preload range: the middle (0.15 ft) puts a bike with the middle
// spring rate about a third into its rear travel with the standard rider.
#define SHARED_SHOCK_PRELOAD {0, 0.3f}
#define SHARED_SWINGARM_SIDE_MASS 0.54187f
#define SHARED_LINKAGE {0.28365f, 0.41339f, 0.5303f, 0.75f, 0.31504f, 0.46048f, 0.60705f}
// The two spare triples around the rider position.
#define SHARED_RIDER {0, 0.0833f, 0.0833f}, {0, 4.5f, 4.12f}, {-0.6667f, 0.5f}

// The cr125 torque curves, lbf ft at 0, 500 ... 24500 rpm.
#define CR125_CLOSED_TORQUE \
    {2, 2, 1, 0, -1, -1.2f, -1.48f, -1.82f, -2.19f, -2.58f, -2.99f, -3.4f, -3.83f, \
    -4.27f, -4.71f, -5.17f, -5.63f, -6.09f, -6.56f, -7.04f, -7.52f, -8.01f, -8.5f, \
    -9, -9.5f, -10, -10.51f, -11.02f, -11.54f, -12.06f, -12.58f, -13.1f, -13.63f, \
    -14.16f, -14.7f, -15.23f, -15.77f, -16.32f, -16.86f, -17.41f, -17.96f, -18.51f, \
    -19.06f, -19.62f, -20.18f, -20.74f, -21.3f, -21.86f, -22.43f, -23}
#define CR125_OPEN_TORQUE \
    {5, 5, 5, 5, 5, 5.7f, 6.25f, 7.03f, 7.93f, 8.89f, 9.87f, 10.85f, 11.79f, 12.68f, \
    13.5f, 14.22f, 14.83f, 15.32f, 15.68f, 15.9f, 15.97f, 14.2f, 11.5f, 8, 4.6f, \
    2.1f, 0, 0, -1, -1.48f, -1.95f, -2.43f, -2.9f, -3.38f, -3.86f, -4.33f, -4.81f, \
    -5.29f, -5.76f, -6.24f, -6.71f, -7.19f, -7.67f, -8.14f, -8.62f, -9.1f, -9.57f, \
    -10.05f, -10.52f, -11}

static const BikeInfo bike_models[BIKE_MODEL_COUNT] = {
// The records, written by tools/bike_table.py at build time.
#include "bike_models_table.inc"
};

enum { MODEL_COUNT = (int)(sizeof bike_models / sizeof bike_models[0]) };

// The "Bike" menu: 450s newest year first (makers alphabetically within a
// year), the 350s, the 250 two-strokes, the 250 four-strokes newest first, the
// 125s, the minis.
static const char* const menu_order[] = {
    "450sxf(2018)", "crf450(2018)", "fc450(2018)", "kx450f(2018)", "rmz450(2018)",
    "yz450f(2018)", "450sxf(2017)", "crf450(2017)", "fc450(2017)", "kx450f(2017)",
    "rmz450(2017)", "yz450f(2017)", "450sxf(2016)", "crf450(2016)", "kx450f(2016)",
    "rmz450(2016)", "yz450f(2016)", "450sxf(2013)", "crf450(2013)", "kx450f(2013)",
    "rmz450(2013)", "yz450f(2013)", "450sxf(2011)", "crf450(2011)", "kx450f(2011)",
    "rmz450(2011)", "yz450f(2011)", "350sxf(2017)", "350sxf(2013)", "350sxf(2011)",
    "250sx(2012)", "cr250(2007)", "kx250(2006)", "rm250(2008)", "yz250(2012)",
    "250sxf(2018)", "crf250(2018)", "fc250(2018)", "kx250f(2018)", "rmz250(2018)",
    "yz250f(2018)", "250sxf(2017)", "crf250(2017)", "fc250(2017)", "kx250f(2017)",
    "rmz250(2017)", "yz250f(2017)", "250sxf(2016)", "crf250(2016)", "kx250f(2016)",
    "rmz250(2016)", "yz250f(2016)", "250sxf(2013)", "crf250(2013)", "kx250f(2013)",
    "rmz250(2013)", "yz250f(2013)", "250sxf(2009)", "crf250(2009)", "kx250f(2009)",
    "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)", "rmz250(2008)",
    "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "125sx", "cr125", "kx125", "rm125", "yz125",
    "rs50cr", "rs50kx", "rs50rm", "rs50yz",
};
static_assert(sizeof menu_order / sizeof menu_order[0] == BIKE_MODEL_COUNT, "menu lists every model");

static const char* const default_model = "yz250f(2017)";

int bike_model_count() { return MODEL_COUNT; }

const BikeInfo* bike_model(int index) {
    if (index < 0 || index >= MODEL_COUNT) return nullptr;
    return &bike_models[index];
}

const char* bike_menu_name(int position) {
    if (position < 0 || position >= BIKE_MODEL_COUNT) return nullptr;
    return menu_order[position];
}

int find_bike_model(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < MODEL_COUNT; i++)
        if (!strcmp(bike_models[i].name, name)) return i;
    return -1;
}

const char* bike_model_rename(const char* name) {
    // The 250 four-strokes once had one model each; those names now mean 2008.
    static const char* const renamed[][2] = {{"crf250", "crf250(2008)"},
                                             {"kx250f", "kx250f(2008)"},
                                             {"rmz250", "rmz250(2008)"},
                                             {"yz250f", "yz250f(2008)"}};
    if (!name) return name;
    for (const auto& r : renamed)
        if (!strcmp(name, r[0])) return r[1];
    return name;
}

static int first_containing(const char* part) {
    for (int i = 0; i < MODEL_COUNT; i++)
        if (strstr(bike_models[i].name, part)) return i;
    return 0;
}

int resolve_bike_model(const char* name) {
    int i = find_bike_model(name);
    if (i >= 0) return i;
    if (!name) name = "";
    i = first_containing(strstr(name, "125") ? "125" : "250f");
    show_message("bike info for '%.20s' not found using '%.20s' instead", name, bike_models[i].name);
    return i;
}

const char* default_bike_model() { return default_model; }
