// audition CLASS OUT.raw
//
// Plays one bike class's engine sound through the game's synthesiser and
// mixer, as --record-audio would record it (16-bit mono at 88320 Hz), with
// the engine data from the game data folder ($QZ_HOME, else this program's
// folder): idle, a blip, a pull from idle to the limiter at full load,
// closed-throttle coasting down, then a pass-by at 60 ft/s.  For listening
// to and looking at (tools/spectrogram) what the data builder made.
#include <stdio.h>
#include <string.h>

#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "platform/audio.h"

struct Segment {
    double seconds;
    float rpm_from, rpm_to, load;  // load 0..1 of the class's torque range
    bool passing;
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: audition CLASS OUT.raw\n");
        return 1;
    }
    const char* cls = argv[1];
    FILE* out = fopen(argv[2], "wb");
    if (!out) return 1;
    build_file_index();
    KaplAudio* audio = kapl_open_readback_audio(nullptr, 88320, 690);
    audio_set_output(audio);
    const float zero[3] = {0, 0, 0}, right[3] = {1, 0, 0};
    audio_set_listener(zero, right);
    audio_set_listener_velocity(zero);
    engine_sound_setup(0, cls, nullptr);
    const EngineSoundParams* p = engine_sound_params(0);
    float top = strcmp(cls, "50") == 0 ? 12000 : cls[strlen(cls) - 1] == 'f' ? 11000 : 10000;
    if (!strcmp(cls, "125") || !strcmp(cls, "250f")) top = 12500;
    const Segment segments[] = {
        {2.0, 1500, 1500, 0.15f, false},    // idle
        {0.3, 1500, top * 0.6f, 1, false},  // a blip
        {0.7, top * 0.6f, 1500, 0, false},
        {1.0, 1500, 1500, 0.15f, false},
        {4.0, 1500, top, 1, false},         // a pull to the limiter
        {3.0, top, 2500, 0, false},         // coasting down
        {4.0, top * 0.7f, top * 0.7f, 0.8f, true},  // a pass-by
    };
    for (const Segment& s : segments) {
        int tics = (int)(s.seconds / seconds_per_tic);
        for (int t = 0; t < tics; t++) {
            double f = (double)t / tics;
            float rpm = (float)(s.rpm_from + (s.rpm_to - s.rpm_from) * f);
            float torque = p->lowtorque + s.load * (p->hightorque - p->lowtorque);
            float at[3] = {0, 0, -3}, velocity[3] = {0, 0, 0};
            if (s.passing) {
                at[0] = (float)(-120 + 240 * f);
                at[2] = -15;
                velocity[0] = 60;
            }
            // One update per frame at 64 frames per second.
            if (t % 2 == 0) engine_sound_update_slot(0, rpm, torque, at, velocity, 1);
            const int16_t* block = kapl_readback_block(audio);
            fwrite(block, 2, 690, out);  // little-endian machine
        }
    }
    fclose(out);
    free_slot_voices();
    kapl_close_audio(audio);
    return 0;
}
