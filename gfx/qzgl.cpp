#include "gfx/qzgl.h"

#include <string.h>

#include "app/alloc.h"
#include "platform/log.h"
#include "platform/window.h"

#define QZGL_APIENTRY

typedef void(QZGL_APIENTRY* ClearFn)(QzGLbitfield);
typedef void(QZGL_APIENTRY* ClearColorFn)(float, float, float, float);
typedef const unsigned char*(QZGL_APIENTRY* GetStringFn)(QzGLenum);
typedef const unsigned char*(QZGL_APIENTRY* GetStringiFn)(QzGLenum, unsigned);
typedef void(QZGL_APIENTRY* GetIntegervFn)(QzGLenum, int*);
typedef void(QZGL_APIENTRY* ReadPixelsFn)(int, int, int, int, QzGLenum, QzGLenum, void*);
typedef void(QZGL_APIENTRY* VoidFn)();
typedef void(QZGL_APIENTRY* EnumFn)(QzGLenum);
typedef void(QZGL_APIENTRY* PixelStoreiFn)(QzGLenum, int);
typedef void(QZGL_APIENTRY* RectFn)(int, int, int, int);

static struct {
    ClearFn Clear;
    ClearColorFn ClearColor;
    GetStringFn GetString;
    GetStringiFn GetStringi;
    GetIntegervFn GetIntegerv;
    ReadPixelsFn ReadPixels;
    VoidFn Finish, Flush;
    EnumFn Enable, Disable, CullFace;
    PixelStoreiFn PixelStorei;
    RectFn Viewport, Scissor;
} gl;
static bool ready;
static char* extensions;

// The table of names: entry point slot, GL name, whether it may be missing.
struct Entry {
    void** slot;
    const char* name;
    bool optional;
};

bool qzgl_init() {
    const Entry entries[] = {
        {(void**)&gl.Clear, "glClear", false},
        {(void**)&gl.ClearColor, "glClearColor", false},
        {(void**)&gl.GetString, "glGetString", false},
        {(void**)&gl.GetStringi, "glGetStringi", true},
        {(void**)&gl.GetIntegerv, "glGetIntegerv", false},
        {(void**)&gl.ReadPixels, "glReadPixels", false},
        {(void**)&gl.Finish, "glFinish", false},
        {(void**)&gl.Flush, "glFlush", false},
        {(void**)&gl.Enable, "glEnable", false},
        {(void**)&gl.Disable, "glDisable", false},
        {(void**)&gl.CullFace, "glCullFace", false},
        {(void**)&gl.PixelStorei, "glPixelStorei", false},
        {(void**)&gl.Viewport, "glViewport", false},
        {(void**)&gl.Scissor, "glScissor", false},
    };
    ready = true;
    for (const Entry& e : entries) {
        *e.slot = kapl_gl_proc(e.name);
        if (!*e.slot && !e.optional) {
            kapl_log("GL entry point %s not found\n", e.name);
            ready = false;
        }
    }
    return ready;
}

bool qzgl_ready() { return ready; }

void qzglClear(QzGLbitfield mask) { gl.Clear(mask); }
void qzglClearColor(float r, float g, float b, float a) { gl.ClearColor(r, g, b, a); }

const char* qzglGetString(QzGLenum name) {
    const unsigned char* s = gl.GetString(name);
    return s ? (const char*)s : "";
}

const char* qzglGetStringi(QzGLenum name, unsigned index) {
    const unsigned char* s = gl.GetStringi ? gl.GetStringi(name, index) : nullptr;
    return s ? (const char*)s : "";
}

void qzglGetIntegerv(QzGLenum name, int* out) { gl.GetIntegerv(name, out); }
void qzglReadPixels(int x, int y, int w, int h, QzGLenum format, QzGLenum type, void* pixels) {
    gl.ReadPixels(x, y, w, h, format, type, pixels);
}
void qzglFinish() { gl.Finish(); }
void qzglFlush() { gl.Flush(); }
void qzglEnable(QzGLenum cap) { gl.Enable(cap); }
void qzglDisable(QzGLenum cap) { gl.Disable(cap); }
void qzglCullFace(QzGLenum mode) { gl.CullFace(mode); }
void qzglPixelStorei(QzGLenum name, int value) { gl.PixelStorei(name, value); }
void qzglViewport(int x, int y, int w, int h) { gl.Viewport(x, y, w, h); }
void qzglScissor(int x, int y, int w, int h) { gl.Scissor(x, y, w, h); }

const char* qzgl_extensions() {
    if (extensions) return extensions;
    // Core contexts have no GL_EXTENSIONS string; build it from the list.
    int count = 0;
    if (gl.GetStringi) gl.GetIntegerv(QZGL_NUM_EXTENSIONS, &count);
    if (count <= 0) {
        extensions = qz_strdup(qzglGetString(QZGL_EXTENSIONS));
        return extensions;
    }
    size_t length = 1;
    for (int i = 0; i < count; i++) length += strlen(qzglGetStringi(QZGL_EXTENSIONS, (unsigned)i)) + 1;
    extensions = (char*)qz_malloc(length);
    extensions[0] = 0;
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
    qz_free(extensions);
    extensions = nullptr;
    memset(&gl, 0, sizeof gl);
    ready = false;
}
