#pragma once
// Demo playback controls that run the race: seeking forwards and back.

// Seeks by `seconds` (negative: back).  Only while playing without
// recording and with every rider driven from the demo.  False otherwise.
// A seek back replays from the demo's state before the target; a forward
// seek of a new-format demo (or with --accurate-skip) runs the race on
// without roost.
bool seek_demo(double seconds);
