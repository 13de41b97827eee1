// Track folders, the loaded track and the session reset.
#include "track/session.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "app/launch.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/tics.h"
#include "bike/bike.h"
#include "bike/models.h"
#include "bike/setup.h"
#include "files/datafile.h"
#include "files/images/texture.h"
#include "net/client.h"
#include "platform/log.h"
#include "platform/process.h"
#include "race/race.h"
#include "race/robots.h"
#include "race/series.h"
#include "replay/demo.h"
#include "script/script.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "track/roost.h"
#include "track/billboards.h"
#include "track/scenery.h"
#include "track/statues.h"
#include "track/terrain.h"

Session session;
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

static const int practice_start_tic = 300 * tics_per_second;
static const int no_time = 1000000;

// --- the track list ---------------------------------------------------------

// Compares lower-cased bytes: the order of the track menu.
static int compare_names(const char* a, const char* b) {
    for (;; a++, b++) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        if (ca != cb || !ca) return ca - cb;
    }
}

static char* copy_text(const char* text, size_t n) {
    char* s = (char*)qz_malloc(n + 1);
    memcpy(s, text, n);
    s[n] = 0;
    return s;
}

static size_t first_line_length(const char* text) {
    size_t n = 0;
    while (text[n] && text[n] != '\n' && text[n] != '\r') n++;
    return n;
}

void desc_display_name(const char* text, char* out, int size) {
    if (size <= 0) return;
    size_t n = first_line_length(text);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Length of the terrain file name that ends `name` ("/terrain.hf" and its
// compressed and scrambled variants), 0 when it is not a terrain file.
static size_t terrain_suffix(const char* name) {
    static const char* const suffixes[] = {"/terrain.hf", "/terrain.hf.gz", "/terrain.hf.scram",
                                           "/terrain.hf.gz.scram"};
    size_t len = strlen(name);
    for (const char* suffix : suffixes) {
        size_t n = strlen(suffix);
        if (len > n && strcasecmp(name + len - n, suffix) == 0) return n;
    }
    return 0;
}

void free_track_list() {
    for (int i = 0; i < track_list.folders.count; i++) {
        qz_free(track_list.folders.items[i]);
        qz_free(track_list.names.items[i]);
    }
    qz_array_free(&track_list.folders);
    qz_array_free(&track_list.names);
}

static bool listed(const char* folder) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (strcasecmp(track_list.folders.items[i], folder) == 0) return true;
    return false;
}

int find_tracks() {
    free_track_list();
    const char* const* names = build_file_index();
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
        snprintf(name, sizeof name, "@%s/desc", folder);
        char* text = file_to_string(name);
        char* display = text ? copy_text(text, first_line_length(text)) : qz_strdup(folder);
        qz_free(text);
        *qz_array_push(&track_list.names) = display;
    }
    int n = track_list.folders.count;
    char** folders = track_list.folders.items;
    char** display = track_list.names.items;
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
    return n > 0 ? 1 : 0;
}

const char* track_display_name(const char* folder) {
    for (int i = 0; i < track_list.folders.count; i++)
        if (strcmp(track_list.folders.items[i], folder) == 0) return track_list.names.items[i];
    return folder;
}

void select_track(const char* folder) {
    snprintf(session.selected, sizeof session.selected, "%s", folder ? folder : "");
}

// --- slots and the robot roster -----------------------------------------------

void shuffle_roster(int order[ROSTER_SIZE]) {
    for (int i = 0; i < ROSTER_SIZE; i++) order[i] = i;
    for (int i = ROSTER_SIZE - 1; i >= 1; i--) {
        int j = (int)((qz_random() >> 16) % (uint32_t)i);
        int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

void settle_slot_codes(int codes[RIDER_SLOTS], bool demo_playing) {
    bool player = false, any = false;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        if (codes[k] == SLOT_CODE_PLAYER) {
            if (player) codes[k] = SLOT_CODE_EMPTY;
            player = true;
        }
        if (codes[k] != SLOT_CODE_EMPTY) any = true;
    }
    if (!any && !demo_playing) codes[0] = SLOT_CODE_ROBOT;
}

int choose_viewed_slot(const int codes[RIDER_SLOTS]) {
    int viewed = -1;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (codes[k] != SLOT_CODE_EMPTY) {
            viewed = k;
            break;
        }
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (codes[k] == SLOT_CODE_PLAYER) return k;
    return viewed;
}

static bool roster_row_fits(int row, int code) {
    const RobotRider* r = &robot_roster[row];
    if (code == SLOT_CODE_ROBOT_125) return strstr(r->bike, "125") != nullptr;
    if (code == SLOT_CODE_ROBOT_250) return strstr(r->bike, "250") != nullptr;
    if (code >= SLOT_CODE_NUMBER) {
        char number[16];
        snprintf(number, sizeof number, "%d", code - SLOT_CODE_NUMBER);
        return strcmp(r->number, number) == 0;
    }
    return true;
}

int take_roster_row(int code) {
    int* order = session.roster_order;
    int at = session.roster_next % ROSTER_SIZE;
    if (at < 0) at = 0;
    // A fitting row further on changes places with the current one; without
    // one the current row is taken as it is.
    for (int j = at; j < ROSTER_SIZE; j++)
        if (roster_row_fits(order[j], code)) {
            int t = order[at];
            order[at] = order[j];
            order[j] = t;
            break;
        }
    session.roster_next = (at + 1) % ROSTER_SIZE;
    return order[at];
}

void start_position(int p, float* x, float* z, float* heading) {
    float width = heightfield ? heightfield->width : 0;
    int g = track_gates.start_count;
    if (p < 0) p = 0;
    if (g == 0) {
        *x = width / 2 + 5.0f * (float)p;
        *z = width / 2;
        *heading = 0;
        return;
    }
    const StartPosition* s = &track_gates.starts[p % g];
    float d = ((float)(p / g) + 0.0625f) * 10;
    *x = s->x + sinf(s->heading) * d;
    *z = s->z + cosf(s->heading) * d;
    *heading = s->heading;
}

static int local_slot() {
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (session.slots[k].code == SLOT_CODE_PLAYER) return k;
    return -1;
}

int start_position_index(int slot) {
    if (!session.server) return slot;
    int local = local_slot();
    int local_position = session.server_start_position;
    if (local_position < 0 || local_position >= NO_START_POSITION) local_position = -1;
    if (slot == local) return local_position < 0 ? 0 : local_position;
    // Everyone else lines up behind the first row, in slot order, around the
    // place the server gave the local player.
    int p = track_gates.start_count;
    for (int k = 0; k < slot; k++)
        if (k != local && session.slots[k].code != SLOT_CODE_EMPTY) p++;
    if (local_position >= track_gates.start_count && p >= local_position) p++;
    return p;
}

// --- loading --------------------------------------------------------------------

// Every step of the reset shows its message (which also logs it).
static void step(const char* message) { show_loading(message); }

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
    snprintf(name, sizeof name, "@%s/%s", session.folder, file);
    digest_named(d, name);
}

// Each distinct statue model, in statue order.
static void digest_statue_models(DigestState* d) {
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
    snprintf(session.folder, sizeof session.folder, "%s", folder);
    snprintf(session.display_name, sizeof session.display_name, "%s", track_display_name(folder));
    DigestState digest;
    digest_begin(&digest);
    free_statues();

    step("Scanning");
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
    if (!load_terrain(at_folder)) {
        session.track_loaded = false;
        session.folder[0] = 0;
        session.display_name[0] = 0;
        return false;
    }
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after hf creation\n", texture_memory_used());

    digest_track_file(&digest, "timing_gates");
    load_gates(folder);
    reserve_roost_billboards();

    step("Loading flaggers");
    load_flaggers(folder);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after flagger creation\n", texture_memory_used());
    step("Loading billboards");
    load_billboards(folder);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after billboard creation\n",
                 texture_memory_used());
    step("Loading statues");
    digest_track_file(&digest, "statues");
    track_statues.first_file_statue = track_statues.statues.count;
    char name[1100];
    snprintf(name, sizeof name, "@%s/statues", folder);
    load_statues(name);
    if (kapl_verbosity())
        kapl_log("%lu bytes texture memory used after statue creation\n", texture_memory_used());

    step("Loading map");
    load_map(folder);
    build_statue_grid(heightfield->width);

    digest_statue_models(&digest);
    session.digest = digest_end(&digest);
    load_cameras(folder);
    reset_erosion();
    heightfield->server_race = session.server;
    session.track_loaded = true;
    return true;
}

void free_track() {
    kapl_log("Deallocating track\n");
    free_line_sets();
    free_statues();
    free_gates();
    free_roost();
    free_billboards();
    free_scenery();
    free_terrain();
    session.track_loaded = false;
    session.folder[0] = 0;
    session.display_name[0] = 0;
    kapl_log("Finished deallocating track\n");
}

// --- riders ------------------------------------------------------------------------

static void clear_slot(RiderSlot* s, int code) {
    memset(s, 0, sizeof *s);
    s->code = code;
    s->kind = RIDER_REMOTE;
    s->roster_row = -1;
    for (const char*& skin : s->skins) skin = "";
}

// Chooses who rides in slot k from its code; false when nobody does.
static bool choose_rider(int k) {
    RiderSlot* s = &session.slots[k];
    int code = s->code;
    if (code == SLOT_CODE_EMPTY) {
        if (!demo_playing()) return false;
        s->kind = RIDER_REMOTE;
        return demo_next_rider(s->model, sizeof s->model, s->name, sizeof s->name);
    }
    if (code == SLOT_CODE_PLAYER) {
        s->kind = RIDER_LOCAL;
        // The local player rides the profile's bike model (the default model
        // before the profile has been set up).
        const char* model = choice_text(&rider_profile.bike);
        snprintf(s->model, sizeof s->model, "%s", *model ? model : default_bike_model());
        return true;
    }
    if (code == SLOT_CODE_REMOTE) {
        s->kind = RIDER_REMOTE;
        return net_slot_rider(k, s->model, sizeof s->model, s->name, sizeof s->name);
    }
    bool robot = code == SLOT_CODE_ROBOT || code == SLOT_CODE_ROBOT_125 ||
                 code == SLOT_CODE_ROBOT_250 || code >= SLOT_CODE_NUMBER;
    if (!robot) return false;
    int row = take_roster_row(code);
    const RobotRider* r = &robot_roster[row];
    s->kind = RIDER_ROBOT;
    s->roster_row = row;
    snprintf(s->number, sizeof s->number, "%s", r->number);
    snprintf(s->name, sizeof s->name, "Roborider");
    snprintf(s->model, sizeof s->model, "%s", r->bike);
    s->skins[0] = r->body_skin;
    s->skins[1] = r->head_skin;
    s->skins[2] = r->bike_skin;
    s->skins[3] = r->wheel_skin;
    return true;
}

// Builds and places the bike of slot k.  The one place the reset touches
// bike assembly.
static bool build_slot_bike(int k, float x, float z, float heading) {
    RiderSlot* s = &session.slots[k];
    Bike* bike = create_bike(k, bike_model_rename(s->model));
    if (!bike) return false;
    // Remote and replayed riders are posed from their recorded states.
    bike->local = s->kind != RIDER_REMOTE;
    place_bike(bike, x, z, heading);
    s->bike = bike;
    return true;
}

static void load_riders() {
    step("Loading bikes");
    for (int k = 0; k < RIDER_SLOTS; k++) {
        loading_tick("Loading bikes");
        RiderSlot* s = &session.slots[k];
        if (!choose_rider(k)) {
            int code = s->code;
            clear_slot(s, code);
            continue;
        }
        float x, z, heading;
        start_position(start_position_index(k), &x, &z, &heading);
        if (!build_slot_bike(k, x, z, heading)) {
            int code = s->code;
            clear_slot(s, code);
            continue;
        }
        if (s->kind == RIDER_LOCAL) {
            const dReal* p = dBodyGetPosition(s->bike->bodies[BODY_FRAME]);
            for (int i = 0; i < 3; i++) session.camera_start[i] = (float)p[i];
        }
        if (s->kind == RIDER_ROBOT)
            set_personality(k, robot_test ? "tester" : robot_roster[s->roster_row].personality);
    }
    loading_done("Loading bikes");
}

static void destroy_riders() {
    step("Cleaning up");
    kapl_log("Deallocating bikes\n");
    for (int k = 0; k < RIDER_SLOTS; k++) {
        if (session.slots[k].bike) destroy_bike(k);
        clear_slot(&session.slots[k], SLOT_CODE_EMPTY);
    }
    kapl_log("Finished deallocating bikes\n");
}

void close_session() {
    destroy_riders();
    free_race_progress();
    if (session.track_loaded) free_track();
    session.viewed_slot = -1;
}

// --- the reset ------------------------------------------------------------------------

void reset_session(const int* codes, bool play_demo, bool record_demo, int time_limit, int laps,
                   int skill) {
    record_series_result();
    show_loading("Resetting...");
    kapl_log("Resetting\n");
    reset_longest_loading_message();

    qz_seed_rng((uint32_t)time(nullptr));
    shuffle_roster(session.roster_order);
    session.roster_next = 0;

    step("Remembering lines");
    if (session.track_loaded && session.lines_skill >= 0)
        write_lines(session.folder, session.lines_skill);
    clear_line_sets();
    finish_demo_recording();

    destroy_riders();

    session.tic = 0;
    session.time_limit = time_limit;
    session.laps = laps;
    session.skill = skill;
    session.gate_warning_tics = 5 * tics_per_second;
    session.drop_tic = session.server
                           ? session.server_drop_tic
                           : (int)((13.0 + qz_random_unit() * 2.0) * tics_per_second);
    const char* demo_folder = play_demo ? demo_track() : nullptr;
    char chosen[512];
    snprintf(chosen, sizeof chosen, "%s", demo_folder ? demo_folder : session.selected);
    session.practice = codes == nullptr;

    destroy_track_script();
    // The world keeps no contact from the session that ended.
    if (bike_contacts) dJointGroupEmpty(bike_contacts);

    bool keep = session.track_loaded && !session.server && !session.force_reload &&
                strcmp(session.folder, chosen) == 0;
    if (keep) {
        reset_erosion();
    } else {
        if (session.track_loaded) free_track();
        session.force_reload = false;
        if (!load_track(chosen)) return;
    }

    int slot_codes[RIDER_SLOTS];
    if (session.practice) {
        memset(slot_codes, 0, sizeof slot_codes);
        slot_codes[0] = SLOT_CODE_PLAYER;
        session.tic = practice_start_tic;
    } else {
        memcpy(slot_codes, codes, sizeof slot_codes);
    }
    settle_slot_codes(slot_codes, demo_playing());
    session.viewed_slot = choose_viewed_slot(slot_codes);
    for (int k = 0; k < RIDER_SLOTS; k++) clear_slot(&session.slots[k], slot_codes[k]);
    bike_tic = session.tic;

    read_lines(session.folder, skill);
    session.lines_skill = skill;
    step("Analyzing lines");
    analyze_lines();

    load_riders();

    if (record_demo) begin_demo_recording();
    reset_roost();
    mark_line_sets_used(-1000000);

    step("Loading track script");
    char script[1100];
    snprintf(script, sizeof script, "%s/nofrills.js", session.folder);
    if (data_exists(script)) {
        snprintf(script, sizeof script, "@%s/nofrills.js", session.folder);
    } else {
        snprintf(script, sizeof script, "@%s/frills.js", session.folder);
    }
    load_track_script(script);
    loading_done("Loading track script");
    show_message("%d MB texture memory used\n", (int)(texture_memory_used() >> 20));

    if (time_limit > 0) {
        session.half_race_lap = session.final_lap = no_time;
    } else {
        session.final_lap = laps;
        session.half_race_lap = (laps + 1) / 2;
    }
    for (int i = 0; i < track_gates.checkpoint_count; i++) {
        track_gates.checkpoints[i].weight = 1;
        track_gates.checkpoints[i].counter = 0;
    }
    raise_start_gate();
    reset_race_progress();

    if (session.practice) net_send_practice_notice();
    double delay = 0;
    const char* slowest = longest_loading_message(&delay);
    kapl_log("Max loading delay was %f (%s)\n", delay, slowest ? slowest : "");

    session.paused = false;
    write_results_file();

    int viewed = session.viewed_slot;
    if (viewed < 0 || !session.slots[viewed].bike) {
        for (int k = 0; k < RIDER_SLOTS; k++)
            if (session.slots[k].bike) {
                session.viewed_slot = k;
                break;
            }
    }
    if (session.viewed_slot >= 0 && session.slots[session.viewed_slot].bike) {
        const dReal* p = dBodyGetPosition(session.slots[session.viewed_slot].bike->bodies[BODY_FRAME]);
        session.free_camera[0] = (float)p[0];
        session.free_camera[1] = (float)p[1] + 5;
        session.free_camera[2] = (float)p[2];
        // The local player's bike takes the profile's setup, unless it is
        // already moving (the mechanic cannot work on a moving bike).
        if (session.slots[session.viewed_slot].kind == RIDER_LOCAL)
            request_setup_apply(session.slots[session.viewed_slot].bike);
    }
    kapl_boost_process();
}
