/*
 * Wraps a statically created FreeRTOS software timer, its callback and the callback's context in
 * one heap block. The timer's ID is the address of that block, so the single callback given to the
 * kernel can find the instance and call the user's function on the timer-service task. Start, stop
 * and delete only queue commands for that task, which is why freeing has to wait until the queue
 * has been worked through before the memory goes.
 */
#include "timer.h"

#include "check.h"
#include "event_flag.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <cstdlib>

struct VexaTimer {
    StaticTimer_t container;
    VexaTimerCallback callback;
    void* context;
};

#define VEXA_TIMER_FLUSHED_EVENT (1U << 0)

// A static timer's handle is the address of its StaticTimer_t, so none is stored; vexa_timer_alloc
// checks that this holds.
static TimerHandle_t timer_handle(VexaTimer* instance) {
    return reinterpret_cast<TimerHandle_t>(&instance->container);
}

static void vexa_timer_callback(TimerHandle_t handle) {
    VexaTimer* instance = static_cast<VexaTimer*>(pvTimerGetTimerID(handle));
    instance->callback(instance->context);
}

// Runs on the timer-service task after every command queued before it.
static void vexa_timer_flushed(void* context, uint32_t unused) {
    (void)unused;
    vexa_event_flag_set(static_cast<VexaEventFlag*>(context), VEXA_TIMER_FLUSHED_EVENT);
}

extern "C" VexaTimer* vexa_timer_alloc(VexaTimerCallback callback, VexaTimerType type, void* context) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(callback);
    vexa_check(type == VexaTimerTypeOnce || type == VexaTimerTypePeriodic);

    VexaTimer* instance = static_cast<VexaTimer*>(malloc(sizeof(VexaTimer)));
    instance->callback = callback;
    instance->context = context;
    const UBaseType_t reload = type == VexaTimerTypePeriodic ? pdTRUE : pdFALSE;
    // The kernel wants a period above 0 at creation; start sets the real one.
    vexa_check(xTimerCreateStatic(NULL, 1, reload, instance, vexa_timer_callback, &instance->container) ==
               timer_handle(instance));
    return instance;
}

extern "C" void vexa_timer_free(VexaTimer* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    // Waiting below for the timer-service task from its own callback never ends.
    vexa_check(xTaskGetCurrentTaskHandle() != xTimerGetTimerDaemonTaskHandle(),
               "vexa_timer_free called from a timer callback");

    // The command queue is first in, first out: once the flush call queued after this runs, the
    // delete has been handled and no callback still uses the instance.
    vexa_check(xTimerDelete(timer_handle(instance), portMAX_DELAY) == pdPASS);

    VexaEventFlag* flushed = vexa_event_flag_alloc();
    vexa_check(xTimerPendFunctionCall(vexa_timer_flushed, flushed, 0, portMAX_DELAY) == pdPASS);
    vexa_event_flag_wait(flushed, VEXA_TIMER_FLUSHED_EVENT, VexaFlagWaitAny, VexaWaitForever);
    vexa_event_flag_free(flushed);

    free(instance);
}

extern "C" VexaStatus vexa_timer_start(VexaTimer* instance, uint32_t ticks) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    vexa_check(ticks != VexaWaitForever);
    // Changing the period also starts a stopped timer, and a running one counts anew from here.
    if(xTimerChangePeriod(timer_handle(instance), ticks, portMAX_DELAY) != pdPASS) return VexaStatusErrorResource;
    return VexaStatusOk;
}

extern "C" VexaStatus vexa_timer_stop(VexaTimer* instance) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(instance);
    // Success means that the stop is queued; a callback may still run until the timer-service task
    // takes it.
    vexa_check(xTimerStop(timer_handle(instance), portMAX_DELAY) == pdPASS);
    return VexaStatusOk;
}
