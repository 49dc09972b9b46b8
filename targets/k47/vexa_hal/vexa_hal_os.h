/**
 * @file vexa_hal_os.h
 * The kernel's hooks on the board: tick and idle.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Logs that the hooks are in place. */
void vexa_hal_os_init(void);
/** The SysTick handler's work: the kernel's tick once the scheduler has started. */
void vexa_hal_os_tick(void);
/** The kernel's idle hook: suppresses no ticks, waits for an interrupt only while insomnia is held. */
void vPortSuppressTicksAndSleep(uint32_t expected_idle_ticks);

#ifdef __cplusplus
}
#endif
