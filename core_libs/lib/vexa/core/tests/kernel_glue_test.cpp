// Ticks, delays, masking and critical sections on the simulated kernel.
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/thread.h>
#include <k47_device.h>
#include <sim/chip/core.h>
#include <sim/kernel/time.h>
#include <vexa_hal_cortex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

// Shared by a test and its sleeper thread. The test sets the duration before the thread starts;
// woke_at may be read only once awake is true.
struct Sleep {
    uint32_t milliseconds;
    std::atomic<bool> awake;
    uint32_t woke_at;
};

int32_t sleeper(void* context) {
    Sleep* sleep = static_cast<Sleep*>(context);
    vexa_delay_ms(sleep->milliseconds);
    // Stored before awake is set, so whoever sees the flag also sees the tick.
    sleep->woke_at = vexa_get_tick();
    sleep->awake = true;
    return 0;
}

// Starts a thread sleeping `milliseconds` and returns the ticks until it woke,
// advancing the manual clock one tick at a time (at most `limit`).
uint32_t ticks_slept(uint32_t milliseconds, uint32_t limit) {
    // Static because the thread may still be using it when this function returns, for instance
    // after the limit ran out.
    static Sleep sleep;
    sleep.milliseconds = milliseconds;
    sleep.awake = false;
    const uint32_t start = vexa_get_tick();
    VexaThread* thread = vexa_thread_alloc_ex("Sleeper", 4096, sleeper, &sleep);
    vexa_thread_start(thread);
    // Lets the sleeper run up to its delay before the first tick is advanced.
    sim::kernel::time_settle();
    for(uint32_t i = 0; i < limit && !sleep.awake; i++) sim::kernel::time_advance(1);
    // UINT32_MAX marks a thread that did not wake within the limit, which no expected value
    // equals.
    return sleep.awake ? sleep.woke_at - start : UINT32_MAX;
}

// The current tick is already partly over when a delay starts, so without the extra tick the sleep
// could end early: 5 ms wakes at tick 6.
TEST(KernelDelay, MillisecondsSleepOneTickMoreThanAsked) {
    vexa_test_boot([] {
        EXPECT_EQ(ticks_slept(5, 20), 6u);
        EXPECT_EQ(ticks_slept(1, 20), 2u);
        // A second of sleep is one tick frequency of ticks, as the conversion says.
        EXPECT_EQ(ticks_slept(1000, 2000), vexa_kernel_get_tick_frequency() + 1U);
        EXPECT_EQ(ticks_slept(1000, 2000), vexa_ms_to_ticks(1000) + 1U);
    });
}

TEST(KernelDelay, ZeroMillisecondsYieldsWithoutSleeping) {
    // With a limit of 0 the clock does not advance at all, so the result is 0 only if the sleeper
    // finished on the yield alone.
    vexa_test_boot([] { EXPECT_EQ(ticks_slept(0, 0), 0u); });
}

TEST(KernelDelay, TheTwoLongestWaitsGetNoExtraTick) {
    vexa_test_boot([] {
        static Sleep sleep;
        sleep.milliseconds = 0xFFFFFFFEU;
        const uint32_t start = vexa_get_tick();
        vexa_thread_start(vexa_thread_alloc_ex("Sleeper", 4096, sleeper, &sleep));
        sim::kernel::time_settle();
        // One tick short of the request. The next single tick must wake the thread, which pins the
        // sleep to exactly 0xFFFFFFFE ticks; one more would turn it into the largest 32-bit value.
        sim::kernel::time_advance(0xFFFFFFFDU);
        EXPECT_FALSE(sleep.awake);
        sim::kernel::time_advance(1);
        EXPECT_TRUE(sleep.awake);
        EXPECT_EQ(sleep.woke_at - start, 0xFFFFFFFEU);
    });
}

TEST(KernelDelay, BeforeTheSchedulerMillisecondsSpinOnTheCycleCounter) {
    vexa_hal_cortex_init_early();
    const uint32_t start = DWT->CYCCNT;
    const auto host_start = std::chrono::steady_clock::now();
    vexa_delay_ms(3);
    // Unsigned subtraction stays right even if the counter wraps between the readings.
    const uint32_t cycles = DWT->CYCCNT - start;
    EXPECT_GE(cycles, 3000u * vexa_hal_cortex_instructions_per_microsecond());
    // 3 ms at 160 cycles per microsecond is at least 480000 cycles. The host clock is checked as
    // well, so the counter cannot merely run ahead of real time.
    EXPECT_GE(cycles, 3000u * 160u);
    EXPECT_GE(std::chrono::steady_clock::now() - host_start, std::chrono::microseconds(3000));
    EXPECT_EQ(vexa_get_tick(), 0u);
}

TEST(KernelMasking, BeforeTheSchedulerMaskingIsNotAnInterruptContext) {
    EXPECT_FALSE(vexa_kernel_is_running());
    __disable_irq();
    EXPECT_FALSE(vexa_kernel_is_irq_or_masked());
    __enable_irq();
    __VexaCriticalInfo info = __vexa_critical_enter();
    EXPECT_FALSE(info.from_isr);
    EXPECT_FALSE(info.kernel_running);
    // Before the scheduler runs the critical section masks through PRIMASK, and leaving it must
    // clear that again.
    EXPECT_NE(__get_PRIMASK(), 0u);
    __vexa_critical_exit(info);
    EXPECT_EQ(__get_PRIMASK(), 0u);
}

std::atomic<int> isr_runs;
std::atomic<bool> isr_saw_irq;
std::atomic<bool> isr_nested_ok;

// Runs as the interrupt handler and only stores what it saw; the test thread does the checking.
// isr_runs is raised last because the thread waits on it before reading the other two.
void masking_isr() {
    isr_saw_irq = vexa_kernel_is_irq_or_masked();
    __VexaCriticalInfo outer = __vexa_critical_enter();
    __VexaCriticalInfo inner = __vexa_critical_enter();
    const bool masked = __get_BASEPRI() != 0u;
    __vexa_critical_exit(inner);
    // Leaving the inner section must not unmask yet; only the outer exit restores the priority
    // mask saved in outer.isrm.
    const bool still_masked = __get_BASEPRI() != 0u;
    __vexa_critical_exit(outer);
    isr_nested_ok = outer.from_isr && inner.from_isr && masked && still_masked && __get_BASEPRI() == outer.isrm;
    isr_runs++;
}

TEST(KernelMasking, ThreadsInterruptsAndMaskedCodeAreToldApart) {
    vexa_test_boot([] {
        EXPECT_TRUE(vexa_kernel_is_running());
        EXPECT_FALSE(vexa_kernel_is_irq_or_masked());
        __disable_irq();
        EXPECT_TRUE(vexa_kernel_is_irq_or_masked());
        __enable_irq();

        __VexaCriticalInfo outer = __vexa_critical_enter();
        __VexaCriticalInfo inner = __vexa_critical_enter();
        EXPECT_TRUE(outer.kernel_running);
        EXPECT_FALSE(outer.from_isr);
        __vexa_critical_exit(inner);
        __vexa_critical_exit(outer);

        // Exception numbers 0 to 15 belong to the core, so external interrupt 61 is exception 77.
        // The handler is set before the interrupt is enabled and pended.
        constexpr uint32_t exception = 16 + 61;
        sim::chip::vector_set(exception, masking_isr);
        sim::chip::exception_enable(exception, true);
        sim::chip::exception_pend(exception);
        while(isr_runs == 0) vexa_delay_tick(0);
        EXPECT_TRUE(isr_saw_irq);
        EXPECT_TRUE(isr_nested_ok);
    });
}

TEST(KernelDelayDeathTest, DelayTickFromMaskedCodeStops) {
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_boot([] {
            __disable_irq();
            vexa_delay_tick(1);
        });
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    EXPECT_NE(child.output.find("[CRASH][TestThread] vexa_check failed"), std::string::npos) << child.output;
}

TEST(KernelDelayDeathTest, MicrosecondDelayBeyondTheCounterStops) {
    // At 160 cycles per microsecond, UINT32_MAX / 160 is 26843545 whole microseconds, and that
    // value is already refused. No scheduler is started, so the report names "main".
    const VexaTestChild child = vexa_test_child_run([] { vexa_delay_us(26843545U); });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    EXPECT_NE(child.output.find("[CRASH][main] vexa_check failed"), std::string::npos) << child.output;
}

} // namespace
