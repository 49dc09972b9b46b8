/**
 * @file vexa_hal_random.h
 * Random numbers from the hardware generator; users serialise on one mutex.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Generator clock on, the mutex, and one word as the C library's seed. */
void vexa_hal_random_init(void);

/** One generated word. */
uint32_t vexa_hal_random_get(void);

/** `len` bytes, four per generated word, the last word cut to fit. */
void vexa_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif
