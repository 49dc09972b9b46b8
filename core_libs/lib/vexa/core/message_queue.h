/**
 * @file message_queue.h
 * Message queue: fixed-size messages copied by value, watchable by an event loop.
 */
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaMessageQueue VexaMessageQueue;

/** Neither argument may be 0; not from an interrupt or masked code. */
VexaMessageQueue* vexa_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

void vexa_message_queue_free(VexaMessageQueue* instance);

/** In an interrupt or masked code the timeout must be 0. */
VexaStatus vexa_message_queue_put(VexaMessageQueue* instance, const void* msg_ptr, uint32_t timeout);

VexaStatus vexa_message_queue_get(VexaMessageQueue* instance, void* msg_ptr, uint32_t timeout);

uint32_t vexa_message_queue_get_count(VexaMessageQueue* instance);

uint32_t vexa_message_queue_get_space(VexaMessageQueue* instance);

extern const VexaEventLoopContract vexa_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
