#pragma once
// Process services used after a track has loaded: keep the game's memory
// resident and run at a raised priority.  Each step is logged with its result.
void kapl_boost_process();
// A write past the file-size limit fails (EFBIG), and the program says so,
// instead of the process being killed by SIGXFSZ without a word.  Every
// program calls it first thing.
void kapl_ignore_file_size_signal();
