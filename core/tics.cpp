/*
 * Storage for the game clock that tics.h declares; it starts at zero.
 */
#include "core/tics.h"

double game_clock;
