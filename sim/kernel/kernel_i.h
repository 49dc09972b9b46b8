// Private state of the simulated kernel. Everything here is guarded by the
// core model's mask lock (sim::chip::mask_lock()), as the device kernel guards
// its lists with critical sections.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstddef>
#include <vector>

#include "FreeRTOS.h"
#include "sim/chip/core.h"
#include "sim/chip/stack_meter.h"
#include "task.h"

namespace sim::kernel {

struct Task;
struct WaitList;

// A task's place in an object's list of waiters (lives on the waiting task's stack).
struct WaitNode {
    Task* task = nullptr;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
    WaitList* list = nullptr;
    // Event-group waits: the bits awaited and how.
    uint32_t bits = 0;
    bool clear_on_exit = false;
    bool wait_all = false;
};

// Waiters in priority order, highest first, first come first among equals.
struct WaitList {
    WaitNode* head = nullptr;
    WaitNode* tail = nullptr;
    void insert(WaitNode* node);
    void remove(WaitNode* node);
    bool empty() const { return head == nullptr; }
};

enum class TaskState { Ready, Blocked, Suspended, Deleted };
enum class Wake { None, Event, Timeout };

struct Task {
    static constexpr uint32_t kMagic = 0x7A5C0DE1u;
    uint32_t magic = kMagic;
    StaticTask_t* block = nullptr;
    TaskFunction_t code = nullptr;
    void* arg = nullptr;
    char name[configMAX_TASK_NAME_LEN] = {};
    UBaseType_t priority = 0;       // current: the base, or one inherited through a mutex
    UBaseType_t base_priority = 0;  // as set at creation or by vTaskPrioritySet
    UBaseType_t mutexes_held = 0;
    UBaseType_t number = 0;
    StackType_t* stack = nullptr;
    configSTACK_DEPTH_TYPE depth = 0;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    int notify_waiting = -1;  // index a notification wait is on
    // A handler of a line that holds time (sim::chip::exception_holds_time) notified this
    // index: the task owes the work it started until it blocks on the index again.
    int owed_index = -1;
    std::chrono::steady_clock::time_point owed_since{};

    TaskState state = TaskState::Ready;
    bool idle = false;
    bool counted = false;  // counted as able to run
    WaitNode* node = nullptr;
    bool timed = false;
    TickType_t since = 0;
    TickType_t timeout = 0;
    Wake wake = Wake::None;
    uintptr_t wait_value = 0;  // result handed over by the waker (event groups)
    std::condition_variable cv;
    // Holders of this record: the kernel's own (given up by the reap) and one per wake-up
    // signalled after the lock is given up; the last one out frees it (task_release).
    std::atomic<unsigned> refs{1};

    std::atomic<bool> delete_requested{false};  // read at every kernel call the task makes
    bool exited = false;
    bool self_deleted = false;
    pthread_t thread{};
    void* host_stack = nullptr;
    size_t host_stack_size = 0;
    uint8_t* painted_low = nullptr;
    uint8_t* entry_frame = nullptr;  // host stack depth where the task function starts
    sim::chip::StackMeter meter;     // how deep the task's own frames went
    void* chip_meter = nullptr;      // the same in the chip's frames, where that meter is built
    size_t painted_size = 0;
    std::jmp_buf exit_jump;
};

struct Kernel {
    std::vector<Task*> tasks;  // live tasks in creation order
    std::vector<Task*> zombies;  // self-deleted, host thread to be joined
    Task* first = nullptr;  // the task that would run first (before the start)
    std::atomic<bool> started{false};
    std::atomic<TickType_t> tick{0};
    unsigned runnable = 0;
    UBaseType_t next_number = 1;
    std::condition_variable quiet_cv;  // runnable count fell, a tick or a handler ran
    std::condition_variable exit_cv;   // a task's host thread left
    std::condition_variable forever_cv;
    // Scheduler suspension: the thread holding it (null when none) and its nesting;
    // ticks that came meanwhile are pended and caught up on the resume.
    const void* suspender = nullptr;
    unsigned suspend_depth = 0;
    TickType_t pended_ticks = 0;
    std::condition_variable resumed_cv;  // the suspension was given up, or a waiter was deleted
};

Kernel& kernel();
Task* current();  // the calling task, or null off tasks
// Who an operation acts for: the calling task, or before the start (main
// context) the task that would run first, as the device's kernel counts it.
Task* acting_task();

// RAII hold of the mask lock for kernel data.
class Guard {
public:
    Guard() { sim::chip::mask_lock().lock(); }
    ~Guard() { sim::chip::mask_lock().unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Contexts: a task, the interrupt dispatcher running a handler, the main
// context (a non-task thread before the scheduler starts), or a foreign thread.
bool in_isr();
// Work owed to a line that holds time: some task was notified by such a handler and has
// not blocked on that index again, for at most kOwedBound of host time (a task that never
// comes back must not stop the device for good). Asked under the mask lock.
constexpr auto kOwedBound = std::chrono::seconds(2);
bool owed_work_due();
// `t` blocks on notification `index`: what a handler's notification of it started is done.
void owed_paid(Task* t, UBaseType_t index);
void check_task_call();          // task-only calls
void check_isr_call();           // ISR forms: a handler or a masked context
void check_any_call();           // calls valid in every kernel context
void check_can_block(TickType_t ticks);

// With the guard held once, the calling task waits on `list` (may be null)
// until woken or until `ticks` have passed. Never returns for a deleted task.
Wake block(WaitList* list, WaitNode& node, TickType_t ticks);
void wake(Task* task, Wake reason);
// Wakes the first waiter; `preempting` (may be null) is set when that task would
// preempt the one running, which the ISR forms report as a higher-priority task woken.
bool wake_first(WaitList& list, bool* preempting = nullptr);
// The woken task's priority is above the running task's: the caller's in a task, or
// in a handler the highest of the tasks able to run (idle's when none is).
bool preempts(const Task* woken);
void set_counted(Task* task, bool counted);

// Returns once no other task has the scheduler suspended (at once in a critical section).
// A task deleted meanwhile leaves there.
void scheduler_wait_resumed();

// Remaining part of a timeout that started at `since`; 0 once it is over.
TickType_t remaining(TickType_t since, TickType_t ticks);

Task* task_from_handle(TaskHandle_t handle);
TaskHandle_t handle_of(Task* task);

// Kernel tick (from the SysTick handler) and time control.
void tick_increment();
// The tick under the mask lock, with the wraps a quiet stretch of the real-time
// SysTick let pass so far counted in.
TickType_t tick_now();
// Tickless real time (sim::chip::systick_set_quiet), under the mask lock: how
// many coming ticks find no time-out due (at most kQuietTicksMax), and ticks
// that passed without their interrupt.
constexpr TickType_t kQuietTicksMax = 1000;
uint32_t quiet_ticks();
void step_ticks(uint32_t ticks);
void timers_start();
// Port: SysTick set-up at the start, and the calling context's critical nesting.
void port_start();
void port_reset_critical_nesting();

// Host-thread parts of task handling.
void host_stack_prepare(Task* task);  // map and paint, before the task is published
void host_thread_start(Task* task);   // with the guard held: the thread waits for it
void host_thread_reap(Task* task);
// Gives up one hold of the record; the last frees it with its host stack.
void task_release(Task* task);
// On the task's own thread, at its entry frame: from here on its depth is measured.
void host_stack_meter_start(Task* task, uint8_t* entry_frame);
configSTACK_DEPTH_TYPE stack_free_words(const Task* task);
uint32_t cpu_cycles(const Task* task);

}  // namespace sim::kernel
