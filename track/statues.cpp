// The statue list and its collision grid.
#include "track/statues.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/loading.h"
#include "core/messages.h"
#include "track/shapes.h"
#include "files/datafile.h"
#include "track/terrain.h"

StatueList track_statues;

// Returns nullptr for a missing, empty or "null" name, so the "null" that write_statues prints for
// a missing name reads back as none.
static char* dup_name(const char* name) {
    if (!name || !*name || strcmp(name, "null") == 0) return nullptr;
    return qz_strdup(name);
}

// A zero-length vector is left as it is, which avoids dividing by zero.
static void normalise(float v[3]) {
    float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// Heights are sampled one unit further along x and z, and the up axis is the unnormalised normal
// (ground - h(x+1), 1, ground - h(z+1)); a slope rising 0.5 per unit in x gives (-0.5, 1, 0),
// about (-0.45, 0.89, 0).
void place_statue(int index) {
    if (index < 0 || index >= track_statues.statues.count) return;
    Statue* s = &track_statues.statues.items[index];
    float ground = height_at(s->x, s->z);
    s->y = ground + s->height;
    float* r = s->rotation;
    float h = s->heading;
    // Headings of 3.25 and above get the identity rotation, with no ground tilt.
    if (h >= 3.25f) {
        static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(r, identity, sizeof identity);
        return;
    }
    // The forward axis in the ground plane before tilting; heading 0 gives (1, 0, 0).
    float a[3] = {cosf(h), 0, -sinf(h)};
    // The up axis follows the ground, unless the heading asks for upright.
    float n[3] = {0, 1, 0};
    if (h > -2 * (float)M_PI) {
        float b = height_at(s->x + 1, s->z), c = height_at(s->x, s->z + 1);
        n[0] = ground - b;
        n[1] = 1;
        n[2] = ground - c;
        normalise(n);
    }
    // z = a x n, x = y x z.
    float zx[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
    // On a slope a is not perpendicular to n, so the cross product is shorter than one; xx needs
    // no normalising because n and zx are then unit and perpendicular.
    normalise(zx);
    float xx[3] = {n[1] * zx[2] - n[2] * zx[1], n[2] * zx[0] - n[0] * zx[2],
                   n[0] * zx[1] - n[1] * zx[0]};
    // The axes are stored as columns: x in column 0, up in column 1, z in column 2.
    for (int row = 0; row < 3; row++) {
        r[row * 3 + 0] = xx[row];
        r[row * 3 + 1] = n[row];
        r[row * 3 + 2] = zx[row];
    }
}

void tilt_statue(int index, float angle) {
    if (index < 0 || index >= track_statues.statues.count) return;
    float* r = track_statues.statues.items[index].rotation;
    float c = cosf(angle), s = sinf(angle);
    // Columns y and z turn about column x: R * Rx(angle).
    for (int row = 0; row < 3; row++) {
        // Column x is untouched; both old values are read before either is written.
        float y = r[row * 3 + 1], z = r[row * 3 + 2];
        r[row * 3 + 1] = y * c + z * s;
        r[row * 3 + 2] = -y * s + z * c;
    }
}

int create_statue(float x, float height, float z, float heading, const char* model,
                  const char* texture, const char* shape) {
    Statue* s = qz_array_push(&track_statues.statues);
    int index = track_statues.statues.count - 1;
    // A heading of 4 gives a face distance of 16.
    s->face_distance = heading >= 3.25f ? powf(2, heading) : 0;
    s->model_name = dup_name(model);
    s->texture_name = dup_name(texture);
    s->shape_name = dup_name(shape);
    // When the shape file does not load, a warning is shown and shape and shape_radius are not set
    // here.
    if (s->shape_name) {
        const BikeShape* loaded = load_bike_shape(s->shape_name);
        if (loaded) {
            s->shape = loaded;
            s->shape_radius = loaded->bound;
        } else {
            show_message("Warning: missing shape file %.900s", s->shape_name);
        }
    }
    s->x = x;
    s->z = z;
    s->height = height;
    s->heading = heading;
    s->touched_tic = -1;
    place_statue(index);
    return index;
}

int load_statues(const char* name) {
    // The three name buffers are STATUE_NAME_CHARS (1024) bytes, so each %1023s leaves room for
    // the terminator.
    DataFile* f = data_open(name, "rb");
    if (!f) return 0;
    int added = 0;
    char* names[3];
    for (int i = 0; i < 3; i++) names[i] = (char*)qz_malloc(STATUE_NAME_CHARS);
    track_statues.file_partial = false;
    for (;;) {
        loading_tick("Loading statues");
        float v[4];
        int got = data_scanf(f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3],
                             names[0], names[1], names[2]);
        if (got != 7 || !isfinite(v[0]) || !isfinite(v[1]) || !isfinite(v[2]) || !isfinite(v[3])) {
            // data_scanf returning -1 is taken as a clean end of file; any other short or
            // non-finite entry marks the file as partial, which blocks write_statues.
            track_statues.file_partial = got != -1;
            break;
        }
        create_statue(v[0], v[1], v[2], v[3], names[0], names[1], names[2]);
        added++;
    }
    for (int i = 0; i < 3; i++) qz_free(names[i]);
    data_close(f);
    return added;
}

static const char* name_or_null(const char* name) { return name ? name : "null"; }

bool write_statues(const char* folder) {
    if (track_statues.file_partial) {
        show_warning("Not saving 'statues': the file did not read whole and saving would lose the rest");
        return false;
    }
    char name[1100];
    snprintf(name, sizeof name, "@%s/statues", folder);
    DataFile* f = data_save_open(name);
    if (!f) {
        show_warning("Can't open 'statues'");
        return false;
    }
    // Starting at first_file_statue leaves out the start-gate pieces at the front of the list.
    for (int k = track_statues.first_file_statue; k < track_statues.statues.count; k++) {
        const Statue* s = &track_statues.statues.items[k];
        if (s->scripted) continue;
        data_printf(f, "[%f %f %f] %f %s %s %s\n", s->x, s->height, s->z, s->heading, name_or_null(s->model_name),
                    name_or_null(s->texture_name), name_or_null(s->shape_name));
    }
    // The result of the commit is returned, so a failed commit shows as false.
    return data_save_commit(f);
}

int statue_grid_cell(float c, float width) {
    if (!(width > 0)) return 0;
    // Maps the central three quarters of the width onto the 8 cells: with width 1000, c = 500
    // gives (0.5 - 0.125) * 4/3 * 8 = 4, and c = 100 gives a negative value and cell 0.
    float f = floorf(((c / width) - 0.125f) * (4.0f / 3.0f) * STATUE_GRID);
    if (!(f >= 0)) return 0;  // also catches NaN
    if (f > STATUE_GRID - 1) return STATUE_GRID - 1;
    return (int)f;
}

// Only the counts are reset; each cell keeps its storage for the next build.
static void clear_grid() {
    for (int i = 0; i < STATUE_GRID; i++)
        for (int j = 0; j < STATUE_GRID; j++) track_statues.grid[i][j].count = 0;
}

void build_statue_grid(float width) {
    clear_grid();
    for (int k = 0; k < track_statues.statues.count; k++) {
        const Statue* s = &track_statues.statues.items[k];
        if (!s->shape) continue;
        float r = s->shape_radius;
        // Cells are clamped, so a statue outside the central area still lands in the edge cells.
        int x0 = statue_grid_cell(s->x - r, width), x1 = statue_grid_cell(s->x + r, width);
        int z0 = statue_grid_cell(s->z - r, width), z1 = statue_grid_cell(s->z + r, width);
        for (int gz = z0; gz <= z1; gz++)
            for (int gx = x0; gx <= x1; gx++) *qz_array_push(&track_statues.grid[gz][gx]) = k;
    }
}

void free_statues() {
    for (int k = 0; k < track_statues.statues.count; k++) {
        Statue* s = &track_statues.statues.items[k];
        qz_free(s->model_name);
        qz_free(s->texture_name);
        qz_free(s->shape_name);
        qz_free(s->pose);
    }
    qz_array_free(&track_statues.statues);
    for (int i = 0; i < STATUE_GRID; i++)
        for (int j = 0; j < STATUE_GRID; j++) qz_array_free(&track_statues.grid[i][j]);
    track_statues.first_file_statue = 0;
    // Resets the file bookkeeping so the next track starts with a clean state.
    track_statues.file_partial = false;
}
