#pragma once
// The shader programs.  Start-up compiles every program once the GL context
// exists; a failure ends start-up ("Can't initialize shaders").

// Compiles and links every program of the table; false when one fails.
bool compile_shaders();
void free_shaders();
// Programs in the table (0 until the renderer adds its programs).
int shader_program_count();
