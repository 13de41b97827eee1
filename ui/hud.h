#pragma once
// The HUD drawn over the 3D view: statistics lines (frames per second, race
// time, ping, speed), the render statistics, the message lines, the race
// banner, the gauges of the viewed rider (tachometer, gear, pit board, lean
// indicator, track map with the riders, suspension graph), the "Paused" and
// warm-up banners, and the title and loading screens.
//
// What to show comes in the frame view (gfx/frame.h), built by the game
// once per frame; the race, the standings and the bikes are read through
// their const accessors.
struct FrameView;

// Everything the frame view asks for over the drawn world: with show_hud
// the gauges (when asked for), the HUD text and the race banner; then the
// "Paused" banner and the console line.
void draw_frame_hud(const FrameView* view);
// The HUD text over the view (the results table, statistics, render
// statistics, "Dabbing!", messages) in the view's viewport.
void draw_hud(const FrameView* view);
// The gauges of the viewed rider (rider and chase views).
void draw_gauges(const FrameView* view);
// The race banner (track name and race length) while the race clock is
// below 3 s, fading out in the third second.
void draw_race_banner(const FrameView* view);
// "Paused" (line 2) and "Warmup mode - collisions disabled" (line 29) at
// text size 30.
void draw_banner(const char* text, int line, int width, int height);
// Clear to black, the title picture covering the screen at 2:1, the text
// (when not empty) at size 25 in white at the top-left, the build string at
// the bottom right.
void draw_title_screen(const char* text, int width, int height);

// --- pieces, shared with tests ----------------------------------------------
// "%d:%02d.%d": minutes, seconds, tenths; negative times show as 0.
void format_race_clock(char* out, int size, double seconds);
// "%d:%02d.%03d": minutes, seconds, milliseconds of a time in tics.
void format_lap_time(char* out, int size, int tics);
// Seconds between two riders at the last timing gate both have passed
// (tics[k] is the tic a rider passed sequence gate k, -1 when missed;
// passed is how many it has passed): rider a's tic minus rider b's.  0 when
// they share no gate with a time.
double gate_gap(const int* tics_a, int passed_a, const int* tics_b, int passed_b);
// The needle's clockwise turn from straight up, degrees.
float tach_needle_degrees(float rpm);
// The shifter picture's cell for a displayed gear (0 neutral, 1.. gears).
void shifter_cell(int gear, int* column, int* row);
// "%d laps", "%d minutes" or "%d minutes + %d laps" (minutes rounded).
void race_length_text(char* out, int size, int laps, int time_limit_tics);
// The bike's lean against the ground under it: atan2 of the ground normal's
// lateral and upward parts in the frame's axes (frame rotation in ODE's 3x4
// layout).
float ground_lean(const double frame_rotation[12], const float ground_normal[3]);
// Segments of the lean band: floor(|l| 31 / pi) + 2.
int lean_segments(float lean);
// " %.5s (%.1f) " for each rider ahead (numbers[i], nearest first) who
// passed this rider's latest timing gate (at my_tic) between 0 and 3 s
// earlier (tics[i], -1 = not passed), all on one line.
void riders_ahead_line(char* out, int size, int my_tic, const char* const* numbers, const int* tics, int count);
// The pit board's lines: the number; "L%d P%d" (lap under way, place) or
// "P%d" in a time trial; "%+.1f " the gap; "Last - " and "Best - " when
// positive (laps in a race, attempts in a time trial); the riders-ahead line.
enum { PIT_BOARD_LINES = 6 };
struct PitBoardInput {
    const char* number;
    bool time_trial;
    int laps;          // completed
    int place;         // 1 = leading
    double gap;        // s: the lead over the second, or minus the deficit
    double last, best; // s, 0 = none
    const char* ahead;
};
int pit_board_lines(const PitBoardInput* in, char lines[PIT_BOARD_LINES][96]);
// The small map marker of a rider in the running order: dark grey once
// finished, green for the leader (orange in the colour-blind palette),
// white otherwise.
void map_marker_colour(bool finished, bool leader, float rgb[3]);
// The HUD's colours that carry a meaning.  Normally green is the leader and
// the high-speed share of the suspension speeds, red the viewed rider's
// arrow, penalties, the tachometer's needle and red zone, a lean past 36
// degrees and the low-speed share, yellow the viewed rider's results row.
struct HudPalette {
    float leader[3], arrow[3], viewed_row[3], penalty[3], needle[3], red_zone[3], lean_warning[3];
    float graph_high[3], graph_low[3];
};
const HudPalette* hud_palette(bool colour_blind);
// The colour-blind palette on or off: the HUD's colours above, told apart
// without red and green (orange and sky blue), and the colour escapes of
// chat and message lines (gfx/text.h).
void hud_set_colour_blind(bool on);
