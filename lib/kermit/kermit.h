/**
 * @file kermit.h
 * A transport-free Kermit sender for one file: Send-Init, the file header, long data
 * packets with control prefixing, end of file and break. The caller owns the line and
 * the file: it gives two functions (read the next source bytes, send bytes to the
 * peer) and feeds every byte that arrives. The sender reacts only to acknowledgements;
 * it never retransmits and has no timer of its own.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /** Reads up to `size` bytes of the source into `buffer`: the count, 0 at end of file,
     *  negative on a read error. */
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    /** Sends `size` bytes to the peer: the count sent. */
    int32_t (*comms_send)(void* context, const uint8_t* bytes, size_t size);
} kermit_io_t;

typedef struct kermit_t kermit_t;

/** A sender in its reset state. Null `io` (or a null function in it) stops the system. */
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);

/** Resets, then frees. */
void kermit_free(kermit_t* kermit);

/** Sequence 0, the sender's own limits, no half-received packet, transfer idle. */
void kermit_reset_state(kermit_t* kermit);

/** Sends Send-Init asking the peer to time out after `timeout_seconds` (at most 94).
 *  True when the whole packet went. Only from the idle state; otherwise, or with a null
 *  sender, the system stops. */
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

/** Feeds received bytes in order, stopping at the first that fails: false then.
 *  Null pointers or `length` 0 stop the system. */
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t length);

/** One step of the receive machine. */
bool kermit_feed_byte(kermit_t* kermit, uint8_t byte);

/** True until the peer has acknowledged the break. */
bool kermit_is_active(const kermit_t* kermit);

#ifdef __cplusplus
}
#endif
