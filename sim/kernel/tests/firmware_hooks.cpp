// What the firmware's core runtime supplies to the kernel, in the small form
// the kernel and core-model suites need: task memory for the idle and timer
// tasks, the crash entry (which halts through the chip layer) and the catch
// function of returning tasks.
#include <cstdio>

#include "FreeRTOS.h"
#include "k47_device.h"
#include "task.h"

namespace {
StaticTask_t idle_tcb;
StackType_t idle_stack[128];
StaticTask_t timer_tcb;
StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, configSTACK_DEPTH_TYPE* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = sizeof(idle_stack) / sizeof(idle_stack[0]);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                               configSTACK_DEPTH_TYPE* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

extern "C" void __vexa_crash(uintptr_t message) {
    std::fprintf(stderr, "[CRASH]%s\n", reinterpret_cast<const char*>(message));
    __disable_irq();
    for(;;) __WFI();
}

extern "C" void vexa_thread_catch(void) { __vexa_crash(reinterpret_cast<uintptr_t>("task returned")); }
