#include "gfx/session_graphics.h"

#include "gfx/models.h"
#include "gfx/riders.h"
#include "gfx/statue_draw.h"
#include "session/reset.h"

static void track_loading() { models_new_generation(); }

static void release_unused() {
    statue_draw_prepare();
    free_rider_looks();
    models_purge(false);
}

void install_session_graphics() { set_session_graphics_hooks(track_loading, release_unused); }
