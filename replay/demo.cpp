// Demo recording and playback.
#include "replay/demo.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/tics.h"
#include "bike/bike.h"
#include "bike/models.h"
#include "bike/rider.h"
#include "files/datafile.h"
#include "net/packets.h"
#include "platform/log.h"
#include "replay/state.h"
#include "script/script.h"
#include "track/erosion.h"
#include "track/gates.h"
#include "track/roost.h"
#include "track/session.h"



// --- header -------------------------------------------------------------------------------

// A header line without its end; false at the end of the data.  *used
// grows by the bytes the line took.
static bool header_line(DataFile* f, char* buf, int size, int* used) {
    if (!data_gets(f, buf, size)) return false;
    int n = (int)strlen(buf);
    *used += n;
    if (n > 0 && buf[n - 1] != '\n') {
        // An over-long line: skip the rest of it.
        int c;
        while ((c = data_getc(f)) >= 0) {
            (*used)++;
            if (c == '\n') break;
        }
    }
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    return true;
}

static void copy_field(char* out, int size, const char* from, int len) {
    if (len >= size) len = size - 1;
    if (len < 0) len = 0;
    memcpy(out, from, (size_t)len);
    out[len] = 0;
}

bool read_demo_header(DataFile* f, DemoHeader* h) {
    memset(h, 0, sizeof *h);
    char line[1024];
    int used = 0;
    if (!header_line(f, line, sizeof line, &used)) {
        show_message("Demo is empty");
        return false;
    }
    h->duration = 0;
    h->laps = 0;
    h->drop_tic = 14 * tics_per_second;
    int fields = sscanf(line, "QZ%d %d %d %d %d", &h->version, &h->riders, &h->duration, &h->laps, &h->drop_tic);
    if (fields < 3) {
        show_message("Not a demo file");
        return false;
    }
    if (h->version < 4 || h->version > 6) {
        show_message("Demo version %d is not supported", h->version);
        return false;
    }
    if (h->riders < 0 || h->riders > DEMO_MAX_RIDERS) {
        show_message("Demo claims %d riders; at most %d can be played", h->riders, DEMO_MAX_RIDERS);
        return false;
    }
    if (h->duration < 0) h->duration = 0;
    if (h->laps < 0) h->laps = 0;
    if (h->drop_tic < 0) h->drop_tic = 0;
    if (!header_line(f, line, sizeof line, &used)) {
        show_message("Demo header ends early");
        return false;
    }
    copy_field(h->track, sizeof h->track, line, (int)strlen(line));
    for (int i = 0; i < h->riders; i++) {
        DemoRider* r = &h->rider[i];
        if (!header_line(f, line, sizeof line, &used)) {
            show_message("Demo header ends early");
            return false;
        }
        // bike | gear | bike graphics | wheels | helmet; missing fields stay empty.
        const char* p = line;
        for (int field = 0; field < 5; field++) {
            const char* bar = strchr(p, '|');
            int len = bar ? (int)(bar - p) : (int)strlen(p);
            if (field == 0)
                copy_field(r->model, sizeof r->model, p, len);
            else
                copy_field(r->skins[field - 1], sizeof r->skins[0], p, len);
            if (!bar) break;
            p = bar + 1;
        }
        const char* model = bike_model_rename(r->model);
        if (model != r->model) snprintf(r->model, sizeof r->model, "%s", model);
        if (!header_line(f, line, sizeof line, &used)) {
            show_message("Demo header ends early");
            return false;
        }
        copy_field(r->number, sizeof r->number, line, (int)strlen(line));
        if (h->version >= 6) {
            if (!header_line(f, line, sizeof line, &used)) {
                show_message("Demo header ends early");
                return false;
            }
            copy_field(r->name, sizeof r->name, line, (int)strlen(line));
            // Anything further up to and including the next empty line.
            for (;;) {
                if (!header_line(f, line, sizeof line, &used)) {
                    show_message("Demo header ends early");
                    return false;
                }
                if (!line[0]) break;
            }
        }
    }
    h->body_start = used;
    return true;
}

// --- playback state --------------------------------------------------------------------

struct Playback {
    bool open;
    char name[1024];
    DataFile* file;
    DemoHeader header;
    int pos;               // byte offset of the next unread body byte
    int prev_length;       // payload length of the chunk before pos (version 6)
    bool ended;
    int next_rider;        // demo_next_rider's cursor
    int slot_of[DEMO_MAX_RIDERS];
    bool started;          // the first state chunk fixed the start
    int offset;            // added to chunk and entry tics (time trial)
    int first_frame_tic;   // versions 4 and 5: the tic of frame 0
    int furthest_deform;   // file position of the last deformation batch applied
    int next_chunk_tic;    // tic of the chunk at pos; -1 unknown
    int last_chunk_tic;    // tic of the chunk read before it; -1 unknown
    bool gates_seen;       // the demo carries gate passages
    int gate_queue[1024][3];   // rider slot, sequence index, tic
    int gate_head, gate_tail;
    char chat[DEMO_TEXT_PAYLOAD + 1];
};
static Playback play;
int demo_backups;
bool demo_accurate_skip;

static DemoHeader scratch_header;   // too big for the stack

static DataFile* open_demo_file(const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f && name[0] != '@') {
        char at[1100];
        snprintf(at, sizeof at, "@%s", name);
        f = data_open(at, "rb");
    }
    return f;
}

void close_demo_playback() {
    if (play.file) data_close(play.file);
    memset(&play, 0, sizeof play);
}

bool select_demo(const char* name) {
    close_demo_playback();
    if (!name || !*name) return false;
    DataFile* f = open_demo_file(name);
    if (!f) {
        show_message("Can't open demo %.900s", name);
        return false;
    }
    if (!read_demo_header(f, &scratch_header)) {
        data_close(f);
        return false;
    }
    play.header = scratch_header;
    play.file = f;
    play.open = true;
    snprintf(play.name, sizeof play.name, "%s", name);
    play.pos = play.header.body_start;
    play.next_chunk_tic = -1;
    play.last_chunk_tic = -1;
    play.furthest_deform = -1;
    return true;
}

bool demo_playing() { return play.open; }
const DemoHeader* demo_header() { return play.open ? &play.header : nullptr; }
const char* demo_track() { return play.open ? play.header.track : nullptr; }
bool demo_ended() { return play.open && play.ended; }
const char* demo_last_chat() { return play.chat; }

const DemoRider* demo_next_rider(char* model, int model_size, char* name, int name_size) {
    if (!play.open || play.next_rider >= play.header.riders) return nullptr;
    const DemoRider* r = &play.header.rider[play.next_rider++];
    snprintf(model, (size_t)model_size, "%s", r->model);
    snprintf(name, (size_t)name_size, "%s", r->name);
    return r;
}

void demo_session_started() {
    // A recording starts with every rider where the session put them, not
    // 16 tics later.
    if (demo_recording()) flush_demo(true);
    if (!play.open) return;
    for (int& s : play.slot_of) s = -1;
    int i = 0;
    for (int k = 0; k < RIDER_SLOTS && i < play.header.riders; k++) {
        RiderSlot* s = &race.slots[k];
        if (!s->bike || s->kind != RIDER_REMOTE) continue;
        snprintf(s->number, sizeof s->number, "%s", play.header.rider[i].number);
        play.slot_of[i++] = k;
    }
    play.next_rider = 0;
    if (!race.practice) {
        race.drop_tic = play.header.drop_tic;
        race.time_limit = play.header.duration;
        race.laps = play.header.laps;
        if (race.time_limit > 0) {
            race.half_race_lap = race.final_lap = NO_TIME;
        } else {
            race.final_lap = play.header.laps > 0 ? play.header.laps : NO_TIME;
            race.half_race_lap = (play.header.laps + 1) / 2;
        }
    }
    play.pos = play.header.body_start;
    play.prev_length = 0;
    play.ended = false;
    play.started = false;
    play.offset = 0;
    play.next_chunk_tic = -1;
    play.last_chunk_tic = -1;
    data_seek(play.file, play.pos);
}

static int record_size() { return play.header.version == 4 ? STATE_RECORD_V4_BYTES : STATE_RECORD_BYTES; }

static int32_t get32(const uint8_t* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
static void put32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

// Reads exactly n bytes at the play position; false (and the end) on a
// short read.
static bool read_body(void* buf, int n) {
    if (n <= 0) return true;
    int got = data_read(play.file, buf, n);
    play.pos += got > 0 ? got : 0;
    if (got != n) {
        play.ended = true;
        return false;
    }
    return true;
}

static bool skip_body(int n) {
    static uint8_t sink[4096];
    while (n > 0) {
        int step = n < (int)sizeof sink ? n : (int)sizeof sink;
        if (!read_body(sink, step)) return false;
        n -= step;
    }
    return true;
}

// Puts the reader at byte offset pos; a compressed demo cannot seek, so it
// is opened again and read forward.
static bool reposition(int pos) {
    if (data_seek(play.file, pos)) {
        play.pos = pos;
        return true;
    }
    data_close(play.file);
    play.file = open_demo_file(play.name);
    if (!play.file) {
        play.ended = true;
        return false;
    }
    play.pos = 0;
    return skip_body(pos);
}

// Tics from the file must be session tics: 0 up to a year of racing.
static const long long max_demo_tic = 1LL << 30;
static bool demo_tic_ok(long long t) { return t >= 0 && t <= max_demo_tic; }

static void add_entry(int rider, long long tic, const uint8_t* record) {
    if (rider < 0 || rider >= play.header.riders || !demo_tic_ok(tic)) return;
    int slot = play.slot_of[rider];
    if (slot < 0) return;
    RiderStateRecord r;
    if (play.header.version == 4)
        widen_v4_record(record, race.slots[slot].bike, state_range_from_terrain(), &r);
    else
        memcpy(r.b, record, STATE_RECORD_BYTES);
    add_state_to_history(slot, &r, (int)tic);
}

// Reads the next version-6 chunk head without consuming it.
static bool peek_chunk_tic() {
    if (play.next_chunk_tic >= 0) return true;
    uint8_t head[8];
    int at = play.pos;
    if (data_read(play.file, head, 8) != 8) {
        play.ended = true;
        reposition(at);
        return false;
    }
    play.next_chunk_tic = get32(head + 4);
    return data_seek(play.file, at) || reposition(at);
}

// A recorder writes its chunks in tic order and flushes its riders' states
// at least every 16 tics; a gap longer than the 128 states a rider's ring
// keeps could not be played anyway.  A chunk head read off its place (a
// length pointing into the next head) gives a tic outside that: waiting for
// it would freeze the riders for good.
static const int longest_chunk_gap = STATE_HISTORY_SIZE * 4;
static bool chunk_follows(int before, int tic) {
    return before < 0 || (tic >= before && tic - before <= longest_chunk_gap);
}

static void queue_demo_stroke(const uint8_t* stroke, int length, void*) { queue_stroke(stroke, length); }

static void read_chunks() {
    static uint8_t payload[1 << 16];
    for (int n = 0; n < 128 && !play.ended; n++) {
        if (!peek_chunk_tic()) return;
        long long chunk_tic = (long long)play.next_chunk_tic + (play.started ? play.offset : 0);
        if (!demo_tic_ok(play.next_chunk_tic)) {
            show_warning("Demo chunk tic out of range: reading stops");
            play.ended = true;
            return;
        }
        if (!chunk_follows(play.last_chunk_tic, play.next_chunk_tic)) {
            show_warning("Demo chunk chain broken: reading stops");
            play.ended = true;
            return;
        }
        if (play.started && race.tic < chunk_tic - 64) return;
        int chunk_at = play.pos;
        uint8_t head[DEMO_CHUNK_HEAD];
        if (!read_body(head, DEMO_CHUNK_HEAD)) return;
        play.next_chunk_tic = -1;
        int length = get32(head) ^ play.prev_length;
        int tic = get32(head + 4);
        play.last_chunk_tic = tic;
        int type = head[8];
        if (length < 0) {
            show_warning("Demo chunk chain broken: reading stops");
            play.ended = true;
            return;
        }
        play.prev_length = length;
        if (type == DEMO_CHUNK_STATES) {
            if (length % DEMO_ENTRY_BYTES != 0) {
                // Not a whole number of entries: the batch is left unread.
                if (!skip_body(length)) return;
                continue;
            }
            if (!play.started) {
                play.started = true;
                if (race.practice)
                    play.offset = race.tic - tic;
                else if (tic > race.tic)
                    set_race_tic(tic);
            }
            for (int left = length; left > 0;) {
                int step = left < (int)sizeof payload ? left : (int)sizeof payload;
                step -= step % DEMO_ENTRY_BYTES;
                if (!read_body(payload, step)) return;
                for (int e = 0; e < step; e += DEMO_ENTRY_BYTES)
                    add_entry(payload[e], (long long)get32(payload + e + 1) + play.offset, payload + e + 5);
                left -= step;
            }
            continue;
        }
        if (type == DEMO_CHUNK_GATE && length == 9) {
            uint8_t g[9];
            if (!read_body(g, 9)) return;
            int rider = g[0];
            play.gates_seen = true;
            if (rider < play.header.riders && play.slot_of[rider] >= 0 &&
                play.gate_tail - play.gate_head < 1024) {
                int* q = play.gate_queue[play.gate_tail++ % 1024];
                q[0] = play.slot_of[rider];
                q[1] = get32(g + 1);
                long long t = (long long)get32(g + 5) + play.offset;
                q[2] = demo_tic_ok(t) ? (int)t : -1;
            }
            continue;
        }
        bool known = type == DEMO_CHUNK_CHAT || type == DEMO_CHUNK_ERODE || type == DEMO_CHUNK_DEFORM ||
                     type == DEMO_CHUNK_SCRIPT;
        if (!known || ((type == DEMO_CHUNK_ERODE || type == DEMO_CHUNK_DEFORM) && length > DEMO_TEXT_PAYLOAD)) {
            if (!skip_body(length)) return;
            continue;
        }
        int take = length < DEMO_TEXT_PAYLOAD ? length : DEMO_TEXT_PAYLOAD;
        if (!read_body(payload, take) || !skip_body(length - take)) return;
        // Chat, erosion and script messages are text.
        char text[DEMO_TEXT_PAYLOAD + 1];
        memcpy(text, payload, (size_t)take);
        text[take] = 0;
        if (type == DEMO_CHUNK_CHAT) {
            memcpy(play.chat, text, (size_t)take + 1);
            show_message("%s", play.chat);
        } else if (type == DEMO_CHUNK_ERODE) {
            int e;
            if (sscanf(text, "erode %d", &e) == 1)
                erosion_strength = e < 0 ? 0 : e > EROSION_SETTING_MAX ? EROSION_SETTING_MAX : e;
        } else if (type == DEMO_CHUNK_DEFORM) {
            // Deformation batches are applied once, even after a rewind.
            if (chunk_at > play.furthest_deform) {
                play.furthest_deform = chunk_at;
                for_each_batch_stroke(payload, take, queue_demo_stroke, nullptr);
            }
        } else if (type == DEMO_CHUNK_SCRIPT) {
            script_message(text);
        }
        (void)tic;
    }
}

static void read_frames() {
    static uint8_t frame[DEMO_MAX_RIDERS * STATE_RECORD_BYTES];
    int size = record_size() * play.header.riders;
    if (size <= 0) {
        play.ended = true;
        return;
    }
    for (int n = 0; n < 128 && !play.ended; n++) {
        int index = (play.pos - play.header.body_start) / size;
        if (!play.started) {
            play.started = true;
            play.first_frame_tic = race.tic;
        }
        int frame_tic = play.first_frame_tic + index;
        if (race.tic < frame_tic - 8) return;
        if (!read_body(frame, size)) return;
        for (int k = 0; k < play.header.riders; k++) add_entry(k, frame_tic, frame + k * record_size());
    }
}

static void read_ahead() {
    if (!play.open || play.ended || !play.file) return;
    if (play.header.version == 6)
        read_chunks();
    else
        read_frames();
}

// --- seeking ------------------------------------------------------------------------------

void playback_slot_codes(bool race_against, int codes[RIDER_SLOTS]) {
    for (int k = 0; k < RIDER_SLOTS; k++) codes[k] = SLOT_CODE_EMPTY;
    int riders = play.open ? play.header.riders : 0;
    if (race_against) codes[riders < RIDER_SLOTS ? riders : RIDER_SLOTS - 1] = SLOT_CODE_PLAYER;
}

bool demo_seekable() {
    if (!play.open || demo_recording()) return false;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && race.slots[k].kind != RIDER_REMOTE) return false;
    return true;
}

bool demo_seek_runs_on(double seconds) {
    return seconds > 0 && (play.header.version == 6 || demo_accurate_skip);
}

void demo_reposition(int target) {
    if (play.header.version == 6) {
        // Walk back chunk by chunk until a chunk at or before T - 64.
        int stop = target < 64 ? 0 : target - 64;
        int pos = play.pos, prev = play.prev_length;
        while (pos > play.header.body_start) {
            int at = pos - prev - DEMO_CHUNK_HEAD;
            if (at < play.header.body_start || !reposition(at)) {
                pos = play.header.body_start;
                prev = 0;
                break;
            }
            uint8_t head[8];
            if (data_read(play.file, head, 8) != 8) {
                pos = play.header.body_start;
                prev = 0;
                break;
            }
            play.pos = at + 8;
            prev = get32(head) ^ prev;   // the length of the chunk before it
            pos = at;
            if ((long long)get32(head + 4) + play.offset <= stop) break;
        }
        play.prev_length = pos == play.header.body_start ? 0 : prev;
        reposition(pos);
    } else {
        int size = record_size() * play.header.riders;
        int frame = target - play.first_frame_tic;
        if (frame < 0) frame = 0;
        reposition(play.header.body_start + frame * size);
    }
    play.ended = false;
    play.next_chunk_tic = -1;
    play.last_chunk_tic = -1;
    play.gate_head = play.gate_tail = 0;
}

void demo_read_ahead() { read_ahead(); }

// --- recording -------------------------------------------------------------------------------

struct Recorder {
    FILE* file;
    char path[1200];
    int slots[DEMO_MAX_RIDERS];
    int count;
    int prev_length;
    int header_end;        // bytes of the first line
    long body_start;       // bytes of the whole header
    int last_tic;          // tic of the last chunk written; -1 none
    long good_end;         // bytes on the disk up to the last whole chunk; 0 before the header
    bool failed;           // the last recording stopped on a failed write
    char keep_name[1024];   // "namedemo"
    char target[1200];      // a chosen file the recording replaces when it ends; "" = written in place
};
static Recorder rec;
// The file every recording goes to instead of "@demos/default.qzdemo";
// "" = the default.
static char chosen_file[1200];

void set_demo_recording_file(const char* path) {
    snprintf(chosen_file, sizeof chosen_file, "%s", path ? path : "");
}

// The name the player knows the recording by.
static const char* recording_name() { return rec.target[0] ? rec.target : rec.path; }

// A recording to a chosen file is written beside it and takes its place
// when it ends, so the file holds a whole recording or what it held before.
static void move_to_target() {
    if (!rec.target[0]) return;
    if (access(rec.path, F_OK) == 0 && rename(rec.path, rec.target) != 0) {
        rec.failed = true;
        show_warning("Can't write demo %s: %s", rec.target, strerror(errno));
        remove(rec.path);
    }
    rec.target[0] = 0;
}

bool demo_recording() { return rec.file != nullptr; }
bool demo_recording_failed() { return rec.failed; }

void set_demo_name(const char* name) {
    snprintf(rec.keep_name, sizeof rec.keep_name, "%s", name ? name : "");
}

static void home_path(char* out, int size, const char* relative) {
    snprintf(out, (size_t)size, "%s%s", home_folder(), relative);
}

static void rotate_backups() {
    int n = demo_backups > 100 ? 100 : demo_backups;
    char from[64], to[64];
    for (int i = n - 2; i >= 0; i--) {
        snprintf(from, sizeof from, "@demos/default%02d.qzdemo", i);
        snprintf(to, sizeof to, "@demos/default%02d.qzdemo", i + 1);
        data_rename(from, to);
    }
    if (n > 0) data_rename("@demos/default.qzdemo", "@demos/default00.qzdemo");
}

// Offline the riders simulated here are recorded; in a server race the
// remote riders too (their states come from the server), and the player
// only while holding a race slot.
static bool recorded_kind(int kind) {
    if (!race.server) return kind == RIDER_LOCAL || kind == RIDER_ROBOT;
    if (kind == RIDER_LOCAL) return race.server_start_position != NO_START_POSITION;
    return kind == RIDER_REMOTE || kind == RIDER_ROBOT;
}

static bool write_first_line(FILE* f, int drop_tic) {
    return fprintf(f, "QZ06 %d %d %d %4d\n", rec.count, race.time_limit, race.laps, drop_tic) > 0;
}

// A write to the recording failed (a full disk, the file-size limit): the
// recording stops, and the file is cut back to its last whole chunk with
// its first line made final, so that it plays up to there.  A file without
// a whole header is of no use and goes.
static void recording_failed() {
    int err = errno;
    fclose(rec.file);
    rec.file = nullptr;
    rec.failed = true;
    show_warning("Can't write demo %s: %s - recording stops", recording_name(), strerror(err));
    FILE* f = rec.good_end > 0 && truncate(rec.path, rec.good_end) == 0 ? fopen(rec.path, "r+b") : nullptr;
    if (!f || !write_first_line(f, race.drop_tic) || fclose(f) != 0) remove(rec.path);
    move_to_target();
}

// Starts the file at rec.path (and rec.target).
static void begin_recording() {
    rec.good_end = 0;
    rec.file = fopen(rec.path, "wb+");
    if (!rec.file) {
        rec.failed = true;
        show_warning("Can't record demo %s: %s", recording_name(), strerror(errno));
        rec.target[0] = 0;
        return;
    }
    rec.count = 0;
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && recorded_kind(race.slots[k].kind)) rec.slots[rec.count++] = k;
    int drop = race.drop_tic;
    // A big field's recording does not give away the true gate drop until
    // it ends.
    if (rec.count > 16 && drop <= 9999) drop -= 32 + (int)(qz_random() % 64);
    if (drop < 0) drop = 0;
    write_first_line(rec.file, drop);
    rec.header_end = (int)ftell(rec.file);
    fprintf(rec.file, "%s\n", loaded_track.folder);
    for (int i = 0; i < rec.count; i++) {
        const RiderSlot* s = &race.slots[rec.slots[i]];
        fprintf(rec.file, "%s|%s|%s|%s|%s\n%s\n%s\n\n", s->model, s->skins[0], s->skins[2], s->skins[3], s->skins[1],
                s->number, s->name);
    }
    rec.prev_length = 0;
    rec.last_tic = -1;
    if (ferror(rec.file) || fflush(rec.file) != 0) {
        recording_failed();
        return;
    }
    rec.good_end = rec.body_start = ftell(rec.file);
}

// Recording to the file being played would wipe it as it is read.  The
// file itself is compared, not how it was named: a path and a data name may
// well be the same file.
static bool recording_would_overwrite(const char* name) {
    if (!play.open || !data_same_file(play.file, name)) return false;
    show_message("Can't record and play from same file - recording disabled");
    return true;
}

void begin_demo_recording() {
    finish_demo_recording();
    rec.failed = false;
    rec.target[0] = 0;
    if (chosen_file[0]) {
        if (recording_would_overwrite(chosen_file)) return;
        snprintf(rec.target, sizeof rec.target, "%s", chosen_file);
        snprintf(rec.path, sizeof rec.path, "%.1190s.new", chosen_file);
        begin_recording();
        return;
    }
    char at[800];
    snprintf(at, sizeof at, "@demos/default.qzdemo");
    bool time_trial = race.practice && race_has_sequence() && track_gates.normal_lap_count > 0;
    if (time_trial) snprintf(at, sizeof at, "@%s/lastlap.qzdemo", loaded_track.folder);
    if (recording_would_overwrite(at)) return;
    if (!time_trial) rotate_backups();
    home_path(rec.path, sizeof rec.path, at + 1);
    make_folders(rec.path);
    begin_recording();
}

// Each chunk goes to the disk whole before the next one is written, so a
// failed write is known at the chunk it cut.
static void write_chunk_raw(int type, int tic, const void* bytes, int length) {
    // The race clock was set anew (a server's clock arrives after the reset):
    // what was recorded on the old clock goes, so that the chunks stay in
    // order and close together, as readers require.
    if (rec.last_tic >= 0 && !chunk_follows(rec.last_tic, tic)) {
        if (fseek(rec.file, rec.body_start, SEEK_SET) != 0 || ftruncate(fileno(rec.file), rec.body_start) != 0) {
            recording_failed();
            return;
        }
        rec.good_end = rec.body_start;
        rec.prev_length = 0;
    }
    uint8_t head[DEMO_CHUNK_HEAD];
    put32(head, length ^ rec.prev_length);
    put32(head + 4, tic);
    head[8] = (uint8_t)type;
    bool ok = fwrite(head, 1, sizeof head, rec.file) == sizeof head &&
              (length == 0 || fwrite(bytes, 1, (size_t)length, rec.file) == (size_t)length) &&
              fflush(rec.file) == 0;
    if (!ok) {
        recording_failed();
        return;
    }
    rec.prev_length = length;
    rec.last_tic = tic;
    rec.good_end = ftell(rec.file);
}

void write_demo_chunk(int type, const void* bytes, int length) {
    if (!rec.file || length < 0) return;
    write_chunk_raw(type, race.tic, bytes, length);
}

void flush_demo(bool forced) {
    if (!rec.file) return;
    int T = race.tic;
    if (!forced && T % 4 != 0) return;
    StateRange range = state_range_from_terrain();
    for (int i = 0; i < rec.count; i++) {
        int k = rec.slots[i];
        const RiderSlot* s = &race.slots[k];
        if (!s->bike || !bike_is_local(s->bike)) continue;
        RiderStateRecord r;
        pack_rider_state(s->bike, range, &r);
        add_state_to_history(k, &r, T);
    }
    if (!forced && T % 16 != 0) return;
    int total = 0;
    for (int i = 0; i < rec.count; i++) total += state_history[rec.slots[i]].pending;
    if (total == 0) return;
    static uint8_t batch[DEMO_MAX_RIDERS * STATE_HISTORY_SIZE * DEMO_ENTRY_BYTES];
    int n = 0;
    for (int i = 0; i < rec.count; i++) {
        StateHistory* h = &state_history[rec.slots[i]];
        for (int p = h->pending - 1; p >= 0; p--) {
            int e = (h->head - p) & (STATE_HISTORY_SIZE - 1);
            if (h->tics[e] < 0) continue;
            uint8_t* out = batch + n;
            out[0] = (uint8_t)i;
            put32(out + 1, h->tics[e]);
            memcpy(out + 5, h->records[e].b, STATE_RECORD_BYTES);
            n += DEMO_ENTRY_BYTES;
        }
        h->pending = 0;
    }
    write_chunk_raw(DEMO_CHUNK_STATES, T, batch, n);
}

void finish_demo_recording() {
    if (!rec.file) return;
    flush_demo(true);
    if (!rec.file) return;   // the last flush failed and stopped the recording
    if (fseek(rec.file, 0, SEEK_SET) != 0 || !write_first_line(rec.file, race.drop_tic) || fflush(rec.file) != 0) {
        recording_failed();
        return;
    }
    if (fclose(rec.file) != 0) {
        rec.failed = true;
        show_warning("Can't write demo %s: %s", recording_name(), strerror(errno));
    }
    rec.file = nullptr;
    bool chosen = rec.target[0] != 0;
    move_to_target();
    if (rec.keep_name[0] && !chosen && strstr(rec.path, "demos/default.qzdemo")) {
        char to[400];
        const char* ext = strstr(rec.keep_name, ".qzdemo") ? "" : ".qzdemo";
        snprintf(to, sizeof to, "@demos/%s%s", rec.keep_name, ext);
        if (!data_rename("@demos/default.qzdemo", to)) show_warning("Can't keep demo as %s", to);
        rec.keep_name[0] = 0;
    }
}

// --- the tic ---------------------------------------------------------------------------------

bool demo_supplies_gates() { return play.open && play.gates_seen; }

void demo_gate_passed(int slot, int index, int tic) {
    if (!rec.file) return;
    for (int i = 0; i < rec.count; i++) {
        if (rec.slots[i] != slot) continue;
        uint8_t g[9];
        g[0] = (uint8_t)i;
        put32(g + 1, index);
        put32(g + 5, tic);
        write_chunk_raw(DEMO_CHUNK_GATE, race.tic, g, 9);
        return;
    }
}

// Recorded gate passages take effect at the tic they happened.
bool demo_take_gate_passage(int* slot, int* index, int* tic) {
    while (play.open && play.gate_head < play.gate_tail) {
        const int* q = play.gate_queue[play.gate_head % 1024];
        if (q[2] >= race.tic) break;
        play.gate_head++;
        if (q[2] < 0) continue;
        *slot = q[0];
        *index = q[1];
        *tic = q[2];
        return true;
    }
    return false;
}

void demo_tic() {
    flush_demo(false);
    read_ahead();
}

// --- time-trial ghost ---------------------------------------------------------------------

// The ghost riders of "fastlap.qzdemo", placed in free slots as
// history-driven riders that pass through everyone.
static void load_ghosts() {
    char name[800];
    snprintf(name, sizeof name, "@%s/fastlap.qzdemo", loaded_track.folder);
    // Ghost riders from an earlier lap leave first.
    for (int k = 0; k < RIDER_SLOTS; k++)
        if (race.slots[k].bike && race.slots[k].kind == RIDER_REMOTE) {
            destroy_bike(k);
            assign_slot_bike(k, nullptr);
        }
    if (!select_demo(name)) return;
    for (int i = 0; i < play.header.riders; i++) {
        int k = -1;
        for (int j = 0; j < RIDER_SLOTS && k < 0; j++)
            if (!race.slots[j].bike) k = j;
        if (k < 0) break;
        RiderSlot* s = &race.slots[k];
        Bike* bike = create_bike(k, bike_model_rename(play.header.rider[i].model));
        if (!bike) break;
        set_bike_local(bike, false);
        make_ghost(bike);
        assign_slot_bike(k, bike);
        s->kind = RIDER_REMOTE;
        snprintf(s->model, sizeof s->model, "%s", play.header.rider[i].model);
        snprintf(s->number, sizeof s->number, "%s", play.header.rider[i].number);
        for (const char*& skin : s->skins) skin = "";
    }
    bool practice = race.practice;
    race.practice = true;   // the ghost's tics are shifted onto ours
    demo_session_started();
    race.practice = practice;
}

void time_trial_lap_done(int tics, bool best) {
    bool recording = rec.file != nullptr;
    finish_demo_recording();
    char last[1200], fast[1200], rel[700];
    snprintf(rel, sizeof rel, "%s/lastlap.qzdemo", loaded_track.folder);
    home_path(last, sizeof last, rel);
    snprintf(rel, sizeof rel, "%s/fastlap.qzdemo", loaded_track.folder);
    home_path(fast, sizeof fast, rel);
    FILE* probe = fopen(fast, "rb");
    bool have_fast = probe != nullptr;
    if (probe) fclose(probe);
    // The ghost is replaced whole or not at all, never by half a lap.
    if (recording && (!have_fast || best) && !data_save_copy(last, fast))
        show_warning("Can't save the fastest lap as %s", fast);
    load_ghosts();
    if (recording) begin_demo_recording();
    (void)tics;
}
