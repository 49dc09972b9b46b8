/*
 * Wraps a FreeRTOS stream buffer whose control block and bytes share one allocation with an event
 * loop link and a hold. Send and receive move bytes with the thread or the interrupt kernel call,
 * then signal the link: In after a send, Out after a receive. Thread calls take the hold around
 * the transfer and its signal, and free drops the hold too, so the memory goes with whichever drop
 * answers true. That lets one thread free the buffer while another is still finishing its call.
 */
#include "stream_buffer.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "primitive_hold_i.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <cstdlib>

struct VexaStreamBuffer {
    StaticStreamBuffer_t container;
    VexaEventLoopLink event_loop_link;
    VexaPrimitiveHold hold;
    size_t trigger_level;
    // The byte storage follows the struct in the same allocation, so one free releases both.
    uint8_t buffer[];
};

// The handle is the address of the static container, as FreeRTOS defines it; alloc checks this
// once at creation.
static StreamBufferHandle_t stream_buffer_handle(VexaStreamBuffer* instance) {
    return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

extern "C" VexaStreamBuffer* vexa_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexa_check(size != 0U);
    // The kernel keeps one byte of its storage free to tell full from empty.
    const size_t storage = size + 1U;
    // A size of 16 allocates the struct plus 17 bytes, of which 16 can hold data.
    VexaStreamBuffer* instance = static_cast<VexaStreamBuffer*>(malloc(sizeof(VexaStreamBuffer) + storage));
    instance->trigger_level = trigger_level;
    vexa_check(xStreamBufferCreateStatic(storage, trigger_level, instance->buffer, &instance->container) ==
               stream_buffer_handle(instance));
    // malloc leaves the memory unset, and free later requires both link fields to be null.
    instance->event_loop_link = {};
    vexa_primitive_hold_init(&instance->hold);
    return instance;
}

// Runs once, from the call whose hold drop answered true; nothing may touch the instance
// afterwards.
static void stream_buffer_destroy(VexaStreamBuffer* instance) {
    vStreamBufferDelete(stream_buffer_handle(instance));
    free(instance);
}

extern "C" void vexa_stream_buffer_free(VexaStreamBuffer* instance) {
    vexa_check(instance);
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    // When a send or receive still holds the buffer, this drop answers false and that call
    // destroys the buffer at its end.
    if(vexa_primitive_hold_drop(&instance->hold)) stream_buffer_destroy(instance);
}

static void stream_buffer_signal_sent(VexaStreamBuffer* instance, size_t sent) {
    // In is signalled only once the stored bytes reach the trigger level: with a level of 4, a
    // send that brings 3 bytes to 4 signals, one that brings 2 to 3 does not. Bytes a reader has
    // already taken no longer count.
    if(sent > 0U && xStreamBufferBytesAvailable(stream_buffer_handle(instance)) >= instance->trigger_level) {
        vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventIn);
    }
}

static void stream_buffer_signal_received(VexaStreamBuffer* instance, size_t received) {
    // Taking even one byte makes room, so no threshold applies here.
    if(received > 0U) vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
}

// From an interrupt the transfer and its signal are one critical section, as for the
// semaphore's give. From a thread the call may wait, so it holds the buffer instead:
// the peer it wakes may free the buffer before the signal.
extern "C" size_t vexa_stream_buffer_send(VexaStreamBuffer* instance, const void* data, size_t length, uint32_t timeout) {
    vexa_check(instance);
    StreamBufferHandle_t handle = stream_buffer_handle(instance);
    size_t sent;
    if(vexa_kernel_is_irq_or_masked()) {
        VEXA_CRITICAL_ENTER();
        BaseType_t yield = pdFALSE;
        sent = xStreamBufferSendFromISR(handle, data, length, &yield);
        stream_buffer_signal_sent(instance, sent);
        portYIELD_FROM_ISR(yield);
        VEXA_CRITICAL_EXIT();
    } else {
        // Taken before the transfer, since the call may block and the buffer must outlive both the
        // wait and the signal.
        vexa_primitive_hold_take(&instance->hold);
        sent = xStreamBufferSend(handle, data, length, timeout);
        stream_buffer_signal_sent(instance, sent);
        // The instance may be gone after this line, so the result is returned from a local.
        if(vexa_primitive_hold_drop(&instance->hold)) stream_buffer_destroy(instance);
    }
    return sent;
}

extern "C" size_t vexa_stream_buffer_receive(VexaStreamBuffer* instance, void* data, size_t length, uint32_t timeout) {
    vexa_check(instance);
    StreamBufferHandle_t handle = stream_buffer_handle(instance);
    size_t received;
    if(vexa_kernel_is_irq_or_masked()) {
        VEXA_CRITICAL_ENTER();
        BaseType_t yield = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle, data, length, &yield);
        stream_buffer_signal_received(instance, received);
        portYIELD_FROM_ISR(yield);
        VEXA_CRITICAL_EXIT();
    } else {
        // The same hold as in send: a writer woken by the freed space may free the buffer before
        // the Out signal is given.
        vexa_primitive_hold_take(&instance->hold);
        received = xStreamBufferReceive(handle, data, length, timeout);
        stream_buffer_signal_received(instance, received);
        if(vexa_primitive_hold_drop(&instance->hold)) stream_buffer_destroy(instance);
    }
    return received;
}

extern "C" size_t vexa_stream_buffer_bytes_available(VexaStreamBuffer* instance) {
    vexa_check(instance);
    return xStreamBufferBytesAvailable(stream_buffer_handle(instance));
}

extern "C" size_t vexa_stream_buffer_spaces_available(VexaStreamBuffer* instance) {
    vexa_check(instance);
    return xStreamBufferSpacesAvailable(stream_buffer_handle(instance));
}

static VexaEventLoopLink* vexa_stream_buffer_event_loop_get_link(void* object) {
    VexaStreamBuffer* instance = static_cast<VexaStreamBuffer*>(object);
    vexa_assert(instance);
    return &instance->event_loop_link;
}

static bool vexa_stream_buffer_event_loop_get_level(void* object, VexaEventLoopEvent event) {
    VexaStreamBuffer* instance = static_cast<VexaStreamBuffer*>(object);
    vexa_assert(instance);
    // The levels are read from the kernel at each call, not remembered from earlier signals.
    if(event == VexaEventLoopEventIn) return vexa_stream_buffer_bytes_available(instance) > 0U;
    if(event == VexaEventLoopEventOut) return vexa_stream_buffer_spaces_available(instance) > 0U;
    vexa_crash(NULL);
}

extern "C" const VexaEventLoopContract vexa_stream_buffer_event_loop_contract = {
    .get_link = vexa_stream_buffer_event_loop_get_link,
    .get_level = vexa_stream_buffer_event_loop_get_level,
};
