// The chat line and console commands.
#include "app/console.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/settings.h"
#include "bike/tyres.h"
#include "core/messages.h"
#include "core/tics.h"
#include "net/client.h"
#include "replay/demo.h"
#include "race/race.h"

Console console;

void console_reset() {
    memset(&console, 0, sizeof console);
    console.used = 1;
    console.last_chat = -1e9;
}

const char* console_text() { return console.field; }

// --- commands ------------------------------------------------------------------------

enum Match { EXACT, PREFIX, WORD };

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
    if (!demo_recording() || time_trial.active) {
        show_message("Not currently recording a demo");
        return;
    }
    while (isspace((unsigned char)*args)) args++;
    size_t n = strcspn(args, " \t\r\n");
    if (n > DEMO_NAME_WORD_MAX) {
        show_message("Name too long");
        return;
    }
    char name[DEMO_NAME_WORD_MAX + 8];
    memcpy(name, args, n);
    name[n] = 0;
    const char* ending = ".qzdemo";
    if (n < 7 || strcmp(name + n - 7, ending)) strcat(name, ending);
    set_demo_name(name);
    show_message("Demo name updated");
}

static bool read_int(const char* args, int* out) { return sscanf(args, "%d", out) == 1; }

static void message_lines(const char* args) {
    int n;
    if (!read_int(args, &n)) return;
    settings.message_lines = n;
    set_message_lines(n);
    show_message("Maximum showing messages is now %d", n);
}

static void demo_backups_command(const char* args) {
    int n;
    if (!read_int(args, &n)) return;
    settings.demo_backups = n;
    demo_backups = n;
    show_message("Now keeping %d demo backups", n);
}

static void map_scale(const char* args) {
    float v;
    if (sscanf(args, "%f", &v) != 1 || !(v == v)) return;
    settings.map_scale = v < 0.125f ? 0.125f : v > 8 ? 8 : v;
    show_message("Map scale set to %f", settings.map_scale);
}

static void send_file(const char* args) {
    while (isspace((unsigned char)*args)) args++;
    char name[CONSOLE_LINE_MAX + 1];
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
    sscanf(args, "%63s %f", flags, &spacing);
    if (!isfinite(spacing) || spacing < 0) spacing = 10;
    unsigned bits = 0;
    for (const char* c = flags; *c; c++)
        if (*c >= 'a' && *c <= 'z') bits |= 1u << (*c - 'a');
    set_tyre_logging(strchr(flags, 'e') != nullptr, spacing);
    show_message("Logging 0x%x, spacing %f", bits, spacing);
}

static const Command commands[] = {
    {"namedemo", PREFIX, name_demo},
    {"togglefps", EXACT, [](const char*) { toggle(&settings.draw_fps, "FPS display"); }},
    {"toggletime", EXACT, [](const char*) { toggle(&settings.draw_time, "Time display"); }},
    {"toggleping", EXACT, [](const char*) { toggle(&settings.draw_ping, "Ping display"); }},
    {"togglespeed", EXACT, [](const char*) { toggle(&settings.draw_speed, "Speed display"); }},
    {"sendfile", WORD, send_file},
    {"messagelines", WORD, message_lines},
    {"demobackups", WORD, demo_backups_command},
    {"mapscale", WORD, map_scale},
    {"clearlog", WORD, [](const char*) { clear_tyre_labels(); }},
    {"log", WORD, log_command},
    {"disconnect", WORD, disconnect_command},
    {"restart", WORD, restart_command},
};

// The arguments of `text` when it calls `c`, nullptr when it does not.
static const char* match(const Command& c, const char* text) {
    size_t n = strlen(c.name);
    switch (c.match) {
    case EXACT:
        return strcmp(text, c.name) ? nullptr : text + n;
    case PREFIX:
        if (strncmp(text, c.name, n)) return nullptr;
        return text[n] ? text + n + 1 : text + n;
    case WORD:
        while (isspace((unsigned char)*text)) text++;
        if (strncmp(text, c.name, n) || (text[n] && !isspace((unsigned char)text[n]))) return nullptr;
        return text + n;
    }
    return nullptr;
}

bool console_execute(const char* line) {
    if (line[0] == '/' || line[0] == '\\') {
        for (const Command& c : commands)
            if (const char* args = match(c, line + 1)) {
                c.run(args);
                return true;
            }
        return false;
    }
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
    console.history[0][0] = console.field[0] = 0;
    console.cursor = 0;
    console.browse = 0;
}

void console_key(int code, const ConsoleKeys* k) {
    char* text = console.field;
    int len = (int)strlen(text);
    if (console.cursor > len) console.cursor = len;
    if (code == k->enter || code == k->keypad_enter) {
        submit();
    } else if (code == k->up || code == k->down) {
        int slot = console.browse + (code == k->up ? 1 : -1);
        if (slot >= console.used) slot = console.used - 1;
        if (slot < 0) slot = 0;
        if (slot != console.browse) browse_to(slot);
    } else if (code == k->page_up || code == k->page_down) {
        console.scroll += code == k->page_up ? 1 : -1;
        if (console.scroll < 0) console.scroll = 0;
        if (console.scroll > CONSOLE_SCROLL_MAX) console.scroll = CONSOLE_SCROLL_MAX;
    } else if (code == k->left) {
        if (console.cursor > 0) console.cursor--;
    } else if (code == k->right) {
        if (console.cursor < len) console.cursor++;
    } else if (code == 8) {
        if (console.cursor > 0) {
            memmove(text + console.cursor - 1, text + console.cursor, (size_t)(len - console.cursor + 1));
            console.cursor--;
        }
    } else if (code == 127) {
        if (console.cursor < len) memmove(text + console.cursor, text + console.cursor + 1, (size_t)(len - console.cursor));
    } else if (code >= 32 && code < 127 && len < CONSOLE_LINE_MAX) {
        memmove(text + console.cursor + 1, text + console.cursor, (size_t)(len - console.cursor + 1));
        text[console.cursor++] = (char)code;
    }
}
