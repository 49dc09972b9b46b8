// The timer engine's thread: its event loop runs every request and every tick
// of the state machine, so the machine's state needs no lock.
#include "zolt_timer.h"
#include "zolt_timer_core_i.h"

#include "core/api_lock.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"

#include <stdlib.h>

// Turns calls from other threads into synchronous messages. A public function fills a one-word
// payload, zolt_timer_send queues it with a locked lock and sleeps, and the queue callback on the
// engine thread passes it to the core and then releases the lock. The caller stays blocked until
// then, so a payload may point at its stack. The core's output goes the other way through the host
// table, which maps ticker orders onto the loop timer. Requests are valid only between the return
// of zolt_timer_alloc and the call of zolt_timer_free.
#define TAG "ZoltTimer"

#define ZOLT_TIMER_THREAD_STACK_SIZE 1024u
#define ZOLT_TIMER_QUEUE_SIZE 1u

// zolt_timer_log casts the level straight across, so both enums must keep the same numbers.
static_assert((int)ZoltTimerLogLevelInfo == (int)VexaLogLevelInfo);
static_assert((int)ZoltTimerLogLevelDebug == (int)VexaLogLevelDebug);

typedef struct {
    ZoltTimerMessageType type;
    ZoltTimerMessageData data;
    // Travels with the request, so the engine thread wakes exactly the caller that sent it.
    VexaApiLock lock;
} ZoltTimerMessage;

// The engine thread creates and frees the loop, timer, queue and core; the thread calling alloc
// and free owns the rest.
struct ZoltTimer {
    VexaThread* thread;
    VexaEventLoop* event_loop;
    VexaEventLoopTimer* timer;
    VexaMessageQueue* message_queue;
    ZoltTimerCore* core;
    VexaApiLock ready; // unlocked by the thread once it takes requests
};

static void zolt_timer_ticker_start(void* context, uint32_t interval_ms) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(context);
    vexa_event_loop_timer_start(instance->timer, interval_ms);
}

static void zolt_timer_ticker_stop(void* context) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(context);
    vexa_event_loop_timer_stop(instance->timer);
}

static void zolt_timer_log(void* context, ZoltTimerLogLevel level, const char* text, const char* name) {
    (void)context;
    if(name) {
        // Passing the text as an argument, not as the format, keeps a percent sign in it literal.
        vexa_log_print_format((VexaLogLevel)level, TAG, "%s: %s", text, name);
    } else {
        vexa_log_print_format((VexaLogLevel)level, TAG, "%s", text);
    }
}

// Positional initialisers: the order must match the fields of ZoltTimerCoreHost.
static const ZoltTimerCoreHost zolt_timer_core_host = {
    zolt_timer_ticker_start,
    zolt_timer_ticker_stop,
    zolt_timer_log,
};

static void zolt_timer_tick_callback(void* context) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(context);
    zolt_timer_core_tick(instance->core);
}

static void zolt_timer_message_callback(void* object, void* context) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(context);
    ZoltTimerMessage message;
    // This callback is the queue's only reader and runs when a message is in, so a zero timeout is
    // enough and an empty queue is a contract violation.
    vexa_check(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &message, 0) == VexaStatusOk);
    zolt_timer_core_process(instance->core, message.type, message.data);
    // Must come last: once unlocked, the caller frees the lock and may return, which ends the life
    // of the stack variables the payload points at.
    vexa_api_lock_unlock(message.lock);
}

static int32_t zolt_timer_thread(void* context) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(context);
    instance->event_loop = vexa_event_loop_alloc();
    instance->timer = vexa_event_loop_timer_alloc(instance->event_loop, zolt_timer_tick_callback,
                                                  VexaEventLoopTimerTypePeriodic, instance);
    instance->message_queue = vexa_message_queue_alloc(ZOLT_TIMER_QUEUE_SIZE, sizeof(ZoltTimerMessage));
    // The core starts with the defaults loaded.
    instance->core = zolt_timer_core_alloc(&zolt_timer_core_host, instance);
    vexa_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, VexaEventLoopEventIn,
                                            zolt_timer_message_callback, instance);
    // A request sent before the loop below is running waits in the queue with its sender blocked.
    vexa_api_lock_unlock(instance->ready);

    vexa_event_loop_run(instance->event_loop);

    // The loop has returned, so no tick or request can reach the core while it is freed. The queue
    // is detached first and the timer goes before the loop it was allocated from.
    vexa_event_loop_unsubscribe(instance->event_loop, instance->message_queue);
    zolt_timer_core_free(instance->core);
    instance->core = NULL;
    vexa_event_loop_timer_free(instance->timer);
    instance->timer = NULL;
    vexa_event_loop_free(instance->event_loop);
    instance->event_loop = NULL;
    vexa_message_queue_free(instance->message_queue);
    instance->message_queue = NULL;
    return 0;
}

ZoltTimer* zolt_timer_alloc(void) {
    ZoltTimer* instance = static_cast<ZoltTimer*>(calloc(1, sizeof(ZoltTimer)));
    vexa_check(instance);
    // Has to exist before the thread starts, because the thread unlocks it.
    instance->ready = vexa_api_lock_alloc_locked();
    instance->thread = vexa_thread_alloc_ex(TAG, ZOLT_TIMER_THREAD_STACK_SIZE, zolt_timer_thread, instance);
    vexa_thread_start(instance->thread);
    // A request may follow at once: the queue has to exist first.
    vexa_api_lock_wait_unlock_and_free(instance->ready);
    instance->ready = NULL;
    return instance;
}

void zolt_timer_free(ZoltTimer* instance) {
    vexa_check(instance);
    // A thread joining itself would never finish.
    vexa_check(vexa_thread_get_current() != instance->thread);
    vexa_event_loop_stop(instance->event_loop);
    // The thread still writes to the instance during its teardown, so the memory may be freed only
    // after the join.
    vexa_thread_join(instance->thread);
    vexa_thread_free(instance->thread);
    free(instance);
}

// Events caused by a request run on the engine thread before this returns, so a caller must not
// hold a lock that its callback also takes.
static void zolt_timer_send(ZoltTimer* instance, ZoltTimerMessageType type, ZoltTimerMessageData data) {
    vexa_check(instance);
    // The engine thread would wait for itself.
    vexa_check(vexa_thread_get_current() != instance->thread);
    ZoltTimerMessage message;
    message.type = type;
    message.data = data;
    message.lock = vexa_api_lock_alloc_locked();
    // The queue holds one message: with several callers, the later ones block here until the
    // engine thread takes the earlier one.
    vexa_check(vexa_message_queue_put(instance->message_queue, &message, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(message.lock);
}

static void zolt_timer_send_plain(ZoltTimer* instance, ZoltTimerMessageType type) {
    ZoltTimerMessageData data;
    // The handlers of these types ignore the payload; setting it avoids copying an indeterminate
    // union.
    data.state = NULL;
    zolt_timer_send(instance, type, data);
}

void zolt_timer_start(ZoltTimer* instance) {
    zolt_timer_send_plain(instance, ZoltTimerMessageTypeStart);
}

// No event reports the stop; the state is already Idle when this returns.
void zolt_timer_stop(ZoltTimer* instance) {
    zolt_timer_send_plain(instance, ZoltTimerMessageTypeStop);
}

void zolt_timer_toggle(ZoltTimer* instance) {
    zolt_timer_send_plain(instance, ZoltTimerMessageTypeToggle);
}

// The next period counts at once even without autostart: skipping the first of three Interval work
// periods gives one done cycle and a running rest.
void zolt_timer_skip(ZoltTimer* instance) {
    zolt_timer_send_plain(instance, ZoltTimerMessageTypeSkip);
}

// Snaps to a grid of the step: with 1190 s left, 5 minutes gives 1200 s and -5 gives 900 s.
void zolt_timer_add_time(ZoltTimer* instance, int32_t time_mn) {
    ZoltTimerMessageData data;
    data.add_time_mn = time_mn;
    zolt_timer_send(instance, ZoltTimerMessageTypeAddTime, data);
}

ZoltTimerState zolt_timer_get_state(ZoltTimer* instance) {
    ZoltTimerState state = ZoltTimerStateIdle;
    ZoltTimerMessageData data;
    data.state = &state;
    zolt_timer_send(instance, ZoltTimerMessageTypeGetState, data);
    return state;
}

// Both counts come from one request, so no tick can change one between the reads.
void zolt_timer_get_cycles(ZoltTimer* instance, ZoltTimerCycles* cycles) {
    vexa_check(cycles);
    ZoltTimerMessageData data;
    data.cycles = cycles;
    zolt_timer_send(instance, ZoltTimerMessageTypeGetCycles, data);
}

void zolt_timer_get_config(ZoltTimer* instance, ZoltTimerConfig* config) {
    vexa_check(config);
    ZoltTimerMessageData data;
    data.config = config;
    zolt_timer_send(instance, ZoltTimerMessageTypeGetConfig, data);
}

// Replaces the whole configuration, so to change one field, read the current one first. The core
// copies it during the call, and a mode out of range fails a check there.
void zolt_timer_set_config(ZoltTimer* instance, const ZoltTimerConfig* config) {
    vexa_check(config);
    ZoltTimerMessageData data;
    data.new_config = config;
    zolt_timer_send(instance, ZoltTimerMessageTypeSetConfig, data);
}

void zolt_timer_set_callback(ZoltTimer* instance, ZoltTimerCallback callback, void* context) {
    // May live on the stack because the core copies both fields. After the call the previous
    // callback no longer runs, so its context can be released.
    const ZoltTimerCallbackInfo info = {callback, context};
    ZoltTimerMessageData data;
    data.callback_info = &info;
    zolt_timer_send(instance, ZoltTimerMessageTypeSetCallback, data);
}
