// Track folders, the session record, the robot roster and the start line-up.
#include "track/session.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/random.h"
#include "files/datafile.h"
#include "platform/log.h"
#include "track/gates.h"
#include "track/terrain.h"

// The single loaded-track record; loaded_track_view hands out a read-only pointer to this same
// object, so the views always see current values.
LoadedTrack loaded_track;
RaceState race;

const LoadedTrack* loaded_track_view() { return &loaded_track; }
const RaceState* race_view() { return &race; }
// Any k outside 0..RIDER_SLOTS-1, negative ones included, gives nullptr rather than a pointer past
// the slot array.
const RiderSlot* rider_slot(int k) { return k >= 0 && k < RIDER_SLOTS ? &race.slots[k] : nullptr; }
NextSession next_session;
TrackList track_list;

// Rider number, personality, bike, then body, head, bike and wheel skins.
const RobotRider robot_roster[ROSTER_SIZE] = {
    {"20", "kestrel", "kx125", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"21", "kestrel", "kx125", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"22", "kestrel", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"23", "kestrel", "kx125", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"24", "kestrel", "kx125", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"25", "kestrel", "yz125", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"26", "kestrel", "yz125", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"27", "kestrel", "yz125", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"28", "kestrel", "yz125", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"29", "kestrel", "yz125", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"30", "kestrel", "cr125", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"31", "kestrel", "cr125", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"32", "kestrel", "cr125", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"33", "kestrel", "cr125", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"34", "kestrel", "cr125", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"35", "kestrel", "rm125", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"36", "kestrel", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"37", "kestrel", "rm125", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"38", "kestrel", "rm125", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"39", "kestrel", "rm125", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"40", "heron", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"41", "heron", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"42", "heron", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"43", "heron", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"44", "heron", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"45", "heron", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"46", "heron", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"47", "heron", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"48", "heron", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"49", "heron", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"50", "heron", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"51", "heron", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"52", "heron", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"53", "heron", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"54", "heron", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"55", "heron", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"56", "heron", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"57", "heron", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"58", "heron", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"59", "heron", "yz250f_se(2006)", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"60", "kestrel", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"61", "kestrel", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"62", "kestrel", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"63", "kestrel", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"64", "kestrel", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"65", "kestrel", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"66", "kestrel", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"67", "kestrel", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"68", "kestrel", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"69", "kestrel", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"70", "kestrel", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"71", "kestrel", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", "", ""},
    {"72", "kestrel", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "", ""},
    {"73", "kestrel", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", "", ""},
    {"74", "kestrel", "rmz250", "@rider_body-alt3.png", "@rider_head-alt1.png", "", ""},
    {"75", "kestrel", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "", ""},
    {"76", "kestrel", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "", ""},
    {"77", "kestrel", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "", ""},
    {"78", "kestrel", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "", ""},
    {"79", "kestrel", "yz250f_se(2006)", "@rider_body-alt2.png", "@rider_head-alt3.png", "", ""},
    {"80", "osprey", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "osprey", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"82", "osprey", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"83", "osprey", "crf250", "@rider_body-alt3.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "osprey", "crf250", "@rider_body-alt1.png", "@rider_head-alt2.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "osprey", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"86", "osprey", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"87", "osprey", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"88", "osprey", "kx250f", "@rider_body-alt2.png", "@rider_head-alt3.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"89", "osprey", "kx250f", "@rider_body-alt3.png", "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"90", "osprey", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"91", "osprey", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "osprey", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "osprey", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"94", "osprey", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"95", "osprey", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"96", "osprey", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"97", "osprey", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"98", "osprey", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"99", "osprey", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
};


// --- the track list ---------------------------------------------------------

// Compares lower-cased bytes: the order of the track menu.
static int compare_names(const char* a, const char* b) {
    // Returns the difference of the first pair of lower-cased bytes that differ, or 0 when both
    // end together; a name that is a prefix of another sorts first because its terminating 0 is
    // below every other byte, so "Dune" comes before "dunes".
    for (;; a++, b++) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        if (ca != cb || !ca) return ca - cb;
    }
}

// The caller owns the result and frees it with qz_free; exactly n bytes are read from text, so
// text need not be terminated within them.
static char* copy_text(const char* text, size_t n) {
    char* s = (char*)qz_malloc(n + 1);
    memcpy(s, text, n);
    s[n] = 0;
    return s;
}

// Stops at a line feed, a carriage return or the end, so "Name\r\n" and "Name\n" both measure 4.
static size_t first_line_length(const char* text) {
    size_t n = 0;
    while (text[n] && text[n] != '\n' && text[n] != '\r') n++;
    return n;
}

void desc_display_name(const char* text, char* out, int size) {
    // A non-positive size writes nothing, not even the terminator.
    if (size <= 0) return;
    size_t n = first_line_length(text);
    // Keeps at most size - 1 bytes so the terminator fits: with size 8, "Mudville Raceway" becomes
    // "Mudvill".
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Length of the terrain file name that ends `name` ("/terrain.hf" and its
// compressed and scrambled variants), 0 when it is not a terrain file.
static size_t terrain_suffix(const char* name) {
    // Each suffix is compared against the end of the whole name, so "/terrain.hf" never matches
    // "x/terrain.hf.gz"; the match ignores case.
    static const char* const suffixes[] = {"/terrain.hf", "/terrain.hf.gz", "/terrain.hf.scram",
                                           "/terrain.hf.gz.scram"};
    size_t len = strlen(name);
    for (const char* suffix : suffixes) {
        size_t n = strlen(suffix);
        // The strict > rejects a name that is only the suffix, which would leave an empty folder:
        // "tracks/dunes/terrain.hf.gz" gives 14 and the folder "tracks/dunes".
        if (len > n && strcasecmp(name + len - n, suffix) == 0) return n;
    }
    return 0;
}

void free_track_list() {
    // find_tracks pushes one name for each folder, so both arrays share the count used here;
    // calling this on an empty list only frees the empty arrays.
    for (int i = 0; i < track_list.folders.count; i++) {
        qz_free(track_list.folders.items[i]);
        qz_free(track_list.names.items[i]);
    }
    qz_array_free(&track_list.folders);
    qz_array_free(&track_list.names);
}

static bool listed(const char* folder) {
    // Case-insensitive, so folders that differ only in case are listed once, under the first
    // spelling the index gives.
    for (int i = 0; i < track_list.folders.count; i++)
        if (strcasecmp(track_list.folders.items[i], folder) == 0) return true;
    return false;
}

int find_tracks() {
    // The list is rebuilt from scratch on every call, so earlier folder and name pointers become
    // invalid.
    free_track_list();
    const char* const* names = build_file_index();
    // The index is a null-terminated list and may itself be null, which leaves the track list
    // empty.
    for (int i = 0; names && names[i]; i++) {
        size_t suffix = terrain_suffix(names[i]);
        if (!suffix) continue;
        // A folder holding several terrain variants is listed once.
        char* folder = copy_text(names[i], strlen(names[i]) - suffix);
        if (listed(folder)) {
            qz_free(folder);
            continue;
        }
        *qz_array_push(&track_list.folders) = folder;
    }
    for (int i = 0; i < track_list.folders.count; i++) {
        const char* folder = track_list.folders.items[i];
        char name[1100];
        // A longer path is cut at the buffer size by snprintf, and the desc lookup then simply
        // fails.
        snprintf(name, sizeof name, "@%s/desc", folder);
        char* text = file_to_string(name);
        // Without a readable desc file, the folder path serves as the display name.
        char* display = text ? copy_text(text, first_line_length(text)) : qz_strdup(folder);
        qz_free(text);
        *qz_array_push(&track_list.names) = display;
    }
    int n = track_list.folders.count;
    char** folders = track_list.folders.items;
    char** display = track_list.names.items;
    // An exchange sort that swaps both arrays together, so folders[i] keeps pairing with
    // display[i]; equal names may change their relative order.
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (compare_names(display[j], display[i]) < 0) {
                char* t = display[i];
                display[i] = display[j];
                display[j] = t;
                t = folders[i];
                folders[i] = folders[j];
                folders[j] = t;
            }
    if (kapl_verbosity())
        for (int i = 0; i < n; i++) kapl_log("%s -> %s\n", folders[i], display[i]);
    // Reports only whether any track exists; the count is still available in track_list.
    return n > 0 ? 1 : 0;
}

// Unlike listed, this match is case-sensitive; the returned pointer lives in track_list and is
// valid until the list is freed or rebuilt.
const char* track_display_name(const char* folder) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (strcmp(track_list.folders.items[i], folder) == 0) return track_list.names.items[i];
    return folder;
}

void set_race_tic(int tic) { race.tic = tic; }

void assign_slot_bike(int k, Bike* bike) {
    // An out-of-range k is silently ignored.
    if (k >= 0 && k < RIDER_SLOTS) race.slots[k].bike = bike;
}

void select_track(const char* folder) {
    // A null folder clears the choice; a longer path is truncated to the record's buffer.
    snprintf(next_session.track, sizeof next_session.track, "%s", folder ? folder : "");
}

// --- slots and the robot roster -----------------------------------------------

void shuffle_roster(int order[ROSTER_SIZE]) {
    // Starts from the identity so every row appears exactly once in the result.
    for (int i = 0; i < ROSTER_SIZE; i++) order[i] = i;
    for (int i = ROSTER_SIZE - 1; i >= 1; i--) {
        // j comes from the generator's upper 16 bits and lies in 0..i-1, so each pass swaps
        // position i with an earlier position.
        int j = (int)((qz_random() >> 16) % (uint32_t)i);
        int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

void settle_slot_codes(int codes[RIDER_SLOTS], bool demo_playing) {
    bool player = false, any = false;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        // The first player code sets the flag; later ones become empty before the occupancy test
        // below, so they do not count as riders.
        if (codes[k] == SLOT_CODE_PLAYER) {
            if (player) codes[k] = SLOT_CODE_EMPTY;
            player = true;
        }
        if (codes[k] != SLOT_CODE_EMPTY) any = true;
    }
    // Turns a line-up with nobody in it into a single robot in slot 0, except during demo
    // playback, where an empty line-up is kept.
    if (!any && !demo_playing) codes[0] = SLOT_CODE_ROBOT;
}

int choose_viewed_slot(const int codes[RIDER_SLOTS]) {
    int viewed = -1;
    // Remembers the first occupied slot as the fallback for line-ups without a player.
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (codes[k] != SLOT_CODE_EMPTY) {
            viewed = k;
            break;
        }
    // Any player slot overrides the fallback, even when it comes after robots.
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (codes[k] == SLOT_CODE_PLAYER) return k;
    return viewed;
}

static bool roster_row_fits(int row, int code) {
    const RobotRider* r = &robot_roster[row];
    // Matches on the bike name's text, so "crf250" fits the 250 code and "kx125" the 125 code.
    if (code == SLOT_CODE_ROBOT_125) return strstr(r->bike, "125") != nullptr;
    if (code == SLOT_CODE_ROBOT_250) return strstr(r->bike, "250") != nullptr;
    // A numbered code fits only the row whose number string equals the decimal of code minus
    // SLOT_CODE_NUMBER: SLOT_CODE_NUMBER + 42 picks row "42".
    if (code >= SLOT_CODE_NUMBER) {
        char number[16];
        snprintf(number, sizeof number, "%d", code - SLOT_CODE_NUMBER);
        return strcmp(r->number, number) == 0;
    }
    // Every other robot code accepts any row.
    return true;
}

int take_roster_row(int code) {
    int* order = race.roster_order;
    // Normalises a corrupted or negative roster_next into 0..79 before indexing.
    int at = race.roster_next % ROSTER_SIZE;
    if (at < 0) at = 0;
    // A fitting row further on changes places with the current one; without
    // one the current row is taken as it is.
    for (int j = at; j < ROSTER_SIZE; j++)
        if (roster_row_fits(order[j], code)) {
            // Example: at 5, order[5] a 125 bike, order[7] a 250 bike and code 250; 5 and 7 change
            // places, order[5] is returned and roster_next becomes 6.
            int t = order[at];
            order[at] = order[j];
            order[j] = t;
            break;
        }
    // After place 79 the next place is 0, so the shuffled roster is reused from its start.
    race.roster_next = (at + 1) % ROSTER_SIZE;
    return order[at];
}

void start_position(int p, float* x, float* z, float* heading) {
    // Without a heightfield the width is 0 and the fallback line-up starts at the origin.
    float width = heightfield ? heightfield->width : 0;
    int g = track_gates.start_count;
    if (p < 0) p = 0;
    // A track without start gates lines riders up 5 apart along x from the terrain's centre: width
    // 1024 and p 2 give x 522, z 512, heading 0.
    if (g == 0) {
        *x = width / 2 + 5.0f * (float)p;
        *z = width / 2;
        *heading = 0;
        return;
    }
    const StartPosition* s = &track_gates.starts[p % g];
    // p mod g picks the gate and p / g the row behind it; with 40 gates, p 45 uses gate 5 at d =
    // (1 + 0.0625) * 10 = 10.625 along the gate's heading vector.
    float d = ((float)(p / g) + 0.0625f) * 10;
    *x = s->x + sinf(s->heading) * d;
    *z = s->z + cosf(s->heading) * d;
    *heading = s->heading;
}

static int local_slot() {
    // Returns -1 when no slot holds a player.
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].code == SLOT_CODE_PLAYER) return k;
    return -1;
}

int start_position_index(int slot) {
    // Outside server races the position index is the slot number itself.
    if (!race.server) return slot;
    int local = local_slot();
    int local_position = race.server_start_position;
    // Out-of-range server positions, NO_START_POSITION included, are treated as none, and the
    // local player then takes position 0.
    if (local_position < 0 || local_position >= NO_START_POSITION) local_position = -1;
    if (slot == local) return local_position < 0 ? 0 : local_position;
    // Everyone else lines up behind the first row, in slot order, around the
    // place the server gave the local player.
    int p = track_gates.start_count;
    // Counts the occupied non-local slots before this one, so the others fill positions from
    // start_count up in slot order.
    for (int k = 0; k < slot; k++)
        if (k != local && race.slots[k].code != SLOT_CODE_EMPTY) p++;
    // Skips the local player's position when it lies past the gates: with 40 gates, the local
    // player at 41 and slots 1 to 3 occupied, they get 40, 42 and 43.
    if (local_position >= track_gates.start_count && p >= local_position) p++;
    return p;
}

void rotate_lineup(int codes[RIDER_SLOTS], int n) {
    // Normalises n into 0..159 so negative shifts work: n = -1 gives 159, moving every entry one
    // place back.
    int shift = ((n % RIDER_SLOTS) + RIDER_SLOTS) % RIDER_SLOTS;
    // A separate buffer is needed because the rotation would otherwise overwrite entries before
    // they are moved.
    int rotated[RIDER_SLOTS];
    for (int i = 0; i < RIDER_SLOTS; i++) rotated[(i + shift) % RIDER_SLOTS] = codes[i];
    memcpy(codes, rotated, sizeof rotated);
}
