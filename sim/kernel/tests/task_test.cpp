// Tasks, the scheduler, thread-local pointers and task status snapshots.
#include <sched.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <set>
#include <string>

#include "queue.h"
#include "semphr.h"
#include "sim/chip/stack_meter.h"
#include "sim/kernel/test_seams.h"
#include "support.h"

using namespace ktest;

namespace {

// A thread object whose first member is the kernel's task block, as the core runtime lays it out.
struct ThreadLike {
    StaticTask_t container;
    int payload;
};

TaskStatus_t status_of(TaskHandle_t handle) {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 4);
    const UBaseType_t n = uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr);
    for(UBaseType_t i = 0; i < n; i++)
        if(all[i].xHandle == handle) return all[i];
    ADD_FAILURE() << "task not in the snapshot";
    return {};
}

void park(void*) { vTaskSuspend(nullptr); }

}  // namespace

TEST(KernelTask, HandleIsTheCallersStorageBlock) {
    sim::test::run(ClockMode::Manual, [] {
        static ThreadLike thread;
        static StackType_t stack[512];
        TaskHandle_t h = xTaskCreateStatic(park, "like", 512, nullptr, 16, stack, &thread.container);
        EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(&thread));
        EXPECT_STREQ(pcTaskGetName(h), "like");
        EXPECT_EQ(status_of(h).xHandle, h);
    });
}

TEST(KernelTask, NamesAreCutTo31Characters) {
    sim::test::run(ClockMode::Manual, [] {
        const std::string long_name(40, 'n');
        TaskHandle_t h = spawn(long_name.c_str(), 16, [] {});
        EXPECT_EQ(std::strlen(pcTaskGetName(h)), 31u);
        EXPECT_EQ(std::string(pcTaskGetName(h)), long_name.substr(0, 31));
    });
}

TEST(KernelTask, PrioritiesAreRecordedAndReported) {
    sim::test::run(ClockMode::Manual, [] {
        for(UBaseType_t p : {0u, 4u, 16u, 17u, 31u}) {
            TaskHandle_t h = spawn("prio", p, [] {});
            EXPECT_EQ(uxTaskPriorityGet(h), p);
            EXPECT_EQ(status_of(h).uxCurrentPriority, p);
        }
        vTaskPrioritySet(nullptr, 18);
        EXPECT_EQ(uxTaskPriorityGet(nullptr), 18u);
    });
}

TEST(KernelTask, CurrentTaskBeforeTheStartIsTheOneThatWouldRunFirst) {
    sim::test::Options o;
    o.priority = 0;
    std::vector<std::string> seen;
    o.before_start = [&] {
        auto name = [] {
            TaskHandle_t h = xTaskGetCurrentTaskHandle();
            return std::string(h == nullptr ? "none" : pcTaskGetName(h));
        };
        seen.push_back(name());  // the harness creates its body only after this
        spawn("A", 4, [] {});
        seen.push_back(name());
        spawn("B", 4, [] {});
        seen.push_back(name());  // equal priority: the later one
        spawn("C", 2, [] {});
        seen.push_back(name());  // lower priority does not replace it
        spawn("D", 5, [] {});
        seen.push_back(name());
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    };
    sim::test::run(o, [] {});
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "A", "B", "B", "D"}));
}

TEST(KernelTask, TasksCreatedBeforeTheStartRunOnlyOnceTheSchedulerRuns) {
    static std::atomic<BaseType_t> state_seen{-1};
    sim::test::Options o;
    o.before_start = [] { spawn("early", 16, [] { state_seen = xTaskGetSchedulerState(); }); };
    sim::test::run(o, [] {
        sim::kernel::time_settle();
        EXPECT_EQ(state_seen.load(), taskSCHEDULER_RUNNING);
    });
}

TEST(KernelTask, SchedulerStartCreatesTheIdleAndTimerServiceTasks) {
    sim::test::run(ClockMode::Manual, [] {
        std::vector<TaskStatus_t> all(16);
        const UBaseType_t n = uxTaskGetSystemState(all.data(), 16, nullptr);
        std::set<std::pair<std::string, UBaseType_t>> tasks;
        for(UBaseType_t i = 0; i < n; i++) tasks.insert({all[i].pcTaskName, all[i].uxCurrentPriority});
        EXPECT_EQ(tasks, (std::set<std::pair<std::string, UBaseType_t>>{{"(-_-)", 0}, {"TimersSrv", 2}, {"TestBody", 16}}));
    });
}

TEST(KernelTask, SchedulerStateFollowsSuspendAndResume) {
    sim::test::run(ClockMode::Manual, [] {
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        vTaskSuspendAll();
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
    });
}

TEST(KernelTask, SuspendAllExcludesOtherTasksThatSuspend) {
    sim::test::run(ClockMode::Real, [] {
        static int shared = 0;
        static std::atomic<int> finished{0};
        for(int w = 0; w < 4; w++) {
            spawn("adder", 16, [] {
                for(int i = 0; i < 2000; i++) {
                    vTaskSuspendAll();
                    shared = shared + 1;
                    xTaskResumeAll();
                }
                finished++;
            });
        }
        while(finished.load() < 4) vTaskDelay(1);
        EXPECT_EQ(shared, 8000);
    });
}

// The thread list's pattern: with the scheduler suspended, a snapshot of the tasks and
// then each one's thread-local pointer. On the device no task is created or deleted in
// between; a churning task must not be able to do it here either.
TEST(KernelTask, SuspendAllKeepsTaskCreationAndDeletionOut) {
    sim::test::run(ClockMode::Real, [] {
        static std::atomic<bool> stop{false};
        static std::atomic<bool> churned{false};
        static std::atomic<int> rounds{0};
        spawn("churn", 16, [] {
            static StackType_t stack[256];
            while(!stop.load()) {
                StaticTask_t block;
                TaskHandle_t h = xTaskCreateStatic(park, "short", 256, nullptr, 16, stack, &block);
                vTaskDelete(h);
                rounds++;
            }
            churned = true;
        });
        for(int i = 0; i < 2000 || rounds.load() < 50; i++) {
            vTaskSuspendAll();
            std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 4);
            const UBaseType_t n = uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr);
            for(UBaseType_t k = 0; k < n; k++) {
                (void)pvTaskGetThreadLocalStoragePointer(all[k].xHandle, 0);
                EXPECT_NE(eTaskGetState(all[k].xHandle), eDeleted) << all[k].pcTaskName;
            }
            xTaskResumeAll();
        }
        stop = true;
        while(!churned.load()) vTaskDelay(1);
    });
}

// The idle task's device stack is small (128 words); its host wait must not count against it.
TEST(KernelTask, IdleStackIsNeverReportedExhausted) {
    sim::test::run(ClockMode::Manual, [] {
        sim::kernel::time_advance(50);
        std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 4);
        const UBaseType_t n = uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr);
        bool seen = false;
        for(UBaseType_t i = 0; i < n; i++) {
            if(std::string(all[i].pcTaskName) != configIDLE_TASK_NAME) continue;
            seen = true;
            const auto depth = static_cast<configSTACK_DEPTH_TYPE>(all[i].pxEndOfStack - all[i].pxStackBase + 1);
            EXPECT_EQ(all[i].usStackHighWaterMark, depth);
            EXPECT_EQ(uxTaskGetStackHighWaterMark(all[i].xHandle), depth);
        }
        EXPECT_TRUE(seen);
    });
}

namespace {

// Recursion with a frame of a few hundred bytes, so its depth is known. The frame's address
// escapes, so it stays one array in memory (clang would keep only the bytes it touches), and it
// is written again after the call returns, so the recursion stays one (clang makes a loop of an
// accumulating tail call at -O1).
__attribute__((noinline)) int burn_stack(int levels) {
    volatile char frame[512];
    asm volatile("" : : "r"(frame) : "memory");
    frame[0] = static_cast<char>(levels);
    frame[511] = frame[0];
    if(levels == 0) return frame[511];
    frame[1] = static_cast<char>(burn_stack(levels - 1));
    return frame[1] + frame[0];
}

}  // namespace

// The host stack is far larger than the device's, so an overrun cannot crash here: the
// high-water mark is what shows it, reading 0 once the task went past its device stack.
TEST(KernelTask, HighWaterMarkShowsADeviceStackOverrun) {
    sim::test::run(ClockMode::Real, [] {
        std::atomic<int> finished{0};
        TaskHandle_t deep = spawn("deep", 14, [&] {
            (void)burn_stack(40);  // about 20 KiB against a 1 KiB device stack
            finished++;
            vTaskSuspend(nullptr);
        }, 256);
        TaskHandle_t shallow = spawn("shallow", 14, [&] {
            finished++;
            vTaskSuspend(nullptr);
        }, 256);
        while(finished.load() < 2) vTaskDelay(1);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(deep), 0u);
        EXPECT_GT(uxTaskGetStackHighWaterMark(shallow), 0u);
        vTaskDelete(deep);
        vTaskDelete(shallow);
    });
}

// What runs on a task's thread for the host alone (a peripheral model behind a register, the
// host's wait) is left out of its mark; what the task itself does before and after is counted.
TEST(KernelTask, HighWaterMarkLeavesOutHostFrames) {
    sim::test::run(ClockMode::Manual, [] {
        const UBaseType_t before = uxTaskGetStackHighWaterMark(nullptr);
        {
            sim::chip::HostFrames host;
            (void)burn_stack(40);  // about 20 KiB, far past the device stack
        }
        const UBaseType_t after_host = uxTaskGetStackHighWaterMark(nullptr);
        (void)burn_stack(4);
        const UBaseType_t after_own = uxTaskGetStackHighWaterMark(nullptr);
        EXPECT_GT(before, 1024u);
        EXPECT_GE(after_host + 32, before);  // at most a few words of the spell's own call
        EXPECT_LT(after_own, after_host);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(xTaskGetCurrentTaskHandle()), after_own);
    });
}

// The first call of a host library function from a lazily bound program runs the dynamic
// linker's resolver on the calling thread, a few KiB deep (it saves the host CPU's whole
// register state there). The device has no such thing: the simulator's programs are bound at
// load, so the call costs the task no more than its own frame.
TEST(KernelTask, HighWaterMarkLeavesOutTheDynamicLinker) {
    sim::test::run(ClockMode::Manual, [] {
        const UBaseType_t before = uxTaskGetStackHighWaterMark(nullptr);
        // Called nowhere else in this program, so this is its first call.
        const int order = strverscmp("frame9", "frame10");
        const UBaseType_t after = uxTaskGetStackHighWaterMark(nullptr);
        EXPECT_LT(order, 0);
        EXPECT_GT(before, 1024u);
        EXPECT_GE(after + 8, before);  // a few words of the call itself
    });
}

TEST(KernelTask, DeletingAParkedTaskLetsTheCallerReuseItsStorage) {
    sim::test::run(ClockMode::Real, [] {
        // The reaper's pattern: the task reports itself finished and parks; the deleter may
        // reach it before it has parked, and frees the storage right after the delete.
        static StaticQueue_t qb;
        static uint8_t qs[8 * sizeof(TaskHandle_t)];
        QueueHandle_t done = xQueueCreateStatic(8, sizeof(TaskHandle_t), qs, &qb);
        const UBaseType_t base = uxTaskGetNumberOfTasks();
        for(int round = 0; round < 50; round++) {
            auto* storage = new StaticTask_t;
            auto* stack = new StackType_t[512];
            TaskHandle_t h = xTaskCreateStatic(
                [](void* q) {
                    TaskHandle_t self = xTaskGetCurrentTaskHandle();
                    xQueueSend(static_cast<QueueHandle_t>(q), &self, portMAX_DELAY);
                    vTaskSuspend(nullptr);
                },
                "worker", 512, done, 16, stack, storage);
            TaskHandle_t got = nullptr;
            ASSERT_EQ(xQueueReceive(done, &got, portMAX_DELAY), pdPASS);
            ASSERT_EQ(got, h);
            vTaskDelete(h);
            EXPECT_EQ(eTaskGetState(h), eDeleted);
            std::memset(storage, 0xEE, sizeof(*storage));
            delete storage;
            delete[] stack;
        }
        EXPECT_EQ(uxTaskGetNumberOfTasks(), base);
    });
}

TEST(KernelTask, DelayOfZeroYieldsWithoutWaiting) {
    sim::test::run(ClockMode::Manual, [] {
        const TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(0);
        taskYIELD();
        EXPECT_EQ(xTaskGetTickCount(), t0);
    });
}

TEST(KernelTask, ThreadLocalSlotsAreTwoAndIndependent) {
    sim::test::run(ClockMode::Manual, [] {
        int a = 0;
        int b = 0;
        TaskHandle_t other = spawn("other", 16, [] {});
        vTaskSetThreadLocalStoragePointer(nullptr, 0, &a);
        vTaskSetThreadLocalStoragePointer(nullptr, 1, &b);
        vTaskSetThreadLocalStoragePointer(nullptr, 2, &a);  // out of range: ignored
        vTaskSetThreadLocalStoragePointer(other, 1, &a);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &b);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 2), nullptr);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other, 0), nullptr);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other, 1), &a);
    });
}

TEST(KernelTask, SnapshotListsExactlyTheLiveTasksWithStateAndStack) {
    sim::test::run(ClockMode::Manual, [] {
        static StackType_t stack[300];
        static StaticTask_t tcb;
        TaskHandle_t parked = xTaskCreateStatic(park, "parked", 300, nullptr, 15, stack, &tcb);
        TaskHandle_t sleeper = spawn("sleeper", 14, [] { vTaskDelay(1000); }, 256);
        TaskHandle_t gone = spawn("gone", 14, [] {});
        sim::kernel::time_settle();
        vTaskDelete(gone);

        std::vector<TaskStatus_t> all(16);
        configRUN_TIME_COUNTER_TYPE total0 = 0;
        const UBaseType_t n = uxTaskGetSystemState(all.data(), 16, &total0);
        EXPECT_EQ(n, 5u);  // idle, timers, body, parked, sleeper
        EXPECT_EQ(uxTaskGetSystemState(all.data(), 2, nullptr), 0u);  // too small an array
        uxTaskGetSystemState(all.data(), 16, nullptr);

        EXPECT_EQ(status_of(xTaskGetCurrentTaskHandle()).eCurrentState, eRunning);
        EXPECT_EQ(status_of(parked).eCurrentState, eSuspended);
        EXPECT_EQ(status_of(sleeper).eCurrentState, eBlocked);
        EXPECT_EQ(eTaskGetState(gone), eDeleted);
        const TaskStatus_t p = status_of(parked);
        EXPECT_EQ(p.pxStackBase, stack);
        EXPECT_EQ(p.pxEndOfStack, stack + 299);
        EXPECT_GT(p.usStackHighWaterMark, 0u);
        EXPECT_LE(p.usStackHighWaterMark, 300u);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(parked), p.usStackHighWaterMark);

        // CPU time: the body's counter and the total both move when the body works.
        const configRUN_TIME_COUNTER_TYPE mine0 = status_of(xTaskGetCurrentTaskHandle()).ulRunTimeCounter;
        volatile uint64_t spin = 0;
        for(int i = 0; i < 3000000; i++) spin = spin + static_cast<uint64_t>(i);
        configRUN_TIME_COUNTER_TYPE total1 = 0;
        uxTaskGetSystemState(all.data(), 16, &total1);
        EXPECT_GT(status_of(xTaskGetCurrentTaskHandle()).ulRunTimeCounter - mine0, 0u);
        EXPECT_GT(total1 - total0, 0u);
    });
}

TEST(KernelTaskDeathTest, ReturningTaskReachesTheCatchFunction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sim::test::run(ClockMode::Manual,
                               [] {
                                   static StaticTask_t tcb;
                                   static StackType_t stack[512];
                                   xTaskCreateStatic([](void*) {}, "returns", 512, nullptr, 16, stack, &tcb);
                                   vTaskSuspend(nullptr);
                               }),
                testing::ExitedWithCode(K47ExitCodeHalt), "task returned");
}

// A waker signals the task it woke after giving the kernel's lock up; a host that
// deschedules it there must not hold up the deletion of that task. The waker is held on
// purpose between the wake and its signal while the task is deleted: the deletion
// returns meanwhile, without burning CPU time, and the late signal is harmless.
namespace held_waker {
std::mutex m;
std::condition_variable cv;
bool held = false;
bool released = false;
std::atomic<TaskHandle_t> target{nullptr};
std::atomic<bool> waker_done{false};

void hold(TaskHandle_t woken) {
    if(woken != target.load()) return;
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    // Bounded: a reap that waits for this signal ends the hold here, and fails below.
    cv.wait_for(lock, std::chrono::seconds(5), [] { return released; });
    released = true;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace held_waker

TEST(KernelTask, DeletionNeverWaitsForAWakerStillSignalling) {
    sim::test::run(ClockMode::Manual, [] {
        using namespace held_waker;
        static TaskHandle_t victim = spawn("victim", 10, [] { ulTaskNotifyTake(pdTRUE, portMAX_DELAY); });
        sim::kernel::time_settle();
        ASSERT_EQ(eTaskGetState(victim), eBlocked);
        target = victim;
        sim::kernel::testing::wake_signal_hook = hold;
        spawn("waker", 12, [] {
            xTaskNotifyGive(victim);
            waker_done = true;
        });
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [] { return held; }));
        }
        const double cpu0 = thread_cpu_seconds();
        vTaskDelete(victim);
        const double cpu = thread_cpu_seconds() - cpu0;
        bool deleted_while_held;
        {
            std::lock_guard<std::mutex> lock(m);
            deleted_while_held = !released;
            released = true;
        }
        cv.notify_all();
        EXPECT_TRUE(deleted_while_held) << "the deletion waited for the waker";
        EXPECT_EQ(eTaskGetState(victim), eDeleted);
        EXPECT_LT(cpu, 0.2) << "the deletion spun while the waker was held";
        sim::kernel::time_settle();  // the waker signals the deleted task's record and goes on
        EXPECT_TRUE(waker_done.load());
        sim::kernel::testing::wake_signal_hook = nullptr;
    });
}

TEST(KernelTask, DeletingATaskBlockedInTheKernelTakesItOffTheWaitList) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticQueue_t qb;
        static uint8_t qs[4];
        static QueueHandle_t q = xQueueCreateStatic(1, 4, qs, &qb);
        static std::atomic<int> received{0};
        TaskHandle_t doomed = spawn("doomed", 20, [] {
            uint32_t v;
            xQueueReceive(q, &v, portMAX_DELAY);
            received = 1;
        });
        spawn("survivor", 10, [] {
            uint32_t v;
            xQueueReceive(q, &v, portMAX_DELAY);
            received = 2;
        });
        sim::kernel::time_settle();
        EXPECT_EQ(status_of(doomed).eCurrentState, eBlocked);
        vTaskDelete(doomed);
        const uint32_t v = 1;
        xQueueSend(q, &v, 0);  // goes to the remaining waiter
        sim::kernel::time_settle();
        EXPECT_EQ(received.load(), 2);
    });
}

namespace {

// A task running firmware code between its kernel calls: `step` once per round.
struct Poller {
    const char* name;
    std::function<void()> step;
};

}  // namespace

// On the device a deleted task never runs again. Here its thread runs on until its next
// kernel call, which must end it even when that call never waits.
TEST(KernelTask, DeletingATaskThatOnlyYieldsOrPollsReturns) {
    sim::test::run(ClockMode::Manual, [] {
        static StaticQueue_t qb;
        static uint8_t qs[4];
        static QueueHandle_t q = xQueueCreateStatic(1, 4, qs, &qb);
        static StaticSemaphore_t sem_block;
        static SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&sem_block);
        const std::vector<Poller> pollers = {
            {"delay 0", [] { vTaskDelay(0); }},
            {"yield", [] { taskYIELD(); }},
            {"queue poll", [] {
                 uint32_t v;
                 (void)xQueueReceive(q, &v, 0);
             }},
            {"semaphore poll", [] { (void)xSemaphoreTake(sem, 0); }},
            {"notification poll", [] { (void)ulTaskNotifyTake(pdTRUE, 0); }},
            {"tick read in a critical section", [] {
                 taskENTER_CRITICAL();
                 (void)uxTaskGetNumberOfTasks();
                 taskEXIT_CRITICAL();
             }},
        };
        const UBaseType_t base = uxTaskGetNumberOfTasks();
        for(const Poller& p : pollers) {
            auto* rounds = keep(new std::atomic<unsigned>{0});
            const std::function<void()> step = p.step;
            TaskHandle_t h = spawn(p.name, 16, [rounds, step] {
                for(;;) {
                    rounds->fetch_add(1);
                    step();
                }
            });
            while(rounds->load() < 3) vTaskDelay(0);
            vTaskDelete(h);
            EXPECT_EQ(eTaskGetState(h), eDeleted) << p.name;
            const unsigned after = rounds->load();
            for(int i = 0; i < 100; i++) vTaskDelay(0);
            EXPECT_EQ(rounds->load(), after) << p.name << ": ran on after its deletion";
        }
        EXPECT_EQ(uxTaskGetNumberOfTasks(), base);
        // No task is left counted as running: time settles.
        sim::kernel::time_settle();
    });
}

// The victim of a deletion made with the scheduler suspended is running and reaches a
// call that waits for the resume; the deleter waits for the victim to leave.
TEST(KernelTask, DeletingWithTheSchedulerSuspendedEndsAVictimThatWaitsForTheResume) {
    sim::test::run(ClockMode::Manual, [] {
        static StackType_t child_stack[256];
        static StaticTask_t child_block;
        const std::vector<Poller> reaches = {
            {"delay 0", [] { vTaskDelay(0); }},
            {"delay", [] { vTaskDelay(5); }},
            {"yield", [] { taskYIELD(); }},
            {"create", [] { (void)xTaskCreateStatic(park, "child", 256, nullptr, 16, child_stack, &child_block); }},
            {"suspend", [] { vTaskSuspendAll(); }},
        };
        const UBaseType_t base = uxTaskGetNumberOfTasks();
        for(const Poller& r : reaches) {
            auto* go = keep(new std::atomic<bool>{false});
            auto* reached = keep(new std::atomic<bool>{false});
            auto* after = keep(new std::atomic<bool>{false});
            const std::function<void()> step = r.step;
            TaskHandle_t h = spawn(r.name, 16, [go, reached, after, step] {
                while(!go->load()) sched_yield();  // firmware work, no kernel call
                reached->store(true);
                step();
                after->store(true);
            });
            vTaskSuspendAll();
            go->store(true);
            while(!reached->load()) sched_yield();
            vTaskDelete(h);
            xTaskResumeAll();
            EXPECT_EQ(eTaskGetState(h), eDeleted) << r.name;
            EXPECT_FALSE(after->load()) << r.name;
        }
        EXPECT_EQ(uxTaskGetNumberOfTasks(), base);
        sim::kernel::time_settle();
    });
}

// A task that suspends the scheduler inside a critical section while another task holds
// the suspension and makes kernel calls: both go on (the heap suspends the scheduler,
// so this is a heap call inside a critical section).
TEST(KernelTask, SuspendingInsideACriticalSectionWaitsForTheHolderWithoutDeadLock) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<bool> held{false};
        static std::atomic<bool> masked{false};
        static std::atomic<int> order{0};
        static std::atomic<int> holder_done{0};
        static std::atomic<int> masked_done{0};
        spawn("holder", 16, [] {
            vTaskSuspendAll();
            held = true;
            while(!masked.load()) sched_yield();
            // The other task is inside its critical section, waiting for this suspension.
            (void)uxTaskGetNumberOfTasks();
            (void)eTaskGetState(xTaskGetCurrentTaskHandle());
            holder_done = ++order;
            xTaskResumeAll();
        });
        while(!held.load()) sched_yield();  // a yield through the kernel would wait for the resume
        taskENTER_CRITICAL();
        masked = true;
        vTaskSuspendAll();
        masked_done = ++order;
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        taskEXIT_CRITICAL();
        EXPECT_EQ(holder_done.load(), 1);
        EXPECT_EQ(masked_done.load(), 2);
        sim::kernel::time_settle();
    });
}

// Ticks that come while the scheduler is suspended are pended: the count stands still
// and catches up on the resume, and the timeouts that fell meanwhile end then.
TEST(KernelTask, TicksArePendedWhileTheSchedulerIsSuspended) {
    sim::test::run(ClockMode::Manual, [] {
        static std::atomic<TickType_t> woke_at{0};
        spawn("sleeper", 10, [] {
            vTaskDelay(2);
            woke_at = xTaskGetTickCount();
        });
        sim::kernel::time_settle();
        const TickType_t t0 = xTaskGetTickCount();
        vTaskSuspendAll();
        for(int i = 0; i < 3; i++) {
            ASSERT_TRUE(sim::chip::systick_wrap());
            sim::kernel::time_settle();
            EXPECT_EQ(xTaskGetTickCount(), t0);
        }
        EXPECT_EQ(woke_at.load(), 0u);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetTickCount(), t0 + 3);
        sim::kernel::time_settle();
        EXPECT_EQ(woke_at.load(), t0 + 3);
        sim::kernel::time_advance(2);
        EXPECT_EQ(xTaskGetTickCount(), t0 + 5);
    });
}

TEST(KernelAssertDeathTest, DeletingItselfWithTheSchedulerSuspended) {
    expect_kernel_assert([] {
        vTaskSuspendAll();
        vTaskDelete(nullptr);
    });
}
