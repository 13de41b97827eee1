// The chat line and console commands.
#include "app/console.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/launch.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "audio/engine_sound.h"
#include "bike/bike.h"
#include "bike/setup.h"
#include "bike/tyres.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "net/client.h"
#include "replay/demo.h"
#include "replay/keycam.h"
#include "race/race.h"
#include "track/decals.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/terrain.h"

Console console;
// viewed_slot starts at -1, so commands that need a viewed bike do nothing until the game writes a
// slot here.
ConsoleView console_view = {-1, {0, 0, 0}, 0, 0};
ConsoleRequests console_requests;

// used starts at 1 because slot 0 always counts; last_chat lies far in the past, so the first chat
// line always passes the two-second check.
void console_reset() {
    memset(&console, 0, sizeof console);
    console.used = 1;
    console.last_chat = -1e9;
}

const char* console_text() { return console.field; }

// --- commands ------------------------------------------------------------------------

enum Match { EXACT, PREFIX, WORD };

// One entry of the commands table; match decides how match() compares the name and where the
// argument text begins.
struct Command {
    const char* name;
    Match match;
    void (*run)(const char* args);
};

static void toggle(int* flag, const char* label) {
    *flag = !*flag;
    show_message("%.60s %s", label, *flag ? "ON" : "OFF");
}

// "namedemo": the first word, with ".qzdemo" appended unless it ends so.
enum { DEMO_NAME_WORD_MAX = 1016 };
static void name_demo(const char* args) {
    // Refused while a time trial is active as well as when nothing is being recorded.
    if (!demo_recording() || time_trial.active) {
        show_message("Not currently recording a demo");
        return;
    }
    while (isspace((unsigned char)*args)) args++;
    // Only the first word is kept: "namedemo run1 extra" names the demo "run1.qzdemo".
    size_t n = strcspn(args, " \t\r\n");
    if (n > DEMO_NAME_WORD_MAX) {
        show_message("Name too long");
        return;
    }
    // Eight bytes beyond the word limit hold the seven-character ending plus the terminator: 1016
    // + 7 + 1 = 1024.
    char name[DEMO_NAME_WORD_MAX + 8];
    memcpy(name, args, n);
    name[n] = 0;
    const char* ending = ".qzdemo";
    // The n < 7 test keeps the comparison from starting before the buffer; a name already ending
    // in ".qzdemo" is left as it is.
    if (n < 7 || strcmp(name + n - 7, ending)) strcat(name, ending);
    set_demo_name(name);
    show_message("Demo name updated");
}

static bool read_int(const char* args, int* out) { return sscanf(args, "%d", out) == 1; }

// A file name argument: the text without the blanks around it.  False for
// an empty name, one of size characters or more, or one holding a control
// byte (the file layer keeps names inside the data folders itself).
static bool file_argument(const char* args, char* out, size_t size) {
    while (isspace((unsigned char)*args)) args++;
    size_t n = strlen(args);
    while (n > 0 && isspace((unsigned char)args[n - 1])) n--;
    // n >= size is refused so the terminator still fits in out.
    if (n == 0 || n >= size) return false;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)args[i] < 32 || args[i] == 127) return false;
    memcpy(out, args, n);
    out[n] = 0;
    return true;
}

// "@" + folder + "/" + the name argument; false when the name is no name.
static bool data_path(const char* folder, const char* args, char* out, size_t size) {
    char name[1024];
    if (!file_argument(args, name, sizeof name)) return false;
    // snprintf returns the full length it wanted, so a path cut short by size counts as failure.
    return snprintf(out, size, "@%s/%s", folder, name) < (int)size;
}

static Bike* viewed_bike() {
    int s = console_view.viewed_slot;
    // Any slot outside 0..RIDER_SLOTS-1, including the -1 of no view, gives no bike.
    return s >= 0 && s < RIDER_SLOTS ? race.slots[s].bike : nullptr;
}

static void save_track_info(const char*) {
    if (!loaded_track.loaded) return;
    const char* folder = loaded_track.folder;
    const char* longname = folder;
    // The folder name itself serves as longname unless a track_list entry with the same folder has
    // a non-empty name; with several such entries the last one wins.
    for (int i = 0; i < track_list.folders.count; i++)
        if (!strcmp(track_list.folders.items[i], folder) && track_list.names.items[i][0])
            longname = track_list.names.items[i];
    char path[600], hash[41];
    snprintf(path, sizeof path, "@%s.trackinfo", folder);
    digest_to_hex(loaded_track.digest, hash);
    DataFile* f = data_save_open(path);
    if (f) {
        data_printf(f, "dir=%s\nlongname=%s\n", folder, longname);
        data_printf(f, "firstlap=%d\nnormallap=%d\n", track_gates.first_lap_count, track_gates.normal_lap_count);
        data_printf(f, "gatecount=%d\nhash=%s\n", track_gates.checkpoint_count, hash);
    }
    // The commit runs only when the open succeeded; either failure gives the same warning.
    if (f && data_save_commit(f)) show_message("Track info saved to %s.trackinfo", folder);
    else show_warning("Error saving %s.trackinfo", folder);
}

static void render_stats(const char*) {
    launch_options.draw_render_stats = 1;
    console_requests.reset_render_stats = true;
}

// The billboard list holds a few thousand entries; a look-ahead beyond
// that batches nothing more.
enum { BBOPT_MAX = 4096 };
static void bbopt(const char* args) {
    int n;
    if (!read_int(args, &n)) {
        show_message("Usage: bbopt <places>");
        return;
    }
    // Out-of-range values are clamped rather than refused: "bbopt 9000" stores 4096, "bbopt -3"
    // stores 0.
    n = n < 0 ? 0 : n > BBOPT_MAX ? BBOPT_MAX : n;
    settings.billboard_optimize_lookahead = n;
    console_requests.render_settings = true;
    show_message("Billboard optimization window is now %d", n);
}

static void pipe_command(const char* args) {
    float length = 1.75f, spread = 0.3f, gain = -0.75f;
    int first = 0, last = 15;
    // sscanf stops at the first field it cannot read, so later values keep their defaults: "pipe 2
    // 0.5" gives length 2, spread 0.5, gain -0.75, first 0, last 15.
    sscanf(args, "%f %f %f %d %d", &length, &spread, &gain, &first, &last);
    if (!isfinite(length) || !isfinite(spread) || !isfinite(gain)) {
        show_message("Usage: pipe <length> <spread> <gain> <first> <last>");
        return;
    }
    // With no viewed bike the command ends quietly, with no message.
    if (!viewed_bike()) return;
    engine_sound_set_pipe(console_view.viewed_slot, length, spread, gain, first, last);
    show_message("Pipe updated");
}

static void cam_angle(const char* args) {
    float yaw, pitch;
    if (sscanf(args, "%f %f", &yaw, &pitch) != 2 || !isfinite(yaw) || !isfinite(pitch)) {
        show_message("Usage: camangle <yaw> <pitch>");
        return;
    }
    if (!viewed_bike()) return;
    console_requests.aim_camera = true;
    // fmod keeps the sign of its input: 450 becomes 90 degrees, pi/2 radians; -450 becomes -90,
    // -pi/2.
    console_requests.yaw = (float)(fmod(yaw, 360.0) * M_PI / 180);
    console_requests.pitch = (float)(fmod(pitch, 360.0) * M_PI / 180);
    show_message("Camera aimed");
}

static void fov_command(const char* args) {
    double v;
    // sscanf only checks that a number is present; apply_setting gets the whole argument text and
    // has the last word on whether it is accepted, and any failure shows the usage line.
    if (sscanf(args, "%lf", &v) != 1 || isnan(v) || !apply_setting("fov", args)) {
        show_message("Usage: fov <degrees>");
        return;
    }
    show_message("fov set");
}

// Bin i counts frames shorter than 2^i tics: 128 >> i frames per second.
static void fps_histogram(const char*) {
    char line[160];
    int n = 0;
    for (int i = 0; i < HISTOGRAM_BINS; i++)
        n += snprintf(line + n, sizeof line - (size_t)n, "%d=%d ", 128 >> i, tic_clock.histogram[i]);
    show_message("%s", line);
    // The counts start again from zero after each report.
    reset_histogram();
}

static void save_frame_times_command(const char*) {
    if (save_frame_times()) show_message("Frame times saved to \"frametimes.txt\"");
    else show_warning("Error opening \"frametimes.txt\" for writing");
}

static void read_setup(const char* args) {
    char path[1100];
    if (!data_path("setups", args, path, sizeof path) || !read_profile_file(path)) {
        show_warning("Error reading setup");
        return;
    }
    // The network hears of the new profile even when no bike is viewed; the setup reaches a bike
    // only when the viewed slot holds a local rider.
    net_rider_info_changed();
    Bike* bike = viewed_bike();
    if (bike && race.slots[console_view.viewed_slot].kind == RIDER_LOCAL) request_setup_apply(bike);
    show_message("Setup updated");
}

static void write_setup(const char* args) {
    char path[1100];
    if (!data_path("setups", args, path, sizeof path) || !write_profile_file(path)) {
        show_warning("Error writing setup");
        return;
    }
    show_message("Setup written");
}

static void add_key(const char*) {
    // Records the free camera as the game last wrote it into console_view, together with the
    // current field of view and race tic.
    keycam_add_free_camera(console_view.free_pos, console_view.free_yaw, console_view.free_pitch,
                           (float)settings.fov.value, race.tic);
}

static void read_keys(const char* args) {
    char name[1024];
    if (!file_argument(args, name, sizeof name)) name[0] = 0;  // reads nothing, says so
    keycam_read(name);
}

static void write_keys(const char* args) {
    char name[1024];
    if (!file_argument(args, name, sizeof name)) name[0] = 0;
    keycam_write(name);
}

// Every file-index entry whose line holds the text, ignoring case.
static void list_files(const char* args) {
    char text[CONSOLE_LINE_MAX + 1] = "";
    // When the argument is empty or refused, text stays "", and every index entry is shown.
    file_argument(args, text, sizeof text);
    build_file_index();
    for (int i = 0; i < file_index_size(); i++) {
        char line[2100];
        describe_index_entry(i, line, sizeof line);
        // The match ignores case and may fall anywhere in the line.
        if (!text[0] || strcasestr(line, text)) show_message("%s", line);
    }
}

static void message_lines(const char* args) {
    int n;
    if (!read_int(args, &n)) {
        show_message("Usage: messagelines <lines>");
        return;
    }
    // Clamped to 0..MESSAGE_RING, and the value goes both into settings and to the message
    // display.
    n = n < 0 ? 0 : n > MESSAGE_RING ? MESSAGE_RING : n;
    settings.message_lines = n;
    set_message_lines(n);
    show_message("Maximum showing messages is now %d", n);
}

static void demo_backups_command(const char* args) {
    int n;
    if (!read_int(args, &n)) {
        show_message("Usage: demobackups <count>");
        return;
    }
    settings.demo_backups = n;
    demo_backups = n;
    show_message("Now keeping %d demo backups", n);
}

static void map_scale(const char* args) {
    float v;
    if (sscanf(args, "%f", &v) != 1 || isnan(v)) {
        show_message("Usage: mapscale <scale>");
        return;
    }
    // NaN was refused above; everything else is clamped, so 20 stores 8, 0.01 stores 0.125, and an
    // infinity stores a bound.
    settings.map_scale = v < 0.125f ? 0.125f : v > 8 ? 8 : v;
    show_message("Map scale set to %f", settings.map_scale);
}

static void height_volume(const char*) {
    const Heightfield* hf = heightfield;
    if (!hf) return;
    double sum = 0;
    // The sample count size * size is formed in long before the loop runs over it.
    for (long i = 0; i < (long)hf->size * hf->size; i++) sum += hf->heights[i];
    show_message("%f\n", sum);
}

static void toggle_decals(const char*) {
    set_decals_hidden(!decals_hidden());
    show_message("%.60s %s", "Hide decals", decals_hidden() ? "ON" : "OFF");
}

static void report_stutter(const char* args) {
    double v;
    // Zero is accepted; negative, non-finite or missing values show the usage line.
    if (sscanf(args, "%lf", &v) != 1 || !isfinite(v) || v < 0) {
        show_message("Usage: reportstutter <seconds>");
        return;
    }
    set_stutter_threshold(v);
    show_message("Stutter threshold set to %f", v);
}

static void send_file(const char* args) {
    while (isspace((unsigned char)*args)) args++;
    char name[CONSOLE_LINE_MAX + 1];
    // snprintf cuts the name to CONSOLE_LINE_MAX characters before trailing blanks are removed; a
    // blank argument sends an empty name.
    snprintf(name, sizeof name, "%s", args);
    size_t n = strlen(name);
    while (n > 0 && isspace((unsigned char)name[n - 1])) name[--n] = 0;
    net_send_file(name);
}

static void disconnect_command(const char*) {
    if (!net_connected()) {
        show_message("Not connected to server");
        return;
    }
    net_disconnect();
}

static void restart_command(const char*) {
    if (!net_connected()) {
        show_message("Not connected to server");
        return;
    }
    net_request_restart();
}

// "log FLAGS [SPACING]": the flags are letters, each its own bit (a = 0x1,
// b = 0x2, ...); "e" turns tyre-contact labels on, anything else off.  The
// spacing is the least distance between labels, 10 ft when not given.
static void log_command(const char* args) {
    char flags[64] = "";
    float spacing = 10;
    // %63s leaves room for the terminator in flags; a missing or unreadable spacing keeps the
    // default 10.
    sscanf(args, "%63s %f", flags, &spacing);
    if (!isfinite(spacing) || spacing < 0) spacing = 10;
    unsigned bits = 0;
    for (const char* c = flags; *c; c++)
        if (*c >= 'a' && *c <= 'z') bits |= 1u << (*c - 'a');
    // Only the presence of 'e' changes behaviour; the other bits appear in the message alone.
    set_tyre_logging(strchr(flags, 'e') != nullptr, spacing);
    show_message("Logging 0x%x, spacing %f", bits, spacing);
}

static void toggle_spam(const char*) {
    set_hide_spam(!hide_spam_on());
    show_message("%.60s %s", "Hide spam", hide_spam_on() ? "ON" : "OFF");
}

// match() tries the entries in this order and the first that accepts the text runs; a PREFIX entry
// accepts any text that begins with its name, so "/fpshistory" runs fpshist.
static const Command commands[] = {
    {"savetrackinfo", EXACT, save_track_info},
    {"renderstats", EXACT, render_stats},
    {"togglespy", EXACT, [](const char*) { toggle(&settings.spy, "Spy mode"); }},
    {"togglegraph", EXACT, [](const char*) { toggle(&settings.suspension_graph, "Suspension graph"); }},
    {"bbopt", PREFIX, bbopt},
    {"pipe", PREFIX, pipe_command},
    {"namedemo", PREFIX, name_demo},
    {"camangle", PREFIX, cam_angle},
    {"fov", PREFIX, fov_command},
    {"fpshist", PREFIX, fps_histogram},
    {"saveframetimes", EXACT, save_frame_times_command},
    {"forcereload", EXACT,
     [](const char*) {
         next_session.force_reload = true;
         show_message("Track will be reloaded on next restart");
     }},
    {"readsetup", PREFIX, read_setup},
    {"writesetup", PREFIX, write_setup},
    {"randdump", EXACT, [](const char*) {}},
    {"addkey", EXACT, add_key},
    {"deletekey", EXACT, [](const char*) { keycam_delete_after(race.tic); }},
    {"rmkey", EXACT, [](const char*) { keycam_delete_after(race.tic); }},
    {"clearkeys", EXACT,
     [](const char*) {
         keycam_clear();
         show_message("Keyframes cleared");
     }},
    {"listkeys", EXACT, [](const char*) { keycam_list(); }},
    {"readkeys", PREFIX, read_keys},
    {"writekeys", PREFIX, write_keys},
    {"togglekeycam", EXACT, [](const char*) { keycam_toggle(); }},
    {"togglefps", EXACT, [](const char*) { toggle(&settings.draw_fps, "FPS display"); }},
    {"toggletime", EXACT, [](const char*) { toggle(&settings.draw_time, "Time display"); }},
    {"toggleping", EXACT, [](const char*) { toggle(&settings.draw_ping, "Ping display"); }},
    {"togglespam", EXACT, toggle_spam},
    {"togglespeed", EXACT, [](const char*) { toggle(&settings.draw_speed, "Speed display"); }},
    {"sendfile", WORD, send_file},
    {"listfiles", WORD, list_files},
    {"messagelines", WORD, message_lines},
    {"demobackups", WORD, demo_backups_command},
    {"mapscale", WORD, map_scale},
    {"hfvol", EXACT, height_volume},
    {"toggledecals", EXACT, toggle_decals},
    {"clearlog", WORD, [](const char*) { clear_tyre_labels(); }},
    {"log", WORD, log_command},
    {"reportstutter", WORD, report_stutter},
    {"disconnect", WORD, disconnect_command},
    {"restart", WORD, restart_command},
};

// The arguments of `text` when it calls `c`, nullptr when it does not.
static const char* match(const Command& c, const char* text) {
    size_t n = strlen(c.name);
    switch (c.match) {
    case EXACT:
        // An exact match leaves an empty argument string.
        return strcmp(text, c.name) ? nullptr : text + n;
    case PREFIX:
        if (strncmp(text, c.name, n)) return nullptr;
        // One character after the name, whatever it is, is skipped: "bbopt 12" passes "12".
        return text[n] ? text + n + 1 : text + n;
    case WORD:
        while (isspace((unsigned char)*text)) text++;
        // A name must end at a blank or at the end of the text, so "logs" is not "log"; the
        // arguments keep their leading blank.
        if (strncmp(text, c.name, n) || (text[n] && !isspace((unsigned char)text[n]))) return nullptr;
        return text + n;
    }
    return nullptr;
}

bool console_execute(const char* line) {
    // A slash and a backslash open a command alike; the text handed to match() starts after that
    // character.
    if (line[0] == '/' || line[0] == '\\') {
        for (const Command& c : commands)
            if (const char* args = match(c, line + 1)) {
                c.run(args);
                return true;
            }
        // A command that matches nothing returns false, so the line stays in the field and is not
        // added to the history.
        return false;
    }
    // A chat line less than 2.0 after the last accepted one on game_clock is refused and stays in
    // the field; last_chat moves only when a line is accepted.
    if (game_clock - console.last_chat < 2.0) {
        show_message("No one likes a spammer");
        return false;
    }
    console.last_chat = game_clock;
    net_send_chat(line, game_clock);   // says "Not connected to server" offline
    return true;
}

// --- the field -----------------------------------------------------------------------

// Keeps the field in the slot being browsed and shows another.
static void browse_to(int slot) {
    // The slot being left keeps whatever is in the field, so browsing back to slot 0 brings back
    // the unfinished line.
    memcpy(console.history[console.browse], console.field, sizeof console.field);
    console.browse = slot;
    memcpy(console.field, console.history[slot], sizeof console.field);
    console.cursor = (int)strlen(console.field);
}

static void submit() {
    char line[CONSOLE_LINE_MAX + 1];
    memcpy(line, console.field, sizeof line);
    if (!console_execute(line)) return;
    // Slot 1 takes the line, older lines move down; at most 100 slots.
    int keep = console.used < CONSOLE_HISTORY ? console.used : CONSOLE_HISTORY - 1;
    memmove(console.history[2], console.history[1], sizeof console.history[0] * (size_t)(keep - 1));
    memcpy(console.history[1], line, sizeof line);
    console.used = keep + 1;
    // Slot 0, the field, the cursor and browsing all start over after an accepted line.
    console.history[0][0] = console.field[0] = 0;
    console.cursor = 0;
    console.browse = 0;
}

void console_key(int code, const ConsoleKeys* k) {
    char* text = console.field;
    int len = (int)strlen(text);
    // The field can be shorter than the stored cursor position, so the cursor is clamped before
    // any edit below uses it.
    if (console.cursor > len) console.cursor = len;
    if (code == k->enter || code == k->keypad_enter) {
        submit();
    } else if (code == k->up || code == k->down) {
        // Up moves to older lines, which sit in higher slots; with used = 1 only slot 0 exists and
        // the keys do nothing.
        int slot = console.browse + (code == k->up ? 1 : -1);
        if (slot >= console.used) slot = console.used - 1;
        if (slot < 0) slot = 0;
        if (slot != console.browse) browse_to(slot);
    } else if (code == k->page_up || code == k->page_down) {
        // Page keys scroll the message lines, kept within 0..CONSOLE_SCROLL_MAX.
        console.scroll += code == k->page_up ? 1 : -1;
        if (console.scroll < 0) console.scroll = 0;
        if (console.scroll > CONSOLE_SCROLL_MAX) console.scroll = CONSOLE_SCROLL_MAX;
    } else if (code == k->left) {
        if (console.cursor > 0) console.cursor--;
    } else if (code == k->right) {
        if (console.cursor < len) console.cursor++;
    } else if (code == 8) {
        if (console.cursor > 0) {
            // Moves the tail, terminator included, one place left over the character before the
            // cursor.
            memmove(text + console.cursor - 1, text + console.cursor, (size_t)(len - console.cursor + 1));
            console.cursor--;
        }
    } else if (code == 127) {
        // len - cursor bytes already include the terminator, since the deleted character itself is
        // not copied.
        if (console.cursor < len) memmove(text + console.cursor, text + console.cursor + 1, (size_t)(len - console.cursor));
    } else if (code >= 32 && code < 127 && len < CONSOLE_LINE_MAX) {
        // Opens a gap at the cursor by moving the tail, terminator included, one place right.
        memmove(text + console.cursor + 1, text + console.cursor, (size_t)(len - console.cursor + 1));
        text[console.cursor++] = (char)code;
    }
}
