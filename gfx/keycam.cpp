/*
 * Replaces the frame camera's eye, axes and field of view with keyed ones at a tic.
 */
#include "gfx/keycam.h"

bool keycam_camera(int tic, FrameCamera* cam) {
    if (!keycam.mode || keycam.count < 1) return false;
    float rotation[4];
    keycam_view(keycam.keys, keycam.count, tic, cam->eye, rotation, &cam->fov);
    quat_axes(rotation, cam->axes);
    return true;
}
