#pragma once
// The game's side of the race-server client: what the client asks of the
// session (load the server's track, line up its riders, pose and pack
// states, lap records, arcade physics) and the main loop's per-tic poll.
// Sits above the session reset, which the network layer cannot call itself.

// Connects to launch_options.connect (with --password, --fake-lag and
// --fake-loss) when it was given.  Prints "Fixed file mismatch" and stays
// offline when the stock-model check of start-up failed.
void start_network();
// Leaves the server (shutdown).
void stop_network();
// One receive and one send pass; run once per tic before the simulation.
void network_tic();
// The main loop's pacing follows the server while connected.
bool network_online();
