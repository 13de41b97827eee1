// The qz object: the native functions a track script calls, grouped by what
// they reach, and the prelude.
//
// Every function reads its arguments without coercing them (a value of the
// wrong type reads as NaN, null or "") and checks them before touching
// anything, so hostile arguments give the neutral result.  Arrays are read
// element by element; a getter the script put there runs under the same
// budget as the caller, and nothing here holds a resource across it.
#include "script/qz.h"

#include <duktape.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "audio/track_sounds.h"
#include "bike/bike.h"
#include "core/alloc.h"
#include "core/messages.h"
#include "core/slots.h"
#include "core/tics.h"
#include "files/images/texture.h"
#include "script/script.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track/tiles.h"

// Bound every coordinate-like argument must meet: arg_float and read_array reject anything whose
// magnitude is above it, so 1e6 passes and 1000001 fails.
const float QZ_COORD_LIMIT = 1e6f;

// The race summary the running-order, timing and rider-down readers index by rider slot.
ScriptRace script_race;

// Set through qz_set_loading; add_statue and add_billboard return -1 unless it is true.
static bool loading;
// Holds what set_script_camera last stored and is read only by get_camera_location, so a script
// sees the origin until a position is set.
static float camera_position[3];
// Starts as the 3x3 identity, so get_camera_location gives a valid rotation even before
// set_script_camera runs.
static float camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void qz_set_loading(bool on) { loading = on; }

void set_script_camera(const float position[3], const float matrix[9]) {
    // Copies by value, so callers may pass temporaries; a script never holds a reference to these
    // arrays.
    for (int i = 0; i < 3; i++) camera_position[i] = position[i];
    for (int i = 0; i < 9; i++) camera_matrix[i] = matrix[i];
}

// --- reading and writing arguments ------------------------------------------------

// A whole number in int range, else `fallback` (NaN, infinities, huge).
static int arg_int(duk_context* c, int i, int fallback) {
    // duk_get_number gives NaN for any non-number, and NaN fails both comparisons, so it falls to
    // the fallback along with infinities and values beyond int range.
    double v = duk_get_number(c, i);
    if (!(v > -2147483648.0 && v < 2147483648.0)) return fallback;
    // The cast truncates toward zero: 3.7 gives 3 and -2.5 gives -2.
    return (int)v;
}

// A finite number within the coordinate limit.
static bool arg_float(duk_context* c, int i, float* out) {
    // A missing or non-number argument reads as NaN here.
    double v = duk_get_number(c, i);
    // Written as a negated <= so that NaN, which compares false, is rejected along with
    // infinities.
    if (!(fabs(v) <= QZ_COORD_LIMIT)) return false;
    *out = (float)v;
    return true;
}

static bool arg_floats(duk_context* c, int first, float* out, int n) {
    // Stops at the first bad value, so out may be partly written; callers discard it whenever
    // false comes back.
    for (int k = 0; k < n; k++)
        if (!arg_float(c, first + k, &out[k])) return false;
    return true;
}

static const char* arg_text(duk_context* c, int i) {
    // duk_get_string gives NULL for anything that is not a string, including numbers, so those
    // read as the empty string.
    const char* s = duk_get_string(c, i);
    return s ? s : "";
}

// n finite numbers from the array (any object) at stack index i.
static bool read_array(duk_context* c, int i, float* out, int n) {
    // Any object is accepted, not only arrays, so a plain object with numeric keys works too.
    if (!duk_is_object(c, i)) return false;
    for (int k = 0; k < n; k++) {
        // Pushes the element (undefined when missing) and may run a script getter, which is why
        // each value is popped straight away and no native state is held across the read.
        duk_get_prop_index(c, i, (duk_uarridx_t)k);
        double v = duk_get_number(c, -1);
        duk_pop(c);
        // A missing or non-number element reads as NaN and rejects the whole array, just as an
        // out-of-limit number does.
        if (!(fabs(v) <= QZ_COORD_LIMIT)) return false;
        out[k] = (float)v;
    }
    return true;
}

// Writes into the script's own array, so results travel back by filling a caller-supplied object;
// a non-object leaves nothing written and gives false, which every caller here ignores.
static bool write_array(duk_context* c, int i, const double* v, int n) {
    if (!duk_is_object(c, i)) return false;
    for (int k = 0; k < n; k++) {
        duk_push_number(c, v[k]);
        duk_put_prop_index(c, i, (duk_uarridx_t)k);
    }
    return true;
}

// Returning 1 tells Duktape the pushed value is the function's result.
static duk_ret_t give_number(duk_context* c, double v) {
    duk_push_number(c, v);
    return 1;
}

static duk_ret_t give_text(duk_context* c, const char* s) {
    duk_push_string(c, s);
    return 1;
}

// --- race and riders ----------------------------------------------------------------

static Bike* slot_bike(duk_context* c, int i) { return bike_in_slot(arg_int(c, i, -1)); }

static duk_ret_t qz_message(duk_context* c) {
    // Unlike the other arguments this one is coerced, so any value can be shown; the format caps
    // the text at 250 characters.
    show_message("%.250s", duk_safe_to_string(c, 0));
    return 0;
}

static duk_ret_t qz_broadcast_script_message(duk_context* c) {
    // Also coerces its argument to text, like message.
    queue_script_broadcast(duk_safe_to_string(c, 0));
    return 0;
}

static duk_ret_t qz_get_max_slots(duk_context* c) { return give_number(c, RIDER_SLOTS); }
static duk_ret_t qz_get_running_count(duk_context* c) { return give_number(c, script_race.running_count); }

// One column of the running order; 0 outside 0..159.
static duk_ret_t order_entry(duk_context* c, const int* column) {
    // Only the index is bounded here, not running_count, so entries past the running count read
    // whatever the column holds.
    int i = arg_int(c, 0, -1);
    return give_number(c, i >= 0 && i < RIDER_SLOTS ? column[i] : 0);
}

static duk_ret_t qz_get_running_order_slot(duk_context* c) { return order_entry(c, script_race.running_slot); }
static duk_ret_t qz_get_running_order_position(duk_context* c) { return order_entry(c, script_race.running_gates); }
static duk_ret_t qz_get_running_order_time(duk_context* c) { return order_entry(c, script_race.running_tic); }

static duk_ret_t qz_get_rider_down(duk_context* c) {
    Bike* b = slot_bike(c, 0);
    // A rider counts as down only while the crash timer runs and the slot has not finished; an
    // empty or bad slot gives 0.
    return give_number(c, b && bike_crash_timer(b) > 0 && !script_race.finished[bike_slot(b)] ? 1 : 0);
}

static duk_ret_t qz_get_seconds_per_tic(duk_context* c) { return give_number(c, seconds_per_tic); }
static duk_ret_t qz_get_first_lap_length(duk_context* c) { return give_number(c, track_gates.first_lap_count); }
static duk_ret_t qz_get_normal_lap_length(duk_context* c) { return give_number(c, track_gates.normal_lap_count); }

static duk_ret_t qz_get_timing_position(duk_context* c) {
    Bike* b = slot_bike(c, 0);
    // The count of timing gates passed, or -1 when the slot holds no bike.
    return give_number(c, b ? script_race.passed[bike_slot(b)] : -1);
}

static duk_ret_t qz_get_timing(duk_context* c) {
    Bike* b = slot_bike(c, 0);
    // Read before the bike check, but only used once a bike is found.
    int index = arg_int(c, 1, -1);
    if (!b) return give_number(c, -1);
    int k = bike_slot(b);
    // The index must be below both the gates passed and the tics recorded, so it can never read
    // past either count.
    if (index < 0 || index >= script_race.passed[k] || index >= script_race.gate_tic_count[k])
        return give_number(c, -1);
    // Gate times are stored in tics and handed out in seconds.
    return give_number(c, script_race.gate_tics[k][index] * seconds_per_tic);
}

static duk_ret_t qz_gate_from_timing_position(duk_context* c) {
    int index = arg_int(c, 0, -1);
    // Only negative indices are screened; larger ones go to sequence_checkpoint as they are.
    return give_number(c, index >= 0 ? sequence_checkpoint(index) : -1);
}

static const RiderSlot* slot_with_rider(duk_context* c, int i) {
    Bike* b = slot_bike(c, i);
    // Resolves through the bike's own slot number, so the text comes from the same slot the bike
    // lives in.
    return b ? &race.slots[bike_slot(b)] : nullptr;
}

static duk_ret_t qz_get_rider_number(duk_context* c) {
    const RiderSlot* s = slot_with_rider(c, 0);
    return give_text(c, s ? s->number : "");
}

static duk_ret_t qz_get_rider_name(duk_context* c) {
    const RiderSlot* s = slot_with_rider(c, 0);
    return give_text(c, s ? s->name : "");
}

static duk_ret_t qz_get_bike_model(duk_context* c) {
    const RiderSlot* s = slot_with_rider(c, 0);
    return give_text(c, s ? s->model : "");
}

// Shared by get_position_ and get_velocity_; the array at argument 1 is filled with zeros when
// there is no bike, and the 0/1 result is what the prelude's get_position and get_velocity test to
// return null.
static duk_ret_t fill_vector(duk_context* c, void (*read)(const Bike*, double*)) {
    Bike* b = slot_bike(c, 0);
    double v[3] = {0, 0, 0};
    if (b) read(b, v);
    write_array(c, 1, v, 3);
    return give_number(c, b ? 1 : 0);
}

static duk_ret_t qz_get_position_(duk_context* c) { return fill_vector(c, bike_position); }
static duk_ret_t qz_get_velocity_(duk_context* c) { return fill_vector(c, bike_velocity); }
static duk_ret_t qz_get_finish_laps(duk_context* c) { return give_number(c, race.laps); }
static duk_ret_t qz_get_finish_time(duk_context* c) { return give_number(c, race.time_limit * seconds_per_tic); }

static duk_ret_t qz_get_gate_drop_time(duk_context* c) {
    // Before the drop tic the gate has not fallen, and -1 stands for that.
    bool dropped = race.tic >= race.drop_tic;
    return give_number(c, dropped ? race.drop_tic * seconds_per_tic : -1);
}

static duk_ret_t qz_get_player_slot(duk_context* c) {
    // A server with no start position has no local rider of its own, so it reports -1 without
    // searching.
    if (race.server && race.server_start_position == NO_START_POSITION) return give_number(c, -1);
    // Gives the first slot, in slot order, that holds a bike ridden locally.
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && race.slots[k].kind == RIDER_LOCAL) return give_number(c, k);
    return give_number(c, -1);
}

// --- ground and camera ----------------------------------------------------------------

static duk_ret_t qz_get_elevation(duk_context* c) {
    float p[2];
    // The two numbers go to height_at in argument order; either one bad gives 0.
    return give_number(c, arg_floats(c, 0, p, 2) ? height_at(p[0], p[1]) : 0);
}

static duk_ret_t qz_get_tile_number(duk_context* c) {
    float p[2];
    return give_number(c, arg_floats(c, 0, p, 2) ? tile_at(p[0], p[1]) : 0);
}

static duk_ret_t qz_get_camera_location(duk_context* c) {
    // Copied into doubles because write_array takes doubles.
    double p[3], m[9];
    for (int i = 0; i < 3; i++) p[i] = camera_position[i];
    for (int i = 0; i < 9; i++) m[i] = camera_matrix[i];
    write_array(c, 0, p, 3);
    write_array(c, 1, m, 9);
    // Always 1; arrays that are not objects are simply left unwritten.
    return give_number(c, 1);
}

// What one wheel's contact gives a script.
enum ContactPart { CONTACT_POSITION, CONTACT_SLIP, CONTACT_VELOCITY };

static duk_ret_t contact_depth(duk_context* c, int wheel) {
    Bike* b = slot_bike(c, 0);
    // An empty slot reads as depth 0, the same as a wheel off the ground.
    if (!b) return give_number(c, 0);
    ContactView v;
    bike_contact(b, wheel, &v);
    return give_number(c, v.depth);
}

// wheel 0 is the front and 1 the rear, as the wrappers below pass them.
static duk_ret_t contact_vector(duk_context* c, int wheel, int part) {
    Bike* b = slot_bike(c, 0);
    double out[3] = {0, 0, 0};
    bool touches = false;
    if (b) {
        ContactView v;
        bike_contact(b, wheel, &v);
        // Positive depth means the wheel is in contact; otherwise the output stays all zero and
        // the result is 0.
        touches = v.depth > 0;
        if (touches) {
            // Velocity's component along the normal; removing it below leaves the part along the
            // ground, which is exact when the normal has unit length.
            double vn = v.velocity[0] * v.normal[0] + v.velocity[1] * v.normal[1] + v.velocity[2] * v.normal[2];
            for (int k = 0; k < 3; k++) {
                if (part == CONTACT_POSITION) out[k] = v.point[k];
                if (part == CONTACT_VELOCITY) out[k] = v.velocity[k];
                // The ground stands still: the slip is the material's
                // velocity along the ground.
                if (part == CONTACT_SLIP) out[k] = v.velocity[k] - vn * v.normal[k];
            }
        }
    }
    write_array(c, 1, out, 3);
    return give_number(c, touches ? 1 : 0);
}

static duk_ret_t qz_get_front_contact_depth(duk_context* c) { return contact_depth(c, 0); }
static duk_ret_t qz_get_rear_contact_depth(duk_context* c) { return contact_depth(c, 1); }
static duk_ret_t qz_get_front_contact_position(duk_context* c) { return contact_vector(c, 0, CONTACT_POSITION); }
static duk_ret_t qz_get_rear_contact_position(duk_context* c) { return contact_vector(c, 1, CONTACT_POSITION); }
static duk_ret_t qz_get_front_contact_slip(duk_context* c) { return contact_vector(c, 0, CONTACT_SLIP); }
static duk_ret_t qz_get_rear_contact_slip(duk_context* c) { return contact_vector(c, 1, CONTACT_SLIP); }
static duk_ret_t qz_get_front_contact_velocity(duk_context* c) { return contact_vector(c, 0, CONTACT_VELOCITY); }
static duk_ret_t qz_get_rear_contact_velocity(duk_context* c) { return contact_vector(c, 1, CONTACT_VELOCITY); }

// --- statues and poses ----------------------------------------------------------------

static Statue* script_statue(int index) {
    // Script indices count from the first file statue, so the statues before it are out of a
    // script's reach.
    if (index < 0) return nullptr;
    // Summed in long long so that a large index cannot overflow int; for example, with
    // first_file_statue 5, index 2 reaches item 7.
    long long k = (long long)track_statues.first_file_statue + index;
    return k < track_statues.statues.count ? &track_statues.statues.items[k] : nullptr;
}

// Both the empty string and the text "null" become nullptr, which same_name reads as match
// anything and create_statue receives as no name.
static const char* name_or_none(const char* s) { return *s && strcmp(s, "null") ? s : nullptr; }

static duk_ret_t qz_add_statue(duk_context* c) {
    float p[4];
    // Statues can be added only while loading, and all four numbers must pass the coordinate
    // limit.
    if (!loading || !arg_floats(c, 0, p, 4)) return give_number(c, -1);
    int k = create_statue(p[0], p[1], p[2], p[3], name_or_none(arg_text(c, 4)), name_or_none(arg_text(c, 5)), nullptr);
    track_statues.statues.items[k].scripted = true;
    // Hands back the index relative to the first file statue, the same numbering script_statue
    // expects.
    return give_number(c, k - track_statues.first_file_statue);
}

// A null wanted name matches any statue; a wanted name never matches a statue whose own name is
// null.
static bool same_name(const char* wanted, const char* have) { return !wanted || (have && !strcmp(wanted, have)); }

static duk_ret_t qz_find_statue(duk_context* c) {
    const char* model = name_or_none(arg_text(c, 0));
    const char* texture = name_or_none(arg_text(c, 1));
    int start = arg_int(c, 2, -1);
    // A negative or missing start searches from 0.
    if (start < 0) start = 0;
    // Runs until script_statue returns null past the last statue, and gives the first match at or
    // after start.
    for (Statue* s; (s = script_statue(start)); start++)
        if (same_name(model, s->model_name) && same_name(texture, s->texture_name)) return give_number(c, start);
    return give_number(c, -1);
}

// A statue a script may move: one without a collision shape.
static Statue* movable_statue(duk_context* c) {
    Statue* s = script_statue(arg_int(c, 0, -1));
    // Statues with a collision shape or a shape name cannot be moved this way.
    return s && !s->shape && !s->shape_name ? s : nullptr;
}

static void mark_terrain_modified() {
    // Does nothing when there is no heightfield.
    if (heightfield) heightfield->modified |= TERRAIN_MODIFIED;
}

static duk_ret_t qz_move_statue(duk_context* c) {
    Statue* s = movable_statue(c);
    float p[4];
    if (!s || !arg_floats(c, 1, p, 4)) return give_number(c, 0);
    s->x = p[0];
    s->height = p[1];
    s->z = p[2];
    s->heading = p[3];
    // p[3] is both the heading and the source of face_distance: 4 gives 2^4 = 16, anything below
    // 3.25 gives 0, and the exponent is capped at 100 so the float stays finite.
    s->face_distance = p[3] >= 3.25f ? powf(2, fminf(p[3], 100)) : 0;
    // The item index comes from the pointer's distance from the array start.
    place_statue((int)(s - track_statues.statues.items));
    mark_terrain_modified();
    return give_number(c, 1);
}

static duk_ret_t qz_move_statue_absolute(duk_context* c) {
    Statue* s = movable_statue(c);
    float p[3], m[9];
    if (!s || !arg_floats(c, 1, p, 3) || !read_array(c, 4, m, 9)) return give_number(c, 0);
    s->x = p[0];
    s->y = p[1];
    s->z = p[2];
    // The height is kept relative to the ground under (x, z): y 10 over ground 4 stores 6.
    s->height = p[1] - height_at(p[0], p[2]);
    // sizeof m is the nine floats read from argument 4, which fill the whole rotation.
    memcpy(s->rotation, m, sizeof m);
    mark_terrain_modified();
    return give_number(c, 1);
}

// Sets a statue's bone pose; the bone count is fixed by the first pose.
static bool set_statue_pose(Statue* s, int bones, const float* rest, const float* centres, const float* rotations) {
    // A bone count different from the one set by an earlier pose is refused, so the pose buffer's
    // layout never changes.
    if (bones < 1 || bones > STATUE_MAX_BONES || (s->bone_count && s->bone_count != bones)) return false;
    // The buffer is allocated once, at its full size, and reused by every later pose.
    if (!s->pose) s->pose = (float*)qz_calloc(STATUE_POSE_FLOATS, sizeof(float));
    // Rest centres, centres and rotations each land at their own fixed offset in the one buffer.
    memcpy(s->pose + STATUE_POSE_REST, rest, sizeof(float) * 3 * bones);
    memcpy(s->pose + STATUE_POSE_CENTRES, centres, sizeof(float) * 3 * bones);
    memcpy(s->pose + STATUE_POSE_ROTATIONS, rotations, sizeof(float) * 9 * bones);
    s->bone_count = bones;
    return true;
}

static duk_ret_t qz_pose_statue(duk_context* c) {
    Statue* s = script_statue(arg_int(c, 0, -1));
    int bones = arg_int(c, 1, 0);
    // The stack buffers below are sized for QZ_MAX_BONES, so a larger count is refused before any
    // array is read.
    if (!s || bones < 1 || bones > QZ_MAX_BONES) return give_number(c, 0);
    float rest[3 * QZ_MAX_BONES], centres[3 * QZ_MAX_BONES], rotations[9 * QZ_MAX_BONES];
    if (!read_array(c, 2, rest, 3 * bones) || !read_array(c, 3, centres, 3 * bones) ||
        !read_array(c, 4, rotations, 9 * bones))
        return give_number(c, 0);
    return give_number(c, set_statue_pose(s, bones, rest, centres, rotations) ? 1 : 0);
}

// A pose sequence: per bone a rest centre, per frame and bone a centre and
// a rotation.
struct PoseSequence {
    // Both are fixed at creation and bound every index the setters accept.
    int frames, bones;
    float* rest;       // 3 per bone
    float* centres;    // 3 per frame and bone
    float* rotations;  // 9 per frame and bone
};
// Slots indexed by the sequence id scripts hold; null marks a free id.
static PoseSequence* sequences[QZ_POSE_SEQUENCES];
// Total sequence_size of the live sequences, reported by qz_pose_sequence_bytes and reset by
// qz_free_pose_sequences.
static long long sequence_bytes;

// Per bone 3 rest floats plus 12 per frame (3 centre, 9 rotation); 10 frames of 2 bones is 4 * 2 *
// 123 = 984 bytes.
static long long sequence_size(int frames, int bones) { return (long long)sizeof(float) * bones * (3 + 12LL * frames); }

void qz_free_pose_sequences() {
    for (int i = 0; i < QZ_POSE_SEQUENCES; i++) {
        if (!sequences[i]) continue;
        qz_free(sequences[i]->rest);
        qz_free(sequences[i]->centres);
        qz_free(sequences[i]->rotations);
        qz_free(sequences[i]);
        // Clearing the slot makes the id free for create_pose_sequence again.
        sequences[i] = nullptr;
    }
    sequence_bytes = 0;
}

long long qz_pose_sequence_bytes() { return sequence_bytes; }

static duk_ret_t qz_create_pose_sequence(duk_context* c) {
    int frames = arg_int(c, 0, 0), bones = arg_int(c, 1, 0);
    if (frames < 1 || frames > QZ_POSE_MAX_FRAMES || bones < 1 || bones > QZ_MAX_BONES) return give_number(c, -1);
    // Room under the context's cap, as if the engine itself held it.
    long long size = sequence_size(frames, bones);
    // Checked before anything is allocated, so a refused request changes nothing.
    if (size > script_memory_room()) return give_number(c, -1);
    // Takes the lowest free id; with all taken the result is -1.
    for (int id = 0; id < QZ_POSE_SEQUENCES; id++) {
        if (sequences[id]) continue;
        PoseSequence* q = (PoseSequence*)qz_calloc(1, sizeof(PoseSequence));
        q->frames = frames;
        q->bones = bones;
        q->rest = (float*)qz_calloc((size_t)bones * 3, sizeof(float));
        q->centres = (float*)qz_calloc((size_t)frames * bones * 3, sizeof(float));
        q->rotations = (float*)qz_calloc((size_t)frames * bones * 9, sizeof(float));
        for (int k = 0; k < frames * bones; k++)
            for (int d = 0; d < 3; d++) q->rotations[k * 9 + d * 4] = 1;
        sequences[id] = q;
        sequence_bytes += size;
        return give_number(c, id);
    }
    return give_number(c, -1);
}

static PoseSequence* sequence_arg(duk_context* c, int i) {
    int id = arg_int(c, i, -1);
    // An id in range whose slot is free also gives null.
    return id >= 0 && id < QZ_POSE_SEQUENCES ? sequences[id] : nullptr;
}

static duk_ret_t qz_set_pose_sequence_rest(duk_context* c) {
    PoseSequence* q = sequence_arg(c, 0);
    int bone = arg_int(c, 1, -1);
    float centre[3];
    // Each of the setters writes one bone at a time; all checks pass before anything is copied.
    if (!q || bone < 0 || bone >= q->bones || !read_array(c, 2, centre, 3)) return give_number(c, 0);
    memcpy(q->rest + bone * 3, centre, sizeof centre);
    return give_number(c, 1);
}

static duk_ret_t qz_set_pose_sequence_frame(duk_context* c) {
    PoseSequence* q = sequence_arg(c, 0);
    int frame = arg_int(c, 1, -1), bone = arg_int(c, 2, -1);
    float centre[3], rotation[9];
    if (!q || frame < 0 || frame >= q->frames || bone < 0 || bone >= q->bones || !read_array(c, 3, centre, 3) ||
        !read_array(c, 4, rotation, 9))
        return give_number(c, 0);
    // Frames are stored bone-major within each frame: with 3 bones, frame 2, bone 1 is k = 7, at
    // float 21 of the centres and 63 of the rotations.
    int k = frame * q->bones + bone;
    memcpy(q->centres + k * 3, centre, sizeof centre);
    memcpy(q->rotations + k * 9, rotation, sizeof rotation);
    return give_number(c, 1);
}

static duk_ret_t qz_pose_statue_from_sequence(duk_context* c) {
    Statue* s = script_statue(arg_int(c, 0, -1));
    PoseSequence* q = sequence_arg(c, 1);
    double f = duk_get_number(c, 2);
    // Only NaN is rejected; the clamping below handles infinities.
    if (!s || !q || isnan(f)) return give_number(c, 0);
    // Between frames a and a + 1 by t; clamped to the first and last frame.
    int a = 0;
    float t = 0;
    // Anything at or past the last frame, +Infinity included, shows the last frame exactly; f at
    // or below 0, -Infinity included, shows frame 0.
    if (f >= q->frames - 1) {
        a = q->frames - 1;
    } else if (f > 0) {
        // With 5 frames, f = 2.25 gives a = 2 and t = 0.25, so the pose is 0.75 of frame 2 plus
        // 0.25 of frame 3.
        a = (int)floor(f);
        t = (float)(f - a);
    }
    // On the last frame, or in a one-frame sequence, b equals a, so the blend is just that frame.
    int b = a + 1 < q->frames ? a + 1 : a;
    float centres[3 * QZ_MAX_BONES], rotations[9 * QZ_MAX_BONES];
    for (int k = 0; k < q->bones * 3; k++)
        centres[k] = q->centres[a * q->bones * 3 + k] * (1 - t) + q->centres[b * q->bones * 3 + k] * t;
    for (int k = 0; k < q->bones * 9; k++)
        rotations[k] = q->rotations[a * q->bones * 9 + k] * (1 - t) + q->rotations[b * q->bones * 9 + k] * t;
    // Fails if the statue already holds a pose with another bone count.
    return give_number(c, set_statue_pose(s, q->bones, q->rest, centres, rotations) ? 1 : 0);
}

// --- billboards -------------------------------------------------------------------------

static Billboard* script_billboard(int index) {
    if (index < 0) return nullptr;
    // Same relative numbering as statues, counted from first_file_billboard.
    long long k = (long long)first_file_billboard + index;
    return k < billboards.count ? &billboards.items[k] : nullptr;
}

static duk_ret_t qz_add_billboard(duk_context* c) {
    float p[5];
    // Only while loading; five numbers plus the texture name at argument 5.
    if (!loading || !arg_floats(c, 0, p, 5)) return give_number(c, -1);
    int k = create_billboard(p[0], p[1], p[2], p[3], p[4], arg_text(c, 5));
    billboards.items[k].scripted = true;
    return give_number(c, k - first_file_billboard);
}

static duk_ret_t qz_find_billboard(duk_context* c) {
    const char* texture = arg_text(c, 0);
    int start = arg_int(c, 1, -1);
    if (start < 0) start = 0;
    for (Billboard* b; (b = script_billboard(start)); start++) {
        // Billboards whose texture has no name are skipped; otherwise the match is exact, so an
        // empty wanted name matches only an empty name.
        const char* name = texture_name(b->texture);
        if (name && !strcmp(name, texture)) return give_number(c, start);
    }
    return give_number(c, -1);
}

static duk_ret_t move_billboard(duk_context* c, bool absolute) {
    Billboard* b = script_billboard(arg_int(c, 0, -1));
    float p[3];
    if (!b || !arg_floats(c, 1, p, 3)) return give_number(c, 0);
    float ground = height_at(p[0], p[2]);
    b->x = p[0];
    b->z = p[2];
    // With ground 4 and p[1] = 2, the relative form gives y 6 and height 2, while the absolute
    // form gives y 2 and height -2.
    b->y = absolute ? p[1] : ground + p[1];
    // The height is always stored relative to the ground, whichever form set y.
    b->height = b->y - ground;
    return give_number(c, 1);
}

static duk_ret_t qz_move_billboard(duk_context* c) { return move_billboard(c, false); }
static duk_ret_t qz_move_billboard_absolute(duk_context* c) { return move_billboard(c, true); }

static duk_ret_t qz_size_billboard(duk_context* c) {
    Billboard* b = script_billboard(arg_int(c, 0, -1));
    float size;
    // The size goes through the coordinate limit like a position does.
    if (!b || !arg_float(c, 1, &size)) return give_number(c, 0);
    b->size = size;
    return give_number(c, 1);
}

static duk_ret_t qz_color_billboard(duk_context* c) {
    Billboard* b = script_billboard(arg_int(c, 0, -1));
    if (!b) return give_number(c, 0);
    for (int k = 0; k < 4; k++) {
        // Arguments 1 to 4 give the four channels, each clamped to 0..1.
        double v = duk_get_number(c, 1 + k);
        if (!(v > 0)) v = 0;   // NaN too
        if (v > 1) v = 1;
        // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.
        b->color[k] = (uint8_t)(int)(v * 255 + 0.5);
    }
    return give_number(c, 1);
}

// --- sounds -------------------------------------------------------------------------------

static duk_ret_t qz_add_sound(duk_context* c) {
    const char* file = arg_text(c, 0);
    // An empty name or one over 512 characters gives -1 without touching the sound list.
    if (!*file || strlen(file) > 512) return give_number(c, -1);
    char name[1100];
    // A name starting with @ is used as it stands; any other is placed under the loaded track's
    // folder, and snprintf truncates rather than overflowing the buffer.
    if (file[0] == '@')
        snprintf(name, sizeof name, "%s", file);
    else
        snprintf(name, sizeof name, "@%s/%s", loaded_track.folder, file);
    return give_number(c, add_track_sound(name));
}

static duk_ret_t qz_start_sound(duk_context* c) { return give_number(c, start_track_sound(arg_int(c, 0, -1))); }
static duk_ret_t qz_stop_sound(duk_context* c) { return give_number(c, stop_track_sound(arg_int(c, 0, -1))); }

static duk_ret_t qz_set_sound_loop(duk_context* c) {
    // The loop flag uses JavaScript truthiness rather than a strict boolean read.
    return give_number(c, set_track_sound_loop(arg_int(c, 0, -1), duk_to_boolean(c, 1)));
}

static duk_ret_t qz_set_sound_freq(duk_context* c) {
    float hz;
    // A bad value gives 0 before the sound id is even looked at; the same holds for volume,
    // position and velocity.
    if (!arg_float(c, 1, &hz)) return give_number(c, 0);
    return give_number(c, set_track_sound_frequency(arg_int(c, 0, -1), hz));
}

static duk_ret_t qz_set_sound_vol(duk_context* c) {
    float v;
    if (!arg_float(c, 1, &v)) return give_number(c, 0);
    return give_number(c, set_track_sound_volume(arg_int(c, 0, -1), v));
}

static duk_ret_t qz_set_sound_pos(duk_context* c) {
    float p[3];
    if (!arg_floats(c, 1, p, 3)) return give_number(c, 0);
    return give_number(c, set_track_sound_position(arg_int(c, 0, -1), p));
}

static duk_ret_t qz_set_sound_vel(duk_context* c) {
    float v[3];
    if (!arg_floats(c, 1, v, 3)) return give_number(c, 0);
    return give_number(c, set_track_sound_velocity(arg_int(c, 0, -1), v));
}

// --- textures -------------------------------------------------------------------------------

static duk_ret_t qz_read_texture(duk_context* c) {
    const char* name = arg_text(c, 0);
    // Names must be non-empty and under 1024 characters; otherwise the result is 0.
    return give_number(c, *name && strlen(name) < 1024 ? texture_load(name) : 0);
}

static duk_ret_t qz_begin_custom_frame(duk_context* c) {
    int id = arg_int(c, 0, 0);
    // Only positive ids are passed on, so 0 and negatives give 0.
    return give_number(c, id > 0 && texture_begin_custom_frame(id) ? 1 : 0);
}

static duk_ret_t qz_end_custom_frame(duk_context* c) {
    int id = arg_int(c, 0, 0);
    return give_number(c, id > 0 && texture_end_custom_frame(id) ? 1 : 0);
}

static duk_ret_t qz_paste_custom_frame(duk_context* c) {
    int id = arg_int(c, 0, 0), frame = arg_int(c, 1, -1);
    float p[6];
    // The six numbers from argument 2 must all pass the coordinate limit.
    if (id <= 0 || frame < 0 || !arg_floats(c, 2, p, 6)) return give_number(c, 0);
    return give_number(c, texture_paste_custom_frame(id, frame, p[0], p[1], p[2], p[3], p[4], p[5]) ? 1 : 0);
}

// --- the table ------------------------------------------------------------------------------

struct QzFunction {
    const char* name;
    duk_c_function fn;
    // Passed as Duktape's fixed argument count, so missing arguments read as undefined and extra
    // ones are dropped before the function runs.
    int args;
};

// The order here is the index order qz_function_name and qz_function_args report.
static const QzFunction functions[QZ_FUNCTION_COUNT] = {
    // race and riders
    {"message", qz_message, 1},
    {"broadcast_script_message", qz_broadcast_script_message, 1},
    {"get_max_slots", qz_get_max_slots, 0},
    {"get_running_count", qz_get_running_count, 0},
    {"get_running_order_slot", qz_get_running_order_slot, 1},
    {"get_running_order_position", qz_get_running_order_position, 1},
    {"get_running_order_time", qz_get_running_order_time, 1},
    {"get_rider_down", qz_get_rider_down, 1},
    {"get_seconds_per_tic", qz_get_seconds_per_tic, 0},
    {"get_first_lap_length", qz_get_first_lap_length, 0},
    {"get_normal_lap_length", qz_get_normal_lap_length, 0},
    {"get_timing_position", qz_get_timing_position, 1},
    {"get_timing", qz_get_timing, 2},
    {"gate_from_timing_position", qz_gate_from_timing_position, 1},
    {"get_rider_number", qz_get_rider_number, 1},
    {"get_rider_name", qz_get_rider_name, 1},
    {"get_bike_model", qz_get_bike_model, 1},
    {"get_position_", qz_get_position_, 2},
    {"get_velocity_", qz_get_velocity_, 2},
    {"get_finish_laps", qz_get_finish_laps, 0},
    {"get_finish_time", qz_get_finish_time, 0},
    {"get_gate_drop_time", qz_get_gate_drop_time, 0},
    {"get_player_slot", qz_get_player_slot, 0},
    // ground and camera
    {"get_elevation", qz_get_elevation, 2},
    {"get_tile_number", qz_get_tile_number, 2},
    {"get_camera_location", qz_get_camera_location, 2},
    {"get_front_contact_depth", qz_get_front_contact_depth, 1},
    {"get_rear_contact_depth", qz_get_rear_contact_depth, 1},
    {"get_front_contact_position", qz_get_front_contact_position, 2},
    {"get_rear_contact_position", qz_get_rear_contact_position, 2},
    {"get_front_contact_slip", qz_get_front_contact_slip, 2},
    {"get_rear_contact_slip", qz_get_rear_contact_slip, 2},
    {"get_front_contact_velocity", qz_get_front_contact_velocity, 2},
    {"get_rear_contact_velocity", qz_get_rear_contact_velocity, 2},
    // statues and poses
    {"add_statue", qz_add_statue, 7},
    {"find_statue", qz_find_statue, 3},
    {"move_statue", qz_move_statue, 5},
    {"move_statue_absolute", qz_move_statue_absolute, 5},
    {"pose_statue", qz_pose_statue, 5},
    {"create_pose_sequence", qz_create_pose_sequence, 2},
    {"set_pose_sequence_rest", qz_set_pose_sequence_rest, 3},
    {"set_pose_sequence_frame", qz_set_pose_sequence_frame, 5},
    {"pose_statue_from_sequence", qz_pose_statue_from_sequence, 3},
    // billboards
    {"add_billboard", qz_add_billboard, 6},
    {"find_billboard", qz_find_billboard, 2},
    {"move_billboard", qz_move_billboard, 4},
    {"move_billboard_absolute", qz_move_billboard_absolute, 4},
    {"size_billboard", qz_size_billboard, 2},
    {"color_billboard", qz_color_billboard, 5},
    // sounds
    {"add_sound", qz_add_sound, 1},
    {"start_sound", qz_start_sound, 1},
    {"stop_sound", qz_stop_sound, 1},
    {"set_sound_loop", qz_set_sound_loop, 2},
    {"set_sound_freq", qz_set_sound_freq, 2},
    {"set_sound_vol", qz_set_sound_vol, 2},
    {"set_sound_pos", qz_set_sound_pos, 4},
    {"set_sound_vel", qz_set_sound_vel, 4},
    // textures
    {"read_texture", qz_read_texture, 1},
    {"begin_custom_frame", qz_begin_custom_frame, 1},
    {"end_custom_frame", qz_end_custom_frame, 1},
    {"paste_custom_frame", qz_paste_custom_frame, 8},
};

// Out-of-range indices give an empty name and zero arguments rather than failing.
const char* qz_function_name(int i) { return i >= 0 && i < QZ_FUNCTION_COUNT ? functions[i].name : ""; }
int qz_function_args(int i) { return i >= 0 && i < QZ_FUNCTION_COUNT ? functions[i].args : 0; }

void qz_register(duk_context* c) {
    // Stack: the global object, then the new qz object above it.
    duk_push_global_object(c);
    duk_push_object(c);
    for (int i = 0; i < QZ_FUNCTION_COUNT; i++) {
        duk_push_c_function(c, functions[i].fn, functions[i].args);
        // The function sits at -1 and qz at -2; the put pops the function, leaving qz on top for
        // the next one.
        duk_put_prop_string(c, -2, functions[i].name);
    }
    // Attaches qz to the global object and pops it; the prelude must run after this, since its
    // first lines call qz functions.
    duk_put_prop_string(c, -2, "qz");
    duk_pop(c);
}

// lap_to_index gives the sequence index of the gate that ends a lap and
// index_to_lap the laps completed once the gate at an index is passed, so
// each undoes the other.
static const char prelude[] = R"js(
qz.max_slots = qz.get_max_slots();
qz.first_lap_length = qz.get_first_lap_length();
qz.normal_lap_length = qz.get_normal_lap_length();
qz.seconds_per_tic = qz.get_seconds_per_tic();
qz.tics_per_second = 1 / qz.seconds_per_tic;
qz.seconds = 0;
qz.get_running_order = function () {
    var order = [];
    var n = qz.get_running_count();
    for (var i = 0; i < n; i++)
        order.push({slot: qz.get_running_order_slot(i), position: qz.get_running_order_position(i),
                    time: qz.get_running_order_time(i) * qz.seconds_per_tic});
    return order;
};
qz.frame_handler = function (seconds) {};
qz.tic_handler = function (seconds) {};
qz.script_message_handler = function (text) {};
qz.frame_handler_ = function (tics) {
    qz.seconds = tics * qz.seconds_per_tic;
    if (typeof qz.frame_handler === 'function') qz.frame_handler(qz.seconds);
};
qz.tic_handler_ = function (tics) {
    qz.seconds = tics * qz.seconds_per_tic;
    if (typeof qz.tic_handler === 'function') qz.tic_handler(qz.seconds);
};
qz.script_message_handler_ = function (text) {
    if (typeof qz.script_message_handler === 'function') qz.script_message_handler(text);
};
qz.lap_to_index = function (lap) {
    if (lap == 0) return 0;
    return qz.first_lap_length + qz.normal_lap_length * (lap - 1) - 1;
};
qz.index_to_lap = function (index) {
    if (qz.normal_lap_length == 0 || index < qz.first_lap_length - 1) return 0;
    return 1 + Math.floor((index + 1 - qz.first_lap_length) / qz.normal_lap_length);
};
qz.get_position = function (slot) {
    var p = [0, 0, 0];
    return qz.get_position_(slot, p) ? p : null;
};
qz.get_velocity = function (slot) {
    var v = [0, 0, 0];
    return qz.get_velocity_(slot, v) ? v : null;
};
qz.cache_pose_sequence = function (anim) {
    var id = qz.create_pose_sequence(anim.frame_count, anim.bone_count);
    if (id < 0) return id;
    for (var b = 0; b < anim.bone_count; b++)
        qz.set_pose_sequence_rest(id, b, anim.rest_centers.slice(b * 3, b * 3 + 3));
    for (var f = 0; f < anim.frame_count; f++) {
        var pose = anim.poses[f];
        for (var b = 0; b < anim.bone_count; b++)
            qz.set_pose_sequence_frame(id, f, b, pose.centers.slice(b * 3, b * 3 + 3),
                                       pose.rotations.slice(b * 9, b * 9 + 9));
    }
    return id;
};
)js";

// The prelude caches the constants, wraps the array-filling getters into ones that return arrays
// or null, and defines frame_handler_, tic_handler_ and script_message_handler_. These turn tics
// into qz.seconds and call the script's own handler only if it is still a function. With first lap
// 5 and normal lap 4, lap 2 maps to index 8 and index 8 back to lap 2.
const char* qz_prelude() { return prelude; }
