/**
 * @file critical.h
 * Critical sections usable from any context: thread, interrupt handler,
 * masked code and code that runs before the scheduler.
 *
 *   __VexaCriticalInfo info = __vexa_critical_enter();
 *   ... atomic stretch ...
 *   __vexa_critical_exit(info);
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;       /**< mask level to restore; 0 unless entered from an interrupt or masked code */
    bool from_isr;       /**< entered in an interrupt handler or with interrupts masked */
    bool kernel_running; /**< the scheduler was running at entry */
} __VexaCriticalInfo;

__VexaCriticalInfo __vexa_critical_enter(void);

void __vexa_critical_exit(__VexaCriticalInfo info);

#define VEXA_CRITICAL_ENTER() __VexaCriticalInfo __vexa_critical_info = __vexa_critical_enter()
#define VEXA_CRITICAL_EXIT() __vexa_critical_exit(__vexa_critical_info)

#ifdef __cplusplus
}
#endif
