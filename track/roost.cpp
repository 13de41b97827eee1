#include "track/roost.h"

#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/random.h"
#include "track/billboards.h"
#include "track/terrain.h"
#include "track/tiles.h"

int roost_frequency = 1000;

static const float DT = 1.0f / 128.0f;  // one tic
static const float PI = 3.14159265358979f;

// What a live particle needs of its roost type, copied at emission so that a
// particle never points into a tile table that may be released.
// The position lives in the particle's billboard.
struct Particle {
    float vel[3];
    float grow, drag;
    // The per-tic colour fade split into its rising and falling bytes, so
    // that all four channels step with one saturating add and subtract.
    uint32_t fade_up, fade_down;
};

static Particle particles[ROOST_PARTICLES];
static int live[ROOST_PARTICLES];      // indices of live particles, dense
static int live_count;
static int free_list[ROOST_PARTICLES]; // stack of free indices
static int free_count;
static int first_billboard = -1;       // billboard of particle 0; -1 = not reserved

static void hide_billboard(int p) {
    Billboard* b = &billboards.items[first_billboard + p];
    b->visible = false;
    b->texture = 0;
}

void reset_roost() {
    live_count = 0;
    free_count = 0;
    if (first_billboard < 0) return;
    // Highest index at the bottom of the stack so particle 0 is used first.
    for (int p = ROOST_PARTICLES - 1; p >= 0; p--) {
        free_list[free_count++] = p;
        hide_billboard(p);
    }
}

void reserve_roost_billboards() {
    first_billboard = -1;
    for (int p = 0; p < ROOST_PARTICLES; p++) {
        int b = add_billboard();
        if (p == 0) first_billboard = b;
        billboards.items[b].aspect = 1.0f;
    }
    reset_roost();
}

void free_roost() {
    first_billboard = -1;
    live_count = free_count = 0;
}

int roost_live_count() {
    return live_count;
}

int emit_roost(const float pos[3], const float vel[3], const RoostType* type) {
    if (free_count == 0 || first_billboard < 0) return 0;
    int p = free_list[--free_count];
    live[live_count++] = p;
    Particle* q = &particles[p];
    memcpy(q->vel, vel, sizeof q->vel);
    q->grow = type->grow;
    q->drag = type->drag;
    uint8_t up[4], down[4];
    for (int c = 0; c < 4; c++) {
        int f = type->fade[c];
        up[c] = (uint8_t)(f > 0 ? f : 0);
        down[c] = (uint8_t)(f < 0 ? -f : 0);
    }
    memcpy(&q->fade_up, up, 4);
    memcpy(&q->fade_down, down, 4);
    Billboard* b = &billboards.items[first_billboard + p];
    b->x = pos[0];
    b->y = pos[1];
    b->z = pos[2];
    b->size = type->size;
    b->aspect = 1.0f;
    b->texture = type->texture;
    memcpy(b->color, type->color, sizeof b->color);
    b->visible = true;
    return 1;
}

// Each colour byte rises by its byte of up and falls by its byte of down,
// held to 0..255.
static void fade_color(uint8_t color[4], uint32_t up, uint32_t down) {
#if defined(__SSE2__)
    uint32_t c;
    memcpy(&c, color, 4);
    __m128i v = _mm_cvtsi32_si128((int)c);
    v = _mm_subs_epu8(_mm_adds_epu8(v, _mm_cvtsi32_si128((int)up)), _mm_cvtsi32_si128((int)down));
    c = (uint32_t)_mm_cvtsi128_si32(v);
    memcpy(color, &c, 4);
#else
    for (int k = 0; k < 4; k++) {
        int v = color[k] + (int)((up >> (8 * k)) & 255) - (int)((down >> (8 * k)) & 255);
        color[k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
#endif
}

void update_roost() {
    const Heightfield* hf = heightfield;
    Billboard* boards = billboards.items + first_billboard;
    for (int k = 0; k < live_count;) {
        int p = live[k];
        Particle* q = &particles[p];
        Billboard* b = &boards[p];
        b->x += DT * q->vel[0];
        b->y += DT * q->vel[1];
        b->z += DT * q->vel[2];
        float m = 1.0f - q->drag * DT;
        q->vel[0] *= m;
        q->vel[2] *= m;
        q->vel[1] = m * q->vel[1] - 32.0f * DT;
        if (q->vel[1] < 0.0f && b->y < (hf ? hf_height_at(hf, b->x, b->z) : 0.0f)) {
            hide_billboard(p);
            free_list[free_count++] = p;
            live[k] = live[--live_count];
            continue;
        }
        b->size += q->grow * DT;
        fade_color(b->color, q->fade_up, q->fade_down);
        k++;
    }
}

// --- emission from a wheel contact ---------------------------------------------------

static float dot3(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

static float len3(const float a[3]) {
    return sqrtf(dot3(a, a));
}

// Uniform in [0, 1) with 24 bits.
static float unit24() {
    return (float)(qz_random() >> 8) * (1.0f / 16777216.0f);
}

static float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// dir (unit) turned by `angle` towards a random direction perpendicular to it.
static void turn_randomly(float dir[3], float angle) {
    float a[3] = {1, 0, 0};
    if (fabsf(dir[0]) > 0.9f) a[0] = 0, a[1] = 1;
    // e1, e2: an orthonormal pair perpendicular to dir.
    float e1[3] = {dir[1] * a[2] - dir[2] * a[1], dir[2] * a[0] - dir[0] * a[2],
                   dir[0] * a[1] - dir[1] * a[0]};
    float l = len3(e1);
    for (int k = 0; k < 3; k++) e1[k] /= l;
    float e2[3] = {dir[1] * e1[2] - dir[2] * e1[1], dir[2] * e1[0] - dir[0] * e1[2],
                   dir[0] * e1[1] - dir[1] * e1[0]};
    float phi = unit24() * 2.0f * PI;
    float c = cosf(angle), s = sinf(angle);
    float cp = cosf(phi), sp = sinf(phi);
    for (int k = 0; k < 3; k++) dir[k] = c * dir[k] + s * (cp * e1[k] + sp * e2[k]);
}

static int particle_count(const RoostType* r, int max_count) {
    int k = (int)floorf(r->count);
    float frac = r->count - (float)k;
    if (frac > (float)qz_random_unit()) k++;
    if (k > max_count) k = max_count;
    return k < 0 ? 0 : k;
}

// The dirt cone's half-angle for this contact.
static float cone_angle(const RoostType* r, const RoostContact* c, float max_angle) {
    float angle = PI / 64.0f;
    if (dot3(c->slip, c->wheel_velocity) < 0.0f) {
        float s = len3(c->wheel_velocity);
        float span = r->fast_speed * r->fast_speed - r->slow_speed * r->slow_speed;
        float t = span != 0.0f ? clamp01((s * s - r->slow_speed * r->slow_speed) / span)
                               : (s >= r->fast_speed ? 1.0f : 0.0f);
        angle = r->slow_angle + t * (r->fast_angle - r->slow_angle);
    }
    return angle < max_angle ? angle : max_angle;
}

// Particle i of k: starts i/k of a tic along its velocity, with jitter and
// the velocity scale.
static void launch(const RoostType* r, const RoostContact* c, const float vel[3], int i, int k,
                   float scale) {
    float pos[3], v[3];
    float f = (float)i / (float)k * DT;
    for (int a = 0; a < 3; a++) {
        pos[a] = c->point[a] + vel[a] * f;
        v[a] = (vel[a] + (unit24() - 0.5f) * r->randomize) * scale;
    }
    emit_roost(pos, v, r);
}

void emit_contact_roost(const Tile* tile, const RoostContact* c, int max_count, float max_angle,
                        int tic) {
    if (!tile || max_count <= 0) return;
    for (int t = 0; t < ROOST_TYPES && tile->roost[t].kind != ROOST_NONE; t++) {
        const RoostType* r = &tile->roost[t];
        int k = particle_count(r, max_count);
        if (k == 0) continue;
        if (r->kind == ROOST_SPLASH) {
            float speed = len3(c->velocity) * 0.7071f;
            float al = len3(c->axis);
            float side[3] = {0, 0, 0};
            if (al > 0.0f)
                for (int a = 0; a < 3; a++) side[a] = c->axis[a] / al;
            for (int i = 0; i < k; i++) {
                // Sideways and up at 45 degrees, alternating sides.
                float sign = ((i + tic) & 1) ? 1.0f : -1.0f;
                float d[3] = {sign * side[0], sign * side[1] + 1.0f, sign * side[2]};
                float dl = len3(d);
                float vel[3];
                for (int a = 0; a < 3; a++) vel[a] = d[a] / dl * speed;
                launch(r, c, vel, i, k, r->vscale * (float)qz_random_unit());
            }
            continue;
        }
        if (len3(c->slip) < r->slip_threshold) continue;
        float angle = cone_angle(r, c, max_angle);
        float speed = len3(c->spray_velocity);
        if (!(speed > 0.0f)) continue;
        for (int i = 0; i < k; i++) {
            float dir[3];
            for (int a = 0; a < 3; a++) dir[a] = c->spray_velocity[a] / speed;
            turn_randomly(dir, unit24() * angle);
            float vel[3] = {dir[0] * speed, dir[1] * speed, dir[2] * speed};
            launch(r, c, vel, i, k, r->vscale);
        }
    }
}
