// Boots the core runtime on the simulated kernel for a test: the core's
// initialisation as main does it, the reaper on a thread "Init", and the test
// body on a core thread of its own. The kernel starts once per process.
#pragma once

#include <sim/kernel/time.h>

#include <functional>
#include <string>

struct VexaTestBoot {
    sim::kernel::ClockMode clock = sim::kernel::ClockMode::Manual;
    // The kernel's first tick (a device that has been up for a while; the 32-bit wrap).
    uint32_t start_tick = 0;
    const char* thread_name = "TestThread";
    bool reaper = true;
    // Runs in the main context after the core's initialisation, before the scheduler.
    std::function<void()> before_start;
};

/** vexa_log_init, vexa_thread_init, vexa_record_init and the console as the log's only handler. */
void vexa_test_core_init();

/** Runs `body` on a core thread and returns once it has returned and (with the reaper) its
 * thread is stopped, its host thread joined. */
void vexa_test_boot(const VexaTestBoot& boot, const std::function<void()>& body);

/** The same with the default options. */
void vexa_test_boot(const std::function<void()>& body);

/** Starts collecting every log output (raw and lines) in memory, besides the console. */
void vexa_test_log_capture();

/** What the log put out since the capture started. */
std::string vexa_test_log_text();
