#include "hal_test_support.h"

#include <gtest/gtest.h>
#include <sim/chip/core.h>

#include <k47_device.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "vexa_test_boot.h"

void hal_test_settle_interrupts() {
    // Waits on the dispatcher's signal (never spins, so a loaded host costs
    // no more than the handlers' own time).
    sim::chip::interrupts_settle();
}

VexaTestChild hal_test_child(const std::function<void()>& body) {
    return vexa_test_child_run([&] {
        vexa_test_core_init();
        body();
    });
}

void hal_test_expect_crash(const VexaTestChild& child, const std::string& message) {
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find("[CRASH]"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(message), std::string::npos) << "expected \"" << message << "\" in:\n" << child.output;
}

// The crash report's extra section: where the cycle counter stood, so a test
// can tell how long a time-out lasted.
extern "C" void vexa_crash_handler(void) {
    dprintf(STDOUT_FILENO, "cycles at crash: %u\r\n", static_cast<unsigned>(DWT->CYCCNT));
}

uint32_t hal_test_crash_cycles(const VexaTestChild& child) {
    const size_t at = child.output.find("cycles at crash: ");
    if(at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(child.output.substr(at + 17)));
}
