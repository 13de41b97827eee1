#pragma once
// The game's side of the race-server client: what the client asks of the
// session (load the server's track, line up its riders, pose and pack
// states, lap records, arcade physics, server rules, demo chunks, script
// messages) and the per-tic poll.  Sits above the session reset, which the
// network layer cannot call itself.  Needs no window: a client with nobody
// at the controls (tests, tools) runs here too, its rider ridden by the
// auto pilot.

// Installs the game side in the client.  `menu_is_open` tells whether a
// choice list is open (the rider info waits for it to close); nullptr = never.
void network_install(bool (*menu_is_open)());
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
// Connects to start->connect when it was given, after installing the game
// side.  Prints "Fixed file mismatch" and stays offline when the stock-model
// check failed.
void start_network(const NetStart* start, bool (*menu_is_open)());
// Leaves the server (shutdown).
void stop_network();
// One receive and one send pass; run once per tic before the simulation.
void network_tic();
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
