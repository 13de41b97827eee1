#pragma once
// Demo files: recording a session's riders and playing them back.
//
// A demo is a text header and a binary body.  The header (version 6 as
// written):
//   "QZ06 %d %d %d %4d\n"   riders, duration in tics (0: laps only), laps,
//                           gate-drop tic (rewritten in place at the end)
//   track folder "\n"
//   per rider "%s|%s|%s|%s|%s\n%s\n%s\n\n": bike model | gear texture |
//       bike texture | wheel texture | helmet texture, number, name
// Readers take versions 4 to 6; versions 4 and 5 have only the pipe line
// and the number line per rider.  The first header line alone is scanned:
// it needs at least version, riders and duration; missing laps read as 0
// (no lap count: the replay is not judged by laps) and a missing gate-drop
// tic as 1792 (14 s).
//
// Body, versions 4 and 5: one frame per tic, a record per rider (26 bytes
// in version 4, 39 in version 5).  Version 6: chunks of
//   4 bytes  payload length XOR the previous chunk's payload length
//   4 bytes  tic the chunk was written at
//   1 byte   type: 1 state batch (44-byte entries: rider index, tic,
//            record), 2 chat text, 3 "erode %d", 5 terrain deformation
//            batch, 6 script message; other types are skipped
//   payload
// The XOR chain lets a reader walk the file both ways.
//
// Files: "@demos/default.qzdemo" with rotating backups "default00" upward;
// in a time trial "lastlap.qzdemo" and "fastlap.qzdemo" in the track's
// home folder.
#include <stdint.h>

#include "core/slots.h"

enum {
    DEMO_MAX_RIDERS = 160,
    DEMO_ENTRY_BYTES = 44,
    DEMO_CHUNK_HEAD = 9,
    DEMO_TEXT_PAYLOAD = 1023
};

enum DemoChunk {
    DEMO_CHUNK_STATES = 1,
    DEMO_CHUNK_CHAT = 2,
    DEMO_CHUNK_ERODE = 3,
    DEMO_CHUNK_DEFORM = 5,
    DEMO_CHUNK_SCRIPT = 6,
    // Our own addition, skipped by readers that do not know it: a rider's
    // gate passage (1 byte rider index, 4 bytes sequence index, 4 bytes
    // tic), so a replay judges the race on the recorded passages.
    DEMO_CHUNK_GATE = 7
};

struct DemoRider {
    char model[32];
    char skins[4][64];   // gear, bike, wheel, helmet textures ("" = default)
    char number[4];      // first 3 characters
    char name[32];
};

struct DemoHeader {
    int version;
    int riders;
    int duration;        // tics
    int laps;
    int drop_tic;
    char track[256];
    DemoRider rider[DEMO_MAX_RIDERS];
    int body_start;      // byte offset of the body
};

// Settings the demo code reads: backups of "@demos/default.qzdemo" kept
// when a new recording starts (0..100; more counts as 100), and whether a
// skip forward in an old-format demo steps every tic ("--accurate-skip").
extern int demo_backups;
extern bool demo_accurate_skip;

struct DataFile;
// Reads a header from an open file.  False (with a message) when the first
// line does not parse, the version is outside 4..6, more than 160 riders
// are claimed, or the header ends early.
bool read_demo_header(DataFile* f, DemoHeader* out);

// --- playback ----------------------------------------------------------------------------

// Opens a demo for the next session reset with playback (a data name such
// as "@demos/default.qzdemo" or a file path).  False (with a message) when
// it cannot be read.
bool select_demo(const char* name);
// Closes the demo being played, if any.
void close_demo_playback();
// True while a demo is open for playback.
bool demo_playing();
// The header of the demo being played (nullptr when none).
const DemoHeader* demo_header();
// The track folder of the selected demo; nullptr when none.
const char* demo_track();
// While a demo is being set up: fills the bike model and name of the next
// recorded rider that has no slot yet and returns its record (its skins
// live while the demo is open); null when there is none.
const DemoRider* demo_next_rider(char* model, int model_size, char* name, int name_size);
// True once the demo's body has been read to its end (or to a fault).
bool demo_ended();
// Called by the referee when a session starts: a recording writes every
// rider's state at once (its first chunk is at the session's first tic);
// playback maps the demo's riders to their slots and takes the demo's gate
// drop.
void demo_session_started();
// The slot codes of a session that plays the selected demo: its riders
// take the slots in order; racing against them ("Race Against") puts the
// player in the slot after theirs, so it lines up at a gate position none
// of them started from.
void playback_slot_codes(bool race_against, int codes[RIDER_SLOTS]);
// Seeking runs the race, so the session does it (session/playback.h); these
// are the demo's parts of it.  A seek is possible while playing without
// recording and with every rider driven from the demo.
bool demo_seekable();
// A forward seek by `seconds` runs the race on (new-format demos, and
// every demo with --accurate-skip) instead of jumping.
bool demo_seek_runs_on(double seconds);
// Moves the reading position so that the riders' states from tic `target`
// on come next (for new-format demos from the chunk at or before
// target - 64), and forgets the gate passages read ahead.
void demo_reposition(int target);
// Reads the demo ahead of the race clock (after a seek set it).
void demo_read_ahead();

// --- recording ---------------------------------------------------------------------------

// Starts recording the session that begins now.
void begin_demo_recording();
// Closes the demo being recorded, if any: a last flush, the header's first
// line rewritten, and the file moved to its given name.
void finish_demo_recording();
bool demo_recording();
// True when the last recording stopped because a write to it failed (a full
// disk, the file-size limit) or its file could not be made; the failure was
// said on screen and on standard error, and the file ends at its last
// whole chunk.
bool demo_recording_failed();
// Writes any pending states now (forced), or on every 16th tic (unforced).
void flush_demo(bool forced);
// Writes a chunk (chat, erosion, deformation, script message) while
// recording.
void write_demo_chunk(int type, const void* bytes, int length);
// Where the next recordings go instead of "@demos/default.qzdemo" (a file
// path; nullptr or "" for the default): nothing in the home folder is
// touched, the file is written beside the path as path + ".new" and takes
// its place when the recording ends (after a failed write too, with what
// was recorded up to it).  The caller makes sure the folder exists.
void set_demo_recording_file(const char* path);
// The name the current recording is kept under ("namedemo"); "" for none.
void set_demo_name(const char* name);

// Records a gate passage of a recorded rider (the referee calls it).
void demo_gate_passed(int slot, int index, int tic);
// True once the demo being played has supplied gate passages: its riders'
// progress then comes from them.
bool demo_supplies_gates();

// The per-tic demo step (after the tic counter advanced): recording flushes
// and reading ahead.
void demo_tic();
// The next recorded gate passage due before the race clock (slot, gate
// index, tic), taken off the queue; false when none is due.  The race takes
// them after demo_tic.
bool demo_take_gate_passage(int* slot, int* index, int* tic);
// The time trial (while active) finished a lap of `tics`; best tells whether it beat the
// ghost.  The last lap becomes "lastlap.qzdemo", a best one "fastlap.qzdemo".
void time_trial_lap_done(int tics, bool best);

// Decoded chunks the player cannot see elsewhere: the last chat and script
// lines read from the demo.
const char* demo_last_chat();
