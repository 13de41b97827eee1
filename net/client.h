#pragma once
// The race-server client: joins a server over UDP, learns the track, the
// session's rules and the other riders, sends the player's rider state every
// fourth tic, stores the states of the other riders, and carries chat, lap
// times, terrain strokes, script messages and server commands over the
// reliable channel.  Everything runs on the main thread: net_poll, called in
// steps once per tic, does one receive pass and one send pass.
//
// The client sits below the session, so it never calls the game.  The game
// hands down what the passes read as a NetLocal record before each step
// (clock, tic, the loaded and the installed tracks, the player's packed
// state and laps...), and takes what the client received as NetEvent
// records after each step, in arrival order (a track to load, the line-up,
// other riders' states and laps, server rules, demo chunks...).  The
// receive pass stops after a track to load and after a complete line-up,
// whose reset the game must make before the client reads on, and when the
// queue holds NET_EVENTS_PAUSE events; a step that stops returns true, and
// the next step goes on where it stopped.
//
// The local rider's terrain strokes wait in the erosion outbox while it is
// on; the client moves them into its reliable queue ahead of any message
// queued after them.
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

// What the game tells the client before each step of net_poll.
struct NetLocal {
    double clock;                 // game clock, seconds
    int tic;                      // the race clock
    const char* track;            // folder of the loaded track; nullptr or "" = none
    uint8_t track_digest[20];     // its digest
    const char* const* tracks;    // the installed track folders
    int track_count;
    bool takes_states[RIDER_SLOTS];  // a remote rider in the slot is posed from its states
    bool arcade;                  // the player's settings turn arcade physics on
    // The player's rider.
    bool racing;                  // it is in the race: `record` holds its packed state
    uint8_t record[RECORD_BYTES];
    int laps;                     // laps completed
    int lap_tic;                  // tic of the gate ending the last of them, -1 = unknown
    RiderInfo rider;
    bool menu_open;               // a choice list is open: a changed rider info waits
};

enum NetEventKind {
    NET_EV_SERVER_TIC,      // tic: the race clock takes the first server tic of a race
    // bytes: the server's track folder (with a terminator).  Reset the
    // session on it with the player alone; the next step reads
    // NetLocal.track to learn whether it loaded.
    NET_EV_LOAD_TRACK,
    NET_EV_RIDER,           // slot, rider: a rider of the line-up
    // The line-up is complete: set up the race.  slot: the player's race
    // slot, SPECTATOR_SLOT to watch; rider: the player as lined up;
    // duration, laps, drop_tic: the race.  The riders are in net.riders.
    NET_EV_START_RACE,
    NET_EV_STATE,           // slot, tic, bytes (RECORD_BYTES): another rider's state
    NET_EV_LAP,             // slot, lap_index, tic: another rider's lap ended at that tic
    NET_EV_LAPS_DONE,       // after a batch of laps: refresh the results
    NET_EV_SCRIPT_MESSAGE,  // bytes: a message for the track script
    // chunk_type, bytes: for the demo being recorded (2 chat, 3 erode
    // setting, 5 strokes, 6 script message).
    NET_EV_DEMO_CHUNK,
    NET_EV_OFF_COURSE,      // bias, scale: the server's off-course rule
    NET_EV_KNOCKOUT,        // knockout: the server's knockout values
    NET_EV_NO_ARCADE,       // the server disables arcade physics
    // The connection closed: the server's rules end.  bias, scale: the
    // off-course rule without a server; arcade physics are allowed again.
    NET_EV_CLOSED
};

// Fields beyond `kind` are set as the kind says; the others are 0.
struct NetEvent {
    NetEventKind kind;
    int slot;
    int tic;
    int lap_index;
    int chunk_type;
    int duration, laps, drop_tic;
    float bias, scale;
    int knockout[16];
    const RiderInfo* rider;       // the client's copy: valid while connected
    const uint8_t* bytes;         // valid until the next net_poll or net_handle_datagram
    int size;
};

enum {
    NET_EVENTS_PAUSE = 1024       // queued events at which the receive pass stops
};

// The oldest event not taken yet into *out; false when there is none.
bool net_take_event(NetEvent* out);
// Releases the queue's memory (shutdown).
void net_free_events();

// What the receive pass waits for before it reads on: the game loading
// track_name (the next step learns whether it did) or setting up the race.
enum NetWaiting { NET_WAIT_NONE, NET_WAIT_TRACK, NET_WAIT_RACE };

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
    bool arcade_taken;         // the server said "no_arcade"
    char password[128];
    char track_name[TRACK_NAME_TEXT];
    uint8_t track_digest[20];
    // The line-up as the server sent it.
    RiderInfo riders[RIDER_SLOTS];
    bool rider_present[RIDER_SLOTS];
    RiderInfo own;             // the player's line of the line-up packet
    int waiting;               // NetWaiting
    // Counters for the curious and for tests.
    int dropped, malformed;
};
extern NetConnection net;

// --- the player's side --------------------------------------------------------

// Connects to "host", "host:port" or "velmora:host[:port]".  Prints "Can't
// resolve address" or "Can't create socket" and returns false on failure.
// `now` is the game clock.
bool net_connect(const char* server_name, const char* password, double now);
bool net_connected();        // a socket is open
// One step of the tic's network work: the receive pass, then the send pass.
// True when the caller must take the events, fill `local` again and call
// once more (the receive pass stopped, or it ended and the send pass wants
// the game as the events left it); false when the tic's work is done.
bool net_poll(const NetLocal* local);
// Sends one disconnect, prints "Disconnecting", closes and resets.
void net_disconnect();
void net_request_restart();
// Chat: refused with "No one likes a spammer" within 2 s of the last line
// (`now` is the game clock).
bool net_send_chat(const char* line, double now);
// A chat line from the game itself (the setup report), outside the
// player's rate limit; false offline.
bool net_send_chat_text(const char* line);
bool net_send_script_message(const char* text);
// "sendfile": offers "@outgoing/" + name to the server.
bool net_send_file(const char* name);
void net_rider_info_changed();

// "Ping - %dms (%dms offset)" for the HUD at race tic `tic`.
void net_ping_text(int tic, char* out, int size);
int net_server_tic_estimate();
// Step multiplier for the local clock when online: below 1 ahead of the
// server, above 1 behind, faster still before the gate drop.
double catch_up_factor(int server_tic, int local_tic, bool before_gate_drop);

// --fake-lag (seconds, 0..1) and --fake-loss (percent, 0..100).
void net_set_fake(double lag_seconds, int loss_percent);

// Closes the socket and resets the record (no packet is sent); strokes in
// the erosion outbox are dropped with the reliable queue.
void net_close();

// The remote rider the server placed in `slot` (model, look, number and
// name); nullptr when the slot has none.  The record lives as long as the
// client.
const RiderInfo* net_slot_rider(int slot);
// Practice sessions have no server side; nothing is sent.
void net_send_practice_notice();

// Handles one server datagram as the receive pass does, whatever the queue
// holds or the pass waits for (tests, fuzzing).
void net_handle_datagram(const NetLocal* local, const uint8_t* bytes, int size);
