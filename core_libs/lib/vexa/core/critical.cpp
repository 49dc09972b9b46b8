/*
 * Masks interrupts in one of three ways, chosen at entry from the processor state and the
 * scheduler state. Exit follows the recorded choice, so the pair still matches if the scheduler
 * starts in between.
 */
#include "critical.h"

#include "kernel.h"

#include <FreeRTOS.h>
#include <k47_device.h>
#include <task.h>

extern "C" __VexaCriticalInfo __vexa_critical_enter(void) {
    __VexaCriticalInfo info;
    info.isrm = 0;
    info.from_isr = __get_IPSR() != 0U || __get_PRIMASK() != 0U;
    info.kernel_running = vexa_kernel_is_running();

    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        // A nested enter then finds PRIMASK set and takes the first branch, so its exit leaves
        // interrupts off.
        __disable_irq();
    }
    return info;
}

extern "C" void __vexa_critical_exit(__VexaCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}
