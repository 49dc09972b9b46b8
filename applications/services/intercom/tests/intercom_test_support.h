// The intercom service over the simulated USART1 with the co-processor's
// emulator at the other end, on the kernel's manual clock: each step of time
// waits until the firmware, the DMA, the interrupts and the emulator have all
// done what they can.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "intercom_i.h"
#include "sim/coprocessor/coprocessor.h"
#include "sim/coprocessor/services.h"

namespace intercom_test {

struct Rig {
    sim::coprocessor::Coprocessor* coprocessor = nullptr;
    Intercom* intercom = nullptr;  // set once the record exists
    std::atomic<uint64_t> now{0};  // the kernel tick, as the emulator reads it
};

struct RigOptions {
    sim::coprocessor::Faults faults;  // from the co-processor's power-up
    bool wait_sync = true;             // returns to the body once the link is up
    bool keys = true;                  // the emulator's channel 0 and 3 services
    uint32_t max_boot_ms = 3000;
    bool real_clock = false;           // the kernel and the emulator on host time (benchmarks)
    bool paced_wire = false;           // USART1 at its baud rate in device time (Options::paced_wire)
    // The emulator's hook on its CTS line (sim::coprocessor::Options::cts_drive).
    std::function<void(bool clear, const std::function<void()>& drive)> cts_drive;
};

/** Boots the core and HAL, powers the emulator up, starts "IntercomSrv" and runs `body`. */
void with_link(const RigOptions& options, const std::function<void(Rig&)>& body);
void with_link(const std::function<void(Rig&)>& body);

/** Waits until nothing moves without the clock (bounded). */
void settle(Rig& rig);
/** Moves the clock on `ms` milliseconds, one at a time, settling before each. */
void advance(Rig& rig, uint32_t ms);
/** Advances until `done()` or `limit_ms` passed; true when done. */
bool advance_until(Rig& rig, const std::function<bool()>& done, uint32_t limit_ms);

/** What the log printed since the boot. */
std::string log_text();
/** How often `text` occurs in the log. */
size_t log_count(const std::string& text);

/** Runs `body` on a thread of its own (a second sender, say); `join` waits for it. */
struct Worker {
    std::function<void()> body;
    VexaThread* thread = nullptr;
    std::atomic<bool> done{false};
};
void worker_start(Worker& worker, const char* name);
void worker_join(Worker& worker);

} // namespace intercom_test
