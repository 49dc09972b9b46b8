// The BLE service: its thread "BleSrv", the mailbox the link's receive thread
// fills, the dispatch of received frames and API requests, and the queue on
// which the four GATT services do their work.
#include <stdlib.h>
#include <string.h>

#include "ble_i.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/kernel.h"
#include "core/record.h"

#define TAG "BLE"

namespace {

void ble_service_send_output(BleServiceObject* service) {
    if(service->output_length == 0) {
        // Nothing was sent yet: an all-zero header.
        memset(service->output, 0, BLE_HEADER_SIZE);
        service->output_length = BLE_HEADER_SIZE;
    }
    // A short count is treated as a failure. The frame stays in the output buffer, so a later
    // request from the co-processor sends it again.
    if(intercom_tx(service->intercom, IntercomChannelBle, service->output, service->output_length,
                   BLE_LOCK_TIMEOUT_MS) != service->output_length)
        VEXA_LOG_W(TAG, "%s - frame not sent, link busy", service->desc->name);
}

// Answers a request of the co-processor. Init rebuilds the output buffer first; the other commands
// reuse what the last build left there.
void execute_handler(BleServiceObject* service, uint8_t command) {
    if(command == BleCommandServiceInit) {
        // The init hook is optional. When it returns false the function ends before the build, and
        // no answer goes out.
        if(service->desc->init != nullptr && !service->desc->init(service)) return;
        if(!ble_service_build_init(service)) {
            VEXA_LOG_E(TAG, "%s - values do not fit one frame", service->desc->name);
            return;
        }
    }
    // Any other request of the co-processor gets the last frame again.
    ble_service_send_output(service);
}

void ble_service_process_input_frame(BleServiceObject* service) {
    BleIntercomHeader header;
    if(ble_frame_header(service->frame_buf, service->frame_length, &header)) {
        switch(header.frame_type) {
        case BleIntercomFrameTypeRequest: execute_handler(service, header.command); break;
        case BleIntercomFrameTypeResponse:
            // This is the state of the single service; the state of the whole BLE object is kept
            // apart and does not change here.
            if(header.command == BleCommandServiceInit) service->state = BleServiceStateReady;
            break;
        default: break;  // a ServiceNotify notification is taken and not acted on
        }
    }
    // The semaphore was taken when the frame was copied in and is given back here, also for a
    // malformed frame or an ignored type. Without this the next frame for the service would time
    // out waiting for the buffer.
    if(vexa_semaphore_release(service->frame_lock) != VexaStatusOk)
        VEXA_LOG_W(TAG, "%s - frame unlock failed", service->desc->name);
}

// Runs one queued command under the service lock. The lock is held through the transmission, so
// another holder of it cannot change the output buffer while it is being sent.
void ble_service_process(BleServiceObject* service, uint8_t command) {
    if(vexa_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "%s - service lock failed", service->desc->name);
        return;
    }
    if(command == BleCommandServiceProcessFrame) ble_service_process_input_frame(service);
    else execute_handler(service, command);
    if(vexa_mutex_release(service->service_lock) != VexaStatusOk)
        VEXA_LOG_W(TAG, "%s - service unlock failed", service->desc->name);
}

// Copies the frame out of the shared mailbox and queues a command to process it. The copy lets the
// caller free the mailbox on return, while the frame lock keeps this buffer unchanged until the
// queued command has run.
void ble_service_process_mailbox(BleServiceObject* service, const uint8_t* frame, size_t size) {
    // Checked before the lock and the copy, since the frame buffer holds frame_size bytes; a frame
    // of exactly that size is accepted.
    if(size > service->frame_size) {
        VEXA_LOG_W(TAG, "%s - frame of %u bytes dropped", service->desc->name, static_cast<unsigned>(size));
        return;
    }
    if(vexa_semaphore_acquire(service->frame_lock, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "%s - frame lock failed", service->desc->name);
        return;
    }
    memcpy(service->frame_buf, frame, size);
    service->frame_length = size;
    const BleServiceCommand command = {BleCommandServiceProcessFrame, service->desc->index};
    if(vexa_message_queue_put(service->message_queue, &command, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "%s - unable to enqueue for processing", service->desc->name);
        // No queued command will release the lock in this case, so it has to be released here.
        vexa_semaphore_release(service->frame_lock);
    }
}

void ble_describe_services(Ble* ble) {
    for(uint16_t i = 0; i < BleServiceIndexCount; i++) {
        const BleServiceCommand command = {BleCommandServiceInit, i};
        // The loop that runs this function also empties the queue, so waiting here cannot free a
        // slot: the queue needs room for all the Init commands at once.
        if(vexa_message_queue_put(ble->message_queue, &command, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk)
            VEXA_LOG_W(TAG, "MsgQueue is full!");
    }
    // Says that the descriptions were queued, not that the co-processor has accepted them. Leaving
    // Reset also enables the status request after each later handshake.
    ble->state = BleServiceStateInitialization;
    ble->describes++;
}

// Completes the request in flight when `command` is what it waits for.
void ble_complete(Ble* ble, uint8_t command, bool result) {
    bool done = false;
    // Checking and clearing pending in one critical section lets just one party finish a request.
    // If Enable is waiting and a GetStatus answer arrives, the commands differ and Enable stays
    // pending. The flag is set after the section, once the result is stored.
    VEXA_CRITICAL_ENTER();
    if(ble->current_message.pending && ble->current_message.header.command == command) {
        ble->current_message.pending = false;
        ble->current_message.result = result;
        done = true;
    }
    VEXA_CRITICAL_EXIT();
    if(done) vexa_event_flag_set(ble->reply, 1);
}

void ble_dispatch_frame(Ble* ble, const uint8_t* frame, size_t size) {
    BleIntercomHeader header;
    if(!ble_frame_header(frame, size, &header)) {
        VEXA_LOG_W(TAG, "Malformed frame of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    // Enable, Disable and GetStatus concern BLE as a whole and are handled here. Other commands
    // belong to one service and are routed by the index in the header.
    switch(header.command) {
    case BleCommandEnable:
    case BleCommandDisable:
        if(header.frame_type != BleIntercomFrameTypeResponse) break;
        // Set only when a restart interrupted an enabled session. For a normal start the flag is
        // false, and ble_start sets enabled itself once its wait ends.
        if(header.command == BleCommandEnable && ble->resume_enable) {
            ble->resume_enable = false;
            ble->enabled = true;
            VEXA_LOG_I(TAG, "Enabled again after the co-processor's restart");
        }
        ble_complete(ble, header.command, true);
        break;
    case BleCommandGetStatus: {
        if(header.frame_type != BleIntercomFrameTypeResponse) break;
        BleServiceState state;
        if(!ble_frame_status(frame, size, &state)) {
            VEXA_LOG_W(TAG, "Status without a state dropped");
            break;
        }
        // A co-processor in Reset knows no services: at the first start, and again after it restarted.
        if(state == BleServiceStateReset) {
            // At the first start the host is in Reset too, so the services are described with
            // nothing to resume. After a restart with BLE enabled, enabled turns false and
            // resume_enable true; the timer then sends Enable, and its answer sets enabled again.
            if(ble->state != BleServiceStateReset) {
                VEXA_LOG_I(TAG, "Co-processor restarted, describing services again");
                // It is not advertising any more; it will be once enabled again.
                if(ble->enabled) {
                    ble->enabled = false;
                    ble->resume_enable = true;
                }
            }
            ble_describe_services(ble);
            // If another Reset status comes before the resume has finished, enabled is already
            // false but resume_enable is still true, so the timer is started again.
            if(ble->resume_enable) vexa_event_loop_timer_start(ble->resume_timer, BLE_ENABLE_DELAY_MS);
        }
        // Done after the descriptions are queued, so a caller waiting in ble_start wakes with the
        // Init commands already ahead of its Enable.
        ble_complete(ble, BleCommandGetStatus, true);
        break;
    }
    default:
        // The index comes from the received frame and selects an array element, so out-of-range
        // values are dropped first.
        if(header.service_index >= BleServiceIndexCount) break;
        ble_service_process_mailbox(&ble->services[header.service_index], frame, size);
        break;
    }
}

void ble_dispatch_request(Ble* ble) {
    BleIntercomHeader header;
    bool send = false;
    VEXA_CRITICAL_ENTER();
    // The sent mark makes a repeated request event harmless: the second pass finds nothing to
    // send. The header is copied inside the critical section so that the transmission, which may
    // wait, can happen outside it.
    if(ble->current_message.pending && !ble->current_message.sent) {
        ble->current_message.sent = true;
        header = ble->current_message.header;
        send = true;
    }
    VEXA_CRITICAL_EXIT();
    if(!send) return;
    if(intercom_tx(ble->intercom, IntercomChannelBle, &header, sizeof(header), BLE_LOCK_TIMEOUT_MS) != sizeof(header)) {
        VEXA_LOG_W(TAG, "Request not sent, link busy");
        // Fails the request at once, so the caller gets false without waiting out its full
        // timeout.
        ble_complete(ble, header.command, false);
    }
}

// A request of the service's own, not waited for: its answer is handled as it comes.
void ble_send_own(Ble* ble, uint8_t command) {
    BleIntercomHeader header = {};
    header.frame_type = BleIntercomFrameTypeRequest;
    header.command = command;
    if(intercom_tx(ble->intercom, IntercomChannelBle, &header, sizeof(header), BLE_LOCK_TIMEOUT_MS) != sizeof(header))
        VEXA_LOG_W(TAG, "Request not sent, link busy");
}

void ble_resume_timer_callback(void* context) {
    Ble* ble = static_cast<Ble*>(context);
    // Tested again when the timer fires, because ble_stop may have cleared the flag after the
    // timer was started.
    if(ble->resume_enable) ble_send_own(ble, BleCommandEnable);
}

void ble_intercom_event_callback(const void* message, void* context) {
    // Only raises a loop event, which leaves the state check and the status request to the loop's
    // own callback.
    if(static_cast<const IntercomEvent*>(message)->type == IntercomEventTypeSynced) {
        vexa_event_loop_set_custom_event(static_cast<Ble*>(context)->event_loop, BLE_EVENT_SYNCED);
    }
}

void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    // Once described, the service asks after each handshake whether the co-processor still knows it.
    if((events & BLE_EVENT_SYNCED) && ble->state != BleServiceStateReset) ble_send_own(ble, BleCommandGetStatus);
    // A frame and a request pending together are both served.
    if(events & BLE_EVENT_FRAME) {
        ble_dispatch_frame(ble, ble->mailbox, ble->mailbox_size);
        // Released only after the dispatch, since the receive callback may overwrite the mailbox
        // as soon as it gets this lock.
        vexa_semaphore_release(ble->mailbox_lock);
    }
    if(events & BLE_EVENT_REQUEST) ble_dispatch_request(ble);
}

void ble_event_loop_msg_queue_handler(void* object, void* context) {
    (void)object;
    Ble* ble = static_cast<Ble*>(context);
    BleServiceCommand command;
    // The loop calls this when the queue has an entry, so it reads with a zero timeout and does
    // not hold up the loop.
    if(vexa_message_queue_get(ble->message_queue, &command, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "MsgQueue is full!");
        return;
    }
    if(command.service_index >= BleServiceIndexCount) return;
    ble_service_process(&ble->services[command.service_index], command.type);
}

// One request at a time: sends `command` through the loop and waits, bounded, for its answer.
bool ble_send_message(Ble* ble, uint8_t command) {
    // Waits up to 4 * 1000 = 4000 ms for earlier callers to finish, then gives up with false and
    // sends nothing.
    if(vexa_mutex_acquire(ble->request_lock, 4 * BLE_REQUEST_TIMEOUT_MS) != VexaStatusOk) return false;
    // A previous request may have been completed just after its wait timed out, which leaves the
    // flag set. Without the clear, this request's wait would end at once.
    vexa_event_flag_clear(ble->reply, 1);
    {
        VEXA_CRITICAL_ENTER();
        ble->current_message = BleMessage{};
        ble->current_message.pending = true;
        ble->current_message.header.frame_type = BleIntercomFrameTypeRequest;
        ble->current_message.header.command = command;
        VEXA_CRITICAL_EXIT();
    }
    // Raised after the message is filled in, because the loop may act on it immediately. The loop
    // both sends the request and handles the answer, so calling this function from the loop's own
    // thread would block until the timeout.
    vexa_event_loop_set_custom_event(ble->event_loop, BLE_EVENT_REQUEST);
    vexa_event_flag_wait(ble->reply, 1, VexaFlagWaitAny, BLE_REQUEST_TIMEOUT_MS);
    bool answered, result;
    {
        VEXA_CRITICAL_ENTER();
        // The outcome is taken from pending and not from the wait's return value, so an answer
        // that arrives right at the timeout still counts. A failed send also clears pending and
        // gives answered true with result false.
        answered = !ble->current_message.pending;
        result = answered && ble->current_message.result;
        ble->current_message.pending = false;  // a late answer finds nothing in flight
        VEXA_CRITICAL_EXIT();
    }
    if(!answered) VEXA_LOG_W(TAG, "No answer to request %u", static_cast<unsigned>(command));
    vexa_mutex_release(ble->request_lock);
    return result;
}

} // namespace

extern "C" {

const char* ble_state_name(BleServiceState state) {
    switch(state) {
    case BleServiceStateReset: return "reset";
    case BleServiceStateInitialization: return "initialization";
    case BleServiceStateReady: return "ready";
    case BleServiceStateAdvertising: return "advertising";
    case BleServiceStateConnected: return "connected";
    case BleServiceStateError: return "error";
    }
    // Reached for a value outside the enumeration.
    return "unknown";
}

// Hands one frame from the link's receive thread to the loop. The mailbox holds a single frame, so
// the lock is taken here and released by the loop after dispatch. If the loop does not free it in
// time, the new frame is dropped and the older one kept.
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    vexa_check(size <= BLE_RX_FRAME_MAX, "BLE frame larger than its channel");
    if(vexa_semaphore_acquire(ble->mailbox_lock, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Packet lost!");
        return;
    }
    memcpy(ble->mailbox, data, size);
    ble->mailbox_size = size;
    vexa_event_loop_set_custom_event(ble->event_loop, BLE_EVENT_FRAME);
}

// Copies the queue and intercom pointers into each service, so both must be set in the Ble object
// before this call.
void ble_service_objects_alloc(Ble* ble) {
    for(unsigned i = 0; i < BleServiceIndexCount; i++) {
        BleServiceObject* s = &ble->services[i];
        const BleServiceDescriptor* d = &ble_service_config[i];
        s->state = BleServiceStateReset;
        s->desc = d;
        s->message_queue = ble->message_queue;
        s->intercom = ble->intercom;
        // Starts with one token, meaning that the frame buffer is free. A semaphore fits because
        // the lock is taken in one function and released in another, after a trip through the
        // queue.
        s->frame_lock = vexa_semaphore_alloc(1, 1);
        s->service_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
        s->frame_size = BLE_SERVICE_FRAME_SIZE;
        s->chars = static_cast<BleCharacteristicObject*>(malloc(sizeof(BleCharacteristicObject) * d->char_count));
        for(unsigned c = 0; c < d->char_count; c++) {
            s->chars[c].descriptor = &d->char_descriptors[c];
            // The descriptor's initial size also fixes the capacity of the buffer. A
            // characteristic with size 0 gets no buffer here.
            s->chars[c].max_data_size = d->char_descriptors[c].initial_data_size;
            if(s->chars[c].max_data_size > 0) {
                s->chars[c].data = static_cast<uint8_t*>(malloc(s->chars[c].max_data_size));
                s->chars[c].data_size = s->chars[c].max_data_size;
            }
        }
        if(i == BleServiceIndexBattery) s->data_context = malloc(sizeof(BleBatteryContext));
    }
}

int32_t ble_srv(void* context) {
    (void)context;
    Ble* ble = static_cast<Ble*>(malloc(sizeof(Ble)));
    ble->state = BleServiceStateReset;
    ble->event_loop = vexa_event_loop_alloc();
    ble->mailbox_lock = vexa_semaphore_alloc(1, 1);
    ble->message_queue = vexa_message_queue_alloc(BLE_MESSAGE_QUEUE_SIZE, sizeof(BleServiceCommand));
    ble->request_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    ble->reply = vexa_event_flag_alloc();
    vexa_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    vexa_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, VexaEventLoopEventIn,
                                            ble_event_loop_msg_queue_handler, ble);
    ble->intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    ble_service_objects_alloc(ble);
    // Registered once the mailbox lock, the loop and the services exist, because a frame may
    // arrive right away. The callback only stores it and raises an event, so dispatch waits for
    // the loop to run.
    intercom_set_rx_callback(ble->intercom, IntercomChannelBle, ble_backend_intercom_rx_callback, ble);
    ble->resume_enable = false;
    ble->resume_timer =
        vexa_event_loop_timer_alloc(ble->event_loop, ble_resume_timer_callback, VexaEventLoopTimerTypeOnce, ble);
    ble->intercom_subscription =
        vexa_pubsub_subscribe(intercom_get_pubsub(ble->intercom), ble_intercom_event_callback, ble);
    // Published last, so whoever opens the record finds every member set up.
    vexa_record_create(RECORD_BLE, ble);
    vexa_event_loop_run(ble->event_loop);
    vexa_crash("BLE loop ended");
    return 0;
}

bool ble_start(Ble* ble) {
    vexa_check(ble);
    // The status answer comes first because a co-processor in Reset has its services described in
    // response. The delay runs on the caller's thread, leaving the loop free to work through those
    // Init commands before Enable is sent. Without a status answer Enable is not sent.
    if(!ble_send_message(ble, BleCommandGetStatus)) return false;
    vexa_delay_ms(BLE_ENABLE_DELAY_MS);
    const bool ok = ble_send_message(ble, BleCommandEnable);
    if(ok) ble->enabled = true;
    return ok;
}

bool ble_stop(Ble* ble) {
    vexa_check(ble);
    const bool ok = ble_send_message(ble, BleCommandDisable);
    if(ok) {
        ble->enabled = false;
        // Cancels a pending resume as well, so a timer still running after a restart does not
        // switch BLE on again. If Disable gets no answer, both flags keep their values.
        ble->resume_enable = false;
    }
    return ok;
}

// Read without a lock, so the loop may change the state right after the value is returned.
BleServiceState ble_get_state(Ble* ble) { return ble->state; }

bool ble_is_enabled(Ble* ble) { return ble->enabled; }

} // extern "C"
