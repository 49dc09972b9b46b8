/**
 * @file k47_device.h
 * The microcontroller's device header: interrupt numbers and core configuration.
 *
 * This first part carries the Cortex-M33 core; the peripheral register blocks
 * and the chip's interrupt lines join it with the HAL.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SecureFault_IRQn = -9,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
} IRQn_Type;

#ifdef __cplusplus
}
#endif

#define __NVIC_PRIO_BITS 4u
/** Exception number of interrupt line 0. */
#define K47_EXCEPTION_IRQ0 16u

#include "k47_core_cm33.h"
