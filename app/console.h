#pragma once
// The chat line, which doubles as the console.  The console key opens a
// one-line field (">" prompt, at most 119 characters, insert mode); Enter
// submits it.  A line that begins with "/" or a backslash is a command,
// any other line is chat for the server.  Results are message lines.
//
// Commands, tried in this order (exact: the whole text; prefix: the text
// begins with the name, arguments one character after it; word: leading
// blanks skipped, the name then a blank or the end):
//   namedemo NAME (prefix)        keep the recording as "@demos/NAME.qzdemo"
//   togglefps / toggletime / toggleping / togglespeed (exact)
//   sendfile NAME (word)          offer "@outgoing/NAME" to the server
//   messagelines N (word)         message lines shown
//   demobackups N (word)          backups of "@demos/default.qzdemo" kept
//   mapscale X (word)             the map's scale, 0.125..8
//   clearlog (word)               remove the tyre-contact labels
//   log FLAGS [SPACING] (word)    tyre-contact labels on with "e" in FLAGS,
//                                 at least SPACING ft apart (default 10)
//   disconnect (word)             leave the race server
//   restart (word)                ask the race server for a restart
// A command text that matches nothing is left in the field, unanswered.
// The last two are ours: the multiplayer menu that offers them is not
// built yet, and the console is the one place a player can type.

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
