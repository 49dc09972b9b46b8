/**
 * @file kernel.h
 * Thin layer over the kernel's clock and scheduler state. One tick is 1 ms.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True in an interrupt handler; before the scheduler starts false even when masked;
 *  afterwards true exactly when interrupts are masked. */
bool vexa_kernel_is_irq_or_masked(void);

/** True while the scheduler runs. */
bool vexa_kernel_is_running(void);

/** Always 1000: one tick is one millisecond. */
uint32_t vexa_kernel_get_tick_frequency(void);

/** Kernel tick count; wraps at 32 bits. Any context. */
uint32_t vexa_get_tick(void);

/** Ticks for a number of milliseconds (the same number). */
uint32_t vexa_ms_to_ticks(uint32_t milliseconds);

/** Blocks the calling thread; 0 yields. Thread context only, never the idle task. */
void vexa_delay_tick(uint32_t ticks);

/** Sleeps at least `milliseconds` whole milliseconds in a thread; spins elsewhere. */
void vexa_delay_ms(uint32_t milliseconds);

/** Spins on the core's cycle counter; usable anywhere. */
void vexa_delay_us(uint32_t microseconds);

/** True while an interrupt handler runs (the active exception number is not 0). */
bool __vexa_kernel_is_isr(void);

#ifdef __cplusplus
}
#endif
