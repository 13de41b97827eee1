#pragma once
// The per-tic race step.  run_tic advances the session by one tic of 1/128 s;
// the session's tic counter (race.tic, track/session.h) counts them from
// the reset.
//
// One tic, in this order: the track script's tic handler; remote and
// replayed riders posed from their state history; contacts between riders;
// for every occupied slot its tyre contacts and roost spray; one step of the
// rigid-body world; erosion sampling of the tyre contacts; per slot the
// robot driver, network smoothing, the start rules for the local rider, the
// bike update and the rider's progress through the checkpoints; roost
// particles and the start gate; the tic counter; standings in a server race;
// demo recording and playback; the time trial.  Nothing here allocates per
// tic except a rider's gate list growing by a lap.
//
// This module also owns each rider's progress through the sequence gates of
// the track (track/gates.h): p, the number of sequence gates passed, which is
// also the index of the next gate to pass, and the tic each sequence index
// was passed at (-1 where a gate was skipped).
#include "core/alloc.h"
#include "track/session.h"

struct RiderProgress {
    int passed;               // p
    QzArray<int> gate_tics;   // per sequence index: tic passed, -1 = missed
};
extern RiderProgress race_progress[RIDER_SLOTS];
// Slot k's progress, read-only; nullptr outside 0..RIDER_SLOTS-1.
const RiderProgress* rider_progress(int slot);

void run_tic();
// A tic of a demo seek that runs on: as run_tic, but the riders are not
// placed (they follow their states' controls, engine and fall), their
// wheel contacts are not refreshed and the bike world is not stepped: the
// next whole tic places every body and finds every contact again.  For
// seeks alone: every rider is then driven from the demo; a seek's last tic
// is a whole one.
void run_seek_tic();
// The tic at which remote and replayed riders are shown: the current tic,
// or 127 tics earlier while the local player warms up in a server race
// (never below 0).
int display_tic();
// True in a server race while the server has given the local player no
// place yet (warm-up: collisions off, remote riders shown late).
bool local_in_warmup();

// Where the time of run_tic goes, summed over the tics run while `on` is set
// (benchmarks and korvax-race turn it on; off, it costs nothing).  Seconds of
// wall time.  Physics: rider-to-rider and tyre contacts, the world step, the
// erosion hand-over and the per-tic bike updates; the robots' driving apart;
// everything else (roost, progress through the gates, the start gate,
// standings, demos) is the rest.
struct TicCosts {
    bool on;
    int tics;
    double whole;
    double physics;
    double driving;
    long long robot_drives;   // auto pilot calls timed
};
extern TicCosts tic_costs;

// Forgets every rider's progress (each session reset).
void reset_race_progress();
// Registers sequence gate `index` for the rider of `slot` at `tic` (a
// replayed rider's recorded passage): progress moves on as if the rider had
// passed it then.
void register_gate(int slot, int index, int tic);
// Laps the rider of `slot` has completed (laps_after its progress), and the
// tic of the gate that ended lap `lap_index` (0 = the first), -1 when that
// gate was not passed or missed.
int laps_completed(int slot);
int lap_end_tic(int slot, int lap_index);
// Another rider's lap as a server reports it: the gate ending lap
// `lap_index` is passed at `lap_tic` and the rider's progress moves there
// if it was behind; the gates inside the lap stay unknown.  Nothing on a
// track without laps or for an empty slot.
void record_remote_lap(int slot, int lap_index, int lap_tic);

// The referee's part of a session reset, once the riders stand at the gate:
// the start spot, the time trial of a practice, the first standings.
void begin_race();
// Releases the progress lists (shutdown).
void free_race_progress();

// Moves the rider of `slot` on when its frame has reached the next gate of
// the sequence, or one or two gates further (the skipped ones stay -1), or
// one of the three gates before the one just passed when that one was
// skipped.  A lap-ending gate is never skipped.  Returns the sequence index
// passed in this call, or -1.  Does nothing on a track without checkpoints.
int update_progress(int slot);

// Start rules for the local rider: held at the gate until the drop; leaving
// the start spot by 3 ft or more before it costs a hold until 15 s after
// the drop ("15 second false start penalty").
struct StartRules {
    float spot[3];        // where the local rider lined up
    int slot;             // the local rider's slot, -1 for none
    int penalty_hold;     // tics the rider stays held
};
extern StartRules start_rules;
// Takes the local rider's start spot (after the riders are placed).
void arm_start_rules();
// One tic of the start rules for the local rider's bike; true while held.
bool apply_start_rules(Bike* bike, int tic);
// Holds a bike in place: both brakes on, the clutch out.
void hold_bike(Bike* bike);

// The time trial: a practice on a track with checkpoints, the rider placed
// a number of gates before the finish line and timed lap by lap.
struct TimeTrial {
    bool active;
    int slot;
    int restart_gates;    // gates before the finish the next restart begins at
    int last_lap;         // tics, 0 = none
    int best_lap;         // tics, 0 = none
    int laps_seen;        // the rider's lap count at the last check
};
extern TimeTrial time_trial;
const TimeTrial* time_trial_view();
// Sets up the time trial after a practice reset (nothing without
// checkpoints or without a local rider) and places the rider.
void begin_time_trial();
// Places the time-trial rider `gates` gates before the finish line (2 at the
// reset), facing along that checkpoint, with its next gate the finish line.
void restart_attempt(int gates);
// The per-tic check: a new lap is timed, kept if best, and the attempt
// starts over at the line just crossed.
void time_trial_tic();

// Drops every rider's gate passages after tic t (demo seeking backwards).
void forget_progress_after(int t);

// The particle limit of one wheel contact for a roost density of 0..1000:
// density / 100, plus one with probability (density mod 100) / 100.
int roost_contact_limit(int density);
