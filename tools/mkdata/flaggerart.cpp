// The track officials: the starter with his 15 and 5 second boards, the
// lap-board flagger with the half-race board, the white and the chequered
// flag, and corner marshals with yellow flags.  Each picture is a standing
// figure on a transparent 128 x 128 billboard; moving ones (a flag being
// waved, the starter walking off) are ".seq" animations over PNG frames.
// Also the `flaggers` files that stand them at a track's gate, finish line
// and corners.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tools/mkdata/mkdata.h"

namespace {

// Figures are posed in design units (a figure 100 units tall, its boots at
// y = 124, its middle at x = 64) and drawn at 1.5 pixels a unit on a canvas
// of twice the picture's side, which is then halved: a figure takes 75 of
// the picture's 128 pixels and leaves room above it for a raised flag.
const int SIDE = 128;            // picture side in pixels
const int WORK = 2 * SIDE;       // the canvas drawn on
const float SCALE = 1.5f;        // canvas pixels per design unit
const float FEET_Y = 124;        // where the boots stand (design units)
const float PICTURE_FT = 10.2f;  // the billboard's height: a figure is 6 ft

float cx_of(float x) { return WORK / 2 + (x - 64) * SCALE; }
float cy_of(float y) { return WORK - 6 - (FEET_Y - y) * SCALE; }

struct Colour {
    float r, g, b;
};
const Colour SKIN = {0.86f, 0.66f, 0.52f}, OUTLINE = {0.08f, 0.07f, 0.07f}, BOOT = {0.12f, 0.11f, 0.1f},
             WHITE = {0.96f, 0.96f, 0.94f}, BLACK = {0.06f, 0.06f, 0.07f}, YELLOW = {1.0f, 0.85f, 0.05f},
             POLE = {0.55f, 0.42f, 0.25f};

struct Kit {
    Colour shirt, pants, cap;
};
const Kit STARTER_KIT = {{0.93f, 0.93f, 0.9f}, {0.12f, 0.13f, 0.2f}, {0.75f, 0.1f, 0.1f}};
const Kit LAPBOARD_KIT = {{0.95f, 0.42f, 0.06f}, {0.15f, 0.16f, 0.22f}, {0.1f, 0.1f, 0.12f}};
const Kit MARSHAL_KIT = {{0.98f, 0.55f, 0.08f}, {0.16f, 0.22f, 0.4f}, {0.95f, 0.55f, 0.08f}};

struct Point {
    float x, y;
};

// A figure facing the viewer: hands, elbows, knees and feet are posed, the
// rest of the body follows from them.
struct Pose {
    float cx;          // the body's middle
    float bob;         // the whole body moved up (walking)
    Point elbow[2], hand[2];   // [0] is the figure's right (picture left)
    Point knee[2], foot[2];
};

Pose standing() {
    Pose p;
    p.cx = 64;
    p.bob = 0;
    for (int s = 0; s < 2; s++) {
        float side = s ? 1.0f : -1.0f;
        p.elbow[s] = {64 + side * 14, 64};
        p.hand[s] = {64 + side * 15, 80};
        p.knee[s] = {64 + side * 6, 101};
        p.foot[s] = {64 + side * 7, FEET_Y - 3};
    }
    return p;
}

// A round-ended stroke in design units, without and with its outline.
void stroke(MkCanvas* c, Point a, Point b, float radius, Colour col) {
    mk_fill_segment(c, cx_of(a.x), cy_of(a.y), cx_of(b.x), cy_of(b.y), radius * SCALE, col.r, col.g, col.b, 1);
}

void segment(MkCanvas* c, Point a, Point b, float radius, Colour col) {
    stroke(c, a, b, radius + 1.1f, OUTLINE);
    stroke(c, a, b, radius, col);
}

Colour shade(Colour c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// Sun from the upper left: the figure's right side (picture left) is lit.
void draw_figure(MkCanvas* c, const Pose& p, const Kit& kit) {
    float y0 = -p.bob;
    Point shoulder[2] = {{p.cx - 11, 46 + y0}, {p.cx + 11, 46 + y0}};
    Point hip[2] = {{p.cx - 5, 80 + y0}, {p.cx + 5, 80 + y0}};
    for (int s = 1; s >= 0; s--) {
        Colour legs = shade(kit.pants, s ? 0.8f : 1.0f);
        segment(c, hip[s], p.knee[s], 4.6f, legs);
        segment(c, p.knee[s], p.foot[s], 4.2f, legs);
        segment(c, p.foot[s], {p.foot[s].x + (s ? 3.0f : -3.0f), p.foot[s].y + 1}, 3.2f, BOOT);
    }
    segment(c, hip[0], hip[1], 7.0f, kit.pants);
    // Torso: a capsule, lit side first.
    segment(c, {p.cx, 52 + y0}, {p.cx, 72 + y0}, 11.5f, shade(kit.shirt, 0.82f));
    stroke(c, {p.cx - 3, 52 + y0}, {p.cx - 3, 72 + y0}, 8.5f, kit.shirt);
    for (int s = 1; s >= 0; s--) {
        Colour sleeve = shade(kit.shirt, s ? 0.8f : 1.0f);
        segment(c, shoulder[s], p.elbow[s], 4.0f, sleeve);
        segment(c, p.elbow[s], p.hand[s], 3.4f, shade(SKIN, s ? 0.85f : 1.0f));
    }
    // Head, cap and its peak.
    Point head = {p.cx, 32 + y0};
    segment(c, {head.x, head.y + 6}, {head.x, head.y + 9}, 3.0f, shade(SKIN, 0.85f));
    segment(c, head, head, 7.5f, SKIN);
    stroke(c, {head.x - 4.5f, head.y - 4.5f}, {head.x + 4.5f, head.y - 4.5f}, 4.2f, kit.cap);
    stroke(c, {head.x - 8, head.y - 2.2f}, {head.x + 8, head.y - 2.2f}, 1.4f, shade(kit.cap, 0.8f));
}

void draw_hand(MkCanvas* c, Point h) { segment(c, h, h, 3.0f, SKIN); }

// A convex quadrilateral for mk_fill_shape.
struct Quad {
    Point v[4];
};
bool inside_quad(float x, float y, const void* arg) {
    const Quad* q = (const Quad*)arg;
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        Point a = q->v[i], b = q->v[(i + 1) % 4];
        float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s && sign && s != sign) return false;
        if (s) sign = s;
    }
    return true;
}

// Fills a rectangle given in design units.
void fill_rect(MkCanvas* c, float x0, float y0, float x1, float y1, Colour col) {
    Quad q = {{{cx_of(x0), cy_of(y0)}, {cx_of(x1), cy_of(y0)}, {cx_of(x1), cy_of(y1)}, {cx_of(x0), cy_of(y1)}}};
    mk_fill_shape(c, (int)q.v[0].x - 1, (int)q.v[0].y - 1, (int)q.v[2].x + 1, (int)q.v[2].y + 1, inside_quad, &q,
                  col.r, col.g, col.b, 1);
}

// A board with its outline, lettered at three canvas pixels a letter pixel.
void board_face(MkCanvas* c, float x0, float y0, float x1, float y1, Colour face, const char* text, Colour ink) {
    fill_rect(c, x0 - 1.3f, y0 - 1.3f, x1 + 1.3f, y1 + 1.3f, OUTLINE);
    fill_rect(c, x0, y0, x1, y1, face);
    if (text && x1 - x0 > 12) {
        int scale = 3, tw = mk_text_width(text, scale);
        mk_draw_text(c, (int)lrintf(cx_of((x0 + x1) / 2) - tw / 2.0f), (int)lrintf(cy_of((y0 + y1) / 2) - 10.5f),
                     scale, text, ink.r, ink.g, ink.b, 1);
    }
}

// A board on a short handle held in `hand`: width w (0 = edge on), height h,
// its face lettered.
void draw_board(MkCanvas* c, Point hand, float w, float h, Colour face, const char* text, Colour ink) {
    Point top = {hand.x, hand.y - 6};
    segment(c, hand, top, 1.4f, POLE);
    float half = w / 2 > 1.2f ? w / 2 : 1.2f;
    board_face(c, top.x - half, top.y - h, top.x + half, top.y, face, text, ink);
    draw_hand(c, hand);
}

// A flag on a pole held in `hand`, the pole leaning by `lean` radians from
// upright towards `side` (+1 picture right); the cloth flies out to that
// side with a wave at `phase` (0..1).  Chequered when asked.
struct Cloth {
    Point top, down;     // pole top and the unit vector down the pole
    float side, width, height, amplitude, phase, furl;
};

// Where (x, y) lies on the cloth: u across (0 at the pole), v down; false
// when off it.
bool cloth_uv(const Cloth* f, float x, float y, float* u, float* v) {
    float dx = x - f->top.x, dy = y - f->top.y;
    float uu = 0, vv = 0;
    for (int i = 0; i < 4; i++) {
        float wave = f->amplitude * sinf(6.2831853f * (uu * 1.3f - f->phase)) * uu;
        float droop = f->furl * uu * uu * f->width * 1.6f;
        vv = (dy - wave - droop) / (f->height * f->down.y);
        uu = (dx - vv * f->height * f->down.x) / (f->width * (1 - 0.8f * f->furl) * f->side);
    }
    *u = uu;
    *v = vv;
    return uu >= 0 && uu <= 1 && vv >= 0 && vv <= 1;
}

void draw_cloth(MkCanvas* c, const Cloth* f, Colour base, bool chequered) {
    int x0 = (int)cx_of(f->top.x - f->width - 10), x1 = (int)cx_of(f->top.x + f->width + 10);
    int y0 = (int)cy_of(f->top.y - f->amplitude - 4), y1 = (int)cy_of(f->top.y + f->height + f->width * 1.6f + 4);
    // mk_blend drops what falls off the canvas.
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int hits = 0;
            float r = 0, g = 0, b = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    float u, v;
                    float dx = 64 + (x + (sx + 0.5f) / 4 - WORK / 2) / SCALE;
                    float dy = FEET_Y - (WORK - 6 - (y + (sy + 0.5f) / 4)) / SCALE;
                    if (!cloth_uv(f, dx, dy, &u, &v)) continue;
                    hits++;
                    Colour col = base;
                    if (chequered && (((int)(u * 5.999f) + (int)(v * 3.999f)) & 1)) col = BLACK;
                    // Folds catch the light as the wave runs through.
                    float k = 0.8f + 0.2f * cosf(6.2831853f * (u * 1.3f - f->phase));
                    r += col.r * k, g += col.g * k, b += col.b * k;
                }
            if (hits) mk_blend(c, x, y, r / hits, g / hits, b / hits, hits / 16.0f);
        }
}

void draw_flag(MkCanvas* c, Point hand, float lean, float side, float phase, Colour cloth, bool chequered,
               bool furled) {
    const float pole = furled ? 34 : 40;
    Point down = {-sinf(lean) * side, cosf(lean)};
    Point top = {hand.x - down.x * (pole - 6), hand.y - down.y * (pole - 6)};
    Point bottom = {hand.x + down.x * 6, hand.y + down.y * 6};
    Cloth f = {top, down, side, furled ? 12.0f : 30.0f, furled ? 14.0f : 20.0f, furled ? 1.0f : 5.0f, phase,
               furled ? 0.6f : 0.0f};
    segment(c, bottom, top, 1.2f, POLE);
    if (furled) {
        // Rolled round the top of the pole.
        Point end = {top.x + down.x * 18, top.y + down.y * 18};
        segment(c, {top.x + down.x * 2, top.y + down.y * 2}, end, 2.6f, cloth);
        stroke(c, {top.x + down.x * 2 - 0.8f, top.y + down.y * 2}, {end.x - 0.8f, end.y}, 1.0f, shade(cloth, 1.1f));
    } else {
        draw_cloth(c, &f, cloth, chequered);
    }
    draw_hand(c, hand);
}

// --- the pictures ---------------------------------------------------------------

// Halves the canvas (colours weighted by alpha) and saves it.
bool save(MkCanvas* c, const char* stage, const char* name) {
    MkCanvas out = mk_canvas(SIDE, SIDE, 0.5f, 0.5f, 0.5f, 0);
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            float sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; k++) {
                const float* p = c->px + ((size_t)(2 * y + k / 2) * WORK + 2 * x + k % 2) * 4;
                for (int i = 0; i < 3; i++) sum[i] += p[i] * p[3];
                sum[3] += p[3];
            }
            float* o = out.px + ((size_t)y * SIDE + x) * 4;
            if (sum[3] > 0)
                for (int i = 0; i < 3; i++) o[i] = sum[i] / sum[3];
            o[3] = sum[3] / 4;
        }
    char path[1024], file[256];
    snprintf(file, sizeof file, "flaggers/%s", name);
    bool ok = mk_canvas_save(&out, mk_path(path, stage, file), 4);
    mk_canvas_free(&out);
    mk_canvas_free(c);
    return ok;
}

MkCanvas blank() { return mk_canvas(WORK, WORK, 0.5f, 0.5f, 0.5f, 0); }

// An animation over frames "<base>-<i>.png": `frames` pictures shown in turn,
// `ticks` tics each, looping.
bool save_animation(const char* stage, const char* base, int frames, int ticks) {
    char path[1024], file[256];
    snprintf(file, sizeof file, "flaggers/%s.seq", base);
    FILE* f = mk_create(mk_path(path, stage, file));
    if (!f) return false;
    fprintf(f, "ANIM1 %d %d %d 1\n", frames, frames, ticks);
    for (int i = 0; i < frames; i++) fprintf(f, "%d ", i);
    fprintf(f, "\n");
    for (int i = 0; i < frames; i++) fprintf(f, "PNG @flaggers/%s-%d.png\n", base, i);
    return fclose(f) == 0;
}

// Starter: the board raised in his right hand (picture left), the other arm
// at his side.
Pose board_up(float sway) {
    Pose p = standing();
    p.elbow[0] = {p.cx - 20, 40};
    p.hand[0] = {p.cx - 22 + sway, 24};
    return p;
}

const Colour BOARD_15 = {0.95f, 0.95f, 0.92f}, BOARD_5 = {0.2f, 0.55f, 0.25f};

bool build_starter(const char* stage) {
    bool ok = true;
    char name[64];
    // Showing the 15 second board, swaying it for the riders to see.
    for (int i = 0; i < 2 && ok; i++) {
        MkCanvas c = blank();
        Pose p = board_up(i ? 2.5f : -2.5f);
        draw_figure(&c, p, STARTER_KIT);
        draw_board(&c, p.hand[0], 30, 22, BOARD_15, "15", BLACK);
        snprintf(name, sizeof name, "starter-15-%d.png", i);
        ok = save(&c, stage, name);
    }
    ok = ok && save_animation(stage, "starter-15", 2, 40);
    // Turning it: the board edge on.
    MkCanvas c = blank();
    Pose p = board_up(0);
    draw_figure(&c, p, STARTER_KIT);
    draw_board(&c, p.hand[0], 0, 22, BOARD_15, nullptr, BLACK);
    ok = ok && save(&c, stage, "starter-turn.png");
    // The 5 second board.
    c = blank();
    draw_figure(&c, p, STARTER_KIT);
    draw_board(&c, p.hand[0], 30, 22, BOARD_5, "5", WHITE);
    ok = ok && save(&c, stage, "starter-5.png");
    // Walking off the start straight, the board down at his side.
    for (int i = 0; i < 4 && ok; i++) {
        float a = i * 6.2831853f / 4;
        Pose w = standing();
        w.bob = 1.5f * fabsf(cosf(a));
        for (int s = 0; s < 2; s++) {
            float swing = sinf(a) * (s ? -1.0f : 1.0f);
            float lift = fmaxf(0.0f, -swing) * 4;
            w.foot[s] = {w.cx + (s ? 7.0f : -7.0f) + swing * 5, FEET_Y - 3 - lift};
            w.knee[s] = {w.cx + (s ? 6.0f : -6.0f) + swing * 3, 101 - w.bob - lift * 0.5f};
            w.elbow[s].y -= w.bob;
            w.hand[s] = {w.hand[s].x - swing * 3, w.hand[s].y - w.bob};
        }
        c = blank();
        draw_figure(&c, w, STARTER_KIT);
        draw_board(&c, {w.hand[0].x, w.hand[0].y + 2}, 0, 22, BOARD_5, nullptr, WHITE);
        snprintf(name, sizeof name, "starter-walk-%d.png", i);
        ok = save(&c, stage, name);
    }
    ok = ok && save_animation(stage, "starter-walk", 4, 16);
    // Watching from the side, the board under his arm.
    c = blank();
    Pose s = standing();
    s.elbow[0] = {s.cx - 16, 62};
    s.hand[0] = {s.cx - 6, 66};
    draw_figure(&c, s, STARTER_KIT);
    draw_board(&c, {s.hand[0].x - 10, s.hand[0].y + 14}, 0, 22, BOARD_15, nullptr, BLACK);
    draw_hand(&c, s.hand[0]);
    return ok && save(&c, stage, "starter-watch.png");
}

// Waving overhead: the hand sweeps across above the head and the flag
// follows it.
bool waved_flag(const char* stage, const char* base, const Kit& kit, Colour cloth, bool chequered, int ticks) {
    bool ok = true;
    char name[64];
    for (int i = 0; i < 4 && ok; i++) {
        float a = i * 6.2831853f / 4;
        Pose p = standing();
        float sweep = sinf(a);
        p.elbow[0] = {p.cx - 18 + sweep * 4, 34};
        p.hand[0] = {p.cx - 10 + sweep * 12, 20};
        MkCanvas c = blank();
        draw_figure(&c, p, kit);
        draw_flag(&c, p.hand[0], 0.35f * sweep, 1, i / 4.0f, cloth, chequered, false);
        snprintf(name, sizeof name, "%s-%d.png", base, i);
        ok = save(&c, stage, name);
    }
    return ok && save_animation(stage, base, 4, ticks);
}

bool build_lapboard(const char* stage) {
    // Waiting: the board held down in front, its blank back out.
    MkCanvas c = blank();
    Pose p = standing();
    p.elbow[0] = {p.cx - 13, 64};
    p.hand[0] = {p.cx - 6, 78};
    p.elbow[1] = {p.cx + 13, 64};
    p.hand[1] = {p.cx + 6, 78};
    draw_figure(&c, p, LAPBOARD_KIT);
    board_face(&c, p.cx - 15, 76, p.cx + 15, 98, {0.35f, 0.35f, 0.36f}, nullptr, BLACK);
    draw_hand(&c, p.hand[0]);
    draw_hand(&c, p.hand[1]);
    bool ok = save(&c, stage, "lapboard-idle.png");
    // Half race: the board up.
    c = blank();
    Pose up = board_up(0);
    draw_figure(&c, up, LAPBOARD_KIT);
    draw_board(&c, up.hand[0], 32, 22, {0.98f, 0.98f, 0.96f}, "1/2", BLACK);
    ok = ok && save(&c, stage, "lapboard-half.png");
    return ok && waved_flag(stage, "lapboard-white", LAPBOARD_KIT, WHITE, false, 8) &&
           waved_flag(stage, "lapboard-chequered", LAPBOARD_KIT, WHITE, true, 8);
}

bool build_marshal(const char* stage) {
    // Calm: the yellow flag furled, held low.
    MkCanvas c = blank();
    Pose p = standing();
    p.elbow[0] = {p.cx - 16, 62};
    p.hand[0] = {p.cx - 20, 76};
    draw_figure(&c, p, MARSHAL_KIT);
    draw_flag(&c, p.hand[0], 0.5f, -1, 0, YELLOW, false, true);
    bool ok = save(&c, stage, "marshal-calm.png");
    return ok && waved_flag(stage, "marshal-yellow", MARSHAL_KIT, YELLOW, false, 9);
}

// --- placement ---------------------------------------------------------------------

void write_plan(FILE* f, const MkFlaggerPlan* plan) {
    fprintf(f,
            "[%f %f %f] [%f %f %f] %f %f %f\n"
            "@flaggers/starter-15.seq @flaggers/starter-turn.png @flaggers/starter-5.png\n"
            "@flaggers/starter-walk.seq @flaggers/starter-watch.png\n",
            plan->starter_a[0], 0.0, plan->starter_a[1], plan->starter_b[0], 0.0, plan->starter_b[1], PICTURE_FT,
            1.0, plan->walk_time);
    fprintf(f,
            "[%f %f %f] %f %f\n"
            "@flaggers/lapboard-idle.png @flaggers/lapboard-half.png @flaggers/lapboard-white.seq "
            "@flaggers/lapboard-chequered.seq\n",
            plan->lapboard[0], 0.0, plan->lapboard[1], PICTURE_FT, 1.0);
    for (int i = 0; i < plan->marshal_count; i++)
        fprintf(f, "[%f %f %f] %f %f %d -1 -1 -1 @flaggers/marshal-calm.png @flaggers/marshal-yellow.seq\n",
                plan->marshal[i][0], 0.0, plan->marshal[i][1], PICTURE_FT, 1.0, plan->marshal_gate[i]);
}

}  // namespace

bool build_flagger_art(const char* stage) {
    return build_starter(stage) && build_lapboard(stage) && build_marshal(stage);
}

bool write_flaggers(const char* folder, const MkFlaggerPlan* plan) {
    char path[1024];
    FILE* f = mk_create(mk_path(path, folder, "flaggers"));
    if (!f) return false;
    write_plan(f, plan);
    return fclose(f) == 0;
}

bool write_line_flaggers(const char* folder, const MkTrackLine* l, const int* checkpoint_samples, int checkpoints) {
    MkFlaggerPlan plan = {};
    auto wrap = [&](int k) { return ((k % l->n) + l->n) % l->n; };
    auto beside = [&](int k, float side, float offset, float out[2]) {
        out[0] = l->x[k] - l->tz[k] * side * offset;
        out[1] = l->z[k] + l->tx[k] * side * offset;
    };
    // Clear of every part of the track by `margin` feet and on the ground.
    auto clear = [&](const float at[2], float margin) {
        if (at[0] < 8 || at[1] < 8 || at[0] > l->width - 8 || at[1] > l->width - 8) return false;
        for (int m = 0; m < l->n; m += 3)
            if (hypotf(l->x[m] - at[0], l->z[m] - at[1]) < l->half_width[m] + margin) return false;
        return true;
    };
    // The starter stands 24 ft ahead of the gate, a little off the middle,
    // and walks to the track's edge on the side away from the crowd.
    int g = l->gate_sample, ahead = wrap(g + (int)lrintf(24 / l->ds));
    beside(ahead, 1, 10, plan.starter_a);
    beside(ahead, 1, l->half_width[ahead] + 4, plan.starter_b);
    plan.walk_time = 6;
    // The lap-board flagger beside the finish line (the last checkpoint).
    int finish = checkpoint_samples[checkpoints - 1];
    beside(finish, 1, l->half_width[finish] + 5, plan.lapboard);
    // Marshals at the tightest corners, each on the inside of the turn
    // where it can see the whole of it, watching the gate after the corner.
    for (int q = 0; q < checkpoints && plan.marshal_count < MK_MAX_MARSHALS; q++) {
        int from = checkpoint_samples[(q + checkpoints - 1) % checkpoints], to = checkpoint_samples[q];
        if (to < from) to += l->n;
        int best = -1;
        float sharpest = 0.012f;
        for (int k = from; k < to; k++)
            if (fabsf(l->curvature[wrap(k)]) > sharpest) sharpest = fabsf(l->curvature[wrap(k)]), best = wrap(k);
        if (best < 0) continue;
        float inside = l->curvature[best] > 0 ? 1.0f : -1.0f;
        float at[2];
        bool placed = false;
        for (float off = l->half_width[best] + 6; off < l->half_width[best] + 30 && !placed; off += 3) {
            beside(best, inside, off, at);
            placed = clear(at, 4);
        }
        if (!placed) continue;
        plan.marshal[plan.marshal_count][0] = at[0];
        plan.marshal[plan.marshal_count][1] = at[1];
        plan.marshal_gate[plan.marshal_count++] = q;
    }
    return write_flaggers(folder, &plan);
}
