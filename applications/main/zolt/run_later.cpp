// One-shot deferred calls on an event loop.
#include "run_later.h"

#include "core/check.h"

#include <stdlib.h>
#include <string.h>

struct RunLater {
    VexaEventLoopTimer* timer;
    RunLaterCallback callback;
    void* callback_context;
};

namespace {

// Nothing may touch the record after the callback: it may have cancelled (freed) it.
void run_later_expired(void* context) {
    RunLater* later = static_cast<RunLater*>(context);
    later->callback(later->callback_context);
}

} // namespace

extern "C" RunLater* run_later(VexaEventLoop* event_loop, RunLaterCallback callback, void* context,
                               uint32_t delay_ms) {
    vexa_check(event_loop);
    vexa_check(callback);
    RunLater* later = static_cast<RunLater*>(malloc(sizeof(RunLater)));
    memset(later, 0, sizeof(*later));
    later->callback = callback;
    later->callback_context = context;
    later->timer = vexa_event_loop_timer_alloc(event_loop, run_later_expired, VexaEventLoopTimerTypeOnce, later);
    vexa_event_loop_timer_start(later->timer, delay_ms);
    return later;
}

extern "C" void run_later_cancel(RunLater* later) {
    vexa_check(later);
    // Freeing a timer also drops its pending expiry.
    vexa_event_loop_timer_free(later->timer);
    free(later);
}
