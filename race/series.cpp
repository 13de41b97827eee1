// Points series and results (still to be built).
#include "race/series.h"

void record_series_result() {}
void write_results_file() {}
