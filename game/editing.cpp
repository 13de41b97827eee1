/*
 * Keeps the editor's state matched to the loaded track and puts the race back on the ground after
 * the editor view is left. editing_follow, called each frame and after each key, frees the editor
 * when no track or heightfield is loaded, and re-initialises it when the load count, the
 * heightfield or its readiness changed. The statics carry the last load count, the last view and
 * the change count at entry between calls.
 */
#include "game/editing.h"

#include "app/launch.h"
#include "bike/bike.h"
#include "core/messages.h"
#include "editor/editor.h"
#include "game/mainloop.h"
#include "game/views.h"
#include "gfx/terrain_render.h"
#include "track/session.h"
#include "track/terrain.h"

static unsigned loads_seen;
// Starts at -1 so that the first call never counts as leaving the editor.
static int last_view = -1;
static int change_count_on_entry;

void editing_open_keys() {
    EditorKeys k = {loop_keys.left, loop_keys.right, loop_keys.up, loop_keys.down, loop_keys.enter,
                    loop_keys.keypad_enter, loop_keys.cursor_left, loop_keys.cursor_right};
    editor_set_keys(&k);
}

float lift_bike_out_of_ground(Bike* bike) {
    float lifted = 0.125f;
    translate_bike(bike, 0, 0.125, 0);
    // 4000 steps is 1000 ft: far above anything a track holds.
    for (int tries = 0; tries < 4000; tries++) {
        bool touched = bike_contact_pass(bike);
        clear_bike_contacts();
        if (!touched) break;
        translate_bike(bike, 0, 0.25, 0);
        lifted += 0.25f;
    }
    // One pass that touches gives lifted 0.375, so the bike ends 0.25 up and 0.25 is returned.
    translate_bike(bike, 0, -0.125, 0);
    return lifted - 0.125f;
}

static void leave_editor() {
    Heightfield* hf = heightfield;
    if (!hf) return;
    hf_mark_dirty(hf, 0, 0, hf->size - 1, hf->size - 1);
    terrain_refresh(-1, -1);
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike) lift_bike_out_of_ground(race.slots[k].bike);
    // Warns only when an edit changed the ground since the view was entered.
    if (hf->change_count != change_count_on_entry)
        show_message("The robots ride the lines they learnt before the edit until the track is loaded again");
}

void editing_follow() {
    if (!launch_options.editor) return;
    if (!loaded_track.loaded || !heightfield) {
        if (editor.ready) editor_free();
    } else if (loaded_track.loads != loads_seen || editor.hf != heightfield || !editor.ready) {
        editor_init(heightfield, loaded_track.folder);
        loads_seen = loaded_track.loads;
    }
    int view = view_state.view;
    if (view == VIEW_EDITOR && last_view != VIEW_EDITOR && heightfield) change_count_on_entry = heightfield->change_count;
    if (last_view == VIEW_EDITOR && view != VIEW_EDITOR) leave_editor();
    last_view = view;
}

void editing_pointer(int x, int y, int width, int height) {
    if (editor.ready) editor_pointer(x, y, width, height);
}

void editing_shutdown() { editor_free(); }
