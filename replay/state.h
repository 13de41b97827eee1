#pragma once
// Rider state records and the per-slot state history.
//
// A rider's whole pose at one tic fits a 39-byte quantised record: frame
// position and orientation, steering, swingarm and fork positions, the
// rider's free pose, both wheel angles, gear, throttle, crash and engine
// speed.  Demos store these records and the network carries them.  Each of
// the 160 rider slots keeps a ring of the 128 newest (tic, record) entries;
// riders driven from recorded states (replayed and remote riders) are posed
// from their ring, interpolated at the display tic.
//
// Layout of a record (little-endian):
//   0-2   frame x    u24 over [0, L]        (L: terrain side, H0: lowest height)
//   3-5   frame y    u24 over [H0, H0 + L]
//   6-8   frame z    u24 over [0, L]
//   9-16  frame quaternion w x y z, u16 each over [-1, 1]
//   17    steering angle over [-pi/4, pi/4]
//   18    swingarm angle over [-S, 0]        (S: the model's swingarm travel)
//   19    fork slider position over [-F, 0]  (F: the model's fork travel)
//   20-25 rider position minus frame position, world axes, u16 over [-16, 16] ft
//   26-33 rider quaternion w x y z
//   34    front wheel angle relative to the lower fork over [-pi, pi]
//   35    rear wheel angle relative to the swingarm
//   36    riding: bits 0-2 gear (0 lowest), bit 3 falling, bits 4-7 throttle * 15;
//         crashed: bits 0-2 all set, bits 4-7 the crash time left
//   37-38 engine speed, u16 over [0, 32768] rpm
// Every value is clamped to its range and rounded (floor(v + 0.5)).  Readers
// ignore bit 0 of bytes 18 and 19; records made by interpolation clear bit 0
// of byte 18.
#include <stdint.h>

struct Bike;

enum {
    STATE_RECORD_BYTES = 39,
    STATE_RECORD_V4_BYTES = 26,
    STATE_HISTORY_SIZE = 128,
    STATE_SLOTS = 160,
    STATE_EXTRAPOLATE_TICS = 64   // at most half a second beyond the newest state
};

struct RiderStateRecord {
    uint8_t b[STATE_RECORD_BYTES];
};

// One slot's ring.  tic -1 marks an empty entry.
struct StateHistory {
    int32_t tics[STATE_HISTORY_SIZE];
    RiderStateRecord records[STATE_HISTORY_SIZE];
    int head;      // index of the newest entry
    int pending;   // entries not yet written to the demo being recorded (0..128)
};
extern StateHistory state_history[STATE_SLOTS];
// Slot k's ring, read-only; nullptr outside 0..STATE_SLOTS-1.
const StateHistory* rider_state_history(int slot);

// The range positions are quantised over: the terrain's side L and lowest
// height H0.  state_range_from_terrain reads the loaded heightfield (side 1
// and base 0 without one).
struct StateRange {
    float size;
    float base;
};
StateRange state_range_from_terrain();

// The same record, decoded to physical values.
struct DecodedState {
    double frame[3];
    double frame_q[4];      // w x y z, not normalised
    double steer;           // rad
    double swingarm;        // rad, <= 0
    double fork;            // ft, <= 0 (compressed is negative)
    double rider_offset[3]; // world axes
    double rider_q[4];
    double wheel[2];        // front, rear, rad
    bool crashed;
    int gear;               // 0..7 as stored (7 = crashed)
    bool falling;
    int nibble;             // bits 4-7: throttle * 15, or the crash time while crashed
    double rpm;
};

// --- records -------------------------------------------------------------------

// The values a record is made of, before quantisation.  pack_rider_state
// fills one from a bike; tests fill one by hand.
struct RiderStateValues {
    double frame[3];
    double frame_q[4];
    double steer, swingarm, fork;
    double rider_offset[3];
    double rider_q[4];
    double wheel[2];
    int gear;                 // 0..5
    double throttle;          // 0..1
    bool falling;
    int crash;                // crash counter, 0 riding
    double engine_omega;      // rad/s
};

// Quantises values into a record.  swing_range S and fork_range F come from
// the bike model.
void encode_state(const RiderStateValues* v, StateRange range, float swing_range,
                  float fork_range, RiderStateRecord* out);
void decode_state(const RiderStateRecord* r, StateRange range, float swing_range,
                  float fork_range, DecodedState* out);

// Packs the current pose of a simulated bike.
void pack_rider_state(const Bike* bike, StateRange range, RiderStateRecord* out);

// A version-4 record (26 bytes) widened to the 39-byte layout: the rider
// sits on the frame, `along` (0..1) of the way between the model's two rider
// limits, with the frame's orientation.
void widen_v4_record(const uint8_t* v4, const Bike* bike, StateRange range,
                     RiderStateRecord* out);

// The record between a and b at fraction f (f may exceed 1 for
// extrapolation): positions and offsets as fractions of their ranges,
// orientations by normalised linear interpolation, wheel angles the short
// way round, controls from a.  Bit 0 of byte 18 is cleared.
void interpolate_states(const RiderStateRecord* a, const RiderStateRecord* b, double f,
                        RiderStateRecord* out);

// --- history -------------------------------------------------------------------

// Empties every ring (session start, demo seek).
void clear_state_history();
void clear_slot_history(int slot);
// Stores a record at a tic; the first record received for a tic wins, and an
// older record is inserted in tic order (the oldest entry drops out of a
// full ring).  A slot outside 0..159 is reported on the message line.
void add_state_to_history(int slot, const RiderStateRecord* record, int tic);
// Entry indices bracketing display tic b: older and newer.  False when the
// slot holds no valid entry.
bool find_bracketing(int slot, int b, int* older, int* newer);
// The newest tic in a slot's ring, -1 when empty.
int newest_history_tic(int slot);

// --- posing --------------------------------------------------------------------

// Poses a bike from records.  target is what the bike shows; older and
// newer (entries around it) give the bodies their velocities over `gap`
// tics (zero velocities when gap <= 0 or either is null).  version is the
// demo's format version (6 for network and current demos).
void apply_rider_state(Bike* bike, StateRange range, const RiderStateRecord* target,
                       const RiderStateRecord* older, const RiderStateRecord* newer, int gap,
                       int version);

// Poses the history-driven bike of `slot` at display tic b from its ring.
// False when the ring is empty (the bike is left as it was).
bool pose_from_history(int slot, Bike* bike, int b, int version);
// The same without placing the bodies: the contact blend, the controls,
// the engine and the fall blend follow the shown state as they do when
// posed.  For the tics a seek runs through, whose poses the next whole tic
// sets again.
bool follow_history(int slot, Bike* bike, int b, int version);

// Contact blend of a history-driven rider: raised to 1 when it touches the
// local rider, falling by one per second; above 0.25 the bodies are pulled
// towards their recorded pose by springs instead of being placed.
void note_history_contact(int slot);
float history_contact_blend(int slot);
