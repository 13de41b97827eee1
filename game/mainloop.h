#pragma once
// The main loop: one pass draws a frame, paces it, and runs the tics the
// frame's time covers, handing every input event to the tic it happened in.
// Also the window-side part of the loading display and the input bindings'
// opening and closing.

struct KaplWindow;

extern KaplWindow* game_window;
extern bool menu_open;        // the main menu is up (the game pauses behind it offline)
extern int video_mode_index;  // the video mode the window was made with; 1 = windowed

// Platform key codes the loop and the menus look for (-1 when unknown).
struct LoopKeys {
    int up, down, left, right, enter, keypad_enter, esc, pause, cursor_left, cursor_right;
    int page_up, page_down, close;
};
extern LoopKeys loop_keys;

// Opens the cursor axes, every binding's key code or axis, and looks up the
// loop keys.  close_inputs() closes what was opened.
void open_inputs();
void close_inputs();

// Hooks the loading display to game_window.
void install_loading_display();
// Takes every pending event without acting on it (a close request sets quit).
void drain_events();

// Runs until the window closes or can no longer be drawn.
void run_main_loop();
