#pragma once
// The setup-change report.  While riding, the rider may change the bike's
// setup; at most every 5 s of game clock a line "[SPAM] Setup change " with one
// character per numeric setup value (its tag when it changed since the last
// report, "-" otherwise) goes to the server as chat, or to the message lines
// offline.  The values are the rider profile's number settings, found by key.

enum { SETUP_REPORT_ROWS = 40 };

// Takes every value's current value as its last reported value.
void setup_report_reset();
// At most every 5 s of game_clock: builds the report into text and returns
// true when any value changed since the last report (the current values then
// become the reported ones).
bool setup_report_due(double game_clock, char* text, int size);
