// Producer/consumer soaks on every primitive, in real time, bounded by item counts.
#include <atomic>
#include <cstring>

#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "support.h"

using namespace ktest;

namespace {
constexpr uint32_t kItems = 3000;

// Polls once a tick so the workers get the processor. Each worker raises done after its last
// write, so once the count is reached its plain counters can be read without a lock.
void wait_done(std::atomic<int>& done, int expected) {
    while(done.load() < expected) vTaskDelay(1);
}
}  // namespace

TEST(KernelSoak, QueueBetweenTwoProducersAndAConsumerKeepsEveryItemInOrderPerProducer) {
    sim::test::run(ClockMode::Real, [] {
        static StaticQueue_t qb;
        static uint32_t qs[4];
        static QueueHandle_t q = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(qs), &qb);
        static std::atomic<int> done{0};
        static uint64_t sum = 0;
        static bool ordered = true;
        for(uint32_t p = 0; p < 2; p++) {
            // p is captured by value: the loop variable may have moved on or gone by the time the
            // producer uses it.
            spawn("producer", 16, [p] {
                for(uint32_t i = 1; i <= kItems; i++) {
                    // Bit 31 names the producer and the rest is the item number, so item 3 of
                    // producer 1 travels as 0x80000003.
                    const uint32_t v = (p << 31) | i;
                    xQueueSend(q, &v, portMAX_DELAY);
                }
                done++;
            });
        }
        spawn("consumer", 16, [] {
            uint32_t last[2] = {0, 0};
            for(uint32_t n = 0; n < 2 * kItems; n++) {
                uint32_t v = 0;
                xQueueReceive(q, &v, portMAX_DELAY);
                const uint32_t p = v >> 31, i = v & 0x7FFFFFFF;
                // Within one producer each number must follow its predecessor; a lost, repeated or
                // swapped item breaks this, while the two producers may interleave freely.
                if(i != last[p] + 1) ordered = false;
                last[p] = i;
                sum += i;
            }
            done++;
        });
        wait_done(done, 3);
        EXPECT_TRUE(ordered);
        // Twice the sum of 1 to 3000, which is 9,003,000.
        EXPECT_EQ(sum, 2ull * kItems * (kItems + 1) / 2);
    });
}

TEST(KernelSoak, MutexAndRecursiveMutexSerialiseWriters) {
    sim::test::run(ClockMode::Real, [] {
        static StaticSemaphore_t mb, rb;
        static SemaphoreHandle_t m = xSemaphoreCreateMutexStatic(&mb);
        static SemaphoreHandle_t r = xSemaphoreCreateRecursiveMutexStatic(&rb);
        static uint32_t plain = 0, nested = 0;
        static std::atomic<int> done{0};
        for(int w = 0; w < 3; w++) {
            spawn("writer", 16, [] {
                for(uint32_t i = 0; i < kItems; i++) {
                    xSemaphoreTake(m, portMAX_DELAY);
                    // A plain read and write back: two writers in here at once could lose an
                    // increment and leave less than 9000 at the end.
                    plain = plain + 1;
                    xSemaphoreGive(m);
                    xSemaphoreTakeRecursive(r, portMAX_DELAY);
                    // Taken twice to nest, so both gives below are needed before another writer
                    // gets in.
                    xSemaphoreTakeRecursive(r, portMAX_DELAY);
                    nested = nested + 1;
                    xSemaphoreGiveRecursive(r);
                    xSemaphoreGiveRecursive(r);
                }
                done++;
            });
        }
        wait_done(done, 3);
        EXPECT_EQ(plain, 3 * kItems);
        EXPECT_EQ(nested, 3 * kItems);
    });
}

TEST(KernelSoak, CountingSemaphoreFromTaskAndInterruptProducers) {
    sim::test::run(ClockMode::Real, [] {
        static StaticSemaphore_t sb;
        static SemaphoreHandle_t s = xSemaphoreCreateCountingStatic(8, 0, &sb);
        static std::atomic<uint32_t> given{0}, taken{0};
        static std::atomic<int> done{0};
        irq_install(1, [] {
            // The semaphore may be at its limit of 8; only gives that succeed are counted, as the
            // consumer can take no others.
            if(xSemaphoreGiveFromISR(s, nullptr) == pdPASS) given++;
        });
        spawn("task-producer", 16, [] {
            for(uint32_t i = 0; i < kItems; i++) {
                while(xSemaphoreGive(s) != pdPASS) taskYIELD();
                given++;
                irq_raise(1);
                if(i % 64 == 0) vTaskDelay(1);
            }
            done++;
        });
        spawn("consumer", 16, [] {
            for(;;) {
                // A time-out ends the loop only when done is 1, meaning the producer has finished.
                // Those 50 empty ticks leave room for a last raised interrupt to give; a time-out
                // before that just tries again.
                if(xSemaphoreTake(s, 50) == pdPASS) {
                    taken++;
                } else if(done.load() == 1) {
                    break;
                }
            }
            done++;
        });
        wait_done(done, 2);
        EXPECT_EQ(taken.load(), given.load());
        EXPECT_GE(given.load(), kItems);
    });
}

TEST(KernelSoak, EventGroupAndNotificationHandshakes) {
    sim::test::run(ClockMode::Real, [] {
        static StaticEventGroup_t gb;
        static EventGroupHandle_t g = xEventGroupCreateStatic(&gb);
        static TaskHandle_t ponger;
        static std::atomic<int> done{0};
        static uint32_t rounds = 0;
        // The task reads this handle itself, but only after its event rounds. These need the
        // pinger, which is spawned after the assignment, so the handle is set by then.
        ponger = spawn("ponger", 16, [] {
            for(uint32_t i = 0; i < kItems; i++) {
                // Clears 0x1 on waking, and the pinger sets it again only after seeing 0x2, so no
                // round can merge with the next.
                xEventGroupWaitBits(g, 0x1, pdTRUE, pdTRUE, portMAX_DELAY);
                xEventGroupSetBits(g, 0x2);
            }
            for(uint32_t i = 0; i < kItems; i++) xTaskNotifyGiveIndexed(ponger, 1);  // to itself: counts
            ulTaskNotifyTakeIndexed(1, pdTRUE, 0);
            done++;
        });
        spawn("pinger", 16, [] {
            for(uint32_t i = 0; i < kItems; i++) {
                xEventGroupSetBits(g, 0x1);
                xEventGroupWaitBits(g, 0x2, pdTRUE, pdTRUE, portMAX_DELAY);
                rounds++;
            }
            done++;
        });
        wait_done(done, 2);
        EXPECT_EQ(rounds, kItems);
        EXPECT_EQ(xEventGroupGetBits(g), 0u);
    });
}

TEST(KernelSoak, StreamBufferCarriesEveryByteOnce) {
    sim::test::run(ClockMode::Real, [] {
        static StaticStreamBuffer_t sbb;
        static uint8_t storage[33];
        static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof(storage), 5, storage, &sbb);
        static std::atomic<int> done{0};
        static uint64_t sum = 0;
        static size_t count = 0;
        constexpr size_t kBytes = 60000;
        spawn("writer", 16, [] {
            uint8_t chunk[23];
            size_t sent = 0;
            while(sent < kBytes) {
                const size_t n = std::min(sizeof(chunk), kBytes - sent);
                // Byte k of the stream is 7k modulo 256, so byte 40 is 280 - 256 = 24; neighbours
                // differ, and a dropped or doubled byte shows as a mismatch.
                for(size_t i = 0; i < n; i++) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
                // A send may store only part of the chunk; off marks where the next one goes on.
                size_t off = 0;
                while(off < n) off += xStreamBufferSend(sb, chunk + off, n - off, portMAX_DELAY);
                sent += n;
            }
            done++;
        });
        spawn("reader", 16, [] {
            uint8_t buf[17];
            while(count < kBytes) {
                const size_t n = xStreamBufferReceive(sb, buf, sizeof(buf), portMAX_DELAY);
                for(size_t i = 0; i < n; i++) {
                    // Not a total here: sum stays 0 unless a byte is wrong.
                    if(buf[i] != static_cast<uint8_t>((count + i) * 7)) sum = ~0ull;
                }
                count += n;
            }
            done++;
        });
        wait_done(done, 2);
        EXPECT_EQ(count, kBytes);
        EXPECT_EQ(sum, 0u);
    });
}
