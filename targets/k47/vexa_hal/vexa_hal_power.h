/**
 * @file vexa_hal_power.h
 * Power control: the insomnia counter the idle hook reads.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One more holder keeps the core out of sleep; entering at 255 is a contract violation. */
void vexa_hal_power_insomnia_enter(void);
/** One holder fewer; leaving at 0 is a contract violation. */
void vexa_hal_power_insomnia_exit(void);
/** True when nobody holds insomnia. */
bool vexa_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
