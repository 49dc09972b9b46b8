// Test harness: boots the simulated kernel in the calling (fresh) process with a
// test body as a task. The scheduler starts once per process, so each test case
// runs in a process of its own (ctest runs every discovered case separately;
// death tests get a child of their own).
#pragma once

#include <functional>

#include "FreeRTOS.h"
#include "sim/kernel/time.h"

namespace sim::test {

struct Options {
    sim::kernel::ClockMode clock = sim::kernel::ClockMode::Manual;
    TickType_t start_tick = 0;
    const char* name = "TestBody";
    UBaseType_t priority = 16;
    configSTACK_DEPTH_TYPE stack_words = 2048;
    // Runs in the main context before the scheduler starts (create tasks and
    // objects here, as `main` does on the device).
    std::function<void()> before_start;
};

// Starts the kernel with `body` as a task and returns once the body has
// returned; the body's task then parks for good. Once per process.
void run(const Options& options, const std::function<void()>& body);

// The same with default options and the given clock mode.
void run(sim::kernel::ClockMode clock, const std::function<void()>& body);

}  // namespace sim::test
