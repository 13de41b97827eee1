// race_start_audio OUT.raw [SECONDS]
//
// The sound of a race start, recorded the way --record-audio records it
// (16-bit mono at 88320 Hz, one block of 690 samples per tic): ten riders
// on "rabbithill" (the local rider on a 450 four-stroke and nine robots of
// the roster on 125 two-strokes and 250 four-strokes), heard from a
// spectator 60 ft down the track and 35 ft to the side of the start line.
// Until the robot drivers ride, every rider here follows the same script:
// at the gate, blips of the throttle and a held rev in the last two seconds;
// at the drop, full throttle, shifting up at the bike's shift speed, steering
// held straight.  The gate drops 6 s after the reset; SECONDS (20 unless
// given) of sound in all.  The game data comes from $QZ_HOME, else this
// program's folder.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/settings.h"
#include "audio/engine_sound.h"
#include "audio/listener.h"
#include "audio/track_sounds.h"
#include "bike/bike.h"
#include "bike/engine.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "core/slots.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "platform/audio.h"
#include "race/race.h"
#include "session/reset.h"
#include "track/session.h"

static const int robot_numbers[9] = {20, 40, 25, 45, 30, 50, 35, 54, 21};

// The rider's hand for bike `slot` at tic t of the session.
static void script_controls(Bike* bike, int slot, int t, int drop) {
    const BikeInfo* info = bike_info(bike);
    float rpm = engine_rpm(bike);
    if (t < drop) {
        // Blips: each rider on its own rhythm; the last 2 s held near 4000.
        double phase = t * seconds_per_tic * (0.9 + 0.13 * slot) + slot * 0.37;
        bool blip = fmod(phase, 1.3) < 0.25;
        float target = t > drop - 2 * tics_per_second ? 4000 : blip ? 4500 : 0;
        set_throttle(bike, rpm < target ? 0.7f : 0);
        set_clutch(bike, 1);
        set_shift(bike, 0);
        return;
    }
    // The engine speed the rear wheel's ground speed allows in this gear (a
    // 13 inch rolling radius); more than 15 % and 2500 rpm over it is
    // wheelspin, and the rider rolls off a little.
    float final_drive = info->sprockets[1] / info->sprockets[0];
    float gear_rpm = bike_speed(bike) / 1.083f * engine_overall_ratio(info, bike_gear(bike), final_drive) *
                     (float)ENGINE_RPM_PER_RAD_S;
    set_throttle(bike, rpm > gear_rpm * 1.15f + 2500 ? 0.3f : 1);
    set_clutch(bike, 1);
    set_steer(bike, 0);
    set_sit(bike, 0);
    set_lean(bike, 0.3f);
    // Up a gear over the shift speed, at most every 0.6 s (the request is
    // taken on its rising edge).
    static int last_shift[RIDER_SLOTS];
    bool up = gear_rpm > info->shift_up_rpm && bike_gear(bike) < 5 && t - last_shift[slot] > 0.6 * tics_per_second;
    if (up) last_shift[slot] = t;
    set_shift(bike, up ? 1 : 0);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: race_start_audio OUT.raw [SECONDS]\n");
        return 1;
    }
    double seconds = argc > 2 ? atof(argv[2]) : 20;
    FILE* out = fopen(argv[1], "wb");
    if (!out) return 1;
    build_file_index();
    settings_defaults();
    rider_profile_init();
    for (int i = 0; i < bike_model_count(); i++)
        if (bike_menu_name(i) && !strcmp(bike_menu_name(i), "crf450(2011)")) rider_profile.bike.index = i;
    create_bike_world();
    if (!find_tracks()) return 1;
    select_track("rabbithill");

    KaplAudio* audio = kapl_open_readback_audio(nullptr, 88320, (int)(88320 * seconds_per_tic));
    audio_set_output(audio);
    int codes[RIDER_SLOTS] = {};
    codes[0] = SLOT_CODE_PLAYER;
    for (int i = 0; i < 9; i++) codes[i + 1] = SLOT_CODE_NUMBER + robot_numbers[i];
    reset_session(codes, false, false, 0, 3, 1);
    if (!loaded_track.loaded) return 1;
    const int drop = 6 * tics_per_second;
    race.drop_tic = drop;

    // The spectator: down the track from the middle of the line, to the
    // right, looking back at the gate.
    double centre[3] = {0, 0, 0}, p[3], rotation[12];
    int riders = 0;
    for (int s = 0; s < RIDER_SLOTS; s++) {
        Bike* bike = bike_in_slot(s);
        if (!bike) continue;
        bike_position(bike, p);
        for (int i = 0; i < 3; i++) centre[i] += p[i];
        riders++;
        printf("slot %d: %s (%s)\n", s, bike_info(bike)->name, bike_info(bike)->engine_class);
    }
    for (int i = 0; i < 3; i++) centre[i] /= riders;
    bike_rotation(bike_in_slot(0), rotation);
    // A bike faces its -z axis; its x axis is its right.
    float forward[3] = {(float)-rotation[2], 0, (float)-rotation[10]};
    float len = sqrtf(forward[0] * forward[0] + forward[2] * forward[2]);
    forward[0] /= len;
    forward[2] /= len;
    float bike_right[3] = {-forward[2], 0, forward[0]};
    float spectator[3], listener_right[3];
    for (int i = 0; i < 3; i++) {
        spectator[i] = (float)centre[i] + 60 * forward[i] + 35 * bike_right[i];
        listener_right[i] = -bike_right[i];  // facing back down the track
    }
    spectator[1] += 8;
    const float still[3] = {0, 0, 0};
    audio_set_listener(spectator, listener_right);
    audio_set_listener_velocity(still);

    AudioFrame frame = {1, 10, 8, 0};
    int tics = (int)(seconds * tics_per_second);
    for (int t = 0; t < tics; t++) {
        for (int s = 0; s < RIDER_SLOTS; s++)
            if (Bike* bike = bike_in_slot(s)) script_controls(bike, s, race.tic, drop);
        run_tic();
        // A frame every second tic: 64 frames per second.
        if (t % 2 == 0) audio_update(&frame);
        const int16_t* block = kapl_readback_block(audio);
        fwrite(block, 2, (size_t)(88320 * seconds_per_tic), out);  // little-endian machine
        if (t % tics_per_second == 0) {
            bike_position(bike_in_slot(0), p);
            printf("%5.1f s: rider 0 at %.0f rpm, gear %d, %.0f ft/s%s, %.0f ft from the spectator\n",
                   t * seconds_per_tic, engine_rpm(bike_in_slot(0)), bike_gear(bike_in_slot(0)) + 1,
                   bike_speed(bike_in_slot(0)), bike_crash_timer(bike_in_slot(0)) ? " (down)" : "",
                   sqrt(pow(p[0] - spectator[0], 2) + pow(p[1] - spectator[1], 2) + pow(p[2] - spectator[2], 2)));
        }
    }
    fclose(out);
    close_session();
    free_track_sounds();
    kapl_close_audio(audio);
    return 0;
}
