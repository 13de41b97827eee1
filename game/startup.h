#pragma once
// Program entry: start-up in its fixed order, the main loop, then the
// shutdown in its fixed order.  Returns the process exit status.
int korvax_main(int argc, char** argv);

// Set at start-up when the built-in bike and rider shapes are the stock ones;
// joining a server requires it.
extern bool stock_models;

// The video mode list: 0 "Default Fullscreen", 1 "Windowed", then "%dx%d" for
// each display mode of the desktop's colour depth.
struct VideoMode {
    const char* label;
    int width, height;
};
int video_mode_count();
const VideoMode* video_mode(int index);

// Demos found at start-up: "demos/<name>.qzdemo" files of the file index.
struct DemoEntry {
    const char* file;  // file-index name
    char* display;     // the part after the last "/" up to the last "."
};
int demo_count();
const DemoEntry* demo_entry(int index);
// Fills the demo list from a file list (NULL-terminated names).
void build_demo_list(const char* const* names);
void free_demo_list();
// The digest that the stock-model check compares: the seven stock shape files
// concatenated (a file that cannot be opened adds nothing).
void stock_model_digest(char hex[41]);

// --record-audio: the mix at 88320 Hz, one block of the samples in one tic,
// the whole part of 88320 * seconds_per_tic (690).
enum { AUDIO_RECORD_RATE = 88320 };
int audio_record_block();
// With audio recording, mixes the tic's block and appends its 1380 bytes
// (16-bit little-endian mono) to the recording file.
void write_tic_audio();
