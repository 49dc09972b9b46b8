/**
 * @file api_lock.h
 * Completion flag of a blocking request to a service.
 *
 * Client: lock = vexa_api_lock_alloc_locked(), put the request carrying it
 * on the service's queue, then vexa_api_lock_wait_unlock_and_free(lock).
 * Service: after filling in the results, vexa_api_lock_unlock(lock) when
 * the request carries one (without one it is fire-and-forget).
 */
#pragma once

#include "event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VexaEventFlag* VexaApiLock;

#define VEXA_API_LOCK_EVENT (1U << 0)

static inline VexaApiLock vexa_api_lock_alloc_locked(void) {
    return vexa_event_flag_alloc();
}

static inline void vexa_api_lock_unlock(VexaApiLock lock) {
    vexa_event_flag_set(lock, VEXA_API_LOCK_EVENT);
}

static inline void vexa_api_lock_wait_unlock(VexaApiLock lock) {
    vexa_event_flag_wait(lock, VEXA_API_LOCK_EVENT, VexaFlagWaitAny, VexaWaitForever);
}

static inline void vexa_api_lock_free(VexaApiLock lock) {
    vexa_event_flag_free(lock);
}

static inline void vexa_api_lock_wait_unlock_and_free(VexaApiLock lock) {
    vexa_api_lock_wait_unlock(lock);
    vexa_api_lock_free(lock);
}

#ifdef __cplusplus
}
#endif
