/**
 * @file vexa_hal_power_reset.h
 * Reset primitives: the microcontroller's own reset and the radio
 * co-processor's reset line with its boot-mode line.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Resets the microcontroller. */
__attribute__((noreturn)) void vexa_hal_power_reset(void);

/** Pulses the co-processor's reset; with `to_dfu` it starts its ROM boot loader. */
void vexa_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
