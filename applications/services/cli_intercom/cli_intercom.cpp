// The bridge to the co-processor's command line: a session at a time on
// intercom channel 4, its bytes carried between the attached pipe and the link.
#include "cli_intercom.h"

#include <stdlib.h>
#include <string.h>

#include "core/api_lock.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/stream_buffer.h"
#include "intercom.h"

#define TAG "CliIntercom"
/** The main command registry's record: the bridge is ready only once it exists. */
#define CLI_INTERCOM_RECORD_CLI "cli"

namespace {

constexpr uint32_t kQueueSize = 4;
constexpr size_t kRxBufferSize = 252;
/** Bytes moved into the attached pipe at a time. */
constexpr size_t kRxChunk = 126;
/** How long Spawn and Disconnect may wait for the link. */
constexpr uint32_t kControlTimeoutMs = 100;
/** How long the link's receive thread waits for room in the receive buffer before it
 *  drops what does not fit (every channel waits while it does). */
constexpr uint32_t kRxRoomWaitMs = 100;
/** How often a full pipe is looked at again. */
constexpr uint32_t kPipeRetryMs = 10;
/** How long terminal bytes wait for the link (a co-processor that takes nothing). */
constexpr uint32_t kDataTimeoutMs = 1000;

enum CliIntercomInternalEventType : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
};

struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    VexaApiLock api_lock;
    PipeSide* pipe;                  // ApiSpawn: the side to attach
    CliIntercomSpawnStatus* status;  // ApiSpawn: where the result goes
};

uint8_t status_byte(CliIntercomMessageType type, size_t length) {
    return static_cast<uint8_t>((static_cast<unsigned>(type) << 6) | (length & 0x3FU));
}

} // namespace

struct CliIntercom {
    Intercom* intercom;
    void* registry;
    VexaMessageQueue* queue;
    VexaStreamBuffer* rx;
    VexaEventLoop* event_loop;
    PipeSide* pipe;         // the attached side, or none
    VexaApiLock join_lock;  // the waiting joiner, or none
    VexaEventLoopTimer* pipe_retry;  // while the attached pipe is full
    /* Receive thread: bytes from the co-processor dropped for want of room (a
     * terminal that does not read), and whether it is dropping now. */
    uint32_t rx_dropped;
    uint32_t rx_dropped_in_stall;
    bool rx_stalled;
};

namespace {

void post(CliIntercom* bridge, const CliIntercomInternalEvent& event) {
    vexa_check(vexa_message_queue_put(bridge->queue, &event, 0) == VexaStatusOk);
}

// Intercom receive thread. A reader that does not keep up holds up the link (every channel,
// keys included) for a bounded while only: what still finds no room is dropped and counted,
// and while it stays full later bytes are dropped without a wait.
void rx_data(CliIntercom* bridge, const uint8_t* data, size_t length) {
    const size_t sent = vexa_stream_buffer_send(bridge->rx, data, length, bridge->rx_stalled ? 0 : kRxRoomWaitMs);
    if(sent == length) {
        if(bridge->rx_stalled) {
            VEXA_LOG_W(TAG, "Terminal reads again; %lu bytes from the co-processor were dropped",
                       static_cast<unsigned long>(bridge->rx_dropped_in_stall));
            bridge->rx_stalled = false;
        }
        return;
    }
    __atomic_fetch_add(&bridge->rx_dropped, static_cast<uint32_t>(length - sent), __ATOMIC_RELAXED);
    if(!bridge->rx_stalled) {
        VEXA_LOG_W(TAG, "Terminal does not read: bytes from the co-processor dropped");
        bridge->rx_stalled = true;
        bridge->rx_dropped_in_stall = 0;
    }
    bridge->rx_dropped_in_stall += static_cast<uint32_t>(length - sent);
}

// Intercom receive thread: only posts events or fills the receive buffer.
void rx_callback(const void* data, size_t size, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if(size == 0) {
        VEXA_LOG_E(TAG, "Empty frame dropped");
        return;
    }
    const unsigned type = bytes[0] >> 6;
    const size_t length = bytes[0] & 0x3FU;
    const bool control = type == CliIntercomMessageTypeSpawn || type == CliIntercomMessageTypeDisconnect;
    if(size != length + 1 || type > CliIntercomMessageTypeData || (control && length != 0) ||
       (type == CliIntercomMessageTypeData && length == 0)) {
        VEXA_LOG_E(TAG, "Invalid frame dropped: status %02X, %u bytes", bytes[0], static_cast<unsigned>(size));
        return;
    }
    if(type == CliIntercomMessageTypeData) {
        rx_data(bridge, bytes + 1, length);
    } else {
        CliIntercomInternalEvent event = {};
        event.type = type == CliIntercomMessageTypeSpawn ? CliIntercomInternalEventTypeProtocolSpawn
                                                         : CliIntercomInternalEventTypeProtocolDisconnect;
        post(bridge, event);
    }
}

bool send_control(CliIntercom* bridge, CliIntercomMessageType type) {
    const uint8_t status = status_byte(type, 0);
    return intercom_tx(bridge->intercom, IntercomChannelCli, &status, 1, kControlTimeoutMs) == 1;
}

void release_joiner(CliIntercom* bridge) {
    if(bridge->join_lock == nullptr) return;
    vexa_api_lock_unlock(bridge->join_lock);
    bridge->join_lock = nullptr;
}

void rx_ready(void* object, void* context);

// The receive buffer is watched again (level-triggered: at once if bytes wait).
void rx_watch(CliIntercom* bridge) {
    vexa_event_loop_timer_stop(bridge->pipe_retry);
    if(!vexa_event_loop_is_subscribed(bridge->event_loop, bridge->rx))
        vexa_event_loop_subscribe_stream_buffer(bridge->event_loop, bridge->rx, VexaEventLoopEventIn, rx_ready, bridge);
}

void pipe_retry(void* context) { rx_watch(static_cast<CliIntercom*>(context)); }

void detach(CliIntercom* bridge) {
    if(bridge->pipe == nullptr) return;
    rx_watch(bridge);  // bytes held for the pipe are discarded from now on
    pipe_set_data_arrived_callback(bridge->pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(bridge->pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_detach_from_event_loop(bridge->pipe);
    bridge->pipe = nullptr;
}

// Bytes from the co-processor: into the attached pipe, or dropped without one.
void rx_ready(void* object, void* context) {
    (void)object;
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    uint8_t chunk[kRxChunk];
    size_t n = vexa_stream_buffer_bytes_available(bridge->rx);
    if(n > sizeof(chunk)) n = sizeof(chunk);
    if(bridge->pipe != nullptr) {
        const size_t space = pipe_spaces_available(bridge->pipe);
        if(space == 0) {
            // The reader is behind: the bytes wait in the receive buffer and the
            // pipe is looked at again shortly. The loop never waits on the pipe
            // (its requests and the other direction go on) nor spins on it.
            vexa_event_loop_unsubscribe(bridge->event_loop, bridge->rx);
            vexa_event_loop_timer_start(bridge->pipe_retry, kPipeRetryMs);
            return;
        }
        if(n > space) n = space;
    }
    n = vexa_stream_buffer_receive(bridge->rx, chunk, n, 0);
    if(bridge->pipe != nullptr && n > 0) pipe_send(bridge->pipe, chunk, n);
}

// Terminal bytes from the local side: one Data message of at most 63 bytes at a time. A link
// that takes nothing for kDataTimeoutMs never holds the bridge: that message and what else the
// terminal typed meanwhile are dropped, so its close, spawns and joins still go on.
void pipe_data(PipeSide* pipe, void* context) {
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    uint8_t message[1 + CLI_INTERCOM_DATA_MAX];
    size_t n = pipe_bytes_available(pipe);
    if(n > CLI_INTERCOM_DATA_MAX) n = CLI_INTERCOM_DATA_MAX;
    if(n == 0) return;
    n = pipe_receive(pipe, message + 1, n);
    if(n == 0) return;
    message[0] = status_byte(CliIntercomMessageTypeData, n);
    if(intercom_tx(bridge->intercom, IntercomChannelCli, message, n + 1, kDataTimeoutMs) == n + 1) return;
    size_t dropped = n;
    while(size_t more = pipe_bytes_available(pipe)) {
        if(more > CLI_INTERCOM_DATA_MAX) more = CLI_INTERCOM_DATA_MAX;
        const size_t got = pipe_receive(pipe, message + 1, more);
        if(got == 0) break;
        dropped += got;
    }
    VEXA_LOG_W(TAG, "Link does not take the terminal's bytes: %u dropped", static_cast<unsigned>(dropped));
}

// The local side went away: the session ends here, and so does a joiner's wait.
void pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    send_control(bridge, CliIntercomMessageTypeDisconnect);
    detach(bridge);
    release_joiner(bridge);
}

void attach(CliIntercom* bridge, PipeSide* pipe) {
    bridge->pipe = pipe;
    pipe_attach_to_event_loop(pipe, bridge->event_loop);
    pipe_set_callback_context(pipe, bridge);
    pipe_set_data_arrived_callback(pipe, pipe_data, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(pipe, pipe_broken, VexaEventLoopEventFlagEdge);
}

void queue_ready(void* object, void* context) {
    (void)object;
    CliIntercom* bridge = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    vexa_check(vexa_message_queue_get(bridge->queue, &event, 0) == VexaStatusOk);
    switch(event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
        VEXA_LOG_D(TAG, "ProtocolSpawn");
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        VEXA_LOG_D(TAG, "ProtocolDisconnect");
        detach(bridge);
        release_joiner(bridge);
        break;
    case CliIntercomInternalEventTypeApiSpawn:
        VEXA_LOG_D(TAG, "ApiSpawn");
        if(bridge->pipe != nullptr) {
            *event.status = CliIntercomSpawnStatusChannelTaken;
        } else {
            attach(bridge, event.pipe);
            if(send_control(bridge, CliIntercomMessageTypeSpawn)) {
                *event.status = CliIntercomSpawnStatusOk;
            } else {
                detach(bridge);
                *event.status = CliIntercomSpawnStatusTimeout;
            }
        }
        vexa_api_lock_unlock(event.api_lock);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        VEXA_LOG_D(TAG, "ApiJoin");
        if(bridge->pipe != nullptr && bridge->join_lock == nullptr) {
            bridge->join_lock = event.api_lock;
        } else {
            vexa_api_lock_unlock(event.api_lock);
        }
        break;
    default:
        vexa_crash(NULL);
    }
}

CliIntercom* cli_intercom_alloc(void) {
    CliIntercom* bridge = static_cast<CliIntercom*>(malloc(sizeof(CliIntercom)));
    vexa_check(bridge);
    memset(bridge, 0, sizeof(*bridge));
    bridge->registry = vexa_record_open(CLI_INTERCOM_RECORD_CLI);
    bridge->intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    bridge->event_loop = vexa_event_loop_alloc();
    bridge->queue = vexa_message_queue_alloc(kQueueSize, sizeof(CliIntercomInternalEvent));
    vexa_event_loop_subscribe_message_queue(bridge->event_loop, bridge->queue, VexaEventLoopEventIn, queue_ready,
                                            bridge);
    bridge->rx = vexa_stream_buffer_alloc(kRxBufferSize, 1);
    vexa_event_loop_subscribe_stream_buffer(bridge->event_loop, bridge->rx, VexaEventLoopEventIn, rx_ready, bridge);
    bridge->pipe_retry =
        vexa_event_loop_timer_alloc(bridge->event_loop, pipe_retry, VexaEventLoopTimerTypeOnce, bridge);
    intercom_set_rx_callback(bridge->intercom, IntercomChannelCli, rx_callback, bridge);
    vexa_record_create(RECORD_CLI_INTERCOM, bridge);
    return bridge;
}

} // namespace

extern "C" int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* bridge = cli_intercom_alloc();
    vexa_event_loop_run(bridge->event_loop);
    vexa_crash(NULL);
}

extern "C" CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* instance, PipeSide* pipe) {
    vexa_check(instance);
    vexa_check(pipe);
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.api_lock = vexa_api_lock_alloc_locked();
    event.pipe = pipe;
    event.status = &status;
    post(instance, event);
    vexa_api_lock_wait_unlock_and_free(event.api_lock);
    return status;
}

extern "C" uint32_t cli_intercom_rx_dropped(CliIntercom* instance) {
    vexa_check(instance);
    return __atomic_load_n(&instance->rx_dropped, __ATOMIC_RELAXED);
}

extern "C" void cli_intercom_join(CliIntercom* instance) {
    vexa_check(instance);
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiJoin;
    event.api_lock = vexa_api_lock_alloc_locked();
    post(instance, event);
    vexa_api_lock_wait_unlock_and_free(event.api_lock);
}
