/**
 * @file diag_app.h
 * What the diagnostic applications share: the table's entry signature, the one rule for events
 * the GUI thread hands to an application's queue, and the loop most of them run on (those with
 * a screen find its set-up in diag_app_gui.h).
 */
#pragma once

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/log.h"
#include "core/message_queue.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

/** An application's entry: the loader hands over its argument (a text or NULL). */
#define DIAG_APP_ENTRY(entry) extern "C" int32_t entry(void* arg)

/**
 * Puts `event` on `queue` from the GUI thread without waiting: a full queue (an application
 * busy with a long burst of keys) drops the event with a warning, since the GUI thread must
 * never wait for an application that may itself be waiting for the GUI lock. For actions only
 * (exit, a choice); values go beside the queue (diag_app_steps_add, diag_app_value_set).
 */
static inline void diag_app_put_from_gui(VexaMessageQueue* queue, const void* event, const char* tag) {
    vexa_check(queue);
    if(vexa_message_queue_put(queue, event, 0) != VexaStatusOk) {
        VEXA_LOG_W(tag, "Queue full, event dropped");
    }
}

/**
 * A value the GUI thread (or a hub's callback) hands to the application beside its queue: it is
 * added to or set first, and only then is a notice queued (diag_app_notify_from_gui), which a
 * full queue may drop; the application takes the value whenever its queue's callback runs. So
 * a burst never loses steps or the latest value, only notices that would say the same.
 */
#define DIAG_APP_VALUE_NONE INT32_MIN

static inline void diag_app_steps_add(int32_t* steps, int32_t n) {
    __atomic_fetch_add(steps, n, __ATOMIC_ACQ_REL);
}

/** The steps added since the last take (0 when none). */
static inline int32_t diag_app_steps_take(int32_t* steps) {
    return __atomic_exchange_n(steps, 0, __ATOMIC_ACQ_REL);
}

/** `value` becomes the latest; it must not be DIAG_APP_VALUE_NONE. */
static inline void diag_app_value_set(int32_t* slot, int32_t value) {
    vexa_check(value != DIAG_APP_VALUE_NONE);
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

/** The latest value into `value`, false when none came since the last take. */
static inline bool diag_app_value_take(int32_t* slot, int32_t* value) {
    const int32_t v = __atomic_exchange_n(slot, DIAG_APP_VALUE_NONE, __ATOMIC_ACQ_REL);
    if(v == DIAG_APP_VALUE_NONE) return false;
    *value = v;
    return true;
}

/** Queues a notice of a value handed over as above, without waiting: a full queue holds notices
 *  enough (its callback runs for each), so this one is dropped without a word. */
static inline void diag_app_notify_from_gui(VexaMessageQueue* queue, const void* event) {
    vexa_check(queue);
    (void)vexa_message_queue_put(queue, event, 0);
}

/** A loop on the application's thread, the queue of its events and, where it redraws, a timer. */
typedef struct {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    VexaEventLoopTimer* timer; /**< NULL where the application has no periodic work */
} DiagAppLoop;

/** The depth of an application's queue of events. */
#define DIAG_APP_QUEUE_DEPTH 16

/**
 * Allocates `loop` on the calling thread: a queue of events of `event_size` bytes, each handed to
 * `on_event` (the queue, `context`) by the loop, and a periodic timer calling `on_timer` where it
 * is not NULL (not started: the application starts it once its widgets stand).
 */
static inline void diag_app_loop_alloc(DiagAppLoop* loop, size_t event_size, VexaEventLoopEventCallback on_event,
                                       VexaEventLoopTimerCallback on_timer, void* context) {
    vexa_check(loop && on_event);
    loop->event_loop = vexa_event_loop_alloc();
    loop->event_queue = vexa_message_queue_alloc(DIAG_APP_QUEUE_DEPTH, event_size);
    vexa_event_loop_subscribe_message_queue(loop->event_loop, loop->event_queue, VexaEventLoopEventIn, on_event,
                                            context);
    loop->timer = on_timer
                      ? vexa_event_loop_timer_alloc(loop->event_loop, on_timer, VexaEventLoopTimerTypePeriodic, context)
                      : NULL;
}

/** Takes the one event the loop announced on `object` (which must be the loop's queue). */
static inline void diag_app_loop_take(DiagAppLoop* loop, void* object, void* event) {
    vexa_check(loop && object == loop->event_queue && event);
    vexa_check(vexa_message_queue_get(loop->event_queue, event, 0) == VexaStatusOk);
}

/** Frees what diag_app_loop_alloc made; the timer is stopped first. */
static inline void diag_app_loop_free(DiagAppLoop* loop) {
    if(loop->timer) {
        vexa_event_loop_timer_stop(loop->timer);
        vexa_event_loop_timer_free(loop->timer);
    }
    vexa_event_loop_unsubscribe(loop->event_loop, loop->event_queue);
    vexa_message_queue_free(loop->event_queue);
    vexa_event_loop_free(loop->event_loop);
    *loop = DiagAppLoop{};
}

/** A zeroed application structure from the heap (the loader has no use for a failed start). */
template <typename App> App* diag_app_zalloc() {
    App* app = static_cast<App*>(calloc(1, sizeof(App)));
    vexa_check(app);
    return app;
}
