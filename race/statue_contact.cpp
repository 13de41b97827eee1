/*
 * Finds a bike's contacts with the solid statues near it. collide_statues maps a box STATUE_REACH
 * ft either side of the bike to grid cells. One cell's list is read in place; several cells are
 * copied into a shared scratch array, sorted and made unique, so a statue listed in two cells is
 * tested once. Each candidate passes a distance cut before touch_statue runs the shape contact,
 * stamps touched_tic and may throw the rider.
 */
#include "race/statue_contact.h"

#include <algorithm>

#include "bike/bike.h"
#include "bike/rider.h"
#include "core/alloc.h"
#include "track/statues.h"
#include "track/terrain.h"

static QzArray<int> merged;   // scratch: candidates from several cells
static int tested, looked_at;

// Identity rotation, used instead of the statue's own when face_distance is set.
static const float upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

static bool touch_statue(Bike* bike, Statue* s, int tic) {
    const float at[3] = {s->x, s->y, s->z};
    unsigned mask = bike_static_shape_contact(bike, (const BikeShape*)s->shape, at,
                                              s->face_distance != 0 ? upright : s->rotation);
    if (!mask) return false;
    s->touched_tic = tic;
    if ((mask & (1u << BODY_RIDER)) && !rider_down(bike)) {
        double v[3];
        BodyPose pose;
        bike_body_pose(bike, BODY_RIDER, &pose);
        for (int k = 0; k < 3; k++) v[k] = pose.linear_velocity[k];
        // Squared speed against 400, that is 20 ft/s: a velocity of (12, 0, 16) gives exactly 400
        // and does not throw.
        if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 400) throw_rider(bike);
    }
    return true;
}

int collide_statues(Bike* bike, int tic) {
    tested = looked_at = 0;
    if (!heightfield || !track_statues.statues.count) return 0;
    float width = heightfield->width;
    double p[3];
    bike_position(bike, p);
    // A NaN coordinate fails its self-comparison, so such a position yields no contacts instead of
    // being mapped to cells.
    if (!(p[0] == p[0]) || !(p[2] == p[2])) return 0;
    int x0 = statue_grid_cell((float)p[0] - STATUE_REACH, width), x1 = statue_grid_cell((float)p[0] + STATUE_REACH, width);
    int z0 = statue_grid_cell((float)p[2] - STATUE_REACH, width), z1 = statue_grid_cell((float)p[2] + STATUE_REACH, width);
    const int* list;
    int count;
    if (x0 == x1 && z0 == z1) {
        list = track_statues.grid[z0][x0].items;
        count = track_statues.grid[z0][x0].count;
    } else {
        merged.count = 0;
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                const QzArray<int>* cell = &track_statues.grid[z][x];
                for (int i = 0; i < cell->count; i++) *qz_array_push(&merged) = cell->items[i];
            }
        std::sort(merged.items, merged.items + merged.count);
        count = (int)(std::unique(merged.items, merged.items + merged.count) - merged.items);
        list = merged.items;
    }
    int touched = 0;
    looked_at = count;
    for (int i = 0; i < count; i++) {
        Statue* s = &track_statues.statues.items[list[i]];
        if (!s->shape) continue;
        // The bike's shapes reach a few feet from its frame: statues beyond
        // the box and their own radius cannot touch it.
        float dx = s->x - (float)p[0], dz = s->z - (float)p[2], r = s->shape_radius + STATUE_REACH;
        // The cut radius is r times the square root of 2, which covers the box's corners: with r =
        // 10 a statue 14 ft away is still tested (196 <= 200).
        if (dx * dx + dz * dz > 2 * r * r) continue;
        tested++;
        if (touch_statue(bike, s, tic)) touched++;
    }
    return touched;
}

int statue_candidates_tested() { return tested; }
int statue_grid_entries_read() { return looked_at; }
