/*
 * Holds the audio output pointer and the listener's position, right axis and velocity, and turns a
 * source's position and velocity into a platform voice's rate, volume and pan. place_voice reads
 * the shared audio_listener, so the listener has to be set for the frame before voices are placed.
 * It chains the helpers: Doppler factor, then distance attenuation, then the clamped conversions
 * to platform integers.
 */
#include "audio/listener.h"

#include <math.h>
#include <string.h>

#include "platform/audio.h"

static KaplAudio* output;
AudioListener audio_listener;

void audio_set_output(KaplAudio* audio) { output = audio; }
KaplAudio* audio_output() { return output; }

void audio_set_listener(const float position[3], const float right[3]) {
    memcpy(audio_listener.position, position, sizeof audio_listener.position);
    memcpy(audio_listener.right, right, sizeof audio_listener.right);
}

void audio_set_listener_velocity(const float velocity[3]) {
    memcpy(audio_listener.velocity, velocity, sizeof audio_listener.velocity);
}

static const float INVERSE_SPEED_OF_SOUND = 0.0008767085f;  // 1 / 1140.63 ft/s
static const float NEAR_SQUARED = 1.0f / 1024;             // (1/32 ft)^2

static float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static float distance_squared(const float a[3], const float b[3]) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return dot3(d, d);
}

float doppler_factor(const float X[3], const float V[3], const float Q[3], const float U[3]) {
    float d2 = distance_squared(Q, X);
    // The negated comparison also catches a NaN distance, so a source at the listener or with
    // non-finite coordinates gets no shift.
    if (!(d2 >= NEAR_SQUARED)) return 1;
    float inv = 1 / sqrtf(d2);
    float e[3] = {(Q[0] - X[0]) * inv, (Q[1] - X[1]) * inv, (Q[2] - X[2]) * inv};
    float a = 1 - dot3(U, e) * INVERSE_SPEED_OF_SOUND;
    float b = 1 - dot3(V, e) * INVERSE_SPEED_OF_SOUND;
    if (a > 8 * b) return 0.125f;
    return a / b;
}

float distance_attenuation(float d) {
    // Example: at 49 ft a = 1 + 48 / 48 = 2, half loudness; closer than 1 ft the result would drop
    // below 1 and is held at 1, so nearness never amplifies.
    float a = 1 + (d - 1) / 48;
    return a > 1 ? a : 1;
}

int voice_volume(float loudness) {
    float v = loudness * 32767;
    if (!(v >= 0)) return 0;  // negative or not a number
    if (loudness > 1) return 32767;
    return (int)v;
}

int voice_rate(float doppler, float base_hz) {
    float r = doppler * base_hz;
    // A NaN rate also fails the test and becomes 100 Hz.
    if (!(r >= 100)) return 100;
    if (r > 1000000) return 1000000;
    return (int)r;
}

int voice_pan(const float X[3], const float Q[3], const float right[3]) {
    float d2 = distance_squared(X, Q);
    if (!(d2 >= NEAR_SQUARED)) return 0;
    float to[3] = {X[0] - Q[0], X[1] - Q[1], X[2] - Q[2]};
    // The projection of the unit direction on the right axis: a source straight to the right gives
    // 32767, straight to the left -32767, ahead or behind 0.
    float p = dot3(to, right) / sqrtf(d2) * 32767;
    // NaN gives 0 here; minus infinity gives -32768.
    if (!(p >= -32768)) return p < 0 ? -32768 : 0;
    return p > 32767 ? 32767 : (int)p;
}

float place_voice(KaplSound* voice, const float X[3], const float V[3], float level, bool clamp_first, float after,
                  float base_hz) {
    const AudioListener& l = audio_listener;
    float D = doppler_factor(X, V, l.position, l.velocity);
    float A = distance_attenuation(sqrtf(distance_squared(l.position, X)));
    // Example: level 0.8 at 49 ft gives loudness 0.4.
    float loudness = level / A;
    // Track sounds pass true, so a stored volume above 1 is limited before the volume settings in
    // `after` scale it.
    if (clamp_first) loudness = loudness < 0 ? 0 : loudness > 1 ? 1 : loudness;
    kapl_set_sound_rate(voice, voice_rate(D, base_hz));
    kapl_set_sound_volume(voice, voice_volume(loudness * after));
    kapl_set_sound_pan(voice, voice_pan(X, l.position, l.right));
    return D;
}
