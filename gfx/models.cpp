/*
 * Parses ".km" text into a Model, a linked list of Meshes with computed tangents and texture-scale
 * bounds. It then uploads each mesh to its own vertex array, with one buffer for the vertex
 * streams and one for the indices. A cache keyed by name hands out handles; models_new_generation
 * followed by load_model marks models as used, and models_purge(false) frees the unmarked ones.
 * Level of detail uses the eye, field of view, scale and bias held in file statics, so the setters
 * must run before model_for_view or any drawing. Variants belong to their base model, not to the
 * cache.
 */
#include "gfx/models.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "track/lighting.h"

// draw_mesh only adds to these counts; nothing in this file resets them.
ModelStats model_stats;

// A handle is the slot index plus 1. Purged slots become nullptr and new models are always
// appended, so an existing handle never comes to name a different model.
static QzArray<Model*> cache;
// Models stamped with the current generation survive models_purge(false).
static int generation = 1;
// The scale multiplies the view distance; the bias is subtracted from every switch distance in
// choose_variant.
static float lod_scale = 1, lod_bias = 0;
// tan(fov / 2) of the view over that of the player's own field of view.
static float view_fov, reference_fov;
// The camera position that model_for_view measures distances from.
static float eye[3];
// Alpha applied to the lit ambient colour and to the reflection strength.
static float model_alpha = 1;

// --- parsing -------------------------------------------------------------------------------

struct Text {
    // A reading cursor into the text; the readers move it only on a successful read.
    const char* at;
};

// Refuses values that are not finite or above 1e30 in magnitude. On refusal the cursor stays put,
// so the caller can treat the failure as the end of the data.
static bool read_float(Text* t, float* out) {
    char* end;
    double v = strtod(t->at, &end);
    if (end == t->at || !isfinite(v) || fabs(v) > 1e30) return false;
    t->at = end;
    *out = (float)v;
    return true;
}

// Reads base 10. Out-of-range values come back clamped by strtol, and the count checks in
// parse_mesh then refuse them.
static bool read_int(Text* t, long* out) {
    char* end;
    long v = strtol(t->at, &end, 10);
    if (end == t->at) return false;
    t->at = end;
    *out = v;
    return true;
}

// GL names stay zero until upload, so a mesh that was never uploaded skips the GL deletes.
static void free_mesh(Mesh* m) {
    if (m->vao) qzglDeleteVertexArrays(1, &m->vao);
    if (m->vbo) qzglDeleteBuffers(1, &m->vbo);
    if (m->ibo) qzglDeleteBuffers(1, &m->ibo);
    qz_free(m->positions);
    qz_free(m->normals);
    qz_free(m->tangents);
    qz_free(m->texcoords);
    qz_free(m->weights);
    qz_free(m->bones);
    qz_free(m->indices);
    qz_free(m);
}

static void sub(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; i++) out[i] = a[i] - b[i];
}
static void cross3(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
static float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Gives each triangle a tangent along increasing u by solving e1 = du1·T + dv1·B and e2 = du2·T +
// dv2·B. The unnormalised result is added to the triangle's three vertices, and each sum is
// normalised at the end. For example, du1 = 1, dv1 = 0, du2 = 0, dv2 = 1 gives det = 1 and a
// tangent equal to e1.
static void compute_tangents(Mesh* m) {
    m->tangents = (float*)qz_calloc((size_t)m->vertex_count * 3, sizeof(float));
    // 2^-20 is the smallest determinant still treated as a usable UV mapping. It is also the
    // length of the fallback tangent, so the fallback barely matters wherever a vertex has a
    // properly mapped triangle.
    const float tiny = ldexpf(1, -20);
    for (int t = 0; t < m->triangle_count; t++) {
        const uint32_t* ix = m->indices + t * 3;
        const float *p0 = m->positions + ix[0] * 3, *p1 = m->positions + ix[1] * 3, *p2 = m->positions + ix[2] * 3;
        const float *t0 = m->texcoords + ix[0] * 2, *t1 = m->texcoords + ix[1] * 2, *t2 = m->texcoords + ix[2] * 2;
        float e1[3], e2[3], tan[3];
        sub(p1, p0, e1);
        sub(p2, p0, e2);
        float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        float det = du1 * dv2 - du2 * dv1;
        if (fabsf(det) >= tiny) {
            for (int i = 0; i < 3; i++) tan[i] = (dv2 * e1[i] - dv1 * e2[i]) / det;
            // Mirrored mapping: the texture's (u, v) frame turns the other
            // way from the triangle's normal.
            float bit[3], n[3], tb[3];
            for (int i = 0; i < 3; i++) bit[i] = (du1 * e2[i] - du2 * e1[i]) / det;
            cross3(e1, e2, n);
            cross3(tan, bit, tb);
            if (dot3(tb, n) < 0)
                for (int i = 0; i < 3; i++) tan[i] = -tan[i];
        } else {
            // Without usable UVs, the triangle pushes a tiny vector along its longer edge instead.
            const float* e = dot3(e1, e1) >= dot3(e2, e2) ? e1 : e2;
            float l = sqrtf(dot3(e, e));
            for (int i = 0; i < 3; i++) tan[i] = l > 0 ? e[i] / l * tiny : 0;
        }
        // The sums are unnormalised, so triangles with larger tangent vectors (small UV area
        // relative to edge length) weigh more.
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++) m->tangents[ix[k] * 3 + i] += tan[i];
    }
    // A vertex whose sum is zero or not finite, such as one where opposing tangents cancel, falls
    // back to the x axis.
    for (int v = 0; v < m->vertex_count; v++) {
        float* t = m->tangents + v * 3;
        float l = sqrtf(dot3(t, t));
        if (l > 0 && isfinite(l)) {
            for (int i = 0; i < 3; i++) t[i] /= l;
        } else {
            t[0] = 1;
            t[1] = t[2] = 0;
        }
    }
}

// Keeps the four largest influences of one vertex's weights.
static void keep_influences(const float* w, int bones, float* weights, float* index, bool* warned, const char* name) {
    // Fills up to four slots, then replaces the smallest slot only with a strictly larger weight.
    // For example, weights 0.1, 0.5, 0.2, 0.3, 0.4 keep bones 4, 1, 2 and 3, with bone 4 taking
    // the slot of bone 0. After normalising, the weights sum to 1.
    int kept = 0;
    for (int i = 0; i < 4; i++) weights[i] = index[i] = 0;
    for (int b = 0; b < bones; b++) {
        // Written as !(w > 0) so that NaN weights, as well as zero and negative ones, are skipped.
        if (!(w[b] > 0)) continue;
        int slot;
        if (kept < 4) {
            slot = kept++;
        } else {
            if (!*warned) kapl_log("Warning: vertex with more than 4 bone influences in '%.900s'\n", name);
            *warned = true;
            slot = 0;
            for (int i = 1; i < 4; i++)
                if (weights[i] < weights[slot]) slot = i;
            if (weights[slot] >= w[b]) continue;
        }
        weights[slot] = w[b];
        index[slot] = (float)b;
    }
    float sum = weights[0] + weights[1] + weights[2] + weights[3];
    // With no positive weight, all four slots point at bone 0 at 0.25 each, which still totals
    // full weight.
    for (int i = 0; i < 4; i++) weights[i] = sum > 0 ? weights[i] / sum : 0.25f;
}

// One mesh; nullptr when its numbers end early.
static Mesh* parse_mesh(Text* t, int bones, bool legacy, const char* name, int* degenerate) {
    // Defaults for legacy meshes, which carry no material header.
    float s = 32, k = 1, rgb[3] = {1, 1, 1};
    long V, T;
    if (!legacy) {
        if (!read_float(t, &s) || !read_float(t, &k) || !read_float(t, &rgb[0]) || !read_float(t, &rgb[1]) ||
            !read_float(t, &rgb[2]))
            return nullptr;
    }
    if (!read_int(t, &V) || !read_int(t, &T)) return nullptr;
    // Every number takes at least two characters: counts beyond what the
    // text can hold are lies, refused before any allocation.
    size_t left = strlen(t->at);
    // Each vertex has 8 floats plus one per bone, and every number needs at least two characters.
    // With 2 bones that is 20 characters a vertex, so 1000 characters left allow at most 50
    // vertices. A triangle's three indices need at least 6 characters.
    size_t per_vertex = (size_t)(8 + bones) * 2;
    if (V < 1 || T < 0 || (size_t)V > left / per_vertex || (size_t)T > left / 6) return nullptr;
    Mesh* m = (Mesh*)qz_calloc(1, sizeof(Mesh));
    m->shininess = s;
    // k is read as reflectivity only for negative shininess; all other meshes get 1.
    m->reflectivity = s < 0 ? k : 1;
    memcpy(m->color, rgb, sizeof rgb);
    m->vertex_count = (int)V;
    m->bone_count = bones;
    m->positions = (float*)qz_malloc(sizeof(float) * 3 * (size_t)V);
    m->normals = (float*)qz_malloc(sizeof(float) * 3 * (size_t)V);
    m->texcoords = (float*)qz_malloc(sizeof(float) * 2 * (size_t)V);
    float* w = nullptr;
    if (bones) {
        m->weights = (float*)qz_malloc(sizeof(float) * 4 * (size_t)V);
        m->bones = (float*)qz_malloc(sizeof(float) * 4 * (size_t)V);
        w = (float*)qz_malloc(sizeof(float) * (size_t)bones);
    }
    bool warned = false;
    for (long v = 0; v < V; v++) {
        float f[8];
        bool ok = true;
        for (int i = 0; i < 8 && ok; i++) ok = read_float(t, &f[i]);
        for (int b = 0; b < bones && ok; b++) ok = read_float(t, &w[b]);
        if (!ok) {
            qz_free(w);
            free_mesh(m);
            return nullptr;
        }
        memcpy(m->positions + v * 3, f, 3 * sizeof(float));
        memcpy(m->normals + v * 3, f + 3, 3 * sizeof(float));
        m->texcoords[v * 2] = f[6];
        // Texture v is stored flipped.
        m->texcoords[v * 2 + 1] = 1 - f[7];
        if (bones) keep_influences(w, bones, m->weights + v * 4, m->bones + v * 4, &warned, name);
    }
    qz_free(w);
    // Room for at least one triangle, so the allocation is never zero bytes when T is 0.
    m->indices = (uint32_t*)qz_malloc(sizeof(uint32_t) * 3 * (size_t)(T > 0 ? T : 1));
    // A triangle is dropped and counted when an index is out of range or its cross product has a
    // squared length under 2^-80. Kept triangles are packed to the front, so triangle_count can be
    // smaller than the space allocated.
    const double tiny = ldexp(1, -80);
    for (long i = 0; i < T; i++) {
        long a, b, c;
        if (!read_int(t, &a) || !read_int(t, &b) || !read_int(t, &c)) {
            free_mesh(m);
            return nullptr;
        }
        bool bad = a < 0 || b < 0 || c < 0 || a >= V || b >= V || c >= V;
        if (!bad) {
            float e1[3], e2[3], n[3];
            sub(m->positions + b * 3, m->positions + a * 3, e1);
            sub(m->positions + c * 3, m->positions + a * 3, e2);
            cross3(e1, e2, n);
            bad = (double)dot3(n, n) < tiny;
        }
        if (bad) {
            (*degenerate)++;
            continue;
        }
        uint32_t* ix = m->indices + m->triangle_count * 3;
        ix[0] = (uint32_t)a;
        ix[1] = (uint32_t)b;
        ix[2] = (uint32_t)c;
        m->triangle_count++;
    }
    compute_tangents(m);
    return m;
}

// Records the largest |Δu| and |Δv| per unit of edge length, starting from 0. For example, an edge
// of length 2 with Δu = 0.5 gives 0.25. Edges shorter than 1/16 are skipped so that tiny edges
// cannot inflate the ratio.
static void texture_scale(Model* model) {
    for (Mesh* m = model->meshes; m; m = m->next)
        for (int t = 0; t < m->triangle_count; t++)
            for (int e = 0; e < 3; e++) {
                uint32_t a = m->indices[t * 3 + e], b = m->indices[t * 3 + (e + 1) % 3];
                float d[3];
                sub(m->positions + b * 3, m->positions + a * 3, d);
                float len = sqrtf(dot3(d, d));
                if (len < 0.0625f) continue;
                float du = fabsf(m->texcoords[b * 2] - m->texcoords[a * 2]) / len;
                float dv = fabsf(m->texcoords[b * 2 + 1] - m->texcoords[a * 2 + 1]) / len;
                if (du > model->du_max) model->du_max = du;
                if (dv > model->dv_max) model->dv_max = dv;
            }
}

// "KM1" parses because read_int reads the 1 right after the magic. Version 2 also reads a bone
// count between 0 and QZGL_MAX_BONES.
Model* km_parse(const char* text, const char* name) {
    Text t = {text};
    while (isspace((unsigned char)*t.at)) t.at++;
    int bones = 0;
    bool legacy = false;
    if (strncmp(t.at, "KM", 2) == 0) {
        t.at += 2;
        long version;
        if (!read_int(&t, &version) || (version != 1 && version != 2)) return nullptr;
        if (version == 2) {
            long b;
            if (!read_int(&t, &b) || b < 0 || b > QZGL_MAX_BONES) {
                kapl_log("Warning: bad bone count in '%.900s'\n", name);
                return nullptr;
            }
            bones = (int)b;
            while (isspace((unsigned char)*t.at)) t.at++;
            int n = 0;
            while (*t.at && !isspace((unsigned char)*t.at) && n < 1023) t.at++, n++;  // the skeleton name
        }
    } else {
        legacy = true;
    }
    Model* model = (Model*)qz_calloc(1, sizeof(Model));
    model->name = qz_strdup(name);
    Mesh** tail = &model->meshes;
    // Meshes are read until one fails to parse, so a broken trailing mesh just ends the list. A
    // legacy file holds exactly one mesh.
    for (;;) {
        Mesh* m = parse_mesh(&t, bones, legacy, name, &model->degenerate);
        if (!m) break;
        // One reflection mesh (shininess -1) is enough to mark the whole model.
        if (m->shininess == -1) model->has_reflections = true;
        *tail = m;
        tail = &m->next;
        if (legacy) break;
    }
    // A file whose first mesh fails is refused entirely.
    if (!model->meshes) {
        model_free(model);
        return nullptr;
    }
    if (model->degenerate) kapl_log("%d degenerate triangles deleted in %.100s\n", model->degenerate, name);
    texture_scale(model);
    return model;
}

void model_free(Model* m) {
    if (!m) return;
    // Variants are owned by the model and freed with it.
    for (int i = 0; i < m->variant_count; i++) model_free(m->variants[i]);
    Mesh* mesh = m->meshes;
    while (mesh) {
        Mesh* next = mesh->next;
        free_mesh(mesh);
        mesh = next;
    }
    qz_free(m->name);
    qz_free(m);
}

// --- GPU ---------------------------------------------------------------------------------

static void upload(Model* model) {
    // Without a ready GL layer the model stays on the CPU only, with zero buffer names.
    if (!qzgl_ready()) return;
    for (Mesh* m = model->meshes; m; m = m->next) {
        size_t V = (size_t)m->vertex_count;
        // Byte sizes per stream: 3 floats = 12, 2 = 8, 4 = 16. The streams lie back to back, not
        // interleaved. For example, 100 unskinned vertices put normals at 1200, tangents at 2400
        // and texcoords at 3600, for 4400 bytes in all. Bone streams of size 0 get their
        // attributes disabled.
        size_t sizes[6] = {V * 12, V * 12, V * 12, V * 8, m->bone_count ? V * 16 : 0, m->bone_count ? V * 16 : 0};
        const float* data[6] = {m->positions, m->normals, m->tangents, m->texcoords, m->weights, m->bones};
        const int attr[6] = {ATTR_POSITION, ATTR_NORMAL, ATTR_TANGENT, ATTR_TEXCOORD, ATTR_WEIGHTS, ATTR_BONES};
        const int comps[6] = {3, 3, 3, 2, 4, 4};
        size_t total = 0;
        for (size_t s : sizes) total += s;
        qzglGenVertexArrays(1, &m->vao);
        qzglGenBuffers(1, &m->vbo);
        qzglGenBuffers(1, &m->ibo);
        qzglBindVertexArray(m->vao);
        qzglBindBuffer(QZGL_ARRAY_BUFFER, m->vbo);
        qzglBufferData(QZGL_ARRAY_BUFFER, (ptrdiff_t)total, nullptr, QZGL_STATIC_DRAW);
        size_t offset = 0;
        for (int i = 0; i < 6; i++) {
            if (!sizes[i]) {
                qzglDisableVertexAttribArray((QzGLuint)attr[i]);
                continue;
            }
            qzglBufferSubData(QZGL_ARRAY_BUFFER, (ptrdiff_t)offset, (ptrdiff_t)sizes[i], data[i]);
            qzglEnableVertexAttribArray((QzGLuint)attr[i]);
            qzglVertexAttribPointer((QzGLuint)attr[i], comps[i], QZGL_FLOAT, false, 0, offset);
            offset += sizes[i];
        }
        qzglBindBuffer(QZGL_ELEMENT_ARRAY_BUFFER, m->ibo);
        // 12 bytes per triangle, as three uint32 indices.
        qzglBufferData(QZGL_ELEMENT_ARRAY_BUFFER, (ptrdiff_t)m->triangle_count * 12, m->indices, QZGL_STATIC_DRAW);
        // The element buffer binding is part of the vertex array's state, so unbinding the array
        // keeps later buffer binds from changing this mesh.
        qzglBindVertexArray(0);
    }
}

// --- the cache -----------------------------------------------------------------------------

static Model* load_file(const char* name) {
    char* text = file_to_string(name);
    if (!text) return nullptr;
    Model* m = km_parse(text, name);
    qz_free(text);
    // Upload runs only after a successful parse.
    if (m) upload(m);
    return m;
}

// "@stem.ext": every indexed "stem_lod<n>..." file, by ascending 2^n.
static void load_variants(Model* model, const char* name) {
    // Only names starting with '@' get variants. Variants are loaded with load_file, so they have
    // no variants of their own.
    if (name[0] != '@') return;
    const char* stem = name + 1;
    const char* dot = strrchr(stem, '.');
    const char* slash = strrchr(stem, '/');
    // The stem drops the extension unless the last dot is inside a directory name. For example,
    // "@cars/bike.km" gives the stem "cars/bike".
    size_t stem_len = dot && (!slash || dot > slash) ? (size_t)(dot - stem) : strlen(stem);
    const char* const* files = build_file_index();
    for (; files && *files && model->variant_count < MODEL_MAX_VARIANTS; files++) {
        const char* f = *files;
        if (strncmp(f, stem, stem_len) != 0 || strncmp(f + stem_len, "_lod", 4) != 0) continue;
        char* end;
        double n = strtod(f + stem_len + 4, &end);
        // n is read as a number right after "_lod" and must lie between -20 and 20. For example,
        // "cars/bike_lod5.km" gives 5 and a switch distance of 2^5 = 32.
        if (end == f + stem_len + 4 || !isfinite(n) || n < -20 || n > 20) continue;
        char vname[1100];
        snprintf(vname, sizeof vname, "@%s", f);
        size_t vl = strlen(vname);
        // A trailing ".gz" is removed from the index entry before the variant is loaded.
        if (vl > 3 && strcmp(vname + vl - 3, ".gz") == 0) vname[vl - 3] = 0;
        Model* v = load_file(vname);
        if (!v) continue;
        float d = (float)pow(2.0, n);
        // Insertion sort by ascending distance. Equal distances keep the order the index lists
        // them in.
        int at = model->variant_count++;
        while (at > 0 && model->variant_distance[at - 1] > d) {
            model->variants[at] = model->variants[at - 1];
            model->variant_distance[at] = model->variant_distance[at - 1];
            at--;
        }
        model->variants[at] = v;
        model->variant_distance[at] = d;
    }
}

// An exact name match is tried before a case-insensitive one. Either match stamps the current
// generation, and the call returns 0 for an empty name or a failed load. Failed loads are not
// cached, so every call retries them.
int load_model(const char* name) {
    if (!name || !name[0]) return 0;
    for (int i = 0; i < cache.count; i++)
        if (cache.items[i] && strcmp(cache.items[i]->name, name) == 0) {
            cache.items[i]->generation = generation;
            return i + 1;
        }
    for (int i = 0; i < cache.count; i++)
        if (cache.items[i] && strcasecmp(cache.items[i]->name, name) == 0) {
            kapl_log("Warning: case mismatch on '%.900s'\n", name);
            cache.items[i]->generation = generation;
            return i + 1;
        }
    Model* m = load_file(name);
    if (!m) return 0;
    load_variants(m, name);
    m->generation = generation;
    *qz_array_push(&cache) = m;
    return cache.count;
}

// Also returns nullptr for purged slots and for handle 0.
Model* model_of(int handle) { return handle >= 1 && handle <= cache.count ? cache.items[handle - 1] : nullptr; }

// When the texture's file name has two dashes, the text from the first dash up to the second is
// spliced into the model path. For example, model "bikes/bike.km" and texture "tex/bike-red-1.png"
// try "bikes/bike-red.km" first, then "tex/bike-red.km" in the texture's folder.
int load_model_variant(const char* model_path, const char* texture_name, bool warn) {
    const char* tex_file = strrchr(texture_name, '/');
    tex_file = tex_file ? tex_file + 1 : texture_name;
    const char* d1 = strchr(tex_file, '-');
    const char* d2 = d1 ? strchr(d1 + 1, '-') : nullptr;
    if (!d2) {
        int h = load_model(model_path);
        if (!h && warn) kapl_log("Warning: Can't load %.900s\n", model_path);
        return h;
    }
    const char* last = strrchr(model_path, '/');
    last = last ? last + 1 : model_path;
    // The model name is cut at its first dash, or else at its extension, so "bike-blue.km" also
    // becomes "bike-red.km".
    const char* cut = strchr(last, '-');
    if (!cut) cut = strrchr(last, '.');
    if (!cut) cut = last + strlen(last);
    char variant[1100], in_folder[1100];
    snprintf(variant, sizeof variant, "%.*s%.*s.km", (int)(cut - model_path), model_path, (int)(d2 - d1), d1);
    const char* vfile = strrchr(variant, '/');
    vfile = vfile ? vfile + 1 : variant;
    snprintf(in_folder, sizeof in_folder, "%.*s%s", (int)(tex_file - texture_name), texture_name, vfile);
    int h = load_model(variant);
    if (!h) h = load_model(in_folder);
    if (!h && warn) kapl_log("Warning: Can't load %.450s or %.450s\n", variant, in_folder);
    return h;
}

void models_new_generation() { generation++; }

void models_purge(bool all) {
    for (int i = 0; i < cache.count; i++) {
        Model* m = cache.items[i];
        // With all false, only models not stamped since the last models_new_generation are freed.
        // Their slots become nullptr, so the other handles stay valid.
        if (!m || (!all && m->generation == generation)) continue;
        if (kapl_verbosity() > 0) kapl_log("deleting model %.900s\n", m->name);
        model_free(m);
        cache.items[i] = nullptr;
    }
    // Purging everything also releases the array, which makes every handle invalid.
    if (all) qz_array_free(&cache);
}

// --- level of detail -----------------------------------------------------------------------

void models_set_lod(float scale, float bias) {
    lod_scale = scale;
    lod_bias = bias;
}

void models_set_eye(const float e[3]) { memcpy(eye, e, sizeof eye); }

void models_set_reference_fov(float degrees) { reference_fov = degrees; }

void models_set_view(const float e[3], float fov_degrees) {
    models_set_eye(e);
    view_fov = fov_degrees;
}

// How much nearer the view makes things look than the player's own view.
static float zoom_factor() {
    // π/360 turns degrees into the half angle in radians. For example, view 30 and reference 60
    // give tan 15° / tan 30° ≈ 0.464, so objects count as about half as far away.
    const float half = (float)M_PI / 360;
    if (!(reference_fov > 0 && reference_fov < 180 && view_fov > 0 && view_fov < 180)) return 1;
    return tanf(view_fov * half) / tanf(reference_fov * half);
}

// Returns the last variant whose biased distance has been reached, stopping at the first one that
// has not. For example, distances {16, 64}, bias 0 and d2 = 400 (a distance of 20): 256 ≤ 400
// picks 0, then 4096 > 400 stops, so 0 is returned. A bias at or above a distance makes that
// variant count as always reached.
int choose_variant(const float* distances, int count, float d2, float bias) {
    int chosen = -1;
    for (int i = 0; i < count; i++) {
        float d = distances[i] - bias;
        if (d <= 0 || d * d <= d2) chosen = i;
        else break;
    }
    return chosen;
}

const Model* model_for_view(const Model* m, const float position[3]) {
    float d[3];
    sub(position, eye, d);
    float z = zoom_factor();
    // Everything is compared squared, so scale and zoom are squared too and no square root is
    // needed.
    float d2 = dot3(d, d) * lod_scale * lod_scale * z * z;
    int v = choose_variant(m->variant_distance, m->variant_count, d2, lod_bias);
    return v < 0 ? m : m->variants[v];
}

// --- drawing ----------------------------------------------------------------------------------

void models_set_alpha(float alpha) { model_alpha = alpha; }

static void draw_mesh(const Mesh* m) {
    qzglBindVertexArray(m->vao);
    qzglDrawElements(QZGL_TRIANGLES, m->triangle_count * 3, QZGL_UNSIGNED_INT, 0);
    model_stats.triangles += m->triangle_count;
    model_stats.vertices += m->vertex_count;
}

void model_draw_lit(const Model* model, const float position[3], int bones, const float* c, const float* t,
                    const float* r, bool specular_map) {
    if (!model) return;
    const Model* m = model_for_view(model, position);
    qzgl_set_bones(bones, c, t, r);
    const Lighting& l = lighting;
    // Stops at the first reflection mesh, so meshes listed after one are never drawn lit.
    for (const Mesh* mesh = m->meshes; mesh && mesh->shininess != -1; mesh = mesh->next) {
        // Self-lit: the ambient carries the mesh's own colour, and diffuse and specular are off.
        if (mesh->shininess == -2) {
            qzgl_set_ambient(mesh->color[0], mesh->color[1], mesh->color[2], model_alpha);
            qzgl_set_diffuse(0, 0, 0);
            qzgl_set_specular_color(0, 0, 0);
            qzgl_set_shininess(1);
        } else {
            qzgl_set_ambient(l.ambient[0] + l.global_ambient[0], l.ambient[1] + l.global_ambient[1],
                             l.ambient[2] + l.global_ambient[2], model_alpha);
            qzgl_set_diffuse(l.sun_color[0], l.sun_color[1], l.sun_color[2]);
            // A specular map brings its own tint, so the sun colour is passed through untinted.
            if (specular_map) qzgl_set_specular_color(l.sun_color[0], l.sun_color[1], l.sun_color[2]);
            else
                qzgl_set_specular_color(l.sun_color[0] * mesh->color[0], l.sun_color[1] * mesh->color[1],
                                        l.sun_color[2] * mesh->color[2]);
            // Clamped to at least 0.125, which also covers zero and negative values other than -1
            // and -2.
            qzgl_set_shininess(mesh->shininess > 0.125f ? mesh->shininess : 0.125f);
        }
        draw_mesh(mesh);
    }
    qzglBindVertexArray(0);
}

void model_draw_reflections(const Model* model, const float position[3], int bones, const float* c, const float* t,
                            const float* r) {
    if (!model) return;
    const Model* m = model_for_view(model, position);
    qzgl_set_bones(bones, c, t, r);
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next) {
        // Reflection meshes are drawn wherever they appear in the list.
        if (mesh->shininess != -1) continue;
        // Added light: a faded ghost's chrome fades with it.
        float k = mesh->reflectivity * model_alpha;
        qzgl_set_specular_color(mesh->color[0] * k, mesh->color[1] * k, mesh->color[2] * k);
        draw_mesh(mesh);
    }
    qzglBindVertexArray(0);
}

bool model_has_reflections(const Model* m, bool reflections_setting) {
    return m && reflections_setting && m->has_reflections;
}

void model_draw_wireframe(const Model* model) {
    if (!model) return;
    // Draws the variant with the largest switch distance. Each triangle emits all three edges, so
    // shared edges are drawn twice.
    const Model* m = model->variant_count ? model->variants[model->variant_count - 1] : model;
    qzglBegin(QZGL_LINES);
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
        for (int t = 0; t < mesh->triangle_count; t++)
            for (int e = 0; e < 3; e++) {
                qzglVertex3fv(mesh->positions + mesh->indices[t * 3 + e] * 3);
                qzglVertex3fv(mesh->positions + mesh->indices[t * 3 + (e + 1) % 3] * 3);
            }
    qzglEnd();
}

bool model_export_pov(const Model* model, const char* name) {
    DataFile* f = data_save_open(name);  // a failed export keeps the last good file
    if (!f) return false;
    // The meshes are wrapped in a union only when there is more than one.
    bool several = model->meshes && model->meshes->next;
    if (several) data_printf(f, "union {\n");
    for (const Mesh* m = model->meshes; m; m = m->next) {
        data_printf(f, "mesh2 {\n\tvertex_vectors {\n\t\t%d", m->vertex_count);
        for (int v = 0; v < m->vertex_count; v++)
            data_printf(f, ",\n\t\t<%f,%f,%f>", m->positions[v * 3], m->positions[v * 3 + 1], m->positions[v * 3 + 2]);
        data_printf(f, "\n\t}\n\tnormal_vectors {\n\t\t%d", m->vertex_count);
        for (int v = 0; v < m->vertex_count; v++)
            data_printf(f, ",\n\t\t<%f,%f,%f>", m->normals[v * 3], m->normals[v * 3 + 1], m->normals[v * 3 + 2]);
        data_printf(f, "\n\t}\n\tuv_vectors {\n\t\t%d", m->vertex_count);
        // v is written as stored, that is, already flipped.
        for (int v = 0; v < m->vertex_count; v++)
            data_printf(f, ",\n\t\t<%f,%f>", m->texcoords[v * 2], m->texcoords[v * 2 + 1]);
        data_printf(f, "\n\t}\n\tface_indices {\n\t\t%d", m->triangle_count);
        for (int t = 0; t < m->triangle_count; t++)
            data_printf(f, ",\n\t\t<%d,%d,%d>", (int)m->indices[t * 3], (int)m->indices[t * 3 + 1],
                        (int)m->indices[t * 3 + 2]);
        data_printf(f, "\n\t}\n}\n");
    }
    if (several) data_printf(f, "}\n");
    // Returns whether the commit succeeded.
    return data_save_commit(f);
}
