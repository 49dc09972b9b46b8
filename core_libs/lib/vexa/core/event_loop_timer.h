/**
 * @file event_loop_timer.h
 * Timers run by an event loop on its own thread.
 *
 * Start, restart, stop and free are requests the loop applies on its next
 * pass, in request order; a newer request of a timer replaces its pending
 * one. Owner thread only, except vexa_event_loop_timer_get_interval.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaEventLoop VexaEventLoop;
typedef struct VexaEventLoopTimer VexaEventLoopTimer;

typedef void (*VexaEventLoopTimerCallback)(void* context);

typedef enum {
    VexaEventLoopTimerTypeOnce = 0,
    VexaEventLoopTimerTypePeriodic = 1,
} VexaEventLoopTimerType;

/** A stopped timer of `instance`. */
VexaEventLoopTimer* vexa_event_loop_timer_alloc(VexaEventLoop* instance, VexaEventLoopTimerCallback callback,
                                                VexaEventLoopTimerType type, void* context);

/** The memory goes when the loop applies the request; no request may follow. */
void vexa_event_loop_timer_free(VexaEventLoopTimer* timer);

/** Starts (or restarts) with a new interval in ticks; at least 1 for a periodic timer. */
void vexa_event_loop_timer_start(VexaEventLoopTimer* timer, uint32_t interval);

/** Starts again with the interval in force. */
void vexa_event_loop_timer_restart(VexaEventLoopTimer* timer);

void vexa_event_loop_timer_stop(VexaEventLoopTimer* timer);

/** The interval in force. Any thread. */
uint32_t vexa_event_loop_timer_get_interval(const VexaEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
