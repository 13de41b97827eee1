#pragma once
// Models: triangle meshes from the text format ".km" (optionally gzip-
// compressed), kept in a cache by name with automatic level-of-detail
// variants ("<stem>_lod<n>..." files beside "@<stem>.km", switched at a
// distance of 2^n), uploaded to static GPU buffers and drawn lit or as
// environment reflections, optionally skinned by up to 32 bones.
//
// File format: "KM1", or "KM2 <bones> <skeleton name>", then meshes until
// the file ends or a header does not parse: "s k r g b V T", V vertices
// (position, normal, texture coordinate, and with bones one weight per bone)
// and T triangles of three indices.  Without the magic the file is one legacy
// mesh "V T ..." with shininess 32 and colour white.  Material s >= 0 is lit
// with that shininess, s = -1 a reflection mesh with reflectivity k, s = -2
// self-lit in its own colour.
#include <stddef.h>
#include <stdint.h>

#include "gfx/qzgl.h"

struct Mesh {
    float shininess, reflectivity, color[3];
    int vertex_count, triangle_count, bone_count;
    float* positions;   // 3 per vertex
    float* normals;     // 3
    float* tangents;    // 3, computed
    float* texcoords;   // 2, v stored as 1 - file value
    float* weights;     // 4, skinned meshes only
    float* bones;       // 4 bone indices as floats, skinned meshes only
    uint32_t* indices;  // 3 per triangle
    QzGLuint vao, vbo, ibo;
    Mesh* next;
};

enum { MODEL_MAX_VARIANTS = 8 };

struct Model {
    char* name;
    int generation;
    bool has_reflections;
    float du_max, dv_max;  // texture-coordinate change per unit length along edges
    Mesh* meshes;
    int variant_count;
    struct Model* variants[MODEL_MAX_VARIANTS];  // ascending switch distance
    float variant_distance[MODEL_MAX_VARIANTS];
    int degenerate;        // triangles dropped while loading
};

// Parses a model from NUL-terminated text (no GPU work); nullptr when the
// magic or the first mesh does not parse.  Messages name `name`.
Model* km_parse(const char* text, const char* name);
void model_free(Model* m);

// The cache.  load_model returns a handle (> 0) or 0; the model is uploaded
// when the GL layer is ready.
int load_model(const char* name);
Model* model_of(int handle);
// The graphics variant of a bike-style model for a texture (see the
// model-variant naming rule); falls back to the plain model; warns when asked.
int load_model_variant(const char* model_path, const char* texture_name, bool warn);
void models_new_generation();
void models_purge(bool all);

// Level of detail: scale and bias from the settings (or --lod-scale,
// --lod-bias), and the eye of the current camera.
void models_set_lod(float scale, float bias);
void models_set_eye(const float eye[3]);
// The variant is chosen by the size the model takes on screen: the distance
// counts times tan(fov / 2) / tan(reference / 2), so the player's own field
// of view (the reference) chooses by distance alone and a zoomed camera as
// if it stood that much nearer.  A reference of 0 (before it is set) or a
// camera without a field of view goes by distance alone.
void models_set_reference_fov(float degrees);
void models_set_view(const float eye[3], float fov_degrees);
// The model or variant drawn for `position` from the current view.
const Model* model_for_view(const Model* m, const float position[3]);
// The variant index (-1 = the base model) for a squared distance d2 (already
// scaled), walking the ascending distances.
int choose_variant(const float* distances, int count, float d2, float bias);

// Drawing (program 3 or 1 current for lit, 2 for reflections); the caller
// sets the modelview and binds the textures.  `specular_map` says the caller
// bound its own specular map.
void model_draw_lit(const Model* m, const float position[3], int bones, const float* centres,
                    const float* translations, const float* rotations, bool specular_map);
void model_draw_reflections(const Model* m, const float position[3], int bones, const float* centres,
                            const float* translations, const float* rotations);
bool model_has_reflections(const Model* m, bool reflections_setting);
void model_draw_wireframe(const Model* m);
// Model alpha for the lit drawing and the reflections (ghost riders fade
// with it).
void models_set_alpha(float alpha);
// POV-Ray "mesh2" export; false when the file cannot be written.
bool model_export_pov(const Model* m, const char* name);

struct ModelStats {
    int triangles, vertices;
};
extern ModelStats model_stats;
