/*
 * Turns key presses, pad presses and analogue axes into rider controls, and records new bindings
 * by watching devices. Key events set binding_values and pad_values; sum_control_channels reads
 * bound axes, combines each binding's key and pad values, and adds them with signs into
 * control_channels. rider_input then shapes those channels into a RiderInput, with a limited
 * clutch rise and an optional toggling dab held in RiderInputState, and apply_rider_input hands
 * that to the bike. A capture, once begun, is fed by capture_event and polled by capture_tic until
 * an axis or key is bound or escape cancels it.
 */
#include "app/controls.h"

#include <string.h>

#include "app/launch.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "bike/rider.h"
#include "platform/keys.h"
#include "platform/log.h"

// Each row adds its binding's value times scale into one channel; opposing pairs share a channel,
// so left and right held together give a steer of 0.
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
static float pad_values[PAD_BINDINGS];

// Every binding whose key code matches is updated, so one key bound to two actions drives both;
// bindings with no key name or a negative code never match.
void controls_key_event(int code, bool pressed) {
    for (int i = 0; i < BINDING_COUNT; i++) {
        const Binding& b = settings.bindings[i];
        if (b.key_name && b.key_code >= 0 && b.key_code == code) binding_values[i] = pressed ? 1.0f : 0.0f;
    }
    for (int i = 0; i < PAD_BINDINGS; i++) {
        const Binding& b = settings.pad_bindings[i];
        if (b.key_name && b.key_code >= 0 && b.key_code == code) pad_values[i] = pressed ? 1.0f : 0.0f;
    }
}

// Only held key and pad state is cleared; axis bindings are read again on the next sum.
void release_all_controls() {
    memset(binding_values, 0, sizeof binding_values);
    memset(pad_values, 0, sizeof pad_values);
}

float axis_binding_value(int raw, float low, float high) {
    // Divides the raw reading by 32768; with low 0.0625 and high 0.9375, raw 16384 (0.5) maps to
    // (0.5 - 0.0625) / 0.875 = 0.5, and a range with high below low maps in reverse.
    float x = raw / 32768.0f;
    float v;
    if (high == low) v = x >= low ? 1.0f : 0.0f;  // a degenerate range acts as a switch
    else v = (x - low) / (high - low);
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

void sum_control_channels(int (*read_axis)(KaplAxis*)) {
    // Channels are rebuilt from zero each call, and an axis reading replaces any key value held
    // for the same binding.
    memset(control_channels, 0, sizeof control_channels);
    for (int i = 0; i < BINDING_COUNT; i++) {
        const Binding& b = settings.bindings[i];
        if (b.axis && read_axis) binding_values[i] = axis_binding_value(read_axis(b.axis), b.low, b.high);
    }
    for (int i = 0; i < PAD_BINDINGS; i++) {
        const Binding& b = settings.pad_bindings[i];
        if (b.axis && read_axis) pad_values[i] = axis_binding_value(read_axis(b.axis), b.low, b.high);
    }
    // A control held on the keyboard and the pad at once counts once.
    for (const ControlRow& row : control_table) {
        float v = binding_values[row.binding];
        // Pad values exist only for bindings below PAD_BINDINGS, sharing their index with the
        // keyboard binding; the larger of the two is used.
        if (row.binding < PAD_BINDINGS && pad_values[row.binding] > v) v = pad_values[row.binding];
        control_channels[row.channel] += v * row.scale;
    }
}

RiderInput rider_input(const float* ch, float current_clutch, bool reverse_steering, bool sticky_dab,
                       RiderInputState* state) {
    RiderInput in;
    in.steer = reverse_steering ? -ch[CH_STEER] : ch[CH_STEER];
    in.throttle = ch[CH_THROTTLE];
    in.front_brake = ch[CH_FRONT_BRAKE];
    in.rear_brake = ch[CH_REAR_BRAKE];
    bool dab_high = ch[CH_DAB] > 0.5f;
    // Dab toggles on each rise of the channel above 0.5, and that toggle is what sticky_dab passes
    // on.
    if (dab_high && !state->dab_was_high) state->dab_on = !state->dab_on;
    state->dab_was_high = dab_high;
    in.dab = sticky_dab ? (state->dab_on ? 1.0f : 0.0f) : ch[CH_DAB];
    in.back_up = ch[CH_BACK_UP];
    in.lean = ch[CH_LEAN];
    // A clutch channel of 0 targets 1 and anything from 7/8 up targets 0; 0.4375 targets 0.5.
    float target = 1 - ch[CH_CLUTCH] * 8.0f / 7.0f;
    target = target < 0 ? 0 : target > 1 ? 1 : target;
    float rise = (float)(4 * seconds_per_tic);
    // A falling clutch jumps straight to its target; a rising one moves at most rise per call.
    in.clutch = current_clutch < target ? (target - current_clutch > rise ? current_clutch + rise : target) : target;
    // The shift channel becomes -1, 0 or 1 with a 0.5 dead band each side.
    in.shift = ch[CH_SHIFT] > 0.5f ? 1 : ch[CH_SHIFT] < -0.5f ? -1 : 0;
    return in;
}

void apply_rider_input(Bike* bike, const RiderInput* in) {
    set_steer(bike, in->steer);
    set_throttle(bike, in->throttle);
    set_front_brake(bike, in->front_brake);
    set_rear_brake(bike, in->rear_brake);
    set_dab(bike, in->dab);
    set_lean(bike, in->lean);
    set_clutch(bike, in->clutch);
    set_shift(bike, in->shift);
}

// --- binding capture --------------------------------------------------------------

enum { CAPTURE_MAX_AXES = 256 };

// The one capture in progress; target is null when none is running.
static struct {
    Binding* target;
    CaptureAxes axes;
    float start[CAPTURE_MAX_AXES];
    double away_since[CAPTURE_MAX_AXES];  // < 0 while near the start value
    int key;                              // -1 = none pressed
    double key_time;
} capture = {nullptr, {}, {}, {}, -1, 0};

// Closes every watched axis except keep_axis, which now belongs to the binding; -1 closes them
// all.
static void end_capture(int keep_axis) {
    for (int i = 0; i < capture.axes.count && i < CAPTURE_MAX_AXES; i++)
        if (i != keep_axis && capture.axes.close_axis) capture.axes.close_axis(capture.axes.axes[i]);
    capture.target = nullptr;
    capture.key = -1;
}

void begin_binding_capture(Binding* target, const CaptureAxes* axes, double game_clock) {
    // Starting a new capture ends the old one and closes its axes.
    if (capture.target) end_capture(-1);
    capture.target = target;
    capture.axes = *axes;
    if (capture.axes.count > CAPTURE_MAX_AXES) capture.axes.count = CAPTURE_MAX_AXES;
    for (int i = 0; i < capture.axes.count; i++) {
        // Start positions use the same 1/32768 scale as axis_binding_value.
        capture.start[i] = axes->read_axis(axes->axes[i]) / 32768.0f;
        capture.away_since[i] = -1;
    }
    capture.key = -1;
    capture.key_time = game_clock;
}

bool binding_capture_active() { return capture.target != nullptr; }

void capture_tic(double game_clock) {
    if (!capture.target) return;
    for (int i = 0; i < capture.axes.count; i++) {
        float v = capture.axes.read_axis(capture.axes.axes[i]) / 32768.0f;
        float moved = v - capture.start[i];
        // An axis back within 0.5 of its start position restarts its timer.
        if (moved <= 0.5f && moved >= -0.5f) {
            capture.away_since[i] = -1;
            continue;
        }
        if (capture.away_since[i] < 0) capture.away_since[i] = game_clock;
        // An axis must stay more than 0.5 away from its start for over 0.25 of game_clock; axes
        // are checked before the key, so an axis wins within the same tic.
        if (game_clock - capture.away_since[i] > 0.25) {
            Binding* b = capture.target;
            if (b->axis && capture.axes.close_axis) capture.axes.close_axis(b->axis);
            clear_binding(b);
            b->axis_name = intern_text(capture.axes.names[i]);
            b->axis = capture.axes.axes[i];
            // The range spans 1/16 to 15/16 of the move: from a start of 0 moved to 0.8, low is
            // 0.05 and high 0.75.
            b->low = capture.start[i] + moved / 16;
            b->high = capture.start[i] + moved * 15 / 16;
            if (kapl_verbosity()) kapl_log("Done watching pots\n");
            end_capture(i);
            return;
        }
    }
    // A key binds 0.25 after its press whether or not it has been released.
    if (capture.key >= 0 && game_clock - capture.key_time >= 0.25) {
        Binding* b = capture.target;
        char name[1100];
        kapl_key_name(capture.key, name, sizeof name);
        if (b->axis && capture.axes.close_axis) capture.axes.close_axis(b->axis);
        clear_binding(b);
        // A key with an empty name leaves the binding cleared.
        if (name[0]) {
            b->key_name = intern_text(name);
            b->key_code = capture.key;
        }
        end_capture(-1);
    }
}

void capture_event(int code, bool pressed, int esc_code, double game_clock) {
    // Releases are ignored, and escape ends the capture with the binding untouched.
    if (!capture.target || !pressed) return;
    if (code == esc_code) {
        end_capture(-1);
        return;
    }
    // Only the first key pressed counts; later presses do not restart the timer.
    if (capture.key < 0) {
        capture.key = code;
        capture.key_time = game_clock;
    }
}
