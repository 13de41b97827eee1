// Packet layouts of the race-server protocol.
#include "net/packets.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "files/digest.h"

// Little-endian, lowest byte first: 0x12345678 is written as 78 56 34 12, and get_u32 reads those
// four bytes back to the same value.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
uint32_t get_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
// The two bytes are combined as int before the cast, so the bytes 34 12 give 0x1234.
uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Fixed part of each client packet type; -1 = not a client packet.
static int client_fixed_size(int type) {
    // Each size counts the type byte and every fixed field; for client info and reliable packets
    // it is also the offset where the payload starts.
    switch (type) {
    case PK_CONTACT: return 21;
    case PK_CLIENT_INFO: return 41;
    case PK_TRACK_ACK: case PK_READY: case PK_RESTART: case PK_RESTART_REQUEST: case PK_ACK: return 13;
    case PK_RIDER_ACK: return 17;
    case PK_STATE: return 21 + RECORD_BYTES;
    case PK_DISCONNECT: return 9;
    case PK_RELIABLE: return RELIABLE_HEADER;
    default: return -1;
    }
}

int encode_client_packet(const ClientPacket& pk, uint8_t* out, int cap) {
    int fixed = client_fixed_size(pk.type);
    if (fixed < 0) return 0;
    // Only client info and reliable packets append pk.data; a state packet's record sits inside
    // its fixed part, so its size must be exactly RECORD_BYTES.
    int extra = (pk.type == PK_CLIENT_INFO || pk.type == PK_RELIABLE) ? pk.size : 0;
    if (pk.type == PK_STATE && (pk.size != RECORD_BYTES || !pk.data)) return 0;
    if (extra < 0 || fixed + extra > cap) return 0;
    // A reliable datagram is held to 480 bytes even when cap allows more, which leaves at most 466
    // payload bytes.
    if (pk.type == PK_RELIABLE && fixed + extra > RELIABLE_PACKET_MAX) return 0;
    // Zeroing first leaves each byte a type does not write at zero, e.g. bytes 5..8 and 17..20 of
    // a contact packet, or 13..16 and 21..40 of a client info packet.
    memset(out, 0, (size_t)fixed);
    out[0] = (uint8_t)pk.type;
    // Contact packets have no slot or client id, so they return before the common header below.
    if (pk.type == PK_CONTACT) {
        put_i32(out + 1, pk.value);
        put_i32(out + 9, pk.version);
        put_u32(out + 13, pk.nonce);
        return fixed;
    }
    // Every other client type starts with the slot at offset 1 and the client id at offset 5; the
    // switch fills the fields from offset 9 on.
    put_i32(out + 1, pk.slot);
    put_u32(out + 5, pk.client_id);
    switch (pk.type) {
    case PK_CLIENT_INFO:
        put_u32(out + 9, pk.password);
        put_u32(out + 17, pk.nonce);
        break;
    case PK_TRACK_ACK: case PK_READY: case PK_RESTART:
        put_i32(out + 9, pk.session);
        break;
    case PK_RIDER_ACK:
        put_i32(out + 9, pk.session);
        put_i32(out + 13, pk.value);
        break;
    case PK_STATE:
        put_i32(out + 9, pk.session);
        put_i32(out + 13, pk.value);
        put_i32(out + 17, pk.tic);
        memcpy(out + 21, pk.data, RECORD_BYTES);
        break;
    case PK_RESTART_REQUEST:
        put_i32(out + 9, pk.value);
        break;
    case PK_RELIABLE:
        put_u32(out + 9, pk.sequence);
        out[13] = (uint8_t)pk.message;
        break;
    case PK_ACK:
        put_u32(out + 9, pk.sequence);
        break;
    default:
        break;
    }
    // The payload follows the fixed part, so a client info packet with 10 bytes of rider text is
    // 41 + 10 = 51 bytes.
    if (extra > 0) memcpy(out + fixed, pk.data, (size_t)extra);
    return fixed + extra;
}

bool decode_client_packet(const uint8_t* p, int size, ClientPacket* o) {
    // Clearing first means fields a type does not use read as 0, and a refused datagram leaves a
    // cleared record.
    memset(o, 0, sizeof *o);
    if (size < 1) return false;
    // p[0] is a byte, so only types 0..255 reach the lookup; unknown ones give -1 and are refused.
    int fixed = client_fixed_size(p[0]);
    if (fixed < 0 || size < fixed) return false;
    // Only the client info and reliable packets carry a payload after their
    // fixed part; anything longer than its layout is refused.
    int longest = p[0] == PK_CLIENT_INFO ? fixed + RIDER_INFO_MAX : p[0] == PK_RELIABLE ? RELIABLE_PACKET_MAX : fixed;
    // A client info packet may thus be 41 to 41 + 982 = 1023 bytes, and a reliable one 14 to 480.
    if (size > longest) return false;
    o->type = p[0];
    if (o->type == PK_CONTACT) {
        o->value = get_i32(p + 1);
        o->version = get_i32(p + 9);
        o->nonce = get_u32(p + 13);
        return true;
    }
    o->slot = get_i32(p + 1);
    o->client_id = get_u32(p + 5);
    switch (o->type) {
    case PK_CLIENT_INFO:
        o->password = get_u32(p + 9);
        o->nonce = get_u32(p + 17);
        // data points into the caller's datagram, which must outlive the decoded record.
        o->data = p + fixed;
        o->size = size - fixed;
        break;
    case PK_TRACK_ACK: case PK_READY: case PK_RESTART:
        o->session = get_i32(p + 9);
        break;
    case PK_RIDER_ACK:
        o->session = get_i32(p + 9);
        o->value = get_i32(p + 13);
        break;
    case PK_STATE:
        o->session = get_i32(p + 9);
        o->value = get_i32(p + 13);
        o->tic = get_i32(p + 17);
        // A state packet is exactly its fixed 60 bytes, so the record is the 39 bytes from offset
        // 21.
        o->data = p + 21;
        o->size = RECORD_BYTES;
        break;
    case PK_RESTART_REQUEST:
        o->value = get_i32(p + 9);
        break;
    case PK_RELIABLE:
        o->sequence = get_u32(p + 9);
        o->message = p[13];
        o->data = p + fixed;
        o->size = size - fixed;
        break;
    case PK_ACK:
        o->sequence = get_u32(p + 9);
        break;
    default:
        break;
    }
    return true;
}

// Fixed part of each server packet type; -1 = not a server packet.
static int server_fixed_size(int type) {
    switch (type) {
    // These types are only the type byte, apart from the text a kick carries.
    case PK_FULL: case 13: case PK_DISCONNECT: case PK_KICK: return 1;
    case PK_ACCEPT: case PK_TIC: return 13;
    case PK_TRACK: return 37;
    case PK_RIDER_INFO: case PK_LINEUP: return 9;
    // Session, server tic, echo tic and entry count; the entries follow these 17 bytes.
    case PK_STATE: return STATE_HEADER_BYTES;
    case PK_RESTART: case PK_ACK: case PK_REDIRECT: return 5;
    case PK_RELIABLE: return SERVER_RELIABLE_HEADER;
    default: return -1;
    }
}

// Types whose bytes after the fixed part form a payload: the encoder copies pk.size bytes there,
// and the decoder hands back all remaining bytes.
static bool server_has_text(int type) {
    return type == PK_TRACK || type == PK_RIDER_INFO || type == PK_LINEUP || type == PK_STATE ||
           type == PK_KICK || type == PK_RELIABLE || type == PK_REDIRECT;
}

int encode_server_packet(const ServerPacket& pk, uint8_t* out, int cap) {
    int fixed = server_fixed_size(pk.type);
    if (fixed < 0) return 0;
    int extra = server_has_text(pk.type) ? pk.size : 0;
    if (pk.type == PK_REDIRECT && extra > HOST_NAME_MAX_TEXT) return 0;
    // Header plus payload never exceeds 1023 bytes, whatever cap allows; a reliable packet thus
    // carries at most 1023 - 6 = 1017 payload bytes.
    if (extra < 0 || fixed + extra > cap || fixed + extra > 1023) return 0;
    memset(out, 0, (size_t)fixed);
    out[0] = (uint8_t)pk.type;
    switch (pk.type) {
    case PK_ACCEPT:
        put_i32(out + 1, pk.slot);
        put_u32(out + 5, pk.client_id);
        put_i32(out + 9, pk.version);
        break;
    case PK_TRACK:
        put_i32(out + 1, pk.session);
        put_i32(out + 5, pk.duration);
        put_i32(out + 9, pk.laps);
        put_i32(out + 13, pk.drop_tic);
        // The 20-byte digest fills offsets 17..36, which makes the track fixed part 37 bytes.
        memcpy(out + 17, pk.digest, 20);
        break;
    case PK_RIDER_INFO: case PK_LINEUP:
        put_i32(out + 1, pk.session);
        put_i32(out + 5, pk.index);
        break;
    case PK_TIC: case PK_STATE:
        put_i32(out + 1, pk.session);
        put_i32(out + 5, pk.server_tic);
        put_i32(out + 9, pk.echo_tic);
        // State packets share the tic layout and add the entry count at offset 13.
        if (pk.type == PK_STATE) put_i32(out + 13, pk.count);
        break;
    case PK_RESTART:
        put_i32(out + 1, pk.session);
        break;
    case PK_RELIABLE:
        put_u32(out + 1, pk.sequence);
        out[5] = (uint8_t)pk.message;
        break;
    case PK_ACK:
        put_u32(out + 1, pk.sequence);
        break;
    case PK_REDIRECT:
        put_u32(out + 1, pk.nonce);
        break;
    default:
        break;
    }
    if (extra > 0) memcpy(out + fixed, pk.data, (size_t)extra);
    return fixed + extra;
}

bool decode_server_packet(const uint8_t* p, int size, ServerPacket* o) {
    memset(o, 0, sizeof *o);
    if (size < 1 || p[0] > SERVER_PACKET_TYPE_MAX) return false;
    int fixed = server_fixed_size(p[0]);
    if (fixed < 0 || size < fixed) return false;
    o->type = p[0];
    switch (o->type) {
    case PK_ACCEPT:
        o->slot = get_i32(p + 1);
        o->client_id = get_u32(p + 5);
        o->version = get_i32(p + 9);
        break;
    case PK_TRACK:
        o->session = get_i32(p + 1);
        o->duration = get_i32(p + 5);
        o->laps = get_i32(p + 9);
        o->drop_tic = get_i32(p + 13);
        memcpy(o->digest, p + 17, 20);
        break;
    case PK_RIDER_INFO: case PK_LINEUP:
        o->session = get_i32(p + 1);
        o->index = get_i32(p + 5);
        break;
    case PK_TIC: case PK_STATE:
        o->session = get_i32(p + 1);
        o->server_tic = get_i32(p + 5);
        o->echo_tic = get_i32(p + 9);
        if (o->type == PK_STATE) {
            o->count = get_i32(p + 13);
            // A negative count is refused here; decode_oversized_state still takes such a header.
            if (o->count < 0) return false;
        }
        break;
    case PK_RESTART:
        o->session = get_i32(p + 1);
        break;
    case PK_RELIABLE:
        o->sequence = get_u32(p + 1);
        o->message = p[5];
        break;
    case PK_ACK:
        o->sequence = get_u32(p + 1);
        break;
    case PK_REDIRECT:
        o->nonce = get_u32(p + 1);
        break;
    default:
        break;
    }
    // Server datagrams have no upper length check, and a state packet's count is not compared with
    // its size here; state_entry checks each entry against the size instead.
    if (server_has_text(o->type)) {
        o->data = p + fixed;
        o->size = size - fixed;
        // A longer redirect host name is cut to 127 bytes rather than refused.
        if (o->type == PK_REDIRECT && o->size > HOST_NAME_MAX_TEXT) o->size = HOST_NAME_MAX_TEXT;
    }
    return true;
}

bool decode_oversized_state(const uint8_t* p, int size, ServerPacket* o) {
    memset(o, 0, sizeof *o);
    // Only state packets whose count field is negative pass; a count of 0 or more goes through
    // decode_server_packet.
    if (size < STATE_HEADER_BYTES || p[0] != PK_STATE || get_i32(p + 13) >= 0) return false;
    o->type = PK_STATE;
    o->session = get_i32(p + 1);
    o->server_tic = get_i32(p + 5);
    o->echo_tic = get_i32(p + 9);
    o->count = INT32_MAX;   // entry reads stop where the datagram ends
    o->data = p + STATE_HEADER_BYTES;
    o->size = size - STATE_HEADER_BYTES;
    return true;
}

bool state_entry(const ServerPacket& pk, int i, StateEntry* e) {
    if (pk.type != PK_STATE || i < 0 || i >= pk.count) return false;
    // The product is taken in 64 bits because count may be INT32_MAX. With size 100, entry 0 needs
    // 47 bytes and entry 1 needs 94, so both are read, while entry 2 needs 141 and is refused.
    if ((int64_t)(i + 1) * STATE_ENTRY_BYTES > pk.size) return false;
    const uint8_t* p = pk.data + i * STATE_ENTRY_BYTES;
    // Slot and lag are 16-bit fields read as signed, so 0xFFFF gives -1.
    e->slot = (int16_t)get_u16(p);
    e->lag = (int16_t)get_u16(p + 2);
    e->tic = get_i32(p + 4);
    memcpy(e->record, p + 8, RECORD_BYTES);
    return true;
}

// Mirrors state_entry's layout: slot at 0, lag at 2, tic at 4, record at 8; out must hold 47
// bytes.
void put_state_entry(uint8_t* out, const StateEntry& e) {
    put_u16(out, (uint16_t)e.slot);
    put_u16(out + 2, (uint16_t)e.lag);
    put_i32(out + 4, e.tic);
    memcpy(out + 8, e.record, RECORD_BYTES);
}

// out must hold 12 bytes; lap.slot is not written.
int encode_client_lap(int32_t session, const LapEntry& lap, uint8_t* out) {
    put_i32(out, session);
    put_i32(out + 4, lap.lap_index);
    put_i32(out + 8, lap.lap_tic);
    return 12;
}

bool decode_client_lap(const uint8_t* p, int size, int32_t* session, LapEntry* lap) {
    // Only the first 12 bytes are read; a longer payload is accepted and the rest ignored.
    if (size < 12) return false;
    *session = get_i32(p);
    // The client form carries no slot, so the field gets -1 rather than a value from the payload.
    lap->slot = -1;
    lap->lap_index = get_i32(p + 4);
    lap->lap_tic = get_i32(p + 8);
    return true;
}

int encode_server_laps(int32_t session, const LapEntry* laps, int count, uint8_t* out, int cap) {
    // An 8-byte header of session and count comes first; three laps need 8 + 3 * 12 = 44 bytes of
    // cap.
    if (count < 0 || 8 + count * LAP_ENTRY_BYTES > cap) return 0;
    put_i32(out, session);
    put_i32(out + 4, count);
    for (int i = 0; i < count; i++) {
        uint8_t* e = out + 8 + i * LAP_ENTRY_BYTES;
        put_i32(e, laps[i].slot);
        put_i32(e + 4, laps[i].lap_index);
        put_i32(e + 8, laps[i].lap_tic);
    }
    return 8 + count * LAP_ENTRY_BYTES;
}

int decode_server_laps(const uint8_t* p, int size, int32_t* session, LapEntry* out, int max) {
    if (size < 8) return -1;
    *session = get_i32(p);
    int32_t count = get_i32(p + 4);
    // The count must fit after the header: a 32-byte payload holds (32 - 8) / 12 = 2 entries, so a
    // count of 3 is refused.
    if (count < 0 || count > (size - 8) / LAP_ENTRY_BYTES) return -1;
    // Entries past max are left unread and are not counted in the result.
    int n = count < max ? count : max;
    for (int i = 0; i < n; i++) {
        const uint8_t* e = p + 8 + i * LAP_ENTRY_BYTES;
        out[i].slot = get_i32(e);
        out[i].lap_index = get_i32(e + 4);
        out[i].lap_tic = get_i32(e + 8);
    }
    return n;
}

int for_each_batch_stroke(const uint8_t* batch, int size,
                          void (*fn)(const uint8_t* stroke, int length, void* ctx), void* ctx) {
    int at = 0, n = 0;
    while (at < size) {
        if (size - at < 2) return -1;
        int len = get_u16(batch + at);
        at += 2;
        // A zero length, or one running past the end, makes the batch malformed; e.g. the prefix
        // 03 00 followed by only two bytes returns -1.
        if (len < 1 || len > size - at) return -1;
        fn(batch + at, len, ctx);
        at += len;
        n++;
    }
    return n;
}

bool append_batch_stroke(uint8_t* batch, int* size, int cap, const uint8_t* stroke, int length) {
    // The 16-bit prefix caps a stroke at 65535 bytes, and empty strokes are refused, matching what
    // for_each_batch_stroke accepts.
    if (length < 1 || length > 65535 || *size + 2 + length > cap) return false;
    put_u16(batch + *size, (uint16_t)length);
    memcpy(batch + *size + 2, stroke, (size_t)length);
    *size += 2 + length;
    return true;
}

bool split_script_message(const uint8_t* p, int size, int32_t* session, const uint8_t** text,
                          int* text_size) {
    // Accepts an optional minus, 1 to 10 digits, then the end or one space before the text; "12
    // go" gives session 12 and the 2-byte text "go", and "12" gives an empty text.
    int i = 0;
    bool negative = false;
    if (i < size && p[i] == '-') {
        negative = true;
        i++;
    }
    int64_t v = 0;
    int digits = 0;
    // Stopping at 10 digits keeps v within int64; an 11th digit is then not a space, so the
    // message is refused.
    while (i < size && p[i] >= '0' && p[i] <= '9' && digits < 10) {
        v = v * 10 + (p[i] - '0');
        i++;
        digits++;
    }
    // -2147483648 is refused as well, since its magnitude exceeds INT32_MAX.
    if (digits == 0 || v > INT32_MAX) return false;
    if (i < size && p[i] != ' ') return false;
    *session = (int32_t)(negative ? -v : v);
    if (i < size) i++;  // the one space
    *text = p + i;
    *text_size = size - i;
    return true;
}

// Copies up to `size` bytes of src into a field of `room` bytes, cut to fit.
static void copy_field(char* dst, int room, const uint8_t* src, int size) {
    // One byte of room is kept for the terminator; "12345" into the 4-byte number field becomes
    // "123".
    int n = size < room - 1 ? size : room - 1;
    if (n < 0) n = 0;
    memcpy(dst, src, (size_t)n);
    dst[n] = 0;
}

int format_rider_info(const RiderInfo& info, char* out, int limit) {
    // With limit + 1 bytes of room, snprintf writes at most limit characters and returns the full
    // text's length, which is then compared with limit.
    int n = snprintf(out, (size_t)limit + 1, "%s|%s|%s|%s|%s\n%s\n%s", info.model, info.skins[0],
                     info.skins[1], info.skins[2], info.skins[3], info.number, info.name);
    if (n >= 0 && n <= limit) return n;
    // The short form drops the four skins; anything still past limit bytes is cut from the end, so
    // the name goes first.
    n = snprintf(out, (size_t)limit + 1, "%s\n%s\n%s", info.model, info.number, info.name);
    if (n < 0) return 0;
    return n <= limit ? n : limit;  // snprintf cut the name (or more) to fit
}

bool parse_rider_info(const uint8_t* text, int size, RiderInfo* out) {
    memset(out, 0, sizeof *out);
    if (size < 0) return false;
    // The three lines.
    const uint8_t* lines[3] = {text, nullptr, nullptr};
    int lens[3] = {size, 0, 0};
    // Only the first two newlines split lines; anything after the second stays in line three until
    // the name step.
    for (int l = 0; l < 2 && lines[l]; l++) {
        const uint8_t* nl = (const uint8_t*)memchr(lines[l], '\n', (size_t)lens[l]);
        if (!nl) break;
        int rest = lens[l] - (int)(nl + 1 - lines[l]);
        lens[l] = (int)(nl - lines[l]);
        lines[l + 1] = nl + 1;
        lens[l + 1] = rest;
    }
    // The pipe line: model, then up to four skins.
    const uint8_t* f = lines[0];
    int left = lens[0];
    // At most five pipe fields are read; text after a fifth pipe is ignored, and a line without
    // pipes is all model.
    for (int k = 0; k < 5; k++) {
        const uint8_t* bar = (const uint8_t*)memchr(f, '|', (size_t)left);
        int flen = bar ? (int)(bar - f) : left;
        if (k == 0) copy_field(out->model, sizeof out->model, f, flen);
        else copy_field(out->skins[k - 1], sizeof out->skins[0], f, flen);
        if (!bar) break;
        left -= flen + 1;
        f = bar + 1;
    }
    if (lines[1]) copy_field(out->number, sizeof out->number, lines[1], lens[1]);
    if (lines[2]) {
        int len = lens[2];
        // A further newline ends the name, so any later lines are dropped.
        const uint8_t* nl = (const uint8_t*)memchr(lines[2], '\n', (size_t)len);
        if (nl) len = (int)(nl - lines[2]);
        copy_field(out->name, sizeof out->name, lines[2], len);
    }
    return out->model[0] != 0;
}

int printable_text(const uint8_t* text, int size, char* out, int room) {
    if (room < 1) return 0;
    int n = 0;
    // The leading blank uses one byte of room, leaving one byte less for the text.
    if (size >= 5 && !memcmp(text, "KAPL_", 5) && room > 1) out[n++] = ' ';
    // Bytes of 128 and above pass unchanged; only 0..31 and 127 become blanks.
    for (int i = 0; i < size && n < room - 1; i++) out[n++] = text[i] < 32 || text[i] == 127 ? ' ' : (char)text[i];
    out[n] = 0;
    return n;
}

uint32_t password_word(const char* password, uint32_t client_id) {
    if (!password || !*password) return 0;
    DigestState s;
    digest_begin(&s);
    digest_add(&s, password, strlen(password));
    // The id follows the password's bytes as 4 little-endian bytes; the string terminator is not
    // hashed.
    uint8_t id[4];
    put_u32(id, client_id);
    digest_add(&s, id, 4);
    Digest d = digest_end(&s);
    // Reversing digest bytes 0..3 before a little-endian read makes byte 0 the most significant:
    // digest bytes 11 22 33 44 give 0x11223344.
    uint8_t word[4] = {d.bytes[3], d.bytes[2], d.bytes[1], d.bytes[0]};
    return get_u32(word);
}
