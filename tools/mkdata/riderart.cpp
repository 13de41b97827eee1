// The rider: a skinned body on nine bones, the first-person body (limbs and
// hips only, so the view from inside the rider stays clear), the number plate
// on the rider's back and the helmet.
//
// The body is modelled in the rider body's axes (x right, y up, the rider
// faces -z) standing straight with the arms held out sideways: the torso
// rises from between the hips to between the shoulders, the arms reach out
// along -x and +x, the legs hang straight down.  The bind-pose centres of the
// catalogue's rider pose are the joints of this stance (hip middle, shoulders,
// elbows, hips, knees), so each bone turns its limb about the joint the pose
// puts it on.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bike/models.h"
#include "tools/mkdata/mkdata.h"

// Full detail, then the "_lod4", "_lod5" and "_lod6" variants.
enum { DETAILS = 4 };

enum { FOREARM_L, FOREARM_R, UPPER_ARM_L, UPPER_ARM_R, SHIN_L, SHIN_R, THIGH_L, THIGH_R, TORSO };

struct Stance {
    float centre[9][3];  // bone joints, model space
    float upper_arm, forearm, thigh, shin;
    float head[3];       // head pivot, model space
};

static Stance stance_of(const BikeInfo* info) {
    Stance s;
    const float* p = info->pose;
    for (int b = 0; b < 9; b++)
        for (int k = 0; k < 3; k++) s.centre[b][k] = p[POSE_BONE_CENTRES + 3 * b + k];
    s.upper_arm = p[POSE_UPPER_ARM];
    s.forearm = p[POSE_FOREARM];
    s.thigh = p[POSE_THIGH];
    s.shin = p[POSE_SHIN];
    // The head pivot seen from the torso: its height along the torso axis and
    // its offset across it, as the pose places it over the hips.
    float ax = 0, ay = p[4] - p[10], az = p[5] - p[11], len = sqrtf(ay * ay + az * az);
    float hy = p[1] - p[10], hz = p[2] - p[11];
    float up = (hy * ay + hz * az) / len, back = (hz * ay - hy * az) / len;
    (void)ax;
    s.head[0] = s.centre[TORSO][0];
    s.head[1] = s.centre[TORSO][1] + up;
    s.head[2] = s.centre[TORSO][2] + back;
    return s;
}

static void tube(MkMesh* m, const float* a, float ax, float ay, float az, float ra, float rb, int n, const MkRect* uv) {
    float b[3] = {a[0] + ax, a[1] + ay, a[2] + az};
    mk_tube(m, a, b, ra, rb, n, uv, true);
}

static void blob(MkMesh* m, float x, float y, float z, float rx, float ry, float rz, int n, const MkRect* uv) {
    static const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float c[3] = {x, y, z}, r[3] = {rx, ry, rz};
    mk_ellipsoid(m, c, axes, r, n, n / 2 < 4 ? 4 : n / 2, uv);
}

// Limbs and hips (both bodies), then chest, shoulders and neck (full body).
// From 32 ft on the joints' small blobs (shoulders, elbows, cuffs, hips,
// knee guards) are left off: the tubes meet without them.
static void build_body(const Stance& s, MkMesh* m, bool first_person, int detail) {
    static const int facets[DETAILS] = {12, 6, 5, 4};
    int n = facets[detail];
    bool joints = detail < 2;
    MkRect jersey = mk_rider_region(MK_RIDER_JERSEY), sleeve = mk_rider_region(MK_RIDER_SLEEVE),
           glove = mk_rider_region(MK_RIDER_GLOVE), pants = mk_rider_region(MK_RIDER_PANTS),
           boot = mk_rider_region(MK_RIDER_BOOT);
    const float* t = s.centre[TORSO];
    float chest_h = sqrtf((s.centre[UPPER_ARM_L][1] - t[1]) * (s.centre[UPPER_ARM_L][1] - t[1]) +
                          (s.centre[UPPER_ARM_L][2] - t[2]) * (s.centre[UPPER_ARM_L][2] - t[2]));
    for (int side = 0; side < 2; side++) {
        float dir = side ? 1.0f : -1.0f;
        // Arms out sideways.
        // The first-person body starts its upper arms halfway out, so the
        // shoulders do not fill the view from inside the rider.
        mk_mesh_bone(m, side ? UPPER_ARM_R : UPPER_ARM_L);
        const float* sh = s.centre[side ? UPPER_ARM_R : UPPER_ARM_L];
        float start = first_person ? 0.55f : 0;
        float from[3] = {sh[0] + dir * s.upper_arm * start, sh[1], sh[2]};
        tube(m, from, dir * s.upper_arm * (1 - start), 0, 0, 0.2f - 0.03f * start, 0.17f, n, &sleeve);
        if (!first_person && joints) blob(m, sh[0], sh[1], sh[2], 0.22f, 0.22f, 0.22f, n, &sleeve);
        mk_mesh_bone(m, side ? FOREARM_R : FOREARM_L);
        const float* el = s.centre[side ? FOREARM_R : FOREARM_L];
        if (joints) blob(m, el[0], el[1], el[2], 0.17f, 0.17f, 0.17f, n, &sleeve);
        tube(m, el, dir * (s.forearm - 0.22f), 0, 0, 0.16f, 0.13f, n, &sleeve);
        float wrist[3] = {el[0] + dir * (s.forearm - 0.22f), el[1], el[2]};
        if (joints) tube(m, wrist, dir * 0.06f, 0, 0, 0.15f, 0.15f, n, &glove);  // cuff
        // Hand closed round the grip at the end of the forearm.
        blob(m, el[0] + dir * s.forearm, el[1], el[2], 0.14f, 0.13f, 0.12f, n, &glove);
        // Legs straight down.
        mk_mesh_bone(m, side ? THIGH_R : THIGH_L);
        const float* hip = s.centre[side ? THIGH_R : THIGH_L];
        tube(m, hip, 0, -s.thigh, 0, 0.27f, 0.2f, n, &pants);
        if (joints) blob(m, hip[0], hip[1], hip[2], 0.27f, 0.27f, 0.27f, n, &pants);
        mk_mesh_bone(m, side ? SHIN_R : SHIN_L);
        const float* knee = s.centre[side ? SHIN_R : SHIN_L];
        if (joints) blob(m, knee[0], knee[1], knee[2], 0.2f, 0.21f, 0.22f, n, &pants);  // knee guard
        tube(m, knee, 0, -s.shin * 0.35f, 0, 0.18f, 0.17f, n, &pants);
        // Tall boot over the rest of the shin, with the foot pointing ahead.
        float cuff[3] = {knee[0], knee[1] - s.shin * 0.3f, knee[2]};
        tube(m, cuff, 0, -s.shin * 0.7f + 0.05f, 0, 0.2f, 0.17f, n, &boot);
        float lo[3] = {knee[0] - 0.13f, knee[1] - s.shin - 0.08f, knee[2] - 0.5f};
        float hi[3] = {knee[0] + 0.13f, knee[1] - s.shin + 0.14f, knee[2] + 0.16f};
        mk_box(m, lo, hi, &boot);
    }
    // Hips.
    mk_mesh_bone(m, TORSO);
    blob(m, t[0], t[1] + 0.1f, t[2], 0.52f, 0.34f, 0.34f, n, &pants);
    if (first_person) return;
    // Chest, tapering from the shoulders to the waist, and the shoulders.
    blob(m, t[0], t[1] + chest_h * 0.55f, t[2], 0.5f, chest_h * 0.55f, 0.34f, n, &jersey);
    blob(m, t[0], t[1] + chest_h * 0.85f, t[2] + 0.02f, 0.62f, 0.26f, 0.33f, n, &jersey);
    // Neck up towards the head pivot.
    float neck0[3] = {t[0], t[1] + chest_h * 0.95f, t[2]};
    mk_tube(m, neck0, s.head, 0.16f, 0.14f, n, &jersey, true);
}

static void build_back_plate(const Stance& s, MkMesh* m) {
    static const MkRect whole = {0, 0, 1, 1};
    mk_mesh_bone(m, TORSO);
    const float* t = s.centre[TORSO];
    float chest_h = s.centre[UPPER_ARM_L][1] - t[1];
    float z = t[2] + 0.36f, y0 = t[1] + chest_h * 0.25f, y1 = t[1] + chest_h * 0.8f, w = 0.3f;
    // Seen from behind, -x is on the viewer's left.
    float a[3] = {-w, y1, z}, b[3] = {w, y1, z}, c[3] = {w, y0, z}, d[3] = {-w, y0, z};
    mk_quad(m, a, b, c, d, &whole);
}

// The helmet in its own axes: origin at the head pivot, y up, looking along -z.
// From 32 ft the goggles are the frame alone, without lens and strap.
static void build_helmet(MkMesh* m, MkMesh* shine, int detail) {
    static const int facets[DETAILS] = {16, 8, 6, 5};
    int n = facets[detail];
    MkRect shell = mk_helmet_region(MK_HELMET_SHELL), lens = mk_helmet_region(MK_HELMET_LENS),
           goggle = mk_helmet_region(MK_HELMET_GOGGLE), visor = mk_helmet_region(MK_HELMET_VISOR);
    blob(m, 0, 0.45f, 0.02f, 0.42f, 0.46f, 0.52f, n, &shell);
    blob(m, 0, 0.16f, -0.38f, 0.27f, 0.17f, 0.22f, n, &shell);  // chin bar
    mk_mesh_shine(shine, m, 0, 0.004f);  // the shell's lacquer
    // Peak over the eyes.
    static const float peak[4][2] = {{-0.78f, 0.76f}, {-0.18f, 0.9f}, {-0.12f, 0.8f}, {-0.7f, 0.68f}};
    mk_extrude_x(m, peak, 4, -0.32f, 0.32f, &visor, &shell, -0.78f, -0.12f, 0.68f, 0.9f);
    // Goggles: a lens in a frame, held by a strap around the shell.
    float lo[3] = {-0.27f, 0.34f, -0.52f}, hi[3] = {0.27f, 0.52f, -0.4f};
    mk_box(m, lo, hi, &goggle);
    if (detail >= 2) return;
    float llo[3] = {-0.24f, 0.37f, -0.535f}, lhi[3] = {0.24f, 0.49f, -0.5f};
    mk_box(m, llo, lhi, &lens);
    float ring[13][3], radii[13];
    for (int i = 0; i <= 12; i++) {
        float a = 2 * (float)M_PI * i / 12;
        ring[i][0] = 0.43f * sinf(a), ring[i][1] = 0.43f, ring[i][2] = -0.5f * cosf(a) + 0.03f;
        radii[i] = 0.035f;
    }
    mk_path_tube(m, ring, radii, 13, 4, &goggle, false);
}

bool build_rider_models(const char* stage) {
    const BikeInfo* info = bike_model(0);
    Stance s = stance_of(info);
    static const char* const suffix[DETAILS] = {"", "_lod4", "_lod5", "_lod6"};
    for (int detail = 0; detail < DETAILS; detail++) {
        const struct {
            const char* name;
            int kind;  // 0 body, 1 first person, 2 back plate, 3 helmet
        } models[] = {{"rider_body", 0}, {"rider_body_fp", 1}, {"rider_plate", 2}, {"rider_head", 3}};
        for (const auto& md : models) {
            if (detail > 0 && (md.kind == 1 || md.kind == 2)) continue;  // seen close up only
            MkMesh m[2];
            mk_mesh_init(&m[0], md.kind == 3 ? 64 : 8, 1, 1, 1, 1);
            mk_mesh_init(&m[1], -1, 0.22f, 1, 1, 1);
            if (md.kind <= 1) build_body(s, &m[0], md.kind == 1, detail);
            else if (md.kind == 2) build_back_plate(s, &m[0]);
            else build_helmet(&m[0], &m[1], detail);
            char rel[128], path[1024];
            snprintf(rel, sizeof rel, "%s%s.km", md.name, suffix[detail]);
            // The farthest helmet has no lacquer.
            bool ok = mk_write_km(mk_path(path, stage, rel), m, detail == DETAILS - 1 ? 1 : 2, md.kind == 3 ? 0 : MK_BONES);
            mk_mesh_free(&m[0]);
            mk_mesh_free(&m[1]);
            if (!ok) return false;
        }
    }
    return true;
}
