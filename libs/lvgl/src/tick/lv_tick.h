/**
 * @file lv_tick.h
 * The library's millisecond clock, read through a callback the system gives it.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
/** Adds to the built-in counter (used when no tick callback is set). */
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
/** Milliseconds since prev_tick, across the 32-bit wrap. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
uint32_t lv_tick_diff(uint32_t tick, uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif
