/**
 * @file vexa_hal_cortex.h
 * Cortex-M33 services: the cycle counter and delays counted on it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Starts trace and the cycle counter from 0. Before the kernel, from main. */
void vexa_hal_cortex_init_early(void);

/** Core clock / 1,000,000: cycles per microsecond. */
uint32_t vexa_hal_cortex_instructions_per_microsecond(void);

/** Spins on the cycle counter; microseconds must stay below
 *  0xFFFFFFFF / cycles per microsecond (about 26.8 s at 160 MHz). */
void vexa_hal_cortex_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
