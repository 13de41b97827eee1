#pragma once
// Folders of the user and of the program, and the desktop file browser.
// Paths use "/" separators and carry no trailing "/".

// The user's local application-data folder: $XDG_DATA_HOME, else
// $HOME/.local/share.  False when neither can be determined.
bool kapl_app_data_folder(char* buf, int size);
// The folder that holds the running executable.  False when unknown.
bool kapl_exe_folder(char* buf, int size);
// Opens folder in the desktop's file browser (xdg-open, started directly with
// an argument vector, never through a shell).  Returns whether it started.
bool kapl_open_folder(const char* folder);
