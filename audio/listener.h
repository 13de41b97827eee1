#pragma once
// What every game voice shares: the audio output the voices play on, the
// listener (the camera the frame was drawn from) and the rules that place a
// voice relative to it, Doppler shift, fading with distance and stereo pan.
//
// Positions are in feet, velocities in ft/s.  Sound runs at 1140.63 ft/s.
struct KaplAudio;
struct KaplSound;

// The output the engine and track sounds create their voices on; none while
// audio is closed (the game then runs silent).
void audio_set_output(KaplAudio* audio);
KaplAudio* audio_output();

struct AudioListener {
    float position[3];
    float right[3];     // the camera's right-hand axis in world coordinates
    float velocity[3];
};
extern AudioListener audio_listener;
void audio_set_listener(const float position[3], const float right[3]);
void audio_set_listener_velocity(const float velocity[3]);

// Doppler factor for a source at X moving with V, heard by the listener at Q
// moving with U: with e the unit vector from X to Q, a = 1 - (U.e) / c and
// b = 1 - (V.e) / c; a / b, except 0.125 when a > 8 b, and 1 within 1/32 ft.
float doppler_factor(const float X[3], const float V[3], const float Q[3], const float U[3]);
// Distance attenuation: max(1, 1 + (d - 1) / 48).  Full loudness up to 1 ft,
// half at 49 ft.
float distance_attenuation(float distance);
// Loudness 0..1 to a platform volume: 0 below 0, 32767 above 1, else
// trunc(loudness * 32767).
int voice_volume(float loudness);
// Playback rate for a Doppler factor and base frequency: trunc(D * base),
// 100 Hz below and 1000000 Hz above the limits (for engines, base 44100 gives
// the limits D < 0.0022675737 and D > 22.675737).
int voice_rate(float doppler, float base_hz);
// Pan of a source at X: 0 within 1/32 ft, else the cosine of its direction to
// the right-hand axis times 32767.
int voice_pan(const float X[3], const float Q[3], const float right[3]);

// Sets rate, volume and pan of a voice for a source at X moving with V:
// loudness = level / attenuation (clamped to 0..1 first when `clamp_first`),
// times `after`.  Returns the Doppler factor.
float place_voice(KaplSound* voice, const float X[3], const float V[3], float level, bool clamp_first, float after,
                  float base_hz);
