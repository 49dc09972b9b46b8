#include "stream_buffer.h"

#include "check.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <cstdlib>

struct VexaStreamBuffer {
    StaticStreamBuffer_t container;
    VexaEventLoopLink event_loop_link;
    size_t trigger_level;
    uint8_t buffer[];
};

static StreamBufferHandle_t stream_buffer_handle(VexaStreamBuffer* instance) {
    return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

extern "C" VexaStreamBuffer* vexa_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexa_check(size != 0U);
    // The kernel keeps one byte of its storage free to tell full from empty.
    const size_t storage = size + 1U;
    VexaStreamBuffer* instance = static_cast<VexaStreamBuffer*>(malloc(sizeof(VexaStreamBuffer) + storage));
    instance->trigger_level = trigger_level;
    vexa_check(xStreamBufferCreateStatic(storage, trigger_level, instance->buffer, &instance->container) ==
               stream_buffer_handle(instance));
    return instance;
}

extern "C" void vexa_stream_buffer_free(VexaStreamBuffer* instance) {
    vexa_check(instance);
    vexa_check(instance->event_loop_link.item_in == NULL);
    vexa_check(instance->event_loop_link.item_out == NULL);
    vStreamBufferDelete(stream_buffer_handle(instance));
    free(instance);
}

extern "C" size_t vexa_stream_buffer_send(VexaStreamBuffer* instance, const void* data, size_t length, uint32_t timeout) {
    vexa_check(instance);
    StreamBufferHandle_t handle = stream_buffer_handle(instance);
    size_t sent;
    if(vexa_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        sent = xStreamBufferSendFromISR(handle, data, length, &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        sent = xStreamBufferSend(handle, data, length, timeout);
    }
    if(sent > 0U && xStreamBufferBytesAvailable(handle) >= instance->trigger_level) {
        vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventIn);
    }
    return sent;
}

extern "C" size_t vexa_stream_buffer_receive(VexaStreamBuffer* instance, void* data, size_t length, uint32_t timeout) {
    vexa_check(instance);
    StreamBufferHandle_t handle = stream_buffer_handle(instance);
    size_t received;
    if(vexa_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle, data, length, &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        received = xStreamBufferReceive(handle, data, length, timeout);
    }
    if(received > 0U) vexa_event_loop_link_notify(&instance->event_loop_link, VexaEventLoopEventOut);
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
    if(event == VexaEventLoopEventIn) return vexa_stream_buffer_bytes_available(instance) > 0U;
    if(event == VexaEventLoopEventOut) return vexa_stream_buffer_spaces_available(instance) > 0U;
    vexa_crash(NULL);
}

extern "C" const VexaEventLoopContract vexa_stream_buffer_event_loop_contract = {
    .get_link = vexa_stream_buffer_event_loop_get_link,
    .get_level = vexa_stream_buffer_event_loop_get_level,
};
