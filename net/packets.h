#pragma once
// The race-server packets, both directions, as pure functions: each encoder
// writes a datagram into a caller's buffer and returns its length (0 when it
// does not fit), each decoder checks lengths and fills a record or returns
// false.  Every datagram starts with a one-byte type; integers are 32-bit
// little-endian and signed unless named otherwise (slots, counts, tics and
// indices are signed, so a count of 0xFFFFFFFF reads as -1 and is refused,
// never taken as a loop bound); text carries no terminator.
#include <stdint.h>

#include "core/slots.h"

enum {
    RECORD_BYTES = 39,          // one rider state record
    PROTOCOL_VERSION = 6,       // what a server answers in its accept packet
    CLIENT_VERSION = 43,        // what a client announces in its contact packet
    NONE_SLOT = RIDER_SLOTS,    // "no slot": a connection not accepted yet
    SPECTATOR_SLOT = RIDER_SLOTS,   // the race slot of one who watches
    SERVER_PACKET_TYPE_MAX = 25,
    RELIABLE_PACKET_MAX = 480,  // a whole client reliable datagram
    RELIABLE_HEADER = 14,       // type, slot, id, sequence, message type
    CLIENT_RELIABLE_PAYLOAD_MAX = RELIABLE_PACKET_MAX - RELIABLE_HEADER,   // 466
    SERVER_RELIABLE_HEADER = 6,
    SERVER_RELIABLE_PAYLOAD_MAX = 1023 - SERVER_RELIABLE_HEADER,           // 1017
    STATE_ENTRY_BYTES = 47,     // slot, lag, tic, record
    STATE_HEADER_BYTES = 17,
    RIDER_INFO_MAX = 982,       // the rider info text in a client-info packet
    HOST_NAME_MAX_TEXT = 127,   // a redirect target
    LAP_ENTRY_BYTES = 12        // slot, lap index, lap record
};

enum PacketType {
    PK_CONTACT = 0,
    PK_FULL = 1,
    PK_ACCEPT = 2,
    PK_CLIENT_INFO = 3,
    PK_TRACK = 4,
    PK_TRACK_ACK = 5,
    PK_RIDER_INFO = 6,
    PK_RIDER_ACK = 7,
    PK_LINEUP = 8,
    PK_READY = 9,
    PK_TIC = 10,
    PK_STATE = 11,
    PK_RESTART_REQUEST = 13,
    PK_RESTART = 14,
    PK_DISCONNECT = 15,
    PK_KICK = 16,
    PK_RELIABLE = 17,
    PK_ACK = 18,
    PK_REDIRECT = 25
};

// Reliable message types (the byte after the sequence number).
enum MessageType {
    MSG_RIDER_INFO = 3,
    MSG_CHAT = 19,
    MSG_ALIVE = 20,        // client: spectator keep-alive; server: "are you there?"
    MSG_LAPS = 21,
    MSG_COMMAND = 24,
    MSG_STROKES = 27,
    MSG_VERSION = 30,
    MSG_ALIVE_ANSWER = 31,
    MSG_SCRIPT = 32
};

void put_u32(uint8_t* p, uint32_t v);
uint32_t get_u32(const uint8_t* p);
void put_u16(uint8_t* p, uint16_t v);
uint16_t get_u16(const uint8_t* p);
inline void put_i32(uint8_t* p, int32_t v) { put_u32(p, (uint32_t)v); }
inline int32_t get_i32(const uint8_t* p) { return (int32_t)get_u32(p); }

// A datagram a client sends.  Which fields a type uses:
//   0 contact:        value (password flag), version, nonce
//   3 client info:    slot, client_id, password, nonce, data (rider info)
//   5, 9, 14:         slot, client_id, session
//   7 rider-info ack: slot, client_id, session, value (highest index)
//   11 state:         slot, client_id, session, value (highest server tic), tic, data (record)
//   13 restart:       slot, client_id, value (1)
//   15 disconnect:    slot, client_id
//   17 reliable:      slot, client_id, sequence, message, data (payload)
//   18 ack:           slot, client_id, sequence
struct ClientPacket {
    int type;
    int32_t slot;
    uint32_t client_id;
    int32_t session;
    int32_t value;
    int32_t tic;
    int32_t version;
    uint32_t nonce;
    uint32_t password;
    uint32_t sequence;
    int message;
    const uint8_t* data;   // points into the datagram
    int size;
};

// A datagram a server sends.  Which fields a type uses:
//   1, 13, 15:        none
//   2 accept:         slot, client_id, version
//   4 track:          session, duration, laps, drop_tic, digest, data (track name)
//   6 rider info:     session, index (rider slot), data (text)
//   8 line-up:        session, index (local race slot), data (own rider info)
//   10 tic:           session, server_tic, echo_tic
//   11 states:        as 10, count, data (the entries, STATE_ENTRY_BYTES each)
//   14 restart:       session (the new one)
//   16 kick:          data (reason)
//   17 reliable:      sequence, message, data (payload)
//   18 ack:           sequence
//   25 redirect:      nonce, data (host name, at most 127 bytes)
struct ServerPacket {
    int type;
    int32_t slot;
    uint32_t client_id;
    int32_t version;
    int32_t session;
    int32_t duration;
    int32_t laps;
    int32_t drop_tic;
    uint8_t digest[20];
    int32_t index;
    int32_t server_tic;
    int32_t echo_tic;
    int32_t count;
    uint32_t sequence;
    int message;
    uint32_t nonce;
    const uint8_t* data;
    int size;
};

// One entry of a state packet.
struct StateEntry {
    int slot;
    int lag;
    int32_t tic;
    uint8_t record[RECORD_BYTES];
};

// Encoders write at most `cap` bytes; they return the length, 0 when the
// datagram would not fit or the type is not one of that side's packets.
int encode_client_packet(const ClientPacket& pk, uint8_t* out, int cap);
int encode_server_packet(const ServerPacket& pk, uint8_t* out, int cap);
// Decoders refuse short datagrams, types the other side never sends and
// (server packets) types above 25; client packets longer than their layout
// (any but client info and reliable ones with trailing bytes, or those past
// their payload limit) are refused too.  data points into `bytes`.
bool decode_client_packet(const uint8_t* bytes, int size, ClientPacket* out);
bool decode_server_packet(const uint8_t* bytes, int size, ServerPacket* out);

// A state packet decode_server_packet refuses only for a negative entry count
// (0xFFFFFFFF and the like) still has a sound header: this decodes it with the
// count read as more entries than any datagram holds, so the reader keeps the
// server tic and finds the entries too small.  False for anything else.
bool decode_oversized_state(const uint8_t* bytes, int size, ServerPacket* out);

// Entry i of a decoded state packet; false when it lies beyond the packet.
bool state_entry(const ServerPacket& pk, int i, StateEntry* out);
// Writes one entry (47 bytes) at out.
void put_state_entry(uint8_t* out, const StateEntry& e);

// --- reliable message payloads --------------------------------------------

// Client message 21: one lap of the sender's rider.  The lap record is the
// tic the lap-ending gate was passed at.
struct LapEntry {
    int32_t slot;      // in server messages; the sender's own lap: unused
    int32_t lap_index; // laps completed - 1
    int32_t lap_tic;   // lap record: tic of the lap-ending gate
};
int encode_client_lap(int32_t session, const LapEntry& lap, uint8_t* out);  // 12 bytes
bool decode_client_lap(const uint8_t* p, int size, int32_t* session, LapEntry* lap);
// Server message 21: session, count, entries.  Decoding reads at most `max`
// entries and refuses a negative count or one the payload cannot hold.
int encode_server_laps(int32_t session, const LapEntry* laps, int count, uint8_t* out, int cap);
int decode_server_laps(const uint8_t* p, int size, int32_t* session, LapEntry* out, int max);

// Terrain stroke batches (server message 27 after its session id): each
// stroke as a 16-bit length and the stroke packet.  The callback sees each
// stroke in order; returns the stroke count, or -1 when the batch is malformed
// (the strokes before the fault were still handed on).
int for_each_batch_stroke(const uint8_t* batch, int size,
                          void (*fn)(const uint8_t* stroke, int length, void* ctx), void* ctx);
// Appends a stroke to a batch; false when it would exceed cap.
bool append_batch_stroke(uint8_t* batch, int* size, int cap, const uint8_t* stroke, int length);

// Script message text "%d %s": session and message; false when the session
// does not parse.  The message may be empty.
bool split_script_message(const uint8_t* p, int size, int32_t* session, const uint8_t** text,
                          int* text_size);

// --- rider info text --------------------------------------------------------

struct RiderInfo {
    char model[64];
    char skins[4][128];  // rider (gear), bike graphics, wheel, helmet
    char number[4];      // at most 3 characters
    char name[64];
};
// "model|rider|bike|wheel|helmet\nnumber\nname", or the short form
// "model\nnumber\nname" when the long one would exceed `limit` bytes; the name
// is cut when even the short form would not fit.  Returns the length written
// into out (room for limit + 1 bytes).
int format_rider_info(const RiderInfo& info, char* out, int limit);
// Parses either form; missing fields stay empty, over-long fields are cut.
// False when there is no model name.
bool parse_rider_info(const uint8_t* text, int size, RiderInfo* out);

// Text from the wire made safe to show or log as one line: control bytes
// become blanks, and a text that would read as a log configuration line
// ("KAPL_...") gets a leading blank.  Writes at most room - 1 bytes and a
// terminator; returns the length.
int printable_text(const uint8_t* text, int size, char* out, int room);

// The password word of a client-info packet: RIPEMD-160 over the password's
// bytes and the client id (4 bytes little-endian), digest bytes 3, 2, 1, 0 as
// a little-endian word.  0 without a password (nullptr or "").
uint32_t password_word(const char* password, uint32_t client_id);
