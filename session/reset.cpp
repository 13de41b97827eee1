// The session reset: loading and releasing the chosen track, building the
// riders of every slot, and the reset itself.
#include "session/reset.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/tics.h"
#include "bike/bike.h"
#include "bike/models.h"
#include "bike/setup.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "files/images/texture.h"
#include "net/client.h"
#include "platform/log.h"
#include "platform/process.h"
#include "race/race.h"
#include "race/driver.h"
#include "race/line_analysis.h"
#include "race/lines.h"
#include "race/series.h"
#include "replay/demo.h"
#include "script/script.h"
#include "audio/engine_sound.h"
#include "audio/track_sounds.h"
#include "track/billboards.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "track/roost.h"
#include "track/scenery.h"
#include "track/session.h"
#include "track/statues.h"
#include "track/terrain.h"

// A practice reset sets the race tic to this value, 300 seconds' worth of tics, instead of 0.
static const int practice_start_tic = 300 * tics_per_second;
// A race with a time limit sets both its final and half-race lap to this value, in place of the
// lap counts a race by laps uses.
static const int no_time = 1000000;

SessionOptions session_options;

// --- loading --------------------------------------------------------------------

// Every step of the reset shows its message (which also logs it).
static void step(const char* message) { show_loading(message); }

// Streams a data file into the digest in fixed chunks, so memory use does not grow with the file's
// size. A file that cannot be opened adds nothing; it does not fail the load.
static void digest_named(DigestState* d, const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) return;
    const int chunk = 65536;
    char* buf = (char*)qz_malloc(chunk);
    int n;
    while ((n = data_read(f, buf, chunk)) > 0) digest_add(d, buf, (size_t)n);
    qz_free(buf);
    data_close(f);
}

static void digest_track_file(DigestState* d, const char* file) {
    char name[1100];
    snprintf(name, sizeof name, "@%s/%s", loaded_track.folder, file);
    digest_named(d, name);
}

// Each distinct statue model, in statue order.
static void digest_statue_models(DigestState* d) {
    // A model name is hashed only at its first occurrence, and statues without a model are
    // skipped. For example, models A, B, A hash A then B. Because the order follows the statue
    // list, reordering statues changes the digest.
    const QzArray<Statue>* list = &track_statues.statues;
    for (int i = 0; i < list->count; i++) {
        const char* model = list->items[i].model_name;
        if (!model) continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; j++)
            seen = list->items[j].model_name && strcmp(list->items[j].model_name, model) == 0;
        if (!seen) digest_named(d, model);
    }
}

// Steps 8 to 18 of the reset: loads the chosen folder.  False when the
// terrain cannot be loaded; no track is current then.
static bool load_track(const char* folder) {
    // The record is filled first because digest_track_file builds its paths from
    // loaded_track.folder.
    snprintf(loaded_track.folder, sizeof loaded_track.folder, "%s", folder);
    snprintf(loaded_track.display_name, sizeof loaded_track.display_name, "%s", track_display_name(folder));
    DigestState digest;
    digest_begin(&digest);
    free_statues();

    step("Scanning");
    // These files are hashed before the terrain is loaded. Changing this list or its order changes
    // the digest of every track that has these files.
    static const char* const scanned[] = {"terrain.hf", "terrain.png", "texturelist",
                                          "tilemap",    "tileinfo",    "nofrills.js"};
    for (const char* file : scanned) {
        loading_tick("Scanning");
        digest_track_file(&digest, file);
    }
    char at_folder[520];
    snprintf(at_folder, sizeof at_folder, "@%s", folder);
    if (kapl_verbosity()) kapl_log("Loading '%s'\n", at_folder);

    load_lighting(folder);
    // On failure the record is blanked, including the folder set above, so no track counts as
    // current and no digest is stored.
    if (!load_terrain(at_folder)) {
        loaded_track.loaded = false;
        loaded_track.folder[0] = 0;
        loaded_track.display_name[0] = 0;
        return false;
    }
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after hf creation\n", texture_memory_used());

    // The digest takes, in order: the scanned files, timing_gates, statues, and then each statue
    // model. Keep this order or digests will no longer match.
    digest_track_file(&digest, "timing_gates");
    load_gates(folder);
    allocate_line_sets(line_set_count(), LINES_PER_SET);
    reserve_roost_billboards();

    step("Loading flaggers");
    load_flaggers(folder);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after flagger creation\n", texture_memory_used());
    step("Loading billboards");
    // Records where the file's billboards begin, so billboards already in the list keep the lower
    // indices.
    first_file_billboard = billboards.count;
    load_billboards(folder);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after billboard creation\n",
                 texture_memory_used());
    step("Loading statues");
    digest_track_file(&digest, "statues");
    // Same split for statues: the ones loaded from the file start at this index.
    track_statues.first_file_statue = track_statues.statues.count;
    char name[1100];
    snprintf(name, sizeof name, "@%s/statues", folder);
    load_statues(name);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after statue creation\n", texture_memory_used());

    step("Loading map");
    load_map(folder);
    // The grid is sized from the heightfield, so it must come after load_terrain.
    build_statue_grid(heightfield->width);

    // The model names exist only once load_statues has run, which is why they are hashed this
    // late, just before the digest is closed.
    digest_statue_models(&digest);
    loaded_track.digest = digest_end(&digest);
    load_cameras(folder);
    reset_erosion();
    heightfield->server_race = race.server;
    loaded_track.loaded = true;
    loaded_track.loads++;
    return true;
}

// The track's script: a server race runs nofrills.js, the part of the track
// every rider shares (it is in the track digest); offline the track's
// frills.js runs when it has one.  Either falls back to the other.
static const char* choose_track_script(char* name, int size) {
    // For example, a server race on folder "hill" returns "@hill/nofrills.js" when that script is
    // found, and "@hill/frills.js" otherwise. The fallback name is returned without checking that
    // it exists.
    const char* first = race.server ? "nofrills.js" : "frills.js";
    const char* second = race.server ? "frills.js" : "nofrills.js";
    snprintf(name, (size_t)size, "%s/%s", loaded_track.folder, first);
    snprintf(name, (size_t)size, "@%s/%s", loaded_track.folder, data_exists(name) ? first : second);
    return name;
}

// Blanks the record the same way a failed load does, so the same-folder comparison in
// reset_session cannot match a track that has been freed. loads is left as it is.
void free_track() {
    kapl_log("Deallocating track\n");
    free_line_sets();
    free_statues();
    free_gates();
    free_roost();
    free_billboards();
    free_scenery();
    free_terrain();
    loaded_track.loaded = false;
    loaded_track.folder[0] = 0;
    loaded_track.display_name[0] = 0;
    kapl_log("Finished deallocating track\n");
}

// --- riders ------------------------------------------------------------------------

static void clear_slot(RiderSlot* s, int code) {
    // Zeroes the whole slot, including its bike pointer, so callers must only use this on a slot
    // whose bike is already destroyed or was never built. skins become "" so they are never null,
    // and roster_row -1 means no roster row.
    memset(s, 0, sizeof *s);
    s->code = code;
    s->kind = RIDER_REMOTE;
    s->roster_row = -1;
    for (const char*& skin : s->skins) skin = "";
}

// A rider's look as demos, the profile and the server give it (gear, bike,
// wheels, helmet) in the slot's order (body, head, bike, wheel); the texts
// outlive the session.
static void take_look(RiderSlot* s, const char* gear, const char* bike, const char* wheel, const char* helmet) {
    // Reorders the arguments into slot order. For example, gear "g", bike "b", wheel "w", helmet
    // "h" gives skins {"g","h","b","w"}. A null argument becomes "".
    const char* look[4] = {gear, helmet, bike, wheel};
    for (int i = 0; i < 4; i++) s->skins[i] = look[i] ? look[i] : "";
}

// Chooses who rides in slot k from its code; false when nobody does.
static bool choose_rider(int k) {
    RiderSlot* s = &race.slots[k];
    int code = s->code;
    // An empty slot is filled only during demo playback, with the demo's next rider, so demo
    // riders take empty slots in ascending k. Their number stays blank from clear_slot.
    if (code == SLOT_CODE_EMPTY) {
        if (!demo_playing()) return false;
        s->kind = RIDER_REMOTE;
        const DemoRider* r = demo_next_rider(s->model, sizeof s->model, s->name, sizeof s->name);
        if (!r) return false;
        take_look(s, r->skins[0], r->skins[1], r->skins[2], r->skins[3]);
        return true;
    }
    if (code == SLOT_CODE_PLAYER) {
        s->kind = RIDER_LOCAL;
        // The local player rides the profile's bike model (the default model
        // before the profile has been set up) under the profile's number,
        // name and look.
        const RiderProfile& p = rider_profile;
        const char* model = choice_text(&p.bike);
        // An empty bike choice falls back to the default model; null profile texts become "".
        snprintf(s->model, sizeof s->model, "%s", *model ? model : default_bike_model());
        snprintf(s->number, sizeof s->number, "%s", p.number.value ? p.number.value : "");
        snprintf(s->name, sizeof s->name, "%s", p.name.value ? p.name.value : "");
        take_look(s, p.rider_texture.value, p.bike_texture.value, p.wheel_texture.value, p.head_texture.value);
        return true;
    }
    if (code == SLOT_CODE_REMOTE) {
        s->kind = RIDER_REMOTE;
        // A remote code with no rider known to the network gives an empty slot.
        const RiderInfo* r = net_slot_rider(k);
        if (!r) return false;
        snprintf(s->model, sizeof s->model, "%s", r->model);
        snprintf(s->number, sizeof s->number, "%s", r->number);
        snprintf(s->name, sizeof s->name, "%s", r->name);
        take_look(s, r->skins[0], r->skins[1], r->skins[2], r->skins[3]);
        return true;
    }
    // Robots are the three robot codes or any code from SLOT_CODE_NUMBER up. Every other code
    // gives no rider.
    bool robot = code == SLOT_CODE_ROBOT || code == SLOT_CODE_ROBOT_125 ||
                 code == SLOT_CODE_ROBOT_250 || code >= SLOT_CODE_NUMBER;
    if (!robot) return false;
    // The robot's bike, number and look come from its roster row. Its name is always "Roborider".
    int row = take_roster_row(code);
    const RobotRider* r = &robot_roster[row];
    s->kind = RIDER_ROBOT;
    s->roster_row = row;
    snprintf(s->number, sizeof s->number, "%s", r->number);
    snprintf(s->name, sizeof s->name, "Roborider");
    snprintf(s->model, sizeof s->model, "%s", r->bike);
    take_look(s, r->body_skin, r->bike_skin, r->wheel_skin, r->head_skin);
    return true;
}

// Builds and places the bike of slot k.  The one place the reset touches
// bike assembly.
static bool build_slot_bike(int k, float x, float z, float heading) {
    RiderSlot* s = &race.slots[k];
    // The bike goes by its present name everywhere (the results, the demo,
    // the replay), not by an older one a roster or a file still uses.
    const char* model = bike_model_rename(s->model);
    // Copies only when a different string comes back. Copying the slot's own buffer onto itself
    // with snprintf would overlap source and destination.
    if (model != s->model) snprintf(s->model, sizeof s->model, "%s", model);
    Bike* bike = create_bike(k, s->model);
    // A failed build assigns no bike, so the caller can clear the slot.
    if (!bike) return false;
    // Remote and replayed riders are posed from their recorded states.
    set_bike_local(bike, s->kind != RIDER_REMOTE);
    place_bike(bike, x, z, heading);
    assign_slot_bike(k, bike);
    // skins[2] is the bike skin in slot order.
    engine_sound_setup_bike(k, bike, s->skins[2]);
    return true;
}

static void load_riders() {
    step("Loading bikes");
    for (int k = 0; k < RIDER_SLOTS; k++) {
        loading_tick("Loading bikes");
        RiderSlot* s = &race.slots[k];
        // The slot keeps its code while everything else is cleared, so it rides empty this
        // session.
        if (!choose_rider(k)) {
            int code = s->code;
            clear_slot(s, code);
            continue;
        }
        float x, z, heading;
        // The grid position comes from start_position_index(k), not from k directly.
        start_position(start_position_index(k), &x, &z, &heading);
        if (!build_slot_bike(k, x, z, heading)) {
            int code = s->code;
            clear_slot(s, code);
            continue;
        }
        if (s->kind == RIDER_ROBOT)
            set_personality(k, robot_test ? "tester" : robot_roster[s->roster_row].personality);
    }
    loading_done("Loading bikes");
}

static void destroy_riders() {
    step("Cleaning up");
    kapl_log("Deallocating bikes\n");
    free_slot_voices();
    for (int k = 0; k < RIDER_SLOTS; k++) {
        // Only slots with a bike destroy one, but every slot is reset to the empty code.
        if (race.slots[k].bike) destroy_bike(k);
        clear_slot(&race.slots[k], SLOT_CODE_EMPTY);
    }
    kapl_log("Finished deallocating bikes\n");
}

void close_session() {
    destroy_riders();
    free_race_progress();
    if (loaded_track.loaded) free_track();
    // -1 means no slot is viewed.
    race.viewed_slot = -1;
}

RendererDue renderer_due;

// --- the reset ------------------------------------------------------------------------

void reset_session(const int* codes, bool play_demo, bool record_demo, int time_limit, int laps,
                   int skill) {
    // Runs first, while the ending session's slots and race state are still intact.
    record_series_result();
    show_loading("Resetting...");
    kapl_log("Resetting\n");
    reset_longest_loading_message();

    // A nonzero fixed_seed makes the roster shuffle and the offline drop tic repeat from run to
    // run. Otherwise the wall clock seeds them.
    qz_seed_rng(next_session.fixed_seed ? next_session.fixed_seed : (uint32_t)time(nullptr));
    shuffle_roster(race.roster_order);
    race.roster_next = 0;

    step("Remembering lines");
    // Lines are written back for the skill they were read at, and this must happen before
    // clear_line_sets and before any free_track. A lines_skill below 0 skips the write.
    if (loaded_track.loaded && loaded_track.lines_skill >= 0)
        write_lines(loaded_track.folder, loaded_track.lines_skill);
    clear_line_sets();
    finish_demo_recording();

    destroy_riders();

    set_race_tic(0);
    race.resets++;
    race.time_limit = time_limit;
    race.laps = laps;
    race.skill = skill;
    race.gate_warning_tics = 5 * tics_per_second;
    // Offline, the drop comes 13 seconds plus twice a unit random value after the start. For
    // example, a value of 0.5 gives 14 s. A server race uses the server's drop tic.
    race.drop_tic = race.server
                           ? race.server_drop_tic
                           : (int)((13.0 + qz_random_unit() * 2.0) * tics_per_second);
    if (!play_demo) close_demo_playback();
    const char* demo_folder = play_demo ? demo_track() : nullptr;
    char chosen[512];
    // During demo playback the demo's track replaces the one chosen for the next session.
    snprintf(chosen, sizeof chosen, "%s", demo_folder ? demo_folder : next_session.track);
    race.practice = codes == nullptr;

    destroy_track_script();
    free_track_sounds();
    // The world keeps no contact from the session that ended.
    clear_bike_contacts();

    // A picture that failed to load is tried again once per session.
    texture_forget_failures();
    // Server races always reload, so the digest is recomputed. For example, an offline reset on
    // the same folder keeps the track and only resets erosion.
    bool keep = loaded_track.loaded && !race.server && !next_session.force_reload &&
                strcmp(loaded_track.folder, chosen) == 0;
    if (keep) {
        reset_erosion();
    } else {
        if (loaded_track.loaded) free_track();
        next_session.force_reload = false;
        texture_new_generation();
        renderer_due.new_generation = true;
        // A failed load returns with the riders destroyed and no track current. new_generation
        // stays set but no purge is marked.
        if (!load_track(chosen)) return;
    }

    int slot_codes[RIDER_SLOTS];
    if (race.practice) {
        // Only slot 0 rides in practice; every other slot gets code 0.
        memset(slot_codes, 0, sizeof slot_codes);
        slot_codes[0] = SLOT_CODE_PLAYER;
        set_race_tic(practice_start_tic);
    } else {
        // codes must hold RIDER_SLOTS entries.
        memcpy(slot_codes, codes, sizeof slot_codes);
    }
    settle_slot_codes(slot_codes, demo_playing());
    race.viewed_slot = choose_viewed_slot(slot_codes);
    // The slots take their settled codes here, because choose_rider reads them back from each
    // slot.
    for (int k = 0; k < RIDER_SLOTS; k++) clear_slot(&race.slots[k], slot_codes[k]);

    read_lines(loaded_track.folder, skill);
    // Remembered so the next reset writes these lines back at the same skill.
    loaded_track.lines_skill = skill;
    step("Analyzing lines");
    analyze_lines();

    load_riders();

    // Recording begins only once the riders are built.
    if (record_demo) begin_demo_recording();
    reset_roost();
    mark_line_sets_used(-1000000);

    step("Loading track script");
    char script_name[1100];
    load_track_script(choose_track_script(script_name, sizeof script_name));
    loading_done("Loading track script");
    // The shift gives whole megabytes. For example, 52428800 bytes shows as 50.
    show_message("%d MB texture memory used\n", (int)(texture_memory_used() >> 20));
    // With renderer_purges set, the purge is left to the renderer. Otherwise unrequested textures
    // are deleted now.
    if (next_session.renderer_purges) renderer_due.purge = true;
    else texture_purge(false);

    if (time_limit > 0) {
        race.half_race_lap = race.final_lap = no_time;
    } else {
        race.final_lap = laps;
        // For example, 3 laps give half-race lap 2, and 4 laps also give 2.
        race.half_race_lap = (laps + 1) / 2;
    }
    // Every checkpoint restarts with weight 1 and a zero counter.
    for (int i = 0; i < track_gates.checkpoint_count; i++) {
        track_gates.checkpoints[i].weight = 1;
        track_gates.checkpoints[i].counter = 0;
    }
    raise_start_gate();
    reset_race_progress();
    begin_race();

    if (race.practice) net_send_practice_notice();
    double delay = 0;
    // Covers the messages since reset_longest_loading_message at the start of this reset.
    const char* slowest = longest_loading_message(&delay);
    kapl_log("Max loading delay was %f (%s)\n", delay, slowest ? slowest : "");

    write_results_file();

    int viewed = race.viewed_slot;
    // When the chosen slot has no bike, the lowest slot with a bike is viewed instead. If no slot
    // has a bike, the camera setup below is skipped.
    if (viewed < 0 || !race.slots[viewed].bike) {
        for (int k = 0; k < RIDER_SLOTS; k++)
            if (race.slots[k].bike) {
                race.viewed_slot = k;
                break;
            }
    }
    if (race.viewed_slot >= 0 && race.slots[race.viewed_slot].bike) {
        double p[3];
        bike_position(race.slots[race.viewed_slot].bike, p);
        race.free_camera_start[0] = (float)p[0];
        // The free camera starts 5 units above the viewed bike.
        race.free_camera_start[1] = (float)p[1] + 5;
        race.free_camera_start[2] = (float)p[2];
        // The local player's bike takes the profile's setup, unless it is
        // already moving (the mechanic cannot work on a moving bike).
        if (race.slots[race.viewed_slot].kind == RIDER_LOCAL)
            request_setup_apply(race.slots[race.viewed_slot].bike);
    }
    kapl_boost_process();
}
