#pragma once
// The texture manager.  Every texture of the game is asked for by name here;
// equal names share one id.  Ids are positive (0 means none) and stay valid
// until a purge deletes the texture.
//
// Loading finds the file through the file layer, recognises the format from
// its first word (P6/P3/P5/P2 PNM, K6/K7, ANIM1 animations, LINK files, else
// PNG with its ".info" side file), builds a full mipmap chain, makes the
// sides powers of two, drops levels by the texture-detail setting and levels
// that add no detail, and hands the chain to the uploader that the renderer
// installs (texture_set_uploader).  Without an uploader (tools, the server,
// tests that need only names) a name is registered and nothing is read.
//
// Name rules: a leading "!" is never reduced by the detail setting;
// "-repeat." repeats both ways, "-hrepeat." horizontally, "-vrepeat."
// vertically, otherwise the texture clamps to its edges.
#include <stddef.h>
#include <stdint.h>

#include "files/images/pnm.h"

// What the renderer does with a prepared chain.
enum {
    TEXTURE_REPEAT_S = 1,
    TEXTURE_REPEAT_T = 2,
    TEXTURE_NO_MIPMAPS = 4,
    TEXTURE_COMPRESS = 8,
};
struct TextureUploader {
    // A new GPU texture from a chain of `levels` levels; its GPU name (0 on
    // failure) and the bytes it uses.
    unsigned (*create)(const uint8_t* chain, int width, int height, int channels, int levels, int flags,
                       size_t* bytes);
    // Replaces every level of an existing texture (animations, custom frames).
    void (*replace)(unsigned gpu_name, const uint8_t* chain, int width, int height, int channels, int levels);
    void (*destroy)(unsigned gpu_name);
};
void texture_set_uploader(const TextureUploader* uploader);

// Settings the manager reads: the reduction level for names without "!"
// (clamp(10 - model_texture_detail, 0, 10)) and the compression choice
// (0 never, 1 when the info text holds "[compress]", 2 always), and whether
// deletions and reductions are logged.
void texture_set_options(int reduction, int compress, bool verbose);

// The id for `name` (an @-name or path); 0 for a null or empty name, or when
// the texture cannot be loaded (with an uploader installed).  A load that
// failed logs its reason once ("Warning: ... in 'name'"); the name then
// fails at once, without reading, until texture_forget_failures (every
// session reset) or a new generation.
int texture_load(const char* name);
void texture_forget_failures();
// The name registered under `id`, or nullptr for 0 or an unknown id.
const char* texture_name(int id);
// The info text (PNG text chunks, then the ".info" side file), or "".
const char* texture_info(int id);
// The GPU name to bind for `id`; 0 when there is none.
unsigned texture_gpu_name(int id);
// Size of the uploaded top level (0 x 0 when unknown).
void texture_size(int id, int* width, int* height);
// Bytes of texture memory in use.
unsigned long texture_memory_used();

// Sessions: textures not requested since the last new generation are
// deleted by texture_purge(false); texture_purge(true) deletes everything.
// Textures loaded before the first new generation (start-up pictures) are
// permanent.  Ids of deleted textures are never given out again.
void texture_new_generation();
void texture_purge(bool all);
// Forgets every name (ids start again at 1, and the generation at the
// permanent one).
void texture_shutdown();

// Animated textures (".seq" files): advanced to the current tick once per
// frame; restart and pause by texture id.
void texture_update_animations(int tick);
void texture_restart_animation(int id, int tick);
void texture_pause_animation(int id);

// Custom frames: a script draws an animated texture's picture itself from
// the animation's own frames.  Begin clears a scratch picture of the
// animation's size (made on first use) to transparent black; paste draws a
// rectangle of one frame of the sequence into it, the rectangles given as
// fractions of the texture's width and height (source x, y, destination
// x, y, width, height); end builds the scratch's mipmaps and uploads them
// in place of the picture shown.  The shown picture stays until the
// animation itself moves to another picture.  Each returns false for a
// texture without an animation (and paste for a frame outside the sequence
// or numbers that are not finite; end before any begin).
//
// Paste rules: a position f becomes texel round(f * size - 0.5), rounding
// halves up (the texel the edge falls in), a width or height the nearest
// whole number of texels; the rectangle is clipped to the picture at both
// ends.  RGB pictures are copied.  RGBA texels composite with source alpha a
// over destination alpha b: a = 0 keeps the destination unless b = 0; a =
// 255 or b = 0 copies the source; b = 255 blends (s a + d (255 - a)) / 255
// to alpha 255; otherwise with n = b (255 - a) + 255 a the colour is
// (s a 255 + d b (255 - a)) / n and the alpha a + b (255 - a) / 255.
bool texture_begin_custom_frame(int id);
bool texture_paste_custom_frame(int id, int frame, float source_x, float source_y, float dest_x, float dest_y,
                                float width, float height);
bool texture_end_custom_frame(int id);
// The scratch picture's top level as last drawn (nullptr before any
// begin), with its size and channels.
const uint8_t* texture_custom_frame_pixels(int id, int* width, int* height, int* channels);

// The image cache: a picture's pixels kept in memory by name (PNG, PNM,
// K6/K7; 8-bit RGB or RGBA, rows top first) for whoever draws from them on
// the CPU.  A name is decoded once; asking again refreshes its generation,
// and texture_purge deletes the images not asked for since the last new
// generation as it deletes textures.  nullptr when the picture cannot be
// read.  The pixels stay valid until the purge that deletes them.
const uint8_t* image_cache_get(const char* name, int* width, int* height, int* channels);
// Images held now.
int image_cache_count();

// Reads a whole data file (an @-name or path) into memory, at most max_bytes;
// nullptr when it cannot be opened or is larger.  qz_free the result.
uint8_t* read_data_file(const char* name, size_t max_bytes, size_t* size);

// The readers other modules use: any of the formats above from a data file,
// converted to RGB (rgb) or grey (pgm: the first channel).
bool read_rgb_file(const char* name, PnmImage* out, char* error, int error_size);
bool read_grey_file(const char* name, PnmImage* out, char* error, int error_size);

// --- preparation, shared with tests -----------------------------------------------

// What happens to a chain before upload: the final size, the levels kept and
// whether a "reduced to" message was printed.  chain is replaced when the
// picture had to be resampled.
struct PreparedTexture {
    uint8_t* chain;      // qz_malloc'd; the first kept level first
    int width, height;   // the kept top level
    int levels;
    int channels;
    int start_width, start_height;  // the size the preparation started from
    bool reduced;        // redundant levels were dropped
};
// Takes ownership of chain (a full chain of width x height).
void prepare_texture(uint8_t* chain, int width, int height, int channels, int reduction, bool max_alpha,
                     const char* name, PreparedTexture* out);
// The wrap flags a name asks for.
int texture_wrap_flags(const char* name);
