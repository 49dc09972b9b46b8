/**
 * @file mutex.h
 * Normal or recursive mutex over the kernel's, with priority inheritance.
 */
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaMutex VexaMutex;

typedef enum {
    VexaMutexTypeNormal = 0,
    VexaMutexTypeRecursive = 1,
} VexaMutexType;

VexaMutex* vexa_mutex_alloc(VexaMutexType type);

void vexa_mutex_free(VexaMutex* instance);

/** VexaStatusErrorISR from an interrupt. */
VexaStatus vexa_mutex_acquire(VexaMutex* instance, uint32_t timeout);

VexaStatus vexa_mutex_release(VexaMutex* instance);

/** The holder's thread id, or null. Any context. */
void* vexa_mutex_get_owner(VexaMutex* instance);

#ifdef __cplusplus
}
#endif
