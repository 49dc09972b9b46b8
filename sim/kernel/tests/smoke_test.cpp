/*
 * Checks the simulated kernel at its simplest: a static task sleeps five ticks in manual time, and
 * the test body, moving the clock by four ticks and then one, sees the wake-up recorded only at
 * tick 5.
 */
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "sim/test_harness.h"
#include "task.h"

namespace {
StaticTask_t sleeper_tcb;
StackType_t sleeper_stack[1024];
TickType_t woke_at;
void sleeper(void*) {
    vTaskDelay(5);
    woke_at = xTaskGetTickCount();
    vTaskSuspend(nullptr);
}
}  // namespace

TEST(KernelSmoke, DelayWakesAtItsDeadlineInManualTime) {
    sim::test::run(sim::kernel::ClockMode::Manual, [] {
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        xTaskCreateStatic(sleeper, "sleeper", 1024, nullptr, 16, sleeper_stack, &sleeper_tcb);
        sim::kernel::time_settle();
        sim::kernel::time_advance(4);
        EXPECT_EQ(woke_at, 0u);
        sim::kernel::time_advance(1);
        EXPECT_EQ(woke_at, 5u);
    });
}
