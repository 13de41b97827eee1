#pragma once
// Screenshots and video capture: both read the window's pixels back.

// Saves the window as "@screenshot%03d.png" and shows "Saved \"screenshot%03d.png\"".
// The first number is one past the highest "screenshot<N>" name in the file
// index; later ones count up.  A failed read-back allocation skips silently.
void save_screenshot(int width, int height);
// The next screenshot number for a file list (NULL-terminated names): one past
// the highest "screenshot<N>..." name, 0 when there is none.
int first_screenshot_number(const char* const* names);
// Writes one frame to standard output as a binary PPM ("P6\n%d %d\n255\n",
// then the rows top first, so the image is upright).
void write_video_frame(int width, int height);
