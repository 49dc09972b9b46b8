/*
 * Runs firmware threads as statically created FreeRTOS tasks. vexa_thread_start creates a task
 * whose entry, vexa_thread_body, runs the callback, flushes buffered output and puts the thread on
 * vexa_thread_reaper_queue; vexa_background takes it off, deletes the task and marks the thread
 * Stopped, which is what vexa_thread_join polls for. A task storage slot points back to the
 * VexaThread while the task lives, and the current thread and application ids are found through
 * it. vexa_thread_init must run once before any thread ends, and some thread must be running
 * vexa_background.
 */
#include "thread.h"
#include "thread_i.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "string.h"
#include "vexa_hal_memory.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <cstdlib>
#include <cstring>

#define TAG "VexaThread"

// FreeRTOS's stream and message buffers block on notification index 0 by default, so thread flags
// keep to index 1 and neither disturbs the other.
#define VEXA_THREAD_NOTIFY_INDEX 1
#define VEXA_THREAD_TLS_INDEX 1
#define VEXA_THREAD_REAPER_QUEUE_SIZE 8
#define VEXA_THREAD_JOIN_POLL_TICKS 2
#define VEXA_THREAD_TRACE_SETTLE_MS 33

namespace {

VexaMessageQueue* vexa_thread_reaper_queue;

// Serialises signal delivery with changes of a thread's signal handler: a handler
// being removed (an event loop leaving its run, about to be freed) is never called
// after its removal returns. Recursive: a signal callback may signal another thread.
StaticSemaphore_t vexa_thread_signal_lock_storage;
SemaphoreHandle_t vexa_thread_signal_lock;

// Before the scheduler runs there is nobody to race with, and the lock cannot be taken.
class ThreadSignalLock {
public:
    // The choice is kept in held_ so that the destructor gives back just what was taken, even if
    // the kernel's state changes in between.
    ThreadSignalLock() : held_(vexa_thread_signal_lock && vexa_kernel_is_running()) {
        if(held_) vexa_check(xSemaphoreTakeRecursive(vexa_thread_signal_lock, portMAX_DELAY) == pdPASS);
    }
    ~ThreadSignalLock() {
        if(held_) vexa_check(xSemaphoreGiveRecursive(vexa_thread_signal_lock) == pdPASS);
    }
    ThreadSignalLock(const ThreadSignalLock&) = delete;
    ThreadSignalLock& operator=(const ThreadSignalLock&) = delete;

private:
    bool held_;
};

TaskHandle_t thread_task(VexaThreadId thread_id) {
    return static_cast<TaskHandle_t>(thread_id);
}

// Pairs with the release stores in thread_state_set: whoever reads Stopped here also sees what was
// written before it, such as the return code.
VexaThreadState thread_state_load(const VexaThread* thread) {
    return static_cast<VexaThreadState>(__atomic_load_n(&thread->state, __ATOMIC_ACQUIRE));
}

// The state callback runs on whichever thread makes the change. Stopped is
// published only after its callback: a joiner may free the thread at once.
void thread_state_set(VexaThread* thread, VexaThreadState state) {
    // Outside Stopped the store comes first, so a callback that asks for the state gets the new
    // one; during the Stopped callback it still reads Stopping.
    if(state != VexaThreadStateStopped) __atomic_store_n(&thread->state, static_cast<uint8_t>(state), __ATOMIC_RELEASE);
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
    if(state == VexaThreadStateStopped) __atomic_store_n(&thread->state, static_cast<uint8_t>(state), __ATOMIC_RELEASE);
}

void thread_check_stopped(const VexaThread* thread) {
    vexa_check(thread);
    vexa_check(thread_state_load(thread) == VexaThreadStateStopped);
}

// Frees the old text before copying, so the new text must not be the stored string itself. A null
// text leaves the field null.
char* thread_text_copy(char* old, const char* text) {
    free(old);
    return text ? strdup(text) : nullptr;
}

// Needs zeroed memory: it sets only the fields that start out otherwise, and the setters called
// next read the state and free the old name and stack pointers.
VexaThread* thread_object_init(VexaThread* thread) {
    thread->output.buffer = vexa_string_alloc();
    thread->input.unread = vexa_string_alloc();
    thread->priority = VexaThreadPriorityNormal;

    VexaThread* parent = vexa_thread_get_current();
    // Checked before the parent, so a thread allocated ahead of the scheduler is "driver" in any
    // case. "unknown" is left for a creator with no thread of its own or no application id.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else if(parent && parent->appid) {
        thread->appid = strdup(parent->appid);
    } else {
        thread->appid = strdup("unknown");
    }

    switch(vexa_hal_memory_get_heap_track_mode()) {
    case VexaHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case VexaHalMemoryHeapTrackModeTree:
        thread->heap_trace_enabled = parent && parent->heap_trace_enabled;
        break;
    case VexaHalMemoryHeapTrackModeNone:
    case VexaHalMemoryHeapTrackModeMain:
        thread->heap_trace_enabled = false;
        break;
    }
    return thread;
}

void thread_deliver(VexaThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vexa_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// The buffer has no lock, which works because only its own thread gets here. An empty buffer makes
// no call to the write callback.
void thread_stdout_flush(VexaThread* thread) {
    const size_t size = vexa_string_size(thread->output.buffer);
    if(size == 0) return;
    thread_deliver(thread, vexa_string_get_cstr(thread->output.buffer), size);
    vexa_string_reset(thread->output.buffer);
}

VexaThread* thread_current_checked() {
    VexaThread* thread = vexa_thread_get_current();
    vexa_check(thread);
    return thread;
}

void vexa_thread_body(void* context) {
    VexaThread* thread = static_cast<VexaThread*>(context);
    vexa_check(thread);
    vexa_check(pvTaskGetThreadLocalStoragePointer(NULL, VEXA_THREAD_TLS_INDEX) == NULL);
    // Has to come before the state callback and the thread's own code, since
    // vexa_thread_get_current reads this slot.
    vTaskSetThreadLocalStoragePointer(NULL, VEXA_THREAD_TLS_INDEX, thread);

    vexa_check(thread_state_load(thread) == VexaThreadStateStarting);
    thread_state_set(thread, VexaThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) vexa_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        // Let the thread's last frees by others (loggers, pipes) settle first.
        vexa_delay_ms(VEXA_THREAD_TRACE_SETTLE_MS);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        vexa_log_print_format(thread->heap_size ? VexaLogLevelError : VexaLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    vexa_check(thread_state_load(thread) == VexaThreadStateRunning);
    thread_stdout_flush(thread);
    thread_state_set(thread, VexaThreadStateStopping);

    // The queue carries the pointer, not the object. From here the reaper may delete this task at
    // any moment, so nothing after this line uses the thread.
    vexa_check(vexa_message_queue_put(vexa_thread_reaper_queue, &thread, VexaWaitForever) == VexaStatusOk);
    // A FreeRTOS task function must not return, so the task waits here to be deleted;
    // vexa_thread_catch is reached only if something resumes it.
    vTaskSuspend(NULL);
    vexa_thread_catch();
}

} // namespace

extern "C" void vexa_thread_init(void) {
    vexa_check(vexa_thread_reaper_queue == NULL);
    vexa_thread_reaper_queue = vexa_message_queue_alloc(VEXA_THREAD_REAPER_QUEUE_SIZE, sizeof(VexaThread*));
    vexa_thread_signal_lock = xSemaphoreCreateRecursiveMutexStatic(&vexa_thread_signal_lock_storage);
    vexa_check(vexa_thread_signal_lock);
}

// The reaper's loop, which never returns. Without it an ended thread stays at Stopping and joins
// wait forever.
extern "C" void vexa_background(void) {
    for(;;) {
        VexaThread* thread = nullptr;
        vexa_check(vexa_message_queue_get(vexa_thread_reaper_queue, &thread, VexaWaitForever) == VexaStatusOk);
        vexa_check(pvTaskGetThreadLocalStoragePointer(thread_task(thread), VEXA_THREAD_TLS_INDEX) == thread);
        vTaskSetThreadLocalStoragePointer(thread_task(thread), VEXA_THREAD_TLS_INDEX, NULL);
        // Deleted before Stopped is published, because a joiner may then free or restart the
        // thread, and the task lives in its stack and container. A task that deleted itself would
        // leave part of the work to the idle task.
        vTaskDelete(thread_task(thread));
        thread_state_set(thread, VexaThreadStateStopped);
    }
}

extern "C" void vexa_thread_catch(void) {
    vexa_crash("You are doing it wrong");
}

extern "C" VexaThread* vexa_thread_alloc(void) {
    return thread_object_init(static_cast<VexaThread*>(malloc(sizeof(VexaThread))));
}

extern "C" VexaThread* vexa_thread_alloc_ex(const char* name, uint32_t stack_size, VexaThreadCallback callback,
                                            void* context) {
    VexaThread* thread = vexa_thread_alloc();
    vexa_thread_set_name(thread, name);
    vexa_thread_set_stack_size(thread, stack_size);
    vexa_thread_set_callback(thread, callback);
    vexa_thread_set_context(thread, context);
    return thread;
}

// Takes the object and stack from the pool. The stack is set by hand because
// vexa_thread_set_stack_size refuses services; vexa_thread_free and vexa_thread_join refuse them
// too, as a service must not end.
extern "C" VexaThread* vexa_thread_alloc_service(const char* name, uint32_t stack_size, VexaThreadCallback callback,
                                                 void* context) {
    VexaThread* thread = thread_object_init(static_cast<VexaThread*>(memmgr_alloc_from_pool(sizeof(VexaThread))));
    thread->is_service = true;
    vexa_thread_set_name(thread, name);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    vexa_thread_set_callback(thread, callback);
    vexa_thread_set_context(thread, context);
    return thread;
}

// Only a Stopped thread may go: until then the task runs on this stack and keeps its control block
// in this object.
extern "C" void vexa_thread_free(VexaThread* thread) {
    thread_check_stopped(thread);
    vexa_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vexa_string_free(thread->output.buffer);
    vexa_string_free(thread->input.unread);
    free(thread);
}

extern "C" void vexa_thread_set_name(VexaThread* thread, const char* name) {
    thread_check_stopped(thread);
    thread->name = thread_text_copy(thread->name, name);
}

extern "C" void vexa_thread_set_appid(VexaThread* thread, const char* appid) {
    thread_check_stopped(thread);
    thread->appid = thread_text_copy(thread->appid, appid);
}

extern "C" void vexa_thread_set_stack_size(VexaThread* thread, size_t stack_size) {
    thread_check_stopped(thread);
    vexa_check(!thread->is_service);
    vexa_check(stack_size != 0U && stack_size % 4U == 0U && stack_size <= VEXA_THREAD_STACK_SIZE_MAX);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

extern "C" void vexa_thread_set_callback(VexaThread* thread, VexaThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

extern "C" void vexa_thread_set_context(VexaThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

extern "C" void vexa_thread_set_priority(VexaThread* thread, VexaThreadPriority priority) {
    thread_check_stopped(thread);
    vexa_check(static_cast<uint32_t>(priority) <= VexaThreadPriorityIsr);
    thread->priority = priority;
}

extern "C" void vexa_thread_set_state_callback(VexaThread* thread, VexaThreadStateCallback callback) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
}

extern "C" void vexa_thread_set_state_context(VexaThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->state_context = context;
}

extern "C" void vexa_thread_set_signal_callback(VexaThread* thread, VexaThreadSignalCallback callback, void* context) {
    vexa_check(thread);
    // Unlike the setters above, this one also serves a running thread, but just for itself.
    vexa_check(thread_state_load(thread) == VexaThreadStateStopped || thread == vexa_thread_get_current());
    ThreadSignalLock lock;
    thread->signal_callback = callback;
    thread->signal_context = context;
}

// Swaps the calling thread's handler only if the expected one is installed, and reports whether it
// did. With a null expected callback the old context doesn't matter, so it isn't compared.
extern "C" bool __vexa_thread_replace_signal_callback(VexaThread* thread, VexaThreadSignalCallback expected_callback,
                                                      void* expected_context, VexaThreadSignalCallback callback,
                                                      void* context) {
    vexa_check(thread);
    vexa_check(thread == vexa_thread_get_current());
    ThreadSignalLock lock;
    if(thread->signal_callback != expected_callback) return false;
    if(expected_callback && thread->signal_context != expected_context) return false;
    thread->signal_callback = callback;
    thread->signal_context = context;
    return true;
}

extern "C" void vexa_thread_enable_heap_trace(VexaThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = true;
}

extern "C" void vexa_thread_disable_heap_trace(VexaThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = false;
}

extern "C" void vexa_thread_start(VexaThread* thread) {
    thread_check_stopped(thread);
    vexa_check(thread->callback);
    vexa_check(thread->stack_size != 0U);

    // Set before the task exists, because vexa_thread_body checks for Starting. The callback for
    // it runs here, on the caller.
    thread_state_set(thread, VexaThreadStateStarting);
    // FreeRTOS counts stack in StackType_t units: 4096 bytes are 1024 of them at 4 bytes each.
    const uint32_t stack_depth = static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t));
    // The new task waits until its creation is complete: a short thread could
    // otherwise run, end and be reaped before the kernel call returns.
    VEXA_CRITICAL_ENTER();
    TaskHandle_t task = xTaskCreateStatic(vexa_thread_body, thread->name ? thread->name : "", stack_depth, thread,
                                          static_cast<UBaseType_t>(thread->priority), thread->stack_buffer,
                                          &thread->container);
    VEXA_CRITICAL_EXIT();
    // The handle must equal the thread's own address, because ids, task handles and VexaThread
    // pointers are cast into each other throughout.
    vexa_check(task == thread_task(thread));
}

// Refuses services and the caller itself, since neither wait would end. It sleeps between looks,
// so it may return about 2 ticks after the thread stops, and the only result is true.
extern "C" bool vexa_thread_join(VexaThread* thread) {
    vexa_check(thread);
    vexa_check(!thread->is_service);
    vexa_check(thread != vexa_thread_get_current());
    while(thread_state_load(thread) != VexaThreadStateStopped) {
        vexa_delay_tick(VEXA_THREAD_JOIN_POLL_TICKS);
    }
    return true;
}

extern "C" VexaThreadState vexa_thread_get_state(VexaThread* thread) {
    vexa_check(thread);
    return thread_state_load(thread);
}

extern "C" int32_t vexa_thread_get_return_code(VexaThread* thread) {
    thread_check_stopped(thread);
    return thread->ret;
}

extern "C" VexaThreadId vexa_thread_get_id(VexaThread* thread) {
    vexa_check(thread);
    return thread;
}

extern "C" VexaThreadId vexa_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

extern "C" VexaThread* vexa_thread_get_current(void) {
    // In an interrupt FreeRTOS would still name the interrupted task, and that task's thread isn't
    // the caller.
    if(__vexa_kernel_is_isr()) return nullptr;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(!task) return nullptr;
    return static_cast<VexaThread*>(pvTaskGetThreadLocalStoragePointer(task, VEXA_THREAD_TLS_INDEX));
}

extern "C" VexaThreadSignalCallback vexa_thread_get_signal_callback(VexaThread* thread) {
    vexa_check(thread);
    ThreadSignalLock lock;
    return thread->signal_callback;
}

// Calls the handler directly, on the signalling thread. One lock serves all threads, so a slow
// handler holds up signals and handler changes everywhere.
extern "C" bool vexa_thread_signal(VexaThread* thread, uint32_t signal, void* arg) {
    vexa_check(thread);
    // The callback runs under the lock, so the handler it belongs to stays installed
    // (and its owner alive) until it returns.
    ThreadSignalLock lock;
    if(!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

extern "C" void vexa_thread_set_current_priority(VexaThreadPriority priority) {
    vexa_check(static_cast<uint32_t>(priority) <= VexaThreadPriorityIsr);
    // Changes the task alone: thread->priority keeps its value and is used again at the next
    // start.
    vTaskPrioritySet(NULL, static_cast<UBaseType_t>(priority));
}

extern "C" void vexa_thread_yield(void) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    taskYIELD();
}

extern "C" void vexa_thread_suspend(VexaThreadId thread_id) {
    vTaskSuspend(thread_task(thread_id));
}

extern "C" uint32_t vexa_thread_flags_set(VexaThreadId thread_id, uint32_t flags) {
    if(thread_id == NULL || (flags & VexaFlagError) != 0U) return VexaFlagErrorParameter;

    uint32_t previous = 0;
    // FreeRTOS has separate calls for interrupts. The yield at the end of this branch switches
    // tasks on the way out if the flags woke a thread of higher priority.
    if(vexa_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        (void)xTaskNotifyAndQueryIndexedFromISR(thread_task(thread_id), VEXA_THREAD_NOTIFY_INDEX, flags, eSetBits,
                                                &previous, &yield);
        portYIELD_FROM_ISR(yield);
    } else {
        (void)xTaskNotifyAndQueryIndexed(thread_task(thread_id), VEXA_THREAD_NOTIFY_INDEX, flags, eSetBits, &previous);
    }
    return previous | flags;
}

extern "C" uint32_t vexa_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(vexa_kernel_is_irq_or_masked()) return VexaFlagErrorISR;
    if((flags & VexaFlagError) != 0U) return VexaFlagErrorParameter;

    const uint32_t clear = (options & VexaFlagNoClear) ? 0U : flags;
    const uint32_t started = vexa_get_tick();
    uint32_t remaining = timeout;
    uint32_t rflags = 0;
    for(;;) {
        uint32_t value = 0;
        // Nothing is cleared on entry, so flags set before the call count at once. On success only
        // the requested bits are cleared; others stay pending for a later wait.
        if(xTaskNotifyWaitIndexed(VEXA_THREAD_NOTIFY_INDEX, 0, clear, &value, remaining) != pdPASS) {
            return timeout ? VexaFlagErrorTimeout : VexaFlagErrorResource;
        }
        // Keeps the requested bits gathered in earlier rounds, which the kernel may already have
        // cleared, and takes the others fresh from this one.
        rflags = (rflags & flags) | value;
        const bool done = (options & VexaFlagWaitAll) ? (rflags & flags) == flags : (rflags & flags) != 0U;
        if(done) return rflags;

        // Collect the rest within what is left of the whole wait.
        if(timeout != VexaWaitForever) {
            // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is
            // 0x20 ticks.
            const uint32_t elapsed = vexa_get_tick() - started;
            if(elapsed >= timeout) return timeout ? VexaFlagErrorTimeout : VexaFlagErrorResource;
            remaining = timeout - elapsed;
        }
    }
}

extern "C" const char* vexa_thread_get_name(VexaThreadId thread_id) {
    if(__vexa_kernel_is_isr() || thread_id == NULL) return nullptr;
    return pcTaskGetName(thread_task(thread_id));
}

// The text belongs to the thread and lasts until its id is changed or it is freed. "system" stands
// for interrupts, a null id and tasks with no VexaThread.
extern "C" const char* vexa_thread_get_appid(VexaThreadId thread_id) {
    if(__vexa_kernel_is_isr() || thread_id == NULL) return "system";
    const VexaThread* thread =
        static_cast<const VexaThread*>(pvTaskGetThreadLocalStoragePointer(thread_task(thread_id), VEXA_THREAD_TLS_INDEX));
    if(!thread) return "system";
    return thread->appid;
}

extern "C" uint32_t vexa_thread_get_stack_space(VexaThreadId thread_id) {
    if(__vexa_kernel_is_isr() || thread_id == NULL) return 0;
    // The smallest free stack the task has had so far, not the current figure, turned from
    // StackType_t units into bytes.
    return static_cast<uint32_t>(uxTaskGetStackHighWaterMark(thread_task(thread_id)) * sizeof(StackType_t));
}

extern "C" void* vexa_thread_local_storage_pointer_get(uint32_t index) {
    vexa_check(index == 0U);
    return pvTaskGetThreadLocalStoragePointer(NULL, static_cast<BaseType_t>(index));
}

extern "C" void vexa_thread_local_storage_pointer_set(uint32_t index, void* value) {
    // Slot 1 is kept out of reach: overwriting it would mislead vexa_thread_get_current and fail
    // the reaper's check.
    vexa_check(index == 0U);
    vTaskSetThreadLocalStoragePointer(NULL, static_cast<BaseType_t>(index), value);
}

extern "C" void vexa_thread_set_stdout_callback(VexaThreadStdoutWriteCallback callback, void* context) {
    VexaThread* thread = thread_current_checked();
    // Text already buffered goes to the old callback before the new one takes over.
    thread_stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

extern "C" void vexa_thread_set_stdin_callback(VexaThreadStdinReadCallback callback, void* context) {
    VexaThread* thread = thread_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

extern "C" size_t vexa_thread_stdout_write(const char* data, size_t size) {
    VexaThread* thread = thread_current_checked();
    if(size == 0U || data == NULL) {
        thread_stdout_flush(thread);
        return 0;
    }
    // Data that ends in a newline goes out in one piece, unbuffered, with any newlines inside it;
    // earlier text is flushed first to keep the order.
    if(data[size - 1] == '\n') {
        thread_stdout_flush(thread);
        thread_deliver(thread, data, size);
        return size;
    }
    // Otherwise only whole lines leave: "ab\ncd" sends "ab\n" and keeps "cd" until a later write
    // or flush.
    for(size_t i = 0; i < size; i++) {
        vexa_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') thread_stdout_flush(thread);
    }
    return size;
}

extern "C" void vexa_thread_stdout_flush(void) {
    thread_stdout_flush(thread_current_checked());
}

// Hands out unread text first and asks the callback for the rest: with 3 characters unread and
// room for 10, it is called for 7 at buffer + 3. When the unread text fills the buffer it is still
// called, with size 0.
extern "C" size_t vexa_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    VexaThread* thread = thread_current_checked();
    const size_t unread = vexa_string_size(thread->input.unread);
    const size_t taken = unread < size ? unread : size;
    if(taken) {
        std::memcpy(buffer, vexa_string_get_cstr(thread->input.unread), taken);
        vexa_string_right(thread->input.unread, taken);
    }
    size_t read = taken;
    if(thread->input.read_callback) {
        read += thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    return read;
}

extern "C" size_t __vexa_thread_get_stack_size(const VexaThread* thread) {
    return thread->stack_size;
}

// Gives 0 both for an untraced thread and for one the heap has no figure for.
extern "C" size_t __vexa_thread_get_heap_trace(const VexaThread* thread) {
    if(!thread->heap_trace_enabled) return 0;
    const size_t traced = memmgr_heap_get_thread_memory(const_cast<VexaThread*>(thread));
    return traced == MEMMGR_HEAP_UNKNOWN ? 0 : traced;
}
