#pragma once
// The file layer.  Every game file is read, and every user file written, here.
//
// A data name starts with "@"; the rest is a relative path with "/" separators,
// looked up in the search folders (home folder first, then the game data
// folder) and then, once the file index is built, among the members of the
// ".saf" archives found in those folders.  Any other name is an operating-system
// path used unchanged.  A file may also be stored as name + ".gz" (gzip),
// ".scram" (scrambled) or ".gz.scram" (scrambled gzip); readers never see the
// difference.  Direct opens inside the search folders ignore letter case, as on
// a case-insensitive file system.
//
// The search path is built on first use: $XDG_DATA_HOME/Korvax/ (else
// ~/.local/share/Korvax/) is the home folder, where everything is written and
// nowhere else (a home that cannot be written means no saves);
// $QZ_HOME/ (else the executable's folder) is the game data folder.  When no
// home folder can be determined, the data folder serves as home.
//
// Scrambled data is the plain data XORed with a keystream: a 32-bit xorshift
// generator (shifts 13, 17, 5) started at SCRAMBLE_KEY and stepped once per
// byte; the top byte of the new state is that byte's key.  Scrambling and
// unscrambling are therefore the same operation (tools/scramble does it to a
// whole file).
//
// Everything here runs on the main thread only.
#include <limits.h>
#include <stdint.h>

#include "platform/log.h"

struct DataFile;  // an open file: loose file, archive member, gzip or scrambled data

// --- search path and home ---------------------------------------------------
const char* search_folder(int index);  // folder path ending in "/", nullptr past the end
const char* home_folder();             // search_folder(0): where writes go
void make_folders(const char* path);   // creates every folder prefix that ends at a "/"
// The start-up check: creates the home folder, points the log at its
// "lastlog.txt", then looks for a "zzzz.saf" in a search folder whose first MiB
// has the given RIPEMD-160 digest (40 hex digits).  False when none has.
bool find_game_data(const char* expected_digest_hex);
bool open_home_in_browser();
// Creates the home folder and makes (and removes) a file there: false, with
// the reason in why, when saving is impossible.
bool home_writable(char* why, int size);
// Removes the "*.new" temporaries that killed saves left anywhere in the
// home folder (the start of the game does this); returns how many.
int remove_stale_saves();

// --- opening ------------------------------------------------------------------
// Modes as for fopen; a mode without "r", or with "+", writes (loose files only,
// creating missing folders; data names in the home folder only).  nullptr on
// any failure; nothing is logged.
DataFile* data_open(const char* name, const char* mode);
void data_close(DataFile* f);

// --- reading ------------------------------------------------------------------
int data_getc(DataFile* f);                // -1 at the end
int data_peek(DataFile* f);                // the next character, not consumed
void data_ungetc(DataFile* f, int c);      // one slot; a second push-back replaces the first
int data_skip_space(DataFile* f);          // count skipped, -1 when the data ended
char* data_gets(DataFile* f, char* buf, int size);  // keeps the "\n"; nullptr when nothing read
int data_read(DataFile* f, void* buf, int count);   // bytes read
// The C library's scanf over the handle: the same conversions, widths, "*" and
// size modifiers; the number of assignments, or -1 when the data ends first.
#if defined(__GNUC__)
int data_scanf(DataFile* f, const char* format, ...) __attribute__((format(scanf, 2, 3)));
#else
int data_scanf(DataFile* f, const char* format, ...);
#endif
void data_skip_comments(DataFile* f);      // white space and lines starting with "#"
int data_read_int(DataFile* f);            // INT_MIN when no integer could be read
// Loose files and archive members only: false for gzip or scrambled data and for
// offsets outside the file (or member).
bool data_seek(DataFile* f, int offset);
bool data_is_scrambled(DataFile* f);

// --- writing (loose files opened in a write mode) -----------------------------
int data_putc(DataFile* f, int c);                      // c, or -1
int data_puts(DataFile* f, const char* s);              // >= 0, or -1
int data_write(DataFile* f, const void* buf, int count);  // bytes written
int data_printf(DataFile* f, const char* format, ...) KAPL_PRINTF(2, 3);
void data_flush(DataFile* f);

// --- saving whole files -----------------------------------------------------------
// Every file the game saves goes through these, so that a kill, a crash or a
// full disk in the middle of a save never leaves a half-written file:
// data_save_open opens a temporary file beside the target (the target + ".new";
// data names are saved in the home folder, never elsewhere) and the data_* writers above write
// to it, remembering any error; data_save_commit flushes it to the disk and
// renames it over the target in one step.  On any failure the target keeps its
// old contents, the temporary is removed and the reason is logged
// ("Can't write <path>: <reason>").  data_close on a save handle that was not
// committed abandons the save the same way.
DataFile* data_save_open(const char* name);  // nullptr when the temporary cannot be created
bool data_save_commit(DataFile* f);          // closes f; true when the target holds what was written
// Commits several saves that belong together (a track's terrain files): every
// temporary is finished first and the targets are replaced only when all of
// them were written; otherwise none is.  Closes every handle (null ones are
// skipped, and count as failures).
bool data_save_commit_all(DataFile* const* files, int count);
// A whole file from one buffer.
bool data_save_bytes(const char* name, const void* bytes, int count);
// A copy of any readable file (as data_open reads it) saved to `to` the same
// way; false (and logged) when the source cannot be read or the save fails.
bool data_save_copy(const char* from, const char* to);

// --- whole files and names ------------------------------------------------------
// True when the relative part of a data name (after "@") stays inside the
// search folders: not absolute and without a ".." component.  Data names that
// fail it open nothing, since they come from files, settings and peers.
bool data_name_inside(const char* rel);
// Builds the index of every loose file and archive member on the search path on
// the first call; returns the sorted, NULL-terminated list of distinct names
// (without "@").  Later calls return the same list; files written afterwards
// are still found by data_open but not listed.
const char* const* build_file_index();
int file_index_size();                                     // entries, all priorities
void describe_index_entry(int index, char* buf, int size);  // "name -> path"
bool data_exists(const char* name);       // name (with or without "@") is in the index
char* file_to_string(const char* name);   // whole file, NUL-terminated (qz_free it);
                                          // nullptr when missing or 16 MiB or longer
// Renames a file (data names mean the home folder), replacing the target.
bool data_rename(const char* from, const char* to);
// True when f reads the whole of the file `name` names (a data name means the
// home folder): the same device and inode, however the two are spelled.
// False for archive members and names that do not exist.
bool data_same_file(DataFile* f, const char* name);
// Frees the index and file list and forgets the search path; the next call
// builds them again (tests switch folders this way).
void files_shutdown();

// --- scrambling ------------------------------------------------------------------
const uint32_t SCRAMBLE_KEY = 0x4B6F7276u;
// XORs count bytes with the keystream continuing from *state (start it at
// SCRAMBLE_KEY for the first byte of a file).
void scramble_bytes(uint32_t* state, void* data, int count);
