#include "app/controls.h"

#include <string.h>

#include "app/settings.h"
#include "app/ticclock.h"

const ControlRow control_table[CONTROL_ROWS] = {
    {BIND_LEFT, CH_STEER, 1},           {BIND_RIGHT, CH_STEER, -1},
    {BIND_THROTTLE, CH_THROTTLE, 1},    {BIND_FRONT_BRAKE, CH_FRONT_BRAKE, 1},
    {BIND_REAR_BRAKE, CH_REAR_BRAKE, 1}, {BIND_UPSHIFT, CH_SHIFT, 1},
    {BIND_DOWNSHIFT, CH_SHIFT, -1},     {BIND_CLUTCH, CH_CLUTCH, 1},
    {BIND_DAB, CH_DAB, 1},              {BIND_BACK_UP, CH_BACK_UP, 1},
    {BIND_LEAN_FORWARD, CH_LEAN, -1},   {BIND_LEAN_BACKWARD, CH_LEAN, 1},
};

float control_channels[CONTROL_CHANNELS];
float binding_values[BINDING_COUNT];

void controls_key_event(int code, bool pressed) {
    for (int i = 0; i < BINDING_COUNT; i++) {
        const Binding& b = settings.bindings[i];
        if (b.key_name && b.key_code >= 0 && b.key_code == code) binding_values[i] = pressed ? 1.0f : 0.0f;
    }
}

void release_all_controls() { memset(binding_values, 0, sizeof binding_values); }

float axis_binding_value(int raw, float low, float high) {
    float x = raw / 32768.0f;
    float v;
    if (high == low) v = x >= low ? 1.0f : 0.0f;  // a degenerate range acts as a switch
    else v = (x - low) / (high - low);
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

void sum_control_channels(int (*read_axis)(KaplAxis*)) {
    memset(control_channels, 0, sizeof control_channels);
    for (int i = 0; i < BINDING_COUNT; i++) {
        const Binding& b = settings.bindings[i];
        if (b.axis && read_axis) binding_values[i] = axis_binding_value(read_axis(b.axis), b.low, b.high);
    }
    for (const ControlRow& row : control_table) control_channels[row.channel] += binding_values[row.binding] * row.scale;
}

RiderInput rider_input(const float* ch, float current_clutch, bool reverse_steering, bool sticky_dab,
                       RiderInputState* state) {
    RiderInput in;
    in.steer = reverse_steering ? -ch[CH_STEER] : ch[CH_STEER];
    in.throttle = ch[CH_THROTTLE];
    in.front_brake = ch[CH_FRONT_BRAKE];
    in.rear_brake = ch[CH_REAR_BRAKE];
    bool dab_high = ch[CH_DAB] > 0.5f;
    if (dab_high && !state->dab_was_high) state->dab_on = !state->dab_on;
    state->dab_was_high = dab_high;
    in.dab = sticky_dab ? (state->dab_on ? 1.0f : 0.0f) : ch[CH_DAB];
    in.back_up = ch[CH_BACK_UP];
    in.lean = ch[CH_LEAN];
    float target = 1 - ch[CH_CLUTCH] * 8.0f / 7.0f;
    target = target < 0 ? 0 : target > 1 ? 1 : target;
    float rise = (float)(4 * seconds_per_tic);
    in.clutch = current_clutch < target ? (target - current_clutch > rise ? current_clutch + rise : target) : target;
    in.shift = ch[CH_SHIFT] > 0.5f ? 1 : ch[CH_SHIFT] < -0.5f ? -1 : 0;
    return in;
}
