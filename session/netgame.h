#pragma once
// The game's side of the race-server client: each tic it hands the client
// what the client reads of the game (clock, tic, tracks, the player's packed
// state, laps and rider info) and takes the client's events in arrival
// order: it loads the server's track, lines up its riders, stores their
// states and laps, applies the server's rules (arcade physics, off-course,
// knockout), passes script messages and writes demo chunks.  The local
// rider's terrain strokes go through the erosion outbox in a server race.
// Sits above the session reset, which the network layer cannot call itself.
// Needs no window: a client with nobody at the controls (tests, tools) runs
// here too, its rider ridden by the auto pilot.

// Where to connect at start-up: the --connect target (nullptr = stay
// offline), --password, --fake-lag and --fake-loss, and whether the
// stock-model check of start-up passed.
struct NetStart {
    const char* connect;
    const char* password;
    double fake_lag;
    int fake_loss;
    bool models_checked;
};
// Connects to start->connect when it was given.  Prints "Fixed file
// mismatch" and stays offline when the stock-model check failed.
void start_network(const NetStart* start);
// Leaves the server (shutdown).
void stop_network();
// One receive and one send pass, then the events of a connection closed
// in between; run once per tic before the simulation.  `menu_open`: a
// choice list is open (a changed rider info waits for it to close).
void network_tic(bool menu_open);
// The main loop's pacing follows the server while connected.
bool network_online();

// The slot of the player's rider, -1 when it has none.
int network_local_slot();

// A client without a window: runs the tics due by `now` (seconds on the
// caller's steady clock; the first call only starts the clock) as the main
// loop paces an online game, at most 16 a call and sped up or slowed down
// to follow the server.  Each tic: the network poll, the auto pilot at the
// player's controls, the simulation.  Returns the tics run.
int network_headless_frame(double now);
