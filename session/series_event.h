#pragma once
// Points series events as sessions: the next event's grid, track and race
// length through the one reset.

// Starts the next event of points series `index` (race/series.h): its grid,
// its track and its race length.  entering makes the result count ("Enter
// Next Event"; nothing happens while that series is already entered);
// otherwise it is a practice of the event.  Nothing happens once every
// event is completed.
void start_series_event(int index, bool entering, bool record_demo);
