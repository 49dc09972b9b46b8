// Task notifications: three independent slots, the actions and the wait forms.
#include <atomic>

#include "support.h"

using namespace ktest;

namespace {

// One row: the slot is set to start, its pending mark is dropped unless start_pending, then action
// is applied with value. result is what that call returns and after is what the slot holds at the
// end.
struct NotifyCase {
    const char* name;
    uint32_t start;          // value before the notification (set by overwrite)
    bool start_pending;      // whether that set is still pending
    eNotifyAction action;
    uint32_t value;
    BaseType_t result;
    uint32_t after;
};

// The two rows without overwrite differ only in start_pending: a pending 7 refuses the 9 and
// stays, a consumed 7 takes it. With no action the 99 must be ignored and 5 kept.
const NotifyCase kNotifyCases[] = {
    {"set bits", 0x0F, true, eSetBits, 0xF0, pdPASS, 0xFF},
    {"increment", 41, true, eIncrement, 0, pdPASS, 42},
    {"overwrite", 7, true, eSetValueWithOverwrite, 9, pdPASS, 9},
    {"no overwrite when pending", 7, true, eSetValueWithoutOverwrite, 9, pdFAIL, 7},
    {"no overwrite when consumed", 7, false, eSetValueWithoutOverwrite, 9, pdPASS, 9},
    {"no action", 5, true, eNoAction, 99, pdPASS, 5},
};

}  // namespace

TEST(KernelNotify, ActionsTable) {
    sim::test::run(ClockMode::Manual, [] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        for(const NotifyCase& c : kNotifyCases) {
            SCOPED_TRACE(c.name);
            xTaskNotifyIndexed(self, 0, c.start, eSetValueWithOverwrite);
            // Drops only the pending mark; the value stays, so previous still reads start below.
            if(!c.start_pending) xTaskNotifyStateClearIndexed(self, 0);
            uint32_t previous = 0;
            EXPECT_EQ(xTaskNotifyAndQueryIndexed(self, 0, c.value, c.action, &previous), c.result);
            EXPECT_EQ(previous, c.start);
            uint32_t value = 0;
            // A poll that clears no bits. It succeeds in the refused row too, as the first
            // notification is still pending there, and it consumes the mark before the next row.
            EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, &value, 0), pdTRUE);
            EXPECT_EQ(value, c.after);
        }
    });
}

TEST(KernelNotify, SlotsAreIndependentAndAPendingNotificationPersistsUntilAWait) {
    sim::test::run(ClockMode::Manual, [] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(self, 1, 0x1, eSetBits);
        xTaskNotifyIndexed(self, 2, 0x2, eSetBits);
        uint32_t v = 0;
        EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, &v, 0), pdFALSE);  // slot 0 untouched
        EXPECT_EQ(v, 0u);
        sim::kernel::time_advance(50);  // pending survives time passing
        // Clear on entry does not apply when a notification is pending; clear on exit does.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0xFFFFFFFF, 0x1, &v, 0), pdTRUE);
        EXPECT_EQ(v, 0x1u);
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &v, 0), pdFALSE);  // consumed
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0), pdTRUE);
        EXPECT_EQ(v, 0x2u);
        // Clear on entry applies when nothing is pending.
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0x2, 0, &v, 0), pdFALSE);
        // The 0x2 left by the wait before is cleared on entry, and the value is written out even
        // though the wait failed.
        EXPECT_EQ(v, 0u);
    });
}

TEST(KernelNotify, StateClearAndValueClear) {
    sim::test::run(ClockMode::Manual, [] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 1), pdFAIL);  // nothing pending
        xTaskNotifyIndexed(self, 1, 0xF0F0, eSetValueWithOverwrite);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(self, 1), pdPASS);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 1, 0x00F0), 0xF0F0u);  // returns the value before
        uint32_t v = 0;
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &v, 0), pdFALSE);  // state was cleared
        // 0xF0F0 without the bits in 0x00F0 is 0xF000; clearing the state had left the value
        // alone.
        EXPECT_EQ(v, 0xF000u);
    });
}

TEST(KernelNotify, WaitWakesOnNotificationAndTimesOutAtItsDeadline) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<uint32_t> got{0};
        static std::atomic<BaseType_t> result{-1};
        static std::atomic<TickType_t> woke_at{0};
        TaskHandle_t waiter = spawn("waiter", 16, [] {
            uint32_t v = 0;
            result = xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &v, 100);
            got = v;
            woke_at = xTaskGetTickCount();
            // Packs both outcomes into one number: 1 + 10 * 0 = 1, whereas a second success would
            // give 11.
            result = result + 10 * xTaskNotifyWaitIndexed(2, 0, 0, &v, 30);  // then a timeout
            woke_at = xTaskGetTickCount();
        });
        sim::kernel::time_settle();
        sim::kernel::time_advance(10);
        xTaskNotifyIndexed(waiter, 2, 0xA5, eSetBits);
        sim::kernel::time_settle();
        EXPECT_EQ(result.load(), pdTRUE);
        EXPECT_EQ(got.load(), 0xA5u);
        EXPECT_EQ(woke_at.load(), 10u);
        // The second wait began at tick 10 and ends at 10 + 30 = 40, so at tick 39 the waiter must
        // still be blocked and at 40 it must time out.
        sim::kernel::time_advance(29);
        EXPECT_EQ(woke_at.load(), 10u);
        sim::kernel::time_advance(1);
        EXPECT_EQ(woke_at.load(), 40u);
        EXPECT_EQ(result.load(), pdTRUE);  // the second wait added pdFALSE
    });
}

TEST(KernelNotify, IsrFormFromAHandlerWakesTheTask) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<uint32_t> got{0};
        static TaskHandle_t waiter;
        static std::atomic<BaseType_t> woken{pdFALSE};
        static std::atomic<uint32_t> ipsr_seen{0};
        // Above the test body, which the interrupt comes upon: a higher-priority task woken.
        waiter = spawn("waiter", 17, [] { got = ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY); });
        irq_install(3, [] {
            ipsr_seen = __get_IPSR();
            // Shared by both gives: a call sets it on waking a higher task and otherwise leaves it
            // alone, so the second give, which finds the waiter already readied, doesn't erase the
            // first one's answer.
            BaseType_t w = pdFALSE;
            vTaskNotifyGiveIndexedFromISR(waiter, 1, &w);
            vTaskNotifyGiveIndexedFromISR(waiter, 1, &w);
            woken = w;
            portYIELD_FROM_ISR(w);
        });
        // The waiter must be blocked when the interrupt comes, or the gives would wake nobody and
        // woken would stay pdFALSE.
        sim::kernel::time_settle();
        irq_raise(3);
        sim::kernel::time_settle();
        EXPECT_EQ(ipsr_seen.load(), K47_EXCEPTION_IRQ0 + 3);
        EXPECT_EQ(woken.load(), pdTRUE);
        // Both gives land before the waiter runs, so one take returns 2 and resets the slot's
        // count.
        EXPECT_EQ(got.load(), 2u);
    });
}
