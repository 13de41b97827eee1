#pragma once
// Terrain deformation.  Each wheel's contact forces become strokes: runs of
// points where the tyre pushed the dirt, each point the average of up to 16
// contact samples with the push direction and strength.  A stroke travels as
// a compact packet (locally, through the server, or from a demo) into one
// queue, and queued points are applied to the heights a few per frame: dirt
// is dug around the point and piled up where the push sends it, limited by
// how deep the ground already is below the surface as loaded.
//
// Stroke packet, little-endian, 17 + 4 * (points - 1) bytes:
//   0      1 (packet type)
//   1-8    minimum x step, minimum z step, maximum x step, maximum z step:
//          16-bit u, step = u / 65535 * 2048 - 1024 (minimums stored 0.0625
//          lower, maximums 0.0625 higher, so every step lies inside)
//   9-14   x and z of point 0: 24-bit v, x = v / (2^24 - 1) * width
//   15     bits 0-1 weight bits 0-1, bits 2-7 push_x as q, push = q / 64 * 2 - 1
//   16     bits 0-1 weight bits 2-3, bits 2-7 push_z
//   then per further point: x step byte, z step byte (0..255 across the
//   decoded step range, measured from the decoded previous point so that
//   rounding does not accumulate), and two bytes like 15 and 16.
// The weight is the number of samples in the point, 1..16, in 4 bits: the
// value 16 is written as 0 (a point never holds 0 samples), so 1..15 read as
// themselves and 0 reads as 16.
#include <stdint.h>

struct Tile;
struct Heightfield;

enum {
    STROKE_POINTS = 64,                               // points per stroke
    STROKE_PACKET_MAX = 17 + 4 * (STROKE_POINTS - 1), // bytes
    EROSION_QUEUE_SIZE = 131072                        // queued points
};

struct StrokePoint {
    float x, z;            // ground point
    float push_x, push_z;  // push direction and strength (length 0.125..1)
    int weight;            // contact samples averaged into the point, 1..16
};

// Telemetry of the last contact sample a builder processed.
struct ErodeTelemetry {
    float speed, slip;
    float long_force, lat_force;  // contact force along and across the travel
    float long_push, lat_push;    // the push, likewise
};

// One per wheel, living with the bike.
struct StrokeBuilder {
    float sum_x, sum_z, sum_push_x, sum_push_z;  // the point being accumulated
    int samples;                                  // 0..16
    float travelled;        // distance since the point began
    float last_x, last_z;   // last contact position added
    StrokePoint points[STROKE_POINTS];
    int count;
    float min_step_x, min_step_z, max_step_x, max_step_z;  // once count >= 2
    int last_tic;           // tic of the last point added
    ErodeTelemetry telemetry;
};

// A wheel's contact with the ground in plain values.
struct ErodeContact {
    float point[3];     // contact point
    float depth;        // penetration; 0 when the wheel is off the ground
    float force[3];     // contact force on the tyre
    float slip[3];      // slip velocity of the tyre material
    float velocity[3];  // the wheel's linear velocity
};

// Strength in units of 1/1024: set from "--erode", by the server's "erode"
// message (starting at -1 in a server race) or by a played demo.  0 or less
// means queued strokes are not applied.
extern int erosion_strength;
// A setting from outside (a server, a demo) is held to 0..this, the range
// "--erode" allows (100 times the track's rate).
enum { EROSION_SETTING_MAX = 102400 };

void stroke_builder_clear(StrokeBuilder* b);

// One contact sample of one wheel in tic `tic` (front wheel first).  `tile`
// gives the erosion parameters; nullptr takes the tile under the contact.
void erode_contact(StrokeBuilder* b, const ErodeContact* c, const Tile* tile, bool front,
                   int tic);
// Closes the pending point and sends the stroke, then clears the builder.
void flush_stroke(StrokeBuilder* b);

// Where a finished stroke packet goes: to queue_stroke at once, or, while
// the outbox is on (a server race: the server sends every rider's strokes
// back to be queued), into the outbox for the network client to send.  The
// outbox keeps STROKE_OUTBOX_SIZE strokes and drops further ones; turning
// it off empties it.
enum { STROKE_OUTBOX_SIZE = 64 };
void set_stroke_outbox(bool on);
// Takes the oldest stroke of the outbox into `packet`: its length, 0 when
// the outbox is empty.
int take_outbox_stroke(uint8_t packet[STROKE_PACKET_MAX]);

// Packet forms.  encode_stroke writes at most STROKE_PACKET_MAX bytes and
// returns the length (0 for no points); positions are clamped to [0, width].
// decode_stroke returns the number of points (0 for a malformed packet).
int encode_stroke(const StrokePoint* points, int count, float width, uint8_t* out);
int decode_stroke(const uint8_t* packet, int length, float width,
                  StrokePoint out[STROKE_POINTS]);

// Decodes a packet (against the current heightfield's width) and appends its
// points to the queue.  Malformed packets are ignored; when the queue is full
// points are dropped and "Erode queue full!" is posted once.
void queue_stroke(const uint8_t* packet, int length);
int erosion_queue_count();
// Empties the queue and clears the deferral (every session reset).
void reset_erosion();

// Applies a ration of queued points to the current heightfield.  `bike` is
// the local rider's position (x, y, z) or nullptr; `strength` is
// erosion_strength / 1024; `tic` the current tic.  Points within 10 ft of the
// bike wait (up to 256 tics).  Applies them in a server race too (the
// heightfield's server_race flag is lifted for the call and restored).
// Returns the number of points applied.
int apply_erosion(const float* bike, float strength, int tic);

// Applies one point to hf at once (the work apply_erosion does per entry);
// while hf->server_race is set it leaves the heights alone.
void erode_point(Heightfield* hf, const StrokePoint* p, float strength);

// The telemetry as the bike's debug text.
void erode_telemetry_text(const ErodeTelemetry* t, char* buf, int size);
