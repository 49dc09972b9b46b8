// The tick: manual advance with deadline wake-ups, the 32-bit wrap, real and scaled time.
#include <atomic>
#include <chrono>

#include "queue.h"
#include "support.h"
#include "timers.h"

using namespace ktest;

namespace {
sim::test::Options manual_from(TickType_t start) {
    sim::test::Options o;
    o.clock = ClockMode::Manual;
    o.start_tick = start;
    return o;
}
}  // namespace

TEST(KernelTime, AdvanceWakesEveryDeadlineInOrderAndReturnsWhenAllBlockAgain) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<int> wakes[4];
        static const TickType_t periods[4] = {1, 3, 7, 1000};
        for(int i = 0; i < 4; i++) {
            spawn("sleeper", 16, [i] {
                for(;;) {
                    vTaskDelay(periods[i]);
                    wakes[i]++;
                }
            });
        }
        sim::kernel::time_settle();
        sim::kernel::time_advance(21);
        EXPECT_EQ(wakes[0].load(), 21);
        EXPECT_EQ(wakes[1].load(), 7);
        EXPECT_EQ(wakes[2].load(), 3);
        EXPECT_EQ(wakes[3].load(), 0);
        sim::kernel::time_advance(979);  // the long stretch is skipped, the deadline is not
        EXPECT_EQ(wakes[3].load(), 1);
        EXPECT_EQ(xTaskGetTickCount(), 1000u);
    });
}

TEST(KernelTime, TickCountStartsWhereTheTestSetsIt) {
    sim::test::run(manual_from(123456), [] {
        EXPECT_EQ(xTaskGetTickCount(), 123456u);
        sim::kernel::time_advance(4);
        EXPECT_EQ(xTaskGetTickCount(), 123460u);
    });
}

TEST(KernelTime, DeadlinesTimersAndTimeoutsCrossThe32BitWrap) {
    sim::test::run(manual_from(0xFFFFFFF0u), [] {
        static std::atomic<TickType_t> delay_woke{0}, timer_fired{0}, timeout_at{0};
        spawn("delay", 16, [] {
            vTaskDelay(0x20);
            delay_woke = xTaskGetTickCount();
        });
        static StaticQueue_t qb;
        static uint8_t qs[4];
        static QueueHandle_t q = xQueueCreateStatic(1, 4, qs, &qb);
        spawn("timeout", 16, [] {
            uint32_t v;
            xQueueReceive(q, &v, 0x18);
            timeout_at = xTaskGetTickCount();
        });
        static StaticTimer_t tb;
        TimerHandle_t t = xTimerCreateStatic("wrap", 0x14, pdFALSE, nullptr,
                                             [](TimerHandle_t) { timer_fired = xTaskGetTickCount(); }, &tb);
        xTimerStart(t, portMAX_DELAY);
        sim::kernel::time_settle();
        sim::kernel::time_advance(0x0F);
        EXPECT_EQ(xTaskGetTickCount(), 0xFFFFFFFFu);
        EXPECT_EQ(delay_woke.load(), 0u);
        sim::kernel::time_advance(0x11);
        EXPECT_EQ(xTaskGetTickCount(), 0x10u);
        EXPECT_EQ(timer_fired.load(), 0x4u);
        EXPECT_EQ(timeout_at.load(), 0x8u);
        EXPECT_EQ(delay_woke.load(), 0x10u);
    });
}

// Real-time ticks may fall behind the host clock on a loaded host and catch up
// later, so "never ahead" is checked over the whole run: the ticks since the
// kernel started against the host time since just before it did.
namespace {
std::chrono::steady_clock::time_point g_before_start;
long host_ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_before_start)
        .count();
}
}  // namespace

TEST(KernelTime, RealTimeTicksAtOneKilohertz) {
    g_before_start = std::chrono::steady_clock::now();
    sim::test::run(ClockMode::Real, [] {
        const TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(50);
        const TickType_t t1 = xTaskGetTickCount();
        EXPECT_GE(t1 - t0, 50u);
        EXPECT_LE(t1, static_cast<TickType_t>(host_ms_since_start()) + 2);  // the tick does not outrun the host clock
    });
}

// Tickless real time: wraps at which no time-out falls pass without their
// interrupt, the tick reads as it would tick by tick, and a time-out set
// inside such a stretch still ends on time.
std::atomic<unsigned> g_tick_handlers{0};
void counting_tick_handler() {
    g_tick_handlers++;
    xPortSysTickHandler();
}

TEST(KernelTime, RealTimeLetsQuietTicksPassWithoutTheirInterrupt) {
    g_before_start = std::chrono::steady_clock::now();
    sim::test::run(ClockMode::Real, [] {
        sim::chip::vector_set(sim::chip::kExceptionSysTick, counting_tick_handler);
        const TickType_t t0 = xTaskGetTickCount();
        const unsigned handlers0 = g_tick_handlers;
        vTaskDelay(100);
        const TickType_t t1 = xTaskGetTickCount();
        EXPECT_GE(t1 - t0, 100u);
        EXPECT_LE(t1, static_cast<TickType_t>(host_ms_since_start()) + 2);  // never ahead of the host clock
        EXPECT_LT(g_tick_handlers - handlers0, 20u);  // the deadline's tick, not a hundred

        // Nobody waits with a time-out now: the stretch runs long. A delay set inside it
        // ends it and returns at its own tick, not at the stretch's end.
        const TickType_t t2 = xTaskGetTickCount();
        vTaskDelay(5);
        const TickType_t t3 = xTaskGetTickCount();
        EXPECT_GE(t3 - t2, 5u);
        EXPECT_LT(t3 - t2, 500u);
    });
}

TEST(KernelTime, AdvanceReturnsOnlyAfterAChainOfWakeUpsHasRun) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticQueue_t qb[3];
        static uint8_t qs[3][4];
        static QueueHandle_t q[3];
        for(int i = 0; i < 3; i++) q[i] = xQueueCreateStatic(1, 4, qs[i], &qb[i]);
        static std::atomic<uint32_t> last{0};
        spawn("first", 16, [] {
            vTaskDelay(5);
            const uint32_t v = xTaskGetTickCount();
            xQueueSend(q[0], &v, portMAX_DELAY);
        });
        for(int i = 0; i < 2; i++) {
            spawn("relay", 16, [i] {
                uint32_t v = 0;
                xQueueReceive(q[i], &v, portMAX_DELAY);
                xQueueSend(q[i + 1], &v, portMAX_DELAY);
            });
        }
        spawn("last", 16, [] {
            uint32_t v = 0;
            xQueueReceive(q[2], &v, portMAX_DELAY);
            last = v;
        });
        sim::kernel::time_advance(5);
        EXPECT_EQ(last.load(), 5u);
    });
}
