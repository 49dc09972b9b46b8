// Seams of the simulated kernel for its own tests: points where a test may hold a
// thread on purpose to drive an interleaving. Firmware never sets them.
#pragma once

#include <atomic>

#include "FreeRTOS.h"
#include "task.h"

namespace sim::kernel::testing {

// Runs on a waker's thread after it gave the kernel's lock up and before it signals
// the task it woke (which may have been deleted meanwhile: compare, never dereference).
using WakeSignalHook = void (*)(TaskHandle_t woken);
extern std::atomic<WakeSignalHook> wake_signal_hook;

}  // namespace sim::kernel::testing
