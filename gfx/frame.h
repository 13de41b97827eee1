#pragma once
// Frame rendering and cameras: one frame of the race for a frame view (its
// camera, viewport and what is drawn over it), in a fixed order (sky,
// terrain, riders, statues, billboards, ghosts), with the projection, the
// billboard depth sort and the per-frame statistics; and the camera
// computations (look-at, first person, chase) the main loop uses.
//
// The frame reads the simulation through its const accessors only.  It
// runs the track script's frame handler, draws the riders (gfx/riders.h)
// and the statues (gfx/statue_draw.h), and names its steps to the stutter
// monitor (core/loading.h).
#include <stdint.h>

#include "replay/keycam.h"

struct Billboard;
struct Camera;  // track/gates.h

// A camera: eye position and axes in world coordinates (x right, y up, z
// backwards, as rows of `axes`), and the vertical field of view in degrees.
struct FrameCamera {
    float eye[3];
    float axes[9];  // x axis, y axis, z axis (each 3 floats)
    float fov;
    int target_slot;  // the rider the camera follows, -1 = none
    bool first_person;
    bool hide_rider;
};

enum { FRAME_CONSOLE_CHARS = 128 };

// Everything one frame shows, built once per frame by the game and handed
// to the renderer and the HUD (ui/hud.h).
struct FrameView {
    FrameCamera camera;
    int viewed_slot;           // the rider the HUD is about, -1 = none
    int width, height;         // the viewport, pixels
    bool world_only;           // the world without bikes and riders (benchmarks)
    // The HUD.
    bool show_hud;             // the HUD at all
    bool gauges;               // the viewed rider's gauges (rider and chase views)
    bool draw_fps, draw_time, draw_ping, draw_speed;
    bool render_stats;         // the render statistics lines
    bool render_stats_reset;   // their maxima start again from this frame
    float map_scale;
    bool lean_indicator;       // the rider's lean against the ground
    bool dabbing;              // sticky dab engaged: "Dabbing!"
    bool suspension_graph;     // the fork and shock graph
    double longest_step;       // longest frame step since the last HUD, s; 0 = none
    // Overlays over the HUD.
    bool pause_banner;         // "Paused"
    bool warmup_banner;        // "Warmup mode - collisions disabled"
    bool console_open;
    char console_line[FRAME_CONSOLE_CHARS];  // the console's line with its prompt
    bool menu_overlay;         // a menu is drawn over the frame
};

// The world of a frame, drawn into the view's viewport (the HUD is drawn
// by ui/hud.h over it).
void render_frame(const FrameView* view);

// The riders' draw type of the camera's target: 1 first person with the
// rider hidden, 2 first person, 0 otherwise.
int target_draw_type(const FrameCamera* cam);

// Half-extents of the view at distance 1: t = tan(fov / 2); wider than 4:3
// keeps the vertical 0.75 t, otherwise the horizontal is t.
void projection_extents(int width, int height, float fov_degrees, float* half_w, float* half_h);

// Camera axes looking from eye to target with y up.
void look_at(const float eye[3], const float target[3], float axes[9]);
// Axes from yaw and pitch (view direction (sin yaw cos pitch, sin pitch,
// cos yaw cos pitch)).
void axes_from_yaw_pitch(float yaw, float pitch, float axes[9]);

// The rider's-eye camera from the rider body's position and rotation (a
// 3x4 row-major rotation): the eye at the body's local point
// (0, 0.558383 h + 0.5, -0.79336953 h - 0.4), the body's axes, pitched down
// by angle degrees.  With gimbal above 0.5 (0..100) the camera's pitch lags
// the body's, the lag decaying with the simulation time `seconds` (the
// camera remembers its last z axis and time).
void first_person_camera(const double* position, const double* rotation, float h, float angle_degrees,
                         float gimbal, double seconds, FrameCamera* cam);
// With --print-orientation every first-person camera logs
// "t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f" (the time, the
// eye, the x and z axes before the pitch-down).
void set_print_orientation(bool on);
// Forgets the first-person camera's remembered axis (a new session).
void reset_first_person_camera();

// The frame's own settings, taken from the next frame on.  A lens flare
// shows when its source is in view and the pixel there is bright sky far
// away.
struct FrameOptions {
    bool lens_flares;         // the lighting's lens flares over the frame
    int billboard_lookahead;  // places the billboard batching looks ahead (0 = off)
    bool sky_box;             // without it (--fugly) the frame clears colour and depth
};
void frame_set_options(const FrameOptions* o);
const FrameOptions* frame_options();

// Labels of the world (the tyre-contact log's speech bubbles): the labels
// more than 2 ft in front of the camera, farthest first, sorted by the
// billboards' depth key and sort.  keys and scratch hold count entries;
// returns how many of order's entries are filled.
struct TyreLabel;
int label_order(const FrameCamera* cam, const TyreLabel* labels, int count, int* order, int* keys, int* scratch);

// Aims a track camera (or the free camera's record) once per tic: by hand
// from channels 0 and 4 when not automatic, else towards the target and
// its lead point, snapping on the first tic after a switch; the yaw and
// pitch rates change by at most pi rad/s per second, and with an
// automatic-zoom size the field of view follows the target's distance.
void aim_camera(Camera* cam, const float* channels, const float target[3], const float velocity[3], bool automatic,
                bool snap, float dt);
// An angle brought into -pi..pi.
float wrap_angle(float a);

// The keyframed view at `tic` (n >= 1): before the second key the first
// key's, from the last key on the last's, between keys a cubic Hermite
// curve through the neighbours (tangents scaled by the uneven tic spacing)
// for the position and the quaternion (normalised, signs matched to the
// end key), the field of view linear.
void keycam_view(const CameraKey* keys, int n, int tic, float position[3], float rotation[4], float* fov);
// The camera axes (rows x, y, z) of a rotation quaternion.
void quat_axes(const float q[4], float axes[9]);

// Billboards: depth keys and the order they are drawn in.  keys[i] < 0
// leaves entry i out.  Sorts `order` (count entries, indices into keys) by
// ascending key with a stable four-pass byte radix sort; returns how many
// entries are kept.  scratch holds count ints.
int billboard_sort(const int* keys, int count, int* order, int* scratch);
// A billboard's extent on the screen (any consistent 2D units), for the
// batching's overlap test.
struct BillboardRect {
    float x0, y0, x1, y1;
};
// Batching in the drawn order: for each place k, the first billboard up to
// `lookahead` places later with the same texture as order[k] moves up to
// directly after it when its rectangle overlaps none of the billboards it
// jumps over (so the picture is the same with fewer texture switches).
// textures and rects are indexed by billboard, order holds n indices.
void billboard_batch(int* order, int n, const int* textures, const BillboardRect* rects, int lookahead);
// The depth key of a point: floor((p . back + s) * 1024 + 2^24).
int billboard_key(const float p[3], const float back[3], float s);

// The frame's timing points, in drawing order.  "js" to "drawghosts" but
// "sky" are the frame's named stutter points (passed to stutter_checkpoint,
// core/loading.h); "setup" (projection and clear), "sky" and "overlay"
// (labels and lens flares) are timed for the statistics only.  The sky is
// drawn after the solid scenery, on the far plane, so it covers only what
// they left clear.
enum FrameStep {
    FRAME_JS,
    FRAME_RENDERTEX,
    FRAME_SETUP,
    FRAME_DRAWTERRAIN,
    FRAME_DRAWBIKES,
    FRAME_DRAWSTATUES,
    FRAME_SKY,
    FRAME_DRAWBILLBOARDS,
    FRAME_DRAWGHOSTS,
    FRAME_OVERLAY,
    FRAME_STEPS
};
extern const char* const frame_step_names[FRAME_STEPS];
// The sky's projection: the view's frustum (half-extents l, b at the near
// plane n, far plane f) with its depth row made equal to its w row, so that
// everything it draws lands on the far plane (depth 1).
void sky_projection(float l, float b, float n, float f, float out[16]);
// Waits for the GPU at every timing point, so that each step's time holds
// its GPU work too, and measures each step's CPU time of the whole process
// (with a software rasteriser that is the drawing work itself, however
// busy the machine).  For benchmarks: it stalls the pipeline.
void frame_finish_steps(bool on);

// Statistics of the last frame (the HUD shows them).
struct FrameStats {
    int billboards;
    int texture_changes;
    int program_changes;
    int terrain_triangles;
    double step_ms[FRAME_STEPS];      // time from the previous timing point
    double step_cpu_ms[FRAME_STEPS];  // process CPU time, with frame_finish_steps
    double total_ms;
};
extern FrameStats frame_stats;
