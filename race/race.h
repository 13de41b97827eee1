#pragma once
// The per-tic race step.  run_tic advances the session by one tic of 1/128 s;
// the session's tic counter (session.tic, track/session.h) counts them from
// the reset.
//
// One tic, in this order: contacts between riders; for every occupied slot
// its tyre contacts and roost spray; one step of the rigid-body world;
// erosion sampling of the tyre contacts; per slot the bike update and the
// rider's progress through the checkpoints; roost particles and the start
// gate; then the tic counter.  Nothing here allocates per tic.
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

void run_tic();

// Forgets every rider's progress (each session reset).
void reset_race_progress();
// Releases the progress lists (shutdown).
void free_race_progress();

// Moves the rider of `slot` on when its frame has reached the next gate of
// the sequence, or one or two gates further (the skipped ones stay -1), or
// one of the three gates before the one just passed when that one was
// skipped.  A lap-ending gate is never skipped.  Returns the sequence index
// passed in this call, or -1.  Does nothing on a track without checkpoints.
int update_progress(int slot);

// The particle limit of one wheel contact for a roost density of 0..1000:
// density / 100, plus one with probability (density mod 100) / 100.
int roost_contact_limit(int density);
