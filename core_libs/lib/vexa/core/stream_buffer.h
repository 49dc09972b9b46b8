/**
 * @file stream_buffer.h
 * Byte stream buffer with a trigger level, watchable by an event loop.
 */
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaStreamBuffer VexaStreamBuffer;

/** size is the capacity in bytes (not 0); a receive on an empty buffer waits
 *  until trigger_level bytes are stored. */
VexaStreamBuffer* vexa_stream_buffer_alloc(size_t size, size_t trigger_level);

void vexa_stream_buffer_free(VexaStreamBuffer* instance);

/** Bytes written, possibly fewer than length; the timeout is ignored in an interrupt. */
size_t vexa_stream_buffer_send(VexaStreamBuffer* instance, const void* data, size_t length, uint32_t timeout);

/** Bytes read, up to length. */
size_t vexa_stream_buffer_receive(VexaStreamBuffer* instance, void* data, size_t length, uint32_t timeout);

size_t vexa_stream_buffer_bytes_available(VexaStreamBuffer* instance);

size_t vexa_stream_buffer_spaces_available(VexaStreamBuffer* instance);

extern const VexaEventLoopContract vexa_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
