#pragma once
// The race-server client: joins a server over UDP, learns the track, the
// session's rules and the other riders, sends the player's rider state every
// fourth tic, stores the states of the other riders, and carries chat, lap
// times, terrain strokes, script messages and server commands over the
// reliable channel.  Everything runs on the main thread: net_poll once per
// tic does one receive pass and one send pass.
//
// The client sits below the session reset, so what it asks of the game (load
// a track, enter a rider, pose and pack states, lap records) goes through the
// NetGame table the game installs.  Unset entries are skipped; a headless
// client (tests, the load generator) installs only what it needs.
//
// Connection states: 0 contacting, 3 accepted, 5 track known, 7 receiving
// riders, 9 line-up complete, 11 racing, 14 restart announced, 15 leaving.
#include <stdint.h>

#include "net/packets.h"
#include "net/reliable.h"
#include "net/socket.h"

enum NetState {
    NET_CONTACTING = 0,
    NET_ACCEPTED = 3,
    NET_TRACK_KNOWN = 5,
    NET_RIDERS = 7,
    NET_LINED_UP = 9,
    NET_RACING = 11,
    NET_RESTARTING = 14,
    NET_LEAVING = 15
};

enum {
    FAKE_QUEUE_SIZE = 1024,
    LEAVING_ATTEMPTS = 5,       // disconnect packets before the client gives up on a silent server
    FILE_NAME_MAX = CLIENT_RELIABLE_PAYLOAD_MAX - 9,  // "namefile " + name in one message
    TRACK_NAME_TEXT = 160,      // a track folder name as the server sent it, with its terminator
    SCRIPT_MESSAGE_TEXT = 128   // a script's message, as much as one message carries
};

struct NetGame {
    double (*clock)();                    // game_clock in seconds
    int (*current_tic)();
    void (*set_current_tic)(int tic);
    bool (*have_track)(const char* name); // in the local track list
    // Resets the session and rider tables and all histories and loads the
    // track; false when it failed.
    bool (*load_track)(const char* name);
    bool (*track_digest)(uint8_t out[20]);
    void (*enter_rider)(int slot, const RiderInfo* info);
    // The line-up is complete: set up the race (local race slot, or SPECTATOR_SLOT
    // to watch), with the race length and the gate-drop tic.
    void (*start_race)(int race_slot, const RiderInfo* own, int duration, int laps, int drop_tic);
    bool (*takes_states)(int slot);       // driven from history and holds a rider
    void (*store_state)(int slot, const uint8_t record[RECORD_BYTES], int tic);
    bool (*pack_local)(uint8_t record[RECORD_BYTES]);  // false when the player is not racing
    int (*local_laps)();                  // laps the player completed
    int (*local_lap_tic)(int lap_index);  // tic of the gate ending that lap, -1 = none
    void (*set_lap)(int slot, int lap_index, int lap_tic);
    void (*local_rider_info)(RiderInfo* out);
    bool (*menu_open)();                  // a choice list is open
    void (*script_message)(const uint8_t* text, int size);
    void (*demo_chunk)(int type, const uint8_t* bytes, int size);
    void (*set_off_course)(float bias, float scale);
    void (*set_knockout)(const int values[16]);
    bool (*disable_arcade)();             // true when the player had arcade physics on
    void (*allow_arcade)();
    void (*laps_updated)();               // after a batch of laps: the results are refreshed
};
void net_set_game(const NetGame* game);

struct FakeDatagram {
    double due;
    int size;
    uint8_t bytes[NET_DATAGRAM_MAX];
};

struct NetConnection {
    int sock;                  // -1 = none
    NetAddress server;
    int state;
    int slot;                  // connection slot, NONE_SLOT until accepted
    uint32_t client_id;
    int32_t session;           // 0 until known
    int duration, laps, drop_tic;
    int race_slot;             // SPECTATOR_SLOT while watching
    int highest_rider_info;    // NONE_SLOT = none
    int highest_server_tic;
    bool server_tic_seen;
    int server_tic_estimate;
    int last_state_tic[RIDER_SLOTS];
    int lag[RIDER_SLOTS];
    int own_lag;
    ReliableOut out;
    ReliableIn in;
    double resend_timer;       // time of the last handshake packet; -1e9 = send at once
    uint32_t nonce;
    char redirect_host[HOST_NAME_MAX_TEXT + 1];
    double redirect_at;        // 0 = no redirect pending
    bool redirect_due;         // connect to redirect_host once closed
    int leaving_sent;          // disconnect packets sent in state 15
    // File transfer.
    void* file;                // DataFile*, nullptr = none
    char file_name[FILE_NAME_MAX + 1];
    bool file_ready;           // the server said "sendready"
    double file_next;
    // Bookkeeping of the send pass.
    int laps_sent;
    double last_alive, last_chat;
    bool version_requested;
    bool rider_info_changed;
    int32_t erode_setting;     // -1 until the server sets it
    char password[128];
    char track_name[TRACK_NAME_TEXT];
    uint8_t track_digest[20];
    // The line-up as the server sent it.
    RiderInfo riders[RIDER_SLOTS];
    bool rider_present[RIDER_SLOTS];
    // Counters for the curious and for tests.
    int dropped, malformed;
};
extern NetConnection net;

// --- the player's side --------------------------------------------------------

// Connects to "host", "host:port" or "velmora:host[:port]".  Prints "Can't
// resolve address" or "Can't create socket" and returns false on failure.
bool net_connect(const char* server_name, const char* password);
bool net_connected();        // a socket is open
void net_poll();             // receive pass, then send pass
void net_receive_pass();
void net_send_pass();
// Sends one disconnect, prints "Disconnecting", closes and resets.
void net_disconnect();
void net_request_restart();
// Chat: refused with "No one likes a spammer" within 2 s of the last line.
bool net_send_chat(const char* line);
bool net_send_script_message(const char* text);
// "sendfile": offers "@outgoing/" + name to the server.
bool net_send_file(const char* name);
void net_rider_info_changed();
// Terrain strokes of the local rider go out through here in a server race.
void net_send_stroke(const uint8_t* packet, int length);

// "Ping - %dms (%dms offset)" for the HUD.
void net_ping_text(char* out, int size);
int net_server_tic_estimate();
// Step multiplier for the local clock when online: below 1 ahead of the
// server, above 1 behind, faster still before the gate drop.
double catch_up_factor(int server_tic, int local_tic, bool before_gate_drop);

// --fake-lag (seconds, 0..1) and --fake-loss (percent, 0..100).
void net_set_fake(double lag_seconds, int loss_percent);

// Closes the socket and resets the record (no packet is sent).
void net_close();

// The remote rider the server placed in `slot` (model, look, number and
// name); nullptr when the slot has none.  The record lives as long as the
// client.
const RiderInfo* net_slot_rider(int slot);
// Practice sessions have no server side; nothing is sent.
void net_send_practice_notice();

// Handles one server datagram as the receive pass does (tests, fuzzing).
void net_handle_datagram(const uint8_t* bytes, int size);
