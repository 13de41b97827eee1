// The race-server client.
#include "net/client.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/tics.h"
#include "core/alloc.h"
#include "core/messages.h"
#include "core/random.h"
#include "files/datafile.h"
#include "track/erosion.h"

// The one connection's record; reset_record puts it back to its starting values, and every other
// function here reads or changes it directly.
NetConnection net;
// What the game told the client at the start of this step; the clock is
// kept up to date when it takes the server's tic.
static NetLocal local;

// A ring of pending datagrams: the oldest is at fake_head and fake_count are waiting. It is
// allocated once, on the first net_set_fake call that turns lag or loss on, and is never freed
// here.
static FakeDatagram* fake_queue;   // FAKE_QUEUE_SIZE entries once fake lag or loss is on
static int fake_head, fake_count;
static double fake_lag;
static int fake_loss;

// Far enough in the past that "t - NEVER" beats any interval, so the first chat and the first
// resend check pass at once.
static const double NEVER = -1e9;

// Both read the step's copy of what the game said, so they stay fixed during one call of net_poll,
// except when take_states overwrites the tic.
static double now() { return local.clock; }
static int current_tic() { return local.tic; }

// --- the event queue ----------------------------------------------------------------

// An event waits with its bytes as an offset into event_bytes, which may
// move as it grows.
struct QueuedEvent {
    // The event is copied out whole by net_take_event, which then fills in its bytes pointer from
    // bytes_at.
    NetEvent event;
    int bytes_at;     // -1 = none
};
// Events from index events_taken up to count are still waiting; the ones before it were already
// handed to the game.
static QzArray<QueuedEvent> events;
static int events_taken;
static QzArray<uint8_t> event_bytes;

static int queued_events() { return events.count - events_taken; }

// Room again once everything was taken: the bytes handed out are no longer
// read.
static void recycle_queue() {
    // Resetting only when nothing waits keeps the offsets of queued events valid. Bytes handed out
    // earlier are overwritten once new events arrive after the reset.
    if (queued_events() > 0) return;
    events.count = events_taken = 0;
    event_bytes.count = 0;
}

// Copies n bytes and a terminator into the queue's bytes; their offset.
static int keep_bytes(const uint8_t* bytes, int n) {
    QzArray<uint8_t>* a = &event_bytes;
    // The capacity starts at 4096 and doubles until the bytes and the terminator fit: for example,
    // count 4000 with n 200 needs 4201, so the capacity becomes 8192.
    if (a->count + n + 1 > a->capacity) {
        int cap = a->capacity ? a->capacity : 4096;
        while (cap < a->count + n + 1) cap *= 2;
        a->items = (uint8_t*)qz_realloc(a->items, (size_t)cap);
        a->capacity = cap;
    }
    int at = a->count;
    if (n > 0) memcpy(a->items + at, bytes, (size_t)n);
    // The terminator lets text payloads, such as the track name in NET_EV_LOAD_TRACK, be read as C
    // strings; it is not counted in the event's size.
    a->items[at + n] = 0;
    a->count += n + 1;
    return at;
}

static NetEvent* push_event(NetEventKind kind) {
    QueuedEvent* q = qz_array_push(&events);
    q->event.kind = kind;
    q->bytes_at = -1;
    return &q->event;
}

static NetEvent* push_event_bytes(NetEventKind kind, const uint8_t* bytes, int size) {
    int at = keep_bytes(bytes, size);
    NetEvent* e = push_event(kind);
    // push_event may have grown the events array, so the entry is found again by index rather than
    // through a pointer kept from before.
    events.items[events.count - 1].bytes_at = at;
    e->size = size;
    return e;
}

bool net_take_event(NetEvent* out) {
    if (queued_events() == 0) return false;
    const QueuedEvent* q = &events.items[events_taken++];
    *out = q->event;
    // The pointer points into event_bytes, so it stays usable only until the next push grows that
    // buffer or recycle_queue empties it.
    out->bytes = q->bytes_at >= 0 ? event_bytes.items + q->bytes_at : nullptr;
    return true;
}

void net_free_events() {
    qz_array_free(&events);
    qz_array_free(&event_bytes);
    events_taken = 0;
}

static void emit_demo_chunk(int type, const uint8_t* bytes, int size) {
    push_event_bytes(NET_EV_DEMO_CHUNK, bytes, size)->chunk_type = type;
}

static void emit_off_course(NetEventKind kind, float bias, float scale) {
    NetEvent* e = push_event(kind);
    e->bias = bias;
    e->scale = scale;
}

// Clears everything except the drop and malformed counters, the pending redirect and the password.
// Those survive so that a redirect can reconnect with the same password, and so the counters add
// up across connections.
static void reset_record() {
    int dropped = net.dropped, malformed = net.malformed;
    char redirect[sizeof net.redirect_host], password[sizeof net.password];
    bool redirect_due = net.redirect_due;
    memcpy(redirect, net.redirect_host, sizeof redirect);
    memcpy(password, net.password, sizeof password);
    memset(&net, 0, sizeof net);
    net.sock = -1;
    net.slot = NONE_SLOT;
    net.race_slot = SPECTATOR_SLOT;
    net.highest_rider_info = NONE_SLOT;
    net.resend_timer = NEVER;
    net.erode_setting = -1;
    net.script_session = -1;
    net.last_chat = NEVER;
    for (int k = 0; k < RIDER_SLOTS; k++) net.last_state_tic[k] = -1;
    reliable_out_reset(&net.out, CLIENT_RELIABLE_PAYLOAD_MAX);
    reliable_in_reset(&net.in);
    net.dropped = dropped;
    net.malformed = malformed;
    net.redirect_due = redirect_due;
    memcpy(net.redirect_host, redirect, sizeof redirect);
    memcpy(net.password, password, sizeof password);
}

// Runs during static initialisation, so the sentinels such as sock = -1 are in place before any
// function here is called.
static struct Init {
    Init() {
        memset(&net, 0, sizeof net);
        reset_record();
    }
} init_record;

static void send_bytes(const uint8_t* bytes, int size) {
    if (net.sock < 0 || size <= 0) return;
    char err[NET_ERROR_TEXT];
    // A failed send is reported only when net_send filled in error text; the datagram is otherwise
    // lost silently, and the reliable layer resends what matters.
    if (net_send(net.sock, net.server, bytes, size, err) < 0 && err[0])
        show_message("sendto error (%.100s)", err);
}

static void send_packet(const ClientPacket& pk) {
    uint8_t buf[NET_DATAGRAM_MAX];
    // send_bytes ignores a size of 0 or less, so a packet that does not encode is never sent.
    send_bytes(buf, encode_client_packet(pk, buf, sizeof buf));
}

// Every client packet carries our slot, client id and session; the server gives these out in
// PK_ACCEPT and PK_TRACK.
static ClientPacket packet(int type) {
    ClientPacket pk;
    memset(&pk, 0, sizeof pk);
    pk.type = type;
    pk.slot = net.slot;
    pk.client_id = net.client_id;
    pk.session = net.session;
    return pk;
}

static void set_state(int state) {
    net.state = state;
    // Clearing the timer to NEVER makes send_pass send the new state's handshake at the next pass
    // instead of waiting up to a second.
    net.resend_timer = NEVER;
    net.leaving_sent = 0;
}

static void close_file() {
    if (net.file) data_close((DataFile*)net.file);
    net.file = nullptr;
    net.file_ready = false;
}

static void connect_to(const char* name);

void net_close() {
    if (net.sock >= 0) net_close(net.sock);
    close_file();
    uint8_t stroke[STROKE_PACKET_MAX];
    // Strokes drawn while connected are drained here so they are not sent over a later connection.
    while (take_outbox_stroke(stroke) > 0) {}
    // The closed event carries 10 and 1.5, the same starting values that server_command's
    // off-course settings begin with.
    emit_off_course(NET_EV_CLOSED, 10.0f, 1.5f);
    bool redirect = net.redirect_due;
    char host[sizeof net.redirect_host];
    // The host is copied out before reset_record keeps it, then cleared in the record. This way a
    // reconnect that fails, or a second close, does not redirect again.
    memcpy(host, net.redirect_host, sizeof host);
    net.redirect_due = false;
    net.redirect_host[0] = 0;
    reset_record();
    fake_head = fake_count = 0;
    if (redirect && host[0]) connect_to(host);
}

bool net_connected() { return net.sock >= 0; }

static void connect_to(const char* name) {
    char password[sizeof net.password];
    // net_connect writes net.password from its argument, so passing net.password itself would copy
    // a buffer onto itself; the local copy avoids that.
    memcpy(password, net.password, sizeof password);
    if (!net_connect(name, password[0] ? password : nullptr, now())) return;
}

bool net_connect(const char* server_name, const char* password, double now) {
    if (!server_name) return false;
    // An 8-character scheme prefix is accepted and stripped, so a name can be given either with or
    // without it.
    if (!strncmp(server_name, "velmora:", 8)) server_name += 8;
    if (net.sock >= 0) net_close();
    NetAddress addr;
    if (!net_resolve(server_name, NET_DEFAULT_PORT, &addr)) {
        show_message("Can't resolve address");
        return false;
    }
    char err[NET_ERROR_TEXT];
    int s = net_open(0, 0, err);
    if (s < 0) {
        show_message("Can't create socket");
        return false;
    }
    reset_record();
    net.sock = s;
    net.server = addr;
    snprintf(net.password, sizeof net.password, "%s", password ? password : "");
    // The nonce is sent with PK_CONTACT. A PK_REDIRECT is obeyed only when it echoes this nonce
    // back.
    net.nonce = qz_random();
    set_state(NET_CONTACTING);
    show_message("Contacting server");
    ClientPacket pk = packet(PK_CONTACT);
    pk.value = net.password[0] ? 1 : 0;
    pk.version = CLIENT_VERSION;
    pk.nonce = net.nonce;
    send_packet(pk);
    // Setting the timer to now means send_pass repeats the contact packet after one second if no
    // PK_ACCEPT has come.
    net.resend_timer = now;
    return true;
}

// --- queued messages ------------------------------------------------------------

static bool queue_reliable(int type, const void* payload, int size) {
    // When the reliable queue is full, the message is lost and counted in net.dropped rather than
    // held back.
    if (!reliable_queue(&net.out, type, payload, size)) {
        net.dropped++;
        return false;
    }
    return true;
}

// The local rider's strokes from the erosion outbox, tagged with our id; a
// stroke left while no socket is open is dropped.
static void relay_strokes() {
    uint8_t buf[4 + STROKE_PACKET_MAX];
    int length;
    while ((length = take_outbox_stroke(buf + 4)) > 0) {
        // Each stroke is sent with our 4-byte client id before it. The buffer reserves those 4
        // bytes so the stroke can be read straight into place after them.
        put_u32(buf, net.client_id);
        if (net.sock >= 0) queue_reliable(MSG_STROKES, buf, 4 + length);
    }
}

// Strokes left before a message go out before it.
static bool queue_message(int type, const void* payload, int size) {
    // Strokes are relayed first so the server gets them in the order they were made relative to
    // this message.
    relay_strokes();
    if (net.sock < 0) {
        show_message("Not connected to server");
        return false;
    }
    return queue_reliable(type, payload, size);
}

bool net_send_chat(const char* line, double t) {
    if (net.sock < 0) {
        show_message("Not connected to server");
        return false;
    }
    // At most one chat line every 2 seconds; a refused line does not restart the interval.
    if (t - net.last_chat < 2.0) {
        show_message("No one likes a spammer");
        return false;
    }
    net.last_chat = t;
    return net_send_chat_text(line);
}

bool net_send_chat_text(const char* line) {
    if (net.sock < 0) return false;
    int n = (int)strlen(line);
    // Longer lines are cut to one reliable payload. No terminator is sent.
    if (n > CLIENT_RELIABLE_PAYLOAD_MAX) n = CLIENT_RELIABLE_PAYLOAD_MAX;
    return queue_message(MSG_CHAT, line, n);
}

bool net_send_script_message(const char* text) {
    char buf[16 + SCRIPT_MESSAGE_TEXT];
    // The payload is the session number, a space, then at most SCRIPT_MESSAGE_TEXT bytes of text.
    // If snprintf reports a cut, only what the buffer holds is sent, without its terminator.
    int n = snprintf(buf, sizeof buf, "%d %.*s", (int)net.session, (int)SCRIPT_MESSAGE_TEXT, text);
    return queue_message(MSG_SCRIPT, buf, n < (int)sizeof buf ? n : (int)sizeof buf - 1);
}

// The server's "scripts on" command names a session; messages count as on only while that session
// is the one we are in.
bool net_script_messages_on() { return net_connected() && net.script_session >= 0 && net.script_session == net.session; }

void net_rider_info_changed() { net.rider_info_changed = true; }

static bool file_name_ok(const char* name) {
    // Only non-empty names made of ASCII letters, digits, '_' and '.' pass. This rules out path
    // separators in the "@outgoing/" path built from the name.
    if (!*name) return false;
    for (const char* c = name; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                  *c == '_' || *c == '.';
        if (!ok) return false;
    }
    return true;
}

bool net_send_file(const char* name) {
    if (!file_name_ok(name)) {
        show_message("Filename may only contain alphanumeric characters, '_' or '.'");
        return false;
    }
    if (strlen(name) > FILE_NAME_MAX) {
        show_message("Filename too long");
        return false;
    }
    if (net.sock < 0) {
        show_message("Not connected to server");
        return false;
    }
    // Only one transfer runs at a time, so a new request ends the current one.
    if (net.file) {
        show_message("Stopping previous transfer");
        close_file();
    }
    char path[FILE_NAME_MAX + 16];
    snprintf(path, sizeof path, "@outgoing/%s", name);
    DataFile* f = data_open(path, "rb");
    if (!f) {
        show_message("Can't open file");
        return false;
    }
    net.file = f;
    snprintf(net.file_name, sizeof net.file_name, "%s", name);
    net.file_ready = false;
    // This only announces the transfer. Parts are sent by send_file_part after the server answers
    // "sendready"; "senddenied" closes the file.
    queue_message(MSG_COMMAND, "sendfile", 8);
    show_message("Sending file");
    return true;
}

void net_request_restart() {
    if (net.sock < 0) {
        show_message("Not connected to server");
        return;
    }
    ClientPacket pk = packet(PK_RESTART_REQUEST);
    // The request is a single unreliable datagram; nothing here repeats it.
    pk.value = 1;
    send_packet(pk);
    show_message("Requesting restart");
}

void net_disconnect() {
    if (net.sock < 0) return;
    send_packet(packet(PK_DISCONNECT));
    show_message("Disconnecting");
    // A deliberate disconnect cancels any pending redirect, so net_close does not reconnect.
    net.redirect_due = false;
    net_close();
}

// --- reliable messages from the server -------------------------------------------

static void server_command(const uint8_t* payload, int size) {
    char text[SERVER_RELIABLE_PAYLOAD_MAX + 1];
    memcpy(text, payload, (size_t)size);
    text[size] = 0;
    char word[32] = "";
    // The first word, up to 31 characters, chooses the command. Whatever follows it, with leading
    // spaces skipped, is its argument text.
    sscanf(text, "%31s", word);
    const char* rest = text + strlen(word);
    while (*rest == ' ') rest++;
    if (!strcmp(word, "no_arcade")) {
        // The notice is shown once per connection, and only when the game reported arcade physics
        // on. The event is queued every time.
        if (local.arcade && !net.arcade_taken) show_message("Arcade physics disabled");
        net.arcade_taken = true;
        push_event(NET_EV_NO_ARCADE);
    } else if (!strcmp(word, "off_course_bias") || !strcmp(word, "off_course_scale")) {
        // Both values persist across commands, and each event carries the pair. For example,
        // "off_course_scale 2" after the start gives bias 10 and scale 2.
        static float bias = 10.0f, scale = 1.5f;
        float v;
        // "v == v" rejects a NaN.
        if (sscanf(rest, "%f", &v) == 1 && v == v) {
            // Index 11 is the first letter after "off_course_", which is 'b' for the bias command
            // and 's' for the scale command.
            if (word[11] == 'b') bias = v;
            else scale = v;
            emit_off_course(NET_EV_OFF_COURSE, bias, scale);
        }
    } else if (!strcmp(word, "knockout")) {
        int* values = push_event(NET_EV_KNOCKOUT)->knockout;
        int prev = 0;
        const char* p = rest;
        // Sixteen values are always filled: each number is clamped to 0..460800, and a missing or
        // unreadable number repeats the previous value. For example, "5 7" gives 5, 7, then 7 for
        // the remaining fourteen.
        for (int k = 0; k < 16; k++) {
            char* end;
            long v = strtol(p, &end, 10);
            if (end != p) {
                prev = (int)(v < 0 ? 0 : v > 460800 ? 460800 : v);
                p = end;
            }
            values[k] = prev;
        }
    } else if (!strcmp(word, "erode")) {
        int id, setting;
        if (sscanf(rest, "%d %d", &id, &setting) != 2) {
            show_message("Malformed erode command received");
            return;
        }
        // Commands for another session are ignored, but a malformed command is reported.
        if (id != net.session) return;
        int previous = net.erode_setting;
        net.erode_setting = setting;
        erosion_strength = setting < 0 ? 0 : setting > EROSION_SETTING_MAX ? EROSION_SETTING_MAX : setting;
        // Every setting is recorded as a demo chunk of type 3, except a first setting of 0
        // arriving when no setting has been seen yet.
        if (!(previous == -1 && setting == 0)) {
            char chunk[32];
            int n = snprintf(chunk, sizeof chunk, "erode %d", setting);
            emit_demo_chunk(3, (const uint8_t*)chunk, n);
        }
    } else if (!strcmp(word, "scripts")) {
        int id;
        char state[8];
        // Kept by session id even when it overtakes the session's own start:
        // net_script_messages_on() matches it against the session we are in.
        if (sscanf(rest, "%d %7s", &id, state) == 2)
            net.script_session = !strcmp(state, "on") ? id : -1;
    } else if (!strcmp(word, "sendready")) {
        // file_next is set to now, so the first part goes out at the next send pass.
        if (net.file) {
            net.file_ready = true;
            net.file_next = now();
        }
    } else if (!strcmp(word, "senddenied")) {
        show_message("Send file denied");
        close_file();
    } else if (!strcmp(word, "version")) {
        net.version_requested = true;
    } else if (!strcmp(word, "redirect")) {
        int n = (int)strlen(rest);
        while (n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t' || rest[n - 1] == '\n')) n--;
        if (n > HOST_NAME_MAX_TEXT) n = HOST_NAME_MAX_TEXT;
        if (n == 0) return;
        memcpy(net.redirect_host, rest, (size_t)n);
        net.redirect_host[n] = 0;
        // Only the time is set here. send_pass waits for it, then sets redirect_due and starts
        // leaving, so the redirect happens when the connection closes.
        net.redirect_at = now() + 10.0;
        show_message("Redirecting to '%s' in 10 seconds", net.redirect_host);
    }
}

// Chat and reasons come from other people: shown as one printable line.
static void show_remote_text(const uint8_t* text, int size) {
    char line[MESSAGE_LENGTH + 1];
    printable_text(text, size, line, sizeof line);
    show_message_text(line);
}

static void queue_stroke_from_batch(const uint8_t* stroke, int length, void*) { queue_stroke(stroke, length); }

static void server_message(int type, const uint8_t* payload, int size, void*) {
    switch (type) {
    case MSG_CHAT:
        show_remote_text(payload, size);
        // Chat is also recorded as a demo chunk of type 2, unfiltered, exactly as it arrived.
        emit_demo_chunk(2, payload, size);
        break;
    case MSG_ALIVE:
        // The answer is 25 bytes, exactly the length of the literal without its terminator.
        queue_message(MSG_ALIVE_ANSWER, "Roger that!  Still alive!", 25);
        break;
    case MSG_LAPS: {
        int32_t session;
        LapEntry laps[RIDER_SLOTS];
        int n = decode_server_laps(payload, size, &session, laps, RIDER_SLOTS);
        // Laps for another session, or a payload that does not decode, give no events. Our own
        // race slot and negative lap indexes are skipped.
        if (n < 0 || session != net.session) break;
        for (int i = 0; i < n; i++) {
            int s = laps[i].slot;
            if (s < 0 || s >= RIDER_SLOTS || s == net.race_slot || laps[i].lap_index < 0) continue;
            NetEvent* e = push_event(NET_EV_LAP);
            e->slot = s;
            e->lap_index = laps[i].lap_index;
            e->tic = laps[i].lap_tic;
        }
        // LAPS_DONE follows every decoded batch for our session, even one that gave no lap events,
        // so the game knows the batch has ended.
        push_event(NET_EV_LAPS_DONE);
        break;
    }
    case MSG_COMMAND:
        server_command(payload, size);
        break;
    case MSG_STROKES:
        if (size < 4) break;
        // The first 4 bytes carry the session. Strokes for other sessions are not applied, but the
        // demo chunk of type 5 is recorded either way.
        if (get_i32(payload) == net.session) for_each_batch_stroke(payload + 4, size - 4, queue_stroke_from_batch, nullptr);
        emit_demo_chunk(5, payload + 4, size - 4);
        break;
    case MSG_VERSION:
        net.version_requested = true;
        break;
    case MSG_SCRIPT: {
        int32_t session;
        const uint8_t* text;
        int n;
        if (!split_script_message(payload, size, &session, &text, &n) || session != net.session) break;
        // The event carries only the message text, without the session prefix; the text is
        // recorded as a demo chunk of type 6.
        push_event_bytes(NET_EV_SCRIPT_MESSAGE, text, n);
        emit_demo_chunk(6, text, n);
        break;
    }
    default:
        break;
    }
}

// --- the receive pass ----------------------------------------------------------------

static bool same_session(const ServerPacket& pk) { return pk.session == net.session; }

static void take_states(const ServerPacket& pk) {
    int tic = current_tic();
    // The lag is our tic minus the tic the server echoed back; it is clamped to ±65536 because
    // both values come from the wire.
    if (pk.echo_tic != 0) {
        // Tics come from the wire: kept in range whatever they hold.
        int64_t lag = (int64_t)tic - pk.echo_tic;
        net.own_lag = (int)(lag < -65536 ? -65536 : lag > 65536 ? 65536 : lag);
    }
    if (pk.type == PK_STATE) {
        // A non-empty state packet shorter than 64 bytes, counting its header, is refused whole.
        if (pk.count > 0 && pk.size + STATE_HEADER_BYTES < 64) {
            show_message("State packet too small");
        } else {
            for (int i = 0; i < pk.count; i++) {
                StateEntry e;
                if (!state_entry(pk, i, &e)) {
                    show_message("State packet too small");
                    break;
                }
                // Our own slot is skipped, and so is any slot the game did not ask to take states
                // for.
                if (e.slot < 0 || e.slot > 159 || e.slot == net.race_slot) continue;
                if (!local.takes_states[e.slot]) continue;
                // Only a newer tic per slot is passed on, so duplicated or reordered states are
                // dropped.
                if (e.tic <= net.last_state_tic[e.slot]) continue;
                net.last_state_tic[e.slot] = e.tic;
                net.lag[e.slot] = e.lag;
                NetEvent* ev = push_event_bytes(NET_EV_STATE, e.record, RECORD_BYTES);
                ev->slot = e.slot;
                ev->tic = e.tic;
            }
        }
    }
    if (!net.server_tic_seen) {
        net.server_tic_seen = true;
        push_event(NET_EV_SERVER_TIC)->tic = pk.server_tic;
        // The first server tic of the race also replaces the step's tic, so current_tic reports
        // the server's tic for the rest of this step.
        local.tic = pk.server_tic;
    }
    if (pk.server_tic > net.highest_server_tic) {
        net.highest_server_tic = pk.server_tic;
        net.server_tic_estimate = pk.server_tic;
    }
    if (net.state == NET_LINED_UP) {
        // The duration is in tics at 128 a second. For example, 23040 tics is 23040 / 128 / 60 = 3
        // minutes; the + 0.5 rounds to the nearest minute.
        int minutes = (int)(net.duration / 128.0 / 60.0 + 0.5);
        if (net.duration == 0) show_message("%d laps", net.laps);
        else if (net.laps == 0) show_message("%d minutes", minutes);
        else show_message("%d minutes + %d laps", minutes, net.laps);
        set_state(NET_RACING);
    }
}

static void take_track(const ServerPacket& pk) {
    char name[sizeof net.track_name];
    // The name is cut to fit the record's buffer and terminated.
    int n = pk.size < (int)sizeof name - 1 ? pk.size : (int)sizeof name - 1;
    memcpy(name, pk.data, (size_t)n);
    name[n] = 0;
    // Session and race settings are stored before the installed check, so even a refused track
    // sets the session our leaving packets carry.
    net.session = pk.session;
    net.duration = pk.duration;
    net.laps = pk.laps;
    net.drop_tic = pk.drop_tic;
    memcpy(net.track_digest, pk.digest, 20);
    memcpy(net.track_name, name, sizeof name);
    bool installed = false;
    for (int i = 0; i < local.track_count && !installed; i++) installed = !strcmp(local.tracks[i], name);
    if (!installed) {
        show_message("Can't find track '%.150s'", name);
        set_state(NET_LEAVING);
        return;
    }
    // A new track starts a fresh race: rider infos, server tics, lap counts and per-slot states
    // from an earlier session are forgotten.
    net.highest_rider_info = NONE_SLOT;
    net.race_slot = SPECTATOR_SLOT;
    net.highest_server_tic = 0;
    net.server_tic_seen = false;
    net.server_tic_estimate = 0;
    net.laps_sent = 0;
    memset(net.rider_present, 0, sizeof net.rider_present);
    for (int k = 0; k < RIDER_SLOTS; k++) {
        net.last_state_tic[k] = -1;
        net.lag[k] = 0;
    }
    push_event_bytes(NET_EV_LOAD_TRACK, (const uint8_t*)name, (int)strlen(name));
    // Waiting stops the receive pass until the game's next step, where take_loaded_track checks
    // whether the game loaded the track.
    net.waiting = NET_WAIT_TRACK;
}

// The game's answer to the track load, at the start of the next step.
static void take_loaded_track() {
    // The game must report the same track name it was asked for; otherwise the client leaves.
    if (local.track && !strcmp(local.track, net.track_name)) {
        set_state(NET_TRACK_KNOWN);
        return;
    }
    show_message("Can't find track '%.150s'", net.track_name);
    set_state(NET_LEAVING);
}

static void take_lineup(const ServerPacket& pk) {
    // The game's track must match the digest the server announced in PK_TRACK. A missing or empty
    // track counts as a mismatch.
    if (!local.track || !local.track[0] || memcmp(local.track_digest, net.track_digest, 20)) {
        show_message("Client track modified - does not match server's track (%.100s)", net.track_name);
        set_state(NET_LEAVING);
        return;
    }
    // An index outside 0..RIDER_SLOTS-1 makes us a spectator. Our rider info is still parsed into
    // net.own, and only a racer gets it entered in net.riders.
    int slot = pk.index >= 0 && pk.index < RIDER_SLOTS ? pk.index : SPECTATOR_SLOT;
    parse_rider_info(pk.data, pk.size, &net.own);
    net.race_slot = slot;
    if (slot != SPECTATOR_SLOT) {
        net.riders[slot] = net.own;
        net.rider_present[slot] = true;
    }
    NetEvent* e = push_event(NET_EV_START_RACE);
    e->slot = slot;
    e->rider = &net.own;
    e->duration = net.duration;
    e->laps = net.laps;
    e->drop_tic = net.drop_tic;
    set_state(NET_LINED_UP);
    // Waiting for the race stops receiving until the next step, so the game starts the race before
    // any tic or state packet is handled.
    net.waiting = NET_WAIT_RACE;
}

static void handle_datagram(const uint8_t* bytes, int size) {
    ServerPacket pk;
    // A datagram that decodes neither as an ordinary packet nor as an oversized state packet is
    // counted and dropped.
    if (!decode_server_packet(bytes, size, &pk) && !decode_oversized_state(bytes, size, &pk)) {
        net.malformed++;
        return;
    }
    // Most packet types are taken only after PK_ACCEPT has given us a slot.
    bool slot_set = net.slot != NONE_SLOT;
    switch (pk.type) {
    case PK_FULL:
        show_message("Server is full");
        break;
    case PK_ACCEPT:
        if (net.state != NET_CONTACTING) break;
        if (pk.version != PROTOCOL_VERSION) {
            show_message("Server version does not match client version");
            set_state(NET_LEAVING);
            break;
        }
        // An out-of-range slot leaves us contacting, so the contact packet keeps being resent.
        if (pk.slot < 0 || pk.slot > 159) break;
        net.slot = pk.slot;
        net.client_id = pk.client_id;
        set_state(NET_ACCEPTED);
        break;
    case PK_TRACK:
        if (!slot_set || (net.state != NET_ACCEPTED && net.state != NET_RESTARTING)) break;
        // With a session already known, for example one set by PK_RESTART, only a track for that
        // same session is taken.
        if (net.session != 0 && pk.session != net.session) break;
        take_track(pk);
        break;
    case PK_RIDER_INFO: {
        if (!slot_set || (net.state != NET_TRACK_KNOWN && net.state != NET_RIDERS) || !same_session(pk)) break;
        if (pk.index < 0 || pk.index > 159) break;
        // Rider infos must arrive with rising indexes. Repeats and older ones are ignored, and the
        // highest index is what PK_RIDER_ACK reports.
        if (net.highest_rider_info != NONE_SLOT && pk.index <= net.highest_rider_info) break;
        RiderInfo info;
        if (!parse_rider_info(pk.data, pk.size, &info)) break;
        net.riders[pk.index] = info;
        net.rider_present[pk.index] = true;
        NetEvent* e = push_event(NET_EV_RIDER);
        e->slot = pk.index;
        e->rider = &net.riders[pk.index];
        net.highest_rider_info = pk.index;
        set_state(NET_RIDERS);
        break;
    }
    case PK_LINEUP:
        if (!slot_set || (net.state != NET_TRACK_KNOWN && net.state != NET_RIDERS) || !same_session(pk)) break;
        take_lineup(pk);
        break;
    case PK_TIC: case PK_STATE:
        if (!slot_set || (net.state != NET_LINED_UP && net.state != NET_RACING) || !same_session(pk)) break;
        take_states(pk);
        break;
    case PK_RESTART:
        // Only a newer session starts a restart. The new session number then lets the matching
        // PK_TRACK through.
        if ((net.state != NET_LINED_UP && net.state != NET_RACING) || pk.session <= net.session) break;
        net.session = pk.session;
        set_state(NET_RESTARTING);
        break;
    case PK_DISCONNECT:
        show_message("Disconnected");
        net_close();
        break;
    case PK_KICK:
        show_remote_text(pk.data, pk.size);
        set_state(NET_LEAVING);
        break;
    case PK_RELIABLE: {
        // Any verdict except refused is acknowledged. server_message is the callback that receives
        // the decoded message.
        ReliableVerdict v = reliable_receive(&net.in, pk.sequence, pk.message, pk.data, pk.size, server_message, nullptr);
        if (v == RELIABLE_REFUSED) break;
        ClientPacket ack = packet(PK_ACK);
        ack.sequence = pk.sequence;
        send_packet(ack);
        break;
    }
    case PK_ACK:
        reliable_acked(&net.out, pk.sequence);
        break;
    case PK_REDIRECT: {
        // A redirect is obeyed only while contacting and only with our nonce. net_close then
        // reconnects to the given host.
        if (net.state != NET_CONTACTING || pk.nonce != net.nonce || pk.size < 1) break;
        char host[HOST_NAME_MAX_TEXT + 1];
        memcpy(host, pk.data, (size_t)pk.size);
        host[pk.size] = 0;
        memcpy(net.redirect_host, host, sizeof host);
        net.redirect_due = true;
        net_close();
        break;
    }
    default:
        break;
    }
}

void net_set_fake(double lag_seconds, int loss_percent) {
    // Lag is clamped to 0..1 second and loss to 0..100 percent. Changing either setting discards
    // datagrams still being held back.
    fake_lag = lag_seconds < 0 ? 0 : lag_seconds > 1 ? 1 : lag_seconds;
    fake_loss = loss_percent < 0 ? 0 : loss_percent > 100 ? 100 : loss_percent;
    if ((fake_lag > 0 || fake_loss > 0) && !fake_queue)
        fake_queue = (FakeDatagram*)qz_calloc(FAKE_QUEUE_SIZE, sizeof(FakeDatagram));
    fake_head = fake_count = 0;
}

// Where the tic's network work stands between the steps of net_poll.
enum PollPhase { POLL_SOCKET, POLL_FAKE_QUEUE, POLL_SEND };
// The phase and the read count persist between net_poll calls, so a receive pass that stopped
// resumes where it left off.
static struct {
    PollPhase phase;
    int reads;   // datagrams read from the socket in this receive pass
} poll_at;

// The game reacts to what came before the client reads on.
static bool must_stop() { return net.waiting != NET_WAIT_NONE || queued_events() >= NET_EVENTS_PAUSE; }

// Goes on from where the receive pass stopped; true when it stopped again.
static bool receive_pass() {
    // Bounded: a flood can never keep the tic waiting for long.
    for (; poll_at.phase == POLL_SOCKET && poll_at.reads < 4096 && net.sock >= 0; poll_at.reads++) {
        // Checked before every read, so the game handles the events and waits queued so far before
        // more datagrams are read.
        if (must_stop()) return true;
        uint8_t buf[NET_DATAGRAM_MAX];
        NetAddress from;
        char err[NET_ERROR_TEXT];
        int size = net_receive(net.sock, buf, sizeof buf, &from, err);
        if (size < 0) {
            if (err[0]) show_message("%s", err);
            break;
        }
        // Datagrams from any address other than the server's are counted and dropped.
        if (!net_address_equal(from, net.server)) {
            net.dropped++;
            continue;
        }
        if (fake_queue && (fake_lag > 0 || fake_loss > 0)) {
            // The 15-bit random value is compared with loss × 327. For example, a loss of 10 drops
            // values below 3270, which is about 10% of the 32768 possible values.
            if ((int)(qz_random() & 0x7fff) < fake_loss * 327) continue;
            // When the ring is full, further datagrams are dropped and counted rather than
            // overwriting held ones.
            if (fake_count == FAKE_QUEUE_SIZE) {
                net.dropped++;
                continue;
            }
            FakeDatagram* d = &fake_queue[(fake_head + fake_count) % FAKE_QUEUE_SIZE];
            d->due = now() + fake_lag;
            d->size = size;
            memcpy(d->bytes, buf, (size_t)size);
            fake_count++;
            continue;
        }
        handle_datagram(buf, size);
    }
    poll_at.phase = POLL_FAKE_QUEUE;
    // Held datagrams are handled in arrival order, each once its due time has passed.
    while (fake_queue && fake_count > 0 && net.sock >= 0 && now() > fake_queue[fake_head].due) {
        if (must_stop()) return true;
        FakeDatagram* d = &fake_queue[fake_head];
        fake_head = (fake_head + 1) % FAKE_QUEUE_SIZE;
        fake_count--;
        handle_datagram(d->bytes, d->size);
    }
    return false;
}

// --- the send pass ---------------------------------------------------------------

static void send_rider_info_message() {
    char text[CLIENT_RELIABLE_PAYLOAD_MAX + 1];
    // The rider info is cut to one reliable payload.
    int n = format_rider_info(local.rider, text, CLIENT_RELIABLE_PAYLOAD_MAX);
    queue_message(MSG_RIDER_INFO, text, n);
}

static void send_file_part() {
    if (!net.file || !net.file_ready || now() < net.file_next) return;
    // Four queue entries are kept free, so file parts never fill the queue that chat and commands
    // also use.
    if (net.out.count >= RELIABLE_QUEUE_MAX - 4) return;   // wait for room
    // At most one part of up to 256 bytes goes out every 0.25 seconds.
    net.file_next = now() + 0.25;
    uint8_t buf[10 + 256];
    memcpy(buf, "sendpart -", 10);
    int n = data_read((DataFile*)net.file, buf + 10, 256);
    if (n > 0) queue_message(MSG_COMMAND, buf, 10 + n);
    // A short read ends the transfer. For example, a 600-byte file sends 256, 256 and 88 bytes; a
    // file of exactly 512 bytes ends with a read of 0, which sends no part. In both cases
    // "namefile" with the name follows.
    if (n < 256) {
        char name[10 + FILE_NAME_MAX + 1];
        int len = snprintf(name, sizeof name, "namefile %s", net.file_name);
        close_file();
        queue_message(MSG_COMMAND, name, len);
    }
}

static void send_handshake() {
    ClientPacket pk = packet(PK_CONTACT);
    switch (net.state) {
    case NET_CONTACTING:
        pk.value = net.password[0] ? 1 : 0;
        pk.version = CLIENT_VERSION;
        pk.nonce = net.nonce;
        break;
    case NET_ACCEPTED: {
        // The buffer is static because pk.data must still point to it when send_packet runs after
        // the case block ends.
        static char text[RIDER_INFO_MAX + 1];
        pk.type = PK_CLIENT_INFO;
        pk.password = password_word(net.password, net.client_id);
        pk.nonce = net.nonce;
        pk.size = format_rider_info(local.rider, text, RIDER_INFO_MAX);
        pk.data = (const uint8_t*)text;
        show_message("Sending client info");
        break;
    }
    case NET_TRACK_KNOWN:
        pk.type = PK_TRACK_ACK;
        show_message("Sending track acknowledgment");
        break;
    case NET_RIDERS:
        pk.type = PK_RIDER_ACK;
        pk.value = net.highest_rider_info;
        show_message("Sending bike acknowledgment %d", net.highest_rider_info);
        break;
    case NET_LINED_UP:
        pk.type = PK_READY;
        break;
    case NET_RESTARTING:
        pk.type = PK_RESTART;
        show_message("Sending restart");
        break;
    case NET_LEAVING:
        pk.type = PK_DISCONNECT;
        break;
    default:
        // Other states, such as racing, have no handshake to repeat.
        return;
    }
    send_packet(pk);
}

static void send_pass() {
    relay_strokes();
    if (net.sock < 0) return;
    double t = now();
    // The estimate moves one tic per completed poll; it starts only after a server tic has been
    // seen and stops at INT32_MAX.
    if (net.server_tic_estimate != 0 && net.server_tic_estimate < INT32_MAX) net.server_tic_estimate++;
    if (net.version_requested) {
        net.version_requested = false;
        char text[64];
        int n = snprintf(text, sizeof text, "korvax client %d protocol %d", CLIENT_VERSION, PROTOCOL_VERSION);
        queue_message(MSG_VERSION, text, n);
    }
    send_file_part();
    // At most one reliable message is sent per pass, whichever reliable_due says is due.
    if (const ReliableMessage* m = reliable_due(&net.out, t)) {
        ClientPacket pk = packet(PK_RELIABLE);
        pk.sequence = m->sequence;
        pk.message = m->type;
        pk.data = m->payload;
        pk.size = m->size;
        send_packet(pk);
    }
    // Ten seconds after a "redirect" command, the client starts leaving. net_close then reconnects
    // because redirect_due is set.
    if (net.redirect_at > 0 && t >= net.redirect_at) {
        net.redirect_at = 0;
        net.redirect_due = true;
        show_message("Redirecting to '%s'", net.redirect_host);
        set_state(NET_LEAVING);
    }
    if (net.state == NET_RACING) {
        // The timer is kept current while racing, so after the state changes the next handshake
        // waits a full second.
        net.resend_timer = t;
        int laps = local.laps;
        // Each new lap count is sent once, as a 0-based lap index: for example, when local.laps
        // reaches 3, lap index 2 is sent with its tic.
        if (net.race_slot != SPECTATOR_SLOT && laps > net.laps_sent && laps > 0) {
            net.laps_sent = laps;
            LapEntry lap = {-1, laps - 1, local.lap_tic};
            uint8_t payload[12];
            queue_message(MSG_LAPS, payload, encode_client_lap(net.session, lap, payload));
        }
        int tic = current_tic();
        // Our state goes out every fourth tic, only while racing in a slot. It carries the highest
        // server tic seen, which the server echoes back for the lag figure.
        if (tic % 4 == 0 && net.race_slot != SPECTATOR_SLOT && local.racing) {
            ClientPacket pk = packet(PK_STATE);
            pk.value = net.highest_server_tic;
            pk.tic = tic;
            pk.data = local.record;
            pk.size = RECORD_BYTES;
            send_packet(pk);
        }
        // A spectator sends no states, so a reliable hello every 10 seconds is what keeps it known
        // to the server.
        if (net.race_slot == SPECTATOR_SLOT && t - net.last_alive >= 10.0) {
            net.last_alive = t;
            queue_message(MSG_ALIVE, "Hello server, I'm still here!", 29);
        }
        // A rider info change waits until the menu is closed.
        if (net.rider_info_changed && !local.menu_open) {
            net.rider_info_changed = false;
            send_rider_info_message();
        }
        return;
    }
    // Outside a race, the current state's handshake is repeated once a second until the server's
    // answer changes the state.
    if (t - net.resend_timer < 1.0) return;
    net.resend_timer = t;
    if (net.state == NET_LEAVING) {
        // A server that already forgot us never answers: give up after a few.
        if (net.leaving_sent >= LEAVING_ATTEMPTS) {
            show_message("Disconnected");
            net_close();
            return;
        }
        net.leaving_sent++;
    }
    send_handshake();
}

// Each step starts from what the game says now; a track load it was asked
// for has been made (or has failed) by then.
static void begin_step(const NetLocal* in) {
    // Every call works on the game's current copy. Queue space is reclaimed only when the game has
    // taken all events.
    local = *in;
    recycle_queue();
    int waiting = net.waiting;
    net.waiting = NET_WAIT_NONE;
    if (waiting == NET_WAIT_TRACK) take_loaded_track();
}

bool net_poll(const NetLocal* in) {
    begin_step(in);
    if (poll_at.phase != POLL_SEND) {
        // The game is asked to call again while the receive pass is unfinished. Only after a pass
        // ends does a further call send and start the next tic's work.
        if (!receive_pass()) poll_at.phase = POLL_SEND;
        return true;
    }
    send_pass();
    poll_at.phase = POLL_SOCKET;
    poll_at.reads = 0;
    return false;
}

void net_handle_datagram(const NetLocal* in, const uint8_t* bytes, int size) {
    // Bypasses the socket, the fake lag and the stop checks: the datagram is handled at once.
    begin_step(in);
    handle_datagram(bytes, size);
}

void net_ping_text(int tic, char* out, int size) {
    // Tics convert to milliseconds at 128 a second. For example, a lag of 16 tics gives 125 ms.
    int ping = (int)(net.own_lag * 1000.0 / 128.0);
    int offset = (int)(((double)net.server_tic_estimate - tic) * 1000.0 / 128.0);
    snprintf(out, (size_t)size, "Ping - %dms (%dms offset)", ping, offset);
}

int net_server_tic_estimate() { return net.server_tic_estimate; }

const RiderInfo* net_slot_rider(int slot) {
    // Null for out-of-range slots and for slots with no rider info in this session.
    if (slot < 0 || slot > 159 || !net.rider_present[slot]) return nullptr;
    return &net.riders[slot];
}

void net_send_practice_notice() {}

double catch_up_factor(int server_tic, int local_tic, bool before_gate_drop) {
    // The lag in seconds excludes one tic. Behind the server it returns 0.5 to 1, for example 0.75
    // at -0.5 s. Before the gate drops it returns 1 to 4. Afterwards it returns 1 to 1.125, for
    // example 1.0625 at 1/16 s.
    float lag = (float)(server_tic - local_tic - 1) * (float)seconds_per_tic;
    auto clamp01 = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
    if (lag < 0) return (clamp01(lag + 1) + 1) * 0.5;
    if (before_gate_drop) return clamp01(lag) * 3 + 1;
    return clamp01(8 * lag) * 0.125 + 1;
}
