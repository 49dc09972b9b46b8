// Critical sections, interrupt masking and calls from the wrong context.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "support.h"

using namespace ktest;

// Time for another thread to do what it must not: a short sleep, so a loaded machine
// lengthens neither the test nor its chance (yields could each wait a whole time slice).
namespace {
void give_others_a_chance() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

// The first settle lets the waiter block on the empty semaphore, so the give has a task to wake;
// without it the give could merely be stored and the test would show nothing. The flag is read
// while the section is still held, then again after the exit.
TEST(KernelCritical, WakeUpIssuedInsideACriticalSectionTakesEffectAfterIt) {
    sim::test::run(ClockMode::Real, [] {
        static StaticSemaphore_t block;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&block);
        static std::atomic<bool> ran{false};
        spawn("waiter", 16, [] {
            xSemaphoreTake(s, portMAX_DELAY);
            ran = true;
        });
        sim::kernel::time_settle();
        taskENTER_CRITICAL();
        xSemaphoreGive(s);
        give_others_a_chance();
        const bool ran_inside = ran.load();
        taskEXIT_CRITICAL();
        sim::kernel::time_settle();
        EXPECT_FALSE(ran_inside);
        EXPECT_TRUE(ran.load());
    });
}

TEST(KernelCritical, InterruptHandlersAreExcludedByCriticalSectionsAndMasking) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<int> runs{0};
        irq_install(1, [] { runs++; });
        struct Mask {
            const char* name;
            void (*enter)();
            void (*exit)();
        };
        // Static because the lambdas become plain function pointers and can't capture; it carries
        // the mask from enter to exit.
        static UBaseType_t saved;
        const Mask masks[] = {
            {"critical section", [] { taskENTER_CRITICAL(); }, [] { taskEXIT_CRITICAL(); }},
            {"nested critical section",
             [] {
                 taskENTER_CRITICAL();
                 taskENTER_CRITICAL();
             },
             [] {
                 taskEXIT_CRITICAL();
                 // One of two levels is still open here, so the mask must stay up; only the outer
                 // exit may lower it to 0.
                 EXPECT_EQ(__get_BASEPRI(), configMAX_SYSCALL_INTERRUPT_PRIORITY);
                 taskEXIT_CRITICAL();
             }},
            {"PRIMASK", [] { __disable_irq(); }, [] { __enable_irq(); }},
            {"ISR-form mask", [] { saved = taskENTER_CRITICAL_FROM_ISR(); },
             [] { taskEXIT_CRITICAL_FROM_ISR(saved); }},
        };
        for(const Mask& m : masks) {
            SCOPED_TRACE(m.name);
            // The count runs on across the four rows, so each is measured from its own start: the
            // last goes from 3 to 4.
            const int before = runs.load();
            m.enter();
            irq_raise(1);
            give_others_a_chance();
            EXPECT_EQ(runs.load(), before);
            EXPECT_EQ(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(1)), 1u);
            m.exit();
            sim::kernel::time_settle();
            EXPECT_EQ(runs.load(), before + 1);
            EXPECT_EQ(__get_PRIMASK(), 0u);
            EXPECT_EQ(__get_BASEPRI(), 0u);
        }
    });
}

TEST(KernelCritical, MaskingIsPerExecutingContext) {
    sim::test::run(ClockMode::Manual, [] {
        // 99 is a value no check expects, so a task or handler that never ran can't pass for an
        // unmasked one.
        static std::atomic<uint32_t> other_primask{99}, other_basepri{99}, isr_mask{99};
        irq_install(2, [] {
            // The OR is 0 only if both registers read 0 in the handler.
            isr_mask = __get_PRIMASK() | __get_BASEPRI();
            const UBaseType_t s = taskENTER_CRITICAL_FROM_ISR();
            taskEXIT_CRITICAL_FROM_ISR(s);
        });
        __disable_irq();
        __set_BASEPRI(0x50);
        spawn("other", 16, [] {
            other_primask = __get_PRIMASK();
            other_basepri = __get_BASEPRI();
        });
        EXPECT_EQ(__get_PRIMASK(), 1u);
        EXPECT_EQ(__get_BASEPRI(), 0x50u);
        __set_BASEPRI(0);
        __enable_irq();
        sim::kernel::time_settle();
        irq_raise(2);
        sim::kernel::time_settle();
        EXPECT_EQ(other_primask.load(), 0u);
        EXPECT_EQ(other_basepri.load(), 0u);
        EXPECT_EQ(isr_mask.load(), 0u);
        EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
    });
}

// Each case breaks one contract of the kernel and must stop it in an assertion.
TEST(KernelAssertDeathTest, BlockingInsideACriticalSection) {
    expect_kernel_assert([] {
        taskENTER_CRITICAL();
        vTaskDelay(1);
    });
}

TEST(KernelAssertDeathTest, BlockingWithTheSchedulerSuspended) {
    expect_kernel_assert([] {
        static StaticSemaphore_t b;
        SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&b);
        vTaskSuspendAll();
        // The semaphore starts empty and the time-out is not 0, so this take has to block, which a
        // suspended scheduler can't allow.
        xSemaphoreTake(s, 10);
    });
}

TEST(KernelAssertDeathTest, GiveOfAHeldMutexByANonHolder) {
    expect_kernel_assert([] {
        static StaticSemaphore_t b;
        static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&b);
        spawn("holder", 16, [] { xSemaphoreTake(m, 0); });
        // The holder must own the mutex first. Giving a free mutex just returns pdFALSE, so
        // without this settle there may be no assertion.
        sim::kernel::time_settle();
        xSemaphoreGive(m);
    });
}

TEST(KernelAssertDeathTest, TaskOnlyCallFromAnInterruptHandler) {
    expect_kernel_assert([] {
        irq_install(3, [] { xTaskGetTickCount(); });
        irq_raise(3);
        sim::kernel::time_settle();
    });
}

TEST(KernelAssertDeathTest, IsrFormFromATaskWithInterruptsEnabled) {
    expect_kernel_assert([] {
        static StaticSemaphore_t b;
        SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&b);
        xSemaphoreGiveFromISR(s, nullptr);
    });
}

TEST(KernelAssertDeathTest, BlockingCallFromTheMainContext) {
    // The child process re-runs the test program up to this point instead of only forking, since a
    // fork copies just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::test::Options o;
    o.before_start = [] {
        static StaticSemaphore_t b;
        SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&b);
        xSemaphoreTake(s, 10);
    };
    EXPECT_EXIT(sim::test::run(o, [] {}), testing::ExitedWithCode(K47ExitCodeHalt), "FreeRTOS Assert");
}

TEST(KernelAssertDeathTest, EventBitsAboveTheLow24) {
    expect_kernel_assert([] {
        static StaticEventGroup_t b;
        // Bits 0 to 23 are usable; 0x1000000 is bit 24, the first one beyond them.
        xEventGroupSetBits(xEventGroupCreateStatic(&b), 0x1000000);
    });
}

TEST(KernelAssertDeathTest, SecondReaderOfAStreamBuffer) {
    expect_kernel_assert([] {
        static StaticStreamBuffer_t b;
        static uint8_t storage[8];
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &b);
        spawn("reader", 16, [] {
            uint8_t c;
            xStreamBufferReceive(sb, &c, 1, portMAX_DELAY);
        });
        // The first reader has to be waiting before the second read starts; that read finds the
        // buffer empty and, with 10 ticks to wait, would have to register as a second waiter.
        sim::kernel::time_settle();
        uint8_t c;
        xStreamBufferReceive(sb, &c, 1, 10);
    });
}
