#pragma once
// The GL layer.  Everything the game draws goes through these qzgl calls; no
// other module calls GL.  Entry points are looked up by name through the
// platform's GL procedure lookup once a context exists.
//
// The calls take the GL enum values of the standard headers.

typedef unsigned int QzGLenum;
typedef unsigned int QzGLbitfield;

enum {
    QZGL_COLOR_BUFFER_BIT = 0x4000,
    QZGL_DEPTH_BUFFER_BIT = 0x0100,
    QZGL_CULL_FACE = 0x0B44,
    QZGL_SCISSOR_TEST = 0x0C11,
    QZGL_BACK = 0x0405,
    QZGL_PACK_ALIGNMENT = 0x0D05,
    QZGL_UNPACK_ALIGNMENT = 0x0CF5,
    QZGL_RGB = 0x1907,
    QZGL_UNSIGNED_BYTE = 0x1401,
    QZGL_VENDOR = 0x1F00,
    QZGL_RENDERER = 0x1F01,
    QZGL_VERSION = 0x1F02,
    QZGL_EXTENSIONS = 0x1F03,
    QZGL_NUM_EXTENSIONS = 0x821D,
    QZGL_MAJOR_VERSION = 0x821B,
    QZGL_MINOR_VERSION = 0x821C,
};

// Looks up every entry point; false (with the missing name logged) when one
// cannot be found.
bool qzgl_init();
bool qzgl_ready();

void qzglClear(QzGLbitfield mask);
void qzglClearColor(float r, float g, float b, float a);
// "" when the string is not available.
const char* qzglGetString(QzGLenum name);
const char* qzglGetStringi(QzGLenum name, unsigned index);
void qzglGetIntegerv(QzGLenum name, int* out);
void qzglReadPixels(int x, int y, int width, int height, QzGLenum format, QzGLenum type, void* pixels);
void qzglFinish();
void qzglFlush();
void qzglEnable(QzGLenum cap);
void qzglDisable(QzGLenum cap);
void qzglCullFace(QzGLenum mode);
void qzglPixelStorei(QzGLenum name, int value);
void qzglViewport(int x, int y, int width, int height);
void qzglScissor(int x, int y, int width, int height);

// Every extension name, space-separated (from GL_EXTENSIONS or, in core
// contexts, the indexed list).  The text lives until qzgl_shutdown().
const char* qzgl_extensions();
void qzgl_shutdown();
