#pragma once
// Track sounds: positioned sounds a track script adds and controls, heard with
// the same Doppler shift, distance fade and pan as the engines.
//
// At most 256, kept in the order they were added, each with its voice, file
// name, position, velocity, base frequency (Hz) and volume.  A sample file is
// raw 16-bit signed little-endian audio, turned into 8-bit unsigned samples at
// the output rate; a second sound from the same file shares its samples.
struct KaplSound;

enum { TRACK_SOUND_MAX = 256 };

// Adds a sound from a file: its index 0..255, or -1 when 256 exist, the file is
// missing or empty, or audio is closed.  The new sound is silent, not looping,
// at position and velocity 0 and base frequency 0.
int add_track_sound(const char* file);
// Each returns 1, or 0 for an index outside 0..count-1.
int start_track_sound(int index);   // plays from the start
int stop_track_sound(int index);
int set_track_sound_loop(int index, bool loop);
int set_track_sound_frequency(int index, float hz);
int set_track_sound_volume(int index, float volume);
int set_track_sound_position(int index, const float position[3]);
int set_track_sound_velocity(int index, const float velocity[3]);
int track_sound_count();
// The platform voice of a sound (tests); none outside 0..count-1.
KaplSound* track_sound_voice(int index);
// Destroys every voice and empties the list (track load, exit).
void free_track_sounds();

// Per frame, after the engines: rate = Doppler * base frequency (100 Hz when
// it was never set), loudness = clamp(volume / attenuation, 0, 1) * volume
// setting * 0.1 * factor * comp_volume * 0.1, and the pan.
void update_track_sounds(float factor, float volume_setting, float comp_volume_setting);
