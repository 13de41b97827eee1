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
// The renderer's caches live above the session: track_loading runs when a
// reset is about to load a track (a new generation of textures and models
// begins), release_unused once the reset has loaded everything, just before
// the textures that nothing asked for since are deleted (the renderer asks
// for what it will draw and releases the rest of its own).  A reset that
// keeps its track starts no new generation, so the track's pictures stay.
// Either may be null.
void set_session_graphics_hooks(void (*track_loading)(), void (*release_unused)());
// Destroys every rider's bike and releases the track (shutdown).
void close_session();
