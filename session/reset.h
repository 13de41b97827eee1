#pragma once
// The session reset: the one way a race, a practice or a replay begins.  It
// keeps the loaded track when the same folder is chosen again, otherwise
// releases it and loads the chosen one, then builds and places the rider of
// every slot (track/session.h holds the record it fills).  It sits on top of
// the simulation: it loads the track data, builds bikes, and resets the
// race, robots, demos, the network slots and the track script.

// What the player's settings say about the sessions that others start for
// the player (a server's line-up, the next series event): the robots' skill
// and whether the race is recorded.  The game copies them in whenever the
// settings change.
struct SessionOptions {
    int skill;          // 0 novice, 1 amateur, 2 expert
    bool record_demo;   // record "@demos/default.qzdemo"
};
extern SessionOptions session_options;

// Starts a session.  codes: 160 slot codes, or nullptr for a practice with
// the local player alone.  play_demo takes track and riders from the demo
// selected for playback; record_demo records the new race.  time_limit in
// tics (0 for a race by laps), laps, robot skill 0..2.
void reset_session(const int* codes, bool play_demo, bool record_demo, int time_limit, int laps,
                   int skill);
// Releases everything the loaded track holds.
void free_track();
// The renderer's caches live above the session and follow the resets by
// reading this record.  A reset that loads a track begins a new generation
// of textures (a reset that keeps its track does not, so the track's
// pictures stay); once the reset has loaded everything, the textures that
// nothing asked for since are deleted (texture_purge(false)).  The reset
// deletes them itself unless next_session.renderer_purges is set: then it
// only marks the purge due, and the renderer first asks again for what it
// draws, releases the rest of its own, and purges.  A reset that fails to
// load its track leaves no purge due.  The renderer clears what it took.
struct RendererDue {
    bool new_generation;   // a reset loaded a track
    bool purge;            // a reset loaded everything
};
extern RendererDue renderer_due;
// Destroys every rider's bike and releases the track (shutdown).
void close_session();
