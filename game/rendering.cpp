/*
 * Copies the graphics settings into the terrain, frame, statue, model and rider drawing modules,
 * and once a frame erodes the ground and passes a ration of changed ground blocks to the terrain
 * renderer. apply_render_settings only forwards values, so calling it again after a change is
 * enough; refresh_ground does nothing without a loaded track.
 */
#include "game/rendering.h"

#include "app/launch.h"
#include "app/settings.h"
#include "bike/bike.h"
#include "bike/setup.h"
#include "core/loading.h"
#include "game/views.h"
#include "gfx/frame.h"
#include "gfx/models.h"
#include "gfx/riders.h"
#include "gfx/statue_draw.h"
#include "gfx/terrain_render.h"
#include "track/erosion.h"
#include "track/session.h"

void apply_render_settings() {
    TerrainOptions terrain = {render_settings.detail, render_settings.ground_texture_reduction,
                              render_settings.ground_texture_dim, render_settings.ground_mipmaps != 0};
    terrain_set_options(&terrain);
    // Lens flares are on only for the YES choice; the frame's third option is the inverse of
    // render_settings.fugly.
    FrameOptions frame = {settings.lens_flare.index == CHOICE_YES, settings.billboard_optimize_lookahead,
                          !render_settings.fugly};
    frame_set_options(&frame);
    set_print_orientation(launch_options.print_orientation);
    statue_draw_options((float)settings.model_detail.value, render_settings.reflections != 0);
    models_set_lod(render_settings.lod_scale, render_settings.lod_bias);
    models_set_reference_fov((float)settings.fov.value);
    rider_draw_options(render_settings.reflections != 0, (float)settings.ghost_fade_distance.value);
}

void refresh_ground() {
    if (!loaded_track.loaded) return;
    if (erosion_strength > 0) {
        const RiderSlot* viewed = rider_slot(view_state.viewed_slot);
        float at[3];
        // at is filled only when a bike is viewed, and is passed only in that case.
        if (viewed && viewed->bike) {
            double p[3];
            bike_position(viewed->bike, p);
            for (int i = 0; i < 3; i++) at[i] = (float)p[i];
        }
        // The strength is in 1024ths: erosion_strength 512 gives 0.5.
        apply_erosion(viewed && viewed->bike ? at : nullptr, erosion_strength / 1024.0f, race.tic);
        stutter_checkpoint("erode");
    }
    // The rate counts in powers of two: 0 takes one block a frame.
    int rate = (int)settings.terrain_resync_rate.value;
    // The editor shows every change at once.
    if (view_state.view == VIEW_EDITOR) terrain_refresh(-1, 8000);
    else terrain_refresh(1 << (rate < 0 ? 0 : rate > 20 ? 20 : rate), 8000);
}
