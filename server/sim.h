#pragma once
// The server's own simulation, on the game's modules: loading the tracks of
// the rotation (their digest and size) and fielding robots, which ride the
// same physics and auto pilot as offline and reach the clients as ordinary
// riders.  Needs the game data (build_file_index, find_tracks) and the bike
// world (create_bike_world) first.
#include "server/server.h"

// The track loader and robot table for server_set_track_loader and
// server_set_robots.
bool sim_load_track(const char* folder, uint8_t digest[20], float* size);
extern const ServerRobots sim_robots;
