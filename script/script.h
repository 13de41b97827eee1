#pragma once
// The track script host: one ECMAScript context per loaded track, holding
// the `qz` object (script/qz.h) and the prelude, and the three entry points
// the game calls: the tic handler at the start of every tic, the frame
// handler once per drawn frame and the message handler for messages from
// other players' scripts (network) or from a demo.
//
// A track script is downloaded content, so it runs fenced in: it reaches
// nothing but `qz` (the engine has no file, process or network functions,
// and its own introspection object `Duktape` is removed), each call runs
// under a budget of processor time, and the context's memory is capped.  A handler that
// runs past its budget is stopped with an error naming it and is not called
// again this session, so a script that loops forever costs one budget and
// the game goes on at full speed.  An allocation past the cap is refused:
// the script sees an error, the game goes on.
//
// Errors are posted as "javascript error: %.900s" (shown and written to
// standard error; the same text twice in a row is posted once).

enum {
    SCRIPT_MESSAGE_MAX = 1023,
    SCRIPT_ERROR_CHARS = 1024,
    SCRIPT_LOAD_BUDGET_MS = 1000,     // prelude and track script evaluation
    SCRIPT_HANDLER_BUDGET_MS = 20,    // one call of a handler
};
// Bytes one context may hold (engine heap and pose sequences together).
extern const long long SCRIPT_MEMORY_CAP;

// Reads the file at `name` (an @-name; at most 16 MiB - 1), creates the
// context, the qz object and the prelude, then evaluates the file.  False
// when the file is missing or too long (no context then) or the context
// could not be made; evaluation errors are posted and the context stays.
bool load_track_script(const char* name);
// Frees the context and its pose sequences (every session reset, exit).
void destroy_track_script();
bool track_script_loaded();

// The tic handler ("qz.tic_handler_") with max(0, tic) as its argument;
// the game calls it first thing in every tic with the display tic.
void script_tic(int tic);
// The frame handler ("qz.frame_handler_"), once per drawn frame.
void script_frame(int tic);
// A message for the script from another player's script or from a demo
// (cut to SCRIPT_MESSAGE_MAX characters).
void script_message(const char* text);
// The last message handed over ("" for none) and how many came this session.
const char* last_script_message();
int script_message_count();

// broadcast_script_message's outbox: while the session allows it (a server
// race whose server turned the track's script messages on) each message is
// kept, up to SCRIPT_BROADCAST_QUEUE of them, until the session takes it to
// send; otherwise it is dropped.  Off at every load.
enum { SCRIPT_BROADCAST_QUEUE = 16, SCRIPT_BROADCAST_TEXT = 128 };
void set_script_broadcast(bool on);
void queue_script_broadcast(const char* text);
// The oldest waiting message (at most SCRIPT_BROADCAST_TEXT characters);
// false when none waits.
bool take_script_broadcast(char* out, int size);

// Calls the function with the dotted name (each component at most 1023
// characters) from the global object with text arguments, under the
// handler budget.  Returns its numeric result, 0 on failure with the error
// text set: "can't find %.800s", "%.800s is not a function", the
// exception's text, or that the call ran past its budget.
double call_script_function(const char* name, int argc, const char* const* argv);
// The last error text ("" after a call that went well).
const char* script_error();

// Which handlers were stopped for running past their budget (tests, HUD).
bool script_handler_stopped(const char* handler);
// Engine heap bytes in use by the context (0 without one), and what is
// left under the cap after the pose sequences' share.
long long script_memory_used();
long long script_memory_room();
