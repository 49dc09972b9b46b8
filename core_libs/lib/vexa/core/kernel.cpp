/*
 * Checks at compile time that the FreeRTOS configuration provides what the firmware needs, hands
 * the kernel memory for its idle and timer tasks, and wraps its clock, delays and scheduler state.
 * The context test vexa_kernel_is_irq_or_masked steers the rest: vexa_get_tick picks the kernel
 * call that suits the context, vexa_delay_tick refuses to block, and vexa_delay_ms falls back from
 * sleeping to spinning. The idle task's address, saved when its memory is handed out, later keeps
 * that task from blocking.
 */
#include "kernel.h"

#include "base.h"
#include "check.h"
#include "memmgr.h"
#include "vexa_hal_cortex.h"

#include <FreeRTOS.h>
#include <k47_device.h>
#include <task.h>

// The kernel leaves out what its configuration does not ask for; the firmware calls all of
// these (the simulated kernel has them regardless, so only this catches a gap).
static_assert(INCLUDE_vTaskDelete == 1, "vTaskDelete: the reaper");
static_assert(INCLUDE_vTaskSuspend == 1, "vTaskSuspend: a thread parking for the reaper");
static_assert(INCLUDE_vTaskDelay == 1, "vTaskDelay: vexa_delay_tick");
static_assert(INCLUDE_vTaskPrioritySet == 1, "vTaskPrioritySet: vexa_thread_set_current_priority");
static_assert(INCLUDE_uxTaskPriorityGet == 1, "uxTaskPriorityGet: the thread priority queries");
static_assert(INCLUDE_xTaskGetSchedulerState == 1, "xTaskGetSchedulerState: vexa_kernel_is_running");
static_assert(INCLUDE_xTaskGetCurrentTaskHandle == 1, "xTaskGetCurrentTaskHandle: vexa_thread_get_current");
static_assert(INCLUDE_uxTaskGetStackHighWaterMark == 1, "uxTaskGetStackHighWaterMark: the thread list");
static_assert(INCLUDE_eTaskGetState == 1, "eTaskGetState: the thread states");
// xEventGroupSetBitsFromISR does not set the bits itself: it pends a call to the timer service
// task, so it needs this function and configUSE_TIMERS.
static_assert(INCLUDE_xTimerPendFunctionCall == 1, "xTimerPendFunctionCall, xEventGroupSetBitsFromISR");
static_assert(INCLUDE_xSemaphoreGetMutexHolder == 1, "xSemaphoreGetMutexHolder: vexa_mutex_get_owner");
static_assert(configUSE_TRACE_FACILITY == 1, "uxTaskGetSystemState, xEventGroupSetBitsFromISR");
static_assert(configUSE_MUTEXES == 1 && configUSE_RECURSIVE_MUTEXES == 1, "vexa_mutex");
static_assert(configUSE_COUNTING_SEMAPHORES == 1, "vexa_semaphore");
static_assert(configUSE_TIMERS == 1, "vexa_timer and the interrupt forms of the event flags");
static_assert(configUSE_TASK_NOTIFICATIONS == 1 && configTASK_NOTIFICATION_ARRAY_ENTRIES >= 3,
              "thread flags, the event loop and the API lock");
static_assert(configNUM_THREAD_LOCAL_STORAGE_POINTERS >= 2, "the thread object's pointer");
static_assert(configSUPPORT_STATIC_ALLOCATION == 1, "every kernel object is created in firmware memory");
// The value 2 tells FreeRTOS that the application supplies the sleep routine; 1 would select the
// port's built-in one.
static_assert(configUSE_TICKLESS_IDLE == 2, "the board layer's vPortSuppressTicksAndSleep");

// vexa_ms_to_ticks returns its argument and vexa_delay_ms passes milliseconds on as ticks, so both
// hold only at 1000 ticks per second.
#define VEXA_KERNEL_TICK_FREQUENCY 1000U
// In bytes, as the allocator takes them; the kernel is told the depth in StackType_t units, so
// with 4-byte units 512 becomes 128 and the timer task's 1024 becomes 256.
#define VEXA_KERNEL_IDLE_STACK_SIZE 512U
#define VEXA_KERNEL_TIMER_STACK_SIZE 1024U

// The idle task's control block: its address is the idle task's handle.
static StaticTask_t* vexa_kernel_idle_task;

// The scheduler creates the idle and timer-service tasks in memory from the pool.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                              StackType_t** ppxIdleTaskStackBuffer,
                                              configSTACK_DEPTH_TYPE* puxIdleTaskStackSize) {
    // Kept for the idle check in vexa_delay_tick. When the pool cannot serve a request,
    // memmgr_alloc_from_pool takes the memory from the firmware heap instead.
    vexa_kernel_idle_task = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxIdleTaskTCBBuffer = vexa_kernel_idle_task;
    *ppxIdleTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(VEXA_KERNEL_IDLE_STACK_SIZE));
    *puxIdleTaskStackSize = VEXA_KERNEL_IDLE_STACK_SIZE / sizeof(StackType_t);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                               StackType_t** ppxTimerTaskStackBuffer,
                                               configSTACK_DEPTH_TYPE* puxTimerTaskStackSize) {
    *ppxTimerTaskTCBBuffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxTimerTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(VEXA_KERNEL_TIMER_STACK_SIZE));
    *puxTimerTaskStackSize = VEXA_KERNEL_TIMER_STACK_SIZE / sizeof(StackType_t);
}

extern "C" bool __vexa_kernel_is_isr(void) {
    return __get_IPSR() != 0U;
}

extern "C" bool vexa_kernel_is_irq_or_masked(void) {
    // Tested first, so a handler gets true even before the scheduler has started.
    if(__get_IPSR() != 0U) return true;
    // Startup code counts as ordinary context even with interrupts masked, so vexa_get_tick then
    // uses the plain kernel call.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    return __get_PRIMASK() != 0U;
}

extern "C" bool vexa_kernel_is_running(void) {
    // A suspended scheduler also gives false, which makes vexa_delay_ms spin, since blocking is
    // not allowed in that state.
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

extern "C" uint32_t vexa_kernel_get_tick_frequency(void) {
    return VEXA_KERNEL_TICK_FREQUENCY;
}

extern "C" uint32_t vexa_get_tick(void) {
    if(vexa_kernel_is_irq_or_masked()) return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

extern "C" uint32_t vexa_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

extern "C" void vexa_delay_tick(uint32_t ticks) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    // FreeRTOS needs the idle task ready to run at all times, because it is what runs when every
    // other task is blocked.
    vexa_check(xTaskGetCurrentTaskHandle() != reinterpret_cast<TaskHandle_t>(vexa_kernel_idle_task));
    if(ticks == 0U) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

extern "C" void vexa_delay_ms(uint32_t milliseconds) {
    // Example: 5 ms asked for halfway through a tick would end after about 4.5 ms with 5 ticks; 6
    // ticks give about 5.5 ms. Zero is left alone and merely yields, and the upper bound keeps the
    // increment from producing VexaWaitForever.
    if(!vexa_kernel_is_irq_or_masked() && vexa_kernel_is_running()) {
        // The current tick is already partly over: one more makes the wait whole.
        if(milliseconds != 0U && milliseconds < VexaWaitForever - 1U) milliseconds++;
        vexa_delay_tick(milliseconds);
    } else if(milliseconds != 0U) {
        // Reached in handlers, with interrupts masked, or while the scheduler is not running; a
        // delay of zero returns at once.
        vexa_delay_us(milliseconds * 1000U);
    }
}

extern "C" void vexa_delay_us(uint32_t microseconds) {
    vexa_hal_cortex_delay_us(microseconds);
}
