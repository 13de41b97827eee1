#pragma once
// The race server: one UDP socket, a table of connections (one per rider
// slot), and a rotation of race sessions.  A session loads a track, takes riders for
// SERVER_LINEUP seconds, closes the line-up (everyone who acknowledged the
// track by then gets a gate position, later arrivals watch), drops the gate,
// relays the riders' states at 32 Hz (near riders every state, distant ones
// less often), relays chat, lap times, terrain strokes and script messages
// over the reliable channel, decides the results from the lap times and
// moves on to the next track of the rotation.
//
// The socket faces the internet, so every packet but a contact must carry the
// connection slot and client id the server gave out, from the address it gave
// them to; anything else is dropped and counted, never acted on.  Contacts
// of our version are rate-limited per address and client, an address holds
// a bounded number of connections that have not answered yet, every queue is
// bounded, and a password is compared by its digest and never logged.
#include <stdint.h>

#include "net/packets.h"
#include "net/reliable.h"
#include "net/socket.h"

enum {
    SERVER_CONNECTIONS = RIDER_SLOTS,
    SERVER_RIDERS = RIDER_SLOTS,
    SERVER_TRACKS = 32,
    SERVER_STATE_ENTRIES = (1023 - STATE_HEADER_BYTES) / STATE_ENTRY_BYTES,  // 21 per datagram
    SERVER_RATE_TABLE = 1024,   // addresses remembered for the contact rate limit
    SERVER_NEAR_RANK = 8,       // this many nearest riders get every state
    SERVER_MID_RANK = 32        // the next ones every second state; the rest every eighth
};

struct TrackEntry {
    char folder[128];
    int laps;          // extra laps after the time, or the race length
    int minutes;       // 0 = a race of laps only
    int erode;         // erosion strength in 1/1024 units
    bool arcade;       // arcade physics allowed
    bool scripts;      // the track scripts may message each other (default on)
};

struct ServerConfig {
    int port;
    char password[128];    // "" = none
    int max_riders;        // 1..SERVER_RIDERS
    int robots;            // robots to fill the grid with
    int robot_skill;       // 0..2
    TrackEntry tracks[SERVER_TRACKS];
    int track_count;
    double lineup_seconds;   // from the session start to the closing of the line-up
    double gate_seconds;     // from the closing of the line-up to the gate drop
    double results_seconds;  // results shown before the next session
    double finish_grace;     // seconds the others get after the winner
    double timeout;          // a silent connection is dropped after this
    int contacts_per_minute; // per address and client; also unanswered connections per address
};

void server_config_defaults(ServerConfig* cfg);
// Adds `folder` to the rotation as a race of `laps` laps with arcade physics
// allowed; false when the rotation is full.
bool server_config_add_track(ServerConfig* cfg, const char* folder, int laps);
// Reads "key value" lines ("#" starts a comment):
//   port N | password TEXT | max_riders N | robots N | robot_skill N |
//   lineup_seconds X | gate_seconds X | results_seconds X | finish_grace X |
//   timeout X | contacts_per_minute N |
//   track FOLDER [laps N] [minutes N] [erode N] [arcade on|off] [scripts on|off]
// Returns 0, or the number of the first line that does not parse (with a
// message in err); the lines before it are kept.
int parse_server_config(const char* text, int size, ServerConfig* cfg, char* err, int err_size);

// Loads a track for a session: fills its digest and horizontal size.  The
// server program loads real track folders; tests may install their own.
typedef bool (*ServerTrackLoader)(const char* folder, uint8_t digest[20], float* size);
void server_set_track_loader(ServerTrackLoader loader);
// A loader that needs no game data, for servers that relay only (the load
// generator, tests, fuzzing): the digest of the folder name stands for the
// track's digest, and every track is 1024 ft across.
bool server_name_only_track(const char* folder, uint8_t digest[20], float* size);

// Robots online: the server's own simulation of the riders it fields.
struct ServerRobots {
    // Places `count` robots of `skill` in race slots first .. first + count - 1
    // of the loaded track for a race of `duration` tics and `laps` laps with
    // the gate dropping at `drop_tic`; returns how many were placed.
    int (*start)(int first, int count, int skill, int duration, int laps, int drop_tic);
    // One simulation tic; `tic` is the server's session tic before it.
    void (*tic)(int tic);
    // The robot of a race slot: its state record now, laps completed and the
    // tic of the gate that ended the last one (-1 = none); false when the
    // slot holds no robot.
    bool (*state)(int slot, uint8_t record[RECORD_BYTES], int* laps, int32_t* lap_tic);
    // Its rider info (model, number, name).
    bool (*info)(int slot, RiderInfo* out);
};
// nullptr = no robots (they are then left out with a log line).
void server_set_robots(const ServerRobots* robots);

// Where the server's log lines go (one per connection, session and result);
// nullptr = the platform log.
void server_set_log(void (*log_line)(const char* line));

struct ServerStats {
    long long datagrams_in, bytes_in, datagrams_out, bytes_out;
    long long spoofed;          // wrong slot, client id or address
    long long malformed;        // truncated, oversized or unknown
    long long rate_limited;     // contacts over a client's limit, connections closed to make room
    long long queue_full;       // reliable messages that found no room
    long long strokes_dropped;  // stroke batches left out for a connection that is behind
    long long states_relayed;   // state entries sent
    long long states_in;        // state packets taken
};
extern ServerStats server_stats;

// Opens the socket on bind_host:cfg.port (port 0 picks a free one) and
// starts the first session.  False with a logged message on failure.
bool server_start(const ServerConfig* cfg, uint32_t bind_host);
// Takes every waiting datagram and runs every tic due by `now` (seconds on
// any steady clock; the first call sets the session start).
void server_poll(double now);
// Sleeps until a datagram arrives or `seconds` passed.
void server_wait(double seconds);
// Closes the socket; the connection table stays for the next start.
void server_stop();
// Stops and releases the connection table (program exit).
void server_free();
int server_port();

// What tests and the load generator look at.
struct ServerView {
    int32_t session;
    int tic;
    int drop_tic;
    bool lineup_closed;
    bool results_final;
    int connections;
    int racers;
};
ServerView server_view();
// The finishing order of the last final results: race slots, best first.
int server_results(int* slots, int max);
// Handles one datagram as if it came from `from` (fuzzing).
void server_handle_datagram(const uint8_t* bytes, int size, const NetAddress& from);
