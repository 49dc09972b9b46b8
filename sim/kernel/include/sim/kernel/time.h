// Time control of the simulated kernel. The kernel tick is the kernel's own
// counter, fed only by the SysTick handler; these calls choose where SysTick's
// wraps come from and, in manual mode, drive them.
#pragma once

#include "FreeRTOS.h"

namespace sim::kernel {

enum class ClockMode {
    Real,    // SysTick runs from the host clock at 1 kHz, times K47_SIM_TIME_SCALE
    Manual,  // the tick moves only through time_advance()
};

// Before the scheduler starts: the clock mode and the tick count it starts from.
void time_configure(ClockMode mode, TickType_t start_tick);

// Manual mode, after the start, from any thread but a handler: moves the tick
// on by `ticks`, one tick at a time through SysTick, and returns once every task
// woken on the way has run until it blocks again and no interrupt is pending.
// Stretches without a deadline are skipped in one step.
void time_advance(TickType_t ticks);

// Waits until every other task is blocked and no interrupt is pending.
void time_settle();

}  // namespace sim::kernel
