// Queues, semaphores, mutexes, event groups and stream buffers.
#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "support.h"

using namespace ktest;

namespace {

struct Message {
    uint32_t id;
    char text[12];
};

// The kernel works in the caller's memory, one control block plus length * sizeof(Message) bytes:
// 3 * 16 = 48 for a queue of three. Both are handed to keep and never freed, so the handle stays
// usable for the whole process.
QueueHandle_t make_queue(UBaseType_t length) {
    auto* block = keep(new StaticQueue_t);
    auto* storage = keep(new uint8_t[length * sizeof(Message)]);
    return xQueueCreateStatic(length, sizeof(Message), storage, block);
}

}  // namespace

TEST(KernelQueue, CopiesByValueInFifoOrderWithFrontAndOverwrite) {
    sim::test::run(ClockMode::Manual, [] {
        QueueHandle_t q = make_queue(3);
        Message m{1, "one"};
        EXPECT_EQ(xQueueSend(q, &m, 0), pdPASS);
        m = {2, "two"};
        EXPECT_EQ(xQueueSendToBack(q, &m, 0), pdPASS);
        m = {0, "zero"};
        // Goes ahead of the two already stored, which is why the receives below see 0, 1, 2.
        EXPECT_EQ(xQueueSendToFront(q, &m, 0), pdPASS);
        std::strcpy(m.text, "changed");  // the queue holds copies
        EXPECT_EQ(uxQueueMessagesWaiting(q), 3u);
        EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
        EXPECT_EQ(xQueueSend(q, &m, 0), errQUEUE_FULL);
        Message out{};
        // A peek copies the front item and leaves it in place, so the loop still gets 0 first.
        EXPECT_EQ(xQueuePeek(q, &out, 0), pdPASS);
        EXPECT_EQ(out.id, 0u);
        for(uint32_t id : {0u, 1u, 2u}) {
            EXPECT_EQ(xQueueReceive(q, &out, 0), pdPASS);
            EXPECT_EQ(out.id, id);
        }
        EXPECT_STREQ(out.text, "two");
        EXPECT_EQ(xQueueReceive(q, &out, 0), errQUEUE_EMPTY);

        QueueHandle_t mailbox = make_queue(1);
        m = {7, "a"};
        xQueueOverwrite(mailbox, &m);
        m = {8, "b"};
        // Replaces the unread 7 instead of failing on the full queue. Overwriting is meant for
        // queues of length one, as here.
        xQueueOverwrite(mailbox, &m);
        EXPECT_EQ(xQueueReceive(mailbox, &out, 0), pdPASS);
        EXPECT_EQ(out.id, 8u);
    });
}

// The receiver first waits 10 ticks on an empty queue and must give up at tick 10, not at 9; its
// second, endless wait must end with the message. The roles then turn, and the body waits on a
// full queue.
TEST(KernelQueue, WaitsTimeOutAtTheirDeadlineAndWakeOnData) {
    sim::test::run(ClockMode::Manual, [] {
        static QueueHandle_t q = make_queue(1);
        static std::atomic<BaseType_t> result{-1};
        static std::atomic<TickType_t> at{0};
        spawn("receiver", 16, [] {
            Message m{};
            result = xQueueReceive(q, &m, 10);
            at = xTaskGetTickCount();
            // Joins both results in one number: an empty first receive is 0, so 10 * 0 + 1 =
            // pdPASS. at then carries the message's id instead of a tick.
            result = 10 * result + xQueueReceive(q, &m, portMAX_DELAY);
            at = m.id;
        });
        sim::kernel::time_settle();
        sim::kernel::time_advance(9);
        EXPECT_EQ(result.load(), -1);
        sim::kernel::time_advance(1);
        EXPECT_EQ(result.load(), errQUEUE_EMPTY);
        EXPECT_EQ(at.load(), 10u);
        Message m{55, "x"};
        xQueueSend(q, &m, 0);
        sim::kernel::time_settle();
        EXPECT_EQ(result.load(), pdPASS);
        EXPECT_EQ(at.load(), 55u);
        // A full queue makes a sender wait until its deadline too.
        xQueueSend(q, &m, 0);
        const TickType_t t0 = xTaskGetTickCount();
        // Manual time moves only when someone moves it. The body is about to block, so another
        // task has to advance the clock to its deadline or the send would never return.
        spawn("advancer", 16, [] { sim::kernel::time_advance(5); });
        EXPECT_EQ(xQueueSend(q, &m, 5), errQUEUE_FULL);
        EXPECT_EQ(xTaskGetTickCount() - t0, 5u);
    });
}

TEST(KernelQueue, IsrFormsFromTheDispatcher) {
    sim::test::run(ClockMode::Manual, [] {
        static QueueHandle_t q = make_queue(2);
        static std::atomic<int> sent{0};
        static std::atomic<UBaseType_t> waiting_in_isr{99};
        irq_install(1, [] {
            // Ids follow the number of successful sends: 100 and 101 are stored, and the third
            // message, 102, is refused.
            Message m{static_cast<uint32_t>(100 + sent.load()), "isr"};
            BaseType_t woken = pdFALSE;
            if(xQueueSendFromISR(q, &m, &woken) == pdPASS) sent++;
            waiting_in_isr = uxQueueMessagesWaitingFromISR(q);
        });
        for(int i = 0; i < 3; i++) {
            irq_raise(1);
            // A line has just one pending bit, so a second raise that came before the handler ran
            // would merge with the first.
            sim::kernel::time_settle();
        }
        EXPECT_EQ(sent.load(), 2);  // the third found the queue full
        EXPECT_EQ(waiting_in_isr.load(), 2u);
        static std::atomic<uint32_t> taken{0};
        irq_install(2, [] {
            Message m{};
            if(xQueueReceiveFromISR(q, &m, nullptr) == pdPASS) taken = m.id;
        });
        irq_raise(2);
        sim::kernel::time_settle();
        EXPECT_EQ(taken.load(), 100u);
    });
}

TEST(KernelSemaphore, BinaryAndCountingCounts) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticSemaphore_t b_block, c_block;
        SemaphoreHandle_t b = xSemaphoreCreateBinaryStatic(&b_block);
        EXPECT_EQ(uxSemaphoreGetCount(b), 0u);  // a binary semaphore starts taken
        EXPECT_EQ(xSemaphoreTake(b, 0), pdFALSE);
        EXPECT_EQ(xSemaphoreGive(b), pdTRUE);
        // The count is already at its limit of one, so the second give is refused, not stored for
        // later.
        EXPECT_EQ(xSemaphoreGive(b), pdFALSE);
        EXPECT_EQ(xSemaphoreTake(b, 0), pdTRUE);

        // At most 3, starting at 2: one give reaches the limit, the next is refused, and exactly
        // three takes empty it.
        SemaphoreHandle_t c = xSemaphoreCreateCountingStatic(3, 2, &c_block);
        EXPECT_EQ(uxSemaphoreGetCount(c), 2u);
        EXPECT_EQ(xSemaphoreGive(c), pdTRUE);
        EXPECT_EQ(xSemaphoreGive(c), pdFALSE);  // at its maximum
        for(int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTake(c, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreTake(c, 0), pdFALSE);
    });
}

TEST(KernelSemaphore, GiveFromAHandlerWakesTheTaker) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticSemaphore_t block;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&block);
        static std::atomic<int> taken{0};
        spawn("taker", 16, [] {
            while(xSemaphoreTake(s, portMAX_DELAY) == pdTRUE) taken++;
        });
        irq_install(4, [] {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(s, &woken);
        });
        // Each give must be taken before the next, because a binary semaphore keeps only one; the
        // settle inside the loop sees to that.
        for(int i = 1; i <= 3; i++) {
            irq_raise(4);
            sim::kernel::time_settle();
            EXPECT_EQ(taken.load(), i);
        }
    });
}

TEST(KernelMutex, HolderQueryAndRecursiveNesting) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticSemaphore_t m_block, r_block;
        static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&m_block);
        static SemaphoreHandle_t r = xSemaphoreCreateRecursiveMutexStatic(&r_block);
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), nullptr);
        EXPECT_EQ(xSemaphoreGive(m), pdFALSE);  // not held: nothing to give
        EXPECT_EQ(xSemaphoreTake(m, 0), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), self);
        EXPECT_EQ(xSemaphoreTake(m, 0), pdFALSE);  // a normal mutex does not nest

        static std::atomic<BaseType_t> other_take{-1};
        static std::atomic<BaseType_t> other_give{-1};
        TaskHandle_t other = spawn("other", 16, [] {
            other_give = xSemaphoreGiveRecursive(r);  // not the holder
            other_take = xSemaphoreTake(m, portMAX_DELAY);
        });
        // Three nested takes, which need three gives: the body is still the holder after two, and
        // a fourth give is refused.
        for(int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTakeRecursive(r, 0), pdTRUE);
        sim::kernel::time_settle();
        EXPECT_EQ(other_give.load(), pdFALSE);
        EXPECT_EQ(other_take.load(), -1);
        EXPECT_EQ(xSemaphoreGive(m), pdTRUE);
        sim::kernel::time_settle();
        EXPECT_EQ(other_take.load(), pdTRUE);
        // The waiter keeps the mutex when its body ends, so the holder can be read without a race.
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), other);

        EXPECT_EQ(xSemaphoreGetMutexHolder(r), self);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdTRUE);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(r), self);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdTRUE);
        EXPECT_EQ(xSemaphoreGetMutexHolder(r), nullptr);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdFALSE);
    });
}

// Looks the task up in a snapshot of all tasks. The base priority is the task's own, without what
// a mutex waiter lends it, which uxTaskPriorityGet would include.
UBaseType_t base_priority_of(TaskHandle_t handle) {
    // Four spare entries in case tasks appear between the count and the snapshot;
    // uxTaskGetSystemState fills in nothing and returns 0 when the array is too small.
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 4);
    const UBaseType_t n = uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr);
    for(UBaseType_t i = 0; i < n; i++)
        if(all[i].xHandle == handle) return all[i].uxBasePriority;
    ADD_FAILURE() << "task not in the snapshot";
    return 0;
}

// The body's priority in order: 10 of its own, 24 lent by the impatient waiter, 20 once that one
// times out, and 12 after the give, which is the base set in between.
TEST(KernelMutex, HolderInheritsTheHighestWaitingPriorityUntilItGives) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticSemaphore_t m_block;
        static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&m_block);
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        vTaskPrioritySet(nullptr, 10);
        ASSERT_EQ(xSemaphoreTake(m, 0), pdTRUE);

        static std::atomic<BaseType_t> waited{-1};
        spawn("waiter", 20, [] {
            waited = xSemaphoreTake(m, portMAX_DELAY);
            xSemaphoreGive(m);
        });
        spawn("impatient", 24, [] { (void)xSemaphoreTake(m, 5); });
        sim::kernel::time_settle();
        EXPECT_EQ(uxTaskPriorityGet(self), 24u);
        EXPECT_EQ(base_priority_of(self), 10u);
        // A new base below the inherited priority waits for the give.
        vTaskPrioritySet(nullptr, 12);
        EXPECT_EQ(uxTaskPriorityGet(self), 24u);

        // The impatient waiter gives up: what the remaining waiter lends is kept.
        sim::kernel::time_advance(5);
        EXPECT_EQ(uxTaskPriorityGet(self), 20u);

        EXPECT_EQ(xSemaphoreGive(m), pdTRUE);
        EXPECT_EQ(uxTaskPriorityGet(self), 12u);
        EXPECT_EQ(base_priority_of(self), 12u);
        sim::kernel::time_settle();
        EXPECT_EQ(waited.load(), pdTRUE);
    });
}

// Two tasks wait on different bits, one for either of 0x3 and one for both of 0x30. The value
// xEventGroupSetBits returns is the group after the woken tasks' clears, while each waiter gets
// the bits as they were before its own.
TEST(KernelEventGroup, SetReturnsTheBitsAfterWokenWaitersClearedTheirs) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t g = xEventGroupCreateStatic(&block);
        static std::atomic<EventBits_t> any_got{0}, all_got{0};
        spawn("any", 16, [] { any_got = xEventGroupWaitBits(g, 0x3, pdTRUE, pdFALSE, portMAX_DELAY); });
        spawn("all", 16, [] { all_got = xEventGroupWaitBits(g, 0x30, pdTRUE, pdTRUE, portMAX_DELAY); });
        sim::kernel::time_settle();
        EXPECT_EQ(xEventGroupSetBits(g, 0x10), 0x10u);  // "all" still waits for 0x20
        // The group becomes 0x10 | 0x101 = 0x111; taking out 0x3 leaves 0x110.
        EXPECT_EQ(xEventGroupSetBits(g, 0x100 | 0x1), 0x110u);  // "any" woke and cleared 0x3
        // 0x110 | 0x20 = 0x130, and without 0x30 that is 0x100.
        EXPECT_EQ(xEventGroupSetBits(g, 0x20), 0x100u);  // "all" woke and cleared 0x30
        sim::kernel::time_settle();
        EXPECT_EQ(any_got.load(), 0x111u);  // the bits when the wait ended, before the clear
        EXPECT_EQ(all_got.load(), 0x130u);
        EXPECT_EQ(xEventGroupClearBits(g, 0x100), 0x100u);  // the bits before
        EXPECT_EQ(xEventGroupGetBits(g), 0u);
    });
}

TEST(KernelEventGroup, WaitFormsTable) {
    // present is set first, then wanted is polled with the given clear and all flags. result is
    // what the poll returns and left is what remains: 0x5 without 0x4 leaves 0x1 in the first row.
    struct Case {
        EventBits_t present, wanted;
        BaseType_t clear, all;
        EventBits_t result, left;
    };
    const Case cases[] = {
        {0x5, 0x4, pdTRUE, pdFALSE, 0x5, 0x1},   // any, cleared
        {0x5, 0x6, pdFALSE, pdFALSE, 0x5, 0x5},  // any, kept
        {0x5, 0x5, pdTRUE, pdTRUE, 0x5, 0x0},    // all present
        {0x1, 0x3, pdTRUE, pdTRUE, 0x1, 0x1},    // all missing: a poll fails with the bits now
        {0x0, 0x800000, pdTRUE, pdFALSE, 0x0, 0x0},
    };
    sim::test::run(ClockMode::Manual, [&] {
        static StaticEventGroup_t block;
        EventGroupHandle_t g = xEventGroupCreateStatic(&block);
        for(const Case& c : cases) {
            // Clears all 24 bits so nothing carries over from the row before.
            xEventGroupClearBits(g, 0xFFFFFF);
            xEventGroupSetBits(g, c.present);
            // With a time-out of 0 this never blocks. A poll that isn't satisfied clears nothing,
            // even with clear set.
            EXPECT_EQ(xEventGroupWaitBits(g, c.wanted, c.clear, c.all, 0), c.result);
            EXPECT_EQ(xEventGroupGetBits(g), c.left);
        }
        const TickType_t t0 = xTaskGetTickCount();
        spawn("advancer", 16, [] { sim::kernel::time_advance(7); });
        // The last row left no bits, so this wait has to run its full 7 ticks, moved on by the
        // advancer, and returns the empty group.
        EXPECT_EQ(xEventGroupWaitBits(g, 0x2, pdTRUE, pdTRUE, 7), 0u);
        EXPECT_EQ(xTaskGetTickCount() - t0, 7u);
    });
}

// In a handler, set and clear only queue a command; the timer-service task applies it later. While
// that task is held at the gate the bits must not change, and once it's let go they must.
TEST(KernelEventGroup, IsrFormsChangeTheBitsOnTheTimerServiceTask) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t g = xEventGroupCreateStatic(&block);
        static std::atomic<EventBits_t> bits_in_isr{0xFF};
        static std::atomic<BaseType_t> set_result{-1};
        irq_install(5, [] {
            BaseType_t woken = pdFALSE;
            set_result = xEventGroupSetBitsFromISR(g, 0x8, &woken);
            bits_in_isr = xEventGroupGetBitsFromISR(g);
        });
        // Keep the timer-service task busy so the deferred set is still queued.
        static StaticSemaphore_t gate_block;
        static SemaphoreHandle_t gate = xSemaphoreCreateBinaryStatic(&gate_block);
        xTimerPendFunctionCall([](void*, uint32_t) { xSemaphoreTake(gate, portMAX_DELAY); }, nullptr, 0, 0);
        // Lets the timer-service task take up the pended function and block in it, so the set
        // raised next has to stay queued.
        sim::kernel::time_settle();
        irq_raise(5);
        sim::kernel::time_settle();
        EXPECT_EQ(set_result.load(), pdPASS);
        EXPECT_EQ(bits_in_isr.load(), 0u);  // not yet applied
        EXPECT_EQ(xEventGroupGetBits(g), 0u);
        xSemaphoreGive(gate);
        sim::kernel::time_settle();
        EXPECT_EQ(xEventGroupGetBits(g), 0x8u);
        irq_install(6, [] { set_result = xEventGroupClearBitsFromISR(g, 0x8); });
        irq_raise(6);
        sim::kernel::time_settle();
        EXPECT_EQ(xEventGroupGetBits(g), 0u);
    });
}

TEST(KernelEventGroup, IsrFormFailsWhenTheTimerCommandQueueIsFull) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticEventGroup_t block;
        static EventGroupHandle_t g = xEventGroupCreateStatic(&block);
        static std::atomic<int> passed{0}, failed{0};
        static StaticSemaphore_t gate_block;
        static SemaphoreHandle_t gate = xSemaphoreCreateBinaryStatic(&gate_block);
        xTimerPendFunctionCall([](void*, uint32_t) { xSemaphoreTake(gate, portMAX_DELAY); }, nullptr, 0, 0);
        // The blocking function must have left the queue by now. If it still held a place, one
        // fewer set would be accepted than the queue is long.
        sim::kernel::time_settle();
        irq_install(7, [] {
            // Three more sets than the queue has places, so exactly three must fail.
            for(int i = 0; i < configTIMER_QUEUE_LENGTH + 3; i++) {
                // The remainder keeps the bit within 0 to 23; i = 24 starts again at bit 0.
                if(xEventGroupSetBitsFromISR(g, 1u << (i % 24), nullptr) == pdPASS) {
                    passed++;
                } else {
                    failed++;
                }
            }
        });
        irq_raise(7);
        sim::kernel::time_settle();
        EXPECT_EQ(passed.load(), configTIMER_QUEUE_LENGTH);
        EXPECT_EQ(failed.load(), 3);
        xSemaphoreGive(gate);
        sim::kernel::time_settle();
        // Full only if the first 24 sets were all accepted, so this check needs a command queue of
        // at least 24 entries.
        EXPECT_EQ(xEventGroupGetBits(g), 0xFFFFFFu);
    });
}

TEST(KernelStreamBuffer, TriggerLevelPartialWritesAndImmediateReceive) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticStreamBuffer_t block;
        static uint8_t storage[9];  // holds 8
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 4, storage, &block);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 8u);
        const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        EXPECT_EQ(xStreamBufferSend(sb, data, 12, 0), 8u);  // what fits
        EXPECT_EQ(xStreamBufferIsFull(sb), pdTRUE);
        uint8_t out[16] = {};
        EXPECT_EQ(xStreamBufferReceive(sb, out, 3, 0), 3u);
        EXPECT_EQ(xStreamBufferReceive(sb, out + 3, 16, 100), 5u);  // stored bytes return at once
        EXPECT_EQ(std::memcmp(out, data, 8), 0);

        // A waiting reader wakes only once the trigger level is reached.
        static std::atomic<size_t> got{0};
        spawn("reader", 16, [] {
            uint8_t buf[16];
            got = xStreamBufferReceive(sb, buf, sizeof(buf), portMAX_DELAY);
        });
        sim::kernel::time_settle();
        // With a trigger level of 4, one to three bytes must leave the blocked reader asleep; the
        // fourth wakes it and it receives all 4.
        for(size_t i = 0; i < 3; i++) {
            xStreamBufferSend(sb, data, 1, 0);
            sim::kernel::time_settle();
            EXPECT_EQ(got.load(), 0u);
        }
        xStreamBufferSend(sb, data, 1, 0);
        sim::kernel::time_settle();
        EXPECT_EQ(got.load(), 4u);
    });
}

TEST(KernelStreamBuffer, WaitingWriterCompletesOnceTheReaderMakesRoom) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticStreamBuffer_t block;
        static uint8_t storage[5];
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &block);
        static std::atomic<size_t> written{0};
        static std::atomic<bool> isr_wrote{false};
        xStreamBufferSend(sb, "abcd", 4, 0);
        // The buffer holds 4 and is full with abcd, so the writer blocks until the read below
        // frees the space.
        spawn("writer", 16, [] { written = xStreamBufferSend(sb, "efgh", 4, portMAX_DELAY); });
        sim::kernel::time_settle();
        EXPECT_EQ(written.load(), 0u);
        char out[8] = {};
        EXPECT_EQ(xStreamBufferReceive(sb, out, 4, 0), 4u);
        sim::kernel::time_settle();
        EXPECT_EQ(written.load(), 4u);
        irq_install(0, [] {
            // The buffer is full with efgh, so the order matters: reading e frees the one place
            // that z then takes, which leaves fghz.
            char c = 0;
            isr_wrote = xStreamBufferReceiveFromISR(sb, &c, 1, nullptr) == 1 && c == 'e' &&
                        xStreamBufferSendFromISR(sb, "z", 1, nullptr) == 1;
        });
        irq_raise(0);
        sim::kernel::time_settle();
        EXPECT_TRUE(isr_wrote.load());
        EXPECT_EQ(xStreamBufferReceive(sb, out, 8, 0), 4u);
        EXPECT_EQ(std::string(out, 4), "fghz");
    });
}

// More than the buffer holds needs only the room of the empty buffer: the send writes
// what fits once the buffer is empty, instead of waiting out its time-out (or for ever).
TEST(KernelStreamBuffer, SendLargerThanTheBufferWaitsOnlyForTheEmptyBuffer) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticStreamBuffer_t block;
        static uint8_t storage[9];  // holds 8
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &block);
        static const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        struct Case {
            const char* name;
            TickType_t timeout;
        };
        for(const Case c : {Case{"bounded", 100}, Case{"forever", portMAX_DELAY}}) {
            // Shared with the writer task. Being static they are not renewed by the loop, so
            // written, returned and timeout are reset before each spawn.
            static std::atomic<size_t> written;
            static std::atomic<TickType_t> returned_at;
            static std::atomic<bool> returned;
            static TickType_t timeout;
            written = 0;
            returned = false;
            timeout = c.timeout;
            ASSERT_EQ(xStreamBufferSend(sb, data, 4, 0), 4u);
            spawn("writer", 16, [] {
                written = xStreamBufferSend(sb, data, sizeof(data), timeout);
                returned_at = xTaskGetTickCount();
                returned = true;
            });
            sim::kernel::time_advance(10);
            EXPECT_FALSE(returned.load()) << c.name;  // 4 stored: not the room of the empty buffer
            uint8_t out[16] = {};
            // Two of four bytes remain, so the buffer is still not empty and the writer must stay
            // blocked even though 6 places are free.
            ASSERT_EQ(xStreamBufferReceive(sb, out, 2, 0), 2u);
            sim::kernel::time_settle();
            EXPECT_FALSE(returned.load()) << c.name;
            // The clock is manual and stands still from here on, so the writer must return at this
            // very tick.
            const TickType_t emptied = xTaskGetTickCount();
            ASSERT_EQ(xStreamBufferReceive(sb, out, 2, 0), 2u);
            sim::kernel::time_settle();
            EXPECT_TRUE(returned.load()) << c.name;
            EXPECT_EQ(written.load(), 8u) << c.name;
            EXPECT_EQ(returned_at.load(), emptied) << c.name;
            // Takes out the 8 bytes that fitted of the 12, which also leaves the buffer empty for
            // the next round and for the last send.
            ASSERT_EQ(xStreamBufferReceive(sb, out, sizeof(out), 0), 8u);
            EXPECT_EQ(std::memcmp(out, data, 8), 0) << c.name;
        }
        // Empty from the start: at once.
        EXPECT_EQ(xStreamBufferSend(sb, data, sizeof(data), portMAX_DELAY), 8u);
    });
}

TEST(KernelStreamBuffer, TriggerLevelStaysBelowTheStorageSize) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticStreamBuffer_t block;
        static uint8_t storage[9];
        StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &block);
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 10), pdFALSE);
        // Storage of 9 holds 8 bytes, so a level of 9 could never be reached and 8 is the highest
        // accepted.
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 9), pdFALSE);
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 8), pdTRUE);
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 0), pdTRUE);
    });
}

// The ISR forms report a higher-priority task woken only for a task above the one the
// interrupt came upon (here the test body, priority 16, the highest able to run).
TEST(KernelIsr, HigherPriorityTaskWokenOnlyForATaskAboveTheRunningOne) {
    // For each kind of wait and for waiter priorities 5, 16 and 20, a handler wakes the waiter
    // with the ISR call of that kind. The waiter must always finish, but only the one at 20 may be
    // reported as woken above the body.
    sim::test::run(ClockMode::Manual, [] {
        static QueueHandle_t q = make_queue(1);
        static StaticSemaphore_t sem_block;
        static SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&sem_block);
        static StaticStreamBuffer_t sb_block;
        static uint8_t sb_storage[9];
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(sb_storage), 1, sb_storage, &sb_block);
        static TaskHandle_t notified = nullptr;
        struct Case {
            const char* name;
            std::function<void()> wait;            // the waiting task's call
            std::function<void(BaseType_t*)> isr;  // what the handler does
        };
        static const std::vector<Case> cases = {
            {"queue send",
             [] {
                 Message m{};
                 xQueueReceive(q, &m, portMAX_DELAY);
             },
             [](BaseType_t* w) {
                 Message m{1, "isr"};
                 xQueueSendFromISR(q, &m, w);
             }},
            {"semaphore give", [] { xSemaphoreTake(sem, portMAX_DELAY); },
             [](BaseType_t* w) { xSemaphoreGiveFromISR(sem, w); }},
            {"notify give", [] { ulTaskNotifyTake(pdTRUE, portMAX_DELAY); },
             [](BaseType_t* w) { vTaskNotifyGiveFromISR(notified, w); }},
            {"stream send",
             [] {
                 uint8_t b[4];
                 xStreamBufferReceive(sb, b, sizeof(b), portMAX_DELAY);
             },
             [](BaseType_t* w) { xStreamBufferSendFromISR(sb, "x", 1, w); }},
        };
        static std::atomic<int> reported{-1};
        // The handler and the waiter both read this index, so it may move on only after the waiter
        // is done; the settle after the raise gives it time for that.
        static size_t current = 0;
        irq_install(3, [] {
            BaseType_t woken = pdFALSE;
            cases[current].isr(&woken);
            reported = woken == pdTRUE ? 1 : 0;
        });
        for(current = 0; current < cases.size(); current++) {
            for(const UBaseType_t priority : {5u, 16u, 20u}) {
                static std::atomic<bool> done;
                done = false;
                notified = spawn("waiter", priority, [] {
                    cases[current].wait();
                    done = true;
                });
                // The waiter must be blocked before the raise, even at priority 5 below the body;
                // otherwise the handler would wake nobody and the flag would stay pdFALSE for 20
                // as well.
                sim::kernel::time_settle();
                // Neither 0 nor 1, so a handler that didn't run can't pass with the answer of an
                // earlier round.
                reported = -1;
                irq_raise(3);
                sim::kernel::time_settle();
                EXPECT_TRUE(done.load()) << cases[current].name;
                EXPECT_EQ(reported.load(), priority > 16 ? 1 : 0) << cases[current].name << " waking priority " << priority;
            }
        }
    });
}
