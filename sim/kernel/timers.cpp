// Software timers and pended calls, run by "TimersSrv" from one FIFO command queue.
#include <atomic>
#include <new>

#include "kernel_i.h"
#include "queue.h"
#include "timers.h"

struct tmrTimerControl {
    static constexpr uint32_t kMagic = 0x7133E125u;
    uint32_t magic = kMagic;
    const char* name = nullptr;
    TickType_t period = 0;
    TickType_t start = 0;  // the period runs from here
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    bool auto_reload = false;
    bool active = false;
    tmrTimerControl* next = nullptr;  // in the list of active timers
    tmrTimerControl* prev = nullptr;
};
static_assert(sizeof(tmrTimerControl) <= sizeof(StaticTimer_t), "StaticTimer_t holds the timer");

using namespace sim::kernel;

namespace {

struct Command {
    BaseType_t id;
    tmrTimerControl* timer;
    TickType_t value;
    PendedFunction_t function;
    void* arg1;
    uint32_t arg2;
};

struct TimerService {
    StaticQueue_t queue_block;
    uint8_t storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
    QueueHandle_t queue = nullptr;
    tmrTimerControl* active = nullptr;  // guarded by the mask lock
    TaskHandle_t task = nullptr;
};

TimerService& service() {
    static TimerService* s = new TimerService;
    return *s;
}

// Calls pended from a handler that the service has not taken yet. On the chip
// the service (the highest priority) takes them before the next tick; here it
// is a host thread that a busy host may hold up, so device time waits for them
// (a handler's event set "from ISR" is never overtaken by the waiter's time-out).
// Not while the service is inside a callback, which may wait for time itself.
std::atomic<unsigned> isr_calls_pending{0};
std::atomic<bool> in_callback{false};

bool isr_calls_due() {
    return isr_calls_pending.load(std::memory_order_acquire) != 0 && !in_callback.load(std::memory_order_acquire);
}

// `was_due`: calls from handlers waited before this one, so the waiters for
// device time are told that none is due while it runs.
template <typename F>
void run_callback(F f, bool was_due) {
    in_callback.store(true, std::memory_order_release);
    if(was_due) sim::chip::model_work_changed();
    f();
    in_callback.store(false, std::memory_order_release);
}

// Created on first use, so commands can be queued before the scheduler starts.
QueueHandle_t command_queue() {
    TimerService& s = service();
    Guard g;
    if(s.queue == nullptr) {
        s.queue = xQueueGenericCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), s.storage, &s.queue_block,
                                            queueQUEUE_TYPE_BASE);
        sim::chip::model_work_register(isr_calls_due);
    }
    return s.queue;
}

tmrTimerControl* checked(TimerHandle_t t) {
    configASSERT(t != nullptr && t->magic == tmrTimerControl::kMagic);
    return t;
}

void deactivate_locked(tmrTimerControl* t) {
    TimerService& s = service();
    if(!t->active) return;
    t->active = false;
    if(t->prev != nullptr) {
        t->prev->next = t->next;
    } else {
        s.active = t->next;
    }
    if(t->next != nullptr) t->next->prev = t->prev;
    t->next = t->prev = nullptr;
}

// Ticks until the timer expires, negative once it is overdue.
int32_t due_in(const tmrTimerControl* t, TickType_t now) {
    return static_cast<int32_t>(t->start + t->period - now);
}

// The active list is in expiry order, and timers expiring on the same tick in the
// order they were (re)started, as the kernel's own list keeps them.
void activate_locked(tmrTimerControl* t, TickType_t start) {
    TimerService& s = service();
    deactivate_locked(t);
    t->start = start;
    t->active = true;
    const TickType_t now = tick_now();
    tmrTimerControl* after = nullptr;
    for(tmrTimerControl* p = s.active; p != nullptr && due_in(p, now) <= due_in(t, now); p = p->next) after = p;
    t->prev = after;
    t->next = after != nullptr ? after->next : s.active;
    if(t->next != nullptr) t->next->prev = t;
    if(after != nullptr) {
        after->next = t;
    } else {
        s.active = t;
    }
}

// Until the first active timer expires (0 once it is due); portMAX_DELAY with none.
TickType_t next_expiry_left() {
    const tmrTimerControl* t = service().active;
    if(t == nullptr) return portMAX_DELAY;
    const int32_t left = due_in(t, tick_now());
    return left > 0 ? static_cast<TickType_t>(left) : 0;
}

// Runs the first timer if it is due. An auto-reload timer goes back into the list
// at its next expiry; one that missed periods thus runs once for each of them.
bool process_one_expired() {
    tmrTimerControl* t = nullptr;
    {
        Guard g;
        if(next_expiry_left() != 0) return false;
        t = service().active;
        if(t->auto_reload) {
            activate_locked(t, t->start + t->period);
        } else {
            deactivate_locked(t);
        }
    }
    run_callback([&] { t->callback(t); }, isr_calls_due());
    return true;
}

void process(const Command& c) {
    if(c.id == tmrCOMMAND_EXECUTE_CALLBACK || c.id == tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR) {
        const bool was_due = isr_calls_due();
        if(c.id == tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR) isr_calls_pending.fetch_sub(1, std::memory_order_release);
        run_callback([&] { c.function(c.arg1, c.arg2); }, was_due);
        return;
    }
    tmrTimerControl* t = c.timer;
    Guard g;
    switch(c.id) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_START_FROM_ISR:
    case tmrCOMMAND_RESET:
    case tmrCOMMAND_RESET_FROM_ISR:
    case tmrCOMMAND_START_DONT_TRACE:
        // The period runs from when the command was sent.
        activate_locked(t, c.value);
        break;
    case tmrCOMMAND_STOP:
    case tmrCOMMAND_STOP_FROM_ISR: deactivate_locked(t); break;
    case tmrCOMMAND_CHANGE_PERIOD:
    case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
        t->period = c.value;
        configASSERT(t->period > 0);
        activate_locked(t, tick_now());
        break;
    case tmrCOMMAND_DELETE: deactivate_locked(t); break;
    default: configASSERT(0);
    }
}

// The kernel's order: one expired timer, then every queued command (those its callback
// queued included), then the next expired timer.
void timer_task(void*) {
    QueueHandle_t q = command_queue();
    for(;;) {
        Command c{};
        if(!process_one_expired()) {
            TickType_t left = portMAX_DELAY;
            {
                Guard g;
                left = next_expiry_left();
            }
            if(xQueueReceive(q, &c, left) == pdPASS) process(c);
        }
        while(xQueueReceive(q, &c, 0) == pdPASS) process(c);
    }
}

BaseType_t send_command(const Command& c, TickType_t ticks, bool from_isr, BaseType_t* woken) {
    QueueHandle_t q = command_queue();
    if(from_isr) return xQueueGenericSendFromISR(q, &c, woken, queueSEND_TO_BACK);
    // Before the start nobody could empty the queue, so nothing waits.
    if(!kernel().started) ticks = 0;
    return xQueueGenericSend(q, &c, ticks, queueSEND_TO_BACK);
}

}  // namespace

namespace sim::kernel {

void timers_start() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    configSTACK_DEPTH_TYPE depth = 0;
    command_queue();
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    service().task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                       configTIMER_TASK_PRIORITY, stack, tcb);
}

}  // namespace sim::kernel

extern "C" {

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* const pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction, StaticTimer_t* pxTimerBuffer) {
    check_task_call();
    configASSERT(pxTimerBuffer != nullptr && xTimerPeriodInTicks > 0);
    command_queue();
    auto* t = new(pxTimerBuffer) tmrTimerControl;
    t->name = pcTimerName;
    t->period = xTimerPeriodInTicks;
    t->auto_reload = xAutoReload != pdFALSE;
    t->id = pvTimerID;
    t->callback = pxCallbackFunction;
    return t;
}

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                        const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken,
                                        const TickType_t xTicksToWait) {
    (void)pxHigherPriorityTaskWoken;
    configASSERT(xCommandID < tmrFIRST_FROM_ISR_COMMAND);
    Command c{xCommandID, checked(xTimer), xOptionalValue, nullptr, nullptr, 0};
    return send_command(c, xTicksToWait, false, nullptr);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                       const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken,
                                       const TickType_t) {
    configASSERT(xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
    Command c{xCommandID, checked(xTimer), xOptionalValue, nullptr, nullptr, 0};
    return send_command(c, 0, true, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    configASSERT(xFunctionToPend != nullptr);
    Command c{tmrCOMMAND_EXECUTE_CALLBACK, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2};
    return send_command(c, xTicksToWait, false, nullptr);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xFunctionToPend != nullptr);
    Command c{tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2};
    isr_calls_pending.fetch_add(1, std::memory_order_acq_rel);
    const BaseType_t sent = send_command(c, 0, true, pxHigherPriorityTaskWoken);
    if(sent != pdPASS) isr_calls_pending.fetch_sub(1, std::memory_order_release);
    return sent;
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    Guard g;
    return checked(xTimer)->id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    Guard g;
    checked(xTimer)->id = pvNewID;
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    Guard g;
    return checked(xTimer)->active ? pdTRUE : pdFALSE;
}

const char* pcTimerGetName(TimerHandle_t xTimer) { return checked(xTimer)->name; }

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    Guard g;
    return checked(xTimer)->period;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    Guard g;
    tmrTimerControl* t = checked(xTimer);
    return t->start + t->period;
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    Guard g;
    return checked(xTimer)->auto_reload ? pdTRUE : pdFALSE;
}

void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    Guard g;
    checked(xTimer)->auto_reload = xAutoReload != pdFALSE;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(service().task != nullptr);
    return service().task;
}

}  // extern "C"
