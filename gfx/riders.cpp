#include "gfx/riders.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "bike/bike.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "gfx/gltextures.h"
#include "gfx/models.h"
#include "gfx/qzgl.h"
#include "gfx/riderlook.h"
#include "gfx/riderpose.h"
#include "race/race.h"
#include "replay/state.h"
#include "track/lighting.h"
#include "track/session.h"
#include "gfx/text.h"

int rider_pose_count;
double rider_pose_micros;

enum { GROUP_BIKE, GROUP_WHEELS, GROUP_RIDER, GROUP_HELMET, GROUPS };
enum {
    PART_FRAME,
    PART_FORK_UPPER,
    PART_FORK_LOWER,
    PART_SWINGARM,
    PART_FRONT_WHEEL,
    PART_REAR_WHEEL,
    PART_BODY,
    PART_BODY_FP,
    PART_RIDER_PLATE,
    PART_HELMET,
    PART_SIDE_PLATES,
    PART_FRONT_PLATE,
    PARTS
};

// Which texture group and catalogue file each part takes.
static const struct {
    int group;
    int file;
} part_files[PARTS] = {
    {GROUP_BIKE, BIKE_FILE_FRAME_MODEL},         {GROUP_BIKE, BIKE_FILE_FORK_UPPER_MODEL},
    {GROUP_BIKE, BIKE_FILE_FORK_LOWER_MODEL},    {GROUP_BIKE, BIKE_FILE_SWINGARM_MODEL},
    {GROUP_WHEELS, BIKE_FILE_FRONT_WHEEL_MODEL}, {GROUP_WHEELS, BIKE_FILE_REAR_WHEEL_MODEL},
    {GROUP_RIDER, BIKE_FILE_RIDER_MODEL},        {GROUP_RIDER, BIKE_FILE_RIDER_FP_MODEL},
    {GROUP_RIDER, BIKE_FILE_RIDER_PLATE_MODEL},  {GROUP_HELMET, BIKE_FILE_HEAD_MODEL},
    {GROUP_BIKE, BIKE_FILE_SIDE_PLATES_MODEL},   {GROUP_BIKE, BIKE_FILE_FRONT_PLATE_MODEL},
};
// The group's default texture in the catalogue record, and the slot's skin
// for it (session skins: body, head, bike, wheel).
static const int group_default_file[GROUPS] = {BIKE_FILE_BIKE_TEXTURE, BIKE_FILE_WHEEL_TEXTURE,
                                               BIKE_FILE_RIDER_TEXTURE, BIKE_FILE_HEAD_TEXTURE};
static const int group_skin[GROUPS] = {2, 3, 0, 1};

struct TextureGroup {
    char name[256];
    int colour, normal, specular;
};

struct RiderLook {
    const Bike* bike;  // the bike this look was built for
    const BikeInfo* info;
    char number[8];
    const char* skins[4];
    TextureGroup groups[GROUPS];
    int models[PARTS];
    QzGLuint plate;
};

static RiderLook looks[RIDER_SLOTS];
static bool reflections_on = true;
static float ghost_fade = 10;

void rider_draw_options(bool reflections, float ghost_fade_distance) {
    reflections_on = reflections;
    ghost_fade = ghost_fade_distance;
}

// --- ghosts and stale riders ----------------------------------------------------

float ghost_alpha(float distance, float fade) {
    if (!(fade > 0)) return 1;
    float a = (distance - fade / 2) / (fade - fade / 2);
    return a > 0 ? (a < 1 ? a : 1) : 0;
}

bool rider_states_stale(int slot, int b) {
    const RiderSlot* rs = rider_slot(slot);
    if (!rs || rs->kind != RIDER_REMOTE) return false;
    int older, newer;
    if (!find_bracketing(slot, b, &older, &newer)) return true;
    // The pair holds the entries nearest b on either side (or the nearest
    // two when b lies beyond the ring).
    const int32_t* tics = rider_state_history(slot)->tics;
    return abs(tics[older] - b) > tics_per_second && abs(tics[newer] - b) > tics_per_second;
}

static const Bike* local_rider() {
    for (int s = 0; s < RIDER_SLOTS; s++) {
        const RiderSlot* rs = rider_slot(s);
        if (rs->kind == RIDER_LOCAL && rs->bike && bike_in_use(rs->bike)) return rs->bike;
    }
    return nullptr;
}

float rider_alpha(int slot) {
    const RiderSlot* rs = rider_slot(slot);
    if (!rs || !rs->bike || !bike_in_use(rs->bike)) return 0;
    if (rs->kind != RIDER_REMOTE) return 1;
    if (rider_states_stale(slot, display_tic())) return 0;
    const Bike* me = race_view()->server ? nullptr : local_rider();
    if (!me) return 1;
    double a[3], b[3];
    bike_position(rs->bike, a);
    bike_position(me, b);
    float d = (float)sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    return ghost_alpha(d, ghost_fade);
}

static bool exists(const char* name) { return data_exists(name); }

static void set_group(TextureGroup* g, const char* texture, const char* fallback) {
    snprintf(g->name, sizeof g->name, "%s", texture);
    g->colour = texture_load(texture);
    char normal[256], specular[256];
    find_texture_maps(texture, fallback, exists, normal, specular, sizeof normal);
    g->normal = normal[0] ? texture_load(normal) : 0;
    g->specular = specular[0] ? texture_load(specular) : 0;
}

static void release_look(RiderLook* look) {
    if (look->plate && qzgl_ready()) qzglDeleteTextures(1, &look->plate);
    memset(look, 0, sizeof *look);
}

void free_rider_looks() {
    for (RiderLook& l : looks) release_look(&l);
}

struct UsableContext {
    const BikeInfo* info;
    int group;
};

// A chosen texture is usable when it loads and the group's first model
// exists for it (a kit may bring its own shapes).
static bool group_usable(const char* texture, const void* context) {
    const UsableContext* c = (const UsableContext*)context;
    if (!texture_load(texture)) return false;
    for (int p = 0; p < PARTS; p++)
        if (part_files[p].group == c->group)
            return load_model_variant(c->info->files[part_files[p].file], texture, false) != 0;
    return true;
}

// Builds a slot's look: each group's chosen texture (falling back to the
// model's default when it does not load or its first model is missing),
// the part models as graphics variants of their group's texture, and the
// number plate picture in the colours of the bike graphics.
static void build_look(RiderLook* look, int slot, const Bike* bike) {
    release_look(look);
    const RiderSlot* rs = rider_slot(slot);
    const BikeInfo* info = bike_info(bike);
    look->bike = bike;
    look->info = info;
    snprintf(look->number, sizeof look->number, "%s", rs->number);
    for (int i = 0; i < 4; i++) look->skins[i] = rs->skins[i];
    for (int g = 0; g < GROUPS; g++) {
        const char* fallback = info->files[group_default_file[g]];
        UsableContext ctx = {info, g};
        const char* texture = pick_group_texture(rs->skins[group_skin[g]], fallback, group_usable, &ctx);
        set_group(&look->groups[g], texture, fallback);
    }
    for (int p = 0; p < PARTS; p++)
        look->models[p] = load_model_variant(info->files[part_files[p].file], look->groups[part_files[p].group].name, true);
    // The plate: number colours from the bike graphics' info text.
    unsigned char bg[3], fg[3];
    const TextureGroup* bikeg = &look->groups[GROUP_BIKE];
    number_plate_colours(texture_info(bikeg->colour), bikeg->name, bg, fg);
    static unsigned char plate[PLATE_SIZE * PLATE_SIZE * 4];
    make_plate_pixels(plate, look->number, bg, fg);
    look->plate = upload_picture(plate, PLATE_SIZE, PLATE_SIZE);
}

static RiderLook* look_for(int slot, const Bike* bike) {
    RiderLook* look = &looks[slot];
    const RiderSlot* rs = rider_slot(slot);
    bool same = look->bike == bike && look->info == bike_info(bike) && !strcmp(look->number, rs->number);
    for (int i = 0; i < 4 && same; i++) same = look->skins[i] == rs->skins[i];
    if (!same) build_look(look, slot, bike);
    return look;
}

// --- drawing ---------------------------------------------------------------------

static void bind_group(const TextureGroup* g, bool own_plate, QzGLuint plate) {
    qzglActiveTexture(QZGL_TEXTURE0 + 2);
    qzglBindTexture(QZGL_TEXTURE_2D, !own_plate && g->specular ? texture_gl(g->specular) : qzgl_white_texture());
    qzglActiveTexture(QZGL_TEXTURE0 + 1);
    qzglBindTexture(QZGL_TEXTURE_2D, !own_plate && g->normal ? texture_gl(g->normal) : qzgl_flat_normal_texture());
    qzglActiveTexture(QZGL_TEXTURE0);
    qzglBindTexture(QZGL_TEXTURE_2D, own_plate ? plate : texture_gl(g->colour));
}

// A body pose as a GL model matrix (column-major).
static void pose_matrix(const PoseFrame* f, float m[16]) {
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++) m[c * 4 + r] = (float)f->r[r * 4 + c];
        m[c * 4 + 3] = 0;
    }
    for (int r = 0; r < 3; r++) m[12 + r] = (float)f->p[r];
    m[15] = 1;
}

struct Skin {
    float centres[RIDER_BONES * 3], translations[RIDER_BONES * 3], rotations[RIDER_BONES * 9];
};

static void skin_from(const RiderBone* bones, Skin* s) {
    for (int b = 0; b < RIDER_BONES; b++) {
        memcpy(s->centres + b * 3, bones[b].c, sizeof bones[b].c);
        memcpy(s->translations + b * 3, bones[b].t, sizeof bones[b].t);
        memcpy(s->rotations + b * 9, bones[b].r, sizeof bones[b].r);
    }
}

// One drawn model: rigid at a pose, or skinned in world space.
struct DrawItem {
    int part;
    PoseFrame pose;
    bool skinned;
};

static void draw_item(const DrawItem* d, int model, const Skin* skin, bool reflection) {
    const Model* m = model_of(model);
    if (!m) return;
    float pos[3] = {(float)d->pose.p[0], (float)d->pose.p[1], (float)d->pose.p[2]};
    if (d->skinned) {
        if (reflection) model_draw_reflections(m, pos, RIDER_BONES, skin->centres, skin->translations, skin->rotations);
        else model_draw_lit(m, pos, RIDER_BONES, skin->centres, skin->translations, skin->rotations, false);
        return;
    }
    float mat[16];
    pose_matrix(&d->pose, mat);
    qzglPushMatrix();
    qzglMultMatrixf(mat);
    if (reflection) model_draw_reflections(m, pos, 0, nullptr, nullptr, nullptr);
    else model_draw_lit(m, pos, 0, nullptr, nullptr, nullptr, false);
    qzglPopMatrix();
}

static double now_micros() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec * 1e-3;
}

// One slot made ready to draw: its look, its parts at their poses in the
// order they are drawn, and the rider's bones.
struct RiderDraw {
    RiderLook* look;
    DrawItem items[PARTS];
    int n;
    Skin skin;
    float alpha;
};

// The texture group an item is drawn with; the plates' is GROUPS.
static int item_group(const DrawItem* d) {
    int part = d->part;
    bool plate = part == PART_FRONT_PLATE || part == PART_SIDE_PLATES || part == PART_RIDER_PLATE;
    return plate ? GROUPS : part_files[part].group;
}

// Poses a slot's parts and rider; false when the slot has no bike to draw.
static bool prepare_rider(int slot, int type, float alpha, RiderDraw* r) {
    const RiderSlot* rs = rider_slot(slot);
    const Bike* bike = rs ? rs->bike : nullptr;
    if (!bike || !bike_in_use(bike)) return false;
    r->look = look_for(slot, bike);
    r->alpha = alpha;
    bool riding = bike_crash_timer(bike) == 0;
    bool hide_rear = type != 0 && riding;

    DrawItem* items = r->items;
    int n = 0;
    auto rigid = [&](int part, int body) {
        items[n].part = part;
        items[n].skinned = false;
        body_pose_frame(bike, body, &items[n].pose);
        n++;
    };
    rigid(PART_FRAME, BODY_FRAME);
    rigid(PART_FORK_UPPER, BODY_FORK_UPPER);
    rigid(PART_FORK_LOWER, BODY_FORK_LOWER);
    if (!hide_rear) rigid(PART_SWINGARM, BODY_SWINGARM);
    rigid(PART_FRONT_WHEEL, BODY_FRONT_WHEEL);
    if (!hide_rear) rigid(PART_REAR_WHEEL, BODY_REAR_WHEEL);
    if (type != 1) {
        PoseFrame rider, helmet;
        RiderBone bones[RIDER_BONES];
        double t0 = now_micros();
        pose_bike_rider(bike, &rider, bones, &helmet);
        rider_pose_micros += now_micros() - t0;
        rider_pose_count++;
        skin_from(bones, &r->skin);
        items[n].part = type == 2 ? PART_BODY_FP : PART_BODY;
        items[n].skinned = true;
        items[n].pose = rider;
        n++;
        if (type == 0) {
            items[n].part = PART_HELMET;
            items[n].skinned = false;
            items[n].pose = helmet;
            n++;
        }
    }
    rigid(PART_FRONT_PLATE, BODY_FORK_UPPER);
    rigid(PART_SIDE_PLATES, BODY_FRAME);
    if (type == 0) {
        items[n].part = PART_RIDER_PLATE;
        items[n].skinned = true;
        items[n].pose = items[0].pose;
        n++;
    }
    r->n = n;
    return true;
}

void view_volume(const float eye[3], const float axes[9], float hw, float hh, float far_plane, ViewVolume* out) {
    const float* right = axes;
    const float* up = axes + 3;
    const float* back = axes + 6;
    // A point at depth d ahead is inside across while |x| <= hw d: the
    // planes x + hw d >= 0 and -x + hw d >= 0, with d = -(p - eye) . back.
    const float sides[4][3] = {{1, 0, hw}, {-1, 0, hw}, {0, 1, hh}, {0, -1, hh}};
    for (int k = 0; k < 4; k++) {
        float n[3], l2 = 0;
        for (int c = 0; c < 3; c++) {
            n[c] = sides[k][0] * right[c] + sides[k][1] * up[c] - sides[k][2] * back[c];
            l2 += n[c] * n[c];
        }
        float inv = 1 / sqrtf(l2);
        for (int c = 0; c < 3; c++) out->planes[k][c] = n[c] * inv;
    }
    for (int c = 0; c < 3; c++) {
        out->planes[4][c] = -back[c];
        out->planes[5][c] = back[c];
    }
    for (int k = 0; k < 5; k++)
        out->planes[k][3] = -(out->planes[k][0] * eye[0] + out->planes[k][1] * eye[1] + out->planes[k][2] * eye[2]);
    out->planes[5][3] = far_plane - out->planes[5][0] * eye[0] - out->planes[5][1] * eye[1] - out->planes[5][2] * eye[2];
}

bool sphere_in_view(const ViewVolume* v, const float centre[3], float radius) {
    for (int k = 0; k < 6; k++) {
        const float* p = v->planes[k];
        if (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3] < -radius) return false;
    }
    return true;
}

// A sphere around every drawn part of a prepared rider: the parts' origins
// plus the reach of the largest part from its origin (a bike is under 7 ft
// long, a rider's limbs reach under 4 ft from his body).
static void rider_bounds(const RiderDraw* r, float centre[3], float* radius) {
    const double* o = r->items[0].pose.p;
    float reach = 0;
    for (int i = 0; i < r->n; i++) {
        const double* p = r->items[i].pose.p;
        float d = (float)sqrt((p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]));
        if (d > reach) reach = d;
    }
    for (int c = 0; c < 3; c++) centre[c] = (float)o[c];
    *radius = reach + 5;
}

static bool item_reflects(const RiderDraw* r, int i) {
    return model_has_reflections(model_of(r->look->models[r->items[i].part]), reflections_on);
}

// The reflection pass over the given riders' polished parts: program 2,
// added light, the sky's environment picture.
static void draw_reflections(RiderDraw* const* riders, int count) {
    bool any = false;
    for (int k = 0; k < count && !any; k++)
        for (int i = 0; i < riders[k]->n && !any; i++) any = item_reflects(riders[k], i);
    if (!any) return;
    qzgl_use_program(2);
    qzglBlendFunc(QZGL_ONE, QZGL_ONE);
    qzglActiveTexture(QZGL_TEXTURE0);
    bind_texture_id(lighting.sky_env);
    for (int k = 0; k < count; k++) {
        RiderDraw* r = riders[k];
        models_set_alpha(r->alpha);
        for (int i = 0; i < r->n; i++)
            if (item_reflects(r, i)) draw_item(&r->items[i], r->look->models[r->items[i].part], &r->skin, true);
    }
    qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
}

static void begin_riders() {
    qzglEnable(QZGL_BLEND);
    qzglBlendFunc(QZGL_SRC_ALPHA, QZGL_ONE_MINUS_SRC_ALPHA);
    qzgl_use_program(3);
}

static void end_riders() {
    models_set_alpha(1);
    qzglActiveTexture(QZGL_TEXTURE0 + 1);
    qzglBindTexture(QZGL_TEXTURE_2D, 0);
    qzglActiveTexture(QZGL_TEXTURE0 + 2);
    qzglBindTexture(QZGL_TEXTURE_2D, 0);
    qzglActiveTexture(QZGL_TEXTURE0);
    qzgl_use_program(1);
}

static void bind_item_group(const RiderDraw* r, int group) {
    bind_group(&r->look->groups[group == GROUPS ? 0 : group], group == GROUPS, r->look->plate);
}

void draw_rider(int slot, int type, float alpha) {
    static RiderDraw r;
    if (!prepare_rider(slot, type, alpha, &r)) return;
    begin_riders();
    models_set_alpha(alpha);
    int bound = -1;
    for (int i = 0; i < r.n; i++) {
        int group = item_group(&r.items[i]);
        if (group != bound) {
            bind_item_group(&r, group);
            bound = group;
        }
        draw_item(&r.items[i], r.look->models[r.items[i].part], &r.skin, false);
    }
    RiderDraw* one = &r;
    draw_reflections(&one, 1);
    end_riders();
}

// Solid riders, many at once: each texture group in turn (bike graphics,
// wheels, rider, helmet, plates) over every rider, riders sharing a texture
// one after another so that it is bound once; then every polished part in
// one reflection pass.  The riders are opaque, so their order among one
// another does not show.
struct GroupItem {
    int colour;  // the group's colour texture, or the plate's picture
    short rider, item;
};

static void draw_riders_batched(RiderDraw* const* riders, int count) {
    static GroupItem list[RIDER_SLOTS * PARTS];
    begin_riders();
    models_set_alpha(1);
    for (int group = 0; group <= GROUPS; group++) {
        int n = 0;
        for (int k = 0; k < count; k++)
            for (int i = 0; i < riders[k]->n; i++) {
                if (item_group(&riders[k]->items[i]) != group) continue;
                const RiderLook* look = riders[k]->look;
                list[n].colour = group == GROUPS ? (int)look->plate : look->groups[group].colour;
                list[n].rider = (short)k;
                list[n].item = (short)i;
                n++;
            }
        std::stable_sort(list, list + n, [](const GroupItem& a, const GroupItem& b) { return a.colour < b.colour; });
        const TextureGroup* bound = nullptr;
        int bound_plate = -1;
        for (int j = 0; j < n; j++) {
            RiderDraw* r = riders[list[j].rider];
            const TextureGroup* g = group == GROUPS ? nullptr : &r->look->groups[group];
            bool same = group == GROUPS ? bound_plate == (int)r->look->plate
                                        : bound && bound->colour == g->colour && bound->normal == g->normal &&
                                              bound->specular == g->specular;
            if (!same) {
                bind_item_group(r, group);
                bound = g;
                bound_plate = group == GROUPS ? (int)r->look->plate : -1;
            }
            const DrawItem* d = &r->items[list[j].item];
            draw_item(d, r->look->models[d->part], &r->skin, false);
        }
    }
    draw_reflections(riders, count);
    end_riders();
}

// The solid pass draws riders at alpha 1; the ghosts' pass, after the
// billboards, those partly faded, one by one.  A rider at alpha 0 is not
// drawn.
void draw_riders(int target_slot, int target_draw_type, bool ghosts, const ViewVolume* view) {
    static RiderDraw prepared[RIDER_SLOTS];
    static RiderDraw* order[RIDER_SLOTS];
    if (!ghosts) {
        rider_pose_count = 0;
        rider_pose_micros = 0;
    }
    int count = 0;
    for (int s = 0; s < RIDER_SLOTS; s++) {
        if (!rider_slot(s)->bike) {
            if (looks[s].bike) release_look(&looks[s]);
            continue;
        }
        float alpha = rider_alpha(s);
        if (alpha <= 0 || (alpha < 1) != ghosts) continue;
        int type = s == target_slot ? target_draw_type : 0;
        if (ghosts) draw_rider(s, type, alpha);
        else if (prepare_rider(s, type, alpha, &prepared[count])) {
            float centre[3], radius;
            rider_bounds(&prepared[count], centre, &radius);
            if (view && !sphere_in_view(view, centre, radius)) continue;
            order[count] = &prepared[count];
            count++;
        }
    }
    if (count) draw_riders_batched(order, count);
}
