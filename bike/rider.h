#pragma once
// The rider on the bike: control setters, presence (solid, ghost, fading),
// the per-tic bike update that turns controls and state into motors, forces
// and torques before each step, the sprung rider body, steering and stability
// aids, dab and back-up, the crash rule, ropes and reattachment, realign and
// upright assist, collision grace, the feet and the foot targets.
//
// The update runs once per tic for each locally simulated bike, after the
// step and the emptying of the contact group and before the next contact
// pass; its forces act in the next step.
#include "bike/bike.h"

// Speeds that shape the aids, ft/s.
#define RIDER_SLOW_SPEED 5.0f
#define RIDER_MEDIUM_SPEED 10.0f
#define RIDER_FAST_SPEED 15.0f

// Tics a crash lasts at least: the rider is back after 512 still tics.
enum { CRASH_TICS = 512 };

// Race facts the update reads, kept by the race code.
struct RiderRaceInfo {
    int gate_tic;               // tic of the gate drop
    int crash_penalty[16];      // extra crash tics by crash count (server), 0 offline
};
extern RiderRaceInfo rider_race;

// The realign target of a fallen bike, handed down by the race before each
// update: a world point and the index of the gate it belongs to (the bike's
// next gate).  nullptr: none (no gates, no next gate); a new bike has none.
void set_realign_target(Bike* bike, const float target[3], int gate_index);

// Control setters: each value is clamped to its range; throttle, sit, dab and
// lean store 0 while the rider is down.
void set_throttle(Bike* bike, float value);
void set_clutch(Bike* bike, float value);
void set_front_brake(Bike* bike, float value);
void set_rear_brake(Bike* bike, float value);
void set_steer(Bike* bike, float value);
void set_sit(Bike* bike, float value);
void set_dab(Bike* bike, float value);
void set_lean(Bike* bike, float value);
void set_shift(Bike* bike, int request);   // passed on to engine_shift_request

// Presence in [0, 1]; at most 0.25 is a ghost whose bodies are disabled.
void set_presence(Bike* bike, float presence);
void make_solid(Bike* bike);
void make_ghost(Bike* bike);
void fade_bike(Bike* bike);   // presence falls by one tic's worth
void wake_bike(Bike* bike);   // 0 becomes 1; up to 0.25 becomes 0.25

bool rider_down(const Bike* bike);
// Detaches the rider and starts the crash timer.
void throw_rider(Bike* bike);
// Puts the rider back on the frame and attaches the rider mount again.
void reattach_rider(Bike* bike);

// The crash rule's threshold scale o (1.5 normally, down to 1 just after
// landing a long jump): relative speed limit 31 o, impact limit 1376 o.
float crash_threshold_scale(const Bike* bike, int tic);

// Raises grace counters after a bike-to-bike contact with the mask of
// bike_pair_contact.
void bike_contact_grace(Bike* a, Bike* b, unsigned long long mask);

// The race code reports each timing gate the bike reaches; reaching the gate
// its realign target came from (or a later one) marks it realigned, and that
// gate no longer turns it (a later target does).
void note_gate_passed(Bike* bike, int gate_index);

// The slot whose suspension goes into the debug graph every tic (-1: none).
extern int graph_slot;

// The per-tic update of one bike (tic = the current tic number).
void update_bike(Bike* bike, int tic);

// Foot targets for drawing and for the riding rider's feet: two world foot
// positions and two dab weights.
void rider_foot_targets(const Bike* bike, double left[3], double right[3],
                        float weights[2]);

// Frame speed, ft/s.
float bike_speed(const Bike* bike);
