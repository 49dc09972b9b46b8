// The event loop: subscriptions, the run loop, pending callbacks, custom
// events and the tick. Timers live in event_loop_timer.cpp.
#include "event_loop_i.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "log.h"
#include "thread_i.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstdlib>
#include <new>

#define TAG "VexaEventLoop"

namespace {

// Incomplete marks a level-triggered item whose object is still ready after its callback, which
// puts it back on the waiting list.
typedef enum {
    EventLoopProcessStatusComplete,
    EventLoopProcessStatusIncomplete,
} EventLoopProcessStatus;

TaskHandle_t event_loop_task(const VexaEventLoop* instance) {
    return static_cast<TaskHandle_t>(instance->thread_id);
}

// Installed on the owner thread for the duration of a run. It turns the exit signal into a stop
// request and returns false for other signals.
bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    VexaEventLoop* instance = static_cast<VexaEventLoop*>(context);
    if(signal == VexaSignalExit) {
        vexa_event_loop_stop(instance);
        return true;
    }
    return false;
}

VexaEventLoopItem* event_loop_item_alloc(VexaEventLoop* owner, const VexaEventLoopContract* contract, void* object,
                                         VexaEventLoopEvent event) {
    VexaEventLoopItem* item = static_cast<VexaEventLoopItem*>(malloc(sizeof(VexaEventLoopItem)));
    item->owner = owner;
    item->object = object;
    item->contract = contract;
    item->event = event;
    return item;
}

// The waiting list runs through the items themselves, so freeing a linked one would leave its
// neighbours pointing at released memory.
void event_loop_item_free(VexaEventLoopItem* item) {
    vexa_assert(!VexaEventLoopWaitingList::is_linked(item));
    free(item);
}

void event_loop_item_set_callback(VexaEventLoopItem* item, VexaEventLoopEventCallback callback, void* context) {
    vexa_assert(item->callback == NULL);
    item->callback = callback;
    item->callback_context = context;
}

// Strips the Edge and Once flags, leaving the In or Out value that link slots and get_level
// expect.
VexaEventLoopEvent event_loop_item_direction(const VexaEventLoopItem* item) {
    return static_cast<VexaEventLoopEvent>(item->event & VexaEventLoopEventMask);
}

// Returns the address of the slot rather than its content, so callers can test and change it
// within one critical section.
VexaEventLoopItem** event_loop_link_slot(VexaEventLoopLink* link, VexaEventLoopEvent direction) {
    if(direction == VexaEventLoopEventIn) return &link->item_in;
    if(direction == VexaEventLoopEventOut) return &link->item_out;
    vexa_crash(NULL);
}

bool event_loop_item_get_level(const VexaEventLoopItem* item) {
    return item->contract->get_level(item->object, event_loop_item_direction(item));
}

// Takes the item out of the map, its object's link and the waiting list; the
// caller frees it or, when its callback runs, leaves that to the run loop.
void event_loop_item_detach(VexaEventLoop* instance, VexaEventLoopItem* item) {
    VexaEventLoopLink* link = item->contract->get_link(item->object);
    // Notifications come from other threads and interrupts and reach the item through the slot.
    // Emptying the slot and leaving the waiting list in one critical section keeps a notification
    // from queueing the item again in between. The map needs no such cover, being used on the
    // owner thread alone.
    VEXA_CRITICAL_ENTER();
    VexaEventLoopItem** slot = event_loop_link_slot(link, event_loop_item_direction(item));
    vexa_assert(*slot == item);
    *slot = NULL;
    if(VexaEventLoopWaitingList::is_linked(item)) instance->waiting_list.remove(item);
    VEXA_CRITICAL_EXIT();
    instance->tree.erase(item->object);
}

// The item whose callback is running must outlive that callback, so it only loses its owner here;
// event_loop_process_waiting_list sees the null owner afterwards and frees it.
void event_loop_unsubscribe_item(VexaEventLoop* instance, VexaEventLoopItem* item) {
    event_loop_item_detach(instance, item);
    if(item == instance->current_item) {
        item->owner = NULL;
    } else {
        event_loop_item_free(item);
    }
}

// Supplies the critical section that __vexa_event_loop_item_notify expects its caller to hold.
void event_loop_notify_item(VexaEventLoopItem* item) {
    VEXA_CRITICAL_ENTER();
    __vexa_event_loop_item_notify(item);
    VEXA_CRITICAL_EXIT();
}

// Publishes the item in the object's link before reading the level. A change before that point is
// caught by the level read, a later one by the notification; the reverse order could lose a change
// falling in between. If both happen, the item is still queued once.
void event_loop_subscribe(VexaEventLoop* instance, const VexaEventLoopContract* contract, void* object,
                          VexaEventLoopEvent event, VexaEventLoopEventCallback callback, void* context) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(object);
    vexa_check(callback);
    const uint32_t direction = event & VexaEventLoopEventMask;
    // Equality rejects an event with neither direction as well as one with both.
    vexa_check(direction == VexaEventLoopEventIn || direction == VexaEventLoopEventOut);
    vexa_check((event & ~(VexaEventLoopEventMask | VexaEventLoopEventFlagEdge | VexaEventLoopEventFlagOnce)) == 0U);
    // The map is keyed by object alone, so watching In and Out of the same object in one loop is
    // refused.
    vexa_check(instance->tree.find(object) == instance->tree.end());

    VexaEventLoopItem* item = event_loop_item_alloc(instance, contract, object, event);
    event_loop_item_set_callback(item, callback, context);

    VexaEventLoopLink* link = contract->get_link(object);
    VEXA_CRITICAL_ENTER();
    VexaEventLoopItem** slot = event_loop_link_slot(link, static_cast<VexaEventLoopEvent>(direction));
    vexa_check(*slot == NULL);
    *slot = item;
    VEXA_CRITICAL_EXIT();
    instance->tree.emplace(object, item);

    // A level that is already true fires on the next wake.
    if(!(event & VexaEventLoopEventFlagEdge) && event_loop_item_get_level(item)) event_loop_notify_item(item);
}

// One waiting item per wake-up; one still ready goes to the back of the line.
VexaEventLoopItem* event_loop_waiting_list_pop(VexaEventLoop* instance) {
    VEXA_CRITICAL_ENTER();
    VexaEventLoopItem* item = instance->waiting_list.pop_front();
    VEXA_CRITICAL_EXIT();
    return item;
}

bool event_loop_waiting_list_empty(VexaEventLoop* instance) {
    VEXA_CRITICAL_ENTER();
    const bool empty = instance->waiting_list.empty();
    VEXA_CRITICAL_EXIT();
    return empty;
}

// GCC at -O2 cannot see that a Once item being processed is only detached
// (it is the current item), not freed, and warns of a use after free.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
// Takes one item, runs its callback if due, then frees it, requeues it or leaves it idle. With A,
// B and C waiting and A still ready afterwards, the list becomes B, C, A, so a busy object cannot
// starve the others.
void event_loop_process_waiting_list(VexaEventLoop* instance) {
    VexaEventLoopItem* item = event_loop_waiting_list_pop(instance);
    if(!item) return;

    // Lets an unsubscribe made inside the callback recognise this item and leave its memory alone.
    instance->current_item = item;
    if(item->event & VexaEventLoopEventFlagOnce) {
        // Unsubscribed as the current item: released once its callback returned.
        event_loop_item_detach(instance, item);
        item->owner = NULL;
    }

    EventLoopProcessStatus status = EventLoopProcessStatusComplete;
    // An edge item reports the change itself and fires without a look at the level. A level item
    // is asked again, because another thread may have emptied or filled the object since the
    // notification.
    if(item->event & VexaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(event_loop_item_get_level(item)) {
        item->callback(item->object, item->callback_context);
        // After an unsubscribe in the callback the object may be gone.
        if(item->owner && event_loop_item_get_level(item)) status = EventLoopProcessStatusIncomplete;
    }

    // Cleared before the item is freed, so that no later unsubscribe compares against a stale
    // pointer.
    instance->current_item = NULL;
    if(!item->owner) {
        event_loop_item_free(item);
    } else if(status == EventLoopProcessStatusIncomplete) {
        event_loop_notify_item(item);
    }

    // Wake-up bits merge: three notifications may produce a single wake-up, and the wait has
    // already consumed the bit. It is raised again for whatever remains in the list.
    if(!event_loop_waiting_list_empty(instance)) __vexa_event_loop_notify(instance, VexaEventLoopFlagEvent);
}
#pragma GCC diagnostic pop

bool event_loop_custom_events_waiting(VexaEventLoop* instance) {
    VEXA_CRITICAL_ENTER();
    const bool waiting = instance->custom.events != 0U;
    VEXA_CRITICAL_EXIT();
    return waiting;
}

// Each entry is copied and removed before its callback runs, so the callback may pend more work.
// Such additions are run by this same loop, and the bit they raised then leads to a pass that
// finds the queue empty.
void event_loop_process_pending(VexaEventLoop* instance) {
    while(!instance->pending_queue.empty()) {
        const VexaEventLoopPendingQueueItem pending = instance->pending_queue.front();
        instance->pending_queue.pop_front();
        pending.callback(pending.context);
    }
}

void event_loop_process_custom(VexaEventLoop* instance) {
    // Without a callback the bits stay in custom.events; setting a callback later raises the
    // wake-up again.
    if(!instance->custom.callback) return;
    // Reading and zeroing must be one step, or bits set in between would be lost. The callback can
    // receive 0: if 0x2 is added after the wake-up for 0x1 but before this point, 0x3 is taken now
    // and the second wake-up finds nothing.
    VEXA_CRITICAL_ENTER();
    const uint32_t events = instance->custom.events;
    instance->custom.events = 0;
    VEXA_CRITICAL_EXIT();
    instance->custom.callback(events, instance->custom.context);
}

uint32_t event_loop_get_tick_wait_time(const VexaEventLoop* instance) {
    if(!instance->tick.callback) return VexaWaitForever;
    return __vexa_event_loop_remaining(instance->tick.prev_time, instance->tick.interval, vexa_get_tick());
}

// With interval 10, prev_time 100 and the clock at 135, three passes fire and move prev_time to
// 110, 120 and 130; the next wait is then 5 ticks. prev_time moves before the callback, so a
// vexa_event_loop_tick_set made inside it keeps its new phase.
void event_loop_process_tick(VexaEventLoop* instance) {
    if(!instance->tick.callback) return;
    if(vexa_get_tick() - instance->tick.prev_time >= instance->tick.interval) {
        // Exactly one interval: a loop that fell behind catches up tick by tick.
        instance->tick.prev_time += instance->tick.interval;
        instance->tick.callback(instance->tick.callback_context);
    }
}

// Work queued before this run whose wake-up bits an earlier stop discarded.
void event_loop_rearm(VexaEventLoop* instance) {
    // A wake-up carrying Stop together with Event clears both bits but handles only the stop. The
    // item stays queued, and since a linked item is not added twice, the bits are rebuilt here
    // from the queues themselves.
    uint32_t flags = 0;
    if(!event_loop_waiting_list_empty(instance)) flags |= VexaEventLoopFlagEvent;
    if(instance->custom.callback && event_loop_custom_events_waiting(instance)) flags |= VexaEventLoopFlagCustom;
    if(!instance->timer_queue.empty()) flags |= VexaEventLoopFlagTimer;
    if(!instance->pending_queue.empty()) flags |= VexaEventLoopFlagPending;
    if(flags) __vexa_event_loop_notify(instance, flags);
}

} // namespace

// Unsigned subtraction stays right across the counter's wrap: start 0xFFFFFFF0 and now 0x10 give
// 32 elapsed ticks, leaving 18 of an interval of 50. An overdue interval yields 0, which makes the
// loop poll instead of block.
uint32_t __vexa_event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0U;
}

// The map, the pending queue and the tick are used without locks, which holds only while one
// thread touches them.
void __vexa_event_loop_check_owner(const VexaEventLoop* instance) {
    vexa_check(instance->thread_id == vexa_thread_get_current_id());
}

// Bits are ORed into the slot, so repeated notifications merge and none overwrites another. In an
// interrupt the yield request lets a woken owner of higher priority run as soon as the handler
// returns.
void __vexa_event_loop_notify(VexaEventLoop* instance, uint32_t flags) {
    if(__vexa_kernel_is_isr()) {
        BaseType_t yield = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(event_loop_task(instance), VEXA_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits,
                                        &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        (void)xTaskNotifyIndexed(event_loop_task(instance), VEXA_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

// Called by vexa_event_loop_link_notify inside its critical section. Weak only
// so that the primitives suite can watch notifications with its own
// definition; this object precedes event_loop_link's placeholder in the core,
// so in every image this one is in force (the event-loop suites rely on it).
extern "C" __attribute__((weak)) void __vexa_event_loop_item_notify(VexaEventLoopItem* item) {
    vexa_assert(item);
    VexaEventLoop* owner = item->owner;
    vexa_assert(owner);
    // Linking a node twice would corrupt the list. An item already waiting keeps its place, and
    // the wake-up bit is raised in either case.
    if(!VexaEventLoopWaitingList::is_linked(item)) owner->waiting_list.push_back(item);
    __vexa_event_loop_notify(owner, VexaEventLoopFlagEvent);
}

// Binds the loop to the calling thread, whose id doubles as the FreeRTOS task handle for
// notifications. Emptying the notification slot keeps wake-ups meant for an earlier loop on this
// thread from reaching the new one.
extern "C" VexaEventLoop* vexa_event_loop_alloc(void) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    void* memory = malloc(sizeof(VexaEventLoop));
    // Construction in place is needed because the list sentinels must point at themselves and the
    // containers need their constructors; the value-initialisation also zeroes the plain fields,
    // so tick and custom start without callbacks.
    VexaEventLoop* instance = new(memory) VexaEventLoop();
    instance->thread_id = vexa_thread_get_current_id();
    instance->state = VexaEventLoopStateStopped;

    (void)xTaskNotifyStateClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX);
    (void)ulTaskNotifyValueClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    return instance;
}

extern "C" void vexa_event_loop_free(VexaEventLoop* instance) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(instance->state == VexaEventLoopStateStopped);

    // Timers freed before the loop are released here at the latest.
    __vexa_event_loop_process_timer_queue(instance);
    // Checked after the request queue has been applied, since a timer whose free request was still
    // queued counts until then.
    vexa_check(instance->timer_count == 0U);
    vexa_check(event_loop_waiting_list_empty(instance));
    // A subscription left behind would leave its object's link pointing at a
    // freed item: the owner unsubscribes first.
    vexa_check(instance->tree.empty());

    // The slot belongs to the thread and outlives the loop, so leftover bits are removed here and
    // logged.
    const uint32_t flags = ulTaskNotifyValueClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    (void)xTaskNotifyStateClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX);
    if(flags) VEXA_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));

    // Pending callbacks are dropped without running.
    instance->~VexaEventLoop();
    free(instance);
}

// Each pass sleeps until a wake-up bit arrives or the nearest timer or tick is due, handles the
// bits, then fires at most one timer or tick. A stop ends it with the queues left as they are, and
// the loop can be run again.
extern "C" void vexa_event_loop_run(VexaEventLoop* instance) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);

    VexaThread* thread = vexa_thread_get_current();
    if(thread) (void)__vexa_thread_replace_signal_callback(thread, NULL, NULL, event_loop_signal_callback, instance);
    // Restarts the phase, so time spent between vexa_event_loop_tick_set and this call does not
    // turn into a burst of overdue ticks.
    if(instance->tick.callback) instance->tick.prev_time = vexa_get_tick();
    instance->state = VexaEventLoopStateRunning;
    event_loop_rearm(instance);

    while(true) {
        const uint32_t timer_wait = __vexa_event_loop_get_timer_wait_time(instance);
        const uint32_t tick_wait = event_loop_get_tick_wait_time(instance);
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        // Nothing is cleared on entry, so bits raised while the previous pass was working end this
        // wait at once. A timeout skips the flag handling and goes straight to the timers.
        if(xTaskNotifyWaitIndexed(VEXA_EVENT_LOOP_NOTIFY_INDEX, 0, VexaEventLoopFlagAll, &flags, wait) == pdTRUE) {
            // Tested first: other bits taken in the same wake-up are dropped, and event_loop_rearm
            // raises them again on the next run.
            if(flags & VexaEventLoopFlagStop) {
                instance->state = VexaEventLoopStateStopped;
                // After this no signal reaches the loop, which its owner may free once run returns.
                if(thread) {
                    (void)__vexa_thread_replace_signal_callback(thread, event_loop_signal_callback, instance, NULL, NULL);
                }
                return;
            }
            if(flags & VexaEventLoopFlagEvent) event_loop_process_waiting_list(instance);
            if(flags & VexaEventLoopFlagTimer) __vexa_event_loop_process_timer_queue(instance);
            if(flags & VexaEventLoopFlagPending) event_loop_process_pending(instance);
            if(flags & VexaEventLoopFlagCustom) event_loop_process_custom(instance);
        }

        // A fired timer postpones the tick to the next pass. When both are due, the timer goes
        // first, the following wait is 0, and the tick runs once no expired timer is left.
        if(!__vexa_event_loop_process_expired_timer(instance)) event_loop_process_tick(instance);
    }
}

// Just posts a bit; the state changes on the owner thread when the loop reads it. A stop posted
// before vexa_event_loop_run stays in the slot and ends that run at its first wait.
extern "C" void vexa_event_loop_stop(VexaEventLoop* instance) {
    vexa_check(instance);
    __vexa_event_loop_notify(instance, VexaEventLoopFlagStop);
}

// The subscribe functions differ only in the contract they pass. The object travels on as void*,
// so the contract must match its real type, which the typed parameter ensures.
extern "C" void vexa_event_loop_subscribe_message_queue(VexaEventLoop* instance, VexaMessageQueue* message_queue,
                                                        VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                                        void* context) {
    event_loop_subscribe(instance, &vexa_message_queue_event_loop_contract, message_queue, event, callback, context);
}

extern "C" void vexa_event_loop_subscribe_stream_buffer(VexaEventLoop* instance, VexaStreamBuffer* stream_buffer,
                                                        VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                                        void* context) {
    event_loop_subscribe(instance, &vexa_stream_buffer_event_loop_contract, stream_buffer, event, callback, context);
}

extern "C" void vexa_event_loop_subscribe_semaphore(VexaEventLoop* instance, VexaSemaphore* semaphore,
                                                    VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                                    void* context) {
    event_loop_subscribe(instance, &vexa_semaphore_event_loop_contract, semaphore, event, callback, context);
}

extern "C" void vexa_event_loop_subscribe_event_flag(VexaEventLoop* instance, VexaEventFlag* event_flag,
                                                     VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                                     void* context) {
    event_loop_subscribe(instance, &vexa_event_flag_event_loop_contract, event_flag, event, callback, context);
}

// An object that is not subscribed fails the check, so a caller in doubt asks
// vexa_event_loop_is_subscribed first.
extern "C" void vexa_event_loop_unsubscribe(VexaEventLoop* instance, void* object) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(object);
    auto found = instance->tree.find(object);
    vexa_check(found != instance->tree.end());
    event_loop_unsubscribe_item(instance, found->second);
}

// Already false inside the callback of a Once subscription, which is detached before the callback
// runs; the object can be subscribed again from there.
extern "C" bool vexa_event_loop_is_subscribed(VexaEventLoop* instance, void* object) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(object);
    return instance->tree.find(object) != instance->tree.end();
}

// Bound to the owner thread because the queue has no lock; other threads can use
// vexa_event_loop_set_custom_event instead.
extern "C" void vexa_event_loop_pend_callback(VexaEventLoop* instance, VexaEventLoopPendingCallback callback,
                                              void* context) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(callback);
    instance->pending_queue.push_back({callback, context});
    __vexa_event_loop_notify(instance, VexaEventLoopFlagPending);
}

extern "C" void vexa_event_loop_set_custom_event_callback(VexaEventLoop* instance,
                                                          VexaEventLoopCustomEventCallback callback, void* context) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(callback);
    instance->custom.callback = callback;
    instance->custom.context = context;
    // Bits set while no callback existed had their wake-up consumed without effect, so it is
    // raised again for the new callback.
    if(event_loop_custom_events_waiting(instance)) __vexa_event_loop_notify(instance, VexaEventLoopFlagCustom);
}

// The bits are stored before the wake-up is sent. In the reverse order the owner could wake, find
// 0, and leave the late bits waiting without a wake-up of their own.
extern "C" void vexa_event_loop_set_custom_event(VexaEventLoop* instance, uint32_t events) {
    vexa_check(instance);
    VEXA_CRITICAL_ENTER();
    instance->custom.events |= events;
    VEXA_CRITICAL_EXIT();
    __vexa_event_loop_notify(instance, VexaEventLoopFlagCustom);
}

extern "C" void vexa_event_loop_tick_set(VexaEventLoop* instance, uint32_t interval,
                                         VexaEventLoopTickCallback callback, void* context) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    // An interval of 0 would count as elapsed on each pass and is accepted only when the tick is
    // being turned off.
    vexa_check(callback == NULL || interval > 0U);
    instance->tick.interval = interval;
    instance->tick.callback = callback;
    instance->tick.callback_context = context;
    // No wake-up is needed: the caller is the owner thread, and the loop works out its wait again
    // on the next pass.
    instance->tick.prev_time = vexa_get_tick();
}
