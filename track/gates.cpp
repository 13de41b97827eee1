// Timing gates, start-gate pieces and trackside cameras.
#include "track/gates.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/messages.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "track/statues.h"
#include "track/terrain.h"

// The single shared gate state: the loaders below fill it, the save functions write it out, and
// the sequence and start-gate functions read it.
TrackGates track_gates;

static const char* const default_piece_model = "@startgate.km";
static const char* const default_piece_texture = "@startgate.ppm";
static const char* const default_piece_shape = "@startgate.shp";

// The gate pieces lean 33.75 degrees when fully up.
static const float gate_up_angle = 0.5890486f;
// One tic is 1/128 second, so the 10 * 128 tics in animate_start_gate are ten seconds.
static const float tic_seconds = 0.0078125f;

// The camera array's storage is released before the whole struct is reset, and the gate-to-camera
// table is then set to -1, the same "no camera" value load_cameras uses.
void free_gates() {
    qz_array_free(&track_gates.cameras);
    track_gates = TrackGates();
    for (int i = 0; i < MAX_CHECKPOINTS; i++) track_gates.camera_for_gate[i] = -1;
}

// Declared ahead because parse_start_positions poses each piece as soon as it creates it.
static void pose_piece(int i);

// Rejects the NaN and infinite values that strtof and sscanf accept from text such as "nan" or
// "inf".
static bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!isfinite(v[i])) return false;
    return true;
}

// The token readers below work on the file's text in place and never look
// further than the token, so parsing stays linear in the file's size.

static const char* skip_space(const char* p) {
    while (isspace((unsigned char)*p)) p++;
    return p;
}

// The first word at *pos (at most 80 characters); advances past it.
static bool next_word(const char** pos, char word[81]) {
    // A word longer than 80 characters is split: this call returns its first 80 and the next call
    // returns the rest.
    const char* p = skip_space(*pos);
    int n = 0;
    while (p[n] && !isspace((unsigned char)p[n]) && n < 80) {
        word[n] = p[n];
        n++;
    }
    word[n] = 0;
    *pos = p + n;
    return n > 0;
}

// On failure *pos is left where it was, so the caller can read something else from the same place.
static bool read_float(const char** pos, float* v) {
    const char* p = skip_space(*pos);
    char* end;
    *v = strtof(p, &end);
    if (end == p) return false;
    *pos = end;
    return true;
}

// Spaces are skipped first, so "[1 2 3]" and "[ 1 2 3 ]" read alike.
static bool read_char(const char** pos, char c) {
    const char* p = skip_space(*pos);
    if (*p != c) return false;
    *pos = p + 1;
    return true;
}

// "[ x y z ]"
static bool read_vector(const char** pos, float* v) {
    // The chain stops at the first failure, but *pos may already have moved past the parts that
    // were read, so a caller that must not lose its place passes a copy, as parse_checkpoints
    // does.
    return read_char(pos, '[') && read_float(pos, &v[0]) && read_float(pos, &v[1]) &&
           read_float(pos, &v[2]) && read_char(pos, ']');
}

// Copies the line starting at pos (without its end) into a fresh buffer and
// returns the start of the following line.
static const char* take_line(const char* pos, char** line) {
    // The caller owns the returned buffer and frees it with qz_free; a last line without a newline
    // returns the terminating zero, which ends the caller's loop.
    const char* end = pos;
    while (*end && *end != '\n') end++;
    size_t n = (size_t)(end - pos);
    *line = (char*)qz_malloc(n + 1);
    memcpy(*line, pos, n);
    (*line)[n] = 0;
    return *end ? end + 1 : end;
}

// '\r' counts as space so that a keyword line from a file with CRLF endings still counts as empty.
static bool only_space(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r') s++;
    return *s == 0 || *s == '\n';
}

// Start lines follow the keyword, one per line.  Returns where the next
// keyword is to be read.
static const char* parse_start_positions(const char* pos) {
    // The keyword's own line counts only when something follows the keyword.
    if (only_space(pos)) {
        while (*pos && *pos != '\n') pos++;
        // Steps over the newline itself so the first start line is read next.
        if (*pos) pos++;
    }
    TrackGates* g = &track_gates;
    while (*pos && g->start_count < MAX_START_POSITIONS) {
        const char* first = pos;
        while (*first == ' ' || *first == '\t' || *first == '\r') first++;
        // The test uses the trimmed start, but pos is returned so that next_word does the skipping
        // itself when it reads the keyword.
        if (strncmp(first, "checkpoints:", 12) == 0) return pos;
        char* line;
        const char* next = take_line(pos, &line);
        float v[4];
        char* names[3];
        // The 1024-byte buffers match the %1023s widths, leaving room for each terminator.
        for (int i = 0; i < 3; i++) names[i] = (char*)qz_malloc(1024);
        // " [10 0 5] 1.57" gives got = 4 and the default model, texture and shape; " [10 0 5] 1.57
        // a.km" gives got = 5: model a.km with the default texture and shape.
        int got = sscanf(line, " [ %f %f %f ] %f %1023s %1023s %1023s", &v[0], &v[1], &v[2],
                         &v[3], names[0], names[1], names[2]);
        bool ok = got >= 4 && all_finite(v, 4);
        if (ok) {
            StartPosition* s = &g->starts[g->start_count];
            s->x = v[0];
            s->y = v[1];
            s->z = v[2];
            // Wraps the heading into [-pi, pi]; 7.0, for example, becomes about 0.717.
            s->heading = (float)remainder((double)v[3], 2.0 * M_PI);
            const char* model = got > 4 ? names[0] : default_piece_model;
            const char* texture = got > 5 ? names[1] : default_piece_texture;
            const char* shape = got > 6 ? names[2] : default_piece_shape;
            float a = s->heading;
            // The piece stands 3 units behind the start position along its heading: with heading 0
            // it is at z - 3.
            s->statue = create_statue(s->x - 3 * sinf(a), s->y, s->z - 3 * cosf(a), a, model,
                                      texture, shape);
            // Each new piece starts fully raised and at rest, the state raise_start_gate also
            // restores.
            g->pieces[g->start_count].raise = 1;
            g->pieces[g->start_count].speed = 0;
            g->start_count++;
            pose_piece(g->start_count - 1);
        }
        for (int i = 0; i < 3; i++) qz_free(names[i]);
        qz_free(line);
        // A line that does not parse ends the start list, and the keyword after it is then read
        // from that same line.
        if (!ok) return pos;  // the keyword, if any, is read from this line
        pos = next;
    }
    return pos;
}

static const char* parse_checkpoints(const char* pos) {
    TrackGates* g = &track_gates;
    // Each entry is read through the copy p, so pos only moves past whole entries such as "5 [0 0
    // 0] [0 0 1]"; the first incomplete or non-finite entry ends the list, and the next keyword is
    // read from there.
    while (g->checkpoint_count < MAX_CHECKPOINTS) {
        // radius [ centre ] [ direction ]
        float v[7];
        const char* p = pos;
        if (!read_float(&p, &v[0]) || !read_vector(&p, &v[1]) || !read_vector(&p, &v[4]) ||
            !all_finite(v, 7))
            break;
        Checkpoint* c = &g->checkpoints[g->checkpoint_count++];
        c->radius = v[0];
        c->x = v[1];
        c->y = v[2];
        c->z = v[3];
        c->nx = v[4];
        c->ny = v[5];
        c->nz = v[6];
        c->weight = 1;
        c->counter = 0;
        pos = p;
    }
    return pos;
}

// Reads lap-list integers and clamps them into the checkpoint range.
static const char* parse_lap_list(const char* pos, int* list, int* count) {
    // The highest valid checkpoint index; entries are clamped to it.
    int last = track_gates.checkpoint_count - 1;
    while (*count < MAX_LAP_ENTRIES) {
        const char* p = skip_space(pos);
        char* end;
        long n = strtol(p, &end, 10);
        if (end == p) break;
        pos = end;
        // Held to the int range first, because long may be wider than int.
        int v = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
        int e;
        // With last = 4, -3 becomes 0 and 7 becomes 4, while GATE_NOT_COUNTED + 2 keeps its flag
        // and checkpoint 2; a flagged entry past the last checkpoint keeps the flag with last as
        // its checkpoint.
        if (v < 0)
            e = 0;
        else if (v < GATE_NOT_COUNTED)
            e = v < last ? v : last;
        else {
            // The remainder folds any multiple of GATE_NOT_COUNTED back to a single flag.
            int c = v % GATE_NOT_COUNTED;
            e = (c < last ? c : last) + GATE_NOT_COUNTED;
        }
        list[(*count)++] = e;
    }
    return pos;
}

// Counts the entries without the GATE_NOT_COUNTED flag, which are the ones the acceptance test in
// parse_gates_text measures.
static int counted_entries(const int* list, int count) {
    int n = 0;
    for (int i = 0; i < count; i++)
        if (list[i] < GATE_NOT_COUNTED) n++;
    return n;
}

void parse_gates_text(const char* text) {
    TrackGates* g = &track_gates;
    // Counts are zeroed first, so a file that fails to parse leaves nothing from an earlier track;
    // the cameras are left alone.
    g->start_count = g->checkpoint_count = 0;
    g->first_lap_count = g->normal_lap_count = 0;
    const char* pos = text;
    char word[81];
    bool have = next_word(&pos, word);
    // The sections are only recognised in this fixed order: a missing section is passed over, but
    // one out of order stops parsing, and the sections after it stay empty.
    if (have && strcmp(word, "startinggate:") == 0) {
        pos = parse_start_positions(pos);
        have = next_word(&pos, word);
    }
    if (have && strcmp(word, "checkpoints:") == 0) {
        pos = parse_checkpoints(pos);
        have = next_word(&pos, word);
    }
    if (have && strcmp(word, "firstlap:") == 0) {
        pos = parse_lap_list(pos, g->first_lap, &g->first_lap_count);
        have = next_word(&pos, word);
    }
    if (have && strcmp(word, "normallap:") == 0)
        parse_lap_list(pos, g->normal_lap, &g->normal_lap_count);

    g->counted_first = counted_entries(g->first_lap, g->first_lap_count);
    g->counted_normal = counted_entries(g->normal_lap, g->normal_lap_count);
    // "0 1 2" as a lap list is enough, but "0 1", or a list whose counted entries are fewer than
    // three, sends the track to free riding; the start positions are kept either way.
    bool accepted = g->checkpoint_count >= 1 && g->first_lap_count > 2 &&
                    g->normal_lap_count > 2 && g->counted_first > 2 && g->counted_normal > 2;
    if (!accepted) {
        // Free riding: no checkpoints, no laps.
        g->checkpoint_count = 0;
        g->first_lap_count = g->normal_lap_count = 0;
        g->counted_first = g->counted_normal = 0;
        return;
    }
    if (kapl_verbosity())
        kapl_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n",
                 g->checkpoint_count, g->first_lap_count, g->normal_lap_count);
}

void load_gates(const char* folder) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/timing_gates", folder);
    char* text = file_to_string(name);
    // A missing file leaves track_gates as it was.
    if (!text) return;
    parse_gates_text(text);
    qz_free(text);
}

static const char* name_or_null(const char* s) { return s ? s : "null"; }

// A piece with the default model, texture and shape is saved without names, which the loader reads
// back as the same defaults.
static bool is_default_piece(const Statue* s) {
    return s->model_name && s->texture_name && s->shape_name &&
           strcmp(s->model_name, default_piece_model) == 0 &&
           strcmp(s->texture_name, default_piece_texture) == 0 &&
           strcmp(s->shape_name, default_piece_shape) == 0;
}

// A save of one of the track's files; the player is told when it cannot
// be made or finished.  Written whole or not at all: the old file stays on
// any failure.
static DataFile* open_track_save(const char* folder, const char* file) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/%s", folder, file);
    DataFile* f = data_save_open(name);
    if (!f) show_message("Can't open '%s'\n", file);
    return f;
}

static bool commit_track_save(DataFile* f, const char* file) {
    if (data_save_commit(f)) return true;
    show_message("Can't write '%s'\n", file);
    return false;
}

bool save_gates(const char* folder) {
    DataFile* f = open_track_save(folder, "timing_gates");
    if (!f) return false;
    const TrackGates* g = &track_gates;
    if (g->start_count > 0) {
        data_printf(f, "startinggate:\n");
        for (int i = 0; i < g->start_count; i++) {
            const StartPosition* s = &g->starts[i];
            data_printf(f, " [%f %f %f] %f", s->x, s->y, s->z, s->heading);
            const Statue* piece = nullptr;
            // Names are written only for a statue index inside the statue array that is not the
            // default trio.
            if (s->statue >= 0 && s->statue < track_statues.statues.count)
                piece = &track_statues.statues.items[s->statue];
            if (!piece || is_default_piece(piece))
                data_printf(f, "\n");
            else
                data_printf(f, " %s %s %s\n", name_or_null(piece->model_name),
                            name_or_null(piece->texture_name), name_or_null(piece->shape_name));
        }
    }
    if (g->checkpoint_count > 0) {
        data_printf(f, "checkpoints:\n");
        for (int i = 0; i < g->checkpoint_count; i++) {
            const Checkpoint* c = &g->checkpoints[i];
            data_printf(f, "%f ", c->radius);
            data_printf(f, "[%f %f %f]", c->x, c->y, c->z);
            data_printf(f, " ");
            data_printf(f, "[%f %f %f]", c->nx, c->ny, c->nz);
            data_printf(f, "\n");
        }
    }
    // Each list is written only when it has entries, and the entries go out raw, flags included,
    // so parse_lap_list reads them back unchanged while they stay in range.
    const int* lists[2] = {g->first_lap, g->normal_lap};
    const int counts[2] = {g->first_lap_count, g->normal_lap_count};
    const char* const keywords[2] = {"firstlap:\n", "normallap:\n"};
    for (int l = 0; l < 2; l++) {
        if (counts[l] <= 0) continue;
        data_printf(f, "%s", keywords[l]);
        for (int i = 0; i < counts[l]; i++) data_printf(f, "%d ", lists[l][i]);
        data_printf(f, "\n");
    }
    return commit_track_save(f, "timing_gates");
}

// --- cameras ---------------------------------------------------------------

// Maps every checkpoint number on a "gate" line to camera `camera`; stops at
// the first token that is not a number in 0..255.
static void parse_camera_gates(const char* pos, int camera) {
    for (;;) {
        int n, used = 0;
        // %n records how many characters the number took, so pos moves past it for the next one.
        if (sscanf(pos, "%d%n", &n, &used) != 1) return;
        // The accepted range is 0 to MAX_CHECKPOINTS - 1, the size of camera_for_gate.
        if (n < 0 || n >= MAX_CHECKPOINTS) return;
        track_gates.camera_for_gate[n] = camera;
        pos += used;
    }
}

void parse_cameras_text(const char* text) {
    TrackGates* g = &track_gates;
    // A fov or autofovsize line applies only to the next addcamera; after each camera they return
    // to 90 and 0.
    float fov = 90, autofov = 0;
    const char* pos = text;
    char line[1024];
    while (*pos) {
        // Lines of at most 1023 characters; a longer one continues as the next.
        int n = 0;
        while (pos[n] && pos[n] != '\n' && n < (int)sizeof line - 1) n++;
        memcpy(line, pos, (size_t)n);
        line[n] = 0;
        pos += n;
        if (*pos == '\n') pos++;

        float v[3];
        const char* s = line;
        while (*s == ' ' || *s == '\t') s++;
        // The gates go to the camera the next addcamera will create, since the camera count so far
        // is its index, so "gate" lines come before their camera; unlike the other keywords,
        // "gate" may be indented.
        if (strncmp(s, "gate", 4) == 0 && (s[4] == ' ' || s[4] == '\t')) {
            parse_camera_gates(s + 4, g->cameras.count);
        } else if (sscanf(line, "fov %f", &v[0]) == 1 && strncmp(line, "fov", 3) == 0) {
            // A negative value is taken as its magnitude; a non-finite one is ignored.
            if (isfinite(v[0])) fov = fabsf(v[0]);
        } else if (strncmp(line, "autofovsize", 11) == 0 &&
                   sscanf(line, "autofovsize %f", &v[0]) == 1) {
            if (isfinite(v[0])) autofov = fabsf(v[0]);
        } else if (strncmp(line, "addcamera", 9) == 0 &&
                   sscanf(line, "addcamera %f %f %f", &v[0], &v[1], &v[2]) == 3 &&
                   all_finite(v, 3)) {
            Camera* c = qz_array_push(&g->cameras);
            c->x = v[0];
            // The file holds the height above the ground, so height_at must already describe this
            // track's ground when the cameras are loaded.
            c->y = height_at(v[0], v[2]) + v[1];
            c->z = v[2];
            c->fov = fov;
            c->autofovsize = autofov;
            fov = 90;
            autofov = 0;
        }
    }
}

int load_cameras(const char* folder) {
    // The table is reset even when the file is missing, so no gate keeps a camera from the
    // previous track.
    for (int i = 0; i < MAX_CHECKPOINTS; i++) track_gates.camera_for_gate[i] = -1;
    char name[1100];
    snprintf(name, sizeof name, "@%s/cameras", folder);
    char* text = file_to_string(name);
    if (text) {
        parse_cameras_text(text);
        qz_free(text);
    }
    if (kapl_verbosity()) kapl_log("%d cameras found\n", track_gates.cameras.count);
    return track_gates.cameras.count;
}

// The height above the ground to write for a camera stored at y: the float
// that the loader, adding the ground height, turns back into y exactly.
static float height_above(float ground, float y) {
    // Subtracting and then adding back in floats may not return y exactly, so v is moved one float
    // at a time toward y, up to 64 steps; if that still misses, the plain difference is written.
    float v = y - ground;
    for (int step = 0; step < 64 && ground + v != y; step++)
        v = nextafterf(v, ground + v < y ? INFINITY : -INFINITY);
    return ground + v == y ? v : y - ground;
}

// The checkpoints handed to camera `camera`, on "gate" lines short enough
// for the loader's line length.
static void save_camera_gates(DataFile* f, int camera) {
    // At most 32 numbers go on a line before it is broken, which keeps each line within the
    // loader's 1023 characters.
    int on_line = 0;
    for (int n = 0; n < MAX_CHECKPOINTS; n++) {
        if (track_gates.camera_for_gate[n] != camera) continue;
        data_printf(f, on_line == 0 ? "gate %d" : " %d", n);
        if (++on_line == 32) {
            data_printf(f, "\n");
            on_line = 0;
        }
    }
    if (on_line) data_printf(f, "\n");
}

bool save_cameras(const char* folder) {
    const QzArray<Camera>* cams = &track_gates.cameras;
    // Every camera is checked before the file is opened, so a camera that cannot be written leaves
    // the old file untouched.
    for (int i = 0; i < cams->count; i++) {
        const Camera* c = &cams->items[i];
        const float v[5] = {c->x, c->y, c->z, c->fov, c->autofovsize};
        // The loader skips a camera it cannot read, which would hand every
        // later gate to the wrong camera.
        if (!all_finite(v, 5)) {
            show_message("Can't write 'cameras'\n");
            return false;
        }
    }
    DataFile* f = open_track_save(folder, "cameras");
    if (!f) return false;
    // Nine significant digits bring every float back exactly.
    for (int i = 0; i < cams->count; i++) {
        const Camera* c = &cams->items[i];
        save_camera_gates(f, i);
        // fov and autofovsize are written only when they differ from 90 and 0, the values the
        // loader returns to after each camera.
        if (c->fov != 90) data_printf(f, "fov %.9g\n", c->fov);
        if (c->autofovsize != 0) data_printf(f, "autofovsize %.9g\n", c->autofovsize);
        data_printf(f, "addcamera %.9g %.9g %.9g\n", c->x, height_above(height_at(c->x, c->z), c->y), c->z);
    }
    // Gates mapped to index cams->count are written last, so on loading they again map to one past
    // the last camera.
    save_camera_gates(f, cams->count);  // gates after the last camera
    return commit_track_save(f, "cameras");
}

// --- checkpoints and the lap sequence -----------------------------------------

bool passed_checkpoint(int checkpoint, float x, float z) {
    // Only x and z count: the point must lie within the radius and on the side the direction
    // points to, or on the dividing line. With centre (0, 0), radius 5 and direction (0, 0, 1),
    // (0, 3) passes and (0, -3) does not.
    if (checkpoint < 0 || checkpoint >= track_gates.checkpoint_count) return false;
    const Checkpoint* c = &track_gates.checkpoints[checkpoint];
    float dx = x - c->x, dz = z - c->z;
    return dx * dx + dz * dz <= c->radius * c->radius && dx * c->nx + dz * c->nz >= 0;
}

// Positions run through the first lap once and then repeat the normal lap: with 3 first-lap and 4
// normal-lap entries, p = 3 gives normal[0] and p = 8 gives normal[1].
int sequence_entry(int p) {
    const TrackGates* g = &track_gates;
    if (p < 0) return -1;
    if (p < g->first_lap_count) return g->first_lap[p];
    if (g->normal_lap_count <= 0) return -1;
    return g->normal_lap[(p - g->first_lap_count) % g->normal_lap_count];
}

// The checkpoint of the entry with any GATE_NOT_COUNTED flag removed; -1 stays -1.
int sequence_checkpoint(int p) {
    int e = sequence_entry(p);
    return e >= GATE_NOT_COUNTED ? e - GATE_NOT_COUNTED : e;
}

// With 3 first-lap and 4 normal-lap entries, p = 3 gives 1 and p = 7 gives 2.
int laps_after(int p) {
    const TrackGates* g = &track_gates;
    if (p < g->first_lap_count || g->normal_lap_count <= 0) return 0;
    return (p - g->first_lap_count) / g->normal_lap_count + 1;
}

bool completes_lap(int p) {
    const TrackGates* g = &track_gates;
    if (g->normal_lap_count <= 0) return false;
    // With 3 first-lap and 4 normal-lap entries, p = 2 gives k = 0 and p = 6 gives k = 4, so the
    // last position of the first lap and of each normal lap complete a lap.
    int k = p - g->first_lap_count + 1;
    return k >= 0 && k % g->normal_lap_count == 0;
}

// --- the start gate ---------------------------------------------------------------

// Turns a gate piece's statue to its raise level.
static void pose_piece(int i) {
    // A statue index outside the statue array leaves the piece unposed.
    int statue = track_gates.starts[i].statue;
    if (statue < 0 || statue >= track_statues.statues.count) return;
    place_statue(statue);
    // The tilt is proportional to raise: 1 gives the full 33.75 degrees and 0 lies flat.
    tilt_statue(statue, track_gates.pieces[i].raise * gate_up_angle);
}

void raise_start_gate() {
    for (int i = 0; i < track_gates.start_count; i++) {
        track_gates.pieces[i].raise = 1;
        track_gates.pieces[i].speed = 0;
        // A touch from the previous session must not hold the new gate.
        int statue = track_gates.starts[i].statue;
        if (statue >= 0 && statue < track_statues.statues.count)
            track_statues.statues.items[statue].touched_tic = -1;
        pose_piece(i);
    }
}

void animate_start_gate(int tic, int drop_tic, int delay) {
    // Until the drop tic plus the delay, pieces are held raised, and only those that changed are
    // posed again.
    int drop = drop_tic + delay;
    if (tic <= drop) {
        for (int i = 0; i < track_gates.start_count; i++) {
            GatePiece* p = &track_gates.pieces[i];
            if (p->raise != 1 || p->speed != 0) {
                p->raise = 1;
                p->speed = 0;
                pose_piece(i);
            }
        }
        return;
    }
    // Ten seconds after the drop the pieces are no longer moved.
    if (tic > drop + 10 * 128) return;
    for (int i = 0; i < track_gates.start_count; i++) {
        GatePiece* p = &track_gates.pieces[i];
        if (p->raise <= 0) continue;
        int statue = track_gates.starts[i].statue;
        bool touched = statue >= 0 && statue < track_statues.statues.count &&
                       track_statues.statues.items[statue].touched_tic == tic;
        if (touched) {
            p->speed = 0;
        } else {
            // Speed grows by 0.25 per tic up to 8 raise units per second, and raise falls by speed
            // / 128 per tic; an untouched piece falls from 1 to 0 in about 32 tics, a quarter
            // second. A piece whose statue is touched in this tic stops and loses its speed.
            p->speed = fminf(p->speed + 32 * tic_seconds, 8);
            p->raise = fmaxf(0, p->raise - p->speed * tic_seconds);
        }
        pose_piece(i);
    }
}

// A race needs checkpoints, a first lap, and a valid checkpoint for position 0.
bool race_has_sequence() {
    return track_gates.checkpoint_count > 0 && track_gates.first_lap_count > 0 &&
           sequence_checkpoint(0) >= 0;
}
