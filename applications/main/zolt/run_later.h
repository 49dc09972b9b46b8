/**
 * @file run_later.h
 * A one-shot deferred call on an event loop: after `delay_ms` the loop's thread calls the
 * callback with its context. The owner cancels every RunLater it made, fired or not.
 */
#pragma once

#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RunLaterCallback)(void* context);

typedef struct RunLater RunLater;

/** Starts the delay at once. A null loop or callback is a contract violation. Owner thread. */
RunLater* run_later(VexaEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms);

/** Cancels the call if it is still due and frees the record; safe from the callback itself. */
void run_later_cancel(RunLater* run_later);

#ifdef __cplusplus
}
#endif
