#pragma once
// The bike model catalogue and its lookup.  The table is data: one BikeInfo
// per model, 80 of them in a fixed order (the first is "cr125"), each of
// engine class "125", "250", "250f", "450f" or "50".  The "Bike" menu lists
// the same names in its own order.  The default model is "yz250f(2017)".
#include "bike/bikeinfo.h"

enum { BIKE_MODEL_COUNT = 80 };

// Number of models in the table.
int bike_model_count();
// Record by index (0..count-1), nullptr outside.
const BikeInfo* bike_model(int index);
// Name at a position of the "Bike" menu (0..count-1), nullptr outside.
const char* bike_menu_name(int position);
// Index of the model with exactly this name, or -1.
int find_bike_model(const char* name);
// Maps the older single-year names "crf250", "kx250f", "rmz250" and "yz250f"
// to their 2008 models; any other name comes back unchanged.
const char* bike_model_rename(const char* name);
// Always a valid index: an exact match, else the first model whose name
// contains "125" when the name does, else the first containing "250f".  A
// fallback posts "bike info for '%.20s' not found using '%.20s' instead".
int resolve_bike_model(const char* name);
// The model a new rider gets.
const char* default_bike_model();
