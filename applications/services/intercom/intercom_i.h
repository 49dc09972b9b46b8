/** The intercom's frame, its object and the steps its tests reach. */
#pragma once

#include "intercom.h"

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/semaphore.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u
#define INTERCOM_BAUD_RATE 11250000u

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

typedef struct {
    IntercomRxCallback rx_callback;
    void* callback_context;
} IntercomChannelData;

typedef struct {
    uint8_t leader;
    uint32_t interval;
    bool repeat_leader;
} IntercomSyncSequence;

struct Intercom {
    VexaThread* rx_thread;
    VexaSemaphore* sync_semaphore;
    VexaEventLoop* event_loop;
    VexaSemaphore* tx_semaphore;
    VexaEventLoopTimer* tx_timer;
    VexaHalSerialHandle* serial;
    VexaPubSub* pubsub;
    bool is_initial_sync_done;
    volatile bool error_handling_disabled;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    /* Service-thread state: a frame is between its start and its completion,
     * and a peer's sync request waits for it. */
    bool tx_in_flight;
    bool sync_pending;
    /* The error reported last, repeated on the hub and the log by `error_timer`
     * (service thread) from its report on. */
    VexaEventLoopTimer* error_timer;
    const char* error_message;
    /* Receive-thread state: a corrupt frame has been reported since the last
     * successful handshake (later ones are only counted). */
    bool rx_error_reported;
    /* Counters: frames that failed validation (dropped), since the start and
     * since the last handshake; transmit time-outs; successful handshakes
     * (atomic: read from other threads with `intercom_counter`). */
    uint32_t rx_frames_bad;
    uint32_t rx_frames_bad_since_sync;
    uint32_t tx_timeouts;
    uint32_t syncs;
};

/** One of the counters above, from any thread. */
static inline uint32_t intercom_counter(const uint32_t* counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

/** CRC-16 (polynomial 0x0007, MSB first, no reflection, initial 0, no final XOR). */
uint16_t intercom_crc16(const uint8_t* data, size_t size);

/** The CRC over channel, size and the first `data_size` payload bytes. */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);

/** Size within the limit (tested first) and a matching CRC. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

/** Writes the frame to the log's raw output. */
void intercom_dump_frame(const IntercomFrame* frame);

/** Builds the service: returns once the link has synchronised for the first time. */
Intercom* intercom_alloc(void);

/** The service's event loop; intercom_srv runs it. */
VexaEventLoop* intercom_get_event_loop(Intercom* instance);

#ifdef __cplusplus
}
#endif
