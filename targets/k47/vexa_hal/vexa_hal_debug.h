/**
 * @file vexa_hal_debug.h
 * The chip's debug interface.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Keeps the debug interface alive in stop and standby modes. */
void vexa_hal_debug_enable(void);

/** Lets stop and standby switch the debug interface off. */
void vexa_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
