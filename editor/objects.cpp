/*
 * Edits the objects placed on the track (timing gates, billboards, statues, tile-map cells and
 * decals) from map positions (x, z). ObjectTools holds one selected index per kind, where -1 means
 * none, together with the handle being dragged. The press functions pick an object, the hold
 * functions drag it, and the key functions dispatch single keys to the same operations. Lists are
 * shifted in place on insertion and removal, so every stored index is corrected with after_removal
 * or shift_up to stay on the same object. Each change marks the heightfield modified, unsaved and
 * uncommitted.
 */
#include "editor/objects.h"

#include <math.h>
#include <string.h>

#include "core/random.h"
#include "core/vecmath.h"
#include "files/images/texture.h"
#include "gfx/statue_draw.h"
#include "race/lines.h"
#include "track/billboards.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track/tiles.h"

// Starts in the same state that objects_reset leaves: nothing selected, no handle held and an
// empty group.
ObjectTools object_tools = {-1, HANDLE_NONE, -1, -1, -1, HANDLE_NONE, -1, HANDLE_NONE, {}};

void objects_reset(ObjectTools* t) {
    t->gate = t->billboard = t->placed_billboard = t->statue = t->decal = -1;
    t->gate_handle = t->statue_handle = t->decal_handle = HANDLE_NONE;
    // Only the group's count is cleared, so its storage is kept for reuse; objects_free releases
    // it first.
    t->group.count = 0;
}

void objects_free(ObjectTools* t) {
    qz_array_free(&t->group);
    objects_reset(t);
}

// Every change of a thing on the ground is an edit of the track.
static void mark_edited() {
    // With no heightfield loaded, nothing is marked.
    if (heightfield) heightfield->modified |= TERRAIN_MODIFIED | TERRAIN_UNSAVED | TERRAIN_UNCOMMITTED;
}

// Compares squared distances, so a point exactly r away counts as within.
static bool within(float ax, float az, float bx, float bz, float r) {
    const float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz <= r * r;
}

// An angle brought into [-pi, pi).
static float wrap_angle(float a) {
    // A non-finite angle becomes 0. For example, 3π/2 gives fmodf(5π/2, 2π) = π/2 and then −π/2. π
    // itself maps to −π.
    if (!isfinite(a)) return 0;
    a = fmodf(a + pi_f, 2 * pi_f);
    if (a < 0) a += 2 * pi_f;
    return a - pi_f;
}

// Direction handles lie this far behind what they turn (8P).
static float handle_distance(float pick) { return 8 * pick; }

// --- timing gates ---------------------------------------------------------------------

static void gate_handle_point(const Checkpoint* c, float* hx, float* hz) {
    const float l = sqrtf(c->nx * c->nx + c->nz * c->nz);
    // A gate with a zero normal gets its handle at its own centre.
    const float ux = l > 0 ? c->nx / l : 0, uz = l > 0 ? c->nz / l : 0;
    *hx = c->x + ux * c->radius;
    *hz = c->z + uz * c->radius;
}

void gate_press(ObjectTools* t, float x, float z, float pick) {
    const TrackGates* g = &track_gates;
    t->gate = -1;
    t->gate_handle = HANDLE_NONE;
    // The first gate whose centre or handle is within pick wins. For that gate the centre takes
    // priority, so it is grabbed by position.
    for (int k = 0; k < g->checkpoint_count; k++) {
        const Checkpoint* c = &g->checkpoints[k];
        float hx, hz;
        gate_handle_point(c, &hx, &hz);
        if (within(c->x, c->z, x, z, pick) || within(hx, hz, x, z, pick)) {
            t->gate = k;
            t->gate_handle = within(c->x, c->z, x, z, pick) ? HANDLE_POSITION : HANDLE_DIRECTION;
            return;
        }
    }
    // When no centre or handle is near, the first gate that passed_checkpoint reports for the
    // point is selected with no handle, so gate_hold leaves it where it is.
    for (int k = 0; k < g->checkpoint_count; k++)
        if (passed_checkpoint(k, x, z)) {
            t->gate = k;
            return;
        }
}

void gate_hold(ObjectTools* t, float x, float z) {
    if (t->gate < 0 || t->gate >= track_gates.checkpoint_count) return;
    Checkpoint* c = &track_gates.checkpoints[t->gate];
    if (t->gate_handle == HANDLE_POSITION) {
        c->x = x;
        c->y = 0;
        c->z = z;
    } else if (t->gate_handle == HANDLE_DIRECTION) {
        const float dx = x - c->x, dz = z - c->z;
        c->nx = dx;
        c->ny = 0;
        c->nz = dz;
        // The normal is set to the drag offset and the radius to its length, so the direction
        // handle ends up under the cursor.
        c->radius = sqrtf(dx * dx + dz * dz);
    } else {
        return;
    }
    mark_edited();
}

static int count_below(const int* list, int n) {
    int counted = 0;
    // Only entries below GATE_NOT_COUNTED are counted; flagged entries are stored as gate +
    // GATE_NOT_COUNTED.
    for (int k = 0; k < n; k++) counted += list[k] < GATE_NOT_COUNTED;
    return counted;
}

// Replaces every lap entry `from` by `to` in both lists; the robots' line
// sets are laid out by counted gate, so they start over for the new lists.
static void replace_lap_entries(int from, int to) {
    TrackGates* g = &track_gates;
    bool changed = false;
    for (int k = 0; k < g->first_lap_count; k++)
        if (g->first_lap[k] == from) g->first_lap[k] = to, changed = true;
    for (int k = 0; k < g->normal_lap_count; k++)
        if (g->normal_lap[k] == from) g->normal_lap[k] = to, changed = true;
    // When no entry matched, the counts, the line sets and the edit flags are all left alone.
    if (!changed) return;
    g->counted_first = count_below(g->first_lap, g->first_lap_count);
    g->counted_normal = count_below(g->normal_lap, g->normal_lap_count);
    allocate_line_sets(line_set_count(), LINES_PER_SET);
    mark_edited();
}

void set_ai_switch_point(const ObjectTools* t) {
    // Turns the selected gate's flagged entries (gate + GATE_NOT_COUNTED) into plain ones;
    // clear_ai_switch_point does the reverse.
    if (t->gate >= 0) replace_lap_entries(t->gate + GATE_NOT_COUNTED, t->gate);
}

void clear_ai_switch_point(const ObjectTools* t) {
    if (t->gate >= 0) replace_lap_entries(t->gate, t->gate + GATE_NOT_COUNTED);
}

const char* gate_switch_text(const ObjectTools* t) {
    if (t->gate < 0) return nullptr;
    const TrackGates* g = &track_gates;
    bool plain = false, flagged = false;
    const int* lists[2] = {g->first_lap, g->normal_lap};
    const int counts[2] = {g->first_lap_count, g->normal_lap_count};
    for (int l = 0; l < 2; l++)
        for (int k = 0; k < counts[l]; k++) {
            plain |= lists[l][k] == t->gate;
            flagged |= lists[l][k] == t->gate + GATE_NOT_COUNTED;
        }
    // Plain entries mean "Yes" and flagged ones "No". If both kinds appear across the two lap
    // lists, the result is "Mixed".
    if (plain && flagged) return "Switch Point: Mixed";
    if (plain) return "Switch Point: Yes";
    if (flagged) return "Switch Point: No";
    return "Gate not referenced";
}

// --- billboards --------------------------------------------------------------------

// Going round the list once from after `from`: the first billboard that
// shows (free roost particles do not) within r of (x, z); -1 when none.
static int billboard_near(int from, float x, float z, float r) {
    const int n = billboards.count;
    for (int step = 1; step <= n; step++) {
        // The search starts after `from` and wraps, so pressing the same spot again steps through
        // billboards that overlap. If from is −1 it starts at 0. An empty list skips the loop,
        // which also avoids a modulo by zero.
        const int k = ((from < 0 ? -1 : from) + step) % n;
        const Billboard* b = &billboards.items[k];
        if (b->visible && within(b->x, b->z, x, z, r)) return k;
    }
    return -1;
}

static int copy_billboard(int from, float x, float z) {
    const char* name = texture_name(billboards.items[from].texture);
    const Billboard src = billboards.items[from];
    // A missing texture name is passed as an empty string. The colour is not one of
    // create_billboard's arguments, so it is copied into the new entry k afterwards.
    const int k = create_billboard(x, src.height, z, src.size, src.aspect, name ? name : "");
    memcpy(billboards.items[k].color, src.color, sizeof src.color);
    mark_edited();
    return k;
}

bool billboard_press(ObjectTools* t, float x, float z, float pick, float* height) {
    const int hit = billboard_near(t->billboard, x, z, pick);
    if (hit >= 0) {
        // Picking an existing billboard ends any placement chain and reports its height to the
        // caller.
        t->billboard = hit;
        t->placed_billboard = -1;
        *height = billboards.items[hit].height;
        return true;
    }
    // A press on empty ground places a copy of the selected billboard there, and that copy becomes
    // the start of a placement chain.
    if (t->billboard >= 0 && t->billboard < billboards.count)
        t->placed_billboard = copy_billboard(t->billboard, x, z);
    return false;
}

static float distance2(float ax, float az, float bx, float bz) {
    return (ax - bx) * (ax - bx) + (az - bz) * (az - bz);
}

void billboard_hold(ObjectTools* t, float x, float z, float spacing) {
    if (t->billboard < 0 || t->placed_billboard < 0 || t->placed_billboard >= billboards.count) return;
    const Billboard* last = &billboards.items[t->placed_billboard];
    // The spacing is the billboard's width times spacing: a size of 2, an aspect of 1.5 and a
    // spacing of 2 give e = 6. No copy is made until the cursor is at least 6 from the last copy
    // and from every visible billboard.
    const float e = last->size * last->aspect * spacing, e2 = e * e;
    if (distance2(last->x, last->z, x, z) < e2) return;
    for (int k = 0; k < billboards.count; k++) {
        const Billboard* b = &billboards.items[k];
        if (b->visible && distance2(b->x, b->z, x, z) < e2) return;
    }
    t->placed_billboard = copy_billboard(t->billboard, x, z);
}

void billboard_set_height(const ObjectTools* t, float height) {
    if (t->billboard < 0 || t->billboard >= billboards.count) return;
    Billboard* b = &billboards.items[t->billboard];
    b->height = height;
    // The stored height is relative to the ground, so y is recomputed from the ground height at
    // the billboard's spot.
    b->y = height_at(b->x, b->z) + height;
    mark_edited();
}

// An index after billboard k left the list.
static int after_removal(int index, int k) { return index == k ? -1 : index > k ? index - 1 : index; }

bool billboard_delete(ObjectTools* t, float x, float z, float pick) {
    const int k = billboard_near(t->billboard, x, z, pick);
    // Billboards before first_file_billboard are never deleted.
    if (k < 0 || k < first_file_billboard) return false;
    memmove(&billboards.items[k], &billboards.items[k + 1],
            (size_t)(billboards.count - 1 - k) * sizeof(Billboard));
    billboards.count--;
    t->billboard = after_removal(t->billboard, k);
    t->placed_billboard = after_removal(t->placed_billboard, k);
    mark_edited();
    return true;
}

const char* billboard_text(const ObjectTools* t) {
    if (t->billboard < 0 || t->billboard >= billboards.count) return "[none]";
    const char* name = texture_name(billboards.items[t->billboard].texture);
    return name && *name ? name : "[none]";
}

// --- statues --------------------------------------------------------------------------

static Statue* statue_at(int k) {
    return k >= 0 && k < track_statues.statues.count ? &track_statues.statues.items[k] : nullptr;
}

static void statue_handle_point(const Statue* s, float pick, float* hx, float* hz) {
    // The handle lies 8P behind the heading: the point x − d·sin h, z − d·cos h.
    const float d = handle_distance(pick);
    *hx = s->x - d * sinf(s->heading);
    *hz = s->z - d * cosf(s->heading);
}

static void statues_changed() {
    // The statue grid is rebuilt only when a heightfield exists, but the edit is still marked.
    if (heightfield) build_statue_grid(heightfield->width);
    mark_edited();
}

// Turns statue s to heading h, kept upright when it stood upright; statues
// that face the eye keep their heading.
static void turn_statue(Statue* s, float h) {
    if (s->heading >= 3.25f) return;
    const bool upright = s->heading <= -2 * pi_f;
    // An upright heading is at or below −2π. wrap_angle gives a value in [−π, π), and subtracting
    // 4π puts it in [−5π, −3π), so the statue still counts as upright at the next turn.
    s->heading = wrap_angle(h) - (upright ? 4 * pi_f : 0);
}

void statue_press(ObjectTools* t, float x, float z, float pick) {
    t->statue = -1;
    t->statue_handle = HANDLE_NONE;
    const int n = track_statues.statues.count;
    // Every statue's body is tested before any handle, so a statue's body wins over another
    // statue's handle lying on the same spot.
    for (int k = 0; k < n; k++) {
        const Statue* s = &track_statues.statues.items[k];
        if (within(s->x, s->z, x, z, pick)) {
            t->statue = k;
            t->statue_handle = HANDLE_POSITION;
            return;
        }
    }
    for (int k = 0; k < n; k++) {
        float hx, hz;
        statue_handle_point(&track_statues.statues.items[k], pick, &hx, &hz);
        if (within(hx, hz, x, z, pick)) {
            t->statue = k;
            t->statue_handle = HANDLE_DIRECTION;
            return;
        }
    }
}

void statue_hold(ObjectTools* t, float x, float z) {
    Statue* s = statue_at(t->statue);
    if (!s) return;
    if (t->statue_handle == HANDLE_POSITION) {
        s->x = x;
        s->z = z;
    } else if (t->statue_handle == HANDLE_DIRECTION && s->heading < 3.25f) {
        turn_statue(s, atan2f(s->x - x, s->z - z));
    } else {
        return;
    }
    place_statue(t->statue);
    statues_changed();
}

int statue_duplicate(ObjectTools* t, float x, float z) {
    const Statue* s = statue_at(t->statue);
    if (!s) return -1;
    // create_statue may move the list: copy what it needs first.
    const Statue from = *s;
    const int k = create_statue(x, from.height, z, from.heading, from.model_name, from.texture_name,
                                from.shape_name);
    statues_changed();
    return k;
}

bool statue_delete(ObjectTools* t, float x, float z, float pick) {
    QzArray<Statue>* list = &track_statues.statues;
    // Statues before first_file_statue are never deleted. Only the first statue within pick is
    // removed, after its four owned strings are freed.
    for (int k = track_statues.first_file_statue; k < list->count; k++) {
        Statue* s = &list->items[k];
        if (!within(s->x, s->z, x, z, pick)) continue;
        qz_free(s->model_name);
        qz_free(s->texture_name);
        qz_free(s->shape_name);
        qz_free(s->pose);
        memmove(s, s + 1, (size_t)(list->count - 1 - k) * sizeof(Statue));
        list->count--;
        // The drawing's per-index cache knows statues by their name
        // pointers, which a later statue may be given again.
        statue_draw_reset();
        t->statue = after_removal(t->statue, k);
        // Losing the selection also drops the grabbed handle, so a hold that follows does nothing.
        if (t->statue < 0) t->statue_handle = HANDLE_NONE;
        statues_changed();
        return true;
    }
    return false;
}

static bool same_name(const char* a, const char* b) {
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

const char* statue_interpolate(ObjectTools* t) {
    const int s = t->statue, n = track_statues.statues.count;
    // There must be a selected statue and at least one statue between it and the last one in the
    // list.
    if (s < 0 || s + 2 >= n) return nullptr;
    const Statue* items = track_statues.statues.items;
    // Every statue after the selected one must share its model and texture names, where two null
    // names count as the same; otherwise nothing moves.
    for (int k = s + 1; k < n; k++)
        if (!same_name(items[k].model_name, items[s].model_name) ||
            !same_name(items[k].texture_name, items[s].texture_name))
            return "Bad match for interpolate!";
    const float x0 = items[s].x, z0 = items[s].z, x1 = items[n - 1].x, z1 = items[n - 1].z;
    for (int k = s + 1; k < n - 1; k++) {
        // With s = 2 and n = 6, statues 3 and 4 get f = 1/3 and 2/3 of the way from statue 2 to
        // statue 5.
        const float f = (float)(k - s) / (float)(n - 1 - s);
        track_statues.statues.items[k].x = x0 + (x1 - x0) * f;
        track_statues.statues.items[k].z = z0 + (z1 - z0) * f;
        place_statue(k);
    }
    statues_changed();
    return nullptr;
}

bool statue_snap_to_gradient(ObjectTools* t, float sx, float sz, float ex, float ez,
                             const float* distances, int count) {
    Statue* s = statue_at(t->statue);
    if (!s || count <= 0) return false;
    const float vx = s->x - sx, vz = s->z - sz;
    const float g = sqrtf(vx * vx + vz * vz);
    float l = distances[0];
    for (int k = 1; k < count; k++)
        if (fabsf(distances[k] - g) < fabsf(l - g)) l = distances[k];
    // The foot of the perpendicular on the gradient's line.
    const float dx = ex - sx, dz = ez - sz, len2 = dx * dx + dz * dz;
    const float along = len2 > 0 ? (vx * dx + vz * dz) / len2 : 0;
    const float fx = sx + dx * along, fz = sz + dz * along;
    const float off = sqrtf((s->x - fx) * (s->x - fx) + (s->z - fz) * (s->z - fz));
    // The statue snaps to whichever is closer, the gradient's line or the ring of radius l. For
    // example, with start (0,0), end (10,0), a statue at (3,1) and distances {5}, g ≈ 3.16, so |l
    // − g| ≈ 1.84 > off = 1 and the statue goes to (3,0).
    if (fabsf(l - g) > off) {
        s->x = fx;
        s->z = fz;
        turn_statue(s, atan2f(-(fx - sx), -(fz - sz)));
    } else {
        // A statue standing exactly at the start is placed on the ring along +x.
        const float ux = g > 0 ? vx / g : 1, uz = g > 0 ? vz / g : 0;
        s->x = sx + ux * l;
        s->z = sz + uz * l;
        turn_statue(s, atan2f(sz - s->z, s->x - sx));
    }
    place_statue(t->statue);
    statues_changed();
    return true;
}

bool statue_key(ObjectTools* t, int code, float x, float z, float pick, const char** message) {
    *message = nullptr;
    // A handled key returns true whether or not its action found anything to change.
    switch (code) {
    case 'd':
        statue_duplicate(t, x, z);
        return true;
    case 'x':
    case 127:
        statue_delete(t, x, z, pick);
        return true;
    case 'i':
        *message = statue_interpolate(t);
        return true;
    default:
        return false;
    }
}

// --- tile map -------------------------------------------------------------------------

// The surface type of each corner of tile k, in bit order 8, 4, 2, 1; false
// for a tile whose code names no tile.
static bool tile_corners(const Heightfield* hf, int k, int corners[4]) {
    if (k < 0 || k >= hf->tile_count || hf->tiles[k].transition < 0) return false;
    const int32_t code = hf->tiles[k].transition;
    // The code holds two surface numbers: a in bits 16–23 and b in bits 8–15. Corner c takes b
    // when bit (8 >> c) is set. With a = 1, b = 3 and low bits 1010, the corners are {3, 1, 3, 1}.
    const int a = code >> 16 & 0xff, b = code >> 8 & 0xff;
    for (int c = 0; c < 4; c++) corners[c] = code & (8 >> c) ? b : a;
    return true;
}

int tile_slider_maximum(const Heightfield* hf) {
    int last = 0;
    for (int k = 0; hf && k < hf->tile_count; k++) {
        const int32_t code = hf->tiles[k].transition;
        // Counts the leading tiles whose two surfaces both equal their own index and stops at the
        // first one that does not. Without a heightfield, or when no tile matches, the result is
        // 0.
        if (code < 0 || (code >> 16 & 0xff) != k || (code >> 8 & 0xff) != k) break;
        last = k;
    }
    return last;
}

void set_tile_corners(Heightfield* hf, int a, int b, int tile, int bits) {
    const int side = hf->tile_side;
    if (!hf->tile_map || side <= 0) return;
    const int ra = a < 0 ? 0 : a >= side ? side - 1 : a;
    const int rb = b < 0 ? 0 : b >= side ? side - 1 : b;
    int now[4], want[4];
    if (!tile_corners(hf, hf->tile_map[(rb << hf->tile_shift) + ra], now)) return;
    for (int c = 0; c < 4; c++) want[c] = bits & (8 >> c) ? tile : now[c];
    if (memcmp(now, want, sizeof now) == 0) return;
    if (a != ra || b != rb) return;
    // The first tile whose corners match the wanted set replaces the cell. If no tile matches, the
    // cell stays unchanged.
    for (int k = 0; k < hf->tile_count; k++) {
        int corners[4];
        if (tile_corners(hf, k, corners) && memcmp(corners, want, sizeof want) == 0) {
            hf->tile_map[(b << hf->tile_shift) + a] = (uint8_t)k;
            return;
        }
    }
}

// Tile J or, when some tiles carry exactly its code (its "-alt" variants),
// one of J and those at random.
static int pick_variant(const Heightfield* hf, int tile) {
    int choices[MAX_TILES], n = 0;
    choices[n++] = tile;
    for (int k = 0; k < hf->tile_count; k++)
        if (k != tile && hf->tiles[k].transition == hf->tiles[tile].transition) choices[n++] = k;
    // With no alternatives the tile is returned as it is. Otherwise the tile and its alternatives
    // are equally likely, and clamping the pick to n − 1 guards against a random value of 1.
    if (n == 1) return tile;
    int pick = (int)(qz_random_unit() * n);
    return choices[pick < n ? pick : n - 1];
}

// Squared distance from (px, pz) to the segment (x0, z0) - (x1, z1).
static float segment_distance2(float px, float pz, float x0, float z0, float x1, float z1) {
    const float dx = x1 - x0, dz = z1 - z0, len2 = dx * dx + dz * dz;
    float f = len2 > 0 ? ((px - x0) * dx + (pz - z0) * dz) / len2 : 0;
    // The projection is clamped to the segment's ends. A zero-length segment measures from (x0,
    // z0).
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    const float ex = x0 + dx * f - px, ez = z0 + dz * f - pz;
    return ex * ex + ez * ez;
}

// The corners each neighbour (da, db) shares with the painted cell.
static const struct {
    int da, db, bits;
} neighbour_corners[8] = {
    {-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5}, {1, 0, 10}, {-1, 1, 4}, {0, 1, 12}, {1, 1, 8},
};

void paint_tiles(Heightfield* hf, float x0, float z0, float x1, float z1, float radius, int tile) {
    // A negative or NaN radius fails !(radius >= 0) and paints nothing.
    if (!hf || !hf->tile_map || tile < 0 || tile >= hf->tile_count || !(radius >= 0)) return;
    const float c = hf->cell, side = (float)hf->tile_side;
    // The cells whose centres can be near the segment.
    float lo_x = fminf(x0, x1) - radius, hi_x = fmaxf(x0, x1) + radius;
    float lo_z = fminf(z0, z1) - radius, hi_z = fmaxf(z0, z1) + radius;
    // Tile cell a covers world x from 2ac to 2(a+1)c. With c = 1 and x from 2 to 6 after adding
    // the radius, the cells run from a0 = 1 to a1 = 3, clamped to the grid.
    const float a0 = fmaxf(floorf(lo_x / (2 * c)), 0), a1 = fminf(ceilf(hi_x / (2 * c)), side - 1);
    const float b0 = fmaxf(floorf(lo_z / (2 * c)), 0), b1 = fminf(ceilf(hi_z / (2 * c)), side - 1);
    if (!(a0 <= a1 && b0 <= b1)) return;
    bool painted = false;
    for (int b = (int)b0; b <= (int)b1; b++)
        for (int a = (int)a0; a <= (int)a1; a++) {
            const float px = (2 * a + 1) * c, pz = (2 * b + 1) * c;
            if (segment_distance2(px, pz, x0, z0, x1, z1) > radius * radius) continue;
            // Each painted cell gets a random variant of the tile, and the corners it shares with
            // its eight neighbours are then set to the tile as well.
            hf->tile_map[(b << hf->tile_shift) + a] = (uint8_t)pick_variant(hf, tile);
            for (const auto& n : neighbour_corners) set_tile_corners(hf, a + n.da, b + n.db, tile, n.bits);
            painted = true;
        }
    if (!painted) return;
    // Tile-map cell a spans samples 2a .. 2a + 2; the neighbours changed too.
    hf_mark_dirty(hf, 2 * ((int)a0 - 1), 2 * ((int)b0 - 1), 2 * ((int)a1 + 2), 2 * ((int)b1 + 2));
    hf->modified |= TERRAIN_MODIFIED | TERRAIN_UNSAVED | TERRAIN_UNCOMMITTED;
}

const char* tile_name(const Heightfield* hf, int tile) {
    // An invalid tile or a missing heightfield gives an empty name.
    if (!hf || tile < 0 || tile >= hf->tile_count) return "";
    return hf->tiles[tile].name;
}

// --- decals ---------------------------------------------------------------------------

static Decal* decal_at(Heightfield* hf, int k) {
    return hf && k >= 0 && k < hf->decal_count ? &hf->decals[k] : nullptr;
}

// Whether decal k takes part in picking, grouping and deleting.
static bool candidate(const ObjectTools* t, const Heightfield* hf, const DecalParams* p, int k) {
    // With hide_different on and a valid selection, only decals with the selected decal's texture
    // are considered; otherwise every decal is.
    if (!p->hide_different || t->decal < 0 || t->decal >= hf->decal_count) return true;
    return hf->decals[k].texture == hf->decals[t->decal].texture;
}

static void decal_handle_point(const Decal* d, float pick, float* hx, float* hz) {
    const float h = handle_distance(pick);
    *hx = d->x - h * d->sin_a;
    *hz = d->z - h * d->cos_a;
}

// The ground under a decal, for the renderer to compose again.
static void dirty_decal(Heightfield* hf, const Decal* d) {
    // The reach is half of size·(1 + |aspect|) plus one cell. A reach of the map's width or more,
    // or a NaN reach, dirties the whole field.
    const float reach = d->size * (1 + fabsf(d->aspect)) * 0.5f + hf->cell;
    if (!(reach < hf->width)) {
        hf_mark_dirty(hf, 0, 0, hf->size - 1, hf->size - 1);
        return;
    }
    const float u = hf->inv_cell;
    // World coordinates are turned into sample indices with inv_cell and clamped to [−1, size].
    hf_mark_dirty(hf, (int)floorf(fmaxf((d->x - reach) * u, -1)), (int)floorf(fmaxf((d->z - reach) * u, -1)),
                  (int)ceilf(fminf((d->x + reach) * u, (float)hf->size)),
                  (int)ceilf(fminf((d->z + reach) * u, (float)hf->size)));
    mark_edited();
}

static void set_decal_angle(Decal* d, float angle) {
    d->angle = angle;
    // The cached sine and cosine are what positions, handles and the rotation use, so angle must
    // only change through this function.
    d->sin_a = sinf(angle);
    d->cos_a = cosf(angle);
}

// Decal k moves or turns: out of the grid at its old place, into it at the
// new one, and both places composed again.
static void decal_change_begin(Heightfield* hf, int k) {
    grid_remove_decal(k);
    dirty_decal(hf, &hf->decals[k]);
}
static void decal_change_end(Heightfield* hf, int k) {
    grid_add_decal(k);
    dirty_decal(hf, &hf->decals[k]);
}

void move_decal_group(ObjectTools* t, Heightfield* hf, const DecalPlace* old, const DecalPlace* now,
                      float scale) {
    const float turn = now->angle - old->angle, c = cosf(turn), s = sinf(turn);
    for (int i = 0; i < t->group.count; i++) {
        const int k = t->group.items[i];
        Decal* d = decal_at(hf, k);
        if (!d) continue;
        decal_change_begin(hf, k);
        const float ox = d->x - old->x, oz = d->z - old->z;
        // The turn that takes (sin a, cos a) to (sin (a + turn), cos (a + turn)).
        d->x = now->x + (ox * c + oz * s) * scale;
        d->z = now->z + (oz * c - ox * s) * scale;
        float a = d->angle + turn;
        // The angle is wrapped only when it leaves [−π, π], so in-range angles are left exactly as
        // they are.
        if (a > pi_f || a < -pi_f) a = wrap_angle(a);
        set_decal_angle(d, a);
        decal_change_end(hf, k);
    }
}

static void shift_up(int* index, int at) {
    // Indices at or above the insertion point move up by one. An index below it stays.
    if (*index >= at) (*index)++;
}

// Inserts a copy of decal `from` at list index `at`; every index the tools
// keep moves with the list.  `copies` (may be null) are indices too.
static void insert_decal_copy(ObjectTools* t, Heightfield* hf, int from, int at, QzArray<int>* copies) {
    hf->decals = (Decal*)qz_realloc(hf->decals, (size_t)(hf->decal_count + 1) * sizeof(Decal));
    // The copy is read after the realloc, because the old pointer may no longer be valid. The
    // texture name is duplicated so that each decal owns its own string, which delete_decals
    // frees.
    Decal copy = hf->decals[from];
    copy.texture_name = qz_strdup(copy.texture_name);
    memmove(&hf->decals[at + 1], &hf->decals[at], (size_t)(hf->decal_count - at) * sizeof(Decal));
    hf->decals[at] = copy;
    hf->decal_count++;
    shift_up(&t->decal, at);
    // The group is shifted in place, so later reads of t->group.items in duplicate_decal already
    // see the moved indices.
    for (int i = 0; i < t->group.count; i++) shift_up(&t->group.items[i], at);
    for (int i = 0; copies && i < copies->count; i++) shift_up(&copies->items[i], at);
}

// Where a copy of decal k goes in the list under the "Level" choice.
static int level_index(const Heightfield* hf, int k, int level) {
    const int texture = hf->decals[k].texture;
    int at = k;
    switch (level) {
    case LEVEL_TOP:
        return hf->decal_count;
    case LEVEL_BOTTOM:
        return 0;
    case LEVEL_UNDER_CURRENT:
        while (at > 0 && hf->decals[at - 1].texture == texture) at--;
        return at;
    default:
        at = k + 1;
        while (at < hf->decal_count && hf->decals[at].texture == texture) at++;
        return at;
    }
}

// The angle is spread over [−π, π) as qz_random_unit is spread over its range.
static float random_angle() { return -pi_f + 2 * pi_f * (float)qz_random_unit(); }

int duplicate_decal(ObjectTools* t, Heightfield* hf, float x, float z, bool step, const DecalParams* p) {
    const Decal* sel = decal_at(hf, t->decal);
    if (!sel) return -1;
    const DecalPlace old = {sel->x, sel->z, sel->angle};
    const float len = sel->size * p->spacing, half = len * 0.5f;
    // The selected decal's rear point, where a "Flow2" chain continues.
    const float rear_x = sel->x - sel->sin_a * half, rear_z = sel->z - sel->cos_a * half;
    float nx = x, nz = z;
    if (step) {
        const float dx = x - sel->x, dz = z - sel->z, l = sqrtf(dx * dx + dz * dz);
        // Stepping places the copy one length (size × spacing) from the selected decal towards the
        // cursor. With the cursor exactly on the decal, it goes straight behind the decal instead.
        const float ux = l > 0 ? dx / l : -sel->sin_a, uz = l > 0 ? dz / l : -sel->cos_a;
        nx = sel->x + ux * len;
        nz = sel->z + uz * len;
    }
    float angle = sel->angle;
    switch (p->orientation) {
    case ORIENT_RANDOM:
        angle = random_angle();
        break;
    case ORIENT_FLOW:
        // Flow turns the copy so that its (sin, cos) points from its new place back at the
        // selected decal.
        angle = atan2f(old.x - nx, old.z - nz);
        break;
    case ORIENT_FLOW2:
        if (step) {
            // When stepping, the new centre lies one full length behind the selected decal, so the
            // angle from it to the rear point equals the selected decal's angle and the chain runs
            // straight on.
            nx = rear_x - sel->sin_a * half;
            nz = rear_z - sel->cos_a * half;
        }
        angle = atan2f(rear_x - nx, rear_z - nz);
        if (!step) {
            // Without a step, the copy is shifted half a length from the cursor towards the rear
            // point.
            nx += sinf(angle) * half;
            nz += cosf(angle) * half;
        }
        break;
    case ORIENT_UPHILL: {
        float n[3];
        hf_normal_at(hf, nx, nz, n);
        const float l = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float hx = l > 0 ? n[0] / l : 0, hz = l > 0 ? n[2] / l : 0;
        // If the slope's horizontal part is shorter than 1/32, the ground counts as flat and the
        // angle is random.
        angle = hx * hx + hz * hz < 1.0f / (32 * 32) ? random_angle() : atan2f(hx, hz);
        break;
    }
    default:
        break;
    }
    // The selected decal first, then each group decal beside itself; the
    // copies stay where their originals are until the rigid motion below.
    // copies[0] is the selected decal's copy, the others the group's.
    QzArray<int> copies = {};
    int at = level_index(hf, t->decal, p->level);
    insert_decal_copy(t, hf, t->decal, at, &copies);
    *qz_array_push(&copies) = at;
    for (int i = 0; i < t->group.count; i++) {
        at = level_index(hf, t->group.items[i], p->level);
        insert_decal_copy(t, hf, t->group.items[i], at, &copies);
        *qz_array_push(&copies) = at;
    }
    t->decal = copies.items[0];
    t->decal_handle = HANDLE_NONE;
    t->group.count = 0;
    // After this, the copies are the selection and the group, and the originals stay behind
    // unselected.
    for (int i = 1; i < copies.count; i++) *qz_array_push(&t->group) = copies.items[i];
    qz_array_free(&copies);
    // Indices moved: the grid is listed again before anything moves.
    rebuild_decal_grid();
    decal_change_begin(hf, t->decal);
    Decal* d = &hf->decals[t->decal];
    d->x = nx;
    d->z = nz;
    set_decal_angle(d, angle);
    decal_change_end(hf, t->decal);
    const DecalPlace now = {nx, nz, angle};
    // The group copies keep their layout relative to the selected copy as it moves from the old
    // place to the new one.
    move_decal_group(t, hf, &old, &now, 1.0f);
    return t->decal;
}

static void remove_from_group(ObjectTools* t, int k) {
    // Drops k and moves higher indices down by one, keeping the group's order.
    int n = 0;
    for (int i = 0; i < t->group.count; i++) {
        const int g = t->group.items[i];
        if (g != k) t->group.items[n++] = g > k ? g - 1 : g;
    }
    t->group.count = n;
}

int delete_decals(ObjectTools* t, Heightfield* hf, float x, float z, float radius, const DecalParams* p) {
    if (!hf) return 0;
    const Decal* sel = decal_at(hf, t->decal);
    // The texture is saved before the loop, because the selected decal may be removed by it.
    const int sel_texture = sel ? sel->texture : 0;
    bool lost_selection = false;
    int deleted = 0;
    // From the end, so that the indices still to look at stay put.
    for (int k = hf->decal_count - 1; k >= 0; k--) {
        Decal* d = &hf->decals[k];
        if (!candidate(t, hf, p, k) || !within(d->x, d->z, x, z, radius)) continue;
        grid_remove_decal(k);
        // The ground is dirtied before the decal's data is freed and overwritten by the memmove.
        dirty_decal(hf, d);
        qz_free(d->texture_name);
        memmove(d, d + 1, (size_t)(hf->decal_count - 1 - k) * sizeof(Decal));
        hf->decal_count--;
        remove_from_group(t, k);
        if (t->decal == k) lost_selection = true;
        t->decal = after_removal(t->decal, k);
        deleted++;
    }
    if (!deleted) return 0;
    if (lost_selection) {
        t->group.count = 0;
        t->decal = -1;
        t->decal_handle = HANDLE_NONE;
        // When the selection was removed, the highest-indexed decal left with the same texture
        // becomes the selection, with an empty group.
        for (int k = hf->decal_count - 1; k >= 0 && t->decal < 0; k--)
            if (hf->decals[k].texture == sel_texture) t->decal = k;
    }
    // The grid is rebuilt once at the end, because every removal shifted the indices after it.
    rebuild_decal_grid();
    return deleted;
}

void group_decals(ObjectTools* t, const Heightfield* hf, float x, float z, float radius, float pick,
                  bool toggle, const DecalParams* p) {
    if (!hf || t->decal < 0 || t->decal >= hf->decal_count) return;
    // The radius is never smaller than pick, so 'm' with pick as the radius still reaches a single
    // decal.
    const float r = fmaxf(pick, radius);
    for (int k = 0; k < hf->decal_count; k++) {
        if (k == t->decal || !candidate(t, hf, p, k)) continue;
        const Decal* d = &hf->decals[k];
        float hx, hz;
        decal_handle_point(d, pick, &hx, &hz);
        if (!within(d->x, d->z, x, z, r) && !within(hx, hz, x, z, r)) continue;
        int at = -1;
        for (int i = 0; i < t->group.count && at < 0; i++)
            if (t->group.items[i] == k) at = i;
        // A decal not yet in the group is always added. One already in it is removed only when
        // toggling, by swapping in the last entry, so the group's order is not kept.
        if (at < 0) {
            *qz_array_push(&t->group) = k;
        } else if (toggle) {
            t->group.items[at] = t->group.items[--t->group.count];
        }
    }
}

void decal_press(ObjectTools* t, Heightfield* hf, float x, float z, float pick, const DecalParams* p) {
    if (!hf) return;
    const int before = t->decal;
    int hit = -1, handle = HANDLE_NONE;
    // Bodies are searched before any handle, and the lowest index wins.
    for (int k = 0; k < hf->decal_count && hit < 0; k++)
        if (candidate(t, hf, p, k) && within(hf->decals[k].x, hf->decals[k].z, x, z, pick))
            hit = k, handle = HANDLE_POSITION;
    for (int k = 0; k < hf->decal_count && hit < 0; k++) {
        float hx, hz;
        decal_handle_point(&hf->decals[k], pick, &hx, &hz);
        if (candidate(t, hf, p, k) && within(hx, hz, x, z, pick)) hit = k, handle = HANDLE_DIRECTION;
    }
    if (hit < 0) {
        t->decal_handle = HANDLE_NONE;
        // A press on empty ground lays a copy of the selected decal at the cursor, without
        // stepping. With nothing selected, duplicate_decal returns −1 and nothing happens.
        duplicate_decal(t, hf, x, z, false, p);
        return;
    }
    // Picking a different decal clears the group, while picking the selected one again keeps it.
    if (hit != before) t->group.count = 0;
    t->decal = hit;
    t->decal_handle = handle;
}

void decal_hold(ObjectTools* t, Heightfield* hf, float x, float z, const DecalParams* p) {
    Decal* d = decal_at(hf, t->decal);
    if (!d) return;
    const DecalPlace old = {d->x, d->z, d->angle};
    if (t->decal_handle == HANDLE_POSITION) {
        // Moves smaller than 0.001 are ignored, so a still cursor causes no regrid or dirtying.
        if (fabsf(x - d->x) < 0.001f && fabsf(z - d->z) < 0.001f) return;
        decal_change_begin(hf, t->decal);
        d->x = x;
        d->z = z;
    } else if (t->decal_handle == HANDLE_DIRECTION) {
        // The heading points from the cursor to the decal, which keeps the direction handle under
        // the cursor. A change below 0.001, or a NaN one, is ignored.
        const float a = atan2f(d->x - x, d->z - z);
        if (!(fabsf(a - d->angle) >= 0.001f)) return;
        decal_change_begin(hf, t->decal);
        set_decal_angle(d, a);
    } else {
        const float step = d->size * p->spacing;
        float dx = x - d->x, dz = z - d->z, d2 = dx * dx + dz * dz;
        if (p->orientation == ORIENT_FLOW2) {
            dx = x - (d->x - d->sin_a * step * 0.5f);
            dz = z - (d->z - d->cos_a * step * 0.5f);
            d2 = fminf(d2, dx * dx + dz * dz);
        }
        // With no handle held, a new copy is laid once the cursor is more than a step from the
        // current decal, or from its rear point under Flow2. Each copy becomes the selection, so
        // the trail goes on from it.
        if (d2 > step * step) duplicate_decal(t, hf, x, z, false, p);
        return;
    }
    decal_change_end(hf, t->decal);
    const DecalPlace now = {d->x, d->z, d->angle};
    move_decal_group(t, hf, &old, &now, 1.0f);
}

bool decal_key(ObjectTools* t, Heightfield* hf, int code, float x, float z, float pick, float brush,
               const DecalParams* p) {
    switch (code) {
    case 'd':
        duplicate_decal(t, hf, x, z, true, p);
        return true;
    case 'M':
        group_decals(t, hf, x, z, brush, pick, false, p);
        return true;
    case 'm':
        group_decals(t, hf, x, z, pick, pick, true, p);
        return true;
    case 'X':
        delete_decals(t, hf, x, z, brush, p);
        return true;
    case 'x':
    case 127:
        delete_decals(t, hf, x, z, pick, p);
        return true;
    case '{':
    case '}': {
        const Decal* d = decal_at(hf, t->decal);
        if (!d) return true;
        const DecalPlace here = {d->x, d->z, d->angle};
        // The group is scaled about the selected decal's centre. 0.9375 is 15/16 and 1.0666667 is
        // 16/15, so pressing '{' and then '}' returns the group to about its former spread.
        move_decal_group(t, hf, &here, &here, code == '{' ? 0.9375f : 1.0666667f);
        return true;
    }
    default:
        return false;
    }
}
