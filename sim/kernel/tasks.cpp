// Tasks, the scheduler, blocking and waking, notifications and task status.
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel_i.h"
#include "sim/kernel/test_seams.h"
#include "sim/kernel/time.h"

namespace sim::kernel {

std::atomic<testing::WakeSignalHook> testing::wake_signal_hook{nullptr};

namespace {

constexpr uint8_t kNotWaiting = 0;
constexpr uint8_t kWaiting = 1;
constexpr uint8_t kReceived = 2;

thread_local Task* tl_task = nullptr;
// Tasks woken while this thread held the lock; signalled once it gives the lock up,
// so they do not wake only to wait for it.
thread_local std::vector<Task*> tl_woken;

void signal_woken() {
    if(tl_woken.empty()) return;
    std::vector<Task*> woken;
    woken.swap(tl_woken);
    for(Task* t : woken) {
        const testing::WakeSignalHook hook = testing::wake_signal_hook.load(std::memory_order_relaxed);
        if(hook != nullptr) hook(handle_of(t));
        t->cv.notify_one();
        // The task may have been deleted and reaped meanwhile: this hold kept its record.
        task_release(t);
    }
}
thread_local unsigned tl_suspend_nesting = 0;
// This thread's identity as the holder of the scheduler suspension.
thread_local char tl_token;

void resume_locked();

[[noreturn]] void exit_now(Task* t) {
    Kernel& k = kernel();
    sim::chip::MaskLock& mask = sim::chip::mask_lock();
    configASSERT(mask.depth() >= 1);
    if(t->node != nullptr) {
        t->node->list->remove(t->node);
        t->node = nullptr;
    }
    set_counted(t, false);
    t->state = TaskState::Deleted;
    k.quiet_cv.notify_all();
    if(k.suspender == &tl_token) {
        k.suspend_depth = 1;
        resume_locked();
    }
    // A task deleted while it masks interrupts (its next kernel call was made in a
    // critical section) leaves the masking with its thread.
    while(mask.depth() > 1) mask.unlock();
    mask.unlock();
    std::longjmp(t->exit_jump, 1);
}

// A deleted task never runs firmware code again: it leaves at its next kernel call.
void exit_if_deleted() {
    Task* t = tl_task;
    if(t == nullptr || !t->delete_requested.load()) return;
    sim::chip::mask_lock().lock();
    exit_now(t);
}

// With the guard held: returns once no other thread holds the scheduler suspension.
// The wait gives every level of the mask lock up, a critical section's too: on the
// device the holder would be the only task running, so nobody could be inside a
// critical section meanwhile; here the holder must still be able to make kernel
// calls and resume (the heap suspends the scheduler, so a heap call inside a
// critical section comes here). A task deleted while it waits leaves.
void await_resumed_locked() {
    Kernel& k = kernel();
    Task* self = tl_task;
    while(k.suspender != nullptr && k.suspender != &tl_token) {
        if(self != nullptr && self->delete_requested) exit_now(self);
        sim::chip::mask_lock().wait(k.resumed_cv);
    }
    if(self != nullptr && self->delete_requested) exit_now(self);
}

void suspend_locked() {
    Kernel& k = kernel();
    await_resumed_locked();
    k.suspender = &tl_token;
    k.suspend_depth++;
}

void resume_locked() {
    Kernel& k = kernel();
    configASSERT(k.suspender == &tl_token && k.suspend_depth > 0);
    if(--k.suspend_depth > 0) return;
    k.suspender = nullptr;
    // The ticks that came while the scheduler was suspended, one by one.
    while(k.pended_ticks > 0) {
        k.pended_ticks--;
        tick_increment();
    }
    k.resumed_cv.notify_all();
}

// On the device no other task runs while one has the scheduler suspended. Here the
// others keep running, so what would need them scheduled waits for the resume: task
// creation, deletion, delays and yields. A caller inside a critical section is
// excluded by the mask lock already (the suspended task needs it for any kernel
// call) and does not wait here.
class SchedulerExclusion {
public:
    SchedulerExclusion() : held_(kernel().started && sim::chip::mask_lock().depth() == 0) {
        if(!held_) return;
        Guard g;
        suspend_locked();
    }
    ~SchedulerExclusion() {
        if(!held_) return;
        Guard g;
        resume_locked();
    }
    SchedulerExclusion(const SchedulerExclusion&) = delete;
    SchedulerExclusion& operator=(const SchedulerExclusion&) = delete;

private:
    bool held_;
};

}  // namespace

void* task_thread_entry(void* arg) {
    Task* t = static_cast<Task*>(arg);
    tl_task = t;
    char host_name[16] = {};  // the host's limit, for debuggers and top
    std::strncpy(host_name, t->name, sizeof(host_name) - 1);
    pthread_setname_np(pthread_self(), host_name);
    if(setjmp(t->exit_jump) == 0) {
        {
            Guard g;
            host_stack_meter_start(t, static_cast<uint8_t*>(__builtin_frame_address(0)));
            // Tasks made before the scheduler starts wait here for it.
            while(!kernel().started && !t->delete_requested) sim::chip::mask_lock().wait(t->cv);
            if(t->delete_requested) exit_now(t);
        }
        t->code(t->arg);
        // A task function must never return: on the device it would return to this address.
        configTASK_RETURN_ADDRESS();
        configASSERT(0);
    }
    Guard g;
    t->exited = true;
    if(t->self_deleted) kernel().zombies.push_back(t);
    kernel().exit_cv.notify_all();
    return nullptr;
}

namespace {

void idle_main(void*) {
    // Idle never runs firmware code here: it only holds its place in the task list.
    Guard g;
    Task* self = current();
    for(;;) sim::chip::mask_lock().wait(self->cv);
}

void reap_zombies() {
    std::vector<Task*> done;
    {
        Guard g;
        done.swap(kernel().zombies);
    }
    for(Task* t : done) host_thread_reap(t);
}

Task* resolve(TaskHandle_t handle) {
    if(handle != nullptr) return task_from_handle(handle);
    if(Task* self = current()) return self;
    Kernel& k = kernel();
    configASSERT(!k.started && k.first != nullptr);
    return k.first;
}

BaseType_t notify_locked(Task* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                         bool* woke) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if(previous != nullptr) *previous = t->notify_value[index];
    const uint8_t before = t->notify_state[index];
    t->notify_state[index] = kReceived;
    BaseType_t result = pdPASS;
    switch(action) {
    case eSetBits: t->notify_value[index] |= value; break;
    case eIncrement: t->notify_value[index]++; break;
    case eSetValueWithOverwrite: t->notify_value[index] = value; break;
    case eSetValueWithoutOverwrite:
        if(before != kReceived) {
            t->notify_value[index] = value;
        } else {
            result = pdFAIL;
        }
        break;
    case eNoAction: break;
    default: configASSERT(0);
    }
    if(in_isr() && sim::chip::exception_holds_time(sim::chip::ipsr())) {
        t->owed_index = static_cast<int>(index);
        t->owed_since = std::chrono::steady_clock::now();
    }
    if(before == kWaiting && t->state == TaskState::Blocked && t->notify_waiting == static_cast<int>(index)) {
        wake(t, Wake::Event);
        if(woke != nullptr && preempts(t)) *woke = true;
    }
    return result;
}

}  // namespace

void owed_paid(Task* t, UBaseType_t index) {
    if(t->owed_index != static_cast<int>(index)) return;
    t->owed_index = -1;
    sim::chip::model_work_changed();
}

bool owed_work_due() {
    const auto now = std::chrono::steady_clock::now();
    for(const Task* t : kernel().tasks)
        if(t->owed_index >= 0 && now - t->owed_since < kOwedBound) return true;
    return false;
}

Kernel& kernel() {
    static Kernel* k = [] {
        sim::chip::mask_lock().set_release_hook(signal_woken);
        return new Kernel;  // immortal: task threads outlive static destruction
    }();
    return *k;
}

Task* current() { return tl_task; }

Task* acting_task() {
    if(tl_task != nullptr) return tl_task;
    Kernel& k = kernel();
    return k.started ? nullptr : k.first;
}

bool in_isr() { return sim::chip::ipsr() != 0; }

namespace {
enum class Context { Task, Isr, Main, Foreign };
Context context() {
    if(in_isr()) return Context::Isr;
    if(tl_task != nullptr) return Context::Task;
    return kernel().started ? Context::Foreign : Context::Main;
}
}  // namespace

void check_task_call() {
    exit_if_deleted();
    const Context c = context();
    configASSERT(c == Context::Task || c == Context::Main);
}

void check_isr_call() {
    exit_if_deleted();
    const Context c = context();
    configASSERT(c == Context::Isr || c == Context::Main || (c == Context::Task && sim::chip::interrupts_masked()));
}

void check_any_call() {
    exit_if_deleted();
    configASSERT(context() != Context::Foreign);
}

void check_can_block(TickType_t ticks) {
    if(ticks == 0) return;
    configASSERT(context() == Context::Task);
    configASSERT(!sim::chip::interrupts_masked());
    configASSERT(tl_suspend_nesting == 0);
}

void WaitList::insert(WaitNode* node) {
    node->list = this;
    WaitNode* after = tail;
    while(after != nullptr && after->task->priority < node->task->priority) after = after->prev;
    node->prev = after;
    node->next = after != nullptr ? after->next : head;
    if(node->next != nullptr) {
        node->next->prev = node;
    } else {
        tail = node;
    }
    if(after != nullptr) {
        after->next = node;
    } else {
        head = node;
    }
}

void WaitList::remove(WaitNode* node) {
    if(node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        head = node->next;
    }
    if(node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        tail = node->prev;
    }
    node->prev = node->next = nullptr;
    node->list = nullptr;
}

void set_counted(Task* t, bool counted) {
    Kernel& k = kernel();
    if(t->idle || t->counted == counted) return;
    t->counted = counted;
    if(counted) {
        k.runnable++;
    } else {
        k.runnable--;
        k.quiet_cv.notify_all();
    }
}

TickType_t remaining(TickType_t since, TickType_t ticks) {
    if(ticks == portMAX_DELAY) return portMAX_DELAY;
    const TickType_t elapsed = tick_now() - since;
    return elapsed >= ticks ? 0 : ticks - elapsed;
}

Wake block(WaitList* list, WaitNode& node, TickType_t ticks) {
    Kernel& k = kernel();
    Task* t = current();
    configASSERT(t != nullptr && ticks != 0);
    configASSERT(sim::chip::mask_lock().depth() == 1);
    if(t->delete_requested) exit_now(t);
    node.task = t;
    if(list != nullptr) {
        list->insert(&node);
        t->node = &node;
    }
    t->timed = ticks != portMAX_DELAY;
    t->since = tick_now();
    t->timeout = ticks;
    // A real-time SysTick letting quiet wraps pass stops before this time-out.
    if(t->timed) sim::chip::systick_quiet_deadline(ticks);
    t->wake = Wake::None;
    t->state = TaskState::Blocked;
    set_counted(t, false);
    while(t->wake == Wake::None && !t->delete_requested) sim::chip::mask_lock().wait(t->cv);
    if(t->delete_requested) exit_now(t);
    return t->wake;
}

void wake(Task* t, Wake reason) {
    if(t->state != TaskState::Blocked) return;
    if(t->node != nullptr) {
        t->node->list->remove(t->node);
        t->node = nullptr;
    }
    t->state = TaskState::Ready;
    t->wake = reason;
    set_counted(t, true);
    t->refs.fetch_add(1, std::memory_order_relaxed);
    tl_woken.push_back(t);
}

bool wake_first(WaitList& list, bool* preempting) {
    if(list.empty()) return false;
    Task* t = list.head->task;
    wake(t, Wake::Event);
    if(preempting != nullptr && preempts(t)) *preempting = true;
    return true;
}

bool preempts(const Task* woken) {
    if(const Task* self = acting_task()) return woken->priority > self->priority;
    UBaseType_t running = tskIDLE_PRIORITY;
    for(const Task* t : kernel().tasks) {
        if(t != woken && t->counted) running = std::max(running, t->priority);
    }
    return woken->priority > running;
}

Task* task_from_handle(TaskHandle_t handle) {
    auto* block = reinterpret_cast<StaticTask_t*>(handle);
    configASSERT(block != nullptr);
    auto* t = static_cast<Task*>(block->pxDummy1);
    configASSERT(t != nullptr && t->magic == Task::kMagic && t->block == block);
    return t;
}

TaskHandle_t handle_of(Task* t) { return t != nullptr ? reinterpret_cast<TaskHandle_t>(t->block) : nullptr; }

void tick_increment() {
    Kernel& k = kernel();
    if(k.suspender != nullptr) {
        // Pended until the resume, as the device's kernel does.
        k.pended_ticks++;
        k.quiet_cv.notify_all();
        return;
    }
    k.tick = k.tick + 1;
    for(Task* t : k.tasks) {
        if(t->state == TaskState::Blocked && t->timed && k.tick - t->since >= t->timeout) wake(t, Wake::Timeout);
    }
    k.quiet_cv.notify_all();
}

TickType_t tick_now() {
    if(const uint32_t passed = sim::chip::systick_quiet_take()) step_ticks(passed);
    return kernel().tick;
}

void step_ticks(uint32_t ticks) {
    Kernel& k = kernel();
    if(k.suspender != nullptr) {
        k.pended_ticks += ticks;
        return;
    }
    k.tick = k.tick + ticks;
    // No time-out falls inside a quiet stretch; one that did is not lost.
    for(Task* t : k.tasks) {
        if(t->state == TaskState::Blocked && t->timed && k.tick - t->since >= t->timeout) wake(t, Wake::Timeout);
    }
}

uint32_t quiet_ticks() {
    Kernel& k = kernel();
    if(!k.started || k.suspender != nullptr || k.pended_ticks > 0) return 0;
    TickType_t left = kQuietTicksMax;
    for(const Task* t : k.tasks) {
        if(t->state == TaskState::Blocked && t->timed) left = std::min(left, remaining(t->since, t->timeout));
    }
    return left > 1 ? left - 1 : 0;
}

void scheduler_wait_resumed() {
    if(!kernel().started || sim::chip::mask_lock().depth() != 0) return;
    Guard g;
    await_resumed_locked();
}

}  // namespace sim::kernel

using namespace sim::kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, configSTACK_DEPTH_TYPE uxStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer) {
    check_task_call();
    configASSERT(pxTaskCode != nullptr && puxStackBuffer != nullptr && pxTaskBuffer != nullptr);
    configASSERT(uxPriority < configMAX_PRIORITIES);
    configASSERT(uxStackDepth > 0);
    SchedulerExclusion exclusion;
    reap_zombies();
    auto* t = new Task;
    t->block = pxTaskBuffer;
    t->code = pxTaskCode;
    t->arg = pvParameters;
    if(pcName != nullptr) std::strncpy(t->name, pcName, configMAX_TASK_NAME_LEN - 1);
    t->priority = uxPriority;
    t->base_priority = uxPriority;
    t->stack = puxStackBuffer;
    t->depth = uxStackDepth;
    Kernel& k = kernel();
    host_stack_prepare(t);
    {
        Guard g;
        // The thread starts under the guard, so nobody sees the task before it exists.
        host_thread_start(t);
        t->number = k.next_number++;
        std::memset(pxTaskBuffer, 0, sizeof(*pxTaskBuffer));
        pxTaskBuffer->pxDummy1 = t;
        k.tasks.push_back(t);
        set_counted(t, true);
        // Before the start, the task that would run first: the highest priority, the latest among equals.
        if(!k.started && (k.first == nullptr || k.first->priority <= uxPriority)) k.first = t;
    }
    return handle_of(t);
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    check_task_call();
    Kernel& k = kernel();
    // Waits for a resume of the scheduler by another task, as creation does.
    const bool exclude = k.started && sim::chip::mask_lock().depth() == 0;
    Task* t = nullptr;
    {
        Guard g;
        if(exclude) suspend_locked();
        t = resolve(xTaskToDelete);
        k.tasks.erase(std::remove(k.tasks.begin(), k.tasks.end(), t), k.tasks.end());
        t->block->pxDummy1 = nullptr;
        if(k.first == t) k.first = nullptr;
        if(t == current()) {
            configASSERT(tl_suspend_nesting == 0);  // a task never leaves with the scheduler suspended
            t->self_deleted = true;
            if(exclude) resume_locked();
            exit_now(t);
        }
        t->delete_requested = true;
        t->cv.notify_one();
        k.resumed_cv.notify_all();  // it may be waiting for the scheduler's resume
        configASSERT(sim::chip::mask_lock().depth() == 1);  // not from a critical section
        if(exclude) resume_locked();
        // The caller may free the task's storage once this returns: wait until the
        // host thread has left firmware code for good (it does at its next kernel
        // call, or at once when it is waiting in the kernel).
        while(!t->exited) sim::chip::mask_lock().wait(k.exit_cv);
    }
    host_thread_reap(t);
}

void vTaskDelay(TickType_t xTicksToDelay) {
    check_task_call();
    scheduler_wait_resumed();
    if(xTicksToDelay == 0) {
        vPortYield();
        return;
    }
    check_can_block(xTicksToDelay);
    Guard g;
    WaitNode node;
    block(nullptr, node, xTicksToDelay);
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    check_task_call();
    check_can_block(portMAX_DELAY);
    Guard g;
    Task* t = resolve(xTaskToSuspend);
    // Only self-suspension is offered: the task parks until it is deleted.
    configASSERT(t == current());
    t->state = TaskState::Suspended;
    set_counted(t, false);
    while(!t->delete_requested) sim::chip::mask_lock().wait(t->cv);
    exit_now(t);
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    check_task_call();
    Guard g;
    return resolve(xTask)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    check_isr_call();
    Guard g;
    return resolve(xTask)->priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    check_task_call();
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    Guard g;
    Task* t = resolve(xTask);
    // An inherited priority stays while it is higher than the new base.
    if(t->priority == t->base_priority || uxNewPriority > t->priority) t->priority = uxNewPriority;
    t->base_priority = uxNewPriority;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    check_any_call();
    Guard g;
    Kernel& k = kernel();
    auto* block = reinterpret_cast<StaticTask_t*>(xTask);
    Task* t = block != nullptr ? static_cast<Task*>(block->pxDummy1) : nullptr;
    if(t == nullptr || std::find(k.tasks.begin(), k.tasks.end(), t) == k.tasks.end()) return eDeleted;
    if(t == current()) return eRunning;
    switch(t->state) {
    case TaskState::Blocked: return eBlocked;
    case TaskState::Suspended: return eSuspended;
    case TaskState::Deleted: return eDeleted;
    default: return eReady;
    }
}

void vTaskStartScheduler(void) {
    Kernel& k = kernel();
    configASSERT(!k.started && current() == nullptr && !in_isr());
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    configSTACK_DEPTH_TYPE depth = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    TaskHandle_t idle = xTaskCreateStatic(idle_main, configIDLE_TASK_NAME, depth, nullptr, tskIDLE_PRIORITY, stack, tcb);
    {
        Guard g;
        Task* t = task_from_handle(idle);
        set_counted(t, false);
        t->idle = true;
    }
    timers_start();
    port_start();
    // The main context gives up whatever masking it held, as the first task switch does.
    sim::chip::set_primask(0);
    sim::chip::set_basepri(0);
    port_reset_critical_nesting();
    Guard g;
    k.started = true;
    for(Task* t : k.tasks) t->cv.notify_one();
    // The main context never runs again.
    for(;;) sim::chip::mask_lock().wait(k.forever_cv);
}

void vTaskSuspendAll(void) {
    check_task_call();
    Guard g;
    suspend_locked();
    tl_suspend_nesting++;
}

BaseType_t xTaskResumeAll(void) {
    check_task_call();
    configASSERT(tl_suspend_nesting > 0);
    tl_suspend_nesting--;
    Guard g;
    resume_locked();
    return pdFALSE;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!kernel().started) return taskSCHEDULER_NOT_STARTED;
    return tl_suspend_nesting > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    check_task_call();
    Guard g;
    return tick_now();
}

TickType_t xTaskGetTickCountFromISR(void) {
    check_isr_call();
    Guard g;
    return tick_now();
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    check_any_call();
    Guard g;
    return static_cast<UBaseType_t>(kernel().tasks.size());
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    check_any_call();
    Guard g;
    return resolve(xTaskToQuery)->name;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    if(Task* t = current()) return handle_of(t);
    Kernel& k = kernel();
    Guard g;
    return k.started ? nullptr : handle_of(k.first);
}

configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    check_any_call();
    Guard g;
    return stack_free_words(resolve(xTask));
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* pulTotalRunTime) {
    check_task_call();
    Kernel& k = kernel();
    Guard g;
    if(uxArraySize < k.tasks.size()) return 0;
    UBaseType_t n = 0;
    for(Task* t : k.tasks) {
        TaskStatus_t& s = pxTaskStatusArray[n++];
        s.xHandle = handle_of(t);
        s.pcTaskName = t->name;
        s.xTaskNumber = t->number;
        s.eCurrentState = t == current() ? eRunning
                          : t->state == TaskState::Blocked ? eBlocked
                          : t->state == TaskState::Suspended ? eSuspended
                                                            : eReady;
        s.uxCurrentPriority = t->priority;
        s.uxBasePriority = t->base_priority;
        s.ulRunTimeCounter = cpu_cycles(t);
        s.pxStackBase = t->stack;
        s.pxEndOfStack = t->stack + t->depth - 1;
        s.usStackHighWaterMark = stack_free_words(t);
        s.pxTopOfStack = s.pxEndOfStack - (t->depth - 1 - std::min(t->depth - 1, s.usStackHighWaterMark));
    }
    if(pulTotalRunTime != nullptr) *pulTotalRunTime = portGET_RUN_TIME_COUNTER_VALUE();
    return n;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    check_any_call();
    Guard g;
    Task* t = resolve(xTaskToSet);
    if(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) t->tls[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    check_any_call();
    Guard g;
    Task* t = resolve(xTaskToQuery);
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return t->tls[xIndex];
}

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    check_task_call();
    Guard g;
    return notify_locked(task_from_handle(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                         pulPreviousNotificationValue, nullptr);
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    check_isr_call();
    Guard g;
    bool woke = false;
    const BaseType_t r = notify_locked(task_from_handle(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                                       pulPreviousNotificationValue, &woke);
    if(woke && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
    return r;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Guard g;
    Task* t = current();
    configASSERT(t != nullptr);
    const UBaseType_t i = uxIndexToWaitOn;
    if(t->notify_state[i] != kReceived) {
        // Only a wait that finds nothing pending clears on entry.
        t->notify_value[i] &= ~ulBitsToClearOnEntry;
        t->notify_state[i] = kWaiting;
        if(xTicksToWait > 0) {
            owed_paid(t, i);
            t->notify_waiting = static_cast<int>(i);
            WaitNode node;
            block(nullptr, node, xTicksToWait);
            t->notify_waiting = -1;
        }
    }
    if(pulNotificationValue != nullptr) *pulNotificationValue = t->notify_value[i];
    BaseType_t result = pdFALSE;
    if(t->notify_state[i] == kReceived) {
        t->notify_value[i] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    t->notify_state[i] = kNotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Guard g;
    Task* t = current();
    configASSERT(t != nullptr);
    const UBaseType_t i = uxIndexToWaitOn;
    if(t->notify_value[i] == 0) {
        t->notify_state[i] = kWaiting;
        if(xTicksToWait > 0) {
            owed_paid(t, i);
            t->notify_waiting = static_cast<int>(i);
            WaitNode node;
            block(nullptr, node, xTicksToWait);
            t->notify_waiting = -1;
        }
    }
    const uint32_t value = t->notify_value[i];
    if(value != 0) t->notify_value[i] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    t->notify_state[i] = kNotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    check_task_call();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Guard g;
    Task* t = resolve(xTask);
    if(t->notify_state[uxIndexToClear] != kReceived) return pdFAIL;
    t->notify_state[uxIndexToClear] = kNotWaiting;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    check_task_call();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Guard g;
    Task* t = resolve(xTask);
    const uint32_t before = t->notify_value[uxIndexToClear];
    t->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return before;
}

}  // extern "C"
