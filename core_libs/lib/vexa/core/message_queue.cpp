/*
 * Passes fixed-size messages through a FreeRTOS queue whose control block, event-loop link, hold
 * count and storage share one allocation. Put and get run through one transfer routine, which
 * makes the kernel call and, on success, tells the event loop that messages or room have appeared.
 * The loop reaches the queue through the contract at the end, which supplies the link and the
 * current level. Freeing gives up the owner's hold, so the memory goes only when no transfer from
 * a task is still using it.
 */
#include "message_queue.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "primitive_hold_i.h"

#include <FreeRTOS.h>
#include <queue.h>

#include <cstdlib>

struct VexaMessageQueue {
    StaticQueue_t container;
    VexaEventLoopLink event_loop_link;
    VexaPrimitiveHold hold;
    uint8_t buffer[];
};

// A statically created FreeRTOS queue is identified by the address of its control block, so no
// separate handle has to be stored.
static QueueHandle_t message_queue_handle(VexaMessageQueue* instance) {
    return reinterpret_cast<QueueHandle_t>(&instance->container);
}

extern "C" VexaMessageQueue* vexa_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(msg_count > 0U && msg_size > 0U);
    // Widened before multiplying: 0x10000 messages of 0x10000 bytes would wrap to 0 in 32 bits.
    const size_t storage = static_cast<size_t>(msg_count) * msg_size;
    VexaMessageQueue* instance = static_cast<VexaMessageQueue*>(malloc(sizeof(VexaMessageQueue) + storage));
    vexa_check(xQueueCreateStatic(msg_count, msg_size, instance->buffer, &instance->container) ==
               message_queue_handle(instance));
    // The memory comes from malloc and no constructor runs, so the link and the hold are set by
    // hand. The empty link is also what the free checks for.
    instance->event_loop_link = {};
    vexa_primitive_hold_init(&instance->hold);
    return instance;
}

// The kernel's queue lives inside the instance, so it must be deleted before the memory goes.
static void message_queue_destroy(VexaMessageQueue* instance) {
    vQueueDelete(message_queue_handle(instance));
    free(instance);
}

extern "C" void vexa_message_queue_free(VexaMessageQueue* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    // Both watchers must be unhooked first, or the event loop would keep a link into freed memory.
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    // With one put still under way the count is 2: this drop leaves 1 and destroys nothing, and
    // the put's own drop then does.
    if(vexa_primitive_hold_drop(&instance->hold)) message_queue_destroy(instance);
}

namespace {

// Put and get differ only in the kernel calls and in the event they signal; both keep the
// status rules of the interface: from an interrupt only without waiting, a full or empty
// queue is a resource error, a wait that ran out is a timeout.
template <typename Ptr, typename FromIsr, typename FromTask>
VexaStatus message_queue_transfer(VexaMessageQueue* instance, Ptr msg_ptr, uint32_t timeout,
                                  FromIsr from_isr, FromTask from_task, VexaEventLoopEvent event) {
    vexa_check(instance);
    QueueHandle_t handle = message_queue_handle(instance);
    VexaStatus status = VexaStatusOk;

    if(vexa_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so a nonzero timeout is refused before the queue is touched.
        if(msg_ptr == NULL || timeout != 0U) return VexaStatusErrorParameter;
        // The transfer and its signal are one step, as for the semaphore's give.
        VEXA_CRITICAL_ENTER();
        BaseType_t yield = pdFALSE;
        if(from_isr(handle, msg_ptr, &yield) != pdPASS) {
            status = VexaStatusErrorResource;
        } else {
            vexa_event_loop_link_notify(&instance->event_loop_link, event);
            // Requests the task switch when the transfer woke a task of higher priority.
            portYIELD_FROM_ISR(yield);
        }
        VEXA_CRITICAL_EXIT();
        return status;
    }
    // Tested before the hold is taken, so this early return has nothing to drop.
    if(msg_ptr == NULL) return VexaStatusErrorParameter;

    // The call may wait, so it cannot sit in a critical section: hold the queue instead,
    // the peer it wakes may free it before the signal below.
    vexa_primitive_hold_take(&instance->hold);
    if(from_task(handle, msg_ptr, timeout) != pdPASS) {
        status = timeout != 0U ? VexaStatusErrorTimeout : VexaStatusErrorResource;
    } else {
        vexa_event_loop_link_notify(&instance->event_loop_link, event);
    }
    // Dropped after a failed transfer too. The instance may be gone after this line, which is why
    // the result is kept in a local.
    if(vexa_primitive_hold_drop(&instance->hold)) message_queue_destroy(instance);
    return status;
}

} // namespace

extern "C" VexaStatus vexa_message_queue_put(VexaMessageQueue* instance, const void* msg_ptr, uint32_t timeout) {
    return message_queue_transfer(
        instance, msg_ptr, timeout,
        [](QueueHandle_t h, const void* m, BaseType_t* y) { return xQueueSendToBackFromISR(h, m, y); },
        [](QueueHandle_t h, const void* m, uint32_t t) { return xQueueSendToBack(h, m, t); },
        VexaEventLoopEventIn);
}

// Taking a message makes room, so the signal is the one for writers, the opposite of put.
extern "C" VexaStatus vexa_message_queue_get(VexaMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    return message_queue_transfer(
        instance, msg_ptr, timeout,
        [](QueueHandle_t h, void* m, BaseType_t* y) { return xQueueReceiveFromISR(h, m, y); },
        [](QueueHandle_t h, void* m, uint32_t t) { return xQueueReceive(h, m, t); },
        VexaEventLoopEventOut);
}

extern "C" uint32_t vexa_message_queue_get_count(VexaMessageQueue* instance) {
    vexa_check(instance);
    if(vexa_kernel_is_irq_or_masked()) return uxQueueMessagesWaitingFromISR(message_queue_handle(instance));
    return uxQueueMessagesWaiting(message_queue_handle(instance));
}

extern "C" uint32_t vexa_message_queue_get_space(VexaMessageQueue* instance) {
    vexa_check(instance);
    uint32_t space;
    if(vexa_kernel_is_irq_or_masked()) {
        // FreeRTOS has no interrupt variant of this query, unlike the message count, so the
        // critical section guards it here.
        VEXA_CRITICAL_ENTER();
        space = uxQueueSpacesAvailable(message_queue_handle(instance));
        VEXA_CRITICAL_EXIT();
    } else {
        space = uxQueueSpacesAvailable(message_queue_handle(instance));
    }
    return space;
}

static VexaEventLoopLink* vexa_message_queue_event_loop_get_link(void* object) {
    VexaMessageQueue* instance = static_cast<VexaMessageQueue*>(object);
    vexa_assert(instance);
    return &instance->event_loop_link;
}

// In means a message is waiting and Out means a slot is free. A queue of 4 holding 1 message
// reports both, a full one only In, and an empty one only Out.
static bool vexa_message_queue_event_loop_get_level(void* object, VexaEventLoopEvent event) {
    VexaMessageQueue* instance = static_cast<VexaMessageQueue*>(object);
    vexa_assert(instance);
    if(event == VexaEventLoopEventIn) return vexa_message_queue_get_count(instance) > 0U;
    if(event == VexaEventLoopEventOut) return vexa_message_queue_get_space(instance) > 0U;
    vexa_crash(NULL);
}

extern "C" const VexaEventLoopContract vexa_message_queue_event_loop_contract = {
    .get_link = vexa_message_queue_event_loop_get_link,
    .get_level = vexa_message_queue_event_loop_get_level,
};
