#pragma once
// The billboard list: camera-facing pictures standing on the ground, drawn
// sorted back to front once per frame.  The first 2000 entries are reserved
// for roost particles when a track loads (track/roost.h); flaggers, the
// track's `billboards` file and scripts add theirs after them.  Entries are
// addressed by index: the list grows, so pointers into it do not last.
#include <stdint.h>

#include "core/alloc.h"

enum { ROOST_BILLBOARDS = 2000 };

struct Billboard {
    float x, y, z;      // base point; y is the world height
    float size;         // height of the picture
    float height;       // height above ground as given
    float aspect;       // width / height
    int depth_key;      // scratch for the renderer's depth sort
    int texture;        // texture id; 0 = not drawn
    uint8_t color[4];   // multiplies the texture; alpha 0 = not drawn
    bool visible;       // false = not drawn (a free roost particle)
    bool scripted;      // added by the track script: it adds it again at every load
};

extern QzArray<Billboard> billboards;
// Index of the first billboard of the track's `billboards` file (the writer
// and the track script count from it); set by the reset before that file.
extern int first_file_billboard;

// Appends a billboard (aspect 1, white, visible, no texture) and returns its
// index.
int add_billboard();
// Appends a billboard standing `height` above the ground at (x, z); the
// text is a texture name, optionally prefixed "#rrggbb#" for a tint.
// Returns its index.
int create_billboard(float x, float height, float z, float size, float aspect, const char* text);
// Empties the list (track release).
void free_billboards();
