/*
 * Keeps a list of camera keys ordered by tic, each a position, a normalized four-value rotation, a
 * field of view and a tic, and moves it to and from text files under "@keycam/", one key per line.
 * Every addition goes through keycam_insert, which shifts later keys up to keep the order. Parsing
 * empties the list first and stops at the first bad line, leaving the keys read before it in
 * place. Free-camera keys turn yaw and pitch into the four rotation values before insertion.
 */
#include "replay/keycam.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/datafile.h"

KeycamList keycam;

// Frees the storage; parsing and reading only reset the count and keep it.
void keycam_clear() {
    qz_free(keycam.keys);
    keycam.keys = nullptr;
    keycam.count = keycam.capacity = 0;
}

bool keycam_insert(const CameraKey* key) {
    // Fails once KEYCAM_MAX_KEYS keys are held; capacity grows 16, 32, 64 and so on.
    if (keycam.count >= KEYCAM_MAX_KEYS) return false;
    if (keycam.count == keycam.capacity) {
        keycam.capacity = keycam.capacity ? keycam.capacity * 2 : 16;
        keycam.keys = (CameraKey*)qz_realloc(keycam.keys, sizeof(CameraKey) * (size_t)keycam.capacity);
    }
    // Walks back past keys with a later tic, so equal tics keep their insertion order: with tics
    // 10, 20, 30 a new 20 lands at index 2.
    int at = keycam.count;
    while (at > 0 && keycam.keys[at - 1].tic > key->tic) at--;
    memmove(keycam.keys + at + 1, keycam.keys + at, sizeof(CameraKey) * (size_t)(keycam.count - at));
    keycam.keys[at] = *key;
    keycam.count++;
    return true;
}

// One key line: eight numbers and a tic, then nothing but white space.
static bool parse_line(const char* p, const char* end, CameraKey* k) {
    // Rejects a missing or non-finite number, a tic outside int, trailing text, a rotation of
    // near-zero length or a fov outside 0..180 exclusive; "0 0 0 0 0 2 0 60 5" gives rotation 0,
    // 0, 1, 0, fov 60, tic 5.
    float v[8];
    for (int i = 0; i < 8; i++) {
        char* next;
        v[i] = strtof(p, &next);
        if (next == p || next > end || !isfinite(v[i])) return false;
        p = next;
    }
    char* next;
    errno = 0;
    long tic = strtol(p, &next, 10);
    if (next == p || next > end || errno == ERANGE || tic < INT_MIN || tic > INT_MAX) return false;
    for (p = next; p < end; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r') return false;
    float len = sqrtf(v[3] * v[3] + v[4] * v[4] + v[5] * v[5] + v[6] * v[6]);
    if (!(len > 1e-6f) || !isfinite(len) || !(v[7] > 0 && v[7] < 180)) return false;
    memcpy(k->position, v, sizeof k->position);
    for (int i = 0; i < 4; i++) k->rotation[i] = v[3 + i] / len;
    k->fov = v[7];
    k->tic = (int)tic;
    return true;
}

bool keycam_parse(const char* text) {
    keycam.count = 0;
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end) end = p + strlen(p);
        const char* q = p;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\r')) q++;
        if (q < end) {
            // strtof and strtol stop at the line's end: a newline is white
            // space they would skip, so each number must end before it.
            char line[512];
            size_t n = (size_t)(end - q);
            // A line of 512 characters or more after its leading white space fails the whole
            // parse.
            if (n >= sizeof line) return false;
            memcpy(line, q, n);
            line[n] = 0;
            CameraKey k;
            if (!parse_line(line, line + n, &k) || !keycam_insert(&k)) return false;
        }
        // Steps past the newline, or stays on the terminating nul so the loop ends.
        p = *end ? end + 1 : end;
    }
    return true;
}

static void key_file(const char* name, char* out, size_t size) { snprintf(out, size, "@keycam/%s", name); }

bool keycam_read(const char* name) {
    char path[1100];
    key_file(name, path, sizeof path);
    keycam.count = 0;
    // An empty name reads nothing and counts as a failure, with the list already emptied.
    char* text = name[0] ? file_to_string(path) : nullptr;
    bool ok = text && keycam_parse(text);
    qz_free(text);
    if (ok) show_message("Camera keys updated");
    else show_warning("Error reading camera keys");
    return ok;
}

bool keycam_write(const char* name) {
    char path[1100];
    key_file(name, path, sizeof path);
    DataFile* f = name[0] ? data_save_open(path) : nullptr;
    bool ok = f != nullptr;
    for (int i = 0; ok && i < keycam.count; i++) {
        const CameraKey& k = keycam.keys[i];
        ok = data_printf(f, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %d\n", k.position[0], k.position[1],
                         k.position[2], k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3], k.fov, k.tic) >= 0;
    }
    // The file is committed whenever it opened, even after a failed line; either failure makes the
    // result false.
    if (f) ok = data_save_commit(f) && ok;
    if (ok) show_message("Camera keys saved");
    else show_warning("Error saving camera keys");
    return ok;
}

void keycam_rotation(float yaw, float pitch, float q[4]) {
    // A turn about y by yaw + pi (the camera looks along its -z), then the
    // pitch about the camera's x.
    float y = (yaw + (float)M_PI) * 0.5f, x = pitch * 0.5f;
    // With yaw 0 and pitch 0 the half-angles are pi/2 and 0, giving 0, 0, 1, -0.
    float cy = cosf(y), sy = sinf(y), cx = cosf(x), sx = sinf(x);
    q[0] = cy * cx;
    q[1] = cy * sx;
    q[2] = sy * cx;
    q[3] = -sy * sx;
}

void keycam_add_free_camera(const float position[3], float yaw, float pitch, float fov, int tic) {
    CameraKey k;
    memcpy(k.position, position, sizeof k.position);
    keycam_rotation(yaw, pitch, k.rotation);
    k.fov = fov;
    k.tic = tic;
    // A key past the limit is dropped without a message.
    if (keycam_insert(&k)) show_message("Keyframe added");
}

void keycam_delete_after(int tic) {
    // A single key is removed whatever its tic.
    if (keycam.count < 2) {
        keycam.count = 0;
    } else {
        int at = 0;
        while (at < keycam.count && keycam.keys[at].tic <= tic) at++;
        // With no later key the last one goes: for tics 10, 20, 30, a tic of 20 or of 40 removes
        // 30, and 5 removes 10.
        if (at == keycam.count) at--;
        memmove(keycam.keys + at, keycam.keys + at + 1, sizeof(CameraKey) * (size_t)(keycam.count - at - 1));
        keycam.count--;
    }
    show_message("Keyframe deleted");
}

void keycam_list() {
    for (int i = 0; i < keycam.count; i++) {
        const CameraKey& k = keycam.keys[i];
        // The time is shown in seconds, the tic times seconds_per_tic.
        show_message("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", k.position[0],
                     k.position[1], k.position[2], k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3],
                     k.tic * seconds_per_tic);
    }
}

void keycam_toggle() {
    keycam.mode = !keycam.mode;
    show_message("%.60s %s", "Keycam mode", keycam.mode ? "ON" : "OFF");
}
