#pragma once
// Writing ".saf" data archives.  An archive is a text header of lines
// "<size> <name>\n", one per member, ended by "-\n", followed directly by the
// members' bytes in header order.  Reading archives is the file layer's job
// (files/datafile.h).

// Packs count files (read from the operating-system paths source_paths[i]) as
// members named member_names[i] ("/" separators) into the archive at path (a
// data name or a plain path; missing folders are created).  False, with a log
// line, when a source cannot be read, a name cannot be stored in a header line
// or the archive cannot be written; no partial archive is left behind.
bool write_saf_archive(const char* path, const char* const* member_names, const char* const* source_paths,
                       int count);
