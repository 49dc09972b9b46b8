// Software timers and pended calls on "TimersSrv".
#include <atomic>
#include <mutex>
#include <vector>

#include "semphr.h"
#include "support.h"
#include "timers.h"

using namespace ktest;

namespace {
// Callbacks append on the timer service task while the test body reads from its own task, so both
// sides take this lock around the vector.
std::mutex log_mutex;
std::vector<std::pair<int, TickType_t>> fired;  // (timer id, tick)

void record(TimerHandle_t t) {
    std::lock_guard<std::mutex> lk(log_mutex);
    // The tick is read when the callback runs, so an entry shows when the timer was served, not
    // when it was due.
    fired.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(pvTimerGetTimerID(t))), xTaskGetTickCount());
}

std::vector<std::pair<int, TickType_t>> take_log() {
    // Copying and clearing under one lock means each expectation sees just the entries since the
    // previous call, and none is lost in between.
    std::lock_guard<std::mutex> lk(log_mutex);
    auto copy = fired;
    fired.clear();
    return copy;
}

TimerHandle_t make_timer(int id, TickType_t period, bool reload) {
    // The timer is built inside the buffer passed here, so that storage has to outlive every later
    // use of the handle.
    return xTimerCreateStatic("t", period, reload ? pdTRUE : pdFALSE, reinterpret_cast<void*>(static_cast<intptr_t>(id)),
                              record, keep(new StaticTimer_t));
}
}  // namespace

TEST(KernelTimer, OneShotAndPeriodicFireAtTheirTicks) {
    sim::test::run(ClockMode::Manual, [] {
        TimerHandle_t once = make_timer(1, 5, false);
        TimerHandle_t every = make_timer(2, 3, true);
        EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
        xTimerStart(once, portMAX_DELAY);
        xTimerStart(every, portMAX_DELAY);
        // Both periods run from tick 0: the one-shot is due at 5, the periodic one at 3, 6 and 9,
        // and its next expiry at 12 lies past the advance.
        sim::kernel::time_advance(10);
        EXPECT_EQ(take_log(), (std::vector<std::pair<int, TickType_t>>{{2, 3}, {1, 5}, {2, 6}, {2, 9}}));
        EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
        EXPECT_EQ(xTimerIsTimerActive(every), pdTRUE);
        xTimerStop(every, portMAX_DELAY);
        // The advance settles first, so the queued stop is processed at tick 10, before the expiry
        // at 12 can be reached.
        sim::kernel::time_advance(10);
        EXPECT_TRUE(take_log().empty());
        xTimerChangePeriod(every, 4, portMAX_DELAY);  // also starts it
        sim::kernel::time_advance(4);
        // A period change counts from the tick at which the service handles it: 20 + 4 = 24. The
        // reload then moves the start to 24, hence the expiry time of 28 below.
        EXPECT_EQ(take_log(), (std::vector<std::pair<int, TickType_t>>{{2, 24}}));
        EXPECT_EQ(xTimerGetPeriod(every), 4u);
        EXPECT_EQ(xTimerGetExpiryTime(every), 28u);
    });
}

TEST(KernelTimer, StartFromAHandlerCountsFromTheTickItWasSent) {
    sim::test::run(ClockMode::Manual, [] {
        static TimerHandle_t t = make_timer(3, 10, false);
        irq_install(2, [] {
            BaseType_t woken = pdFALSE;
            xTimerStartFromISR(t, &woken);
        });
        sim::kernel::time_advance(2);
        irq_raise(2);
        // The start command carries tick 2, so expiry is 2 + 10 = 12. Running on to 14 would also
        // reveal a late or repeated firing.
        sim::kernel::time_advance(12);
        EXPECT_EQ(take_log(), (std::vector<std::pair<int, TickType_t>>{{3, 12}}));
    });
}

TEST(KernelTimer, PendedCallRunsAfterEarlierCommandsAndTheCallbackInProgress) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticSemaphore_t gate_block;
        static SemaphoreHandle_t gate = xSemaphoreCreateBinaryStatic(&gate_block);
        static std::atomic<int> order{0};
        static std::atomic<int> callback_done_at{0}, pended_at{0};
        static StaticTimer_t tb;
        TimerHandle_t t = xTimerCreateStatic("slow", 1, pdFALSE, nullptr,
                                             [](TimerHandle_t) {
                                                 // The semaphore starts empty, so this blocks the
                                                 // service task itself, and commands sent meanwhile
                                                 // stay in its queue.
                                                 xSemaphoreTake(gate, portMAX_DELAY);
                                                 callback_done_at = ++order;
                                             },
                                             &tb);
        xTimerStart(t, portMAX_DELAY);
        sim::kernel::time_advance(1);  // the callback is now running and waits on the gate
        // The one-shot was already deactivated before its callback ran, so this stop changes
        // nothing but sits ahead of the pended call in the FIFO queue.
        xTimerStop(t, portMAX_DELAY);
        xTimerPendFunctionCall([](void*, uint32_t) { pended_at = ++order; }, nullptr, 0, portMAX_DELAY);
        sim::kernel::time_settle();
        // Stamps come from a pre-increment and start at 1, so 0 means the call has not run.
        EXPECT_EQ(pended_at.load(), 0);
        xSemaphoreGive(gate);
        sim::kernel::time_settle();
        EXPECT_EQ(callback_done_at.load(), 1);
        EXPECT_EQ(pended_at.load(), 2);
    });
}

void record_and_pend(TimerHandle_t t) {
    record(t);
    // The pended call carries the timer's id plus 100.
    const uint32_t id = static_cast<uint32_t>(reinterpret_cast<intptr_t>(pvTimerGetTimerID(t)));
    // The wait is 0 because this runs on the task that empties the queue; blocking on a full queue
    // would make it wait for itself.
    xTimerPendFunctionCall(
        [](void*, uint32_t pended_id) {
            std::lock_guard<std::mutex> lk(log_mutex);
            fired.emplace_back(static_cast<int>(pended_id), xTaskGetTickCount());
        },
        nullptr, id + 100, 0);
}

// The kernel's order: timers due on the same tick in the order they were started, and
// the commands a callback queued before the next due timer runs.
TEST(KernelTimer, SameTickTimersFireInStartOrderWithTheirQueuedCallsBetween) {
    sim::test::run(ClockMode::Manual, [] {
        std::vector<TimerHandle_t> timers;
        for(int id = 1; id <= 4; id++) {
            timers.push_back(xTimerCreateStatic("t", 5, pdFALSE, reinterpret_cast<void*>(static_cast<intptr_t>(id)),
                                                record_and_pend, keep(new StaticTimer_t)));
        }
        // Started in the order 3, 1, 4, 2, all in the same tick.
        for(int index : {2, 0, 3, 1}) xTimerStart(timers[index], portMAX_DELAY);
        sim::kernel::time_advance(5);
        // Equal expiries are inserted behind existing ones, which keeps 3, 1, 4, 2, and the queue
        // is drained after each callback, which puts 103 before 1.
        EXPECT_EQ(take_log(), (std::vector<std::pair<int, TickType_t>>{
                                  {3, 5}, {103, 5}, {1, 5}, {101, 5}, {4, 5}, {104, 5}, {2, 5}, {102, 5}}));

        // A restart sends the timer behind the others due on the same tick.
        TimerHandle_t a = make_timer(7, 4, true);
        TimerHandle_t b = make_timer(8, 2, true);
        xTimerStart(a, portMAX_DELAY);
        xTimerStart(b, portMAX_DELAY);
        sim::kernel::time_advance(8);
        // Starting at tick 5, timer 8 fires at 7 and is requeued for 9 behind timer 7, which
        // already waits there. The same happens at 11 for tick 13.
        EXPECT_EQ(take_log(), (std::vector<std::pair<int, TickType_t>>{{8, 7}, {7, 9}, {8, 9}, {8, 11}, {7, 13}, {8, 13}}));
    });
}

TEST(KernelTimerDeathTest, ZeroPeriodStopsTheSystemOnTheTimerServiceTask) {
    expect_kernel_assert([] {
        TimerHandle_t t = make_timer(4, 5, false);
        // Sending accepts the zero; the assertion is reached when the service processes the
        // command, so the settle below lets it run.
        xTimerChangePeriod(t, 0, portMAX_DELAY);
        sim::kernel::time_settle();
    });
}
