/*
 * Draws the track's statues in two passes each frame. The first pass uses the lit
 * normal-and-specular program with alpha blending and binds colour, normal and specular maps to
 * units 0, 1 and 2, falling back to a white or flat-normal texture when a map is absent. The
 * second pass runs only when some drawn model has reflections: it adds the sky environment texture
 * with additive blending. Models and textures are kept in `resolved`, indexed like the statue
 * list.
 */
#include "gfx/statue_draw.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "gfx/frame.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "track/statues.h"

struct Resolved {
    int model;
    int texture, normal_map, spec_map;
    const void* record;  // the statue's model name, to notice a changed list
};

// Grows on demand in resolve. The reflection pass reads items[i] without resolving, so it relies
// on the first pass having resolved every index.
static QzArray<Resolved> resolved;
// Above 10, so visible() keeps every statue until statue_draw_options lowers it.
static float detail = 50;
static bool reflections = true;
// 0 until the first reflection pass loads the sky texture; statue_draw_reset clears it so it is
// looked up again.
static int env_texture;

void statue_draw_options(float model_detail, bool refl) {
    detail = model_detail;
    reflections = refl;
}

void statue_draw_reset() {
    qz_array_free(&resolved);
    env_texture = 0;
}

// "name.ext" with the extension replaced by suffix, when such a file exists.
static int texture_variant(const char* name, const char* suffix) {
    // For "rock.png" and "_norm.png" the stem is 4, giving "rock_norm.png". A name without a dot
    // keeps its whole length as the stem. The result is 0 for a null name or a missing file.
    if (!name) return 0;
    char buf[1100];
    const char* dot = strrchr(name, '.');
    int stem = dot ? (int)(dot - name) : (int)strlen(name);
    snprintf(buf, sizeof buf, "%.*s%s", stem, name, suffix);
    return data_exists(buf) ? texture_load(buf) : 0;
}

static const Resolved& resolve(int i, const Statue& s) {
    while (resolved.count <= i) qz_array_push(&resolved);
    Resolved& r = resolved.items[i];
    // Compares the pointer, not the text, so a list rebuilt with new name strings is resolved
    // again even when the names are equal.
    if (r.record != s.model_name) {
        memset(&r, 0, sizeof r);
        r.record = s.model_name;
        r.model = s.model_name ? load_model(s.model_name) : 0;
        r.texture = s.texture_name ? texture_load(s.texture_name) : 0;
        r.normal_map = texture_variant(s.texture_name, "_norm.png");
        r.spec_map = texture_variant(s.texture_name, "_spec.png");
    }
    return r;
}

void statue_draw_prepare() {
    statue_draw_reset();
    const QzArray<Statue>& list = track_statues.statues;
    for (int i = 0; i < list.count; i++) resolve(i, list.items[i]);
}

// The statue's model matrix: translated, and turned to face the eye when it
// asks to be and is far enough.
static void statue_matrix(const Statue& s, const float eye[3], float m[16]) {
    float rot[9];
    memcpy(rot, s.rotation, sizeof rot);
    float dx = eye[0] - s.x, dz = eye[2] - s.z, dy = eye[1] - s.y;
    // A face_distance of 0 keeps the stored rotation. Example: with face_distance 10 and the eye 6
    // across and 8 along, the squared distance is 100, which is not above 100, so the statue is
    // not turned.
    if (s.face_distance != 0) {
        float f = s.face_distance;
        if ((dx * dx + dy * dy + dz * dz) > f * f) {
            float l = sqrtf(dx * dx + dz * dz);
            // An eye straight above gives l = 0; the stored rotation is kept rather than dividing
            // by zero.
            if (l > 0) {
                float zx = dx / l, zz = dz / l;  // local z towards the eye
                // A turn about y only: the local z axis (column 2) becomes (zx, 0, zz), the level
                // direction to the eye.
                const float r[9] = {zz, 0, zx, 0, 1, 0, -zx, 0, zz};
                memcpy(rot, r, sizeof rot);
            }
        }
    }
    qzgl_mat_identity(m);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m[c * 4 + r] = rot[r * 3 + c];
    m[12] = s.x;
    m[13] = s.y;
    m[14] = s.z;
}

static void bind_unit(int unit, QzGLuint name, QzGLuint* bound) {
    if (*bound == name) return;
    qzglActiveTexture(QZGL_TEXTURE0 + unit);
    qzglBindTexture(QZGL_TEXTURE_2D, name);
    *bound = name;
}

static bool visible(const Statue& s, const float eye[3]) {
    if (detail > 10) return true;
    // Example: detail 5 gives a limit of 500 ft. It is compared squared, as the distance is.
    float dx = s.x - eye[0], dy = s.y - eye[1], dz = s.z - eye[2], far = 20 * detail * detail;
    return dx * dx + dy * dy + dz * dz <= far * far;
}

void draw_statues(const FrameCamera* cam) {
    const QzArray<Statue>& list = track_statues.statues;
    if (!list.count) return;
    models_set_eye(cam->eye);
    qzgl_use_program(PROGRAM_NORM_SPEC_LIT);
    qzglEnable(QZGL_BLEND);
    qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
    models_set_alpha(1);
    // ~0u matches no real texture, so the first drawn statue binds all three units.
    QzGLuint bound[3] = {~0u, ~0u, ~0u};
    bool any_reflection = false;
    for (int i = 0; i < list.count; i++) {
        const Statue& s = list.items[i];
        const Resolved& r = resolve(i, s);
        const Model* model = model_of(r.model);
        if (!model || !r.texture || !visible(s, cam->eye)) continue;
        bind_unit(2, r.spec_map ? texture_gl(r.spec_map) : qzgl_white_texture(), &bound[2]);
        bind_unit(1, r.normal_map ? texture_gl(r.normal_map) : qzgl_flat_normal_texture(), &bound[1]);
        bind_unit(0, texture_gl(r.texture), &bound[0]);
        float m[16];
        statue_matrix(s, cam->eye, m);
        qzglPushMatrix();
        qzglMultMatrixf(m);
        const float pos[3] = {s.x, s.y, s.z};
        // bone_count 0 passes no pose, so the model is drawn as loaded.
        const float* pose = s.bone_count ? s.pose : nullptr;   // a script's pose, on the model's bones
        model_draw_lit(model, pos, pose ? s.bone_count : 0, pose ? pose + STATUE_POSE_REST : nullptr,
                       pose ? pose + STATUE_POSE_CENTRES : nullptr, pose ? pose + STATUE_POSE_ROTATIONS : nullptr,
                       r.spec_map != 0);
        qzglPopMatrix();
        // Decides whether the second pass runs at all.
        any_reflection = any_reflection || model_has_reflections(model, reflections);
    }
    // Going down to unit 0 leaves it active afterwards.
    for (int u = 2; u >= 0; u--) {
        qzglActiveTexture(QZGL_TEXTURE0 + u);
        qzglBindTexture(QZGL_TEXTURE_2D, 0);
    }
    if (any_reflection) {
        if (!texture_name(env_texture)) env_texture = texture_load("@sky-env.ppm");
        qzgl_use_program(PROGRAM_NORM_ENV);
        // ONE, ONE adds the reflection onto the lit colour already drawn.
        qzglBlendFunc(QZGL_ONE, QZGL_ONE);
        qzglBindTexture(QZGL_TEXTURE_2D, texture_gl(env_texture));
        for (int i = 0; i < list.count; i++) {
            const Statue& s = list.items[i];
            const Resolved& r = resolved.items[i];
            const Model* model = model_of(r.model);
            if (!model || !r.texture || !model_has_reflections(model, reflections) || !visible(s, cam->eye)) continue;
            // The normal map goes on unit 1, while unit 0 keeps the environment texture bound
            // above.
            qzglActiveTexture(QZGL_TEXTURE0 + 1);
            qzglBindTexture(QZGL_TEXTURE_2D, r.normal_map ? texture_gl(r.normal_map) : qzgl_flat_normal_texture());
            qzglActiveTexture(QZGL_TEXTURE0);
            float m[16];
            statue_matrix(s, cam->eye, m);
            qzglPushMatrix();
            qzglMultMatrixf(m);
            const float pos[3] = {s.x, s.y, s.z};
            const float* pose = s.bone_count ? s.pose : nullptr;
            model_draw_reflections(model, pos, pose ? s.bone_count : 0, pose ? pose + STATUE_POSE_REST : nullptr,
                                   pose ? pose + STATUE_POSE_CENTRES : nullptr,
                                   pose ? pose + STATUE_POSE_ROTATIONS : nullptr);
            qzglPopMatrix();
        }
        qzglActiveTexture(QZGL_TEXTURE0 + 1);
        qzglBindTexture(QZGL_TEXTURE_2D, 0);
        qzglActiveTexture(QZGL_TEXTURE0);
        qzglBindTexture(QZGL_TEXTURE_2D, 0);
    }
    qzglDisable(QZGL_BLEND);
    qzgl_use_program(PROGRAM_UNLIT);
}
