#pragma once
// The race-server client.  Not yet built: there is no network session so
// far, so no slot has a remote rider.

// Fills the bike model and name of the remote rider the server placed in
// `slot`; false when the slot has none.
bool net_slot_rider(int slot, char* model, int model_size, char* name, int name_size);
// Tells the server the player is practising.
void net_send_practice_notice();
