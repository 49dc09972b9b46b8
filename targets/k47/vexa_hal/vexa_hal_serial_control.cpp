// The serial control thread. Acquire, release and logging changes run on it
// one at a time, so the log's own port moves never race with a holder's.
#include "vexa_hal_serial_control.h"

#include <stdlib.h>

#include "core/api_lock.h"
#include "core/check.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"

namespace {

constexpr uint32_t kLogBaudMin = 9600u;
constexpr uint32_t kLogBaudMax = 4000000u;

typedef enum {
    VexaHalSerialControlMessageTypeStop = 0,
    VexaHalSerialControlMessageTypeAcquire = 1,
    VexaHalSerialControlMessageTypeRelease = 2,
    VexaHalSerialControlMessageTypeInUse = 3,
    VexaHalSerialControlMessageTypeLogging = 4,
    VexaHalSerialControlMessageTypeCount,
} VexaHalSerialControlMessageType;

// Only pointers to the arguments and the result travel in the message, often into the caller's
// stack. That works because the caller waits on api_lock until the handler is done with them.
typedef struct {
    VexaHalSerialControlMessageType type;
    VexaApiLock api_lock;
    const void* input;
    void* output;
} VexaHalSerialControlMessage;
// If the lock is a pointer too, the message takes 16 bytes with 4-byte pointers. With 8-byte ones
// the type is padded to 8 and the total is 32, exactly the limit.
static_assert(sizeof(VexaHalSerialControlMessage) <= 32, "a control message fits its queue slot");

typedef struct {
    VexaHalSerialId id;
    uint32_t baud_rate;
} VexaHalSerialControlLogging;

typedef struct {
    VexaHalSerialHandle handles[VexaHalSerialIdMax];
    VexaMessageQueue* queue;
    VexaThread* thread;
    VexaHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VexaLogHandler log_handler;
    VexaHalSerialHandle* log_serial;
} VexaHalSerialControl;

VexaHalSerialControl* serial_control = NULL;

// Without a time limit no log text is cut short, but the writer waits for the line: at 9,600 baud
// and ten bit times per byte, 96 bytes take about 100 ms.
void serial_control_log_write(const uint8_t* data, size_t size, void* context) {
    VexaHalSerialHandle* handle = static_cast<VexaHalSerialHandle*>(context);
    if(size) vexa_hal_serial_tx(handle, data, size, VexaWaitForever);
}

void serial_control_log_detach(void) {
    if(!serial_control->log_serial) return;
    // Unhooking comes before the shutdown, so that no new log line is sent to a port that is
    // already off.
    vexa_log_remove_handler(serial_control->log_handler);
    vexa_hal_serial_deinit(serial_control->log_serial);
    serial_control->log_serial = NULL;
}

// Leaves in_use false, so the log holds a port only until somebody acquires it. With no port
// configured or the port held, nothing happens and the stored configuration waits for the release.
void serial_control_log_attach(void) {
    const VexaHalSerialId id = serial_control->log_config_serial_id;
    if(id >= VexaHalSerialIdMax) return;
    VexaHalSerialHandle* handle = &serial_control->handles[id];
    if(handle->in_use) return;  // attached again when its holder releases it
    vexa_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
    serial_control->log_serial = handle;
    serial_control->log_handler = VexaLogHandler{serial_control_log_write, handle};
    vexa_log_add_handler(serial_control->log_handler);
}

bool serial_control_stop(const void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

bool serial_control_acquire(const void* input, void* output) {
    const VexaHalSerialId id = *static_cast<const VexaHalSerialId*>(input);
    vexa_check(id < VexaHalSerialIdMax);
    VexaHalSerialHandle* handle = &serial_control->handles[id];
    VexaHalSerialHandle** result = static_cast<VexaHalSerialHandle**>(output);
    if(handle->in_use) {
        *result = NULL;
        return true;
    }
    // The log leaves before the handle is given out, so the new holder gets a de-initialised port
    // without log text in its data.
    if(serial_control->log_serial == handle) serial_control_log_detach();
    handle->in_use = true;
    *result = handle;
    return true;
}

bool serial_control_release(const void* input, void* output) {
    (void)output;
    VexaHalSerialHandle* handle = const_cast<VexaHalSerialHandle*>(static_cast<const VexaHalSerialHandle*>(input));
    vexa_assert(handle->in_use);
    vexa_hal_serial_deinit(handle);
    // Has to be cleared before the attach below, which gives up on a port in use.
    handle->in_use = false;
    if(handle->id == serial_control->log_config_serial_id) serial_control_log_attach();
    return true;
}

bool serial_control_in_use(const void* input, void* output) {
    const VexaHalSerialHandle* handle = static_cast<const VexaHalSerialHandle*>(input);
    *static_cast<bool*>(output) = handle->in_use;
    return true;
}

bool serial_control_logging(const void* input, void* output) {
    (void)output;
    const VexaHalSerialControlLogging* config = static_cast<const VexaHalSerialControlLogging*>(input);
    serial_control->log_config_serial_id = config->id;
    serial_control->log_config_serial_baud_rate = config->baud_rate;
    // Detach goes by log_serial, not by the configuration just stored, so it shuts the old port
    // even when the id has changed. On an unchanged port the pair applies the new rate.
    serial_control_log_detach();
    serial_control_log_attach();
    return true;
}

typedef bool (*VexaHalSerialControlHandler)(const void* input, void* output);

// Indexed by message type, so the order has to follow the enum: Acquire is 1 and
// serial_control_acquire is entry 1. A new type without a handler here would leave a null entry.
const VexaHalSerialControlHandler vexa_hal_serial_control_handlers[VexaHalSerialControlMessageTypeCount] = {
    serial_control_stop, serial_control_acquire, serial_control_release, serial_control_in_use, serial_control_logging,
};

int32_t serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    // After a stop the loop still empties the queue, so callers already waiting on their locks are
    // answered.
    while(running || vexa_message_queue_get_count(serial_control->queue)) {
        VexaHalSerialControlMessage message;
        vexa_check(vexa_message_queue_get(serial_control->queue, &message, VexaWaitForever) == VexaStatusOk);
        vexa_check(message.type < VexaHalSerialControlMessageTypeCount);
        // The handler stands left of &&, so it runs even when running is already false, and no
        // later message can turn running true again.
        running = vexa_hal_serial_control_handlers[message.type](message.input, message.output) && running;
        // Comes last because the caller may return at once, and the memory behind input and output
        // is then gone.
        if(message.api_lock) vexa_api_lock_unlock(message.api_lock);
    }
    return 0;
}

// The lock starts out locked, so the wait ends only when the control thread opens it. Called from
// the control thread itself, this would block forever, as nobody else empties the queue.
void serial_control_call(VexaHalSerialControlMessageType type, const void* input, void* output) {
    VexaHalSerialControlMessage message = {type, vexa_api_lock_alloc_locked(), input, output};
    vexa_check(vexa_message_queue_put(serial_control->queue, &message, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

extern "C" void vexa_hal_serial_control_init(void) {
    vexa_check(serial_control == NULL);
    serial_control = static_cast<VexaHalSerialControl*>(malloc(sizeof(VexaHalSerialControl)));
    for(uint8_t i = 0; i < VexaHalSerialIdMax; i++) {
        serial_control->handles[i].id = static_cast<VexaHalSerialId>(i);
        serial_control->handles[i].in_use = false;
    }
    // The queue has to exist before the thread starts, since the thread's loop reads it at once.
    serial_control->queue = vexa_message_queue_alloc(8, sizeof(VexaHalSerialControlMessage));
    serial_control->log_config_serial_id = VexaHalSerialIdMax;
    serial_control->thread = vexa_thread_alloc_service("SerialControlDriver", 512, serial_control_thread, NULL);
    vexa_thread_set_priority(serial_control->thread, VexaThreadPriorityHighest);
    vexa_thread_start(serial_control->thread);
}

extern "C" VexaHalSerialHandle* vexa_hal_serial_control_acquire(VexaHalSerialId serial_id) {
    vexa_check(serial_control);
    VexaHalSerialHandle* handle = NULL;
    serial_control_call(VexaHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

extern "C" void vexa_hal_serial_control_release(VexaHalSerialHandle* handle) {
    vexa_check(serial_control);
    vexa_check(handle, "Serial: handle is NULL");
    serial_control_call(VexaHalSerialControlMessageTypeRelease, handle, NULL);
}

extern "C" void vexa_hal_serial_control_set_logging_config(VexaHalSerialId serial_id, uint32_t baud_rate) {
    vexa_check(serial_id <= VexaHalSerialIdMax);
    // The rate is checked even when the id means no port, so VexaHalSerialIdMax with a rate of 0
    // stops here.
    vexa_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    // Before init a valid request is dropped, not kept for later.
    if(!serial_control) return;
    const VexaHalSerialControlLogging config = {serial_id, baud_rate};
    serial_control_call(VexaHalSerialControlMessageTypeLogging, &config, NULL);
}
