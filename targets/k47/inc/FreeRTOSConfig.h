/*
 * Kernel configuration of the K47 firmware. The kernel is built against this
 * file both on the device and in the simulator.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The core runtime's crash entry and the return address of every task. */
__attribute__((noreturn, noinline)) void __vexa_crash(uintptr_t message);
void vexa_thread_catch(void);
void vexa_hal_mpu_set_stack_protection(uint32_t* stack);
#ifdef __cplusplus
}
#endif

#define configCPU_CLOCK_HZ 160000000u
#define configTICK_RATE_HZ 1000u
#define configTICK_TYPE_WIDTH_IN_BITS TICK_TYPE_WIDTH_32_BITS
#define configUSE_PREEMPTION 1
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 32
#define configIDLE_TASK_NAME "(-_-)"
#define configSTACK_DEPTH_TYPE uint32_t
#define configRECORD_STACK_HIGH_ADDRESS 1

#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0

#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2

#define configUSE_TIMERS 1
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_TASK_STACK_DEPTH 256 /* words: 1024 bytes */
#define configTIMER_QUEUE_LENGTH 32

#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
#define configRUN_TIME_COUNTER_TYPE uint32_t
/* Run time is counted in core clocks of the DWT cycle counter. */
#define portCONFIGURE_TIMER_FOR_RUN_TIME_STATS()
#define portGET_RUN_TIME_COUNTER_VALUE() (DWT->CYCCNT)

/* Interrupts at chip priority 5 to 15 are masked by critical sections. */
#define configPRIO_BITS 4
#define configKERNEL_INTERRUPT_PRIORITY (15u << (8u - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5u << (8u - configPRIO_BITS))

#define configUSE_IDLE_HOOK 0
/* The board layer's own idle hook, vPortSuppressTicksAndSleep. */
#define configUSE_TICKLESS_IDLE 2
/* The board layer's stack guard follows the running task. */
#define traceTASK_SWITCHED_IN() vexa_hal_mpu_set_stack_protection((uint32_t*)pxCurrentTCB->pxStack)
#define configUSE_TICK_HOOK 0

#define configASSERT(x)                                               \
    do {                                                              \
        if(!(x)) __vexa_crash((uintptr_t)(const char*)"FreeRTOS Assert"); \
    } while(0)
#define configTASK_RETURN_ADDRESS vexa_thread_catch

#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTaskAbortDelay 0

#if !defined(__ASSEMBLER__)
#include "k47_device.h"
#endif
