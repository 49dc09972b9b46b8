// Timers of the event loop: requests queued by the owner and applied by the
// run loop, and the timer list sorted by remaining time.
#include "event_loop_i.h"

#include "check.h"
#include "kernel.h"

#include <cstdlib>

namespace {

uint32_t timer_remaining(const VexaEventLoopTimer* timer, uint32_t now) {
    return __vexa_event_loop_remaining(timer->start_time, timer->interval, now);
}

// After the last timer whose remaining time is not greater: equal remaining
// times keep their start order.
void timer_insert(VexaEventLoop* instance, VexaEventLoopTimer* timer) {
    const uint32_t now = vexa_get_tick();
    const uint32_t remaining = timer_remaining(timer, now);
    VexaEventLoopTimer* position = instance->timer_list.back();
    while(position && timer_remaining(position, now) > remaining) {
        position = instance->timer_list.prev(position);
    }
    if(position) {
        instance->timer_list.insert_after(position, timer);
    } else {
        instance->timer_list.push_front(timer);
    }
}

void timer_request(VexaEventLoopTimer* timer, VexaEventLoopTimerRequest request) {
    VexaEventLoop* instance = timer->owner;
    vexa_check(timer->request != VexaEventLoopTimerRequestFree);
    // A newer request replaces a pending one and goes to the back.
    if(VexaEventLoopTimerQueue::is_linked(timer)) instance->timer_queue.remove(timer);
    timer->request = request;
    instance->timer_queue.push_back(timer);
    __vexa_event_loop_notify(instance, VexaEventLoopFlagTimer);
}

VexaEventLoopTimer* timer_checked(VexaEventLoopTimer* timer) {
    vexa_check(timer);
    vexa_check(timer->owner);
    __vexa_event_loop_check_owner(timer->owner);
    return timer;
}

} // namespace

void __vexa_event_loop_process_timer_queue(VexaEventLoop* instance) {
    while(VexaEventLoopTimer* timer = instance->timer_queue.pop_front()) {
        if(timer->active) {
            instance->timer_list.remove(timer);
            timer->active = false;
        }
        switch(timer->request) {
        case VexaEventLoopTimerRequestStart:
            timer->active = true;
            __atomic_store_n(&timer->interval, timer->next_interval, __ATOMIC_RELAXED);
            timer->start_time = vexa_get_tick();
            timer->request = VexaEventLoopTimerRequestNone;
            timer_insert(instance, timer);
            break;
        case VexaEventLoopTimerRequestStop:
            timer->request = VexaEventLoopTimerRequestNone;
            break;
        case VexaEventLoopTimerRequestFree:
            instance->timer_count--;
            free(timer);
            break;
        default:
            vexa_crash(NULL);
        }
    }
}

bool __vexa_event_loop_process_expired_timer(VexaEventLoop* instance) {
    // Requests made by this pass's callbacks first: a timer stopped or freed since the loop
    // last woke never fires, however long ago it fell due (its context may be gone).
    __vexa_event_loop_process_timer_queue(instance);
    VexaEventLoopTimer* timer = instance->timer_list.front();
    if(!timer) return false;
    const uint32_t now = vexa_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;

    instance->timer_list.remove(timer);
    if(timer->periodic) {
        // Missed periods are skipped, the phase is kept.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        timer_insert(instance, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

uint32_t __vexa_event_loop_get_timer_wait_time(const VexaEventLoop* instance) {
    const VexaEventLoopTimer* timer = instance->timer_list.front();
    if(!timer) return VexaWaitForever;
    return timer_remaining(timer, vexa_get_tick());
}

extern "C" VexaEventLoopTimer* vexa_event_loop_timer_alloc(VexaEventLoop* instance,
                                                           VexaEventLoopTimerCallback callback,
                                                           VexaEventLoopTimerType type, void* context) {
    vexa_check(instance);
    __vexa_event_loop_check_owner(instance);
    vexa_check(callback);
    vexa_check(type == VexaEventLoopTimerTypeOnce || type == VexaEventLoopTimerTypePeriodic);

    VexaEventLoopTimer* timer = static_cast<VexaEventLoopTimer*>(malloc(sizeof(VexaEventLoopTimer)));
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VexaEventLoopTimerTypePeriodic;
    instance->timer_count++;
    return timer;
}

extern "C" void vexa_event_loop_timer_free(VexaEventLoopTimer* timer) {
    timer_request(timer_checked(timer), VexaEventLoopTimerRequestFree);
}

extern "C" void vexa_event_loop_timer_start(VexaEventLoopTimer* timer, uint32_t interval) {
    timer_checked(timer);
    vexa_check(timer->request != VexaEventLoopTimerRequestFree);
    vexa_check(!timer->periodic || interval > 0U);
    timer->next_interval = interval;
    timer_request(timer, VexaEventLoopTimerRequestStart);
}

extern "C" void vexa_event_loop_timer_restart(VexaEventLoopTimer* timer) {
    timer_checked(timer);
    vexa_check(timer->request != VexaEventLoopTimerRequestFree);
    // next_interval is the newest interval asked for: the one in force, or a pending start's;
    // a periodic timer that was never started has none, and would expire every tick.
    vexa_check(!timer->periodic || timer->next_interval > 0U);
    timer_request(timer, VexaEventLoopTimerRequestStart);
}

extern "C" void vexa_event_loop_timer_stop(VexaEventLoopTimer* timer) {
    timer_request(timer_checked(timer), VexaEventLoopTimerRequestStop);
}

extern "C" uint32_t vexa_event_loop_timer_get_interval(const VexaEventLoopTimer* timer) {
    vexa_check(timer);
    return __atomic_load_n(&timer->interval, __ATOMIC_RELAXED);
}
