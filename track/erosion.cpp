/*
 * Turns tyre contacts into ground erosion in three stages. erode_contact derives a push from each
 * contact's force, slip and speed using the surface's erosion block and feeds samples to a
 * StrokeBuilder, which averages them into points about a foot apart and closes a stroke when it
 * fills, spreads too wide or goes idle. Each stroke is packed into a compact packet and either
 * decoded into the shared ring queue or held in the outbox until take_outbox_stroke collects it.
 * apply_erosion drains the queue a budget at a time, deferring points near the bike, and
 * erode_point digs with a smooth kernel and deposits the dug volume at a displaced spot.
 */
#include "track/erosion.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/messages.h"
#include "track/terrain.h"
#include "track/tiles.h"

int erosion_strength = 0;

// Samples per point, point length in feet, and the idle time after which a
// stroke is sent.
enum { POINT_SAMPLES = 16, STROKE_IDLE_TICS = 64 };
// A point closes after 16 samples or once a foot has been covered, whichever comes first.
static const float POINT_LENGTH = 1.0f;
// Steps of one stroke must fit the 16-bit step encoding (+-1024 ft) and the
// 8-bit steps must stay fine: the bounds of one stroke span at most 64 ft.
static const float MAX_STEP_SPAN = 64.0f;
// Largest single step accepted, inside the +-1024 ft range of the bound encoding.
static const float MAX_STEP = 1000.0f;

static float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// (v - lo) / (hi - lo) clamped to [0, 1]; a step at hi when the range is empty.
static float ramp(float v, float lo, float hi) {
    // Example: ramp(5, 5, 5) is 1 and ramp(4, 5, 5) is 0; with a real range, ramp(7, 5, 9) is 0.5.
    if (hi == lo) return v >= hi ? 1.0f : 0.0f;
    return clamp01((v - lo) / (hi - lo));
}

// --- sending -------------------------------------------------------------------------

struct StrokeOutbox {
    // A ring of encoded packets: head is the oldest, count how many are held, and a new one goes
    // at (head + count) mod STROKE_OUTBOX_SIZE.
    bool on;
    int head, count;
    int length[STROKE_OUTBOX_SIZE];
    uint8_t packet[STROKE_OUTBOX_SIZE][STROKE_PACKET_MAX];
};
static StrokeOutbox outbox;

void set_stroke_outbox(bool on) {
    outbox.on = on;
    // Switching the outbox off drops any packets still held.
    if (!on) outbox.head = outbox.count = 0;
}

int take_outbox_stroke(uint8_t packet[STROKE_PACKET_MAX]) {
    // Returns the packet's length, 0 when nothing is held; the caller's buffer must take
    // STROKE_PACKET_MAX bytes.
    if (outbox.count == 0) return 0;
    int i = outbox.head;
    outbox.head = (outbox.head + 1) % STROKE_OUTBOX_SIZE;
    outbox.count--;
    memcpy(packet, outbox.packet[i], (size_t)outbox.length[i]);
    return outbox.length[i];
}

static void send_points(const StrokePoint* points, int count) {
    if (count <= 0 || !heightfield) return;
    uint8_t packet[STROKE_PACKET_MAX];
    int length = encode_stroke(points, count, heightfield->width, packet);
    if (length <= 0) return;
    if (!outbox.on) {
        // Without the outbox the packet is decoded straight into the local queue, so local strokes
        // go through the same quantisation as sent ones.
        queue_stroke(packet, length);
        return;
    }
    // When the outbox is full the new stroke is dropped without notice.
    if (outbox.count == STROKE_OUTBOX_SIZE) return;
    int i = (outbox.head + outbox.count++) % STROKE_OUTBOX_SIZE;
    memcpy(outbox.packet[i], packet, (size_t)length);
    outbox.length[i] = length;
}

// --- stroke building ---------------------------------------------------------------------

void stroke_builder_clear(StrokeBuilder* b) {
    // Telemetry survives the reset; everything else, the point list included, is zeroed.
    ErodeTelemetry keep = b->telemetry;
    memset(b, 0, sizeof *b);
    b->telemetry = keep;
    // last_tic is set far in the past, but only to INT_MIN / 2 so that tic - last_tic cannot
    // overflow for any tic below 2^30.
    b->last_tic = INT_MIN / 2;
}

static void start_stroke_with(StrokeBuilder* b, const StrokePoint* p) {
    b->points[0] = *p;
    b->count = 1;
    // Step bounds restart at zero; close_point first uses them from the second step on.
    b->min_step_x = b->max_step_x = b->min_step_z = b->max_step_z = 0.0f;
}

// Closes the accumulated samples into a point of the stroke.
static void close_point(StrokeBuilder* b, int tic) {
    if (b->samples == 0) return;
    float inv = 1.0f / (float)b->samples;
    // The point is the mean of its samples, with the sample count (1 to 16) as its weight.
    StrokePoint p = {b->sum_x * inv, b->sum_z * inv, b->sum_push_x * inv, b->sum_push_z * inv,
                     b->samples};
    b->samples = 0;
    b->sum_x = b->sum_z = b->sum_push_x = b->sum_push_z = 0.0f;
    b->last_tic = tic;
    if (b->count == 0) {
        start_stroke_with(b, &p);
        return;
    }
    // A full stroke is sent and the new point starts the next one.
    if (b->count == STROKE_POINTS) {
        send_points(b->points, b->count);
        start_stroke_with(b, &p);
        return;
    }
    const StrokePoint* prev = &b->points[b->count - 1];
    float sx = p.x - prev->x, sz = p.z - prev->z;
    float lo_x = sx, hi_x = sx, lo_z = sz, hi_z = sz;
    // With one point so far this is the first step, and the bounds are that step alone.
    if (b->count >= 2) {
        lo_x = fminf(b->min_step_x, sx);
        hi_x = fmaxf(b->max_step_x, sx);
        lo_z = fminf(b->min_step_z, sz);
        hi_z = fmaxf(b->max_step_z, sz);
    }
    // A jump (a bike reset across the track) could otherwise produce a step the
    // 16-bit bounds cannot hold; it starts a new stroke like a wide spread.
    if (hi_x - lo_x > MAX_STEP_SPAN || hi_z - lo_z > MAX_STEP_SPAN || fabsf(sx) > MAX_STEP ||
        fabsf(sz) > MAX_STEP) {
        send_points(b->points, b->count);
        start_stroke_with(b, &p);
        return;
    }
    b->min_step_x = lo_x;
    b->max_step_x = hi_x;
    b->min_step_z = lo_z;
    b->max_step_z = hi_z;
    b->points[b->count++] = p;
}

void flush_stroke(StrokeBuilder* b) {
    // Closes any partial point first so its samples are not lost, then sends the stroke and resets
    // the builder.
    close_point(b, b->last_tic);
    send_points(b->points, b->count);
    stroke_builder_clear(b);
}

static void add_sample(StrokeBuilder* b, float x, float z, float px, float pz, int tic) {
    // On the first sample of a fresh builder the distance origin is set here, so that sample
    // measures zero.
    if (b->samples == 0 && b->count == 0 && b->travelled == 0.0f) {
        b->last_x = x;
        b->last_z = z;
    }
    float dist = b->travelled + hypotf(x - b->last_x, z - b->last_z);
    // The current point closes before this sample joins it once 16 samples are held or a foot has
    // been covered.
    if (b->samples > 0 && (b->samples >= POINT_SAMPLES || dist >= POINT_LENGTH)) {
        bool full = b->samples >= POINT_SAMPLES;
        close_point(b, tic);
        // Distance beyond one foot carries into the next point, unless the point closed because it
        // was full or the gap reached two feet. Example: dist 1.3 leaves 0.3, dist 2.5 leaves 0.
        b->travelled = (full || dist >= 2.0f * POINT_LENGTH) ? 0.0f : dist - POINT_LENGTH;
    } else {
        b->travelled = dist;
    }
    b->sum_x += x;
    b->sum_z += z;
    b->sum_push_x += px;
    b->sum_push_z += pz;
    b->samples++;
    b->last_x = x;
    b->last_z = z;
}

void erode_contact(StrokeBuilder* b, const ErodeContact* c, const Tile* tile, bool front,
                   int tic) {
    const float x = c->point[0], z = c->point[2];
    // Without a tile from the caller, the surface under the contact point is used.
    if (!tile) tile = surface_at(x, z);
    const ErosionBlock* e = &tile->erosion;
    float n[3];
    normal_at(x, z, n);
    const float* v = c->velocity;
    float speed = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float hv = hypotf(v[0], v[2]);
    float tx = 0.0f, tz = 0.0f;
    if (hv > 0.0f) {
        tx = v[0] / hv;
        tz = v[2] / hv;
    }
    float F[3] = {0, 0, 0};
    // Force counts only while the tyre is pressed into the ground (depth > 0).
    if (c->depth > 0.0f) memcpy(F, c->force, sizeof F);
    float slip = sqrtf(c->slip[0] * c->slip[0] + c->slip[1] * c->slip[1] + c->slip[2] * c->slip[2]);

    // J runs from erode_slip_base_scale at low slip to erode_slip_scale at high slip; D runs from
    // 0 at erode_off_speed to 1 at erode_on_speed.
    float J = e->erode_slip_base_scale + ramp(slip, e->erode_slip_lower, e->erode_slip_upper) *
                                             (e->erode_slip_scale - e->erode_slip_base_scale);
    float D = ramp(speed, e->erode_off_speed, e->erode_on_speed);
    float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // k * n is the force's part along the normal (n need not be unit length);
    // erode_project_to_ground 1 removes it entirely, 0 keeps it.
    float k = nn > 0.0f ? (F[0] * n[0] + F[1] * n[1] + F[2] * n[2]) / nn : 0.0f;
    float px = (F[0] - e->erode_project_to_ground * k * n[0]) * J * D;
    float pz = (F[2] - e->erode_project_to_ground * k * n[2]) * J * D;
    // Along and across the travel direction (right = (-tz, tx) looking along it).
    float along = px * tx + pz * tz;
    float across = -px * tz + pz * tx;
    // Only the across part is scaled before recombining; with no horizontal velocity the direction
    // is undefined, so the push is kept as it is and its telemetry parts read 0.
    if (hv > 0.0f) {
        across *= e->erode_lateral_scale;
        px = along * tx - across * tz;
        pz = along * tz + across * tx;
    }
    // Front-wheel contacts scale the push and its telemetry parts alike.
    if (front) {
        px *= e->erode_front_scale;
        pz *= e->erode_front_scale;
        along *= e->erode_front_scale;
        across *= e->erode_front_scale;
    }
    ErodeTelemetry* t = &b->telemetry;
    t->speed = speed;
    t->slip = slip;
    // Telemetry records the raw force split along and across travel, before any scaling.
    t->long_force = F[0] * tx + F[2] * tz;
    t->lat_force = -F[0] * tz + F[2] * tx;
    t->long_push = along;
    t->lat_push = across;

    float p2 = px * px + pz * pz;
    float plen = sqrtf(p2);
    // No sample below erode_lower or when the push is under 1/32 long, whose square is the 1/1024
    // tested here.
    if (plen > e->erode_lower && p2 > 1.0f / 1024.0f) {
        // The push becomes a unit direction with length 0.125 to 1: halfway between erode_lower
        // and erode_upper gives 0.125 + 0.4375 = 0.5625.
        float len = 0.125f + 0.875f * ramp(plen, e->erode_lower, e->erode_upper);
        add_sample(b, x, z, px / plen * len, pz / plen * len, tic);
        return;
    }
    // Without a sample, a stroke idle for more than 64 tics is closed and sent.
    if (b->count > 0 && tic - b->last_tic > STROKE_IDLE_TICS) {
        close_point(b, tic);
        send_points(b->points, b->count);
        stroke_builder_clear(b);
    }
}

// --- packets ---------------------------------------------------------------------------

static const float STEP_RANGE = 2048.0f, STEP_OFFSET = 1024.0f, STEP_MARGIN = 0.0625f;
static const double POS_MAX = 16777215.0;  // 2^24 - 1

static uint16_t encode_bound(float v) {
    // Maps -1024..+1024 ft onto 0..65535, 0.03125 ft per unit; NaN and values below the range give
    // 0, values above give 65535.
    double u = ((double)v + STEP_OFFSET) / STEP_RANGE * 65535.0 + 0.5;
    if (!(u >= 0.0)) return 0;
    if (u > 65535.0) return 65535;
    return (uint16_t)u;
}

static float decode_bound(unsigned u) {
    return (float)((double)u / 65535.0 * STEP_RANGE - STEP_OFFSET);
}

static uint32_t encode_pos(float x, float width) {
    // A width that is not positive, or is NaN, encodes 0; positions are clamped to the ground's
    // edges.
    if (!(width > 0.0f)) return 0;
    double f = (double)x / width;
    if (!(f > 0.0)) f = 0.0;
    if (f > 1.0) f = 1.0;
    return (uint32_t)(f * POS_MAX + 0.5);
}

static float decode_pos(uint32_t v, float width) {
    return (float)((double)v / POS_MAX * width);
}

static int encode_push(float p) {
    // Push components in -1..1 become 6 bits 0..63: 0.5 gives floor(0.75 * 64) = 48, which decodes
    // back to 0.5.
    float f = clamp01((p + 1.0f) * 0.5f);
    int q = (int)(f * 64.0f);
    return q > 63 ? 63 : q;
}

static float decode_push(int q) {
    return (float)q / 64.0f * 2.0f - 1.0f;
}

// The position a step byte decodes to; the encoder uses the same arithmetic.
static float step_pos(float prev, float lo, float hi, int a) {
    // Example: prev 10, lo -1, hi 3 gives 13 for a = 255 and 9 for a = 0.
    return prev + lo + (float)a / 255.0f * (hi - lo);
}

static int encode_step(float target, float prev, float lo, float hi) {
    if (!(hi > lo)) return 0;
    // Quantises the step within [lo, hi] to a rounded byte; an empty or NaN range encodes 0.
    float f = (target - prev - lo) / (hi - lo) * 255.0f + 0.5f;
    if (!(f > 0.0f)) return 0;
    if (f >= 255.0f) return 255;
    return (int)f;
}

static void put16(uint8_t* p, unsigned v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put24(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
}

// Weight and push of a point into its two bytes; a weight of 16 goes out as 0.
static void put_point(uint8_t* p, const StrokePoint* s) {
    // The 4-bit weight is split over the low two bits of each byte; 16 & 15 is 0, which get_point
    // reads back as 16, and weights 1 to 15 come back unchanged.
    int w = s->weight & 15;
    p[0] = (uint8_t)((w & 3) | encode_push(s->push_x) << 2);
    p[1] = (uint8_t)(((w >> 2) & 3) | encode_push(s->push_z) << 2);
}

static void get_point(const uint8_t* p, StrokePoint* s) {
    int w = (p[0] & 3) | (p[1] & 3) << 2;
    s->weight = w == 0 ? 16 : w;
    s->push_x = decode_push(p[0] >> 2);
    s->push_z = decode_push(p[1] >> 2);
}

// Packet layout: type byte 1, four 16-bit step bounds (lo x, lo z, hi x, hi z), two 24-bit
// positions for point 0 and its two point bytes, then four bytes for each further point: x step, z
// step and the point bytes.
int encode_stroke(const StrokePoint* points, int count, float width, uint8_t* out) {
    if (count <= 0) return 0;
    if (count > STROKE_POINTS) count = STROKE_POINTS;
    // Step bounds over the exact points, widened by the margin.
    float lo_x = 0, hi_x = 0, lo_z = 0, hi_z = 0;
    for (int k = 1; k < count; k++) {
        float sx = points[k].x - points[k - 1].x, sz = points[k].z - points[k - 1].z;
        if (k == 1) {
            lo_x = hi_x = sx;
            lo_z = hi_z = sz;
            continue;
        }
        lo_x = fminf(lo_x, sx);
        hi_x = fmaxf(hi_x, sx);
        lo_z = fminf(lo_z, sz);
        hi_z = fmaxf(hi_z, sz);
    }
    // The margin keeps the extreme steps inside the range after the bounds themselves are rounded.
    unsigned ulo_x = encode_bound(lo_x - STEP_MARGIN), ulo_z = encode_bound(lo_z - STEP_MARGIN);
    unsigned uhi_x = encode_bound(hi_x + STEP_MARGIN), uhi_z = encode_bound(hi_z + STEP_MARGIN);
    out[0] = 1;
    put16(out + 1, ulo_x);
    put16(out + 3, ulo_z);
    put16(out + 5, uhi_x);
    put16(out + 7, uhi_z);
    uint32_t vx = encode_pos(points[0].x, width), vz = encode_pos(points[0].z, width);
    put24(out + 9, vx);
    put24(out + 12, vz);
    put_point(out + 15, &points[0]);
    // Steps are encoded against the decoded bounds and the decoded previous position, exactly as
    // the decoder rebuilds them, so rounding does not build up along the stroke.
    float dlo_x = decode_bound(ulo_x), dhi_x = decode_bound(uhi_x);
    float dlo_z = decode_bound(ulo_z), dhi_z = decode_bound(uhi_z);
    float x = decode_pos(vx, width), z = decode_pos(vz, width);
    uint8_t* p = out + 17;
    for (int k = 1; k < count; k++, p += 4) {
        // Positions are clamped to the ground like point 0.
        float tx = fminf(fmaxf(points[k].x, 0.0f), width);
        float tz = fminf(fmaxf(points[k].z, 0.0f), width);
        int a = encode_step(tx, x, dlo_x, dhi_x);
        int b = encode_step(tz, z, dlo_z, dhi_z);
        p[0] = (uint8_t)a;
        p[1] = (uint8_t)b;
        put_point(p + 2, &points[k]);
        // Advances by the decoded step, not the exact one, keeping the encoder in step with the
        // decoder.
        x = step_pos(x, dlo_x, dhi_x, a);
        z = step_pos(z, dlo_z, dhi_z, b);
    }
    // Example: a 3-point stroke takes 17 + 8 = 25 bytes.
    return 17 + 4 * (count - 1);
}

int decode_stroke(const uint8_t* packet, int length, float width, StrokePoint out[STROKE_POINTS]) {
    // Short, of another type, or longer than a stroke can be: not a stroke.
    if (!packet || length < 17 || length > STROKE_PACKET_MAX || packet[0] != 1) return 0;
    // Trailing bytes short of a whole 4-byte point are ignored.
    int further = (length - 17) / 4;
    float lo_x = decode_bound(packet[1] | packet[2] << 8);
    float lo_z = decode_bound(packet[3] | packet[4] << 8);
    float hi_x = decode_bound(packet[5] | packet[6] << 8);
    float hi_z = decode_bound(packet[7] | packet[8] << 8);
    float x = decode_pos(packet[9] | packet[10] << 8 | (uint32_t)packet[11] << 16, width);
    float z = decode_pos(packet[12] | packet[13] << 8 | (uint32_t)packet[14] << 16, width);
    out[0].x = x;
    out[0].z = z;
    get_point(packet + 15, &out[0]);
    const uint8_t* p = packet + 17;
    for (int k = 1; k <= further; k++, p += 4) {
        x = step_pos(x, lo_x, hi_x, p[0]);
        z = step_pos(z, lo_z, hi_z, p[1]);
        out[k].x = x;
        out[k].z = z;
        get_point(p + 2, &out[k]);
    }
    return 1 + further;
}

// --- queue -----------------------------------------------------------------------------

static StrokePoint queue[EROSION_QUEUE_SIZE];
// The queue is a ring indexed with & (EROSION_QUEUE_SIZE - 1), so its size must be a power of two.
static int queue_read, queue_count;
// Set when the queue overflows so the message appears once per overflow; any point accepted
// afterwards clears it.
static bool full_reported;
// Tic after which points near the bike are applied anyway.
static int deferral_tic = INT_MAX;  // INT_MAX = no deferral

void queue_stroke(const uint8_t* packet, int length) {
    StrokePoint points[STROKE_POINTS];
    // Without a heightfield the width is 0 and every position decodes to 0.
    int n = decode_stroke(packet, length, heightfield ? heightfield->width : 0.0f, points);
    for (int k = 0; k < n; k++) {
        // Once the queue is full, the rest of this stroke is dropped.
        if (queue_count >= EROSION_QUEUE_SIZE) {
            if (!full_reported) show_message("Erode queue full!");
            full_reported = true;
            return;
        }
        queue[(queue_read + queue_count) & (EROSION_QUEUE_SIZE - 1)] = points[k];
        queue_count++;
        full_reported = false;
    }
}

int erosion_queue_count() {
    return queue_count;
}

// Empties the queue and clears the deferral; the outbox and any StrokeBuilder are not touched.
void reset_erosion() {
    queue_read = queue_count = 0;
    full_reported = false;
    deferral_tic = INT_MAX;
}

// --- applying ---------------------------------------------------------------------------

// The smooth kernel 1 - 3u^2 + 2u^3 over the disk of radius r (feet) around
// (cx, cz), applied as `amount` per unit kernel (negative digs).  Samples
// outside the grid are skipped.  Returns the kernel sum over the samples
// inside the grid.  With amount 0 nothing is written.
static float kernel_pass(Heightfield* hf, float cx, float cz, float r, float amount, bool write) {
    // Works in grid units: rs is the radius and (cu, cv) the centre, both in cells.
    float rs = r * hf->inv_cell;
    if (!(rs > 0.0f) || !isfinite(rs) || !isfinite(cx) || !isfinite(cz)) return 0.0f;
    float cu = cx * hf->inv_cell, cv = cz * hf->inv_cell;
    // Whatever the tile's numbers, everything is held to the grid in floats
    // before it becomes an index: a disk that misses the grid changes
    // nothing, and one wider than the grid reaches across it and no further.
    const float last = (float)(hf->size - 1);
    if (!(cu + rs >= 0.0f && cu - rs <= last && cv + rs >= 0.0f && cv - rs <= last)) return 0.0f;
    // Reach is at most the grid size, so the index box stays in int range before it is clamped.
    int reach = (int)fminf(ceilf(rs), last + 1.0f);
    int ci = (int)floorf(cu + 0.5f), cj = (int)floorf(cv + 0.5f);
    int i0 = ci - reach, i1 = ci + reach, j0 = cj - reach, j1 = cj + reach;
    if (i0 < 0) i0 = 0;
    if (j0 < 0) j0 = 0;
    if (i1 > hf->size - 1) i1 = hf->size - 1;
    if (j1 > hf->size - 1) j1 = hf->size - 1;
    float sum = 0.0f;
    float inv_rs = 1.0f / rs;
    for (int j = j0; j <= j1; j++) {
        float dv = ((float)j - cv) * inv_rs;
        for (int i = i0; i <= i1; i++) {
            float du = ((float)i - cu) * inv_rs;
            float u2 = du * du + dv * dv;
            if (u2 > 1.0f) continue;
            float u = sqrtf(u2);
            // w is 1 at the centre and falls to 0 with zero slope at the rim: u = 0.5 gives 1 -
            // 0.75 + 0.25 = 0.5.
            float w = 1.0f - 3.0f * u2 + 2.0f * u2 * u;
            sum += w;
            if (!write) continue;
            float* h = &hf->heights[(size_t)j * hf->size + i];
            *h += amount * w;
            // The height range only widens as cells change; it is never narrowed here.
            if (*h < hf->min_height) hf->min_height = *h;
            if (*h > hf->max_height) hf->max_height = *h;
        }
    }
    // Only a write over a non-empty box marks the terrain modified, unsaved and uncommitted and
    // dirties that box for repainting.
    if (write && i0 <= i1 && j0 <= j1) {
        hf->modified = TERRAIN_MODIFIED | TERRAIN_UNSAVED | TERRAIN_UNCOMMITTED;
        hf->change_count++;
        hf_mark_dirty(hf, i0, j0, i1, j1);
    }
    return sum;
}

// Outer and inner dig factors at the depth d below the loaded surface.
static void limit_factors(const ErosionBlock* e, float d, float* outer, float* inner) {
    int L = e->limit_count;
    if (L <= 0) {
        *outer = *inner = 1.0f;
        return;
    }
    // f is a fractional index into the depth table: 0 above the first depth, L - 1 past the last,
    // interpolated between. Example: depths 0, 1, 3 and d = 2 give f = 1.5.
    float f = 0.0f;
    if (L > 1 && d >= e->limit_depth[0]) {
        f = (float)(L - 1);
        for (int i = 1; i < L; i++)
            if (e->limit_depth[i] > d) {
                f = (float)(i - 1) + (d - e->limit_depth[i - 1]) /
                                         (e->limit_depth[i] - e->limit_depth[i - 1]);
                break;
            }
    }
    // f indexes the limit columns: keep it inside them whatever the depths
    // (a NaN fails both tests and lands on the first limit).
    if (!(f >= 0.0f)) f = 0.0f;
    if (!(f <= (float)(L - 1))) f = (float)(L - 1);
    int k = (int)floorf(f);
    // At the last column k1 stays k, so nothing past the table is read.
    int k1 = k + 1 < L ? k + 1 : L - 1;
    float t = f - (float)k;
    *outer = e->limit_outer[k] + t * (e->limit_outer[k1] - e->limit_outer[k]);
    *inner = e->limit_inner[k] + t * (e->limit_inner[k1] - e->limit_inner[k]);
}

void erode_point(Heightfield* hf, const StrokePoint* p, float strength) {
    if (!hf || !hf->tile_map) return;
    const ErosionBlock* e = &hf_surface_at(hf, p->x, p->z)->erosion;

    float plen = hypotf(p->push_x, p->push_z);
    // B is the deposit distance: 0 at push length 0.125, the smallest a sample carries, rising to
    // erode_displacement at length 1, since 1.1428572 * 0.875 = 1.
    float B = clamp01((plen - 0.125f) * 1.1428572f) * e->erode_displacement;
    float tx = p->x, tz = p->z;
    if (plen > 0.0f) {
        // The target lies back along the push, B feet from the point.
        tx -= p->push_x / plen * B;
        tz -= p->push_z / plen * B;
    }
    float h = hf_height_at(hf, p->x, p->z);
    float h2 = hf_height_at(hf, tx, tz);
    float rise = h2 - h;
    // Material moves only when the rise to the target lies between erode_min_slope * B and
    // erode_max_slope * B; NaN heights fail this test.
    if (!(e->erode_min_slope * B <= rise && rise <= e->erode_max_slope * B)) return;
    float N = strength * (1.0f / 2048.0f);
    // Pushing downhill digs more: a 1 ft drop over B = 2 with erode_downhill_scale 0.5 gives N *
    // 1.25.
    if (h2 < h && B > 0.0f) N *= 1.0f + e->erode_downhill_scale * (h - h2) / B;
    // d is how far the ground already lies below its loaded height; it selects the dig factors
    // from the depth table.
    float d = hf_loaded_height_at(hf, p->x, p->z) - h;
    float outer, inner;
    limit_factors(e, d, &outer, &inner);
    // In a server race nothing is dug here; apply_erosion lifts the flag while it drains the
    // queue.
    if (hf->server_race) return;
    // Dig volumes are the kernel sums times the depths.
    float dig_a = (float)p->weight * e->erode_depth * N * outer;
    float dig_b = e->erode_inner_depth * N * inner;
    // Each pass removes its kernel sum times its depth, so moved is the total volume dug by both
    // passes.
    float moved = kernel_pass(hf, p->x, p->z, e->erode_radius, -dig_a, true) * dig_a;
    moved += kernel_pass(hf, p->x, p->z, e->erode_inner_radius, -dig_b, true) * dig_b;
    // The deposit per unit kernel spreads the same volume over the target disk; the sum is floored
    // at 1 so a disk barely touching the grid gets no outsized height per cell.
    float ksum = kernel_pass(hf, tx, tz, e->erode_radius, 0.0f, false);
    if (ksum < 1.0f) ksum = 1.0f;
    kernel_pass(hf, tx, tz, e->erode_radius, moved / ksum, true);
}

int apply_erosion(const float* bike, float strength, int tic) {
    Heightfield* hf = heightfield;
    if (!hf || !(strength > 0.0f)) return 0;
    const int pending = queue_count;
    // Distance to the bike is ignored with no bike, once the deferral tic is reached, or when over
    // 8192 points wait.
    bool ignore_bike = !bike || tic >= deferral_tic || pending > 8192;
    // The budget grows with the backlog: 10000 pending gives 19 + 28 + 4 = 51 points this tic.
    int budget = pending / 512 + (pending > 8192 ? (pending - 8192) / 64 : 0) + 4;
    int applied = 0;
    // Queued strokes are the one way the ground changes in a server race:
    // the flag that holds other digs back is lifted while they are applied.
    const bool server_race = hf->server_race;
    hf->server_race = false;
    while (applied < budget && queue_count > 0) {
        const StrokePoint* p = &queue[queue_read];
        if (!ignore_bike) {
            float dx = p->x - bike[0], dz = p->z - bike[2];
            // A point within 10 ft of the bike (100 is 10 squared) stops the drain for this tic
            // and sets a deferral at most 256 tics ahead, after which it is applied regardless.
            if (dx * dx + dz * dz <= 100.0f) {
                if (tic + 256 < deferral_tic) deferral_tic = tic + 256;
                break;
            }
        }
        // The point is copied before the read index moves past it.
        StrokePoint point = *p;
        queue_read = (queue_read + 1) & (EROSION_QUEUE_SIZE - 1);
        queue_count--;
        erode_point(hf, &point, strength);
        // Any point applied clears the deferral.
        deferral_tic = INT_MAX;
        applied++;
    }
    hf->server_race = server_race;
    return applied;
}

void erode_telemetry_text(const ErodeTelemetry* t, char* buf, int size) {
    // Forces and pushes are printed negated, the across-travel one as fx and the along-travel one
    // as fz.
    snprintf(buf, (size_t)size, "speed=%.2f\nslip=%.2f\nfx=%.2f\nfz=%.2f\npfx=%.2f\npfz=%.2f\n",
             t->speed, t->slip, -t->lat_force, -t->long_force, -t->lat_push, -t->long_push);
}
