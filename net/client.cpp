// The race-server client (still to be built).
#include "net/client.h"

bool net_slot_rider(int slot, char* model, int model_size, char* name, int name_size) {
    return false;
}
void net_send_practice_notice() {}
