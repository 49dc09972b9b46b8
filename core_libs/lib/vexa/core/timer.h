/**
 * @file timer.h
 * Software timer: callbacks run on the kernel's timer-service task "TimersSrv".
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaTimer VexaTimer;

typedef void (*VexaTimerCallback)(void* context);

typedef enum {
    VexaTimerTypeOnce = 0,
    VexaTimerTypePeriodic = 1,
} VexaTimerType;

/** A stopped timer. Not from an interrupt or masked code. */
VexaTimer* vexa_timer_alloc(VexaTimerCallback callback, VexaTimerType type, void* context);

/** No callback of this timer runs after it returns. Not from a timer callback. */
void vexa_timer_free(VexaTimer* instance);

/** Sets the period and (re)starts the timer. */
VexaStatus vexa_timer_start(VexaTimer* instance, uint32_t ticks);

VexaStatus vexa_timer_stop(VexaTimer* instance);

#ifdef __cplusplus
}
#endif
