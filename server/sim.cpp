// Server-side tracks and robots on the session of the game's modules.
#include "server/sim.h"

#include <stdio.h>
#include <string.h>

#include "race/race.h"
#include "replay/state.h"
#include "session/reset.h"
#include "track/session.h"
#include "track/terrain.h"

bool sim_load_track(const char* folder, uint8_t digest[20], float* size) {
    select_track(folder);
    race.server = false;
    reset_session(nullptr, false, false, 0, 1, 0);
    // Fails when the track did not load, has no heightfield, or a different folder ended up loaded
    // than the one asked for; the size reported is the heightfield's width.
    if (!loaded_track.loaded || !heightfield || strcmp(loaded_track.folder, folder)) return false;
    memcpy(digest, loaded_track.digest.bytes, 20);
    *size = heightfield->width;
    return true;
}

// Set by start_robots; is_robot accepts only slots in first_robot .. first_robot + robot_count -
// 1.
static int first_robot, robot_count;

// Robots from the roster in their race slots; nobody else is simulated here
// (the clients' riders live on their own machines).
static int start_robots(int first, int count, int skill, int duration, int laps, int drop_tic) {
    int codes[RIDER_SLOTS] = {};
    if (first < 0 || first >= RIDER_SLOTS) return 0;
    // Cuts the range so it ends at the last rider slot; slots before `first` keep code 0.
    if (count > RIDER_SLOTS - first) count = RIDER_SLOTS - first;
    for (int k = first; k < first + count; k++) codes[k] = SLOT_CODE_ROBOT;
    race.server = false;
    reset_session(codes, false, false, duration, laps, skill);
    race.drop_tic = drop_tic;   // the server's gate drop, not a random one
    // The tic counter restarts at zero so robots_tic can follow the server's session tic from
    // there.
    set_race_tic(0);
    first_robot = first;
    robot_count = 0;
    // Counts only the slots that got a bike after the reset, so the result can be below `count`.
    for (int k = first; k < first + count; k++) robot_count += race.slots[k].bike != nullptr;
    return robot_count;
}

static void robots_tic(int tic) {
    // The server's tic is set before each step, so the robots run on the server's clock rather
    // than their own.
    set_race_tic(tic);
    run_tic();
}

static bool is_robot(int slot) {
    return slot >= first_robot && slot < first_robot + robot_count && race.slots[slot].bike &&
           race.slots[slot].kind == RIDER_ROBOT;
}

static bool robot_state(int slot, uint8_t record[RECORD_BYTES], int* laps, int32_t* lap_tic) {
    if (!is_robot(slot)) return false;
    RiderStateRecord r;
    pack_rider_state(race.slots[slot].bike, state_range_from_terrain(), &r);
    memcpy(record, r.b, RECORD_BYTES);
    *laps = laps_completed(slot);
    *lap_tic = lap_end_tic(slot, *laps - 1);
    return true;
}

static bool robot_info(int slot, RiderInfo* out) {
    if (!is_robot(slot)) return false;
    // Zeroed first so any field not filled below is empty.
    memset(out, 0, sizeof *out);
    const RiderSlot& s = race.slots[slot];
    snprintf(out->model, sizeof out->model, "%s", s.model);
    // A missing skin is sent as an empty string.
    for (int i = 0; i < 4; i++) snprintf(out->skins[i], sizeof out->skins[i], "%s", s.skins[i] ? s.skins[i] : "");
    snprintf(out->number, sizeof out->number, "%s", s.number);
    snprintf(out->name, sizeof out->name, "%s", s.name);
    return true;
}

// Listed in the field order of ServerRobots: start, tic, state, info.
const ServerRobots sim_robots = {start_robots, robots_tic, robot_state, robot_info};
