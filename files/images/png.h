#pragma once
// PNG reading and writing through the file layer.
//
// png_load decodes to 8 bits per sample with the file's own channel count:
// 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA.  Palettes are expanded to RGB (RGBA when
// the palette has transparency), grey below 8 bits is widened, a tRNS chunk
// becomes an alpha channel, 16-bit colour is stripped to 8 bits.  Only 16-bit
// grey without alpha keeps its precision: bits = 16, one uint16_t per pixel in
// host byte order.  Rows are top row first, tightly packed.

struct DataFile;

struct Image {
    int width, height;
    int channels;           // 1..4
    int bits;               // 8 or 16 (16 only with 1 channel)
    unsigned char* pixels;  // width * height * channels * bits / 8 bytes
    char* text;             // the text chunks, "key text\n" each; nullptr when none
};

// The largest picture any decoder accepts: at most IMAGE_MAX_SIDE pixels on a
// side and IMAGE_MAX_PIXELS in all (a 4097 x 4097 terrain and an 8192 x 8192
// texture fit).  Decoders check a file's dimensions with image_size_ok, in
// 64-bit arithmetic, before they allocate anything for its pixels.
enum { IMAGE_MAX_SIDE = 16384 };
const long long IMAGE_MAX_PIXELS = 1LL << 26;
bool image_size_ok(long long width, long long height);

// name is a data name or a plain path.  False (nothing logged, *out cleared,
// the reason in why when given) when the file is missing, is not a readable
// PNG or is larger than the limits above.
bool png_load(const char* name, Image* out, char* why = nullptr, int why_size = 0);
void image_free(Image* im);
// Converts in place to 8-bit RGB (3 channels) or RGBA (4, when there is alpha).
void image_to_rgb(Image* im);
// Converts in place to 16-bit grey: 8-bit samples are widened by repeating the
// byte (255 becomes 65535); of colour images the first (red) channel is kept
// and alpha is dropped.
void image_to_grey16(Image* im);

// Writes a PNG: channels 1..4 at 8 bits, or 1 channel at 16 bits (uint16_t in
// host order).  Rows top first.  name is a data name (written to the home
// folder) or a plain path; missing folders are created.  The file is saved
// whole or not at all (data_save_open).  False on failure.
bool png_save(const char* name, int width, int height, int channels, int bits, const void* pixels);
// The same into a file open for writing (a save handle of several files that
// are committed together); false when the picture cannot be encoded.
bool png_write(DataFile* f, int width, int height, int channels, int bits, const void* pixels);
// The same for a bottom-up buffer such as a frame read back from GL.
bool png_save_bottom_up(const char* name, int width, int height, int channels, int bits, const void* pixels);
