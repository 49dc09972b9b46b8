/**
 * @file kermit_i.h
 * The sender's record, its wire formats and inner operations (for its own code and tests).
 */
#pragma once

#include "kermit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01 /* SOH */
#define KERMIT_END 0x0D /* CR */
#define KERMIT_QCTL '#'
/** LEN of a normal packet counts SEQ, TYPE and the check besides the data. */
#define KERMIT_PACKET_OVERHEAD 3
/** LENX of an extended packet counts the check besides the data. */
#define KERMIT_EXT_PACKET_OVERHEAD 1
/** The largest values one and two printable characters carry. */
#define KERMIT_MAX_PACKET_LENGTH 94
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024
/** The peer stores the image under this name, whatever the source file is called. */
#define KERMIT_FILE_NAME "FIRMWA.RPS"
#define KERMIT_INIT_DATA_LENGTH 13

static inline uint8_t kermit_tochar(uint8_t x) {
    return (uint8_t)(x + 32);
}

static inline uint8_t kermit_unchar(uint8_t c) {
    return (uint8_t)(c - 32);
}

static inline uint8_t kermit_ctl(uint8_t c) {
    return (uint8_t)(c ^ 64);
}

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2, /* named by the protocol, never entered */
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

/** Built for sending: a whole wire packet. Received: its data characters only. */
typedef struct {
    uint8_t* data; /* owned; null when sz is 0 */
    int32_t sz;
} kermit_packet_t;

typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} kermit_packet_header_t;

typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} kermit_packet_ext_header_t;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} kermit_packet_footer_t;

/** Send-Init data, in the protocol's order. */
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

static_assert(sizeof(kermit_packet_header_t) == 4, "normal header is four characters");
static_assert(sizeof(kermit_packet_ext_header_t) == 7, "extended header is seven characters");
static_assert(sizeof(kermit_packet_footer_t) == 2, "footer is two characters");
static_assert(sizeof(kermit_init_packet_t) == KERMIT_INIT_DATA_LENGTH, "Send-Init data");

typedef struct {
    kermit_packet_t* contents; /* the packet being received, or null */
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len; /* data characters still expected */
    uint16_t checksum; /* the received check value */
} kermit_rx_t;

struct kermit_t {
    uint32_t max_packet_length; /* the peer's MAXL: the longest LEN it takes */
    uint32_t max_ext_packet_length; /* the peer's MAXLX: the longest LENX it takes */
    uint8_t seq_counter; /* of the next packet to send */
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
};

/** Source bytes one data packet takes when every one of them is prefixed. */
uint32_t kermit_data_chunk_size(const kermit_t* kermit);

/** The type-1 check character over `length` characters. */
uint8_t kermit_checksum(const uint8_t* data, size_t length);

/** `size` data bytes (none and a null `data` for 0). */
kermit_packet_t* kermit_packet_alloc(int32_t size);

void kermit_packet_free(kermit_packet_t* packet);

/** A normal wire packet with the next sequence number. Data whose LEN would exceed the
 *  peer's limit, or a null `data` with a length, stops the system. */
kermit_packet_t* kermit_create_packet(
    kermit_t* kermit,
    kermit_packet_type_t type,
    const uint8_t* data,
    uint32_t length);

/** An extended-length wire packet with the next sequence number. Null `data`, or data
 *  whose LENX would exceed the peer's limit, stops the system. */
kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit,
    kermit_packet_type_t type,
    const uint8_t* data,
    uint32_t length);

kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit);

/** The next data packet, or "Z" (and state SEND_FILE_EOF) at the end of the source; null
 *  when the source fails. Only in SEND_FILE_DATA, otherwise the system stops. */
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit);

/** Takes the peer's limits from its acknowledgement of Send-Init. */
bool kermit_parse_session_params(kermit_t* kermit, const kermit_packet_t* ack);

/** Handles the complete packet held in `rx`. */
bool kermit_process_packet(kermit_t* kermit);

/** Sends and frees `packet`: true when every byte went. */
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet);

#ifdef __cplusplus
}
#endif
