// Event flags, message queues, mutexes, semaphores, stream buffers, software
// timers and the API lock on the simulated kernel: results, timeouts,
// interrupt forms and the event-loop signals.
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/api_lock.h>
#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <core/timer.h>
#include <sim/chip/core.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// The event loop's side of a notification: here it records which watcher was woken.
namespace {
// Guards notified: the operations under test also run in interrupt handlers and on other threads,
// while the test thread drains the list.
std::mutex notified_mutex;
std::vector<VexaEventLoopItem*> notified;
} // namespace

// Appends without merging duplicates, so the list keeps call order and two puts in a row show up
// as two entries.
extern "C" void __vexa_event_loop_item_notify(VexaEventLoopItem* item) {
    std::lock_guard<std::mutex> lock(notified_mutex);
    notified.push_back(item);
}

namespace {

// Made-up addresses that are only stored and compared here, not dereferenced. They differ from
// each other and from null, so a test can tell which direction was signalled.
VexaEventLoopItem* const kWatchIn = reinterpret_cast<VexaEventLoopItem*>(0x1000);
VexaEventLoopItem* const kWatchOut = reinterpret_cast<VexaEventLoopItem*>(0x2000);

// Watches both directions of an object as an event loop would.
struct Watch {
    // Points at the link obtained from the watched object, so a Watch has to be destroyed before
    // that object is freed.
    VexaEventLoopLink* link;
    // The closing take() throws away notifications left over from earlier steps, so the first
    // take() in a test reports only what happened since the watch began.
    Watch(const VexaEventLoopContract& contract, void* object) : link(contract.get_link(object)) {
        link->item_in = kWatchIn;
        link->item_out = kWatchOut;
        take();
    }
    // Detaches both items. Freeing a flag that still has one attached stops on vexa_check, as
    // FreeingAWatchedFlagStops shows.
    ~Watch() {
        link->item_in = nullptr;
        link->item_out = nullptr;
    }
    // Swapping with an empty vector reads and clears the list under one lock, so a notification
    // arriving meanwhile lands in this result or in the next one and is not lost.
    std::vector<VexaEventLoopItem*> take() {
        std::lock_guard<std::mutex> lock(notified_mutex);
        std::vector<VexaEventLoopItem*> seen;
        seen.swap(notified);
        return seen;
    }
};

using Items = std::vector<VexaEventLoopItem*>;

// Runs `body` in an interrupt handler and waits for it to finish.
void run_in_isr(std::function<void()> body) {
    // Static because the handler below is a lambda without captures. That leaves one slot for the
    // body, so calls must not overlap or nest.
    static std::function<void()> pending;
    static std::atomic<bool> done;
    constexpr uint32_t exception = 16 + 62;
    pending = std::move(body);
    // Reset before the exception is pended. A true left by the previous call would end the wait
    // loop before this body had run.
    done = false;
    // done is set after the body returns, so the caller can read variables the body wrote by
    // reference once the loop ends.
    sim::chip::vector_set(exception, [] {
        pending();
        done = true;
    });
    // The vector is in place before the exception is enabled and pended, so the handler that runs
    // is the one for this body.
    sim::chip::exception_enable(exception, true);
    sim::chip::exception_pend(exception);
    while(!done) vexa_delay_tick(0);
}

// Boots the kernel in a child run, executes the body there and expects the halt exit code plus a
// crash line. The pieces are joined without a space: "[TestThread] vexa_check failed" is searched
// for as "[CRASH][TestThread] vexa_check failed". The bracketed name tells which thread stopped.
void expect_crash(const std::function<void()>& body, const char* origin_and_message) {
    static const std::function<void()>* pending;
    // The inner lambdas cannot capture, so the body reaches them through this static pointer. It
    // refers to the caller's object, which outlives the child run.
    pending = &body;
    const VexaTestChild child = vexa_test_child_run([] { vexa_test_boot([] { (*pending)(); }); });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    EXPECT_NE(child.output.find(std::string("[CRASH]") + origin_and_message), std::string::npos) << child.output;
}

// ---- event flag ----

TEST(EventFlag, AllUsableBitsSetLeaveNoRoomOut) {
    vexa_test_boot([] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        // A new flag has no bits set: there is room to set some (Out) and nothing to read (In).
        EXPECT_TRUE(vexa_event_flag_event_loop_contract.get_level(flag, VexaEventLoopEventOut));
        EXPECT_FALSE(vexa_event_flag_event_loop_contract.get_level(flag, VexaEventLoopEventIn));
        {
            // The inner scope ends the watch before the flag is freed further down.
            Watch watch(vexa_event_flag_event_loop_contract, flag);
            // The mask covers bits 0 to 23, all that a caller may set; bit 24 is rejected in
            // TopBitsAreAContractViolation.
            EXPECT_EQ(vexa_event_flag_set(flag, 0x00FFFFFF), 0x00FFFFFFu);
            EXPECT_EQ(watch.take(), Items{kWatchIn});
            EXPECT_FALSE(vexa_event_flag_event_loop_contract.get_level(flag, VexaEventLoopEventOut));
            EXPECT_TRUE(vexa_event_flag_event_loop_contract.get_level(flag, VexaEventLoopEventIn));
            // Clear returns the value from before the change: 0x00FFFFFF here, although the flag
            // now holds 0x00FFFFF0. The next clear returns that smaller value.
            EXPECT_EQ(vexa_event_flag_clear(flag, 0x0F), 0x00FFFFFFu);
            EXPECT_EQ(watch.take(), Items{kWatchOut});
            EXPECT_EQ(vexa_event_flag_clear(flag, 0x0F), 0x00FFFFF0u); // nothing cleared: no signal
            EXPECT_EQ(watch.take(), Items{});
        }
        EXPECT_EQ(vexa_event_flag_get(flag), 0x00FFFFF0u);
        vexa_event_flag_free(flag);
    });
}

TEST(EventFlag, WaitForAllWithOneBitMissing) {
    vexa_test_boot(VexaTestBoot{.clock = sim::kernel::ClockMode::Real}, [] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        vexa_event_flag_set(flag, 0x1);
        // Bit 0x2 is missing. With a zero timeout the failure is reported as Resource; only a wait
        // that really ran out, as below, reports Timeout.
        EXPECT_EQ(vexa_event_flag_wait(flag, 0x3, VexaFlagWaitAll, 0), VexaFlagErrorResource);
        const uint32_t start = vexa_get_tick();
        EXPECT_EQ(vexa_event_flag_wait(flag, 0x3, VexaFlagWaitAll, 10), VexaFlagErrorTimeout);
        EXPECT_GE(vexa_get_tick() - start, 10u);
        // The two failed waits did not consume bit 0x1, and NoClear leaves it set here too. The
        // following wait without NoClear takes it, which leaves zero.
        EXPECT_EQ(vexa_event_flag_wait(flag, 0x3, VexaFlagWaitAny | VexaFlagNoClear, 0), 0x1u);
        EXPECT_EQ(vexa_event_flag_wait(flag, 0x1, VexaFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(vexa_event_flag_get(flag), 0u);
        vexa_event_flag_free(flag);
    });
}

VexaEventFlag* shared_flag;

int32_t flag_waiter(void* context) {
    (void)context;
    // Without NoClear a successful wait removes bit 0x1 from the flag, which is what the setter
    // sees in its return value.
    return static_cast<int32_t>(vexa_event_flag_wait(shared_flag, 0x1, VexaFlagWaitAny, VexaWaitForever));
}

TEST(EventFlag, SetReturnsTheBitsLeftAfterWaitersTookTheirs) {
    vexa_test_boot([] {
        shared_flag = vexa_event_flag_alloc();
        VexaThread* waiter = vexa_thread_alloc_ex("Waiter", 4096, flag_waiter, nullptr);
        vexa_thread_start(waiter);
        // Lets the waiter reach its wait before the bits are set. With nobody waiting yet, set
        // would have no bit taken from it and could not return 0x2.
        sim::kernel::time_settle();
        // Of 0x3 the waiter takes 0x1, so 0x2 is left.
        EXPECT_EQ(vexa_event_flag_set(shared_flag, 0x3), 0x2u);
    });
}

TEST(EventFlag, FromAnInterruptTheChangeWaitsForTheTimerTask) {
    vexa_test_boot([] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        Watch watch(vexa_event_flag_event_loop_contract, flag);
        uint32_t result = 0;
        run_in_isr([&] { result = vexa_event_flag_set(flag, 0x5); });
        EXPECT_EQ(result, 0x5u);
        // The In signal is already recorded before time_settle lets the timer task run; the flag's
        // value is read only after that.
        EXPECT_EQ(watch.take(), Items{kWatchIn});
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_event_flag_get(flag), 0x5u);
        run_in_isr([&] { result = vexa_event_flag_clear(flag, 0x4); });
        // Clear reports the bits from before the change, 0x5. After the timer task has run, 0x5
        // without 0x4 leaves 0x1.
        EXPECT_EQ(result, 0x5u);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_event_flag_get(flag), 0x1u);
    });
}

TEST(EventFlagDeathTest, TopBitsAreAContractViolation) {
    expect_crash(
        [] {
            VexaEventFlag* flag = vexa_event_flag_alloc();
            // Bit 24 is the first one above the usable mask 0x00FFFFFF.
            vexa_event_flag_set(flag, 1U << 24);
        },
        "[TestThread] vexa_check failed");
}

TEST(EventFlagDeathTest, FreeingAWatchedFlagStops) {
    expect_crash(
        [] {
            VexaEventFlag* flag = vexa_event_flag_alloc();
            // Attached directly and not through Watch, whose destructor would detach it again.
            vexa_event_flag_event_loop_contract.get_link(flag)->item_in = kWatchIn;
            vexa_event_flag_free(flag);
        },
        "[TestThread] vexa_check failed");
}

TEST(EventFlagDeathTest, LevelOfAnImpossibleDirectionIsFatal) {
    expect_crash(
        [] {
            VexaEventFlag* flag = vexa_event_flag_alloc();
            // The mask is not a single direction, so no level can be given for it. This ends in a
            // fatal error and not in a failed vexa_check.
            vexa_event_flag_event_loop_contract.get_level(flag, VexaEventLoopEventMask);
        },
        "[TestThread] Fatal Error");
}

// ---- message queue ----

TEST(MessageQueue, EmptyQueuePollsAndTimesOut) {
    vexa_test_boot(VexaTestBoot{.clock = sim::kernel::ClockMode::Real}, [] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t message = 0;
        // As with the event flag, an empty queue gives Resource for a zero timeout and Timeout
        // once a real wait has run out.
        EXPECT_EQ(vexa_message_queue_get(queue, &message, 0), VexaStatusErrorResource);
        const uint32_t start = vexa_get_tick();
        EXPECT_EQ(vexa_message_queue_get(queue, &message, 10), VexaStatusErrorTimeout);
        EXPECT_GE(vexa_get_tick() - start, 10u);
        vexa_message_queue_free(queue);
    });
}

TEST(MessageQueue, MessagesComeOutInOrderAndSignalBothWays) {
    vexa_test_boot([] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(2, sizeof(uint32_t));
        Watch watch(vexa_message_queue_event_loop_contract, queue);
        const uint32_t first = 11, second = 22, third = 33;
        EXPECT_EQ(vexa_message_queue_put(queue, &first, 0), VexaStatusOk);
        EXPECT_EQ(vexa_message_queue_put(queue, &second, 0), VexaStatusOk);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(watch.take(), (Items{kWatchIn, kWatchIn}));
        // Both slots are taken, so the third message is refused and, as the empty list below
        // shows, no watcher is woken.
        EXPECT_EQ(vexa_message_queue_put(queue, &third, 0), VexaStatusErrorResource);
        EXPECT_EQ(watch.take(), Items{});
        EXPECT_EQ(vexa_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vexa_message_queue_get_space(queue), 0u);
        EXPECT_FALSE(vexa_message_queue_event_loop_contract.get_level(queue, VexaEventLoopEventOut));
        uint32_t message = 0;
        EXPECT_EQ(vexa_message_queue_get(queue, &message, 0), VexaStatusOk);
        EXPECT_EQ(message, first);
        EXPECT_EQ(watch.take(), Items{kWatchOut});
        // One slot is free after the get, so the error comes from the null message and not from a
        // full queue.
        EXPECT_EQ(vexa_message_queue_put(queue, nullptr, 0), VexaStatusErrorParameter);
        EXPECT_EQ(vexa_message_queue_get(queue, &message, 0), VexaStatusOk);
        EXPECT_EQ(message, second);
        // The second get emptied the queue, since the refused third message was not stored.
        EXPECT_FALSE(vexa_message_queue_event_loop_contract.get_level(queue, VexaEventLoopEventIn));
    });
}

TEST(MessageQueue, InterruptsPutAndGetWithoutWaiting) {
    vexa_test_boot([] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
        const uint32_t value = 7;
        uint32_t out = 0;
        // The starting values are the opposite of what is expected, so a call that did not run or
        // did not report fails the test. The same goes for space = 99.
        VexaStatus waiting = VexaStatusOk, put = VexaStatusError, full = VexaStatusOk, got = VexaStatusError;
        uint32_t space = 99;
        run_in_isr([&] {
            // An interrupt cannot wait, so a nonzero timeout is refused even though the queue has
            // room. Nothing is stored by it: the next put still finds the single slot free.
            waiting = vexa_message_queue_put(queue, &value, 5);
            put = vexa_message_queue_put(queue, &value, 0);
            full = vexa_message_queue_put(queue, &value, 0);
            space = vexa_message_queue_get_space(queue);
            got = vexa_message_queue_get(queue, &out, 0);
        });
        EXPECT_EQ(waiting, VexaStatusErrorParameter);
        EXPECT_EQ(put, VexaStatusOk);
        EXPECT_EQ(full, VexaStatusErrorResource);
        EXPECT_EQ(space, 0u);
        EXPECT_EQ(got, VexaStatusOk);
        EXPECT_EQ(out, value);
    });
}

TEST(MessageQueueDeathTest, ZeroSizedQueueStops) {
    expect_crash([] { vexa_message_queue_alloc(4, 0); }, "[TestThread] vexa_check failed");
}

// ---- mutex ----

VexaMutex* shared_mutex;

// Tries both operations as a thread that does not hold the mutex. The release is attempted even
// after a refused acquire, to check that a stranger cannot release it.
int32_t mutex_poller(void* context) {
    (void)context;
    const VexaStatus acquire = vexa_mutex_acquire(shared_mutex, 0);
    const VexaStatus release = vexa_mutex_release(shared_mutex);
    // Packs two statuses into one return code; the test builds the same sum from two Resource
    // errors.
    return acquire * 100 + release;
}

TEST(Mutex, RecursiveHolderNestsAndOthersAreRefused) {
    vexa_test_boot(VexaTestBoot{.clock = sim::kernel::ClockMode::Real}, [] {
        shared_mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
        EXPECT_EQ(vexa_mutex_get_owner(shared_mutex), nullptr);
        EXPECT_EQ(vexa_mutex_acquire(shared_mutex, VexaWaitForever), VexaStatusOk);
        // A zero timeout is enough for the holder, because nesting does not have to wait.
        EXPECT_EQ(vexa_mutex_acquire(shared_mutex, 0), VexaStatusOk);
        EXPECT_EQ(vexa_mutex_get_owner(shared_mutex), vexa_thread_get_current_id());

        VexaThread* other = vexa_thread_alloc_ex("Other", 4096, mutex_poller, nullptr);
        vexa_thread_start(other);
        vexa_thread_join(other);
        EXPECT_EQ(vexa_thread_get_return_code(other), VexaStatusErrorResource * 100 + VexaStatusErrorResource);
        vexa_thread_free(other);

        // Two acquires need two releases. The first leaves the owner unchanged, the second clears
        // it, and a third is refused because nobody holds the mutex.
        EXPECT_EQ(vexa_mutex_release(shared_mutex), VexaStatusOk);
        EXPECT_EQ(vexa_mutex_get_owner(shared_mutex), vexa_thread_get_current_id());
        EXPECT_EQ(vexa_mutex_release(shared_mutex), VexaStatusOk);
        EXPECT_EQ(vexa_mutex_get_owner(shared_mutex), nullptr);
        EXPECT_EQ(vexa_mutex_release(shared_mutex), VexaStatusErrorResource);

        VexaStatus in_isr = VexaStatusOk;
        // The mutex is free and the timeout is zero, yet the call is refused: unlike queues and
        // semaphores, a mutex cannot be taken from an interrupt at all.
        run_in_isr([&] { in_isr = vexa_mutex_acquire(shared_mutex, 0); });
        EXPECT_EQ(in_isr, VexaStatusErrorISR);
        vexa_mutex_free(shared_mutex);
    });
}

TEST(MutexDeathTest, UnknownTypeIsFatal) {
    expect_crash([] { vexa_mutex_alloc(static_cast<VexaMutexType>(2)); }, "[TestThread] Fatal Error");
}

// ---- semaphore ----

TEST(Semaphore, OneCountSemaphoreIsTakenOnce) {
    vexa_test_boot([] {
        // The maximum comes first, then the initial count. Space is the maximum minus the count,
        // here 1 - 1 = 0.
        VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 1);
        Watch watch(vexa_semaphore_event_loop_contract, semaphore);
        EXPECT_EQ(vexa_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(vexa_semaphore_get_space(semaphore), 0u);
        EXPECT_EQ(vexa_semaphore_acquire(semaphore, 0), VexaStatusOk);
        EXPECT_EQ(vexa_semaphore_acquire(semaphore, 0), VexaStatusErrorResource);
        // Two acquires but one signal: the refused one did not change the count. The releases
        // below behave the same way with In.
        EXPECT_EQ(watch.take(), Items{kWatchOut});
        EXPECT_EQ(vexa_semaphore_release(semaphore), VexaStatusOk);
        EXPECT_EQ(vexa_semaphore_release(semaphore), VexaStatusErrorResource);
        EXPECT_EQ(watch.take(), Items{kWatchIn});
    });
}

TEST(Semaphore, CountingSemaphoreFromAnInterrupt) {
    vexa_test_boot([] {
        VexaSemaphore* semaphore = vexa_semaphore_alloc(3, 1);
        VexaStatus waiting = VexaStatusOk, taken = VexaStatusError, given = VexaStatusError;
        uint32_t count = 0;
        run_in_isr([&] {
            waiting = vexa_semaphore_acquire(semaphore, 1);
            taken = vexa_semaphore_acquire(semaphore, 0);
            given = vexa_semaphore_release(semaphore);
            // The second release runs only if the first succeeded, so a first failure is not
            // overwritten. The count goes 1, 0, 1, 2, which leaves a space of 1 out of 3.
            given = given == VexaStatusOk ? vexa_semaphore_release(semaphore) : given;
            count = vexa_semaphore_get_count(semaphore);
        });
        EXPECT_EQ(waiting, VexaStatusErrorParameter);
        EXPECT_EQ(taken, VexaStatusOk);
        EXPECT_EQ(given, VexaStatusOk);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(vexa_semaphore_get_space(semaphore), 1u);
    });
}

// Takes over ownership of the semaphore passed as context. Once it is released, the test thread
// must not use it again.
int32_t semaphore_waiter_that_frees(void* context) {
    VexaSemaphore* semaphore = static_cast<VexaSemaphore*>(context);
    const VexaStatus status = vexa_semaphore_acquire(semaphore, VexaWaitForever);
    vexa_semaphore_free(semaphore);
    return status == VexaStatusOk ? 0 : 1;
}

// A "done" semaphore: the waiter frees it the moment it is woken, so the release must
// not touch the object after the give (AddressSanitizer sees it if it does).
TEST(Semaphore, WaiterMayFreeTheSemaphoreAsSoonAsItIsReleased) {
    vexa_test_boot([] {
        // Whether the waiter frees the semaphore while the release is still finishing depends on
        // timing, so the race is repeated with a new object each round.
        for(int round = 0; round < 50; round++) {
            VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
            VexaThread* waiter = vexa_thread_alloc_ex("Waiter", 4096, semaphore_waiter_that_frees, semaphore);
            vexa_thread_start(waiter);
            // The waiter has to be blocked in its acquire first; otherwise the release would find
            // nobody to wake and the race would not occur.
            sim::kernel::time_settle();
            EXPECT_EQ(vexa_semaphore_release(semaphore), VexaStatusOk);
            while(vexa_thread_get_state(waiter) != VexaThreadStateStopped) sim::kernel::time_advance(1);
            EXPECT_EQ(vexa_thread_get_return_code(waiter), 0);
            // The thread object is freed only after its state reads Stopped and its return code
            // has been fetched.
            vexa_thread_free(waiter);
        }
    });
}

// ---- the woken peer frees the object ----

// One primitive in a state where `wait_then_free`, run on a thread of its own, blocks
// until `wake` completes and then frees the object at once.
struct WokenPeer {
    // Returns whether the blocked operation succeeded with the expected data. It owns the object
    // from the wake on.
    std::function<bool()> wait_then_free;
    // Runs on the test thread and returns whether the waking operation itself succeeded.
    std::function<bool()> wake;
};

// Adapts a bool function to a thread entry: true becomes return code 0. The context points into
// the round's WokenPeer, which must stay alive until the thread has stopped.
int32_t run_wait_then_free(void* context) {
    return (*static_cast<std::function<bool()>*>(context))() ? 0 : 1;
}

// Holds a maker and not a finished peer, because every round frees its object and needs a new one.
// The name becomes the suffix of the test name.
struct WokenPeerCase {
    const char* name;
    std::function<WokenPeer()> make;
};

class WokenPeerFrees : public ::testing::TestWithParam<WokenPeerCase> {};

// The operation that wakes the peer must not touch the object after the peer may have
// freed it (AddressSanitizer and ThreadSanitizer see it if it does).
TEST_P(WokenPeerFrees, TheWakingOperationNeverTouchesTheFreedObject) {
    vexa_test_boot([] {
        for(int round = 0; round < 50; round++) {
            // GetParam is a static member, so this lambda can call it without capturing the test
            // object.
            WokenPeer peer = GetParam().make();
            VexaThread* waiter = vexa_thread_alloc_ex("Waiter", 4096, run_wait_then_free, &peer.wait_then_free);
            vexa_thread_start(waiter);
            sim::kernel::time_settle();
            EXPECT_TRUE(peer.wake());
            while(vexa_thread_get_state(waiter) != VexaThreadStateStopped) sim::kernel::time_advance(1);
            EXPECT_EQ(vexa_thread_get_return_code(waiter), 0);
            vexa_thread_free(waiter);
        }
    });
}

// The maker runs on the test thread and takes the mutex there. wake must run on that same thread,
// since only the holder may release.
WokenPeer mutex_release_wakes_acquirer() {
    VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    EXPECT_EQ(vexa_mutex_acquire(mutex, 0), VexaStatusOk);
    return {[mutex] {
                const bool taken = vexa_mutex_acquire(mutex, VexaWaitForever) == VexaStatusOk;
                // The waiter now holds the mutex, so it gives it back before freeing it.
                vexa_mutex_release(mutex);
                vexa_mutex_free(mutex);
                return taken;
            },
            [mutex] { return vexa_mutex_release(mutex) == VexaStatusOk; }};
}

// The queue starts empty, so the get blocks until wake puts 7. Checking the value as well as the
// status shows that the message arrived intact.
WokenPeer queue_put_wakes_getter() {
    VexaMessageQueue* queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
    return {[queue] {
                uint32_t reply = 0;
                const bool got = vexa_message_queue_get(queue, &reply, VexaWaitForever) == VexaStatusOk;
                vexa_message_queue_free(queue);
                return got && reply == 7U;
            },
            [queue] {
                const uint32_t reply = 7;
                return vexa_message_queue_put(queue, &reply, VexaWaitForever) == VexaStatusOk;
            }};
}

// The single slot is filled beforehand, so the put of 2 blocks until wake removes the 1.
WokenPeer queue_get_wakes_putter() {
    VexaMessageQueue* queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
    const uint32_t first = 1;
    EXPECT_EQ(vexa_message_queue_put(queue, &first, 0), VexaStatusOk);
    return {[queue] {
                const uint32_t second = 2;
                const bool put = vexa_message_queue_put(queue, &second, VexaWaitForever) == VexaStatusOk;
                vexa_message_queue_free(queue);
                return put;
            },
            [queue] {
                uint32_t out = 0;
                return vexa_message_queue_get(queue, &out, VexaWaitForever) == VexaStatusOk && out == 1U;
            }};
}

WokenPeer stream_send_wakes_receiver() {
    // With a trigger level of 1, the one byte sent by wake is enough to end the receive.
    VexaStreamBuffer* buffer = vexa_stream_buffer_alloc(8, 1);
    return {[buffer] {
                char in = 0;
                const bool got = vexa_stream_buffer_receive(buffer, &in, 1, VexaWaitForever) == 1U;
                vexa_stream_buffer_free(buffer);
                return got && in == 'x';
            },
            [buffer] { return vexa_stream_buffer_send(buffer, "x", 1, VexaWaitForever) == 1U; }};
}

WokenPeer stream_receive_wakes_sender() {
    VexaStreamBuffer* buffer = vexa_stream_buffer_alloc(4, 1);
    // Four letters without the terminating zero fill the buffer exactly, so sending "y" has to
    // block.
    EXPECT_EQ(vexa_stream_buffer_send(buffer, "full", 4, 0), 4U);
    return {[buffer] {
                const bool sent = vexa_stream_buffer_send(buffer, "y", 1, VexaWaitForever) == 1U;
                vexa_stream_buffer_free(buffer);
                return sent;
            },
            [buffer] {
                // Draining all 4 bytes frees the room the sender waits for. Expecting exactly 4
                // checks that the blocked byte is not among them.
                char out[4] = {};
                return vexa_stream_buffer_receive(buffer, out, sizeof(out), VexaWaitForever) == 4U;
            }};
}

// Runs the test once per case. GoogleTest accepts only letters, digits and underscores in the
// generated suffix, so case names must keep to these and be unique.
INSTANTIATE_TEST_SUITE_P(Primitives, WokenPeerFrees,
                         ::testing::Values(WokenPeerCase{"MutexRelease", mutex_release_wakes_acquirer},
                                           WokenPeerCase{"QueuePut", queue_put_wakes_getter},
                                           WokenPeerCase{"QueueGet", queue_get_wakes_putter},
                                           WokenPeerCase{"StreamSend", stream_send_wakes_receiver},
                                           WokenPeerCase{"StreamReceive", stream_receive_wakes_sender}),
                         [](const ::testing::TestParamInfo<WokenPeerCase>& info) { return info.param.name; });

TEST(SemaphoreDeathTest, InitialCountAboveTheMaximumStops) {
    // The initial count of 3 exceeds the maximum of 2.
    expect_crash([] { vexa_semaphore_alloc(2, 3); }, "[TestThread] vexa_check failed");
}

// ---- stream buffer ----

TEST(StreamBuffer, InSignalWaitsForTheTriggerLevel) {
    vexa_test_boot([] {
        VexaStreamBuffer* buffer = vexa_stream_buffer_alloc(16, 4);
        Watch watch(vexa_stream_buffer_event_loop_contract, buffer);
        // Three bytes stay below the trigger level of 4, so no signal is given; the fourth byte
        // reaches it.
        EXPECT_EQ(vexa_stream_buffer_send(buffer, "abc", 3, 0), 3u);
        EXPECT_EQ(watch.take(), Items{});
        EXPECT_EQ(vexa_stream_buffer_send(buffer, "d", 1, 0), 1u);
        EXPECT_EQ(watch.take(), Items{kWatchIn});
        // Zero-filled and larger than the data, so the 4 received bytes form a terminated string
        // for the comparison.
        char out[8] = {};
        EXPECT_EQ(vexa_stream_buffer_receive(buffer, out, sizeof(out), 0), 4u);
        EXPECT_STREQ(out, "abcd");
        EXPECT_EQ(watch.take(), Items{kWatchOut});
    });
}

TEST(StreamBuffer, HoldsExactlyItsCapacity) {
    vexa_test_boot([] {
        VexaStreamBuffer* buffer = vexa_stream_buffer_alloc(8, 1);
        EXPECT_EQ(vexa_stream_buffer_spaces_available(buffer), 8u);
        // A send that does not fit is cut short, not refused: 8 of the 10 bytes go in and the
        // return value says so.
        EXPECT_EQ(vexa_stream_buffer_send(buffer, "0123456789", 10, 0), 8u);
        EXPECT_EQ(vexa_stream_buffer_bytes_available(buffer), 8u);
        EXPECT_FALSE(vexa_stream_buffer_event_loop_contract.get_level(buffer, VexaEventLoopEventOut));
        size_t from_isr = 0;
        char out[4] = {};
        // Unlike the queue, a nonzero timeout is accepted in an interrupt here. The 3 bytes are
        // already there, so 3 spaces open up.
        run_in_isr([&] { from_isr = vexa_stream_buffer_receive(buffer, out, 3, 100); });
        EXPECT_EQ(from_isr, 3u);
        EXPECT_EQ(vexa_stream_buffer_spaces_available(buffer), 3u);
        vexa_stream_buffer_free(buffer);
    });
}

TEST(StreamBufferDeathTest, ZeroCapacityStops) {
    expect_crash([] { vexa_stream_buffer_alloc(0, 1); }, "[TestThread] vexa_check failed");
}

// ---- software timer ----

std::atomic<int> timer_calls;

// Runs on the timer task while the test thread reads the counter, which is why the counter is
// atomic.
void count_call(void* context) {
    (void)context;
    timer_calls++;
}

TEST(Timer, CallbacksStopForGoodOnceFreed) {
    vexa_test_boot([] {
        timer_calls = 0;
        VexaTimer* timer = vexa_timer_alloc(count_call, VexaTimerTypePeriodic, nullptr);
        EXPECT_EQ(vexa_timer_start(timer, 5), VexaStatusOk);
        // With a period of 5, four ticks are one short. The fifth fires once, and ten more bring
        // the calls at ticks 10 and 15, three in total.
        sim::kernel::time_advance(4);
        EXPECT_EQ(timer_calls, 0);
        sim::kernel::time_advance(1);
        EXPECT_EQ(timer_calls, 1);
        sim::kernel::time_advance(10);
        EXPECT_EQ(timer_calls, 3);
        vexa_timer_free(timer);
        // Twenty ticks would have covered four more periods, so an unchanged count shows that the
        // timer is gone.
        sim::kernel::time_advance(20);
        EXPECT_EQ(timer_calls, 3);
    });
}

TEST(Timer, OnceTimerFiresOnceAndCanBeRestarted) {
    vexa_test_boot([] {
        timer_calls = 0;
        VexaTimer* timer = vexa_timer_alloc(count_call, VexaTimerTypeOnce, nullptr);
        sim::kernel::time_advance(10);
        EXPECT_EQ(timer_calls, 0); // created stopped
        vexa_timer_start(timer, 3);
        // Ten ticks would hold three periods of 3, but a once timer fires only for the first.
        sim::kernel::time_advance(10);
        EXPECT_EQ(timer_calls, 1);
        vexa_timer_start(timer, 3);
        // Stopped before any time passes, so the restarted run does not reach its callback and the
        // count stays at 1.
        EXPECT_EQ(vexa_timer_stop(timer), VexaStatusOk);
        sim::kernel::time_advance(10);
        EXPECT_EQ(timer_calls, 1);
        vexa_timer_free(timer);
    });
}

// Global because the callback's context is given to the alloc call, before the timer pointer
// exists.
VexaTimer* self_freeing;

void free_from_callback(void* context) {
    (void)context;
    vexa_timer_free(self_freeing);
}

TEST(TimerDeathTest, FreeFromItsOwnCallbackIsAContractViolation) {
    expect_crash(
        [] {
            self_freeing = vexa_timer_alloc(free_from_callback, VexaTimerTypeOnce, nullptr);
            vexa_timer_start(self_freeing, 1);
            // Two ticks carry the one-tick timer past its expiry. The callback runs on the timer
            // task, so the crash names TimersSrv and not TestThread.
            sim::kernel::time_advance(2);
        },
        "[TimersSrv] vexa_timer_free called from a timer callback");
}

TEST(TimerDeathTest, UnboundedPeriodStops) {
    expect_crash(
        [] {
            VexaTimer* timer = vexa_timer_alloc(count_call, VexaTimerTypeOnce, nullptr);
            // VexaWaitForever is not a usable period, and the calling thread itself is stopped for
            // it.
            vexa_timer_start(timer, VexaWaitForever);
        },
        "[TestThread] vexa_check failed");
}

TEST(TimerDeathTest, ZeroPeriodStopsOnTheTimerTask) {
    expect_crash(
        [] {
            VexaTimer* timer = vexa_timer_alloc(count_call, VexaTimerTypeOnce, nullptr);
            vexa_timer_start(timer, 0);
            // A zero period gets past the start call. The timer task must run before the FreeRTOS
            // assert stops it, hence the step in time.
            sim::kernel::time_advance(1);
        },
        "[TimersSrv] FreeRTOS Assert");
}

// ---- API lock ----

struct Request {
    // Null when the sender does not wait. A sender that waits creates the lock in the locked
    // state.
    VexaApiLock lock;
    int argument;
    // Points into the sender's memory, or is null when no answer is wanted. It must stay valid
    // until the service has unlocked the request.
    int* result;
};

VexaMessageQueue* service_queue;

int32_t service(void* context) {
    (void)context;
    // Handles exactly the two requests that the test sends, then lets the thread end.
    for(int handled = 0; handled < 2; handled++) {
        Request request;
        vexa_check(vexa_message_queue_get(service_queue, &request, VexaWaitForever) == VexaStatusOk);
        // The result is written before the unlock. In the other order the sender could wake and
        // read it too early. The request is not touched after the unlock.
        if(request.result) *request.result = request.argument * 2;
        if(request.lock) vexa_api_lock_unlock(request.lock);
    }
    return 0;
}

TEST(ApiLock, BlockingRequestWaitsForTheResult) {
    vexa_test_boot([] {
        service_queue = vexa_message_queue_alloc(4, sizeof(Request));
        VexaThread* thread = vexa_thread_alloc_ex("Service", 4096, service, nullptr);
        vexa_thread_start(thread);

        // Without lock and result the service must skip both pointers. This request goes first, so
        // the blocking one also shows that the service survived it.
        Request fire_and_forget{nullptr, 1, nullptr};
        vexa_check(vexa_message_queue_put(service_queue, &fire_and_forget, VexaWaitForever) == VexaStatusOk);

        int result = 0;
        Request blocking{vexa_api_lock_alloc_locked(), 21, &result};
        vexa_check(vexa_message_queue_put(service_queue, &blocking, VexaWaitForever) == VexaStatusOk);
        // Blocks until the service has unlocked the request, so result can be read as a plain int:
        // 21 * 2 = 42.
        vexa_api_lock_wait_unlock_and_free(blocking.lock);
        EXPECT_EQ(result, 42);
    });
}

} // namespace
