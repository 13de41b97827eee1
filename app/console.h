#pragma once
// The chat line, which doubles as the console.  The console key opens a
// one-line field (">" prompt, at most 119 characters, insert mode); Enter
// submits it.  A line that begins with "/" or a backslash is a command,
// any other line is chat for the server.  Results are message lines.
//
// Commands, tried in this order (exact: the whole text; prefix: the text
// begins with the name, arguments one character after it; word: leading
// blanks skipped, the name then a blank or the end):
//   savetrackinfo (exact)         "@" + track + ".trackinfo": folder, name,
//                                 gates of the first and later laps, hash
//   renderstats (exact)           render statistics on, maxima reset
//   togglespy / togglegraph (exact)  spy mode, suspension graph
//   bbopt N (prefix)              billboard batching look-ahead
//   pipe L S G F T (prefix)       the viewed bike's exhaust pipe (defaults
//                                 1.75 0.3 -0.75 0 15)
//   namedemo NAME (prefix)        keep the recording as "@demos/NAME.qzdemo"
//   camangle YAW PITCH (prefix)   aim the free camera, degrees
//   fov DEGREES (prefix)          field of view, 10..170
//   fpshist (prefix)              the frame-length histogram, then reset
//   saveframetimes (exact)        the frame-time log to "@frametimes.txt"
//   forcereload (exact)           reload the track at the next restart
//   readsetup / writesetup NAME (prefix)  the rider profile in "@setups/"
//   randdump (exact)              nothing
//   addkey, deletekey or rmkey, clearkeys, listkeys (exact)  camera keys
//   readkeys / writekeys NAME (prefix)    camera keys in "@keycam/"
//   togglekeycam (exact)          the camera keys as the view
//   togglefps / toggletime / toggleping / togglespam / togglespeed (exact)
//   sendfile NAME (word)          offer "@outgoing/NAME" to the server
//   listfiles [TEXT] (word)       the file index, lines holding TEXT
//   messagelines N (word)         message lines shown
//   demobackups N (word)          backups of "@demos/default.qzdemo" kept
//   mapscale X (word)             the map's scale, 0.125..8
//   hfvol (exact)                 the sum of the track's height samples
//   toggledecals (exact)          hide the ground decals
//   clearlog (word)               remove the tyre-contact labels
//   log FLAGS [SPACING] (word)    tyre-contact labels on with "e" in FLAGS,
//                                 at least SPACING ft apart (default 10)
//   reportstutter SECONDS (word)  the stutter threshold, 0 = off
//   disconnect (word)             leave the race server
//   restart (word)                ask the race server for a restart
// A command text that matches nothing is left in the field, unanswered.
// The last two are ours: the multiplayer menu that offers them is not
// built yet, and the console is the one place a player can type.
//
// The console sits beside the window layers and below the game: what it
// needs of the game's view the game writes into console_view before lines
// run, and what only the game can do (aim its free camera, reset the HUD's
// maxima, push changed drawing settings) the
// console leaves in console_requests for the game to take.

enum {
    CONSOLE_LINE_MAX = 119,     // characters in the field
    CONSOLE_HISTORY = 100,      // slot 0 is the line being edited
    CONSOLE_SCROLL_MAX = 950
};

struct Console {
    bool open;
    char field[CONSOLE_LINE_MAX + 1];
    char history[CONSOLE_HISTORY][CONSOLE_LINE_MAX + 1];   // [0] keeps the line being edited
    int used;                   // history slots in use, counting slot 0
    int browse;                 // history slot shown, 0 = editing
    int cursor;
    int scroll;                 // message lines scrolled back
    double last_chat;           // game_clock of the last accepted chat line
};
extern Console console;

// Empties the field and the history (start-up).
void console_reset();
// The line being edited.
const char* console_text();

// Runs a submitted line; true when it was handled (it then goes into the
// history and the field is cleared).
bool console_execute(const char* line);

// Key codes the field reacts to besides characters (the platform's codes
// for these names).
struct ConsoleKeys {
    int enter, keypad_enter, up, down, page_up, page_down, left, right;
};
// One pressed key while the field is open: editing, history, scrolling,
// Enter to execute.  Characters 32..126 are typed; 8 deletes before the
// cursor, 127 at it.
void console_key(int code, const ConsoleKeys* keys);

// What the console reads of the game's view; the game keeps it current.
struct ConsoleView {
    int viewed_slot;            // -1 = none
    float free_pos[3];          // the free camera
    float free_yaw, free_pitch; // radians
};
extern ConsoleView console_view;

// What the console asks of the game; the game acts on a request and clears
// it.
struct ConsoleRequests {
    bool aim_camera;            // camangle: the free camera's new angles
    float yaw, pitch;           // radians
    bool reset_render_stats;    // renderstats: the maxima start again
    bool render_settings;       // bbopt: push the drawing settings again
};
extern ConsoleRequests console_requests;
