/**
 * @file vexa_hal_interrupt.h
 * Interrupt names and time accounting.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The exception's name: the core's exceptions by their short names, the
 *  chip's lines as its vector table names them; null when it has none. */
const char* vexa_hal_interrupt_get_name(uint8_t exception_number);

/** Time spent in interrupt handlers: always 0, there is no accounting. */
uint32_t vexa_hal_interrupt_get_time_in_isr_total(void);

#ifdef __cplusplus
}
#endif
