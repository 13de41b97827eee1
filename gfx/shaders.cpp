/*
 * Holds the GLSL sources of six GPU programs and builds them: an unlit textured one, two for
 * normal-mapped models (environment reflection, and lit with a specular map), and three for the
 * ground, where one pass composes a world normal and a light factor into a texture that the other
 * two read back. compile_shaders compiles and links the table in order, installs row i as GL-layer
 * program i + 1 and then assigns sampler units. Any failure undoes everything through
 * free_shaders, which also serves shutdown. The accessors hand out names and sources by the same
 * 1-based id.
 */
#include "gfx/shaders.h"

#include <string.h>

#include "core/alloc.h"
#include "gfx/qzgl.h"
#include "platform/log.h"

// Two version lines, the second commented out: the GLSL ES build keeps the first, and desktop GL
// starts the source 18 characters in, past "#version 300 es\n//", so that "#version 150" becomes
// its first line.
#define HEADER "#version 300 es\n//#version 150\n"
// GLSL ES gives fragment shaders no default float precision, so every fragment source must declare
// one before its first float.
#define FRAG_HEADER HEADER "precision mediump float;\n"

// e^(-density * z) by the eye distance of the fragment.
#define FOG                                                                    \
    "uniform vec3 u_fog_color;\n"                                              \
    "uniform float u_fog_density;\n"                                           \
    "vec3 fog(vec3 c) {\n"                                                     \
    "  float z = gl_FragCoord.z / gl_FragCoord.w;\n"                           \
    "  float f = clamp(exp2(-1.4426950408889634 * u_fog_density * z), 0.0, 1.0);\n" \
    "  return mix(u_fog_color, c, f);\n"                                       \
    "}\n"

// u_texture0 multiplies the full four-component coordinate before .st is taken, so the matrix can
// scale, shift or project the coordinates; the colour passes through unchanged.
static const char unlit_vs[] = HEADER
    "uniform mat4 u_projection;\n"
    "uniform mat4 u_modelview;\n"
    "uniform mat4 u_texture0;\n"
    "in vec4 vattr_position;\n"
    "in vec4 vattr_color;\n"
    "in vec4 vattr_texcoord;\n"
    "out vec4 v_color;\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    "  v_color = vattr_color;\n"
    "  v_texcoord = (u_texture0 * vattr_texcoord).st;\n"
    "  gl_Position = u_projection * (u_modelview * vattr_position);\n"
    "}\n";

// Fog blends only the colour; the alpha stays the product of vertex and texture alpha.
static const char unlit_fs[] = FRAG_HEADER FOG
    "uniform sampler2D u_tex;\n"
    "in vec4 v_color;\n"
    "in vec2 v_texcoord;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec4 c = v_color * texture(u_tex, v_texcoord);\n"
    "  frag_color = vec4(fog(c.rgb), c.a);\n"
    "}\n";

// The model vertex stage: rigid, or skinned by up to 32 bones.
static const char model_vs[] = HEADER
    "uniform mat4 u_projection;\n"
    "uniform mat4 u_modelview;\n"
    "uniform int u_nbones;\n"
    "uniform vec3 u_bone_c[32];\n"
    "uniform vec3 u_bone_t[32];\n"
    "uniform mat3 u_bone_r[32];\n"
    "in vec3 vattr_position;\n"
    "in vec3 vattr_normal;\n"
    "in vec2 vattr_texcoord;\n"
    "in vec3 vattr_tangent;\n"
    "in vec4 vattr_weights;\n"
    "in vec4 vattr_bones;\n"
    "out vec2 v_texcoord;\n"
    "out vec3 v_normal;\n"
    "out vec3 v_tangent;\n"
    "out vec3 v_viewer;\n"
    "void main() {\n"
    "  vec3 p = vattr_position, n = vattr_normal, t = vattr_tangent;\n"
    "  if (u_nbones > 0) {\n"
    "    vec3 sp = vec3(0.0), sn = vec3(0.0), st = vec3(0.0);\n"
    "    for (int i = 0; i < 4; i++) {\n"
    "      float w = vattr_weights[i];\n"
    "      int b = int(vattr_bones[i]);\n"
    "      sp += (u_bone_r[b] * (p - u_bone_c[b]) + u_bone_t[b]) * w;\n"
    "      sn += u_bone_r[b] * n * w;\n"
    "      st += u_bone_r[b] * t * w;\n"
    "    }\n"
    "    p = sp; n = sn; t = st;\n"
    "  }\n"
    "  mat3 m = mat3(u_modelview);\n"
    "  v_normal = normalize(m * n);\n"
    "  v_tangent = normalize(m * t);\n"
    "  vec4 eye = u_modelview * vec4(p, 1.0);\n"
    "  v_viewer = eye.xyz / eye.w;\n"
    "  v_texcoord = vattr_texcoord;\n"
    "  gl_Position = u_projection * eye;\n"
    "}\n";

// Builds a tangent frame per fragment: the interpolated tangent loses its part along the normal,
// the bitangent is their cross product, and the map's texel, widened from 0..1 to -1..1, is turned
// by that frame; a texel (0.5, 0.5, 1) gives (0, 0, 1) and so returns the surface normal
// unchanged.
#define TANGENT_NORMAL                                       \
    "in vec2 v_texcoord;\n"                                  \
    "in vec3 v_normal;\n"                                    \
    "in vec3 v_tangent;\n"                                   \
    "in vec3 v_viewer;\n"                                    \
    "uniform sampler2D u_nmap;\n"                            \
    "vec3 surface_normal() {\n"                              \
    "  vec3 n = normalize(v_normal);\n"                      \
    "  vec3 t = normalize(v_tangent - n * dot(n, v_tangent));\n" \
    "  vec3 b = cross(n, t);\n"                              \
    "  vec3 m = texture(u_nmap, v_texcoord).rgb * 2.0 - 1.0;\n" \
    "  return normalize(mat3(t, b, n) * m);\n"               \
    "}\n"

// Reflects the eye ray about the mapped normal, turns it by u_envmat and reads u_tex as an angular
// map: the horizontal direction scaled by the angle from straight up over 2π, centred at 0.5.
// Straight up lands at the centre (h is 0, so d is guarded to zero), a level ray at radius 0.25,
// straight down at radius 0.5. No fog is applied.
static const char norm_env_fs[] = FRAG_HEADER TANGENT_NORMAL
    "uniform sampler2D u_tex;\n"
    "uniform mat3 u_envmat;\n"
    "uniform vec3 u_specular_color;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec3 N = surface_normal();\n"
    "  vec3 v = normalize(u_envmat * reflect(v_viewer, N));\n"
    "  float h = length(v.xz);\n"
    "  vec2 d = h > 0.0 ? v.xz / h : vec2(0.0);\n"
    "  vec2 tc = d * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535;\n"
    "  frag_color = texture(u_tex, tc + 0.5) * vec4(u_specular_color, 1.0);\n"
    "}\n";

// Phong lighting with u_light_position taken as a direction; a light behind the mapped normal
// zeroes both diffuse and highlight. Lit texels with alpha under 0.75 are discarded as cut-outs.
// The specular map's alpha gives the exponent s.a * 128 + 0.125, so 0.25 gives 32.125; a full
// alpha (128.125) takes u_shininess instead.
static const char norm_spec_lit_fs[] = FRAG_HEADER FOG TANGENT_NORMAL
    "uniform sampler2D u_tex;\n"
    "uniform sampler2D u_smap;\n"
    "uniform vec4 u_ambient;\n"
    "uniform vec3 u_diffuse;\n"
    "uniform vec3 u_specular_color;\n"
    "uniform float u_shininess;\n"
    "uniform vec3 u_light_position;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec3 N = surface_normal();\n"
    "  vec3 L = u_light_position;\n"
    "  float ndl = dot(N, L);\n"
    "  float rdl = max(dot(reflect(normalize(v_viewer), N), L), 0.0);\n"
    "  if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"
    "  vec4 c = u_ambient;\n"
    "  c.rgb += u_diffuse * ndl;\n"
    "  c *= texture(u_tex, v_texcoord);\n"
    "  if (c.a < 0.75) discard;\n"
    "  vec4 s = texture(u_smap, v_texcoord);\n"
    "  s.rgb *= u_specular_color;\n"
    "  float e = s.a * 128.0 + 0.125;\n"
    "  if (e >= 127.875) e = u_shininess;\n"
    "  c.rgb += s.rgb * pow(rdl, e);\n"
    "  frag_color = vec4(fog(c.rgb), c.a);\n"
    "}\n";

// First ground pass: v_shadow is the position projected by u_texture1 into the shadow texture, and
// v_grid the position in grid cells, kept highp because it addresses the height texture.
static const char terrain_normals_vs[] = HEADER
    "uniform mat4 u_projection;\n"
    "uniform mat4 u_modelview;\n"
    "uniform mat4 u_texture1;\n"
    "uniform float u_spacing_inv;\n"
    "in vec4 vattr_position;\n"
    "in vec4 vattr_texcoord;\n"
    "out vec2 v_texcoord;\n"
    "out vec2 v_shadow;\n"
    "out highp vec2 v_grid;\n"
    "void main() {\n"
    "  v_texcoord = vattr_texcoord.st;\n"
    "  vec4 s = u_texture1 * vattr_position;\n"
    "  v_shadow = s.xy / s.w;\n"
    "  v_grid = vattr_position.xy * u_spacing_inv;\n"
    "  gl_Position = u_projection * (u_modelview * vattr_position);\n"
    "}\n";

// The ground's normal at a grid position, from the heights half a cell to
// each side (composition passes draw world x, z as x, y).
#define GROUND_FRAME                                                             \
    "uniform highp sampler2D u_heights;\n"                                      \
    "uniform highp float u_spacing;\n"                                          \
    "uniform highp float u_heights_dim_inv;\n"                                  \
    "highp float h(highp vec2 g, highp vec2 o) {\n"                             \
    "  return texture(u_heights, (g + 0.5 + o) * u_heights_dim_inv).r;\n"       \
    "}\n"                                                                        \
    "mat3 ground_frame(highp vec2 g) {\n"                                       \
    "  highp float hn = h(g, vec2(0.0, -0.5)), hs = h(g, vec2(0.0, 0.5));\n"    \
    "  highp float he = h(g, vec2(0.5, 0.0)), hw = h(g, vec2(-0.5, 0.0));\n"    \
    "  vec3 x = vec3(u_spacing, he - hw, 0.0);\n"                               \
    "  vec3 z = vec3(0.0, hs - hn, u_spacing);\n"                               \
    "  vec3 r1 = normalize(cross(z, x));\n"                                     \
    "  vec3 r2 = normalize(cross(vec3(1.0, 0.0, 0.0), r1));\n"                  \
    "  return mat3(cross(r1, r2), r1, r2);\n"                                   \
    "}\n"

// Writes the world normal's horizontal components into red and blue and the
// light factor into green: the tile's normal map turned to follow its
// texture axes and tilted onto the ground's slope, so that drawing the
// ground needs no height reads.
static const char terrain_normals_fs[] = FRAG_HEADER GROUND_FRAME
    "uniform sampler2D u_tex;\n"
    "uniform sampler2D u_shadows;\n"
    "in vec2 v_texcoord;\n"
    "in vec2 v_shadow;\n"
    "in highp vec2 v_grid;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec2 a = vec2(dFdx(v_texcoord.s), -dFdy(v_texcoord.s));\n"
    "  float la = length(a);\n"
    "  a = la > 0.0 ? a / la : vec2(1.0, 0.0);\n"
    "  mat2 rot = mat2(a, vec2(-a.y, a.x));\n"
    "  vec4 t = texture(u_tex, v_texcoord);\n"
    "  vec3 n = t.xzy * 2.0 - 1.0;\n"
    "  n.x = -n.x;\n"
    "  n.xz = n.xz * rot;\n"
    "  float shadow = 1.0 - texture(u_shadows, v_shadow).r;\n"
    "  n = normalize(ground_frame(v_grid) * n);\n"
    "  if (n.x * n.x + n.z * n.z > 0.96899414) {\n"
    "    n.y = 0.0;\n"
    "    n = normalize(n) * 0.984375;\n"
    "  }\n"
    "  frag_color = vec4((n.x + 1.0) * 0.5, shadow, (n.z + 1.0) * 0.5, t.a);\n"
    "}\n";

// Hands the fragment stage the eye-space position that the highlight reflects about the normal.
static const char terrain_vs[] = HEADER
    "uniform mat4 u_projection;\n"
    "uniform mat4 u_modelview;\n"
    "in vec4 vattr_position;\n"
    "in vec4 vattr_texcoord;\n"
    "out vec2 v_texcoord;\n"
    "out vec3 v_viewer;\n"
    "void main() {\n"
    "  v_texcoord = vattr_texcoord.st;\n"
    "  vec4 eye = u_modelview * vattr_position;\n"
    "  v_viewer = eye.xyz / eye.w;\n"
    "  gl_Position = u_projection * eye;\n"
    "}\n";

// The composed normal texture already holds the world normal (red and blue,
// the upward part follows from them); it only turns into eye space here.
#define GROUND_NORMAL                                                 \
    "vec3 ground_normal(vec4 p) {\n"                                  \
    "  vec3 n = p.xyz * 2.0 - 1.0;\n"                                 \
    "  n.y = sqrt(max(1.0 - n.z * n.z - n.x * n.x, 0.0));\n"          \
    "  return n;\n"                                                   \
    "}\n"

// Shades the ground from the composed texture: its green is the light factor k, which scales
// diffuse and highlight but not ambient, so shadowed ground keeps its ambient light. The specular
// map's red is the strength and its green the exponent (g * 128 + 0.125). The output is opaque.
static const char terrain_fs[] = FRAG_HEADER FOG GROUND_NORMAL
    "uniform sampler2D u_tex;\n"
    "uniform sampler2D u_nmap;\n"
    "uniform sampler2D u_smap;\n"
    "uniform highp mat4 u_modelview;\n"
    "uniform vec4 u_ambient;\n"
    "uniform vec3 u_diffuse;\n"
    "uniform vec3 u_specular_color;\n"
    "uniform vec3 u_light_position;\n"
    "in vec2 v_texcoord;\n"
    "in vec3 v_viewer;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec4 p = texture(u_nmap, v_texcoord);\n"
    "  float k = p.g;\n"
    "  vec3 N = normalize(mat3(u_modelview) * ground_normal(p));\n"
    "  vec3 L = u_light_position;\n"
    "  float ndl = dot(N, L);\n"
    "  float rdl = max(dot(reflect(normalize(v_viewer), N), L), 0.0);\n"
    "  if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"
    "  vec4 c = u_ambient;\n"
    "  c.rgb += u_diffuse * ndl * k;\n"
    "  c *= texture(u_tex, v_texcoord);\n"
    "  vec4 s = texture(u_smap, v_texcoord);\n"
    "  float e = s.g * 128.0 + 0.125;\n"
    "  c.rgb += s.r * u_specular_color * pow(rdl, e) * k;\n"
    "  frag_color = vec4(fog(c.rgb), 1.0);\n"
    "}\n";

// Ground whose composed specular is plain (no shine anywhere in its
// texture set) needs neither the specular texture nor the highlight, and
// lights in world axes: the sun is turned back out of eye space once per
// vertex, so that a pixel pays one dot product for its light.  The composed
// normal is unit length, and the view rotation keeps it so: this matches
// the shiny program wherever the shine is zero.
static const char terrain_matte_vs[] = HEADER
    "uniform mat4 u_projection;\n"
    "uniform mat4 u_modelview;\n"
    "uniform vec3 u_light_position;\n"
    "in vec4 vattr_position;\n"
    "in vec4 vattr_texcoord;\n"
    "out vec2 v_texcoord;\n"
    "flat out vec3 v_light;\n"
    "void main() {\n"
    "  v_texcoord = vattr_texcoord.st;\n"
    "  v_light = u_light_position * mat3(u_modelview);\n"
    "  gl_Position = u_projection * (u_modelview * vattr_position);\n"
    "}\n";

// Lights the world-axis normal against the sun the vertex stage turned into world axes, with the
// same ambient, diffuse and light factor as terrain_fs but no highlight.
static const char terrain_matte_fs[] = FRAG_HEADER FOG GROUND_NORMAL
    "uniform sampler2D u_tex;\n"
    "uniform sampler2D u_nmap;\n"
    "uniform vec4 u_ambient;\n"
    "uniform vec3 u_diffuse;\n"
    "in vec2 v_texcoord;\n"
    "flat in vec3 v_light;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "  vec4 p = texture(u_nmap, v_texcoord);\n"
    "  float ndl = max(dot(ground_normal(p), v_light), 0.0);\n"
    "  vec4 c = u_ambient;\n"
    "  c.rgb += u_diffuse * ndl * p.g;\n"
    "  c *= texture(u_tex, v_texcoord);\n"
    "  frag_color = vec4(fog(c.rgb), 1.0);\n"
    "}\n";

// One table row: a name for the log and the accessors, and the two stage sources; one source may
// serve several rows, as model_vs does.
struct ShaderProgram {
    const char* name;
    const char* vertex_source;
    const char* fragment_source;
};

// Index i + 1 is program i + 1 of the GL layer.
static const ShaderProgram programs[] = {
    {"unlit", unlit_vs, unlit_fs},
    {"norm_env", model_vs, norm_env_fs},
    {"norm_spec_lit", model_vs, norm_spec_lit_fs},
    {"terrain_normals", terrain_normals_vs, terrain_normals_fs},
    {"terrain", terrain_vs, terrain_fs},
    {"terrain_matte", terrain_matte_vs, terrain_matte_fs},
};
// Six, the number of rows; ids run 1 to PROGRAMS.
enum { PROGRAMS = (int)(sizeof programs / sizeof programs[0]) };

// Sampler units per program.
static const struct {
    // Units follow one scheme: 0 the colour texture, 1 the normal map (the shadows in the
    // composition pass), 2 the specular map, 3 the heights.
    int program;
    const char* name;
    int unit;
} samplers[] = {
    {PROGRAM_UNLIT, "u_tex", 0},           {PROGRAM_NORM_ENV, "u_tex", 0},
    {PROGRAM_NORM_ENV, "u_nmap", 1},       {PROGRAM_NORM_SPEC_LIT, "u_tex", 0},
    {PROGRAM_NORM_SPEC_LIT, "u_nmap", 1},  {PROGRAM_NORM_SPEC_LIT, "u_smap", 2},
    {PROGRAM_TERRAIN_NORMALS, "u_tex", 0}, {PROGRAM_TERRAIN_NORMALS, "u_shadows", 1},
    {PROGRAM_TERRAIN_NORMALS, "u_heights", 3}, {PROGRAM_TERRAIN, "u_tex", 0},
    {PROGRAM_TERRAIN, "u_nmap", 1},        {PROGRAM_TERRAIN, "u_smap", 2},
    {PROGRAM_TERRAIN_MATTE, "u_tex", 0},   {PROGRAM_TERRAIN_MATTE, "u_nmap", 1},
};

// Each name is bound to the GL layer's fixed location in every program before linking, so one
// vertex layout feeds all programs; a name a program does not use is not matched.
static const struct {
    int location;
    const char* name;
} attributes[] = {
    {ATTR_POSITION, "vattr_position"}, {ATTR_NORMAL, "vattr_normal"},   {ATTR_COLOR, "vattr_color"},
    {ATTR_TEXCOORD, "vattr_texcoord"}, {ATTR_TANGENT, "vattr_tangent"}, {ATTR_WEIGHTS, "vattr_weights"},
    {ATTR_BONES, "vattr_bones"},
};

// Linked program per id, 1 to PROGRAMS; index 0 is never written, and 0 marks an id with nothing
// to delete.
static QzGLuint built[PROGRAMS + 1];
// Every shader object created; model_vs is compiled anew for each program that uses it.
static QzGLuint shader_objects[2 * PROGRAMS];
static int shader_object_count;

static void print_log(const char* what, const char* name, const char* log) {
    if (log[0]) kapl_log("%s for %s:\n%s\n", what, name, log);
}

// Compiles one shader; 0 on failure (the log printed either way).
static QzGLuint compile(QzGLenum type, const char* source, const char* name, bool es) {
    QzGLuint s = qzglCreateShader(type);
    if (!s) return 0;
    // Recorded before compiling, so free_shaders also deletes a shader whose compile failed.
    shader_objects[shader_object_count++] = s;
    qzglShaderSource(s, es ? source : source + 18);
    qzglCompileShader(s);
    char log[4096];
    qzglGetShaderInfoLog(s, sizeof log, log);
    print_log(type == QZGL_VERTEX_SHADER ? "vertex shader status" : "fragment shader status", name, log);
    int ok = 0;
    qzglGetShaderiv(s, QZGL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

// Stops at the first compile or link failure, deleting everything made so far; true only when
// every program linked.
bool compile_shaders() {
    int major, minor;
    bool es;
    qzgl_version(&major, &minor, &es);
    for (int i = 0; i < PROGRAMS; i++) {
        const ShaderProgram& p = programs[i];
        kapl_log("Creating \"%s\" shader\n", p.name);
        QzGLuint vs = compile(QZGL_VERTEX_SHADER, p.vertex_source, p.name, es);
        // Each step runs only when the previous one succeeded; a 0 anywhere reaches the cleanup
        // below.
        QzGLuint fs = vs ? compile(QZGL_FRAGMENT_SHADER, p.fragment_source, p.name, es) : 0;
        QzGLuint prog = fs ? qzglCreateProgram() : 0;
        if (prog) {
            // Stored before linking, so a program that then fails to link is still deleted by
            // free_shaders.
            built[i + 1] = prog;
            qzglAttachShader(prog, vs);
            qzglAttachShader(prog, fs);
            // Bindings take effect at link time, so they must precede qzglLinkProgram.
            for (auto& a : attributes) qzglBindAttribLocation(prog, (QzGLuint)a.location, a.name);
            qzglLinkProgram(prog);
            char log[4096];
            qzglGetProgramInfoLog(prog, sizeof log, log);
            print_log("link status", p.name, log);
            int ok = 0;
            qzglGetProgramiv(prog, QZGL_LINK_STATUS, &ok);
            if (!ok) prog = 0;
        }
        if (!prog) {
            free_shaders();
            return false;
        }
        // A later failure uninstalls this program again in free_shaders.
        qzgl_install_program(i + 1, prog);
    }
    // Set only once every program is installed, since each entry names its program by GL-layer id.
    for (auto& s : samplers) qzgl_set_sampler(s.program, s.name, s.unit);
    qzgl_use_program(PROGRAM_UNLIT);
    return true;
}

// Leaves no program current first, then uninstalls and deletes each built program and every
// recorded shader; ids with nothing built are skipped, so it also undoes a partial build.
void free_shaders() {
    qzgl_use_program(PROGRAM_NONE);
    for (int i = 1; i <= PROGRAMS; i++) {
        if (!built[i]) continue;
        qzgl_install_program(i, 0);
        qzglDeleteProgram(built[i]);
        built[i] = 0;
    }
    // The count reset lets the next compile_shaders record from the start.
    for (int i = 0; i < shader_object_count; i++) qzglDeleteShader(shader_objects[i]);
    shader_object_count = 0;
}

int shader_program_count() { return PROGRAMS; }

// Ids outside 1..PROGRAMS give nullptr; id 1 is "unlit".
const char* shader_program_name(int index) { return index >= 1 && index <= PROGRAMS ? programs[index - 1].name : nullptr; }
const char* shader_vertex_source(int index) {
    return index >= 1 && index <= PROGRAMS ? programs[index - 1].vertex_source : nullptr;
}
const char* shader_fragment_source(int index) {
    return index >= 1 && index <= PROGRAMS ? programs[index - 1].fragment_source : nullptr;
}
