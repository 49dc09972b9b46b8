// Threads: lifecycle and state callbacks, application ids, signals, thread
// flags, heap trace, queries, the reaper and the thread list.
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <core/thread_list.h>
#include <sim/chip/core.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
void* __wrap_malloc(size_t size);
void __wrap_free(void* pointer);
}

namespace {

using sim::kernel::ClockMode;

// The fields left out keep their defaults, so the reaper runs and the body's thread is
// "TestThread". Tests that join use this clock because vexa_thread_join sleeps in ticks between
// its looks at the state.
const VexaTestBoot kRealTime{.clock = ClockMode::Real};

int32_t return_47(void* context) {
    (void)context;
    return 47;
}

struct StateSeen {
    VexaThreadState state;
    // Name of the thread that ran the callback, copied because that thread may be gone when the
    // test compares it.
    std::string on;
};

std::mutex seen_mutex;
std::vector<StateSeen> seen;

// Asks for the current thread's name rather than that of the thread passed in, since who runs the
// callback is what the test is after. "?" stands for a null name.
void note_state(VexaThread* thread, VexaThreadState state, void* context) {
    (void)thread;
    (void)context;
    const char* name = vexa_thread_get_name(vexa_thread_get_current_id());
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back({state, name ? name : "?"});
}

// One run gives four entries: Starting from vexa_thread_start on the test's thread, Running and
// Stopping from vexa_thread_body on the worker, and Stopped from vexa_background on "Init". The
// callback for Stopped runs before that state is stored, so all four are in once the join returns.
TEST(Thread, StatesAreReportedOnTheThreadThatMakesTheChange) {
    vexa_test_boot(kRealTime, [] {
        VexaThread* thread = vexa_thread_alloc_ex("Worker", 4096, return_47, nullptr);
        vexa_thread_set_state_callback(thread, note_state);
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
        vexa_thread_start(thread);
        EXPECT_TRUE(vexa_thread_join(thread));
        EXPECT_EQ(vexa_thread_get_return_code(thread), 47);
        std::lock_guard<std::mutex> lock(seen_mutex);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].state, VexaThreadStateStarting);
        EXPECT_EQ(seen[0].on, "TestThread");
        EXPECT_EQ(seen[1].state, VexaThreadStateRunning);
        EXPECT_EQ(seen[1].on, "Worker");
        EXPECT_EQ(seen[2].state, VexaThreadStateStopping);
        EXPECT_EQ(seen[2].on, "Worker");
        EXPECT_EQ(seen[3].state, VexaThreadStateStopped);
        EXPECT_EQ(seen[3].on, "Init");
    });
}

// The test's own thread is stopped and its host thread joined before the boot returns, so
// the process never ends with a thread that finished unjoined (a leak to ThreadSanitizer),
// however late a loaded host lets the reaper run: here the reaper is held 300 ms in a stopped
// thread's callback when the body returns.
std::atomic<bool> reaper_held{false};

// Runs on the reaper's thread, which can't take the next thread off its queue until this returns.
// The flag is raised before the sleep so that the body can end while the reaper is still held.
void hold_reaper(VexaThread* thread, VexaThreadState state, void* context) {
    (void)thread;
    (void)context;
    if(state != VexaThreadStateStopped) return;
    reaper_held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Uses the manual clock, so both sleeps are in host time. The body keeps its own thread's pointer
// for the check after the boot, which works because vexa_test_boot doesn't free that thread.
TEST(ThreadReaper, TheBootReturnsOnceTheBodysThreadIsReaped) {
    VexaThread* body = nullptr;
    vexa_test_boot([&] {
        body = vexa_thread_get_current();
        VexaThread* helper = vexa_thread_alloc_ex("Helper", 1024, return_47, nullptr);
        vexa_thread_set_state_callback(helper, hold_reaper);
        vexa_thread_start(helper);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(!reaper_held && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(reaper_held);
    });
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(vexa_thread_get_state(body), VexaThreadStateStopped);
}

// A Stopped thread can be reused as it is: each start builds a new task in the same stack and
// container.
TEST(Thread, StoppedThreadCanBeStartedAgainAndFreed) {
    vexa_test_boot(kRealTime, [] {
        // Taken before the allocation, so the final comparison covers the object, its name,
        // application id, stack and both strings.
        const size_t free_before = memmgr_get_free_heap();
        VexaThread* thread = vexa_thread_alloc_ex("Again", 2048, return_47, nullptr);
        for(int round = 0; round < 3; round++) {
            vexa_thread_start(thread);
            vexa_thread_join(thread);
            EXPECT_EQ(vexa_thread_get_return_code(thread), 47);
        }
        vexa_thread_free(thread);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

// Each thread reports the application id it runs with.
int32_t report_appid(void* context) {
    *static_cast<std::string*>(context) = vexa_thread_get_appid(vexa_thread_get_current_id());
    return 0;
}

std::string appid_of_grandchild;

// The creation has to happen inside this thread, because thread_object_init copies the application
// id of whichever thread calls it. The join comes before the free since vexa_thread_free accepts a
// Stopped thread only.
int32_t create_and_report(void* context) {
    (void)context;
    VexaThread* created = vexa_thread_alloc_ex("Created", 2048, report_appid, &appid_of_grandchild);
    vexa_thread_start(created);
    vexa_thread_join(created);
    vexa_thread_free(created);
    return 0;
}

// Covers where an application id comes from: "zolt" is set on one thread and copied into the
// thread it creates, "driver" goes to a thread allocated before the scheduler starts, and "system"
// is the answer for a null id and inside an interrupt.
TEST(Thread, ThreadsInheritTheCreatorsApplicationId) {
    static std::string early_appid;
    static VexaThread* early;
    VexaTestBoot boot = kRealTime;
    // Allocated and started ahead of the scheduler, this thread gets its id from the first branch
    // in thread_object_init and runs once the scheduler does.
    boot.before_start = [] {
        early = vexa_thread_alloc_ex("Early", 2048, report_appid, &early_appid);
        vexa_thread_start(early);
    };
    vexa_test_boot(boot, [] {
        VexaThread* zolt = vexa_thread_alloc_ex("Zolt", 4096, create_and_report, nullptr);
        vexa_thread_set_appid(zolt, "zolt");
        vexa_thread_start(zolt);
        vexa_thread_join(zolt);
        EXPECT_EQ(appid_of_grandchild, "zolt");
        vexa_thread_join(early);
        EXPECT_EQ(early_appid, "driver");
        EXPECT_STREQ(vexa_thread_get_appid(nullptr), "system");
        const char* from_isr = nullptr;
        static const char** result;
        static std::atomic<bool> done;
        result = &from_isr;
        constexpr uint32_t exception = 16 + 64;
        sim::chip::vector_set(exception, [] {
            *result = vexa_thread_get_appid(vexa_thread_get_current_id());
            // Set last, so the waiting loop can't end before the result is written.
            done = true;
        });
        sim::chip::exception_enable(exception, true);
        sim::chip::exception_pend(exception);
        while(!done) vexa_delay_tick(1);
        // xTaskGetCurrentTaskHandle names the interrupted task even in a handler, so it is the
        // interrupt check in vexa_thread_get_appid that gives "system".
        EXPECT_STREQ(from_isr, "system");
    });
}

// Records the signal through its context and answers by whether arg is set, so one call shows that
// signal, argument, context and return value all get through.
bool answer_signal(uint32_t signal, void* arg, void* context) {
    *static_cast<uint32_t*>(context) = signal;
    return arg != nullptr;
}

// The target is never started: delivery is a plain call on the signalling thread, which is why
// received can be a local that is read right after it.
TEST(Thread, SignalsRunTheTargetsCallbackOnTheCaller) {
    vexa_test_boot([] {
        VexaThread* thread = vexa_thread_alloc_ex("Quiet", 2048, return_47, nullptr);
        EXPECT_FALSE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
        uint32_t received = 0;
        vexa_thread_set_signal_callback(thread, answer_signal, &received);
        EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalCustom, thread));
        EXPECT_EQ(received, static_cast<uint32_t>(VexaSignalCustom));
        EXPECT_FALSE(vexa_thread_signal(thread, VexaSignalAboutToExit, nullptr));
        EXPECT_EQ(vexa_thread_get_signal_callback(thread), answer_signal);
        vexa_thread_free(thread);
    });
}

// ---- thread flags ----

VexaThreadId flag_target;
std::atomic<uint32_t> flag_result;

// Publishes its id before blocking, so a test has to let it run, with time_settle, before it uses
// flag_target. The context points to the timeout in ticks.
int32_t wait_all_3(void* context) {
    flag_target = vexa_thread_get_current_id();
    flag_result = vexa_thread_flags_wait(0x3, VexaFlagWaitAll, *static_cast<uint32_t*>(context));
    return 0;
}

// 0x1 wakes the waiter, but 0x1 & 0x3 is not yet 0x3, so it goes back to waiting with that bit
// kept. 0x2 arrives 30 ticks later, within the 100 allowed, and 0x1 | 0x2 completes 0x3.
TEST(ThreadFlags, WaitAllCollectsFlagsArrivingOneByOne) {
    vexa_test_boot([] {
        static uint32_t timeout = 100;
        flag_result = 0;
        VexaThread* waiter = vexa_thread_alloc_ex("Waiter", 4096, wait_all_3, &timeout);
        vexa_thread_start(waiter);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_flags_set(flag_target, 0x1), 0x1u);
        sim::kernel::time_advance(30);
        EXPECT_EQ(flag_result, 0u);
        vexa_thread_flags_set(flag_target, 0x2);
        sim::kernel::time_settle();
        EXPECT_EQ(flag_result, 0x3u);
    });
}

// A flag at tick 30 leaves 50 - 30 = 20 ticks of the wait. At 49 it is still waiting, and at 50 it
// times out. Were the full timeout used again after each flag, the wait would last until 80.
TEST(ThreadFlags, WholeWaitIsBoundedFromItsStart) {
    vexa_test_boot([] {
        static uint32_t timeout = 50;
        flag_result = 0;
        VexaThread* waiter = vexa_thread_alloc_ex("Waiter", 4096, wait_all_3, &timeout);
        vexa_thread_start(waiter);
        sim::kernel::time_settle();
        sim::kernel::time_advance(30);
        vexa_thread_flags_set(flag_target, 0x1);
        sim::kernel::time_advance(19);
        EXPECT_EQ(flag_result, 0u);
        sim::kernel::time_advance(1);
        EXPECT_EQ(flag_result, VexaFlagErrorTimeout);
    });
}

TEST(ThreadFlags, ErrorsAndOptions) {
    vexa_test_boot([] {
        EXPECT_EQ(vexa_thread_flags_set(nullptr, 0x1), VexaFlagErrorParameter);
        EXPECT_EQ(vexa_thread_flags_set(vexa_thread_get_current_id(), 0x80000000U), VexaFlagErrorParameter);
        EXPECT_EQ(vexa_thread_flags_wait(0x80000000U, VexaFlagWaitAny, 0), VexaFlagErrorParameter);
        // Nothing is pending and the timeout is 0, which reports Resource; Timeout is for a wait
        // that was given time.
        EXPECT_EQ(vexa_thread_flags_wait(0x1, VexaFlagWaitAny, 0), VexaFlagErrorResource);

        EXPECT_EQ(vexa_thread_flags_set(vexa_thread_get_current_id(), 0x5), 0x5u);
        // The result holds pending flags beyond those asked for: 0x4 is wanted, 0x5 comes back.
        // NoClear leaves both bits, so the next set reports 0x5 | 0x2 = 0x7.
        EXPECT_EQ(vexa_thread_flags_wait(0x4, VexaFlagWaitAny | VexaFlagNoClear, 0), 0x5u);
        EXPECT_EQ(vexa_thread_flags_set(vexa_thread_get_current_id(), 0x2), 0x7u);
        // Clears only the bits asked for: 0x7 without 0x6 leaves 0x1, which setting no bits then
        // reads back.
        EXPECT_EQ(vexa_thread_flags_wait(0x6, VexaFlagWaitAll, 0), 0x7u);
        EXPECT_EQ(vexa_thread_flags_set(vexa_thread_get_current_id(), 0x0), 0x1u); // 0x6 consumed

        uint32_t from_isr = 0;
        static uint32_t* result;
        static std::atomic<bool> done;
        result = &from_isr;
        constexpr uint32_t exception = 16 + 65;
        sim::chip::vector_set(exception, [] {
            *result = vexa_thread_flags_wait(0x1, VexaFlagWaitAny, 0);
            done = true;
        });
        sim::chip::exception_enable(exception, true);
        // The loop polls with a delay of 0, since under the manual clock a longer one would need
        // someone to advance time.
        sim::chip::exception_pend(exception);
        while(!done) vexa_delay_tick(0);
        EXPECT_EQ(from_isr, VexaFlagErrorISR);
    });
}

// ---- heap trace ----

int32_t leak_100(void* context) {
    (void)context;
    (void)__wrap_malloc(100);
    void* freed = __wrap_malloc(40);
    __wrap_free(freed);
    return 0;
}

// The balance is 112 for a request of 100, so the trace counts 12 bytes more than the caller asked
// for. vexa_thread_body logs it before the thread can become Stopped, so the line is in the
// captured text once the join returns.
TEST(ThreadHeapTrace, WhatAThreadLeavesBehindIsReported) {
    vexa_test_boot(kRealTime, [] {
        vexa_test_log_capture();
        VexaThread* thread = vexa_thread_alloc_ex("Leaky", 4096, leak_100, nullptr);
        vexa_thread_enable_heap_trace(thread);
        vexa_thread_start(thread);
        vexa_thread_join(thread);
        EXPECT_NE(vexa_test_log_text().find("[E][VexaThread] \x1b[0mLeaky allocation balance: 112\r\n"),
                  std::string::npos)
            << vexa_test_log_text();

        // With no name the log line says "Thread", and a balance of 0 is logged as information
        // rather than as an error.
        VexaThread* tidy = vexa_thread_alloc_ex(nullptr, 4096, return_47, nullptr);
        vexa_thread_enable_heap_trace(tidy);
        vexa_thread_start(tidy);
        vexa_thread_join(tidy);
        EXPECT_NE(vexa_test_log_text().find("[I][VexaThread] \x1b[0mThread allocation balance: 0\r\n"),
                  std::string::npos)
            << vexa_test_log_text();
    });
}

// ---- queries and stack ----

int32_t report_stack(void* context) {
    *static_cast<uint32_t*>(context) = vexa_thread_get_stack_space(vexa_thread_get_current_id());
    return 0;
}

// 0x3FFFC is the largest multiple of 4 below 0x40000, the size the next test expects to be
// refused.
TEST(Thread, StackFiguresAreAgainstTheFirmwareStackSize) {
    vexa_test_boot(kRealTime, [] {
        uint32_t free_stack = 0;
        const size_t heap_before = memmgr_get_free_heap();
        VexaThread* thread = vexa_thread_alloc_ex("Stacky", 0x3FFFC, report_stack, &free_stack);
        EXPECT_LE(memmgr_get_free_heap(), heap_before - 0x3FFFC); // the stack block is on the heap
        vexa_thread_start(thread);
        vexa_thread_join(thread);
        EXPECT_GT(free_stack, 0u);
        EXPECT_LE(free_stack, 0x3FFFCu);
        EXPECT_EQ(vexa_thread_get_stack_space(nullptr), 0u);
        EXPECT_EQ(vexa_thread_get_name(nullptr), nullptr);
        EXPECT_STREQ(vexa_thread_get_name(vexa_thread_get_current_id()), "TestThread");
        vexa_thread_free(thread);
    });
}

// Each size breaks a different rule of vexa_thread_set_stack_size: 0x40000 is above the maximum,
// 1001 leaves 1 when divided by 4, and 0 is no stack. A failed check halts the device, so every
// size gets its own child process.
TEST(ThreadDeathTest, StackSizesOutOfRangeStop) {
    for(size_t size : {size_t{0x40000}, size_t{1001}, size_t{0}}) {
        static size_t pending;
        pending = size;
        const VexaTestChild child = vexa_test_child_run([] {
            vexa_test_boot([] {
                VexaThread* thread = vexa_thread_alloc();
                vexa_thread_set_stack_size(thread, pending);
            });
        });
        // A child whose body came back would exit with 0, so this fails if the size was accepted.
        EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << size;
        EXPECT_NE(child.output.find("[CRASH][TestThread] vexa_check failed"), std::string::npos) << child.output;
    }
}

struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

class ThreadMisuseDeathTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(ThreadMisuseDeathTest, Stops) {
    static void (*body)();
    body = GetParam().body;
    const VexaTestChild child = vexa_test_child_run([] { vexa_test_boot(kRealTime, [] { body(); }); });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    EXPECT_NE(child.output.find(GetParam().message), std::string::npos) << child.output;
}

int32_t wait_forever(void* context) {
    (void)context;
    vexa_delay_tick(VexaWaitForever);
    return 0;
}

// The tag in each message names the thread that crashed: the service itself when it returns, the
// calling test thread in the other five.
INSTANTIATE_TEST_SUITE_P(
    Misuse, ThreadMisuseDeathTest,
    ::testing::Values(
        MisuseCase{"ServiceReturns",
                   [] {
                       VexaThread* service = vexa_thread_alloc_service("ServiceSrv", 2048, return_47, nullptr);
                       vexa_thread_start(service);
                       // The crash comes from the service's thread, so the body has to stay
                       // blocked until it happens.
                       vexa_delay_tick(VexaWaitForever);
                   },
                   "[CRASH][ServiceSrv] Service threads MUST NOT return"},
        MisuseCase{"JoiningOneself", [] { vexa_thread_join(vexa_thread_get_current()); },
                   "[CRASH][TestThread] vexa_check failed"},
        MisuseCase{"SetterWhileRunning",
                   [] {
                       VexaThread* thread = vexa_thread_alloc_ex("Busy", 2048, wait_forever, nullptr);
                       vexa_thread_start(thread);
                       // No wait is needed before this: the state left Stopped inside
                       // vexa_thread_start.
                       vexa_thread_set_priority(thread, VexaThreadPriorityHigh);
                   },
                   "[CRASH][TestThread] vexa_check failed"},
        MisuseCase{"PriorityAbove31",
                   [] { vexa_thread_set_priority(vexa_thread_alloc(), static_cast<VexaThreadPriority>(32)); },
                   "[CRASH][TestThread] vexa_check failed"},
        MisuseCase{"StorageSlotOne", [] { vexa_thread_local_storage_pointer_get(1); },
                   "[CRASH][TestThread] vexa_check failed"},
        MisuseCase{"StartWithoutCallback", [] { vexa_thread_start(vexa_thread_alloc()); },
                   "[CRASH][TestThread] vexa_check failed"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

TEST(Thread, LocalStorageSlotZeroIsTheUsers) {
    vexa_test_boot([] {
        int marker = 0;
        EXPECT_EQ(vexa_thread_local_storage_pointer_get(0), nullptr);
        vexa_thread_local_storage_pointer_set(0, &marker);
        EXPECT_EQ(vexa_thread_local_storage_pointer_get(0), &marker);
        // A thread's object and its task share one address, which lets ids and object pointers be
        // cast into each other.
        EXPECT_EQ(vexa_thread_get_current(), static_cast<VexaThread*>(vexa_thread_get_current_id()));
    });
}

// ---- thread list ----

VexaThreadListItem* find_item(VexaThreadList* list, const char* name) {
    for(size_t i = 0; i < vexa_thread_list_size(list); i++) {
        VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
        if(std::strcmp(item->name, name) == 0) return item;
    }
    return nullptr;
}

// Uses processor time and then blocks, so the thread is idle in the interval the second snapshot
// measures. The sink is volatile to keep the loop from being optimised away.
int32_t spin_then_wait(void* context) {
    (void)context;
    volatile uint64_t sink = 0;
    for(uint64_t i = 0; i < 20000000; i++) sink = sink + i;
    vexa_delay_tick(VexaWaitForever);
    return 0;
}

int32_t wait_for_flag(void* context) {
    (void)context;
    return static_cast<int32_t>(vexa_thread_flags_wait(0x1, VexaFlagWaitAny, VexaWaitForever));
}

// Fills the same list four times and looks its items up by name again after each fill. Settling
// before a snapshot lets the other threads reach their waits, so their states are fixed.
TEST(ThreadList, SnapshotsFollowTheTasks) {
    vexa_test_boot([] {
        VexaThreadList* list = vexa_thread_list_alloc();
        VexaThread* passing = vexa_thread_alloc_ex("Passing", 2048, wait_forever, nullptr);
        vexa_thread_set_appid(passing, "zolt");
        vexa_thread_start(passing);
        VexaThread* busy = vexa_thread_alloc_ex("Busy", 4096, spin_then_wait, nullptr);
        vexa_thread_start(busy);
        sim::kernel::time_settle();

        ASSERT_TRUE(vexa_thread_enumerate(list));
        for(const char* name : {"TestThread", "Init", "Passing", "Busy", "(-_-)", "TimersSrv"}) {
            VexaThreadListItem* item = find_item(list, name);
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->cpu, 0.0f) << name; // first snapshot
        }
        VexaThreadListItem* item = find_item(list, "Passing");
        EXPECT_STREQ(item->app_id, "zolt");
        EXPECT_EQ(item->stack_size, 2048u);
        EXPECT_EQ(item->priority, static_cast<uint32_t>(VexaThreadPriorityNormal));
        EXPECT_STREQ(item->state, "Blocked");
        EXPECT_STREQ(find_item(list, "TestThread")->state, "Running");
        EXPECT_EQ(find_item(list, "(-_-)")->stack_size, 512u);
        EXPECT_EQ(find_item(list, "TimersSrv")->stack_size, 1024u);
        EXPECT_STREQ(find_item(list, "TimersSrv")->app_id, "system");
        EXPECT_EQ(vexa_thread_list_get_isr_time(list), 0.0f);

        // The second snapshot has an interval to share out.
        volatile uint64_t sink = 0;
        for(uint64_t i = 0; i < 5000000; i++) sink = sink + i;
        ASSERT_TRUE(vexa_thread_enumerate(list));
        // Only this thread ran in the interval: its share is the largest, every other one's is
        // what little its wake-ups took.
        const float busiest = find_item(list, "TestThread")->cpu;
        EXPECT_GT(busiest, 0.0f);
        for(size_t i = 0; i < vexa_thread_list_size(list); i++) {
            const VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
            EXPECT_GE(item->cpu, 0.0f) << item->name;
            if(std::string(item->name) != "TestThread") EXPECT_LT(item->cpu, busiest) << item->name;
        }

        // A task that is gone drops out of the next snapshot.
        VexaThread* brief = vexa_thread_alloc_ex("Brief", 2048, wait_for_flag, nullptr);
        vexa_thread_start(brief);
        sim::kernel::time_settle();
        ASSERT_TRUE(vexa_thread_enumerate(list));
        EXPECT_NE(find_item(list, "Brief"), nullptr);
        vexa_thread_flags_set(vexa_thread_get_id(brief), 0x1);
        sim::kernel::time_settle(); // it ends and the reaper deletes it
        EXPECT_EQ(vexa_thread_get_state(brief), VexaThreadStateStopped);
        ASSERT_TRUE(vexa_thread_enumerate(list));
        EXPECT_EQ(find_item(list, "Brief"), nullptr);
        // Allowed since "Brief" is Stopped; "Passing" and "Busy" block forever and can't be freed.
        vexa_thread_free(brief);
        vexa_thread_list_free(list);
    });
}

} // namespace
