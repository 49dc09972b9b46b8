/**
 * @file vexa_hal_cortex.h
 * Cortex-M33 services: the cycle counter, delays and time-outs counted on it,
 * reset and jumps to other images.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A time-out on the cycle counter. */
typedef struct {
    uint32_t start; /**< cycle counter at creation */
    uint32_t value; /**< length in cycles */
} VexaHalCortexTimer;

typedef enum {
    VexaHalCortexJumpDFU = 0,   /**< the chip's ROM boot loader */
    VexaHalCortexJumpSRAM = 1,  /**< the update stage copied to SRAM */
    VexaHalCortexJumpFlash = 2, /**< the main image */
} VexaHalCortexJumpType;

/** The core clock in Hz as the clock tree last set it. */
extern uint32_t SystemCoreClock;

/** Trace and the cycle counter from 0, flash prefetch, instruction cache
 *  (direct mapped). Before the kernel, from main. */
void vexa_hal_cortex_init_early(void);

/** Core clock / 1,000,000: cycles per microsecond. */
uint32_t vexa_hal_cortex_instructions_per_microsecond(void);

/** Spins on the cycle counter; microseconds must stay below
 *  0xFFFFFFFF / cycles per microsecond (about 26.8 s at 160 MHz). */
void vexa_hal_cortex_delay_us(uint32_t microseconds);

/** A timer of `timeout_us` from now, with the bound of the delay. */
VexaHalCortexTimer vexa_hal_cortex_timer_get(uint32_t timeout_us);

/** Whether the timer's length has passed, across the counter's wrap. */
bool vexa_hal_cortex_timer_is_expired(VexaHalCortexTimer timer);

/** Resets the chip. */
__attribute__((noreturn)) void vexa_hal_cortex_system_reset(void);

/** Stops interrupts, SysTick, the NVIC lines and the cache and starts the image. */
__attribute__((noreturn)) void vexa_hal_cortex_jump(VexaHalCortexJumpType jump_type);

/** The vector table address of the image a jump starts. */
uint32_t vexa_hal_cortex_resolve_jump_address(VexaHalCortexJumpType jump_type);

/** BASEPRI and CONTROL to 0, then the stack and reset address of the table at `address`. */
void vexa_hal_cortex_switch(void* address);

#ifdef __cplusplus
}
#endif
