#pragma once
// The shader programs (unlit, norm_env, norm_spec_lit, terrain_normals,
// terrain, and terrain_matte: the ground without its highlight, for texture
// sets whose specular is plain) and their sources.  Start-up compiles every program once the GL
// context exists and hands them to the GL layer (gfx/qzgl.h), which owns
// their use and uniforms.  A failure ends start-up ("Can't initialize
// shaders").
//
// Every source starts with "#version 300 es\n//#version 150": an ES context
// uses it as it is, a desktop context skips the first 18 characters so that
// "#version 150" becomes the version line.

// Compiles and links every program, binds the attribute locations before
// linking and sets the sampler units afterwards; false (logs printed, every
// program and shader made so far deleted) when one fails.
bool compile_shaders();
void free_shaders();
// Programs in the table (6).
int shader_program_count();
// The name and sources of program 1..6 (nullptr out of range).
const char* shader_program_name(int index);
const char* shader_vertex_source(int index);
const char* shader_fragment_source(int index);
