#pragma once
// From bound inputs to the nine control channels, and from the channels to a
// rider's controls.
//
// Every binding (app/settings.h) has a current value 0..1: a key binding is 1
// while its key is down, an axis binding follows its axis.  Before each tic
// the channels are cleared and every row of the control table adds its
// binding's value times its scale to its channel.

struct KaplAxis;
struct Bike;
struct Binding;

enum ControlChannel {
    CH_STEER, CH_THROTTLE, CH_FRONT_BRAKE, CH_REAR_BRAKE, CH_SHIFT, CH_CLUTCH, CH_DAB, CH_BACK_UP, CH_LEAN,
    CONTROL_CHANNELS
};

struct ControlRow {
    int binding;   // BindingId
    int channel;   // ControlChannel
    float scale;
};
enum { CONTROL_ROWS = 12 };
extern const ControlRow control_table[CONTROL_ROWS];

extern float control_channels[CONTROL_CHANNELS];
extern float binding_values[];  // one per BindingId, 0..1

// A key event: every binding whose key code equals code takes 1 or 0.
void controls_key_event(int code, bool pressed);
// Releases every held binding value (loading screens drain the releases).
void release_all_controls();
// The value of an axis binding for a raw axis reading (32768 = 1.0):
// clamp((raw / 32768 - low) / (high - low), 0, 1).
float axis_binding_value(int raw, float low, float high);
// Clears the channels, reads every axis binding through read_axis and sums
// the control table into the channels.  A control's gamepad binding
// (settings.pad_bindings) is its second source: the larger value counts.
void sum_control_channels(int (*read_axis)(KaplAxis* axis));

// The rider's controls from the channels.  State carries the sticky dab
// toggle between tics.
struct RiderInputState {
    bool dab_on;        // sticky dab: the current toggle
    bool dab_was_high;  // channel 6 above 0.5 on the previous tic
};
struct RiderInput {
    float steer, throttle, front_brake, rear_brake, dab, back_up, lean, clutch;
    int shift;  // +1, -1 or 0
};
// current_clutch is the bike's clutch now: the clutch rises toward its
// target by at most 4 tics' worth per tic, and drops to a lower target at once.
RiderInput rider_input(const float* channels, float current_clutch, bool reverse_steering, bool sticky_dab,
                       RiderInputState* state);
// Writes a rider input to a bike's controls through the bike's setters
// (each clamps its value; throttle, dab and lean stay 0 while the rider is down).
void apply_rider_input(Bike* bike, const RiderInput* in);

// Binding capture (the menus start it when a binding is activated): every
// watched axis is read each tic; an axis that stays more than 0.5 away from
// its start value for more than 0.25 s of game clock wins and is bound over
// 1/16 .. 15/16 of its travel.  A key pressed meanwhile is bound once 0.25 s
// pass without an axis winning; "esc" cancels.  The axes are opened by the
// caller and handed over; capture keeps the winner open in the binding and
// closes the rest through close_axis.
struct CaptureAxes {
    int count;
    const char* const* names;
    KaplAxis* const* axes;
    int (*read_axis)(KaplAxis* axis);
    void (*close_axis)(KaplAxis* axis);
};
void begin_binding_capture(Binding* target, const CaptureAxes* axes, double game_clock);
bool binding_capture_active();
// Once per tic while active.
void capture_tic(double game_clock);
// A key event while active; esc_code cancels.
void capture_event(int code, bool pressed, int esc_code, double game_clock);
