/*
 * Emulates a fixed-function GL style interface on top of a shader-based GL whose entry points are
 * loaded into a table at start-up. State changes and matrix operations are recorded as words in a
 * command queue. Begin/Vertex/End calls fill a CPU vertex stream, turning quads, quad strips and
 * polygons into indexed triangles. Replay uploads the stream, runs the queue and sends changed
 * matrix stack tops as uniforms before each draw. Most direct operations replay first so queued
 * work reaches GL in call order. qzgl_init or qzgl_init_headless must run before drawing, and
 * qzgl_shutdown frees everything and empties the table.
 */
#include "gfx/qzgl.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "platform/log.h"
#include "platform/window.h"

// --- entry points ------------------------------------------------------------------
// Every pointer may be null (headless use, or an optional entry point): the
// wrappers skip a call whose entry point is missing.

static struct {
    // One slot per GL function, filled by name in qzgl_init and zeroed by headless start-up and by
    // shutdown.
    void (*Clear)(QzGLbitfield);
    void (*ClearColor)(float, float, float, float);
    const unsigned char* (*GetString)(QzGLenum);
    const unsigned char* (*GetStringi)(QzGLenum, unsigned);
    void (*GetIntegerv)(QzGLenum, int*);
    void (*ReadPixels)(int, int, int, int, QzGLenum, QzGLenum, void*);
    void (*Finish)();
    void (*Flush)();
    void (*Enable)(QzGLenum);
    void (*Disable)(QzGLenum);
    void (*CullFace)(QzGLenum);
    void (*DepthFunc)(QzGLenum);
    void (*DepthMask)(unsigned char);
    void (*BlendFunc)(QzGLenum, QzGLenum);
    void (*BlendFuncSeparate)(QzGLenum, QzGLenum, QzGLenum, QzGLenum);
    void (*PixelStorei)(QzGLenum, int);
    void (*Viewport)(int, int, int, int);
    void (*Scissor)(int, int, int, int);
    void (*GenTextures)(int, QzGLuint*);
    void (*DeleteTextures)(int, const QzGLuint*);
    void (*BindTexture)(QzGLenum, QzGLuint);
    void (*TexImage2D)(QzGLenum, int, int, int, int, int, QzGLenum, QzGLenum, const void*);
    void (*TexSubImage2D)(QzGLenum, int, int, int, int, int, QzGLenum, QzGLenum, const void*);
    void (*TexParameteri)(QzGLenum, QzGLenum, int);
    void (*GetTexLevelParameteriv)(QzGLenum, int, QzGLenum, int*);
    QzGLenum (*GetError)();
    void (*DrawArrays)(QzGLenum, int, int);
    void (*DrawElements)(QzGLenum, int, QzGLenum, const void*);
    void (*DrawRangeElements)(QzGLenum, QzGLuint, QzGLuint, int, QzGLenum, const void*);
    void (*ActiveTexture)(QzGLenum);
    void (*AttachShader)(QzGLuint, QzGLuint);
    void (*BindFramebuffer)(QzGLenum, QzGLuint);
    QzGLenum (*CheckFramebufferStatus)(QzGLenum);
    void (*CompileShader)(QzGLuint);
    QzGLuint (*CreateProgram)();
    QzGLuint (*CreateShader)(QzGLenum);
    void (*DeleteFramebuffers)(int, const QzGLuint*);
    void (*DeleteProgram)(QzGLuint);
    void (*DeleteShader)(QzGLuint);
    void (*DetachShader)(QzGLuint, QzGLuint);
    void (*FramebufferTexture2D)(QzGLenum, QzGLenum, QzGLenum, QzGLuint, int);
    void (*GenerateMipmap)(QzGLenum);
    void (*GenFramebuffers)(int, QzGLuint*);
    void (*GetShaderInfoLog)(QzGLuint, int, int*, char*);
    void (*GetShaderiv)(QzGLuint, QzGLenum, int*);
    void (*GetProgramiv)(QzGLuint, QzGLenum, int*);
    void (*GetProgramInfoLog)(QzGLuint, int, int*, char*);
    int (*GetUniformLocation)(QzGLuint, const char*);
    void (*LinkProgram)(QzGLuint);
    void (*ShaderSource)(QzGLuint, int, const char* const*, const int*);
    void (*Uniform1i)(int, int);
    void (*Uniform1f)(int, float);
    void (*Uniform3fv)(int, int, const float*);
    void (*Uniform4fv)(int, int, const float*);
    void (*UniformMatrix3fv)(int, int, unsigned char, const float*);
    void (*UniformMatrix4fv)(int, int, unsigned char, const float*);
    void (*UseProgram)(QzGLuint);
    void (*BindAttribLocation)(QzGLuint, QzGLuint, const char*);
    void (*BindBuffer)(QzGLenum, QzGLuint);
    void (*BindVertexArray)(QzGLuint);
    void (*BufferData)(QzGLenum, ptrdiff_t, const void*, QzGLenum);
    void (*BufferSubData)(QzGLenum, ptrdiff_t, ptrdiff_t, const void*);
    void (*DeleteBuffers)(int, const QzGLuint*);
    void (*DeleteVertexArrays)(int, const QzGLuint*);
    void (*DisableVertexAttribArray)(QzGLuint);
    void (*EnableVertexAttribArray)(QzGLuint);
    void (*GenBuffers)(int, QzGLuint*);
    void (*GenVertexArrays)(int, QzGLuint*);
    void (*VertexAttribPointer)(QzGLuint, int, QzGLenum, unsigned char, int, const void*);
} gl;

// The do/while(0) makes the macro one statement, so it is safe after a bare if; it gives no return
// value, so wrappers that need a result test the slot themselves.
#define GLCALL(f, ...) \
    do {               \
        if (gl.f) gl.f(__VA_ARGS__); \
    } while (0)

// Set by either init; false when a required entry point failed to load, and cleared by shutdown.
static bool ready;
// When set, CheckFramebufferStatus reports complete without GL, and shutdown skips deleting GL
// objects.
static bool headless;
// Parsed from the GL_VERSION string; 0.0 when it cannot be parsed, and fixed at 3.1 in headless
// mode.
static int gl_major, gl_minor;
static bool gl_es;
// Space-separated extension list built once by qzgl_extensions and freed by shutdown.
static char* extensions;

// Counters for draw calls, triangles, texture changes and uploads, program changes and replays;
// zeroed by qzgl_reset_stats.
QzglStats qzgl_stats;
// Optional callback invoked for every queued draw during replay, given a tag, the mode, first
// vertex, count, the index pointer (or null) and the vertex stream.
static QzglDrawTrace draw_trace;

// --- state ---------------------------------------------------------------------------

static uint32_t* queue;  // QZGL_QUEUE_WORDS
// Words used in the queue; replay sets it back to 0.
static int queue_length;

// Column-major 4x4 matrices: stack 0 is modelview, stack 1 projection, and stack 2 + k the texture
// matrix of unit k.
static float stacks[QZGL_STACKS][QZGL_STACK_DEPTH][16];
// Index of each stack's top entry; 0 means only the base matrix is present.
static int stack_top[QZGL_STACKS];
// Bit s is set when stack s's top has changed since it was last sent; send_matrices clears it.
static unsigned dirty_mask;
// top_matrix returns null for -1, so matrix commands are then ignored.
static int matrix_stack = 0;  // the stack matrix commands act on; -1 = unit 8
static bool texture_mode;     // matrix mode is "texture"
// Texture unit chosen by the last replayed ActiveTexture, 0 to 8.
static int active_unit;

// Immediate-mode stream.
enum { VERTEX_FLOATS = 12 };
// Each vertex is 12 floats: position with w forced to 1, texcoord stqr, then color rgba; 48 bytes,
// matching the attribute offsets in create_stream_buffers.
static float* stream;        // QZGL_STREAM_VERTICES * 12
// 16-bit indices into the stream for quads, quad strips and polygons, drawn as unsigned shorts.
static uint16_t* indices;    // QZGL_STREAM_INDICES
// Vertices and indices written since the last replay; replay sets both to 0.
static int batch_vertices, batch_indices;
static int prim_first, prim_vertices;  // the current primitive in the stream
// -1 means no Begin is open; Vertex and End calls are ignored then.
static int primitive = -1;
static bool prim_split;                 // the current primitive has been split
static float prim_first_vertex[VERTEX_FLOATS];  // for a split line loop
// Current texcoord and color are copied into each vertex and persist across primitives and
// replays.
static float cur_texcoord[4] = {0, 0, 0, 1};
static float cur_color[4] = {1, 1, 1, 1};
// Created only on GL 3 or later; while the VAO is 0, replay uploads nothing.
static QzGLuint stream_vao, stream_vbo, stream_ibo;

// Programs and uniforms.
static QzGLuint programs[PROGRAM_COUNT];
// Index into programs; index 0 never has uniforms looked up, and a draw while it equals
// PROGRAM_NONE ends the process.
static int current_program;
// U_TEXTURE0 to U_TEXTURE7 must stay contiguous because send_matrices addresses texture matrices
// as U_TEXTURE0 plus the unit.
enum {
    U_PROJECTION, U_MODELVIEW, U_TEXTURE0, U_TEXTURE7 = U_TEXTURE0 + 7,
    U_FOG_COLOR, U_FOG_DENSITY, U_AMBIENT, U_DIFFUSE, U_SPECULAR_COLOR, U_SHININESS,
    U_LIGHT_POSITION, U_ENVMAT, U_NBONES, U_BONE_C, U_BONE_T, U_BONE_R, U_SPACING, U_SPACING_INV,
    U_HEIGHTS_DIM_INV, U_COUNT
};
// Must list names in exactly the enum's order, since a uniform id indexes this array.
static const char* const uniform_names[U_COUNT] = {
    "u_projection", "u_modelview", "u_texture0", "u_texture1", "u_texture2", "u_texture3", "u_texture4",
    "u_texture5", "u_texture6", "u_texture7", "u_fog_color", "u_fog_density", "u_ambient", "u_diffuse",
    "u_specular_color", "u_shininess", "u_light_position", "u_envmat", "u_nbones", "u_bone_c", "u_bone_t",
    "u_bone_r", "u_spacing", "u_spacing_inv", "u_heights_dim_inv"};
// -2 = not looked up yet, -1 = the program has no such uniform.
static int uniform_locations[PROGRAM_COUNT][U_COUNT];

// 1x1 textures made at init: white and (128, 128, 255).
static QzGLuint default_white, default_flat_normal;
// Last texture name bound on each of the 9 units, kept only to count real changes.
static QzGLuint bound_textures[9];

// --- matrices ----------------------------------------------------------------------------

void qzgl_mat_identity(float m[16]) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// Column-major product out = a * b, element (row, col) at col * 4 + row; out may alias a or b
// because the result is built in r first.
void qzgl_mat_multiply(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            // Row of a times column c of b.
            for (int k = 0; k < 4; k++) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    // Copying only at the end lets mult_top pass its top as both a and out.
    memcpy(out, r, sizeof r);
}

// The classic perspective frustum in column-major order; r ≠ l, t ≠ b and f ≠ n are needed.
// Example l = -1, r = 1, b = -1, t = 1, n = 1, f = 3: out[0] = 1, out[5] = 1, out[10] = -2,
// out[14] = -3 and out[11] = -1, so clip w becomes -z.
void qzgl_mat_frustum(float l, float r, float b, float t, float n, float f, float out[16]) {
    memset(out, 0, 16 * sizeof(float));
    out[0] = 2 * n / (r - l);
    out[5] = 2 * n / (t - b);
    out[8] = (r + l) / (r - l);
    out[9] = (t + b) / (t - b);
    out[10] = -(f + n) / (f - n);
    out[11] = -1;
    out[14] = -2 * f * n / (f - n);
}

// Maps [l, r], [b, t] and [-n, -f] onto [-1, 1]. Example l = 0, r = 640: out[0] = 2 / 640 and
// out[12] = -1, so x = 0 maps to -1 and x = 640 maps to 1.
void qzgl_mat_ortho(float l, float r, float b, float t, float n, float f, float out[16]) {
    qzgl_mat_identity(out);
    out[0] = 2 / (r - l);
    out[5] = 2 / (t - b);
    out[10] = -2 / (f - n);
    out[12] = -(r + l) / (r - l);
    out[13] = -(t + b) / (t - b);
    out[14] = -(f + n) / (f - n);
}

// Rotation by degrees about the normalised axis (x, y, z); a zero-length axis leaves the identity.
// Example 90° about z: c = 0, s = 1, so out[1] = 1 and out[4] = -1, turning the x axis into the y
// axis.
void qzgl_mat_rotate(float degrees, float x, float y, float z, float out[16]) {
    qzgl_mat_identity(out);
    float len = sqrtf(x * x + y * y + z * z);
    if (len <= 0) return;
    x /= len;
    y /= len;
    z /= len;
    // k is 1 - cos, the factor shared by the axis outer-product terms.
    float a = degrees * (float)(M_PI / 180.0), c = cosf(a), s = sinf(a), k = 1 - c;
    out[0] = x * x * k + c;
    out[1] = y * x * k + z * s;
    out[2] = x * z * k - y * s;
    out[4] = x * y * k - z * s;
    out[5] = y * y * k + c;
    out[6] = y * z * k + x * s;
    out[8] = x * z * k + y * s;
    out[9] = y * z * k - x * s;
    out[10] = z * z * k + c;
}

// Null when matrix_stack is -1, which happens in texture mode on a unit beyond QZGL_TEXTURE_UNITS.
static float* top_matrix() {
    if (matrix_stack < 0) return nullptr;
    return stacks[matrix_stack][stack_top[matrix_stack]];
}

// Post-multiplies (top = top * m), so the newest transform acts on vertices first, and marks the
// stack dirty for the next draw.
static void mult_top(const float m[16]) {
    float* t = top_matrix();
    if (!t) return;
    qzgl_mat_multiply(t, m, t);
    dirty_mask |= 1u << matrix_stack;
}

// Every stack gets a single identity entry and every bit of the mask is set, so the next draw
// sends all matrices.
static void reset_stacks() {
    for (int s = 0; s < QZGL_STACKS; s++) {
        stack_top[s] = 0;
        qzgl_mat_identity(stacks[s][0]);
    }
    dirty_mask = (1u << QZGL_STACKS) - 1;
    matrix_stack = 0;
    texture_mode = false;
    active_unit = 0;
}

// --- the queue -------------------------------------------------------------------------

enum {
    // Opcodes start at 1, so a zero word is not an opcode and stops replay through the default
    // case.
    OP_ACTIVE_TEXTURE = 1, OP_BIND_TEXTURE, OP_BLEND_FUNC, OP_DEPTH_FUNC, OP_DEPTH_MASK, OP_DISABLE,
    OP_DRAW_ARRAYS, OP_DRAW_INDEXED, OP_ENABLE, OP_FRUSTUM, OP_LOAD_MATRIX, OP_LOAD_IDENTITY, OP_MATRIX_MODE,
    OP_MULT_MATRIX, OP_ORTHO, OP_POP_MATRIX, OP_PUSH_MATRIX, OP_ROTATE, OP_SCALE, OP_TRANSLATE,
    OP_BLEND_FUNC_SEPARATE
};

// Bit copies between float and the queue's 32-bit words; memcpy keeps it defined, and bitsf is the
// inverse.
static uint32_t fbits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

static float bitsf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// Allocated on first use, so recording before init still works.
static void ensure_queue() {
    if (!queue) queue = (uint32_t*)qz_malloc(sizeof(uint32_t) * QZGL_QUEUE_WORDS);
}

// Room for a command of `words` words (opcode included); replays when full.
static uint32_t* append(int words) {
    ensure_queue();
    // A full queue is replayed before the new command, so the command lands at offset 0 and queued
    // order is kept.
    if (queue_length + words > QZGL_QUEUE_WORDS) qzgl_replay();
    uint32_t* at = queue + queue_length;
    queue_length += words;
    return at;
}

static void append1(uint32_t op) { append(1)[0] = op; }
static void append_floats(uint32_t op, const float* v, int n) {
    uint32_t* at = append(1 + n);
    at[0] = op;
    for (int i = 0; i < n; i++) at[1 + i] = fbits(v[i]);
}

// Drawing with no program is fatal: the message is logged and the process exits.
static void fixed_shader_used() {
    kapl_log("Error: Fixed shader used\n");
    exit(1);
}

// Looks up a uniform of the current program once and caches it per program. Example: the first
// fog-colour set on program 3 calls GetUniformLocation, and later sets read the cached value.
// Returns -1 with no valid program or no loader.
static int uniform_location(int u) {
    int p = current_program;
    if (p <= 0 || p >= PROGRAM_COUNT || !programs[p]) return -1;
    int& loc = uniform_locations[p][u];
    if (loc == -2) loc = gl.GetUniformLocation ? gl.GetUniformLocation(programs[p], uniform_names[u]) : -1;
    return loc;
}

// Sends the top of every dirty stack to the current program.
static void send_matrices() {
    // Ends the process when no program is current.
    if (current_program == PROGRAM_NONE) fixed_shader_used();
    for (int s = 0; s < QZGL_STACKS; s++) {
        if (!(dirty_mask & (1u << s))) continue;
        // Stack 0 goes to u_modelview, 1 to u_projection, and stack s ≥ 2 to u_texture(s - 2) as a
        // 4x4 matrix; example s = 4 gives u_texture2.
        int u = s == 0 ? U_MODELVIEW : s == 1 ? U_PROJECTION : U_TEXTURE0 + (s - 2);
        int loc = uniform_location(u);
        if (loc >= 0) GLCALL(UniformMatrix4fv, loc, 1, 0, stacks[s][stack_top[s]]);
    }
    // Cleared even when a uniform is missing, so a program lacking it does not retry on every
    // draw.
    dirty_mask = 0;
}

// Counts one draw and its triangles: n / 3 for a list, n - 2 for a strip or fan (a 5-vertex strip
// is 3), none for points and lines.
static void count_triangles(int mode, int count) {
    qzgl_stats.draw_calls++;
    if (mode == QZGL_TRIANGLES) qzgl_stats.triangles += count / 3;
    else if (mode == QZGL_TRIANGLE_STRIP || mode == QZGL_TRIANGLE_FAN) qzgl_stats.triangles += count > 2 ? count - 2 : 0;
}

// The change counter moves only when the unit's name differs, but the GL bind is issued every
// time.
static void bind_texture(QzGLenum target, QzGLuint name) {
    if (active_unit >= 0 && active_unit < 9 && bound_textures[active_unit] != name) {
        bound_textures[active_unit] = name;
        qzgl_stats.texture_changes++;
    }
    GLCALL(BindTexture, target, name);
}

// Other mode values clear texture_mode yet leave matrix_stack as it was.
static void set_matrix_mode(QzGLenum mode) {
    texture_mode = mode == QZGL_TEXTURE;
    if (mode == QZGL_MODELVIEW) matrix_stack = 0;
    else if (mode == QZGL_PROJECTION) matrix_stack = 1;
    else if (texture_mode) matrix_stack = active_unit < QZGL_TEXTURE_UNITS ? 2 + active_unit : -1;
}

// Copies the top into the next slot so later changes work on the copy; a full stack logs and keeps
// its depth. The top value is unchanged, so nothing is marked dirty.
static void push_matrix() {
    if (matrix_stack < 0) return;
    int& top = stack_top[matrix_stack];
    if (top >= QZGL_STACK_DEPTH - 1) {
        kapl_log("Error: qzglPushMatrix overflowed\n");
        return;
    }
    memcpy(stacks[matrix_stack][top + 1], stacks[matrix_stack][top], 16 * sizeof(float));
    top++;
}

// The entry exposed by the pop may differ, so the stack is marked dirty; an empty stack only logs.
static void pop_matrix() {
    if (matrix_stack < 0) return;
    int& top = stack_top[matrix_stack];
    if (top <= 0) {
        kapl_log("Error: qzglPopMatrix with empty stack\n");
        return;
    }
    top--;
    dirty_mask |= 1u << matrix_stack;
}

// Accepts TEXTURE0 to TEXTURE0 + 8, matching the 9 tracked units; in texture mode the matrix stack
// follows the new unit.
static void active_texture(QzGLenum unit) {
    int u = (int)unit - (int)QZGL_TEXTURE0;
    if (u < 0 || u > 8) {
        kapl_log("Error: glActiveTexture out of range\n");
        return;
    }
    active_unit = u;
    GLCALL(ActiveTexture, unit);
    if (texture_mode) set_matrix_mode(QZGL_TEXTURE);
}

// Runs the command at c and writes its word count to *length so replay can step to the next one;
// each count must match what the recorder appended, e.g. 1 + 6 for a frustum.
static void run_command(const uint32_t* c, int* length) {
    float m[16];
// Float argument i, stored after the opcode.
#define fa(i) bitsf(c[1 + (i)])
    switch (c[0]) {
    case OP_ACTIVE_TEXTURE: active_texture(c[1]); *length = 2; return;
    case OP_BIND_TEXTURE: bind_texture(c[1], c[2]); *length = 3; return;
    case OP_BLEND_FUNC: GLCALL(BlendFunc, c[1], c[2]); *length = 3; return;
    case OP_BLEND_FUNC_SEPARATE: GLCALL(BlendFuncSeparate, c[1], c[2], c[3], c[4]); *length = 5; return;
    case OP_DEPTH_FUNC: GLCALL(DepthFunc, c[1]); *length = 2; return;
    case OP_DEPTH_MASK: GLCALL(DepthMask, (unsigned char)(c[1] & 0xff)); *length = 2; return;
    case OP_DISABLE: GLCALL(Disable, c[1]); *length = 2; return;
    case OP_ENABLE: GLCALL(Enable, c[1]); *length = 2; return;
    case OP_DRAW_ARRAYS:
        send_matrices();
        count_triangles((int)c[1], (int)c[3]);
        // The trace receives pointers into the CPU stream and index arrays, not the uploaded
        // copies.
        if (draw_trace) draw_trace(7, (int)c[1], (int)c[2], (int)c[3], nullptr, stream);
        GLCALL(DrawArrays, c[1], (int)c[2], (int)c[3]);
        *length = 4;
        return;
    case OP_DRAW_INDEXED:
        send_matrices();
        count_triangles(QZGL_TRIANGLES, (int)c[2]);
        if (draw_trace) draw_trace(8, QZGL_TRIANGLES, (int)c[3], (int)c[2], indices + c[1], stream);
        // Indices were counted from the start of the stream, so the range runs from the first
        // vertex to first + n - 1; the offset is in bytes, two per index, e.g. first index 12
        // gives 24.
        if (gl.DrawRangeElements)
            gl.DrawRangeElements(QZGL_TRIANGLES, c[3], c[3] + c[4] - 1, (int)c[2], QZGL_UNSIGNED_SHORT,
                                 (const void*)(size_t)(c[1] * 2));
        *length = 5;
        return;
    // Both build the matrix only now and multiply it onto the selected top, as the GL calls did.
    case OP_FRUSTUM: qzgl_mat_frustum(fa(0), fa(1), fa(2), fa(3), fa(4), fa(5), m); mult_top(m); *length = 7; return;
    case OP_ORTHO: qzgl_mat_ortho(fa(0), fa(1), fa(2), fa(3), fa(4), fa(5), m); mult_top(m); *length = 7; return;
    case OP_LOAD_MATRIX:
    case OP_MULT_MATRIX:
        // The payload is the 16 column-major floats given by the caller.
        for (int i = 0; i < 16; i++) m[i] = bitsf(c[1 + i]);
        if (c[0] == OP_MULT_MATRIX) {
            mult_top(m);
        } else if (float* t = top_matrix()) {
            memcpy(t, m, sizeof m);
            dirty_mask |= 1u << matrix_stack;
        }
        *length = 17;
        return;
    case OP_LOAD_IDENTITY:
        if (float* t = top_matrix()) {
            qzgl_mat_identity(t);
            dirty_mask |= 1u << matrix_stack;
        }
        *length = 1;
        return;
    case OP_MATRIX_MODE: set_matrix_mode(c[1]); *length = 2; return;
    case OP_POP_MATRIX: pop_matrix(); *length = 1; return;
    case OP_PUSH_MATRIX: push_matrix(); *length = 1; return;
    case OP_ROTATE: qzgl_mat_rotate(fa(0), fa(1), fa(2), fa(3), m); mult_top(m); *length = 5; return;
    // A diagonal scale matrix multiplied onto the top.
    case OP_SCALE:
        qzgl_mat_identity(m);
        m[0] = fa(0);
        m[5] = fa(1);
        m[10] = fa(2);
        mult_top(m);
        *length = 4;
        return;
    // Translation lives in the fourth column, indices 12 to 14 in column-major order.
    case OP_TRANSLATE:
        qzgl_mat_identity(m);
        m[12] = fa(0);
        m[13] = fa(1);
        m[14] = fa(2);
        mult_top(m);
        *length = 4;
        return;
    // An unknown opcode or a wrong length upstream lands here and ends the process.
    default:
        kapl_log("Invalid GL command queued\n");
        exit(1);
    }
#undef fa
}

// Uploads the batched stream, runs every queued command, then empties the queue and the stream.
void qzgl_replay() {
    if (!queue) return;
    int saved_vao = 0, saved_vbo = 0, saved_ibo = 0;
    // Only when vertices are batched and the stream VAO exists (GL 3 or later).
    bool streamed = batch_vertices > 0 && stream_vao;
    if (streamed) {
        // The caller's vertex array and array buffer bindings are saved so direct GL use outside
        // the queue is left as it was.
        GLCALL(GetIntegerv, QZGL_VERTEX_ARRAY_BINDING, &saved_vao);
        GLCALL(GetIntegerv, QZGL_ARRAY_BUFFER_BINDING, &saved_vbo);
        GLCALL(BindVertexArray, stream_vao);
        GLCALL(GetIntegerv, QZGL_ELEMENT_ARRAY_BUFFER_BINDING, &saved_ibo);
        GLCALL(BindBuffer, QZGL_ARRAY_BUFFER, stream_vbo);
        // The whole store is re-specified with no data, then only the batched part is uploaded.
        GLCALL(BufferData, QZGL_ARRAY_BUFFER, (ptrdiff_t)QZGL_STREAM_VERTICES * VERTEX_FLOATS * 4, nullptr,
               QZGL_STREAM_DRAW);
        GLCALL(BufferSubData, QZGL_ARRAY_BUFFER, 0, (ptrdiff_t)batch_vertices * VERTEX_FLOATS * 4, stream);
        GLCALL(BindBuffer, QZGL_ELEMENT_ARRAY_BUFFER, stream_ibo);
        GLCALL(BufferData, QZGL_ELEMENT_ARRAY_BUFFER, (ptrdiff_t)QZGL_STREAM_INDICES * 2, nullptr, QZGL_STREAM_DRAW);
        // Skipped when no quads, quad strips or polygons were batched.
        if (batch_indices > 0)
            GLCALL(BufferSubData, QZGL_ELEMENT_ARRAY_BUFFER, 0, (ptrdiff_t)batch_indices * 2, indices);
    }
    // Commands may append (an overflowing push logs); the length is read
    // once so a replay never chases its own tail.
    int end = queue_length;
    // Steps by the length each command reports.
    for (int at = 0; at < end;) {
        int length = 1;
        run_command(queue + at, &length);
        at += length;
    }
    if (streamed) {
        // Restores the saved bindings.
        GLCALL(BindVertexArray, (QzGLuint)saved_vao);
        GLCALL(BindBuffer, QZGL_ARRAY_BUFFER, (QzGLuint)saved_vbo);
    }
    // Counts a replay only when it had commands or vertices.
    if (queue_length > 0 || batch_vertices > 0) qzgl_stats.replays++;
    queue_length = 0;
    batch_vertices = batch_indices = 0;
    // The next primitive starts at the front of the stream.
    prim_first = 0;
}

int qzgl_queue_length() { return queue_length; }

// --- recorded operations -----------------------------------------------------------------

void qzglActiveTexture(QzGLenum unit) {
    // Recorded only; the unit is checked when replayed.
    uint32_t* c = append(2);
    c[0] = OP_ACTIVE_TEXTURE;
    c[1] = unit;
}

void qzglBindTexture(QzGLenum target, QzGLuint texture) {
    // Deferred; qzglBindTextureNow binds at once.
    uint32_t* c = append(3);
    c[0] = OP_BIND_TEXTURE;
    c[1] = target;
    c[2] = texture;
}

void qzglBlendFunc(QzGLenum s, QzGLenum d) {
    uint32_t* c = append(3);
    c[0] = OP_BLEND_FUNC;
    c[1] = s;
    c[2] = d;
}

void qzglBlendFuncSeparate(QzGLenum s, QzGLenum d, QzGLenum s_alpha, QzGLenum d_alpha) {
    uint32_t* c = append(5);
    c[0] = OP_BLEND_FUNC_SEPARATE;
    c[1] = s;
    c[2] = d;
    c[3] = s_alpha;
    c[4] = d_alpha;
}

// Two-word command: opcode and one value.
static void append_enum(uint32_t op, uint32_t value) {
    uint32_t* c = append(2);
    c[0] = op;
    c[1] = value;
}

void qzglDepthFunc(QzGLenum func) { append_enum(OP_DEPTH_FUNC, func); }
// Stored as 1 or 0; replay passes the low byte.
void qzglDepthMask(bool flag) { append_enum(OP_DEPTH_MASK, flag ? 1 : 0); }
void qzglEnable(QzGLenum cap) { append_enum(OP_ENABLE, cap); }
void qzglDisable(QzGLenum cap) { append_enum(OP_DISABLE, cap); }
void qzglMatrixMode(QzGLenum mode) { append_enum(OP_MATRIX_MODE, mode); }
void qzglLoadIdentity() { append1(OP_LOAD_IDENTITY); }
// The 16 floats are copied into the queue now, so the caller's array may change after return.
void qzglLoadMatrixf(const float m[16]) { append_floats(OP_LOAD_MATRIX, m, 16); }
void qzglMultMatrixf(const float m[16]) { append_floats(OP_MULT_MATRIX, m, 16); }

void qzglFrustum(float l, float r, float b, float t, float n, float f) {
    // The matrix is built at replay from these six values.
    const float v[6] = {l, r, b, t, n, f};
    append_floats(OP_FRUSTUM, v, 6);
}

void qzglOrtho(float l, float r, float b, float t, float n, float f) {
    const float v[6] = {l, r, b, t, n, f};
    append_floats(OP_ORTHO, v, 6);
}

// Depth errors are logged only at replay.
void qzglPushMatrix() { append1(OP_PUSH_MATRIX); }
void qzglPopMatrix() { append1(OP_POP_MATRIX); }

void qzglRotatef(float degrees, float x, float y, float z) {
    const float v[4] = {degrees, x, y, z};
    append_floats(OP_ROTATE, v, 4);
}

void qzglScalef(float x, float y, float z) {
    const float v[3] = {x, y, z};
    append_floats(OP_SCALE, v, 3);
}

void qzglTranslatef(float x, float y, float z) {
    const float v[3] = {x, y, z};
    append_floats(OP_TRANSLATE, v, 3);
}

// --- immediate mode ----------------------------------------------------------------------

static void ensure_stream() {
    // Both arrays are allocated together and freed together by shutdown.
    if (!stream) {
        stream = (float*)qz_malloc(sizeof(float) * VERTEX_FLOATS * QZGL_STREAM_VERTICES);
        indices = (uint16_t*)qz_malloc(sizeof(uint16_t) * QZGL_STREAM_INDICES);
    }
}

static void queue_draw_arrays(int prim, int first, int count) {
    // Empty draws are not queued.
    if (count <= 0) return;
    uint32_t* c = append(4);
    c[0] = OP_DRAW_ARRAYS;
    c[1] = (uint32_t)prim;
    c[2] = (uint32_t)first;
    c[3] = (uint32_t)count;
}

// Appends one triangle's three stream indices to the batch.
static void add_triangle(int a, int b, int c) {
    indices[batch_indices++] = (uint16_t)a;
    indices[batch_indices++] = (uint16_t)b;
    indices[batch_indices++] = (uint16_t)c;
}

// Converts the n vertices from stream index `first` of a quad, quad-strip or
// polygon primitive into indexed triangles and queues their draw.
static void queue_indexed(int prim, int first, int n) {
    int first_index = batch_indices;
    // Each quad a, b, c, d becomes (a, b, d) and (d, b, c); a last group of fewer than 4 vertices
    // is dropped. Example n = 8, first = 10: (10, 11, 13), (13, 11, 12), (14, 15, 17), (17, 15,
    // 16).
    if (prim == QZGL_QUADS) {
        for (int q = 0; q + 4 <= n; q += 4) {
            int a = first + q, b = a + 1, c = a + 2, d = a + 3;
            add_triangle(a, b, d);
            add_triangle(d, b, c);
        }
    } else if (prim == QZGL_QUAD_STRIP) {
        // Each pair of vertices after the first closes one quad of two triangles; n = 6 gives 3
        // pairs and 4 triangles, and an odd last vertex is dropped.
        int pairs = n / 2;
        for (int k = 0; k + 1 < pairs; k++) {
            int v = first + 2 * k;
            add_triangle(v, v + 1, v + 2);
            add_triangle(v + 1, v + 3, v + 2);
        }
    } else {
        // Polygons become a fan from the first vertex: n = 5 gives (f, f+1, f+2), (f, f+2, f+3),
        // (f, f+3, f+4).
        for (int i = 2; i < n; i++) add_triangle(first, first + i - 1, first + i);
    }
    int count = batch_indices - first_index;
    // Too few vertices for one triangle queue nothing.
    if (count <= 0) return;
    // The payload holds the first index, index count, first stream vertex and vertex count; the
    // last two set the DrawRangeElements range.
    uint32_t* c = append(5);
    c[0] = OP_DRAW_INDEXED;
    c[1] = (uint32_t)first_index;
    c[2] = (uint32_t)count;
    c[3] = (uint32_t)first;
    c[4] = (uint32_t)n;
}

// Queues the draw of n vertices of the current primitive from `first`.
static void queue_primitive(int prim, int first, int n, bool closing) {
    // Shapes GL no longer draws go through indices; others keep their own mode.
    switch (prim) {
    case QZGL_QUADS:
    case QZGL_QUAD_STRIP:
    case QZGL_POLYGON: queue_indexed(prim, first, n); return;
    case QZGL_LINE_LOOP:
        // A loop split over two batches is drawn as strips and closed at
        // the end with a copy of its first vertex.
        if (!prim_split) queue_draw_arrays(QZGL_LINE_LOOP, first, n);
        else queue_draw_arrays(QZGL_LINE_STRIP, first, n);
        (void)closing;
        return;
    default: queue_draw_arrays(prim, first, n); return;
    }
}

// Vertices of the current primitive (of n) that the continuation needs,
// by index within the primitive; the count.  Strip parity is kept by
// swapping the two carried vertices of a triangle strip after an odd count
// of triangles.  *drawn receives how many vertices are drawn now.
static int carry_for(int prim, int n, int carry[3], int* drawn) {
    *drawn = n;
    switch (prim) {
    case QZGL_POINTS: return 0;
    // An odd count leaves the last vertex for the next pair. Example n = 7: 6 drawn, vertex 6
    // carried; an even count carries nothing.
    case QZGL_LINES: *drawn = n - n % 2; carry[0] = n - 1; return n % 2;
    // The incomplete triangle is carried. Example n = 11: r = 2, 9 drawn, vertices 9 and 10
    // carried.
    case QZGL_TRIANGLES: {
        int r = n % 3;
        *drawn = n - r;
        for (int i = 0; i < r; i++) carry[i] = n - r + i;
        return r;
    }
    case QZGL_QUADS: {
        int r = n % 4;
        *drawn = n - r;
        for (int i = 0; i < r; i++) carry[i] = n - r + i;
        return r;
    }
    // All vertices are drawn and the last one carried, so the next batch continues the line from
    // it.
    case QZGL_LINE_STRIP:
    case QZGL_LINE_LOOP: carry[0] = n - 1; return n > 0 ? 1 : 0;
    case QZGL_TRIANGLE_STRIP:
        // Fewer than 3 vertices make no triangle, so all are carried and none drawn.
        if (n < 3) {
            for (int i = 0; i < n; i++) carry[i] = i;
            *drawn = 0;
            return n;
        }
        // n - 2 is the triangle count. Example n = 5: 3 triangles, odd, so (4, 3) is carried; n =
        // 6: 4 triangles, so (4, 5).
        if ((n - 2) % 2) {
            carry[0] = n - 1;
            carry[1] = n - 2;
        } else {
            carry[0] = n - 2;
            carry[1] = n - 1;
        }
        return 2;
    case QZGL_QUAD_STRIP:
        // An odd count draws n - 1 and carries the last full pair plus the unpaired vertex.
        // Example n = 7: 6 drawn, 4, 5 and 6 carried.
        if (n % 2) {
            for (int i = 0; i < 3 && i < n; i++) carry[i] = n - 3 + i;
            *drawn = n - 1;
            return n >= 3 ? 3 : n;
        }
        // An even count carries the last pair, the edge the next quad builds on.
        carry[0] = n - 2;
        carry[1] = n - 1;
        return n >= 2 ? 2 : n;
    default:  // fans and polygons keep the first and the last vertex
        // One vertex or none draws nothing.
        if (n <= 1) {
            *drawn = 0;
            carry[0] = 0;
            return n;
        }
        // Example fan of 6: vertices 0 and 5 are carried, so the next batch starts with the centre
        // and the last rim vertex.
        carry[0] = 0;
        carry[1] = n - 1;
        return 2;
    }
}

// The stream is full in the middle of a primitive: draw what can be drawn,
// replay, and restart the primitive with the vertices it still needs.
static void split_primitive() {
    int carry[3], drawn;
    // kept is how many vertices restart the primitive, drawn how many are queued before the
    // replay.
    int kept = carry_for(primitive, prim_vertices, carry, &drawn);
    float saved[3][VERTEX_FLOATS];
    // Carried vertices go through saved because copying them straight to slots 0 to 2 could
    // overwrite one still to be copied.
    for (int i = 0; i < kept; i++)
        memcpy(saved[i], stream + (size_t)(prim_first + carry[i]) * VERTEX_FLOATS, sizeof saved[i]);
    // Only the first split saves the loop's first vertex; later batches no longer hold it.
    if (primitive == QZGL_LINE_LOOP && !prim_split)
        memcpy(prim_first_vertex, stream + (size_t)prim_first * VERTEX_FLOATS, sizeof prim_first_vertex);
    // After any split the loop keeps drawing as strips, closed by qzglEnd.
    bool was_split = prim_split;
    prim_split = true;
    if (drawn > 0) {
        // A line loop drawn so far is a strip.
        if (primitive == QZGL_LINE_LOOP && !was_split) queue_draw_arrays(QZGL_LINE_STRIP, prim_first, drawn);
        else queue_primitive(primitive, prim_first, drawn, false);
    }
    // Uploads and draws everything batched so far and resets the stream.
    qzgl_replay();
    for (int i = 0; i < kept; i++) memcpy(stream + (size_t)i * VERTEX_FLOATS, saved[i], sizeof saved[i]);
    // The primitive continues from the carried vertices at the front of the stream.
    batch_vertices = kept;
    prim_first = 0;
    prim_vertices = kept;
}

// The primitive starts at the end of the current batch, so several primitives share one upload;
// nothing is replayed here.
void qzglBegin(QzGLenum prim) {
    ensure_stream();
    primitive = (int)prim;
    prim_first = batch_vertices;
    prim_vertices = 0;
    prim_split = false;
}

// Two-component coordinates get r = 0 and q = 1.
void qzglTexCoord2f(float s, float t) { qzglTexCoord4f(s, t, 0, 1); }
void qzglTexCoord4f(float s, float t, float r, float q) {
    cur_texcoord[0] = s;
    cur_texcoord[1] = t;
    cur_texcoord[2] = r;
    cur_texcoord[3] = q;
}

void qzglColor3f(float r, float g, float b) { qzglColor4f(r, g, b, 1); }
void qzglColor4f(float r, float g, float b, float a) {
    cur_color[0] = r;
    cur_color[1] = g;
    cur_color[2] = b;
    cur_color[3] = a;
}
void qzglColor4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Bytes are scaled to 0 to 1, e.g. 128 becomes about 0.502.
    qzglColor4f(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

void qzglVertex2f(float x, float y) { qzglVertex3f(x, y, 0); }
void qzglVertex3fv(const float v[3]) { qzglVertex3f(v[0], v[1], v[2]); }

void qzglVertex3f(float x, float y, float z) {
    // Ignored outside Begin/End.
    if (primitive < 0) return;
    // Splits when the stream is full or fewer than 6 index slots remain.
    if (batch_vertices >= QZGL_STREAM_VERTICES || batch_indices + 6 > QZGL_STREAM_INDICES) split_primitive();
    float* v = stream + (size_t)batch_vertices * VERTEX_FLOATS;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    // w is always 1.
    v[3] = 1;
    memcpy(v + 4, cur_texcoord, sizeof cur_texcoord);
    memcpy(v + 8, cur_color, sizeof cur_color);
    batch_vertices++;
    prim_vertices++;
}

void qzglEnd() {
    if (primitive < 0) return;
    int n = prim_vertices;
    // A split loop is closed by one more vertex, a copy of its first; if the stream is full, it is
    // split once more first.
    if (primitive == QZGL_LINE_LOOP && prim_split) {
        // Close the loop that was split: one more vertex, a copy of the first.
        if (batch_vertices >= QZGL_STREAM_VERTICES) split_primitive();
        memcpy(stream + (size_t)batch_vertices * VERTEX_FLOATS, prim_first_vertex, sizeof prim_first_vertex);
        batch_vertices++;
        n++;
    }
    // Queues the vertices not yet drawn since Begin or the last split.
    queue_primitive(primitive, prim_first, n, true);
    primitive = -1;
    prim_vertices = 0;
}

// --- direct operations ---------------------------------------------------------------------

void qzglClear(QzGLbitfield mask) {
    // Replays first so queued state and draws reach GL before the direct call; most wrappers below
    // do the same.
    qzgl_replay();
    GLCALL(Clear, mask);
}
void qzglClearColor(float r, float g, float b, float a) {
    qzgl_replay();
    GLCALL(ClearColor, r, g, b, a);
}
void qzglViewport(int x, int y, int w, int h) {
    qzgl_replay();
    GLCALL(Viewport, x, y, w, h);
}
void qzglScissor(int x, int y, int w, int h) {
    qzgl_replay();
    GLCALL(Scissor, x, y, w, h);
}
void qzglCullFace(QzGLenum mode) {
    qzgl_replay();
    GLCALL(CullFace, mode);
}
void qzglReadPixels(int x, int y, int w, int h, QzGLenum format, QzGLenum type, void* pixels) {
    qzgl_replay();
    GLCALL(ReadPixels, x, y, w, h, format, type, pixels);
}
void qzglPixelStorei(QzGLenum name, int value) {
    qzgl_replay();
    GLCALL(PixelStorei, name, value);
}
void qzglGenTextures(int n, QzGLuint* out) {
    qzgl_replay();
    // Zero-filled so a missing entry point or headless mode yields name 0.
    memset(out, 0, sizeof(QzGLuint) * (size_t)n);
    GLCALL(GenTextures, n, out);
}
void qzglDeleteTextures(int n, const QzGLuint* names) {
    qzgl_replay();
    // Deleted names are dropped from the per-unit cache, so binding a reused name later counts as
    // a change.
    for (int i = 0; i < n; i++)
        for (int u = 0; u < 9; u++)
            if (bound_textures[u] == names[i]) bound_textures[u] = 0;
    GLCALL(DeleteTextures, n, names);
}
void qzglBindTextureNow(QzGLenum target, QzGLuint texture) {
    qzgl_replay();
    bind_texture(target, texture);
}
void qzglTexImage2D(QzGLenum target, int level, int internal_format, int w, int h, QzGLenum format,
                    QzGLenum type, const void* pixels) {
    qzgl_replay();
    // Calls without pixel data only allocate storage and are not counted.
    if (pixels) qzgl_stats.texture_uploads++;
    GLCALL(TexImage2D, target, level, internal_format, w, h, 0, format, type, pixels);
}
void qzglTexSubImage2D(QzGLenum target, int level, int x, int y, int w, int h, QzGLenum format, QzGLenum type,
                       const void* pixels) {
    qzgl_replay();
    qzgl_stats.texture_uploads++;
    GLCALL(TexSubImage2D, target, level, x, y, w, h, format, type, pixels);
}
void qzglTexParameteri(QzGLenum target, QzGLenum name, int value) {
    qzgl_replay();
    GLCALL(TexParameteri, target, name, value);
}
void qzglGetTexLevelParameteriv(QzGLenum target, int level, QzGLenum name, int* out) {
    qzgl_replay();
    *out = 0;
    GLCALL(GetTexLevelParameteriv, target, level, name, out);
}
QzGLenum qzglGetError() {
    qzgl_replay();
    // 0, no error, when the entry point is missing.
    return gl.GetError ? gl.GetError() : 0;
}
void qzglFinish() {
    qzgl_replay();
    GLCALL(Finish);
}
void qzglFlush() {
    qzgl_replay();
    GLCALL(Flush);
}
void qzglGetIntegerv(QzGLenum name, int* out) {
    qzgl_replay();
    GLCALL(GetIntegerv, name, out);
}
const char* qzglGetString(QzGLenum name) {
    // Does not replay; a missing entry point or null result gives an empty string, so callers can
    // parse it directly.
    const unsigned char* s = gl.GetString ? gl.GetString(name) : nullptr;
    return s ? (const char*)s : "";
}
// Substring match against known software rasterizer names; a null string is not software.
bool renderer_is_software(const char* renderer) {
    static const char* const names[] = {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader"};
    for (const char* n : names)
        if (renderer && strstr(renderer, n)) return true;
    return false;
}
bool qzgl_software_renderer() { return renderer_is_software(qzglGetString(QZGL_RENDERER)); }
const char* qzglGetStringi(QzGLenum name, unsigned index) {
    const unsigned char* s = gl.GetStringi ? gl.GetStringi(name, index) : nullptr;
    return s ? (const char*)s : "";
}
void qzglGenBuffers(int n, QzGLuint* out) {
    qzgl_replay();
    memset(out, 0, sizeof(QzGLuint) * (size_t)n);
    GLCALL(GenBuffers, n, out);
}
void qzglDeleteBuffers(int n, const QzGLuint* names) {
    qzgl_replay();
    GLCALL(DeleteBuffers, n, names);
}
void qzglBindBuffer(QzGLenum target, QzGLuint buffer) {
    qzgl_replay();
    GLCALL(BindBuffer, target, buffer);
}
void qzglBufferData(QzGLenum target, ptrdiff_t size, const void* data, QzGLenum usage) {
    qzgl_replay();
    GLCALL(BufferData, target, size, data, usage);
}
void qzglBufferSubData(QzGLenum target, ptrdiff_t offset, ptrdiff_t size, const void* data) {
    qzgl_replay();
    GLCALL(BufferSubData, target, offset, size, data);
}
void qzglGenVertexArrays(int n, QzGLuint* out) {
    qzgl_replay();
    memset(out, 0, sizeof(QzGLuint) * (size_t)n);
    GLCALL(GenVertexArrays, n, out);
}
void qzglDeleteVertexArrays(int n, const QzGLuint* names) {
    qzgl_replay();
    GLCALL(DeleteVertexArrays, n, names);
}
void qzglBindVertexArray(QzGLuint array) {
    qzgl_replay();
    GLCALL(BindVertexArray, array);
}
void qzglEnableVertexAttribArray(QzGLuint index) {
    qzgl_replay();
    GLCALL(EnableVertexAttribArray, index);
}
void qzglDisableVertexAttribArray(QzGLuint index) {
    qzgl_replay();
    GLCALL(DisableVertexAttribArray, index);
}
void qzglVertexAttribPointer(QzGLuint index, int size, QzGLenum type, bool normalized, int stride, size_t offset) {
    qzgl_replay();
    // The offset into the bound buffer is passed in the pointer argument, as GL expects for
    // buffer-backed arrays.
    GLCALL(VertexAttribPointer, index, size, type, normalized ? 1 : 0, stride, (const void*)offset);
}
void qzglGenFramebuffers(int n, QzGLuint* out) {
    qzgl_replay();
    memset(out, 0, sizeof(QzGLuint) * (size_t)n);
    GLCALL(GenFramebuffers, n, out);
}
void qzglDeleteFramebuffers(int n, const QzGLuint* names) {
    qzgl_replay();
    GLCALL(DeleteFramebuffers, n, names);
}
void qzglBindFramebuffer(QzGLenum target, QzGLuint fb) {
    qzgl_replay();
    GLCALL(BindFramebuffer, target, fb);
}
void qzglFramebufferTexture2D(QzGLenum target, QzGLenum attachment, QzGLenum textarget, QzGLuint texture,
                              int level) {
    qzgl_replay();
    GLCALL(FramebufferTexture2D, target, attachment, textarget, texture, level);
}
QzGLenum qzglCheckFramebufferStatus(QzGLenum target) {
    qzgl_replay();
    // Headless mode reports a complete framebuffer so setup code proceeds; a missing entry point
    // otherwise reports 0.
    return gl.CheckFramebufferStatus ? gl.CheckFramebufferStatus(target) : (headless ? QZGL_FRAMEBUFFER_COMPLETE : 0);
}
void qzglGenerateMipmap(QzGLenum target) {
    qzgl_replay();
    GLCALL(GenerateMipmap, target);
}
void qzglDrawArrays(QzGLenum mode, int first, int count) {
    // Replay applies queued matrix commands before the dirty tops are sent; with no program this
    // ends the process.
    qzgl_replay();
    send_matrices();
    count_triangles((int)mode, count);
    GLCALL(DrawArrays, mode, first, count);
}
void qzglDrawElements(QzGLenum mode, int count, QzGLenum type, size_t offset) {
    qzgl_replay();
    send_matrices();
    count_triangles((int)mode, count);
    GLCALL(DrawElements, mode, count, type, (const void*)offset);
}
void qzglDrawRangeElements(QzGLenum mode, QzGLuint start, QzGLuint end, int count, QzGLenum type, size_t offset) {
    qzgl_replay();
    send_matrices();
    count_triangles((int)mode, count);
    GLCALL(DrawRangeElements, mode, start, end, count, type, (const void*)offset);
}

// Shader and program calls do not replay the queue.
QzGLuint qzglCreateShader(QzGLenum type) { return gl.CreateShader ? gl.CreateShader(type) : 0; }
void qzglShaderSource(QzGLuint shader, const char* source) { GLCALL(ShaderSource, shader, 1, &source, nullptr); }
void qzglCompileShader(QzGLuint shader) { GLCALL(CompileShader, shader); }
void qzglGetShaderiv(QzGLuint shader, QzGLenum name, int* out) {
    *out = 0;
    GLCALL(GetShaderiv, shader, name, out);
}
void qzglGetShaderInfoLog(QzGLuint shader, int size, char* out) {
    // The log is an empty string when nothing is written.
    if (size > 0) out[0] = 0;
    GLCALL(GetShaderInfoLog, shader, size, nullptr, out);
}
void qzglDeleteShader(QzGLuint shader) { GLCALL(DeleteShader, shader); }
QzGLuint qzglCreateProgram() { return gl.CreateProgram ? gl.CreateProgram() : 0; }
void qzglAttachShader(QzGLuint program, QzGLuint shader) { GLCALL(AttachShader, program, shader); }
void qzglDetachShader(QzGLuint program, QzGLuint shader) { GLCALL(DetachShader, program, shader); }
void qzglBindAttribLocation(QzGLuint program, QzGLuint index, const char* name) {
    GLCALL(BindAttribLocation, program, index, name);
}
void qzglLinkProgram(QzGLuint program) { GLCALL(LinkProgram, program); }
void qzglGetProgramiv(QzGLuint program, QzGLenum name, int* out) {
    *out = 0;
    GLCALL(GetProgramiv, program, name, out);
}
void qzglGetProgramInfoLog(QzGLuint program, int size, char* out) {
    if (size > 0) out[0] = 0;
    GLCALL(GetProgramInfoLog, program, size, nullptr, out);
}
void qzglDeleteProgram(QzGLuint program) { GLCALL(DeleteProgram, program); }

// --- programs and uniforms -----------------------------------------------------------------

void qzgl_install_program(int index, QzGLuint gl_program) {
    // Index 0 and out-of-range indices are ignored; resetting the cache to -2 makes the new
    // program's uniforms be looked up afresh.
    if (index <= 0 || index >= PROGRAM_COUNT) return;
    programs[index] = gl_program;
    for (int u = 0; u < U_COUNT; u++) uniform_locations[index][u] = -2;
}

void qzgl_use_program(int index) {
    // Re-selecting the current program does nothing.
    if (index < 0 || index >= PROGRAM_COUNT || index == current_program) return;
    // Queued draws must run with the old program before the switch.
    qzgl_replay();
    current_program = index;
    GLCALL(UseProgram, programs[index]);
    // The new program has not received any matrix, so every stack is sent before its next draw.
    dirty_mask = (1u << QZGL_STACKS) - 1;
    qzgl_stats.program_changes++;
}

int qzgl_current_program() { return current_program; }

// Sets a sampler's unit by a direct lookup, not the cache, then leaves PROGRAM_NONE current.
void qzgl_set_sampler(int program, const char* name, int unit) {
    qzgl_use_program(program);
    if (programs[program] && gl.GetUniformLocation) {
        int loc = gl.GetUniformLocation(programs[program], name);
        if (loc >= 0) GLCALL(Uniform1i, loc, unit);
    }
    qzgl_use_program(PROGRAM_NONE);
}

// Replays first so queued draws see the old uniform value.
static int uniform_for_set(int u) {
    qzgl_replay();
    return uniform_location(u);
}

static void set_vec3(int u, float a, float b, float c) {
    int loc = uniform_for_set(u);
    const float v[3] = {a, b, c};
    if (loc >= 0) GLCALL(Uniform3fv, loc, 1, v);
}

static void set_float(int u, float f) {
    int loc = uniform_for_set(u);
    if (loc >= 0) GLCALL(Uniform1f, loc, f);
}

void qzgl_set_fog_color(float r, float g, float b) { set_vec3(U_FOG_COLOR, r, g, b); }
void qzgl_set_fog_density(float density) { set_float(U_FOG_DENSITY, density); }
void qzgl_set_ambient(float r, float g, float b, float a) {
    int loc = uniform_for_set(U_AMBIENT);
    const float v[4] = {r, g, b, a};
    if (loc >= 0) GLCALL(Uniform4fv, loc, 1, v);
}
void qzgl_set_diffuse(float r, float g, float b) { set_vec3(U_DIFFUSE, r, g, b); }
void qzgl_set_specular_color(float r, float g, float b) { set_vec3(U_SPECULAR_COLOR, r, g, b); }
void qzgl_set_shininess(float s) { set_float(U_SHININESS, s); }
void qzgl_set_light_direction(const float d[3]) { set_vec3(U_LIGHT_POSITION, d[0], d[1], d[2]); }
void qzgl_set_spacing(float spacing) {
    set_float(U_SPACING, spacing);
    // The inverse is precomputed, e.g. 0.25 gives 4; a spacing of 0 sends 0.
    set_float(U_SPACING_INV, spacing != 0 ? 1 / spacing : 0);
}
void qzgl_set_heights_dim_inv(float inv) { set_float(U_HEIGHTS_DIM_INV, inv); }

void qzgl_set_envmat(const float m[9]) {
    // Always targets PROGRAM_NORM_ENV and leaves PROGRAM_UNLIT current afterwards, whatever was
    // current before.
    qzgl_use_program(PROGRAM_NORM_ENV);
    int loc = uniform_for_set(U_ENVMAT);
    if (loc >= 0) GLCALL(UniformMatrix3fv, loc, 1, 0, m);
    qzgl_use_program(PROGRAM_UNLIT);
}

void qzgl_set_bones(int count, const float* centres, const float* translations, const float* rotations) {
    // The count is capped at QZGL_MAX_BONES, and a negative count sends 0. Each bone reads 3
    // centre floats, 3 translation floats and a 9-float rotation: 4 bones read 12, 12 and 36.
    if (count > QZGL_MAX_BONES) count = QZGL_MAX_BONES;
    int loc = uniform_for_set(U_NBONES);
    if (loc >= 0) GLCALL(Uniform1i, loc, count < 0 ? 0 : count);
    if (count <= 0) return;
    // The queue was already replayed by uniform_for_set, so the cached lookup is enough here.
    if ((loc = uniform_location(U_BONE_C)) >= 0) GLCALL(Uniform3fv, loc, count, centres);
    if ((loc = uniform_location(U_BONE_T)) >= 0) GLCALL(Uniform3fv, loc, count, translations);
    if ((loc = uniform_location(U_BONE_R)) >= 0) GLCALL(UniformMatrix3fv, loc, count, 0, rotations);
}

// --- inspection ------------------------------------------------------------------------------

void qzgl_matrix_top(int s, float out[16]) {
    // Replays so queued matrix commands are applied; an invalid stack gives the identity.
    qzgl_replay();
    if (s < 0 || s >= QZGL_STACKS) {
        qzgl_mat_identity(out);
        return;
    }
    memcpy(out, stacks[s][stack_top[s]], 16 * sizeof(float));
}

int qzgl_matrix_depth(int s) {
    qzgl_replay();
    // Depth counts the base entry, so a fresh stack reports 1; an invalid stack reports 0.
    return s >= 0 && s < QZGL_STACKS ? stack_top[s] + 1 : 0;
}

unsigned qzgl_dirty_mask() {
    qzgl_replay();
    return dirty_mask;
}

void qzgl_set_draw_trace(QzglDrawTrace trace) { draw_trace = trace; }

void qzgl_reset_stats() { memset(&qzgl_stats, 0, sizeof qzgl_stats); }

// Both are 0 before init and after shutdown.
QzGLuint qzgl_white_texture() { return default_white; }
QzGLuint qzgl_flat_normal_texture() { return default_flat_normal; }

// --- start-up ---------------------------------------------------------------------------------

struct Entry {
    // Address of the gl table slot to fill.
    void** slot;
    const char* name;
    // A missing optional entry point does not fail init.
    bool optional;
};

// Builds the GL name from the field, e.g. E(Clear) looks up "glClear".
#define E(f) {(void**)&gl.f, "gl" #f, false}
#define OPT(f) {(void**)&gl.f, "gl" #f, true}

// Creates a 1x1 RGB texture of one colour and unbinds it; unpack alignment 1 is needed because the
// 3-byte row is not 4-aligned, and it stays set afterwards.
static QzGLuint make_default_texture(uint8_t r, uint8_t g, uint8_t b) {
    QzGLuint t = 0;
    qzglGenTextures(1, &t);
    const uint8_t px[3] = {r, g, b};
    qzglBindTextureNow(QZGL_TEXTURE_2D, t);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_S, QZGL_REPEAT);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_WRAP_T, QZGL_REPEAT);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MIN_FILTER, QZGL_LINEAR);
    qzglTexParameteri(QZGL_TEXTURE_2D, QZGL_TEXTURE_MAG_FILTER, QZGL_LINEAR);
    qzglPixelStorei(QZGL_UNPACK_ALIGNMENT, 1);
    qzglTexImage2D(QZGL_TEXTURE_2D, 0, QZGL_RGB, 1, 1, QZGL_RGB, QZGL_UNSIGNED_BYTE, px);
    qzglBindTextureNow(QZGL_TEXTURE_2D, 0);
    return t;
}

// The VAO records the 48-byte layout (position at 0, texcoord at 16, color at 32) and the element
// buffer, so replay only binds it and uploads.
static void create_stream_buffers() {
    qzglGenVertexArrays(1, &stream_vao);
    qzglGenBuffers(1, &stream_vbo);
    qzglGenBuffers(1, &stream_ibo);
    qzglBindVertexArray(stream_vao);
    qzglBindBuffer(QZGL_ARRAY_BUFFER, stream_vbo);
    qzglBufferData(QZGL_ARRAY_BUFFER, (ptrdiff_t)QZGL_STREAM_VERTICES * VERTEX_FLOATS * 4, nullptr, QZGL_STREAM_DRAW);
    qzglBindBuffer(QZGL_ELEMENT_ARRAY_BUFFER, stream_ibo);
    qzglBufferData(QZGL_ELEMENT_ARRAY_BUFFER, (ptrdiff_t)QZGL_STREAM_INDICES * 2, nullptr, QZGL_STREAM_DRAW);
    qzglEnableVertexAttribArray(ATTR_POSITION);
    qzglVertexAttribPointer(ATTR_POSITION, 4, QZGL_FLOAT, false, 48, 0);
    qzglEnableVertexAttribArray(ATTR_TEXCOORD);
    qzglVertexAttribPointer(ATTR_TEXCOORD, 4, QZGL_FLOAT, false, 48, 16);
    qzglEnableVertexAttribArray(ATTR_COLOR);
    qzglVertexAttribPointer(ATTR_COLOR, 4, QZGL_FLOAT, false, 48, 32);
    qzglBindVertexArray(0);
}

// Shared by both inits: resets queue, stream, program, texture and uniform caches, and all matrix
// stacks.
static void common_init() {
    ensure_queue();
    ensure_stream();
    queue_length = 0;
    batch_vertices = batch_indices = 0;
    primitive = -1;
    current_program = 0;
    memset(bound_textures, 0, sizeof bound_textures);
    for (int p = 0; p < PROGRAM_COUNT; p++)
        for (int u = 0; u < U_COUNT; u++) uniform_locations[p][u] = -2;
    reset_stacks();
}

// Every init starts a new set of GL objects; caches of them compare this.
static int init_count;
int qzgl_init_count() { return init_count; }

// Loads every entry point, logging each required one that is missing rather than stopping at the
// first, then parses the version even on failure.
bool qzgl_init() {
    init_count++;
    const Entry entries[] = {
        E(Clear), E(ClearColor), E(GetString), OPT(GetStringi), E(GetIntegerv), E(ReadPixels), E(Finish),
        E(Flush), E(Enable), E(Disable), E(CullFace), E(DepthFunc), E(DepthMask), E(BlendFunc),
        E(BlendFuncSeparate), E(PixelStorei),
        E(Viewport), E(Scissor), E(GenTextures), E(DeleteTextures), E(BindTexture), E(TexImage2D),
        E(TexSubImage2D), E(TexParameteri), OPT(GetTexLevelParameteriv), E(GetError), E(DrawArrays),
        E(DrawElements), E(DrawRangeElements), E(ActiveTexture), E(AttachShader), E(BindFramebuffer),
        E(CheckFramebufferStatus), E(CompileShader), E(CreateProgram), E(CreateShader), E(DeleteFramebuffers),
        E(DeleteProgram), E(DeleteShader), E(DetachShader), E(FramebufferTexture2D), E(GenerateMipmap),
        E(GenFramebuffers), E(GetShaderInfoLog), E(GetShaderiv), E(GetProgramiv), E(GetProgramInfoLog),
        E(GetUniformLocation), E(LinkProgram), E(ShaderSource), E(Uniform1i), E(Uniform1f), E(Uniform3fv),
        E(Uniform4fv), E(UniformMatrix3fv), E(UniformMatrix4fv), E(UseProgram), E(BindAttribLocation),
        E(BindBuffer), E(BindVertexArray), E(BufferData), E(BufferSubData), E(DeleteBuffers),
        E(DeleteVertexArrays), E(DisableVertexAttribArray), E(EnableVertexAttribArray), E(GenBuffers),
        E(GenVertexArrays), E(VertexAttribPointer),
    };
    headless = false;
    ready = true;
    for (const Entry& e : entries) {
        *e.slot = kapl_gl_proc(e.name);
        if (!*e.slot && !e.optional) {
            kapl_log("GL entry point %s not found\n", e.name);
            ready = false;
        }
    }
    const char* version = qzglGetString(QZGL_VERSION);
    gl_major = gl_minor = 0;
    // ES contexts report "OpenGL ES major.minor", desktop ones begin with "major.minor": "OpenGL
    // ES 3.2 ..." gives 3, 2 and ES; "4.6.0 ..." gives 4, 6.
    gl_es = sscanf(version, "OpenGL ES %d.%d", &gl_major, &gl_minor) == 2;
    if (!gl_es && sscanf(version, "%d.%d", &gl_major, &gl_minor) != 2) gl_major = gl_minor = 0;
    if (!ready) return false;
    common_init();
    // GL 2 and earlier get no stream buffers, so replay uploads no immediate-mode vertices there.
    if (gl_major > 2) create_stream_buffers();
    default_white = make_default_texture(255, 255, 255);
    default_flat_normal = make_default_texture(128, 128, 255);
    return true;
}

// The zeroed table makes every wrapper a no-op; it reports GL 3.1 and creates no buffers or
// default textures.
void qzgl_init_headless() {
    init_count++;
    memset(&gl, 0, sizeof gl);
    headless = true;
    ready = true;
    gl_major = 3;
    gl_minor = 1;
    gl_es = false;
    common_init();
}

bool qzgl_ready() { return ready; }

void qzgl_version(int* major, int* minor, bool* es) {
    *major = gl_major;
    *minor = gl_minor;
    *es = gl_es;
}

// Built on first call and cached.
const char* qzgl_extensions() {
    if (extensions) return extensions;
    // Core contexts have no GL_EXTENSIONS string; build it from the list.
    int count = 0;
    // The count is read only when the indexed query is available; otherwise, or when it is 0, the
    // single extensions string is copied.
    if (gl.GetStringi && gl.GetIntegerv) gl.GetIntegerv(QZGL_NUM_EXTENSIONS, &count);
    if (count <= 0) {
        extensions = qz_strdup(qzglGetString(QZGL_EXTENSIONS));
        return extensions;
    }
    // One byte per name for its separator plus one: names "A" and "BC" need 6 bytes and become "A
    // BC".
    size_t length = 1;
    for (int i = 0; i < count; i++) length += strlen(qzglGetStringi(QZGL_EXTENSIONS, (unsigned)i)) + 1;
    extensions = (char*)qz_malloc(length);
    char* at = extensions;
    for (int i = 0; i < count; i++) {
        const char* e = qzglGetStringi(QZGL_EXTENSIONS, (unsigned)i);
        size_t n = strlen(e);
        memcpy(at, e, n);
        at += n;
        *at++ = i + 1 < count ? ' ' : 0;
    }
    *at = 0;
    return extensions;
}

void qzgl_shutdown() {
    // GL objects are deleted only after a real, successful init; memory is freed in every case.
    if (ready && !headless) {
        if (stream_vao) qzglDeleteVertexArrays(1, &stream_vao);
        if (stream_vbo) qzglDeleteBuffers(1, &stream_vbo);
        if (stream_ibo) qzglDeleteBuffers(1, &stream_ibo);
        QzGLuint t[2] = {default_white, default_flat_normal};
        qzglDeleteTextures(2, t);
    }
    stream_vao = stream_vbo = stream_ibo = 0;
    default_white = default_flat_normal = 0;
    qz_free(extensions);
    extensions = nullptr;
    qz_free(queue);
    qz_free(stream);
    qz_free(indices);
    queue = nullptr;
    stream = nullptr;
    indices = nullptr;
    queue_length = batch_vertices = batch_indices = 0;
    // Zeroing the table makes later wrapper calls no-ops until the next init.
    memset(&gl, 0, sizeof gl);
    memset(programs, 0, sizeof programs);
    current_program = 0;
    ready = false;
}
