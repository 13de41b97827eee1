#pragma once
// The editor's place in the game (with --editor): the editor state follows
// the loaded track (editor_init at every track load, editor_free at every
// release and at shutdown), the editor gets the pointer each frame, and
// leaving the editor view puts the race back on the edited ground: the
// whole terrain is refreshed and every bike is lifted out of the changed
// ground, so the race can be ridden at once.  The robots keep the lines they
// learnt on the old ground until the track is loaded again; leaving says so.

// The codes of the keys the editor reads (once, after the inputs opened).
void editing_open_keys();
// Once per frame and after each key: the editor state for the loaded track,
// and the leaving of the editor view.
void editing_follow();
// The pointer and the window size, each frame.
void editing_pointer(int x, int y, int width, int height);
// Frees the editor state (shutdown).
void editing_shutdown();
// Lifts a bike out of the ground: up 0.125 ft, then up 0.25 ft while it
// still touches, then down 0.125 ft.  Returns how far it went up in all.
float lift_bike_out_of_ground(struct Bike* bike);
