#include "gfx/shaders.h"

#include "platform/log.h"

// One program: its name and its two sources.  The renderer fills this table
// with its programs; compiling walks it.
struct ShaderProgram {
    const char* name;
    const char* vertex_source;
    const char* fragment_source;
};

static const ShaderProgram* const programs = nullptr;
static const int program_count = 0;

bool compile_shaders() {
    for (int i = 0; i < program_count; i++) {
        // Each program is compiled here once the GL layer offers the shader calls.
        kapl_log("Compiling shader %s\n", programs[i].name);
    }
    return true;
}

void free_shaders() {}

int shader_program_count() { return program_count; }
