/*
 * Draws the race head-up display each frame: pure formatting helpers (clocks, gate gaps, needle
 * angle, shifter cell, lean, pit-board lines), a results table, grey statistics lines, the gauges
 * (tach, gear, lean arc, track map, pit board, suspension graph), banners and the title screen.
 * draw_frame_hud is the per-frame entry: gauges first, then the text lines, then the race banner,
 * with the pause, warmup and console banners drawn even when the HUD is hidden. Rectangles and
 * pictures take pixel coordinates set by pixel_space, while text_begin switches to line units, so
 * pixel_space must be called again after any text before more shapes are drawn. The colour_blind
 * flag picks the palette row every drawing step reads, stat_max keeps running maxima between
 * frames, and function-local statics cache HUD texture ids loaded on first use.
 */
#include "ui/hud.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/engine.h"
#include "bike/rider.h"
#include "bike/tyres.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/images/texture.h"
#include "gfx/frame.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "gfx/riders.h"
#include "gfx/terrain_render.h"
#include "net/client.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "track/erosion.h"
#include "track/scenery.h"
#include "track/session.h"
#include "track/terrain.h"
#include "gfx/text.h"

static const char* const build_string = "2022-05-19-1623 snapshot";
static const float white[3] = {1, 1, 1};

// --- pieces ------------------------------------------------------------------

void format_race_clock(char* out, int size, double seconds) {
    // The negated test also turns NaN into 0. Example: 83.46 s gives 834 tenths, so 834 / 600 = 1
    // minute, 83 % 60 = 23 seconds and 4 tenths: "1:23.4".
    if (!(seconds > 0)) seconds = 0;
    long tenths = (long)floor(seconds * 10);
    snprintf(out, (size_t)size, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
}

void format_lap_time(char* out, int size, int tics) {
    if (tics < 0) tics = 0;
    // Rounded to the nearest millisecond; 83456 ms prints as "1:23.456".
    long ms = (long)((double)tics * seconds_per_tic * 1000 + 0.5);
    snprintf(out, (size_t)size, "%ld:%02ld.%03ld", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

double gate_gap(const int* tics_a, int passed_a, const int* tics_b, int passed_b) {
    // Walks back from the last gate both riders have passed to the latest one where both tics are
    // recorded (not negative). The result is positive when rider a passed that gate later, that
    // is, when a is behind; 0 when no common gate has tics.
    for (int g = (passed_a < passed_b ? passed_a : passed_b) - 1; g >= 0; g--)
        if (tics_a[g] >= 0 && tics_b[g] >= 0) return (tics_a[g] - tics_b[g]) * seconds_per_tic;
    return 0;
}

// Linear in rpm: 8000 rpm gives 0.375 - 0.375 = 0 degrees (straight up), 0 rpm gives -135 degrees
// and 16000 rpm gives +135 degrees.
float tach_needle_degrees(float rpm) { return (rpm * 0.000046875f - 0.375f) * 360; }

void shifter_cell(int gear, int* column, int* row) {
    // Cells of a 3 x 3 grid read row by row: gear 4 gives column 1, row 1; gear 9 wraps back to
    // row 0.
    if (gear < 0) gear = 0;
    *column = gear % 3;
    *row = (gear / 3) % 3;
}

void race_length_text(char* out, int size, int laps, int time_limit_tics) {
    // Minutes are rounded, so a limit of 90.4 s prints as 2 minutes. A limit of 0 or less names
    // laps only; laps of 0 or less name minutes only.
    int minutes = (int)lround(time_limit_tics * seconds_per_tic / 60);
    if (time_limit_tics <= 0) snprintf(out, (size_t)size, "%d laps", laps);
    else if (laps <= 0) snprintf(out, (size_t)size, "%d minutes", minutes);
    else snprintf(out, (size_t)size, "%d minutes + %d laps", minutes, laps);
}

float ground_lean(const double r[12], const float n[3]) {
    // Projects the ground normal onto the axes held in entries (0, 4, 8) and (1, 5, 9) of r; the
    // angle is 0 when the normal lies along the second of them, and its sign gives the side of the
    // lean.
    double x = n[0] * r[0] + n[1] * r[4] + n[2] * r[8];
    double y = n[0] * r[1] + n[1] * r[5] + n[2] * r[9];
    return (float)atan2(x, y);
}

// Arc segments for the lean indicator: 2 when upright, 8 at pi/5 (6.2 truncated, plus 2), 33 at
// pi.
int lean_segments(float lean) { return (int)(fabsf(lean) * 31 / (float)M_PI) + 2; }

static bool colour_blind;

void hud_set_colour_blind(bool on) {
    colour_blind = on;
    // The text module keeps its own copy so its colours follow the same setting.
    text_set_colour_blind(on);
}

// Red for warnings and green for the good news, and the same meanings told
// apart without red and green: orange against sky blue (Okabe and Ito),
// each bright on the dark gauges.
static const HudPalette hud_palettes[2] = {
    {{0, 1, 0}, {1, 0, 0}, {1, 0.85f, 0.2f}, {1, 0, 0}, {0.75f, 0, 0}, {0.85f, 0.05f, 0.05f}, {1, 0, 0}, {0, 1, 0},
     {1, 0, 0}},
    {{0.9f, 0.6f, 0}, {0.34f, 0.71f, 0.91f}, {0.34f, 0.71f, 0.91f}, {0.9f, 0.6f, 0}, {0.9f, 0.6f, 0},
     {0.9f, 0.6f, 0}, {0.9f, 0.6f, 0}, {0.34f, 0.71f, 0.91f}, {0.9f, 0.6f, 0}},
};

// The bool indexes the table: false the red/green row, true the orange/blue row.
const HudPalette* hud_palette(bool colour_blind_set) { return &hud_palettes[colour_blind_set]; }

void map_marker_colour(bool finished, bool leader, float rgb[3]) {
    float v[3] = {1, 1, 1};
    // Finished riders are grey even when leading; only an unfinished leader takes the palette's
    // leader colour.
    if (finished) v[0] = v[1] = v[2] = 0.25f;
    else if (leader) memcpy(v, hud_palettes[colour_blind].leader, sizeof v);
    memcpy(rgb, v, sizeof v);
}

void riders_ahead_line(char* out, int size, int my_tic, const char* const* numbers, const int* tics, int count) {
    int n = 0;
    out[0] = 0;
    for (int i = 0; i < count && n < size; i++) {
        int behind = my_tic - tics[i];
        // Skips riders with no tic for the gate, riders who passed after this one (behind < 0) and
        // riders more than three seconds ahead. Numbers are cut to five characters by "%.5s".
        if (tics[i] < 0 || behind < 0 || behind > 3 * tics_per_second) continue;
        int w = snprintf(out + n, (size_t)(size - n), " %.5s (%.1f) ", numbers[i], behind * seconds_per_tic);
        // n grows by the length snprintf wanted, so a truncated write ends the loop through the n
        // < size test.
        if (w < 0) break;
        n += w;
    }
}

int pit_board_lines(const PitBoardInput* in, char lines[PIT_BOARD_LINES][96]) {
    int n = 0;
    // Lines in order: number, lap and place (place only in a time trial), signed gap, last and
    // best times when above 0, then the riders-ahead line; laps + 1 shows the lap now being
    // ridden.
    snprintf(lines[n++], 96, "%s", in->number);
    if (in->time_trial) snprintf(lines[n++], 96, "P%d", in->place);
    else snprintf(lines[n++], 96, "L%d P%d", in->laps + 1, in->place);
    snprintf(lines[n++], 96, "%+.1f ", in->gap);
    char t[32];
    if (in->last > 0) {
        format_race_clock(t, sizeof t, in->last);
        snprintf(lines[n++], 96, "Last - %s ", t);
    }
    if (in->best > 0) {
        format_race_clock(t, sizeof t, in->best);
        snprintf(lines[n++], 96, "Best - %s", t);
    }
    snprintf(lines[n++], 96, "%s", in->ahead);
    return n;
}

// --- screen-space drawing -------------------------------------------------------

// Pixels, origin at the bottom-left.
static void pixel_space(int width, int height) {
    // Every later rect and picture call takes pixel coordinates from this projection.
    flat_overlay(0, (float)width, 0, (float)height);
    qzglActiveTexture(QZGL_TEXTURE0);
}

static void bind_white() { qzglBindTexture(QZGL_TEXTURE_2D, qzgl_white_texture()); }

// A textured rectangle; t runs down the picture.
static void picture(int texture, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1,
                    float alpha) {
    bind_texture_id(texture);
    qzglColor4f(1, 1, 1, alpha);
    qzglBegin(QZGL_QUADS);
    // Vertices go counter-clockwise from the bottom-left; because t runs down the picture, the
    // bottom edge takes t1 and the top edge takes t0.
    qzglTexCoord2f(s0, t1);
    qzglVertex2f(x0, y0);
    qzglTexCoord2f(s1, t1);
    qzglVertex2f(x1, y0);
    qzglTexCoord2f(s1, t0);
    qzglVertex2f(x1, y1);
    qzglTexCoord2f(s0, t0);
    qzglVertex2f(x0, y1);
    qzglEnd();
}

static void rect(float x0, float y0, float x1, float y1, float r, float g, float b, float a) {
    // Draws flat colour by tinting the white texture, so the same textured pipeline serves both.
    bind_white();
    qzglColor4f(r, g, b, a);
    qzglBegin(QZGL_QUADS);
    qzglVertex2f(x0, y0);
    qzglVertex2f(x1, y0);
    qzglVertex2f(x1, y1);
    qzglVertex2f(x0, y1);
    qzglEnd();
}

static int hud_texture(int* cache, const char* name) {
    // An id of 0 counts as not yet loaded, so the load is tried again on each call until it gives
    // a nonzero id.
    if (!*cache) *cache = texture_load(name);
    return *cache;
}

static const Bike* slot_bike(int slot) {
    const RiderSlot* rs = rider_slot(slot);
    // nullptr when the slot is missing, has no bike, or its bike is not in use.
    const Bike* b = rs ? rs->bike : nullptr;
    return b && bike_in_use(b) ? b : nullptr;
}

// --- the results table ------------------------------------------------------------

// Half-size columns (line units at text size 100): title spans and the
// right edges of the fields.
static const float column_span[6][2] = {{0, 4}, {4, 8}, {8, 12.5f}, {12.5f, 23}, {23, 33}, {33, 38}};
// The last field ends at 38, the width also used for the stripe behind odd rows.
static const float field_right[6] = {3, 8, 12.5f, 22, 33, 38};

static double rider_gap(const OrderEntry* order, int i, int count) {
    // The gap to the rider one place ahead; the leader is compared with the second, so its gap
    // comes out negative and the table clamps it to 0.
    if (count < 2) return 0;
    int a = order[i].slot, b = order[i == 0 ? 1 : i - 1].slot;
    const RiderProgress* pa = rider_progress(a);
    const RiderProgress* pb = rider_progress(b);
    return gate_gap(pa->gate_tics.items, pa->passed, pb->gate_tics.items, pb->passed);
}

// Draws the table once the leader has finished; returns the half-size line
// (from the bottom) it ended on, or 100 when nothing was drawn.
static float draw_results(int viewed_slot, int width, int height) {
    const Standings* st = standings_view();
    const RaceState* race = race_view();
    // Once results are final the official order (after penalties) replaces the running order.
    const OrderEntry* order = st->final ? st->official : st->running;
    int count = st->final ? st->official_count : st->running_count;
    // Nothing is drawn until the first rider in the running order has finished.
    if (count == 0 || st->running_count == 0 || !rider_finished(st->running[0].slot)) return 100;
    text_begin(width, height, 50);
    text_draw_shadowed(&text_font, 1, 1, 1, 1, st->final ? "Final Results" : "Unofficial Results");
    // The rest at half size, starting two half lines down.
    text_begin(width, height, 100);
    float y = 100 - 4;
    static const char* const titles[6] = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    for (int c = 0; c < 6; c++) {
        text_set_pen(0, y);
        text_draw_centred(&text_font, column_span[c][0], column_span[c][1], true, 1, 1, 1, 1, titles[c]);
    }
    for (int i = 0; i < count; i++) {
        int slot = order[i].slot;
        // Before results are final only finished riders get a row, though their position still
        // comes from their index in the order.
        if (!st->final && !rider_finished(slot)) continue;
        y -= 1;
        if (i % 2) {
            // The stripe needs pixel coordinates, so the projection is switched and then text is
            // restored; px is pixels per half-size line.
            pixel_space(width, height);
            float px = height / 100.0f;
            rect(0, y * px, 38 * px, (y + 1) * px, 1, 1, 1, 0.12f);
            text_begin(width, height, 100);
        }
        // The viewed rider's row in its own colour.
        bool me = slot == viewed_slot;
        const float* row = hud_palettes[colour_blind].viewed_row;
        float r = me ? row[0] : 1, g = me ? row[1] : 1, b = me ? row[2] : 1;
        char f[6][48];
        snprintf(f[0], sizeof f[0], "%d", i + 1);
        snprintf(f[1], sizeof f[1], "%3s", race->slots[slot].number);
        snprintf(f[2], sizeof f[2], "L%d", laps_from_gates(order[i].gates));
        double gap = rider_gap(order, i, count);
        snprintf(f[3], sizeof f[3], "%7.3f", gap < 0 ? 0 : gap);
        // best_lap returns the best lap's number and fills its tics; with no best lap the time
        // prints as 0:00.000 and the lap as "(0)".
        int best_tics = 0, best = best_lap(slot, &best_tics);
        char t[32];
        format_lap_time(t, sizeof t, best ? best_tics : 0);
        snprintf(f[4], sizeof f[4], "%s", t);
        snprintf(f[5], sizeof f[5], "(%d)", best);
        for (int c = 0; c < 6; c++) {
            text_set_pen(0, y);
            text_draw_right(&text_font, field_right[c], r, g, b, 1, f[c]);
        }
    }
    // The unofficial table ends here; the total time and penalties are only shown with final
    // results.
    if (!st->final) return y;
    y -= 2;
    char line[160], t[32];
    int winner = order[0].slot;
    const RiderProgress* pw = rider_progress(winner);
    // The winner's finish is the tic of the last gate passed; with no gates the total time becomes
    // 0.
    int finish = pw->passed > 0 ? pw->gate_tics.items[pw->passed - 1] : race->drop_tic;
    format_lap_time(t, sizeof t, finish - race->drop_tic);
    snprintf(line, sizeof line, "Total Race Time: %s", t);
    text_set_pen(0, y);
    text_draw_shadowed(&text_font, 1, 1, 1, 1, line);
    for (int i = 0; i < count; i++) {
        int slot = order[i].slot;
        // Only riders with removed laps or a time penalty get a line.
        if (!st->laps_removed[slot] && !st->penalty[slot]) continue;
        int n = snprintf(line, sizeof line, "%3s penalized ", race->slots[slot].number);
        // After truncation n could pass the buffer end, so each append checks n first.
        if (st->laps_removed[slot] && n < (int)sizeof line)
            n += snprintf(line + n, sizeof line - n, "%d %s ", st->laps_removed[slot],
                          st->laps_removed[slot] == 1 ? "lap" : "laps");
        if (n < (int)sizeof line)
            snprintf(line + n, sizeof line - n, "%.2f seconds for cutting track", st->penalty[slot] * seconds_per_tic);
        y -= 1;
        text_set_pen(0, y);
        const float* red = hud_palettes[colour_blind].penalty;
        text_draw_shadowed(&text_font, red[0], red[1], red[2], 1, line);
    }
    return y;
}

// --- the HUD text ------------------------------------------------------------

struct RenderStatMax {
    // Largest value seen for each statistic since the statistics were last switched on or reset.
    int ground, models, billboards, decals, textures, shaders;
};
static RenderStatMax stat_max;

// Raises *m to v when v is larger and returns the kept maximum.
static int keep_max(int* m, int v) {
    if (v > *m) *m = v;
    return *m;
}

void draw_hud(const FrameView* in) {
    int width = in->width, height = in->height;
    float table_end = draw_results(in->viewed_slot, width, height);
    text_begin(width, height, 50);
    // The statistics lines go on below the results table.
    if (table_end < 100) text_set_pen(0, floorf(table_end / 2) - 1);
    char line[256];
    if (in->draw_fps) {
        double longest = in->longest_step;
        // Frame rate from the longest step: a 0.02 s step shows 50; a step of 0 shows 0.
        snprintf(line, sizeof line, "FPS - %d", longest > 0 ? (int)(1 / longest) : 0);
        text_grey_line(line);
    }
    if (in->draw_time) {
        char clock[32];
        const RaceState* race = race_view();
        format_race_clock(clock, sizeof clock, (race->tic - race->drop_tic) * seconds_per_tic);
        snprintf(line, sizeof line, "Time - %s ", clock);
        text_grey_line(line);
    }
    if (in->draw_ping && net_connected()) {
        net_ping_text(race_view()->tic, line, sizeof line);
        // The ping text may come back empty, and then no line is drawn.
        if (line[0]) text_grey_line(line);
    }
    const Bike* bike = slot_bike(in->viewed_slot);
    if (in->draw_speed && bike) {
        snprintf(line, sizeof line, "Speed - %.2f", bike_speed(bike) * 0.6818182);
        text_grey_line(line);
    }
    // The maxima are also cleared whenever the statistics are off, so they always count from when
    // the display was switched on.
    if (in->render_stats_reset) memset(&stat_max, 0, sizeof stat_max);
    if (in->render_stats) {
        const struct {
            const char* label;
            int value;
            int* max;
        } stats[] = {
            {"Ground polygons", frame_stats.terrain_triangles, &stat_max.ground},
            {"Model polygons", model_stats.triangles, &stat_max.models},
            {"Billboards", frame_stats.billboards, &stat_max.billboards},
            {"Decals", terrain_stats.decals, &stat_max.decals},
            {"Texture Changes", frame_stats.texture_changes, &stat_max.textures},
            {"Shader Changes", frame_stats.program_changes, &stat_max.shaders},
        };
        for (const auto& s : stats) {
            snprintf(line, sizeof line, "%s - %d max=%d", s.label, s.value, keep_max(s.max, s.value));
            text_grey_line(line);
        }
        snprintf(line, sizeof line, "Terrain texture age - %d", terrain_stats.texture_age);
        text_grey_line(line);
        snprintf(line, sizeof line, "Erode buffered - %d", erosion_queue_count());
        text_grey_line(line);
    } else {
        memset(&stat_max, 0, sizeof stat_max);
    }
    if (in->dabbing) text_grey_line("Dabbing!");
    // Shown messages follow the statistics, one grey line each.
    for (int i = 0; i < shown_message_count(); i++) text_grey_line(shown_message(i));
}

// --- gauges --------------------------------------------------------------------

// The dial's red zone (13,000 to 16,000 rpm, between 0.81 and 0.92 of the
// radius) painted over in the palette's warning colour.
static void draw_red_zone(float cx, float cy, float r) {
    const float* zone = hud_palettes[colour_blind].red_zone;
    bind_white();
    qzglColor4f(zone[0], zone[1], zone[2], 1);
    qzglBegin(QZGL_QUAD_STRIP);
    // Thirteen vertex pairs in 250 rpm steps from 13000 to 16000 rpm, that is needle angles from
    // 84.375 to 135 degrees, stripped between 0.8125 and 0.922 of the radius.
    for (int i = 0; i <= 12; i++) {
        float a = tach_needle_degrees(13000 + 250.0f * i) * (float)M_PI / 180, s = sinf(a), c = cosf(a);
        qzglVertex2f(cx + s * r * 0.8125f, cy + c * r * 0.8125f);
        qzglVertex2f(cx + s * r * 0.922f, cy + c * r * 0.922f);
    }
    qzglEnd();
}

static void draw_tach(const Bike* bike, int width, int height) {
    static int tach;
    // A square of 0.2334 of the screen height at the bottom-right corner, inset by 2% of the
    // height.
    float side = 0.2334f * height, x1 = width - height * 0.02f, y0 = height * 0.02f;
    float x0 = x1 - side, y1 = y0 + side, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = side / 2;
    picture(hud_texture(&tach, "!@tach.png"), x0, y0, x1, y1, 0, 0, 1, 1, 1);
    float rpm = engine_rpm(bike);
    // Negative rpm is clamped to 0, so the needle never turns past -135 degrees.
    float a = tach_needle_degrees(rpm < 0 ? 0 : rpm) * (float)M_PI / 180;
    float s = sinf(a), c = cosf(a);  // clockwise from up: (x, y) = (sin, cos)
    // Rotates a point given in needle axes (across, up, in radii) by the needle angle; at angle 0
    // "up" maps to screen +y.
    auto point = [&](float across, float up, float* x, float* y) {
        *x = cx + (across * c + up * s) * r;
        *y = cy + (-across * s + up * c) * r;
    };
    float tx, ty, lx, ly, rx, ry;
    // The tip lies 0.75 radius out; the two base corners lie 0.25 radius behind the centre and 0.1
    // radius either side.
    point(0, 0.75f, &tx, &ty);
    point(-0.1f, -0.25f, &lx, &ly);
    point(0.1f, -0.25f, &rx, &ry);
    // Painted only in colour-blind mode, before the needle so the needle lies on top.
    if (colour_blind) draw_red_zone(cx, cy, r);
    bind_white();
    const float* needle = hud_palettes[colour_blind].needle;
    qzglColor4f(needle[0], needle[1], needle[2], 1);
    qzglBegin(QZGL_TRIANGLES);
    qzglVertex2f(tx, ty);
    qzglVertex2f(lx, ly);
    qzglVertex2f(rx, ry);
    qzglEnd();
}

static void draw_gear(const Bike* bike, int width, int height) {
    static int shifter;
    // The tach's left edge is at width - 0.2534 height, so ending this picture at width - 0.27
    // height leaves about 0.017 height between them.
    float side = 0.11f * height, x1 = width - height * 0.27f, y0 = height * 0.03f;
    int column, row;
    // bike_gear is offset by 1, so a gear of -1 picks cell 0 of the shifter picture.
    shifter_cell(bike_gear(bike) + 1, &column, &row);
    picture(hud_texture(&shifter, "!@shifter.png"), x1 - side, y0, x1, y0 + side, column / 3.0f, row / 3.0f,
            (column + 1) / 3.0f, (row + 1) / 3.0f, 1);
}

// The riders ahead in the running order (nearest first) who passed the
// gate this rider passed last, with the tic they passed it.
static void ahead_line_of(int slot, int place, char* out, int size) {
    const RiderProgress* me = rider_progress(slot);
    const OrderEntry* running = standings_view()->running;
    out[0] = 0;
    int g = me->passed - 1;
    // With no gate passed, or no tic recorded for it, the line stays empty.
    if (g < 0 || me->gate_tics.items[g] < 0) return;
    const char* numbers[RIDER_SLOTS];
    int tics[RIDER_SLOTS], n = 0;
    // From the rider just ahead up to the leader; riders who have not yet passed gate g get -1 and
    // are skipped by riders_ahead_line.
    for (int i = place - 1; i >= 0; i--) {
        const RiderProgress* o = rider_progress(running[i].slot);
        numbers[n] = rider_slot(running[i].slot)->number;
        tics[n++] = o->passed > g ? o->gate_tics.items[g] : -1;
    }
    riders_ahead_line(out, size, me->gate_tics.items[g], numbers, tics, n);
}

static void draw_pit_board(int slot, int width, int height) {
    static int board;
    float side = 0.22f * height, x0 = height * 0.02f, y0 = height * 0.02f;
    picture(hud_texture(&board, "!@pitboard.png"), x0, y0, x0 + side, y0 + side, 0, 0, 1, 1, 1);
    const Standings* st = standings_view();
    const TimeTrial* trial = time_trial_view();
    int place = -1;
    // A rider missing from the running order keeps place -1 and the board shows only the number.
    for (int i = 0; i < st->running_count; i++)
        if (st->running[i].slot == slot) place = i;
    PitBoardInput in = {};
    in.number = rider_slot(slot)->number;
    char ahead[256] = "";
    in.ahead = ahead;
    if (place >= 0) {
        // Lap and place in the running order, the gap to the rider ahead
        // (the leader's lead over the second), the last and the best lap;
        // in a time trial the last and the best attempt.
        const RiderProgress* me = rider_progress(slot);
        in.time_trial = trial->active && trial->slot == slot;
        in.place = place + 1;
        in.laps = laps_from_gates(me->passed);
        if (st->running_count >= 2) {
            int other = st->running[place == 0 ? 1 : place - 1].slot;
            const RiderProgress* o = rider_progress(other);
            // gate_gap is positive when this rider is behind, so the board shows a rider behind as
            // negative and the leader's lead over the second as positive.
            in.gap = 0.0 - gate_gap(me->gate_tics.items, me->passed, o->gate_tics.items, o->passed);  // never -0.0
        }
        if (in.time_trial) {
            in.last = trial->last_lap * seconds_per_tic;
            in.best = trial->best_lap * seconds_per_tic;
        } else {
            // The last lap is the most recently completed one; with none completed it stays 0 and
            // the line is left off.
            in.last = in.laps > 0 ? lap_time(slot, in.laps) : 0;
            int best_tics = 0;
            if (best_lap(slot, &best_tics)) in.best = best_tics * seconds_per_tic;
        }
        ahead_line_of(slot, place, ahead, sizeof ahead);
    }
    char lines[PIT_BOARD_LINES][96];
    int n = place >= 0 ? pit_board_lines(&in, lines) : 1;
    if (place < 0) snprintf(lines[0], sizeof lines[0], "%s", in.number);
    // Black text on the slate, five lines to the board; the riders-ahead
    // line runs on past its edge.
    float lines_on_screen = height / (side / 5.5f);
    text_begin(width, height, lines_on_screen);
    float line_px = height / lines_on_screen;
    float left = (x0 + side * 0.1f) / line_px, top = (y0 + side * 0.9f) / line_px - 1;
    for (int i = 0; i < n; i++) {
        text_set_pen(left, top - 1.1f * i);
        text_draw(&text_font, 0, 0, 0, 1, lines[i]);
    }
}

// The viewed rider's name when it is another human player on the server.
static void draw_viewed_name(int slot, int width, int height) {
    const RiderSlot* rs = rider_slot(slot);
    // Shown only on a server for a remote rider with a non-empty name.
    if (!race_view()->server || rs->kind != RIDER_REMOTE || !rs->name[0]) return;
    text_begin(width, height, 30);
    // Screen width in line units, so centring between 0 and w centres on the whole screen.
    float w = text_half_width() / text_line_height() * 2;
    text_set_pen(0, 30 - 29);
    text_draw_centred(&text_font, 0, w, true, 1, 1, 1, 1, rs->name);
}

static void draw_lean(const Bike* bike, int width, int height) {
    double p[3], rot[12];
    bike_position(bike, p);
    bike_rotation(bike, rot);
    float n[3];
    normal_at((float)p[0], (float)p[2], n);
    float lean = ground_lean(rot, n);
    int segments = lean_segments(lean);
    // The arc is centred on the screen with outer radius 0.467 of the height; its inner edge is at
    // half that radius.
    float R = 0.934f * height / 2, cx = width / 2.0f, cy = height / 2.0f;
    // Leans beyond pi/5 (36 degrees) take the warning colour; smaller leans are black.
    bool red = fabsf(lean) > (float)M_PI / 5;
    const float* warn = hud_palettes[colour_blind].lean_warning;
    float c[3] = {red ? warn[0] : 0, red ? warn[1] : 0, red ? warn[2] : 0};
    bind_white();
    qzglBegin(QZGL_QUAD_STRIP);
    for (int i = 0; i <= segments; i++) {
        // Sweeps from the horizontal up to the lean angle in equal steps.
        float a = fabsf(lean) * i / segments;
        // From the horizontal on the left (lean >= 0) or the right, upwards.
        float dx = lean >= 0 ? -cosf(a) : cosf(a), dy = sinf(a);
        // Transparent at the inner radius and alpha 0.25 at the outer, giving a gradient across
        // the band.
        qzglColor4f(c[0], c[1], c[2], 0);
        qzglVertex2f(cx + dx * R * 0.5f, cy + dy * R * 0.5f);
        qzglColor4f(c[0], c[1], c[2], 0.25f);
        qzglVertex2f(cx + dx * R, cy + dy * R);
    }
    qzglEnd();
}

static void draw_map(int viewed_slot, float map_scale, int width, int height) {
    const Heightfield* hf = current_heightfield();
    int map = track_map_texture();
    // No map texture, no heightfield or a width of 0 leaves the map off.
    if (!map || !hf || hf->width <= 0) return;
    float scale = map_scale > 0 ? map_scale : 1;
    // The map sits in the top-right corner with a 2% margin; map_scale of 0 or less counts as 1.
    float side = 0.2334f * scale * height, x1 = width - height * 0.02f, y1 = height - height * 0.02f;
    float x0 = x1 - side, y0 = y1 - side;
    picture(map, x0, y0, x1, y1, 0, 0, 1, 1, 1);
    // World x maps left to right and world z top to bottom over hf->width.
    float world = hf->width;
    auto map_point = [&](const Bike* b, float* x, float* y) {
        double p[3];
        bike_position(b, p);
        *x = x0 + (float)p[0] / world * side;
        *y = y1 - (float)p[2] / world * side;
    };
    // Dividing by scale keeps marker sizes independent of map_scale: big is 0.2334 height / 64
    // whatever the scale.
    float big = side / 64 / scale, small = side / 128 / scale;
    // A black square under every rider shown (stale ones are left off),
    // then the running order from last to first: grey when finished, green
    // for the leader, white for the others.
    int b = display_tic();
    // Larger black squares are drawn first for all shown bikes, then smaller coloured ones from
    // last place to first, so the leader's marker ends on top.
    for (int s = RIDER_SLOTS - 1; s >= 0; s--) {
        const Bike* bike = slot_bike(s);
        if (!bike || rider_states_stale(s, b)) continue;
        float x, y;
        map_point(bike, &x, &y);
        rect(x - big, y - big, x + big, y + big, 0, 0, 0, 1);
    }
    const Standings* st = standings_view();
    for (int i = st->running_count - 1; i >= 0; i--) {
        int s = st->running[i].slot;
        const Bike* bike = slot_bike(s);
        if (!bike || rider_states_stale(s, b)) continue;
        float x, y, c[3];
        map_point(bike, &x, &y);
        map_marker_colour(rider_finished(s), i == 0, c);
        rect(x - small, y - small, x + small, y + small, c[0], c[1], c[2], 1);
    }
    const Bike* me = slot_bike(viewed_slot);
    if (!me) return;
    float x, y;
    map_point(me, &x, &y);
    double r[12];
    bike_rotation(me, r);
    // Forward is the negated entries 2 and 10 taken in the ground plane; a bike facing straight up
    // or down has no length there and gets no arrow.
    float fx = (float)-r[2], fz = (float)-r[10], l = sqrtf(fx * fx + fz * fz);
    if (l < 1e-6f) return;
    fx /= l, fz /= l;
    // Forward on the map is (fx, -fz) in screen axes; the arrow's head, then
    // its tail corners.
    for (int layer = 0; layer < 2; layer++) {
        // A larger black triangle first, then a smaller palette-coloured one on top, giving the
        // arrow an outline.
        float w = (layer ? 0.0234375f : 0.03515625f) * side / scale, len = w * 2.2f;
        // (px, py) is perpendicular to the on-screen forward direction (fx, -fz); the base corners
        // lie half a length behind the marker, w either side.
        float hx = x + fx * len, hy = y - fz * len, px = -(-fz), py = -fx;
        bind_white();
        const float* arrow = hud_palettes[colour_blind].arrow;
        if (layer) qzglColor4f(arrow[0], arrow[1], arrow[2], 1);
        else qzglColor4f(0, 0, 0, 1);
        qzglBegin(QZGL_TRIANGLES);
        qzglVertex2f(hx, hy);
        qzglVertex2f(x - fx * len * 0.5f + px * w, y + fz * len * 0.5f + py * w);
        qzglVertex2f(x - fx * len * 0.5f - px * w, y + fz * len * 0.5f - py * w);
        qzglEnd();
    }
}

// A panel's curves in panel heights above its bottom: 0 the position, 1 the
// speed's high-speed part, 2 the whole speed (its low-speed share is the
// gap between curves 1 and 2).
static float graph_height(int panel, int curve, int i) {
    // Position curves are raised by 1 panel height, and speed curves centre on 0.5, so a panel
    // spans two heights, matching the backing rectangle.
    if (curve == 0) return 1 + suspension_graph_at(panel * 3, i);
    float v = suspension_graph_at(panel * 3 + 1, i) * 0.05f;
    // The low-speed share is clamped to 0..1; curve 1 keeps only the rest of the scaled speed,
    // curve 2 the whole of it.
    float l = suspension_graph_at(panel * 3 + 2, i), share = l < 0 ? 0 : l > 1 ? 1 : l;
    return 0.5f + 0.5f * v * (curve == 1 ? 1 - share : 1);
}

static void draw_suspension_graph(int width, int height) {
    static const char* const captions[6] = {" Fork Position", " Fork Speed (High)", " Fork Speed (Low)",
                                            " Swingarm Position", " Shock Speed (High)", " Shock Speed (Low)"};
    // The whole speed in red under its high-speed part in green, then the
    // position in white: one line strip per curve.
    static const int curve_order[3] = {2, 1, 0};
    const HudPalette* p = &hud_palettes[colour_blind];
    // Indexed by curve number: 0 white, 1 the palette's high colour, 2 its low colour.
    const float* curve_colour[3] = {white, p->graph_high, p->graph_low};
    float panel_w = width * 0.45f, panel_h = height * 0.12f;
    for (int panel = 0; panel < 2; panel++) {
        // Two panels side by side: 0.03 + 0.45 + 0.04 + 0.45 of the width, leaving 0.03 at the
        // right.
        float x0 = width * 0.03f + panel * (panel_w + width * 0.04f), y0 = height * 0.3f;
        rect(x0, y0, x0 + panel_w, y0 + panel_h * 2, 0, 0, 0, 0.4f);
        bind_white();
        for (int curve : curve_order) {
            qzglColor4f(curve_colour[curve][0], curve_colour[curve][1], curve_colour[curve][2], 1);
            qzglBegin(QZGL_LINE_STRIP);
            for (int i = 0; i < SUSPENSION_GRAPH_SAMPLES; i++)
                qzglVertex2f(x0 + panel_w * i / SUSPENSION_GRAPH_SAMPLES, y0 + panel_h * graph_height(panel, curve, i));
            qzglEnd();
        }
        text_begin(width, height, 50);
        float lh = height / 50.0f;
        // Captions begin at the panel's top-left, in size-50 line units.
        text_set_pen(x0 / lh, (y0 + panel_h * 2) / lh);
        for (int c = 0; c < 3; c++) {
            text_draw_shadowed(&text_font, 1, 1, 1, 1, captions[panel * 3 + c]);
        }
        // Text drawing left line units in place; the next panel's rectangle needs pixels again.
        pixel_space(width, height);
    }
}

void draw_gauges(const FrameView* in) {
    int width = in->width, height = in->height;
    const Bike* bike = slot_bike(in->viewed_slot);
    // The lean arc is drawn after the tach and gear pictures, so it lies over them; the map and
    // graph then lie over it.
    pixel_space(width, height);
    if (bike) {
        draw_tach(bike, width, height);
        draw_gear(bike, width, height);
        if (in->lean_indicator) draw_lean(bike, width, height);
    }
    draw_map(in->viewed_slot, in->map_scale, width, height);
    if (in->suspension_graph) draw_suspension_graph(width, height);
    if (bike) {
        // The graph ends in pixel space, but the map and gauges may not always run, so pixel space
        // is set again before the board picture.
        pixel_space(width, height);
        draw_pit_board(in->viewed_slot, width, height);
        draw_viewed_name(in->viewed_slot, width, height);
    }
}

void draw_race_banner(const FrameView* view) {
    int width = view->width, height = view->height;
    const RaceState* race = race_view();
    const LoadedTrack* track = loaded_track_view();
    double t = race->tic * seconds_per_tic;
    // The banner belongs to the first three seconds of race->tic, and only once a track is loaded.
    if (t >= 3 || !track->loaded) return;
    float alpha = (float)(3 - t);
    // Fully opaque until t = 2, then fading: at t = 2.5 alpha is 0.5.
    alpha = alpha > 1 ? 1 : alpha < 0 ? 0 : alpha;
    text_begin(width, height, 30);
    float w = text_half_width() / text_line_height() * 2;  // screen width in lines
    text_set_pen(0, 20);
    // A points-series event is announced by its own name alone.
    if (const char* event = series_event_title()) {
        text_draw_centred(&text_font, 0, w, true, 1, 1, 1, alpha, event);
        return;
    }
    text_draw_centred(&text_font, 0, w, true, 1, 1, 1, alpha, track->display_name);
    char length[64];
    race_length_text(length, sizeof length, race->laps, race->time_limit);
    text_set_pen(0, 19);
    text_draw_centred(&text_font, 0, w, true, 1, 1, 1, alpha, length);
}

void draw_banner(const char* text, int line, int width, int height) {
    text_begin(width, height, 30);
    float w = text_half_width() / text_line_height() * 2;
    text_set_pen(0, 30 - line);
    text_draw_centred(&text_font, 0, w, true, 1, 1, 1, 1, text);
}

void draw_frame_hud(const FrameView* view) {
    if (view->show_hud) {
        if (view->gauges) draw_gauges(view);
        draw_hud(view);
        draw_race_banner(view);
    }
    // These banners are drawn whether or not the HUD is shown.
    if (view->pause_banner) draw_banner("Paused", 2, view->width, view->height);
    if (view->warmup_banner) draw_banner("Warmup mode - collisions disabled", 29, view->width, view->height);
    if (view->console_open) draw_banner(view->console_line, 27, view->width, view->height);
}

void draw_title_screen(const char* text, int width, int height) {
    static int title;
    qzglViewport(0, 0, width, height);
    qzglClearColor(0, 0, 0, 0);
    qzglClear(QZGL_COLOR_BUFFER_BIT | QZGL_DEPTH_BUFFER_BIT);
    pixel_space(width, height);
    // Cover the screen with the 2:1 picture, centred.
    float w = (float)width, h = (float)height;
    // The picture covers the screen: at 1920 x 1080, the width-first fit gives 960 rows, too
    // short, so it becomes 2160 x 1080 with 120 pixels cut off each side.
    float pw = w, ph = w / 2;
    if (ph < h) ph = h, pw = h * 2;
    float x0 = (w - pw) / 2, y0 = (h - ph) / 2;
    picture(hud_texture(&title, "!@title.png"), x0, y0, x0 + pw, y0 + ph, 0, 0, 1, 1, 1);
    if (text && text[0]) {
        text_begin(width, height, 25);
        text_draw(&text_font, 1, 1, 1, 1, text);
    }
    text_begin(width, height, 32);
    text_set_pen(0, 0.15f);
    // The build text goes at the bottom-right, in grey, just above the bottom edge.
    text_draw_right(&text_font, text_half_width() / text_line_height() * 2 - 0.3f, 0.6f, 0.6f, 0.6f, 1, build_string);
}
