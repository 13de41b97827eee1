#pragma once
// Roost particles: the dirt and water that wheels throw up.  A fixed pool of
// 2000 particles, each owning one of the first 2000 billboards (reserved when
// the track loads), so emission and the per-tic update never allocate.
#include <stdint.h>

struct RoostType;
struct Tile;

enum { ROOST_PARTICLES = 2000 };

// Spray density, 0..1000 (the "roost_density" setting, or the command line):
// particles per wheel contact per tic in hundredths.
extern int roost_frequency;

// Appends the 2000 particle billboards to the (empty) billboard list and puts
// every particle on the free list.  Called once per track load, before any
// other billboard is added.
void reserve_roost_billboards();
// Puts every particle back on the free list and hides its billboard (every
// session reset).
void reset_roost();
// Forgets the reservation (track release; the billboard list is emptied by
// its owner).
void free_roost();

// Starts one particle at pos with velocity vel, its billboard taking size,
// texture and colour from the type.  Returns 1, or 0 when no particle is free
// (or the pool is not reserved).
int emit_roost(const float pos[3], const float vel[3], const RoostType* type);

// What a wheel's contact looks like to the spray, in plain values.
struct RoostContact {
    float point[3];           // contact point
    float velocity[3];        // velocity of the wheel at the contact (splash speed)
    float wheel_velocity[3];  // the wheel body's linear velocity (travel direction, speed)
    float slip[3];            // slip velocity of the tyre material
    float spray_velocity[3];  // velocity of the wheel body at the spray point
    float axis[3];            // the wheel's axle direction
};

// Emits the particles of every roost type of `tile` (in order until the
// first empty type) for one contact in one tic: at most max_count particles
// per type, dirt cones no wider than max_angle.  `tic` picks the splash side.
void emit_contact_roost(const Tile* tile, const RoostContact* c, int max_count,
                        float max_angle, int tic);

// Advances every live particle by one tic; a falling particle below the ground
// is hidden and freed.
void update_roost();

// Live particles (telemetry and tests).
int roost_live_count();
