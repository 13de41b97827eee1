// The bike model catalogue.  Each entry is one BikeInfo in field order; the
// models share the generic shapes and rider pose and differ in masses,
// suspension, gearing and torque curves.
#include "bike/models.h"

#include <string.h>

#include "app/messages.h"

// Collision shapes and graphics of a model called `n` (its own frame and
// fork models and bike texture, the shared wheels, rider and plates).
#define BIKE_FILES(n)                                                              \
    {                                                                              \
        "@" n "_frame.km", "@generic_frame.shp", "@" n ".png", "@" n "_fork_upper.km", \
            "@generic_fork_upper.shp", "@" n "_fork_lower.km", "@generic_fork_lower.shp", \
            "@" n "_swingarm.km", "@generic_swingarm.shp", "@front_wheel.km",      \
            "@front_wheel.shp", "@rear_wheel.km", "@rear_wheel.shp", "@wheels.png",\
            "@rider_head.km", "@rider_head.png", "@rider_body.km",                 \
            "@rider_body_fp.km", "@generic_rider.shp", "@rider_body.png",          \
            "@" n "_side_plates.km", "@" n "_front_plate.km", "@rider_plate.km"    \
    }

// Rider pose of the standard rider on a full-size bike: head, shoulders and
// hips on the rider body; grips on the steering head; pegs on the frame; arm
// and leg segment lengths; then the bind-pose centres of the nine bones.
#define GENERIC_POSE                                                        \
    {                                                                       \
        0, 1.5f, -0.5f,               /* head pivot */                      \
            -0.6f, 0.8f, -0.6f,       /* left shoulder */                   \
            0.6f, 0.8f, -0.6f,        /* right shoulder */                  \
            -0.4f, -0.6f, 0.3f,       /* left hip */                        \
            0.4f, -0.6f, 0.3f,        /* right hip */                       \
            -1.1f, 0.65f, 0.3f,       /* left grip */                       \
            1.1f, 0.65f, 0.3f,        /* right grip */                      \
            -0.6f, -0.4f, 0.4f,       /* left peg */                        \
            0.6f, -0.4f, 0.4f,        /* right peg */                       \
            1.0f, 1.05f,              /* upper arm, forearm */              \
            1.4f, 1.45f,              /* thigh, shin */                     \
            -0.85f, 0.1f, -1.2f,      /* left forearm */                    \
            0.85f, 0.1f, -1.2f,       /* right forearm */                   \
            -0.7f, 0.5f, -0.9f,       /* left upper arm */                  \
            0.7f, 0.5f, -0.9f,        /* right upper arm */                 \
            -0.5f, -1.9f, -0.2f,      /* left shin */                       \
            0.5f, -1.9f, -0.2f,       /* right shin */                      \
            -0.45f, -1.0f, -0.3f,     /* left thigh */                      \
            0.45f, -1.0f, -0.3f,      /* right thigh */                     \
            0, 0.2f, -0.1f            /* torso */                           \
    }

// Full-size geometry: wheels, frame box and the positions of frame, steering
// head, swingarm, pivot and lower fork.
#define FULL_SIZE_FRONT {{0, 1.09f, 1.11f}, 0.8333f, 0.3333f, 0.40625f, 0.5f, 0.15625f}
#define FULL_SIZE_REAR {{0, 1.04f, 6.0f}, 0.75f, 0.3333f, 0.46875f, 0.5f, 0.3125f}

static const BikeInfo bike_models[] = {
    {
        "cr125", "125",
        FULL_SIZE_FRONT, FULL_SIZE_REAR,
        {0, 1.98f, 3.6f}, 3.65375f, {0.8333f, 1.6667f, 1.6667f},
        {0, 2.9f, 2.16f}, {0, 1.34f, 4.99f}, {0, 1.6f, 4.08f}, {0, 1.77f, 1.59f},
        0.8333f, 3.0f, 0.7397f,
        {322.5f, 860.1f}, {0, 0.0833f}, {0.41667f, 0.25f}, {60, 60, 30, 30}, 1.0f,
        0.54187f,
        {1814.3f, 4502.2f}, {0, 0.3333f}, {800, 200, 600, 150},
        {0.28365f, 0.41339f, 0.5303f, 0.75f, 0.31504f, 0.46048f, 0.60705f},
        3.15f, {13, 52}, {2.357f, 1.867f, 1.579f, 1.294f, 1.133f, -1},
        0.00488f, 7500, 0.75f,
        {2, 2, 1, 0, -1, -1.2f, -1.48f, -1.82f, -2.19f, -2.58f, -2.99f, -3.4f, -3.83f,
         -4.27f, -4.71f, -5.17f, -5.63f, -6.09f, -6.56f, -7.04f, -7.52f, -8.01f, -8.5f,
         -9, -9.5f, -10, -10.51f, -11.02f, -11.54f, -12.06f, -12.58f, -13.1f, -13.63f,
         -14.16f, -14.7f, -15.23f, -15.77f, -16.32f, -16.86f, -17.41f, -17.96f, -18.51f,
         -19.06f, -19.62f, -20.18f, -20.74f, -21.3f, -21.86f, -22.43f, -23},
        {5, 5, 5, 5, 5, 5.7f, 6.25f, 7.03f, 7.93f, 8.89f, 9.87f, 10.85f, 11.79f, 12.68f,
         13.5f, 14.22f, 14.83f, 15.32f, 15.68f, 15.9f, 15.97f, 14.2f, 11.5f, 8, 4.6f,
         2.1f, 0, 0, -1, -1.48f, -1.95f, -2.43f, -2.9f, -3.38f, -3.86f, -4.33f, -4.81f,
         -5.29f, -5.76f, -6.24f, -6.71f, -7.19f, -7.67f, -8.14f, -8.62f, -9.1f, -9.57f,
         -10.05f, -10.52f, -11},
        9400, 12000, 12750,
        {0, 0.0833f, 0.0833f},
        {0, 4.5f, 4.12f},
        {-0.6667f, 0.5f},
        4.6875f,
        BIKE_FILES("cr125"),
        GENERIC_POSE,
    },
    {
        "yz250f(2017)", "250f",
        FULL_SIZE_FRONT, FULL_SIZE_REAR,
        {0, 1.98f, 3.6f}, 4.24f, {0.8333f, 1.6667f, 1.6667f},
        {0, 2.9f, 2.16f}, {0, 1.34f, 4.99f}, {0, 1.6f, 4.08f}, {0, 1.77f, 1.59f},
        0.8333f, 3.0f, 0.70312f,
        {335.98f, 873.56f}, {0, 0.0833f}, {0.41667f, 0.25f}, {60, 60, 30, 30}, 1.0f,
        0.54187f,
        {2217.5f, 4905.37f}, {0, 0.3333f}, {800, 200, 600, 150},
        {0.28365f, 0.41339f, 0.5303f, 0.75f, 0.31504f, 0.46048f, 0.60705f},
        3.35294f, {13, 50}, {2.571f, 2.125f, 1.789f, 1.5f, 1.318f, -1},
        0.004f, 7500, 0.75f,
        {3, 3, 1.5f, 0, -1.5f, -1.8f, -2.11f, -2.49f, -2.9f, -3.34f, -3.78f, -4.25f,
         -4.72f, -5.21f, -5.7f, -6.2f, -6.71f, -7.23f, -7.75f, -8.28f, -8.82f, -9.36f,
         -9.91f, -10.46f, -11.01f, -11.57f, -12.14f, -12.71f, -13.28f, -13.85f, -14.43f,
         -15.01f, -15.6f, -16.19f, -16.78f, -17.38f, -17.98f, -18.58f, -19.18f, -19.79f,
         -20.4f, -21.01f, -21.63f, -22.25f, -22.87f, -23.49f, -24.11f, -24.74f, -25.37f,
         -26},
        {8, 8.5f, 9, 9.5f, 10, 11.03f, 12.05f, 13.05f, 14.02f, 14.95f, 15.83f, 16.66f,
         17.42f, 18.12f, 18.73f, 19.26f, 19.7f, 20.05f, 20.3f, 20.45f, 20.5f, 19.58f,
         18.67f, 17.75f, 16.83f, 15.92f, 15, 7.5f, 0, -1.5f, -2.1f, -2.7f, -3.3f, -3.9f,
         -4.5f, -5.1f, -5.7f, -6.3f, -6.9f, -7.5f, -8.1f, -8.7f, -9.3f, -9.9f, -10.5f,
         -11.1f, -11.7f, -12.3f, -12.9f, -13.5f},
        8000, 12500, 14000,
        {0, 0.0833f, 0.0833f},
        {0, 4.5f, 4.12f},
        {-0.6667f, 0.5f},
        4.6875f,
        BIKE_FILES("yz250f"),
        GENERIC_POSE,
    },
};

enum { MODEL_COUNT = (int)(sizeof bike_models / sizeof bike_models[0]) };

static const char* const default_model = "yz250f(2017)";

int bike_model_count() { return MODEL_COUNT; }

const BikeInfo* bike_model(int index) {
    if (index < 0 || index >= MODEL_COUNT) return nullptr;
    return &bike_models[index];
}

int find_bike_model(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < MODEL_COUNT; i++)
        if (!strcmp(bike_models[i].name, name)) return i;
    return -1;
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
