#pragma once
// Points series and results.  Not yet built: recording a series result and
// writing "@results.txt" do nothing so far.

// Stores the result of the series event that was entered, if any.
void record_series_result();
// Rewrites "@results.txt" from the current standings.
void write_results_file();
