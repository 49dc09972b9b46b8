/**
 * @file event_flag.h
 * Event flag: 24 usable bits over a kernel event group, watchable by an event loop.
 */
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaEventFlag VexaEventFlag;

/** Bits a flags argument may not carry. */
#define VEXA_EVENT_FLAG_INVALID_BITS 0xFF000000U

VexaEventFlag* vexa_event_flag_alloc(void);

/** Not from an interrupt, not while an event loop watches it. */
void vexa_event_flag_free(VexaEventFlag* instance);

/** In a thread the group's bits after the waiters took theirs; in an interrupt
 *  the requested flags (the change happens on the timer-service task) or
 *  VexaFlagErrorResource. */
uint32_t vexa_event_flag_set(VexaEventFlag* instance, uint32_t flags);

/** The bits before clearing, or VexaFlagErrorResource from an interrupt. */
uint32_t vexa_event_flag_clear(VexaEventFlag* instance, uint32_t flags);

uint32_t vexa_event_flag_get(VexaEventFlag* instance);

/** Thread only. The bits when the wait ended, or VexaFlagErrorTimeout
 *  (VexaFlagErrorResource for a poll with timeout 0). */
uint32_t vexa_event_flag_wait(VexaEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);

extern const VexaEventLoopContract vexa_event_flag_event_loop_contract;

#ifdef __cplusplus
}
#endif
