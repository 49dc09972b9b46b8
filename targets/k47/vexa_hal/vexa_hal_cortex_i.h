// Hardware waits with a time-out on the cycle counter: they work before the
// kernel starts and inside critical sections.
#pragma once

#include <core/check.h>

#include "vexa_hal_cortex.h"

/** Waits until `ready()` holds; stops the system with `message` after `timeout_us`. */
template <typename Ready>
void vexa_hal_cortex_wait(Ready ready, uint32_t timeout_us, const char* message) {
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(timeout_us);
    while(!ready()) {
        // Read once more after the deadline: a preempted waiter is not late.
        if(vexa_hal_cortex_timer_is_expired(timer) && !ready()) vexa_crash(message);
    }
}
