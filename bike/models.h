#pragma once
// The bike model catalogue and its lookup.  The table is data: one BikeInfo
// per model; the first is "cr125", the default model is "yz250f(2017)".
#include "bike/bikeinfo.h"

// Number of models in the table.
int bike_model_count();
// Record by index (0..count-1), nullptr outside.
const BikeInfo* bike_model(int index);
// Index of the model with exactly this name, or -1.
int find_bike_model(const char* name);
// Always a valid index: an exact match, else the first model whose name
// contains "125" when the name does, else the first containing "250f".  A
// fallback posts "bike info for '%.20s' not found using '%.20s' instead".
int resolve_bike_model(const char* name);
// The model a new rider gets.
const char* default_bike_model();
