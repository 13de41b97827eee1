#pragma once
// Camera keyframes played back as the view: the keys (replay/keycam.h) on
// the curve of keycam_view (gfx/frame.h) while keycam mode is on.
#include "gfx/frame.h"
#include "replay/keycam.h"

// The keyed camera at the tic when keycam mode is on and there are keys
// (eye, axes and field of view; the rest of cam is left alone); false
// otherwise.
bool keycam_camera(int tic, FrameCamera* cam);
