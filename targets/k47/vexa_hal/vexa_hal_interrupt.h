/**
 * @file vexa_hal_interrupt.h
 * Interrupt dispatch: one {handler, context} slot per interrupt id, the
 * priority scheme (NVIC priority = 10 - firmware priority), the core's
 * interrupt set-up, names and time accounting.
 */
#pragma once

#include <stdint.h>

#include <k47_device.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Index of the dispatch table; each id drives one interrupt line of the chip. */
typedef enum {
    VexaHalInterruptIdSdMmc1 = 0,
    VexaHalInterruptIdGPDMA1Channel0,
    VexaHalInterruptIdGPDMA1Channel1,
    VexaHalInterruptIdGPDMA1Channel2,
    VexaHalInterruptIdGPDMA1Channel3,
    VexaHalInterruptIdGPDMA1Channel4,
    VexaHalInterruptIdGPDMA1Channel5,
    VexaHalInterruptIdGPDMA1Channel6,
    VexaHalInterruptIdGPDMA1Channel7,
    VexaHalInterruptIdGPDMA1Channel8,
    VexaHalInterruptIdGPDMA1Channel9,
    VexaHalInterruptIdGPDMA1Channel10,
    VexaHalInterruptIdGPDMA1Channel11,
    VexaHalInterruptIdGPDMA1Channel12,
    VexaHalInterruptIdGPDMA1Channel13,
    VexaHalInterruptIdGPDMA1Channel14,
    VexaHalInterruptIdGPDMA1Channel15,
    VexaHalInterruptIdLPDMA1Channel0,
    VexaHalInterruptIdLPDMA1Channel1,
    VexaHalInterruptIdLPDMA1Channel2,
    VexaHalInterruptIdLPDMA1Channel3,
    VexaHalInterruptIdDMA2D,
    VexaHalInterruptIdGPU2D,      /**< none on this chip: never installed */
    VexaHalInterruptIdGPU2DError, /**< none on this chip: never installed */
    VexaHalInterruptIdUsart1,
    VexaHalInterruptIdUsart2,
    VexaHalInterruptIdUsart3,
    VexaHalInterruptIdUsart6,
    VexaHalInterruptIdUart4,
    VexaHalInterruptIdUart5,
    VexaHalInterruptIdRcc,
    VexaHalInterruptIdLPUART1,
    VexaHalInterruptIdLPTIM1,
    VexaHalInterruptIdLPTIM2,
    VexaHalInterruptIdLPTIM3,
    VexaHalInterruptIdLPTIM4,
    VexaHalInterruptIdUCPD1,
    VexaHalInterruptIdUSBHS,
    VexaHalInterruptIdMax,
} VexaHalInterruptId;

typedef void (*VexaHalInterruptISR)(void* context);

/** Firmware priority; the NVIC gets 10 - value (lower NVIC value wins). */
typedef enum {
    VexaHalInterruptPriorityLowest = -3,
    VexaHalInterruptPriorityLower = -2,
    VexaHalInterruptPriorityLow = -1,
    VexaHalInterruptPriorityNormal = 0,
    VexaHalInterruptPriorityHigh = 1,
    VexaHalInterruptPriorityHigher = 2,
    VexaHalInterruptPriorityHighest = 3,
    /** NVIC 4: above the kernel's critical sections; such a handler calls no kernel service. */
    VexaHalInterruptPriorityKamiSama = 6,
} VexaHalInterruptPriority;

typedef struct {
    VexaHalInterruptISR isr;
    void* context;
} VexaHalInterruptISRSlot;

/** The dispatch table; both fields null when a slot is free. */
extern VexaHalInterruptISRSlot vexa_hal_interrupt_isr[VexaHalInterruptIdMax];

/** TAMP, PendSV, FPU and the configurable faults (from vexa_hal_init). */
void vexa_hal_interrupt_init(void);

/** Installs (or with a null isr removes) the handler of `id` at `priority`. */
void vexa_hal_interrupt_set_isr_ex(
    VexaHalInterruptId id,
    VexaHalInterruptPriority priority,
    VexaHalInterruptISR isr,
    void* context);

/** The same at Normal once the kernel runs, KamiSama before. */
void vexa_hal_interrupt_set_isr(VexaHalInterruptId id, VexaHalInterruptISR isr, void* context);

/** The exception's name: the core's exceptions by their short names, the
 *  chip's lines as its vector table names them; null when it has none. */
const char* vexa_hal_interrupt_get_name(uint8_t exception_number);

/** Time spent in interrupt handlers: always 0, there is no accounting. */
uint32_t vexa_hal_interrupt_get_time_in_isr_total(void);

/** Sets interrupt line `irqn` to NVIC priority 10 and enables it. */
void vexa_hal_nvic_enable(IRQn_Type irqn);

#ifdef __cplusplus
}
#endif
