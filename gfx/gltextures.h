#pragma once
// Texture upload for the texture manager (files/images/texture.h): the
// renderer installs this uploader once the GL layer is up, and binds
// textures by id through texture_gl.
#include "gfx/qzgl.h"

// Installs the GL uploader into the texture manager.
void install_texture_uploader();
// The GL name to bind for a texture id: the white default texture for 0 or
// a texture that failed to load.
QzGLuint texture_gl(int id);
// Records a bind of texture id on the active unit (through the queue).
void bind_texture_id(int id);
