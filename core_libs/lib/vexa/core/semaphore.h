/**
 * @file semaphore.h
 * Counting semaphore (one-count when the maximum is 1), watchable by an event loop.
 */
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaSemaphore VexaSemaphore;

/** max_count at least 1 and at least initial_count. */
VexaSemaphore* vexa_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

void vexa_semaphore_free(VexaSemaphore* instance);

/** In an interrupt the timeout must be 0. */
VexaStatus vexa_semaphore_acquire(VexaSemaphore* instance, uint32_t timeout);

/** Any context; VexaStatusErrorResource at the maximum. */
VexaStatus vexa_semaphore_release(VexaSemaphore* instance);

uint32_t vexa_semaphore_get_count(VexaSemaphore* instance);

/** The maximum minus the count. */
uint32_t vexa_semaphore_get_space(VexaSemaphore* instance);

extern const VexaEventLoopContract vexa_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
