#include "gfx/keycam.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "files/datafile.h"

KeycamList keycam;

void keycam_clear() {
    qz_free(keycam.keys);
    keycam.keys = nullptr;
    keycam.count = keycam.capacity = 0;
}

bool keycam_insert(const CameraKey* key) {
    if (keycam.count >= KEYCAM_MAX_KEYS) return false;
    if (keycam.count == keycam.capacity) {
        keycam.capacity = keycam.capacity ? keycam.capacity * 2 : 16;
        keycam.keys = (CameraKey*)qz_realloc(keycam.keys, sizeof(CameraKey) * (size_t)keycam.capacity);
    }
    int at = keycam.count;
    while (at > 0 && keycam.keys[at - 1].tic > key->tic) at--;
    memmove(keycam.keys + at + 1, keycam.keys + at, sizeof(CameraKey) * (size_t)(keycam.count - at));
    keycam.keys[at] = *key;
    keycam.count++;
    return true;
}

// One key line: eight numbers and a tic, then nothing but white space.
static bool parse_line(const char* p, const char* end, CameraKey* k) {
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
            if (n >= sizeof line) return false;
            memcpy(line, q, n);
            line[n] = 0;
            CameraKey k;
            if (!parse_line(line, line + n, &k) || !keycam_insert(&k)) return false;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

static void key_file(const char* name, char* out, size_t size) { snprintf(out, size, "@keycam/%s", name); }

bool keycam_read(const char* name) {
    char path[1100];
    key_file(name, path, sizeof path);
    char* text = name[0] ? file_to_string(path) : nullptr;
    bool ok = text && keycam_parse(text);
    qz_free(text);
    show_message(ok ? "Camera keys updated" : "Error reading camera keys");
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
    if (f) ok = data_save_commit(f) && ok;
    show_message(ok ? "Camera keys saved" : "Error saving camera keys");
    return ok;
}

void keycam_rotation(float yaw, float pitch, float q[4]) {
    // A turn about y by yaw + pi (the camera looks along its -z), then the
    // pitch about the camera's x.
    float y = (yaw + (float)M_PI) * 0.5f, x = pitch * 0.5f;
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
    if (keycam_insert(&k)) show_message("Keyframe added");
}

void keycam_toggle() {
    keycam.mode = !keycam.mode;
    show_message("%.60s %s", "Keycam mode", keycam.mode ? "ON" : "OFF");
}

bool keycam_camera(int tic, FrameCamera* cam) {
    if (!keycam.mode || keycam.count < 1) return false;
    float rotation[4];
    keycam_view(keycam.keys, keycam.count, tic, cam->eye, rotation, &cam->fov);
    quat_axes(rotation, cam->axes);
    return true;
}
