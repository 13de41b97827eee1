// The stock collision shapes of bike and rider: spheres in each body's own
// frame, placed around the full-size geometry of the catalogue (frame at
// (0, 1.98, 3.6), steering head at (0, 2.9, 2.16), lower fork at
// (0, 1.77, 1.59), swingarm at (0, 1.34, 4.99), rider at (0, 4.5, 4.12)),
// and the minis' shapes, the same at 0.75.
// Each sphere line: centre x y z, radius, friction, stiffness, damping.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tools/mkdata/mkdata.h"

struct MkSphere {
    float x, y, z, radius, friction, stiffness, damping;
};

static bool write_shape(const char* folder, const char* name, const MkSphere* s, int count) {
    char text[4096];
    int n = snprintf(text, sizeof text, "%d\n", count);
    for (int i = 0; i < count && n < (int)sizeof text; i++)
        n += snprintf(text + n, sizeof text - (size_t)n, "%g %g %g %g %g %g %g\n", s[i].x, s[i].y,
                      s[i].z, s[i].radius, s[i].friction, s[i].stiffness, s[i].damping);
    char path[1024];
    return mk_write_file(mk_path(path, folder, name), text, strlen(text));
}

// Frame: engine, tank, shrouds, seat, rear fender and the foot pegs.  The
// lowest sphere clears the ground by about 1.1 ft with the bike at rest.
static const MkSphere frame_spheres[] = {
    {0, -0.35f, -0.3f, 0.5f, 0.6f, 20000, 300},   {0, 0.65f, -0.7f, 0.45f, 0.6f, 20000, 300},
    {-0.45f, 0.4f, -0.9f, 0.3f, 0.6f, 20000, 300}, {0.45f, 0.4f, -0.9f, 0.3f, 0.6f, 20000, 300},
    {0, 0.75f, 0.3f, 0.4f, 0.6f, 20000, 300},     {0, 0.85f, 1.4f, 0.35f, 0.6f, 20000, 300},
    {0, 0.95f, 2.3f, 0.3f, 0.6f, 20000, 300},     {-0.6f, -0.4f, 0.4f, 0.2f, 0.6f, 20000, 300},
    {0.6f, -0.4f, 0.4f, 0.2f, 0.6f, 20000, 300},
};

// Steering head: triple clamp and the bar ends at the grips.
static const MkSphere fork_upper_spheres[] = {
    {0, 0.4f, 0.2f, 0.3f, 0.5f, 20000, 300},
    {-1.1f, 0.65f, 0.3f, 0.2f, 0.5f, 20000, 300},
    {1.1f, 0.65f, 0.3f, 0.2f, 0.5f, 20000, 300},
};

// Lower fork: the sliders above the axle and the front fender.
static const MkSphere fork_lower_spheres[] = {
    {0, 0, 0, 0.3f, 0.5f, 20000, 300},
    {0, 0.5f, -0.35f, 0.25f, 0.5f, 20000, 300},
};

// Swingarm: both side arms, near the axle and near the pivot.
static const MkSphere swingarm_spheres[] = {
    {-0.42f, 0, 0.5f, 0.2f, 0.5f, 20000, 300},  {0.42f, 0, 0.5f, 0.2f, 0.5f, 20000, 300},
    {-0.42f, 0.13f, -0.5f, 0.2f, 0.5f, 20000, 300}, {0.42f, 0.13f, -0.5f, 0.2f, 0.5f, 20000, 300},
};

// Rider: helmet, torso, hips and knees.
static const MkSphere rider_spheres[] = {
    {0, 1.5f, -0.5f, 0.45f, 0.8f, 10000, 300},  {0, 0.5f, -0.2f, 0.6f, 0.8f, 10000, 300},
    {0, -0.5f, 0.3f, 0.55f, 0.8f, 10000, 300},  {-0.6f, -1.3f, -0.3f, 0.3f, 0.8f, 10000, 300},
    {0.6f, -1.3f, -0.3f, 0.3f, 0.8f, 10000, 300},
};

// A wheel: eight spheres around the axle on the tyre's ring.
static void wheel_spheres(float ring, float tyre, MkSphere s[8]) {
    for (int i = 0; i < 8; i++) {
        float a = (float)i * 3.14159265f / 4;
        s[i] = MkSphere{0, ring * cosf(a), ring * sinf(a), tyre + 0.05f, 0.4f, 20000, 300};
    }
}

#define COUNT(a) (int)(sizeof(a) / sizeof(a[0]))

// The minis are the full-size geometry at 0.75 in every length
// (tools/bike_table.py); their shapes are the stock ones shrunk alike, with
// the same surface figures.  The rider is the standard one and keeps his.
static const float mini_scale = 0.75f;

static bool write_mini_shape(const char* folder, const char* name, const MkSphere* s, int count) {
    MkSphere small[16];
    if (count > COUNT(small)) return false;
    for (int i = 0; i < count; i++) {
        small[i] = s[i];
        small[i].x *= mini_scale;
        small[i].y *= mini_scale;
        small[i].z *= mini_scale;
        small[i].radius *= mini_scale;
    }
    return write_shape(folder, name, small, count);
}

bool build_bike_shapes(const char* out_folder) {
    MkSphere front[8], rear[8];
    wheel_spheres(0.8333f, 0.3333f, front);
    wheel_spheres(0.75f, 0.3333f, rear);
    // Stock file, the mini's file (none: the mini uses the stock one).
    const struct {
        const char* stock;
        const char* mini;
        const MkSphere* spheres;
        int count;
    } bodies[] = {
        {"generic_frame.shp", "rs50_frame.shp", frame_spheres, COUNT(frame_spheres)},
        {"generic_fork_upper.shp", "rs50_fork_upper.shp", fork_upper_spheres,
         COUNT(fork_upper_spheres)},
        {"generic_fork_lower.shp", "rs50_fork_lower.shp", fork_lower_spheres,
         COUNT(fork_lower_spheres)},
        {"generic_swingarm.shp", "rs50_swingarm.shp", swingarm_spheres, COUNT(swingarm_spheres)},
        {"front_wheel.shp", "rs50_front_wheel.shp", front, 8},
        {"rear_wheel.shp", "rs50_rear_wheel.shp", rear, 8},
        {"generic_rider.shp", nullptr, rider_spheres, COUNT(rider_spheres)},
    };
    for (const auto& b : bodies) {
        if (!write_shape(out_folder, b.stock, b.spheres, b.count)) return false;
        if (b.mini && !write_mini_shape(out_folder, b.mini, b.spheres, b.count)) return false;
    }
    return true;
}
