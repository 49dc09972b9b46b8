/*
 * Carries numbered channels over one serial port in fixed 1024-byte frames. A sender takes the
 * transmit gate (tx_semaphore), fills tx_frame and posts an event; the service thread starts the
 * DMA and gives the gate back when the completion event arrives. In the other direction the
 * receive thread checks rx_frame, calls the channel's receiver and restarts the DMA. A falling
 * edge on the interrupt line asks for a new handshake, for which the service thread holds the gate
 * and pauses the receive thread, so that the port carries single bytes meanwhile.
 */
#include "intercom_i.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"

#define TAG "IntercomSrv"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is one DMA block");
static_assert(sizeof(IntercomError) == 1 && sizeof(IntercomChannel) == 1, "one byte each");

#define INTERCOM_RX_THREAD_STACK 2048u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_SYNC_TIMEOUT_MS 1000u
#define INTERCOM_SYNC_SETTLE_MS 100u
#define INTERCOM_INITIAL_SYNC_RETRY_MS 500L
#define INTERCOM_ERROR_REPEAT_MS 5000u

typedef enum : uint32_t {
    IntercomCustomEventSyncRequest = 0x1,
    IntercomCustomEventTxComplete = 0x2,
    IntercomCustomEventTxStart = 0x4,
    IntercomCustomEventErrorReported = 0x8,
} IntercomCustomEvent;

typedef enum : uint32_t {
    IntercomRxFlagFrame = 0x1,
    IntercomRxFlagPause = 0x2,
    IntercomRxFlagResume = 0x4,
    IntercomRxFlagAll = 0x7,
} IntercomRxFlag;

// 0x55 goes out again in each round, about 5 ms apart, until the peer sends it back; 0xAA goes out
// once and is then only listened for, every 1 ms.
static const IntercomSyncSequence intercom_sync_sequences[] = {
    {.leader = 0x55, .interval = 5, .repeat_leader = true},
    {.leader = 0xAA, .interval = 1, .repeat_leader = false},
};

/* ---- frame ---- */

extern "C" uint16_t intercom_crc16(const uint8_t* data, size_t size) {
    // The polynomial's low part is 0x7, so a byte contributes `a` times 7 without carries: at most
    // 10 bits, which needs no table and no second reduction. From 0, the byte 0x01 gives 4 ^ 2 ^ 1
    // = 0x0007; a second 0x01 gives 0x0700 ^ 0x0007 = 0x0707.
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        const uint16_t a = static_cast<uint8_t>(data[i] ^ (crc >> 8));
        crc = static_cast<uint16_t>((crc << 8) ^ (a << 2) ^ (a << 1) ^ a);
    }
    return crc;
}

extern "C" uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    const uint16_t size = frame->data_size;
    vexa_check(size <= INTERCOM_FRAME_DATA_SIZE);
    // The 3 is the packed header before the payload, one byte of channel and two of size: a
    // payload of 4 is summed over 7 bytes, and what follows it is not covered.
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame), size + 3u);
}

extern "C" bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // Must come before the checksum, whose vexa_check would otherwise fail on a size garbled on
    // the wire.
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE) return false;
    return intercom_frame_get_checksum(frame) == frame->check;
}

extern "C" void intercom_dump_frame(const IntercomFrame* frame) {
    char text[64];
    const uint8_t channel = frame->channel;
    const uint16_t size = frame->data_size;
    const uint16_t check = frame->check;
    snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel, size);
    vexa_log_puts(text);
    // All 1019 bytes, as the size in a corrupt frame may be wrong too; the last row has 27.
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) {
        if(i > 0 && i % 32 == 0) vexa_log_puts("\r\n");
        snprintf(text, sizeof(text), "%02X ", frame->data[i]);
        vexa_log_puts(text);
    }
    snprintf(text, sizeof(text), "\r\ncheck: 0x%04X", check);
    vexa_log_puts(text);
}

/* ---- errors ---- */

static void intercom_count(uint32_t* counter) { __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED); }

static void intercom_error_publish(Intercom* instance, const char* message) {
    IntercomEvent event = {.type = IntercomEventTypeError, .message = message};
    vexa_pubsub_publish(instance->pubsub, &event);
    VEXA_LOG_E(TAG, "%s", message);
}

// The error goes out on the hub and the log at once and then every 5 s for
// good (the service thread's error timer repeats the newest one). No thread
// stops in it: the link goes on, and the next successful handshake brings
// back whatever the fault had stopped.
static void intercom_error_report(Intercom* instance, const char* message) {
    // Stored before the event is posted, because that event starts the timer that reads it.
    // Release and acquire pair up since a report can come from the receive thread.
    __atomic_store_n(&instance->error_message, message, __ATOMIC_RELEASE);
    intercom_error_publish(instance, message);
    vexa_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventErrorReported);
}

static void intercom_error_timer_callback(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    intercom_error_publish(instance, __atomic_load_n(&instance->error_message, __ATOMIC_ACQUIRE));
}

static void intercom_error_handler(Intercom* instance, IntercomError error) {
    vexa_assert(instance);
    // Log only: nothing is published and the stored message stays as it is, so a repeat already
    // running goes on.
    if(instance->error_handling_disabled) {
        VEXA_LOG_E(TAG, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    const char* message;
    switch(error) {
    case IntercomErrorSync: message = "Externally requested sync failed"; break;
    case IntercomErrorFraming:
        intercom_dump_frame(&instance->rx_frame);
        message = "Corrupted frame received";
        break;
    case IntercomErrorTransmit: message = "Other side has died"; break;
    default: message = "Unknown error"; break;
    }
    intercom_error_report(instance, message);
}

/* ---- handshake ---- */

static bool intercom_sync_sequence(VexaHalSerialHandle* serial, const IntercomSyncSequence* sequence) {
    const uint32_t start = vexa_get_tick();
    const uint32_t limit = vexa_ms_to_ticks(INTERCOM_SYNC_TIMEOUT_MS);
    bool send = true;
    for(;;) {
        if(vexa_get_tick() - start >= limit) return false;
        if(send) {
            if(vexa_hal_serial_tx(serial, &sequence->leader, 1, INTERCOM_SYNC_TIMEOUT_MS) != 1) return false;
            if(!vexa_hal_serial_tx_wait_complete(serial, INTERCOM_SYNC_TIMEOUT_MS)) return false;
            if(!sequence->repeat_leader) send = false;
        }
        if(vexa_hal_serial_rx_available(serial) && vexa_hal_serial_rx(serial) == sequence->leader) return true;
        vexa_delay_ms(sequence->interval);
    }
}

extern "C" bool intercom_sync_serial(VexaHalSerialHandle* serial) {
    // A failure ends the handshake at once, so 0xAA is not sent until 0x55 has come back.
    for(const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if(!intercom_sync_sequence(serial, &sequence)) return false;
    }
    return true;
}

extern "C" void intercom_sync_request(const GpioPin* gpio) {
    // Open drain, because the line is shared: this side pulls it low for 10 us, then lets go
    // without driving it high, and ends as an input.
    vexa_hal_gpio_init(gpio, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    vexa_hal_gpio_write(gpio, false);
    vexa_delay_us(10);
    vexa_hal_gpio_write(gpio, true);
    vexa_hal_gpio_init(gpio, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

/* ---- interrupt context ---- */

static void intercom_gpio_irq_callback(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    // One edge, one request: only a successful sync arms the line again.
    vexa_hal_gpio_remove_int_callback(&gpio_917_irq);
    vexa_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventSyncRequest);
}

static void intercom_serial_tx_callback(VexaHalSerialHandle* handle, VexaHalSerialTxEvent event, void* context) {
    (void)handle;
    Intercom* instance = static_cast<Intercom*>(context);
    if(event == VexaHalSerialTxEventComplete)
        vexa_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventTxComplete);
}

static void intercom_serial_rx_callback(VexaHalSerialHandle* handle, VexaHalSerialRxEvent event, void* context) {
    (void)handle;
    Intercom* instance = static_cast<Intercom*>(context);
    if(event == VexaHalSerialRxEventData)
        vexa_thread_flags_set(vexa_thread_get_id(instance->rx_thread), IntercomRxFlagFrame);
}

/* ---- receive thread ---- */

static void intercom_rx_start(Intercom* instance) {
    vexa_hal_serial_dma_rx_start(instance->serial, reinterpret_cast<uint8_t*>(&instance->rx_frame),
                                 sizeof(instance->rx_frame));
}

// The pair changes as one: a receiver never sees one client's callback with
// another's context.
static IntercomChannelData intercom_channel_get(Intercom* instance, uint8_t channel) {
    VEXA_CRITICAL_ENTER();
    const IntercomChannelData data = instance->channels[channel];
    VEXA_CRITICAL_EXIT();
    return data;
}

static void intercom_rx_frame_process(Intercom* instance) {
    IntercomFrame* frame = &instance->rx_frame;
    if(!intercom_frame_is_valid(frame)) {
        // Dropped and counted; the next 1024 bytes are the next frame. Reported
        // once per handshake: a stream out of step fails every frame until the
        // peer asks for the next one.
        intercom_count(&instance->rx_frames_bad);
        intercom_count(&instance->rx_frames_bad_since_sync);
        // While handling is disabled each bad frame is logged and rx_error_reported stays as it
        // is, so the first one after enabling can still be reported.
        if(instance->error_handling_disabled) {
            intercom_error_handler(instance, IntercomErrorFraming);
        } else if(!instance->rx_error_reported) {
            instance->rx_error_reported = true;
            intercom_error_handler(instance, IntercomErrorFraming);
        }
        return;
    }
    const uint8_t channel = frame->channel;
    if(channel >= IntercomChannelMax) {
        VEXA_LOG_W(TAG, "Frame for channel %u dropped", static_cast<unsigned>(channel));
        return;
    }
    const IntercomChannelData receiver = intercom_channel_get(instance, channel);
    // Called outside the critical section, on the receive thread. The DMA restarts only after the
    // return, so the data stays intact meanwhile, but a slow receiver holds up reception. A valid
    // frame of size 0 is delivered too.
    if(receiver.rx_callback != NULL) receiver.rx_callback(frame->data, frame->data_size, receiver.callback_context);
}

static int32_t intercom_rx_thread(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    for(;;) {
        // Several flags can arrive in one wake-up, and the order below matters: a frame is handled
        // and its DMA restarted before a pause stops it. The other way round, the frame branch
        // would restart the DMA in the middle of the byte handshake.
        const uint32_t flags = vexa_thread_flags_wait(IntercomRxFlagAll, VexaFlagWaitAny, VexaWaitForever);
        vexa_check(!(flags & VexaFlagError));
        if(flags & IntercomRxFlagFrame) {
            intercom_rx_frame_process(instance);
            intercom_rx_start(instance);
        }
        if(flags & IntercomRxFlagPause) {
            vexa_hal_serial_dma_rx_stop(instance->serial);
            vexa_check(vexa_semaphore_release(instance->sync_semaphore) == VexaStatusOk);
        }
        if(flags & IntercomRxFlagResume) {
            intercom_rx_start(instance);
            vexa_check(vexa_semaphore_release(instance->sync_semaphore) == VexaStatusOk);
        }
    }
}

/* ---- synchronisation ---- */

static void intercom_rx_thread_request(Intercom* instance, IntercomRxFlag flag) {
    vexa_thread_flags_set(vexa_thread_get_id(instance->rx_thread), flag);
    vexa_check(vexa_semaphore_acquire(instance->sync_semaphore, VexaWaitForever) == VexaStatusOk);
}

// Also called after a failed handshake once a first one has succeeded. Until then the line stays
// unarmed, so the pulses from intercom_alloc do not trigger its own interrupt.
static void intercom_irq_arm(Intercom* instance) {
    vexa_hal_gpio_init(&gpio_917_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vexa_hal_gpio_add_int_callback(&gpio_917_irq, intercom_gpio_irq_callback, instance);
}

// `gate_held`: the caller already owns the transmit gate (a sync that waited
// for the frame in flight takes the gate over from it).
static bool intercom_try_sync(Intercom* instance, bool gate_held) {
    // intercom_alloc comes here without the gate, which starts closed and stays closed while the
    // first handshake fails; finding it taken is expected, so the result is dropped.
    if(!gate_held) (void)vexa_semaphore_acquire(instance->tx_semaphore, 0);
    intercom_rx_thread_request(instance, IntercomRxFlagPause);
    const bool ok = intercom_sync_serial(instance->serial);
    if(ok) {
        intercom_irq_arm(instance);
        // Leftover handshake bytes would shift the frames that follow: one stray 0x55 would be
        // read as the channel, and the real channel as part of the size.
        vexa_hal_serial_clear(instance->serial, VexaHalSerialDirectionTxRx);
        instance->is_initial_sync_done = true;
        intercom_count(&instance->syncs);
        // The receive thread is paused: its state is ours until the resume.
        instance->rx_error_reported = false;
        const uint32_t bad = __atomic_exchange_n(&instance->rx_frames_bad_since_sync, 0u, __ATOMIC_RELAXED);
        if(bad > 0) VEXA_LOG_W(TAG, "%lu corrupted frames dropped since the last sync", static_cast<unsigned long>(bad));
        vexa_delay_ms(INTERCOM_SYNC_SETTLE_MS);
        // Senders may fill a frame from here on, but none goes out before the receiver resumes:
        // the start event is handled by the service thread, which is still busy here or, during
        // intercom_alloc, not yet running its loop.
        vexa_check(vexa_semaphore_release(instance->tx_semaphore) == VexaStatusOk);
    } else if(instance->is_initial_sync_done) {
        intercom_error_handler(instance, IntercomErrorSync);
        // Leave the link able to recover at the peer's next request instead of
        // hanging every sender (their frames meet a peer that is not listening,
        // as on the wire).
        intercom_irq_arm(instance);
        vexa_check(vexa_semaphore_release(instance->tx_semaphore) == VexaStatusOk);
    }
    intercom_rx_thread_request(instance, IntercomRxFlagResume);
    if(ok) {
        // A peer that asks for a sync has usually just booted: its clients check what it still knows.
        IntercomEvent event = {.type = IntercomEventTypeSynced, .message = "Synchronised"};
        vexa_pubsub_publish(instance->pubsub, &event);
    }
    return ok;
}

/* ---- service thread ---- */

static void intercom_tx_timer_callback(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    intercom_count(&instance->tx_timeouts);
    intercom_error_handler(instance, IntercomErrorTransmit);
    // A sync that waited for this frame runs now (within the time-out); the
    // stuck frame's gate passes to it. Otherwise the frame stays in flight and
    // its late completion (the peer that held it back lets go) gives the gate
    // back, or hands it to a sync asked for meanwhile.
    if(instance->sync_pending && instance->tx_in_flight) {
        // Both are cleared before the sync: the stuck frame may still complete later, and that
        // event must find nothing in flight, or the gate would be released twice.
        instance->sync_pending = false;
        instance->tx_in_flight = false;
        intercom_try_sync(instance, true);
    }
}

static void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    if(events & IntercomCustomEventErrorReported) {
        vexa_event_loop_timer_start(instance->error_timer, INTERCOM_ERROR_REPEAT_MS);
    }
    if(events & IntercomCustomEventSyncRequest) {
        // The gate is held while a frame is in flight (or being filled): the
        // sync runs when that frame completes, never waiting here for a gate
        // only this thread gives back.
        if(!instance->tx_in_flight && vexa_semaphore_acquire(instance->tx_semaphore, 0) == VexaStatusOk) {
            intercom_try_sync(instance, true);
        } else {
            instance->sync_pending = true;
        }
    }
    // Handled before the start event: the late completion of a frame whose gate went to a sync can
    // arrive together with the start of the next frame, and must not be taken for that frame's.
    if(events & IntercomCustomEventTxComplete) {
        vexa_event_loop_timer_stop(instance->tx_timer);
        if(instance->tx_in_flight) {
            instance->tx_in_flight = false;
            if(instance->sync_pending) {
                instance->sync_pending = false;
                intercom_try_sync(instance, true);
            } else {
                vexa_check(vexa_semaphore_release(instance->tx_semaphore) == VexaStatusOk);
            }
        }
    }
    if(events & IntercomCustomEventTxStart) {
        instance->tx_in_flight = true;
        vexa_event_loop_timer_start(instance->tx_timer, INTERCOM_TX_TIMEOUT_MS);
        // The whole 1024 bytes go out even for a payload of one byte. tx_frame must stay untouched
        // until the gate opens again.
        vexa_hal_serial_dma_tx(instance->serial, reinterpret_cast<const uint8_t*>(&instance->tx_frame),
                               sizeof(instance->tx_frame));
    }
}

extern "C" Intercom* intercom_alloc(void) {
    Intercom* instance = static_cast<Intercom*>(malloc(sizeof(Intercom)));
    vexa_check(instance);
    memset(instance, 0, sizeof(*instance));
    instance->rx_thread = vexa_thread_alloc_service("IntercomRxSrv", INTERCOM_RX_THREAD_STACK, intercom_rx_thread, instance);
    instance->sync_semaphore = vexa_semaphore_alloc(1, 0);
    instance->event_loop = vexa_event_loop_alloc();
    // Starts empty, so the gate is closed and senders wait until the first handshake has
    // succeeded.
    instance->tx_semaphore = vexa_semaphore_alloc(1, 0);
    instance->tx_timer = vexa_event_loop_timer_alloc(instance->event_loop, intercom_tx_timer_callback,
                                                     VexaEventLoopTimerTypeOnce, instance);
    instance->error_timer = vexa_event_loop_timer_alloc(instance->event_loop, intercom_error_timer_callback,
                                                        VexaEventLoopTimerTypePeriodic, instance);
    instance->serial = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart1);
    vexa_check(instance->serial);
    instance->pubsub = vexa_pubsub_alloc();
    instance->error_handling_disabled = false;
    vexa_event_loop_set_custom_event_callback(instance->event_loop, intercom_custom_event_callback, instance);
    vexa_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
    vexa_hal_serial_set_hw_flow_control(instance->serial, VexaHalSerialHwFlowControlRtsCts);
    vexa_hal_serial_set_callback(instance->serial, intercom_serial_tx_callback, intercom_serial_rx_callback, instance);
    vexa_thread_start(instance->rx_thread);
    // Published before the link is up: clients can already install receivers, while intercom_tx
    // waits at the closed gate.
    vexa_record_create(RECORD_INTERCOM, instance);
    for(;;) {
        intercom_sync_request(&gpio_917_irq);
        if(intercom_try_sync(instance, false)) return instance;
        VEXA_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", INTERCOM_INITIAL_SYNC_RETRY_MS);
        vexa_delay_ms(INTERCOM_INITIAL_SYNC_RETRY_MS);
    }
}

extern "C" VexaEventLoop* intercom_get_event_loop(Intercom* instance) {
    vexa_check(instance);
    return instance->event_loop;
}

extern "C" int32_t intercom_srv(void* context) {
    (void)context;
    Intercom* instance = intercom_alloc();
    // Meant to run for good; if the loop ever ends, the crash below keeps senders from waiting at
    // a gate nobody opens.
    vexa_event_loop_run(instance->event_loop);
    vexa_crash(NULL);
}

/* ---- client interface ---- */

extern "C" size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                              uint32_t timeout) {
    vexa_check(instance);
    vexa_check(data);
    vexa_check(data_size);
    const uint32_t start = vexa_get_tick();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    for(;;) {
        uint32_t left = VexaWaitForever;
        if(timeout != VexaWaitForever) {
            const uint32_t passed = vexa_get_tick() - start;
            // With a timeout of 100 and 30 gone, 70 are left; with 120 gone the result is 0, a
            // single try, where plain subtraction would wrap to a huge wait.
            left = passed >= timeout ? 0 : timeout - passed;
        }
        if(vexa_semaphore_acquire(instance->tx_semaphore, left) != VexaStatusOk) return sent;
        const size_t left_bytes = data_size - sent;
        const uint16_t chunk = static_cast<uint16_t>(left_bytes < INTERCOM_FRAME_DATA_SIZE ? left_bytes
                                                                                            : INTERCOM_FRAME_DATA_SIZE);
        memcpy(instance->tx_frame.data, bytes + sent, chunk);
        instance->tx_frame.data_size = chunk;
        instance->tx_frame.channel = channel;
        instance->tx_frame.check = intercom_frame_get_checksum(&instance->tx_frame);
        vexa_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventTxStart);
        sent += chunk;
        // Returning here means the last chunk is in tx_frame, not that it has gone out or been
        // received.
        if(sent == data_size) return sent;
        // With a timeout of 0 this ends the call after one frame, so at most 1019 bytes are taken.
        if(timeout != VexaWaitForever && vexa_get_tick() - start >= timeout) return sent;
    }
}

extern "C" void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback,
                                         void* context) {
    vexa_check(instance);
    vexa_check(channel < IntercomChannelMax);
    // Both fields change together for intercom_channel_get, which copies them under the same lock.
    // The copy is used after the lock, so a call already under way may still finish with the old
    // context.
    VEXA_CRITICAL_ENTER();
    instance->channels[channel].rx_callback = callback;
    instance->channels[channel].callback_context = context;
    VEXA_CRITICAL_EXIT();
}

extern "C" void intercom_error_handling_disable(Intercom* instance) {
    vexa_check(instance);
    instance->error_handling_disabled = true;
}

extern "C" void intercom_error_handling_enable(Intercom* instance) {
    vexa_check(instance);
    instance->error_handling_disabled = false;
}

extern "C" VexaPubSub* intercom_get_pubsub(Intercom* instance) {
    vexa_check(instance);
    return instance->pubsub;
}
