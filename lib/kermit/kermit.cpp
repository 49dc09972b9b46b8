/*
 * Runs a one-file Kermit send as two linked state machines. Fed bytes step the receive machine
 * until a whole packet has passed its check; kermit_process_packet then matches the sequence
 * number, and the transfer state picks the handler that builds and sends what comes next. An
 * accepted acknowledgement thus pulls out the following packet, until the break itself is
 * acknowledged. Both machines live in kermit_t, and building a packet advances seq_counter, so
 * packets must go out in the order they are built. kermit_start needs the idle state, which
 * kermit_reset_state restores.
 */
#include "kermit_i.h"

#include "core/check.h"
#include "core/log.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#define TAG "Kermit"

namespace {

// The file header must fit a normal packet and a data packet must carry at least one
// prefixed byte; a peer that takes less gets nothing built beyond its limits.
constexpr uint32_t kermit_min_packet_length = sizeof(KERMIT_FILE_NAME) - 1 + KERMIT_PACKET_OVERHEAD;
// Two characters for one prefixed byte plus the check make 3, the smallest limit for which
// kermit_data_chunk_size gives 1 rather than 0.
constexpr uint32_t kermit_min_ext_packet_length = 2 + KERMIT_EXT_PACKET_OVERHEAD;

// Folds bits 6 and 7 of the sum into the low six, so the result is one printable character. A sum
// of 193 has 3 in its top bits: 193 + 3 = 196, whose low six bits are 4, sent as '$'.
uint8_t kermit_check_of_sum(uint32_t sum) {
    return kermit_tochar((uint8_t)((sum + ((sum & 0xC0) / 64)) & 0x3F));
}

// Neither bit 5 nor bit 6 set (C0 and C1 controls), or DEL: sent as the prefix and ctl(b).
bool kermit_byte_is_control(uint8_t b) {
    return (b & 0x60) == 0 || b == 0x7F;
}

bool kermit_char_is_printable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Writes up to two characters per source byte, so `encoded` must hold 2 * count. 0x0D becomes
// "#M", 0x7F becomes "#?" and '#' itself is doubled. Printable bytes and those from 0xA0 up go
// through unchanged, which needs a line that carries eight bits.
uint32_t kermit_encode_bytes(const uint8_t* source, uint32_t count, uint8_t* encoded) {
    uint32_t out = 0;
    for(uint32_t i = 0; i < count; i++) {
        const uint8_t b = source[i];
        if(kermit_byte_is_control(b)) {
            encoded[out++] = KERMIT_QCTL;
            encoded[out++] = kermit_ctl(b);
        } else if(b == KERMIT_QCTL) {
            encoded[out++] = KERMIT_QCTL;
            encoded[out++] = KERMIT_QCTL;
        } else {
            encoded[out++] = b;
        }
    }
    return out;
}

// Lays out header, data and footer in one buffer and takes the next sequence number. It checks no
// limits: the two create functions do that first, which keeps the length fields within printable
// range.
kermit_packet_t* kermit_packet_build(
    kermit_t* kermit,
    kermit_packet_type_t type,
    const uint8_t* data,
    uint32_t length,
    bool extended) {
    const uint32_t header_size = extended ? sizeof(kermit_packet_ext_header_t) : sizeof(kermit_packet_header_t);
    kermit_packet_t* packet =
        kermit_packet_alloc((int32_t)(header_size + length + sizeof(kermit_packet_footer_t)));
    uint8_t* wire = packet->data;
    if(extended) {
        // LENX is split in base 95: 200 data characters give 201, sent as 2 and 11. The blank LEN
        // of zero is what marks the packet as extended.
        const uint32_t lenx = length + KERMIT_EXT_PACKET_OVERHEAD;
        kermit_packet_ext_header_t header = {
            .mark = KERMIT_MARK,
            .blank = kermit_tochar(0),
            .seq = kermit_tochar(kermit->seq_counter),
            .type = type,
            .length1 = kermit_tochar((uint8_t)(lenx / 95)),
            .length2 = kermit_tochar((uint8_t)(lenx % 95)),
            .header_checksum = 0,
        };
        // Covers the five characters from the blank LEN to the second length digit, so the length
        // can be verified before the data is read.
        header.header_checksum = kermit_checksum(&header.blank, 5);
        std::memcpy(wire, &header, sizeof(header));
    } else {
        const kermit_packet_header_t header = {
            .mark = KERMIT_MARK,
            .length = kermit_tochar((uint8_t)(length + KERMIT_PACKET_OVERHEAD)),
            .seq = kermit_tochar(kermit->seq_counter),
            .type = type,
        };
        std::memcpy(wire, &header, sizeof(header));
    }
    if(length > 0) std::memcpy(wire + header_size, data, length);
    // The check runs from just after the mark to the end of the data, so header and data must
    // already be in place. In an extended packet it includes the header's own check.
    const kermit_packet_footer_t footer = {
        .checksum = kermit_checksum(wire + 1, header_size - 1 + length),
        .end = KERMIT_END,
    };
    std::memcpy(wire + header_size + length, &footer, sizeof(footer));
    // Advances on building, not on sending, and wraps from 63 to 0. kermit_process_packet relies
    // on this to recognise the acknowledgement of the latest packet.
    kermit->seq_counter = (uint8_t)((kermit->seq_counter + 1) % 64);
    return packet;
}

bool kermit_send_empty(kermit_t* kermit, kermit_packet_type_t type) {
    return kermit_tx_and_release_packet(kermit, kermit_create_packet(kermit, type, nullptr, 0));
}

// The limits come from the peer, while the create functions stop the system on a packet that
// exceeds them. Testing here turns a peer with tiny limits into an ordinary failed transfer.
bool kermit_peer_limits_fit(const kermit_t* kermit) {
    if(kermit->max_packet_length < kermit_min_packet_length) {
        VEXA_LOG_E(TAG, "Peer max len %" PRIu32 " is too small for the file header", kermit->max_packet_length);
        return false;
    }
    if(kermit->max_ext_packet_length < kermit_min_ext_packet_length) {
        VEXA_LOG_E(TAG, "Peer max ext len %" PRIu32 " is too small for a data byte", kermit->max_ext_packet_length);
        return false;
    }
    return true;
}

/* Acknowledgements, by transfer state. */

bool kermit_ack_sync_params(kermit_t* kermit) {
    // The file header goes out in this same step, so the next acknowledgement is the one for the
    // header and is answered with the first data.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
    // Must precede building the file header, which is measured against the new limit. If the reply
    // does not parse, the limits stay as they were and the header is still sent, but the result is
    // false.
    const bool parsed = kermit_parse_session_params(kermit, kermit->rx.contents);
    if(!kermit_peer_limits_fit(kermit)) return false;
    const bool sent = kermit_tx_and_release_packet(kermit, kermit_encode_file_header_packet(kermit));
    return parsed && sent;
}

// Serves the acknowledgement of the file header and of each data packet alike. At the end of the
// source the encoder returns the end-of-file packet and moves the state on itself.
bool kermit_ack_send_file_data(kermit_t* kermit) {
    kermit_packet_t* packet = kermit_encode_file_data_packet(kermit);
    if(!packet) return false;
    return kermit_tx_and_release_packet(kermit, packet);
}

bool kermit_ack_send_file_eof(kermit_t* kermit) {
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
    return kermit_send_empty(kermit, KERMIT_PACKET_TYPE_BREAK);
}

// Nothing is left to send; reaching DONE is what makes kermit_is_active return false.
bool kermit_ack_send_break(kermit_t* kermit) {
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
    VEXA_LOG_I(TAG, "File transfer done");
    return true;
}

typedef bool (*KermitAckHandler)(kermit_t* kermit);

// Indexed by kermit_file_transfer_state_t; null where an acknowledgement is out of place.
constexpr KermitAckHandler kermit_ack_handlers[] = {
    nullptr, // IDLE
    kermit_ack_sync_params, // SYNC_PARAMS
    nullptr, // SEND_FILE_NAME
    kermit_ack_send_file_data, // SEND_FILE_DATA
    kermit_ack_send_file_eof, // SEND_FILE_EOF
    kermit_ack_send_break, // SEND_BREAK
    nullptr, // DONE
};
// A new transfer state without a row here fails the build. Just the count is checked, so the rows
// must be kept in enum order by hand.
static_assert(sizeof(kermit_ack_handlers) / sizeof(kermit_ack_handlers[0]) == KERMIT_FILE_TRANSFER_STATE_DONE + 1);

/* The receive machine, by state. */

bool kermit_rx_fail(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool kermit_rx_error(kermit_t* kermit, uint8_t c) {
    (void)c;
    VEXA_LOG_E(TAG, "Error state");
    VEXA_LOG_E(TAG, "Invalid state: %d", (int)kermit->rx.state);
    return false;
}

// Bytes ahead of a mark are skipped without an error, so noise or line ends between packets do no
// harm.
bool kermit_rx_wait_mark(kermit_t* kermit, uint8_t c) {
    if(c == KERMIT_MARK) kermit->rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
    return true;
}

bool kermit_rx_wait_len(kermit_t* kermit, uint8_t c) {
    // A character below 32 wraps to a large value and fails the limit test: a carriage return
    // gives 13 - 32, which is 237 as a byte.
    const uint8_t n = kermit_unchar(c);
    if(n > kermit->max_packet_length) {
        VEXA_LOG_E(TAG, "Invalid packet length: %u > %" PRIu32, n, kermit->max_packet_length);
        return kermit_rx_fail(kermit);
    }
    if(kermit->rx.contents) {
        VEXA_LOG_E(TAG, "Packet already allocated but not processed");
        return kermit_rx_fail(kermit);
    }
    if(n < KERMIT_PACKET_OVERHEAD) {
        VEXA_LOG_E(TAG, "Invalid packet length: %u < 3", n);
        return kermit_rx_fail(kermit);
    }
    // LEN also counts SEQ, TYPE and the check, so '#' (3) means no data and a packet with a null
    // buffer.
    kermit->rx.len = (uint8_t)(n - KERMIT_PACKET_OVERHEAD);
    kermit->rx.contents = kermit_packet_alloc(kermit->rx.len);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
    return true;
}

bool kermit_rx_wait_seq(kermit_t* kermit, uint8_t c) {
    kermit->rx.seq = kermit_unchar(c);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
    return true;
}

// Any character is accepted as a type for now; kermit_process_packet judges it once the check has
// passed. Without data the contents step must be skipped, since there is no buffer to write to.
bool kermit_rx_wait_type(kermit_t* kermit, uint8_t c) {
    kermit->rx.type = (kermit_packet_type_t)c;
    kermit->rx.state = kermit->rx.len == 0 ? KERMIT_PACKET_STATE_WAIT_CHECKSUM : KERMIT_PACKET_STATE_WAIT_CONTENTS;
    return true;
}

bool kermit_rx_wait_contents(kermit_t* kermit, uint8_t c) {
    // Control characters travel prefixed, so a bare carriage return here means characters were
    // lost and the packet ended early.
    if(c == KERMIT_END) {
        VEXA_LOG_E(TAG, "End of packet inside its data");
        return kermit_rx_fail(kermit);
    }
    kermit_packet_t* packet = kermit->rx.contents;
    // `len` counts down from the packet's size, so the index stays inside it.
    packet->data[packet->sz - kermit->rx.len] = c;
    kermit->rx.len--;
    if(kermit->rx.len == 0) kermit->rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
    return true;
}

bool kermit_rx_wait_checksum(kermit_t* kermit, uint8_t c) {
    kermit->rx.checksum = kermit_unchar(c);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_END;
    return true;
}

// The check over LEN, SEQ, TYPE and the data as they arrived.
uint8_t kermit_rx_expected_check(const kermit_t* kermit) {
    const kermit_packet_t* packet = kermit->rx.contents;
    const uint8_t head[3] = {
        kermit_tochar((uint8_t)(packet->sz + KERMIT_PACKET_OVERHEAD)),
        kermit_tochar(kermit->rx.seq),
        kermit->rx.type,
    };
    uint32_t sum = 0;
    for(uint8_t h : head) sum += h;
    for(int32_t i = 0; i < packet->sz; i++) sum += packet->data[i];
    return kermit_check_of_sum(sum);
}

bool kermit_rx_wait_end(kermit_t* kermit, uint8_t c) {
    if(c != KERMIT_END) {
        VEXA_LOG_E(TAG, "Invalid end of packet");
        return kermit_rx_fail(kermit);
    }
    if(kermit_unchar(kermit_rx_expected_check(kermit)) != kermit->rx.checksum) {
        VEXA_LOG_E(TAG, "Invalid packet checksum");
        return kermit_rx_fail(kermit);
    }
    // The handler reads rx.contents, so the packet is freed afterwards. comms_send runs inside
    // this call while the machine still waits for the end character, so reply bytes must be fed
    // only after it returns.
    const bool processed = kermit_process_packet(kermit);
    kermit_packet_free(kermit->rx.contents);
    kermit->rx.contents = nullptr;
    // Also reached when processing failed: a well-formed but refused packet reports false without
    // entering the error state.
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    return processed;
}

typedef bool (*KermitRxStep)(kermit_t* kermit, uint8_t c);

// Indexed by kermit_packet_state_t.
constexpr KermitRxStep kermit_rx_steps[] = {
    kermit_rx_error,
    kermit_rx_wait_mark,
    kermit_rx_wait_len,
    kermit_rx_wait_seq,
    kermit_rx_wait_type,
    kermit_rx_wait_contents,
    kermit_rx_wait_checksum,
    kermit_rx_wait_end,
};
static_assert(sizeof(kermit_rx_steps) / sizeof(kermit_rx_steps[0]) == KERMIT_PACKET_STATE_WAIT_END + 1);

} // namespace

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) sum += data[i];
    return kermit_check_of_sum(sum);
}

kermit_packet_t* kermit_packet_alloc(int32_t size) {
    // A negative size would turn into a huge one in the cast for malloc.
    vexa_check(size >= 0);
    kermit_packet_t* packet = static_cast<kermit_packet_t*>(malloc(sizeof(kermit_packet_t)));
    packet->sz = size;
    packet->data = size > 0 ? static_cast<uint8_t*>(malloc((size_t)size)) : nullptr;
    return packet;
}

// Null is accepted because kermit_reset_state calls this whether or not a packet is being
// received.
void kermit_packet_free(kermit_packet_t* packet) {
    if(!packet) return;
    free(packet->data);
    free(packet);
}

kermit_packet_t* kermit_create_packet(
    kermit_t* kermit,
    kermit_packet_type_t type,
    const uint8_t* data,
    uint32_t length) {
    vexa_check(kermit);
    // A limit of 13 just admits the ten-character file name, as 10 + 3 = 13.
    vexa_check(length + KERMIT_PACKET_OVERHEAD <= kermit->max_packet_length);
    vexa_check(length == 0 || data);
    return kermit_packet_build(kermit, type, data, length, false);
}

kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit,
    kermit_packet_type_t type,
    const uint8_t* data,
    uint32_t length) {
    vexa_check(kermit);
    vexa_check(data);
    vexa_check(length + KERMIT_EXT_PACKET_OVERHEAD <= kermit->max_ext_packet_length);
    return kermit_packet_build(kermit, type, data, length, true);
}

// The terminating null is left off, and the name needs no prefixing as it holds neither control
// characters nor '#'.
kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit) {
    static const char name[] = KERMIT_FILE_NAME;
    return kermit_create_packet(
        kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(name), sizeof(name) - 1);
}

// With the sender's own limit of 9024 this is (9024 - 1) / 2 = 4511 source bytes. The guard keeps
// the unsigned subtraction from wrapping at a limit of 0.
uint32_t kermit_data_chunk_size(const kermit_t* kermit) {
    // Every byte may take two characters, and LENX counts the check as well.
    if(kermit->max_ext_packet_length < KERMIT_EXT_PACKET_OVERHEAD) return 0;
    return (kermit->max_ext_packet_length - KERMIT_EXT_PACKET_OVERHEAD) / 2;
}

kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    vexa_check(kermit);
    vexa_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    const uint32_t chunk = kermit_data_chunk_size(kermit);
    // A read of zero bytes would return 0 and be taken for the end of the file.
    vexa_check(chunk > 0);
    uint8_t* source = static_cast<uint8_t*>(malloc(chunk));
    const int32_t got = kermit->io.src_file_read(kermit->io_context, source, chunk);
    vexa_check(got <= (int32_t)chunk);
    kermit_packet_t* packet = nullptr;
    // A failed read builds no packet, so the sequence number and the transfer state stay as they
    // were.
    if(got < 0) {
        VEXA_LOG_E(TAG, "Source read failed: %" PRId32, got);
    } else if(got == 0) {
        VEXA_LOG_I(TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
        // The acknowledgement of the end-of-file packet must now be answered with the break
        // instead of another read.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        // Even if every byte is prefixed, 2 * got stays within the peer's limit because of the
        // chunk size. A short read just makes a shorter packet and is not taken as the end.
        uint8_t* encoded = static_cast<uint8_t*>(malloc((size_t)got * 2));
        const uint32_t encoded_length = kermit_encode_bytes(source, (uint32_t)got, encoded);
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, encoded_length);
        free(encoded);
    }
    free(source);
    return packet;
}

// Both limits are set together or, on a bad reply, neither is. Other fields of the reply are not
// looked at.
bool kermit_parse_session_params(kermit_t* kermit, const kermit_packet_t* ack) {
    // Receivers that offer more (checkpointing, attributes ...) send longer data; the
    // fields the sender needs are at fixed positions within the first 13.
    if(ack->sz < KERMIT_INIT_DATA_LENGTH) {
        VEXA_LOG_E(TAG, "Invalid ACK packet size: %ld", (long)ack->sz);
        return false;
    }
    kermit_init_packet_t init;
    std::memcpy(&init, ack->data, sizeof(init));
    if(!kermit_char_is_printable(init.maxl) || !kermit_char_is_printable(init.maxlx1) ||
       !kermit_char_is_printable(init.maxlx2)) {
        VEXA_LOG_E(TAG, "Invalid ACK packet length fields");
        return false;
    }
    // Printable characters carry at most 94 and 94 * 95 + 94, the sender's own limits.
    kermit->max_packet_length = kermit_unchar(init.maxl);
    // The two digits are base 95: '*' and '%' carry 10 and 5, giving 955. A space carries 0, so
    // very small limits can pass here and are caught by kermit_peer_limits_fit.
    kermit->max_ext_packet_length = kermit_unchar(init.maxlx1) * 95U + kermit_unchar(init.maxlx2);
    VEXA_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
               (long)kermit->max_ext_packet_length);
    return true;
}

bool kermit_process_packet(kermit_t* kermit) {
    // seq_counter already names the next packet, so the reply must carry the number before it;
    // after packet 63 the counter is 0 and (63 + 1) % 64 matches. A repeated older acknowledgement
    // fails here, before its type is considered.
    if((kermit->rx.seq + 1) % 64 != kermit->seq_counter) {
        VEXA_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    const kermit_packet_type_t type = kermit->rx.type;
    if(type == KERMIT_PACKET_TYPE_NAK) {
        VEXA_LOG_E(TAG, "NAK received");
        return false;
    }
    if(type != KERMIT_PACKET_TYPE_ACK) {
        VEXA_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", (int)type, (unsigned)type);
        return false;
    }
    const uint8_t state = kermit->file_transfer_state;
    const KermitAckHandler handler =
        state < sizeof(kermit_ack_handlers) / sizeof(kermit_ack_handlers[0]) ? kermit_ack_handlers[state] : nullptr;
    if(!handler) {
        VEXA_LOG_E(TAG, "Invalid state for ACK packet: %d", state);
        return false;
    }
    return handler(kermit);
}

// Takes ownership of the packet and frees it whatever the outcome. A partial send counts as
// failure, and the sequence number it used is not given back.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    const int32_t sent = kermit->io.comms_send(kermit->io_context, packet->data, (size_t)packet->sz);
    const bool whole = sent == packet->sz;
    kermit_packet_free(packet);
    return whole;
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    vexa_check(io);
    vexa_check(io->src_file_read && io->comms_send);
    kermit_t* kermit = static_cast<kermit_t*>(malloc(sizeof(kermit_t)));
    // malloc leaves the memory undefined and the reset frees this pointer, so it must be null
    // first.
    kermit->rx.contents = nullptr;
    // The function pointers are copied, so the caller's struct may go away, but whatever `context`
    // points to must last as long as the callbacks use it.
    kermit->io = *io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    vexa_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    vexa_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    // Must come before rx is cleared, or the only pointer to a half-received packet would be lost.
    kermit_packet_free(kermit->rx.contents);
    kermit->rx = kermit_rx_t{};
    // A zeroed rx would mean the error state, whose value is 0, so the waiting state is set
    // explicitly. The callbacks and their context are kept.
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    vexa_check(kermit);
    vexa_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    // Set before sending and not undone if the send fails, so a new attempt needs
    // kermit_reset_state first.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    // The fields must agree with what this code does: no eighth-bit prefixing ('N'), a
    // one-character check ('1') and no repeat counts (' '). The capability value 2 announces long
    // packets, which gives the last two fields their meaning; 9024 is sent there as 94 and 94.
    const kermit_init_packet_t init = {
        .maxl = kermit_tochar((uint8_t)kermit->max_packet_length),
        // One printable character carries at most 94.
        .timo = kermit_tochar(timeout_seconds > KERMIT_MAX_PACKET_LENGTH ? KERMIT_MAX_PACKET_LENGTH : timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = kermit_ctl(0),
        .eol = kermit_tochar(KERMIT_END),
        .qctl = KERMIT_QCTL,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = kermit_tochar(2),
        .wslots = kermit_tochar(0),
        .maxlx1 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length / 95)),
        .maxlx2 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length % 95)),
    };
    kermit_packet_t* packet =
        kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, reinterpret_cast<const uint8_t*>(&init), sizeof(init));
    return kermit_tx_and_release_packet(kermit, packet);
}

// The receive state persists between calls, so a packet may be split over several calls or share
// one with others. After a failure the remaining bytes are dropped.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t length) {
    vexa_check(kermit);
    vexa_check(bytes);
    vexa_check(length > 0);
    for(size_t i = 0; i < length; i++) {
        if(!kermit_feed_byte(kermit, bytes[i])) return false;
    }
    return true;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t byte) {
    vexa_check(kermit);
    const uint8_t state = kermit->rx.state;
    // Keeps a state value outside the table from being used as its index.
    if(state >= sizeof(kermit_rx_steps) / sizeof(kermit_rx_steps[0])) {
        VEXA_LOG_E(TAG, "Invalid state: %d", state);
        return false;
    }
    return kermit_rx_steps[state](kermit, byte);
}

// Also true before kermit_start and after a failure, so a caller must watch the results of the
// start and feed calls to notice a transfer that has stopped.
bool kermit_is_active(const kermit_t* kermit) {
    vexa_check(kermit);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
