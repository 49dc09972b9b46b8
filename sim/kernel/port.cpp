// Port layer: critical sections and masking over the core model, SysTick set-up
// and the tick handler.
#include <sched.h>

#include "kernel_i.h"

namespace sim::kernel {
namespace {
thread_local unsigned tl_critical_nesting = 0;

void quiet_observer() { kernel().quiet_cv.notify_all(); }
}  // namespace

void port_reset_critical_nesting() { tl_critical_nesting = 0; }

void port_start() {
    // The kernel's tick: installed unless the firmware's vector table already has a SysTick handler.
    if(sim::chip::vector_get(sim::chip::kExceptionSysTick) == nullptr)
        sim::chip::vector_set(sim::chip::kExceptionSysTick, xPortSysTickHandler);
    sim::chip::set_dispatch_observer(quiet_observer);
    sim::chip::model_work_register(owed_work_due);
    sim::chip::systick_set_quiet({quiet_ticks, step_ticks});
    NVIC_SetPriority(PendSV_IRQn, configKERNEL_INTERRUPT_PRIORITY >> (8u - configPRIO_BITS));
    SysTick_Config(configCPU_CLOCK_HZ / configTICK_RATE_HZ);
    NVIC_SetPriority(SysTick_IRQn, configKERNEL_INTERRUPT_PRIORITY >> (8u - configPRIO_BITS));
}

}  // namespace sim::kernel

using namespace sim::kernel;

extern "C" {

void vPortYield(void) {
    check_task_call();
    scheduler_wait_resumed();
    sched_yield();
}

void vPortEnterCritical(void) {
    // Critical sections belong to tasks (and the main context); handlers use the ISR form.
    configASSERT(!in_isr());
    check_any_call();
    sim::chip::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    tl_critical_nesting++;
}

void vPortExitCritical(void) {
    configASSERT(tl_critical_nesting > 0);
    if(--tl_critical_nesting == 0) sim::chip::set_basepri(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t before = sim::chip::basepri();
    sim::chip::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return before;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) { sim::chip::set_basepri(ulNewMaskValue); }

void vPortMemoryBarrier(void) { k47_core_barrier(); }

BaseType_t xPortIsInsideInterrupt(void) { return in_isr() ? pdTRUE : pdFALSE; }

void xPortSysTickHandler(void) {
    if(!kernel().started) return;
    Guard g;
    tick_increment();
}

}  // extern "C"
