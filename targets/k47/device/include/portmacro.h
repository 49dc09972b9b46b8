/*
 * Port layer of the kernel on the chip: Cortex-M33 (ARMv8-M mainline, FPU, no
 * TrustZone in use). The same names and widths as the simulator's port; on the
 * chip masking is BASEPRI at configMAX_SYSCALL_INTERRUPT_PRIORITY, a yield pends
 * PendSV, and "inside an interrupt" is a non-zero IPSR.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG int32_t
#define portSHORT int16_t
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE int32_t

typedef portSTACK_TYPE StackType_t;
typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_TYPE_IS_ATOMIC 1

#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portBYTE_ALIGNMENT_MASK 0x0007

/* The port's entries (the kernel's port.c and portasm.c on the chip). */
void vPortYield(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
void xPortSysTickHandler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);

static inline __attribute__((always_inline)) uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t original;
    uint32_t raised = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    __asm volatile("mrs %0, basepri\n"
                   "msr basepri, %1\n"
                   "dsb\n"
                   "isb\n"
                   : "=&r"(original)
                   : "r"(raised)
                   : "memory");
    return original;
}

static inline __attribute__((always_inline)) void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    __asm volatile("msr basepri, %0" : : "r"(ulNewMaskValue) : "memory");
}

static inline __attribute__((always_inline)) BaseType_t xPortIsInsideInterrupt(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr)::"memory");
    return ipsr != 0u ? 1 : 0;
}

/* Interrupt control and state register: writing PENDSVSET pends the switch. */
#define portNVIC_INT_CTRL_REG (*((volatile uint32_t*)0xE000ED04u))
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)

#define portYIELD() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired)               \
    do {                                                     \
        if((xSwitchRequired) != 0) {                         \
            portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT;  \
        }                                                    \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

#define portNOP() __asm volatile("nop")
#define portMEMORY_BARRIER() __asm volatile("" ::: "memory")
#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif
