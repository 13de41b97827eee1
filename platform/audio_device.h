#pragma once
// The system audio output: the software mixer of platform/audio.h fed to the
// raw audio stream of SDL from an audio thread of our own.
//
// Options (platform/options.h): `dsnd` and `waveout` (flags, both on) are the
// output kinds in the order tried; this platform has no per-sound system
// mixer, so only `waveout`, the stream, is ever opened.  `sound-rate` (22050
// Hz), `sound-channels` (16 sounds heard at once) and `sound-mixahead` (125 ms
// queued ahead) shape it.  The output is 8-bit unsigned, stereo when the device
// gives two channels, cut into 64 fragments of rate / 64 samples; the thread
// keeps mixahead * 64 / 1000 of them (1..32) queued.
#include "platform/audio.h"

// Opens the system output; none (and the game runs silent) when the output is
// switched off, no device exists or opening fails, each with its log line.
KaplAudio* kapl_open_audio(KaplWindow* window);
