#pragma once
// Start-up and shutdown of a program without a window (korvax-race, the
// robot-lines builder, the tests): game data, settings at their defaults,
// the rigid-body world and the track list; and the hand-over of the
// settings and command-line options that the simulation and the session
// read (the game does that after its command line and its settings file).

// Hands the settings and command-line options the simulation reads down to
// it (learning, verbosity, demo backups, accurate skip, erosion, the skill
// and recording of sessions others start).  Call it again after a change.
void apply_sim_options();

// Game data from the executable's folder (or $QZ_HOME), settings at their
// defaults, the world created.  False (with a message on standard error)
// when the data or the tracks are missing.
bool headless_init();
void headless_shutdown();
