#pragma once
// The GL layer.  Everything the game draws goes through these qzgl calls; no
// other module calls GL.  Entry points are looked up by name through the
// platform's GL procedure lookup once a context exists.
//
// The renderer is written against a fixed-function-style interface (matrix
// stacks, immediate-mode primitives, enable/disable, blend and depth state,
// texture binding).  Those calls are recorded into a command queue and a
// streaming vertex buffer and replayed when something needs the GPU: a direct
// GL call, a uniform change, a full queue or a full vertex stream.  The layer
// also owns the six shader programs (gfx/shaders.h builds them), their
// uniforms, the matrix uniforms and two 1x1 default textures.
//
// The calls take the GL enum values of the standard headers.
#include <stddef.h>
#include <stdint.h>

typedef unsigned int QzGLenum;
typedef unsigned int QzGLbitfield;
typedef unsigned int QzGLuint;

enum {
    QZGL_COLOR_BUFFER_BIT = 0x4000,
    QZGL_DEPTH_BUFFER_BIT = 0x0100,
    QZGL_CULL_FACE = 0x0B44,
    QZGL_DEPTH_TEST = 0x0B71,
    QZGL_BLEND = 0x0BE2,
    QZGL_SCISSOR_TEST = 0x0C11,
    QZGL_POLYGON_OFFSET_FILL = 0x8037,
    QZGL_BACK = 0x0405,
    QZGL_FRONT = 0x0404,
    QZGL_PACK_ALIGNMENT = 0x0D05,
    QZGL_UNPACK_ALIGNMENT = 0x0CF5,
    QZGL_UNPACK_ROW_LENGTH = 0x0CF2,
    QZGL_RED = 0x1903,
    QZGL_RGB = 0x1907,
    QZGL_RGBA = 0x1908,
    QZGL_R8 = 0x8229,
    QZGL_R32F = 0x822E,
    QZGL_RGB8 = 0x8051,
    QZGL_RGBA8 = 0x8058,
    QZGL_COMPRESSED_RGB = 0x84ED,
    QZGL_COMPRESSED_RGBA = 0x84EE,
    QZGL_DEPTH_COMPONENT = 0x1902,
    QZGL_UNSIGNED_BYTE = 0x1401,
    QZGL_UNSIGNED_SHORT = 0x1403,
    QZGL_UNSIGNED_INT = 0x1405,
    QZGL_FLOAT = 0x1406,
    QZGL_VENDOR = 0x1F00,
    QZGL_RENDERER = 0x1F01,
    QZGL_VERSION = 0x1F02,
    QZGL_EXTENSIONS = 0x1F03,
    QZGL_NUM_EXTENSIONS = 0x821D,
    QZGL_MAJOR_VERSION = 0x821B,
    QZGL_MINOR_VERSION = 0x821C,
    QZGL_VIEWPORT = 0x0BA2,

    // Primitives: the classic ten.
    QZGL_POINTS = 0,
    QZGL_LINES = 1,
    QZGL_LINE_LOOP = 2,
    QZGL_LINE_STRIP = 3,
    QZGL_TRIANGLES = 4,
    QZGL_TRIANGLE_STRIP = 5,
    QZGL_TRIANGLE_FAN = 6,
    QZGL_QUADS = 7,
    QZGL_QUAD_STRIP = 8,
    QZGL_POLYGON = 9,

    QZGL_MODELVIEW = 0x1700,
    QZGL_PROJECTION = 0x1701,
    QZGL_TEXTURE = 0x1702,

    QZGL_NEVER = 0x0200,
    QZGL_LESS = 0x0201,
    QZGL_EQUAL = 0x0202,
    QZGL_LEQUAL = 0x0203,
    QZGL_ALWAYS = 0x0207,

    QZGL_ZERO = 0,
    QZGL_ONE = 1,
    QZGL_SRC_ALPHA = 0x0302,
    QZGL_ONE_MINUS_SRC_ALPHA = 0x0303,
    QZGL_DST_COLOR = 0x0306,

    QZGL_TEXTURE_2D = 0x0DE1,
    QZGL_TEXTURE0 = 0x84C0,
    QZGL_TEXTURE_MAG_FILTER = 0x2800,
    QZGL_TEXTURE_MIN_FILTER = 0x2801,
    QZGL_TEXTURE_WRAP_S = 0x2802,
    QZGL_TEXTURE_WRAP_T = 0x2803,
    QZGL_TEXTURE_MAX_LEVEL = 0x813D,
    QZGL_TEXTURE_COMPRESSED_IMAGE_SIZE = 0x86A0,
    QZGL_TEXTURE_COMPRESSED = 0x86A1,
    QZGL_NEAREST = 0x2600,
    QZGL_LINEAR = 0x2601,
    QZGL_LINEAR_MIPMAP_NEAREST = 0x2701,
    QZGL_LINEAR_MIPMAP_LINEAR = 0x2703,
    QZGL_REPEAT = 0x2901,
    QZGL_CLAMP_TO_EDGE = 0x812F,

    QZGL_ARRAY_BUFFER = 0x8892,
    QZGL_ELEMENT_ARRAY_BUFFER = 0x8893,
    QZGL_STREAM_DRAW = 0x88E0,
    QZGL_STATIC_DRAW = 0x88E4,
    QZGL_ARRAY_BUFFER_BINDING = 0x8894,
    QZGL_ELEMENT_ARRAY_BUFFER_BINDING = 0x8895,
    QZGL_VERTEX_ARRAY_BINDING = 0x85B5,

    QZGL_FRAMEBUFFER = 0x8D40,
    QZGL_COLOR_ATTACHMENT0 = 0x8CE0,
    QZGL_FRAMEBUFFER_COMPLETE = 0x8CD5,

    QZGL_VERTEX_SHADER = 0x8B31,
    QZGL_FRAGMENT_SHADER = 0x8B30,
    QZGL_COMPILE_STATUS = 0x8B81,
    QZGL_LINK_STATUS = 0x8B82,
    QZGL_INFO_LOG_LENGTH = 0x8B84,
};

// Queue and stream sizes.
enum {
    QZGL_QUEUE_WORDS = 1048576,
    QZGL_STREAM_VERTICES = 8192,
    QZGL_STREAM_INDICES = 24576,
    QZGL_STACKS = 10,        // modelview, projection, texture units 0..7
    QZGL_STACK_DEPTH = 32,
    QZGL_TEXTURE_UNITS = 8,  // units with a texture matrix (unit 8 is accepted too)
};

// The six programs (0 = none: drawing with it ends the program).
enum {
    PROGRAM_NONE = 0,
    PROGRAM_UNLIT = 1,
    PROGRAM_NORM_ENV = 2,
    PROGRAM_NORM_SPEC_LIT = 3,
    PROGRAM_TERRAIN_NORMALS = 4,
    PROGRAM_TERRAIN = 5,
    PROGRAM_TERRAIN_MATTE = 6,  // the ground where its composed specular is plain
    PROGRAM_COUNT = 7
};

// Attribute locations, bound before linking.
enum {
    ATTR_POSITION = 0,
    ATTR_NORMAL = 2,
    ATTR_COLOR = 3,
    ATTR_TEXCOORD = 8,
    ATTR_TANGENT = 9,
    ATTR_WEIGHTS = 10,
    ATTR_BONES = 11,
};

enum { QZGL_MAX_BONES = 32 };

// --- start-up -------------------------------------------------------------------

// Reads the version, loads every entry point, creates the immediate-mode
// buffers (major version above 2), the default textures and the identity
// stacks.  False (with the missing name logged) when a required entry point
// cannot be found.
bool qzgl_init();
// The same layer without a context: the queue, the matrix stacks and the
// immediate-mode stream work on the CPU and every GL call is skipped.  Tests
// and benchmarks of our own CPU work use it.
void qzgl_init_headless();
bool qzgl_ready();
// How many times either init ran: a GL object made under an earlier count
// is no longer valid.
int qzgl_init_count();
// The version read at start-up, and whether it is OpenGL ES.
void qzgl_version(int* major, int* minor, bool* es);
void qzgl_shutdown();

// --- recorded operations (appended to the queue) ----------------------------------

void qzglActiveTexture(QzGLenum unit);
void qzglBindTexture(QzGLenum target, QzGLuint texture);
void qzglBlendFunc(QzGLenum sfactor, QzGLenum dfactor);
// Colour and alpha blended apart (pictures composed with premultiplied alpha).
void qzglBlendFuncSeparate(QzGLenum sfactor, QzGLenum dfactor, QzGLenum alpha_sfactor, QzGLenum alpha_dfactor);
void qzglDepthFunc(QzGLenum func);
void qzglDepthMask(bool flag);
void qzglEnable(QzGLenum cap);
void qzglDisable(QzGLenum cap);
void qzglMatrixMode(QzGLenum mode);
void qzglLoadIdentity();
void qzglLoadMatrixf(const float m[16]);
void qzglMultMatrixf(const float m[16]);
void qzglFrustum(float l, float r, float b, float t, float n, float f);
void qzglOrtho(float l, float r, float b, float t, float n, float f);
void qzglPushMatrix();
void qzglPopMatrix();
void qzglRotatef(float degrees, float x, float y, float z);
void qzglScalef(float x, float y, float z);
void qzglTranslatef(float x, float y, float z);

// --- immediate mode ------------------------------------------------------------------
// Quads, quad strips and polygons become indexed triangles; the other
// primitives are drawn as they are.

void qzglBegin(QzGLenum primitive);
void qzglTexCoord2f(float s, float t);
void qzglTexCoord4f(float s, float t, float r, float q);
void qzglColor3f(float r, float g, float b);
void qzglColor4f(float r, float g, float b, float a);
void qzglColor4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void qzglVertex2f(float x, float y);
void qzglVertex3f(float x, float y, float z);
void qzglVertex3fv(const float v[3]);
void qzglEnd();

// Runs the queue now (the direct operations below do it themselves).
void qzgl_replay();

// --- direct operations (replay the queue first, then call GL) ----------------------

void qzglClear(QzGLbitfield mask);
void qzglClearColor(float r, float g, float b, float a);
void qzglViewport(int x, int y, int width, int height);
void qzglScissor(int x, int y, int width, int height);
void qzglCullFace(QzGLenum mode);
void qzglReadPixels(int x, int y, int width, int height, QzGLenum format, QzGLenum type, void* pixels);
void qzglPixelStorei(QzGLenum name, int value);
void qzglGenTextures(int n, QzGLuint* out);
void qzglDeleteTextures(int n, const QzGLuint* names);
// Binds at once (for uploads), unlike the recorded qzglBindTexture.
void qzglBindTextureNow(QzGLenum target, QzGLuint texture);
void qzglTexImage2D(QzGLenum target, int level, int internal_format, int width, int height, QzGLenum format,
                    QzGLenum type, const void* pixels);
void qzglTexSubImage2D(QzGLenum target, int level, int x, int y, int width, int height, QzGLenum format,
                       QzGLenum type, const void* pixels);
void qzglTexParameteri(QzGLenum target, QzGLenum name, int value);
void qzglGetTexLevelParameteriv(QzGLenum target, int level, QzGLenum name, int* out);
QzGLenum qzglGetError();
void qzglFinish();
void qzglFlush();
void qzglGetIntegerv(QzGLenum name, int* out);
// "" when the string is not available.
const char* qzglGetString(QzGLenum name);
const char* qzglGetStringi(QzGLenum name, unsigned index);
// Whether a GL_RENDERER string names a renderer that rasterises on the CPU
// (Mesa's llvmpipe, softpipe and swrast, SwiftShader): there every texture
// sample costs CPU time, so the renderer saves samples a GPU would not miss.
bool renderer_is_software(const char* renderer);
bool qzgl_software_renderer();  // of the current context
void qzglGenBuffers(int n, QzGLuint* out);
void qzglDeleteBuffers(int n, const QzGLuint* names);
void qzglBindBuffer(QzGLenum target, QzGLuint buffer);
void qzglBufferData(QzGLenum target, ptrdiff_t size, const void* data, QzGLenum usage);
void qzglBufferSubData(QzGLenum target, ptrdiff_t offset, ptrdiff_t size, const void* data);
void qzglGenVertexArrays(int n, QzGLuint* out);
void qzglDeleteVertexArrays(int n, const QzGLuint* names);
void qzglBindVertexArray(QzGLuint array);
void qzglEnableVertexAttribArray(QzGLuint index);
void qzglDisableVertexAttribArray(QzGLuint index);
void qzglVertexAttribPointer(QzGLuint index, int size, QzGLenum type, bool normalized, int stride, size_t offset);
void qzglGenFramebuffers(int n, QzGLuint* out);
void qzglDeleteFramebuffers(int n, const QzGLuint* names);
void qzglBindFramebuffer(QzGLenum target, QzGLuint framebuffer);
void qzglFramebufferTexture2D(QzGLenum target, QzGLenum attachment, QzGLenum textarget, QzGLuint texture, int level);
QzGLenum qzglCheckFramebufferStatus(QzGLenum target);
void qzglGenerateMipmap(QzGLenum target);
// Draws from the bound vertex array; they also send the dirty matrix
// uniforms, and end the program ("Error: Fixed shader used") while program 0
// is current.
void qzglDrawArrays(QzGLenum mode, int first, int count);
void qzglDrawElements(QzGLenum mode, int count, QzGLenum type, size_t offset);
void qzglDrawRangeElements(QzGLenum mode, QzGLuint start, QzGLuint end, int count, QzGLenum type, size_t offset);

// Shader objects (gfx/shaders.cpp builds the programs with them).
QzGLuint qzglCreateShader(QzGLenum type);
void qzglShaderSource(QzGLuint shader, const char* source);
void qzglCompileShader(QzGLuint shader);
void qzglGetShaderiv(QzGLuint shader, QzGLenum name, int* out);
void qzglGetShaderInfoLog(QzGLuint shader, int size, char* out);
void qzglDeleteShader(QzGLuint shader);
QzGLuint qzglCreateProgram();
void qzglAttachShader(QzGLuint program, QzGLuint shader);
void qzglDetachShader(QzGLuint program, QzGLuint shader);
void qzglBindAttribLocation(QzGLuint program, QzGLuint index, const char* name);
void qzglLinkProgram(QzGLuint program);
void qzglGetProgramiv(QzGLuint program, QzGLenum name, int* out);
void qzglGetProgramInfoLog(QzGLuint program, int size, char* out);
void qzglDeleteProgram(QzGLuint program);

// --- programs and uniforms -------------------------------------------------------------

// Hands the layer the GL name of program index 1..6 (0 forgets it).
void qzgl_install_program(int index, QzGLuint gl_program);
// Selects program 0..6: no effect if already current or out of range;
// otherwise replays, switches, marks every matrix dirty and counts a program
// change.
void qzgl_use_program(int index);
int qzgl_current_program();
// Sets a sampler uniform of `program` to a texture unit (switches to it and
// back to program 0).
void qzgl_set_sampler(int program, const char* name, int unit);
// Uniforms of the current program (each replays the queue first).
void qzgl_set_fog_color(float r, float g, float b);
void qzgl_set_fog_density(float density);
void qzgl_set_ambient(float r, float g, float b, float a);
void qzgl_set_diffuse(float r, float g, float b);
void qzgl_set_specular_color(float r, float g, float b);
void qzgl_set_shininess(float s);
void qzgl_set_light_direction(const float eye_space_direction[3]);
void qzgl_set_spacing(float spacing);          // u_spacing and u_spacing_inv
void qzgl_set_heights_dim_inv(float inv);
// Switches to program 2, sets u_envmat (3x3, column-major), switches to 1.
void qzgl_set_envmat(const float m[9]);
// u_nbones, then for count > 0 the centre, translation and rotation arrays
// (3, 3 and 9 floats per bone, rotations column-major).
void qzgl_set_bones(int count, const float* centres, const float* translations, const float* rotations);

// --- matrices --------------------------------------------------------------------------

// The top of stack s (0 modelview, 1 projection, 2 + n texture unit n),
// after replaying the queue.
void qzgl_matrix_top(int stack, float out[16]);
int qzgl_matrix_depth(int stack);
// The dirty mask: bit 0 modelview, bit 1 projection, bit 2 + n texture unit n.
unsigned qzgl_dirty_mask();
// Matrix helpers shared by the renderer (column-major, like GL).
void qzgl_mat_identity(float m[16]);
void qzgl_mat_multiply(const float a[16], const float b[16], float out[16]);
void qzgl_mat_frustum(float l, float r, float b, float t, float n, float f, float out[16]);
void qzgl_mat_ortho(float l, float r, float b, float t, float n, float f, float out[16]);
void qzgl_mat_rotate(float degrees, float x, float y, float z, float out[16]);

// --- default textures and statistics -------------------------------------------------

QzGLuint qzgl_white_texture();        // 255, 255, 255
QzGLuint qzgl_flat_normal_texture();  // 128, 128, 255

struct QzglStats {
    int program_changes;
    int texture_changes;
    int draw_calls;
    int replays;
    long triangles;  // triangles of every draw
    int texture_uploads;  // texture images and sub-images sent with pixels
};
extern QzglStats qzgl_stats;
void qzgl_reset_stats();

// --- inspection ----------------------------------------------------------------------------
// A trace of the draws the replay issues from the stream (tests look at the
// conversion of primitives without a GPU).  kind 7 = draw arrays (primitive,
// first, count), 8 = indexed triangles (indices points into the batch's index
// buffer, count of them, vertices the batch's stream, 12 floats each).
typedef void (*QzglDrawTrace)(int kind, int primitive, int first, int count, const uint16_t* indices,
                              const float* vertices);
void qzgl_set_draw_trace(QzglDrawTrace trace);
// Words waiting in the queue.
int qzgl_queue_length();

// Every extension name, space-separated (from GL_EXTENSIONS or, in core
// contexts, the indexed list).  The text lives until qzgl_shutdown().
const char* qzgl_extensions();
