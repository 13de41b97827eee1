/*
 * Passes the session reset's renderer work to the models, textures, statues and rider looks, in
 * the order the header sets out.
 */
#include "gfx/session_graphics.h"

#include "files/images/texture.h"
#include "gfx/models.h"
#include "gfx/riders.h"
#include "gfx/statue_draw.h"
#include "session/reset.h"
#include "track/session.h"

void session_graphics_start() { next_session.renderer_purges = true; }

void follow_session_graphics() {
    if (renderer_due.new_generation) models_new_generation();
    if (renderer_due.purge) {
        statue_draw_prepare();
        free_rider_looks();
        models_purge(false);
        texture_purge(false);
    }
    renderer_due = RendererDue{};
}
