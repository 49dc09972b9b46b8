/**
 * @file event_loop.h
 * VexaEventLoop: the single-threaded dispatcher of a thread.
 *
 * A loop belongs to the thread that allocated it and runs on that thread
 * only. It waits in one place for data or room in message queues and stream
 * buffers, counts in semaphores, bits in event flags, its own timers, a
 * periodic tick, callbacks pended from its own thread, custom event bits set
 * from anywhere and the request to stop. One ready object is handled per
 * wake-up; objects still ready go to the back of the line.
 *
 * Only the owner thread may call these functions, except vexa_event_loop_stop,
 * vexa_event_loop_set_custom_event (any thread or interrupt),
 * vexa_event_loop_timer_get_interval and vexa_event_loop_link_notify (any thread).
 */
#pragma once

#include "base.h"
#include "event_flag.h"
#include "event_loop_link.h"
#include "event_loop_timer.h"
#include "message_queue.h"
#include "semaphore.h"
#include "stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaEventLoop VexaEventLoop;

typedef enum {
    VexaEventLoopStateStopped = 0,
    VexaEventLoopStateRunning = 1,
} VexaEventLoopState;

/** Wake-up bits in notification slot 2 of the owner thread. */
typedef enum {
    VexaEventLoopFlagEvent = (1U << 0),
    VexaEventLoopFlagStop = (1U << 1),
    VexaEventLoopFlagTimer = (1U << 2),
    VexaEventLoopFlagPending = (1U << 3),
    VexaEventLoopFlagCustom = (1U << 4),
    VexaEventLoopFlagAll = 0x1FU,
} VexaEventLoopFlag;

/** Task notification slot that carries the wake-up bits. */
#define VEXA_EVENT_LOOP_NOTIFY_INDEX 2

/** Called on the owner thread with the watched object. */
typedef void (*VexaEventLoopEventCallback)(void* object, void* context);

typedef void (*VexaEventLoopPendingCallback)(void* context);

/** Called with the custom bits taken in one go (possibly 0). */
typedef void (*VexaEventLoopCustomEventCallback)(uint32_t events, void* context);

typedef void (*VexaEventLoopTickCallback)(void* context);

/** A stopped loop owned by the calling thread. */
VexaEventLoop* vexa_event_loop_alloc(void);

/** The loop must be stopped, every timer freed and every subscription removed. */
void vexa_event_loop_free(VexaEventLoop* instance);

/** Runs until stopped. */
void vexa_event_loop_run(VexaEventLoop* instance);

/** Any thread or interrupt. */
void vexa_event_loop_stop(VexaEventLoop* instance);

/* Subscriptions: `event` holds exactly one direction (In or Out), optionally
 * with VexaEventLoopEventFlagEdge and/or VexaEventLoopEventFlagOnce. One
 * subscription per object and loop, one subscriber per object and direction. */

void vexa_event_loop_subscribe_message_queue(VexaEventLoop* instance, VexaMessageQueue* message_queue,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context);

void vexa_event_loop_subscribe_stream_buffer(VexaEventLoop* instance, VexaStreamBuffer* stream_buffer,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context);

void vexa_event_loop_subscribe_semaphore(VexaEventLoop* instance, VexaSemaphore* semaphore, VexaEventLoopEvent event,
                                         VexaEventLoopEventCallback callback, void* context);

void vexa_event_loop_subscribe_event_flag(VexaEventLoop* instance, VexaEventFlag* event_flag, VexaEventLoopEvent event,
                                          VexaEventLoopEventCallback callback, void* context);

/** Safe inside any callback, the object's own included. */
void vexa_event_loop_unsubscribe(VexaEventLoop* instance, void* object);

bool vexa_event_loop_is_subscribed(VexaEventLoop* instance, void* object);

/** Runs `callback` on a later pass, in FIFO order. */
void vexa_event_loop_pend_callback(VexaEventLoop* instance, VexaEventLoopPendingCallback callback, void* context);

void vexa_event_loop_set_custom_event_callback(VexaEventLoop* instance, VexaEventLoopCustomEventCallback callback,
                                               void* context);

/** ORs `events` into the waiting custom bits. Any thread or interrupt. */
void vexa_event_loop_set_custom_event(VexaEventLoop* instance, uint32_t events);

/** A callback every `interval` ticks; a null callback turns the tick off. The phase starts now. */
void vexa_event_loop_tick_set(VexaEventLoop* instance, uint32_t interval, VexaEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
